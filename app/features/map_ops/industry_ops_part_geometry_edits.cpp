// Geometry edits for the assistant: merging, cutting and hole filling of a layer's applied
// features (one-shot edits), parts and holes inside the open edit session, and polygons built
// from coordinate groups.
#include "core/mivo/mivo_native.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_geojson.h"
#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/editing/parts_and_holes.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_edit_support.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "screen/editing/map_edit_part.h"

#include <algorithm>
#include <functional>

namespace terrakit {

using namespace industry_ops;

namespace {

using JsonAnswer = std::optional<Json>;

// The ready, empty answer for requests refused before any task is started.
QFuture<JsonAnswer> noAnswer() { return QtFuture::makeReadyFuture(JsonAnswer()); }

// The engine operations take collections, so the cutter travels as the single feature of one,
// without properties.
QString wrapCutter(const Json& cutter) {
  return _featureCollectionText({{cutter, Json::object()}});
}

// The packed box of feature i meets `box` (edges count).
bool packedBoxMeets(const LayerData& data, int i, const std::array<double, 4>& box) {
  // Four values per feature; one whose box is not there counts as not meeting.
  if (4 * qsizetype(i) + 3 >= data.featureBboxes.size()) return false;
  const float* b = data.featureBboxes.constData() + 4 * i;
  // Both boxes are in Mercator radians, min x, min y, max x, max y. They meet when they overlap on
  // both axes: x ranges 0 to 1 and 1 to 2 share an edge and count. This only narrows the
  // candidates; the engine decides on the real shapes.
  return double(b[0]) <= box[2] && double(b[2]) >= box[0] && double(b[1]) <= box[3] &&
         double(b[3]) >= box[1];
}

// Every index of `indices` that received no output deleted.
void deleteWithoutOutput(const QList<int>& indices,
                         IndustryOpsPart::FeatureReplacements& replacements) {
  for (int i : indices) {
    // The empty list makes _rebuildWithReplacements drop the feature; without an entry it would be
    // kept whole.
    if (!replacements.contains(i)) replacements.insert(i, {});
  }
}

}  // namespace

// ---- Merge ----------------------------------------------------------------------------------

QFuture<QString> IndustryOpsPart::_strictUnionAsync(const QString& collection,
                                                    const Json& properties) {
  // Unites all features of the collection into one that carries the given properties. Strict means
  // that an input that does not convert or a union step that fails throws, so no feature goes
  // missing from the result unnoticed; _mergeTask catches this and leaves the layer alone.
  return geom_ops::runGeomOp([collection, properties]() -> QString {
    using namespace geom_ops;
    const Json features = featuresOf(decodeCollection(collection));
    MivoNative& m = MivoNative::instance();
    QList<QString> wkts;
    // Counts from 1, for the position named in the error message.
    int k = 0;
    for (const Json& f : features) {
      ++k;
      const Json& g = geometryOf(f);
      std::optional<QString> wkt = g.is_null() ? std::nullopt : geometryToWkt(m, g);
      if (!wkt) throw MivoError(QStringLiteral("第 %1 个要素的几何无法转换").arg(k));
      wkts << *wkt;
    }
    if (wkts.isEmpty()) throw MivoError(QStringLiteral("没有可合并的要素"));
    // All shapes go into one geometry collection so that a single unary union can dissolve them
    // together; the pairwise way below is taken only if that fails.
    QString bag = QStringLiteral("GEOMETRYCOLLECTION(") + wkts.join(u',') + u')';
    std::optional<QString> merged = _try([&] { return m.unaryUnion(bag); });
    if (!merged) {
      // Pairwise, every step required: a failed step would leave its feature out.
      QString acc = wkts.first();
      for (qsizetype i = 1; i < wkts.size(); ++i) {
        const std::optional<QString> next = _try([&] { return m.union_(acc, wkts[i]); });
        if (!next) throw MivoError(QStringLiteral("第 %1 个要素合并失败").arg(i + 1));
        acc = *next;
      }
      // A last pass over the accumulated shape. It is optional: if it fails, the pairwise result
      // already covers every feature and is used as it is.
      merged = _try([&] { return m.unaryUnion(acc); }).value_or(acc);
    }
    std::optional<Json> geometry = wktToGeometry(m, *merged);
    if (!geometry) throw MivoError(QStringLiteral("合并结果无法转换"));
    return collectionText(Json::array({featureJson(properties, std::move(*geometry))}));
  });
}

QFuture<JsonAnswer> IndustryOpsPart::mergeFeatures(const QString& layerId,
                                                   const QList<int>& indices,
                                                   std::optional<int> keepAttrsOf) {
  return startAnswer(_mergeTask(layerId, indices, keepAttrsOf));
}

// Replaces the chosen features with their union, appended at the end of the layer. With indices 4,
// 2 and 9 of a layer of 10, the three go and one comes, so merged_count is 3 and new_feature_count
// is 8.
Task<JsonAnswer> IndustryOpsPart::_mergeTask(QString layerId, QList<int> indices,
                                             std::optional<int> keepAttrsOf) {
  const std::shared_ptr<MapLayer> layer = _map.agentBridge()._vectorById(layerId);
  if (!layer || !layer->data) co_return std::nullopt;
  QList<int> kept;
  for (int i : indices) {
    // Indices outside the layer are dropped first, and fewer than two left is refused before any
    // record is read.
    if (i >= 0 && i < layer->data->featureCount) kept << i;
  }
  if (kept.size() < 2) co_return std::nullopt;
  const std::optional<EditBase> base = co_await _beginFeatureEdit(layerId);
  if (!base) co_return std::nullopt;
  // The reference stays valid across the waits because base shares ownership of this data, even if
  // the layer gets new data meanwhile.
  const LayerData& data = *base->data;
  // Attributes come from the requested feature only if it takes part in the merge, otherwise from
  // the first one kept: with 4, 2 and 9, asking for 2 takes 2, and asking for 7 takes 4.
  const int source = keepAttrsOf && kept.contains(*keepAttrsOf) ? *keepAttrsOf : kept.first();
  const AttrMap attrs = data.attrsAt(source) ? *data.attrsAt(source) : AttrMap();
  Json properties = Json::object();
  for (auto it = attrs.cbegin(); it != attrs.cend(); ++it)
    properties[toStd(it.key())] = toStd(it.value());

  QList<EditableFeature> features = co_await _unpackAllFeaturesAsync(base->data);
  if (!_editBaseCurrent(*base)) co_return std::nullopt;
  QString united;
  try {
    Awaited<QString> merging(_strictUnionAsync(_featsFcWithIdx(features, kept), properties), &_map);
    united = co_await merging;
  } catch (...) {
    // An input that does not convert, or a failed union: nothing is merged.
    co_return std::nullopt;
  }
  // With exceptions off, text that does not parse gives a discarded value instead of throwing out
  // of the task.
  const Json doc = Json::parse(united.toStdString(), nullptr, /*allow_exceptions=*/false);
  const Json* out = jsonField(doc, "features");
  if (!out || !out->is_array() || out->empty() || !(*out)[0].is_object()) co_return std::nullopt;
  const auto geometry = (*out)[0].find("geometry");
  if (geometry == (*out)[0].end() || geometry->is_null()) co_return std::nullopt;
  std::optional<EditableFeature> merged = _geometryToEditable(*geometry, data.geometryType, attrs);
  // A union that does not fit the layer is no merge: the layer stays as it was.
  if (!merged) co_return std::nullopt;

  QList<int> order = kept;
  // Removed from the highest index down, so the positions still to be removed do not shift; the
  // merged feature is appended only after that.
  std::sort(order.begin(), order.end(), std::greater<int>());
  order.erase(std::unique(order.begin(), order.end()), order.end());
  for (int i : order) features.removeAt(i);
  features << *merged;
  const int count = int(features.size());
  const bool committed = co_await _commitFeatsToLayer(*base, std::move(features), true);
  if (!committed) co_return std::nullopt;
  co_return Json{{"merged_count", int(kept.size())}, {"new_feature_count", count}};
}

// ---- Cut ------------------------------------------------------------------------------------

QFuture<JsonAnswer> IndustryOpsPart::geometryCut(const QString& layerId, const QString& op,
                                                 const Json& cutter,
                                                 const std::optional<QList<int>>& indices) {
  static const QStringList kWords{"erase",      "hole",       "clip",   "local_clip", "layer_clip",
                                  "split_poly", "split_line", "expand", "shrink"};
  // An unknown word is refused rather than taken for an erase.
  if (!kWords.contains(op)) return noAnswer();
  // These two words work on one chosen polygon: expand grows it and treats the other polygons as
  // neighbours, so exactly one index is required.
  if ((op == u"expand" || op == u"shrink") && (!indices || indices->size() != 1)) return noAnswer();
  return startAnswer(_cutTask(layerId, op, cutter, indices));
}

// Picks the target polygons, has the engine cut them, gathers the output by source index and
// commits the rebuilt list. There is no answer if the edit is refused, no target or cutter box is
// found, nothing changes, or the layer changes meanwhile.
Task<JsonAnswer> IndustryOpsPart::_cutTask(QString layerId, QString op, Json cutter,
                                           std::optional<QList<int>> indices) {
  const std::optional<EditBase> base = co_await _beginFeatureEdit(layerId);
  if (!base) co_return std::nullopt;
  const LayerData& data = *base->data;
  QList<EditableFeature> features = co_await _unpackAllFeaturesAsync(base->data);
  if (!_editBaseCurrent(*base)) co_return std::nullopt;
  const QString cutters = wrapCutter(cutter);
  const std::optional<std::array<double, 4>> box = _geomBboxMerc(cutter);
  const bool layerClip = op == u"layer_clip";

  // Only polygons are ever cut; lines and points in the list pass through unchanged.
  QList<int> polygons;
  for (int i = 0; i < features.size(); ++i) {
    if (features[i].isPolygon()) polygons << i;
  }
  QList<int> targets;
  // Without indices, the polygons whose box meets the cutter's are taken. layer_clip does this
  // even when indices are given, because it concerns the whole layer.
  if (!indices || layerClip) {
    if (!box) co_return std::nullopt;
    for (int i : polygons) {
      if (packedBoxMeets(data, i, *box)) targets << i;
    }
  } else {
    for (int i : *indices) {
      // Each polygon is taken once, even if its index is repeated; other indices are ignored.
      if (i >= 0 && i < features.size() && features[i].isPolygon() && !targets.contains(i))
        targets << i;
    }
  }
  // layer_clip goes on without targets: a cutter that meets no polygon leaves nothing inside it,
  // so all polygons are deleted below.
  if (targets.isEmpty() && !layerClip) co_return std::nullopt;
  if (!box) co_return std::nullopt;

  const QString geometryType = data.geometryType;
  FeatureReplacements replacements;
  int affected = int(targets.size());
  const auto collect = [&](const QString& text) {
    _collectReplacementsList(text, replacements, geometryType);
  };
  if (op == u"expand") {
    // The chosen polygon becomes its union with the cutter, and the cutter's area is then erased
    // from the other polygons whose boxes it meets, so the added ground does not overlap them.
    Awaited<QString> grown(cutterOpAsync(_featsFcWithIdx(features, targets), cutters, "union"),
                           &_map);
    collect(co_await grown);
    QList<int> neighbours;
    for (int i : polygons) {
      if (i != targets.first() && packedBoxMeets(data, i, *box)) neighbours << i;
    }
    if (!neighbours.isEmpty()) {
      Awaited<QString> erased(eraseAsync(_featsFcWithIdx(features, neighbours), cutters), &_map);
      collect(co_await erased);
      // A neighbour lying wholly under the cutter has nothing left and goes.
      deleteWithoutOutput(neighbours, replacements);
    }
    // Counts the neighbours sent to the engine plus the grown polygon: two neighbours give 3.
    affected = int(neighbours.size()) + 1;
  } else if (op == u"shrink" || op == u"erase" || op == u"hole") {
    Awaited<QString> erased(eraseAsync(_featsFcWithIdx(features, targets), cutters), &_map);
    collect(co_await erased);
    // A polygon the cutter covers completely comes back without output and is deleted rather than
    // kept.
    deleteWithoutOutput(targets, replacements);
  } else if (op == u"clip" || op == u"local_clip" || layerClip) {
    const QString fc =
        targets.isEmpty() ? geom_ops::emptyCollectionText() : _featsFcWithIdx(features, targets);
    Awaited<QString> clipped(clipGeoJsonAsync(fc, cutters), &_map);
    collect(co_await clipped);
    // With clip and local_clip, a target that got no output keeps its old shape. layer_clip
    // deletes every polygon without output, including those whose box never met the cutter, and so
    // reports all polygons as affected.
    if (layerClip) {
      deleteWithoutOutput(polygons, replacements);
      affected = int(polygons.size());
    }
  } else {
    // Leaves split_poly and split_line, whose word is handed to the engine as it is. A target
    // without output stays as it was.
    Awaited<QString> split(cutterOpAsync(_featsFcWithIdx(features, targets), cutters, op), &_map);
    collect(co_await split);
  }

  // If the output equals the input everywhere there is nothing to commit, so the layer is not
  // marked as changed and the caller gets no answer.
  if (!_removeUnchangedListReplacements(features, replacements)) co_return std::nullopt;
  QList<EditableFeature> rebuilt = _rebuildWithReplacements(features, replacements);
  const int count = int(rebuilt.size());
  const bool committed = co_await _commitFeatsToLayer(*base, std::move(rebuilt), true);
  if (!committed) co_return std::nullopt;
  co_return Json{{"affected", affected}, {"result_count", count}, {"op", toStd(op)}};
}

// ---- Holes ----------------------------------------------------------------------------------

QFuture<JsonAnswer> IndustryOpsPart::fillHoles(const QString& layerId,
                                               const std::optional<QList<int>>& indices) {
  // Without indices, every polygon of the layer is treated.
  return startAnswer(_fillHolesTask(layerId, indices));
}

// Rebuilds each chosen polygon from its non-hole rings and commits once at the end. Rings outer,
// hole, outer, hole become outer, outer, so multipart polygons keep all their parts.
Task<JsonAnswer> IndustryOpsPart::_fillHolesTask(QString layerId,
                                                 std::optional<QList<int>> indices) {
  const std::optional<EditBase> base = co_await _beginFeatureEdit(layerId);
  if (!base) co_return std::nullopt;
  QList<EditableFeature> features = co_await _unpackAllFeaturesAsync(base->data);
  if (!_editBaseCurrent(*base)) co_return std::nullopt;
  QList<int> targets;
  if (indices) {
    targets = *indices;
  } else {
    for (int i = 0; i < features.size(); ++i) targets << i;
  }
  int filled = 0;
  for (int i : targets) {
    // Indices out of range and features that are not polygons are skipped and not counted.
    if (i < 0 || i >= features.size() || !features[i].isPolygon()) continue;
    const EditableFeature& f = features[i];
    QList<EditRing> rings;
    for (qsizetype r = 0; r < f.rings.size(); ++r) {
      if (!f.holeAt(r)) rings << f.rings[r];
    }
    // No ring was dropped, so there was no hole. This also keeps a repeated index from counting
    // twice, since its holes are gone by the second visit.
    if (rings.size() == f.rings.size()) continue;
    const QList<bool> flags(rings.size(), false);
    // All remaining rings are outlines, hence the flags are all false; attributes and source index
    // carry over.
    features[i] = EditableFeature(f.geometryType, rings, flags, f.attrs, f.srcIndex, f.srcIndex);
    ++filled;
  }
  // Nothing filled means no commit: the layer stays untouched and the answer is a count of 0.
  if (filled > 0) {
    const bool committed = co_await _commitFeatsToLayer(*base, std::move(features));
    if (!committed) co_return std::nullopt;
  }
  co_return Json{{"filled", filled}};
}

// ---- Parts and holes in the open session ----------------------------------------------------

QFuture<JsonAnswer> IndustryOpsPart::manageGeometryParts(const QString& layerId,
                                                         const QString& action, int featureIndex,
                                                         std::optional<int> holeIndex) {
  // Works on the open session's features, while the one-shot edits refuse a layer that is in a
  // session. The change is made at once, without a task, so the returned future is already
  // finished.
  MapEditPart& edit = _map.edit();
  const std::shared_ptr<EditSession> session = edit._editSession;
  // A running geometry operation or apply of the session would act on shifted indices.
  if (!session || !session->layer || session->layer->id != layerId || !session->isPolygon() ||
      edit._editBusy || featureIndex < 0 || featureIndex >= session->working.length())
    return noAnswer();
  // A copy, because the command applied below replaces this entry of the working list.
  const EditableFeature current = session->working[featureIndex];
  if (!current.isPolygon()) return noAnswer();

  QList<EditableFeature> replacement;
  QString label;
  Json out = Json::object();
  out["action"] = toStd(action);
  if (action == u"explode_parts") {
    replacement = explodeEditableParts(current);
    // A polygon of a single part has nothing to take apart, so it is refused rather than replaced
    // by itself.
    if (replacement.size() < 2) return noAnswer();
    label = QStringLiteral("拆分部件");
  } else if (action == u"delete_hole") {
    if (!holeIndex) return noAnswer();
    const std::optional<EditableFeature> without = removeEditableHole(current, *holeIndex);
    if (!without) return noAnswer();
    replacement = {*without};
    label = QStringLiteral("删除洞");
  } else {
    return noAnswer();
  }
  const int parts = int(replacement.size());
  QMap<int, QList<EditableFeature>> replacements;
  replacements.insert(featureIndex, std::move(replacement));
  _map.setState([&] {
    // Goes in as one labelled command of the session, so all the pieces of an exploded feature
    // belong to a single step.
    session->apply(std::make_unique<ReplaceFeaturesCmd>(std::move(replacements), label));
    _map.layers().markChanged(LayerChange::editSession);
    _map.render()._renderState.fedRect.reset();
  });
  _map.render()._scheduleGpu();
  out["updated"] = action == u"explode_parts" ? parts : 1;
  out["feature_index"] = featureIndex;
  if (action == u"explode_parts") {
    out["part_count"] = parts;
  } else {
    out["hole_index"] = *holeIndex;
  }
  // Read after the command was applied, so it includes the pieces that were added.
  out["feature_count"] = session->working.length();
  return QtFuture::makeReadyFuture(JsonAnswer(std::move(out)));
}

// ---- Polygons from coordinates --------------------------------------------------------------

QFuture<JsonAnswer> IndustryOpsPart::buildPolygonsFromCoords(
    const QList<QList<QList<double>>>& groups, const QList<Json>& attrs, int sourceEpsg) {
  return startAnswer(_polygonsFromCoordsTask(groups, attrs, sourceEpsg));
}

// Turns coordinate groups into polygon features and adds them as a new result layer. No existing
// layer is edited, so there is no EditBase; being mounted is the only condition checked after the
// transformation.
Task<JsonAnswer> IndustryOpsPart::_polygonsFromCoordsTask(QList<QList<QList<double>>> groups,
                                                          QList<Json> attrs, int sourceEpsg) {
  const CoordRings prepared = prepareCoordRings(groups);
  if (prepared.rings.isEmpty()) co_return std::nullopt;
  QList<CoordRing> rings = prepared.rings;
  // EPSG 4326 is already longitude and latitude, as GeoJSON expects, so only other systems are
  // transformed.
  if (sourceEpsg != 4326) {
    Awaited<QList<CoordRing>> moved(transformPolygonsAsync(rings, sourceEpsg), &_map);
    rings = co_await moved;
  }
  if (!_map.mounted()) co_return std::nullopt;
  int skipped = prepared.skipped;
  Json features = Json::array();
  for (qsizetype k = 0; k < rings.size(); ++k) {
    // Two points or fewer enclose no area; the ring is left out and added to those already skipped
    // in preparation.
    if (rings[k].size() <= 2) {
      ++skipped;
      continue;
    }
    Json ring = Json::array();
    for (const QList<double>& p : rings[k]) {
      // Only the first two values of a point are used; points with fewer are left out.
      if (p.size() >= 2) ring.push_back(Json::array({p[0], p[1]}));
    }
    // Preparation may leave groups out, so ring k need not come from group k. The index list leads
    // back to the source group and its attributes; without a match or an attribute object the
    // polygon gets empty properties.
    const int group = k < prepared.indices.size() ? prepared.indices[k] : -1;
    Json properties = group >= 0 && group < attrs.size() && attrs[group].is_object()
                          ? attrs[group]
                          : Json::object();
    features.push_back(
        Json{{"type", "Feature"},
             {"properties", std::move(properties)},
             {"geometry", Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}}}});
  }
  const int count = int(features.size());
  // No usable ring means no layer is created.
  if (count == 0) co_return std::nullopt;
  // The coordinates are recorded as they were given, before preparation and transformation,
  // together with the EPSG code and attributes, as the arguments in the new layer's metadata.
  Json polygons = Json::array();
  for (const auto& g : groups) {
    Json group = Json::array();
    for (const auto& p : g) group.push_back(Json(std::vector<double>(p.begin(), p.end())));
    polygons.push_back(std::move(group));
  }
  Json attrList = Json::array();
  for (const Json& a : attrs) attrList.push_back(a);
  const Json args{{"source_epsg", sourceEpsg}, {"polygons", polygons}, {"attrs", attrList}};
  const std::optional<QString> id = _map.agentBridge()._addResultLayer(
      QStringLiteral("坐标导入"),
      QString::fromStdString(Json{{"type", "FeatureCollection"}, {"features", features}}.dump()),
      AgentBridgePart::_agentResultLayerMetadata(QStringLiteral("import_coordinate_table"), args));
  if (!id) co_return std::nullopt;
  co_return Json{{"new_layer_id", toStd(*id)}, {"polygon_count", count}, {"skipped", skipped}};
}

}  // namespace terrakit
