/*
 * Lets the user edit a line's colour, width and solid or dashed style in a modal dialog and hands
 * the choice back as one result. The dialog's fields hold the state and the widgets mirror it: a
 * setter stores a usable value and then calls syncWidgets, which writes the state out to the
 * widgets. Clicks, slider moves and the colour picker go through the same setters. A flag raised
 * during that write keeps the slider from feeding its rounded position back into the width.
 * showBorderStyleDialog takes the result only from an accepted dialog.
 */
#include "features/layer_dialogs/border_style_dialog.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/color_picker_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Width of the content without the side margins; the constructor adds 48 for the two margins of
// 24, which makes the dialog 388 wide.
constexpr int kWidth = 340;
// Slider positions are half pixels: 1..24 is 0.5..12 in 23 steps.
constexpr int kSliderSteps = 2;

AppIconDescription solidLineIcon() { return {appSvgPath("M4 12h16")}; }
AppIconDescription dashedLineIcon() { return {appSvgPath("M3 12h4M10 12h4M17 12h4")}; }

// One decimal is kept even for whole numbers, so 2 reads "2.0" and the text matches the half-pixel
// steps.
QString widthText(double width) { return QString::number(width, 'f', 1); }

}  // namespace

// Brings the input into range before any widget exists. A NaN or infinite width becomes 1, while
// finite ones are clamped, so 0.2 becomes 0.5 and 40 becomes 12. A missing or empty dash list
// means solid, yet `_dash` still gets the default pattern, so a switch to dashed has one to use.
BorderStyleDialog::BorderStyleDialog(const QColor& color, double width,
                                     const std::optional<QList<double>>& dash, QWidget* parent)
    : AppDialog(parent),
      _color(color),
      _width(std::clamp(std::isfinite(width) ? width : 1.0, kMinWidth, kMaxWidth)),
      _style(dash && !dash->isEmpty() ? BorderLineStyle::dashed : BorderLineStyle::solid),
      _dash(dash && !dash->isEmpty() ? *dash : defaultDashPattern()) {
  setObjectName(QStringLiteral("border-style-dialog"));
  setWindowTitle(QStringLiteral("边线样式"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(12);
  auto* heading = new QLabel(QStringLiteral("边线样式"), this);
  QFont hf = heading->font();
  hf.setBold(true);
  hf.setPixelSize(16);
  heading->setFont(hf);
  col->addWidget(heading);

  // The colour button: an outlined button with a swatch of the current colour.
  _colorButton = new QPushButton(this);
  _colorButton->setObjectName(QStringLiteral("border-style-color"));
  _colorButton->setAccessibleName(QStringLiteral("边线颜色"));
  _colorButton->setCursor(Qt::PointingHandCursor);
  _colorButton->setStyleSheet(
      QStringLiteral("QPushButton#border-style-color { border: 1px solid %1; border-radius: 8px;"
                     " padding: 6px 12px; background: transparent; }")
          .arg(theme.border.name()));
  auto* buttonRow = new QHBoxLayout(_colorButton);
  buttonRow->setContentsMargins(12, 6, 12, 6);
  buttonRow->setSpacing(8);
  _swatch = new QWidget(_colorButton);
  _swatch->setObjectName(QStringLiteral("borderStyleSwatch"));
  _swatch->setFixedSize(18, 18);
  _swatch->setAttribute(Qt::WA_StyledBackground);
  // The swatch and the text lie on top of the button; letting the mouse through them makes a click
  // there reach the button.
  _swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* buttonText = new QLabel(QStringLiteral("边线颜色"), _colorButton);
  buttonText->setAttribute(Qt::WA_TransparentForMouseEvents);
  buttonRow->addWidget(_swatch);
  buttonRow->addWidget(buttonText);
  buttonRow->addStretch(1);
  _colorButton->setMinimumHeight(36);
  col->addWidget(_colorButton);
  connect(_colorButton, &QPushButton::clicked, this, &BorderStyleDialog::pickColor);

  // Solid or dashed: exactly one segment is chosen.
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  _solid = new QPushButton(appQIcon(solidLineIcon(), 18, theme.textSecondary),
                           QStringLiteral("实线"), this);
  _solid->setObjectName(QStringLiteral("borderStyleSolid"));
  _dashed = new QPushButton(appQIcon(dashedLineIcon(), 18, theme.textSecondary),
                            QStringLiteral("虚线"), this);
  _dashed->setObjectName(QStringLiteral("borderStyleDashed"));
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (QPushButton* b : {_solid, _dashed}) {
    b->setCheckable(true);
    b->setMinimumHeight(34);
    group->addButton(b);
    segments->addWidget(b, 1);
  }
  col->addLayout(segments);
  // `clicked` comes from the user only, whereas setChecked in syncWidgets emits `toggled`.
  // Connecting to `toggled` instead would call the setters again from within a sync.
  connect(_solid, &QPushButton::clicked, this, [this] { setLineStyle(BorderLineStyle::solid); });
  connect(_dashed, &QPushButton::clicked, this, [this] { setLineStyle(BorderLineStyle::dashed); });

  auto* widthRow = new QHBoxLayout;
  widthRow->addWidget(new QLabel(QStringLiteral("线宽"), this));
  widthRow->addStretch(1);
  _widthLabel = new QLabel(this);
  _widthLabel->setObjectName(QStringLiteral("borderStyleWidthText"));
  widthRow->addWidget(_widthLabel);
  col->addLayout(widthRow);

  _slider = new QSlider(Qt::Horizontal, this);
  _slider->setObjectName(QStringLiteral("border-style-width-slider"));
  // The range is set before valueChanged is connected. It lifts the slider from its initial 0 to
  // 1, and with the connection already in place that would overwrite the given width with 0.5.
  _slider->setRange(int(kMinWidth * kSliderSteps), int(kMaxWidth * kSliderSteps));
  _slider->setSingleStep(1);
  // Two positions, which is one whole pixel.
  _slider->setPageStep(2);
  col->addWidget(_slider);
  connect(_slider, &QSlider::valueChanged, this, [this](int v) {
    if (!_syncing) setWidth(double(v) / kSliderSteps);
  });

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("borderStyleCancel"));
  _confirm = new QPushButton(QStringLiteral("确定"), this);
  _confirm->setObjectName(QStringLiteral("filledButton"));
  _confirm->setDefault(true);
  actions->addWidget(_cancel);
  actions->addWidget(_confirm);
  col->addLayout(actions);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);

  setFixedWidth(kWidth + 48);
  syncWidgets();
}

// The dash pattern is given out only for a dashed line; for a solid one it stays unset, even
// though the dialog still holds a pattern.
BorderStyleResult BorderStyleDialog::result() const {
  BorderStyleResult r;
  r.color = _color;
  r.width = _width;
  if (_style == BorderLineStyle::dashed) r.dashPattern = _dash;
  return r;
}

// An invalid colour is ignored and the current one stays.
void BorderStyleDialog::setColor(const QColor& color) {
  if (!color.isValid()) return;
  _color = color;
  syncWidgets();
}

// `_dash` is left alone, so going to solid and back to dashed restores the pattern the dialog was
// opened with.
void BorderStyleDialog::setLineStyle(BorderLineStyle style) {
  _style = style;
  syncWidgets();
}

// Values between slider steps are kept as they are: 1.3 stays 1.3 here, although the slider can
// only show 1.5.
void BorderStyleDialog::setWidth(double width) {
  if (!std::isfinite(width)) return;
  _width = std::clamp(width, kMinWidth, kMaxWidth);
  syncWidgets();
}

// The picker answers later, so the dialog is held through a guard and the colour is set only if
// the dialog still exists and a colour was chosen.
void BorderStyleDialog::pickColor() {
  QPointer<BorderStyleDialog> self(this);
  whenFinished(showColorPickerDialog(this, _color, QStringLiteral("边线颜色")), this,
               [self](const QFuture<std::optional<QColor>>& f) {
                 const std::optional<QColor> c = resultOf(f).value_or(std::nullopt);
                 if (self && c) self->setColor(*c);
               });
}

void BorderStyleDialog::syncWidgets() {
  // Without this flag, setValue below would call setWidth with the rounded position. A width of
  // 1.3 gives lround(2.6) = 3, which would come back as 1.5 and replace the exact value.
  _syncing = true;
  // The name carries the alpha channel, so a translucent colour shows as translucent in the
  // swatch.
  _swatch->setStyleSheet(
      QStringLiteral("QWidget#borderStyleSwatch { background: %1; border: 1px solid %2;"
                     " border-radius: 6px; }")
          .arg(_color.name(QColor::HexArgb), QColor::fromRgba(kColorPickerFrame).name()));
  // In an exclusive group the checked button can't be unchecked directly. When changing to dashed,
  // the first call therefore has no effect and the second one, by checking `_dashed`, releases
  // `_solid`.
  _solid->setChecked(_style == BorderLineStyle::solid);
  _dashed->setChecked(_style == BorderLineStyle::dashed);
  _widthLabel->setText(widthText(_width) + QStringLiteral(" px"));
  _slider->setValue(int(std::lround(_width * kSliderSteps)));
  _slider->setToolTip(widthText(_width));
  _syncing = false;
}

QFuture<std::optional<BorderStyleResult>> showBorderStyleDialog(
    QWidget* context, const QColor& color, double width, const std::optional<QList<double>>& dash) {
  auto* dialog = new BorderStyleDialog(color, width, dash, context);
  return openAppModalForAnswer<std::optional<BorderStyleResult>>(
      dialog,
      [dialog](int code) {
        // Both branches name the optional type so that the conditional has a single type.
        return code == QDialog::Accepted ? std::optional<BorderStyleResult>(dialog->result())
                                         : std::optional<BorderStyleResult>();
      },
      std::optional<BorderStyleResult>());
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// The two icon functions are local to this file, so they have to be registered from here.
const AppIconRegistration kRegisteredIcons("border_style_dialog",
                                           {{"solidLineIcon", &solidLineIcon},
                                            {"dashedLineIcon", &dashedLineIcon}});
}  // namespace

}  // namespace terrakit
