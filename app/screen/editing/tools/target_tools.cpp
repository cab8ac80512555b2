/*
 * Runs an operation directly on the tapped feature, with no sketch; a tap that misses only shows a
 * toast and still counts as handled.
 */
#include "screen/editing/tools/target_tools.h"

#include "features/map/map_view_state.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

// The finish point is ignored, since filling needs no sketch points.
void FillHolesTool::finishSketch(std::optional<QPointF>) { _edit._fillHolesSelected(); }

bool FillHolesTool::tapInSession(QPointF merc) {
  if (const std::optional<int> hit = _edit._pickWorkingFeature(merc))
    _edit._fillHolesTargets({*hit}, QStringLiteral("该要素没有洞"));
  else
    _map.messages().toast(QStringLiteral("未命中可填洞的面要素"));
  return true;
}

bool BufferAssistTool::tapInSession(QPointF merc) {
  const std::optional<int> hit = _edit._pickWorkingFeature(merc);
  if (!hit) {
    _map.messages().toast(QStringLiteral("未命中可缓冲的要素"));
    return true;
  }
  _map.setState([&] { _edit._editSession->selectOnly(hit); });
  // Works on the tapped index, not the selection.
  _edit._runEditBufferAssist({*hit});
  return true;
}

}  // namespace terrakit
