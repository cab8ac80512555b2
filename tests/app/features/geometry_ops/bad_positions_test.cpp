// A layer loaded with a vertex far out of the engine's range (y = −1e305), or a collection with
// an empty position, makes the layer operations fail with words that name the feature: the
// engine refuses such input, and neither an empty "result" nor a result without the feature
// may pass for success.
#include <gtest/gtest.h>

#include <QFuture>

#include <functional>
#include <vector>

#include "core/mivo/mivo_error.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "support/layer_test_data.h"

namespace terrakit {
namespace {

using namespace geom_ops;
using test::boxRing;

// The text names feature 2 and states the limits: two or three numbers per position, none beyond
// 1e100 in absolute value. All inputs below place the bad feature second in its own collection, so
// one message fits them all, whichever operand it is.
const QString kExpected = QStringLiteral(
    "第 2 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），未做处理");

template <typename T>
QString failureOf(std::function<T()> run) {
  // Only the message is of interest, so the result is dropped. Any other exception type passes
  // through and fails the test, and the text returned on success can never equal the expected one.
  try {
    run();
  } catch (const MivoError& e) {
    return e.message();
  }
  return QStringLiteral("<no failure>");
}

// Two squares side by side, the second with one corner at y = −1e305.
LayerData farLayer() {
  test::LngLatRing far = boxRing(113.002, 23, 113.003, 23.001);
  // The value is still a finite double, so a test for infinity or NaN would not catch it; only a
  // limit on magnitude does.
  far.pts[2].setY(-1e305);
  return test::packLngLatLayer({{boxRing(113, 23, 113.001, 23.001)}, {far}});
}

// The mask surrounds both squares of the far layer, so an operation cannot miss the bad feature
// merely because its intact corners lie outside.
LayerData maskLayer() { return test::packLngLatLayer({{boxRing(112.9, 22.9, 113.1, 23.1)}}); }

TEST(GeomOpsBadPositions, LayerOperationsNameTheFeatureWithTheFarVertex) {
  const LayerData far = farLayer(), mask = maskLayer();
  // Each entry waits for its future with result(), which rethrows the worker's exception in the
  // calling thread, where failureOf can catch it. The overlay appears twice because either operand
  // may hold the bad feature.
  const std::vector<std::pair<const char*, std::function<LayerData()>>> ops = {
      {"overlay",
       [&] { return overlayLayerDataAsync(far, mask, QStringLiteral("union")).result(); }},
      {"overlay (b)",
       [&] { return overlayLayerDataAsync(mask, far, QStringLiteral("intersection")).result(); }},
      {"clip", [&] { return clipLayerDataAsync(far, mask).result(); }},
      {"erase", [&] { return eraseLayerDataAsync(far, mask).result(); }},
      {"buffer", [&] { return bufferLayerDataAsync(far, 10).result(); }},
      {"dissolve", [&] { return dissolveLayerDataAsync(far, std::nullopt).result(); }},
  };
  for (const auto& [name, run] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf(run), kExpected);
  }
}

TEST(GeomOpsBadPositions, CollectionOperationsNameTheFeatureWithAnEmptyPosition) {
  // The second polygon has an empty array as its third position, while the first is sound, so a
  // result made of the first feature alone would look plausible.
  const QString bad = QStringLiteral(
      R"({"type":"FeatureCollection","features":[)"
      R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]}},)"
      R"({"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[[[0,0],[4,0],[],[0,0]]]}}]})");
  const QString mask = QStringLiteral(
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
      R"("geometry":{"type":"Polygon","coordinates":[[[1,1],[3,1],[3,3],[1,1]]]}}]})");
  // Clip is tried with the bad collection on either side. The last three functions return their
  // text directly, without a future.
  const std::vector<std::pair<const char*, std::function<QString()>>> ops = {
      {"clip", [&] { return clipGeoJsonAsync(bad, mask).result(); }},
      {"clip (mask)", [&] { return clipGeoJsonAsync(mask, bad).result(); }},
      {"erase", [&] { return eraseAsync(bad, mask).result(); }},
      {"split", [&] { return splitByLayerAsync(bad, mask).result(); }},
      {"overlay", [&] { return _overlayGeoJson(bad, mask, QStringLiteral("union")); }},
      {"buffer", [&] { return _bufferGeoJson(bad, false, 10, 1, 1); }},
      {"dissolve", [&] { return _dissolveGeoJson(bad, std::nullopt); }},
  };
  for (const auto& [name, run] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failureOf(run), kExpected);
  }
}

TEST(GeomOpsBadPositions, FirstFeatureWithABadPositionIsCountedFromOne) {
  // The first feature has a null geometry, which must be passed over as acceptable. A bad geometry
  // after it is therefore reported as 2, and 0 means that none was found.
  const auto features = [](const char* geometry) {
    return Json::array({Json{{"type", "Feature"}, {"geometry", nullptr}},
                        Json{{"type", "Feature"}, {"geometry", Json::parse(geometry)}}});
  };
  // These sit on the edge of what is allowed: a third number, a Point with no coordinates at all,
  // and exactly 1e100, since the limit itself is included.
  EXPECT_EQ(firstFeatureWithBadPosition(features(R"({"type":"Point","coordinates":[1,2,3]})")), 0u);
  EXPECT_EQ(firstFeatureWithBadPosition(features(R"({"type":"Point","coordinates":[]})")), 0u);
  EXPECT_EQ(firstFeatureWithBadPosition(features(R"({"type":"Point","coordinates":[1e100,2]})")),
            0u);
  // In order: too few numbers, a string, too many numbers, a value over the limit, an empty
  // position inside a line, a Polygon nested one level too shallow so that numbers stand where
  // positions belong, and an empty position inside a nested collection.
  for (
      const char* bad :
      {R"({"type":"Point","coordinates":[1]})", R"({"type":"Point","coordinates":[1,"a"]})",
       R"({"type":"Point","coordinates":[1,2,3,4]})", R"({"type":"Point","coordinates":[2e100,0]})",
       R"({"type":"LineString","coordinates":[[0,0],[]]})",
       R"({"type":"Polygon","coordinates":[[0,0],[1,0],[1,1],[0,0]]})",
       R"({"type":"GeometryCollection","geometries":[{"type":"MultiPoint","coordinates":[[]]}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(firstFeatureWithBadPosition(features(bad)), 2u);
  }
}

}  // namespace
}  // namespace terrakit
