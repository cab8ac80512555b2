#pragma once
// The workbench's recently opened data files for the assistant: listing them, numbered from 1,
// and opening one on the map, or switching to the layer that already shows it. The list belongs
// to the recent-layers store; these tools only read it.
#include "core/agent/agent_tool.h"
#include "features/layers/recent_layers_store.h"

#include <optional>

namespace terrakit {

class ListRecentFilesTool : public AgentTool {
public:
  static constexpr int kDefaultLimit = 10;
  static constexpr int kMaxLimit = 20;

  explicit ListRecentFilesTool(RecentLayersStore* store = nullptr) : _store(store) {}
  QString name() const override { return QStringLiteral("list_recent_files"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  QFuture<QList<RecentFileEntry>> _load() const;
  RecentLayersStore* _store;  // null: the shared store
};

class OpenRecentFileTool : public AgentTool {
public:
  explicit OpenRecentFileTool(RecentLayersStore* store = nullptr) : _store(store) {}
  QString name() const override { return QStringLiteral("open_recent_file"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  QFuture<QList<RecentFileEntry>> _load() const;
  RecentLayersStore* _store;  // null: the shared store
};

namespace recent_file_tools {

// {"index"?, "name", "path", "kind", "exists", "lastOpenedAt" (ISO-8601, UTC)}.
Json _entryJson(const RecentFileEntry& entry, std::optional<int> index = std::nullopt);
// The key two paths are compared by: a drive-letter path trimmed, with "\" separators and in
// lower case, as Windows compares it; any other path as the recent-layers store keys it (links
// and dots resolved, letter case kept: /d/A.shp and /d/a.shp are two files).
QString _normalizePath(const QString& path);
// The entry a call names: by path when one is given (the index is then not consulted), else by
// its 1-based index.
std::optional<RecentFileEntry> _selectEntry(const QList<RecentFileEntry>& entries,
                                            std::optional<int> index, const QString& path);
// The first layer of the map whose metadata "sourcePath" names the same file.
std::optional<LayerSummary> _loadedLayerForSourcePath(const MapSnapshot& snapshot,
                                                      const QString& path);

}  // namespace recent_file_tools

// Hands the recent-file tools to the tool registry.
void provideRecentFileTools();

}  // namespace terrakit
