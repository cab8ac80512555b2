#pragma once
// The map tools of feature editing: one object per edit mode, owned by MapEditPart, which makes
// the tool of the session's mode the map's active one. The session itself (its features, the
// sketch, the drag and box states, snapping, the busy guard) stays with MapEditPart; a tool
// decides what the pointer does with it in its mode.
#include <optional>

#include "features/editing/edit_session.h"
#include "features/map/map_tool.h"

namespace terrakit {

class MapEditPart;
class MapViewState;

class EditTool : public MapTool {
public:
  EditTool(MapEditPart& edit, EditMode mode);

  EditMode mode() const { return _mode; }

  // Without a session every tool lets a Shift drag box-select the active polygon layer's
  // features; with one, the press goes to pressInSession().
  bool pointerPress(const MapToolPoint& p) final;
  // A running drag or box, whoever started it, follows the pointer and ends on release.
  bool pointerMove(const MapToolPoint& p) override;
  bool pointerRelease() override;
  // With a session: refused with the busy toast while an operation runs, else tapInSession().
  bool tap(const MapToolPoint& p) final;
  // Delete removes the selected vertices, else the selected features; in a session Ctrl+Z
  // undoes and Ctrl+Y or Ctrl+Shift+Z redoes, as the toolbar's buttons do.
  bool keyPress(const QKeyEvent& event) override;
  std::optional<SnapResult> hoverSnap(QPointF merc) override;
  // The map stays north-up while a session is open.
  bool allowsRotation() const override;
  void paintOverlay(QPainter& painter, const MapViewport& viewport) override;
  const EditSession* editSession() const override;
  quint64 editLiveRevision() const override;

  // The "完成" command and the finishing gestures (the session is open and not busy): with
  // enough sketch points after `finishPoint` is appended, the sketch is committed.
  virtual void finishSketch(std::optional<QPointF> finishPoint);

protected:
  virtual bool pressInSession(const MapToolPoint&) { return false; }
  virtual bool tapInSession(QPointF /*merc*/) { return false; }
  // What a finished sketch becomes: a new feature of the session's geometry type by default.
  virtual void commitSketch();
  // Shift, or the toolbar's multi-select switch.
  bool multiSelect() const;

  MapEditPart& _edit;
  MapViewState& _map;
  const EditMode _mode;
};

// The mode none, and the map without a session: taps go to the map's own picking.
class BrowseTool : public EditTool {
public:
  explicit BrowseTool(MapEditPart& edit) : EditTool(edit, EditMode::none) {}
};

}  // namespace terrakit
