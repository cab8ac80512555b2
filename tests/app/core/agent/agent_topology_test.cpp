/*
 * Feeds hand-written GeoJSON texts to the topology parsers and hand-made issues to the result
 * builder, then checks what a caller would read. The parsing tests follow a feature to an issue
 * with a box, a centre, measures and a severity. The last test starts from finished issues and
 * follows sorting, cutting and counting. Several results are compared as dumped text or key lists,
 * so the order of keys matters as well as their values.
 */
#include "core/agent/agent_topology.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

QString collection(const Json& features) {
  return fromStd(Json{{"type", "FeatureCollection"}, {"features", features}}.dump());
}

// The ring is closed as GeoJSON asks, with its first position repeated at the end, and (x, y) is
// its lower left corner. square(1, 1, 1) therefore spans 1 to 2 on both axes.
Json square(double x, double y, double size) {
  return Json{{"type", "Polygon"},
              {"coordinates",
               Json::array({Json::array({Json::array({x, y}), Json::array({x + size, y}),
                                         Json::array({x + size, y + size}),
                                         Json::array({x, y + size}), Json::array({x, y})})})}};
}

// The measures are plain properties, unrelated to the geometry: the square has side 0.5 whatever
// area and width say. The filters can thus be tested with numbers that no shape has to match.
Json gap(double area, double width, double x = 120) {
  return Json{{"type", "Feature"},
              {"properties", {{"area_m2", area}, {"width_m", width}}},
              {"geometry", square(x, 30, 0.5)}};
}

TEST(AgentTopology, UnusableAnswersGiveNoIssues) {
  const AgentTopologyParams p;
  // From an empty text to a features member that is not an array, these fail at successive depths
  // of reading.
  for (const char* text :
       {"", "not json", "[]", "{\"type\":\"FeatureCollection\"}", "{\"features\": 3}"}) {
    EXPECT_TRUE(parseTopologyGaps(QString::fromUtf8(text), p).isEmpty()) << text;
    EXPECT_TRUE(parseTopologyKinks(QString::fromUtf8(text)).isEmpty()) << text;
  }
  // Non-objects and features without any position are skipped; the rest are read.
  const QString mixed = collection(Json::array(
      {1, "x", Json{{"properties", {{"area_m2", 2}}}, {"geometry", nullptr}}, gap(2, 1)}));
  EXPECT_EQ(parseTopologyGaps(mixed, p).size(), 1);
}

TEST(AgentTopology, GapFiltersDropSmallGapsOnlyWhenSet) {
  const QString text = collection(Json::array({gap(0.3, 2), gap(5, 0.1), gap(5, 2)}));
  AgentTopologyParams p;
  EXPECT_EQ(parseTopologyGaps(text, p).size(), 3);
  p.gapMinAreaM2 = 0.5;
  EXPECT_EQ(parseTopologyGaps(text, p).size(), 2);
  p.gapMinWidthM = 1;
  // Both limits apply together: 0.5 removes the area 0.3, 1 removes the width 0.1, and the gap of
  // area 5 and width 2 passes both.
  const auto kept = parseTopologyGaps(text, p);
  ASSERT_EQ(kept.size(), 1);
  // The square from (120, 30) with side 0.5 gives the box, and its middle gives the centre. Dumped
  // text also tells 5.0 from 5, so the measures must stay floating-point numbers.
  EXPECT_EQ(kept[0].toJson().dump(), Json({{"type", "gap"},
                                           {"bbox", {120.0, 30.0, 120.5, 30.5}},
                                           {"center", {120.25, 30.25}},
                                           {"area_m2", 5.0},
                                           {"width_m", 2.0}})
                                         .dump());
}

TEST(AgentTopology, OverlapBoxSpansEveryMemberOfACollection) {
  const Json geometry{{"type", "GeometryCollection"},
                      {"geometries", Json::array({square(1, 1, 1), square(5, -2, 1)})}};
  const QString text =
      collection(Json::array({Json{{"properties", {{"area_m2", 3}}}, {"geometry", geometry}},
                              Json{{"properties", Json::array()}, {"geometry", square(0, 0, 1)}}}));
  AgentTopologyParams p;
  auto issues = parseTopologyOverlaps(text, p);
  ASSERT_EQ(issues.size(), 2);
  // The members span 1 to 2 by 1 to 2 and 5 to 6 by -2 to -1. The smallest and largest value on
  // each axis give 1, -2, 6, 2.
  EXPECT_EQ(issues[0].bbox, (std::array<double, 4>{1, -2, 6, 2}));
  // Properties that are not an object read as empty: the area is 0.
  EXPECT_EQ(issues[1].severity(), 0);
  p.overlapMinAreaM2 = 1;
  // The area 0 falls below 1, so an overlap without a readable area is dropped once the filter is
  // set.
  EXPECT_EQ(parseTopologyOverlaps(text, p).size(), 1);
}

TEST(AgentTopology, PointIssuesAreLocatedByPointThenGeometry) {
  const Json line{{"type", "LineString"},
                  {"coordinates",
                   Json::array({Json::array({0, 0}), Json::array({1, 1}), Json::array({2, 2})})}};
  const QString spikes = collection(Json::array(
      {// A "point" property wins over a line geometry.
       Json{
           {"properties",
            {{"point", {7.5, 8.5, 99}}, {"feat_index", 3.9}, {"angle_deg", 0.4}, {"length_m", 12}}},
           {"geometry", line}},
       // Else the middle position of the geometry.
       Json{{"properties", Json::object()}, {"geometry", line}},
       // A Point geometry whose coordinates are not two numbers: dropped.
       Json{{"properties", Json::object()},
            {"geometry", {{"type", "Point"}, {"coordinates", {"a", 1}}}}}}));
  const auto issues = parseTopologySpikes(spikes);
  ASSERT_EQ(issues.size(), 2);
  // The third number of the point, 99, is ignored, the index 3.9 is cut to 3 rather than rounded
  // to 4, and the box reaches 1e-5 to either side of the point.
  EXPECT_EQ(issues[0].toJson().dump(),
            Json({{"type", "spike"},
                  {"feature_index", 3},
                  {"bbox", {7.5 - 1e-5, 8.5 - 1e-5, 7.5 + 1e-5, 8.5 + 1e-5}},
                  {"center", {7.5, 8.5}},
                  {"angle_deg", 0.4},
                  {"length_m", 12.0}})
                .dump());
  EXPECT_EQ(issues[0].severity(), 12);
  // Of three positions the middle one is (1, 1). Without a feat_index the feature index stays
  // unset instead of becoming 0, which could name a real feature.
  EXPECT_EQ(issues[1].center, (std::array<double, 2>{1, 1}));
  EXPECT_FALSE(issues[1].featureIndex);

  const auto kinks = parseTopologyKinks(
      collection(Json::array({Json{{"properties", {{"feat_index", 2}}},
                                   {"geometry", {{"type", "Point"}, {"coordinates", {4, 5}}}}}})));
  ASSERT_EQ(kinks.size(), 1);
  EXPECT_EQ(kinks[0].toJson().dump(), Json({{"type", "kink"},
                                            {"feature_index", 2},
                                            {"bbox", {4 - 1e-5, 5 - 1e-5, 4 + 1e-5, 5 + 1e-5}},
                                            {"center", {4.0, 5.0}}})
                                          .dump());
}

// Leaves the metrics empty for an area of 0, which gives the issue severity 0 and makes it sort
// last.
AgentTopologyIssue issue(const char* type, double area) {
  AgentTopologyIssue i;
  i.type = QString::fromLatin1(type);
  if (area > 0) i.metrics = {{QStringLiteral("area_m2"), area}};
  return i;
}

TEST(AgentTopology, ResultListsTheLargestIssuesFirstCutToMaxItems) {
  QList<AgentTopologyIssue> gaps, overlaps, spikes, kinks;
  // Areas run from 100 to 129 for gaps, 1000 to 1019 for overlaps and 1 to 5 for spikes. The
  // ranges do not mix, so the sorted place of an issue tells its kind.
  for (int i = 0; i < 30; ++i) gaps.append(issue("gap", 100 + i));
  for (int i = 0; i < 20; ++i) overlaps.append(issue("overlap", 1000 + i));
  for (int i = 0; i < 5; ++i) spikes.append(issue("spike", 1 + i));
  for (int i = 0; i < 5; ++i) kinks.append(issue("kink", 0));
  AgentTopologyParams p;
  p.returnList = true;
  const AgentTopologyLayerFacts facts{QStringLiteral("L1"), QStringLiteral("小班"), 80, 100, true};
  // maxItems keeps its default, 50 by the size checked below. The 20 overlaps and 30 gaps fill it
  // exactly, so the spikes are cut along with the kinks while the totals still count 60.
  const Json r = topologyDetectionResult(facts, gaps, overlaps, spikes, kinks, p);
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"layer_id", "layer_name", "feature_count",
                                            "checked_count", "total_count", "complete", "truncated",
                                            "gaps", "overlaps", "spikes", "kinks", "total_issues",
                                            "issues", "issues_truncated", "gaps_total",
                                            "overlaps_total", "spikes_total", "kinks_total"}));
  EXPECT_EQ(r["complete"], false);
  EXPECT_EQ(r["checked_count"], 80);
  EXPECT_EQ(r["total_count"], 100);
  EXPECT_EQ(r["total_issues"], 60);
  ASSERT_EQ(r["issues"].size(), 50u);
  EXPECT_EQ(r["issues_truncated"], true);
  EXPECT_EQ(r["issues"][0]["area_m2"], 1019.0);
  EXPECT_EQ(r["issues"][19]["area_m2"], 1000.0);
  EXPECT_EQ(r["issues"][20]["area_m2"], 129.0);
  for (const Json& i : r["issues"]) EXPECT_NE(i["type"], "kink");  // severity 0: last, cut
  EXPECT_EQ(r["gaps_total"], 30);
  EXPECT_EQ(r["overlaps_total"], 20);
  EXPECT_EQ(r["spikes_total"], 5);
  EXPECT_EQ(r["kinks_total"], 5);

  // Without the list: counts only; a complete layer has no "truncated" key.
  p.returnList = false;
  const Json plain = topologyDetectionResult({QStringLiteral("L1"), QStringLiteral("小班"), 5, 5},
                                             gaps, {}, {}, kinks, p);
  EXPECT_EQ(plain["complete"], true);
  EXPECT_FALSE(plain.contains("truncated"));
  EXPECT_FALSE(plain.contains("issues"));
  // 30 gaps and 5 kinks: the counts do not depend on the list being asked for.
  EXPECT_EQ(plain["total_issues"], 35);
  // Enough room: every issue, kinks last.
  p.returnList = true;
  p.maxItems = 100;
  const Json all = topologyDetectionResult(facts, gaps, overlaps, spikes, kinks, p);
  EXPECT_EQ(all["issues"].size(), 60u);
  EXPECT_EQ(all["issues_truncated"], false);
  EXPECT_EQ(all["issues"][59]["type"], "kink");
}

}  // namespace
}  // namespace terrakit
