/*
 * Builds the assistant's picture of the open map by reading the hub's live objects. snapshot()
 * walks the layer list once, hands each entry to the summary function for its kind, then adds the
 * viewport, the selection, the base maps, the background and the markers. The current edit session
 * is looked up once and passed down, so an edited layer's feature counts, field names and selected
 * features come from the session and not from the stored data. Bounds are gathered in Mercator and
 * converted to longitude and latitude on the way out.
 */
#include "features/map_ops/agent_bridge_part.h"

#include "features/basemaps/base_map_source.h"
#include "features/editing/edit_agent_view.h"
#include "features/editing/edit_session.h"
#include "features/editing/status_metrics.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/viewport_capture.h"
#include "features/raster/raster_overlay.h"
#include "features/viewport/map_view_transform.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrakit {

namespace {

// The background the bus starts with, for a hub built without a background notifier.
constexpr QRgb kDefaultMapBackground = 0xFFEAF3FF;

// The metadata of a source's MBTiles file as the map keeps it; null for an online source and
// on any failure.
Json tileMetaOf(const BaseMapSource& source) {
  const std::optional<Json> meta = MapViewState::_tileMeta(source);
  // Metadata that is not an object becomes null too, so callers need only one is_object() test.
  return meta && meta->is_object() ? *meta : Json(nullptr);
}

AttrMap cutAttributes(const AttrMap& attrs) {
  AttrMap out;
  int n = 0;
  // Entries past the limit are dropped without a mark, in the map's own iteration order.
  for (auto it = attrs.cbegin(); it != attrs.cend() && n < AgentBridgePart::kMaxSnapshotAttributes;
       ++it, ++n) {
    const QString& v = it.value();
    // The dots come on top of the limit: a value of 250 characters is stored as 200 plus "...",
    // 203 in all.
    out.insert(it.key(),
               v.size() > AgentBridgePart::kMaxSnapshotAttributeChars
                   ? v.left(AgentBridgePart::kMaxSnapshotAttributeChars) + QStringLiteral("...")
                   : v);
  }
  return out;
}

// A per-feature colour written without alpha is an opaque colour.
quint32 opaqueArgb(int value) {
  const auto argb = quint32(value);
  // 0x00336699 becomes 0xFF336699, while 0x80336699 keeps its alpha.
  return (argb >> 24) == 0 ? argb | 0xFF000000u : argb;
}

bool editsLayer(const EditSession* session, const MapLayer& layer) {
  // Compares object identity, not ids: another layer object with the same id does not count as
  // edited.
  return session && session->layer.get() == &layer;
}

LayerSummary rasterSummary(const RasterOverlay& raster) {
  LayerSummary s;
  s.id = raster.id;
  s.name = raster.name;
  s.geometryType = QStringLiteral("Raster");
  s.visible = raster.visible;
  // The file's own system, as the status bar names it; 0 when the file gives no EPSG code.
  s.epsg = raster.sourceCrs.epsg;
  // Without four numbers there is no box, and the bounds stay unset.
  if (raster.mercBounds.size() >= 4) {
    s.boundsWgs84 = mercatorBoxToLngLat(
        {raster.mercBounds[0], raster.mercBounds[1], raster.mercBounds[2], raster.mercBounds[3]});
  }
  s.opacity = raster.opacity;
  Json meta = Json::object();
  meta["previewWidth"] = raster.image.width();
  meta["previewHeight"] = raster.image.height();
  // Rasters are shown from their preview image only so far.
  meta["highResTiles"] = false;
  meta["sourcePath"] = toStd(raster.path);
  meta["brightness"] = roundedForJson(raster.brightness, 3);
  meta["contrast"] = roundedForJson(raster.contrast, 3);
  meta["grayscale"] = raster.greyscale;
  if (const std::optional<QString> crs = raster.sourceCrs.label()) meta["crs"] = toStd(*crs);
  if (raster.sourceCrs.areaM2) {
    meta["areaM2"] = roundedForJson(*raster.sourceCrs.areaM2, 2);
    meta["areaBasis"] = raster.sourceCrs.projected ? "planar_source_crs" : "ellipsoidal";
  }
  // The layer's own entries follow: the pyramid mark, the marks of an assistant's product.
  if (raster.metadata && raster.metadata->is_object()) {
    // Written last, so an entry with the same key as one set above replaces it.
    for (auto it = raster.metadata->begin(); it != raster.metadata->end(); ++it)
      meta[it.key()] = it.value();
  }
  s.metadata = std::move(meta);
  return s;
}

LayerSummary tileSummary(const LRef& entry, const BaseMapSource& source) {
  LayerSummary s;
  s.id = entry.id();
  s.name = source.name;
  s.geometryType = QStringLiteral("Tile");
  s.visible = source.visible;
  s.opacity = source.opacity;
  const Json tileMeta = tileMetaOf(source);
  if (const auto box = tileMercatorBoundsFromMeta(tileMeta)) {
    s.boundsWgs84 = mercatorBoxToLngLat(*box);
  }
  Json meta = Json::object();
  meta["sourceType"] = source.isMbtiles() ? "mbtiles" : "online";
  if (source.isMbtiles()) meta["sourcePath"] = toStd(*source.mbtilesPath);
  meta["maxZoom"] = source.maxZoom;
  if (tileMeta.is_object()) {
    // Copies a value under its new key only when it is present and not null.
    const auto copy = [&](const char* from, const char* to) {
      const auto it = tileMeta.find(from);
      if (it != tileMeta.end() && !it->is_null()) meta[to] = *it;
    };
    copy("format", "format");
    copy("min_zoom", "minZoom");
    // Kept apart from "maxZoom", which already holds the source's own setting; the file's value
    // must not overwrite it.
    copy("max_zoom", "maxZoomMeta");
  }
  s.metadata = std::move(meta);
  return s;
}

}  // namespace

AgentBridgePart::AgentBridgePart(MapViewState& map) : _map(map) {}

QString AgentBridgePart::_colorToHex(const QColor& color) {
  return LayerOperations::_colorToHex(color);
}

Json AgentBridgePart::_vectorLayerMetadata(const MapLayer& layer, const EditSession* editSession) {
  Json meta = Json::object();
  meta["contentSignature"] = toStd(_layerContentSignature(layer, editSession));
  if (editsLayer(editSession, layer)) meta["editing"] = true;
  if (layer.sourcePath) {
    meta["sourcePath"] = toStd(*layer.sourcePath);
    meta["sourceLayer"] = layer.layerIndex;
  }
  if (layer.metadata.is_object()) {
    // The layer's own entries go in last and win over the keys set above, "contentSignature" and
    // "editing" included.
    for (auto it = layer.metadata.begin(); it != layer.metadata.end(); ++it) {
      meta[it.key()] = it.value();
    }
  }
  return meta;
}

std::optional<BoundsWgs84> AgentBridgePart::_editFeatureBoundsWgs84(EditSession& editSession,
                                                                    const QList<int>& indices) {
  // The box starts inside out, so the first point sets all four sides; `seen` tells a real box
  // from this starting value.
  constexpr double inf = std::numeric_limits<double>::infinity();
  double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
  bool seen = false;
  const int n = editSession.working.length();
  for (int i : indices) {
    // Indices outside the working features are skipped, so a stale index narrows the result and
    // does not fail the call.
    if (i < 0 || i >= n) continue;
    for (const EditRing& ring : editSession.working[i].rings) {
      for (const EditPoint& p : ring) {
        minX = std::min(minX, p.x());
        minY = std::min(minY, p.y());
        maxX = std::max(maxX, p.x());
        maxY = std::max(maxY, p.y());
        seen = true;
      }
    }
  }
  if (!seen) return std::nullopt;
  return mercatorBoxToLngLat({minX, minY, maxX, maxY});
}

LRefPtr AgentBridgePart::_refById(const QString& id) const { return _map.layers().byId(id); }

ToolbarLayerType AgentBridgePart::_layerTypeOf(const LRef& entry) {
  switch (entry.kind()) {
    case LKind::tile:
      return ToolbarLayerType::tile;
    case LKind::raster:
      // A raster entry without its overlay counts as imagery.
      return entry.overlay() && entry.overlay()->hasElevationSource()
                 ? ToolbarLayerType::rasterElevation
                 : ToolbarLayerType::rasterImagery;
    case LKind::vector:
      break;
  }
  return ToolbarLayerType::vector;
}

LayerSummary AgentBridgePart::vectorSummary(const MapLayer& layer, EditSession* editSession) const {
  // Stands in for a layer without data, so the reads below need no null checks and give
  // LayerData's defaults.
  static const LayerData kEmpty;
  const LayerData& data = layer.data ? *layer.data : kEmpty;
  const bool edited = editsLayer(editSession, layer);

  LayerSummary s;
  s.id = layer.id;
  s.name = layer.name;
  s.geometryType = data.geometryType;
  // While the layer is edited, the count is that of the session's editable features; the total and
  // the bounds below still come from the stored data.
  s.featureCount =
      edited ? int(statusEditableFeatureIndices(*editSession).size()) : data.featureCount;
  s.totalFeatureCount = data.totalFeatureCount;
  s.truncated = data.truncated;
  s.visible = layer.visible;
  s.epsg = int(data.epsg);
  s.fieldNames = edited ? editSession->fieldNames : data.fieldNames;
  s.color = _colorToHex(layer.color);
  s.boundsWgs84 = mercatorBoxToLngLat(data.bounds);
  if (edited) {
    s.visibleFeatureCount = s.featureCount;
  } else if (layer.filterMask) {
    // The mask holds one flag per feature, and true means shown: {true, false, true} gives 2.
    s.visibleFeatureCount =
        int(std::count(layer.filterMask->cbegin(), layer.filterMask->cend(), true));
  } else {
    s.visibleFeatureCount = data.featureCount;
  }
  if (layer.classification) s.classifiedBy = layer.classification->field;
  s.opacity = layer.opacity;
  if (layer.borderColor) s.borderColor = _colorToHex(*layer.borderColor);
  // The default width of 1 is left out, with a small tolerance: 1.005 goes unreported, 1.5 is
  // reported.
  if (std::abs(layer.lineWidth - 1.0) > 0.01) s.lineWidth = layer.lineWidth;
  if (layer.lineDash && !layer.lineDash->isEmpty()) s.lineDash = *layer.lineDash;
  if (layer.labelConfig) s.labelTemplate = layer.labelConfig->template_;
  // A classification takes precedence: a layer that has both it and feature colours reports
  // "classified".
  if (layer.classification) {
    s.styleMode = QStringLiteral("classified");
  } else if (layer.featureColors) {
    s.styleMode = QStringLiteral("feature_colors");
  } else {
    s.styleMode = QStringLiteral("single");
  }
  // The revision belongs to the layer list, not to this layer.
  s.styleVersion = _map.layers().styleRevision();
  if (layer.featureColors) {
    const quint32 layerArgb = layer.color.rgba();
    // Counts the features that stand out from the layer's colour. With a layer colour of
    // 0xFF336699, an entry of 0x00336699 is made opaque first, matches, and is not counted.
    s.featureColorCount =
        int(std::count_if(layer.featureColors->cbegin(), layer.featureColors->cend(),
                          [layerArgb](int c) { return opaqueArgb(c) != layerArgb; }));
  }
  s.metadata = _vectorLayerMetadata(layer, editSession);
  return s;
}

std::optional<ViewportInfo> AgentBridgePart::viewportInfo() const {
  if (_map.camera().viewSize().isEmpty()) return std::nullopt;  // no layout yet
  const MercatorRect box = _map.viewport().visibleBounds();
  // The box's top is its smaller y, which is the south edge.
  const QPointF southWest = mercatorToLngLat(box.left, box.top);
  const QPointF northEast = mercatorToLngLat(box.right, box.bottom);
  const QPointF center = mercatorToLngLat(_map.camera().focus());
  // The map shows the world once, not repeated: a view wider than the world, or past its east
  // or west edge, shows the world up to that edge and nothing beyond it.
  const auto lng = [](double v) { return std::clamp(v, -180.0, 180.0); };
  // Only longitudes are clamped: a west edge at -200 is reported as -180.
  return ViewportInfo{lng(center.x()),
                      center.y(),
                      {lng(southWest.x()), southWest.y(), lng(northEast.x()), northEast.y()}};
}

// The edit session is asked first. If it has no selected features, even while it is open, the
// map's own selection is used.
std::optional<SelectionInfo> AgentBridgePart::selectionInfo(EditSession* editSession) const {
  if (editSession && editSession->layer) {
    const QList<int> indices =
        agentEditableFeatureIndices(*editSession, QStringLiteral("selected"));
    if (!indices.isEmpty()) {
      SelectionInfo sel;
      sel.layerId = editSession->layer->id;
      sel.featureIndices = indices;
      // Attributes are given for a single feature only; a larger selection carries just indices
      // and bounds.
      if (indices.size() == 1)
        sel.attributes = cutAttributes(editSession->working[indices[0]].attrs);
      sel.boundsWgs84 = _editFeatureBoundsWgs84(*editSession, indices);
      return sel;
    }
  }

  const std::shared_ptr<MapLayer>& layer = _map.selection().layer();
  const QList<int>& ids = _map.selection().ids();
  if (!layer || ids.isEmpty()) return std::nullopt;
  // Without data the count is 0, which drops every id and returns below; that is why `layer->data`
  // can be dereferenced further down.
  const int count = layer->data ? layer->data->featureCount : 0;
  QList<int> kept;
  for (int i : ids) {
    if (i >= 0 && i < count) kept << i;
  }
  if (kept.isEmpty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  // std::unique removes only neighbouring duplicates, so the sort has to come first: {5, 2, 5}
  // becomes {2, 5, 5}, then {2, 5}.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

  SelectionInfo sel;
  sel.layerId = layer->id;
  sel.featureIndices = kept;
  const Float32Array& boxes = layer->data->featureBboxes;
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::array<double, 4> box{inf, inf, -inf, -inf};
  bool seen = false;
  for (int i : kept) {
    // Each feature has four consecutive numbers, min x, min y, max x, max y: feature 3 uses
    // positions 12 to 15.
    const qsizetype at = qsizetype(i) * 4;
    // A feature without a stored box adds nothing to the bounds but stays in the reported indices.
    if (at + 3 >= boxes.size()) continue;
    box[0] = std::min(box[0], double(boxes[at]));
    box[1] = std::min(box[1], double(boxes[at + 1]));
    box[2] = std::max(box[2], double(boxes[at + 2]));
    box[3] = std::max(box[3], double(boxes[at + 3]));
    seen = true;
  }
  // With no box found, the values are still infinite and must not be converted.
  if (seen) sel.boundsWgs84 = mercatorBoxToLngLat(box);
  if (kept.size() == 1) {
    const AttrMap* attrs = layer->data->attrsAt(kept[0]);
    // A missing record gives an empty map, so the attributes are set for a single feature either
    // way.
    sel.attributes = attrs ? cutAttributes(*attrs) : AttrMap{};
  }
  return sel;
}

MapSnapshot AgentBridgePart::snapshot() {
  // Null when no session is open; the summary and selection functions accept that.
  EditSession* editSession = _map.edit()._editSession.get();
  MapSnapshot s;

  for (const LRefPtr& entry : _map.layers()) {
    LayerSummary summary;
    if (entry->isTile() && entry->source()) {
      summary = tileSummary(*entry, *entry->source());
    } else if (entry->isRaster() && entry->overlay()) {
      summary = rasterSummary(*entry->overlay());
    } else if (entry->isVector() && entry->layer()) {
      summary = vectorSummary(*entry->layer(), editSession);
    } else {
      continue;  // an entry without its object has nothing to show
    }
    // The active flag compares the entry itself, the selected flag its id; an entry can carry
    // either without the other.
    summary.active = entry == _map.layers().active();
    summary.selected = _map.layers().selectedIds().contains(entry->id());
    s.layers << std::move(summary);
  }

  s.viewport = viewportInfo();
  s.selection = selectionInfo(editSession);

  for (const std::shared_ptr<BaseMapSource>& source : _map.layers().baseMaps()) {
    if (source) s.baseMaps << BaseMapInfo{source->name, source->visible};
  }

  // The notifier is optional, so the default colour stands in when there is none.
  const ValueNotifier<QColor>* background = _map.params().mapBgColor;
  s.backgroundColor =
      _colorToHex(background ? background->value() : QColor::fromRgba(kDefaultMapBackground));
  if (_map.layers().active()) s.activeLayerId = _map.layers().active()->id();
  s.selectedLayerIds = _map.layers().selectedIds().values();
  // Markers are listed in the order the marker part holds them.
  for (const MapMarker& m : _map.markers()._markers) {
    s.markers.push_back(MapSnapshot::markerJson(m.id, m.lng, m.lat, m.icon, m.label));
  }
  return s;
}

// Separate from snapshot(): the picture comes from the map's capture object, and its future is
// passed on unchanged.
QFuture<std::optional<QByteArray>> AgentBridgePart::captureViewportPng() {
  return _map.viewportCapture().captureViewportPng();
}

}  // namespace terrakit
