/*
 * Lets the user choose a colour with an alpha value from swatches or four sliders and hands it
 * back as an optional. The four channel values, kept as doubles in 0..255, are the one source of
 * truth: the sliders, the number labels, the preview and the answer are all derived from them.
 * Input from a slider or a swatch first changes the channels, then syncChannel() writes them back
 * to the widgets and the preview repaints itself from the dialog. Rounding to 8 bits happens on
 * reading, in color() and hexText().
 */
#include "core/widgets/color_picker_dialog.h"

#include "core/theme/app_workbench_theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr int kWidth = 320;
constexpr int kPreviewHeight = 48;
constexpr int kSwatchSize = 26;
constexpr int kSwatchGap = 8;
constexpr int kSwatchesPerRow = 8;

// Both channel arrays are indexed by ColorPickerDialog::Channel, so their order must follow that
// enum.
constexpr std::array<QRgb, 4> kChannelColors = {0xFFEF4444, 0xFF10B981, 0xFF3B82F6, 0xFF667085};
constexpr std::array<const char*, 4> kChannelLetters = {"R", "G", "B", "A"};

// Rounds to the nearest whole value: 127.5 gives 128. The mask wraps instead of clamping (256
// would give 0), so callers pass values already within 0..255, as setChannel() ensures.
int channelByte(double v) { return int(std::lround(v)) & 0xFF; }

// The current colour over the checkerboard, with its hexadecimal text.
class ColorPreview : public QWidget {
public:
  explicit ColorPreview(const ColorPickerDialog* dialog, QWidget* parent)
      : QWidget(parent), _dialog(dialog) {
    setObjectName(QStringLiteral("colorPickerPreview"));
    setFixedHeight(kPreviewHeight);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the centre of the 1 px border on pixel centres, which keeps its
    // straight edges sharp.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The checkerboard goes first, so that a translucent fill lets it show through.
    CheckerPainter().paint(p, size());
    QPainterPath clip;
    clip.addRoundedRect(r, CheckerPainter::kRadius, CheckerPainter::kRadius);
    const QColor c = _dialog->color();
    p.fillPath(clip, c);
    p.setPen(QPen(QColor::fromRgba(kColorPickerFrame), 1));
    p.drawPath(clip);
    // Dark text on light colours: the mean of red, green and blue above 140.
    const double mean =
        (_dialog->channel(ColorPickerDialog::red) + _dialog->channel(ColorPickerDialog::green) +
         _dialog->channel(ColorPickerDialog::blue)) /
        3.0;
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    // For example, swatch F59E0B has the channels 245, 158 and 11, a mean of 138, and so gets
    // white text; pure white has 255 and gets dark text.
    p.setPen(mean > 140 ? QColor(0, 0, 0, int(std::lround(0.87 * 255))) : QColor(Qt::white));
    p.drawText(rect(), Qt::AlignCenter, _dialog->hexText());
  }

private:
  const ColorPickerDialog* _dialog;
};

// name() yields #RRGGBB without alpha. The negative margin lets the round handle stand out above
// and below the 3 px groove.
QString sliderStyle(QRgb rgb) {
  const QString c = QColor::fromRgba(rgb).name();
  return QStringLiteral(
             "QSlider::groove:horizontal { height: 3px; background: %1; border-radius: 1px; }"
             "QSlider::sub-page:horizontal { height: 3px; background: %1; border-radius: 1px; }"
             "QSlider::handle:horizontal { background: %1; width: 14px; height: 14px;"
             " margin: -6px 0; border-radius: 7px; }")
      .arg(c);
}

}  // namespace

// ---- CheckerPainter ---------------------------------------------------------------------------

void CheckerPainter::paint(QPainter& painter, QSizeF size) const {
  // The clip is set between save() and restore(), so it does not limit what the caller paints
  // afterwards.
  painter.save();
  QPainterPath clip;
  clip.addRoundedRect(QRectF(QPointF(0, 0), size), kRadius, kRadius);
  painter.setClipPath(clip);
  // Rounded up so that a partial cell at the right or bottom edge is still painted: a width of 321
  // needs 41 columns of 8. The clip cuts off the excess.
  const int columns = int(std::ceil(size.width() / kCell));
  const int rows = int(std::ceil(size.height() / kCell));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      painter.fillRect(QRectF(c * kCell, r * kCell, kCell, kCell),
                       QColor::fromRgba(cellColor(c, r)));
    }
  }
  painter.restore();
}

// ---- Colour arithmetic ------------------------------------------------------------------------

QColor colorPickerColor(double red, double green, double blue, double alpha) {
  return QColor(channelByte(red), channelByte(green), channelByte(blue), channelByte(alpha));
}

QString colorPickerHex(double red, double green, double blue, double alpha) {
  QString out = QStringLiteral("#");
  // Alpha leads, unlike in the argument order. Each channel is padded to two digits, so 5 becomes
  // "05" and opaque 6366F1 becomes "#FF6366F1".
  for (double v : {alpha, red, green, blue})
    out += QStringLiteral("%1").arg(channelByte(v), 2, 16, QLatin1Char('0')).toUpper();
  return out;
}

// ---- ColorPickerDialog ------------------------------------------------------------------------

ColorPickerDialog::ColorPickerDialog(const QColor& initial, const QString& title, QWidget* parent)
    : AppDialog(parent) {
  setObjectName(QStringLiteral("colorPickerDialog"));
  setWindowTitle(title);
  // An invalid initial colour starts the picker at opaque black.
  const QColor start = initial.isValid() ? initial : QColor(Qt::black);
  // Rounded to whole values, so that confirming without a change returns the same 8-bit channels.
  _channels = {double(std::lround(start.redF() * 255)), double(std::lround(start.greenF() * 255)),
               double(std::lround(start.blueF() * 255)), double(std::lround(start.alphaF() * 255))};
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 16);
  col->setSpacing(12);
  auto* heading = new QLabel(title, this);
  QFont hf = heading->font();
  hf.setBold(true);
  hf.setPixelSize(16);
  heading->setFont(hf);
  col->addWidget(heading);

  _preview = new ColorPreview(this, this);
  col->addWidget(_preview);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(kSwatchGap);
  grid->setVerticalSpacing(kSwatchGap);
  for (int i = 0; i < int(kColorPickerSwatches.size()); ++i) {
    const QRgb swatch = kColorPickerSwatches[i];
    auto* b = new QPushButton(this);
    b->setObjectName(QStringLiteral("colorPickerSwatch"));
    b->setFixedSize(kSwatchSize, kSwatchSize);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(QColor::fromRgba(swatch).name(QColor::HexRgb).toUpper());
    b->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid %2;"
                       " border-radius: 8px; }")
            .arg(QColor::fromRgba(swatch).name(), QColor::fromRgba(kColorPickerFrame).name()));
    connect(b, &QPushButton::clicked, this, [this, swatch] { applySwatch(swatch); });
    // Eight swatches to a row: the fifteen presets fill row 0 and seven places of row 1. Index 9,
    // for instance, lands in row 1, column 1.
    grid->addWidget(b, i / kSwatchesPerRow, i % kSwatchesPerRow);
    _swatches << b;
  }
  // The empty ninth column takes up the spare width, which keeps the swatches packed to the left.
  grid->setColumnStretch(kSwatchesPerRow, 1);
  col->addLayout(grid);

  for (int i = 0; i < 4; ++i) {
    const auto c = Channel(i);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* letter = new QLabel(QString::fromLatin1(kChannelLetters[i]), this);
    QFont lf = letter->font();
    lf.setBold(true);
    letter->setFont(lf);
    letter->setFixedWidth(14);
    letter->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(kChannelColors[i]).name()));
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setObjectName(QStringLiteral("colorPickerSlider") +
                          QString::fromLatin1(kChannelLetters[i]));
    // Positions run from 0 to 25500, a hundred to each channel unit. The keyboard steps below
    // therefore move by 1 and by 16 units.
    slider->setRange(0, 255 * kSliderScale);
    slider->setSingleStep(kSliderScale);
    slider->setPageStep(16 * kSliderScale);
    slider->setStyleSheet(sliderStyle(kChannelColors[i]));
    auto* value = new QLabel(this);
    value->setFixedWidth(34);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textSecondary.name()));
    row->addWidget(letter);
    row->addWidget(slider, 1);
    row->addWidget(value);
    col->addLayout(row);
    // Both pointers must be stored before the syncChannel() call below, which reaches the widgets
    // through these arrays.
    _sliders[i] = slider;
    _values[i] = value;
    // Position 12345 sets the channel to 123.45, while the label shows 123. Changes made by
    // syncChannel() itself are ignored here.
    connect(slider, &QSlider::valueChanged, this, [this, c](int v) {
      if (!_syncing) setChannel(c, double(v) / kSliderScale);
    });
    syncChannel(c);
  }

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("colorPickerCancel"));
  _confirm = new QPushButton(QStringLiteral("确定"), this);
  _confirm->setObjectName(QStringLiteral("filledButton"));
  _confirm->setDefault(true);
  actions->addWidget(_cancel);
  actions->addWidget(_confirm);
  col->addLayout(actions);
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);

  // The content width plus the left and right margins of 24 each.
  setFixedWidth(kWidth + 48);
}

void ColorPickerDialog::setChannel(Channel c, double value) {
  // NaN would pass through std::clamp unchanged, so non-finite input becomes 0 first; that
  // includes positive infinity, which does not become 255.
  _channels[c] = std::clamp(std::isfinite(value) ? value : 0.0, 0.0, 255.0);
  syncChannel(c);
  _preview->update();
}

// Writes the channels directly, without clamping, because qRed() and its siblings already return
// 0..255.
void ColorPickerDialog::applySwatch(QRgb swatch) {
  _channels[red] = qRed(swatch);
  _channels[green] = qGreen(swatch);
  _channels[blue] = qBlue(swatch);
  for (Channel c : {red, green, blue}) syncChannel(c);
  _preview->update();
}

QColor ColorPickerDialog::color() const {
  return colorPickerColor(_channels[red], _channels[green], _channels[blue], _channels[alpha]);
}

QString ColorPickerDialog::hexText() const {
  return colorPickerHex(_channels[red], _channels[green], _channels[blue], _channels[alpha]);
}

// setValue() emits valueChanged at once. Without the flag, that signal would call setChannel()
// again and replace the exact value with the slider's hundredths: 12.3456 goes to position 1235
// and would come back as 12.35.
void ColorPickerDialog::syncChannel(Channel c) {
  _syncing = true;
  _sliders[c]->setValue(int(std::lround(_channels[c] * kSliderScale)));
  _syncing = false;
  _values[c]->setText(QString::number(std::lround(_channels[c])));
}

QFuture<std::optional<QColor>> showColorPickerDialog(QWidget* context, const QColor& initial,
                                                     const QString& title) {
  auto* dialog = new ColorPickerDialog(initial, title, context);
  // The answer function reads the colour from the dialog itself, so the dialog must still exist
  // when it runs. An empty optional means no choice, which keeps it distinct from any real colour.
  return openAppModalForAnswer<std::optional<QColor>>(
      dialog,
      [dialog](int code) {
        return code == QDialog::Accepted ? std::optional<QColor>(dialog->color())
                                         : std::optional<QColor>();
      },
      std::optional<QColor>());
}

}  // namespace terrakit
