#pragma once
// The accent colour (0xAARRGGBB) and icon of each issue kind, shared by the workbench panel,
// its chips, the floating lists and the topology toolbar.
#include "core/widgets/app_icon.h"
#include "features/topology/topology_workbench_state.h"

#include <QColor>

namespace terrakit {

// 缝隙 0xFFD98C00, 重叠 0xFFE05243, 突刺 0xFFD97706, 扭结 0xFF0B3B8A.
QRgb topologyIssueColor(TopologyIssueKind kind);
// A dashed circle, overlapping squares, a warning triangle, a plug pulled from its socket.
AppIconDescription topologyIssueIcon(TopologyIssueKind kind);

inline constexpr TopologyIssueKind kTopologyIssueKinds[] = {
    TopologyIssueKind::gap, TopologyIssueKind::overlap, TopologyIssueKind::spike,
    TopologyIssueKind::kink};

}  // namespace terrakit
