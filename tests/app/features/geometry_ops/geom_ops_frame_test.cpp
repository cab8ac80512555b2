// The shared routines of the geometry operations and the pool they run on.
#include <gtest/gtest.h>

#include <QMutex>
#include <QSet>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <stdexcept>

#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/geom_ops_frame.h"
#include "geom_ops_test_data.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using namespace geom_ops;
using namespace terrakit::test;

// Checks the helpers that the geometry operations share, from plain coordinate arithmetic to the
// thread pool behind the futures. The arithmetic tests compare against hand-worked numbers, and
// the emptiness tests go through the native engine. The future tests show that a throw inside a
// task surfaces when the future is waited on, and that many parallel calls stay within the pool's
// thread limit. The box index is compared with a plain scan over the same boxes, so both must
// agree on which boxes meet and in which order.
TEST(GeomOpsFrame, UtmZoneOfAPosition) {
  struct Case {
    double lng, lat;
    int epsg;
  };
  // Zones are 6° wide counting from -180, so 116.4 gives 296.4 / 6 = 49.4, which is zone 50 and
  // code 32650. South of the equator the base is 32700, while latitude 0 itself counts as north.
  // Longitude 180 would land in zone 61 and is held at 60; -200 is held at zone 1.
  for (const Case& c :
       {Case{116.4, 39.9, 32650}, Case{0, -1, 32731}, Case{180, 10, 32660}, Case{-180, 10, 32601},
        Case{-200, 10, 32601}, Case{3, 0, 32631}, Case{179.99, -0.0001, 32760}}) {
    EXPECT_EQ(utmEpsgFor(c.lng, c.lat), c.epsg) << c.lng << ", " << c.lat;
  }
}

TEST(GeomOpsFrame, GuardedStepsTurnThrowsAndEmptyTextsIntoNothing) {
  EXPECT_EQ(_try([] { return QStringLiteral("POINT (1 2)"); }), QStringLiteral("POINT (1 2)"));
  EXPECT_FALSE(_try([] { return QString(); }));
  EXPECT_FALSE(_try([]() -> QString { throw MivoError(QStringLiteral("原生调用返回 NULL")); }));
  // Zero is a valid result and must stay distinguishable from a step that failed.
  EXPECT_EQ(_tryInt([] { return 0; }), 0);
  EXPECT_FALSE(_tryInt([]() -> int { throw std::runtime_error("x"); }));
}

TEST(GeomOpsFrame, BoundingBoxCentreAndCoordinateMapping) {
  // The third number, 99, is a height and must not affect the box. The null geometry and the bare
  // string must be passed over without failing the call.
  const Json features = Json::array(
      {featureOf(Json{{"type", "LineString"}, {"coordinates", {{10, 20, 99}, {30, 40}}}}),
       featureOf(nullptr), Json("not a feature"),
       featureOf(Json{{"type", "GeometryCollection"},
                      {"geometries", {{{"type", "Point"}, {"coordinates", {500, 500}}}}}})});
  const LngLat c = _bboxCenter(features);
  // The centre is the middle of the extent, not a mean of positions: x runs from 10 to 500, giving
  // 255, and y from 20 to 500, giving 260.
  EXPECT_DOUBLE_EQ(c.lng, 255);  // the collection's point counts
  EXPECT_DOUBLE_EQ(c.lat, 260);
  const LngLat lineOnly = _bboxCenter(Json::array({features[0]}));
  EXPECT_DOUBLE_EQ(lineOnly.lng, 20);
  EXPECT_DOUBLE_EQ(lineOnly.lat, 30);
  // With no position to measure, the answer is the origin rather than the middle of an unset
  // extent.
  const LngLat none = _bboxCenter(Json::array({featureOf(nullptr)}));
  EXPECT_EQ(none.lng, 0);
  EXPECT_EQ(none.lat, 0);

  const PointFn shift = [](double x, double y) { return std::make_pair(x + 1, y * 2); };
  // A height is dropped; anything that is not a position list stays as it is.
  EXPECT_EQ(_mapGeoJsonCoords(Json::parse("[[1,2,3],[4,5]]"), shift),
            Json::parse("[[2.0,4.0],[5.0,10.0]]"));
  EXPECT_EQ(_mapGeoJsonCoords(Json("text"), shift), Json("text"));
  // A collection has no coordinates of its own, so the mapping has to descend into its members.
  const Json gc = Json::parse(
      R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,1]}]})");
  EXPECT_EQ(_mapGeometryCoords(gc, shift)["geometries"][0]["coordinates"],
            Json::parse("[2.0,2.0]"));

  // The local frame goes there and back.
  const LocalMetricFrame frame({116.4, 60.0});
  EXPECT_NEAR(frame.kx, 55659.745, 0.01);
  const auto [x, y] = frame.toMeters(116.41, 60.01);
  const auto [lng, lat] = frame.toLngLat(x, y);
  EXPECT_NEAR(lng, 116.41, 1e-12);
  EXPECT_NEAR(lat, 60.01, 1e-12);
  // In doubles cos 90° is about 6e-17, which would make kx about 7e-12; the floor of 1e-9 keeps
  // the scale from vanishing.
  EXPECT_EQ(LocalMetricFrame({0, 90}).kx, 1e-9);  // at the pole
}

TEST(GeomOpsFrame, EmptinessAndStillGeographicTests) {
  MivoNative& m = MivoNative::instance();
  EXPECT_TRUE(_isEmptyWktGeometry(m, QStringLiteral("POLYGON EMPTY")));
  EXPECT_TRUE(_isEmptyWktGeometry(m, QStringLiteral("GEOMETRYCOLLECTION EMPTY")));
  // Text that cannot be read counts as empty, so callers need no separate check for it.
  EXPECT_TRUE(_isEmptyWktGeometry(m, QStringLiteral("not wkt")));
  EXPECT_FALSE(_isEmptyWktGeometry(m, QStringLiteral("POINT (1 2)")));
  // One member with a position is enough to make the collection non-empty, even after an empty
  // member.
  EXPECT_FALSE(
      _isEmptyWktGeometry(m, QStringLiteral("GEOMETRYCOLLECTION (POINT EMPTY, POINT (1 2))")));

  // These numbers still fit longitude and latitude ranges, which is how a projection that changed
  // nothing shows itself.
  EXPECT_TRUE(_projectedWktStillLooksGeographic(m, QStringLiteral("POINT (116.4 39.9)")));
  EXPECT_FALSE(_projectedWktStillLooksGeographic(m, QStringLiteral("POINT (450000 4410000)")));
  EXPECT_FALSE(_projectedWktStillLooksGeographic(m, QStringLiteral("POINT EMPTY")));
}

TEST(GeomOpsFrame, AThrowFailsTheFutureWithItsText) {
  EXPECT_EQ(failureOf(runGeomOp([]() -> int { throw MivoError(QStringLiteral("原样")); })),
            QStringLiteral("原样"));
  EXPECT_EQ(failureOf(runGeomOp([]() -> int { throw std::runtime_error("boom"); })),
            QStringLiteral("几何运算出错：boom"));
  // Truncated JSON, a top-level array and a non-array "features" each have to arrive as a failed
  // future; a throw from the call itself would escape failureOf.
  for (const QString& bad :
       {QStringLiteral("{"), QStringLiteral("[]"), QStringLiteral(R"({"features":{}})")}) {
    EXPECT_NE(failureOf(measureGeoJsonAsync(bad)), QStringLiteral("<no failure>"))
        << bad.toStdString();
  }
}

TEST(GeomOpsFrame, ManyCallsAtOnceShareTheBoundedPool) {
  QMutex mutex;
  QSet<QThread*> threads;
  QList<QFuture<QString>> measures;
  QList<QFuture<int>> probes;
  for (int i = 0; i < 64; ++i) {
    measures.append(measureGeoJsonAsync(square100()));
    // The tasks run concurrently and QSet has no locking of its own, so the insert happens under
    // the mutex.
    probes.append(runGeomOp([&] {
      QMutexLocker lock(&mutex);
      threads.insert(QThread::currentThread());
      return 1;
    }));
  }
  // Wait without result(): a waiting thread may run a task that has not started yet itself.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return std::all_of(measures.begin(), measures.end(),
                           [](auto& f) { return f.isFinished(); }) &&
               std::all_of(probes.begin(), probes.end(), [](auto& f) { return f.isFinished(); });
      },
      test::kHangGuardMs));
  const QString first = measures.first().result();
  for (auto& f : measures) EXPECT_EQ(f.result(), first);
  for (auto& f : probes) EXPECT_EQ(f.result(), 1);
  EXPECT_LE(threads.size(), workPool().maxThreadCount());
  // This holds because the wait above never lends the test's own thread to the pool.
  EXPECT_FALSE(threads.contains(QThread::currentThread()));
}

TEST(GeomOpsFrame, TheBoxIndexAnswersEveryBoxThatMeetsInOrder) {
  // A few thousand boxes, some missing, against brute force; touching boxes meet.
  std::vector<std::optional<Box>> boxes;
  // A fixed seed gives the same boxes on each run, and unsigned overflow wraps by definition, so
  // the sequence is well defined.
  unsigned seed = 7;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) % 10000) / 100.0;
  };
  for (int i = 0; i < 3000; ++i) {
    // The gaps check that results are positions in the original list, missing entries included,
    // not positions among the boxes present.
    if (i % 97 == 0) {
      boxes.push_back(std::nullopt);
      continue;
    }
    const double x = next(), y = next();
    // Braced initialisers are evaluated left to right, so the order of the next() calls is fixed.
    // Sides stay below 5, against a field 100 wide.
    boxes.push_back(Box{x, y, x + next() / 20, y + next() / 20});
  }
  // A known box in the last position, 3000, for the corner-touching check below.
  boxes.push_back(Box{10, 10, 20, 20});
  const BoxIndex index(boxes);
  for (int q = 0; q < 200; ++q) {
    const double x = next(), y = next();
    const Box probe{x, y, x + next() / 10, y + next() / 10};
    std::vector<qsizetype> want;
    for (size_t i = 0; i < boxes.size(); ++i)
      if (boxes[i] && boxesMeet(*boxes[i], probe)) want.push_back(qsizetype(i));
    // Comparing whole vectors also pins ascending order and the absence of duplicates.
    ASSERT_EQ(index.query(probe), want) << q;
    EXPECT_EQ(index.anyMeets(probe), !want.empty());
  }
  const std::vector<qsizetype> touching = index.query(Box{20, 20, 30, 30});
  EXPECT_TRUE(std::count(touching.begin(), touching.end(), qsizetype(boxes.size() - 1)));
  EXPECT_TRUE(BoxIndex({}).query(Box{0, 0, 1, 1}).empty());
}

TEST(GeomOpsFrame, BoxesOfGeoJsonAndWkt) {
  // Counting the height 9 as x would raise maxX from 3 to 9. The text also covers signs, decimals
  // and an exponent: 6e1 is 60.
  const Box b = *boxOfWkt(QStringLiteral("MULTIPOLYGON Z (((1 2 9, 3 -4 9, -5.5 6e1 9, 1 2 9)))"));
  EXPECT_EQ(std::vector<double>({b.minX, b.minY, b.maxX, b.maxY}),
            std::vector<double>({-5.5, -4, 3, 60}));
  EXPECT_FALSE(boxOfWkt(QStringLiteral("POLYGON EMPTY")));
  const Json collection{{"type", "GeometryCollection"},
                        {"geometries",
                         {Json{{"type", "Point"}, {"coordinates", {1, 2}}},
                          Json{{"type", "LineString"}, {"coordinates", {{-1, 5}, {0, 0}}}}}}};
  const Box g = *boxOfGeometry(collection);
  EXPECT_EQ(std::vector<double>({g.minX, g.minY, g.maxX, g.maxY}),
            std::vector<double>({-1, 0, 1, 5}));
  EXPECT_FALSE(boxOfGeometry(Json{{"type", "Point"}, {"coordinates", Json::array()}}));
}

}  // namespace
}  // namespace terrakit
