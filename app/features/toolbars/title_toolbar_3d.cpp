// The title bar's toolbars in 3D: the terrain controls (sources, exaggeration, colour ramp,
// light, drape status, reset, exit), the selected layer's 3D actions, and both together.
#include "features/toolbars/title_toolbar.h"

#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_panel_controls.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "core/widgets/toolbar_controls.h"
#include "features/map/map_view_state.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSlider>
#include <QStringList>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>

namespace terrakit {

namespace {

constexpr QRgb kAccent = 0xFF10B981;
constexpr QRgb kMuted = 0xFF667085;

AppIconDescription rotate3DIcon() {
  return appStrokedIcon({appSvgPath("M12 4.5 18 8v7l-6 3.5L6 15V8Z"), appSvgPath("M6 8l6 3.5L18 8"),
                         appSvgPath("M12 11.5v7"), appSvgPath("M3.5 9.5C2.5 11 2.5 13 4 14.5"),
                         appSvgPath("M20.5 9.5c1 1.5 1 3.5-.5 5")});
}
AppIconDescription globeIcon() {
  return appStrokedIcon({appSvgCircle("12", "12", "9"), appSvgPath("M3 12h18"),
                         appSvgPath("M12 3c3 3 3 15 0 18"), appSvgPath("M12 3c-3 3-3 15 0 18")});
}
AppIconDescription sunIcon() {
  return appStrokedIcon({appSvgCircle("12", "12", "4"), appSvgPath("M12 3v1.5"),
                         appSvgPath("M12 19.5V21"), appSvgPath("M3 12h1.5"),
                         appSvgPath("M19.5 12H21"), appSvgPath("M5.6 5.6l1.1 1.1"),
                         appSvgPath("M17.3 17.3l1.1 1.1"), appSvgPath("M5.6 18.4l1.1-1.1"),
                         appSvgPath("M17.3 6.7l1.1-1.1")});
}
AppIconDescription frameIcon() {
  return appStrokedIcon({appSvgPath("M4 9V4h5"), appSvgPath("M15 4h5v5"), appSvgPath("M20 15v5h-5"),
                         appSvgPath("M9 20H4v-5")});
}

// Pairs each icon function of this anonymous namespace with its name. An icon added above needs an
// entry here as well, or it stays out of the registration.
const AppIconRegistration kRegisteredIcons("title_toolbar_3d", {{"rotate3DIcon", &rotate3DIcon},
                                                                {"globeIcon", &globeIcon},
                                                                {"sunIcon", &sunIcon},
                                                                {"frameIcon", &frameIcon}});

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

// One decimal and an "x": 2.5 gives "2.5x". The slider's tooltip and the bold value beside it both
// use this function, so the two read alike.
QString exaggerationText(double v) { return QString::number(v, 'f', 1) + u'x'; }
// Whole degrees only: 134.6 reads "135°", although the light sliders move in tenths of a degree.
QString degreesText(double v) { return QString::number(v, 'f', 0) + QStringLiteral("°"); }

// Takes the widget's own font and changes only the size, and the weight if asked. The label size
// of the widget's scope is multiplied by its text scale, rounded, and kept at 1 or more because Qt
// rejects a pixel size of zero or less.
QFont smallFont(const QWidget* w, bool bold = false) {
  QFont f = w->font();
  f.setPixelSize(std::max(1, int(std::lround(uiMetrics(w).labelFontSize * appTextScaleOf(w)))));
  if (bold) f.setWeight(QFont::Bold);
  return f;
}

// A text of the toolbar in its small font, which follows the scope it is moved into.
class ToolbarText : public QLabel {
public:
  // The text is made without a parent, so this first font comes from whatever scope applies to a
  // parentless widget. event() sets it again once the text is placed. The colour goes to
  // WindowText, the role QLabel draws its text in.
  ToolbarText(const QString& text, bool bold = false) : QLabel(text), _bold(bold) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(ToolbarColors::foreground));
    setPalette(pal);
    setFont(smallFont(this, _bold));
  }

protected:
  bool event(QEvent* e) override {
    // Qt sends ParentChange to a widget when its own parent changes, as when a row takes it in.
    // The metrics and the text scale can differ there, so the size is worked out again.
    if (e->type() == QEvent::ParentChange) setFont(smallFont(this, _bold));
    return QLabel::event(e);
  }

private:
  bool _bold;
};

// A slider over real values from `min` to `max`: `divisions` steps, or tenths of a unit when
// continuous. Its value label is its tooltip and shows beside the handle while it is dragged.
class ToolbarValueSlider : public QSlider {
public:
  // The slider itself counts whole positions from 0, and valueAt() and positionOf() convert to and
  // from real values. With 14 divisions from 1 to 8 a step is 0.5. With 0 divisions the count is
  // ten per unit, so 0 to 360 has 3600 positions and 5 to 85 has 800.
  ToolbarValueSlider(double min, double max, int divisions, double value,
                     std::function<QString(double)> label, std::function<void(double)> onChanged)
      : QSlider(Qt::Horizontal),
        _min(min),
        _max(max),
        _positions(divisions > 0 ? divisions : int(std::lround((max - min) * 10))),
        _label(std::move(label)) {
    setRange(0, _positions);
    setSingleStep(1);
    // About a tenth of the range for each page step, at least one position: 14 positions give 1,
    // 3600 give 360, which is 36 degrees.
    setPageStep(std::max(1, _positions / 10));
    setFixedWidth(110);
    // Set before valueChanged is connected, so building the slider doesn't call onChanged and
    // write the start value back to the map.
    setValue(positionOf(value));
    setToolTip(_label(valueAt(this->value())));
    connect(this, &QSlider::valueChanged, this, [this, onChanged = std::move(onChanged)](int p) {
      const double v = valueAt(p);
      // The tooltip is renewed before the popup below, which shows toolTip() and would otherwise
      // lag one change behind.
      setToolTip(_label(v));
      // True only while the handle is held. Keyboard and wheel changes renew the tooltip text
      // without popping it up. The popup's x follows the value along the width: position 7 of 14
      // on a 110 wide slider gives 55.
      if (isSliderDown()) {
        QToolTip::showText(mapToGlobal(QPoint(width() * p / std::max(1, _positions), 0)), toolTip(),
                           this);
      }
      if (onChanged) onChanged(v);
    });
  }

  // The arithmetic runs in double because the range is multiplied first: from 1 to 8 in 14
  // positions, position 3 gives 1 + 7 * 3 / 14 = 2.5.
  double valueAt(int position) const { return _min + (_max - _min) * position / _positions; }
  // The nearest position to a value, with values outside the range moved to its ends. From 1 to 8
  // in 14 positions, 2.6 gives 3.2, rounded to 3, which valueAt() reads back as 2.5. `_max` must
  // be greater than `_min`, or the division has a zero divisor.
  int positionOf(double value) const {
    const double t = (std::clamp(value, _min, _max) - _min) / (_max - _min);
    return int(std::lround(t * _positions));
  }

private:
  double _min;
  double _max;
  int _positions;
  std::function<QString(double)> _label;
};

// The drape status in one line, cut with an ellipsis, at most 118 wide; the full status is
// its tooltip.
class DrapeChip : public QLabel {
public:
  static constexpr int kMaxWidth = 118;

  DrapeChip(const QString& text, const QString& tooltip) : QLabel(text) {
    setObjectName(QStringLiteral("toolbar_3d_drape"));
    setToolTip(tooltip);
    setFixedHeight(24);
    setMaximumWidth(kMaxWidth);
    setFont(smallFont(this));
  }

  // Asks for the text's width plus 8 of padding on both sides, up to 118. A text wider than 102
  // therefore reaches the limit and is cut when painted.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {std::min(kMaxWidth, fm.horizontalAdvance(text()) + 2 * kPadding), 24};
  }
  // Only the padding is required, so a narrow title bar can squeeze the chip below its text's
  // width instead of forcing the row wider.
  QSize minimumSizeHint() const override { return {2 * kPadding, 24}; }

protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ParentChange) setFont(smallFont(this));
    return QLabel::event(e);
  }
  // Painted by hand because QLabel does not shorten its text with an ellipsis. The cut is made for
  // the width at the time of painting, so it follows each resize, while text() keeps the whole
  // string for sizeHint().
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = QColor::fromRgba(kAccent);
    tint.setAlphaF(0.1f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    p.setFont(font());
    p.setPen(QColor::fromRgba(ToolbarColors::foreground));
    const QRect inner = rect().adjusted(kPadding, 0, -kPadding, 0);
    p.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               QFontMetrics(font()).elidedText(text(), Qt::ElideRight, inner.width()));
  }

private:
  static constexpr int kPadding = 8;
};

AppIcon* toolbarIcon(const AppIconDescription& icon, const QString& tooltip = {}) {
  auto* w = new AppIcon(icon, 18, QColor::fromRgba(kMuted));
  if (!tooltip.isEmpty()) w->setToolTip(tooltip);
  return w;
}

// A change of one terrain setting: made in a state update, so that the viewer takes it and
// the toolbar shows it.
std::function<void(double)> terrainSetter(MapViewState& map,
                                          std::function<void(MapTerrain3DPart&, double)> set) {
  // The setter can be called after the map state is gone. The QPointer then reads null and the
  // call does nothing, as it does while the state is not mounted. The terrain part is fetched at
  // each call rather than kept.
  QPointer<MapViewState> m(&map);
  return [m, set = std::move(set)](double v) {
    if (!m || !m->mounted()) return;
    m->setState([&] { set(m->terrain3D(), v); });
  };
}

// The terrain controls in their order.
QList<QWidget*> terrainControls(MapViewState& map) {
  // Reads the terrain's state once and builds new widgets from it on each call. They are created
  // without a parent, and the callers pass the list on to _toolbarRow. Every callback holds the
  // map through a QPointer and checks that it is mounted before acting.
  MapTerrain3DPart& terrain = map.terrain3D();
  const QList<TerrainWorkbenchSourceEntry> sources = terrain._terrainWorkbenchSourceEntries();
  const TerrainWorkbenchSummary summary = terrain._terrainWorkbenchSummary();
  QPointer<MapViewState> m(&map);
  const QColor accent = QColor::fromRgba(kAccent);
  QList<QWidget*> controls{toolbarIcon(rotate3DIcon())};

  QList<ToolbarMoreEntry> entries;
  for (const TerrainWorkbenchSourceEntry& e : sources) {
    const bool online = e.kind == Terrain3DSourceKind::onlineTerrain;
    // A tick marks the active source, and the name and status follow. The callback keeps its own
    // copy of the entry because `sources` ends with this function, long before a menu item can be
    // chosen.
    entries << ToolbarMoreEntry{
        online ? globeIcon() : LayerPanelIcons::picture(),
        (e.active ? QStringLiteral("✓ ") : QString()) + e.name + QStringLiteral(" · ") + e.status,
        [m, e] {
          if (m && m->mounted()) m->terrain3D()._activateTerrainSource(e);
        }};
  }
  auto* menu = new ToolbarMoreBtn(entries, accent, globeIcon(), QStringLiteral("地形源"));
  menu->setObjectName(QStringLiteral("toolbar_3d_sources"));
  controls << menu;

  // Limits only what the controls show to the slider's range. The stored exaggeration stays as it
  // is until the slider is moved.
  const double exaggeration = std::clamp(terrain._terrainExaggeration, 1.0, 8.0);
  auto* exaggerationValue = new ToolbarText(exaggerationText(exaggeration), /*bold=*/true);
  exaggerationValue->setObjectName(QStringLiteral("toolbar_3d_exaggeration_value"));
  auto* exaggerationSlider = new ToolbarValueSlider(
      1, 8, 14, exaggeration, exaggerationText,
      terrainSetter(map, [](MapTerrain3DPart& t, double v) { t._terrainExaggeration = v; }));
  exaggerationSlider->setObjectName(QStringLiteral("toolbar_3d_exaggeration"));
  // The text beside the slider follows its position directly, without waiting for a new toolbar.
  // With the text as the context object, Qt drops the connection when the text is destroyed.
  QObject::connect(exaggerationSlider, &QSlider::valueChanged, exaggerationValue,
                   [exaggerationValue, exaggerationSlider](int p) {
                     exaggerationValue->setText(exaggerationText(exaggerationSlider->valueAt(p)));
                   });
  controls << new ToolbarText(QStringLiteral("垂直夸张")) << exaggerationSlider
           << exaggerationValue;

  auto* ramp = new QComboBox;
  ramp->setObjectName(QStringLiteral("toolbar_3d_ramp"));
  const QStringList ramps{QStringLiteral("地形"), QStringLiteral("光谱"), QStringLiteral("灰度"),
                          QStringLiteral("蓝黄")};
  // Each item carries its position as data, and that number is what `_terrainRampIndex` stores.
  // Reordering the names would therefore give a stored index another label.
  for (int i = 0; i < ramps.size(); ++i) ramp->addItem(ramps[i], i);
  // Selected before the signal is connected, so that it isn't taken for a user's choice. An index
  // that matches no item makes findData() return -1, which leaves the box without a selection.
  ramp->setCurrentIndex(ramp->findData(terrain._terrainRampIndex));
  // terrainSetter() passes doubles, so the index travels as one and is rounded back to an integer
  // here.
  const auto setRamp = terrainSetter(
      map, [](MapTerrain3DPart& t, double v) { t._terrainRampIndex = int(std::lround(v)); });
  QObject::connect(ramp, &QComboBox::currentIndexChanged, ramp, [ramp, setRamp](int index) {
    if (index < 0) return;  // no choice
    setRamp(ramp->itemData(index).toInt());
  });
  controls << new ToolbarSep << new ToolbarText(QStringLiteral("色带")) << ramp;

  // Zero divisions select steps of a tenth of a degree, here and for the altitude below. The
  // altitude slider covers 5 to 85 degrees, so it can set the light neither level with the horizon
  // nor straight overhead.
  auto* azimuth = new ToolbarValueSlider(
      0, 360, 0, terrain._terrainLightAzimuthDeg, degreesText,
      terrainSetter(map, [](MapTerrain3DPart& t, double v) { t._terrainLightAzimuthDeg = v; }));
  azimuth->setObjectName(QStringLiteral("toolbar_3d_azimuth"));
  auto* altitude = new ToolbarValueSlider(
      5, 85, 0, terrain._terrainLightAltitudeDeg, degreesText,
      terrainSetter(map, [](MapTerrain3DPart& t, double v) { t._terrainLightAltitudeDeg = v; }));
  altitude->setObjectName(QStringLiteral("toolbar_3d_altitude"));
  controls << new ToolbarSep
           << toolbarIcon(LayerToolbarIcons::compass(), QStringLiteral("光源方位角")) << azimuth
           << toolbarIcon(sunIcon(), QStringLiteral("光源高度角")) << altitude;

  const TerrainDrapeStatus& drape = summary.drape;
  // The chip shows only the kind of drape to stay short, and the full label is left to the
  // tooltip.
  const QString chip = QStringLiteral("Drape · ") + terrainDrapeKindText(drape.kind);
  controls << new ToolbarSep << new DrapeChip(chip, drape.label());

  auto* reset = new ToolbarBtn(frameIcon(), QStringLiteral("复位"), accent, [m] {
    if (m && m->mounted()) m->terrain3D()._resetTerrain3DView();
  });
  reset->setObjectName(QStringLiteral("toolbar_3d_reset"));
  auto* exit = new ToolbarBtn(AppIcons::close(), QStringLiteral("退出 3D"), accent, [m] {
    if (m && m->mounted()) (void)m->terrain3D()._toggle3D();
  });
  exit->setObjectName(QStringLiteral("toolbar_3d_exit"));
  controls << reset << exit;
  return controls;
}

}  // namespace

// The numbers are rounded as the toolbar shows them, so a change too small to see leaves the
// signature alone: an exaggeration of 2.04 still gives "2.0", and an azimuth moved from 315.1 to
// 315.3 still gives "315".
QString TitleToolbars::_terrain3DPublishSig(MapViewState& map) {
  const MapTerrain3DPart& terrain = map.terrain3D();
  const Terrain3DSourceChoice choice = terrain._desired3DChoice();
  QString sig = QStringLiteral("3d_") + QString::number(terrain._terrainExaggeration, 'f', 1) +
                u'_' + QString::number(terrain._terrainRampIndex) + u'_' +
                QString::number(terrain._terrainLightAzimuthDeg, 'f', 0) + u'_' +
                QString::number(terrain._terrainLightAltitudeDeg, 'f', 0) + u'_' +
                terrain3DSourceKindName(choice.kind) + u'_' +
                choice.id.value_or(QStringLiteral("null")) + u'_' +
                terrain._terrainDrapeStatus().label() + u'_' + boolText(terrain._drapeEnabled);
  // The source menu is made with the toolbar: a layer added, renamed or opened for elevation,
  // or a service that finished or failed opening, gives a new one.
  QStringList sources;
  // Holds what the menu's entries show, the tick included, so activating another source changes
  // the signature even when names and statuses stay the same.
  for (const TerrainWorkbenchSourceEntry& e : terrain._terrainWorkbenchSourceEntries())
    sources << e.id + u':' + e.name + u':' + e.status + u':' + boolText(e.active);
  return sig + u'_' + sources.join(u'|');
}

QWidget* TitleToolbars::_build3DToolbarContent(MapViewState& map) {
  return TitleToolbars::_toolbarRow(QStringLiteral("toolbar_3d"), terrainControls(map));
}

QWidget* TitleToolbars::_build3DLayerOnlyToolbarContent(const LRefPtr& entry,
                                                        const QList<QWidget*>& actions) {
  // The id is read straight from the entry, so callers must pass one that isn't null. The id in
  // the key tells the rows of two entries apart.
  return TitleToolbars::_toolbarRow(QStringLiteral("toolbar_3d_layer_") + entry->id(), actions);
}

QWidget* TitleToolbars::_build3DHybridToolbarContent(MapViewState& map, const LRefPtr& entry,
                                                     const QList<QWidget*>& actions) {
  QList<QWidget*> controls = terrainControls(map);
  // The separator is added only with actions to follow it, so an entry without any shows the plain
  // terrain controls and no trailing line.
  if (!actions.isEmpty()) controls << new ToolbarSep << actions;
  return TitleToolbars::_toolbarRow(QStringLiteral("toolbar_3d_hybrid_") + entry->id(), controls);
}

}  // namespace terrakit
