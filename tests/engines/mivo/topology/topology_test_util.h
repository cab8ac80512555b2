#pragma once
// Fixtures of the topology tests: polygon layers laid out in metres around a point and handed
// to the engine as flat longitude/latitude arrays or as GeoJSON, and the engine's answers.
#include <geodesic.h>
#include <proj.h>

#include <cmath>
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

// Positions in EPSG:4527 (CGCS2000, 3-degree Gauss-Krüger zone 39, metres) both ways to
// longitude/latitude through PROJ, around an origin 1 km east of the zone's central meridian.
class Site4527 {
public:
  static constexpr double kE0 = 39501000;
  static constexpr double kN0 = 3300000;

  Site4527() {
    PJ* raw = proj_create_crs_to_crs(PJ_DEFAULT_CTX, "EPSG:4527", "EPSG:4326", nullptr);
    _pj = raw ? proj_normalize_for_visualization(PJ_DEFAULT_CTX, raw) : nullptr;
    if (raw) proj_destroy(raw);
  }
  ~Site4527() {
    if (_pj) proj_destroy(_pj);
  }
  Site4527(const Site4527&) = delete;
  Site4527& operator=(const Site4527&) = delete;

  bool ok() const { return _pj != nullptr; }
  // Longitude, latitude of a point given in metres east and north of the origin.
  std::pair<double, double> lonLat(const M& p) const {
    const PJ_COORD c = proj_trans(_pj, PJ_FWD, proj_coord(kE0 + p.e, kN0 + p.n, 0, 0));
    return {c.xy.x, c.xy.y};
  }
  Json position(const M& p) const {
    const auto [lon, lat] = lonLat(p);
    return Json::array({lon, lat});
  }
  // Easting, northing of a longitude/latitude in the system.
  std::pair<double, double> grid(double lon, double lat) const {
    const PJ_COORD c = proj_trans(_pj, PJ_INV, proj_coord(lon, lat, 0, 0));
    return {c.xy.x, c.xy.y};
  }

private:
  PJ* _pj = nullptr;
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

  void add(const Site4527& site, const std::vector<RingM>& rings) {
    for (const RingM& r : rings) {
      for (const M& p : r) {
        const auto [lon, lat] = site.lonLat(p);
        xy.push_back(lon);
        xy.push_back(lat);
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

// Four parcels in EPSG:4527: two 100 m squares 2 m apart (a 2 m × 100 m gap between #0 and
// #1), a 10 m wide parcel laid across the east end of the second square (a 10 m × 100 m
// overlap of #1 and #2, with the parcel reaching 20 m beyond the square on either side) with a
// 60 m spike on its top edge, and a bow-tie (#3) well away from them.
inline std::vector<std::vector<RingM>> fourParcels() {
  RingM spiked{{192, -20},    {202, -20}, {202, 120}, {197.5, 120},
               {197.25, 180}, {197, 120}, {192, 120}, {192, -20}};
  return {{rect(0, 0, 100, 100)},
          {rect(102, 0, 202, 100)},
          {spiked},
          {{{320, 0}, {420, 100}, {420, 0}, {320, 100}, {320, 0}}}};
}

inline FlatLayer fourParcelsLayer(const Site4527& site) {
  FlatLayer l;
  for (const auto& rings : fourParcels()) l.add(site, rings);
  return l;
}

// A grid of rows × cols stands of 10 m (8 vertices per edge, neighbours sharing identical
// vertices) turned by 30°, with the fixed pattern of stands pulled 0.2 m back from their east
// neighbour (gaps) and pushed 1 m into it (overlaps) that the topology benchmark plants in its
// 100,000 stands.
inline FlatLayer generatedStands(int rows, int cols, int planted) {
  const Site site(113.0, 23.0);
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  std::vector<std::pair<int, int>> gaps, overlaps;
  for (int i = 0; i < planted; ++i) {
    gaps.push_back({(12 * i + 3) % rows, (17 * i + 5) % cols});
    overlaps.push_back({(12 * i + 9) % rows, (17 * i + 11) % cols});
  }
  auto has = [](const std::vector<std::pair<int, int>>& list, int r, int col) {
    for (const auto& p : list)
      if (p.first == r && p.second == col) return true;
    return false;
  };
  FlatLayer out;
  for (int r = 0; r < rows; ++r) {
    for (int col = 0; col < cols; ++col) {
      const double e0 = col * 10.0, n0 = r * 10.0, n1 = (r + 1) * 10.0;
      double e1 = (col + 1) * 10.0;
      if (has(gaps, r, col)) e1 -= 0.2;
      if (has(overlaps, r, col)) e1 += 1.0;
      RingM ring;
      auto edge = [&](double ea, double na, double eb, double nb) {
        for (int k = 0; k < 8; ++k) {
          const double t = k / 8.0;
          const double e = ea + (eb - ea) * t, n = na + (nb - na) * t;
          ring.push_back({e * c - n * s, e * s + n * c});
        }
      };
      edge(e0, n0, e1, n0);
      edge(e1, n0, e1, n1);
      edge(e1, n1, e0, n1);
      edge(e0, n1, e0, n0);
      ring.push_back(ring.front());
      out.add(site, {ring});
    }
  }
  return out;
}

// Two 100 m squares, the second pushed `overlapM` into the first, and, when `gapM` > 0, a third
// square `gapM` to the west of the first: in EPSG:4527, square to the grid or turned by 30°,
// at the origin or at non-round coordinates.
struct OverlapLayout {
  double overlapM = 10;
  bool turned = false;
  bool roundCoords = true;
  double gapM = 0;

  std::string name() const {
    auto text = [](double v) {
      std::string t = std::to_string(v);
      t.erase(t.find_last_not_of('0') + 1);
      if (!t.empty() && t.back() == '.') t.pop_back();
      for (char& c : t)
        if (c == '.') c = '_';
      return t;
    };
    return "overlap_" + text(overlapM) + (turned ? "_turned" : "_square") +
           (roundCoords ? "_round" : "_odd") + (gapM > 0 ? "_gap_" + text(gapM) : "_no_gap");
  }

  std::vector<std::vector<RingM>> features() const {
    const double turn = turned ? M_PI / 6 : 0;
    const double c = std::cos(turn), s = std::sin(turn);
    const M shift = roundCoords ? M{0, 0} : M{123.4567, 78.9012};
    auto place = [&](const RingM& r) {
      RingM out;
      for (const M& p : r)
        out.push_back({shift.e + p.e * c - p.n * s, shift.n + p.e * s + p.n * c});
      return out;
    };
    std::vector<std::vector<RingM>> out{{place(rect(0, 0, 100, 100))},
                                        {place(rect(100 - overlapM, 0, 200 - overlapM, 100))}};
    if (gapM > 0) out.push_back({place(rect(-100 - gapM, 0, -gapM, 100))});
    return out;
  }

  FlatLayer layer(const Site4527& site) const {
    FlatLayer l;
    for (const auto& rings : features()) l.add(site, rings);
    return l;
  }
};

// Every layout of the overlap table: overlaps of 0.01, 1, 8 and 10 m, square and turned, at
// round and non-round coordinates, alone or beside a true gap of 0.3 or 3 m.
inline std::vector<OverlapLayout> overlapLayouts() {
  std::vector<OverlapLayout> out;
  for (double overlap : {0.01, 1.0, 8.0, 10.0})
    for (bool turned : {false, true})
      for (bool round : {true, false})
        for (double gap : {0.0, 0.3, 3.0}) out.push_back({overlap, turned, round, gap});
  return out;
}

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
template <typename AnySite>
Json collectionOf(const AnySite& site, const std::vector<std::vector<RingM>>& features) {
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
