#pragma once
// The quality-check report: a UTF-8 Markdown text with the layer, the time of writing, the
// check parameters, the counts of each kind and every listed issue; the number forms it shares
// with the workbench's lists; the file name it proposes.
#include "features/topology/topology_issues.h"
#include "features/topology/topology_workbench_state.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

// x ≥ 1: "12.34 m"; 0.01 ≤ x < 1: "35.0 cm"; below: "4.0 mm".
QString topologyFmtWidth(double metres);
// x ≥ 1: "12.34 m²"; below: "3500 cm²".
QString topologyFmtArea(double squareMetres);

struct TopologyReportInput {
  QString layerName;
  // The layer's coordinate system as the report names it ("EPSG:4527"), and a longitude/latitude
  // point in it (none when it cannot be converted). Without the conversion the centres are given
  // as longitude/latitude.
  QString crsLabel;
  bool crsGeographic = false;
  std::function<std::optional<QPointF>(QPointF lngLat)> toLayerCrs;
  QDateTime writtenAt;  // local time
  bool truncated = false;
  TopologyWorkbenchSummary summary;
  QList<GapInfo> gaps;
  QList<OverlapInfo> overlaps;
  QList<PointIssueInfo> spikes;
  QList<PointIssueInfo> kinks;
};

// "# 拓扑质检报告" … one line per listed issue, every line ending with a line feed. Gaps and
// overlaps give their centre in the layer's system and the features that bound them.
QString topologyReportMarkdown(const TopologyReportInput& in);

// The proposed file name: the layer's name made safe as one file name (path separators and
// control characters become "_", as do leading dots) + "_拓扑质检报告.md".
QString topologyReportFileName(const QString& layerName);
// The chosen path with ".md" appended unless it already ends so (in any case).
QString topologyReportPath(const QString& chosen);

}  // namespace terrakit
