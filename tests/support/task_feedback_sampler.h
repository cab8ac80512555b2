#pragma once
// What a task's card could show while the work runs: its feedback read on a thread of its own as
// often as that thread runs, keeping every change of the running step's name, unit, count and
// total, and the ways such a record would mislead the user.
#include "core/async/task_feedback.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>

namespace terrakit::test {

class TaskFeedbackSampler {
public:
  using Step = TaskFeedback::Step;

  explicit TaskFeedbackSampler(TaskFeedbackPtr feedback) : _feedback(std::move(feedback)) {
    _thread = std::thread([this] {
      while (!_stopped.load()) {
        read();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      read();
    });
  }
  ~TaskFeedbackSampler() { stop(); }
  TaskFeedbackSampler(const TaskFeedbackSampler&) = delete;
  TaskFeedbackSampler& operator=(const TaskFeedbackSampler&) = delete;

  // Stops reading after a last read; what was seen, in order.
  const QList<Step>& stop() {
    if (_thread.joinable()) {
      _stopped = true;
      _thread.join();
    }
    return _seen;
  }

  // A step as the card leads its line: "name（unit）".
  static QString label(const Step& s) {
    return s.name + QStringLiteral("（") + s.unit + QStringLiteral("）");
  }

  // The steps in the order they were seen, each once for every time it began.
  static QStringList labels(const QList<Step>& seen) {
    QStringList out;
    for (const Step& s : seen)
      if (out.isEmpty() || out.last() != label(s)) out << label(s);
    return out;
  }

  // Every way the record misleads: a count that falls within a step (read one after another
  // under the same name and unit), a count past its total, and a count that does not say what
  // it counts.
  static QStringList faults(const QList<Step>& seen) {
    QStringList out;
    const auto add = [&out](const QString& fault) {
      if (!out.contains(fault)) out << fault;
    };
    for (qsizetype k = 0; k < seen.size(); ++k) {
      const Step& s = seen[k];
      const QString at = QStringLiteral("%1 %2 / %3").arg(label(s)).arg(s.processed).arg(s.total);
      if (k > 0 && label(seen[k - 1]) == label(s) && s.processed < seen[k - 1].processed)
        add(QStringLiteral("ran back from %1 / %2 to %3")
                .arg(seen[k - 1].processed)
                .arg(seen[k - 1].total)
                .arg(at));
      if (s.total > 0 && s.processed > s.total) add(QStringLiteral("passed its total: ") + at);
      if ((s.total > 0 || s.processed > 0) && s.unit.isEmpty())
        add(QStringLiteral("counts without saying what: ") + at);
    }
    return out;
  }

private:
  void read() {
    const Step s = _feedback->step();
    if (!_seen.isEmpty()) {
      const Step& last = _seen.last();
      if (last.name == s.name && last.unit == s.unit && last.processed == s.processed &&
          last.total == s.total)
        return;
    }
    _seen << s;
  }

  TaskFeedbackPtr _feedback;
  QList<Step> _seen;
  std::atomic<bool> _stopped{false};
  std::thread _thread;
};

}  // namespace terrakit::test
