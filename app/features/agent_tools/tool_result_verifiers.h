#pragma once
// Confirmations of a change a tool made to a layer in place (its style, its filter, its
// metadata), each read from a fresh snapshot taken at the moment of the check: a tool never
// reports success on the operation's word alone. Each answers none when the change shows, else
// the failure result the tool returns.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"
#include "core/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// The entry of that id in a fresh snapshot.
std::optional<LayerSummary> layerByIdFromBridge(AgentMapBridge& map, const QString& layerId);

// After a selection was applied as the layer's filter: the visible count (the feature count when
// none is reported) must equal `expectedVisible`. Failure "已发起按位置选择筛选操作，但未能确认
// 地图显示已更新。" {"layer_id", "expected_visible", "actual_visible"}.
std::optional<ToolResult> verifyLayerVisibleCount(AgentMapBridge& map, int expectedVisible,
                                                  const QString& layerId);

// After features were given their own colours: the style mode is "feature_colors" and either the
// style version moved (both summaries carry one) or, when one of them carries none, at least
// `minColoredCount` features are coloured. `before` is the summary taken before the change.
std::optional<ToolResult> verifyLayerStyleChanged(AgentMapBridge& map, int minColoredCount,
                                                  const std::optional<LayerSummary>& before,
                                                  const QString& layerId);

// The layer's metadata holds the expected values of `keys` (see _metadataMatches); else failure
// with `failureSummary` and {"layer_id", "expected", "actual"}.
std::optional<ToolResult> verifyLayerMetadataMatches(AgentMapBridge& map, const Json& expected,
                                                     const QString& failureSummary,
                                                     const QStringList& keys,
                                                     const QString& layerId);

// The file a tool wrote must exist and hold more than 0 bytes. `path` is trimmed; on a proven file
// the caller's `data` (when given) gains "path" and "bytes". Otherwise failure with `summary` and
// a copy of `data` plus "path_missing" (empty path), "path" and "exists" false (no file), or
// "path" and "bytes" 0 (empty file).
std::optional<ToolResult> verifyOutputFilePath(const QString& path, const QString& summary,
                                               Json* data = nullptr);

// The same check on an export operation's result map: the file named by its "path" (a missing key
// is an empty path), under "已发起导出，但未能确认结果文件已保存。", the map itself as data.
std::optional<ToolResult> verifyOutputFileResult(Json& result);

// Null (or non-object) metadata never matches. For each key the expected map has, two numbers
// match when they differ by less than 1e-4, other values when equal; keys the expected map
// lacks are skipped.
bool _metadataMatches(const Json& metadata, const Json& expected, const QStringList& keys);

}  // namespace terrakit
