// Area and length of a collection in metres, in the UTM zone of the data.
#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "features/layers/area_basis_text.h"
#include "features/layers/layer_data.h"

namespace terrakit {

using namespace geom_ops;

namespace {

struct FeatureMeasure {
  // Stays false when the geometry could not be converted; the summing then skips the feature in
  // the count as well as in the totals.
  bool counted = false;
  double area = 0;
  double length = 0;
};

// One feature's area and length. When the reprojection fails or leaves the coordinates in
// degrees (no projection data), the feature is measured in a local metric frame around its
// own centre, never in degree units. With a basis the area is taken on it: planar in its CRS
// (lengths too), or on the ellipsoid (lengths stay in the zone).
FeatureMeasure measureFeature(MivoNative& m, const Json& geometry, int epsg,
                              std::optional<AreaBasis> basis) {
  FeatureMeasure out;
  const auto wkt = geometryToWkt(m, geometry);
  if (!wkt) return out;
  std::optional<double> basisArea;
  if (basis && basis->isPlanar()) {
    const auto planar = _try([&] { return m.transformWkt(*wkt, 4326, basis->planarEpsg); });
    // A transform can succeed and still return degrees, so the result is checked before it is
    // measured. If this route fails, a planar basis goes on to the ellipsoid area below.
    if (planar && !_projectedWktStillLooksGeographic(m, *planar)) {
      out.counted = true;
      out.area = m.area(*planar);
      out.length = m.length(*planar);
      return out;
    }
  }
  if (basis) {
    try {
      basisArea = m.geodesicArea(*wkt);
    } catch (const std::exception&) {
      basisArea.reset();  // measured in the zone below, as without a basis
    }
  }
  auto metric = _try([&] { return m.transformWkt(*wkt, 4326, epsg); });
  if (!metric || _projectedWktStillLooksGeographic(m, *metric)) {
    // The centre helper takes a list of features, so the geometry is wrapped as the only member of
    // one.
    const LocalMetricFrame frame(_bboxCenter(Json::array({Json{{"geometry", geometry}}})));
    const Json local =
        _mapGeometryCoords(geometry, [&frame](double x, double y) { return frame.toMeters(x, y); });
    metric = geometryToWkt(m, local);
    if (!metric) return out;
  }
  out.counted = true;
  // The area and the length can come from different sources: the ellipsoid for the area when a
  // basis gave one, the zone or the local frame for the length.
  out.area = basisArea ? *basisArea : m.area(*metric);
  out.length = m.length(*metric);
  return out;
}

}  // namespace

namespace geom_ops {

QString _measureGeoJson(const QString& collection, std::optional<AreaBasis> basis) {
  {
    const Json features = featuresOf(decodeCollection(collection));
    if (features.empty()) {
      // With no features there is no centre to pick a zone from, so this short reply has no
      // "utm_epsg" or type flags, and readers must allow for missing keys.
      if (!basis) return QStringLiteral(R"({"count":0,"area_m2":0,"length_m":0})");
      Json out{{"count", 0}, {"area_m2", 0}, {"length_m", 0}};
      out["area_epsg"] = basis->planarEpsg;
      out["area_basis"] = areaBasisText(*basis).toStdString();
      return QString::fromStdString(out.dump());
    }
    // One zone is chosen from the centre of the whole collection and used for each feature that is
    // measured in a zone, so the sums and the reported "utm_epsg" belong together.
    const LngLat centre = _bboxCenter(features);
    const int epsg = utmEpsgFor(centre.lng, centre.lat);

    // The flags and the input checks first, in order, so a bad feature fails the call the same
    // way however the work is split.
    bool isPolygon = false;
    bool isLine = false;
    // Indices of the features that have a geometry. The results below run parallel to this list,
    // not to features: if feature 1 of three is null, measured is 0, 2 and results[1] belongs to
    // feature 2.
    std::vector<qsizetype> measured;
    for (qsizetype i = 0; i < qsizetype(features.size()); ++i) {
      const Json& g = geometryOf(features[i]);
      if (g.is_null()) continue;
      if (!g.is_object()) throw MivoError(QStringLiteral("要素几何不是 JSON 对象"));
      const auto type = g.find("type");
      const std::string t = type != g.end() && type->is_string() ? type->get<std::string>() : "";
      // The substring test also catches the Multi types: "MultiPolygon" sets the flag just as
      // "Polygon" does. A "GeometryCollection" sets neither flag.
      if (t.find("Polygon") != std::string::npos) isPolygon = true;
      if (t.find("LineString") != std::string::npos) isLine = true;
      measured.push_back(i);
    }
    MivoNative::instance();  // a missing engine fails the call here

    std::vector<FeatureMeasure> results(measured.size());
    forEachIndexChunked(qsizetype(measured.size()), [&](qsizetype k, MivoNative& m) {
      results[size_t(k)] =
          measureFeature(m, geometryOf(features[size_t(measured[size_t(k)])]), epsg, basis);
    });
    int count = 0;
    double area = 0;
    double length = 0;
    for (const FeatureMeasure& r : results) {
      if (!r.counted) continue;
      ++count;
      // The comparison is false for NaN as well as for negative values, so one bad measurement
      // cannot spoil the total. The feature still counts.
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
    // For example, 20000 m² is reported as 2 ha and about 30 mu.
    out["area_mu"] = area / 666.6666666667;
    out["length_m"] = length;
    if (basis) {
      out["area_epsg"] = basis->planarEpsg;
      out["area_basis"] = areaBasisText(*basis).toStdString();
    }
    return QString::fromStdString(out.dump());
  }
}

}  // namespace geom_ops

QFuture<QString> measureGeoJsonAsync(const QString& collection) {
  return runGeomOp([collection] { return _measureGeoJson(collection); });
}

QFuture<QString> measureGeoJsonAsync(const QString& collection, AreaBasis basis) {
  return runGeomOp([collection, basis] { return _measureGeoJson(collection, basis); });
}

QFuture<QMap<QString, double>> measureSingleAsync(const QString& collection,
                                                  std::optional<AreaBasis> basis) {
  QFuture<QString> measured =
      basis ? measureGeoJsonAsync(collection, *basis) : measureGeoJsonAsync(collection);
  // Sync runs the parsing in the thread that finishes the measurement, or at once in the calling
  // thread if it is already finished, so the step must stay short and must not touch the user
  // interface.
  return measured.then(QtFuture::Launch::Sync, [](const QString& text) {
    const Json r = Json::parse(text.toStdString());
    const auto value = [&r](const char* key) {
      const auto it = r.find(key);
      return it == r.end() || !it->is_number() ? 0.0 : it->get<double>();
    };
    return QMap<QString, double>{{QStringLiteral("area_m2"), value("area_m2")},
                                 {QStringLiteral("length_m"), value("length_m")}};
  });
}

QFuture<QList<double>> measureGeoJsonAreasAsync(int count, std::function<QString(int)> collectionAt,
                                                std::optional<AreaBasis> basis) {
  // The collections are requested one after another inside the operation, so their texts need not
  // all exist at the same time, and anything collectionAt refers to must stay alive until the
  // future finishes. A negative count gives an empty list.
  return runGeomOp([count, collectionAt = std::move(collectionAt), basis] {
    QList<double> areas;
    areas.reserve(std::max(count, 0));
    for (int i = 0; i < count; ++i) {
      const Json r = Json::parse(_measureGeoJson(collectionAt(i), basis).toStdString());
      const auto it = r.find("area_m2");
      areas << (it == r.end() || !it->is_number() ? 0.0 : it->get<double>());
    }
    return areas;
  });
}

namespace {

// The areas of the groups from the layer's arrays; none when the engine cannot give them.
std::optional<QList<double>> layerGroupAreas(const LayerData& data,
                                             const QList<QList<int>>& groups) {
  const Float64Array xy = data.lngLatXY();
  // The offsets hold one entry more than there are features, so that feature f owns the rings from
  // offset f up to, but not including, offset f + 1.
  const qsizetype featureCount = data.featureRingOffsets.size() - 1;
  if (featureCount <= 0) return std::nullopt;
  // Running sum of the vertex counts: rings of 5 and 4 vertices give 0, 5, 9, so ring 1 covers
  // vertices 5 to 8. The last entry is the total, here 9, and xy must hold at least 18 numbers, or
  // the reads below would run past its end.
  QList<quint64> ringStart(data.ringCounts.size() + 1, 0);
  for (qsizetype r = 0; r < data.ringCounts.size(); ++r)
    ringStart[r + 1] = ringStart[r] + data.ringCounts[r];
  if (quint64(xy.size()) < 2 * ringStart.back()) return std::nullopt;
  // The three loops over a group's features must skip by this same test, because the areas are
  // matched to features by position alone.
  const auto valid = [&](int f) { return f >= 0 && f < featureCount; };

  // The zone of each group, from the box of its vertices.
  QList<int> zone(groups.size(), 0);
  QHash<int, QList<int>> groupsOfZone;
  QList<int> zones;
  for (qsizetype g = 0; g < groups.size(); ++g) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts as an inside-out box, so minX stays above maxX unless at least one finite vertex was
    // seen.
    double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
    for (int f : groups[g]) {
      if (!valid(f)) continue;
      for (quint64 v = ringStart[data.featureRingOffsets[f]];
           v < ringStart[data.featureRingOffsets[f + 1]]; ++v) {
        const double x = xy[qsizetype(2 * v)], y = xy[qsizetype(2 * v + 1)];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    if (minX > maxX) continue;  // nothing to measure: 0
    zone[g] = utmEpsgFor((minX + maxX) / 2, (minY + maxY) / 2);
    // The separate list keeps the zones in the order they first appear, since a QHash has no
    // defined order. A group without a usable vertex is not listed and keeps its area of 0.
    if (!groupsOfZone.contains(zone[g])) zones << zone[g];
    groupsOfZone[zone[g]] << int(g);
  }

  QList<double> areas(groups.size(), 0.0);
  MivoNative& m = MivoNative::instance();
  for (int epsg : zones) {
    // The features of this zone's groups as arrays of their own.
    Float64Array subXy;
    // Offsets start with 0 and gain the running ring total after each feature: a feature with two
    // rings followed by one with a single ring gives 0, 2, 3.
    Uint32Array counts, offsets{0};
    for (int g : groupsOfZone[epsg]) {
      for (int f : groups[g]) {
        if (!valid(f)) continue;
        for (quint32 r = data.featureRingOffsets[f]; r < data.featureRingOffsets[f + 1]; ++r) {
          counts << data.ringCounts[r];
          // ringStart counts vertices and xy stores two numbers for each, hence the factor of 2
          // here and in the loop limit.
          const double* v = xy.constData() + 2 * ringStart[r];
          for (quint32 k = 0; k < 2 * data.ringCounts[r]; ++k) subXy << v[k];
        }
        offsets << quint32(counts.size());
      }
    }
    if (offsets.size() < 2) continue;
    const Float64Array featureAreas = m.featurePlanarAreasF64(subXy, counts, offsets, epsg);
    // One area per copied feature is required. Any other number gives up on all zones, including
    // those already summed, and the caller measures from the collection texts instead.
    if (featureAreas.size() != offsets.size() - 1) return std::nullopt;
    // Walks the areas in the order in which the features were copied above: same groups, same
    // members, same skips. Changing one loop without the other would credit areas to the wrong
    // group.
    qsizetype k = 0;
    for (int g : groupsOfZone[epsg]) {
      double sum = 0;
      for (int f : groups[g]) {
        if (!valid(f)) continue;
        const double a = featureAreas[k++];
        if (std::isfinite(a) && a >= 0) sum += a;
      }
      areas[g] = sum;
    }
  }
  return areas;
}

}  // namespace

namespace {

// The groups' areas as sums of their features' areas on `basis`; none when the engine cannot
// give them on that basis.
std::optional<QList<double>> layerGroupAreasOn(const LayerData& data,
                                               const QList<QList<int>>& groups, AreaBasis basis) {
  // The groups are flattened into one list for a single request, and k later walks the result in
  // the same order. A feature that belongs to two groups is listed twice and counts in both.
  QList<int> all;
  for (const QList<int>& g : groups) all.append(g);
  const Float64Array perFeature = layerFeatureAreasM2(data, all, basis);
  if (perFeature.size() != all.size()) return std::nullopt;
  QList<double> areas(groups.size(), 0.0);
  qsizetype k = 0;
  for (qsizetype g = 0; g < groups.size(); ++g) {
    for (qsizetype i = 0; i < groups[g].size(); ++i, ++k) {
      const double a = perFeature[k];
      // NaN means that a feature has no area on this basis, and the whole result is given up so
      // that no group is silently too small. Infinite, zero and negative values just add nothing.
      if (std::isnan(a)) return std::nullopt;
      if (std::isfinite(a) && a > 0) areas[g] += a;
    }
  }
  return areas;
}

}  // namespace

QFuture<QList<double>> measureLayerGroupsAsync(const LayerData& data, QList<QList<int>> groups,
                                               std::function<QString(int)> collectionAt,
                                               std::optional<AreaBasis> basis) {
  return runGeomOp(
      [data, groups = std::move(groups), collectionAt = std::move(collectionAt), basis] {
        // Polygon layers are first measured from their arrays, which avoids building and parsing a
        // GeoJSON text for each group. There is one route with a basis and one without.
        if (data.isPolygon() && basis) {
          if (std::optional<QList<double>> areas = layerGroupAreasOn(data, groups, *basis))
            return *areas;
        }
        if (data.isPolygon() && !basis) {
          if (std::optional<QList<double>> areas = layerGroupAreas(data, groups)) return *areas;
        }
        // Reached by layers that are not polygons and by those whose array route gave no result.
        // Only here is collectionAt called, with the group's position, so areas keeps the order of
        // groups.
        QList<double> areas;
        areas.reserve(groups.size());
        for (qsizetype i = 0; i < groups.size(); ++i) {
          const Json r = Json::parse(_measureGeoJson(collectionAt(int(i)), basis).toStdString());
          const auto it = r.find("area_m2");
          areas << (it == r.end() || !it->is_number() ? 0.0 : it->get<double>());
        }
        return areas;
      });
}

}  // namespace terrakit
