#pragma once
// The engine's progress of long work shown on a task's feedback.
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"

namespace terrakit {

// Shows the progress of this thread's engine work on `feedback` until the scope ends, then gives
// the thread back the report it had before (scopes nest): the scope begins a step of `total`
// items, the share the engine reports becomes its processed count, and once the feedback is
// cancelled the engine is answered to stop. Nothing happens without a feedback or where the
// engine cannot report: the step is then left as it was.
class MivoProgressScope {
public:
  MivoProgressScope(MivoNative& engine, TaskFeedback* feedback, qint64 total);
  ~MivoProgressScope();
  MivoProgressScope(const MivoProgressScope&) = delete;
  MivoProgressScope& operator=(const MivoProgressScope&) = delete;

  // Called with every share reported under a scope, on the thread that reports it, before the
  // engine has its answer: tests act there at a known point of the work. Empty: none.
  static void setReportHookForTesting(std::function<void(double)> hook);

private:
  static int32_t report(double done, void* scope);

  MivoNative* _engine = nullptr;
  TaskFeedback* _feedback = nullptr;
  qint64 _total = 0;
  std::atomic<qint64> _counted{0};
  MivoProgressFn _previousFn = nullptr;
  void* _previousUserData = nullptr;
};

}  // namespace terrakit
