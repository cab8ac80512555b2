#pragma once
// Running a file tool as the agent runner does (preflight, then the registry's dispatch with the
// preflight's arguments) under a sandbox state that the test sets and that is put back after it.
#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/agent_tool.h"
#include "core/agent/tool_registry.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>

#include <memory>
#include <optional>

namespace terrakit::test {

// The process-wide sandbox as a test wants it; the switch, the scan limit and the grants it
// added are put back when it goes.
class SandboxScope {
public:
  explicit SandboxScope(bool enabled)
      : _fs(AgentFsConfig::instance()),
        _enabled(_fs.sandboxEnabled()),
        _scanMax(_fs.maxScanEntries()) {
    _fs.setSandboxEnabled(enabled);
  }
  ~SandboxScope() {
    for (const QString& root : _roots) _fs.removeDir(root);
    _fs.setSandboxEnabled(_enabled);
    _fs.setMaxScanEntries(_scanMax);
  }
  SandboxScope(const SandboxScope&) = delete;
  SandboxScope& operator=(const SandboxScope&) = delete;

  void authorizeDir(const QString& path) {
    _fs.authorizeDir(path);
    _roots << path;
  }
  void setScanMax(int n) { _fs.setMaxScanEntries(n); }

private:
  AgentFsConfig& _fs;
  bool _enabled;
  int _scanMax;
  QStringList _roots;
};

struct ToolCall {
  std::optional<ToolPreflight> preflight;  // none when the preflight refused the call
  ToolResult result;
  QStringList progress;
};

inline ToolContext toolContext(AgentMapBridge* bridge = nullptr) {
  ToolContext context;
  context.bridge = bridge;
  context.session = std::make_shared<AgentSessionState>(QStringLiteral("file-tools-test"));
  return context;
}

// The preflight, then (when it gave a verdict) the dispatch of its normalised arguments; the
// progress lines the call reported, in order.
inline ToolCall callTool(std::shared_ptr<const AgentTool> tool, const Json& args,
                         ToolContext context = toolContext()) {
  ToolCall call;
  auto lines = std::make_shared<QStringList>();
  context.onProgress = [lines](const QString& line) { *lines << line; };
  QFuture<ToolPreflight> verdict = tool->preflight(args, context);
  settle(verdict);
  try {
    call.preflight = verdict.result();
  } catch (const ToolStateError& e) {
    call.result = ToolResult::failure(e.message());
    return call;
  }
  ToolRegistry registry;
  registry.registerTool(tool);
  QFuture<ToolResult> running = registry.dispatch(tool->name(), call.preflight->args, context);
  settle(running);
  call.result = running.result();
  // Lines a worker handed to the UI thread arrive before the result's continuation; drain any
  // still queued.
  QCoreApplication::processEvents();
  call.progress = *lines;
  return call;
}

inline QString text(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

inline QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace terrakit::test
