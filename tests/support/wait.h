#pragma once
// How long a test waits for a condition before it calls the wait failed. The bound only
// guards against a hang: a condition that holds ends the wait at once, so no verdict depends
// on how fast or how loaded the machine is.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>

#include <gtest/gtest.h>

namespace terrakit::test {

inline constexpr int kHangGuardMs = 120000;

// Spins the event loop until the future is done (workers and queued continuations).
template <typename T>
void settle(const QFuture<T>& f) {
  const QDeadlineTimer deadline(kHangGuardMs);
  while (!f.isFinished() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_TRUE(f.isFinished());
}

}  // namespace terrakit::test
