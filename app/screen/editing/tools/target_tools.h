#pragma once
// The tools that work on one tapped feature: filling holes and buffer assist.
#include "screen/editing/tools/edit_tool.h"

namespace terrakit {

// A tap fills the holes of the polygon under it; "完成" fills those of the selection.
class FillHolesTool : public EditTool {
public:
  explicit FillHolesTool(MapEditPart& edit) : EditTool(edit, EditMode::fillHoles) {}

  void finishSketch(std::optional<QPointF> finishPoint) override;

protected:
  bool tapInSession(QPointF merc) override;
};

// A tap selects the feature under it and asks for the buffer distance.
class BufferAssistTool : public EditTool {
public:
  explicit BufferAssistTool(MapEditPart& edit) : EditTool(edit, EditMode::bufferAssist) {}

protected:
  bool tapInSession(QPointF merc) override;
};

}  // namespace terrakit
