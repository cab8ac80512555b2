#pragma once
// The tools that place points: point creation and the sketch tools (lines, polygons, the buffer
// guide line, boundary reshape and the cuts). The hovering pointer shows where a point would
// snap; a sketch finishes with a right click, the end of a long press or the "完成" command.
#include "screen/editing/tools/edit_tool.h"

namespace terrakit {

// A tap adds a point feature at the snapped position.
class CreatePointTool : public EditTool {
public:
  explicit CreatePointTool(MapEditPart& edit) : EditTool(edit, EditMode::createPoint) {}

  bool showsHoverSnap() const override;

protected:
  bool tapInSession(QPointF merc) override;
};

// A tap appends a snapped (or traced) sketch point.
class SketchTool : public EditTool {
public:
  using EditTool::EditTool;

  bool secondaryTap(const MapToolPoint& p) override;
  bool wantsLongPress() const override;
  bool longPressEnd(const MapToolPoint& p) override;
  bool showsHoverSnap() const override;

protected:
  bool tapInSession(QPointF merc) override;
};

// A line feature of the sketch.
class CreateLineTool : public SketchTool {
public:
  explicit CreateLineTool(MapEditPart& edit) : SketchTool(edit, EditMode::createLine) {}
};

// A polygon feature of the sketch; with topology linking on, less what existing polygons cover.
class CreatePolygonTool : public SketchTool {
public:
  explicit CreatePolygonTool(MapEditPart& edit) : SketchTool(edit, EditMode::createPolygon) {}

protected:
  void commitSketch() override;
};

// A guide line for buffer assist: drawn by the overlay, never part of the layer's picture.
class BufferLineTool : public SketchTool {
public:
  explicit BufferLineTool(MapEditPart& edit) : SketchTool(edit, EditMode::bufferDrawLine) {}

protected:
  void commitSketch() override;
};

// The sketch replaces a stretch of a polygon's boundary ("重塑边界").
class ReshapeTool : public SketchTool {
public:
  explicit ReshapeTool(MapEditPart& edit) : SketchTool(edit, EditMode::reshapeBoundary) {}

protected:
  void commitSketch() override;
};

// The sketch cuts the polygons it meets; `kind` is one of the seven cut modes (erase, shrink,
// local or layer clip, expand, split by polygon or by line).
class CutTool : public SketchTool {
public:
  CutTool(MapEditPart& edit, EditMode kind) : SketchTool(edit, kind) {}

protected:
  void commitSketch() override;
};

}  // namespace terrakit
