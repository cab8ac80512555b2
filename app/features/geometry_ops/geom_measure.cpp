// Area and length of a collection in metres, in the UTM zone of the data.
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"

namespace terrakit {

using namespace geom_ops;

namespace {

struct FeatureMeasure {
  bool counted = false;
  double area = 0;
  double length = 0;
};

// One feature's area and length. When the reprojection fails or leaves the coordinates in
// degrees (no projection data), the feature is measured in a local metric frame around its
// own centre, never in degree units.
FeatureMeasure measureFeature(MivoNative& m, const Json& geometry, int epsg) {
  FeatureMeasure out;
  const auto wkt = geometryToWkt(m, geometry);
  if (!wkt) return out;
  auto metric = _try([&] { return m.transformWkt(*wkt, 4326, epsg); });
  if (!metric || _projectedWktStillLooksGeographic(m, *metric)) {
    const LocalMetricFrame frame(_bboxCenter(Json::array({Json{{"geometry", geometry}}})));
    const Json local =
        _mapGeometryCoords(geometry, [&frame](double x, double y) { return frame.toMeters(x, y); });
    metric = geometryToWkt(m, local);
    if (!metric) return out;
  }
  out.counted = true;
  out.area = m.area(*metric);
  out.length = m.length(*metric);
  return out;
}

}  // namespace

namespace geom_ops {

QString _measureGeoJson(const QString& collection) {
  {
    const Json features = featuresOf(decodeCollection(collection));
    if (features.empty()) return QStringLiteral(R"({"count":0,"area_m2":0,"length_m":0})");
    const LngLat centre = _bboxCenter(features);
    const int epsg = utmEpsgFor(centre.lng, centre.lat);

    // The flags and the input checks first, in order, so a bad feature fails the call the same
    // way however the work is split.
    bool isPolygon = false;
    bool isLine = false;
    std::vector<qsizetype> measured;
    for (qsizetype i = 0; i < qsizetype(features.size()); ++i) {
      const Json& g = geometryOf(features[i]);
      if (g.is_null()) continue;
      if (!g.is_object()) throw MivoError(QStringLiteral("要素几何不是 JSON 对象"));
      const auto type = g.find("type");
      const std::string t = type != g.end() && type->is_string() ? type->get<std::string>() : "";
      if (t.find("Polygon") != std::string::npos) isPolygon = true;
      if (t.find("LineString") != std::string::npos) isLine = true;
      measured.push_back(i);
    }
    MivoNative::instance();  // a missing engine fails the call here

    std::vector<FeatureMeasure> results(measured.size());
    forEachIndexChunked(qsizetype(measured.size()), [&](qsizetype k, MivoNative& m) {
      results[size_t(k)] =
          measureFeature(m, geometryOf(features[size_t(measured[size_t(k)])]), epsg);
    });
    int count = 0;
    double area = 0;
    double length = 0;
    for (const FeatureMeasure& r : results) {
      if (!r.counted) continue;
      ++count;
      if (r.area >= 0) area += r.area;
      if (r.length >= 0) length += r.length;
    }
    Json out = Json::object();
    out["count"] = count;
    out["utm_epsg"] = epsg;
    out["is_polygon"] = isPolygon;
    out["is_line"] = isLine;
    out["area_m2"] = area;
    out["area_ha"] = area / 10000.0;
    out["area_mu"] = area / 666.6666666667;
    out["length_m"] = length;
    return QString::fromStdString(out.dump());
  }
}

}  // namespace geom_ops

QFuture<QString> measureGeoJsonAsync(const QString& collection) {
  return runGeomOp([collection] { return _measureGeoJson(collection); });
}

QFuture<QMap<QString, double>> measureSingleAsync(const QString& collection) {
  return measureGeoJsonAsync(collection).then(QtFuture::Launch::Sync, [](const QString& text) {
    const Json r = Json::parse(text.toStdString());
    const auto value = [&r](const char* key) {
      const auto it = r.find(key);
      return it == r.end() || !it->is_number() ? 0.0 : it->get<double>();
    };
    return QMap<QString, double>{{QStringLiteral("area_m2"), value("area_m2")},
                                 {QStringLiteral("length_m"), value("length_m")}};
  });
}

}  // namespace terrakit
