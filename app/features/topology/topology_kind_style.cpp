/*
 * Two switches turn an issue kind into its opaque accent colour and its icon.
 */
#include "features/topology/topology_kind_style.h"

#include "core/widgets/layer_action_icons.h"

namespace terrakit {

QRgb topologyIssueColor(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return 0xFFD98C00;
    case TopologyIssueKind::overlap:
      return 0xFFE05243;
    case TopologyIssueKind::spike:
      return 0xFFD97706;
    case TopologyIssueKind::kink:
      return 0xFF0B3B8A;
  }
  // Reached only by a value that none of the cases names: it takes the kink colour, while the icon
  // lookup below ends on the gap's circle, so the two fallbacks stand for different kinds.
  return 0xFF0B3B8A;
}

AppIconDescription topologyIssueIcon(TopologyIssueKind kind) {
  switch (kind) {
    case TopologyIssueKind::gap:
      return LayerActionIcons::dashedCircle();
    case TopologyIssueKind::overlap:
      return LayerActionIcons::stackedSquares();
    case TopologyIssueKind::spike:
      return LayerActionIcons::warningTriangle();
    case TopologyIssueKind::kink:
      return LayerActionIcons::unpluggedConnector();
  }
  return LayerActionIcons::dashedCircle();
}

}  // namespace terrakit
