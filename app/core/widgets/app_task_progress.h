#pragma once
// One piece of long work on screen: a spinner, its title, how far it is ("已处理 1200 / 5000
// （24%）", or the time it has run while it cannot count; after the step's name where the work
// names its steps) and "取消". The lines follow the
// work's TaskFeedback through a TaskFeedbackWatcher; "取消" sets its cancel flag, after which
// the button reads "正在取消…" until the work has stopped and the owner removes the row.
#include "core/async/task_feedback_watcher.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace terrakit {

class AppTaskProgress : public QWidget {
  Q_OBJECT
public:
  AppTaskProgress(const QString& title, TaskFeedbackPtr feedback, AppClock* clock = nullptr,
                  QWidget* parent = nullptr);

  // The line under the title for these values, led by the step's name where the work names it
  // and with what it counts where the work says
  // ("生成结果图层：已处理 1200 / 5000 个要素（24%），已用时 3s").
  static QString detailText(qint64 processed, qint64 total, qint64 elapsedSeconds,
                            const QString& stepName = {}, const QString& unit = {});

  const TaskFeedbackPtr& feedback() const { return _watcher->feedback(); }
  TaskFeedbackWatcher* watcher() const { return _watcher; }
  QLabel* titleLabel() const { return _title; }
  QLabel* detailLabel() const { return _detail; }
  QPushButton* cancelButton() const { return _cancel; }
  void setTitle(const QString& title);

signals:
  // "取消" was pressed (the flag is already set).
  void cancelRequested();

private:
  void refresh();

  TaskFeedbackWatcher* _watcher = nullptr;
  QLabel* _title = nullptr;
  QLabel* _detail = nullptr;
  QPushButton* _cancel = nullptr;
};

}  // namespace terrakit
