#pragma once
// Stopping the engine's long work. A caller hands its thread a cancel flag with
// mivo_set_cancel_flag; the engine's worker threads take over the flag of the thread that
// started them, long loops poll it between steps, and GEOS polls it at its own interrupt points
// inside unions, overlays and buffers. Once the flag is non-zero the work throws Cancelled, which
// the C boundary turns into the function's failure value.
#include <cstdint>
#include <exception>

namespace mivo {

struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

// This thread's cancel flag; null when none is set.
const volatile int32_t* cancelFlag();
// True once this thread's flag is set and non-zero, or its progress report was answered with 0.
bool cancelRequested();
// Throws Cancelled when cancelRequested().
void throwIfCancelled();
// Makes GEOS look at cancelRequested() at its interrupt points (once per process).
void hookGeosInterrupts();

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

}  // namespace mivo
