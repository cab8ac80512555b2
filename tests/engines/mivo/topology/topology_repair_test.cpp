// The four repairs over GeoJSON: each fault is gone when checked again, and every feature is
// still there with its identity and properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>

#include "topology_test_util.h"

namespace terrakit::test {
namespace {

Json repair(char* (*fn)(const char*, const char*), const Json& fc, const Json& options) {
  const std::string in = fc.dump();
  const std::string opts = options.dump();
  return answer(fn(in.c_str(), opts.c_str()));
}

Json fixOverlaps(const Json& fc) {
  const std::string in = fc.dump();
  return answer(mivo_fix_overlaps_geojson(in.c_str()));
}

// Every input feature in its place with its id and properties; only geometry may differ.
void expectFeaturesKept(const Json& before, const Json& after) {
  ASSERT_TRUE(after.is_object());
  ASSERT_TRUE(after.contains("features")) << after.dump();
  const Json& in = before["features"];
  const Json& out = after["features"];
  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i]["id"], in[i]["id"]) << i;
    EXPECT_EQ(out[i]["properties"], in[i]["properties"]) << i;
    ASSERT_TRUE(out[i]["geometry"].is_object()) << i;
    const std::string type = out[i]["geometry"]["type"];
    EXPECT_TRUE(type == "Polygon" || type == "MultiPolygon") << i << " " << type;
  }
}

// Geodesic area of a GeoJSON Polygon or MultiPolygon, m².
double areaOf(const Json& geometry) {
  geod_geodesic g;
  geod_init(&g, 6378137.0, 1 / 298.257223563);
  auto ringArea = [&](const Json& ring) {
    geod_polygon p;
    geod_polygon_init(&p, 0);
    for (size_t i = 0; i + 1 < ring.size(); ++i)
      geod_polygon_addpoint(&g, &p, ring[i][1].get<double>(), ring[i][0].get<double>());
    double a = 0;
    geod_polygon_compute(&g, &p, 0, 1, &a, nullptr);
    return std::abs(a);
  };
  auto polygonArea = [&](const Json& rings) {
    double a = ringArea(rings[0]);
    for (size_t i = 1; i < rings.size(); ++i) a -= ringArea(rings[i]);
    return a;
  };
  if (geometry["type"] == "Polygon") return polygonArea(geometry["coordinates"]);
  double total = 0;
  for (const Json& part : geometry["coordinates"]) total += polygonArea(part);
  return total;
}

// Stands A and B 0.3 m apart under a long stand C: a slot of 0.3 m by 10 m, open below.
struct GapCase {
  int method;
  // Area each stand has after the repair, m².
  double a, b, c;
};

class GapRepair : public ::testing::TestWithParam<GapCase> {};

TEST_P(GapRepair, FillsTheGapIntoTheChosenNeighbour) {
  const Site site;
  const Json in =
      collectionOf(site, {{rect(0, 0, 10, 10)}, {rect(10.3, 0, 20, 10)}, {rect(0, 10, 20, 20)}});
  ASSERT_EQ(detectGaps(FlatLayer::fromGeoJson(in), 0.5)["features"].size(), 1u);
  const Json out = repair(
      mivo_fix_gaps_geojson, in,
      {{"method", GetParam().method}, {"maxArea", 0.0}, {"maxWidth", 5.0}, {"tolerance", 0.5}});
  expectFeaturesKept(in, out);
  const FlatLayer again = FlatLayer::fromGeoJson(out);
  EXPECT_EQ(detectGaps(again, 0.5)["features"].size(), 0u);
  EXPECT_EQ(detectOverlaps(again)["features"].size(), 0u);
  const Json& f = out["features"];
  EXPECT_NEAR(areaOf(f[0]["geometry"]), GetParam().a, 0.05);
  EXPECT_NEAR(areaOf(f[1]["geometry"]), GetParam().b, 0.05);
  EXPECT_NEAR(areaOf(f[2]["geometry"]), GetParam().c, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Methods, GapRepair,
                         ::testing::Values(GapCase{1, 103, 97, 200},       // longest shared edge
                                           GapCase{2, 100, 100, 200},      // smallest neighbour
                                           GapCase{3, 101.5, 98.5, 200}),  // shared out
                         [](const auto& info) {
                           return "method_" + std::to_string(info.param.method);
                         });

TEST(TopologyRepair, GapLimitsLeaveLargerGapsAlone) {
  const Site site;
  const Json in =
      collectionOf(site, {{rect(0, 0, 10, 10)}, {rect(10.3, 0, 20, 10)}, {rect(0, 10, 20, 20)}});
  for (const Json& limits : {Json{{"maxArea", 1.0}}, Json{{"maxWidth", 0.1}}}) {
    Json options = limits;
    options["tolerance"] = 0.5;
    const Json out = repair(mivo_fix_gaps_geojson, in, options);
    expectFeaturesKept(in, out);
    EXPECT_EQ(out["features"], in["features"]) << limits.dump();
  }
}

TEST(TopologyRepair, OverlapsLeaveOneSideAndNeverEmptyAFeature) {
  const Site site;
  const Json in = collectionOf(
      site,
      {{rect(0, 0, 10, 10)}, {rect(8, 0, 20, 10)}, {rect(30, 0, 40, 10)}, {rect(32, 2, 34, 4)}});
  ASSERT_EQ(detectOverlaps(FlatLayer::fromGeoJson(in))["features"].size(), 2u);
  const Json out = fixOverlaps(in);
  expectFeaturesKept(in, out);
  const FlatLayer again = FlatLayer::fromGeoJson(out);
  EXPECT_EQ(detectOverlaps(again)["features"].size(), 0u);
  EXPECT_EQ(detectGaps(again, 0.5)["features"].size(), 0u);
  const Json& f = out["features"];
  // The smaller stand gives up the shared strip; the small stand inside the large one would
  // vanish, so the large one takes a hole instead.
  EXPECT_NEAR(areaOf(f[0]["geometry"]), 80, 0.05);
  EXPECT_NEAR(areaOf(f[1]["geometry"]), 120, 0.05);
  EXPECT_NEAR(areaOf(f[2]["geometry"]), 96, 0.05);
  EXPECT_EQ(f[3]["geometry"], in["features"][3]["geometry"]);
}

// Features and faults of a layer as the application rebuilds it from a repair's answer (one
// feature per polygon part).
struct FaultCounts {
  size_t features, gaps, overlaps, spikes, kinks;
  bool operator==(const FaultCounts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const FaultCounts& c) {
  return os << "features " << c.features << ", gaps " << c.gaps << ", overlaps " << c.overlaps
            << ", spikes " << c.spikes << ", kinks " << c.kinks;
}
FaultCounts faultsOf(const FlatLayer& l, double gapToleranceM) {
  return {l.featureCount(), detectGaps(l, gapToleranceM)["features"].size(),
          detectOverlaps(l)["features"].size(), detectSpikes(l, 1.0, 0.5)["features"].size(),
          detectKinks(l)["features"].size()};
}

// The four parcels: the 10 m overlap goes whole to the narrow parcel, since it would fall into
// two pieces (two features) if it gave it up; the square is cut along the parcel's edge.
// Nothing else changes: the same four features, the gap, the spike and the bow-tie's crossing
// stay as they were and no new fault appears.
TEST(TopologyRepair, OverlapOfTheFourParcelsLeavesNoNewFault) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const Json in = collectionOf(site, fourParcels());
  const Json out = fixOverlaps(in);
  expectFeaturesKept(in, out);
  const struct {
    const char* when;
    FaultCounts counts;
  } table[] = {{"before", {4, 1, 1, 1, 1}}, {"after", {4, 1, 0, 1, 1}}};
  EXPECT_EQ(faultsOf(FlatLayer::fromGeoJson(in), 2.5), table[0].counts) << table[0].when;
  EXPECT_EQ(faultsOf(FlatLayer::fromGeoJson(out), 2.5), table[1].counts) << table[1].when;
  const Json& f = out["features"];
  EXPECT_EQ(f[0]["geometry"], in["features"][0]["geometry"]);
  EXPECT_EQ(f[2]["geometry"], in["features"][2]["geometry"]);
  EXPECT_EQ(f[3]["geometry"], in["features"][3]["geometry"]);
  EXPECT_EQ(f[1]["geometry"]["type"], "Polygon");
  EXPECT_NEAR(areaOf(f[1]["geometry"]), 9000, 1);
  // The cut edge runs on the parcel's west edge.
  for (const Json& pos : f[1]["geometry"]["coordinates"][0]) {
    const auto [e, n] = site.grid(pos[0].get<double>(), pos[1].get<double>());
    EXPECT_LE(e - Site4527::kE0, 192 + 1e-6);
  }
}

// The overlap repair over the overlap table, and over three parcels as a user lays them out (two
// squares 2 m apart, a 120 m parcel pushed 10 m into the second): one side is cut along the
// other and each feature stays one polygon, so the layer the application rebuilds from the
// answer has as many features as before (the slivers the cut left along the other's edge used
// to come back as parts, each a feature of its own). Checked again, no overlap is left and the
// true gap is still the only one.
class OverlapRepairTable : public ::testing::TestWithParam<OverlapLayout> {};

void expectOneCleanPolygonEach(const Json& in, const Json& out, size_t trueGaps,
                               double toleranceM) {
  expectFeaturesKept(in, out);
  for (const Json& f : out["features"]) EXPECT_EQ(f["geometry"]["type"], "Polygon") << f.dump();
  const FlatLayer again = FlatLayer::fromGeoJson(out);
  EXPECT_EQ(again.featureCount(), in["features"].size());
  EXPECT_EQ(detectOverlaps(again)["features"].size(), 0u);
  EXPECT_EQ(detectGaps(again, toleranceM)["features"].size(), trueGaps);
}

TEST_P(OverlapRepairTable, KeepsTheFeatureCount) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const Json in = collectionOf(site, GetParam().features());
  expectOneCleanPolygonEach(in, fixOverlaps(in), GetParam().gapM > 0 ? 1 : 0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Table, OverlapRepairTable, ::testing::ValuesIn(overlapLayouts()),
                         [](const auto& info) { return info.param.name(); });

TEST(TopologyRepair, OverlapOfThreeParcelsLeavesThreeFeatures) {
  const Site4527 site;
  ASSERT_TRUE(site.ok());
  const Json in = collectionOf(
      site, {{rect(0, 0, 100, 100)}, {rect(102, 0, 202, 100)}, {rect(192, 0, 312, 100)}});
  const Json out = fixOverlaps(in);
  expectOneCleanPolygonEach(in, out, 1, 2.0);
  // The smaller square gives up the strip; the larger parcel is left as it was.
  EXPECT_NEAR(areaOf(out["features"][1]["geometry"]), 9000, 1);
  EXPECT_EQ(out["features"][2]["geometry"], in["features"][2]["geometry"]);
}

// Stands as the topology benchmark lays them out (1,000 here; the benchmark repairs its
// 100,000): the repair removes every planted overlap and adds no fault of any kind.
TEST(TopologyRepair, OverlapsOfGeneratedStandsLeaveNoNewFault) {
  const FlatLayer stands = generatedStands(25, 40, 8);
  const FaultCounts before = faultsOf(stands, 0.5);
  ASSERT_GT(before.overlaps, 0u);
  ASSERT_GT(before.gaps, 0u);
  const Json out = answer(mivo_fix_overlaps_f64(stands.xy.data(), stands.ringCounts.data(),
                                                stands.offsets.data(), stands.featureCount(),
                                                stands.ringCount()));
  ASSERT_TRUE(out.is_object());
  const FaultCounts after = faultsOf(FlatLayer::fromGeoJson(out), 0.5);
  FaultCounts expected = before;
  expected.overlaps = 0;
  EXPECT_EQ(after, expected) << "before: " << before;
}

// The overlap repair tells its share of the work as it cuts, never falling, and stops when the
// caller answers a share with 0 (the application's 取消) or raises the cancel flag: a null
// answer, nothing half repaired.
TEST(TopologyRepair, OverlapRepairReportsItsShareAndStopsOnCancel) {
  const FlatLayer stands = generatedStands(25, 40, 8);
  struct Seen {
    std::vector<double> shares;
    size_t stopAfter = SIZE_MAX;
  };
  const auto report = [](double done, void* user) -> int32_t {
    auto* seen = static_cast<Seen*>(user);
    seen->shares.push_back(done);
    return seen->shares.size() >= seen->stopAfter ? 0 : 1;
  };
  const auto run = [&] {
    return answer(mivo_fix_overlaps_f64(stands.xy.data(), stands.ringCounts.data(),
                                        stands.offsets.data(), stands.featureCount(),
                                        stands.ringCount()));
  };
  Seen all;
  mivo_set_progress_fn(report, &all);
  const Json repaired = run();
  EXPECT_TRUE(repaired.is_object());
  const size_t pairs = detectOverlaps(stands).at("features").size();
  ASSERT_GE(pairs, 5u);
  // A step for every pair cut and more for the features read and written; the whole share is
  // told only once the answer is written, as the last report.
  EXPECT_GT(all.shares.size(), pairs + 10);
  EXPECT_EQ(all.shares.front(), 0);
  EXPECT_EQ(all.shares.back(), 1);
  EXPECT_TRUE(std::adjacent_find(all.shares.begin(), all.shares.end(),
                                 std::greater_equal<double>()) == all.shares.end());

  Seen stopped;
  stopped.stopAfter = 2;
  mivo_set_progress_fn(report, &stopped);
  EXPECT_TRUE(run().is_null());
  EXPECT_EQ(stopped.shares.size(), 2u);
  mivo_set_progress_fn(nullptr, nullptr);

  volatile int32_t flag = 1;
  mivo_set_cancel_flag(&flag);
  EXPECT_TRUE(run().is_null());
  mivo_set_cancel_flag(nullptr);

  // The cancel flag raised as a share is told, while the layer is read, while its pairs are
  // cut and while the answer is written: the work stops there, telling nothing more.
  struct Raising {
    volatile int32_t* flag;
    size_t raiseAt;
    size_t seen = 0;
  };
  for (const size_t at : {size_t(1), all.shares.size() / 2, all.shares.size() - 2}) {
    volatile int32_t raised = 0;
    Raising r{&raised, at};
    mivo_set_cancel_flag(&raised);
    mivo_set_progress_fn(
        [](double, void* user) -> int32_t {
          auto* r = static_cast<Raising*>(user);
          if (++r->seen == r->raiseAt) *r->flag = 1;
          return 1;
        },
        &r);
    EXPECT_TRUE(run().is_null()) << at;
    EXPECT_EQ(r.seen, at) << at;
    mivo_set_progress_fn(nullptr, nullptr);
    mivo_set_cancel_flag(nullptr);
  }
}

std::vector<RingM> spikedSquare(double e0) {
  const double half = 20 * std::tan(0.25 * M_PI / 180);
  return {{{e0, 0},
           {e0 + 100, 0},
           {e0 + 100, 100},
           {e0 + 50 + 2 * half, 100},
           {e0 + 50 + half, 120},
           {e0 + 50, 100},
           {e0 + 30.1, 100},
           {e0 + 30.1, 140},
           {e0 + 30, 140},
           {e0 + 30, 100},
           {e0, 100},
           {e0, 0}}};
}

TEST(TopologyRepair, SpikesAndSliversAreCut) {
  const Site site;
  const Json in = collectionOf(site, {spikedSquare(0), {rect(200, 0, 300, 100)}});
  ASSERT_EQ(detectSpikes(FlatLayer::fromGeoJson(in), 1.0, 0.5)["features"].size(), 2u);
  const Json out = repair(mivo_fix_spikes_geojson, in, {{"angle", 1.0}, {"minLen", 0.5}});
  expectFeaturesKept(in, out);
  const FlatLayer again = FlatLayer::fromGeoJson(out);
  EXPECT_EQ(detectSpikes(again, 1.0, 0.5)["features"].size(), 0u);
  EXPECT_EQ(detectKinks(again)["features"].size(), 0u);
  EXPECT_NEAR(areaOf(out["features"][0]["geometry"]), site.areaM2(rect(0, 0, 100, 100)), 0.01);
  EXPECT_EQ(out["features"][1]["geometry"], in["features"][1]["geometry"]);
}

TEST(TopologyRepair, KinksSplitOrKeepTheLargestPart) {
  const Site site;
  // Lobes of 50 m² and 12.5 m² crossing at (10, 5).
  const RingM bowTie{{0, 0}, {15, 7.5}, {15, 2.5}, {0, 10}, {0, 0}};
  const Json in = collectionOf(site, {{bowTie}, {rect(100, 0, 110, 10)}});
  ASSERT_EQ(detectKinks(FlatLayer::fromGeoJson(in))["features"].size(), 1u);
  for (bool keepLargest : {false, true}) {
    const Json out = repair(mivo_fix_kinks_geojson, in, {{"keepLargest", keepLargest}});
    expectFeaturesKept(in, out);
    EXPECT_EQ(detectKinks(FlatLayer::fromGeoJson(out))["features"].size(), 0u) << keepLargest;
    const Json& g = out["features"][0]["geometry"];
    if (keepLargest) {
      EXPECT_EQ(g["type"], "Polygon");
      EXPECT_NEAR(areaOf(g), 50, 0.05);
    } else {
      EXPECT_EQ(g["type"], "MultiPolygon");
      EXPECT_EQ(g["coordinates"].size(), 2u);
      EXPECT_NEAR(areaOf(g), 62.5, 0.05);
    }
    EXPECT_EQ(out["features"][1]["geometry"], in["features"][1]["geometry"]);
  }
}

TEST(TopologyRepair, BadInputIsAnErrorAnswer) {
  struct Case {
    const char* layer;
    const char* options;
  } cases[] = {{"not json", "{}"},
               {"[]", "{}"},
               {R"({"type":"FeatureCollection"})", "{}"},
               {R"({"type":"FeatureCollection","features":[]})", "[1]"}};
  for (const auto& c : cases) {
    for (auto fn : {mivo_fix_gaps_geojson, mivo_fix_spikes_geojson, mivo_fix_kinks_geojson}) {
      const Json out = answer(fn(c.layer, c.options));
      ASSERT_TRUE(out.is_object()) << c.layer;
      EXPECT_FALSE(out.contains("features")) << c.layer;
      EXPECT_TRUE(out["error"].is_string()) << c.layer;
    }
  }
  EXPECT_TRUE(answer(mivo_fix_overlaps_geojson("{}")).contains("error"));
}

TEST(TopologyRepair, FeaturesWithoutPolygonsPassThrough) {
  const Json in = Json::parse(R"({"type":"FeatureCollection","features":[
    {"type":"Feature","id":"p","properties":{"k":1},"geometry":{"type":"Point","coordinates":[1,2]}},
    {"type":"Feature","properties":{"k":2},"geometry":null}]})");
  for (const Json& out : {fixOverlaps(in), repair(mivo_fix_gaps_geojson, in, Json::object()),
                          repair(mivo_fix_spikes_geojson, in, Json::object()),
                          repair(mivo_fix_kinks_geojson, in, Json::object())}) {
    EXPECT_EQ(out["features"], in["features"]);
  }
}

}  // namespace
}  // namespace terrakit::test
