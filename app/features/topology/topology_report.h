#pragma once
// The quality-check report: a UTF-8 Markdown text with the layer, the time of writing, the
// check parameters, the counts of each kind and every listed issue; the number forms it shares
// with the workbench's lists; the file name it proposes.
#include "features/topology/topology_issues.h"
#include "features/topology/topology_workbench_state.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace terrakit {

// x ≥ 1: "12.34 m"; 0.01 ≤ x < 1: "35.0 cm"; below: "4.0 mm".
QString topologyFmtWidth(double metres);
// x ≥ 1: "12.34 m²"; below: "3500 cm²".
QString topologyFmtArea(double squareMetres);

struct TopologyReportInput {
  QString layerName;
  QDateTime writtenAt;  // local time
  bool truncated = false;
  TopologyWorkbenchSummary summary;
  QList<GapInfo> gaps;
  QList<OverlapInfo> overlaps;
  QList<PointIssueInfo> spikes;
  QList<PointIssueInfo> kinks;
};

// "# 拓扑质检报告" … one line per listed issue, every line ending with a line feed: a gap by its
// width and area, an overlap by its area (the workbench's lists locate them on the map).
QString topologyReportMarkdown(const TopologyReportInput& in);

// The proposed file name: the layer's name made safe as one file name (path separators and
// control characters become "_", as do leading dots) + "_拓扑质检报告.md".
QString topologyReportFileName(const QString& layerName);
// The chosen path with ".md" appended unless it already ends so (in any case).
QString topologyReportPath(const QString& chosen);

}  // namespace terrakit
