#pragma once
// Vertex edits that keep shared boundaries together. Neighbouring stands each hold their own
// copy of a common boundary; with topology linking on, deleting a vertex takes every coincident
// vertex of every working feature with it (all or nothing), and a vertex inserted into a
// boundary segment goes into every collinear neighbour segment through the same place.
//
// Everything works on the session's working features in Mercator, finds neighbours through the
// session's bounds query only, and takes a tolerance in map units; a tolerance not above 0
// counts as 1e-7. All distance tests are inclusive. Nothing throws on bad input: indices out of
// range are skipped, and an empty result means nothing changed.
#include <QList>
#include <QMap>
#include <QPointF>

#include <set>

#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

// One vertex the user asked to delete.
struct TopologyVertexDeleteRequest {
  int featureIndex = 0;
  int ringIndex = 0;
  int vertexIndex = 0;
};

struct TopologyVertexDeleteResult {
  // The deleted vertices, in the order found.
  QList<EditVertexRef> deleted;
  // Working index → the feature as it was before the deletion.
  QMap<int, EditableFeature> before;
  bool isEmpty() const { return deleted.isEmpty() && before.isEmpty(); }
};

struct TopologyVertexInsertResult {
  // Where the new point now lies (inserted vertices, or existing ones already on it), in the
  // order of insertion.
  QList<EditVertexRef> vertices;
  // Working index → the feature as it was before the insertion.
  QMap<int, EditableFeature> before;
  bool isEmpty() const { return vertices.isEmpty() && before.isEmpty(); }
};

// Deletes the requested vertices, with linking also every vertex within `tol` of each of them.
// When any ring would fall below its minimum, nothing is deleted anywhere.
TopologyVertexDeleteResult deleteTopologyVerticesAt(
    EditSession& session, bool topologyLinking, const QList<TopologyVertexDeleteRequest>& requests,
    double tol);

// Inserts `p` into segment `segment` (vertex s to s + 1) of ring `ring` of working feature
// `feature`, and into every neighbour segment that `p` lies on and that is collinear with it;
// where a segment already has a vertex within `tol` of `p`, that vertex is used instead.
TopologyVertexInsertResult insertTopologyVertexOnSegment(EditSession& session, int feature,
                                                         QPointF p, int ring, int segment,
                                                         double tol);

// The vertices a drag of the selection moves: with linking, every vertex within `tol` of each
// selected one; without, the selection itself. Once each, first occurrence kept.
QList<EditVertexRef> collectVertexDragTargets(EditSession& session, bool topologyLinking,
                                              const QList<EditVertexRef>& selection, double tol);

// Every vertex of every working feature within `tol` of `p`, in feature, ring and vertex order.
// Both ends of a closed ring are found, so moving them together keeps it closed.
QList<EditVertexRef> findCoincidentVertices(EditSession& session, QPointF p, double tol);

// ---- Predicates and ring arithmetic

bool _pointsNear(QPointF p, QPointF q, double tol);
// At least 2 points, and the first and the last are near.
bool _ringClosed(const EditRing& ring, double tol);
// Segment a→b is longer than `tol`, and both c and d lie within `tol` of its line.
bool _segmentsCollinear(QPointF a, QPointF b, QPointF c, QPointF d, double tol);
// `p` lies within `tol` of the line c→d and inside its box enlarged by `tol`.
bool _pointOnSegment(QPointF p, QPointF c, QPointF d, double tol);
// The indices with the closing copy (n − 1) counted as the first point (0).
std::set<int> _closedRingUniqueRemovals(const EditRing& ring, const std::set<int>& indices);
// Whether the ring keeps its minimum without the indices: 3 distinct points for a polygon
// ring, 2 for a line, 1 for a point.
bool _canDeleteVerticesFromRing(const EditableFeature& feature, int ring,
                                const std::set<int>& indices, double tol);
// Removes the indices (out-of-range ones skipped). A closed polygon ring is re-closed on its
// new first point, so removing the first point makes the old second the start.
void _deleteVerticesFromRing(EditableFeature& feature, int ring, const std::set<int>& indices,
                             double tol);

}  // namespace terrakit
