/*
 * Puts two overlays on the map while a polygon layer is being edited: a movable panel of geometry
 * tools and a banner that explains the current mode. Both derive their content and place from the
 * map's state in refresh(), which runs at construction, on MapViewState::changed and after the map
 * area is resized. The panel's header is handled through an event filter that tells a tap, which
 * folds or unfolds the panel, from a drag, which stores a new offset; both are written inside
 * setState(). Tile clicks go through runTile() to the map's edit part.
 */
#include "screen/editing/geometry_tools_panel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolTip>

#include <functional>

#include <algorithm>

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "features/editing/edit_mode_icons.h"
#include "features/editing/edit_panel_icons.h"
#include "features/editing/edit_session.h"
#include "features/map/map_topology.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

namespace {

constexpr QRgb kDivider = 0xFFD8E7FF;
constexpr int kIconSize = 18;
// A press on the header that moves further than this is a drag, not a tap.
constexpr double kDragSlop = 3;

// The merge and manager tiles have icons of their own; the mode tiles share the edit toolbar's.
AppIconDescription tileIcon(const GeometryPanelTile& tile) {
  // The two special actions return at once; a mode tile leaves the switch and gets the icon of its
  // mode.
  switch (tile.action) {
    case GeometryPanelAction::merge:
      return EditPanelIcons::merge();
    case GeometryPanelAction::holePartManager:
      return EditPanelIcons::shapes();
    case GeometryPanelAction::mode:
      break;
  }
  return geometryModeIcon(tile.mode);
}

// Takes the first size that is not empty: the camera's, then the map area's, then its window's.
// The later ones serve while the earlier have no extent yet. The result can still be empty.
QSizeF viewSizeOf(MapViewState& map, const QWidget* mapArea) {
  QSizeF size = map.camera().viewSize();
  if (size.isEmpty() && mapArea) size = mapArea->size();
  if (size.isEmpty() && mapArea && mapArea->window()) size = mapArea->window()->size();
  return size;
}

// Calls `fn` after each resize of the map area, once the map has taken its new size.
class ResizeFollower : public QObject {
public:
  // The owner becomes the parent, so the follower is deleted with the object that `fn` works on.
  ResizeFollower(QObject* owner, std::function<void()> fn) : QObject(owner), _fn(std::move(fn)) {}

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // An event filter sees the resize before the widget does. The zero timer puts the call off
    // until control is back in the event loop, and `this` as its context drops the call if the
    // follower is deleted first.
    if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { _fn(); });
    return false;
  }

private:
  std::function<void()> _fn;
};

// Without a map area nothing is installed and `fn` is never called.
void followResizes(QWidget* mapArea, QObject* owner, std::function<void()> fn) {
  if (mapArea) mapArea->installEventFilter(new ResizeFollower(owner, std::move(fn)));
}

}  // namespace

// Matches part of the name in lower case, so "Polygon" and "MultiPolygon" both count. Without an
// edit session the answer is false.
bool geometryPanelWanted(MapViewState& map) {
  const std::shared_ptr<EditSession>& session = map.edit()._editSession;
  return session && session->geometryType.toLower().contains(u"polygon");
}

// The first check also guarantees that _editSession is set, which the mode test below relies on.
// The banner shows when the panel is unfolded or a mode of the geometry group is active.
bool geometryMessageWanted(MapViewState& map) {
  if (!geometryPanelWanted(map)) return false;
  return map.edit()._geometryPanelExpanded ||
         MapEditPart::_isGeometryEditGroupMode(map.edit()._editSession->mode);
}

// ---- GeometryPanelTileButton
// ---------------------------------------------------------------------

GeometryPanelTileButton::GeometryPanelTileButton(const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), _tooltip(tooltip) {
  setObjectName(QStringLiteral("geometry_panel_tile_") + tooltip);
  setAccessibleName(tooltip);
  // Clicking a tile leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(int(kGeometryPanelTileWidth), int(kGeometryPanelTileHeight));
}

void GeometryPanelTileButton::setIconDescription(const AppIconDescription& icon) {
  _icon = icon;
  update();
}

void GeometryPanelTileButton::setActive(bool active) {
  if (_active == active) return;
  _active = active;
  update();
}

// A tooltip that is already on screen would keep its old text, so it is shown again with the new
// one. This matters for the header, whose text changes as the panel folds. The object name is not
// touched.
void GeometryPanelTileButton::setTooltipText(const QString& tooltip) {
  _tooltip = tooltip;
  setAccessibleName(tooltip);
  if (underMouse() && QToolTip::isVisible()) QToolTip::showText(QCursor::pos(), tooltip, this);
}

// Disabled goes before active. White is used under the same condition as the filled box in
// paintEvent(), so a white icon has that box behind it.
QColor GeometryPanelTileButton::iconColor() const {
  if (!isEnabled()) return QColor::fromRgba(kDisabledIcon);
  if (_active) return Qt::white;
  return QColor::fromRgba(kIcon);
}

QSize GeometryPanelTileButton::sizeHint() const {
  return {int(kGeometryPanelTileWidth), int(kGeometryPanelTileHeight)};
}

void GeometryPanelTileButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_active && isEnabled()) {
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    p.fillPath(box, QColor::fromRgba(kActiveFill));
  }
  const QPixmap icon =
      renderAppIcon(_icon, kIconSize, iconColor(), kAppIconStrokeWidth, devicePixelRatioF());
  // Back from device to logical pixels for centring: a pixmap of 36 pixels at a ratio of 2 counts
  // as 18.
  const QSizeF s = QSizeF(icon.size()) / icon.devicePixelRatio();
  p.drawPixmap(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), icon);
}

bool GeometryPanelTileButton::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ToolTip:
      // Shown by our own delay instead.
      return true;
    case QEvent::Enter:
      _tooltipTimer.start(kTooltipDelayMs, [this] {
        // Checked again when the delay is over, as the pointer may have gone by then. The text
        // appears 4 to the right of the tile, from half its height.
        if (underMouse())
          QToolTip::showText(mapToGlobal(QPoint(width() + 4, height() / 2)), _tooltip, this);
      });
      break;
    case QEvent::Leave:
    case QEvent::Hide:
    // Only the tooltip is dealt with here; the event still reaches QAbstractButton::event() below,
    // which makes the click out of it.
    case QEvent::MouseButtonPress:
      _tooltipTimer.stop();
      QToolTip::hideText();
      break;
    default:
      break;
  }
  return QAbstractButton::event(e);
}

// ---- GeometryToolsPanel
// --------------------------------------------------------------------------

GeometryToolsPanel::GeometryToolsPanel(MapViewState& map, QWidget* mapArea)
    : QWidget(mapArea), _map(map), _mapArea(mapArea) {
  setObjectName(QStringLiteral("geometry_edit_panel"));
  // Leaves the corners outside the rounded box clear, so the map shows there.
  setAttribute(Qt::WA_TranslucentBackground);
  _surface = new QWidget(this);
  _surface->setObjectName(QStringLiteral("geometry_edit_panel_surface"));
  _header = new GeometryPanelTileButton(QString(), _surface);
  _header->setObjectName(QStringLiteral("geometry_edit_panel_header"));
  _header->setCursor(Qt::SizeAllCursor);
  // The header is tapped and dragged by hand: its clicks are not button clicks.
  _header->installEventFilter(this);

  // Called with a neutral state just to learn which tiles there are. The tooltip is the key of a
  // tile from here on and dividers go by position, so geometryPanelTiles() has to give the same
  // tooltips for any state, and no more tiles than here.
  const QList<GeometryPanelTile> tiles = geometryPanelTiles(EditMode::none, false, false, 0);
  for (const GeometryPanelTile& t : tiles) {
    auto* divider = new QWidget(_surface);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kDivider));
    divider->setPalette(pal);
    _dividers << divider;
    auto* b = new GeometryPanelTileButton(t.tooltip, _surface);
    b->setIconDescription(tileIcon(t));
    connect(b, &QAbstractButton::clicked, this, [this, tooltip = t.tooltip] {
      for (const GeometryPanelTile& shown : _shownTiles)
        if (shown.tooltip == tooltip && shown.enabled) runTile(shown);
    });
    _tiles.insert(t.tooltip, b);
  }
  connect(&_map, &MapViewState::changed, this, &GeometryToolsPanel::refresh);
  followResizes(mapArea, this, [this] { refresh(); });
  // Hidden explicitly, so that showing the map area does not bring the panel up by itself;
  // refresh() then decides.
  hide();
  refresh();
}

QSizeF GeometryToolsPanel::viewSize() const { return viewSizeOf(_map, _mapArea); }

void GeometryToolsPanel::refresh() {
  if (!geometryPanelWanted(_map)) {
    // isHidden() looks at the panel's own flag, while isVisible() would also be false when just a
    // parent is hidden.
    if (!isHidden()) hide();
    // Drops a press in progress, so that moves after the panel comes back do not continue an old
    // drag.
    _pressed = _dragging = false;
    return;
  }
  MapEditPart& edit = _map.edit();
  const EditSession& session = *edit._editSession;
  const bool expanded = edit._geometryPanelExpanded;
  const QSizeF panel = expanded ? geometryIconPanelSize() : geometryCollapsedPanelSize();
  // Clamped for display with the size of the current form, folded or not; the stored offset stays
  // as it is, so the panel can return to it when there is room.
  const QPointF at = clampGeometryPanelOffset(
      edit._geometryPanelOffset.value_or(defaultGeometryPanelOffset()), panel, viewSize());

  _header->setIconDescription(expanded ? EditPanelIcons::collapsePanel()
                                       : EditPanelIcons::expandPanel());
  _header->setTooltipText(expanded ? QStringLiteral("折叠几何编辑面板")
                                   : QStringLiteral("展开几何编辑面板"));
  _shownTiles = geometryPanelTiles(session.mode, edit._editBusy, _map.topologyView().topologyBusy(),
                                   int(session.selected.size()));
  // The header fills the first row, then each tile takes a divider of 1 and its own height. With a
  // tile height H the first tile sits at H + 1 and the second at 2H + 2.
  int y = int(kGeometryPanelTileHeight);
  for (qsizetype i = 0; i < _shownTiles.size(); ++i) {
    const GeometryPanelTile& t = _shownTiles[i];
    GeometryPanelTileButton* b = _tiles.value(t.tooltip);
    QWidget* divider = _dividers[i];
    divider->setGeometry(4, y, int(kGeometryPanelTileWidth) - 8, 1);
    y += 1;
    b->move(0, y);
    y += int(kGeometryPanelTileHeight);
    b->setEnabled(t.enabled);
    b->setActive(t.active);
    // In the folded panel the tiles are still placed and updated, but hidden, which leaves just
    // the header.
    divider->setVisible(expanded);
    b->setVisible(expanded);
  }
  const QRect box(at.toPoint(), panel.toSize());
  if (geometry() != box) setGeometry(box);
  // Follows setGeometry(), since rect() has to be the new size.
  _surface->setGeometry(rect());
  _header->move(0, 0);
  if (isHidden()) show();
  raise();
}

void GeometryToolsPanel::runTile(const GeometryPanelTile& tile) {
  MapEditPart& edit = _map.edit();
  switch (tile.action) {
    case GeometryPanelAction::mode:
      edit._setEditMode(tile.mode);
      // The mode is read back after the request, so the hint appears only if the session really is
      // in buffer mode now.
      if (tile.mode == EditMode::bufferAssist && edit._editSession &&
          edit._editSession->mode == EditMode::bufferAssist) {
        _map.messages().toast(QStringLiteral("点击要缓冲调整的要素"));
      }
      break;
    case GeometryPanelAction::merge:
      edit._mergeSelectedFeatures();
      break;
    case GeometryPanelAction::holePartManager:
      edit._showHolePartManager();
      break;
  }
}

void GeometryToolsPanel::dragBy(QPointF delta) {
  MapEditPart& edit = _map.edit();
  const QSizeF panel =
      edit._geometryPanelExpanded ? geometryIconPanelSize() : geometryCollapsedPanelSize();
  // Before the first drag no offset is stored, so it starts from where the panel stands and does
  // not jump.
  const QPointF from = edit._geometryPanelOffset.value_or(pos());
  const QPointF to = nextGeometryPanelDragOffset(from, delta, panel, viewSize());
  _map.setState([&] { edit._geometryPanelOffset = to; });
}

// Returning true keeps the left button's events from the header, so it emits no clicks and its
// open tooltip is not closed by the press. Other buttons pass through.
bool GeometryToolsPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _header) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return false;
      _pressed = true;
      _dragging = false;
      _pressGlobal = _lastGlobal = e->globalPosition();
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!_pressed) return false;
      const QPointF now = e->globalPosition();
      // Moving by (2, 1) adds up to 3 and is still a tap; (2, 2) adds up to 4 and starts a drag.
      // _lastGlobal is left at the press point meanwhile, so the first step includes this distance
      // and the panel does not lag behind the pointer.
      if (!_dragging && (now - _pressGlobal).manhattanLength() <= kDragSlop) return true;
      // Stays set until the release, so a drag that ends where it began is not taken for a tap.
      _dragging = true;
      const QPointF delta = now - _lastGlobal;
      _lastGlobal = now;
      dragBy(delta);
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton || !_pressed) return false;
      // Read before the flags are reset on the next line.
      const bool tap = !_dragging;
      _pressed = _dragging = false;
      if (tap && _header->rect().contains(e->position().toPoint())) {
        MapEditPart& edit = _map.edit();
        // Only the flag changes here; refresh() swaps the icon and tooltip, and clamps the panel
        // again for its new size.
        _map.setState([&] { edit._geometryPanelExpanded = !edit._geometryPanelExpanded; });
      }
      return true;
    }
    default:
      return false;
  }
}

void GeometryToolsPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(box, QColor(255, 255, 255, 245));
  p.setPen(QColor::fromRgba(kDivider));
  p.drawPath(box);
}

// ---- GeometryEditMessage
// -------------------------------------------------------------------------

namespace {

// The banner's insets: the icon 12 from the left, the text 8 after it and 14 clear of the
// right end; 7 above and below the text.
constexpr int kMessageIconLeft = 12;
// The icon's left inset, its width of 16 and the gap after it: 36.
constexpr int kMessageTextLeft = 12 + 16 + 8;
constexpr int kMessageRight = 14;
constexpr int kMessageVertical = 7;

}  // namespace

GeometryEditMessage::GeometryEditMessage(MapViewState& map, QWidget* mapArea)
    : QWidget(mapArea), _map(map), _mapArea(mapArea) {
  setObjectName(QStringLiteral("geometry_edit_message"));
  // A banner to read, never to hit: clicks reach the map beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::NoFocus);
  _text = new QLabel(this);
  _text->setObjectName(QStringLiteral("geometry_edit_message_text"));
  _text->setTextFormat(Qt::RichText);
  // Wrapping is also what makes heightForWidth() in refresh() give a height for the width.
  _text->setWordWrap(true);
  _text->setAttribute(Qt::WA_TranslucentBackground);
  _text->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
  connect(&_map, &MapViewState::changed, this, &GeometryEditMessage::refresh);
  followResizes(mapArea, this, [this] { refresh(); });
  hide();
  refresh();
}

void GeometryEditMessage::refresh() {
  if (!geometryMessageWanted(_map)) {
    if (!isHidden()) hide();
    return;
  }
  const EditMode mode = _map.edit()._editSession->mode;
  _titleText = geometryModeTitle(mode);
  _hintText = geometryModeHint(mode);
  // The label reads its text as HTML, so both parts are escaped, and the gap is made of
  // non-breaking spaces because plain ones would collapse into one. Passing both to one arg() call
  // keeps a "%2" within the title from being replaced.
  _text->setText(QStringLiteral("<b>%1</b>&nbsp;&nbsp;%2")
                     .arg(_titleText.toHtmlEscaped(), _hintText.toHtmlEscaped()));
  // Measured in the font the label draws with (a style sheet may give it its own).
  _text->ensurePolished();
  const QSizeF view = viewSizeOf(_map, _mapArea);
  QFont bold = _text->font();
  bold.setBold(true);
  const QFontMetrics fm(_text->font()), fmBold(bold);
  // One line where it fits; a hint longer than the banner may be wraps onto a second line
  // rather than losing its end.
  const int natural = kMessageTextLeft + fmBold.horizontalAdvance(_titleText) +
                      fm.horizontalAdvance(QStringLiteral("  ") + _hintText) + 2 + kMessageRight;
  // At most clamp(width − 32, 180, 560), and 16 clear of either side.
  const int room = std::max(0, int(view.width()) - 32);
  // A title 60 wide and a hint of 200 with its two spaces need 36 + 60 + 200 + 2 + 14 = 312, which
  // a view of 1000 allows. In a view of 200 the lower limit of 180 would be too wide, so `room`
  // holds it to 168.
  const int width = std::min({natural, int(geometryHintMaxWidth(view.width())), room});
  // 312 leaves 262 for the text. The floor of 1 keeps the width positive in a very narrow view.
  const int textWidth = std::max(1, width - kMessageTextLeft - kMessageRight);
  // Never less than 16, the height of the icon beside the first line.
  const int lineHeight = std::max(fm.height(), 16);
  const int textHeight = std::max(lineHeight, _text->heightForWidth(textWidth));
  // Centred across the view, 14 below its top: a width of 312 in 1000 starts at 344.
  const QRect box(int((view.width() - width) / 2), 14, width, textHeight + 2 * kMessageVertical);
  if (geometry() != box) setGeometry(box);
  _text->setGeometry(kMessageTextLeft, kMessageVertical, textWidth, textHeight);
  // The text may change while the size stays the same, so the repaint is asked for in any case.
  update();
  if (isHidden()) show();
  raise();
}

void GeometryEditMessage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath box;
  // A pill for one line; a banner of more keeps the one line's round ends.
  const double lineBox = std::max(_text->fontMetrics().height(), 16) + 2.0 * kMessageVertical;
  // With a font height of 18 one line makes a box of 32 and a radius of 16; a banner 50 high keeps
  // that 16. `lineBox` has to use the same minimum and insets as refresh().
  const double radius = std::min(height(), int(lineBox)) / 2.0;
  box.addRoundedRect(QRectF(rect()), radius, radius);
  QColor bg = QColor::fromRgba(kBackground);
  bg.setAlphaF(0.94);
  p.fillPath(box, bg);
  const QPixmap icon =
      renderAppIcon(EditToolIcons::info(), 16, Qt::white, kAppIconStrokeWidth, devicePixelRatioF());
  // Beside the first line of the text.
  p.drawPixmap(QPointF(kMessageIconLeft, (lineBox - 16) / 2.0), icon);
}

// No pointer is kept: both are children of `mapArea`, which deletes them, and their constructors
// make the connections that keep them current.
void attachGeometryEditOverlays(MapViewState& map, QWidget* mapArea) {
  new GeometryEditMessage(map, mapArea);
  new GeometryToolsPanel(map, mapArea);
}

}  // namespace terrakit
