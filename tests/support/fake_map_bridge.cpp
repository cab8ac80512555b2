/*
 * Acts as the open map for the assistant's tools, holding everything in plain lists that a test
 * may also edit directly. Operations look an entry up by id, then change the stored state or,
 * where a switch says so, report success and leave it alone. Camera moves take a detour:
 * zoomToBounds only stores a pending view, and later snapshot() calls count down and put it in
 * place, so a caller sees the move by reading again. snapshot() hands out a copy with the active
 * and selected flags worked out from the stored ids. The operations that return futures return
 * finished ones, so no event loop is needed.
 */
#include "support/fake_map_bridge.h"

#include "features/layers/label_style.h"

#include <algorithm>
#include <cmath>

namespace terrakit::test {

// The returned reference points into `layers`, so finish editing the entry through it before the
// list is changed again.
LayerSummary& FakeMapBridge::addLayer(const QString& id, const QString& name, const QString& kind,
                                      const QString& geometryType) {
  LayerSummary s;
  // Only the exact word "tile" swaps the id for the name; an unknown kind gets the "Tile" geometry
  // type below but keeps the id it was given.
  s.id = kind == QLatin1String("tile") ? name : id;
  s.name = name;
  if (kind == QLatin1String("vector")) {
    s.geometryType = geometryType;
    s.featureCount = 3;
    s.epsg = 4326;
    s.color = QStringLiteral("#3388FF");
    s.fieldNames = {QStringLiteral("name")};
    // The order is west, south, east, north. featureCenter halves these sums, so each feature of a
    // default vector layer is centred at about 116.05, 39.05.
    s.boundsWgs84 = BoundsWgs84{116, 39, 116.1, 39.1};
  } else if (kind == QLatin1String("raster")) {
    s.geometryType = QStringLiteral("Raster");
  } else {
    s.geometryType = QStringLiteral("Tile");
  }
  s.metadata = Json::object();
  layers.append(s);
  return layers.last();
}

// The first match wins if ids repeat. The pointer goes stale once `layers` gains, loses or moves
// an entry, so look the entry up again after such a change.
LayerSummary* FakeMapBridge::layer(const QString& id) {
  for (LayerSummary& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// Reading the map is also what moves time on for a pending view. With viewportReadsToLand = 2, the
// two snapshots after a zoom still show the old view and the third shows the target; with 0 the
// very next one does.
MapSnapshot FakeMapBridge::snapshot() {
  ++snapshotCount;
  // The switch is tested on each read, so clearing it after a zoom holds the view back, and
  // setting it again lets the countdown go on.
  if (_pendingViewport && viewportReadsToLand) {
    if (_readsLeft <= 0) {
      viewport = _pendingViewport;
      _pendingViewport.reset();
    } else {
      --_readsLeft;
    }
  }
  MapSnapshot s;
  s.layers = layers;
  // The flags are written on the copy only, and they replace whatever a test put into the stored
  // entries' own `active` and `selected`.
  for (LayerSummary& l : s.layers) {
    l.active = activeLayerId && l.id == *activeLayerId;
    l.selected = selectedLayerIds.contains(l.id);
  }
  s.viewport = viewport;
  s.selection = selection;
  s.baseMaps = baseMapList;
  s.backgroundColor = backgroundColor;
  s.activeLayerId = activeLayerId;
  s.selectedLayerIds = selectedLayerIds;
  s.markers = markerList;
  return s;
}

// Activating a layer also makes it the only selected one in the panel. The id is checked before
// the ignore switch, so an unknown id fails either way.
bool FakeMapBridge::setActiveLayer(const QString& id) {
  if (!layer(id)) return false;
  if (ignoreActiveLayer) return true;
  activeLayerId = id;
  selectedLayerIds = {id};
  return true;
}

bool FakeMapBridge::setLayerVisible(const QString& id, bool visible) {
  // Recorded before the lookup, so calls for unknown or refused ids show up in the list too.
  visibilityCalls << id + (visible ? QStringLiteral("=true") : QStringLiteral("=false"));
  LayerSummary* l = layer(id);
  // Refusal is tested first: an id present in both sets answers false.
  if (!l || refuseVisibilityIds.contains(id)) return false;
  if (!ignoreVisibilityIds.contains(id)) l->visible = visible;
  return true;
}

void FakeMapBridge::zoomToBounds(const QList<double>& bounds) {
  // A list that is too short is dropped and an earlier pending move stays in force.
  if (bounds.size() < 4) return;
  ViewportInfo v;
  v.boundsWgs84 = {bounds[0], bounds[1], bounds[2], bounds[3]};
  v.centerLng = (bounds[0] + bounds[2]) / 2;
  v.centerLat = (bounds[1] + bounds[3]) / 2;
  // `viewport` itself is left alone here; snapshot() makes the switch. A second zoom before
  // landing replaces the target and starts the countdown afresh.
  _pendingViewport = v;
  _readsLeft = viewportReadsToLand.value_or(0);
}

bool FakeMapBridge::zoomToLayer(const QString& id) {
  const LayerSummary* l = layer(id);
  // A current view is required as well as bounds, so with `viewport` unset the answer is false
  // even when ignoreZoomToLayer is on.
  if (!l || !l->boundsWgs84 || !viewport) return false;
  if (ignoreZoomToLayer) return true;
  const BoundsWgs84& b = *l->boundsWgs84;
  zoomToBounds({b[0], b[1], b[2], b[3]});
  return true;
}

// The path must equal a key of `openableFiles` exactly. It is recorded whether or not it is found.
QFuture<bool> FakeMapBridge::openFile(const QString& path) {
  openedPaths << path;
  const auto it = openableFiles.constFind(path);
  if (it == openableFiles.constEnd()) return QtFuture::makeReadyFuture(false);
  // Opened entries go on top in the order the file lists them, the first one active.
  for (auto l = it->crbegin(); l != it->crend(); ++l) layers.prepend(*l);
  // A file listed with no entries still answers true, but the active and selected layers stay as
  // they were.
  if (!it->isEmpty()) {
    activeLayerId = it->first().id;
    selectedLayerIds = {it->first().id};
  }
  return QtFuture::makeReadyFuture(true);
}

bool FakeMapBridge::removeLayer(const QString& id) {
  if (!layer(id)) return false;
  if (ignoreRemove) return true;
  layers.removeIf([&](const LayerSummary& l) { return l.id == id; });
  // No neighbour takes over as active. The id is also taken out of the panel selection and the
  // feature selection, so that neither goes on naming an entry that is gone.
  if (activeLayerId == id) activeLayerId.reset();
  selectedLayerIds.removeAll(id);
  if (selection && selection->layerId == id) selection.reset();
  return true;
}

bool FakeMapBridge::reorderLayer(const QString& id, int index) {
  qsizetype from = -1;
  for (qsizetype i = 0; i < layers.size(); ++i)
    if (layers[i].id == id) from = i;
  if (from < 0) return false;
  if (ignoreReorder) return true;
  // Out-of-range targets go to the nearest end: with three entries, 9 becomes 2 and -1 becomes 0.
  // The target is the position after the move, so moving A from 0 to 2 in A, B, C gives B, C, A.
  const int to = std::clamp(index, 0, int(layers.size()) - 1);
  layers.move(from, to);
  return true;
}

// The name is stored without surrounding blanks and the id is left alone, so even a tile entry,
// whose id began as its name, is still found under the old id.
bool FakeMapBridge::renameLayer(const QString& id, const QString& newName) {
  LayerSummary* l = layer(id);
  if (!l || newName.trimmed().isEmpty()) return false;
  l->name = newName.trimmed();
  return true;
}

void FakeMapBridge::setMapBackground(quint32 argb) {
  // The mask drops the alpha byte, and zero padding keeps six digits: 0x80FF8000 gives "#FF8000"
  // and 0xFF00000A gives "#00000A".
  backgroundColor =
      u'#' + QStringLiteral("%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// Answers how many indices were really selected. On a layer of 3 features, {5, 1, 1, 0} loses the
// 5 and the repeat, is sorted to {0, 1} and answers 2.
int FakeMapBridge::selectFeatures(const QString& id, const QList<int>& indices) {
  const LayerSummary* l = layer(id);
  if (!l) return 0;
  QList<int> kept;
  for (int i : indices)
    if (i >= 0 && i < l->featureCount && !kept.contains(i)) kept << i;
  std::sort(kept.begin(), kept.end());
  // When no index is valid, the earlier selection survives.
  if (kept.isEmpty()) return 0;
  // The layer becomes the only selected one in the panel, while activeLayerId is not touched.
  selection = SelectionInfo{id, kept, std::nullopt, std::nullopt};
  selectedLayerIds = {id};
  return int(kept.size());
}

int FakeMapBridge::clearSelection() {
  // Counted before the reset, since the answer is the number of features that were selected.
  const int n = selection ? int(selection->featureIndices.size()) : 0;
  selection.reset();
  return n;
}

namespace {

// Anything not marked as raster or tile passes, so an entry with a blank or unusual geometry type
// set by a test counts as a vector layer.
bool isVector(const LayerSummary& l) {
  return l.geometryType != QLatin1String("Raster") && l.geometryType != QLatin1String("Tile");
}

}  // namespace

std::optional<std::array<double, 2>> FakeMapBridge::featureCenter(const QString& layerId,
                                                                  int index) {
  const LayerSummary* l = layer(layerId);
  // The index is range-checked although the result does not depend on it, so asking for a feature
  // the layer lacks still yields none.
  if (!l || !isVector(*l) || index < 0 || index >= l->featureCount || !l->boundsWgs84)
    return std::nullopt;
  const BoundsWgs84& b = *l->boundsWgs84;
  return std::array<double, 2>{(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
}

void FakeMapBridge::fitWorkbenchLayers() {
  ++fitCalls;
  const bool anyVisible =
      std::any_of(layers.begin(), layers.end(), [](const LayerSummary& l) { return l.visible; });
  std::optional<BoundsWgs84> box;
  for (const LayerSummary& l : layers) {
    // Hidden entries count only when nothing is visible. Entries without bounds, such as the
    // rasters and tiles addLayer makes, are passed over; if no box results, the view is not moved
    // though the call was counted.
    if ((anyVisible && !l.visible) || !l.boundsWgs84) continue;
    const BoundsWgs84& b = *l.boundsWgs84;
    // Takes the smaller west and south and the larger east and north: {116, 39, 116.1, 39.1}
    // joined with {117, 38, 118, 39} gives {116, 38, 118, 39.1}.
    box = box ? BoundsWgs84{std::min((*box)[0], b[0]), std::min((*box)[1], b[1]),
                            std::max((*box)[2], b[2]), std::max((*box)[3], b[3])}
              : b;
  }
  if (box) zoomToBounds({(*box)[0], (*box)[1], (*box)[2], (*box)[3]});
}

QString FakeMapBridge::addMarker(const AgentNewMarker& marker) {
  // The counter only goes up, and neither removal nor clearing resets it, so an id is not handed
  // out twice.
  const QString id = QStringLiteral("marker_%1").arg(++_markerSeq);
  Json m = MapSnapshot::markerJson(id, marker.lng, marker.lat, marker.icon, marker.label);
  if (marker.color) m["color"] = toStd(*marker.color);
  markerList.push_back(std::move(m));
  return id;
}

// Writes only the fields present in `change`; the others keep their values. A change with nothing
// set still answers true for a known id.
bool FakeMapBridge::updateMarker(const QString& id, const AgentMarkerChange& change) {
  for (Json& m : markerList) {
    // The fallback lets an entry without an id compare as empty text instead of throwing.
    if (m.value("id", std::string()) != toStd(id)) continue;
    if (change.lng) m["lng"] = roundedForJson(*change.lng, 6);
    if (change.lat) m["lat"] = roundedForJson(*change.lat, 6);
    if (change.icon) m["icon"] = toStd(*change.icon);
    if (change.color) m["color"] = toStd(*change.color);
    if (change.label) {
      // An empty label takes the key away, so the marker reads as unlabelled rather than as
      // labelled with empty text.
      if (change.label->isEmpty())
        m.erase("label");
      else
        m["label"] = toStd(*change.label);
    }
    return true;
  }
  return false;
}

bool FakeMapBridge::removeMarker(const QString& id) {
  const auto it = std::find_if(markerList.begin(), markerList.end(), [&](const Json& m) {
    return m.value("id", std::string()) == toStd(id);
  });
  if (it == markerList.end()) return false;
  markerList.erase(it);
  return true;
}

int FakeMapBridge::clearMarkers() {
  const int n = int(markerList.size());
  markerList.clear();
  return n;
}

bool FakeMapBridge::zoomToMarker(const QString& id) {
  for (const Json& m : markerList) {
    if (m.value("id", std::string()) != toStd(id)) continue;
    // A marker placed in `markerList` by hand must carry numeric "lng" and "lat" for this to work.
    const double lng = m["lng"].get<double>(), lat = m["lat"].get<double>();
    // A point has no extent, so a box of 0.01 degrees to each side is used: a marker at 116.5, 40
    // gives 116.49, 39.99, 116.51, 40.01.
    zoomToBounds({lng - 0.01, lat - 0.01, lng + 0.01, lat + 0.01});
    return true;
  }
  return false;
}

QFuture<bool> FakeMapBridge::setLayerLabel(const QString& id, const QString& tmpl,
                                           const QString& styleId,
                                           const std::optional<QList<quint32>>& lineColors,
                                           const std::optional<QList<Json>>& lineMaps) {
  LayerSummary* l = layer(id);
  // Leaves before anything is recorded, so the lastLabel values describe the last call that was
  // accepted.
  if (!l || !isVector(*l)) return QtFuture::makeReadyFuture(false);
  l->labelTemplate = unescapeTemplate(tmpl);
  lastLabelStyleId = styleId;
  lastLabelLineColors = lineColors;
  lastLabelLineMaps = lineMaps;
  return QtFuture::makeReadyFuture(true);
}

bool FakeMapBridge::clearLayerLabel(const QString& id) {
  LayerSummary* l = layer(id);
  if (!l || !isVector(*l)) return false;
  l->labelTemplate.reset();
  return true;
}

// Unlike selectFeatures, this keeps the given order and repeats: {1, 1} counts as two indices and
// therefore does not set the selection.
bool FakeMapBridge::highlightFeatures(const QString& id, const QList<int>& indices) {
  const LayerSummary* l = layer(id);
  if (!l || !isVector(*l)) return false;
  QList<int> kept;
  for (int i : indices)
    if (i >= 0 && i < l->featureCount) kept << i;
  if (kept.isEmpty()) return false;
  highlightedLayerId = id;
  highlightedIndices = kept;
  // With several indices an earlier selection is left standing.
  if (kept.size() == 1) selection = SelectionInfo{id, kept, std::nullopt, l->boundsWgs84};
  if (l->boundsWgs84) {
    const BoundsWgs84 b = *l->boundsWgs84;
    zoomToBounds({b[0], b[1], b[2], b[3]});
  }
  return true;
}

namespace {

QString rgbHex(quint32 argb) {
  return u'#' + QStringLiteral("%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

bool FakeMapBridge::setLayerColor(const QString& id, quint32 argb) {
  LayerSummary* l = layer(id);
  if (!l || !isVector(*l)) return false;
  // Ignored calls stop before `layerArgb` too, so that table holds only colours that took effect.
  if (ignoreStyleIds.contains(id)) return true;
  layerArgb[id] = argb;
  l->color = rgbHex(argb);
  return true;
}

bool FakeMapBridge::setLayerOpacity(const QString& id, double opacity) {
  LayerSummary* l = layer(id);
  // NaN is refused up front because clamping cannot bring it into range. Rasters and tiles are
  // accepted here, unlike in the other style setters.
  if (!l || std::isnan(opacity)) return false;
  if (!ignoreStyleIds.contains(id)) l->opacity = std::clamp(opacity, 0.0, 1.0);
  return true;
}

bool FakeMapBridge::setLayerBorderColor(const QString& id, std::optional<quint32> argb) {
  LayerSummary* l = layer(id);
  if (!l || !isVector(*l)) return false;
  if (ignoreStyleIds.contains(id)) return true;
  // No value removes the border colour instead of leaving it unchanged.
  l->borderColor = argb ? std::optional<QString>(rgbHex(*argb)) : std::nullopt;
  return true;
}

// An absent `dash` or `width` leaves that part as it was, so each can be set alone.
bool FakeMapBridge::setLayerLineStyle(const QString& id, const std::optional<QList<double>>& dash,
                                      std::optional<double> width) {
  LayerSummary* l = layer(id);
  if (!l || !isVector(*l)) return false;
  if (ignoreStyleIds.contains(id)) return true;
  if (width && !std::isnan(*width)) {
    const double w = std::clamp(*width, 0.5, 12.0);
    // A width of 0.2 is stored as 0.5 and 20 as 12, while 1.005 clears the stored width because it
    // counts as the default of 1.
    l->lineWidth = std::abs(w - 1.0) > 0.01 ? std::optional<double>(w) : std::nullopt;
  }
  if (dash) {
    QList<double> kept;
    // Values that are not finite or not positive are dropped and the rest clamped: {0.3, -2, 100}
    // becomes {1, 80}. If nothing is left, the dash is removed.
    for (double v : *dash)
      if (std::isfinite(v) && v > 0) kept << std::clamp(v, 1.0, 80.0);
    l->lineDash = kept.isEmpty() ? std::nullopt : std::optional<QList<double>>(kept);
  }
  return true;
}

namespace {

// Two passes make an exact name win over an earlier partial one: for "OSM" in the list "OSM dark",
// "OSM" the answer is 1, not 0. Returns -1 when nothing fits.
qsizetype baseMapByName(const QList<BaseMapInfo>& list, const QString& name) {
  const QString text = name.trimmed();
  if (text.isEmpty()) return -1;
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].name == text) return i;
  for (qsizetype i = 0; i < list.size(); ++i) {
    // Any text contains the empty string, so without this skip an unnamed base map would match
    // every request.
    if (list[i].name.trimmed().isEmpty()) continue;
    if (list[i].name.contains(text) || text.contains(list[i].name)) return i;
  }
  return -1;
}

}  // namespace

bool FakeMapBridge::setBaseMapVisible(const QString& name, bool visible) {
  const qsizetype at = baseMapByName(baseMapList, name);
  if (at < 0) return false;
  baseMapList[at].visible = visible;
  return true;
}

bool FakeMapBridge::reorderBaseMap(const QString& name, int index) {
  qsizetype from = -1;
  // The name is first compared untrimmed, so a base map whose own name has blanks around it can
  // still be hit exactly before the looser rule is tried.
  for (qsizetype i = 0; i < baseMapList.size() && from < 0; ++i)
    if (baseMapList[i].name == name) from = i;
  if (from < 0) from = baseMapByName(baseMapList, name);
  if (from < 0) return false;
  baseMapList.move(from, std::clamp<qsizetype>(index, 0, baseMapList.size() - 1));
  return true;
}

namespace {

// Grows `box` over coordinates nested to any depth, so points, lines and polygons need no separate
// handling. An array starting with two numbers is one position; a third number, such as a height,
// is ignored.
void widen(const Json& value, std::optional<BoundsWgs84>& box) {
  if (!value.is_array()) return;
  if (value.size() >= 2 && value[0].is_number() && value[1].is_number()) {
    const double x = value[0].get<double>(), y = value[1].get<double>();
    // The first position starts a box of zero size. Starting from zeros instead would pull 0, 0
    // into every result.
    if (!box) box = BoundsWgs84{x, y, x, y};
    (*box)[0] = std::min((*box)[0], x);
    (*box)[1] = std::min((*box)[1], y);
    (*box)[2] = std::max((*box)[2], x);
    (*box)[3] = std::max((*box)[3], y);
    return;
  }
  for (const Json& item : value) widen(item, box);
}

}  // namespace

std::optional<QString> FakeMapBridge::addGeoJsonLayer(const QString& name, const QString& geoJson,
                                                      const Json& metadata) {
  // Malformed JSON throws from the parser itself, before the type check below.
  const Json collection = Json::parse(geoJson.toStdString());
  if (!collection.is_object() || collection.value("type", std::string()) != "FeatureCollection")
    throw std::runtime_error("not a FeatureCollection");
  const Json features = collection.value("features", Json::array());
  // Leaves before any state changes, so an empty collection neither adds a layer nor uses up an
  // id.
  if (!features.is_array() || features.empty()) return std::nullopt;
  LayerSummary s;
  // Numbered by the texts added so far, not by the layers present: after geojson_1 is removed the
  // next is still geojson_2. The text must therefore be appended after the id is made.
  s.id = QStringLiteral("geojson_%1").arg(addedGeoJson.size() + 1);
  s.name = name.trimmed().isEmpty() ? QStringLiteral("临时图层") : name;
  s.geometryType = QStringLiteral("Polygon");
  s.featureCount = int(features.size());
  s.epsg = 4326;
  s.color = QStringLiteral("#3388FF");
  std::optional<BoundsWgs84> box;
  for (const Json& feature : features)
    if (feature.is_object() && feature.contains("geometry"))
      widen(feature["geometry"].value("coordinates", Json()), box);
  s.boundsWgs84 = box;
  s.metadata = metadata.is_object() ? metadata : Json::object();
  layers.prepend(s);
  addedGeoJson.append(geoJson);
  activeLayerId = s.id;
  selectedLayerIds = {s.id};
  return s.id;
}

QFuture<std::optional<Json>> FakeMapBridge::exportLayerToFile(const QString& layerId,
                                                              const QString& formatId,
                                                              const QString& scope, int targetEpsg,
                                                              TaskFeedbackPtr) {
  // The layer id is not looked up, so a call for an unknown layer is recorded and gets the same
  // answer.
  exportCalls << QStringLiteral("%1|%2|%3|%4").arg(layerId, formatId, scope).arg(targetEpsg);
  return QtFuture::makeReadyFuture(exportAnswer);
}

}  // namespace terrakit::test
