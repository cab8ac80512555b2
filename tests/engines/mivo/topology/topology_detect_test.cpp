// The four topology checks over flat arrays, through the engine's C functions.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "topology_test_util.h"

namespace terrakit::test {
namespace {

size_t countOf(const Json& fc) { return fc.at("features").size(); }

TEST(TopologyDetect, EmptyLayerGivesEmptyCollections) {
  const FlatLayer empty;  // offsets {0}, no rings
  ASSERT_EQ(empty.featureCount(), 0u);
  ASSERT_EQ(empty.ringCount(), 0u);
  for (const Json& fc : {detectGaps(empty, 0.5), detectOverlaps(empty), detectSpikes(empty, 1, 0.5),
                         detectKinks(empty)}) {
    ASSERT_TRUE(fc.is_object());
    EXPECT_EQ(fc["type"], "FeatureCollection");
    EXPECT_TRUE(fc["features"].is_array());
    EXPECT_EQ(countOf(fc), 0u);
  }
}

TEST(TopologyDetect, InconsistentArraysFail) {
  FlatLayer l;
  l.add(Site(), {rect(0, 0, 10, 10)});
  l.offsets.back() = 5;  // past the single ring
  EXPECT_TRUE(detectOverlaps(l).is_null());
  EXPECT_TRUE(detectGaps(l, 0.5).is_null());
}

struct GapCase {
  const char* name;
  double apartM;
  double toleranceM;
  size_t gaps;
};

class GapBetweenSquares : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapBetweenSquares, NarrowerThanToleranceIsOneGap) {
  const GapCase& c = GetParam();
  const Site site;
  FlatLayer l;
  l.add(site, {rect(0, 0, 10, 10)});
  l.add(site, {rect(10 + c.apartM, 0, 20 + c.apartM, 10)});
  const Json fc = detectGaps(l, c.toleranceM);
  ASSERT_EQ(countOf(fc), c.gaps);
  if (c.gaps == 0) return;
  const Json& gap = fc["features"][0];
  EXPECT_EQ(gap["geometry"]["type"], "Polygon");
  const double area = gap["properties"]["area_m2"].get<double>();
  const double width = gap["properties"]["width_m"].get<double>();
  EXPECT_GT(area, 0);
  EXPECT_NEAR(area, c.apartM * 10, c.apartM * 10 * 0.01);
  EXPECT_NEAR(width, c.apartM, c.apartM * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, GapBetweenSquares,
                         ::testing::Values(GapCase{"apart_0_3m_tol_0_5m", 0.3, 0.5, 1},
                                           GapCase{"hairline_0_4mm", 0.0004, 0.5, 1},
                                           GapCase{"wider_than_tolerance", 0.8, 0.5, 0},
                                           GapCase{"as_wide_as_tolerance", 0.5, 0.5, 1},
                                           GapCase{"two_metres_tol_2m", 2.0, 2.0, 1},
                                           GapCase{"touching", 0.0, 0.5, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TopologyDetect, EnclosedNarrowHoleIsAGapAndWideOneIsNot) {
  const Site site;
  // A ring of four stands around a 0.2 m wide slot, and a 30 m clearing elsewhere.
  FlatLayer l;
  l.add(site, {rect(0, 0, 10, 30)});
  l.add(site, {rect(10.2, 0, 20, 30)});
  l.add(site, {rect(0, 30, 20, 40)});
  l.add(site, {rect(0, -10, 20, 0)});
  l.add(site, {rect(100, 0, 200, 100), rect(130, 30, 160, 60)});
  const Json fc = detectGaps(l, 0.5);
  ASSERT_EQ(countOf(fc), 1u);
  EXPECT_NEAR(fc["features"][0]["properties"]["area_m2"].get<double>(), 0.2 * 30, 0.06);
}

// Two parcels 100 m long with a 2 m strip between them: beyond a 0.5 m tolerance (the widest
// gap the check looks for), within a 2 m one, where it is measured as the 2 m × 100 m strip.
TEST(TopologyDetect, TwoMetreStripIsFoundOnceTheToleranceReachesIt) {
  const Site site;
  FlatLayer l;
  l.add(site, {rect(0, 0, 150, 100)});
  l.add(site, {rect(152, 0, 300, 100)});
  EXPECT_EQ(countOf(detectGaps(l, 0.5)), 0u);
  for (const double tolerance : {2.0, 2.5, 5.0}) {
    const Json fc = detectGaps(l, tolerance);
    ASSERT_EQ(countOf(fc), 1u) << tolerance;
    const Json& p = fc["features"][0]["properties"];
    EXPECT_NEAR(p["area_m2"].get<double>(), 200, 0.5) << tolerance;
    EXPECT_NEAR(p["width_m"].get<double>(), 2, 0.01) << tolerance;
  }
}

// The empty middle of a bow-tie (each notch 2,500 m²) is the feature crossing itself: a kink,
// never a gap, alone or beside a neighbour; a real gap beside it is still one.
TEST(TopologyDetect, BowTieIsAKinkNotAGap) {
  const Site site;
  const RingM bowTie{{0, 0}, {100, 100}, {100, 0}, {0, 100}, {0, 0}};
  for (const double tolerance : {0.5, 5.0}) {
    FlatLayer alone;
    alone.add(site, {bowTie});
    EXPECT_EQ(countOf(detectGaps(alone, tolerance)), 0u) << tolerance;
    EXPECT_EQ(countOf(detectKinks(alone)), 1u);

    FlatLayer beside;
    beside.add(site, {bowTie});
    beside.add(site, {rect(100.3, 0, 200, 100)});
    const Json fc = detectGaps(beside, tolerance);
    ASSERT_EQ(countOf(fc), 1u) << tolerance;
    EXPECT_NEAR(fc["features"][0]["properties"]["width_m"].get<double>(), 0.3, 0.01);
  }
}

// The four parcels of a first check in EPSG:4527. The 2 m strip is one gap from a tolerance of
// exactly 2 m on, measured 2.00 m wide (the largest disc inside it) and 200 m², bounded by #0
// and #1 and centred on the strip; neither the bow-tie's empty corners nor the spike's base
// are gaps at any tolerance.
TEST(TopologyDetect, FourParcelsHaveOneGapTheStripAtItsOwnWidth) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const FlatLayer l = fourParcelsLayer(site);
  EXPECT_EQ(countOf(detectGaps(l, 1.5)), 0u);
  for (const double tolerance : {2.0, 2.5, 5.0}) {
    const Json fc = detectGaps(l, tolerance);
    ASSERT_EQ(countOf(fc), 1u) << tolerance << " " << fc.dump();
    const Json& p = fc["features"][0]["properties"];
    EXPECT_NEAR(p["width_m"].get<double>(), 2.0, 0.002) << tolerance;
    EXPECT_NEAR(p["area_m2"].get<double>(), 200, 0.5) << tolerance;
    EXPECT_EQ(p["features"], Json::array({0, 1})) << tolerance;
    ASSERT_TRUE(p["center"].is_array()) << tolerance;
    const auto [e, n] = site.grid(p["center"][0].get<double>(), p["center"][1].get<double>());
    EXPECT_NEAR(e, Site4527::kE0 + 101, 0.01) << tolerance;
    EXPECT_NEAR(n, Site4527::kN0 + 50, 0.01) << tolerance;
  }
  const Json overlaps = detectOverlaps(l);
  ASSERT_EQ(countOf(overlaps), 1u);
  const Json& p = overlaps["features"][0]["properties"];
  EXPECT_NEAR(p["area_m2"].get<double>(), 1000, 1);
  EXPECT_EQ(p["features"], Json::array({1, 2}));
  const auto [e, n] = site.grid(p["center"][0].get<double>(), p["center"][1].get<double>());
  EXPECT_NEAR(e, Site4527::kE0 + 197, 0.01);
  EXPECT_NEAR(n, Site4527::kN0 + 50, 0.01);
  EXPECT_EQ(countOf(detectSpikes(l, 1.0, 0.5)), 1u);
  EXPECT_EQ(countOf(detectKinks(l)), 1u);
}

// A crack exactly as wide as the tolerance is found whole however it bends, and it is as wide
// as the largest disc it holds: 0.5 m along its straight runs, √2·w/(1 + √2)·2 ≈ 0.586 m at a
// right-angled bend.
TEST(TopologyDetect, GapWidthIsTheLargestDiscInside) {
  const Site site;
  FlatLayer l;
  // Two stands with a 0.5 m crack between them, open at both ends, bending three times.
  l.add(site, {{{0, 0}, {40, 0}, {40, 20}, {20, 20}, {20, 40}, {0, 40}, {0, 0}}});
  l.add(site, {{{40.5, 0},
                {60, 0},
                {60, 60},
                {0, 60},
                {0, 40.5},
                {20.5, 40.5},
                {20.5, 20.5},
                {40.5, 20.5},
                {40.5, 0}}});
  const Json fc = detectGaps(l, 0.5);
  ASSERT_EQ(countOf(fc), 1u) << fc.dump();
  EXPECT_NEAR(fc["features"][0]["properties"]["width_m"].get<double>(),
              0.5 * 2 * std::sqrt(2.0) / (1 + std::sqrt(2.0)), 0.001);
  EXPECT_NEAR(fc["features"][0]["properties"]["area_m2"].get<double>(), 40.25, 0.1);
  EXPECT_EQ(fc["features"][0]["properties"]["features"], Json::array({0, 1}));
}

TEST(TopologyDetect, OverlapAreaIsTheGeodesicArea) {
  const Site site;
  FlatLayer l;
  l.add(site, {rect(0, 0, 40, 30)});
  l.add(site, {rect(25, 10, 70, 50)});
  l.add(site, {rect(70, 0, 90, 10)});  // touches the second only along an edge
  const Json fc = detectOverlaps(l);
  ASSERT_EQ(countOf(fc), 1u);
  const double truth = site.areaM2(rect(25, 10, 40, 30));
  EXPECT_NEAR(fc["features"][0]["properties"]["area_m2"].get<double>(), truth, truth * 0.005);
  const std::string type = fc["features"][0]["geometry"]["type"];
  EXPECT_TRUE(type == "Polygon" || type == "MultiPolygon") << type;
}

TEST(TopologyDetect, ContainedAndDuplicateFeaturesOverlap) {
  const Site site;
  FlatLayer l;
  l.add(site, {rect(0, 0, 50, 50)});
  l.add(site, {rect(10, 10, 20, 20)});
  l.add(site, {rect(100, 0, 110, 10)});
  l.add(site, {rect(100, 0, 110, 10)});
  const Json fc = detectOverlaps(l);
  ASSERT_EQ(countOf(fc), 2u);
  EXPECT_NEAR(fc["features"][0]["properties"]["area_m2"].get<double>(), 100, 0.5);
  EXPECT_NEAR(fc["features"][1]["properties"]["area_m2"].get<double>(), 100, 0.5);
}

// A 100 m square whose top edge carries, at x = 50, a needle of the given opening angle and
// length, or a parallel-walled antenna of the given width.
std::vector<RingM> squareWithSpike(double angleDeg, double lengthM, double antennaWidthM = 0) {
  RingM r{{0, 0}, {100, 0}, {100, 100}};
  if (antennaWidthM > 0) {
    r.push_back({50 + antennaWidthM, 100});
    r.push_back({50 + antennaWidthM, 100 + lengthM});
    r.push_back({50, 100 + lengthM});
  } else {
    const double half = lengthM * std::tan(angleDeg / 2 * M_PI / 180);
    r.push_back({50 + 2 * half, 100});
    r.push_back({50 + half, 100 + lengthM});
  }
  r.push_back({50, 100});
  r.push_back({0, 100});
  r.push_back({0, 0});
  return {r};
}

TEST(TopologyDetect, SpikeReportsPointIndexAngleAndLength) {
  const Site site;
  FlatLayer l;
  l.add(site, {rect(-200, 0, -100, 100)});
  l.add(site, squareWithSpike(0.5, 20));
  const Json fc = detectSpikes(l, 1.0, 0.5);
  ASSERT_EQ(countOf(fc), 1u);
  const Json& p = fc["features"][0]["properties"];
  EXPECT_EQ(p["feat_index"], 1);
  EXPECT_NEAR(p["angle_deg"].get<double>(), 0.5, 0.01);
  EXPECT_NEAR(p["length_m"].get<double>(), 20, 0.01);
  ASSERT_TRUE(p["point"].is_array());
  const double half = 20 * std::tan(0.25 * M_PI / 180);
  EXPECT_NEAR(p["point"][0].get<double>(), site.lon({50 + half, 120}), 1e-9);
  EXPECT_NEAR(p["point"][1].get<double>(), site.lat({50 + half, 120}), 1e-9);
  const std::string type = fc["features"][0]["geometry"]["type"];
  EXPECT_TRUE(type == "LineString" || type == "Point");
}

TEST(TopologyDetect, SpikeThresholds) {
  const Site site;
  struct Case {
    const char* name;
    std::vector<RingM> rings;
    double angle, minLength;
    size_t found;
  } cases[] = {
      {"plain square", {rect(0, 0, 100, 100)}, 1.0, 0.5, 0},
      {"needle wider than the angle", squareWithSpike(0.5, 20), 0.3, 0.5, 0},
      {"needle shorter than the minimum", squareWithSpike(0.5, 20), 1.0, 25, 0},
      {"antenna 0.1 m wide, 30 m long", squareWithSpike(0, 30, 0.1), 1.0, 0.5, 1},
      {"strip 5 m wide is no sliver", squareWithSpike(0, 30, 5), 1.0, 0.5, 0},
  };
  for (const auto& c : cases) {
    FlatLayer l;
    l.add(site, c.rings);
    EXPECT_EQ(countOf(detectSpikes(l, c.angle, c.minLength)), c.found) << c.name;
  }
}

TEST(TopologyDetect, KinksFindSelfIntersectionsOnly) {
  const Site site;
  const RingM bowTie{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}};
  // A hole touching its shell at one vertex is valid.
  const std::vector<RingM> touchingHole{rect(0, 0, 10, 10), {{0, 5}, {4, 3}, {4, 7}, {0, 5}}};
  const RingM figureEight{{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}, {0, 0}};
  struct Case {
    const char* name;
    std::vector<RingM> rings;
    size_t kinks;
  } cases[] = {{"bow-tie", {bowTie}, 1},
               {"square", {rect(0, 0, 10, 10)}, 0},
               {"hole touching shell", touchingHole, 0},
               {"ring touching itself", {figureEight}, 1}};
  for (const auto& c : cases) {
    FlatLayer l;
    l.add(site, {rect(100, 0, 110, 10)});
    l.add(site, c.rings);
    const Json fc = detectKinks(l);
    ASSERT_EQ(countOf(fc), c.kinks) << c.name;
    if (c.kinks == 0) continue;
    const Json& p = fc["features"][0]["properties"];
    EXPECT_EQ(p["feat_index"], 1) << c.name;
    EXPECT_TRUE(p.contains("angle_deg") && p.contains("length_m")) << c.name;
  }
  FlatLayer l;
  l.add(site, {bowTie});
  const Json point = detectKinks(l)["features"][0]["properties"]["point"];
  EXPECT_NEAR(point[0].get<double>(), site.lon({5, 5}), 1e-9);
  EXPECT_NEAR(point[1].get<double>(), site.lat({5, 5}), 1e-9);
}

// A grid larger than one tile of the gap search, with a 0.2 m seam running through all its
// rows and one stand pushed 1 m into its neighbour; laid square and turned by 30° (where
// edges that should coincide differ by rounding and every box overlaps its neighbours').
TEST(TopologyDetect, GridFindsExactlyThePlantedFaults) {
  const Site site(120.5, 30.2);
  constexpr int kSide = 40;
  constexpr double kCell = 10;
  for (double turn : {0.0, 30.0}) {
    const double c = std::cos(turn * M_PI / 180), s = std::sin(turn * M_PI / 180);
    auto turned = [&](const RingM& r) {
      RingM out;
      for (const M& p : r) out.push_back({p.e * c - p.n * s, p.e * s + p.n * c});
      return out;
    };
    FlatLayer l;
    for (int row = 0; row < kSide; ++row) {
      for (int col = 0; col < kSide; ++col) {
        const double shift = col >= kSide / 2 ? 0.2 : 0;
        double e0 = col * kCell + shift, e1 = (col + 1) * kCell + shift;
        if (row == 5 && col == 5) e1 += 1;
        l.add(site, {turned(rect(e0, row * kCell, e1, (row + 1) * kCell))});
      }
    }
    const Json gaps = detectGaps(l, 0.5);
    ASSERT_EQ(countOf(gaps), 1u) << turn;
    EXPECT_NEAR(gaps["features"][0]["properties"]["area_m2"].get<double>(), 0.2 * kSide * kCell,
                0.2 * kSide * kCell * 0.01)
        << turn;
    EXPECT_NEAR(gaps["features"][0]["properties"]["width_m"].get<double>(), 0.2, 0.002) << turn;
    const Json overlaps = detectOverlaps(l);
    ASSERT_EQ(countOf(overlaps), 1u) << turn;
    EXPECT_NEAR(overlaps["features"][0]["properties"]["area_m2"].get<double>(), 10, 0.05) << turn;
    EXPECT_EQ(overlaps["features"][0]["properties"]["feat_index"], 5 * kSide + 5) << turn;
  }
}

// Overlapping parcels hold no gap: the check ends on every layout of the table (before, the
// rounding the closing left along an overlap's edges sent the width search into an endless
// subdivision) and lists exactly the true gap beside them, at its own width, and the overlap
// once.
class GapsBesideOverlaps : public ::testing::TestWithParam<OverlapLayout> {};

TEST_P(GapsBesideOverlaps, OnlyTheTrueGapIsListed) {
  const OverlapLayout& layout = GetParam();
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const FlatLayer l = layout.layer(site);
  for (const double tolerance : {0.5, 2.0, 3.0}) {
    const Json fc = detectGaps(l, tolerance);
    ASSERT_TRUE(fc.is_object()) << tolerance;
    const bool found = layout.gapM > 0 && layout.gapM <= tolerance;
    ASSERT_EQ(countOf(fc), found ? 1u : 0u) << tolerance << " " << fc.dump();
    if (!found) continue;
    const Json& p = fc["features"][0]["properties"];
    EXPECT_NEAR(p["width_m"].get<double>(), layout.gapM, layout.gapM * 0.002) << tolerance;
    EXPECT_NEAR(p["area_m2"].get<double>(), layout.gapM * 100, layout.gapM * 100 * 0.005)
        << tolerance;
    EXPECT_EQ(p["features"], Json::array({0, 2})) << tolerance;
  }
  const Json overlaps = detectOverlaps(l);
  ASSERT_EQ(countOf(overlaps), 1u) << overlaps.dump();
  const Json& p = overlaps["features"][0]["properties"];
  EXPECT_NEAR(p["area_m2"].get<double>(), layout.overlapM * 100, layout.overlapM * 100 * 0.005);
  EXPECT_EQ(p["features"], Json::array({0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Table, GapsBesideOverlaps, ::testing::ValuesIn(overlapLayouts()),
                         [](const auto& info) { return info.param.name(); });

// ---- Voids wider than the tolerance ---------------------------------------------------------

// Rings turned by `turnDeg` about the origin and moved by (`e`, `n`) metres, so that no
// coordinate is round and no edge runs along an axis.
std::vector<std::vector<RingM>> placed(const std::vector<std::vector<RingM>>& parcels,
                                       double turnDeg, double e, double n) {
  const double c = std::cos(turnDeg * M_PI / 180), s = std::sin(turnDeg * M_PI / 180);
  std::vector<std::vector<RingM>> out;
  for (const auto& rings : parcels) {
    std::vector<RingM> turned;
    for (const RingM& r : rings) {
      RingM t;
      for (const M& p : r) t.push_back({e + p.e * c - p.n * s, n + p.e * s + p.n * c});
      turned.push_back(t);
    }
    out.push_back(turned);
  }
  return out;
}

// A triangle of open ground (base 100 m along parcel #0, apex 25 m up, 1,250 m²) between one
// parcel below and two that meet at its apex; its two corners on the base are 26.6°.
std::vector<std::vector<RingM>> triangleVoid() {
  return {{rect(-50, -50, 150, 0)},
          {{{-50, 0}, {0, 0}, {50, 25}, {50, 75}, {-50, 75}, {-50, 0}}},
          {{{100, 0}, {150, 0}, {150, 75}, {50, 75}, {50, 25}, {100, 0}}}};
}

// A 40 m × 30 m clearing between five parcels, drawn out on its east side into a 9° point
// 63.5 m beyond it.
std::vector<std::vector<RingM>> voidWithOneSharpCorner() {
  return {{rect(-20, -20, 140, 0)},
          {rect(-20, 0, 0, 30)},
          {rect(-20, 30, 140, 50)},
          {{{40, 0}, {140, 0}, {140, 15}, {103.5, 15}, {40, 10}, {40, 0}}},
          {{{40, 20}, {103.5, 15}, {140, 15}, {140, 30}, {40, 30}, {40, 20}}}};
}

struct VoidCase {
  const char* name;
  std::vector<std::vector<RingM>> parcels;
  double turnDeg;
  double e, n;
};

class VoidsWiderThanTheTolerance : public ::testing::TestWithParam<VoidCase> {};

// Its corners narrow below the tolerance, but they are corners of open ground far wider than it,
// not gaps: a repair would otherwise reshape the parcels to fill them.
TEST_P(VoidsWiderThanTheTolerance, HaveNoGapInTheirCorners) {
  const VoidCase& c = GetParam();
  const Site site(113.27, 23.13);
  FlatLayer l;
  for (const auto& rings : placed(c.parcels, c.turnDeg, c.e, c.n)) l.add(site, rings);
  for (const double tolerance : {0.5, 2.0, 3.0}) {
    const Json fc = detectGaps(l, tolerance);
    ASSERT_TRUE(fc.is_object()) << tolerance;
    EXPECT_EQ(countOf(fc), 0u) << tolerance << " " << fc.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VoidsWiderThanTheTolerance,
    ::testing::Values(VoidCase{"triangle", triangleVoid(), 0, 0, 0},
                      VoidCase{"triangle_turned", triangleVoid(), 33.7, 1234.567, -987.654},
                      VoidCase{"one_sharp_corner", voidWithOneSharpCorner(), 0, 0, 0},
                      VoidCase{"one_sharp_corner_turned", voidWithOneSharpCorner(), -61.3, 431.19,
                               77.03}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1 m crack between the two upper parcels runs 50 m from the triangle's apex to a fourth
// parcel above: it opens into the wide ground below, and it is still a gap, at its own width.
TEST(TopologyDetect, CrackOpeningIntoAWideVoidIsStillAGap) {
  const Site site(113.27, 23.13);
  const std::vector<std::vector<RingM>> parcels{
      {rect(-50, -50, 150, 0)},
      {{{-50, 0}, {0, 0}, {49.5, 24.75}, {49.5, 75}, {-50, 75}, {-50, 0}}},
      {{{100, 0}, {150, 0}, {150, 75}, {50.5, 75}, {50.5, 24.75}, {100, 0}}},
      {rect(-50, 75, 150, 100)}};
  for (const double turn : {0.0, 27.9}) {
    FlatLayer l;
    for (const auto& rings : placed(parcels, turn, 311.7, -45.2)) l.add(site, rings);
    for (const double tolerance : {2.0, 3.0}) {
      const Json fc = detectGaps(l, tolerance);
      ASSERT_EQ(countOf(fc), 1u) << turn << " " << tolerance << " " << fc.dump();
      const Json& p = fc["features"][0]["properties"];
      EXPECT_NEAR(p["width_m"].get<double>(), 1.0, 0.01) << turn << " " << tolerance;
      // The crack's own 50.25 m × 1 m, give or take where its mouth is cut.
      EXPECT_NEAR(p["area_m2"].get<double>(), 50.25, 1.5) << turn << " " << tolerance;
    }
  }
}

// ---- A gap's area --------------------------------------------------------------------------

// A 2 m × 100 m strip between two parcels, closed below by a third and open above, with a
// 30 m spike standing on the east parcel 1.5 m from the strip's mouth: found at a tolerance of
// exactly 2 m, the gap is the whole strip, 200 m², as at any wider tolerance.
TEST(TopologyDetect, AGapsAreaIsTheGapsWhateverTheTolerance) {
  const Site site(113.27, 23.13);
  const RingM spiked{{102, 0},     {140, 0},     {140, 100}, {103.7, 100},
                     {103.6, 130}, {103.5, 100}, {102, 100}, {102, 0}};
  for (const double turn : {0.0, 41.3}) {
    const std::vector<std::vector<RingM>> parcels{
        {rect(0, 0, 100, 100)}, {spiked}, {rect(-20, -20, 140, 0)}};
    FlatLayer l;
    for (const auto& rings : placed(parcels, turn, 17.31, 9.87)) l.add(site, rings);
    const double expected =
        site.areaM2(placed({{rect(100, 0, 102, 100)}}, turn, 17.31, 9.87)[0][0]);
    for (const double tolerance : {2.0, 2.5, 3.0}) {
      const Json fc = detectGaps(l, tolerance);
      ASSERT_EQ(countOf(fc), 1u) << turn << " " << tolerance << " " << fc.dump();
      const Json& p = fc["features"][0]["properties"];
      EXPECT_NEAR(p["area_m2"].get<double>(), expected, expected * 0.001)
          << turn << " " << tolerance;
      EXPECT_NEAR(p["width_m"].get<double>(), 2.0, 0.002) << turn << " " << tolerance;
    }
  }
}

// A first check's layer in EPSG:4527 as its grid coordinates give it: two 100 m squares 2 m
// apart, a parcel laid across the east end of the second with a 60 m spike, and a bow-tie under
// the first whose lobe points into the strip's lower mouth. Turned by `turnDeg` about the
// strip's lower west corner.
FlatLayer spikeAndBowTieLayer(const Site4527& site, double turnDeg) {
  const std::vector<std::vector<std::pair<double, double>>> grid{{{39500317.437, 3300871.263},
                                                                  {39500417.437, 3300871.263},
                                                                  {39500417.437, 3300971.263},
                                                                  {39500317.437, 3300971.263},
                                                                  {39500317.437, 3300871.263}},
                                                                 {{39500419.437, 3300871.263},
                                                                  {39500519.437, 3300871.263},
                                                                  {39500519.437, 3300971.263},
                                                                  {39500419.437, 3300971.263},
                                                                  {39500419.437, 3300871.263}},
                                                                 {{39500509.437, 3300871.263},
                                                                  {39500629.437, 3300871.263},
                                                                  {39500629.437, 3300921.063},
                                                                  {39500689.437, 3300921.263},
                                                                  {39500629.437, 3300921.463},
                                                                  {39500629.437, 3300971.263},
                                                                  {39500509.437, 3300971.263},
                                                                  {39500509.437, 3300871.263}},
                                                                 {{39500317.437, 3300871.263},
                                                                  {39500417.437, 3300871.263},
                                                                  {39500317.437, 3300771.263},
                                                                  {39500417.437, 3300771.263},
                                                                  {39500317.437, 3300871.263}}};
  const double c = std::cos(turnDeg * M_PI / 180), s = std::sin(turnDeg * M_PI / 180);
  const M pivot{39500417.437 - Site4527::kE0, 3300871.263 - Site4527::kN0};
  FlatLayer l;
  for (const auto& ring : grid) {
    RingM r;
    for (const auto& [e, n] : ring) {
      const double de = e - Site4527::kE0 - pivot.e, dn = n - Site4527::kN0 - pivot.n;
      r.push_back({pivot.e + de * c - dn * s, pivot.n + de * s + dn * c});
    }
    l.add(site, {r});
  }
  return l;
}

// Its 2 m × 100 m strip is one gap of 200 m² at every tolerance that finds it, turned or not:
// the bow-tie's point at the strip's mouth and the spike beside it are no part of it (the
// closing of the whole layer used to bend the mouth into the strip and cut 1.8 m² off it).
TEST(TopologyDetect, AGapsAreaIsItsOwnBesideASpikeAndABowTie) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  for (const double turn : {0.0, 23.7}) {
    const FlatLayer l = spikeAndBowTieLayer(site, turn);
    for (const double tolerance : {2.0, 2.5, 3.0}) {
      const Json fc = detectGaps(l, tolerance);
      ASSERT_EQ(countOf(fc), 1u) << turn << " " << tolerance << " " << fc.dump();
      const Json& p = fc["features"][0]["properties"];
      EXPECT_NEAR(p["area_m2"].get<double>(), 200, 200 * 0.001) << turn << " " << tolerance;
      EXPECT_NEAR(p["width_m"].get<double>(), 2.0, 0.002) << turn << " " << tolerance;
    }
  }
}

// A raised cancel flag stops the gap check with a null answer; once lowered, the same check
// answers again.
TEST(TopologyDetect, GapCheckStopsOnTheCancelFlag) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const FlatLayer l = OverlapLayout{10, true, false, 3}.layer(site);
  volatile int32_t flag = 1;
  mivo_set_cancel_flag(&flag);
  EXPECT_TRUE(detectGaps(l, 3).is_null());
  flag = 0;
  EXPECT_EQ(countOf(detectGaps(l, 3)), 1u);
  mivo_set_cancel_flag(nullptr);
}

// The GeoJSON checks and the flat-array repairs share the same work.
TEST(TopologyDetect, GeoJsonChecksAndFlatRepairsAgree) {
  const Site site;
  const std::vector<std::vector<RingM>> rings{
      {rect(0, 0, 10, 10)}, {rect(8, 0, 20, 10)}, {rect(20.3, 0, 30, 10)}};
  FlatLayer flat;
  for (const auto& r : rings) flat.add(site, r);
  const std::string fc = collectionOf(site, rings).dump();
  EXPECT_EQ(answer(mivo_detect_gaps_geojson(fc.c_str(), 0.5 / 111320))["features"].size(),
            detectGaps(flat, 0.5)["features"].size());
  EXPECT_EQ(answer(mivo_detect_overlaps_geojson(fc.c_str()))["features"].size(), 1u);
  EXPECT_TRUE(answer(mivo_detect_overlaps_geojson("oops")).is_null());

  const Json fixed =
      answer(mivo_fix_overlaps_f64(flat.xy.data(), flat.ringCounts.data(), flat.offsets.data(),
                                   flat.featureCount(), flat.ringCount()));
  ASSERT_EQ(fixed["features"].size(), 3u);
  EXPECT_EQ(fixed["features"][2]["properties"]["feat_index"], 2);
  EXPECT_EQ(detectOverlaps(FlatLayer::fromGeoJson(fixed))["features"].size(), 0u);
  const Json filled =
      answer(mivo_fix_gaps_f64(flat.xy.data(), flat.ringCounts.data(), flat.offsets.data(),
                               flat.featureCount(), flat.ringCount(), R"({"tolerance":0.5})"));
  EXPECT_EQ(detectGaps(FlatLayer::fromGeoJson(filled), 0.5)["features"].size(), 0u);
}

}  // namespace
}  // namespace terrakit::test
