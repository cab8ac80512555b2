#pragma once
// Ending the process on purpose: after the window has closed (if the application has not
// ended on its own by then) and from the settings dialog's exit. Tests put a recorder in place
// of the real exit.
#include <functional>

namespace terrakit {

using ProcessTerminator = std::function<void(int exitCode)>;

// Replaces how the process is ended; an empty function restores the real exit.
void setProcessTerminator(ProcessTerminator terminator);

// Writes pending preferences, then ends the process with `exitCode` at once.
void terminateProcess(int exitCode);

// How long an application that is quitting waits for its stopped work to end.
inline constexpr int kExitGraceMs = 2000;

// For the application's quit, after its window has gone: asks every running task to stop and
// waits at most `graceMs` for the work pool to drain. True when it drained; otherwise the
// process is ended at once (terminateProcess) rather than left running without a window until
// the work is done, and false is answered where the terminator returns (tests).
bool stopRunningWorkForExit(int graceMs = kExitGraceMs);

}  // namespace terrakit
