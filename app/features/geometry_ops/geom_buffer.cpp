// Buffers in metres: in the UTM zone of the data, or in a local metric frame around the data's
// centre when that reprojection is unavailable.
#include <atomic>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

struct Buffered {
  bool kept = false;
  QString wkt;
  Json properties;
};

Json withBufferDistance(Json properties, double distance) {
  properties["buffer_m"] = distance;
  return properties;
}

// Emits the kept buffers (or their union), each brought back to WGS 84 by `back`.
template <typename Back>
QString emitBuffers(MivoNative& m, std::vector<Buffered>& kept, bool dissolve, double distance,
                    Back&& back) {
  if (kept.empty()) return emptyCollectionText();
  if (dissolve) {
    QList<QString> wkts;
    wkts.reserve(qsizetype(kept.size()));
    for (const Buffered& b : kept) wkts.append(b.wkt);
    const auto merged = unionAll(m, wkts, false);
    auto geometry = back(m, *merged);
    if (!geometry) return emptyCollectionText();
    return collectionText(
        Json::array({featureJson(Json{{"buffer_m", distance}}, std::move(*geometry))}));
  }
  std::vector<std::optional<Json>> geometries(kept.size());
  forEachIndexChunked(qsizetype(kept.size()), [&](qsizetype i, MivoNative& tm) {
    geometries[size_t(i)] = back(tm, kept[size_t(i)].wkt);
  });
  Json out = Json::array();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!geometries[i]) continue;
    out.push_back(featureJson(withBufferDistance(std::move(kept[i].properties), distance),
                              std::move(*geometries[i])));
  }
  return collectionText(std::move(out));
}

// The whole collection buffered in the local metric frame around `centre`.
QString _bufferGeoJsonLocalMeters(MivoNative& m, const Json& features, bool dissolve, LngLat centre,
                                  int joinStyle, double distance, int capStyle) {
  const LocalMetricFrame frame(centre);
  std::vector<Buffered> buffers(features.size());
  forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& tm) {
    const Json& f = features[size_t(i)];
    if (!f.is_object()) return;
    const auto g = f.find("geometry");
    if (g == f.end() || !g->is_object()) return;
    const Json local =
        _mapGeometryCoords(*g, [&frame](double x, double y) { return frame.toMeters(x, y); });
    const auto wkt = geometryToWkt(tm, local);
    if (!wkt) return;
    const auto buffered =
        _try([&] { return tm.bufferWithStyle(*wkt, capStyle, joinStyle, distance); });
    if (!buffered) return;
    const auto p = f.find("properties");
    buffers[size_t(i)] = {true, *buffered, p == f.end() || p->is_null() ? Json::object() : *p};
  });
  std::vector<Buffered> kept;
  for (Buffered& b : buffers)
    if (b.kept) kept.push_back(std::move(b));
  return emitBuffers(m, kept, dissolve, distance,
                     [&frame](MivoNative& tm, const QString& wkt) -> std::optional<Json> {
                       auto g = wktToGeometry(tm, wkt);
                       if (!g || !g->is_object()) return std::nullopt;
                       return _mapGeometryCoords(
                           *g, [&frame](double x, double y) { return frame.toLngLat(x, y); });
                     });
}

}  // namespace

namespace geom_ops {

QString _bufferGeoJson(const QString& collection, bool dissolve, double distanceM, int capStyle,
                       int joinStyle) {
  {
    if (!dissolve) {
      // The engine reads, buffers and writes the features on its own threads without the layer
      // passing through parsed JSON and WKT. It leaves to the path below what it does not
      // take: no plain feature list, the local frame, and malformed input, which fails there
      // with its own message.
      MivoNative& engine = MivoNative::instance();
      if (engine.hasFunction("mivo_buffer_layer_geojson")) {
        try {
          QString out = engine.bufferLayerGeoJson(collection, capStyle, joinStyle, distanceM);
          if (!out.isEmpty()) return out;
        } catch (const MivoError&) {
          // The path below would leave such a feature out without a word.
          throwIfBadPositions(collection);
        }
      }
    }
    const Json features = featuresOf(decodeCollection(collection));
    if (features.empty()) return collection;
    const LngLat centre = _bboxCenter(features);
    const int epsg = utmEpsgFor(centre.lng, centre.lat);
    MivoNative& m = MivoNative::instance();

    // Input checks in order first, so a bad feature fails the call however the work is split.
    std::vector<Json> properties(features.size());
    for (size_t i = 0; i < features.size(); ++i) {
      if (geometryOf(features[i]).is_null()) continue;
      properties[i] = propertiesOf(features[i]);
    }

    // One feature that cannot be reprojected sends the whole collection to the local frame.
    std::atomic<bool> needLocal{false};
    std::vector<Buffered> buffers(features.size());
    forEachIndexChunked(qsizetype(features.size()), [&](qsizetype i, MivoNative& tm) {
      if (needLocal.load(std::memory_order_relaxed)) return;
      const Json& g = geometryOf(features[size_t(i)]);
      if (g.is_null()) return;
      const auto wkt = geometryToWkt(tm, g);
      if (!wkt) return;
      const auto projected = _try([&] { return tm.transformWkt(*wkt, 4326, epsg); });
      if (!projected || _projectedWktStillLooksGeographic(tm, *projected)) {
        needLocal.store(true, std::memory_order_relaxed);
        return;
      }
      const auto buffered =
          _try([&] { return tm.bufferWithStyle(*projected, capStyle, joinStyle, distanceM); });
      if (!buffered) return;
      buffers[size_t(i)] = {true, *buffered, std::move(properties[size_t(i)])};
    });
    if (needLocal.load())
      return _bufferGeoJsonLocalMeters(m, features, dissolve, centre, joinStyle, distanceM,
                                       capStyle);

    std::vector<Buffered> kept;
    for (Buffered& b : buffers)
      if (b.kept) kept.push_back(std::move(b));
    if (dissolve && !kept.empty()) {
      QList<QString> wkts;
      for (const Buffered& b : kept) wkts.append(b.wkt);
      const QString merged = *unionAll(m, wkts, false);
      const auto back = _try([&] { return m.transformWkt(merged, epsg, 4326); });
      if (!back) return emptyCollectionText();
      // Not guarded: an engine failure here fails the call.
      const Json geometry = Json::parse(m.wktToGeoJson(*back).toStdString());
      return collectionText(Json::array({featureJson(Json{{"buffer_m", distanceM}}, geometry)}));
    }
    return emitBuffers(m, kept, false, distanceM,
                       [epsg](MivoNative& tm, const QString& wkt) -> std::optional<Json> {
                         const auto back = _try([&] { return tm.transformWkt(wkt, epsg, 4326); });
                         if (!back) return std::nullopt;
                         return wktToGeometry(tm, *back);
                       });
  }
}

}  // namespace geom_ops

QFuture<QString> bufferGeoJsonAsync(const QString& collection, bool dissolve, double distanceM,
                                    int capStyle, int joinStyle) {
  return runGeomOp([collection, dissolve, distanceM, capStyle, joinStyle] {
    return _bufferGeoJson(collection, dissolve, distanceM, capStyle, joinStyle);
  });
}

}  // namespace terrakit
