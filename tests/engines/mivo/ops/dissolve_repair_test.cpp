// The dissolve of a layer as surveyors bring it from public boundary data (the generated layer
// of polygon_layers.h at a small size): rings that cross and touch themselves, lakes and
// islands, neighbours whose borders cross each other every few kilometres, countries of
// thousands of lakes some of which touch each other or the shell or cross it. The engine's
// result is checked with GEOS itself: valid, and covering what GEOS's union of the features
// repaired by GEOS's MakeValid covers. Each ring is made valid alone and the holes are taken out
// of the shell: MakeValid of a whole polygon would read the part of a lake that reaches out
// across the shell as land (it takes the rings' symmetric difference), where the engine takes
// lakes out and never adds their outside part.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

#include "engine_test_util.h"
#include "polygon_layers.h"

namespace terrakit {
namespace {

using test::engine;

struct GeosContext {
  GEOSContextHandle_t h = GEOS_init_r();
  GeosContext() = default;
  GeosContext(const GeosContext&) = delete;
  GeosContext& operator=(const GeosContext&) = delete;
  ~GeosContext() { GEOS_finish_r(h); }
};

struct GeomDeleter {
  GEOSContextHandle_t h;
  void operator()(GEOSGeometry* g) const { GEOSGeom_destroy_r(h, g); }
};
using Geom = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// The generated layer as the engine takes it.
struct Arrays {
  Float64Array xy;
  Uint32Array ringCounts, ringHoles, featureRingOffsets;
  explicit Arrays(const bench::CountryLayer& l)
      : xy(l.lngLat.begin(), l.lngLat.end()),
        ringCounts(l.ringCounts.begin(), l.ringCounts.end()),
        ringHoles(l.ringHoles.begin(), l.ringHoles.end()),
        featureRingOffsets(l.featureRingOffsets.begin(), l.featureRingOffsets.end()) {}
  MivoNative::LayerArrays layer() const {
    return {&xy, &ringCounts, &ringHoles, &featureRingOffsets, 2};
  }
  // Feature f's rings from ring `first` on, as the engine reads them: a shell and the holes
  // after it make a polygon.
  Geom feature(GEOSContextHandle_t h, size_t f) const {
    size_t v = 0;
    for (quint32 r = 0; r < featureRingOffsets[f]; ++r) v += ringCounts[r];
    return polygons(h, featureRingOffsets[f], featureRingOffsets[f + 1], v,
                    [&](quint32 r) { return ringHoles[r] != 0; });
  }
  // Polygons of rings [first, end) whose vertices start at `v`; `hole(r)` tells a hole.
  Geom polygons(GEOSContextHandle_t h, quint32 first, quint32 end, size_t v,
                const std::function<bool(quint32)>& hole) const {
    std::vector<GEOSGeometry*> polys, rings;
    const auto flush = [&] {
      if (rings.empty()) return;
      polys.push_back(
          GEOSGeom_createPolygon_r(h, rings[0], rings.data() + 1, unsigned(rings.size() - 1)));
      rings.clear();
    };
    for (quint32 r = first; r < end; ++r) {
      if (!hole(r)) flush();
      rings.push_back(GEOSGeom_createLinearRing_r(
          h, GEOSCoordSeq_copyFromBuffer_r(h, xy.constData() + 2 * v, ringCounts[r], 0, 0)));
      v += ringCounts[r];
    }
    flush();
    return Geom(
        GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size())),
        GeomDeleter{h});
  }
};

Geom unionOf(GEOSContextHandle_t h, std::vector<GEOSGeometry*> geoms);

// A ring as a polygon made valid by GEOS.
Geom validRing(GEOSContextHandle_t h, const GEOSGeometry* ring) {
  GEOSGeometry* copy =
      GEOSGeom_createLinearRing_r(h, GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring)));
  const Geom filled(GEOSGeom_createPolygon_r(h, copy, nullptr, 0), GeomDeleter{h});
  return Geom(GEOSMakeValid_r(h, filled.get()), GeomDeleter{h});
}

// GEOS's repair of polygons ring by ring: each shell made valid, less its holes each made
// valid.
Geom repaired(GEOSContextHandle_t h, const GEOSGeometry* polygons) {
  std::vector<GEOSGeometry*> parts;
  for (int i = 0; i < GEOSGetNumGeometries_r(h, polygons); ++i) {
    const GEOSGeometry* p = GEOSGetGeometryN_r(h, polygons, i);
    Geom land = validRing(h, GEOSGetExteriorRing_r(h, p));
    std::vector<GEOSGeometry*> holes;
    for (int k = 0; k < GEOSGetNumInteriorRings_r(h, p); ++k)
      holes.push_back(validRing(h, GEOSGetInteriorRingN_r(h, p, k)).release());
    const Geom all(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, holes.data(),
                                               unsigned(holes.size())),
                   GeomDeleter{h});
    const Geom water(GEOSUnaryUnion_r(h, all.get()), GeomDeleter{h});
    parts.push_back(GEOSDifference_r(h, land.get(), water.get()));
  }
  return unionOf(h, parts);
}

// The engine's result: one polygon per result feature, its first ring the shell.
Geom resultGeometry(GEOSContextHandle_t h, const CompactVector& cv) {
  std::vector<GEOSGeometry*> polys;
  size_t v = 0;
  for (int f = 0; f < cv.featureCount; ++f) {
    std::vector<GEOSGeometry*> rings;
    for (quint32 r = cv.featureRingOffsets[f]; r < cv.featureRingOffsets[f + 1]; ++r) {
      rings.push_back(GEOSGeom_createLinearRing_r(
          h, GEOSCoordSeq_copyFromBuffer_r(h, cv.xy.constData() + 2 * v, cv.ringCounts[r], 0, 0)));
      v += cv.ringCounts[r];
    }
    polys.push_back(
        GEOSGeom_createPolygon_r(h, rings[0], rings.data() + 1, unsigned(rings.size() - 1)));
  }
  return Geom(
      GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), unsigned(polys.size())),
      GeomDeleter{h});
}

double areaOf(GEOSContextHandle_t h, const GEOSGeometry* g) {
  double a = 0;
  EXPECT_EQ(GEOSArea_r(h, g, &a), 1);
  return a;
}

// The area that lies in exactly one of a and b.
double areaApart(GEOSContextHandle_t h, const GEOSGeometry* a, const GEOSGeometry* b) {
  const Geom d(GEOSSymDifference_r(h, a, b), GeomDeleter{h});
  return d ? areaOf(h, d.get()) : INFINITY;
}

// GEOS's union of `geoms` (taken over).
Geom unionOf(GEOSContextHandle_t h, std::vector<GEOSGeometry*> geoms) {
  const Geom all(
      GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, geoms.data(), unsigned(geoms.size())),
      GeomDeleter{h});
  return Geom(all ? GEOSUnaryUnion_r(h, all.get()) : nullptr, GeomDeleter{h});
}

// A dissolve's result as a geometry, checked: valid, and covering what `reference` covers to
// `tolerance` of its area.
Geom checkedResult(GEOSContextHandle_t h, const CompactVector& out, const GEOSGeometry* reference,
                   double tolerance) {
  Geom result = resultGeometry(h, out);
  char* reason = GEOSisValidReason_r(h, result.get());
  EXPECT_STREQ(reason, "Valid Geometry");
  GEOSFree_r(h, reason);
  const double referenceArea = areaOf(h, reference);
  EXPECT_NEAR(areaOf(h, result.get()), referenceArea, tolerance * referenceArea);
  EXPECT_LE(areaApart(h, result.get(), reference), tolerance * referenceArea);
  return result;
}

// The engine's dissolve of `arrays` into `out`, checked (checkedResult).
Geom checkedDissolve(GEOSContextHandle_t h, const Arrays& arrays, const GEOSGeometry* reference,
                     double tolerance, std::optional<CompactVector>& out) {
  out = engine().mergePolygonsArrays(arrays.layer());
  if (!out) return Geom(nullptr, GeomDeleter{h});
  return checkedResult(h, *out, reference, tolerance);
}

// 4 x 3 features, nine of them invalid, one with a few dozen lakes and islands, three countries
// of 2,600 to 5,700 lakes.
const bench::CountryLayer& smallLayer() {
  static const bench::CountryLayer l = bench::realLikeLayer(0.03, 4, 3);
  return l;
}

TEST(EngineDissolveRepair, TheLayerIsValidAndCoversTheUnionOfItsFeaturesMadeValid) {
  GeosContext geos;
  const GEOSContextHandle_t h = geos.h;
  const Arrays arrays(smallLayer());
  const size_t features = smallLayer().names.size();
  // GEOS's own reference: each feature made valid, then all united.
  std::vector<GEOSGeometry*> parts;
  size_t invalid = 0;
  for (size_t f = 0; f < features; ++f) {
    const Geom g = arrays.feature(h, f);
    ASSERT_TRUE(g);
    if (GEOSisValid_r(h, g.get()) != 1) ++invalid;
    parts.push_back(repaired(h, g.get()).release());
    ASSERT_TRUE(parts.back());
  }
  EXPECT_EQ(invalid, 9u);  // the layer is what it is meant to be
  const Geom reference = unionOf(h, parts);
  ASSERT_TRUE(reference);
  std::optional<CompactVector> out;
  checkedDissolve(h, arrays, reference.get(), 1e-6, out);
  ASSERT_TRUE(out.has_value());
  // The islands stay pieces of their own, the lakes holes: as many pieces as the reference.
  EXPECT_EQ(out->featureCount, GEOSGetNumGeometries_r(h, reference.get()));
}

// Each invalid feature alone is dissolved to what GEOS's MakeValid makes of its rings: the lobes
// of a bow-tie both kept, a loop that touches the shell from inside a hole at that point, one
// from outside a part of its own; in a country of thousands of lakes, lakes that touch each
// other or the shell kept as holes, and lakes across the shell taken out up to it.
TEST(EngineDissolveRepair, EachRingIsReadByTheEvenOddRuleAsMakeValidReadsIt) {
  GeosContext geos;
  const GEOSContextHandle_t h = geos.h;
  const bench::CountryLayer& l = smallLayer();
  const Arrays arrays(l);
  int checked = 0;
  for (size_t f = 0; f < l.names.size(); ++f) {
    SCOPED_TRACE(f);
    const Geom g = arrays.feature(h, f);
    if (GEOSisValid_r(h, g.get()) == 1) continue;
    ++checked;
    const Geom valid = repaired(h, g.get());
    ASSERT_TRUE(valid);
    // The feature alone, as a layer of its own.
    bench::CountryLayer one;
    const quint32 first = arrays.featureRingOffsets[f], end = arrays.featureRingOffsets[f + 1];
    size_t v = 0;
    for (quint32 r = 0; r < first; ++r) v += l.ringCounts[r];
    for (quint32 r = first; r < end; ++r) {
      one.ringCounts.push_back(l.ringCounts[r]);
      one.ringHoles.push_back(l.ringHoles[r]);
      one.lngLat.insert(one.lngLat.end(), l.lngLat.begin() + ptrdiff_t(2 * v),
                        l.lngLat.begin() + ptrdiff_t(2 * (v + l.ringCounts[r])));
      v += l.ringCounts[r];
    }
    one.featureRingOffsets.push_back(uint32_t(one.ringCounts.size()));
    const std::optional<CompactVector> out = engine().mergePolygonsArrays(Arrays(one).layer());
    ASSERT_TRUE(out.has_value());
    const Geom result = resultGeometry(h, *out);
    EXPECT_EQ(GEOSisValid_r(h, result.get()), 1);
    const double area = areaOf(h, valid.get());
    EXPECT_NEAR(areaOf(h, result.get()), area, 1e-9 * area);
    EXPECT_LE(areaApart(h, result.get(), valid.get()), 1e-9 * area);
    EXPECT_EQ(out->featureCount, GEOSGetNumGeometries_r(h, valid.get()));
  }
  EXPECT_EQ(checked, 9);
}

// A country of many lakes that must be taken out rather than kept as rings, on rotated,
// non-round coordinates: its shell of 4,000 vertices crosses itself in a bow-tie, and `lakes`
// puts in its lakes (x, y between 0 and 1 before the turn) through `lake(points)`.
bench::CountryLayer lakeCountry(
    const std::function<void(const std::function<void(std::vector<std::pair<double, double>>)>&)>&
        lakes) {
  bench::CountryLayer l;
  const double turn = 0.37, c = std::cos(turn), sn = std::sin(turn);
  const auto put = [&](std::vector<std::pair<double, double>> ring, bool hole) {
    ring.push_back(ring.front());
    for (const auto& [x, y] : ring)
      l.lngLat.insert(l.lngLat.end(),
                      {113.3719 + 0.8 * (c * x - sn * y), 27.9137 + 0.8 * (sn * x + c * y)});
    l.ringCounts.push_back(uint32_t(ring.size()));
    l.ringHoles.push_back(hole ? 1 : 0);
  };
  std::vector<std::pair<double, double>> shell;
  for (int k = 0; k < 1000; ++k) shell.emplace_back(k / 1000.0, 0.0);
  // A bow-tie reaching below the bottom side.
  shell.insert(shell.begin() + 500, {{0.5, 0.0}, {0.52, -0.02}, {0.5, -0.02}, {0.52, 0.0}});
  for (int k = 0; k < 1000; ++k) shell.emplace_back(1.0, k / 1000.0);
  for (int k = 0; k < 1000; ++k) shell.emplace_back(1.0 - k / 1000.0, 1.0);
  for (int k = 0; k < 1000; ++k) shell.emplace_back(0.0, 1.0 - k / 1000.0);
  put(shell, false);
  lakes([&](std::vector<std::pair<double, double>> lake) { put(std::move(lake), true); });
  l.featureRingOffsets.push_back(uint32_t(l.ringCounts.size()));
  l.names.push_back("country");
  return l;
}

// A diamond lake between `left` and `right` across, `bottom` and `top` up, clockwise.
std::vector<std::pair<double, double>> diamond(double left, double right, double bottom,
                                               double top) {
  const double x = (left + right) / 2, y = (bottom + top) / 2;
  return {{right, y}, {x, bottom}, {left, y}, {x, top}};
}

// Hundreds of lakes to take out (touching each other in chains, crossing the shell) beside
// lakes that stay rings: the country is cut into parts of fewer lakes, and what comes back is
// valid and is GEOS's reading of it, whichever way the lakes line up.
TEST(EngineDissolveRepair, ManyLakesToTakeOutAreTakenOutPartByPart) {
  GeosContext geos;
  const GEOSContextHandle_t h = geos.h;
  using Lake = std::function<void(std::vector<std::pair<double, double>>)>;
  const struct {
    const char* name;
    std::function<void(const Lake&)> lakes;
  } cases[] = {
      {"rows of lakes touching corner to corner, lone lakes between the rows",
       [](const Lake& lake) {
         const double step = 0.9 / 30;
         for (int j = 0; j < 20; ++j)
           for (int i = 0; i < 30; ++i) {
             const double x0 = 0.05 + i * step, x1 = 0.05 + (i + 1) * step, y = 0.05 + j * 0.045;
             lake(diamond(x0, x1, y - 0.01, y + 0.01));
             lake(diamond(x0 + 0.01, x1 - 0.01, y + 0.0175, y + 0.0275));
           }
       }},
      {"a column of lakes stacked on each other, lakes across the shell", [](const Lake& lake) {
         const double step = 0.9 / 400;
         for (int j = 0; j < 400; ++j) {
           const double y0 = 0.05 + j * step, y1 = 0.05 + (j + 1) * step;
           lake(diamond(0.49, 0.51, y0, y1));
           lake(diamond(-0.001, 0.001, y0 + 0.0005, y1 - 0.0005));
           const double x = 0.25 + 0.1 * (j % 3);
           lake(diamond(x - 0.0004, x + 0.0004, y0 + 0.0002, y1 - 0.0002));
         }
       }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Arrays arrays(lakeCountry(c.lakes));
    const Geom g = arrays.feature(h, 0);
    const Geom reference = repaired(h, g.get());
    ASSERT_TRUE(reference);
    std::optional<CompactVector> out;
    checkedDissolve(h, arrays, reference.get(), 1e-9, out);
    ASSERT_TRUE(out.has_value());
  }
}

// A rectangle's ring with `perSide` vertices along each side, anticlockwise (clockwise for a
// hole), closed.
void addRectangle(bench::CountryLayer& l, double x0, double y0, double x1, double y1, int perSide,
                  bool hole) {
  std::vector<std::pair<double, double>> ring;
  const auto side = [&](double ax, double ay, double bx, double by) {
    for (int k = 0; k < perSide; ++k)
      ring.emplace_back(ax + (bx - ax) * k / perSide, ay + (by - ay) * k / perSide);
  };
  side(x0, y0, x1, y0);
  side(x1, y0, x1, y1);
  side(x1, y1, x0, y1);
  side(x0, y1, x0, y0);
  if (hole) std::reverse(ring.begin(), ring.end());
  ring.push_back(ring.front());
  for (const auto& [x, y] : ring) l.lngLat.insert(l.lngLat.end(), {x, y});
  l.ringCounts.push_back(uint32_t(ring.size()));
  l.ringHoles.push_back(hole ? 1 : 0);
}

// A board of 12 x 12 squares of 2,400 vertices each, large enough to be united tile by tile:
// each square overlaps its neighbours, the middle 4 x 4 are left out (a lake of the union that
// every tile line through the middle crosses) and so is one square near a corner (a small lake
// of the union), and in the middle lake lies an island with two lakes of its own; the squares
// of one row are shifted by 0.3, so that their outlines cross the others' along the rows. The
// tile lines (4 x 4 tiles) cut the middle lake, the island and its larger lake; its small lake
// touches no line, and both the board's outline and the island's reach round it.
bench::CountryLayer boardLayer() {
  bench::CountryLayer l;
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) {
      if ((i >= 4 && i < 8 && j >= 4 && j < 8) || (i == 2 && j == 9)) continue;
      const double shift = j == 6 ? 0.3 : 0.0;
      addRectangle(l, i - 0.05 + shift, j - 0.05, i + 1.05 + shift, j + 1.05, 600, false);
      l.featureRingOffsets.push_back(uint32_t(l.ringCounts.size()));
      l.names.push_back("square");
    }
  addRectangle(l, 5.1, 5.2, 6.9, 6.7, 800, false);
  addRectangle(l, 5.5, 5.6, 6.3, 6.1, 400, true);
  addRectangle(l, 6.5, 6.3, 6.8, 6.6, 40, true);
  l.featureRingOffsets.push_back(uint32_t(l.ringCounts.size()));
  l.names.push_back("island");
  return l;
}

size_t holesOf(GEOSContextHandle_t h, const GEOSGeometry* g) {
  size_t holes = 0;
  for (int i = 0; i < GEOSGetNumGeometries_r(h, g); ++i)
    holes += size_t(GEOSGetNumInteriorRings_r(h, GEOSGetGeometryN_r(h, g, i)));
  return holes;
}

// Tile by tile: the pieces that the tile lines cut are joined again, a lake that several tiles
// share comes back whole, an island in it stays apart with its own lakes; the result is GEOS's
// union of the same polygons.
TEST(EngineDissolveRepair, TilesJoinAlongTheirLinesIntoTheUnion) {
  GeosContext geos;
  const GEOSContextHandle_t h = geos.h;
  const bench::CountryLayer board = boardLayer();
  ASSERT_GT(board.lngLat.size() / 2, 300000u);
  const Arrays arrays(board);
  std::vector<GEOSGeometry*> features;
  for (size_t f = 0; f < board.names.size(); ++f)
    features.push_back(arrays.feature(h, f).release());
  const Geom reference = unionOf(h, features);
  ASSERT_TRUE(reference);
  std::optional<CompactVector> out;
  const Geom result = checkedDissolve(h, arrays, reference.get(), 1e-9, out);
  ASSERT_TRUE(out.has_value());
  // The board with its two lakes, and the island with its two.
  EXPECT_EQ(out->featureCount, 2);
  EXPECT_EQ(GEOSGetNumGeometries_r(h, reference.get()), 2);
  EXPECT_EQ(holesOf(h, result.get()), 4u);
  EXPECT_EQ(holesOf(h, reference.get()), 4u);
}

// What the progress report of a dissolve saw; at the first share past 0 it raises the cancel
// flag when asked to.
struct Seen {
  volatile int32_t* cancel = nullptr;
  std::vector<double> shares;
  double cancelPast = 0;  // the share past which the flag is raised
};

int32_t see(double done, void* user) {
  auto* seen = static_cast<Seen*>(user);
  seen->shares.push_back(done);
  if (seen->cancel && done > seen->cancelPast && done < 1)
    __atomic_store_n(seen->cancel, 1, __ATOMIC_RELAXED);
  return 1;
}

// The dissolve of `arrays` with `cancel` as its flag and `seen` watching its report: its result
// (none when it failed). What the report shows never falls.
std::pair<std::optional<CompactVector>, bool> watchedMerge(const Arrays& arrays,
                                                           volatile int32_t& cancel, Seen& seen) {
  engine().setCancelFlag(&cancel);
  engine().setProgressFn(see, &seen);
  std::optional<CompactVector> out;
  bool failed = false;
  try {
    out = engine().mergePolygonsArrays(arrays.layer());
  } catch (const MivoError&) {
    failed = true;
  }
  engine().setProgressFn(nullptr, nullptr);
  engine().setCancelFlag(nullptr);
  EXPECT_EQ(
      std::adjacent_find(seen.shares.begin(), seen.shares.end(), std::greater_equal<double>()),
      seen.shares.end());
  return {std::move(out), failed};
}

// The repair and the union each report as they go, the shares rising to 1; a cancel raised at
// the first share stops the work there.
TEST(EngineDissolveRepair, ProgressRisesThroughRepairAndUnionAndACancelStopsIt) {
  const Arrays arrays(smallLayer());
  for (const bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling ? "cancelled at the first share" : "to the end");
    volatile int32_t cancel = 0;
    Seen seen{cancelling ? &cancel : nullptr, {}, 0};
    const auto [out, failed] = watchedMerge(arrays, cancel, seen);
    ASSERT_GE(seen.shares.size(), 2u);
    EXPECT_EQ(seen.shares.front(), 0.0);
    if (!cancelling) {
      EXPECT_FALSE(failed);
      EXPECT_TRUE(out.has_value());
      EXPECT_EQ(seen.shares.back(), 1.0);
      // Polygon by polygon through the repair, a fifth of the work, before the union.
      const auto repairing = std::count_if(seen.shares.begin(), seen.shares.end(),
                                           [](double s) { return s > 0 && s <= 0.2; });
      EXPECT_GE(repairing, 10);
    } else {
      EXPECT_TRUE(failed);
      EXPECT_LT(seen.shares.back(), 0.2);  // stopped within the repair
    }
  }
}

// The union of a layer cut into tiles reports each tile as it ends, no step of it a large share
// of the work (the joining of the tiles included); a cancel raised within the tiles stops them.
TEST(EngineDissolveRepair, TilesReportAsTheyEndAndACancelAmongThemStopsTheWork) {
  const bench::CountryLayer board = boardLayer();
  const Arrays arrays(board);
  for (const bool cancelling : {false, true}) {
    SCOPED_TRACE(cancelling ? "cancelled among the tiles" : "to the end");
    volatile int32_t cancel = 0;
    Seen seen{cancelling ? &cancel : nullptr, {}, 0.5};
    const auto [out, failed] = watchedMerge(arrays, cancel, seen);
    ASSERT_GE(seen.shares.size(), 2u);
    if (!cancelling) {
      EXPECT_FALSE(failed);
      EXPECT_TRUE(out.has_value());
      EXPECT_EQ(seen.shares.back(), 1.0);
      std::vector<double> union_;
      for (const double s : seen.shares)
        if (s >= 0.2) union_.push_back(s);
      EXPECT_GE(union_.size(), 8u);
      double largest = 0;
      for (size_t k = 1; k < union_.size(); ++k)
        largest = std::max(largest, union_[k] - union_[k - 1]);
      EXPECT_LE(largest, 0.2);
    } else {
      EXPECT_TRUE(failed);
      // Stopped among the tiles (from about 0.35 to 0.93 of the work), not before, nor after.
      EXPECT_GT(seen.shares.back(), 0.5);
      EXPECT_LT(seen.shares.back(), 0.93);
    }
  }
}

// A country of 3,000 lakes (some 240,000 positions in one polygon over all the tiles, cut into
// its tiles' parts before they are united) comes out as GEOS's own repair and union make it,
// with every lake; its copy out of GEOS, the last part of the work, reports ring by ring, not
// once at its end.
TEST(EngineDissolveRepair, ACountryOfManyLakesIsCutIntoTilesAndCopiedOutRingByRing) {
  GeosContext geos;
  const GEOSContextHandle_t h = geos.h;
  const Arrays arrays(lakeCountry([](const auto& lake) {
    for (int j = 0; j < 50; ++j)
      for (int i = 0; i < 60; ++i) {
        std::vector<std::pair<double, double>> ring;
        const double cx = 0.0571 + 0.015 * i, cy = 0.0583 + 0.018 * j;
        for (int k = 0; k < 80; ++k) {
          const double a = -2 * std::numbers::pi * k / 80;
          ring.emplace_back(cx + 0.005 * std::cos(a), cy + 0.005 * std::sin(a));
        }
        lake(std::move(ring));
      }
  }));
  ASSERT_GT(arrays.xy.size() / 2, 240000);
  volatile int32_t cancel = 0;
  Seen seen;
  const auto [out, failed] = watchedMerge(arrays, cancel, seen);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(out.has_value());
  const Geom g = arrays.feature(h, 0);
  const Geom reference = repaired(h, g.get());
  ASSERT_TRUE(reference);
  checkedResult(h, *out, reference.get(), 1e-9);
  size_t lakes = 0;
  for (int f = 0; f < out->featureCount; ++f)
    lakes += out->featureRingOffsets[f + 1] - out->featureRingOffsets[f] - 1;
  EXPECT_EQ(lakes, 3001u);  // and the notch the bow-tie leaves in the shell
  EXPECT_EQ(seen.shares.back(), 1.0);
  // The copy is the work's last 5 %: no step of it is half of that.
  double largest = 0;
  for (size_t k = 1; k < seen.shares.size(); ++k)
    if (seen.shares[k - 1] >= 0.95)
      largest = std::max(largest, seen.shares[k] - seen.shares[k - 1]);
  EXPECT_LE(largest, 0.025);
}

}  // namespace
}  // namespace terrakit
