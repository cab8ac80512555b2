#pragma once
// The GeoJSON exchange of the editor with the geometry operations: working features go out as
// FeatureCollection text in WGS 84 degrees, with their attributes and "_idx" (the working index)
// as properties; results come back as replacement features for those indices.
//
// Precision: each vertex goes out as its kept float64 longitude/latitude, and every vertex that
// comes back keeps the engine's longitude/latitude as its own, so a boundary that an operation
// does not touch leaves the session with exactly the coordinates it came in with.
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

#include "core/json.h"
#include "features/editing/editable_feature.h"

namespace terrakit {

struct EditSession;

// Working index → the features that take its place; an empty list deletes it, several split it.
using EditReplacementMap = QMap<int, QList<EditableFeature>>;

// A feature's geometry as a GeoJSON geometry map in degrees. A point feature gives a "Point" of
// its first vertex ([0, 0] without one), or a "MultiPoint" when it holds several; a line gives a
// "LineString" of its first ring, or a "MultiLineString" when it has several rings; any other
// feature gives a "Polygon", or a "MultiPolygon" when its hole flags make several parts (a ring
// not flagged a hole starts a part). Empty rings are skipped and every ring is closed.
Json _editableGeometryJson(const EditableFeature& feature);

// The editable feature of the layer's geometry type for a GeoJSON geometry in degrees, with the
// given attributes: point layers take "Point" and "MultiPoint" (one ring, one vertex per
// point), line layers "LineString" and "MultiLineString" (rings of at least 2 vertices),
// polygon layers "Polygon" and "MultiPolygon" (rings that enclose an area; each polygon's
// first ring is outer, the others holes; all parts in one feature; a polygon whose outer ring
// encloses nothing is left out with its holes). None when the geometry does not fit the layer
// or nothing usable remains.
std::optional<EditableFeature> _geometryToEditable(const Json& geometry,
                                                   const QString& layerGeometryType,
                                                   const AttrMap& attrs);

// [longitude, latitude] pairs of Mercator points; with `close` a non-empty list ends with its
// first pair.
Json _coordsFromMerc(const QList<QPointF>& points, bool close = false);
// The same for a sketch drawn against `features`: a point that snapping put on one of their
// vertices takes that vertex's own degrees, and one it put on a side lands on that side in
// degrees, so that a cut drawn onto a neighbour's boundary meets it exactly instead of a
// rounding off it (which would leave slivers or keep a line from cutting).
Json _coordsFromMercOnto(const QList<QPointF>& points,
                         const QList<const EditableFeature*>& features, bool close = false);
// Where each sketch point goes: its degrees, and, when snapping put it inside a side of one of
// `features`, that side's ends in degrees and how far along it (0..1) the point lies, so that
// a cut worked out in another plane can put it on the same side there.
struct EditSketchVertex {
  QPointF lngLat;
  std::optional<std::array<QPointF, 2>> side;
  double along = 0;
};
QList<EditSketchVertex> _sketchVerticesOnto(const QList<QPointF>& points,
                                            const QList<const EditableFeature*>& features);

// [minX, minY, maxX, maxY] in Mercator over every vertex (infinite values without one).
std::array<double, 4> _editableBboxMerc(const EditableFeature& feature);
std::array<double, 4> _pointsBboxMerc(const QList<QPointF>& points);
// Whether two boxes meet, edges counting.
bool _bboxesMeet(const std::array<double, 4>& a, const std::array<double, 4>& b);

// The FeatureCollection text of the working features at `indices`, in that order (invalid ones
// skipped): properties are the attributes plus "_idx".
QString _featuresFcWithIdx(EditSession& session, const QList<int>& indices);

// Adds each result feature that names a working index in "_idx" and has a usable geometry to
// the list of that index, in result order, with its other properties as text attributes.
void _collectReplacements(EditSession& session, const QString& resultCollection,
                          EditReplacementMap& replacements);

// Drops entries that would change nothing (exactly one feature that looks the same as the
// current one); deletions and splits stay. True when an entry remains.
bool _removeUnchangedReplacements(EditSession& session, EditReplacementMap& replacements);

// A FeatureCollection text of features built from (geometry, properties) pairs.
QString _featureCollectionText(const QList<std::pair<Json, Json>>& features);

}  // namespace terrakit
