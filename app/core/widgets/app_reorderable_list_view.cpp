/*
 * Builds a column of row widgets from a callback and lets the mouse drag one row to a new place.
 * reload() makes the list an event filter on the marked widgets, so their presses, moves and
 * releases reach eventFilter(), which drives beginDrag(), updateDrag() and endDrag() in that
 * order. _dragRow is -1 while nothing is dragged; the ghost and the indicator line live from
 * beginDrag() to endDrag(). The drop leaves the rows where they are and reports two indices
 * through the callback, so the owner must change its data and reload.
 */
#include "core/widgets/app_reorderable_list_view.h"

#include "core/theme/app_workbench_theme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace terrakit {

namespace {
constexpr const char* kGripProperty = "appReorderGrip";
constexpr const char* kAreaProperty = "appReorderArea";
constexpr int kAutoScrollEdge = 24;
constexpr int kAutoScrollStep = 12;
}  // namespace

AppReorderableListView::AppReorderableListView(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _content = new QWidget;
  _rows = new QVBoxLayout(_content);
  _rows->setContentsMargins(0, 0, 0, 0);
  _rows->setSpacing(0);
  // The trailing stretch takes the spare height, so a short list stays packed at the top. Rows are
  // inserted by index and therefore land before it.
  _rows->addStretch(1);
  setWidget(_content);
  // Rows are clipped to the list's box by the viewport.
  viewport()->setAutoFillBackground(false);
}

void AppReorderableListView::setItemBuilder(ItemBuilder builder) {
  _builder = std::move(builder);
  reload();
}

void AppReorderableListView::setItemCount(int count) {
  _count = qMax(0, count);
  reload();
}

void AppReorderableListView::setPadding(const QMargins& padding) {
  _rows->setContentsMargins(padding);
  updateGeometry();
}

void AppReorderableListView::setShrinkWrap(bool on) {
  _shrinkWrap = on;
  setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  // The Fixed policy holds the list to sizeHint(), which in this mode is the height of the
  // content.
  setSizePolicy(QSizePolicy::Preferred, on ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  updateGeometry();
}

QSize AppReorderableListView::sizeHint() const {
  if (!_shrinkWrap) return QScrollArea::sizeHint();
  return QSize(QScrollArea::sizeHint().width(), _content->sizeHint().height());
}

void AppReorderableListView::reload() {
  // A rebuild drops the waiting press and cancels a running drag, since both hold an index into
  // the old rows. It must happen before the rows go, because endDrag() takes the fading effect off
  // the dragged row.
  _pendingRow = -1;
  if (isDragging()) endDrag(QPoint(), false);
  for (QWidget* w : std::as_const(_rowWidgets)) {
    _rows->removeWidget(w);
    // Deletion waits for the event loop: the reorder callback may call reload() while a grip in
    // one of these rows is still delivering its release.
    w->deleteLater();
  }
  _rowWidgets.clear();
  if (_builder) {
    for (int i = 0; i < _count; ++i) {
      QWidget* w = _builder(i);
      if (!w) w = new QWidget;
      w->setParent(_content);
      _rows->insertWidget(i, w);
      // Shown now rather than on the layout's queued show: until then the layout counts the
      // row as empty, and a list sized to its rows at once (the base-map group) would shrink
      // out of sight.
      w->show();
      _rowWidgets << w;
      // Grips inside the row report their presses to the list.
      QList<QWidget*> grips = w->findChildren<QWidget*>();
      // findChildren() leaves out the row itself, so it is added here and a whole row can be its
      // own grip or area. Marks must be set before the builder returns; a widget marked later gets
      // no filter until the next reload.
      grips.prepend(w);
      for (QWidget* g : grips)
        if (g->property(kGripProperty).toBool() || g->property(kAreaProperty).toBool())
          g->installEventFilter(this);
    }
  }
  updateGeometry();
}

QWidget* AppReorderableListView::row(int index) const {
  return index >= 0 && index < _rowWidgets.size() ? _rowWidgets[index] : nullptr;
}

void AppReorderableListView::markDragGrip(QWidget* grip) {
  grip->setProperty(kGripProperty, true);
  grip->setCursor(Qt::OpenHandCursor);
}

void AppReorderableListView::markDragArea(QWidget* area) { area->setProperty(kAreaProperty, true); }

int AppReorderableListView::finalIndex(int oldIndex, int insertionIndex) {
  // Removing the row first moves the later ones up by one. Row 1 dropped at insertion 3 ends at 2,
  // row 3 dropped at insertion 1 ends at 1, and row 1 at insertion 1 or 2 stays put.
  return oldIndex < insertionIndex ? insertionIndex - 1 : insertionIndex;
}

int AppReorderableListView::insertionIndexAt(double y) const {
  int index = 0;
  for (QWidget* w : _rowWidgets) {
    // Counts the rows whose middle lies above y. With three rows 40 high the middles are 19, 59
    // and 99, so y = 70 gives 2; a y below them all gives the row count.
    if (w->geometry().center().y() < y) ++index;
  }
  return index;
}

int AppReorderableListView::rowIndexOf(QWidget* widget) const {
  // Climbs from a nested grip through its parents until it meets a row; -1 means the widget is in
  // none of them.
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    const int i = _rowWidgets.indexOf(w);
    if (i >= 0) return i;
  }
  return -1;
}

bool AppReorderableListView::eventFilter(QObject* watched, QEvent* event) {
  auto* grip = qobject_cast<QWidget*>(watched);
  const bool area =
      grip && grip->property(kAreaProperty).toBool() && !grip->property(kGripProperty).toBool();
  if (!grip || !(area || grip->property(kGripProperty).toBool()))
    return QScrollArea::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) break;
      const int index = rowIndexOf(grip);
      if (index < 0) break;
      if (area) {
        // The area keeps its press: it is a click unless the pointer travels.
        _pendingRow = index;
        _pressGlobal = me->globalPosition().toPoint();
        break;
      }
      beginDrag(index, me->globalPosition().toPoint());
      return true;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (!isDragging() && _pendingRow >= 0 && (me->buttons() & Qt::LeftButton) &&
          (me->globalPosition().toPoint() - _pressGlobal).manhattanLength() >=
              QApplication::startDragDistance()) {
        const int row = _pendingRow;
        _pendingRow = -1;
        // The drag starts from the press point, not the current one, so the row is held where it
        // was first grabbed.
        if (row < _rowWidgets.size()) beginDrag(row, _pressGlobal);
      }
      if (isDragging()) {
        updateDrag(me->globalPosition().toPoint());
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      _pendingRow = -1;
      if (isDragging()) {
        // Taken here, so a dragged area never sees its release as a click.
        endDrag(static_cast<QMouseEvent*>(event)->globalPosition().toPoint(), true);
        return true;
      }
      break;
    default:
      break;
  }
  return QScrollArea::eventFilter(watched, event);
}

void AppReorderableListView::beginDrag(int index, const QPoint& globalPos) {
  QWidget* r = _rowWidgets[index];
  _dragRow = index;
  // The distance from the row's top to the pointer, kept so that the ghost doesn't jump to the
  // pointer when it moves.
  _grabOffsetY = _content->mapFromGlobal(globalPos).y() - r->y();
  // A picture of the row follows the pointer; the row itself stays faint in place.
  _ghost = new QLabel(_content);
  // The picture is taken before the opacity effect is set, or the ghost would be as faint as the
  // row.
  _ghost->setPixmap(r->grab());
  _ghost->setGeometry(r->geometry());
  _ghost->setAttribute(Qt::WA_TransparentForMouseEvents);
  _ghost->show();
  _ghost->raise();
  auto* faint = new QGraphicsOpacityEffect(r);
  faint->setOpacity(0.35);
  // The row owns the effect from here, and setGraphicsEffect(nullptr) in endDrag() deletes it.
  r->setGraphicsEffect(faint);
  _indicator = new QWidget(_content);
  _indicator->setAttribute(Qt::WA_StyledBackground);
  _indicator->setStyleSheet(
      QStringLiteral("background-color: %1;").arg(AppWorkbenchTheme::of(this).primary.name()));
  _indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
  _indicator->hide();
}

void AppReorderableListView::updateDrag(const QPoint& globalPos) {
  const QPoint inViewport = viewport()->mapFromGlobal(globalPos);
  // Each move within 24 pixels of the top or bottom edge scrolls 12 pixels. This comes before y is
  // worked out, because scrolling shifts the content under the pointer.
  if (!_shrinkWrap) {
    if (inViewport.y() < kAutoScrollEdge) {
      verticalScrollBar()->setValue(verticalScrollBar()->value() - kAutoScrollStep);
    } else if (inViewport.y() > viewport()->height() - kAutoScrollEdge) {
      verticalScrollBar()->setValue(verticalScrollBar()->value() + kAutoScrollStep);
    }
  }
  const double y = _content->mapFromGlobal(globalPos).y();
  QWidget* r = _rowWidgets[_dragRow];
  _ghost->move(r->x(), int(y - _grabOffsetY));
  const int insertion = insertionIndexAt(y);
  // The line sits at the top of the row it would insert before, or under the last row when the
  // insertion index equals the row count.
  const int lineY = insertion < _rowWidgets.size() ? _rowWidgets[insertion]->y()
                                                   : _rowWidgets.last()->geometry().bottom();
  _indicator->setGeometry(r->x(), qMax(0, lineY - 1), r->width(), 2);
  _indicator->show();
  _indicator->raise();
  _ghost->raise();
}

void AppReorderableListView::endDrag(const QPoint& globalPos, bool commit) {
  const int old = _dragRow;
  // Cleared before the callback runs, so a reload() made from inside it sees no drag and does not
  // enter endDrag() again.
  _dragRow = -1;
  if (old >= 0 && old < _rowWidgets.size()) _rowWidgets[old]->setGraphicsEffect(nullptr);
  delete _ghost;
  _ghost = nullptr;
  delete _indicator;
  _indicator = nullptr;
  if (!commit || old < 0) return;
  const int insertion = insertionIndexAt(_content->mapFromGlobal(globalPos).y());
  const int final = finalIndex(old, insertion);
  // A drop that leaves the row in its place is not reported.
  if (final != old && _onReorder) _onReorder(old, final);
}

}  // namespace terrakit
