// Raster metadata and previews through the binding over the built engine: where a raster lies in
// WGS 84, and why it cannot be placed when it cannot.
#include <gtest/gtest.h>

#include <QFile>

#include <cmath>

#include "core/mivo/mivo_native.h"
#include "raster_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::makeRaster;
using test::RasterSpec;

// Checks where the engine says a raster lies, and how large its preview is, against values known
// in advance. Each test writes rasters into a temporary folder and then asks the shared engine
// instance for metadata, a preview or both, so the answers can be compared over the same file.
// Placement comes from a geotransform with an EPSG code or from control points; when it fails, the
// metadata carries a status and null boxes while the preview call throws.
MivoNative& engine() { return MivoNative::instance(); }

// A value that is not an array, null included, gives an empty vector, so a missing box fails the
// caller's size check instead of throwing here.
std::vector<double> numbers(const Json& j) {
  std::vector<double> out;
  if (j.is_array())
    for (const auto& v : j) out.push_back(v.get<double>());
  return out;
}

// Boxes run west, south, east, north. The size is asserted before the loop because got[i] is
// unchecked; the assertion leaves only this helper, so the calling test goes on.
void expectBox(const Json& j, std::array<double, 4> want, double tol, const char* what) {
  const auto got = numbers(j);
  ASSERT_EQ(got.size(), 4u) << what << ": " << j.dump();
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " [" << i << "]";
}

// Spherical Mercator northing in metres for a latitude in degrees; lat * M_PI / 360 is half the
// angle in radians. The equator gives log(tan(45°)) = 0, and values grow without limit towards the
// poles.
double mercatorY(double lat) { return 6378137.0 * std::log(std::tan(M_PI / 4 + lat * M_PI / 360)); }

// Geotransforms follow GDAL's order: origin x, pixel width, rotation, origin y, rotation, pixel
// height, negative for north-up. In the first case 20 columns of 0.05° run from 100 to 101 and 10
// rows run down from 21 to 20.5.
TEST(RasterInfo, PlacesGeoreferencedRastersInWgs84) {
  test::TempDir dir;
  const double mx0 = 6378137.0 * 116 * M_PI / 180, my1 = mercatorY(40);
  struct Case {
    const char* name;
    int epsg;
    std::array<double, 6> gt;
    int w, h;
    std::array<double, 4> bounds, render;
    double tol;
  } cases[] = {
      {"wgs84",
       4326,
       {100, 0.05, 0, 21, 0, -0.05},
       20,
       10,
       {100, 20.5, 101, 21},
       {100, 20.5, 101, 21},
       1e-9},
      {"mercator",
       3857,
       {mx0, 100, 0, my1, 0, -100},
       50,
       40,
       {116, 0, 0, 40},
       {116, 0, 0, 40},
       1e-9},
      // Beyond the Mercator latitude limits the served view stops at them.
      {"world",
       4326,
       {-180, 1, 0, 90, 0, -1},
       360,
       180,
       {-180, -90, 180, 90},
       {-180, -85.05112878, 180, 85.05112878},
       1e-6},
      // UTM zone 50N at its central meridian (117°E) near 30°N: a 1 km square.
      {"utm",
       32650,
       {500000, 10, 0, 3320000, 0, -10},
       100,
       100,
       {117, 30.0019, 117.0104, 30.011},
       {117, 30.0019, 117.0104, 30.011},
       0.001},
  };
  // The Mercator case's box, worked out from its corners.
  cases[1].bounds = {116, std::atan(std::sinh((my1 - 4000) / 6378137.0)) * 180 / M_PI,
                     116 + 5000 / 6378137.0 * 180 / M_PI, 40};
  // The table holds zeros for this case until here. Its 50 × 40 pixels of 100 m span 5000 m by
  // 4000 m, well inside the latitude limits, so nothing is cut and both boxes agree.
  cases[1].render = cases[1].bounds;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.file(QString::fromLatin1(c.name) + ".tif");
    RasterSpec s;
    s.width = c.w;
    s.height = c.h;
    s.epsg = c.epsg;
    s.gt = c.gt;
    ASSERT_TRUE(makeRaster(path, s));
    const Json info = engine().rasterInfo(path);
    // The fallbacks passed to value differ from the expected results, so an absent key fails the
    // check.
    EXPECT_EQ(info.value("transform_status", ""), "ok");
    EXPECT_EQ(info.value("width", 0), c.w);
    EXPECT_EQ(info.value("height", 0), c.h);
    EXPECT_EQ(info.value("band_count", 0), 1);
    EXPECT_EQ(info.value("epsg", 0), c.epsg);
    expectBox(info["bounds_wgs84"], c.bounds, c.tol, "bounds_wgs84");
    expectBox(info["render_bounds_wgs84"], c.render, c.tol, "render_bounds_wgs84");
    // The preview carries the render box, which the map prefers.
    const RasterPreview p = engine().loadRasterPreview(path);
    ASSERT_EQ(p.bounds.size(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_DOUBLE_EQ(p.bounds[i], info["render_bounds_wgs84"][size_t(i)].get<double>());
  }
}

TEST(RasterInfo, ControlPointsPlaceAScannedMap) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("扫描图.tif"));
  RasterSpec s;
  s.width = 100;
  s.height = 100;
  s.value = [](int, int, int) { return 200.0; };
  ASSERT_TRUE(makeRaster(path, s));
  GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_Update);
  ASSERT_NE(ds, nullptr);
  char id[] = "", info[] = "";
  // Each point ties a pixel column and row to a longitude and latitude. The corners span 100
  // pixels per degree, so one pixel is 0.01°.
  GDAL_GCP gcps[] = {{id, info, 0, 0, 110, 32, 0},
                     {id, info, 100, 0, 111, 32, 0},
                     {id, info, 0, 100, 110, 31, 0},
                     {id, info, 100, 100, 111, 31, 0}};
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  ASSERT_EQ(GDALSetGCPs2(ds, 4, gcps, srs), CE_None);
  OSRDestroySpatialReference(srs);
  // Closing writes the control points out, so it has to come before the engine opens the path.
  GDALClose(ds);

  const Json meta = engine().rasterInfo(path);
  EXPECT_EQ(meta.value("transform_status", ""), "ok");
  EXPECT_EQ(meta.value("gcp_count", 0), 4);
  EXPECT_TRUE(meta["geotransform"].is_null());
  expectBox(meta["bounds_wgs84"], {110, 31, 111, 32}, 1e-6, "bounds_wgs84");
  expectBox(meta["render_bounds_wgs84"], {110, 31, 111, 32}, 1e-6, "render_bounds_wgs84");
  const RasterPreview p = engine().loadRasterPreview(path);
  // Four bytes per pixel, row after row: a 100 × 100 preview would put its centre at byte 4 * (50
  // * 100 + 50) = 20200.
  const auto* px = reinterpret_cast<const uint8_t*>(p.rgba.constData()) +
                   4 * ((p.height / 2) * p.width + p.width / 2);
  // Widening to int makes a failure print numbers instead of characters, and the extra parentheses
  // keep the commas from splitting the macro's arguments.
  EXPECT_EQ((std::array<int, 4>{px[0], px[1], px[2], px[3]}),
            (std::array<int, 4>{200, 200, 200, 255}));
}

TEST(RasterInfo, UnplacedRastersGiveTheirStatus) {
  test::TempDir dir;
  RasterSpec plain;
  plain.width = 8;
  plain.height = 6;
  plain.bands = 3;
  const QString png = dir.file(QStringLiteral("照片.png"));
  ASSERT_TRUE(makeRaster(png, plain, "PNG"));
  RasterSpec noCrs = plain;
  noCrs.gt = std::array<double, 6>{100, 1, 0, 50, 0, -1};
  const QString bare = dir.file(QStringLiteral("bare.tif"));
  ASSERT_TRUE(makeRaster(bare, noCrs));

  const struct {
    QString path;
    const char* status;
  } cases[] = {{png, "no_georeference"}, {bare, "no_crs"}};
  for (const auto& c : cases) {
    const Json info = engine().rasterInfo(c.path);
    EXPECT_EQ(info.value("transform_status", ""), c.status);
    EXPECT_TRUE(info["bounds_wgs84"].is_null());
    EXPECT_TRUE(info["render_bounds_wgs84"].is_null());
    // The message is compared, so the exception is caught by hand. ADD_FAILURE does not return,
    // which lets the next case run.
    try {
      engine().loadRasterPreview(c.path);
      ADD_FAILURE() << c.status;
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("栅格无法可靠定位到 WGS84(transform_status=") +
                                 QLatin1String(c.status) + u')');
    }
  }
  // An unplaced raster still opens and reads.
  RasterHandle r = engine().rasterOpen(png);
  EXPECT_EQ(engine().rasterWidth(r), 8);
  // The whole 8 × 6 image shrinks to 4 × 3 pixels of four bytes, 48 in all, although the source
  // has three bands.
  EXPECT_EQ(engine().readRgbaWindow(r, 0, 0, 8, 6, 4, 3).size(), 4 * 3 * 4);
  engine().rasterClose(r);

  try {
    engine().rasterInfo(dir.file(QStringLiteral("missing.tif")));
    FAIL();
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法读取栅格元数据：") + dir.file("missing.tif"));
  }
}

// The long side is cut to 1024 and the short side scales with it: 3000 * 1024 / 4000 = 768. At
// 1025 × 10 the short side works out at 9.99 and must come back as 10, not 9.
TEST(RasterPreview, LongSideCappedAt1024) {
  test::TempDir dir;
  const struct {
    int w, h, pw, ph;
  } sizes[] = {{4000, 3000, 1024, 768}, {1024, 10, 1024, 10}, {1025, 10, 1024, 10}};
  for (const auto& s : sizes) {
    const QString path = dir.file(QStringLiteral("r%1x%2.tif").arg(s.w).arg(s.h));
    RasterSpec rasterDef;
    rasterDef.width = s.w;
    rasterDef.height = s.h;
    rasterDef.epsg = 3857;
    rasterDef.gt = std::array<double, 6>{0, 1, 0, 0, 0, -1};
    rasterDef.options = {"SPARSE_OK=TRUE", "TILED=YES"};
    rasterDef.value = [](int, int x, int) { return x % 200; };
    ASSERT_TRUE(makeRaster(path, rasterDef));
    const RasterPreview p = engine().loadRasterPreview(path);
    EXPECT_EQ(p.width, s.pw) << s.w << "x" << s.h;
    EXPECT_EQ(p.height, s.ph) << s.w << "x" << s.h;
    EXPECT_EQ(p.rgba.size(), qsizetype(s.pw) * s.ph * 4);
  }
}

}  // namespace
}  // namespace terrakit
