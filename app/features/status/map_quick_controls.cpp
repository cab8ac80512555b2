/*
 * Floats a card of square buttons over the map and turns their clicks into calls on the camera,
 * the layer fit and the 3D terrain. The button class tells a tap from a long press or a secondary
 * press; the column connects those signals and owns the compass menu. Nothing is cached about the
 * map: rebuild() reads its state afresh and sets sizes, enabled states, visibility and position in
 * one pass. After construction the column calls rebuild() only from the onAppUiChanged callback,
 * so other state changes appear at the next call from outside.
 */
#include "features/status/map_quick_controls.h"

#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/widgets/layer_toolbar_icons.h"
#include "features/editing/edit_session.h"
#include "features/map/map_gestures.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/status/status_icons.h"
#include "screen/editing/map_edit_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

// Written as 0xAARRGGBB and read through QColor::fromRgba, which keeps the alpha byte; the plain
// QColor(QRgb) constructor ignores it.
constexpr QRgb kHairline = 0xFFD8E7FF;
constexpr QRgb kIconDisabled = 0xFFB9D3FF;
constexpr QRgb kIconNormal = 0xFF344054;
constexpr QRgb kActiveFill = 0xFF0B61F4;
constexpr int kCardRadius = 12;
constexpr int kMenuItemHeight = 48;

// The attribute table's height as the layout uses it: its stored height, at least 180 px and
// at most the larger of 180 px and 0.65 of the available height.
double clampedTableHeight(double stored, double available) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With 1000 px available a stored 800 becomes 650; with 200 px available, 0.65 gives
  // 130, so the bound is raised to 180 and the result is 180.
  return std::clamp(stored, 180.0, std::max(180.0, available * 0.65));
}

class Hairline : public QWidget {
public:
  explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedSize(28, 1); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), QColor::fromRgba(kHairline));
  }
};

}  // namespace

// ---- QuickControlButton ---------------------------------------------------------------------

QuickControlButton::QuickControlButton(AppIconDescription icon, const QString& tooltip,
                                       QWidget* parent)
    : QAbstractButton(parent), _icon(std::move(icon)) {
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  // A click leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(_side, _side);
}

void QuickControlButton::setActive(bool active) {
  if (_active == active) return;
  _active = active;
  update();
}

void QuickControlButton::setSide(int side, double iconSize) {
  _side = side;
  _iconSize = iconSize;
  setFixedSize(side, side);
}

QColor QuickControlButton::iconColor() const {
  // Disabled wins over active: an active button that is disabled keeps its blue fill but gets the
  // pale icon.
  if (!isEnabled()) return QColor::fromRgba(kIconDisabled);
  return _active ? QColor(Qt::white) : QColor::fromRgba(kIconNormal);
}

void QuickControlButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_active) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kActiveFill));
    p.drawRoundedRect(QRectF(rect()), 9, 9);
  }
  const QPixmap pm =
      renderAppIcon(_icon, _iconSize, iconColor(), kAppIconStrokeWidth, devicePixelRatioF());
  // The pixmap's size is in device pixels, so it is divided by its ratio before centring. A 36 px
  // pixmap at ratio 2 counts as 18, and in a 34 px button it starts at 8.
  const QSizeF s = QSizeF(pm.size()) / pm.devicePixelRatio();
  p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), pm);
}

void QuickControlButton::mousePressEvent(QMouseEvent* event) {
  // The secondary button and the long press take the press over the whole square.
  if (event->button() == Qt::RightButton) {
    emit menuRequested(event->globalPosition().toPoint());
    event->accept();
    return;
  }
  // An open menu can take the release for itself and leave this flag set, so each new press clears
  // it; otherwise the next tap would be swallowed.
  _longPressed = false;
  // The timer starts only when something listens to menuRequested. Without that test, holding a
  // button that has no menu for 500 ms would cost it its click.
  if (event->button() == Qt::LeftButton && receivers(SIGNAL(menuRequested(QPoint))) > 0) {
    const QPoint global = event->globalPosition().toPoint();
    _longPress.start(MapQuickControls::kLongPressMs, [this, global] {
      // Set before the signal goes out, so the release that follows is already known not to be a
      // tap.
      _longPressed = true;
      setDown(false);
      emit menuRequested(global);
    });
  }
  QAbstractButton::mousePressEvent(event);
}

void QuickControlButton::mouseReleaseEvent(QMouseEvent* event) {
  // Stopped first, so a tap shorter than the limit cannot open the menu afterwards.
  _longPress.stop();
  if (_longPressed) {
    // The long press opened the menu: the release is not a tap.
    _longPressed = false;
    setDown(false);
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

// ---- MapQuickControls -----------------------------------------------------------------------

MapQuickControls::MapQuickControls(MapViewState& map, MapGestures& gestures, QWidget* parent)
    : QWidget(parent), _map(map), _gestures(gestures) {
  setObjectName(QStringLiteral("map-quick-controls"));
  // Only the rounded card and its shadow are painted; the map shows through around the corners.
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(2);
  _zoomIn = new QuickControlButton(StatusIcons::plus(), QStringLiteral("放大地图"), this);
  _zoomOut = new QuickControlButton(StatusIcons::minus(), QStringLiteral("缩小地图"), this);
  _fitAll = new QuickControlButton(StatusIcons::fit(), QStringLiteral("定位全部图层"), this);
  _north = new QuickControlButton(StatusIcons::compass(), QStringLiteral("正北朝上"), this);
  _north->setObjectName(QStringLiteral("map-north-control"));
  const QList<QuickControlButton*> buttons{_zoomIn, _zoomOut, _fitAll, _north};
  for (int i = 0; i < buttons.size(); ++i) {
    if (i > 0) column->addWidget(new Hairline(this), 0, Qt::AlignHCenter);
    column->addWidget(buttons[i], 0, Qt::AlignHCenter);
  }
  // The 3D terrain toggle, shown while there is terrain to show.
  _terrain3DLine = new Hairline(this);
  // The line is kept in a member because it must hide together with the button; otherwise the
  // column would end in a stray line.
  column->addWidget(_terrain3DLine, 0, Qt::AlignHCenter);
  _terrain3D =
      new QuickControlButton(LayerToolbarIcons::mountain(), QStringLiteral("3D 地形"), this);
  _terrain3D->setObjectName(QStringLiteral("map-terrain3d-control"));
  column->addWidget(_terrain3D, 0, Qt::AlignHCenter);
  connect(_terrain3D, &QAbstractButton::clicked, this,
          [this] { (void)_map.terrain3D()._toggle3D(); });

  // Evaluated at each click, so a resized view zooms about its present centre. The factors 1.25
  // and 0.8 are reciprocals: one step in and one step out multiply to 1.
  const auto centre = [this] {
    return QPointF(_map.camera().viewSize().width() / 2, _map.camera().viewSize().height() / 2);
  };
  connect(_zoomIn, &QAbstractButton::clicked, this,
          [this, centre] { _map.camera().zoomAt(centre(), 1.25); });
  connect(_zoomOut, &QAbstractButton::clicked, this,
          [this, centre] { _map.camera().zoomAt(centre(), 0.8); });
  connect(_fitAll, &QAbstractButton::clicked, this,
          [this] { _map.panels()._fitWorkbenchLayers(); });
  connect(_north, &QAbstractButton::clicked, this, [this] { _map.camera().resetNorth(); });
  connect(_north, &QuickControlButton::menuRequested, this,
          [this](QPoint global) { _showCompassMenu(global); });
  onAppUiChanged(this, [this] { rebuild(); });
  rebuild();
}

// Without the table this is 68. With a stored table height of 300 in an area 800 high, the limit
// is 520, so the result is 300 + 16 = 316. Without a parent the available height is 0 and the
// table counts as 180.
int MapQuickControls::bottomOffset() const {
  const bool table = _map.params().showTable && _map.params().showTable->value();
  if (!table) return kBottomInset;
  const double available = parentWidget() ? parentWidget()->height() : 0;
  return int(std::lround(clampedTableHeight(_map.panels()._attrTableSize.height(), available))) +
         kTableGap;
}

void MapQuickControls::rebuild() {
  // Print layout hides the column and skips everything else; it takes another rebuild() after
  // leaving that mode to bring it back.
  if (_map.print()._printLayoutMode) {
    hide();
    return;
  }
  const AppUiMetrics m = uiMetrics(this);
  for (QuickControlButton* b : {_zoomIn, _zoomOut, _fitAll, _north, _terrain3D}) {
    b->setSide(qRound(m.controlHeight), m.iconSize);
  }
  // Zooming needs a view with a size, as the zoom point is its centre, and is switched off during
  // an edit session.
  const bool canZoom = !_map.camera().viewSize().isEmpty() && !_map.edit().hasSession();
  _zoomIn->setEnabled(canZoom);
  _zoomOut->setEnabled(canZoom);
  _fitAll->setEnabled(!_map.layers().isEmpty());
  const MapTerrain3DPart& terrain = _map.terrain3D();
  const bool show3D = terrain._shouldShowTerrain3DToggle();
  _terrain3D->setVisible(show3D);
  _terrain3DLine->setVisible(show3D);
  _terrain3D->setActive(terrain._terrain3DOn);
  _terrain3D->setToolTip(terrain._terrain3DOn ? QStringLiteral("退出 3D 地形")
                                              : QStringLiteral("3D 地形"));
  // Must follow the visibility changes, since hidden widgets take no room in the layout, and
  // precede the move, which uses the new size. A column 42 × 180 in an area 1000 × 800 without the
  // table lands at x = 942, y = 552.
  adjustSize();
  if (QWidget* area = parentWidget()) {
    move(area->width() - kRightInset - width(), area->height() - bottomOffset() - height());
  }
  show();
  raise();
}

QMenu* MapQuickControls::_showCompassMenu(QPoint globalPos) {
  if (!isVisible() || window()->size().isEmpty()) return nullptr;
  // At most one compass menu stays open. Menus delete themselves on close, and the QPointer then
  // turns null by itself.
  if (_menu) _menu->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  _menu = menu;
  const QColor iconColor = QColor::fromRgba(kIconNormal);
  const auto add = [&](const AppIconDescription& icon, const QString& text, const QString& value) {
    QAction* a = menu->addAction(appQIcon(icon, 18, iconColor), text);
    // The data string, not the translated text, is what the triggered handler below compares; both
    // places must use the same words.
    a->setData(value);
  };
  add(StatusIcons::compass(), QStringLiteral("复位正北"), QStringLiteral("north"));
  // Offers only the opposite of the lock state at the time the menu opens.
  if (_map.camera().gestures().rotationLocked) {
    add(StatusIcons::lockOpen(), QStringLiteral("解锁旋转"), QStringLiteral("unlock"));
  } else {
    add(StatusIcons::lockClosed(), QStringLiteral("锁定旋转"), QStringLiteral("lock"));
  }
  menu->setStyleSheet(QStringLiteral("QMenu::item{min-height:%1px;padding:0 16px 0 8px;}"
                                     "QMenu::icon{padding-left:8px;}")
                          .arg(kMenuItemHeight));
  connect(menu, &QMenu::triggered, this, [this](QAction* action) {
    // The menu runs on its own after popup(), so the map may have gone by the time an item is
    // chosen.
    if (!_map.mounted()) return;
    const QString value = action->data().toString();
    if (value == QLatin1String("north")) {
      _map.camera().resetNorth();
    } else if (value == QLatin1String("lock")) {
      _gestures._setRotationLocked(true);
    } else if (value == QLatin1String("unlock")) {
      _gestures._setRotationLocked(false);
    }
  });
  // popup() returns at once, unlike exec(), so the caller receives a menu that is still open.
  menu->popup(globalPos);
  return menu;
}

void MapQuickControls::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixels put the 1 px outline on whole pixels. The 2.5 px left at the bottom hold the
  // shadow, whose largest shift is 3 × 0.7 = 2.1 px.
  const QRectF card = QRectF(rect()).adjusted(1.5, 0.5, -1.5, -2.5);
  // A soft elevation under the card.
  for (int i = 3; i >= 1; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 24, 40, 10 * i));
    p.drawRoundedRect(card.translated(0, i * 0.7), kCardRadius, kCardRadius);
  }
  p.setPen(QPen(QColor::fromRgba(kHairline), 1));
  // Opacity 0.96 gives alpha 245, so a trace of the map stays visible through the card.
  p.setBrush(QColor(255, 255, 255, qRound(255 * 0.96)));
  p.drawRoundedRect(card, kCardRadius, kCardRadius);
}

}  // namespace terrakit
