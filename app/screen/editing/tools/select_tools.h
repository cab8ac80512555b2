#pragma once
// The tools that pick what is already there: select, move and vertex editing.
#include "screen/editing/tools/edit_tool.h"

namespace terrakit {

// A tap selects the working feature under it (toggles it with multi-select); a Shift drag
// box-selects features.
class SelectTool : public EditTool {
public:
  explicit SelectTool(MapEditPart& edit, EditMode mode = EditMode::select) : EditTool(edit, mode) {}

protected:
  bool pressInSession(const MapToolPoint& p) override;
  bool tapInSession(QPointF merc) override;
};

// As select, and a drag moves the feature under the pointer.
class MoveTool : public SelectTool {
public:
  explicit MoveTool(MapEditPart& edit) : SelectTool(edit, EditMode::move) {}

protected:
  bool pressInSession(const MapToolPoint& p) override;
};

// A tap selects a feature and its vertex under the pointer; a drag moves vertices, a Shift drag
// (or any drag with multi-select on) box-selects vertices; a right click deletes the vertex.
class VertexTool : public EditTool {
public:
  explicit VertexTool(MapEditPart& edit) : EditTool(edit, EditMode::vertex) {}

  bool secondaryTap(const MapToolPoint& p) override;

protected:
  bool pressInSession(const MapToolPoint& p) override;
  bool tapInSession(QPointF merc) override;
};

}  // namespace terrakit
