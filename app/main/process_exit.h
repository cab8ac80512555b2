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

}  // namespace terrakit
