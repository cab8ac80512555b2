// A raster names its file's own coordinate system and is measured there (or on the ellipsoid),
// in the status bar and in the assistant's layer summary alike; the Mercator plane it is drawn
// on never shows through.
#include <gtest/gtest.h>

#include <QTest>

#include <array>
#include <cmath>
#include <numbers>

#include "core/agent/map_snapshot.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_source_reads.h"
#include "features/raster/raster_worker.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::kHangGuardMs;

// The area of the WGS 84 quadrangle between two parallels and two meridians (degrees), from the
// authalic latitude's closed form: what a geodesic area of that cell must come to.
double wgs84QuadrangleM2(double west, double south, double east, double north) {
  constexpr double a = 6378137.0, f = 1 / 298.257223563;
  const double e2 = f * (2 - f), e = std::sqrt(e2), b2 = a * a * (1 - e2);
  const auto q = [&](double phiDeg) {
    const double s = std::sin(phiDeg * std::numbers::pi / 180);
    return s / (1 - e2 * s * s) + std::log((1 + e * s) / (1 - e * s)) / (2 * e);
  };
  return b2 / 2 * (east - west) * std::numbers::pi / 180 * (q(north) - q(south));
}

class MapRasterCrs : public test::ShownMapViewFixture {
protected:
  void TearDown() override {
    test::ShownMapViewFixture::TearDown();
    EXPECT_TRUE(QTest::qWaitFor([] { return rasterWorkerCount() == 0; }, kHangGuardMs));
  }

  std::shared_ptr<RasterOverlay> load(const QString& name, const test::RasterSpec& grid) {
    const QString path = dir.file(name);
    EXPECT_TRUE(test::makeRaster(path, grid));
    const QFuture<bool> f = state().raster()._loadRasterPath(path);
    if (!QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs)) return nullptr;
    EXPECT_TRUE(f.result());
    return state().layers().isEmpty() ? nullptr : state().layers()[0]->overlay();
  }

  test::TempDir dir;
};

TEST_F(MapRasterCrs, StatusBarAndSummaryTellTheSourceSystemAndItsArea) {
  struct Case {
    const char* name;
    int epsg;
    std::array<double, 6> gt;
    int w, h;
    const char* label;  // what the status bar must show (a prefix of the system's name)
    double areaM2;
    double relTol;
  };
  // 200 × 200 cells of 5 m in CGCS2000 3° zone 39 (the zone number in front of the easting):
  // exactly 1,000,000 m² = 1,500 亩; the Mercator box would give about +0.5 %. And 1° × 1° of
  // WGS 84 at 30° N, on the ellipsoid.
  const Case cases[] = {
      {"gk39.tif",
       4527,
       {39'500'000, 5, 0, 3'320'000, 0, -5},
       200,
       200,
       "CGCS2000 / 3-degree",
       1'000'000,
       1e-9},
      {"zone_cm117.tif",
       4548,
       {500'000, 2.5, 0, 3'400'000, 0, -2.5},
       400,
       300,
       "CGCS2000 / 3-degree",
       400 * 300 * 6.25,
       1e-9},
      {"wgs84.tif",
       4326,
       {117, 0.01, 0, 31, 0, -0.01},
       100,
       100,
       "WGS 84",
       wgs84QuadrangleM2(117, 30, 118, 31),
       1e-5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::RasterSpec grid;
    grid.width = c.w;
    grid.height = c.h;
    grid.type = GDT_Float32;
    grid.epsg = c.epsg;
    grid.gt = c.gt;
    grid.value = [](int, int x, int y) { return 100.0 + x + y; };
    const auto raster = load(QString::fromLatin1(c.name), grid);
    ASSERT_TRUE(raster);

    EXPECT_EQ(raster->sourceCrs.epsg, c.epsg);
    ASSERT_TRUE(raster->sourceCrs.areaM2);
    EXPECT_NEAR(*raster->sourceCrs.areaM2, c.areaM2, c.areaM2 * c.relTol);

    // The status bar: only this raster selected.
    state().layers().selectOnly(raster->id);
    state().render()._pushStats();
    const MapStats stats = bus.stats.value();
    ASSERT_TRUE(stats.rasterAreaM2);
    EXPECT_NEAR(*stats.rasterAreaM2, c.areaM2, c.areaM2 * c.relTol);
    ASSERT_TRUE(stats.crsLabel);
    EXPECT_TRUE(stats.crsLabel->startsWith(QString::fromLatin1(c.label)))
        << stats.crsLabel->toStdString();
    EXPECT_NE(*stats.crsLabel, QStringLiteral("WGS84 / CGCS2000"));

    // The assistant's summary of the same layer.
    const MapSnapshot snap = state().agentBridge().snapshot();
    const LayerSummary* summary = nullptr;
    for (const LayerSummary& l : snap.layers)
      if (l.id == raster->id) summary = &l;
    ASSERT_TRUE(summary);
    const Json j = summary->toJson();
    EXPECT_EQ(j["epsg"], c.epsg);
    EXPECT_NEAR(j["metadata"]["areaM2"].get<double>(), c.areaM2,
                std::max(0.01, c.areaM2 * c.relTol));
    EXPECT_EQ(j["metadata"]["crs"].get<std::string>(), stats.crsLabel->toStdString());
  }
}

TEST(RasterSourceCrsFacts, AreaNeedsAGridAndASystem) {
  const Json projected = Json::parse(
      R"({"width":10,"height":4,"epsg":32650,"crs_name":"WGS 84 / UTM zone 50N","projected":true,
          "linear_unit_m":1.0,"geotransform":[400000,30,0,3300000,0,-30]})");
  EXPECT_NEAR(rasterSourceCrsFromInfo(projected).areaM2.value_or(0), 10 * 4 * 900, 1e-6);
  EXPECT_EQ(rasterSourceCrsFromInfo(projected).label(), QStringLiteral("WGS 84 / UTM zone 50N"));

  // A system in US survey feet is converted to metres; a rotated grid keeps |det| per pixel.
  Json feet = projected;
  feet["linear_unit_m"] = 0.3048006096012192;
  feet["geotransform"] = Json::array({0, 3, 4, 0, 4, -3});
  EXPECT_NEAR(rasterSourceCrsFromInfo(feet).areaM2.value_or(0),
              25 * 40 * 0.3048006096012192 * 0.3048006096012192, 1e-6);

  Json noGrid = projected;
  noGrid["geotransform"] = nullptr;
  EXPECT_FALSE(rasterSourceCrsFromInfo(noGrid).areaM2);
  Json noSystem = projected;
  noSystem["epsg"] = 0;
  noSystem["crs_name"] = nullptr;
  EXPECT_FALSE(rasterSourceCrsFromInfo(noSystem).areaM2);
  EXPECT_FALSE(rasterSourceCrsFromInfo(noSystem).label());

  Json onlyCode = noSystem;
  onlyCode["epsg"] = 4527;
  EXPECT_EQ(rasterSourceCrsFromInfo(onlyCode).label(), QStringLiteral("EPSG:4527"));
}

}  // namespace
}  // namespace terrakit
