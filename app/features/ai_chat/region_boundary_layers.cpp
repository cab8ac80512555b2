/*
 * Turns region look-up traces into boundary layers on the map. _applyServiceTraceToMap filters the
 * traces, takes a boundary from the cache or else from the trace, and hands GeoJSON with metadata
 * to placeLayer, which reuses, replaces or adds a layer. Child look-ups first collect their
 * further pages and are then merged into one layer. Later calls recognise a layer by the metadata
 * written to it, so writers and matchers must agree on the keys. The coroutines suspend for cache
 * and service, so they take their arguments by value and ask for the map again after waiting.
 */
#include "features/ai_chat/region_boundary_layers.h"

#include "core/agent/agent_map_bridge.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "core/llm/llm_client.h"
#include "core/llm/region_boundary_cache.h"
#include "features/ai_chat/reply_grounding_guard.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace terrakit {

namespace {

const QString kSource = QStringLiteral("msg_api_tool_trace");
const QString kRegionOp = QStringLiteral("region_boundary");
const QString kChildrenOp = QStringLiteral("region_children_boundary");
const QString kRender = QStringLiteral("polygon_fill_v1");
// Goes into the metadata only; the alpha really drawn is the 0x4D in _withBoundaryFillOpacity (77
// / 255 is about 0.30), so the two must change together.
constexpr double kFillOpacity = 0.3;
constexpr quint32 kDefaultBoundaryArgb = 0xFF008577;

bool has(const QString& text, const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern)).match(text).hasMatch();
}

template <typename T>
T valueOrThrow(const QFuture<T>& future) {
  QFuture<T> copy = future;
  copy.waitForFinished();  // already finished; throws its exception
  if (copy.isCanceled() || copy.resultCount() < 1) throw std::runtime_error("操作已取消");
  return copy.result();
}

// A metadata value as trimmed text; none when absent or null.
std::optional<QString> text(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  const auto it = metadata.find(key);
  if (it == metadata.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
  // Other types are compared in their JSON spelling, so a child_count stored as 12 equals one
  // stored as "12".
  return QString::fromStdString(it->dump()).trimmed();
}

// Accepts a number or a string holding a finite number, such as " 0.01 "; a missing key, null or
// other text counts as no value.
std::optional<double> _metadataDouble(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  const auto it = metadata.find(key);
  if (it == metadata.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    bool ok = false;
    const double v = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(v)) return v;
  }
  return std::nullopt;
}

// A wanted value that is absent or blank matches nothing, so two layers that both lack a key are
// not taken as equal through it.
bool wantedEquals(const Json& layer, const Json& wanted, const char* key) {
  const std::optional<QString> w = text(wanted, key);
  return w && !w->isEmpty() && text(layer, key) == w;
}

bool isWanted(const Json& wanted, const char* key) {
  const std::optional<QString> w = text(wanted, key);
  return w && !w->isEmpty();
}

// A differing cache key or code does not rule the layer out; it only moves on to the next test. A
// name is enough by itself when no path is wanted; otherwise the path must match too, which keeps
// apart regions that share a name.
bool sameRegion(const Json& layer, const Json& wanted) {
  if (wantedEquals(layer, wanted, "boundary_cache_key")) return true;
  if (wantedEquals(layer, wanted, "region_code")) return true;
  if (!wantedEquals(layer, wanted, "region_name")) return false;
  return !isWanted(wanted, "region_path") || wantedEquals(layer, wanted, "region_path");
}

// The tolerance is compared only when one is wanted, and a layer without one then fails. The
// margin of 1e-9 lets values that differ by rounding alone still match.
bool sameChildren(const Json& layer, const Json& wanted) {
  if (wantedEquals(layer, wanted, "boundary_cache_key")) return true;
  if (const std::optional<double> tolerance = _metadataDouble(wanted, "boundary_simplify")) {
    const std::optional<double> own = _metadataDouble(layer, "boundary_simplify");
    if (!own || std::abs(*own - *tolerance) > 1e-9) return false;
  }
  if (!wantedEquals(layer, wanted, "region_parent_name")) return false;
  if (isWanted(wanted, "region_child_level") && !wantedEquals(layer, wanted, "region_child_level"))
    return false;
  // Compared directly, unlike the keys above: two absent counts are equal, a count on one side
  // only is not.
  return text(layer, "child_count") == text(wanted, "child_count");
}

void put(Json& object, const char* key, const std::optional<QString>& value) {
  if (value) object[key] = value->toStdString();
}

void putTrimmed(Json& properties, const char* key, const std::optional<QString>& value) {
  if (value && !value->trimmed().isEmpty()) properties[key] = value->trimmed().toStdString();
}

// sameRegion and the stale check read these keys back from layers already on the map, so renaming
// one here alone would break the match. boundary_source records where this copy came from and
// takes no part in matching.
Json regionMetadata(const RegionTrace& region, bool fromCache) {
  Json m = Json::object();
  m["source"] = kSource.toStdString();
  m["operation"] = kRegionOp.toStdString();
  put(m, "region_name", region.name);
  put(m, "region_code", region.code);
  put(m, "region_level", region.level);
  put(m, "region_path", region.path);
  put(m, "boundary_cache_key", region.boundaryCacheKey);
  m["boundary_source"] = fromCache ? "local_cache" : "service";
  m["boundary_render"] = kRender.toStdString();
  m["boundary_fill_opacity"] = kFillOpacity;
  if (region.boundarySimplify) m["boundary_simplify"] = *region.boundarySimplify;
  return m;
}

std::optional<LayerSummary> _snapshotLayerById(const MapSnapshot& snapshot, const QString& id) {
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == id) return layer;
  return std::nullopt;
}

// Settles the stroke first and derives the fill from it, so both share a hue unless the style
// names a fill. With no style and no readable layer colour the stroke is 0xFF008577 and the fill
// 0x4D008577.
void _applyBoundaryLayerStyle(AgentMapBridge& map, const QString& id,
                              const std::optional<BoundaryLayerStyleRequest>& style) {
  quint32 base = kDefaultBoundaryArgb;
  if (const std::optional<LayerSummary> layer = _snapshotLayerById(map.snapshot(), id))
    base = _argbFromRgbHex(layer->color).value_or(kDefaultBoundaryArgb);
  const quint32 stroke = style && style->strokeColor ? *style->strokeColor : (base | 0xFF000000u);
  const quint32 fill =
      style && style->fillColor ? *style->fillColor : _withBoundaryFillOpacity(stroke);
  map.setLayerColor(id, fill);
  map.setLayerBorderColor(id, stroke);
  // Runs only on request, so showing a layer again without line words leaves its width and dashes
  // alone.
  if (style && (style->lineWidth || style->lineDash))
    map.setLayerLineStyle(id, style->lineDash, style->lineWidth);
}

// Starts the write and returns at once. Drawing must not depend on the cache, so a null cache and
// an exception thrown by the call both end here.
void writeLater(RegionBoundaryCache* cache, const RegionTrace& region, const QString& text) {
  if (!cache) return;
  try {
    (void)cache->write(region, text);  // not awaited; a failed write is ignored
  } catch (...) {
  }
}

// No cache, a call that throws, a read without a result and a region without cached text all come
// out as nullopt, so callers simply go on to the trace's own boundary.
Task<std::optional<QString>> _readCachedRegionBoundary(RegionBoundaryCache* cache,
                                                       RegionTrace region) {
  if (!cache) co_return std::nullopt;
  QFuture<std::optional<QString>> reading;
  try {
    reading = cache->read(region);
  } catch (...) {
    co_return std::nullopt;
  }
  auto waiting = untilFinished(reading);
  const QFuture<std::optional<QString>> done = co_await waiting;
  co_return resultOf(done).value_or(std::nullopt);
}

// Cached text that yields no feature is passed over like a missing entry, and the region's own
// boundary is then written to the cache for that region.
Task<std::optional<Json>> _boundaryFeatureForRegion(RegionBoundaryCache* cache,
                                                    RegionTrace region) {
  Task<std::optional<QString>> reading = _readCachedRegionBoundary(cache, region);
  const std::optional<QString> cached = co_await std::move(reading);
  if (cached) {
    if (std::optional<Json> feature = _firstFeatureFromGeojson(*cached)) co_return feature;
  }
  const std::optional<QString> own = regionBoundaryFeatureCollection(region);
  if (!own) co_return std::nullopt;
  writeLater(cache, region, *own);
  co_return _firstFeatureFromGeojson(*own);
}

// Shows the existing layer again or replaces stale ones and adds a new one; true when the map
// has the layer afterwards.
bool placeLayer(AgentMapBridge& map, const Json& metadata, const QString& layerName,
                const QString& geojson, const std::optional<BoundaryLayerStyleRequest>& style,
                bool children) {
  // Reuse comes first: the matching layer keeps its geometry, the new geojson is not sent, and
  // only style, visibility, active layer and view change.
  if (const std::optional<QString> id =
          findExistingRegionBoundaryLayerId(map.snapshot(), metadata)) {
    _applyBoundaryLayerStyle(map, *id, style);
    map.setLayerVisible(*id, true);
    map.setActiveLayer(*id);
    map.zoomToLayer(*id);
    return true;
  }
  // The old ids are collected and removed before the new layer is added, so it cannot turn up in
  // its own stale list.
  const MapSnapshot snapshot = map.snapshot();
  const QStringList stale = children ? staleRegionChildrenBoundaryLayerIds(snapshot, metadata)
                                     : staleRegionBoundaryLayerIds(snapshot, metadata);
  for (const QString& id : stale) map.removeLayer(id);
  const std::optional<QString> added = map.addGeoJsonLayer(layerName, geojson, metadata);
  if (!added) return false;
  _applyBoundaryLayerStyle(map, *added, style);
  return true;
}

std::optional<double> _firstBoundarySimplify(const QList<RegionTrace>& regions) {
  for (const RegionTrace& region : regions)
    if (region.boundarySimplify) return region.boundarySimplify;
  return std::nullopt;
}

QString _normalizedBoundaryRegionName(const QString& text) {
  return _squeezeWhitespace(text.trimmed());
}

// All or nothing: if paging fails or one child has neither a cached nor an own boundary, no layer
// is made, rather than one with gaps. The label returned lacks the "边界" that the layer's name
// carries.
Task<std::optional<QString>> _addRegionChildrenBoundaryLayer(
    RegionBoundaryTargets targets, LlmToolTraceEntry entry,
    std::optional<BoundaryLayerStyleRequest> style) {
  Task<std::optional<QList<RegionTrace>>> paging =
      _completeRegionChildrenBoundaryPages(targets, entry);
  const std::optional<QList<RegionTrace>> regions = co_await std::move(paging);
  if (!regions || regions->isEmpty()) co_return std::nullopt;
  Json features = Json::array();
  for (const RegionTrace& region : *regions) {
    Task<std::optional<Json>> making = _boundaryFeatureForRegion(targets.cache, region);
    std::optional<Json> feature = co_await std::move(making);
    if (!feature) co_return std::nullopt;
    features.push_back(std::move(*feature));
  }
  const QString parent = entry.name.value_or(QString()).trimmed();
  // Parent "A县" with child level "town" gives the label "A县乡镇" and the layer name "A县乡镇边界". No
  // level at all also means "乡镇", while a level that is not recognised gives "下级行政区".
  const QString label =
      parent + (entry.childLevel ? regionChildBoundaryLayerSuffix(*entry.childLevel)
                                 : QStringLiteral("乡镇"));
  Json metadata = Json::object();
  metadata["source"] = kSource.toStdString();
  metadata["operation"] = kChildrenOp.toStdString();
  if (!parent.isEmpty()) metadata["region_parent_name"] = parent.toStdString();
  put(metadata, "region_child_level", entry.childLevel);
  // Counts the regions gathered over all pages, so a later answer with another number of children
  // does not match this layer.
  metadata["child_count"] = qint64(regions->size());
  metadata["boundary_render"] = kRender.toStdString();
  metadata["boundary_fill_opacity"] = kFillOpacity;
  if (const std::optional<double> tolerance = _firstBoundarySimplify(*regions))
    metadata["boundary_simplify"] = *tolerance;
  const Json collection = {{"type", "FeatureCollection"}, {"features", features}};

  // Fetched after the last wait and used without another, because the map may have been closed
  // while the coroutine was suspended.
  AgentMapBridge* map = targets.map ? targets.map() : nullptr;
  if (!map) co_return std::nullopt;
  if (!placeLayer(*map, metadata, label + QStringLiteral("边界"),
                  QString::fromStdString(collection.dump()), style, true))
    co_return std::nullopt;
  co_return label;
}

}  // namespace

// Replaces the alpha and keeps the colour: 0xFF2563EB becomes 0x4D2563EB.
quint32 _withBoundaryFillOpacity(quint32 argb) { return (argb & 0x00FFFFFFu) | 0x4D000000u; }

std::optional<quint32> _argbFromRgbHex(const QString& text) {
  QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('#'))) t = t.mid(1);
  if (t.size() != 6) return std::nullopt;
  bool ok = false;
  const uint value = t.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  // Six hex digits are at most 0xFFFFFF, so the addition cannot carry into the alpha.
  return 0xFF000000u + value;
}

// A hex code wins over colour words. With eight or more digits the first eight are read, alpha
// first, so "#802563EB" gives 0x802563EB; with six or seven the first six are used and made
// opaque. Seven can arise from squeezing: "#2563EB 2px" arrives as "#2563EB2px".
std::optional<quint32> _parseBoundaryStyleColor(const QString& squeezed) {
  const QRegularExpressionMatch hex =
      QRegularExpression(QStringLiteral("#([0-9A-Fa-f]{6,})")).match(squeezed);
  if (hex.hasMatch()) {
    const QString digits = hex.captured(1);
    if (digits.size() >= 8) return digits.left(8).toUInt(nullptr, 16);
    return 0xFF000000u | digits.left(6).toUInt(nullptr, 16);
  }
  static const struct {
    const char16_t* words[5];
    quint32 argb;
  } kColors[] = {
      {{u"红色", u"红线"}, 0xFFFF0000},
      {{u"蓝色", u"蓝线"}, 0xFF2563EB},
      {{u"绿色", u"绿线"}, 0xFF16A34A},
      {{u"黄色", u"黄线"}, 0xFFEAB308},
      {{u"橙色", u"橙线"}, 0xFFF97316},
      {{u"紫色", u"紫线"}, 0xFF9333EA},
      {{u"灰色", u"灰线", u"灰", u"gray", u"grey"}, 0xFF808080},
      {{u"黑色", u"黑线"}, 0xFF111827},
      {{u"白色", u"白线"}, 0xFFFFFFFF},
  };
  // The first row with a hit decides, whatever the order in the text: "蓝线红色" is red.
  for (const auto& colour : kColors) {
    for (const char16_t* word : colour.words) {
      // Rows with fewer than five words are filled up with null pointers.
      if (word && squeezed.contains(QString::fromUtf16(word))) return colour.argb;
    }
  }
  return std::nullopt;
}

// A number counts only with a unit: "线宽2.5px" gives 2.5, "线宽2.5" gives nothing. "0px" is passed
// over and the words are tried next, thick before thin.
std::optional<double> _parseBoundaryStyleWidth(const QString& squeezed) {
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("(?:线宽|宽度|粗度)?([0-9]+(?:\\.[0-9]+)?)(?:px|像素)"))
          .match(squeezed);
  if (m.hasMatch()) {
    const double width = m.captured(1).toDouble();
    if (std::isfinite(width) && width > 0) return width;
  }
  if (has(squeezed, "很粗|加粗|粗线|粗一点")) return 3.0;
  if (has(squeezed, "细线|细一点")) return 1.0;
  return std::nullopt;
}

// Squeezing first lets "3 px" and "红 色" match the patterns. The text "红色 虚线" gives stroke
// 0xFFFF0000, fill 0x4DFF0000 and dashes of 10 and 6, with the width left unset.
std::optional<BoundaryLayerStyleRequest> parseBoundaryLayerStyleFromText(const QString& text) {
  const QString t = _squeezeWhitespace(text.trimmed());
  if (t.isEmpty()) return std::nullopt;
  BoundaryLayerStyleRequest style;
  style.strokeColor = _parseBoundaryStyleColor(t);
  style.lineWidth = _parseBoundaryStyleWidth(t);
  const auto ci = QRegularExpression::CaseInsensitiveOption;
  if (QRegularExpression(QStringLiteral("虚线|dashed"), ci).match(t).hasMatch())
    style.lineDash = QList<double>{10.0, 6.0};
  else if (QRegularExpression(QStringLiteral("实线|solid"), ci).match(t).hasMatch())
    style.lineDash = QList<double>{};
  if (style.strokeColor) style.fillColor = _withBoundaryFillOpacity(*style.strokeColor);
  // An empty dash list still counts as a request, because the optional is set: it asks for a solid
  // line.
  if (!style.strokeColor && !style.lineWidth && !style.lineDash) return std::nullopt;
  return style;
}

// Two passes, because a plain look-up may stand before the child look-up of the same region. A
// region_lookup entry goes as a whole if its own name or one of its regions' names is a parent;
// the entries kept stay in order.
QList<LlmToolTraceEntry> boundaryApplicationTraces(const QList<LlmToolTraceEntry>& traces) {
  QSet<QString> parents;
  for (const LlmToolTraceEntry& entry : traces) {
    if (entry.tool != QStringLiteral("region_children_lookup")) continue;
    const QString name = _normalizedBoundaryRegionName(entry.name.value_or(QString()));
    if (!name.isEmpty()) parents.insert(name);
  }
  if (parents.isEmpty()) return traces;
  QList<LlmToolTraceEntry> kept;
  for (const LlmToolTraceEntry& entry : traces) {
    if (entry.tool == QStringLiteral("region_lookup")) {
      QSet<QString> names;
      names.insert(_normalizedBoundaryRegionName(entry.name.value_or(QString())));
      for (const RegionTrace& region : entry.regions)
        names.insert(_normalizedBoundaryRegionName(region.name.value_or(QString())));
      names.remove(QString());
      if (names.intersects(parents)) continue;
    }
    kept.append(entry);
  }
  return kept;
}

// Returns the first match in snapshot order; metadata with another operation finds nothing. A
// layer of the same region with another boundary_render is skipped here and left for the stale
// checks to find.
std::optional<QString> findExistingRegionBoundaryLayerId(const MapSnapshot& snapshot,
                                                         const Json& metadata) {
  const std::optional<QString> op = text(metadata, "operation");
  if (op != kRegionOp && op != kChildrenOp) return std::nullopt;
  const bool children = op == kChildrenOp;
  for (const LayerSummary& layer : snapshot.layers) {
    if (text(layer.metadata, "operation") != op) continue;
    if (isWanted(metadata, "boundary_render") &&
        !wantedEquals(layer.metadata, metadata, "boundary_render"))
      continue;
    if (children ? sameChildren(layer.metadata, metadata) : sameRegion(layer.metadata, metadata))
      return layer.id;
  }
  return std::nullopt;
}

// The counterpart of the search above: same region, but a boundary_render that differs or is
// missing. With no render wanted there is nothing to compare, so nothing is stale.
QStringList staleRegionBoundaryLayerIds(const MapSnapshot& snapshot, const Json& metadata) {
  if (text(metadata, "operation") != kRegionOp || !isWanted(metadata, "boundary_render")) return {};
  QStringList ids;
  for (const LayerSummary& layer : snapshot.layers) {
    if (text(layer.metadata, "operation") != kRegionOp) continue;
    if (!sameRegion(layer.metadata, metadata)) continue;
    if (!wantedEquals(layer.metadata, metadata, "boundary_render")) ids.append(layer.id);
  }
  return ids;
}

// Finds layers of the same parent, level and child count that were drawn another way or at another
// tolerance: with 0.001 wanted, a layer at 0.01 or without a tolerance is listed. A layer with
// another child_count is not, so it stays beside the new one. Without a wanted tolerance the list
// is empty.
QStringList staleRegionChildrenBoundaryLayerIds(const MapSnapshot& snapshot, const Json& metadata) {
  const std::optional<double> tolerance = _metadataDouble(metadata, "boundary_simplify");
  if (text(metadata, "operation") != kChildrenOp || !isWanted(metadata, "region_parent_name") ||
      !tolerance)
    return {};
  QStringList ids;
  for (const LayerSummary& layer : snapshot.layers) {
    const Json& m = layer.metadata;
    if (text(m, "operation") != kChildrenOp) continue;
    if (!wantedEquals(m, metadata, "region_parent_name")) continue;
    if (isWanted(metadata, "region_child_level") &&
        !wantedEquals(m, metadata, "region_child_level"))
      continue;
    if (text(m, "child_count") != text(metadata, "child_count")) continue;
    const bool otherRender =
        isWanted(metadata, "boundary_render") && !wantedEquals(m, metadata, "boundary_render");
    const std::optional<double> own = _metadataDouble(m, "boundary_simplify");
    if (otherRender || !own || std::abs(*own - *tolerance) > 1e-9) ids.append(layer.id);
  }
  return ids;
}

// Checks only the geometry's type and that coordinates is an array; the points inside are passed
// on as they are.
std::optional<Json> _regionBoundaryFeature(const RegionTrace& region) {
  if (!region.boundary || !region.boundary->is_object()) return std::nullopt;
  const Json& geometry = *region.boundary;
  // operator[] on a const object needs the key to exist, so value() looks first.
  const std::string type = geometry.value("type", Json()).is_string()
                               ? geometry["type"].get<std::string>()
                               : std::string();
  if (type != "Polygon" && type != "MultiPolygon") return std::nullopt;
  const auto coordinates = geometry.find("coordinates");
  if (coordinates == geometry.end() || !coordinates->is_array()) return std::nullopt;
  Json properties = Json::object();
  putTrimmed(properties, "name", region.name);
  putTrimmed(properties, "level", region.level);
  putTrimmed(properties, "code", region.code);
  putTrimmed(properties, "path", region.path);
  if (region.area) properties["area"] = *region.area;
  return Json{{"type", "Feature"}, {"properties", properties}, {"geometry", geometry}};
}

std::optional<QString> regionBoundaryFeatureCollection(const RegionTrace& region) {
  const std::optional<Json> feature = _regionBoundaryFeature(region);
  if (!feature) return std::nullopt;
  const Json collection = {{"type", "FeatureCollection"}, {"features", Json::array({*feature})}};
  return QString::fromStdString(collection.dump());
}

// Text that does not parse ends as nullopt, like a missing or empty features list. Features after
// the first are ignored.
std::optional<Json> _firstFeatureFromGeojson(const QString& text) {
  try {
    const Json value = Json::parse(text.toStdString());
    if (!value.is_object()) return std::nullopt;
    const auto features = value.find("features");
    if (features == value.end() || !features->is_array() || features->empty() ||
        !features->front().is_object())
      return std::nullopt;
    return features->front();
  } catch (...) {
    return std::nullopt;
  }
}

// County words are tested first, so a level naming both kinds gives "县区".
QString regionChildBoundaryLayerSuffix(const QString& childLevel) {
  const QString level = _squeezeWhitespace(childLevel.trimmed());
  if (has(level, "县区|县|区|county")) return QStringLiteral("县区");
  if (has(level, "乡镇|乡|镇|街道|town")) return QStringLiteral("乡镇");
  return QStringLiteral("下级行政区");
}

// Follows nextCursor until it is empty or a page says it is complete. The result is the whole list
// or nothing, because the caller would draw a partial list as if it were all the children. Without
// a parent name no page is asked for and the entry's own regions are returned.
Task<std::optional<QList<RegionTrace>>> _completeRegionChildrenBoundaryPages(
    RegionBoundaryTargets targets, LlmToolTraceEntry entry) {
  const QString parent = entry.name.value_or(QString()).trimmed();
  if (parent.isEmpty()) co_return entry.regions;
  QList<RegionTrace> regions = entry.regions;
  QString cursor = entry.nextCursor.value_or(QString()).trimmed();
  std::optional<qint64> pageSize = entry.pageSize;
  int pages = 0;
  while (!cursor.isEmpty()) {
    // The limit is checked before asking: 40 pages are fetched, and a cursor still left after them
    // gives up without a 41st request.
    if (++pages > kMaxRegionChildPages) co_return std::nullopt;
    QStringList keys;
    if (targets.cache) {
      // A failure to list the keys ends the whole application in the caller.
      auto listing = untilFinished(targets.cache->cachedKeys());
      const QFuture<QStringList> listed = co_await listing;
      keys = valueOrThrow(listed);
    }
    if (!targets.llm) co_return std::nullopt;
    std::optional<int> size;
    if (pageSize) size = int(*pageSize);
    auto asking = untilFinished(
        targets.llm->fetchRegionBoundaryPage(entry.childLevel, cursor, size, parent, keys));
    const QFuture<LlmToolTraceEntry> asked = co_await asking;
    const std::optional<LlmToolTraceEntry> page = resultOf(asked);
    if (!page) co_return std::nullopt;
    const QString next = page->nextCursor.value_or(QString()).trimmed();
    // Going on from an empty page could circle without gaining a region.
    if (page->regions.isEmpty() && !next.isEmpty()) co_return std::nullopt;
    regions.append(page->regions);
    cursor = next;
    // A size reported by the service is used for the next request; otherwise the former one stays.
    if (page->pageSize) pageSize = page->pageSize;
    if (page->complete.value_or(false)) break;
  }
  co_return regions;
}

// Works through the traces in order and collects a name for each layer placed. A child look-up
// that yields no layer is passed over and the rest goes on. The fallback at the end runs only when
// no layer was placed, and its pin adds no name, so an empty list can still mean a changed map.
Task<QStringList> _applyServiceTraceToMap(RegionBoundaryTargets targets,
                                          QList<LlmToolTraceEntry> traces,
                                          std::optional<BoundaryLayerStyleRequest> style) {
  if (!targets.map || !targets.map()) co_return QStringList();
  traces = boundaryApplicationTraces(traces);
  QStringList result;
  QSet<QString> appliedKeys;
  for (const LlmToolTraceEntry& entry : traces) {
    if (entry.tool == QStringLiteral("region_children_lookup")) {
      Task<std::optional<QString>> adding = _addRegionChildrenBoundaryLayer(targets, entry, style);
      if (const std::optional<QString> label = co_await std::move(adding)) result.append(*label);
      continue;
    }
    for (const RegionTrace& region : entry.regions) {
      Task<std::optional<QString>> reading = _readCachedRegionBoundary(targets.cache, region);
      const std::optional<QString> fromCache = co_await std::move(reading);
      const std::optional<QString> fromTrace = regionBoundaryFeatureCollection(region);
      // Regions without geometry are skipped before their key is recorded, so a later trace of the
      // same region that has one can still be drawn.
      if (!fromCache && !fromTrace) continue;
      if (!fromCache) writeLater(targets.cache, region, *fromTrace);
      const QString key = RegionBoundaryCache::cacheKeyFor(region);
      if (appliedKeys.contains(key)) continue;
      appliedKeys.insert(key);
      const QString name = region.name.value_or(QString()).trimmed();
      const QString displayName = name.isEmpty() ? QStringLiteral("行政区") : name;
      // May be null by now, since reading the cache can suspend; what was placed so far is still
      // reported.
      AgentMapBridge* map = targets.map();
      if (!map) co_return result;
      if (placeLayer(*map, regionMetadata(region, fromCache.has_value()),
                     displayName + QStringLiteral("边界"), fromCache ? *fromCache : *fromTrace,
                     style, false))
        result.append(displayName);
    }
  }
  if (!result.isEmpty()) co_return result;
  AgentMapBridge* map = targets.map();
  if (!map) co_return result;
  if (const std::optional<WgsBounds> bounds = firstRegionBounds(traces))
    map->zoomToBounds({(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]});
  for (const LlmToolTraceEntry& entry : traces) {
    for (const RegionTrace& region : entry.regions) {
      if (!region.center) continue;
      AgentNewMarker marker;
      marker.lng = region.center->lng;
      marker.lat = region.center->lat;
      marker.color = QStringLiteral("#2563EB");
      marker.icon = QStringLiteral("pin");
      marker.label = region.name;
      map->addMarker(marker);
      // One pin is enough: it marks the first region that has a centre and ends the search.
      co_return result;
    }
  }
  co_return result;
}

}  // namespace terrakit
