#include "cancel.h"

#include <geos_c.h>

#include <mutex>

#include "mivo.h"

namespace mivo {

namespace {

thread_local const volatile int32_t* tlsCancel = nullptr;
thread_local ProgressCounters tlsProgress;

GEOSInterruptCallback* previousCallback = nullptr;

// Called by GEOS on the thread doing the work, at each of its interrupt points. Only the
// cancelled thread's operation stops: GEOS's own request flag is process-wide and would stop
// whichever thread looked next, so the stop is thrown here instead. GEOS's C functions catch it
// like any error of theirs and return their failure value.
void geosInterruptCheck() {
  if (previousCallback) previousCallback();
  if (cancelRequested()) throw Cancelled();
}

void hookGeosInterrupts() {
  static std::once_flag once;
  std::call_once(once,
                 [] { previousCallback = GEOS_interruptRegisterCallback(geosInterruptCheck); });
}

}  // namespace

const volatile int32_t* cancelFlag() { return tlsCancel; }

bool cancelRequested() {
  const volatile int32_t* flag = tlsCancel;
  return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

void throwIfCancelled() {
  if (cancelRequested()) throw Cancelled();
}

CancelFlagScope::CancelFlagScope(const volatile int32_t* flag) : _previous(tlsCancel) {
  tlsCancel = flag;
}

CancelFlagScope::~CancelFlagScope() { tlsCancel = _previous; }

ProgressCounters progressCounters() { return tlsProgress; }

void progressBegin(int64_t total) {
  const ProgressCounters c = tlsProgress;
  if (!c.done || !c.total) return;
  __atomic_store_n(c.done, int64_t(0), __ATOMIC_RELAXED);
  __atomic_store_n(c.total, total, __ATOMIC_RELAXED);
}

void progressAdd(int64_t n) {
  const ProgressCounters c = tlsProgress;
  if (c.done) __atomic_fetch_add(c.done, n, __ATOMIC_RELAXED);
}

ProgressScope::ProgressScope(ProgressCounters counters) : _previous(tlsProgress) {
  tlsProgress = counters;
}

ProgressScope::~ProgressScope() { tlsProgress = _previous; }

}  // namespace mivo

void mivo_set_cancel_flag(const volatile int32_t* flag) {
  if (flag) mivo::hookGeosInterrupts();
  mivo::tlsCancel = flag;
}

void mivo_set_progress_counters(volatile int64_t* done, volatile int64_t* total) {
  mivo::tlsProgress =
      done && total ? mivo::ProgressCounters{done, total} : mivo::ProgressCounters{};
}
