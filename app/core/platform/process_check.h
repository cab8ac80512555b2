#pragma once
// Telling whether the process that left a temporary file behind may still be writing it.
#include <QtGlobal>

namespace terrakit {

// Whether `pid` is a running process of this same program, which may be writing its temporary
// file right now. Anything else (no such process, another program that took the number over, a
// process we may not look at) left its file behind for good.
bool isLiveProcessOfThisProgram(qint64 pid);

}  // namespace terrakit
