/*
 * Builds the summary shown before an export and turns the button pressed into an answer. The
 * public constructor makes the content widget and the four buttons, then delegates to the private
 * one, which passes them to the shell and wires the clicks. A format button only reports its
 * format through the callback, which showPrintLayoutExportDialog uses to store the choice and
 * accept the dialog. The future is then answered from the dialog's result code and that stored
 * choice.
 */
#include "features/layout/print_layout_export_dialog.h"

#include "core/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

_SummaryLine::_SummaryLine(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 3, 0, 3);
  row->setSpacing(8);
  auto* name = new QLabel(label, this);
  name->setObjectName(QStringLiteral("summary_label"));
  // The same width in each row, so that the values line up in one column; a longer label has to
  // fit in it or the column must grow in all rows.
  name->setFixedWidth(64);
  name->setStyleSheet(QStringLiteral("color: #667085; font-weight: bold; font-size: 12px;"));
  name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* text = new QLabel(value, this);
  text->setObjectName(QStringLiteral("summary_value"));
  // The row grows downwards with a long value, which is why the label beside it is aligned to the
  // top.
  text->setWordWrap(true);
  text->setStyleSheet(QStringLiteral("font-weight: bold;"));
  row->addWidget(name);
  row->addWidget(text, 1);
}

QString printLayoutPaperLabel(const PrintLayoutSpec& settings) {
  return QLatin1String(settings.pageSize() == PrintPageSize::a4 ? "A4" : "A3") + QLatin1Char(' ') +
         (settings.orientation() == PrintPageOrientation::portrait ? QStringLiteral("纵向")
                                                                   : QStringLiteral("横向"));
}

QString printLayoutLegendLabel(const PrintLegendTemplate& legend) {
  if (legend.sourceMode() == PrintLegendSourceMode::manual) return QStringLiteral("手动图例");
  // Syncing is claimed only when all three conditions hold. A legend that follows the visible
  // layers with auto update on but has manual edits falls through and is labelled as frozen.
  if (legend.sourceMode() == PrintLegendSourceMode::visibleLayers && legend.autoUpdate() &&
      !legend.hasManualEdits()) {
    return QStringLiteral("当前可见图层，自动同步");
  }
  return QStringLiteral("当前可见图层，已冻结");
}

namespace {

QWidget* summaryContent(const PrintLayoutSpec& settings, const PrintLegendTemplate& legend,
                        const QString& rangeText, const QString& scaleText) {
  // Made without a parent and handed to the shell through the constructor; the rows and the note
  // are children of this widget and go with it.
  auto* content = new QWidget;
  content->setMaximumWidth(420);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new _SummaryLine(QStringLiteral("范围"), rangeText, content));
  col->addWidget(
      new _SummaryLine(QStringLiteral("纸张"), printLayoutPaperLabel(settings), content));
  col->addWidget(new _SummaryLine(
      QStringLiteral("DPI"), QString::number(settings.dpi()) + QStringLiteral(" DPI"), content));
  col->addWidget(new _SummaryLine(QStringLiteral("图例"), printLayoutLegendLabel(legend), content));
  col->addWidget(new _SummaryLine(QStringLiteral("比例尺"), scaleText, content));
  col->addWidget(
      new _SummaryLine(QStringLiteral("保存路径"), QStringLiteral("导出时选择保存路径"), content));
  col->addSpacing(10);
  auto* note = new QLabel(QStringLiteral("PNG、JPEG 与 PDF 都按页面尺寸导出。"), content);
  note->setObjectName(QStringLiteral("print_export_note"));
  note->setWordWrap(true);
  note->setStyleSheet(
      QStringLiteral("background: #FFF7E6; border: 1px solid #F5D48A; border-radius: 6px;"
                     " color: #8A5A00; padding: 8px;"));
  col->addWidget(note);
  return content;
}

QPushButton* actionButton(const QString& text, const char* id, AppButtonKind kind) {
  auto* button = new QPushButton(text);
  // A null id leaves the object name unset, as for the cancel button.
  if (id) button->setObjectName(QString::fromLatin1(id));
  setAppButtonKind(button, kind);
  return button;
}

}  // namespace

PrintLayoutExportDialog::PrintLayoutExportDialog(const PrintLayoutSpec& settings,
                                                 const PrintLegendTemplate& legend,
                                                 const QString& rangeText, const QString& scaleText,
                                                 std::function<void(PrintExportFormat)> onSelected,
                                                 QWidget* parent)
    : PrintLayoutExportDialog(summaryContent(settings, legend, rangeText, scaleText),
                              {actionButton(QStringLiteral("取消"), nullptr, AppButtonKind::text),
                               actionButton(QStringLiteral("导出 PDF"), "print_summary_export_pdf",
                                            AppButtonKind::outlined),
                               actionButton(QStringLiteral("导出 JPEG"),
                                            "print_summary_export_jpeg", AppButtonKind::outlined),
                               actionButton(QStringLiteral("导出 PNG"), "print_summary_export_png",
                                            AppButtonKind::filled)},
                              std::move(onSelected), parent) {}

PrintLayoutExportDialog::PrintLayoutExportDialog(QWidget* content,
                                                 const QList<QPushButton*>& actions,
                                                 std::function<void(PrintExportFormat)> onSelected,
                                                 QWidget* parent)
    : AppFormDialogShell(QStringLiteral("导出制图成果"), QString(), content, actions, 520, parent) {
  setObjectName(QStringLiteral("print_export_summary_dialog"));
  // The positions must match the list built in the public constructor: cancel, PDF, JPEG, PNG.
  // Reordering one without the other would make a button export a different format from the one on
  // its label.
  _cancel = actions[0];
  _pdf = actions[1];
  _jpeg = actions[2];
  _png = actions[3];
  // Cancelling never reaches the callback, so no format gets stored on this path.
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Holds its own copy of the callback, because the constructor's parameter is gone by the time a
  // button is clicked. An empty std::function would throw when called, hence the test.
  const auto choose = [onSelected](PrintExportFormat format) {
    if (onSelected) onSelected(format);
  };
  connect(_pdf, &QPushButton::clicked, this, [choose] { choose(PrintExportFormat::pdf); });
  connect(_jpeg, &QPushButton::clicked, this, [choose] { choose(PrintExportFormat::jpeg); });
  connect(_png, &QPushButton::clicked, this, [choose] { choose(PrintExportFormat::png); });
}

QPushButton* PrintLayoutExportDialog::exportButton(PrintExportFormat format) const {
  switch (format) {
    case PrintExportFormat::pdf:
      return _pdf;
    case PrintExportFormat::jpeg:
      return _jpeg;
    case PrintExportFormat::png:
      // PNG leaves the switch and shares the return below it, so the function returns a button on
      // each path while the compiler can still warn about a format without a case.
      break;
  }
  return _png;
}

QFuture<std::optional<PrintExportFormat>> showPrintLayoutExportDialog(
    QWidget* context, PrintExportFormat format, const PrintLegendTemplate& legend,
    const QString& rangeText, const QString& scaleText, const PrintLayoutSpec& settings) {
  // Shared between the callback that writes the choice and the answer function that reads it,
  // since both run after this function has returned.
  auto chosen = std::make_shared<std::optional<PrintExportFormat>>();
  // The callback needs the dialog, but it has to exist before the dialog is constructed. The
  // pointer therefore starts empty and is filled right after construction; as a QPointer it
  // becomes null if the dialog is destroyed.
  auto self = std::make_shared<QPointer<QDialog>>();
  auto* dialog = new PrintLayoutExportDialog(
      settings.copyWith({.exportFormat = format}), legend, rangeText, scaleText,
      [chosen, self](PrintExportFormat f) {
        *chosen = f;
        // Comes after the choice is stored, because accepting produces the result code on which
        // the answer function reads that choice.
        if (*self) (*self)->accept();
      },
      context ? context->window() : nullptr);
  *self = dialog;
  // Only an accepted dialog yields the stored format: pressing the JPEG button gives jpeg, while
  // cancelling ends in a rejected code and gives none.
  return openAppModalForAnswer<std::optional<PrintExportFormat>>(
      dialog, [chosen](int code) { return code == QDialog::Accepted ? *chosen : std::nullopt; },
      std::optional<PrintExportFormat>());
}

}  // namespace terrakit
