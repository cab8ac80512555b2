// Coordinates far beyond any real data (x = 1e250, where the square of a coordinate is no longer
// a finite double) are refused by every geometry call of the engine with its failure value
// before GEOS sees them: on such input some of GEOS's algorithms never end (a topology-keeping
// simplification of the polygon below ran for minutes at any tolerance). Coordinates up to the
// engine's limit (1e100) still give an answer.
#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "engine_test_util.h"

namespace terrakit {
namespace {

using test::engine;

// The fuzzer's find, with the far vertex as a parameter.
std::string polygonAt(const char* far) {
  // `far` is spliced in as text and becomes the x of the shell's second vertex, so "1e250" gives
  // the vertex (1e250 4). The engine's WKT reader thus gets the number exactly as the test wrote
  // it, and the hole stays the same at every value.
  return std::string("POLYGON ((0 0, ") + far + " 4, 4 4, 0 4, 0 0), (1 1, 1 2, 2 2, 2 0, 1 1))";
}
// Second operand of the two-geometry calls. Its coordinates are all small, so when such a call
// refuses, the cause is the other operand.
const std::string kSquare = "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))";

// The GeoJSON counterpart of `polygonAt`: `far` is again the x of the second vertex, with y = 4,
// but there is no hole. The geom_from_geojson entry in `calls()` cuts the geometry out of this
// text by position, so a change to the nesting or to what follows the geometry must be matched
// there.
std::string featureCollection(const char* far) {
  return std::string(R"({"type":"FeatureCollection","features":[{"type":"Feature",)") +
         R"("properties":{"n":1},"geometry":{"type":"Polygon","coordinates":[[[0,0],[)" + far +
         R"(,4],[4,4],[0,4],[0,0]]]}}]})";
}

// One square feature whose first corner is (x, 0), in the arrays' layout.
struct Arrays {
  // `xy` holds x and y in turn, so its ten numbers are five vertices, the last repeating the first
  // to close the ring; `x` therefore appears twice. `rings{5}` is one ring of five vertices, not
  // five rings, and `offsets{0, 1}` gives the only feature the rings from 0 up to but not
  // including 1.
  explicit Arrays(double x) : xy{x, 0, 4, 0, 4, 4, 0, 4, x, 0}, rings{5}, holes{0}, offsets{0, 1} {
    // The layer only points into this object's own vectors. A copied Arrays would still point into
    // the original's storage, so the tests build it in place and hand it on by reference.
    layer.xy = xy.data();
    layer.vertex_count = 5;
    layer.ring_counts = rings.data();
    layer.ring_holes = holes.data();
    layer.ring_count = 1;
    layer.feature_ring_offsets = offsets.data();
    layer.feature_count = 1;
    layer.geometry_kind = 2;
  }
  std::vector<double> xy;
  std::vector<uint32_t> rings, holes, offsets;
  // The empty braces zero every field, so one the constructor does not set holds zero or null, not
  // garbage.
  MivoLayerArraysC layer{};
};

// Whether the call gave its answer (true) or its failure value (false), freeing what it gave.
struct Call {
  const char* name;
  // Each entry receives the same far x in three forms and uses just the one its engine function
  // reads. The common signature lets the tests run all entries in a single loop.
  std::function<bool(const char* wkt, const char* fc, const Arrays& a)> answers;
};

// Any non-null string counts as an answer, even an empty one; an entry for which "" means failure
// has to turn it into null first. The result is noted before the string is freed.
bool text(char* s) {
  const bool answered = s != nullptr;
  if (s) engine().api().mivo_free_string(s);
  return answered;
}
// An answer needs both a record and the status MIVO_ARRAYS_DONE. A record that comes with another
// status counts as refused but is still freed.
bool record(MivoCompactVectorC* r, int32_t status) {
  const bool answered = r != nullptr && status == MIVO_ARRAYS_DONE;
  if (r) engine().api().mivo_compact_vector_free(r);
  return answered;
}
// A topology check's answer, when it has no "error".
bool check(char* s) {
  // Null is a refusal too. Otherwise the whole text is searched, so an "error" key at any depth
  // counts as one, not just a leading one.
  if (!s) return false;
  const bool answered = std::string(s).find("\"error\"") == std::string::npos;
  engine().api().mivo_free_string(s);
  return answered;
}

std::vector<Call> calls() {
  const auto& api = engine().api();
  // The lambdas copy this pointer, and they outlive this function. That works because `kSquare`
  // has static storage; a pointer into a local string would dangle once the vector is returned.
  const char* sq = kSquare.c_str();
  // Each entry turns its function's own failure value into false: null for text, a negative number
  // for is_valid and intersects, NaN for area and distance. A 0 from is_valid or intersects is a
  // real "no" and counts as an answer.
  std::vector<Call> out = {
      {"simplify_preserve_topology",
       [&api](const char* w, const char*, const Arrays&) {
         return text(api.mivo_simplify_preserve_topology(w, 1.0));
       }},
      {"buffer",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_buffer(w, 1)); }},
      {"buffer_with_style_ex",
       [&api](const char* w, const char*, const Arrays&) {
         return text(api.mivo_buffer_with_style_ex(w, 1, 2, 2, 8, 5));
       }},
      {"make_valid",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_make_valid(w)); }},
      {"unary_union",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_unary_union(w)); }},
      {"convex_hull",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_convex_hull(w)); }},
      {"centroid",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_centroid(w)); }},
      {"point_on_surface", [&api](const char* w, const char*,
                                  const Arrays&) { return text(api.mivo_point_on_surface(w)); }},
      {"clip_by_box", [&api](const char* w, const char*,
                             const Arrays&) { return text(api.mivo_clip_by_box(w, 0, 0, 3, 3)); }},
      {"as_geojson",
       [&api](const char* w, const char*, const Arrays&) { return text(api.mivo_as_geojson(w)); }},
      {"intersection", [&api, sq](const char* w, const char*,
                                  const Arrays&) { return text(api.mivo_intersection(w, sq)); }},
      {"difference", [&api, sq](const char* w, const char*,
                                const Arrays&) { return text(api.mivo_difference(sq, w)); }},
      {"shared_paths", [&api, sq](const char* w, const char*,
                                  const Arrays&) { return text(api.mivo_shared_paths(w, sq)); }},
      {"geos_split_polygon",
       [&api](const char* w, const char*, const Arrays&) {
         return text(api.mivo_geos_split_polygon(w, "LINESTRING (2 -1, 2 5)"));
       }},
      {"is_valid",
       [&api](const char* w, const char*, const Arrays&) { return api.mivo_is_valid(w) >= 0; }},
      {"intersects", [&api, sq](const char* w, const char*,
                                const Arrays&) { return api.mivo_intersects(w, sq) >= 0; }},
      {"area",
       [&api](const char* w, const char*, const Arrays&) { return !std::isnan(api.mivo_area(w)); }},
      {"distance", [&api, sq](const char* w, const char*,
                              const Arrays&) { return !std::isnan(api.mivo_distance(w, sq)); }},
      {"geom_from_geojson",
       [&api](const char*, const char* fc, const Arrays&) {
         // The collection and the feature open with other type names, so the first match is the
         // start of the geometry object.
         const std::string g = std::string(fc).substr(std::string(fc).find(R"({"type":"Polygon")"));
         // Drops the final `}]}`, which closes the feature, the array and the collection, and
         // leaves the bare geometry.
         return text(api.mivo_geom_from_geojson(g.substr(0, g.size() - 3).c_str()));
       }},
      {"merge_polygons_geojson",
       [&api](const char*, const char* fc, const Arrays&) {
         return text(api.mivo_merge_polygons_geojson(fc));
       }},
      // "" stands for "no readable geometry" here.
      {"overlay_layers_geojson",
       [&api](const char*, const char* fc, const Arrays&) {
         char* s = api.mivo_overlay_layers_geojson(fc, fc, "union");
         // An empty string is freed here and replaced by null, so `text` reports a refusal and
         // does not free it a second time. A string with content is freed by `text`.
         return text(s && *s ? s : (api.mivo_free_string(s), nullptr));
       }},
      {"clip_by_polygon_geojson",
       [&api](const char*, const char* fc, const Arrays&) {
         return text(api.mivo_clip_by_polygon_geojson(fc, fc));
       }},
      {"buffer_layer_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         return record(api.mivo_buffer_layer_f64(&a.layer, 1, 1, 1, 8, 5, &status), status);
       }},
      {"overlay_layers_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         return record(api.mivo_overlay_layers_f64(&a.layer, &a.layer, "union", &status), status);
       }},
      {"merge_polygons_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         return record(api.mivo_merge_polygons_f64(&a.layer, &status), status);
       }},
      {"clip_by_polygon_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         return record(api.mivo_clip_by_polygon_f64(&a.layer, &a.layer, &status), status);
       }},
      {"make_valid_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         uint8_t outcome = 0;
         return record(api.mivo_make_valid_f64(&a.layer, &outcome, &status), status);
       }},
      {"extract_boundary_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         return record(api.mivo_extract_boundary_f64(&a.layer, 0, &status), status);
       }},
      {"join_layers_f64",
       [&api](const char*, const char*, const Arrays& a) {
         int32_t status = 0;
         int64_t match = 0;
         // The return value alone decides here; `status` is passed but not read.
         return api.mivo_join_layers_f64(&a.layer, &a.layer, "intersects", &match, &status) != 0;
       }},
      {"detect_overlaps_f64",
       [&api](const char*, const char*, const Arrays& a) {
         // The topology functions take the bare arrays, without the layer struct or the hole
         // flags, and answer with text, so `check` judges them and not `record`.
         return check(
             api.mivo_detect_overlaps_f64(a.xy.data(), a.rings.data(), a.offsets.data(), 1, 1));
       }},
      {"detect_gaps_f64",
       [&api](const char*, const char*, const Arrays& a) {
         return check(
             api.mivo_detect_gaps_f64(a.xy.data(), a.rings.data(), a.offsets.data(), 1, 1, 1e-5));
       }},
      {"fix_gaps_f64",
       [&api](const char*, const char*, const Arrays& a) {
         return check(
             api.mivo_fix_gaps_f64(a.xy.data(), a.rings.data(), a.offsets.data(), 1, 1, "{}"));
       }},
      {"fix_overlaps_f64",
       [&api](const char*, const char*, const Arrays& a) {
         return check(
             api.mivo_fix_overlaps_f64(a.xy.data(), a.rings.data(), a.offsets.data(), 1, 1));
       }},
  };
  return out;
}

TEST(EngineCoordinateRange, FarOutCoordinatesAreRefusedByEveryGeometryCall) {
  // The square of 1e155 would be 1e310, above the largest double (about 1.8e308), and 1e250 and
  // 1e305 overflow likewise. 1.0000001e100 still has a finite square, so it tests the limit
  // itself, from just outside.
  for (const char* far : {"1e250", "-1e155", "1.0000001e100", "-1e305"}) {
    const std::string wkt = polygonAt(far);
    const std::string fc = featureCollection(far);
    // `std::stod` reads the same text that the WKT and GeoJSON carry, so all three forms hold the
    // same x.
    const Arrays arrays(std::stod(far));
    for (const Call& c : calls()) {
      SCOPED_TRACE(std::string(c.name) + " at x = " + far);
      EXPECT_FALSE(c.answers(wkt.c_str(), fc.c_str(), arrays));
    }
  }
}

TEST(EngineCoordinateRange, CoordinatesUpToTheLimitStillAnswer) {
  // 1e100 with either sign lies exactly on the limit, which belongs to the accepted range; the
  // last value is an ordinary size with a fraction.
  for (const char* near : {"1e100", "-1e100", "4500000.25"}) {
    const std::string wkt = polygonAt(near);
    const std::string fc = featureCollection(near);
    const Arrays arrays(std::stod(near));
    // Just these calls are held to answering at the limit. The names must match those in `calls()`
    // exactly, since a name without an entry runs no expectation.
    for (const char* name : {"simplify_preserve_topology", "buffer", "make_valid", "intersection",
                             "area", "as_geojson", "extract_boundary_f64", "detect_overlaps_f64"}) {
      SCOPED_TRACE(std::string(name) + " at x = " + near);
      for (const Call& c : calls()) {
        // One side is made a std::string so that the characters are compared; `==` on two `const
        // char*` would compare addresses.
        if (std::string(c.name) == name) {
          EXPECT_TRUE(c.answers(wkt.c_str(), fc.c_str(), arrays));
        }
      }
    }
  }
}

TEST(EngineCoordinateRange, DistancesTolerancesAndBoxEdgesHaveTheSameRange) {
  const auto& api = engine().api();
  // The geometry is in range throughout this test, so a refusal can only come from the numeric
  // argument.
  const char* sq = kSquare.c_str();
  EXPECT_FALSE(text(api.mivo_buffer(sq, 1e200)));
  // The distance stays at 1 here; only the last argument is out of range.
  EXPECT_FALSE(text(api.mivo_buffer_with_style_ex(sq, 1, 2, 2, 8, 1e200)));
  EXPECT_FALSE(text(api.mivo_simplify_preserve_topology(sq, 1e200)));
  EXPECT_FALSE(text(api.mivo_clip_by_box(sq, -1e200, 0, 3, 3)));
  EXPECT_TRUE(text(api.mivo_buffer(sq, 1e6)));
  // A tolerance of exactly 1e100 is accepted, so the limit is inclusive for these arguments as it
  // is for coordinates.
  EXPECT_TRUE(text(api.mivo_simplify_preserve_topology(sq, 1e100)));
}

}  // namespace
}  // namespace terrakit
