#pragma once
// The App's built-in tools on the map view's own bridge, one way to call a tool there and the
// values of a layer's field. `ViewFixture` is the map view fixture underneath (shown or not).
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "support/wait.h"

namespace terrakit::test {

template <typename ViewFixture>
class ToolsOnTheMap : public ViewFixture {
protected:
  void SetUp() override {
    ViewFixture::SetUp();
    provideAgentTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &this->state().agentBridge();
  }

  ToolResult call(const QString& name, const Json& args = Json::object()) {
    const QFuture<ToolResult> f = registry.dispatch(name, args, context);
    settle(f);
    return f.result();
  }
  // The values of `field` in feature order; "<unread>" for a record not read.
  static QStringList column(const MapLayer& layer, const QString& field) {
    QStringList out;
    for (int i = 0; i < layer.data->featureCount; ++i) {
      const AttrMap* row = layer.data->attrsAt(i);
      out << (row ? row->value(field) : QStringLiteral("<unread>"));
    }
    return out;
  }

  ToolRegistry registry;
  ToolContext context;
};

}  // namespace terrakit::test
