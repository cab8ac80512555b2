/*
 * Shows a running task as a spinner, a title, a progress line and a cancel button. The watcher's
 * progressChanged signal leads to refresh(), which rebuilds the line with detailText() and sets
 * the button from the task's cancel flag. Cancelling just sets that flag and tells the owner; the
 * row stays until the owner removes it.
 */
#include "core/widgets/app_task_progress.h"

#include "core/theme/app_theme.h"
#include "core/widgets/app_busy_indicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

AppTaskProgress::AppTaskProgress(const QString& title, TaskFeedbackPtr feedback, AppClock* clock,
                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("appTaskProgress"));
  _watcher = new TaskFeedbackWatcher(std::move(feedback), clock, this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new AppSpinner(20, 2.2, std::nullopt, this), 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  _title = new QLabel(title, this);
  _title->setObjectName(QStringLiteral("taskTitle"));
  _title->setTextFormat(Qt::PlainText);
  setAppTextStyle(_title, AppTextStyle::bodyMedium);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _detail = new QLabel(this);
  _detail->setObjectName(QStringLiteral("taskDetail"));
  _detail->setTextFormat(Qt::PlainText);
  // The line grows with the counts and the seconds: it wraps rather than being cut.
  _detail->setWordWrap(true);
  setAppTextStyle(_detail, AppTextStyle::bodySmall);
  setAppTextColor(_detail, AppColorRole::textMuted);
  texts->addWidget(_title);
  texts->addWidget(_detail);
  row->addLayout(texts, 1);
  _cancel = new QPushButton(QStringLiteral("取消"), this);
  _cancel->setObjectName(QStringLiteral("taskCancel"));
  setAppButtonKind(_cancel, AppButtonKind::text);
  row->addWidget(_cancel, 0, Qt::AlignVCenter);
  connect(_cancel, &QPushButton::clicked, this, [this] {
    // A further click after the flag is set does nothing, so cancelRequested() is not sent for a
    // task that is already cancelled.
    if (this->feedback()->isCancelled()) return;
    this->feedback()->cancel();
    // Updates the button at once instead of waiting for the watcher's next signal. The flag is set
    // before the signal goes out, so receivers already see the task as cancelled.
    refresh();
    emit cancelRequested();
  });
  connect(_watcher, &TaskFeedbackWatcher::progressChanged, this, &AppTaskProgress::refresh);
  refresh();
}

QString AppTaskProgress::detailText(qint64 processed, qint64 total, qint64 elapsedSeconds,
                                    const QString& stepName, const QString& unit) {
  const QString elapsed = QStringLiteral("已用时 %1s").arg(elapsedSeconds);
  // What is counted follows the numbers: "已处理 1200 / 5000 个要素（24%）".
  const QString counted = unit.isEmpty() ? QString() : QLatin1Char(' ') + unit;
  QString count;
  if (total > 0) {
    // The count is held at the total, so 5300 of 5000 reads as 5000 and 100%. The percentage
    // rounds down: 1200 of 5000 gives 24, and 4999 of 5000 gives 99.
    const qint64 shown = std::min(processed, total);
    count = QStringLiteral("已处理 %1 / %2%3（%4%），")
                .arg(shown)
                .arg(total)
                .arg(counted)
                .arg(shown * 100 / total);
  } else if (processed > 0) {
    // With no known total the bare count is shown; with nothing processed either, count stays
    // empty and the elapsed time stands alone.
    count = QStringLiteral("已处理 %1%2，").arg(processed).arg(counted);
  }
  // The count already ends in a comma, so the elapsed time can follow it directly.
  if (stepName.isEmpty()) return count + elapsed;
  // A step that cannot count is known by its name: "生成结果图层，已用时 3s".
  return stepName + (count.isEmpty() ? QStringLiteral("，") : QStringLiteral("：")) + count +
         elapsed;
}

void AppTaskProgress::setTitle(const QString& title) { _title->setText(title); }

void AppTaskProgress::refresh() {
  _detail->setText(detailText(_watcher->processed(), _watcher->total(), _watcher->elapsedSeconds(),
                              _watcher->stepName(), _watcher->stepUnit()));
  // Read afresh each time, so a cancel made elsewhere through the same feedback also disables the
  // button at the next refresh.
  const bool cancelled = feedback()->isCancelled();
  _cancel->setEnabled(!cancelled);
  _cancel->setText(cancelled ? QStringLiteral("正在取消…") : QStringLiteral("取消"));
}

}  // namespace terrakit
