#pragma once
// While a topology check or repair runs: the map dimmed (black at 18 %) under a centred white
// card with a spinner and what is being done ("处理中…" when nothing is said), and, while the
// work runs as a task, how far it is ("已处理 120 / 500（24%），已用时 3s") and "取消". The card
// is 340 wide (less on a narrow map) and as high as its lines, which wrap rather than being
// cut. The layer takes every pointer event over the map but the button's, so the map cannot be
// used meanwhile.
#include "core/async/task_feedback.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace terrakit {

class TaskFeedbackWatcher;

class TopologyBusyLayer : public QWidget {
  Q_OBJECT
public:
  explicit TopologyBusyLayer(QWidget* parent);

  // Shown with `message` while busy, hidden otherwise; with the task's progress and "取消"
  // while `task` is given.
  void setBusy(bool busy, const QString& message, TaskFeedbackPtr task = nullptr);
  QString shownMessage() const;
  // The progress line; hidden without a task.
  QLabel* detailLabel() const { return _detail; }
  // Called once per press of "取消", which then stays off until the next work.
  std::function<void()> onCancel;
  QPushButton* cancelButton() const { return _cancel; }

protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  // Centred, as high as its lines at its width.
  void placeCard();

  QWidget* _card = nullptr;
  QLabel* _message = nullptr;
  QLabel* _detail = nullptr;
  QPushButton* _cancel = nullptr;
  TaskFeedbackPtr _task;
  QPointer<TaskFeedbackWatcher> _watcher;
};

}  // namespace terrakit
