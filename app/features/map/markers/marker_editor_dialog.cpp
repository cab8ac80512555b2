/*
 * Builds the marker editing form and turns the way it is closed into an answer. The constructor
 * copies the marker into working fields; the segments, tiles, colour dots and slider write those
 * fields and call refresh(), which redraws the form from them. The address and the label live in
 * their text fields alone and are read when editedMarker() puts the result together.
 * openMarkerEditor() shows the dialog and maps its exit code to an edited marker, a deletion or no
 * answer, so the caller's marker is never changed in place.
 */
#include "features/map/markers/marker_editor_dialog.h"

#include "features/map/markers/marker_icon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

constexpr QRgb kBlue = 0xFF0B61F4;
// The range has to be a whole number of steps, here 56 / 4 = 14. Otherwise the top position could
// snap past the maximum, be cut back to where the slider already stands, and never reach _size.
constexpr int kSliderMin = 16;
constexpr int kSliderMax = 72;
constexpr int kSliderStep = 4;

// `alpha` scales the colour's own alpha: the opaque blue at 0.12 gives "rgba(11,97,244,0.120)".
QString rgbaCss(QColor c, double alpha = 1) {
  c.setAlphaF(c.alphaF() * alpha);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alphaF(), 0, 'f', 3);
}

QLabel* sectionLabel(const QString& text) {
  auto* l = new QLabel(text);
  QFont f = l->font();
  f.setPixelSize(12);
  l->setFont(f);
  return l;
}

}  // namespace

MarkerEditorDialog::MarkerEditorDialog(const MapMarker& marker, QWidget* parent)
    : AppDialog(parent),
      _marker(marker),
      _kind(marker.iconKind),
      _presetKey(marker.iconKind == MarkerIconKind::preset ? marker.icon : QStringLiteral("pin")),
      _color(marker.color),
      _size(marker.size) {
  setObjectName(QStringLiteral("markerEditorDialog"));
  // An unknown key would leave no tile highlighted; with the fallback, what the form shows is also
  // what confirming writes.
  if (!isMarkerPresetKey(_presetKey)) _presetKey = QStringLiteral("pin");

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 18, 20, 16);
  outer->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("标记样式"));
  QFont tf = title->font();
  tf.setPixelSize(16);
  tf.setWeight(QFont::DemiBold);
  title->setFont(tf);
  outer->addWidget(title);

  auto* content = new QWidget;
  content->setFixedWidth(360);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  // 1. Symbol or picture.
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  _presetSeg = new QPushButton(QIcon(QPixmap::fromImage(markerPresetImage(
                                   QStringLiteral("pin"), QColor::fromRgba(kBlue), 16, 2))),
                               QStringLiteral("内置图标"));
  _pictureSeg = new QPushButton(QStringLiteral("图片URL"));
  for (QPushButton* b : {_presetSeg, _pictureSeg}) {
    b->setCheckable(true);
    // A click toggles the segment by itself; refresh() then sets both from _kind, so clicking the
    // chosen segment again does not leave it unchecked.
    b->setAutoExclusive(false);
    b->setMinimumHeight(32);
    segments->addWidget(b);
  }
  connect(_presetSeg, &QPushButton::clicked, this, [this] { setKind(MarkerIconKind::preset); });
  connect(_pictureSeg, &QPushButton::clicked, this, [this] { setKind(MarkerIconKind::url); });
  col->addLayout(segments);

  // 2a. Presets and colours.
  _presetPage = new QWidget;
  auto* presetCol = new QVBoxLayout(_presetPage);
  presetCol->setContentsMargins(0, 0, 0, 0);
  presetCol->setSpacing(6);
  presetCol->addWidget(sectionLabel(QStringLiteral("图标")));
  auto* grid = new QGridLayout;
  grid->setSpacing(6);
  const auto& presets = markerPresets();
  for (int i = 0; i < presets.size(); ++i) {
    auto* tile = new QPushButton;
    tile->setObjectName(QStringLiteral("marker_preset_") + presets[i].key);
    tile->setToolTip(presets[i].label);
    tile->setFixedSize(40, 40);
    tile->setIconSize(QSize(26, 26));
    // Captured by value, since the click comes long after the loop variable is gone.
    const QString key = presets[i].key;
    connect(tile, &QPushButton::clicked, this, [this, key] { setPresetKey(key); });
    // Seven tiles to a row: the preset at index 7 starts the second row.
    grid->addWidget(tile, i / 7, i % 7);
    // refresh() pairs the tiles with markerPresets() by index, so they must be added in that order
    // and none skipped.
    _presetTiles << tile;
  }
  // The empty eighth column takes the spare width and keeps the tiles together on the left.
  grid->setColumnStretch(7, 1);
  presetCol->addLayout(grid);
  presetCol->addSpacing(6);
  presetCol->addWidget(sectionLabel(QStringLiteral("颜色")));
  auto* dots = new QHBoxLayout;
  dots->setSpacing(6);
  for (QRgb rgb : kPalette) {
    auto* dot = new QPushButton;
    dot->setFixedSize(26, 26);
    // The alpha byte is masked off and the rest padded to six lower-case digits: 0xFF0B61F4 gives
    // "marker_color_0b61f4".
    dot->setObjectName(
        QStringLiteral("marker_color_%1").arg(rgb & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    const QColor c = QColor::fromRgba(rgb);
    connect(dot, &QPushButton::clicked, this, [this, c] { setColor(c); });
    dots->addWidget(dot);
    // Kept in the order of kPalette, which refresh() reads by the same index.
    _colorDots << dot;
  }
  dots->addStretch();
  presetCol->addLayout(dots);
  col->addWidget(_presetPage);

  // 2b. Picture address.
  _picturePage = new QWidget;
  auto* pictureCol = new QVBoxLayout(_picturePage);
  pictureCol->setContentsMargins(0, 0, 0, 0);
  pictureCol->setSpacing(6);
  pictureCol->addWidget(sectionLabel(QStringLiteral("图片 URL（http/https）")));
  _urlField = new QLineEdit(marker.iconKind == MarkerIconKind::url ? marker.icon : QString());
  _urlField->setPlaceholderText(QStringLiteral("https://example.com/icon.png"));
  pictureCol->addWidget(_urlField);
  col->addWidget(_picturePage);

  // 3. Size.
  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(sectionLabel(QStringLiteral("大小")));
  _slider = new QSlider(Qt::Horizontal);
  _slider->setRange(kSliderMin, kSliderMax);
  _slider->setSingleStep(kSliderStep);
  _slider->setPageStep(kSliderStep);
  _slider->setTickInterval(kSliderStep);
  // A size outside the slider's range (the assistant may set 8..128) stays as it is until the
  // user moves the slider; the handle rests at the nearest end meanwhile.
  {
    const QSignalBlocker block(_slider);
    // A size of 128 puts the handle at 72 while _size keeps 128. A size between two steps, such as
    // 38, is likewise kept until the slider moves.
    _slider->setValue(int(std::clamp(std::lround(_size), long(kSliderMin), long(kSliderMax))));
  }
  _sizeValue = new QLabel;
  _sizeValue->setMinimumWidth(44);
  connect(_slider, &QSlider::valueChanged, this, [this](int v) {
    // Rounds to the nearest step counted from the minimum, halves upwards: 37 gives 16 + 23 / 4 *
    // 4 = 36, and 38 gives 16 + 24 / 4 * 4 = 40.
    const int snapped = kSliderMin + (v - kSliderMin + kSliderStep / 2) / kSliderStep * kSliderStep;
    if (snapped != v) {
      // Setting the value enters this handler again with the snapped number, which passes the test
      // and is stored there; the outer call has nothing left to do.
      _slider->setValue(snapped);
      return;
    }
    _size = snapped;
    refresh();
  });
  sizeRow->addWidget(_slider, 1);
  sizeRow->addWidget(_sizeValue);
  col->addLayout(sizeRow);

  // 4. Label.
  col->addWidget(sectionLabel(QStringLiteral("标签文字（可选）")));
  _labelField = new QLineEdit(marker.label.value_or(QString()));
  col->addWidget(_labelField);
  col->addStretch();

  auto* scroll = new QScrollArea;
  // Set only once the content has its layout: Qt does not show a widget whose layout is added
  // after this call.
  scroll->setWidget(content);
  scroll->setWidgetResizable(false);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(372);
  outer->addWidget(scroll, 1);

  // 5. Buttons.
  auto* buttons = new QHBoxLayout;
  _delete = new QPushButton(QStringLiteral("删除"));
  _delete->setStyleSheet(QStringLiteral("QPushButton { color: #E05243; }"));
  _cancel = new QPushButton(QStringLiteral("取消"));
  _confirm = new QPushButton(QStringLiteral("确定"));
  _confirm->setDefault(true);
  buttons->addWidget(_delete);
  buttons->addStretch();
  buttons->addWidget(_cancel);
  buttons->addWidget(_confirm);
  outer->addLayout(buttons);
  // A code of its own keeps a deletion apart from the accept and reject of the other two buttons.
  connect(_delete, &QPushButton::clicked, this, [this] { done(kDeleteCode); });
  connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);

  // Needed before the dialog shows: the tiles have no icons yet, and both the symbol page and the
  // picture page are still visible.
  refresh();
  resize(420, 520);
}

void MarkerEditorDialog::setKind(MarkerIconKind kind) {
  _kind = kind;
  refresh();
}

void MarkerEditorDialog::setPresetKey(const QString& key) {
  _presetKey = key;
  refresh();
}

void MarkerEditorDialog::setColor(const QColor& color) {
  _color = color;
  refresh();
}

// Safe to call from any of the handlers, because setChecked() does not emit clicked() and the
// slider is not touched, so nothing calls back into it.
void MarkerEditorDialog::refresh() {
  const bool preset = _kind == MarkerIconKind::preset;
  _presetSeg->setChecked(preset);
  _pictureSeg->setChecked(!preset);
  _presetPage->setVisible(preset);
  _picturePage->setVisible(!preset);
  const QColor blue = QColor::fromRgba(kBlue);
  const auto& presets = markerPresets();
  for (int i = 0; i < _presetTiles.size(); ++i) {
    const bool chosen = presets[i].key == _presetKey;
    // Drawn again on each refresh so that every tile shows its symbol in the colour chosen now.
    _presetTiles[i]->setIcon(
        QIcon(QPixmap::fromImage(markerPresetImage(presets[i].key, _color, 26, 2))));
    _presetTiles[i]->setStyleSheet(
        chosen ? QStringLiteral(
                     "QPushButton { background: %1; border: 2px solid %2; border-radius: 8px; }")
                     .arg(rgbaCss(blue, 0.12), rgbaCss(blue))
               : QStringLiteral(
                     "QPushButton { background: #EAF3FF; border: none; border-radius: 8px; }"));
  }
  for (int i = 0; i < _colorDots.size(); ++i) {
    const QColor c = QColor::fromRgba(kPalette[i]);
    // Compares the 8-bit values with alpha. A colour outside the palette marks no dot and stays in
    // _color until a dot is clicked.
    const bool chosen = c.rgba() == _color.rgba();
    _colorDots[i]->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border-radius: 13px; border: %2; }")
            .arg(rgbaCss(c), chosen ? QStringLiteral("3px solid #0B61F4")
                                    : QStringLiteral("1px solid #B9D3FF")));
  }
  // Only the text is rounded: a size of 20.5 reads "21px" and is still kept as 20.5.
  _sizeValue->setText(QStringLiteral("%1px").arg(std::lround(_size)));
}

MapMarker MarkerEditorDialog::editedMarker() const {
  // Starting from the copy keeps what the form does not offer, such as the id and the position.
  MapMarker m = _marker;
  const QString url = _urlField->text().trimmed();
  // With the address left blank or only spaces, the marker gets the symbol last chosen on the
  // other page instead of an empty picture source.
  if (_kind == MarkerIconKind::url && !url.isEmpty()) {
    m.iconKind = MarkerIconKind::url;
    m.icon = url;
  } else {
    m.iconKind = MarkerIconKind::preset;
    m.icon = _presetKey;
  }
  m.color = _color;
  m.size = _size;
  const QString label = _labelField->text().trimmed();
  // Clearing the field removes the label, which keeps the rule that a label is never an empty
  // text.
  m.label = label.isEmpty() ? std::nullopt : std::optional<QString>(label);
  // Confirming makes the marker the user's, even when the assistant placed it and nothing was
  // altered.
  m.origin = MarkerOrigin::user;
  return m;
}

QFuture<std::optional<MarkerEditResult>> openMarkerEditor(QWidget* context,
                                                          const MapMarker& marker) {
  auto* dialog = new MarkerEditorDialog(marker, context);
  // Becomes null if the dialog is destroyed before the answer is read; an accepted code then
  // yields no answer instead of reading a dead object.
  QPointer<MarkerEditorDialog> guard(dialog);
  return openAppModalForAnswer<std::optional<MarkerEditResult>>(
      dialog,
      [guard](int code) -> std::optional<MarkerEditResult> {
        // A deletion needs nothing from the form, so it is answered without looking at the guard.
        if (code == MarkerEditorDialog::kDeleteCode) return MarkerEditResult{std::nullopt, true};
        if (code == QDialog::Accepted && guard)
          return MarkerEditResult{guard->editedMarker(), false};
        return std::nullopt;
      },
      std::optional<MarkerEditResult>());
}

}  // namespace terrakit
