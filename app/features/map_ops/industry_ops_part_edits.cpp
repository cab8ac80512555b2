// One-shot feature edits for the assistant: the guarded unpack, change and commit of a whole
// layer, the replacement steps the geometry edits share, and adding, deleting and moving
// features; plus two read-throughs into the open edit session.
#include "core/agent/agent_tool.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/attribute_loader.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_edit_support.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace terrakit {

using namespace industry_ops;

namespace {

// Web Mercator's sphere radius; moveFeatureByMeters needs it because vertices are stored in
// Mercator radians, not metres.
constexpr double kEarthRadiusM = 6378137.0;
constexpr double kPi = std::numbers::pi;

}  // namespace

// ---- The guarded edit -----------------------------------------------------------------------

bool IndustryOpsPart::_editBaseCurrent(const EditBase& base) const {
  // The base stays current while the part is mounted, the id still finds this layer object, its
  // data object, serial and record revision are unchanged, and no edit session holds it. Callers
  // ask again after each wait, since the user may have changed the layer meanwhile.
  if (!_map.mounted() || !base.layer) return false;
  AgentBridgePart& bridge = _map.agentBridge();
  if (bridge._vectorById(base.layer->id) != base.layer) return false;
  const std::shared_ptr<LayerData>& now = base.layer->data;
  if (now != base.data || !now || now->serial() != base.serial ||
      now->recordRevision != base.recordRevision)
    return false;
  return !bridge._isLayerInEditSession(*base.layer);
}

// Opens every whole-layer edit: the EditBase it returns is what later _editBaseCurrent checks and
// the commit compare against. An empty answer refuses the edit: no such layer or data, an edit
// session open on it, a partly loaded layer, or a change while its records were read.
Task<std::optional<IndustryOpsPart::EditBase>> IndustryOpsPart::_beginFeatureEdit(QString layerId) {
  AgentBridgePart& bridge = _map.agentBridge();
  const std::shared_ptr<MapLayer> layer = bridge._vectorById(layerId);
  if (!layer || !layer->data) co_return std::nullopt;
  if (bridge._isLayerInEditSession(*layer)) co_return std::nullopt;
  // Packing what was loaded of a partly loaded layer would present it as the whole layer.
  if (layer->data->truncated) co_return std::nullopt;
  // Taken before the wait, so that a change made during the record read shows up as a mismatch in
  // the check after it.
  const EditBase base{layer, layer->data, layer->data->serial(), layer->data->recordRevision};
  // Every record is read first: an unread one would be packed as an empty record.
  const QList<int> all = allIndices(*layer);
  Awaited<void> read(_map.attributes()._ensureAttrsForIndicesAsync(layer, all), &_map);
  co_await read;
  if (!_editBaseCurrent(base)) co_return std::nullopt;
  LayerOperations::_throwIfRecordsMissing(*layer, all);
  co_return base;
}

// Gives the same list as _unpackAllFeaturesAsync, but in one pass on the calling thread.
QList<EditableFeature> IndustryOpsPart::_unpackAllFeatures(const LayerData& data) {
  QList<EditableFeature> out;
  out.reserve(data.featureCount);
  // The float64 source pairs: an untouched vertex is packed back exactly as it was read.
  const Float64Array* src = data.srcXY.size() == data.xy.size() ? &data.srcXY : nullptr;
  for (int i = 0; i < data.featureCount; ++i) out << unpackFeature(data, i, data.attrsAt(i), src);
  return out;
}

// Unpacks contiguous index ranges on the worker pool and joins them. Position i of the result is
// feature i of the layer, which the index-based edits depend on.
Task<QList<EditableFeature>> IndustryOpsPart::_unpackAllFeaturesAsync(
    std::shared_ptr<LayerData> data) {
  // A copy shares the arrays and records; writes in place on the UI thread detach from it.
  const LayerData snapshot = *data;
  const int n = snapshot.featureCount;
  // One range per 4096 features, at least one and at most one per pool thread. With 10000 features
  // and enough threads that gives two: 0 to 4999 and 5000 to 9999. An empty layer gets one empty
  // range.
  const int parts = std::clamp(n / 4096, 1, std::max(1, workPool().maxThreadCount()));
  QList<QFuture<QList<EditableFeature>>> pieces;
  for (int p = 0; p < parts; ++p) {
    const int begin = int(qint64(n) * p / parts), end = int(qint64(n) * (p + 1) / parts);
    pieces << onPool([snapshot, begin, end] {
      QList<EditableFeature> out;
      out.reserve(end - begin);
      const Float64Array* src =
          snapshot.srcXY.size() == snapshot.xy.size() ? &snapshot.srcXY : nullptr;
      for (int i = begin; i < end; ++i) out << unpackFeature(snapshot, i, snapshot.attrsAt(i), src);
      return out;
    });
  }
  QList<EditableFeature> out;
  out.reserve(n);
  // Awaited in the order they were started, not in the order they finish, so the features stay in
  // index order.
  for (const QFuture<QList<EditableFeature>>& piece : pieces) {
    Awaited<QList<EditableFeature>> unpacked(piece, &_map);
    out << co_await unpacked;
  }
  co_return out;
}

// Measures and packs the features into a new LayerData, then swaps it into the layer in one state
// change. The base is checked on entry and after each wait; a false answer means the layer was
// left as it was.
Task<bool> IndustryOpsPart::_commitFeatsToLayer(EditBase base, QList<EditableFeature> features,
                                                bool clearSelection) {
  if (!_editBaseCurrent(base)) co_return false;
  const LayerData& old = *base.data;
  // Existing columns keep their order and attribute names new to the layer go to the end: with
  // columns name and area, a feature carrying note gives name, area, note.
  QStringList fields = old.fieldNames;
  for (const EditableFeature& f : features) {
    for (auto it = f.attrs.cbegin(); it != f.attrs.cend(); ++it) {
      if (!fields.contains(it.key())) fields << it.key();
    }
  }
  const QString geometryType = old.geometryType;
  const qint64 epsg = old.epsg;
  const bool fallback = old.allowLocalPlanarFallback;
  Awaited<EditableLayerAreaMetadata> measuring(
      computeEditableLayerAreaMetadataAsync(features, 512, old.crsName, geometryType,
                                            old.recommendedAreaMode, int(epsg),
                                            old.sourceIsProjected),
      &_map);
  const EditableLayerAreaMetadata meta = co_await measuring;
  if (!_editBaseCurrent(base)) co_return false;
  Awaited<LayerData> packing(
      packEditableFeaturesAsync(features, fields, geometryType, epsg, meta, {}, fallback), &_map);
  auto data = std::make_shared<LayerData>(co_await packing);
  if (!_editBaseCurrent(base)) co_return false;
  // Runs only for a non-empty polygon layer whose packed data has no positive total yet.
  if (data->isPolygon() && !(data->geodesicAreaM2 > 0) && data->featureCount > 0) {
    // The ellipsoidal total the status bar shows, measured on a worker: without it the bar would
    // measure every feature on the UI thread.
    Awaited<double> total(computeLayerPolygonAreaM2Async(*data), &_map);
    const double m2 = co_await total;
    if (!_editBaseCurrent(base)) co_return false;
    if (std::isfinite(m2) && m2 > 0) data->geodesicAreaM2 = m2;
  }

  const std::shared_ptr<MapLayer> layer = base.layer;
  _map.setState([&] {
    // A new object replaces the old one instead of being written into it. Any other edit still
    // holding a base on the old data then fails _editBaseCurrent and gives up rather than
    // overwriting this result.
    layer->data = data;
    // What was derived from the old features does not fit the new ones; the label settings
    // themselves stay.
    layer->clearFilterAndClassify();
    layer->labelAnchors.reset();
    layer->labelTexts.reset();
    // Delete, merge and cut ask for this because they can remove features or shift the indices
    // behind them.
    if (clearSelection) _map.agentBridge()._clearSelectionForLayer(*layer);
    _map.layers().markChanged(LayerChange::data);
    // Every layer goes to the engine again, whatever the view.
    _map.render()._renderState.fedRect.reset();
  });
  // The file no longer holds what the map shows: closing asks about it.
  _map._markLayerChanged(*layer);
  _map.render()._pushStats();
  _map.render()._scheduleGpu();
  // Freeing a large list takes a while: a worker does it.
  (void)onPool([doomed = std::move(features)]() mutable { doomed = {}; });
  co_return true;
}

namespace {

// Runs begin, unpack, change and commit in that order and answers with the feature count after the
// change, or with nothing if a stage refused. The arguments are held by value because the
// coroutine outlives the call that started it.
Task<std::optional<int>> oneShot(IndustryOpsPart& part, QString layerId,
                                 IndustryOpsPart::FeatureChange change, bool clearSelection) {
  const std::optional<IndustryOpsPart::EditBase> base = co_await part._beginFeatureEdit(layerId);
  if (!base) co_return std::nullopt;
  QList<EditableFeature> features = co_await part._unpackAllFeaturesAsync(base->data);
  // The layer may have changed while it was unpacked.
  if (!part._editBaseCurrent(*base)) co_return std::nullopt;
  // Nothing is awaited between the check above and this call, so the change works on features that
  // still match the layer.
  change(features);
  const int count = int(features.size());
  const bool committed =
      co_await part._commitFeatsToLayer(*base, std::move(features), clearSelection);
  if (!committed) co_return std::nullopt;
  co_return count;
}

}  // namespace

// The change receives the full feature list and may edit, append or remove entries in place; it
// runs later, inside the task, so it must own whatever it captures.
QFuture<std::optional<int>> IndustryOpsPart::_applyOneShotEdit(const QString& layerId,
                                                               FeatureChange change,
                                                               bool clearSelection) {
  return startAnswer(oneShot(*this, layerId, std::move(change), clearSelection));
}

// ---- Replacement steps ----------------------------------------------------------------------

QString IndustryOpsPart::_featsFcWithIdx(const QList<EditableFeature>& features,
                                         const QList<int>& indices) {
  // Writes the chosen features as a collection for the engine, skipping indices outside the list.
  // Each one carries its list position, by which _collectReplacementsList assigns the output back
  // to its source.
  QList<std::pair<Json, Json>> out;
  for (int i : indices) {
    if (i < 0 || i >= features.size()) continue;
    const EditableFeature& f = features[i];
    Json properties = Json::object();
    for (auto it = f.attrs.cbegin(); it != f.attrs.cend(); ++it)
      properties[toStd(it.key())] = toStd(it.value());
    properties["_idx"] = i;
    out.append(std::pair<Json, Json>(_editableGeometryJson(f), std::move(properties)));
  }
  return _featureCollectionText(out);
}

namespace {

// Descends through nested coordinate arrays until it meets one that starts with two numbers, which
// is a position; the same walk therefore serves points, lines, polygons and multi-geometries.
// Further numbers such as a height are ignored.
void walkPositions(const Json& value, std::array<double, 4>& box, bool& any) {
  if (!value.is_array()) return;
  if (value.size() >= 2 && value[0].is_number() && value[1].is_number()) {
    const double lng = value[0].get<double>();
    // Mercator y grows without bound towards the poles; this latitude limit keeps it within about
    // plus or minus pi.
    const double lat = std::clamp(value[1].get<double>(), -85.05112878, 85.05112878);
    const double x = lng * kPi / 180.0;
    const double y = std::log(std::tan(lat * kPi / 360.0 + kPi / 4.0));
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
    any = true;
    return;
  }
  for (const Json& element : value) walkPositions(element, box, any);
}

}  // namespace

// Gives min x, min y, max x, max y in Mercator radians, the units of the packed feature boxes, so
// the two can be compared directly. Longitude 90 on the equator gives x = 1.5708, y = 0. There is
// no box without coordinates or without a single position.
std::optional<std::array<double, 4>> IndustryOpsPart::_geomBboxMerc(const Json& geometry) {
  if (!geometry.is_object()) return std::nullopt;
  const auto coords = geometry.find("coordinates");
  if (coords == geometry.end()) return std::nullopt;
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Starts inverted, so the first position sets all four sides.
  std::array<double, 4> box{inf, inf, -inf, -inf};
  bool any = false;
  walkPositions(*coords, box, any);
  if (!any) return std::nullopt;
  return box;
}

// Adds the engine's output features to the map under their source index. It appends, so several
// calls can fill one map, as the expand cut does. Features without a numeric _idx, without a
// geometry, or that do not convert to the layer's geometry type are passed over.
void IndustryOpsPart::_collectReplacementsList(const QString& collection, FeatureReplacements& out,
                                               const QString& geometryType) {
  const Json doc = Json::parse(collection.toStdString());
  const Json* features = jsonField(doc, "features");
  if (!features || !features->is_array()) return;
  for (const Json& feature : *features) {
    if (!feature.is_object()) continue;
    Json properties = feature.value("properties", Json::object());
    if (!properties.is_object()) properties = Json::object();
    const auto idx = properties.find("_idx");
    if (idx == properties.end() || !idx->is_number()) continue;
    const int index = int(idx->get<double>());
    properties.erase("_idx");
    const auto geometry = feature.find("geometry");
    if (geometry == feature.end() || geometry->is_null()) continue;
    AttrMap attrs;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      const Json& v = it.value();
      // Attributes are text: null becomes a null string, strings are taken without quotes, and
      // other values as their JSON text, so 12 becomes "12".
      attrs.insert(QString::fromStdString(it.key()),
                   v.is_null()     ? QString()
                   : v.is_string() ? QString::fromStdString(v.get<std::string>())
                                   : QString::fromStdString(v.dump()));
    }
    std::optional<EditableFeature> piece = _geometryToEditable(*geometry, geometryType, attrs);
    if (!piece) continue;
    // A feature cut in two arrives as two features with the same _idx, so its entry holds both
    // pieces.
    out[index].append(std::move(*piece));
  }
}

namespace {

// The feature with each polygon ring's closing vertex (a repeat of its first) left out: engine
// output is closed, packed rings need not be.
EditableFeature withoutClosingVertices(const EditableFeature& f) {
  if (!f.isPolygon()) return f;
  EditableFeature out = f;
  for (EditRing& ring : out.rings) {
    // A ring A, B, C, A becomes A, B, C; a ring of one vertex is left alone although its first and
    // last are the same.
    if (ring.size() > 1 && ring.first() == ring.last()) ring.removeLast();
  }
  return out;
}

}  // namespace

// Drops replacements that would put back the same feature and tells whether any remain. Only a
// single piece can count as unchanged: an empty list is a deletion and several pieces are a split,
// so both stay.
bool IndustryOpsPart::_removeUnchangedListReplacements(const QList<EditableFeature>& features,
                                                       FeatureReplacements& replacements) {
  for (auto it = replacements.begin(); it != replacements.end();) {
    const int i = it.key();
    if (i >= 0 && i < features.size() && it->size() == 1 &&
        editableFeatureLooksSame(withoutClosingVertices(it->first()),
                                 withoutClosingVertices(features[i]))) {
      it = replacements.erase(it);
    } else {
      ++it;
    }
  }
  return !replacements.isEmpty();
}

// No entry keeps the feature, an empty list deletes it, and pieces take its place in order. With
// features A, B, C and the replacements 0: none, 2: C1, C2, the result is B, C1, C2.
QList<EditableFeature> IndustryOpsPart::_rebuildWithReplacements(
    const QList<EditableFeature>& features, const FeatureReplacements& replacements) {
  QList<EditableFeature> out;
  out.reserve(features.size());
  for (qsizetype i = 0; i < features.size(); ++i) {
    const auto it = replacements.constFind(int(i));
    if (it == replacements.cend()) {
      out << features[i];
    } else {
      out << *it;
    }
  }
  return out;
}

// ---- Add, delete, move ----------------------------------------------------------------------

QFuture<std::optional<int>> IndustryOpsPart::addFeatureToLayer(const QString& layerId,
                                                               const Json& geometry,
                                                               const AttrMap& attrs) {
  // The geometry is converted before the edit starts, so one that does not fit the layer is
  // refused without reading or unpacking anything.
  const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(layerId);
  if (!layer || !layer->data) return QtFuture::makeReadyFuture(std::optional<int>());
  std::optional<EditableFeature> feature =
      _geometryToEditable(geometry, layer->data->geometryType, attrs);
  if (!feature) return QtFuture::makeReadyFuture(std::optional<int>());
  return _applyOneShotEdit(layerId, [f = *feature](QList<EditableFeature>& list) { list << f; })
      .then([](std::optional<int> count) -> std::optional<int> {
        // The feature was appended, so its index is the last one: a layer of 10 features comes
        // back with a count of 11, and the answer is 10.
        if (!count) return std::nullopt;
        return *count - 1;
      });
}

QFuture<std::optional<int>> IndustryOpsPart::deleteFeatures(const QString& layerId,
                                                            const QList<int>& indices) {
  if (!_map.agentBridge()._vectorById(layerId))
    return QtFuture::makeReadyFuture(std::optional<int>());
  QList<int> order = indices;
  // Highest index first, each once: removing 3 and then 1 hits the intended features, while
  // removing 1 first would move feature 3 to position 2.
  std::sort(order.begin(), order.end(), std::greater<int>());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  // Shared because the change runs inside the task and the answer is formed after it; indices out
  // of range are not counted.
  auto removed = std::make_shared<int>(0);
  return _applyOneShotEdit(
             layerId,
             [order, removed](QList<EditableFeature>& list) {
               for (int i : order) {
                 if (i < 0 || i >= list.size()) continue;
                 list.removeAt(i);
                 ++*removed;
               }
             },
             /*clearSelection=*/true)
      .then([removed](std::optional<int> count) -> std::optional<int> {
        if (!count) return std::nullopt;
        return *removed;
      });
}

// Turns the metre offsets into Mercator radians at the feature's latitude and adds them to its
// vertices. One scale, taken at the centre of its box, serves the whole feature, so its shape on
// the map does not change.
QFuture<bool> IndustryOpsPart::moveFeatureByMeters(const QString& layerId, int index, double dxM,
                                                   double dyM) {
  const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(layerId);
  // Each feature has four box values, so index 2 reads positions 8 to 11 and needs at least 12.
  if (!layer || !layer->data || index < 0 || index >= layer->data->featureCount ||
      4 * qsizetype(index) + 3 >= layer->data->featureBboxes.size() || !std::isfinite(dxM) ||
      !std::isfinite(dyM))
    return QtFuture::makeReadyFuture(false);
  const Float32Array& boxes = layer->data->featureBboxes;
  const double cy = (double(boxes[4 * index + 1]) + double(boxes[4 * index + 3])) / 2.0;
  const double lat = std::atan(std::sinh(cy));
  // Mercator stretches lengths by 1/cos(latitude). At 60 degrees the cosine is 0.5, so 1000 m
  // become 1000 / 3189068.5, about 0.000314 radians, twice the equator's value. The lower limit
  // keeps the divisor above zero near the poles.
  const double s = std::max(std::min(std::abs(std::cos(lat)), 1.0), 1e-6) * kEarthRadiusM;
  const double dx = dxM / s, dy = dyM / s;
  return _applyOneShotEdit(layerId,
                           [index, dx, dy](QList<EditableFeature>& list) {
                             if (index >= list.size()) return;
                             // Holes and further parts are rings of the same list, so they move
                             // along with the outline.
                             for (EditRing& ring : list[index].rings) {
                               for (EditPoint& p : ring) p.moveTo(p.x() + dx, p.y() + dy);
                             }
                           })
      .then([](std::optional<int> count) { return count.has_value(); });
}

// ---- The open session -----------------------------------------------------------------------

std::optional<Json> IndustryOpsPart::editHistory(const QString& layerId) const {
  // Answers only for the layer the open session belongs to; without a session, or with one on
  // another layer, there is no history to give.
  const std::shared_ptr<EditSession>& session = _map.edit()._editSession;
  if (!session || !session->layer || session->layer->id != layerId) return std::nullopt;
  Json undo = Json::array(), redo = Json::array();
  for (const QString& label : session->undoHistoryLabels()) undo.push_back(toStd(label));
  for (const QString& label : session->redoHistoryLabels()) redo.push_back(toStd(label));
  Json out = Json::object();
  out["undo"] = std::move(undo);
  out["redo"] = std::move(redo);
  out["can_undo"] = session->dirty();
  out["can_redo"] = session->canRedo();
  out["dirty"] = session->dirty();
  return out;
}

// Goes through the same step as the edit part's own sketching, with its toast turned off; the
// caller learns the outcome from the returned value.
bool IndustryOpsPart::addPreciseSketchPoint(double distanceM, double angleDeg) {
  return _map.edit()._appendPreciseSketchPoint(distanceM, angleDeg, /*showToast=*/false);
}

}  // namespace terrakit
