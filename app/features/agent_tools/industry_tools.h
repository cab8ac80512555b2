#pragma once
// The forestry and land statistics tools: overlay_analysis (压占分析), change_detection (两期变更),
// net_area (净面积), group_summary (分组汇总) and region_summary (行政区汇总). The map's operations
// build the tables; the tools check the arguments, pass the export gate when a CSV is wanted,
// switch to an identical earlier result layer, confirm the new one and phrase the result.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_tool.h"
#include "core/agent/industry_types.h"
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

// Hands the five statistics tools to the registry.
void provideIndustryTools();

namespace industry_tools {

// What the model reads of a table: "columns", "rows", "row_count", "total_area_mu" (when the
// table counted it), "result_layer_created", "csv_exported", then "new_layer_id" and "csv_path"
// when present.
Json _tabularToData(const TabularResult& table);

// "；结果已上图" or, for a tool that expects a layer, "；仅完成统计，未生成结果图层"; then
// "；已导出 CSV" when a CSV was written; then "。".
QString _resultSuffix(const TabularResult& table, bool expectsLayer);

// The 亩 sum a summary states: the table's total over every row, or, where the table did not
// count it, the sum of "area_mu" over the rows it holds.
double _sumAreaMu(const TabularResult& table);

// None when the table names no result layer or a fresh snapshot holds it; else failure
// `failureSummary` with {"expected_layer_id", "row_count"}.
std::optional<ToolResult> _verifyTabularResultLayer(AgentMapBridge& map, const TabularResult& table,
                                                    const QString& failureSummary);

// The table with a "label" column right after the land-use code column, when the group fields
// hold the code field and some kept row's code has a name (from the layer's DLMC values,
// overridden by `codebookLabels`); else the table as it was.
TabularResult _withPairedLandUseLabels(const TabularResult& table, const QStringList& groupFields,
                                       const std::optional<QStringList>& layerFields,
                                       const std::optional<QList<AttrMap>>& layerRows,
                                       const QHash<QString, QString>& codebookLabels);

}  // namespace industry_tools

}  // namespace terrakit
