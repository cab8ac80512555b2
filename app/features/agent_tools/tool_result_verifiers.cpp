/*
 * Confirms the outcome of a tool's work by looking at it again: the layer checks re-read the map
 * through the bridge, the file checks ask the file system. A layer check finds the layer by id,
 * compares one side of its summary and packs the expected and actual values into the failure. A
 * layer that is not found gets no error of its own; its values become null and fail the
 * comparison. Each check looks once and does not wait, so it has to run after the operation has
 * finished.
 */
#include "features/agent_tools/tool_result_verifiers.h"

#include "core/agent/result_layer_identity.h"

#include <QFileInfo>

#include <cmath>

namespace terrakit {

namespace {

// Starts from null and assigns only a present value, so an unknown count is reported as null and
// cannot be mistaken for a real 0.
Json orNull(std::optional<int> value) {
  Json out = nullptr;
  if (value.has_value()) out = value.value_or(0);
  return out;
}

Json orNull(const std::optional<QString>& value) {
  return value ? Json(toStd(*value)) : Json(nullptr);
}

// Numbers are compared as doubles, so the integer 1 matches 1.0, and 0.3 matches 0.30001 but not
// 0.301. NaN matches nothing, not even itself, because its difference is never below the limit.
bool valuesMatch(const Json& actual, const Json& expected) {
  if (actual.is_number() && expected.is_number())
    return std::abs(actual.get<double>() - expected.get<double>()) < 1e-4;
  return actual == expected;
}

}  // namespace

std::optional<LayerSummary> layerByIdFromBridge(AgentMapBridge& map, const QString& layerId) {
  return layerSummaryById(map.snapshot(), layerId);
}

std::optional<ToolResult> verifyLayerVisibleCount(AgentMapBridge& map, int expectedVisible,
                                                  const QString& layerId) {
  const std::optional<LayerSummary> layer = layerByIdFromBridge(map, layerId);
  std::optional<int> actual;
  if (layer) actual = layer->visibleFeatureCount.value_or(layer->featureCount);
  // An empty optional never equals an int, so a layer that is gone fails here even when 0 visible
  // features are expected.
  if (actual == expectedVisible) return std::nullopt;
  return ToolResult::failure(QStringLiteral("已发起按位置选择筛选操作，但未能确认地图显示已更新。"),
                             Json{{"layer_id", toStd(layerId)},
                                  {"expected_visible", expectedVisible},
                                  {"actual_visible", orNull(actual)}});
}

std::optional<ToolResult> verifyLayerStyleChanged(AgentMapBridge& map, int minColoredCount,
                                                  const std::optional<LayerSummary>& before,
                                                  const QString& layerId) {
  const std::optional<LayerSummary> after = layerByIdFromBridge(map, layerId);
  const std::optional<int> beforeVersion = before ? before->styleVersion : std::nullopt;
  const std::optional<int> afterVersion = after ? after->styleVersion : std::nullopt;
  const std::optional<QString> mode = after ? after->styleMode : std::nullopt;
  const std::optional<int> colored = after ? after->featureColorCount : std::nullopt;
  // Any difference counts, in either direction. With versions 3 and 3 the check fails however many
  // features are coloured; with an unknown version before, a minimum of 5 and 7 coloured features,
  // it passes on the count.
  const bool versionChanged = beforeVersion && afterVersion && *beforeVersion != *afterVersion;
  // A reached count stands in for the version only when one of the two versions is unknown.
  const bool countReached =
      (!beforeVersion || !afterVersion) && colored && *colored >= minColoredCount;
  if (mode == QStringLiteral("feature_colors") && (versionChanged || countReached))
    return std::nullopt;
  return ToolResult::failure(QStringLiteral("已发起要素上色操作，但未能确认地图样式状态已更新。"),
                             Json{{"layer_id", toStd(layerId)},
                                  {"expected_style_mode", "feature_colors"},
                                  {"actual_style_mode", orNull(mode)},
                                  {"expected_colored_count_at_least", minColoredCount},
                                  {"actual_feature_color_count", orNull(colored)},
                                  {"before_style_version", orNull(beforeVersion)},
                                  {"after_style_version", orNull(afterVersion)}});
}

// The first key that fails ends the comparison. When the expected map has none of the keys, any
// metadata object matches, so callers must expect at least one of them for the check to mean
// something.
bool _metadataMatches(const Json& metadata, const Json& expected, const QStringList& keys) {
  if (!metadata.is_object()) return false;
  for (const QString& key : keys) {
    const std::string k = toStd(key);
    const Json* want = jsonField(expected, k.c_str());
    if (!want) continue;
    const Json* have = jsonField(metadata, k.c_str());
    if (!have || !valuesMatch(*have, *want)) return false;
  }
  return true;
}

std::optional<ToolResult> verifyLayerMetadataMatches(AgentMapBridge& map, const Json& expected,
                                                     const QString& failureSummary,
                                                     const QStringList& keys,
                                                     const QString& layerId) {
  const std::optional<LayerSummary> layer = layerByIdFromBridge(map, layerId);
  const Json metadata = layer ? layer->metadata : Json(nullptr);
  if (_metadataMatches(metadata, expected, keys)) return std::nullopt;
  Json wanted = Json::object();
  // Null tells the reader there was no metadata object at all, while an empty object means that
  // the metadata was there but held none of the keys.
  Json actual = metadata.is_object() ? Json::object() : Json(nullptr);
  for (const QString& key : keys) {
    const std::string k = toStd(key);
    if (const Json* v = jsonField(expected, k.c_str())) wanted[k] = *v;
    if (const Json* v = jsonField(metadata, k.c_str())) actual[k] = *v;
  }
  return ToolResult::failure(failureSummary, Json{{"layer_id", toStd(layerId)},
                                                  {"expected", std::move(wanted)},
                                                  {"actual", std::move(actual)}});
}

std::optional<ToolResult> verifyOutputFilePath(const QString& path, const QString& summary,
                                               Json* data) {
  const QString trimmed = path.trimmed();
  // Failure details go into a copy, so the caller's data is changed only once the file has passed
  // each test. Data that is not an object contributes nothing to the failure.
  Json copy = data && data->is_object() ? *data : Json::object();
  if (trimmed.isEmpty()) {
    copy["path_missing"] = true;
    return ToolResult::failure(summary, copy);
  }
  const QFileInfo info(trimmed);
  // The isFile test also turns away a directory, which exists but cannot be the written result.
  if (!info.exists() || !info.isFile()) {
    copy["path"] = toStd(trimmed);
    copy["exists"] = false;
    return ToolResult::failure(summary, copy);
  }
  const qint64 bytes = info.size();
  // Existence alone is not enough, since a write that broke off early can leave an empty file
  // behind.
  if (bytes <= 0) {
    copy["path"] = toStd(trimmed);
    copy["bytes"] = 0;
    return ToolResult::failure(summary, copy);
  }
  if (data) {
    if (!data->is_object()) *data = Json::object();
    (*data)["path"] = toStd(trimmed);
    (*data)["bytes"] = bytes;
  }
  return std::nullopt;
}

std::optional<ToolResult> verifyOutputFileResult(Json& result) {
  QString path;
  // A path of another type is left empty and so ends in the path_missing failure. On success the
  // map's path is replaced by its trimmed form.
  if (result.is_object() && result.contains("path") && result["path"].is_string())
    path = QString::fromStdString(result["path"].get<std::string>());
  return verifyOutputFilePath(path, QStringLiteral("已发起导出，但未能确认结果文件已保存。"),
                              &result);
}

}  // namespace terrakit
