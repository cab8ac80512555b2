#pragma once
// The state of the edit gestures (drags and box selections) and their pure rules: what a box
// adds to a selection, which features a vertex box looks at, what the Delete command does, and
// the shape a dragged feature offers to snapping.
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointF>

#include <optional>

#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

// A running drag of features or vertices; idle while `dragging` is false.
struct EditDragState {
  bool dragging = false;
  // The primary feature as the drag began.
  std::optional<EditableFeature> beforeCopy;
  // The ring and vertex being dragged (vertex mode).
  std::optional<int> dragRing;
  std::optional<int> dragVertex;
  // Where the pointer was at the start and at the last move (Mercator; move mode).
  std::optional<QPointF> startPointer;
  std::optional<QPointF> lastPointer;
  // The vertices moved together, and each of their features as the drag began.
  std::optional<QList<EditVertexRef>> targets;
  std::optional<QMap<int, EditableFeature>> beforeCopies;
  // A batch drag only: each target's position at the start (same order as `targets`), and
  // that of the grabbed vertex; the targets keep their offsets from it.
  std::optional<QList<QPointF>> batchOrigins;
  std::optional<QPointF> anchor;
};

// A rubber-band box between two screen points; idle while `active` is false.
struct EditBoxState {
  bool active = false;
  std::optional<QPointF> start;
  std::optional<QPointF> current;
};

// What the Delete command will do; the order is fixed.
enum class EditDeleteAction { none, deleteVertices, deleteFeature };

// The current selection followed by every hit in [0, count) not yet in it, in hit order.
QList<int> featureBoxSelection(const QList<int>& hits, const QList<int>& current, int count);

// The candidates when nothing is selected; otherwise only the selected ones, in candidate order.
QList<int> vertexBoxFeatureScope(const QList<int>& candidates, const QList<int>& selected);

// The feature as snapping should see it while the given (ring, vertex) pairs are dragged: each
// ring is cut open at those vertices, so neither they nor the segments touching them can catch
// the pointer that drags them. The other vertices and segments stay as they are.
EditableFeature _withoutDraggedVertices(const EditableFeature& feature,
                                        const QList<QPair<int, int>>& dragged);

}  // namespace terrakit
