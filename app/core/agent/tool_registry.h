#pragma once
// The one place that knows every assistant tool by name: lookup, argument checks and dispatch,
// which turns every way a call can go wrong into a failure result instead of an exception.
#include "core/agent/agent_tool.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace terrakit {

using AgentToolPtr = std::shared_ptr<const AgentTool>;

class ToolRegistry {
public:
  // The built-in tools' names in registration order.
  static const QStringList& builtInToolNames();
  // How the tool folders provide their built-in tools (core cannot name them): a factory per name.
  static void provideBuiltInTool(const QString& name, std::function<AgentToolPtr()> make);

  // A later registration under a known name replaces the tool in its old place.
  void registerTool(AgentToolPtr tool);
  // Registers the provided built-in tools in the order of builtInToolNames().
  void registerAll();

  AgentToolPtr lookup(const QString& name) const;
  QList<AgentToolPtr> tools() const;
  // ["未知操作。"] for an unknown name, else the schema errors; empty when valid.
  QStringList validateArguments(const QString& name, const Json& args) const;
  // Never fails: unknown tools, invalid arguments, cancellation and errors become results.
  QFuture<ToolResult> dispatch(const QString& name, const Json& args,
                               const ToolContext& context) const;

private:
  std::vector<AgentToolPtr> _tools;
  QHash<QString, size_t> _index;
};

ToolRegistry buildDefaultToolRegistry();

}  // namespace terrakit
