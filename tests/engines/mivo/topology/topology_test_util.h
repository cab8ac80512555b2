#pragma once
// Fixtures of the topology tests: polygon layers laid out in metres around a point and handed
// to the engine as flat longitude/latitude arrays or as GeoJSON, and the engine's answers.
#include <geodesic.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "mivo.h"

namespace terrakit::test {

// A position in metres east and north of the layer's origin.
struct M {
  double e;
  double n;
};
using RingM = std::vector<M>;

// Longitude/latitude of metre offsets, by the WGS 84 scale at the origin (exact to well below
// a millimetre over the few hundred metres the fixtures span).
class Site {
public:
  explicit Site(double lon0 = 116.4, double lat0 = 39.9) : _lon0(lon0), _lat0(lat0) {
    geod_init(&_geod, 6378137.0, 1 / 298.257223563);
    double lat2, lon2;
    geod_direct(&_geod, lat0, lon0, 90, 1.0, &lat2, &lon2, nullptr);
    _degPerMLon = lon2 - lon0;
    geod_direct(&_geod, lat0, lon0, 0, 1.0, &lat2, &lon2, nullptr);
    _degPerMLat = lat2 - lat0;
  }
  double lon(const M& p) const { return _lon0 + p.e * _degPerMLon; }
  double lat(const M& p) const { return _lat0 + p.n * _degPerMLat; }
  Json position(const M& p) const { return Json::array({lon(p), lat(p)}); }

  // Geodesic area of a ring given in metres, m².
  double areaM2(const RingM& ring) const {
    geod_polygon poly;
    geod_polygon_init(&poly, 0);
    for (const M& p : ring) geod_polygon_addpoint(&_geod, &poly, lat(p), lon(p));
    double area = 0;
    geod_polygon_compute(&_geod, &poly, 0, 1, &area, nullptr);
    return std::abs(area);
  }

private:
  double _lon0, _lat0;
  double _degPerMLon = 0, _degPerMLat = 0;
  geod_geodesic _geod{};
};

inline RingM rect(double e0, double n0, double e1, double n1) {
  return {{e0, n0}, {e1, n0}, {e1, n1}, {e0, n1}, {e0, n0}};
}

// The engine's flat layer: rings are closed, as layers keep them.
struct FlatLayer {
  std::vector<double> xy;
  std::vector<uint32_t> ringCounts;
  std::vector<uint32_t> offsets{0};

  uint32_t featureCount() const { return uint32_t(offsets.size() - 1); }
  uint32_t ringCount() const { return uint32_t(ringCounts.size()); }

  void add(const Site& site, const std::vector<RingM>& rings) {
    for (const RingM& r : rings) {
      for (const M& p : r) {
        xy.push_back(site.lon(p));
        xy.push_back(site.lat(p));
      }
      ringCounts.push_back(uint32_t(r.size()));
    }
    offsets.push_back(uint32_t(ringCounts.size()));
  }

  // The layer of a FeatureCollection: one feature per Polygon, one per MultiPolygon part, as
  // the application rebuilds a layer from a repair's answer.
  static FlatLayer fromGeoJson(const Json& fc) {
    FlatLayer l;
    auto addPolygon = [&](const Json& rings) {
      for (const Json& ring : rings) {
        for (const Json& pos : ring) {
          l.xy.push_back(pos[0].get<double>());
          l.xy.push_back(pos[1].get<double>());
        }
        l.ringCounts.push_back(uint32_t(ring.size()));
      }
      l.offsets.push_back(uint32_t(l.ringCounts.size()));
    };
    for (const Json& f : fc["features"]) {
      const Json& g = f["geometry"];
      if (!g.is_object()) continue;
      if (g["type"] == "Polygon") addPolygon(g["coordinates"]);
      if (g["type"] == "MultiPolygon")
        for (const Json& part : g["coordinates"]) addPolygon(part);
    }
    return l;
  }
};

// Takes over an engine string; null stays null.
inline Json answer(char* text) {
  if (!text) return Json();
  std::unique_ptr<char, decltype(&mivo_free_string)> owned(text, mivo_free_string);
  return Json::parse(text);
}

inline Json detectGaps(const FlatLayer& l, double toleranceM) {
  return answer(mivo_detect_gaps_f64(l.xy.data(), l.ringCounts.data(), l.offsets.data(),
                                     l.featureCount(), l.ringCount(), toleranceM / 111320.0));
}
inline Json detectOverlaps(const FlatLayer& l) {
  return answer(mivo_detect_overlaps_f64(l.xy.data(), l.ringCounts.data(), l.offsets.data(),
                                         l.featureCount(), l.ringCount()));
}
inline Json detectSpikes(const FlatLayer& l, double angleDeg, double minLengthM) {
  return answer(mivo_detect_spikes_f64(l.xy.data(), l.ringCounts.data(), l.offsets.data(),
                                       l.featureCount(), l.ringCount(), angleDeg, minLengthM));
}
inline Json detectKinks(const FlatLayer& l) {
  return answer(mivo_detect_kinks_f64(l.xy.data(), l.ringCounts.data(), l.offsets.data(),
                                      l.featureCount(), l.ringCount()));
}

// GeoJSON of features with the given rings (first ring the shell), each with an "id" and the
// properties {"name": "f<i>", "n": i}.
inline Json collectionOf(const Site& site, const std::vector<std::vector<RingM>>& features) {
  Json list = Json::array();
  for (size_t i = 0; i < features.size(); ++i) {
    Json rings = Json::array();
    for (const RingM& r : features[i]) {
      Json ring = Json::array();
      for (const M& p : r) ring.push_back(site.position(p));
      rings.push_back(std::move(ring));
    }
    list.push_back(Json{{"type", "Feature"},
                        {"id", int(i) + 100},
                        {"properties", {{"name", "f" + std::to_string(i)}, {"n", int(i)}}},
                        {"geometry", {{"type", "Polygon"}, {"coordinates", std::move(rings)}}}});
  }
  return Json{{"type", "FeatureCollection"}, {"features", std::move(list)}};
}

}  // namespace terrakit::test
