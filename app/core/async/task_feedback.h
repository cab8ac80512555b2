#pragma once
// Progress and cancellation of one piece of long work (a load, an export, a query, an
// operation), shared by the side that shows and cancels it and the worker that does it, and
// passed down to where the work is done, the engines included. Safe from any thread.
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace terrakit {

// Thrown by work that stops because it was cancelled.
struct TaskCancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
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

  // Done share 0..1; negative while unknown.
  void setProgress(double fraction) { _progress.store(fraction, std::memory_order_relaxed); }
  double progress() const { return _progress.load(std::memory_order_relaxed); }

private:
  std::atomic<int32_t> _cancelled{0};
  std::atomic<double> _progress{-1.0};
};

using TaskFeedbackPtr = std::shared_ptr<TaskFeedback>;

inline TaskFeedbackPtr makeTaskFeedback() { return std::make_shared<TaskFeedback>(); }

}  // namespace terrakit
