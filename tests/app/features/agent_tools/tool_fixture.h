/*
 * Lets a test call a tool by its registered name and get the finished result: SetUp builds the
 * registry and points the context at the fake map, and each call goes through dispatch and waits
 * for its future before reading it.
 */
#pragma once
// The registry with the App's built-in tools, an in-memory map and one way to call a tool.
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"
#include "support/fake_map_bridge.h"
#include "support/wait.h"

#include <gtest/gtest.h>

namespace terrakit::test {

class ToolFixture : public ::testing::Test {
protected:
  void SetUp() override {
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &map;
  }

  ToolResult call(const QString& name, const Json& args = Json::object()) {
    return callWith(context, name, args);
  }
  ToolResult callWith(const ToolContext& ctx, const QString& name,
                      const Json& args = Json::object()) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, ctx);
    settle(f);
    return f.result();
  }
  ToolResult callWithoutMap(const QString& name, const Json& args = Json::object()) {
    // A default context has no bridge, so tools that need a map answer as they do when none is
    // open.
    ToolContext none;
    return callWith(none, name, args);
  }

  static QString summary(const ToolResult& r) { return r.summary; }

  ToolRegistry registry;
  FakeMapBridge map;
  ToolContext context;
};

inline const QString kNoMap = QStringLiteral("当前没有打开的地图，无法执行该操作。");

}  // namespace terrakit::test
