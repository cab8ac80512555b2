// Geometry and collection texts nested deeper than any real data are refused before they are
// parsed (they used to overflow the stack), and non-finite distances, tolerances and box edges
// fail at the boundary instead of reaching GEOS.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

// Reserving the full size first keeps the 50000-level texts to one allocation; a count of zero
// gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * size_t(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The closing brackets match the opening ones, so depth is the only thing wrong with the text:
// depth 2 gives GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT (1 1))).
std::string nestedWkt(int depth) {
  return repeat("GEOMETRYCOLLECTION (", depth) + "POINT (1 1)" + repeat(")", depth);
}

// The innermost collection is empty. Each level opens an object and an array, so depth 200 nests
// 400 brackets.
std::string nestedGeoJson(int depth) {
  return repeat(R"({"type":"GeometryCollection","geometries":[)", depth) + repeat("]}", depth);
}

// Both arguments are spliced in as raw JSON without escaping, so each must already be a complete
// JSON value.
std::string collectionOf(const std::string& geometry, const std::string& properties = "{}") {
  return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)" + properties +
         R"(,"geometry":)" + geometry + "}]}";
}

const std::string kSquare = "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0))";
const std::string kSquareJson =
    R"({"type":"Polygon","coordinates":[[[0,0],[2,0],[2,2],[0,2],[0,0]]]})";

TEST(TextLimits, DeeplyNestedTextIsRefusedAndOrdinaryNestingStillReads) {
  // 200 holds the limit down to a modest depth, where a check that caught only enormous texts
  // would let it through.
  for (int depth : {50000, 200}) {
    SCOPED_TRACE(depth);
    const std::string wkt = nestedWkt(depth);
    const std::string json = nestedGeoJson(depth);
    EXPECT_TRUE(take(mivo_as_geojson(wkt.c_str())).empty());
    EXPECT_TRUE(take(mivo_buffer(wkt.c_str(), 1)).empty());
    // The area is a number, so a refusal shows as NaN here, not as an empty string.
    EXPECT_TRUE(std::isnan(mivo_area(wkt.c_str())));
    EXPECT_TRUE(take(mivo_geom_from_geojson(json.c_str())).empty());
    const std::string deepGeometry = collectionOf(json);
    // The geometry is an ordinary square and only a property is deep, so a check of the geometry
    // alone would miss this text.
    const std::string deepProperties =
        collectionOf(kSquareJson, R"({"a":)" + repeat("[", depth) + repeat("]", depth) + "}");
    const std::string mask = collectionOf(kSquareJson);
    for (const std::string& fc : {deepGeometry, deepProperties}) {
      EXPECT_TRUE(take(mivo_clip_by_polygon_geojson(fc.c_str(), mask.c_str())).empty());
      // The deep text goes second here and first in the calls around it, so both argument
      // positions are covered.
      EXPECT_TRUE(take(mivo_erase_by_polygon_geojson(mask.c_str(), fc.c_str())).empty());
      EXPECT_TRUE(take(mivo_split_by_polygon_geojson(fc.c_str(), mask.c_str())).empty());
      EXPECT_TRUE(take(mivo_merge_polygons_geojson(fc.c_str())).empty());
    }
  }
  // Collections nested a few levels, and brackets inside property texts, are ordinary data.
  EXPECT_FALSE(take(mivo_as_geojson(nestedWkt(20).c_str())).empty());
  // 300 copies of three opening brackets put 900 unclosed ones inside a JSON string. A depth count
  // that did not skip strings would go far past the 200 refused above.
  const std::string withText =
      collectionOf(kSquareJson, R"({"note":")" + repeat("[{(", 300) + R"("})");
  EXPECT_FALSE(take(mivo_merge_polygons_geojson(withText.c_str())).empty());
}

// The topology checks and repairs take the same limit: a deep property or geometry, or deep
// repair options, is bad input (an error answer, or no answer from a check), never a crash.
TEST(TextLimits, TopologyFunctionsRefuseDeeplyNestedText) {
  // The empty test must come first, because parsing an empty string throws.
  const auto isError = [](const std::string& out) {
    return !out.empty() && Json::parse(out).contains("error");
  };
  // Valid JSON apart from its depth, and later paired with an ordinary layer, so an error can come
  // only from the options.
  const std::string deepOptions = R"({"a":)" + repeat("[", 50000) + repeat("]", 50000) + "}";
  const std::string plain = collectionOf(kSquareJson);
  for (int depth : {50000, 200}) {
    SCOPED_TRACE(depth);
    const std::string deepGeometry = collectionOf(nestedGeoJson(depth));
    const std::string deepProperties =
        collectionOf(kSquareJson, R"({"a":)" + repeat("[", depth) + repeat("]", depth) + "}");
    for (const std::string& fc : {deepGeometry, deepProperties}) {
      const char* text = fc.c_str();
      // The two checks have no error object to return, so they answer with nothing, while the four
      // repairs below must explain themselves with an "error" key.
      EXPECT_TRUE(take(mivo_detect_gaps_geojson(text, 0.001)).empty());
      EXPECT_TRUE(take(mivo_detect_overlaps_geojson(text)).empty());
      EXPECT_TRUE(isError(take(mivo_fix_gaps_geojson(text, "{}"))));
      EXPECT_TRUE(isError(take(mivo_fix_overlaps_geojson(text))));
      EXPECT_TRUE(isError(take(mivo_fix_spikes_geojson(text, "{}"))));
      EXPECT_TRUE(isError(take(mivo_fix_kinks_geojson(text, "{}"))));
    }
  }
  // The overlap repair is not in this list because it takes no options.
  for (auto fix : {mivo_fix_gaps_geojson, mivo_fix_spikes_geojson, mivo_fix_kinks_geojson})
    EXPECT_TRUE(isError(take(fix(plain.c_str(), deepOptions.c_str()))));
  // An ordinary layer still reads.
  EXPECT_FALSE(take(mivo_detect_overlaps_geojson(plain.c_str())).empty());
  EXPECT_FALSE(isError(take(mivo_fix_kinks_geojson(plain.c_str(), "{}"))));
}

TEST(TextLimits, NonFiniteNumbersFailAtTheBoundary) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const char* sq = kSquare.c_str();
  // NaN needs its own turn beside the infinities: its ordered comparisons are all false, so a
  // plain range test can let it pass.
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    EXPECT_TRUE(take(mivo_buffer(sq, bad)).empty());
    EXPECT_TRUE(take(mivo_buffer_with_style(sq, bad, 1, 8, 5)).empty());
    EXPECT_TRUE(take(mivo_buffer_with_style_ex(sq, bad, 1, 1, 8, 5)).empty());
    // The distance is finite here and only the last argument is bad, so that argument must be
    // checked on its own.
    EXPECT_TRUE(take(mivo_buffer_with_style_ex(sq, 1, 2, 1, 8, bad)).empty());
    EXPECT_TRUE(take(mivo_simplify_preserve_topology(sq, bad)).empty());
    // One upper and one lower box edge are tried, each with the other three finite.
    EXPECT_TRUE(take(mivo_clip_by_box(sq, 0, 0, bad, 1)).empty());
    EXPECT_TRUE(take(mivo_clip_by_box(sq, bad, 0, 1, 1)).empty());
  }
  // Non-finite coordinates make a geometry unreadable (GEOS would loop on some of them).
  for (const char* wkt : {"LINESTRING (0 0, 1e999 1)", "LINESTRING (0 0, nan 1)",
                          "POLYGON ((0 0, 1 0, inf 1, 0 0))"}) {
    SCOPED_TRACE(wkt);
    EXPECT_TRUE(take(mivo_buffer(wkt, 1)).empty());
    EXPECT_TRUE(take(mivo_make_valid(wkt)).empty());
    // -1 keeps "could not be read" apart from a verdict of valid or invalid.
    EXPECT_EQ(mivo_is_valid(wkt), -1);
  }
  // 1e999 is well-formed JSON, but it exceeds the largest double, about 1.8e308, so it is the
  // value that must be refused, not the syntax.
  EXPECT_TRUE(take(mivo_geom_from_geojson(R"({"type":"Point","coordinates":[1e999,0]})")).empty());
  // The same square with finite arguments must succeed, which shows that the refusals above come
  // from the bad numbers. The box from 0 to 1 covers a quarter of the 2 by 2 square, so the clip
  // has something to return.
  EXPECT_FALSE(take(mivo_buffer(sq, 0.5)).empty());
  EXPECT_FALSE(take(mivo_buffer_with_style_ex(sq, 0.5, 2, 2, 8, 5)).empty());
  EXPECT_FALSE(take(mivo_simplify_preserve_topology(sq, 0.1)).empty());
  EXPECT_FALSE(take(mivo_clip_by_box(sq, 0, 0, 1, 1)).empty());
}

}  // namespace
}  // namespace terrakit::test
