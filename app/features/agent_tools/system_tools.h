#pragma once
// The assistant's reach into the desktop around the workbench: showing a file in the file
// manager, opening a file with the program the system associates with it, the clipboard's text
// and a PNG picture of the map view. The two launchers run one fixed system program with the
// path as its only operand, and only after the user approved the call; reading the clipboard
// and saving a picture are asked for too.
#include "core/agent/agent_tool.h"

#include <QString>

namespace terrakit {

class RevealInExplorerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("reveal_in_explorer"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class OpenWithDefaultTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("open_with_default"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class ClipboardTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clipboard"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class CaptureMapTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("capture_map"); }
  QString description() const override;
  Json parameters() const override;
  bool destructiveFor(const Json& args) const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

namespace system_tools {

// The program both launchers run.
inline const QString kOpenProgram = QStringLiteral("xdg-open");

// Why a finished program failed: its standard error trimmed, else its standard output trimmed,
// else "系统返回 <code>".
QString _processFailureText(int exitCode, const QString& standardOutput,
                            const QString& standardError);
// The path as the program's operand: absolute, so that it can never read as an option
// ("-x" → "<current dir>/-x"); otherwise as given.
QString _absoluteOperand(const QString& path);
// A file that would run rather than open: the execute bit, or a launcher's suffix (.desktop,
// .sh, .AppImage, .jar, in any letter case) on the path or on the file a link leads to.
bool _isExecutableOrLauncher(const QString& path);
// capture_map's output path: "path" trimmed, ".png" appended unless it already ends so (in any
// letter case), normalised by the sandbox's rule; empty for no path.
QString _outputPath(const Json& args);

}  // namespace system_tools

// Hands the system tools to the tool registry.
void provideSystemTools();

}  // namespace terrakit
