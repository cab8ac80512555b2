/*
 * Checks how the tool trace of an AI answer is read from JSON, written back and turned into map
 * bounds. Regions sit inside entries and entries inside a list, and each layer has its own
 * tolerance: the list drops what is no usable entry, an entry drops list items that are no
 * objects, and a region treats a misshapen box or boundary as absent. Other wrong types, such as a
 * number for a name, make the read throw.
 */
#include "core/llm/llm_tool_trace.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Gives the keys in the order the object holds them, so the tests pin the order of writing and not
// just the set of keys.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(LlmToolTrace, SnakeCaseIsReadAndWrittenBackInCamelCase) {
  const Json region = {{"name", "余杭区"},
                       {"boundary_cache_key", "k1"},
                       {"boundary_cached", true},
                       {"boundary_omitted", false},
                       {"boundary_vertex_count", 12.9},
                       {"boundary_bytes", 2048},
                       {"boundary_simplify", 0.001},
                       {"boundary_omitted_reason", nullptr},
                       {"boundaryOmittedReason", nullptr},
                       {"center", {{"lng", 120.0}}},
                       {"boundary", {{"type", "Point"}, {"coordinates", {120, 30}}}}};
  const RegionTrace r = RegionTrace::fromJson(region);
  EXPECT_EQ(r.boundaryCacheKey, QStringLiteral("k1"));
  EXPECT_TRUE(r.boundaryCached);
  EXPECT_FALSE(r.boundaryOmitted);
  // Fractions are cut, not rounded: 12.9 becomes 12, just as a page size of 20.7 becomes 20
  // further down.
  EXPECT_EQ(r.boundaryVertexCount, 12);
  EXPECT_FALSE(r.boundaryOmittedReason);
  ASSERT_TRUE(r.center);
  // A centre with only a longitude is still accepted, with 0 for the latitude.
  EXPECT_EQ(r.center->lat, 0);
  const Json written = r.toJson();
  // A flag that is false and a reason that is absent are not written, so boundaryOmitted is
  // missing here although the input had it.
  EXPECT_EQ(keysOf(written),
            (std::vector<std::string>{"name", "center", "boundary", "boundaryCacheKey",
                                      "boundarySimplify", "boundaryVertexCount", "boundaryBytes",
                                      "boundaryCached"}));
  EXPECT_EQ(written["boundaryCached"], true);
  // The first spelling wins; a null there gives way to the second.
  EXPECT_EQ(RegionTrace::fromJson({{"boundaryCacheKey", "a"}, {"boundary_cache_key", "b"}})
                .boundaryCacheKey,
            QStringLiteral("a"));
  EXPECT_EQ(RegionTrace::fromJson({{"boundaryCacheKey", nullptr}, {"boundary_cache_key", "b"}})
                .boundaryCacheKey,
            QStringLiteral("b"));
  // Flags are true only for the value true.
  EXPECT_FALSE(RegionTrace::fromJson({{"boundaryCached", "true"}}).boundaryCached);
}

TEST(LlmToolTrace, BoxesCentresAndBoundariesOfTheWrongShapeAreAbsent) {
  // A box takes exactly four numbers. A string among them, a fifth value, a missing one or plain
  // text makes it absent, without an error.
  const Json bad[] = {Json::array({1, 2, "3", 4}), Json::array({1, 2, 3, 4, 5}),
                      Json::array({1, 2, 3}), Json("1,2,3,4")};
  for (const Json& bbox : bad) EXPECT_FALSE(RegionTrace::fromJson({{"bbox", bbox}}).bbox) << bbox;
  EXPECT_EQ(*RegionTrace::fromJson({{"bbox", {1, 2.5, 3, 4}}}).bbox, (WgsBounds{1, 2.5, 3, 4}));
  EXPECT_FALSE(RegionTrace::fromJson({{"center", Json::array({1, 2})}}).center);
  EXPECT_FALSE(RegionTrace::fromJson({{"boundary", "POLYGON"}}).boundary);
}

TEST(LlmToolTrace, ValuesOfTheWrongKindFailTheRead) {
  // The text "yes" for complete throws, whereas a region's flag with the text "true" simply reads
  // as false. In the last case the centre is an object, so it is read and its longitude "east"
  // throws; a centre given as a list is only absent.
  const Json bad[] = {
      {{"tool", "x"}, {"name", 5}},
      {{"tool", "x"}, {"regions", Json::object()}},
      {{"tool", "x"}, {"page_size", "10"}},
      {{"tool", "x"}, {"complete", "yes"}},
      {{"tool", "x"}, {"regions", Json::array({{{"area", "big"}}})}},
      {{"tool", "x"}, {"results", Json::array({{{"title", 1}}})}},
      {{"tool", "x"}, {"regions", Json::array({{{"center", {{"lng", "east"}}}}})}},
  };
  for (const Json& entry : bad) EXPECT_ANY_THROW(LlmToolTraceEntry::fromJson(entry)) << entry;
}

TEST(LlmToolTrace, EntriesRoundTripInTableOrder) {
  const Json entry = {{"results", Json::array({{{"title", "标题"}, {"url", "u"}}, 3})},
                      {"query", "西湖"},
                      {"pageSize", 20.7},
                      {"complete", false},
                      {"nextCursor", "c"},
                      {"regions", Json::array({{{"name", "a"}}, "skip"})},
                      {"childLevel", "county"},
                      {"name", "n"},
                      {"tool", "web_search"}};
  const LlmToolTraceEntry e = LlmToolTraceEntry::fromJson(entry);
  EXPECT_EQ(e.pageSize, 20);
  EXPECT_EQ(e.regions.size(), 1);
  EXPECT_EQ(e.results.size(), 1);
  const Json written = e.toJson();
  // Entries are written in snake case, the opposite of regions. Here complete is written although
  // it is false, because false differs from a value that was not sent.
  EXPECT_EQ(keysOf(written),
            (std::vector<std::string>{"tool", "name", "child_level", "regions", "next_cursor",
                                      "complete", "page_size", "query", "results"}));
  // The input itself would not compare equal, as the fraction of 20.7 and the items "skip" and 3
  // are gone. What was written once stays the same from then on.
  EXPECT_EQ(LlmToolTraceEntry::fromJson(written).toJson(), written);
  const std::vector<std::string> toolOnly = {"tool"};
  EXPECT_EQ(keysOf(LlmToolTraceEntry::fromJson({{"tool", "t"}}).toJson()), toolOnly);
}

TEST(LlmToolTrace, ParsingKeepsOrderAndDropsEntriesWithoutATool) {
  EXPECT_TRUE(parseLlmToolTrace(Json("x")).isEmpty());
  EXPECT_TRUE(parseLlmToolTrace(Json::object()).isEmpty());
  const auto entries = parseLlmToolTrace(
      Json::array({{{"tool", "a"}}, {{"tool", ""}}, Json::object(), 4, {{"tool", "b"}}}));
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].tool, "a");
  EXPECT_EQ(entries[1].tool, "b");
}

TEST(LlmToolTrace, SmallBoundsAndTheFirstRegionBounds) {
  // The box reaches 0.03 degrees to each side, kept to six decimals: 120.1234564 - 0.03 =
  // 120.0934564 gives 120.093456. Its order is west, south, east, north.
  EXPECT_EQ((TraceCenter{120.1234564, 30.5}.toSmallBounds()),
            (WgsBounds{120.093456, 30.47, 120.153456, 30.53}));

  RegionTrace centreOnly;
  centreOnly.center = TraceCenter{100, 20};
  RegionTrace boxed;
  boxed.bbox = WgsBounds{1, 2, 3, 4};
  RegionTrace bare;
  LlmToolTraceEntry first;
  first.regions = {bare, centreOnly, boxed};
  // The region with neither box nor centre is passed over. The next one wins by its position,
  // although the one after it has a real box.
  EXPECT_EQ(firstRegionBounds({first}), (WgsBounds{99.97, 19.97, 100.03, 20.03}));
  LlmToolTraceEntry empty;
  LlmToolTraceEntry second;
  second.regions = {boxed, centreOnly};
  EXPECT_EQ(firstRegionBounds({empty, second}), (WgsBounds{1, 2, 3, 4}));
  EXPECT_FALSE(firstRegionBounds({empty}));
}

}  // namespace
