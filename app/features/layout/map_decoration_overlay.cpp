/*
 * Shows each visible page item in a child frame and turns mouse input on it into callbacks.
 * setDecorations is the one way in for data: it sorts the items, reuses or creates a frame per id,
 * and each frame then places its eight handles. Frames and handles reach the callbacks through a
 * reference to the overlay's single action set, so replacing that set also affects frames already
 * there. A drag changes no geometry here: it reports a delta, and the frame moves when
 * setDecorations is called again with the changed item.
 */
#include "features/layout/map_decoration_overlay.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <array>

namespace terrakit {

namespace {

// Also the stacking order: setItem raises the handles in this order, so where the hit areas of a
// small item overlap, a later handle takes the press.
constexpr std::array kHandles{DecorationResizeHandle::topLeft,     DecorationResizeHandle::top,
                              DecorationResizeHandle::topRight,    DecorationResizeHandle::right,
                              DecorationResizeHandle::bottomRight, DecorationResizeHandle::bottom,
                              DecorationResizeHandle::bottomLeft,  DecorationResizeHandle::left};

constexpr int kHandleHitPx = 24;
constexpr double kHandleSquarePx = 12;

// Gives the suffix of a handle's object name. The switch has no default label, so a compiler can
// warn when an enumerator is added without a name.
QString handleName(DecorationResizeHandle handle) {
  switch (handle) {
    case DecorationResizeHandle::topLeft:
      return QStringLiteral("topLeft");
    case DecorationResizeHandle::top:
      return QStringLiteral("top");
    case DecorationResizeHandle::topRight:
      return QStringLiteral("topRight");
    case DecorationResizeHandle::right:
      return QStringLiteral("right");
    case DecorationResizeHandle::bottomRight:
      return QStringLiteral("bottomRight");
    case DecorationResizeHandle::bottom:
      return QStringLiteral("bottom");
    case DecorationResizeHandle::bottomLeft:
      return QStringLiteral("bottomLeft");
    case DecorationResizeHandle::left:
      return QStringLiteral("left");
  }
  return {};
}

// The types that, once locked, may let the pointer through to what they cover; passesInputThrough
// adds the other conditions.
bool passThroughType(MapDecorationType type) {
  return type == MapDecorationType::mapFrame || type == MapDecorationType::grid ||
         type == MapDecorationType::neatline;
}

}  // namespace

// ---- _ResizeHandle ------------------------------------------------------------------------------

_ResizeHandle::_ResizeHandle(_DecorationFrame& frame, DecorationResizeHandle handle)
    : QWidget(&frame), _frame(frame), _handle(handle) {
  // The name is unique within one frame only, since each frame has the same eight handles.
  setObjectName(QStringLiteral("decoration_handle_") + handleName(handle));
  setCursor(_cursor(handle));
  resize(kHandleHitPx, kHandleHitPx);
}

QColor _ResizeHandle::fillColor() const {
  return QColor::fromRgba(_frame.item().locked ? kPrintLayoutLockedHandleColor
                                               : kPrintLayoutAccentColor);
}

Qt::CursorShape _ResizeHandle::_cursor(DecorationResizeHandle handle) {
  switch (handle) {
    case DecorationResizeHandle::topLeft:
    case DecorationResizeHandle::bottomRight:
      return Qt::SizeFDiagCursor;
    case DecorationResizeHandle::topRight:
    case DecorationResizeHandle::bottomLeft:
      return Qt::SizeBDiagCursor;
    case DecorationResizeHandle::top:
    case DecorationResizeHandle::bottom:
      return Qt::SizeVerCursor;
    case DecorationResizeHandle::left:
    case DecorationResizeHandle::right:
      return Qt::SizeHorCursor;
  }
  return Qt::ArrowCursor;
}

// In an item of 200 × 100 px, right is 176, bottom 76, midX 88 and midY 38, so the bottom handle
// spans x 88 to 112, centred on 100. In an item narrower than 24 px right turns negative and the
// hit area reaches past the frame, which clips it as its parent.
QRect _ResizeHandle::placeIn(DecorationResizeHandle handle, QSize size) {
  const int right = size.width() - kHandleHitPx;
  const int bottom = size.height() - kHandleHitPx;
  const int midX = right / 2;
  const int midY = bottom / 2;
  QPoint at;
  switch (handle) {
    case DecorationResizeHandle::topLeft:
      at = {0, 0};
      break;
    case DecorationResizeHandle::top:
      at = {midX, 0};
      break;
    case DecorationResizeHandle::topRight:
      at = {right, 0};
      break;
    case DecorationResizeHandle::right:
      at = {right, midY};
      break;
    case DecorationResizeHandle::bottomRight:
      at = {right, bottom};
      break;
    case DecorationResizeHandle::bottom:
      at = {midX, bottom};
      break;
    case DecorationResizeHandle::bottomLeft:
      at = {0, bottom};
      break;
    case DecorationResizeHandle::left:
      at = {0, midY};
      break;
  }
  return QRect(at, QSize(kHandleHitPx, kHandleHitPx));
}

void _ResizeHandle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // (24 - 12) / 2 = 6 px of clear hit area on each side of the painted square.
  const double inset = (kHandleHitPx - kHandleSquarePx) / 2;
  const QRectF square(inset, inset, kHandleSquarePx, kHandleSquarePx);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(fillColor());
  p.drawRoundedRect(square, 3, 3);
}

void _ResizeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    // An ignored press goes on to the parent frame, so a right click on a handle still opens the
    // item's menu.
    event->ignore();
    return;
  }
  _dragging = true;
  _lastGlobal = event->globalPosition();
  // A copy, because the callback may lead to setItem, which overwrites the frame's item while the
  // id is in use.
  const QString id = _frame.item().id;
  if (_frame.actions().select) _frame.actions().select(id);
}

// Reports the step since the last event, not the distance from the press: a press at x 500
// followed by 503 and 510 reports 3, then 7. Global positions are needed because the handle itself
// moves during the resize, which would distort local ones. The last position is updated even when
// nothing is reported, so no jump builds up.
void _ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return;
  const QPointF delta = event->globalPosition() - _lastGlobal;
  _lastGlobal = event->globalPosition();
  // A locked item's handles have no drag action.
  if (_frame.item().locked || delta.isNull() || !_frame.actions().resize) return;
  _frame.actions().resize(_frame.item().id, _handle, delta);
}

void _ResizeHandle::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }

// ---- _DecorationFrame ---------------------------------------------------------------------------

_DecorationFrame::_DecorationFrame(const PrintLayoutItemActions& actions, QWidget* parent)
    : QWidget(parent), _actions(actions) {
  // The handles are child widgets, created once and owned by the frame; setItem shows them only
  // while the item is selected.
  for (DecorationResizeHandle handle : kHandles) {
    auto* h = new _ResizeHandle(*this, handle);
    h->hide();
    _handles.append(h);
  }
}

// Takes over a new state of the item. The inputs are kept as a pointer and read at paint time, so
// they must stay alive as long as the frame may paint.
void _DecorationFrame::setItem(const MapDecorationItem& item, bool selected,
                               const MapDecorationInputs* inputs, double pixelsPerMm) {
  _item = item;
  _selected = selected;
  _inputs = inputs;
  _pixelsPerMm = pixelsPerMm;
  setObjectName(QStringLiteral("decoration_frame_") + item.id);
  // Normalizing turns a negative width or height round; aligning gives the smallest whole-pixel
  // rectangle around the item. An x of 10.4 with a width of 20.2 ends at 30.6 and gives a frame
  // from 10 to 31.
  const QRect rect = item.rect.normalized().toAlignedRect();
  if (geometry() != rect) setGeometry(rect);
  // This attribute also cuts off child widgets, which does no harm to the handles: it is set only
  // for an unselected item, whose handles are hidden.
  setAttribute(Qt::WA_TransparentForMouseEvents, passesInputThrough());
  for (_ResizeHandle* h : std::as_const(_handles)) {
    h->setGeometry(_ResizeHandle::placeIn(h->handle(), rect.size()));
    h->setVisible(selected);
    if (selected) h->raise();
  }
  // Needed even when the geometry stays the same, since the item or the inputs behind the pointer
  // may have changed.
  update();
}

// Selection ends the pass-through, so a locked map frame that the owner selects by its id can take
// a right click again and be unlocked from the menu.
bool _DecorationFrame::passesInputThrough() const {
  return _item.locked && !_selected && passThroughType(_item.type);
}

void _DecorationFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // An item at x 10.4 has its frame at 10, so its drawing must start 0.4 px inside the widget.
  const QRectF local(QPointF(0, 0), _item.rect.normalized().size());
  // The drawing is placed where the page puts it, not at the frame's whole-pixel corner.
  const QPointF shift = _item.rect.normalized().topLeft() - QPointF(pos());
  if (_inputs) {
    p.save();
    MapDecorationPreview::paint(p, local.translated(shift), _item.type, *_inputs, _pixelsPerMm);
    p.restore();
  }
  if (_selected) {
    // Half of the 1.5 px pen, so the whole stroke stays inside the widget, which would clip it
    // otherwise.
    const QRectF border = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    // A soft shadow: black at 18 %, 3 px down, blur 8, drawn inside the frame.
    p.setBrush(Qt::NoBrush);
    // Three outlines of falling alpha, 22, 15 and 11, stand for the blur. Pass i shrinks the
    // border by i px on each side and shifts it 1 px down.
    for (int i = 1; i <= 3; ++i) {
      p.setPen(QPen(QColor(0, 0, 0, int(0.18 * 255 / (i + 1))), 1));
      p.drawRect(border.adjusted(i, i + 1, -i, -i + 1));
    }
    p.setPen(QPen(QColor::fromRgba(kPrintLayoutAccentColor), 1.5));
    p.drawRect(border);
  }
}

void _DecorationFrame::mousePressEvent(QMouseEvent* event) {
  const QString id = _item.id;
  if (event->button() == Qt::RightButton) {
    // Selecting comes first, so the menu is built from the item as it stands after the callback.
    if (_actions.select) _actions.select(id);
    _showContextMenu(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) {
    // Passed up to the overlay, which accepts it and does nothing more.
    event->ignore();
    return;
  }
  // A tap and the start of a drag both select the item.
  _dragging = true;
  _lastGlobal = event->globalPosition();
  if (_actions.select) _actions.select(id);
}

void _DecorationFrame::mouseMoveEvent(QMouseEvent* event) {
  if (!_dragging) return;
  const QPointF delta = event->globalPosition() - _lastGlobal;
  _lastGlobal = event->globalPosition();
  // A locked item can be selected but not dragged; the position above is still updated.
  if (_item.locked || delta.isNull() || !_actions.move) return;
  _actions.move(_item.id, delta);
}

void _DecorationFrame::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }

// Qt delivers the second press of a double click here instead of to mousePressEvent, so that press
// starts no drag.
void _DecorationFrame::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (_item.type == MapDecorationType::legend && _actions.editLegend) _actions.editLegend();
}

// Lists the texts that _showContextMenu adds, built separately: a change to one must be made in
// the other. An unlocked title gives six entries, the divider included.
QStringList _DecorationFrame::menuEntries() const {
  QStringList entries;
  if (_item.type == MapDecorationType::legend) entries << QStringLiteral("编辑图例");
  entries << (_item.locked ? QStringLiteral("解锁") : QStringLiteral("锁定"))
          << QStringLiteral("置顶") << QStringLiteral("置底") << QString() << QStringLiteral("隐藏")
          << QStringLiteral("删除");
  return entries;
}

void _DecorationFrame::_showContextMenu(QPoint globalPos) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("decoration_menu"));
  // popup returns at once, so the menu must outlive this call; it deletes itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const auto add = [menu](const QString& text, const char* value) {
    QAction* action = menu->addAction(text);
    // The choice travels as a fixed value, so runMenuChoice does not depend on the displayed text.
    action->setData(QString::fromLatin1(value));
  };
  if (_item.type == MapDecorationType::legend) add(QStringLiteral("编辑图例"), "edit");
  add(_item.locked ? QStringLiteral("解锁") : QStringLiteral("锁定"), "lock");
  add(QStringLiteral("置顶"), "front");
  add(QStringLiteral("置底"), "back");
  menu->addSeparator();
  add(QStringLiteral("隐藏"), "hide");
  add(QStringLiteral("删除"), "delete");
  // The choice runs once the menu has closed, against the page as it is then.
  QPointer<_DecorationFrame> self(this);
  connect(menu, &QMenu::triggered, this, [self](QAction* action) {
    // Read now, because the action belongs to the menu and may be gone when the timer fires.
    const QString value = action->data().toString();
    QTimer::singleShot(0, self, [self, value] {
      if (self) self->runMenuChoice(value);
    });
  });
  menu->popup(globalPos);
}

// The id is copied since a callback may replace the item. Each callback is tested first, as
// calling an empty std::function throws. An unknown value does nothing.
void _DecorationFrame::runMenuChoice(const QString& value) {
  const QString id = _item.id;
  const auto call = [&id](const std::function<void(const QString&)>& fn) {
    if (fn) fn(id);
  };
  if (value == QLatin1String("edit")) {
    if (_actions.editLegend) _actions.editLegend();
  } else if (value == QLatin1String("lock")) {
    call(_actions.toggleLock);
  } else if (value == QLatin1String("front")) {
    call(_actions.bringToFront);
  } else if (value == QLatin1String("back")) {
    call(_actions.sendToBack);
  } else if (value == QLatin1String("hide")) {
    call(_actions.hide);
  } else if (value == QLatin1String("delete")) {
    call(_actions.remove);
  }
}

// ---- MapDecorationOverlay
// -------------------------------------------------------------------------

MapDecorationOverlay::MapDecorationOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("map_decoration_overlay"));
  // The overlay paints nothing of its own, so the page below stays visible between the frames.
  setAttribute(Qt::WA_NoSystemBackground);
}

void MapDecorationOverlay::setDecorations(const QList<MapDecorationItem>& items,
                                          const std::optional<QString>& selectedId,
                                          const MapDecorationInputs& inputs, double pixelsPerMm,
                                          bool interactive) {
  // Copied into the member whose address the frames hold, so the pointer given to them stays the
  // same from call to call.
  _inputs = inputs;
  QList<MapDecorationItem> shown;
  for (const MapDecorationItem& item : items)
    if (item.visible) shown.append(item);
  // Stable, so items of equal zIndex keep their list order and the later one lies on top.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const auto& a, const auto& b) { return a.zIndex < b.zIndex; });
  QHash<QString, _DecorationFrame*> kept;
  for (const MapDecorationItem& item : std::as_const(shown)) {
    if (kept.contains(item.id)) continue;  // one frame per id: the lowest copy wins
    // Taking a reused frame out of the old table leaves there just the frames whose items are gone
    // or hidden.
    _DecorationFrame* frame = _frames.take(item.id);
    if (!frame) frame = new _DecorationFrame(_actions, this);
    const bool selected = interactive && selectedId && *selectedId == item.id;
    frame->setItem(item, selected, &_inputs, pixelsPerMm);
    frame->show();
    // Raised in ascending zIndex: the last raised lies on top.
    frame->raise();
    kept.insert(item.id, frame);
  }
  // A frame may be running the very command that removed its item: it goes later.
  for (_DecorationFrame* gone : std::as_const(_frames)) {
    gone->hide();
    gone->deleteLater();
  }
  _frames = std::move(kept);
}

void MapDecorationOverlay::mousePressEvent(QMouseEvent* event) {
  // The sheet itself takes no mouse gesture: no pan, no selection.
  event->accept();
}

}  // namespace terrakit
