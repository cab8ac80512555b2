/*
 * Lets the user edit how a layer is labelled: the template text, a preset or custom style,
 * per-line overrides and a density threshold. LabelConfigDialogState holds the edits and needs no
 * widgets: initial() fills it from the current config, the control handlers write to it, and
 * apply() turns it into a result. The preset, line and custom sections are redrawn from that state
 * by clearing and rebuilding their widgets, so a handler first changes the state and then calls
 * the rebuild. finishWith() stores the result before the dialog closes, and
 * showLabelConfigDialog() hands it to the caller as a future.
 */
#include "features/labels/label_config_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

namespace terrakit {

namespace {

// apply() writes these halo and plate colours and initial() maps them back to choices. Yellow is
// recognised by its exact value, the others by luminance, so a changed white or dark tone must
// stay on its side of 0.5 to reopen as the same choice.
constexpr LabelColor kYellowPlate = 0xFFFFEB3B;
constexpr LabelColor kWhiteHalo = 0xFFFFFFFF;
constexpr LabelColor kBlackHalo = 0xB0000000;
constexpr LabelColor kDarkPlate = 0xCC37474F;
constexpr LabelColor kWhitePlate = 0xE6FFFFFF;
constexpr double kCustomHaloWidth = 1.5;
// Pixels per step of the density slider, which counts in whole steps: position 6 means 30 px.
constexpr int kDensityStep = 5;

QColor qColor(LabelColor c) { return QColor::fromRgba(QRgb(c)); }

// Undoes the sRGB gamma of one 0 to 255 channel, giving linear light from 0 to 1. For example 128
// becomes about 0.22, not 0.5, so a middle grey counts as dark.
double linearChannel(int v) {
  const double c = v / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QLabel* caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  setAppTextStyle(l, AppTextStyle::labelMedium);
  setAppTextColor(l, AppColorRole::textSecondary);
  return l;
}

// Empties the layout, nested rows included. The widgets are hidden at once but deleted later,
// because a rebuild often runs inside the click handler of a button that is being removed;
// deleting it directly would destroy the sender during its own signal. An inner layout is its own
// item, so the final delete frees it too.
void clearLayout(QLayout* box) {
  while (QLayoutItem* item = box->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    } else if (QLayout* inner = item->layout()) {
      clearLayout(inner);
    }
    delete item;
  }
}

// Lays the widgets out left to right, starting a new row where the next one would not fit.
QVBoxLayout* wrapRows(const QList<QWidget*>& widgets, int width, int spacing = 6) {
  auto* rows = new QVBoxLayout;
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(spacing);
  QHBoxLayout* row = nullptr;
  int used = 0;
  for (QWidget* w : widgets) {
    const int wWidth = w->sizeHint().width();
    if (!row || (used > 0 && used + spacing + wWidth > width)) {
      if (row) row->addStretch(1);
      row = new QHBoxLayout;
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(spacing);
      rows->addLayout(row);
      used = 0;
    }
    row->addWidget(w);
    used += (used > 0 ? spacing : 0) + wWidth;
  }
  if (row) row->addStretch(1);
  return rows;
}

// Up to six significant digits without trailing zeros: 12 gives "12" and 10.5 gives "10.5".
QString sizeText(double size) { return QString::number(size, 'g', 6); }

// The default swatch: a slashed circle, "no colour of its own".
AppIconDescription defaultSwatchIcon() {
  return appStrokedIcon({appSvgPath("M5 19L19 5"),
                         appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "9"}})});
}

}  // namespace

const QList<LabelColor>& labelDialogPalette() {
  static const QList<LabelColor> palette{0xFF212121, 0xFFFFFFFF, 0xFFD32F2F,
                                         0xFF1565C0, 0xFF2E7D32, 0xFFEF6C00};
  return palette;
}

// The order matters to the size boxes in rebuildLines(): entry i here is box index i + 1, because
// index 0 there is "默认".
const QList<double>& labelDialogLineSizes() {
  static const QList<double> sizes{10, 11, 12, 14, 16, 18, 20, 24};
  return sizes;
}

// Weighted sum of the linear channels, 0 for black and 1 for white. Alpha is ignored, so a
// half-transparent black halo still counts as black.
double labelColorLuminance(LabelColor color) {
  const QRgb c = QRgb(color);
  return 0.2126 * linearChannel(qRed(c)) + 0.7152 * linearChannel(qGreen(c)) +
         0.0722 * linearChannel(qBlue(c));
}

// Counts real line breaks as well as the two typed characters backslash and n, so either way of
// breaking "{A}" and "{B}" gives 2. Breaks at the ends are trimmed away first, as apply() trims
// the text, and an empty template counts as 1.
int labelTemplateLineCount(const QString& tmpl) {
  QString t = tmpl.trimmed();
  // Must come before the lone carriage return is replaced, or each Windows line break would count
  // twice.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return 1 + int(t.count(QLatin1Char('\n'))) + int(t.count(QStringLiteral("\\n")));
}

// ---- State --------------------------------------------------------------------------------

LabelConfigDialogState LabelConfigDialogState::initial(const QStringList& fieldNames,
                                                       const std::optional<LabelConfig>& current) {
  LabelConfigDialogState s;
  // An empty saved template is treated like a missing one: the first field is offered as a
  // placeholder, and with no fields the member's default stays.
  if (current && !current->template_.isEmpty()) {
    s.tpl = current->template_;
  } else if (!fieldNames.isEmpty()) {
    s.tpl = QStringLiteral("{") + fieldNames.first() + QStringLiteral("}");
  }
  if (!current) return s;
  const LabelStyle& style = current->style;
  // A style without an id leaves the default preset selected, while its size, colours and density
  // below are still taken over.
  if (!style.id.isEmpty()) s.presetId = style.id;
  s.fontSize = style.fontSize;
  s.color = style.color;
  if (!style.haloColor) {
    s.halo = LabelHaloChoice::none;
  } else {
    // The dialog offers only white and black halos, so another colour falls to the nearer side by
    // luminance. If the custom style is then applied, the fixed white or black replaces the
    // original colour.
    s.halo = labelColorLuminance(*style.haloColor) > 0.5 ? LabelHaloChoice::white
                                                         : LabelHaloChoice::black;
  }
  if (!style.bgColor) {
    s.plate = LabelPlateChoice::none;
  } else if (*style.bgColor == kYellowPlate) {
    s.plate = LabelPlateChoice::yellow;
  } else {
    s.plate = labelColorLuminance(*style.bgColor) > 0.5 ? LabelPlateChoice::white
                                                        : LabelPlateChoice::dark;
  }
  s.minFeatPx = style.minFeatPx;
  s.lineStyles = style.lineStyles.value_or(QList<LabelLineStyle>{});
  return s;
}

void LabelConfigDialogState::setLineStyle(int line, const LabelLineStyle& style) {
  if (line < 0) return;
  while (lineStyles.size() <= line) lineStyles << LabelLineStyle{};
  lineStyles[line] = style;
}

// A line without an entry reads as the default style, so callers need not check the list's size.
LabelLineStyle LabelConfigDialogState::lineStyle(int line) const {
  return line >= 0 && line < lineStyles.size() ? lineStyles[line] : LabelLineStyle{};
}

// Builds the result from the state without changing it. A blank template yields the same answer as
// the "关闭标注" button: no config and the flag set.
LabelConfigResult LabelConfigDialogState::apply() const {
  const QString text = tpl.trimmed();
  if (text.isEmpty()) return LabelConfigResult{std::nullopt, true};

  LabelStyle style;
  // Only the custom style uses the size, colour, halo and plate held in the state. For a preset
  // those values are left out and come from the preset itself.
  if (presetId == QLatin1String("custom")) {
    style.id = QStringLiteral("custom");
    style.name = QStringLiteral("自定义");
    style.fontSize = fontSize;
    style.color = color;
    style.weight = kLabelDefaultWeight;
    switch (halo) {
      case LabelHaloChoice::white:
        style.haloColor = kWhiteHalo;
        break;
      case LabelHaloChoice::black:
        style.haloColor = kBlackHalo;
        break;
      case LabelHaloChoice::none:
        break;
    }
    // Depends on the halo choice made just above: without a halo colour the width is 0.
    style.haloWidth = style.haloColor ? kCustomHaloWidth : 0;
    switch (plate) {
      case LabelPlateChoice::dark:
        style.bgColor = kDarkPlate;
        break;
      case LabelPlateChoice::yellow:
        style.bgColor = kYellowPlate;
        break;
      case LabelPlateChoice::white:
        style.bgColor = kWhitePlate;
        break;
      case LabelPlateChoice::none:
        break;
    }
    style.bgRadius = 4;
    style.bgPad = LabelPadding{4, 2, 4, 2};
    style.minFeatPx = minFeatPx;
    style.maxLabels = kLabelMaxPerLayer;
  } else {
    // The density slider is the one main setting that overrides a preset.
    style = labelStyleById(presetId).copyWith({.minFeatPx = minFeatPx});
  }

  // The rows of the lines the template has; trailing rows left at their defaults add nothing.
  QList<LabelLineStyle> lines = lineStyles.mid(0, labelTemplateLineCount(text));
  while (!lines.isEmpty() && lines.last() == LabelLineStyle{}) lines.removeLast();
  // With three lines of which only the second is styled, two entries remain: a default one that
  // keeps the position, and the styled one. When nothing remains, the line styles the chosen style
  // already has are left as they are.
  if (!lines.isEmpty()) style = style.copyWith({.lineStyles = std::optional(lines)});

  return LabelConfigResult{LabelConfig{true, text, style}, false};
}

// ---- Small controls -----------------------------------------------------------------------

LabelPresetCard::LabelPresetCard(const LabelStyle& preset, bool chosen, QWidget* parent)
    : QAbstractButton(parent), _preset(preset), _chosen(chosen) {
  setText(preset.name);
  setCursor(Qt::PointingHandCursor);
  setToolTip(preset.name);
}

// Measured with the same bold font that paintEvent() uses, so the name fits; the minimum of 56
// keeps cards with very short names easy to hit.
QSize LabelPresetCard::sizeHint() const {
  QFont f = appFont(this, AppTextStyle::labelLarge);
  f.setBold(true);
  const QFontMetrics fm(f);
  return {std::max(56, fm.horizontalAdvance(text()) + 20), fm.height() + 18};
}

void LabelPresetCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // The outline is centred on this edge, so the inset of 1 keeps the 2 px pen of a chosen card
  // inside the widget.
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QColor fill =
      _preset.bgColor ? qColor(*_preset.bgColor) : appColorAt(theme.textMuted, 0.12);
  p.setPen(_chosen ? QPen(theme.primary, 2) : QPen(theme.border, 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 8, 8);

  QFont f = appFont(this, AppTextStyle::labelLarge);
  f.setBold(true);
  p.setFont(f);
  if (_preset.haloColor) {
    // A soft shadow: the text a few times around its place in the halo colour.
    p.setPen(qColor(*_preset.haloColor));
    for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
      p.drawText(r.translated(d), Qt::AlignCenter, text());
  }
  // Painted last so that the text covers the middle of its halo.
  p.setPen(qColor(_preset.color));
  p.drawText(r, Qt::AlignCenter, text());
}

// The chosen look is fixed at construction, so a change of selection means building new chips.
LabelPresetChip::LabelPresetChip(const QString& text, bool chosen, QWidget* parent)
    : QAbstractButton(parent), _chosen(chosen) {
  setText(text);
  setToolTip(text);
  setCursor(Qt::PointingHandCursor);
}

// Capped at the content width so that a long field name cannot widen the dialog; paintEvent() then
// elides the text and the tooltip still gives it whole.
QSize LabelPresetChip::sizeHint() const {
  const QFontMetrics fm(appFont(this, AppTextStyle::labelMedium));
  return {std::min(fm.horizontalAdvance(text()) + 20, LabelConfigDialog::kContentWidth),
          fm.height() + 10};
}

void LabelPresetChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  p.setPen(_chosen ? QPen(theme.primary, 2) : QPen(theme.border, 1));
  p.setBrush(_chosen ? theme.primarySoft : (underMouse() ? theme.fieldFill : theme.surface));
  p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  p.setFont(appFont(this, AppTextStyle::labelMedium));
  p.setPen(_chosen ? theme.primaryStrong : theme.textPrimary);
  const QRectF textRect = r.adjusted(8, 0, -8, 0);
  p.drawText(textRect, Qt::AlignCenter,
             p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

// No colour stands for "默认": the line then takes its colour from the main style.
LabelColorSwatch::LabelColorSwatch(std::optional<LabelColor> color, bool marked, QWidget* parent)
    : QAbstractButton(parent), _color(color), _marked(marked) {
  setCursor(Qt::PointingHandCursor);
  // The number is in alpha, red, green, blue order and padded to eight digits, so that a small
  // alpha does not shorten it.
  setToolTip(color ? QStringLiteral("#") +
                         QString::number(*color, 16).toUpper().rightJustified(8, u'0')
                   : QStringLiteral("默认"));
}

void LabelColorSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // The colour is inset by 3 to leave room for the selection ring, which is drawn at an inset of 1
  // with a 2 px pen.
  const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
  if (_marked) {
    p.setPen(QPen(theme.primary, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
  if (_color) {
    p.setPen(QPen(theme.border, 1));
    p.setBrush(qColor(*_color));
    p.drawEllipse(r);
  } else {
    p.drawPixmap(r.toRect(), renderAppIcon(defaultSwatchIcon(), r.width(), theme.textMuted, 1.8,
                                           devicePixelRatioF()));
  }
}

// ---- Dialog -------------------------------------------------------------------------------

LabelConfigDialog::LabelConfigDialog(const QStringList& fieldNames,
                                     const std::optional<LabelConfig>& current, QWidget* parent)
    : AppDialog(parent), _state(LabelConfigDialogState::initial(fieldNames, current)) {
  setObjectName(QStringLiteral("labelConfigDialog"));
  setWindowTitle(QStringLiteral("图层标注"));
  auto* title = new QLabel(QStringLiteral("图层标注"), this);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  setAppTextColor(title, AppColorRole::textPrimary);

  auto* content = new QWidget;
  content->setFixedWidth(kContentWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // Template and field chips.
  column->addWidget(
      caption(QStringLiteral("标注内容（{字段} 占位，点下方字段插入；可多行）"), content));
  _tplEdit = new QPlainTextEdit(content);
  _tplEdit->setObjectName(QStringLiteral("label_template"));
  _tplEdit->setPlaceholderText(QStringLiteral("如 {XBMC} 或 {XBH}\\n{DLMC}"));
  _tplEdit->setTabChangesFocus(true);
  // Set before textChanged is connected. onTemplateEdited() may call rebuildLines(), which needs
  // the line section and its layout, and those are created further down.
  _tplEdit->setPlainText(_state.tpl);
  {
    const QFontMetrics fm(_tplEdit->font());
    const int frame = 2 * _tplEdit->frameWidth();
    const int margins = int(2 * _tplEdit->document()->documentMargin());
    // Room for two lines of text; longer templates scroll inside the field.
    _tplEdit->setFixedHeight(2 * fm.lineSpacing() + frame + margins + 4);
  }
  // Puts the cursor at the end, so that the first field chip clicked appends to the template
  // instead of inserting before it.
  QTextCursor end = _tplEdit->textCursor();
  end.movePosition(QTextCursor::End);
  _tplEdit->setTextCursor(end);
  connect(_tplEdit, &QPlainTextEdit::textChanged, this, [this] { onTemplateEdited(); });
  column->addWidget(_tplEdit);

  QList<QWidget*> chips;
  for (int i = 0; i < std::min<int>(kMaxFieldChips, int(fieldNames.size())); ++i) {
    // Copied because the click handler outlives both the loop and the caller's list.
    const QString name = fieldNames[i];
    auto* chip = new LabelPresetChip(name, false, content);
    chip->setObjectName(QStringLiteral("label_field_") + QString::number(i));
    connect(chip, &QAbstractButton::clicked, this, [this, name] { insertField(name); });
    _fieldChips << chip;
    chips << chip;
  }
  if (!chips.isEmpty()) column->addLayout(wrapRows(chips, kContentWidth));

  // Presets.
  column->addWidget(caption(QStringLiteral("样式"), content));
  _presetBox = new QVBoxLayout;
  _presetBox->setContentsMargins(0, 0, 0, 0);
  column->addLayout(_presetBox);

  // Per-line rows.
  _lineSection = new QWidget(content);
  _lineSection->setObjectName(QStringLiteral("label_lines"));
  auto* lineColumn = new QVBoxLayout(_lineSection);
  lineColumn->setContentsMargins(0, 0, 0, 0);
  lineColumn->setSpacing(6);
  lineColumn->addWidget(caption(QStringLiteral("逐行样式（留默认 = 沿用上面样式）"), _lineSection));
  _lineBox = new QVBoxLayout;
  _lineBox->setSpacing(6);
  lineColumn->addLayout(_lineBox);
  column->addWidget(_lineSection);

  // Custom style.
  _customSection = new QWidget(content);
  _customSection->setObjectName(QStringLiteral("label_custom"));
  _customBox = new QVBoxLayout(_customSection);
  _customBox->setContentsMargins(0, 0, 0, 0);
  _customBox->setSpacing(6);
  column->addWidget(_customSection);

  // Density.
  auto* densityRow = new QHBoxLayout;
  densityRow->addWidget(caption(QStringLiteral("标注密度（要素够大才显示）"), content), 1);
  _densityValue = new QLabel(content);
  _densityValue->setObjectName(QStringLiteral("label_density_value"));
  setAppTextStyle(_densityValue, AppTextStyle::labelMedium);
  densityRow->addWidget(_densityValue);
  column->addLayout(densityRow);
  _density = new QSlider(Qt::Horizontal, content);
  _density->setObjectName(QStringLiteral("label_density"));
  // Runs from 2 to 24 steps, which is 10 to 120 px.
  _density->setRange(10 / kDensityStep, 120 / kDensityStep);
  _density->setSingleStep(1);
  _density->setPageStep(1);
  // Rounds to the nearest step before the signal is connected, so opening the dialog does not
  // alter the state. A saved 28 px puts the slider at step 6 (30 px), but the text shows 28px and
  // apply() keeps 28 until the slider is moved.
  _density->setValue(std::clamp(int(std::lround(_state.minFeatPx / kDensityStep)), 2, 24));
  _densityValue->setText(QString::number(std::lround(_state.minFeatPx)) + QStringLiteral("px"));
  connect(_density, &QSlider::valueChanged, this, [this](int v) {
    _state.minFeatPx = double(v * kDensityStep);
    _densityValue->setText(QString::number(std::lround(_state.minFeatPx)) + QStringLiteral("px"));
  });
  column->addWidget(_density);
  column->addStretch(1);

  auto* scroll = new QScrollArea(this);
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(kContentWidth + 16);

  // Actions.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // Turning labels off is offered only when the layer came with a config.
  if (current) {
    _clear = new QPushButton(QStringLiteral("关闭标注"), this);
    _clear->setObjectName(QStringLiteral("label_clear"));
    setAppButtonKind(_clear, AppButtonKind::text);
    setAppTextColor(_clear, AppColorRole::warning);
    _clear->setAutoDefault(false);
    connect(_clear, &QPushButton::clicked, this, [this] {
      finishWith(LabelConfigResult{std::nullopt, true});
    });
    buttons->addWidget(_clear);
  }
  buttons->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("label_cancel"));
  setAppButtonKind(_cancel, AppButtonKind::text);
  _apply = new QPushButton(QStringLiteral("应用"), this);
  _apply->setObjectName(QStringLiteral("label_apply"));
  setAppButtonKind(_apply, AppButtonKind::filled);
  // Without this Qt could make one of the buttons the default, and Enter in another control would
  // press it.
  for (QPushButton* b : {_cancel, _apply}) b->setAutoDefault(false);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The state is read at the moment of the click, so it includes every edit made so far.
  connect(_apply, &QPushButton::clicked, this, [this] { finishWith(_state.apply()); });
  buttons->addWidget(_cancel);
  buttons->addWidget(_apply);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 20);
  layout->setSpacing(10);
  layout->addWidget(title);
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);

  // Run last, when the boxes they fill exist. They also set whether the line and custom sections
  // are visible at first.
  rebuildPresets();
  rebuildLines();
  rebuildCustom();
}

// Inserts at the cursor and replaces any selected text. The edit fires textChanged, so the state
// is updated through onTemplateEdited() and not here. Focus returns to the field so that typing
// can go on.
void LabelConfigDialog::insertField(const QString& name) {
  QTextCursor c = _tplEdit->textCursor();
  c.insertText(QStringLiteral("{") + name + QStringLiteral("}"));
  _tplEdit->setTextCursor(c);
  _tplEdit->setFocus();
}

// The rows are rebuilt only when the number of lines changes; typing within a line leaves the size
// and weight boxes alone.
void LabelConfigDialog::onTemplateEdited() {
  _state.tpl = _tplEdit->toPlainText();
  if (labelTemplateLineCount(_state.tpl) != _shownLineCount) rebuildLines();
}

// The result has to be stored before accept(), because the answer is read from the dialog once it
// has been accepted.
void LabelConfigDialog::finishWith(LabelConfigResult result) {
  _result = std::move(result);
  accept();
}

// Redraws every card, since the mark of the chosen one is set in its constructor. It also runs
// from the cards' own clicks and relies on clearLayout() deleting them later.
void LabelConfigDialog::rebuildPresets() {
  clearLayout(_presetBox);
  _presetCards.clear();
  QList<QWidget*> items;
  for (const LabelStyle& preset : labelStylePresets()) {
    auto* card = new LabelPresetCard(preset, _state.presetId == preset.id, this);
    card->setObjectName(QStringLiteral("label_preset_") + preset.id);
    const QString id = preset.id;
    connect(card, &QAbstractButton::clicked, this, [this, id] {
      _state.presetId = id;
      rebuildPresets();
      // Shows or hides the custom section to match the new selection.
      rebuildCustom();
    });
    _presetCards << card;
    items << card;
  }
  _customChip = new LabelPresetChip(QStringLiteral("自定义"),
                                    _state.presetId == QLatin1String("custom"), this);
  _customChip->setObjectName(QStringLiteral("label_preset_custom"));
  connect(_customChip, &QAbstractButton::clicked, this, [this] {
    _state.presetId = QStringLiteral("custom");
    rebuildPresets();
    rebuildCustom();
  });
  items << _customChip;
  _presetBox->addLayout(wrapRows(items, kContentWidth));
}

void LabelConfigDialog::rebuildLines() {
  clearLayout(_lineBox);
  _lineSize.clear();
  _lineWeight.clear();
  _lineSwatches.clear();
  const int count = labelTemplateLineCount(_state.tpl);
  // Recorded before the early return. Otherwise, going from two lines to one and back would
  // compare equal to the old count and leave the section hidden.
  _shownLineCount = count;
  _lineSection->setVisible(count >= 2);
  // Styles set earlier stay in the state when their lines vanish, so they return if the lines are
  // typed again; apply() cuts off those beyond the template's end.
  if (count < 2) return;

  const QList<double>& sizes = labelDialogLineSizes();
  for (int i = 0; i < count; ++i) {
    const LabelLineStyle line = _state.lineStyle(i);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* name = new QLabel(QStringLiteral("第 ") + QString::number(i + 1) + QStringLiteral(" 行"),
                            _lineSection);
    setAppTextStyle(name, AppTextStyle::labelMedium);
    row->addWidget(name);

    auto* size = new QComboBox(_lineSection);
    size->setObjectName(QStringLiteral("label_line_size_") + QString::number(i));
    size->addItem(QStringLiteral("默认"));
    for (double s : sizes) size->addItem(sizeText(s));
    // A saved size that is not in the list shows as "默认", yet stays in the state until the user
    // picks another.
    const qsizetype at = line.fontSize ? sizes.indexOf(*line.fontSize) : -1;
    size->setCurrentIndex(at < 0 ? 0 : int(at) + 1);
    // The activated signal fires only for the user's choice, so setCurrentIndex() above writes
    // nothing back.
    connect(size, &QComboBox::activated, this, [this, i](int index) {
      // Reads the line's style afresh, because its weight or colour may have changed since the row
      // was built and would be lost if an old copy were stored.
      LabelLineStyle l = _state.lineStyle(i);
      l.fontSize = index <= 0 ? std::nullopt : std::optional(labelDialogLineSizes()[index - 1]);
      _state.setLineStyle(i, l);
    });
    row->addWidget(size);

    auto* weight = new QComboBox(_lineSection);
    weight->setObjectName(QStringLiteral("label_line_weight_") + QString::number(i));
    weight->addItems({QStringLiteral("默认"), QStringLiteral("常规"), QStringLiteral("加粗")});
    // Any weight under 700 shows as "常规" and the rest as "加粗"; picking an entry stores exactly 400
    // or 800.
    weight->setCurrentIndex(!line.weight ? 0 : (*line.weight < 700 ? 1 : 2));
    connect(weight, &QComboBox::activated, this, [this, i](int index) {
      LabelLineStyle l = _state.lineStyle(i);
      l.weight = index == 1 ? std::optional(400) : index == 2 ? std::optional(800) : std::nullopt;
      _state.setLineStyle(i, l);
    });
    row->addWidget(weight);

    QList<LabelColorSwatch*> swatches;
    QList<std::optional<LabelColor>> colors{std::nullopt};
    for (LabelColor c : labelDialogPalette()) colors << c;
    for (const std::optional<LabelColor>& c : colors) {
      // Compares optionals, so the first swatch, which has no colour, is marked when the line has
      // none of its own.
      auto* swatch = new LabelColorSwatch(c, line.color == c, _lineSection);
      connect(swatch, &QAbstractButton::clicked, this, [this, i, c] {
        LabelLineStyle l = _state.lineStyle(i);
        l.color = c;
        _state.setLineStyle(i, l);
        // Moves the mark to the clicked swatch; the boxes of each row are filled again from the
        // state.
        rebuildLines();
      });
      row->addWidget(swatch);
      swatches << swatch;
    }
    row->addStretch(1);
    _lineSize << size;
    _lineWeight << weight;
    _lineSwatches << swatches;
    _lineBox->addLayout(row);
  }
}

void LabelConfigDialog::rebuildCustom() {
  clearLayout(_customBox);
  _colorSwatches.clear();
  _haloChips.clear();
  _plateChips.clear();
  // The old slider and label are on their way to deletion, so the pointers are cleared even when
  // the section is then hidden and not refilled.
  _fontSize = nullptr;
  _fontSizeValue = nullptr;
  const bool custom = _state.presetId == QLatin1String("custom");
  _customSection->setVisible(custom);
  if (!custom) return;

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(caption(QStringLiteral("字号"), _customSection), 1);
  _fontSizeValue = new QLabel(QString::number(std::lround(_state.fontSize)), _customSection);
  _fontSizeValue->setObjectName(QStringLiteral("label_font_size_value"));
  setAppTextStyle(_fontSizeValue, AppTextStyle::labelMedium);
  sizeRow->addWidget(_fontSizeValue);
  _customBox->addLayout(sizeRow);
  _fontSize = new QSlider(Qt::Horizontal, _customSection);
  _fontSize->setObjectName(QStringLiteral("label_font_size"));
  _fontSize->setRange(10, 28);
  _fontSize->setSingleStep(1);
  _fontSize->setPageStep(1);
  // A saved size outside 10 to 28 is clamped for the slider only; the state keeps it until the
  // slider is moved, as the signal is connected afterwards.
  _fontSize->setValue(std::clamp(int(std::lround(_state.fontSize)), 10, 28));
  connect(_fontSize, &QSlider::valueChanged, this, [this](int v) {
    _state.fontSize = v;
    if (_fontSizeValue) _fontSizeValue->setText(QString::number(v));
  });
  _customBox->addWidget(_fontSize);

  auto* colorRow = new QHBoxLayout;
  colorRow->setSpacing(6);
  colorRow->addWidget(caption(QStringLiteral("字色"), _customSection));
  for (LabelColor c : labelDialogPalette()) {
    // A text colour outside the palette marks no swatch and stays in force until one is clicked.
    auto* swatch = new LabelColorSwatch(c, _state.color == c, _customSection);
    connect(swatch, &QAbstractButton::clicked, this, [this, c] {
      _state.color = c;
      rebuildCustom();
    });
    colorRow->addWidget(swatch);
    _colorSwatches << swatch;
  }
  colorRow->addStretch(1);
  _customBox->addLayout(colorRow);

  // Builds one captioned row of chips, numbered by option index, where a click stores the index
  // through `choose` and redraws the section.
  const auto choiceRow = [this](const QString& label, const QStringList& options, int chosen,
                                QList<LabelPresetChip*>& chips, const QString& key,
                                const std::function<void(int)>& choose) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(caption(label, _customSection));
    for (int i = 0; i < options.size(); ++i) {
      auto* chip = new LabelPresetChip(options[i], i == chosen, _customSection);
      chip->setObjectName(key + QString::number(i));
      // `choose` is captured by copy, since the reference passed in ends with the call while the
      // click comes later.
      connect(chip, &QAbstractButton::clicked, this, [this, choose, i] {
        choose(i);
        rebuildCustom();
      });
      row->addWidget(chip);
      chips << chip;
    }
    row->addStretch(1);
    _customBox->addLayout(row);
  };
  // The options must stay in the order of the enum's values, because the index is cast to
  // LabelHaloChoice and back. The plate row below depends on LabelPlateChoice in the same way.
  choiceRow(QStringLiteral("描边"),
            {QStringLiteral("无"), QStringLiteral("白"), QStringLiteral("黑")}, int(_state.halo),
            _haloChips, QStringLiteral("label_halo_"),
            [this](int i) { _state.halo = LabelHaloChoice(i); });
  choiceRow(
      QStringLiteral("底板"),
      {QStringLiteral("无"), QStringLiteral("深"), QStringLiteral("黄"), QStringLiteral("白")},
      int(_state.plate), _plateChips, QStringLiteral("label_plate_"),
      [this](int i) { _state.plate = LabelPlateChoice(i); });
}

// The future gives no value when the dialog is dismissed, which differs from a result without a
// config: the first means leave the labels as they are, the second means turn them off.
QFuture<std::optional<LabelConfigResult>> showLabelConfigDialog(
    QWidget* context, const QStringList& fieldNames, const std::optional<LabelConfig>& current) {
  using Answer = std::optional<LabelConfigResult>;
  auto* dialog = new LabelConfigDialog(fieldNames, current, context);
  return openAppModalForAnswer<Answer>(
      dialog,
      [dialog](int code) { return code == QDialog::Accepted ? dialog->result() : Answer(); },
      Answer());
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("label_config_dialog",
                                           {{"defaultSwatchIcon", &defaultSwatchIcon}});
}  // namespace

}  // namespace terrakit
