#pragma once
// Where a feature's label hangs: the anchors computed for a whole layer on a worker, and the
// inside tests that move a polygon's anchor into its interior during placement. Coordinates
// are unit-sphere Mercator, as in LayerData.
#include <QFuture>
#include <QPointF>

#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

class LayerData;

// Two values per feature (x, y). Points take the first vertex, lines and polygons the mean of
// the first ring's vertices; a feature without vertices stays at (0, 0). Runs on the worker
// pool with copies of the arrays it needs.
QFuture<Float32Array> computeLabelAnchorsAsync(const LayerData& data);
// The same work done in place (the worker's body).
Float32Array computeLabelAnchors(const Float32Array& xy, const Uint32Array& featureRingOffsets,
                                 const Uint32Array& ringVertexOffsets, int featureCount,
                                 bool pointLayer);
// The centres of the feature boxes, two values per feature: the anchors used when the anchor
// worker fails, so no label lands on the Mercator origin.
Float32Array labelAnchorsFromBoxes(const LayerData& data);

// The sample of an 8 × 8 grid inside the feature's box that lies inside the feature and
// farthest from its edges; none when no sample is inside.
std::optional<QPointF> _interiorPoint(const LayerData& data, int feature);
// Inside one outer ring of the feature and none of that ring's holes. Rings are told apart by
// their hole flags; data without flags treats every ring after the first as a hole.
bool _pointInFeature(const LayerData& data, int feature, double x, double y);
// Even–odd crossing test over the ring's stored vertices.
bool _pointInRing(const LayerData& data, int ring, double x, double y);
// Distance from (px, py) to the segment (ax, ay)–(bx, by).
double _segDist(double px, double py, double ax, double ay, double bx, double by);

}  // namespace terrakit
