// Cancelling the engine's long work through the calling thread's cancel flag: the layer
// operations stop with their failure value while it is raised and run again once it is
// cleared, and only the thread whose flag is raised is stopped.
#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <thread>

#include "engine_test_util.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;

// `side` x `side` squares of 0.015° on a 0.01° grid, each overlapping its neighbours, moved
// by `shift` degrees: enough features for the engine's worker threads and for GEOS to node.
QString squares(int side, double shift) {
  Json features = Json::array();
  for (int i = 0; i < side * side; ++i) {
    const double x = 110 + (i % side) * 0.01 + shift, y = 22 + (i / side) * 0.01 + shift;
    const Json ring = Json::array({Json::array({x, y}), Json::array({x + 0.015, y}),
                                   Json::array({x + 0.015, y + 0.015}), Json::array({x, y + 0.015}),
                                   Json::array({x, y})});
    features.push_back(
        feature(Json{{"id", i}}, Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}}));
  }
  return collection(features);
}

// A ring of many points, whose convex hull GEOS works out with its interrupt points.
QString circleWkt(int points) {
  QString wkt = QStringLiteral("POLYGON ((");
  for (int k = 0; k <= points; ++k) {
    const double a = 2 * M_PI * (k % points) / points;
    wkt += QStringLiteral("%1 %2%3")
               .arg(116 + std::cos(a), 0, 'f', 9)
               .arg(40 + std::sin(a), 0, 'f', 9)
               .arg(k < points ? QStringLiteral(", ") : QString());
  }
  return wkt + QStringLiteral("))");
}

// Clears the thread's flag however the test ends.
struct FlagScope {
  explicit FlagScope(const volatile int32_t* flag) { engine().setCancelFlag(flag); }
  ~FlagScope() { engine().setCancelFlag(nullptr); }
};

TEST(EngineCancel, ARaisedFlagStopsTheLayerOperationsAndAClearedOneLetsThemRun) {
  ASSERT_TRUE(engine().canCancelWork());
  const QString a = squares(24, 0), b = squares(24, 0.004);
  test::TempDir dir;
  const QString file = dir.file(QStringLiteral("stands.geojson"));
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(a.toUtf8());
  }
  const struct {
    const char* name;
    std::function<QString()> run;
  } cases[] = {
      {"merge", [&] { return engine().mergePolygonsGeoJson(a); }},
      {"overlay", [&] { return engine().overlayLayersGeoJson(a, b, QStringLiteral("union")); }},
      {"clip", [&] { return engine().clipByPolygonGeoJson(a, b); }},
      {"buffer", [&] { return engine().bufferLayerGeoJson(a, 1, 1, 25.0); }},
      {"outlines", [&] { return engine().extractBoundaryEx(file, 0); }},
      {"convex hull", [] { return engine().convexHull(circleWkt(2000)); }},
  };
  int32_t flag = 1;
  FlagScope scope(&flag);
  for (const auto& c : cases) EXPECT_THROW(c.run(), MivoError) << c.name;
  flag = 0;
  for (const auto& c : cases) {
    QString result;
    EXPECT_NO_THROW(result = c.run()) << c.name;
    EXPECT_FALSE(result.isEmpty()) << c.name;
  }
}

TEST(EngineCancel, OnlyTheThreadWhoseFlagIsRaisedStops) {
  const QString hull = circleWkt(2000);
  const QString a = squares(24, 0);
  int32_t flag = 1;
  FlagScope scope(&flag);
  EXPECT_THROW(engine().convexHull(hull), MivoError);
  EXPECT_THROW(engine().mergePolygonsGeoJson(a), MivoError);
  // GEOS's interrupt hook is process-wide; another thread's work still runs to its end.
  QString otherHull, otherMerge;
  std::thread([&] {
    otherHull = MivoNative::instance().convexHull(hull);
    otherMerge = MivoNative::instance().mergePolygonsGeoJson(a);
  }).join();
  EXPECT_TRUE(otherHull.startsWith(QStringLiteral("POLYGON"))) << otherHull.toStdString();
  EXPECT_FALSE(otherMerge.isEmpty());
}

}  // namespace
}  // namespace terrakit
