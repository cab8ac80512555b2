#pragma once
// Whole-layer operations from a loaded layer to a result layer. The layer crosses to the engine
// as the float64 arrays it is held in and the result comes back as arrays, made into LayerData
// without any text in between. Where the engine lacks an array entry, or leaves a layer to its
// GeoJSON entry, the operation runs on the layer's GeoJSON text instead, with the same result:
// every result here equals, to the last digit, that of the GeoJSON operation named with it on
// layerDataToGeoJson(data), read back with geoJsonToLayerDataAny.
//
// Each entry copies what it needs into a task on the shared work pool and returns at once; the
// task belongs to the calling thread's current TaskFeedback, whose cancel stops the engine.
#include <QFuture>

#include <optional>

#include "features/geometry_ops/geom_ops.h"
#include "features/layers/layer_data.h"

namespace terrakit {

// The listed features of `data` (in the listed order, indices out of range left out) as a layer
// of their own, to hand to the operations below: their float64 vertices, rings, hole flags and
// records (as attrsAt gives them, so records fetched since loading count), with the layer's
// fields and kind. Its GeoJSON text is the collection the map writes of those features. Only
// the geometry and records are filled in: the layer is an input, not one to draw.
LayerData layerDataOfFeatures(const LayerData& data, const QList<int>& indices);

// bufferGeoJsonAsync(collection, false, distanceM, capStyle, joinStyle): every feature grown by
// `distanceM` metres, one result feature per polygon, each with the attributes of its source
// feature and "buffer_m".
QFuture<LayerData> bufferLayerDataAsync(const LayerData& data, double distanceM, int capStyle = 1,
                                        int joinStyle = 1);

// The length in metres of each listed feature, as measureSingleAsync of a collection of that
// feature alone gives its "length_m" (0 for an index out of range or a failed measure): one
// engine call over the listed features' arrays, the few features it leaves measured that way.
QFuture<Float64Array> layerFeatureLengthsAsync(const LayerData& data, const QList<int>& indices);

// spatialRelateAsync(a, b, predicate): the same record text ({"matched","total","predicate",
// "matched_indices"}) of the features of `a` that the predicate relates to the union of `b`,
// listing at most `maxListed` indices (all when negative).
QFuture<QString> spatialRelateLayerDataAsync(const LayerData& a, const LayerData& b,
                                             const QString& predicate,
                                             int maxListed = kRelateListedIndices);

// overlayGeoJsonAsync(a, b, operation): the union of `a` combined with the union of `b` by
// "intersection", "union", "difference" (= "erase") or "sym_difference", one feature per
// polygon, each {"op": operation}; the empty layer when either has no geometry.
QFuture<LayerData> overlayLayerDataAsync(const LayerData& a, const LayerData& b,
                                         const QString& operation);

// clipGeoJsonAsync(targets, mask) / eraseAsync(targets, mask): what each feature of `targets`
// becomes by the polygons of `mask`, one feature per polygon, each with its target's attributes.
QFuture<LayerData> clipLayerDataAsync(const LayerData& targets, const LayerData& mask);
QFuture<LayerData> eraseLayerDataAsync(const LayerData& targets, const LayerData& mask);

// dissolveGeoJsonAsync(collection, field): adjacent or intersecting polygons merged, all
// together or group by group on the field's value text, one feature per polygon, each with only
// {field: key}.
QFuture<LayerData> dissolveLayerDataAsync(const LayerData& data,
                                          const std::optional<QString>& field);

// makeValidGeoJsonAsync(collection): every feature checked and the invalid ones repaired, with
// the same counts; `data` is the result layer (one feature per polygon, each with its source
// feature's record).
struct ValidatedLayer {
  LayerData data;
  int inputCount = 0;
  int outputCount = 0;
  int invalidCount = 0;
  int repairedCount = 0;
  int failedCount = 0;
};
QFuture<ValidatedLayer> makeValidLayerDataAsync(const LayerData& data);

// optimizeVerticesGeoJsonAsync(collection, toleranceM): the vertices every feature can do
// without removed, with the same counts; `outputCount` is the number of features of that
// collection and `data` the result layer (one feature per polygon, each with its source
// feature's record).
struct SimplifiedLayer {
  LayerData data;
  int inputVertices = 0;
  int outputVertices = 0;
  int changedFeatures = 0;
  int outputCount = 0;
};
QFuture<SimplifiedLayer> simplifyLayerDataAsync(const LayerData& data, double toleranceM);

// extractOutlineLineFromGeoJsonAsync(collection, exteriorOnly): every polygon feature's outline
// as one line feature with its attributes (with `exteriorOnly` only the shells that lie inside
// no larger shell of the feature), read back as a line layer.
QFuture<LayerData> outlineLayerDataAsync(const LayerData& data, bool exteriorOnly);

// eliminateGeoJsonAsync(collection, maxAreaM2): every polygon under `maxAreaM2` square metres
// merged into the neighbour it shares the longest border with, read back as a layer (none when
// that text does not read), with the number of features of that collection and the number
// merged.
struct EliminatedLayer {
  LayerData data;
  int collectionCount = 0;
  int eliminated = 0;
};
QFuture<EliminatedLayer> eliminateLayerDataAsync(const LayerData& data, double maxAreaM2);

struct JoinedLayer {
  LayerData layer;
  int matched = 0;  // features of `a` that found a feature of `b`
};

// spatialJoinGeoJsonAsync(a, b, predicate, fields): every feature of `a` with the attributes of
// the first feature of `b` (in b's order) that `predicate` holds between copied as "b_" + name
// (only `fields` when it is not empty), read back as a layer, and the "matched" count.
QFuture<JoinedLayer> spatialJoinLayerDataAsync(const LayerData& a, const LayerData& b,
                                               const QString& predicate,
                                               const QStringList& fields = {});

}  // namespace terrakit
