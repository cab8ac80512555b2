// The assistant's geometry analysis on map layers: measure, relate, convert, join, select by
// location, eliminate and split (the buffer is LayerOperations'). The UI thread checks the layers,
// takes their identities and inserts the result layer; the features are written, the geometry
// worked on and the result read into layer data on the work pool.
#include "features/map_ops/industry_ops_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include "core/agent/agent_tool.h"
#include "core/async/when_finished.h"
#include "features/editing/edit_agent_view.h"
#include "features/editing/edit_session.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/geojson_writer.h"
#include "features/layers/layer_areas.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "screen/editing/map_edit_part.h"

#include <algorithm>
#include <numeric>

namespace terrakit {

using namespace industry_ops;

namespace {

using LayerPtr = std::shared_ptr<MapLayer>;
using JsonAnswer = IndustryOpsPart::JsonAnswer;
using ParsedResult = LayerOperations::ParsedResult;

// Turns geometry requests on map layers into coroutines whose answer, an optional JSON value,
// reaches the caller through a future. A run looks its layers up by id, takes the features either
// as layer data or as GeoJSON text, waits for the engine and builds the answer. Runs that make a
// layer collect its metadata before the first wait and add the layer after the last one, through
// addResult. No value means there was nothing to work on or no result to show, whereas an
// exception becomes the future's failure.
Task<void> completeJsonInto(Task<JsonAnswer> task, Completer<JsonAnswer> done) {
  // When the task throws, complete() is not reached: the exception leaves this coroutine and
  // arrives at the handler startJson gave to startDetached.
  done.complete(co_await std::move(task));
}

// Hands the answer (or the failure) of `task` to the future of the call.
QFuture<JsonAnswer> startJson(Task<JsonAnswer> task) {
  // The completer is copied into the coroutine and into the handler, and the future is taken from
  // this one, so the copies have to stand for the same call.
  Completer<JsonAnswer> done;
  startDetached(completeJsonInto(std::move(task), done), [done](std::exception_ptr error) {
    // A null pointer means no exception, and then the coroutine has already completed the future.
    if (error) done.fail(error);
  });
  return done.future();
}

// The identity also depends on the open edit session, passed as a plain pointer that is null when
// there is none.
Json identityOf(MapViewState& map, const MapLayer& layer) {
  return AgentBridgePart::_agentLayerIdentity(layer, map.edit()._editSession.get());
}

// The explicit null keeps the key in the answer, so a missing layer shows as "new_layer_id": null.
Json idOrNull(const std::optional<QString>& id) {
  return id ? Json(id->toStdString()) : Json(nullptr);
}

// The listed features as a layer of their own (layerDataOfFeatures), made on the pool from the
// layer's data as it is when the records are at hand. Records are read first when the result
// carries them.
Task<LayerData> featuresLayer(MapViewState& map, LayerPtr layer, QList<int> indices,
                              bool withRecords) {
  if (withRecords) {
    Task<void> reading = ensureRecords(map, layer, indices);
    co_await std::move(reading);
  }
  // Taken after the wait for the records, since they may have been read into the layer during it.
  // The pool gets its own copy, so the layer can go on changing on the UI thread; a layer without
  // data gives an empty result.
  const LayerData data = layer->data ? *layer->data : LayerData();
  Awaited<LayerData> copying(onPool([data, indices] { return layerDataOfFeatures(data, indices); }),
                             &map);
  co_return co_await copying;
}

// The features as GeoJSON, every record read, written on the pool.
Task<QString> featuresText(MapViewState& map, LayerPtr layer, QList<int> indices) {
  Awaited<QString> writing(map.agentBridge()._completeFeaturesGeoJson(layer, indices), &map);
  co_return co_await writing;
}

// Wraps layer data that needs no GeoJSON parsing in the form addResult takes. An empty layer gives
// count 0 and a null data pointer.
ParsedResult parsedLayer(LayerData result) {
  ParsedResult r;
  // The count is read first because the next line moves the layer data away.
  r.collectionFeatureCount = result.featureCount;
  if (result.featureCount > 0) r.data = std::make_shared<LayerData>(std::move(result));
  return r;
}

// A polygon result's total area (LayerOperations::_totalResultAreaAsync).
Task<void> totalArea(MapViewState& map, std::shared_ptr<LayerData> data) {
  Awaited<void> totalling(LayerOperations::_totalResultAreaAsync(std::move(data), &map), &map);
  co_await totalling;
}

// A result collection read into layer data on the pool.
Task<ParsedResult> parsed(MapViewState& map, QString text) {
  Awaited<ParsedResult> parsing(onPool([text] { return LayerOperations::_parseResult(text); }),
                                &map);
  const ParsedResult r = co_await parsing;
  // The pointer is shared, not the data copied, so the totalling works on the same object that r
  // returns, and it is finished before a caller can add the layer.
  Task<void> totalling = totalArea(map, r.data);
  co_await std::move(totalling);
  co_return r;
}

// The result layer added on top of the list while the map is on screen.
std::optional<QString> addResult(MapViewState& map, const QString& name, const ParsedResult& r,
                                 const Json& metadata, const MapLayer& source) {
  // The screen may have closed during the waits. Callers then get no id: runJoin drops its answer,
  // while the convert, eliminate and split runs still report with a null id.
  if (!map.mounted()) return std::nullopt;
  return LayerOperations(map)._addParsedResultLayer(name, r, metadata, &source);
}

Json metadataOf(const char* operation, const Json& args) {
  return AgentBridgePart::_agentResultLayerMetadata(QString::fromUtf8(operation), args);
}

// ---- Measure --------------------------------------------------------------------------------

Task<JsonAnswer> runMeasure(MapViewState& map, QString layerId, QString scope) {
  // The run functions take their strings by value because the public method has returned, and its
  // references may be gone, by the time a wait ends.
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr layer = bridge._vectorById(layerId);
  if (!layer || !layer->data) co_return std::nullopt;
  Json out;
  // The status bar's basis for the layer, so that both give one figure.
  const AreaBasis basis = statusAreaBasis(*layer->data);
  // There are two sources for the features: the open edit session when it is editing this very
  // layer, otherwise the layer's stored data through the bridge's scope.
  EditSession* session = map.edit()._editSession.get();
  if (session && session->layer == layer) {
    // The edit session's working features: new and changed ones included, deleted ones not.
    const QList<int> indices = agentEditableFeatureIndices(*session, scope, layer->filterMask);
    if (indices.isEmpty()) co_return std::nullopt;
    // The test is on part of the lower-cased name, so "MultiPolygon" counts as well as "Polygon".
    // Polygons are measured straight from the session, with no GeoJSON and no wait.
    if (session->geometryType.toLower().contains(QStringLiteral("polygon"))) {
      out = measureEditableFeaturesForAgent(*session, indices, basis);
    } else {
      // The text is built before the wait starts, so edits made while the engine works don't
      // change what is measured.
      Awaited<QString> measuring(
          measureGeoJsonAsync(editableFeaturesToAgentGeoJson(*session, indices), basis), &map);
      out = Json::parse((co_await measuring).toStdString());
    }
  } else {
    const QList<int> indices = bridge._selectScope(*layer, scope);
    if (indices.isEmpty()) co_return std::nullopt;
    Task<QString> writing = featuresText(map, layer, indices);
    const QString text = co_await std::move(writing);
    Awaited<QString> measuring(measureGeoJsonAsync(text, basis), &map);
    out = Json::parse((co_await measuring).toStdString());
  }
  // Added after the measuring because `out` is replaced as a whole by the parsed result. The basis
  // was copied at the start, so the one reported is the one the areas were computed with, even if
  // the layer changed meanwhile.
  out["area_epsg"] = basis.planarEpsg;
  out["area_basis"] = areaBasisText(basis).toStdString();
  out["layer_id"] = layerId.toStdString();
  out["scope"] = scope.toStdString();
  co_return out;
}

// ---- Relate ---------------------------------------------------------------------------------

Task<JsonAnswer> runRelate(MapViewState& map, QString aId, QString bId, QString predicate,
                           QString scope) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr a = bridge._vectorById(aId);
  const LayerPtr b = bridge._vectorById(bId);
  if (!a || !b || !a->data || !b->data) co_return std::nullopt;
  // The scope narrows only the first layer; the second takes part with all its features.
  const QList<int> aIndices = bridge._selectScope(*a, scope);
  const QList<int> bIndices = allIndices(*b);
  if (aIndices.isEmpty() || bIndices.isEmpty()) co_return std::nullopt;
  // The names are copied before the first wait, so the answer carries those the layers had when
  // the call began.
  const QString aName = a->name, bName = b->name;
  // Records are left out because the predicate compares geometry and the answer carries no
  // attributes.
  Task<LayerData> readingA = featuresLayer(map, a, aIndices, false);
  const LayerData inA = co_await std::move(readingA);
  Task<LayerData> readingB = featuresLayer(map, b, bIndices, false);
  const LayerData inB = co_await std::move(readingB);
  Awaited<QString> relating(spatialRelateLayerDataAsync(inA, inB, predicate), &map);
  Json out = Json::parse((co_await relating).toStdString());
  // The engine lists positions among the features sent: the scope's own indices give them back
  // as the layer's feature indices ("selected" and "filtered" are not the layer from 0).
  if (Json* listed = out.contains("matched_indices") ? &out["matched_indices"] : nullptr;
      listed && listed->is_array()) {
    // With scope indices {4, 9, 12}, position 1 becomes 9. This relies on featuresLayer keeping
    // the order of aIndices.
    for (Json& position : *listed) {
      const qint64 k = position.get<qint64>();
      // The range check guards the lookup; a position outside the scope's list is left as the
      // engine gave it.
      if (k >= 0 && k < aIndices.size()) position = aIndices[k];
    }
  }
  out["a_layer"] = aName.toStdString();
  out["b_layer"] = bName.toStdString();
  co_return out;
}

// ---- Convert, eliminate, split --------------------------------------------------------------

Task<JsonAnswer> runConvert(MapViewState& map, QString layerId, QString mode) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr layer = bridge._vectorById(layerId);
  if (!layer || !layer->data) co_return std::nullopt;
  // The metadata is settled before the first wait, so it describes the layer the call was made on
  // and not one edited in the meantime. The other runs that make a layer keep the same order.
  Json args = Json::object();
  args["layer"] = identityOf(map, *layer);
  args["mode"] = mode.toStdString();
  const Json metadata = metadataOf("convert_geometry", args);
  Task<QString> writing = featuresText(map, layer, allIndices(*layer));
  const QString text = co_await std::move(writing);
  Awaited<QString> converting(convertGeometryGeoJsonAsync(text, mode), &map);
  // parsed() also waits for the total area, so the result is ready to be added when it comes back.
  Task<ParsedResult> reading = parsed(map, co_await converting);
  const ParsedResult result = co_await std::move(reading);
  const int count = result.collectionFeatureCount;
  // An empty result ends here, before a layer is added, so no empty layer appears in the list.
  if (count <= 0) co_return std::nullopt;
  const std::optional<QString> id =
      addResult(map, layer->name + QLatin1Char('_') + mode, result, metadata, *layer);
  Json out = Json::object();
  // The id may be null while the count is still positive: the conversion worked but no layer was
  // added.
  out["new_layer_id"] = idOrNull(id);
  out["result_feature_count"] = bridge._resultCount(id, count);
  out["mode"] = mode.toStdString();
  co_return out;
}

// Merges small polygons up to an area limit and adds the outcome as a new layer. Unlike the
// convert and split runs it exchanges layer data with the engine instead of text, and it reads the
// records because the result carries them.
Task<JsonAnswer> runEliminate(MapViewState& map, QString layerId, double maxAreaM2) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr layer = bridge._vectorById(layerId);
  if (!layer || !layer->data) co_return std::nullopt;
  // Thrown inside the coroutine, so the caller sees a failed future with this message rather than
  // an answer without a value.
  if (!layer->data->isPolygon())
    throw ToolStateError(QStringLiteral("碎图斑消除仅支持多边形图层。"));
  Json args = Json::object();
  args["layer"] = identityOf(map, *layer);
  args["max_area_m2"] = maxAreaM2;
  const Json metadata = metadataOf("eliminate", args);
  // The features cross to the engine as their arrays and the merged layer comes back the same
  // way (the GeoJSON path where the engine asks for it, with the same result).
  Task<LayerData> copying = featuresLayer(map, layer, allIndices(*layer), true);
  const LayerData in = co_await std::move(copying);
  Awaited<EliminatedLayer> eliminating(eliminateLayerDataAsync(in, maxAreaM2), &map);
  EliminatedLayer e = co_await eliminating;
  // Only the data member is moved out; the counts in `e` are still read below.
  ParsedResult result = parsedLayer(std::move(e.data));
  // Replaces the count parsedLayer took from the layer data with the engine's own collection
  // count, which decides below whether there is a result.
  result.collectionFeatureCount = e.collectionCount;
  const int count = result.collectionFeatureCount;
  if (count <= 0) co_return std::nullopt;
  const std::optional<QString> id =
      addResult(map, layer->name + QStringLiteral("_消除碎斑"), result, metadata, *layer);
  Json out = Json::object();
  out["new_layer_id"] = idOrNull(id);
  out["result_feature_count"] = bridge._resultCount(id, count);
  out["eliminated"] = e.eliminated;
  out["max_area_m2"] = maxAreaM2;
  co_return out;
}

// Cuts the features of one layer by those of another. Both layers go to the engine whole, as
// GeoJSON, and the new layer is derived from the first, which gives it its name and is passed as
// its source.
Task<JsonAnswer> runSplit(MapViewState& map, QString layerId, QString cutterId) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr layer = bridge._vectorById(layerId);
  const LayerPtr cutter = bridge._vectorById(cutterId);
  if (!layer || !cutter || !layer->data || !cutter->data) co_return std::nullopt;
  // Both identities are recorded, and both are taken before the first wait, because the result
  // depends on the cutter as much as on the target.
  Json args = Json::object();
  args["a_layer"] = identityOf(map, *layer);
  args["b_layer"] = identityOf(map, *cutter);
  args["op"] = "split";
  const Json metadata = metadataOf("merge_split", args);
  Task<QString> writingTargets = featuresText(map, layer, allIndices(*layer));
  // The targets are written in full before the cutters are started, so the two texts are not made
  // side by side.
  const QString targets = co_await std::move(writingTargets);
  Task<QString> writingCutters = featuresText(map, cutter, allIndices(*cutter));
  const QString cutters = co_await std::move(writingCutters);
  Awaited<QString> splitting(splitByLayerAsync(targets, cutters), &map);
  Task<ParsedResult> reading = parsed(map, co_await splitting);
  const ParsedResult result = co_await std::move(reading);
  const int count = result.collectionFeatureCount;
  // As in runConvert, a collection without features gives no answer and adds no layer.
  if (count <= 0) co_return std::nullopt;
  const std::optional<QString> id =
      addResult(map, layer->name + QStringLiteral("_分割"), result, metadata, *layer);
  Json out = Json::object();
  out["new_layer_id"] = idOrNull(id);
  out["result_feature_count"] = bridge._resultCount(id, count);
  co_return out;
}

// ---- Join and select by location -----------------------------------------------------------

Task<JsonAnswer> runJoin(MapViewState& map, QString aId, QString bId, QString predicate,
                         QStringList bFields) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr a = bridge._vectorById(aId);
  const LayerPtr b = bridge._vectorById(bId);
  if (!a || !b || !a->data || !b->data) co_return std::nullopt;
  // The wanted fields of the second layer go into the metadata as an array; an empty list is
  // recorded as [] and passed to the engine unchanged.
  Json fields = Json::array();
  for (const QString& f : bFields) fields.push_back(f.toStdString());
  Json args = Json::object();
  args["a_layer"] = identityOf(map, *a);
  args["b_layer"] = identityOf(map, *b);
  args["predicate"] = predicate.toStdString();
  args["b_fields"] = std::move(fields);
  const Json metadata = metadataOf("spatial_join", args);
  // Built before the waits, so renaming either layer during the join does not alter the result's
  // name.
  const QString name = a->name + QStringLiteral("_join_") + b->name;
  // Both sides are read with their records, since the joined layer carries attributes and not just
  // shapes.
  Task<LayerData> readingA = featuresLayer(map, a, allIndices(*a), true);
  const LayerData inA = co_await std::move(readingA);
  Task<LayerData> readingB = featuresLayer(map, b, allIndices(*b), true);
  const LayerData inB = co_await std::move(readingB);
  Awaited<JoinedLayer> joining(spatialJoinLayerDataAsync(inA, inB, predicate, bFields), &map);
  JoinedLayer joined = co_await joining;
  const int matched = joined.matched;
  // There is no check on the matches first: a join with matched = 0 is still offered as a layer
  // and answered if it gets an id.
  const std::optional<QString> id =
      addResult(map, name, parsedLayer(std::move(joined.layer)), metadata, *a);
  // Here the new layer is the answer, so without an id there is none, unlike the runs that report
  // a null id.
  if (!id) co_return std::nullopt;
  Json out = Json::object();
  out["new_layer_id"] = id->toStdString();
  out["matched"] = matched;
  out["predicate"] = predicate.toStdString();
  co_return out;
}

// Counts the features of the first layer that meet the predicate against the second and, on
// request, turns them into the first layer's filter. No result layer is made.
Task<JsonAnswer> runSelectByLocation(MapViewState& map, QString aId, QString bId, QString predicate,
                                     bool applyAsFilter) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr a = bridge._vectorById(aId);
  const LayerPtr b = bridge._vectorById(bId);
  if (!a || !b || !a->data || !b->data) co_return std::nullopt;
  // The whole layer is sent, so the engine's positions are already the layer's feature indices and
  // need no mapping back as in runRelate.
  Task<LayerData> readingA = featuresLayer(map, a, allIndices(*a), false);
  const LayerData inA = co_await std::move(readingA);
  Task<LayerData> readingB = featuresLayer(map, b, allIndices(*b), false);
  const LayerData inB = co_await std::move(readingB);
  // Every matching index, not the reported few: the filter marks them all.
  Awaited<QString> relating(spatialRelateLayerDataAsync(inA, inB, predicate, -1), &map);
  const Json relate = Json::parse((co_await relating).toStdString());
  // A missing key counts as 0 matches, which also keeps the filter from being applied.
  const int matched = relate.value("matched", 0);
  bool applied = false;
  // With no match the layer's present filter is left alone, rather than replaced by one that hides
  // everything.
  if (applyAsFilter && matched > 0 && map.mounted()) {
    // Sized by the copy that was compared, so it fits the returned positions. Five features with
    // matches [1, 3] give false, true, false, true, false.
    QList<bool> mask(inA.featureCount, false);
    if (const Json* listed = jsonField(relate, "matched_indices"); listed && listed->is_array()) {
      for (const Json& k : *listed) {
        const qint64 i = k.get<qint64>();
        // Positions outside the mask are passed over, so a stray one cannot write beyond it.
        if (i >= 0 && i < mask.size()) mask[i] = true;
      }
    }
    Json condition = Json::object();
    condition["op"] = "select_by_location";
    condition["predicate"] = predicate.toStdString();
    condition["b_layer"] = bId.toStdString();
    // The condition describes how the mask came about. The layer is named by id, so the bridge
    // looks it up afresh after the waits, and its return value decides what is reported as
    // applied.
    applied = bridge.applyFilter(aId, mask, Json::array({std::move(condition)}));
  }
  Json out = Json::object();
  out["matched"] = matched;
  out["total"] = relate.value("total", 0);
  out["predicate"] = predicate.toStdString();
  out["applied_as_filter"] = applied;
  co_return out;
}

}  // namespace

// The references are copied into the coroutine's own parameters during this call, so the caller's
// strings need not outlive it. The same holds for the methods below.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::measureLayer(const QString& layerId,
                                                                   const QString& scope) {
  return startJson(runMeasure(_map, layerId, scope));
}

// The scope applies to layerA only, and matched_indices in the answer refer to that layer's
// features.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::spatialRelateLayers(const QString& layerA,
                                                                          const QString& layerB,
                                                                          const QString& predicate,
                                                                          const QString& scope) {
  return startJson(runRelate(_map, layerA, layerB, predicate, scope));
}

QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::convertGeometry(const QString& layerId,
                                                                      const QString& mode) {
  return startJson(runConvert(_map, layerId, mode));
}

// Gives no value when the joined layer could not be added, even if features matched.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::spatialJoin(const QString& layerA,
                                                                  const QString& layerB,
                                                                  const QString& predicate,
                                                                  const QStringList& bFields) {
  return startJson(runJoin(_map, layerA, layerB, predicate, bFields));
}

// With applyAsFilter false the call only counts and the map stays as it is.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::selectByLocation(const QString& layerA,
                                                                       const QString& layerB,
                                                                       const QString& predicate,
                                                                       bool applyAsFilter) {
  return startJson(runSelectByLocation(_map, layerA, layerB, predicate, applyAsFilter));
}

// A layer that is not polygonal makes the future fail; an unknown id gives no value.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::eliminateLayer(const QString& layerId,
                                                                     double maxAreaM2) {
  return startJson(runEliminate(_map, layerId, maxAreaM2));
}

// Has no value if either layer is unknown or without data, or if the split yields no features.
QFuture<IndustryOpsPart::JsonAnswer> IndustryOpsPart::splitByLayer(const QString& layerId,
                                                                   const QString& cutterId) {
  return startJson(runSplit(_map, layerId, cutterId));
}

}  // namespace terrakit
