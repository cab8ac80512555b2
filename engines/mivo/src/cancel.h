#pragma once
// Stopping the engine's long work. A caller hands its thread a cancel flag with
// mivo_set_cancel_flag; the engine's worker threads take over the flag of the thread that
// started them, long loops poll it between steps, and GEOS polls it at its own interrupt points
// inside unions, overlays and buffers. Once the flag is non-zero the work throws Cancelled, which
// the C boundary turns into the function's failure value.
#include <cstdint>
#include <exception>

// Sets the calling thread's progress counters (nulls clear them). Long work on this thread that
// can count its steps (the merge of polygons with parts of very many vertices), its worker
// threads included, stores the number of steps in *total, resets *done to 0 and adds each step
// done to *done, atomically. Both must stay valid until they are cleared. Exported with the C
// interface; its declaration joins mivo.h with the binding that uses it.
extern "C" __attribute__((visibility("default"))) void mivo_set_progress_counters(
    volatile int64_t* done, volatile int64_t* total);

namespace mivo {

struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

// This thread's cancel flag; null when none is set.
const volatile int32_t* cancelFlag();
// True once this thread's flag is set and non-zero.
bool cancelRequested();
// Throws Cancelled when cancelRequested().
void throwIfCancelled();

// This thread's progress counters, set with mivo_set_progress_counters: work that can count its
// steps stores how many there are in `total` and adds each one done to `done`. Null when none.
struct ProgressCounters {
  volatile int64_t* done = nullptr;
  volatile int64_t* total = nullptr;
};
ProgressCounters progressCounters();
// Starts counting `total` steps on this thread's counters (nothing without them).
void progressBegin(int64_t total);
// Counts `n` more steps done; safe from the workers of one piece of work at once.
void progressAdd(int64_t n = 1);

// Gives this thread `flag` (the flag of the thread that started it) until the scope ends.
class CancelFlagScope {
public:
  explicit CancelFlagScope(const volatile int32_t* flag);
  ~CancelFlagScope();
  CancelFlagScope(const CancelFlagScope&) = delete;
  CancelFlagScope& operator=(const CancelFlagScope&) = delete;

private:
  const volatile int32_t* _previous;
};

// Gives this thread `counters` (those of the thread that started it) until the scope ends.
class ProgressScope {
public:
  explicit ProgressScope(ProgressCounters counters);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

private:
  ProgressCounters _previous;
};

}  // namespace mivo
