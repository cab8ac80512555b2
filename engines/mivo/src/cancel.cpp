#include "cancel.h"

#include <geos_c.h>

#include <mutex>

#include "mivo.h"
#include "progress.h"

namespace mivo {

namespace {

thread_local const volatile int32_t* tlsCancel = nullptr;

GEOSInterruptCallback* previousCallback = nullptr;

// Called by GEOS on the thread doing the work, at each of its interrupt points. Only the
// cancelled thread's operation stops: GEOS's own request flag is process-wide and would stop
// whichever thread looked next, so the stop is thrown here instead. GEOS's C functions catch it
// like any error of theirs and return their failure value.
void geosInterruptCheck() {
  if (previousCallback) previousCallback();
  if (cancelRequested()) throw Cancelled();
}

}  // namespace

void hookGeosInterrupts() {
  static std::once_flag once;
  std::call_once(once,
                 [] { previousCallback = GEOS_interruptRegisterCallback(geosInterruptCheck); });
}

const volatile int32_t* cancelFlag() { return tlsCancel; }

bool cancelRequested() {
  const volatile int32_t* flag = tlsCancel;
  if (flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0) return true;
  const ProgressReport* report = progressReport();
  return report && report->stopped();
}

void throwIfCancelled() {
  if (cancelRequested()) throw Cancelled();
}

CancelFlagScope::CancelFlagScope(const volatile int32_t* flag) : _previous(tlsCancel) {
  tlsCancel = flag;
}

CancelFlagScope::~CancelFlagScope() { tlsCancel = _previous; }

}  // namespace mivo

void mivo_set_cancel_flag(const volatile int32_t* flag) {
  if (flag) mivo::hookGeosInterrupts();
  mivo::tlsCancel = flag;
}
