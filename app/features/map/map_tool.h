#pragma once
// An interaction on the map: what a pointer, a long press or a key does while the tool is the
// map's active one, and what it draws over the map. The map's gestures and its render part hand
// their events to the active tool (MapViewState::activeTool) and know nothing of the tool behind
// it; the rooms above the map supply the tools and switch them.
//
// Every event answers whether the tool took it; what a tool leaves, the map does with it itself
// (a drag it does not take pans, a tap it does not take picks a feature).
#include <QPointF>
#include <QtGlobal>

#include <optional>

#include "features/editing/snapping.h"

class QKeyEvent;
class QPainter;

namespace terrakit {

struct EditSession;
struct MapViewport;

// A point of a pointer event: where it is on the map area and in Web Mercator.
struct MapToolPoint {
  QPointF screen;
  QPointF merc;
};

class MapTool {
public:
  virtual ~MapTool() = default;

  // The tool became the active one, or stopped being it.
  virtual void activate() {}
  virtual void deactivate() {}

  // A one-pointer drag starts here: true when the tool takes the drag (the map then does not
  // pan). While it holds the drag it gets the moves and the release.
  virtual bool pointerPress(const MapToolPoint&) { return false; }
  virtual bool pointerMove(const MapToolPoint&) { return false; }
  virtual bool pointerRelease() { return false; }
  // A primary tap; false leaves it to the map (markers, feature picking).
  virtual bool tap(const MapToolPoint&) { return false; }
  // A secondary tap (right click).
  virtual bool secondaryTap(const MapToolPoint&) { return false; }
  // Whether a long press means something now (the canvas only watches for one then), and its end.
  virtual bool wantsLongPress() const { return false; }
  virtual bool longPressEnd(const MapToolPoint&) { return false; }
  // A key press the map sees before the focused widget; true when the tool used it.
  virtual bool keyPress(const QKeyEvent&) { return false; }

  // Whether the hovering pointer shows where a point would land, and where that is (none when
  // nothing is near).
  virtual bool showsHoverSnap() const { return false; }
  virtual std::optional<SnapResult> hoverSnap(QPointF /*merc*/) { return std::nullopt; }

  // Whether the map may turn under a drag or a twist while the tool is active.
  virtual bool allowsRotation() const { return true; }

  // Draws what the tool adds over the map picture, in the viewport's screen space.
  virtual void paintOverlay(QPainter&, const MapViewport&) {}

  // The edit session the tool works in, or null: the map then draws and counts the layer it
  // edits from the session's working features. The revision is raised whenever those features
  // change shape outside the session's history (a drag under way).
  virtual const EditSession* editSession() const { return nullptr; }
  virtual quint64 editLiveRevision() const { return 0; }
};

}  // namespace terrakit
