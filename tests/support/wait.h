#pragma once
// How long a test waits for a condition before it calls the wait failed. The bound only
// guards against a hang: a condition that holds ends the wait at once, so no verdict depends
// on how fast or how loaded the machine is.

namespace terrakit::test {

inline constexpr int kHangGuardMs = 120000;

}  // namespace terrakit::test
