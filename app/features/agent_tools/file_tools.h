#pragma once
// The assistant's file tools: finding data sets in a folder tree, reading a data source's
// metadata or a piece of a text file, writing a text file and copying, moving or renaming a file
// (a shapefile with its member files). Every access is checked against the sandbox first and
// made at the path the check answered; nothing is ever deleted or replaced unasked, every write
// asks the user first and is proved by reading it back.
#include "core/agent/agent_tool.h"
#include "features/agent_tools/gis_file_scanner.h"

#include <functional>

namespace terrakit {

class ScanGisFilesTool : public AgentTool {
public:
  explicit ScanGisFilesTool(GisFileScanner scanner = GisFileScanner()) : _scanner(scanner) {}
  QString name() const override { return QStringLiteral("scan_gis_files"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  GisFileScanner _scanner;
};

class PeekDatasourceTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("peek_datasource"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class ReadTextFileTool : public AgentTool {
public:
  static constexpr int kDefaultChars = 8000;
  static constexpr int kMinChars = 200;
  static constexpr int kMaxChars = 50000;

  QString name() const override { return QStringLiteral("read_text_file"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class WriteFileTool : public AgentTool {
public:
  // Runs between the sandbox's check and the write, with the checked path (tests put a link in
  // the way there).
  using AfterCheck = std::function<void(const QString& checkedPath)>;

  explicit WriteFileTool(AfterCheck afterCheck = {}) : _afterCheck(std::move(afterCheck)) {}
  QString name() const override { return QStringLiteral("write_file"); }
  QString description() const override;
  Json parameters() const override;
  bool destructiveFor(const Json& args) const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  AfterCheck _afterCheck;
};

// How manage_files moves bytes: a copy into a new file and a rename, neither of which ever
// replaces an existing file. Tests swap in one that fails part-way through a group.
struct FileTransfer {
  std::function<void(const QString& from, const QString& to)> copy;
  std::function<void(const QString& from, const QString& to)> rename;

  static FileTransfer system();
};

class ManageFilesTool : public AgentTool {
public:
  explicit ManageFilesTool(FileTransfer transfer = FileTransfer::system())
      : _transfer(std::move(transfer)) {}
  QString name() const override { return QStringLiteral("manage_files"); }
  QString description() const override;
  Json parameters() const override;
  bool destructiveFor(const Json& args) const override;
  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  FileTransfer _transfer;
};

// The member files of a shapefile, in the order they are handled.
const QStringList& shapefileMemberSuffixes();

// Hands the file tools to the tool registry.
void provideFileTools();

}  // namespace terrakit
