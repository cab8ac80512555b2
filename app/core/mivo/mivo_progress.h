#pragma once
// The engine's progress of long work shown on a task's feedback.
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"

namespace terrakit {

// Points this thread's engine reports at a report of its own until it ends, then back at the
// report the thread had before (redirects nest). Used by the two scopes below.
class MivoReportRedirect {
public:
  MivoReportRedirect() = default;
  ~MivoReportRedirect();
  MivoReportRedirect(const MivoReportRedirect&) = delete;
  MivoReportRedirect& operator=(const MivoReportRedirect&) = delete;

  void begin(MivoNative& engine, MivoProgressFn fn, void* userData);

private:
  MivoNative* _engine = nullptr;
  MivoProgressFn _previousFn = nullptr;
  void* _previousUserData = nullptr;
};

// Shows the progress of this thread's engine work on `feedback` until the scope ends, then gives
// the thread back the report it had before (scopes nest): the scope begins a step of `total`
// items, the share the engine reports becomes its processed count, and once the feedback is
// cancelled the engine is answered to stop. Nothing happens without a feedback or where the
// engine cannot report: the step is then left as it was.
class MivoProgressScope {
public:
  MivoProgressScope(MivoNative& engine, TaskFeedback* feedback, qint64 total);
  // The same, the step named as the task shows it and saying what it counts
  // (TaskFeedback::beginStep).
  MivoProgressScope(MivoNative& engine, TaskFeedback* feedback, qint64 total, const QString& name,
                    const QString& unit);
  MivoProgressScope(const MivoProgressScope&) = delete;
  MivoProgressScope& operator=(const MivoProgressScope&) = delete;

  // Called with every share reported under a scope, on the thread that reports it, before the
  // engine has its answer: tests act there at a known point of the work. Empty: none.
  static void setReportHookForTesting(std::function<void(double)> hook);

private:
  void begin(MivoNative& engine);
  static int32_t report(double done, void* scope);

  TaskFeedback* _feedback = nullptr;
  qint64 _total = 0;
  std::atomic<qint64> _counted{0};
  MivoReportRedirect _redirect;
};

// A part of a task's current step counted from this thread's engine work: the shares the
// engine reports become up to `items` of the step, added to what the feedback has processed as
// they grow (whichever thread reports them), for parts that run side by side under one step (a
// dissolve's groups). Until the scope ends the engine reports to it, then to the report this
// thread had before; a cancelled feedback answers the engine to stop. Reports reach the hook of
// setReportHookForTesting as well.
class MivoShareCount {
public:
  MivoShareCount(MivoNative& engine, TaskFeedback* feedback, qint64 items);
  MivoShareCount(const MivoShareCount&) = delete;
  MivoShareCount& operator=(const MivoShareCount&) = delete;

  // The part is done: the items its shares did not count yet are counted.
  void finish();

private:
  static int32_t report(double done, void* count);
  void countTo(qint64 reached);

  TaskFeedback* _feedback = nullptr;
  qint64 _items = 0;
  qint64 _counted = 0;
  MivoReportRedirect _redirect;
};

}  // namespace terrakit
