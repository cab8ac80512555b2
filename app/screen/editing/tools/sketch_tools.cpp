/*
 * Places snapped points from taps and finishes sketches. In the sketch tools a right click and a
 * long press end in the same gesture check, and each kind of sketch differs only in its
 * commitSketch.
 */
#include "screen/editing/tools/sketch_tools.h"

#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

bool CreatePointTool::showsHoverSnap() const { return _edit.hasSession(); }

bool CreatePointTool::tapInSession(QPointF merc) {
  const QPointF q = _edit._applySnap(merc);
  _map.setState([&] {
    _edit._addNewFeature({q}, _edit._editSession->geometryType);
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
  return true;
}

bool SketchTool::tapInSession(QPointF merc) {
  _edit._appendEditSketchPoint(_edit._applySnap(merc));
  return true;
}

bool SketchTool::secondaryTap(const MapToolPoint& p) { return longPressEnd(p); }

bool SketchTool::wantsLongPress() const { return _edit._sketchGestureCanFinish(); }

bool SketchTool::longPressEnd(const MapToolPoint& p) {
  // Checked again here because a right click arrives without wantsLongPress having been asked.
  if (!_edit._sketchGestureCanFinish()) return false;
  _edit._finishSketchFromGesture(p.screen);
  return true;
}

bool SketchTool::showsHoverSnap() const { return _edit.hasSession(); }

void CreatePolygonTool::commitSketch() {
  if (_edit._topologyLinking) {
    // Replaces the default commit; falling through would commit the same sketch a second time.
    _edit._addPolygonAvoidingExisting();
    return;
  }
  SketchTool::commitSketch();
}

void BufferLineTool::commitSketch() { _edit._addSketchFeature(true); }

void ReshapeTool::commitSketch() { _edit._applyBoundaryReshape(); }

// The mode fixed at construction tells the shared operation which cut to make.
void CutTool::commitSketch() { _edit._applyCutterOp(_mode); }

}  // namespace terrakit
