/*
 * Turns GeoJSON into a columnar layer in EPSG 4326 and hands layers to the feature collection
 * writer. Reading takes two passes: the first checks the features and records references to their
 * rings with vertex counts, the second allocates the arrays at final size, then projects and
 * stores each position. The references point into the parsed document, so it must stay alive and
 * unchanged until packing is done. Malformed structure ends the read with a GeoJsonError, whereas
 * features without usable geometry are passed over.
 */
#include "features/layers/layer_geojson.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "core/async/task_json.h"
#include "core/json.h"
#include "core/mivo/mivo_native.h"
#include "features/layers/map_crs.h"

namespace terrakit {

namespace {

enum class Kind { point, line, polygon };

[[noreturn]] void shapeError(const QString& what) {
  throw GeoJsonError(QStringLiteral("GeoJSON 格式错误：") + what);
}

// The positions of one ring: a JSON array of positions, or (for a Point) the single position.
struct RingRef {
  // Borrowed from the parsed document, never owned.
  const Json* positions = nullptr;
  bool single = false;    // `positions` is itself the one position
  bool filtered = false;  // points and lines drop invalid positions silently
  // Fixed in the first pass and used to size the arrays, so packing must place exactly this many
  // positions.
  quint32 count = 0;
};

// Owns the rings [firstRing, endRing) of the reader's ring list; the two are equal when the
// geometry had no rings.
struct FeatureRef {
  qsizetype firstRing = 0;
  qsizetype endRing = 0;
  AttrMap attrs;
};

bool isNumberPair(const Json& p) {
  return p.is_array() && p.size() >= 2 && p[0].is_number() && p[1].is_number();
}

// Points and lines: a list of at least two entries whose first two are numbers.
bool validLoosePosition(const Json& p) { return isNumberPair(p); }

// Polygon positions must be lists of numbers; anything else fails the conversion.
void checkPolygonPosition(const Json& p) {
  // Packing reads the first two entries of a polygon position without testing them again, so they
  // are settled here. Further entries must be numbers too: [10, 20, null] fails.
  if (!p.is_array() || p.size() < 2) shapeError(QStringLiteral("多边形坐标必须是数字列表"));
  for (const Json& v : p)
    if (!v.is_number()) shapeError(QStringLiteral("多边形坐标必须是数字列表"));
}

// Serves one document: reading only appends to the features, rings and field names and never
// clears them.
class Reader {
public:
  explicit Reader(bool polygonsOnly) : _polygonsOnly(polygonsOnly) {}

  GeoJsonLayer read(const QString& text) {
    Json doc;
    try {
      doc = parseJsonUnderTask(text.toStdString());  // a cancelled task stops the read
    } catch (const Json::exception& e) {
      throw GeoJsonError(QStringLiteral("GeoJSON 解析失败：") + QString::fromUtf8(e.what()));
    }
    // The document is local to this call, which is enough because packing copies all it needs
    // before returning.
    return read(doc);
  }

  GeoJsonLayer read(const Json& doc) {
    if (!doc.is_object()) shapeError(QStringLiteral("顶层不是对象"));
    auto features = doc.find("features");
    // A missing or null "features" is not an error and leads to an empty layer; any other value
    // that is not a list is refused.
    if (features != doc.end() && !features->is_null()) {
      if (!features->is_array()) shapeError(QStringLiteral("\"features\" 不是列表"));
      const TaskFeedbackPtr feedback = currentTaskFeedback();
      size_t read = 0;
      for (const Json& f : *features) {
        // The mask makes the check run once per 1024 features.
        if (feedback && (++read & 0x3FF) == 0) feedback->throwIfCancelled();
        readFeature(f);
      }
      // Catches a cancellation that came after the last multiple of 1024, before packing begins.
      if (feedback) feedback->throwIfCancelled();
    }
    return pack();
  }

private:
  void readFeature(const Json& f) {
    if (!f.is_object()) shapeError(QStringLiteral("要素不是对象"));
    auto geometry = f.find("geometry");
    // Leaves before the properties are read, so a feature without geometry adds no field names.
    if (geometry == f.end() || geometry->is_null()) return;
    if (!geometry->is_object()) shapeError(QStringLiteral("几何不是对象"));
    QString type;
    if (auto t = geometry->find("type"); t != geometry->end() && t->is_string())
      type = QString::fromStdString(t->get_ref<const std::string&>());
    const Json* coords = nullptr;
    if (auto c = geometry->find("coordinates"); c != geometry->end()) coords = &*c;

    // Properties count before the geometry is examined: an unsupported geometry still adds
    // its field names.
    AttrMap attrs;
    if (auto p = f.find("properties"); p != f.end() && p->is_object()) {
      for (auto it = p->begin(); it != p->end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        // A JSON null keeps its key and is stored as a null string.
        attrs.insert(key, it->is_null() ? QString() : mivoValueText(*it));
        // The set answers the lookup, while the list keeps the names in the order they were first
        // met.
        if (!_seenFields.contains(key)) {
          _seenFields.insert(key);
          _fieldNames << key;
        }
      }
    }
    if (!coords || !coords->is_array()) return;

    // Other geometry types are skipped without an error here, though their field names have
    // already been taken.
    if (_polygonsOnly) {
      if (type == u"Polygon") {
        addPolygon(*coords, attrs);
      } else if (type == u"MultiPolygon") {
        addMultiPolygon(*coords, attrs);
      }
      return;
    }
    if (type == u"Point") {
      // A bad single position fails the whole read, while bad entries in the lists below are
      // merely dropped.
      if (!isNumberPair(*coords)) shapeError(QStringLiteral("点坐标必须是数字"));
      beginFeature(Kind::point, attrs);
      // Here the coordinates are the position itself, so the ring is marked single and packing
      // does not iterate over its numbers.
      _rings.push_back({coords, true, false, 1});
      endFeature();
    } else if (type == u"MultiPoint" || type == u"LineString") {
      // All the points of a MultiPoint share one ring of one feature.
      beginFeature(type == u"MultiPoint" ? Kind::point : Kind::line, attrs);
      addLooseRing(*coords);
      endFeature();
    } else if (type == u"MultiLineString") {
      beginFeature(Kind::line, attrs);
      for (const Json& line : *coords)
        if (line.is_array()) addLooseRing(line);
      endFeature();
    } else if (type == u"Polygon") {
      addPolygon(*coords, attrs);
    } else if (type == u"MultiPolygon") {
      addMultiPolygon(*coords, attrs);
    }
  }

  void beginFeature(Kind kind, const AttrMap& attrs) {
    // The first feature begun fixes the kind for the whole layer; packing takes the type name and
    // the hole rule from it.
    if (!_kind) _kind = kind;
    // The end of the range stays 0 until endFeature sets it, so each begin needs its end once the
    // rings are added.
    _features.push_back({qsizetype(_rings.size()), 0, attrs});
  }
  void endFeature() { _features.back().endRing = qsizetype(_rings.size()); }

  void addLooseRing(const Json& positions) {
    quint32 n = 0;
    // Must be the same test that packing applies to filtered rings. [[1, 2], ["x", 3], [4, 5]]
    // counts 2 and later places 2 positions.
    for (const Json& p : positions)
      if (validLoosePosition(p)) ++n;
    _rings.push_back({&positions, false, true, n});
  }

  void addPolygonRings(const Json& polygon) {
    if (!polygon.is_array()) shapeError(QStringLiteral("多边形必须是环的列表"));
    for (const Json& ring : polygon) {
      if (!ring.is_array()) shapeError(QStringLiteral("多边形的环必须是坐标列表"));
      // The whole ring is checked before it is recorded, so it needs no filter and its size is its
      // vertex count.
      for (const Json& p : ring) checkPolygonPosition(p);
      _rings.push_back({&ring, false, false, quint32(ring.size())});
    }
  }

  void addPolygon(const Json& coords, const AttrMap& attrs) {
    beginFeature(Kind::polygon, attrs);
    addPolygonRings(coords);
    endFeature();
  }

  // Each polygon becomes a feature of its own with a copy of the attributes, so three polygons
  // give three features and the layer can hold more features than the document. It also puts each
  // outline first in its feature, as the hole rule in packing requires.
  void addMultiPolygon(const Json& coords, const AttrMap& attrs) {
    for (const Json& polygon : coords) {
      beginFeature(Kind::polygon, attrs);
      addPolygonRings(polygon);
      endFeature();
    }
  }

  GeoJsonLayer pack() {
    // Without any feature the layer is a polygon layer.
    const Kind kind = _polygonsOnly ? Kind::polygon : _kind.value_or(Kind::polygon);
    // Summed in 64 bits so that the total cannot wrap before it is compared with the limit of the
    // 32-bit offsets.
    quint64 vertices = 0;
    for (const RingRef& r : _rings) vertices += r.count;
    if (vertices > quint64(std::numeric_limits<quint32>::max()) ||
        _rings.size() > size_t(std::numeric_limits<quint32>::max()))
      shapeError(QStringLiteral("几何过大"));
    const qsizetype n = qsizetype(_features.size());
    const qsizetype r = qsizetype(_rings.size());

    Float32Array xy(qsizetype(2 * vertices));
    Float64Array src(qsizetype(2 * vertices));
    Uint32Array ringCounts(r), ringHoles(r), ringVertexOffsets(r + 1);
    Uint32Array featureRingOffsets(n + 1);
    Float32Array boxes(4 * n, 0.0f);
    QList<AttrMap> attrs;
    attrs.reserve(n);
    std::array<double, 4> bounds{0, 0, 0, 0};
    bool anyVertex = false;

    quint32 v = 0;
    const TaskFeedbackPtr feedback = currentTaskFeedback();
    for (qsizetype k = 0; k < n; ++k) {
      if (feedback && (k & 0x3FF) == 0) feedback->throwIfCancelled();
      const FeatureRef& f = _features[size_t(k)];
      featureRingOffsets[k] = quint32(f.firstRing);
      float box[4] = {0, 0, 0, 0};
      bool featureHasVertex = false;
      // Writes one position at v to both coordinate arrays and advances v. The feature box grows
      // from the rounded float32 values, so it encloses the vertices as hit tests see them; the
      // layer bounds grow from the doubles.
      const auto put = [&](const Json& p) {
        const double lon = p[0].get<double>();
        const double lat = p[1].get<double>();
        const QPointF m = lngLatToMercator(lon, lat);
        const float fx = float(m.x());
        const float fy = float(m.y());
        xy[2 * v] = fx;
        xy[2 * v + 1] = fy;
        src[2 * v] = lon;
        src[2 * v + 1] = lat;
        ++v;
        // The first vertex seeds the box. Growing it from the initial zeros would pull in the
        // origin: x values 1 and 2 would give 0 to 2 instead of 1 to 2.
        if (!featureHasVertex) {
          box[0] = box[2] = fx;
          box[1] = box[3] = fy;
          featureHasVertex = true;
        } else {
          box[0] = std::min(box[0], fx);
          box[1] = std::min(box[1], fy);
          box[2] = std::max(box[2], fx);
          box[3] = std::max(box[3], fy);
        }
        if (!anyVertex) {
          bounds = {m.x(), m.y(), m.x(), m.y()};
          anyVertex = true;
        } else {
          bounds = {std::min(bounds[0], m.x()), std::min(bounds[1], m.y()),
                    std::max(bounds[2], m.x()), std::max(bounds[3], m.y())};
        }
      };
      for (qsizetype j = f.firstRing; j < f.endRing; ++j) {
        const RingRef& ring = _rings[size_t(j)];
        // Recorded before the ring's positions are placed, while v is still the index of its first
        // vertex.
        ringVertexOffsets[j] = v;
        ringCounts[j] = ring.count;
        // If a polygon feature owns rings 5 to 7, ring 5 is the outline and gets 0, while 6 and 7
        // get 1.
        ringHoles[j] = (j > f.firstRing && kind == Kind::polygon) ? 1u : 0u;
        if (ring.single) {
          put(*ring.positions);
        } else {
          for (const Json& p : *ring.positions)
            if (!ring.filtered || validLoosePosition(p)) put(p);
        }
      }
      // A feature without vertices keeps its zero-filled box.
      if (featureHasVertex) std::copy(box, box + 4, boxes.begin() + 4 * k);
      attrs << f.attrs;
    }
    // The closing entries. One ring of 4 vertices, then a feature with rings of 4 and 5, give ring
    // offsets {0, 1, 3} and vertex offsets {0, 4, 8, 13}.
    featureRingOffsets[n] = quint32(r);
    ringVertexOffsets[r] = v;

    const QString type = kind == Kind::polygon ? QStringLiteral("Polygon")
                         : kind == Kind::line  ? QStringLiteral("Polyline")
                                               : QStringLiteral("Point");
    LayerDataOptions options;
    // Assigned rather than moved, because the result also returns these coordinates beside the
    // layer.
    options.srcXY = src;
    LayerData data(4326, int(n), type, _fieldNames, std::move(xy), std::move(ringCounts),
                   std::move(ringHoles), bounds, std::move(attrs), std::move(featureRingOffsets),
                   std::move(ringVertexOffsets), std::move(boxes), std::move(options));
    return {std::move(data), std::move(src)};
  }

  const bool _polygonsOnly;
  std::optional<Kind> _kind;
  QStringList _fieldNames;
  QSet<QString> _seenFields;
  std::vector<FeatureRef> _features;
  std::vector<RingRef> _rings;
};

// An unrecognised type name is written as polygon.
GeoJsonGeometryKind writeKind(const LayerData& data) {
  if (data.isPolygon()) return GeoJsonGeometryKind::polygon;
  if (data.isLine()) return GeoJsonGeometryKind::line;
  if (data.isPoint()) return GeoJsonGeometryKind::point;
  return GeoJsonGeometryKind::polygon;
}

// The source holds plain pointers into both arguments, so they must stay alive until the writing
// returns. It gets ring counts but no vertex offsets, so lngLat must hold the rings one after
// another.
QString writeLayer(const LayerData& data, const Float64Array& lngLat,
                   const GeoJsonProgress& progress = {}) {
  FlatFeatureSource s;
  s.lngLat = lngLat.constData();
  s.lngLatSize = lngLat.size();
  s.ringCounts = &data.ringCounts;
  s.ringHoles = &data.ringHoles;
  s.featureRingOffsets = &data.featureRingOffsets;
  s.featureCount = data.featureCount;
  s.kind = writeKind(data);
  s.attrs = &data.attrs;
  s.fieldNames = &data.fieldNames;
  return writeFeatureCollection(s, progress, kGeoJsonCountStep);
}

}  // namespace

GeoJsonLayer geoJsonToLayerDataAny(const QString& geoJson) { return Reader(false).read(geoJson); }

GeoJsonLayer geoJsonToLayerData(const QString& geoJson) { return Reader(true).read(geoJson); }

GeoJsonLayer geoJsonToLayerData(const Json& doc) { return Reader(true).read(doc); }

QString layerDataToGeoJson(const LayerData& data, const GeoJsonProgress& progress) {
  // The float64 coordinates the layer was read with; the float32 Mercator vertices would move
  // every vertex by up to a few centimetres.
  return writeLayer(data, data.lngLatXY(), progress);
}

// Writes the layer's rings and attributes with the caller's coordinates in place of its own; they
// must match its vertices in number and order.
QString geoJsonFromSrc(const LayerData& data, const Float64Array& lngLat) {
  return writeLayer(data, lngLat);
}

// Makes a layer with no features and the single field "id". Both offset arrays hold just their
// closing 0, and the original CRS facts take the same values as the current ones through the
// constructor's defaults.
LayerData buildPolygonLayerData(const LayerCrsSpec& crs) {
  LayerDataOptions options;
  options.sourceIsProjected = crs.projected;
  options.crsName = crs.label;
  options.recommendedAreaMode = crs.recommendedAreaMode;
  options.allowLocalPlanarFallback = true;
  return LayerData(crs.epsg, 0, QStringLiteral("Polygon"), {QStringLiteral("id")}, {}, {}, {},
                   {0, 0, 0, 0}, {}, {0}, {0}, {}, std::move(options));
}

}  // namespace terrakit
