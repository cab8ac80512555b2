#include "main/process_exit.h"

#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/platform/platform_services.h"

#include <cstdio>
#include <cstdlib>

namespace terrakit {

namespace {

ProcessTerminator& terminatorSlot() {
  static ProcessTerminator slot;
  return slot;
}

}  // namespace

void setProcessTerminator(ProcessTerminator terminator) {
  terminatorSlot() = std::move(terminator);
}

void terminateProcess(int exitCode) {
  // Nothing set in the last half second may be lost to the hard exit.
  AppPrefs::instance().flush();
  // The hard exit runs no destructors, so the per-run temporary folder goes now.
  if (PathProviderService* paths = PlatformServices::instance().pathProvider())
    paths->removeTemporaryDirectory();
  if (const auto& t = terminatorSlot()) {
    t(exitCode);
    return;
  }
  std::fflush(nullptr);
  // No static destructors or worker joins: the process is past its orderly end already.
  std::_Exit(exitCode);
}

bool stopRunningWorkForExit(int graceMs) {
  RunningTasks::instance().cancelAll();
  if (workPool().waitForDone(graceMs)) return true;
  terminateProcess(0);
  return false;
}

}  // namespace terrakit
