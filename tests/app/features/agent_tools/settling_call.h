#pragma once
// Calling a tool that waits for the camera to arrive: the manual clock is stepped one settle
// pause at a time, so a test counts the tool's waits instead of timing them.
#include "core/agent/map_snapshot.h"
#include "core/agent/tool_registry.h"
#include "core/app_clock.h"
#include "features/agent_tools/map_state_tools.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

namespace terrakit::test {

// A view of the box `b`, centred in it.
inline ViewportInfo viewAt(const BoundsWgs84& b) {
  ViewportInfo v;
  v.boundsWgs84 = b;
  v.centerLng = (b[0] + b[2]) / 2;
  v.centerLat = (b[1] + b[3]) / 2;
  return v;
}

struct SettledCall {
  ToolResult result;
  bool finishedAtOnce = false;
  int waits = 0;  // clock steps of one settle pause each
};

// Dispatches the call and moves `clock` one settle pause at a time until it has ended.
inline SettledCall callSettling(const ToolRegistry& registry, const QString& name, const Json& args,
                                const ToolContext& context, ManualClock& clock) {
  SettledCall r;
  const QFuture<ToolResult> f = registry.dispatch(name, args, context);
  r.finishedAtOnce = f.isFinished();
  const QDeadlineTimer guard(kHangGuardMs);
  while (!f.isFinished() && !guard.hasExpired()) {
    QCoreApplication::processEvents();  // resumes a call whose pause has ended
    if (f.isFinished()) break;
    if (clock.pendingCount() > 0) {
      clock.advance(map_state_tools::kSettleWaitMs);
      ++r.waits;
    }
  }
  EXPECT_TRUE(f.isFinished());
  r.result = f.result();
  return r;
}

}  // namespace terrakit::test
