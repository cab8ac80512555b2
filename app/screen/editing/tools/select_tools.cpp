/*
 * Turns presses and taps into box selections, drags and selection changes on the session's working
 * features. A press handler answers whether a box or drag began; the base tool's move and release
 * carry it on. Taps pick through _pickWorkingFeature and change the session inside setState.
 */
#include "screen/editing/tools/select_tools.h"

#include "features/editing/boundary_edit.h"
#include "features/map/map_view_state.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

namespace {

// How near a tap must be to a vertex to pick it.
constexpr double kVertexTapPixels = 14;

}  // namespace

bool SelectTool::pressInSession(const MapToolPoint& p) {
  if (!_edit._shouldBeginFeatureBoxSelect()) return false;
  _edit._beginFeatureBoxSelect(p.screen);
  return true;
}

bool SelectTool::tapInSession(QPointF merc) {
  EditSession& s = *_edit._editSession;
  const bool multi = multiSelect();
  const std::optional<int> hit = _edit._pickWorkingFeature(merc);
  _map.setState([&] {
    if (hit && multi)
      s.toggleSelect(*hit);
    else
      s.selectOnly(hit);
  });
  return true;
}

bool MoveTool::pressInSession(const MapToolPoint& p) {
  // The box is tried first, and the drag only when no box began, so one press cannot start both.
  return SelectTool::pressInSession(p) || _edit._tryBeginEditDrag(p.screen);
}

bool VertexTool::pressInSession(const MapToolPoint& p) {
  if (_edit._shouldBeginVertexBoxSelect()) {
    _edit._beginVertexBoxSelect(p.screen);
    return true;
  }
  return _edit._tryBeginEditDrag(p.screen);
}

bool VertexTool::tapInSession(QPointF merc) {
  EditSession& s = *_edit._editSession;
  const bool multi = multiSelect();
  const std::optional<int> hit = _edit._pickWorkingFeature(merc);
  const auto vertexOf = [&](int f) {
    return nearestVertexInRings(s.working[f].rings, merc, _map.camera().scale(), kVertexTapPixels);
  };
  // Multi-select on a hit feature touches vertices only: with none in reach nothing changes, yet
  // the tap is still handled.
  if (multi && hit) {
    if (const std::optional<RingVertexHit> v = vertexOf(*hit))
      _map.setState([&] { s.toggleVertexSelection(*hit, v->ring, v->vertex); });
    return true;
  }
  _map.setState([&] {
    s.selectOnly(hit);
    if (hit) {
      // A tap 10 pixels from a vertex picks it too; at 20 pixels only the feature is selected.
      if (const std::optional<RingVertexHit> v = vertexOf(*hit))
        s.selectOnlyVertex(*hit, v->ring, v->vertex);
    }
  });
  return true;
}

bool VertexTool::secondaryTap(const MapToolPoint& p) {
  if (!_edit.hasSession()) return false;
  _edit._onEditDeleteVertex(p.screen);
  return true;
}

}  // namespace terrakit
