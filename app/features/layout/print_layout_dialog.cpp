/*
 * Runs the print settings dialog: a form in a scroll area between a header and a row of buttons.
 * The form keeps chip choices in its own fields and typed text in line edits; _redraw brings the
 * chips and the optional parts in line with those fields, and _buildSpec combines both sources
 * into a new PrintLayoutSpec. The export buttons pass such a spec to the export callback, the
 * apply button to the submit callback. showPrintLayoutDialog supplies a submit callback that
 * stores the spec and accepts the dialog, and its future carries no spec when the dialog is not
 * accepted.
 */
#include "features/layout/print_layout_dialog.h"

#include "core/theme/app_theme.h"

#include <QDoubleValidator>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace terrakit {

namespace {

// The result becomes part of a template chip's object name, so changing a string renames the
// widget. The last case breaks out to the final return, which also covers a value outside the
// three listed.
const char* templateIdName(PrintLayoutTemplateId id) {
  switch (id) {
    case PrintLayoutTemplateId::forestrySurvey:
      return "forestrySurvey";
    case PrintLayoutTemplateId::landUseCurrent:
      return "landUseCurrent";
    case PrintLayoutTemplateId::generalTopographic:
      break;
  }
  return "generalTopographic";
}

// Chips that wrap onto as many rows as they need (a row of at most `perRow`).
QWidget* chipRows(const QList<QAbstractButton*>& chips, int perRow = 4) {
  // Six chips at four per row give rows of four and two. The stretch after index 3 and index 5
  // keeps the chips at their natural width on the left. An empty list gives an empty box, and
  // `perRow` must be at least 1 because it is used as a divisor.
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  QHBoxLayout* row = nullptr;
  for (int i = 0; i < chips.size(); ++i) {
    if (i % perRow == 0) {
      row = new QHBoxLayout;
      row->setSpacing(6);
      col->addLayout(row);
    }
    row->addWidget(chips[i]);
    if (i % perRow == perRow - 1 || i == chips.size() - 1) row->addStretch(1);
  }
  return box;
}

// Each value also ends up in a chip's object name, such as "print_scale_denominator_5000". Eight
// values fill two rows of four.
const QList<int> kScalePresets = {500, 1000, 2000, 5000, 10000, 25000, 50000, 100000};

}  // namespace

// Copies the settings into two places: enum choices and the scale go to fields, texts go to line
// edits as they are created. `_opening` keeps the settings as they were on opening, so _buildSpec
// has a number to fall back on. The first _redraw must come last, since it uses the template
// description, the fixed-scale box and the PDF note.
_PrintLayoutDialogState::_PrintLayoutDialogState(const PrintLayoutSpec& printSettings,
                                                 QList<PrintLayoutTemplate> templates,
                                                 PrintLayoutExportCallback onExport,
                                                 PrintLayoutTemplateCallback onApplyTemplate,
                                                 QWidget* parent)
    : QWidget(parent),
      _pageSize(printSettings.pageSize()),
      _orientation(printSettings.orientation()),
      _rangeMode(printSettings.rangeMode()),
      _scaleMode(printSettings.scaleMode()),
      _scaleDenominator(printSettings.scaleDenominator()),
      _exportFormat(printSettings.exportFormat()),
      _opening(printSettings),
      _templates(std::move(templates)),
      _onExport(std::move(onExport)),
      _onApplyTemplate(std::move(onApplyTemplate)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 12, 20, 12);
  col->setSpacing(8);

  // 模板
  col->addWidget(_sectionTitle(QStringLiteral("模板")));
  QList<QAbstractButton*> templateChips;
  // Loops over the member, because the `templates` parameter has already been moved from. The
  // chip's lambdas hold copies of the template and its id, as they are called long after the loop
  // variable is gone.
  for (const PrintLayoutTemplate& t : _templates) {
    const PrintLayoutTemplateId id = t.id;
    templateChips << _chip(
        t.name, QStringLiteral("print_template_") + QLatin1String(templateIdName(id)),
        [this, t] { _applyTemplate(t); }, [this, id] { return _selectedTemplateId == id; });
  }
  col->addWidget(chipRows(templateChips));
  _templateDescription = new QLabel(this);
  _templateDescription->setObjectName(QStringLiteral("print_template_description"));
  _templateDescription->setWordWrap(true);
  _templateDescription->setStyleSheet(QStringLiteral("color: #667085; font-size: 12px;"));
  col->addWidget(_templateDescription);

  // 页面
  col->addWidget(_sectionTitle(QStringLiteral("页面")));
  col->addWidget(chipRows({
      _chip(
          QStringLiteral("A4"), QStringLiteral("print_page_size_a4"),
          [this] { _pageSize = PrintPageSize::a4; },
          [this] { return _pageSize == PrintPageSize::a4; }),
      _chip(
          QStringLiteral("A3"), QStringLiteral("print_page_size_a3"),
          [this] { _pageSize = PrintPageSize::a3; },
          [this] { return _pageSize == PrintPageSize::a3; }),
      _chip(
          QStringLiteral("纵向"), QStringLiteral("print_orientation_portrait"),
          [this] { _orientation = PrintPageOrientation::portrait; },
          [this] { return _orientation == PrintPageOrientation::portrait; }),
      _chip(
          QStringLiteral("横向"), QStringLiteral("print_orientation_landscape"),
          [this] { _orientation = PrintPageOrientation::landscape; },
          [this] { return _orientation == PrintPageOrientation::landscape; }),
  }));

  // 地图范围
  col->addWidget(_sectionTitle(QStringLiteral("地图范围")));
  QList<QAbstractButton*> ranges;
  for (const auto& [mode, text, id] :
       {std::tuple{PrintLayoutRangeMode::currentView, "当前视图", "currentView"},
        std::tuple{PrintLayoutRangeMode::visibleLayers, "全部可见图层", "visibleLayers"},
        std::tuple{PrintLayoutRangeMode::selectedLayers, "选中图层", "selectedLayers"}}) {
    // A plain local copy for the lambdas to capture by value; capturing a structured binding
    // directly needs C++20.
    const PrintLayoutRangeMode m = mode;
    ranges << _chip(
        QString::fromUtf8(text), QStringLiteral("print_range_") + QLatin1String(id),
        [this, m] { _rangeMode = m; }, [this, m] { return _rangeMode == m; });
  }
  col->addWidget(chipRows(ranges));

  // 比例尺
  col->addWidget(_sectionTitle(QStringLiteral("比例尺")));
  col->addWidget(chipRows({
      _chip(
          QStringLiteral("自动适配范围"), QStringLiteral("print_scale_mode_fit"),
          [this] { _scaleMode = PrintScaleMode::fitExtent; },
          [this] { return _scaleMode == PrintScaleMode::fitExtent; }),
      _chip(
          QStringLiteral("固定比例尺"), QStringLiteral("print_scale_mode_fixed"),
          [this] { _scaleMode = PrintScaleMode::fixedScale; },
          [this] { return _scaleMode == PrintScaleMode::fixedScale; }),
  }));
  _fixedScale = new QWidget(this);
  auto* fixedCol = new QVBoxLayout(_fixedScale);
  fixedCol->setContentsMargins(0, 0, 0, 0);
  fixedCol->setSpacing(6);
  QList<QAbstractButton*> presets;
  for (const int value : kScalePresets) {
    presets << _chip(
        QStringLiteral("1:") + PrintLayoutSpec::formatScaleDenominator(value),
        QStringLiteral("print_scale_denominator_") + QString::number(value),
        [this, value] {
          // Both the field and the text must change, because _buildSpec prefers the text when it
          // is a valid number. `_customScale` is still unset while the chips are being created;
          // the lambda reads it through `this` on a click, when the field exists.
          _scaleDenominator = value;
          _customScale->setText(QString::number(value));
        },
        [this, value] { return _scaleDenominator == value; });
  }
  fixedCol->addWidget(chipRows(presets));
  // _field creates the line edit and stores it in `_customScale`, so the lines that use that
  // pointer have to follow this call.
  QWidget* custom = _field(QStringLiteral("自定义比例分母（100～1,000,000）"), _customScale,
                           QString::number(printSettings.scaleDenominator()),
                           QStringLiteral("print_scale_custom"));
  _customScale->setInputMethodHints(Qt::ImhDigitsOnly);
  auto* prefix = new QLabel(QStringLiteral("1 : "), custom);
  // Position 1 lies between the label at 0 and the input, so the row reads label, "1 : ", number.
  if (auto* row = qobject_cast<QHBoxLayout*>(custom->layout())) row->insertWidget(1, prefix);
  // Connected after the field got its opening text, so no _redraw runs while the form is half
  // built. textChanged also fires for setText, so a preset chip passes through here too. Text that
  // is not a whole number, such as an empty field, leaves the last valid denominator in place.
  connect(_customScale, &QLineEdit::textChanged, this, [this](const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok) return;
    _scaleDenominator = value;  // unclamped, so the matching preset shows as selected
    _redraw();
  });
  fixedCol->addWidget(custom);
  col->addWidget(_fixedScale);

  // DPI and margin, without a heading.
  col->addWidget(_field(QStringLiteral("DPI"), _dpi, QString::number(printSettings.dpi()),
                        QStringLiteral("print_dpi")));
  _dpi->setInputMethodHints(Qt::ImhDigitsOnly);
  col->addWidget(_field(QStringLiteral("边距（mm）"), _margin,
                        _formatNumber(printSettings.marginMm()),
                        QStringLiteral("print_margin_mm")));
  _margin->setInputMethodHints(Qt::ImhFormattedNumbersOnly);

  // 图签
  col->addWidget(_sectionTitle(QStringLiteral("图签")));
  col->addWidget(
      _field(QStringLiteral("图名"), _title, printSettings.title(), QStringLiteral("print_title")));
  col->addWidget(_field(QStringLiteral("制图单位"), _organization, printSettings.organization(),
                        QStringLiteral("print_org")));
  col->addWidget(_field(QStringLiteral("日期"), _date, printSettings.dateText(),
                        QStringLiteral("print_date")));
  col->addWidget(_field(QStringLiteral("坐标系说明"), _crs, printSettings.crsDescription(),
                        QStringLiteral("print_crs")));
  col->addWidget(_field(QStringLiteral("备注"), _remark, printSettings.remark(),
                        QStringLiteral("print_remark")));

  // 导出
  col->addWidget(_sectionTitle(QStringLiteral("导出")));
  QList<QAbstractButton*> formats;
  for (const auto& [format, text, id] :
       {std::tuple{PrintExportFormat::png, "PNG", "print_format_png"},
        std::tuple{PrintExportFormat::jpeg, "JPEG", "print_format_jpeg"},
        std::tuple{PrintExportFormat::pdf, "PDF", "print_format_pdf"}}) {
    const PrintExportFormat f = format;
    formats << _chip(
        QString::fromLatin1(text), QString::fromLatin1(id), [this, f] { _exportFormat = f; },
        [this, f] { return _exportFormat == f; });
  }
  col->addWidget(chipRows(formats));
  _pdfNote = new QLabel(QStringLiteral("PDF 将按页面尺寸导出。"), this);
  _pdfNote->setObjectName(QStringLiteral("print_pdf_note"));
  _pdfNote->setStyleSheet(QStringLiteral("color: #B45309; font-size: 12px;"));
  col->addWidget(_pdfNote);
  col->addStretch(1);
  _redraw();
}

// Whole numbers lose their decimals and others keep one: 10.0 gives "10" and 7.46 gives "7.5". The
// finite check comes first so that infinity, which equals its own floor, is not cast to an
// integer.
QString _PrintLayoutDialogState::_formatNumber(double value) {
  if (std::isfinite(value) && value == std::floor(value)) return QString::number(qint64(value));
  return QString::number(value, 'f', 1);
}

// Reads the widgets afresh on each call and changes nothing, so it can run any number of times
// while the dialog is open. Text that does not parse never stops it: each number has a fallback.
PrintLayoutSpec _PrintLayoutDialogState::_buildSpec() const {
  bool ok = false;
  // Only a whole number is accepted: "300" is taken, while "300.5" or an empty field gives the DPI
  // the dialog opened with.
  int dpi = _dpi->text().trimmed().toInt(&ok, 10);
  if (!ok) dpi = _opening.dpi();
  double margin = _margin->text().trimmed().toDouble(&ok);
  if (!ok || std::isnan(margin)) margin = _opening.marginMm();
  // The fallback here is the last valid denominator, from a preset or from typing, not the opening
  // value. The field is read even when it is hidden in fit mode, so the spec carries a denominator
  // in both scale modes.
  int scale = _customScale->text().trimmed().toInt(&ok, 10);
  if (!ok) scale = _scaleDenominator;
  // The settings limit DPI to 96..600, the margin to 0..40 and the scale to 100..1,000,000.
  return PrintLayoutSpec({.pageSize = _pageSize,
                          .orientation = _orientation,
                          .rangeMode = _rangeMode,
                          .scaleMode = _scaleMode,
                          .scaleDenominator = scale,
                          .marginMm = margin,
                          .dpi = dpi,
                          .exportFormat = _exportFormat,
                          .title = _title->text().trimmed(),
                          .organization = _organization->text().trimmed(),
                          .dateText = _date->text().trimmed(),
                          .crsDescription = _crs->text().trimmed(),
                          .remark = _remark->text().trimmed()});
}

// The button's format wins over the chosen format chip: with the PNG chip selected, the PDF button
// exports a spec whose format is pdf. `_exportFormat` stays as it was, so a later apply still
// returns the chip's choice.
void _PrintLayoutDialogState::_export(PrintExportFormat format) {
  if (_onExport) _onExport(_buildSpec().copyWith({.exportFormat = format}), format);
}

// Replaces the five title block texts, including anything the user typed there; page, range,
// scale, DPI, margin and format stay as they are. The form is up to date before the callback runs,
// so the callback meets the new texts if it leads to _buildSpec.
void _PrintLayoutDialogState::_applyTemplate(const PrintLayoutTemplate& layoutTemplate) {
  _selectedTemplateId = layoutTemplate.id;
  _title->setText(layoutTemplate.title);
  _organization->setText(layoutTemplate.organization);
  _date->setText(layoutTemplate.dateText);
  _crs->setText(layoutTemplate.crsDescription);
  _remark->setText(layoutTemplate.remark);
  _redraw();
  if (_onApplyTemplate) _onApplyTemplate(layoutTemplate);
}

// `buffer` is a reference to one of the form's pointers and is filled here, which is how the
// caller gets the input while the return value is the whole row. The row's order, label then
// input, matters to the custom scale field, which inserts a prefix between them.
QWidget* _PrintLayoutDialogState::_field(const QString& label, QLineEdit*& buffer,
                                         const QString& text, const QString& id) {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* name = new QLabel(label, box);
  name->setMinimumWidth(72);
  row->addWidget(name);
  buffer = new QLineEdit(text, box);
  buffer->setObjectName(id);
  row->addWidget(buffer, 1);
  return box;
}

QLabel* _PrintLayoutDialogState::_sectionTitle(const QString& text) {
  auto* label = new QLabel(text, this);
  label->setStyleSheet(QStringLiteral("font-weight: bold; margin-top: 6px;"));
  return label;
}

// `selected` is stored with the chip and asked on each _redraw, so a chip holds no state of its
// own and chips of one group need no button group. Both functions are called without a check and
// must not be empty.
QAbstractButton* _PrintLayoutDialogState::_chip(const QString& text, const QString& id,
                                                std::function<void()> onTap,
                                                std::function<bool()> selected) {
  auto* chip = new QPushButton(text, this);
  chip->setObjectName(id);
  chip->setCheckable(true);
  // In a QDialog, push buttons are auto-default unless told otherwise, and Enter in a line edit
  // would then press one of them.
  chip->setAutoDefault(false);
  setAppButtonKind(chip, AppButtonKind::chip);
  // A click on a checkable button flips its check mark by itself. The _redraw afterwards sets it
  // from the fields again, so clicking the selected chip leaves it selected.
  connect(chip, &QPushButton::clicked, this, [this, onTap = std::move(onTap)] {
    onTap();
    _redraw();
  });
  _chips.append({chip, std::move(selected)});
  return chip;
}

void _PrintLayoutDialogState::_redraw() {
  // setChecked does not emit clicked, so refreshing the chips cannot start their actions or call
  // this method again.
  for (const auto& [chip, selected] : _chips) chip->setChecked(selected());
  // Only hides the preset chips and the custom field; their values survive a switch to fit mode
  // and back.
  _fixedScale->setVisible(_scaleMode == PrintScaleMode::fixedScale);
  QString description;
  // Without a chosen template the text is empty and the label hidden, so it takes no room in the
  // form.
  if (_selectedTemplateId) {
    for (const PrintLayoutTemplate& t : _templates) {
      if (t.id == *_selectedTemplateId) description = t.description;
    }
  }
  _templateDescription->setText(description);
  _templateDescription->setVisible(_selectedTemplateId.has_value());
  _pdfNote->setVisible(_exportFormat == PrintExportFormat::pdf);
}

// ---- The dialog ------------------------------------------------------------------------------

PrintLayoutDialog::PrintLayoutDialog(const PrintLayoutSpec& printSettings,
                                     PrintLayoutExportCallback onExport,
                                     std::function<void(const PrintLayoutSpec&)> onSubmit,
                                     QList<PrintLayoutTemplate> templates,
                                     PrintLayoutTemplateCallback onApplyTemplate, QWidget* parent)
    : AppDialog(parent),
      _state(new _PrintLayoutDialogState(printSettings, std::move(templates), std::move(onExport),
                                         std::move(onApplyTemplate))) {
  setObjectName(QStringLiteral("print_layout_dialog"));
  setMaximumSize(560, 720);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 14, 12, 10);
  auto* title = new QLabel(QStringLiteral("制图布局"), this);
  title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 16px;"));
  header->addWidget(title, 1);
  auto* close = new QPushButton(QStringLiteral("✕"), this);
  close->setObjectName(QStringLiteral("print_layout_close"));
  close->setToolTip(QStringLiteral("关闭"));
  close->setAutoDefault(false);
  setAppButtonKind(close, AppButtonKind::icon);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  header->addWidget(close);
  col->addLayout(header);

  const auto rule = [this] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E4E7EC;"));
    return line;
  };
  col->addWidget(rule());
  // The stretch of 1 gives spare height to the form, so the header and the buttons keep their own
  // height.
  col->addWidget(appClearScrollArea(this, _state), 1);
  col->addWidget(rule());

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 10, 20, 14);
  footer->setSpacing(8);
  // Adds each button to the footer as it is created, so the order of the calls is the order on
  // screen. The stretch added before the last call pushes that button to the right edge.
  const auto action = [this, footer](const QString& text, const char* id, AppButtonKind kind) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(id));
    button->setAutoDefault(false);
    setAppButtonKind(button, kind);
    footer->addWidget(button);
    return button;
  };
  QPushButton* pdf =
      action(QStringLiteral("导出 PDF"), "print_export_pdf", AppButtonKind::outlined);
  QPushButton* png =
      action(QStringLiteral("导出 PNG"), "print_export_png", AppButtonKind::outlined);
  QPushButton* jpeg =
      action(QStringLiteral("导出 JPEG"), "print_export_jpeg", AppButtonKind::outlined);
  footer->addStretch(1);
  QPushButton* apply = action(QStringLiteral("应用"), "print_save_settings", AppButtonKind::filled);
  col->addLayout(footer);

  connect(pdf, &QPushButton::clicked, this, [this] { _state->_export(PrintExportFormat::pdf); });
  connect(png, &QPushButton::clicked, this, [this] { _state->_export(PrintExportFormat::png); });
  connect(jpeg, &QPushButton::clicked, this, [this] { _state->_export(PrintExportFormat::jpeg); });
  // Does not close the dialog itself; that is left to the callback, and with an empty one the
  // press has no effect.
  connect(apply, &QPushButton::clicked, this, [this, onSubmit = std::move(onSubmit)] {
    if (onSubmit) onSubmit(_state->_buildSpec());
  });
}

// Fits the dialog into the parent's window with 48 px to spare in each direction, but does not go
// below 320 px. A window of 500 × 600 gives 452 × 552; one of 300 × 900 gives 320 × 720, as 252 is
// raised to 320 and 852 is cut to 720.
QSize PrintLayoutDialog::sizeHint() const {
  QSize size(560, 720);
  if (parentWidget()) {
    const QSize room = parentWidget()->window()->size() - QSize(48, 48);
    size = size.boundedTo(room.expandedTo(QSize(320, 320)));
  }
  return size;
}

QFuture<std::optional<PrintLayoutSpec>> showPrintLayoutDialog(
    QWidget* context, PrintLayoutExportCallback onExport,
    PrintLayoutTemplateCallback onApplyTemplate, const PrintLayoutSpec& printSettings) {
  // Shared by the submit callback and the function that produces the answer, both of which run
  // after this function has returned.
  auto result = std::make_shared<std::optional<PrintLayoutSpec>>();
  // The submit callback has to exist before the dialog it closes, so it gets this holder, which is
  // filled right after construction. QPointer owns nothing and turns null when the dialog is
  // destroyed, so the callback neither keeps the dialog alive nor calls a deleted one.
  auto self = std::make_shared<QPointer<QDialog>>();
  auto* dialog = new PrintLayoutDialog(
      printSettings, std::move(onExport),
      [result, self](const PrintLayoutSpec& built) {
        *result = built;
        if (*self) (*self)->accept();
      },
      PrintLayoutTemplate::all(), std::move(onApplyTemplate),
      context ? context->window() : nullptr);
  *self = dialog;
  return openAppModalForAnswer<std::optional<PrintLayoutSpec>>(
      dialog,
      [result](int code) {
        // Any code other than Accepted, such as the one from the close button's reject, gives an
        // empty optional, which tells the caller that no settings were applied.
        return code == QDialog::Accepted ? *result : std::optional<PrintLayoutSpec>();
      },
      std::optional<PrintLayoutSpec>());
}

}  // namespace terrakit
