/*
 * Draws a rounded card over the map with one progress row per background task. The change signal
 * of RunningTasks leads to refresh, which matches the rows to the task list by id; place then
 * sizes the card and sets it near the bottom of the parent. Resizes and shows of the parent, and
 * layout requests of the card itself, lead to place again.
 */
#include "features/workbench/map_task_panel.h"

#include "core/async/running_tasks.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_task_progress.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr int kWidth = 380;
constexpr int kBottomMargin = 64;  // clear of the error banner along the bottom

}  // namespace

MapTaskPanel::MapTaskPanel(QWidget* parent, AppClock* clock) : QWidget(parent), _clock(clock) {
  setObjectName(QStringLiteral("mapTaskPanel"));
  setAttribute(Qt::WA_NoSystemBackground);
  _rows = new QVBoxLayout(this);
  _rows->setContentsMargins(16, 12, 12, 12);
  _rows->setSpacing(10);
  connect(&RunningTasks::instance(), &RunningTasks::changed, this, &MapTaskPanel::refresh);
  if (parent) parent->installEventFilter(this);
  refresh();
}

void MapTaskPanel::place() {
  QWidget* map = parentWidget();
  if (!map) return;
  const QRect r = map->rect();
  const int w = std::min(kWidth, std::max(0, r.width() - 24));
  // Wrapped text makes the height depend on the width, so the width is settled first. On a 1000 by
  // 700 map with a card 100 high, w is min(380, 976) = 380, x is 310 and y is 700 - 100 - 64 =
  // 536.
  const int h = hasHeightForWidth() ? heightForWidth(w) : sizeHint().height();
  setGeometry((r.width() - w) / 2, std::max(0, r.height() - h - kBottomMargin), w, h);
}

bool MapTaskPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Show))
    place();
  return false;
}

bool MapTaskPanel::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // A row's text wrapped onto another line (or back): the card takes its new height.
  if (event->type() == QEvent::LayoutRequest && isVisible()) place();
  return handled;
}

QList<AppTaskProgress*> MapTaskPanel::rows() const {
  QList<AppTaskProgress*> out;
  for (int i = 0; i < _rows->count(); ++i)
    if (auto* row = qobject_cast<AppTaskProgress*>(_rows->itemAt(i)->widget())) out << row;
  return out;
}

void MapTaskPanel::refresh() {
  QSet<quint64> listed;
  for (const RunningTask& t : RunningTasks::instance().tasks()) {
    if (t.inDialog) continue;
    listed.insert(t.id);
    // A task already listed keeps its widget; only a new id gets a row, added at the end.
    if (_byId.contains(t.id)) continue;
    auto* row = new AppTaskProgress(t.title, t.feedback, _clock, this);
    _rows->addWidget(row);
    _byId.insert(t.id, row);
  }
  for (auto it = _byId.begin(); it != _byId.end();) {
    if (listed.contains(it.key())) {
      ++it;
      continue;
    }
    // Deleting the row also takes it out of the layout. erase returns the next entry, so the loop
    // skips none.
    delete it.value();
    it = _byId.erase(it);
  }
  setVisible(!_byId.isEmpty());
  if (!_byId.isEmpty()) {
    place();
    raise();
  }
}

void MapTaskPanel::paintEvent(QPaintEvent*) {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  // Half a pixel inward keeps the 1 pixel border stroke inside the widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, theme.floatingPanel);
  QColor border = theme.primary;
  border.setAlphaF(0.28f);
  p.setPen(QPen(border, 1));
  p.drawPath(path);
}

MapTaskPanel* attachMapTaskPanel(QWidget* mapWidget) { return new MapTaskPanel(mapWidget); }

}  // namespace terrakit
