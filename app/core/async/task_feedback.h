#pragma once
// Progress and cancellation of one piece of long work (a load, an export, a query, an
// operation), shared by the side that shows and cancels it and the worker that does it, and
// passed down to where the work is done, the engines included. Safe from any thread.
#include "core/error.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

namespace terrakit {

// Thrown by work that stops because it was cancelled ("已取消", of the kind cancelled); it reaches
// the code waiting on a worker's future as itself.
class TaskCancelled : public ErrorOf<TaskCancelled> {
public:
  TaskCancelled() : ErrorOf(QStringLiteral("已取消"), ErrorKind::cancelled) {}
};

class TaskFeedback {
public:
  void cancel() { _cancelled.store(1, std::memory_order_relaxed); }
  bool isCancelled() const { return _cancelled.load(std::memory_order_relaxed) != 0; }
  // Throws TaskCancelled once cancelled; workers call it between steps.
  void throwIfCancelled() const {
    if (isCancelled()) throw TaskCancelled();
  }
  // The flag as a plain 32-bit word for code that polls it without this type (the engines);
  // non-zero once cancelled.
  const volatile int32_t* cancelWord() const {
    static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free);
    return reinterpret_cast<const volatile int32_t*>(&_cancelled);
  }

  // Done share 0..1 as the work states it; negative while unknown. Without one, the share is
  // processed / total of the current step (see beginStep).
  void setProgress(double fraction) { _progress.store(fraction, std::memory_order_relaxed); }
  double progress() const {
    const double stated = _progress.load(std::memory_order_relaxed);
    if (stated >= 0) return stated;
    const qint64 t = total();
    if (t <= 0) return -1.0;
    return std::min(1.0, double(processed()) / double(t));
  }

  // A new step of `total` items (0 when the step cannot count its items): the processed count
  // starts again from 0 and a stated share is dropped, so what is shown is this step's.
  void beginStep(qint64 total) {
    const std::lock_guard lock(_nameMutex);
    restart(total);
  }
  // The same, naming the step as the task shows it ("生成结果图层") and what it counts ("个要素",
  // "个顶点", "处"; shown after its numbers): a step that cannot count its items is known by
  // its name alone. Name and unit stay with the steps that follow until others are set, so a
  // step split into parts of its own keeps them; a step that counts again from 0 is another
  // step and names itself, or the count would be seen running backwards.
  void beginStep(qint64 total, const QString& name, const QString& unit = {}) {
    const std::lock_guard lock(_nameMutex);
    _stepName = name;
    _stepUnit = unit;
    restart(total);
  }
  // Names the step that runs; what it counts is no longer known (none is shown).
  void setStepName(const QString& name) {
    const std::lock_guard lock(_nameMutex);
    _stepName = name;
    _stepUnit.clear();
  }
  QString stepName() const {
    const std::lock_guard lock(_nameMutex);
    return _stepName;
  }
  QString stepUnit() const {
    const std::lock_guard lock(_nameMutex);
    return _stepUnit;
  }
  // The current step as one whole: its name, unit and total with a count of that step, never
  // the new step's name beside the count of the one before (what the card shows is read so).
  struct Step {
    QString name;
    QString unit;
    qint64 processed = 0;
    qint64 total = 0;
  };
  Step step() const {
    const std::lock_guard lock(_nameMutex);
    return {_stepName, _stepUnit, processed(), total()};
  }

  // Items of the current step finished; workers on several threads may add at once.
  void addProcessed(qint64 n = 1) { _processed.fetch_add(n, std::memory_order_relaxed); }
  qint64 processed() const { return _processed.load(std::memory_order_relaxed); }
  qint64 total() const { return _total.load(std::memory_order_relaxed); }

private:
  void restart(qint64 total) {
    _progress.store(-1.0, std::memory_order_relaxed);
    _processed.store(0, std::memory_order_relaxed);
    _total.store(std::max<qint64>(total, 0), std::memory_order_relaxed);
  }

  std::atomic<int32_t> _cancelled{0};
  std::atomic<double> _progress{-1.0};
  std::atomic<qint64> _processed{0};
  std::atomic<qint64> _total{0};
  mutable std::mutex _nameMutex;
  QString _stepName;
  QString _stepUnit;
};

using TaskFeedbackPtr = std::shared_ptr<TaskFeedback>;

inline TaskFeedbackPtr makeTaskFeedback() { return std::make_shared<TaskFeedback>(); }

// The feedback of the work that runs on this thread, for code several calls below the one that
// was handed it (a pool task started for an operation, the chunks it splits into); null outside
// any. Set for a stretch of code with TaskFeedbackScope.
TaskFeedbackPtr currentTaskFeedback();

// Makes `feedback` this thread's current one until the scope ends; scopes nest. Work started
// from inside a scope (the geometry operations) takes the current feedback with it to the
// threads it runs on.
class TaskFeedbackScope {
public:
  explicit TaskFeedbackScope(TaskFeedbackPtr feedback);
  ~TaskFeedbackScope();
  TaskFeedbackScope(const TaskFeedbackScope&) = delete;
  TaskFeedbackScope& operator=(const TaskFeedbackScope&) = delete;

private:
  TaskFeedbackPtr _previous;
};

// Marks this thread as working on one share of split work. Work split again inside a share
// neither restarts the task's step nor counts its items: only the outermost split does.
class TaskShareScope {
public:
  TaskShareScope();
  ~TaskShareScope();
  TaskShareScope(const TaskShareScope&) = delete;
  TaskShareScope& operator=(const TaskShareScope&) = delete;
  static bool inside();
};

}  // namespace terrakit
