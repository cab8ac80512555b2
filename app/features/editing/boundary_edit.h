#pragma once
// Polygon boundary tools of the editor: finding the nearest boundary to a point, reshaping an
// outer ring by a drawn line, tracing along a ring between two points, and turning a GeoJSON
// polygon geometry back into editable features.
//
// Everything works in unit-sphere Mercator with a tolerance in map units; a tolerance that is
// not above 0 counts as 1e-7. Vertices that a result keeps from its input keep their source
// longitude/latitude.
#include <QList>
#include <QPointF>
#include <QString>

#include <optional>

#include "core/json.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

struct EditSession;

// The polygon boundary nearest to a point.
struct BoundarySegmentHit {
  int feature = -1;  // working index
  int ring = -1;
  QPointF point;  // the nearest point on the boundary
  double distanceSquared = 0;
};

// The nearest polygon boundary (holes included) within `tol` of `p`; ties go to the lower
// working index, then the earlier ring and segment. Only the features the session's spatial
// lookup gives for the box of `p` ± `tol` are read, so nothing far away is unpacked.
std::optional<BoundarySegmentHit> findNearestEditableBoundarySegment(EditSession& session,
                                                                     QPointF p, double tol);

// `feature` with the stretch of one outer ring between the sketch's ends, the one nearer to the
// sketch, replaced by the sketch. None unless both ends lie within `tol` of the same outer ring
// or when the new ring would have fewer than 4 points. The sketch points stay exactly where
// they are; the ring closes back onto the sketch's first point.
std::optional<EditableFeature> reshapeEditableBoundary(const EditableFeature& feature,
                                                       const QList<QPointF>& sketch, double tol);

// The shorter way along one polygon ring from the foot of `from` to the foot of `to` (at least
// those two points). None unless both points lie within `tol` of the same ring of the same
// feature.
std::optional<QList<QPointF>> traceEditableBoundaryPath(EditSession& session, QPointF from,
                                                        QPointF to, double tol);

// New polygon features (no attributes, no source index) from a GeoJSON "Polygon" (one feature)
// or "MultiPolygon" (one per polygon) in degrees; empty for another geometry or when the layer
// type is not a polygon type. Rings of fewer than 3 points are dropped; each polygon's first
// ring is its outer ring. Every vertex keeps the longitude/latitude it was given.
QList<EditableFeature> editablePolygonFeaturesFromGeometry(const Json& geometry,
                                                           const QString& geometryType);

}  // namespace terrakit
