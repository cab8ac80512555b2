// Export of feature collections with the nine drivers, through the binding; GDAL reads back what
// the engine wrote.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine_test_util.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;
using test::geometry;

// The smallest longitude and latitude of the three parcels meet in one corner, 117 30, which the
// reprojection test relies on. The MultiPolygon has a single part, and area_mu is 1.5, 2 and null,
// so a driver has to settle one field type from a fraction, an integer and a missing value.
QString threeParcels() {
  return collection(Json::array({
      feature(Json{{"name", "甲地块"}, {"area_mu", 1.5}, {"_idx", 0}},
              geometry("POLYGON ((117 30, 117.01 30, 117.01 30.01, 117 30.01, 117 30))")),
      feature(Json{{"name", "乙"}, {"area_mu", 2}, {"_idx", 1}},
              geometry("MULTIPOLYGON (((117.02 30, 117.03 30, 117.03 30.01, 117.02 30)))")),
      feature(Json{{"name", "丙"}, {"area_mu", nullptr}, {"_idx", 2}},
              geometry("POLYGON ((117.04 30, 117.05 30, 117.05 30.01, 117.04 30))")),
  }));
}

// A count of -1 means the file could not be opened; 0 means it opened but held no features.
struct Read {
  int features = -1;
  OGREnvelope extent{};
};

// Counts are summed over the layers, but each layer overwrites the extent, so the extent describes
// the whole file only when there is one layer.
Read readBack(const QString& path) {
  // GDALOpenEx finds no driver until they are registered; calling this again on later reads is
  // harmless.
  GDALAllRegister();
  Read out;
  // GDAL takes file names as UTF-8, which matters here because several tests use Chinese names.
  GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                               nullptr, nullptr, nullptr);
  if (!ds) return out;
  out.features = 0;
  for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
    OGRLayerH layer = GDALDatasetGetLayer(ds, i);
    // TRUE forces a full scan where the format stores no count; without it a driver may answer -1
    // and spoil the sum.
    out.features += static_cast<int>(OGR_L_GetFeatureCount(layer, TRUE));
    OGR_L_GetExtent(layer, &out.extent, TRUE);
  }
  // The layer handles belong to the dataset and are invalid from here on.
  GDALClose(ds);
  return out;
}

struct DriverCase {
  const char* driver;
  const char* extension;
};

// Two tests loop over this table, so a new row is tried with both a lower-case and an upper-case
// extension.
const DriverCase kDrivers[] = {
    {"GeoJSON", "geojson"},  {"ESRI Shapefile", "shp"},
    {"GPKG", "gpkg"},        {"KML", "kml"},
    {"FlatGeobuf", "fgb"},   {"CSV", "csv"},
    {"DXF", "dxf"},          {"GML", "gml"},
    {"MapInfo File", "tab"},
};

TEST(EngineExport, EveryDriverWritesAFileThatReadsBack) {
  test::TempDir dir;
  for (const auto& c : kDrivers) {
    SCOPED_TRACE(c.driver);
    // The extension is also part of the base name, as in 导出_shp.shp, so the sidecars of one driver
    // cannot collide with the files of another in the shared directory.
    const QString path = dir.file(
        QStringLiteral("导出_%1.%2").arg(QLatin1String(c.extension), QLatin1String(c.extension)));
    EXPECT_EQ(engine().exportVectorStr(threeParcels(), path, QLatin1String(c.driver),
                                       QStringLiteral("EPSG:4326")),
              0);
    EXPECT_GT(QFileInfo(path).size(), 0);
    // The MultiPolygon must come back as one feature; a driver path that split or dropped parcels
    // would change the 3.
    EXPECT_EQ(readBack(path).features, 3);
  }
  // Nothing of the staging is left behind.
  for (const QString& name :
       QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

// A name the user typed in capitals (NAME.SHP, as older tools write them) is the file that
// appears, with sidecars the driver finds again.
TEST(EngineExport, AnUpperCaseExtensionIsTheFileWritten) {
  test::TempDir dir;
  for (const auto& c : kDrivers) {
    SCOPED_TRACE(c.driver);
    // Only the suffix is in capitals, as in 大写_shp.SHP.
    const QString path =
        dir.file(QStringLiteral("大写_%1.%2")
                     .arg(QLatin1String(c.extension), QString::fromLatin1(c.extension).toUpper()));
    EXPECT_EQ(engine().exportVectorStr(threeParcels(), path, QLatin1String(c.driver),
                                       QStringLiteral("EPSG:4326")),
              0);
    // QFileInfo gives size 0 for a missing file, so on a case-sensitive file system a file written
    // under the lower-case name fails here.
    EXPECT_GT(QFileInfo(path).size(), 0);
    EXPECT_EQ(readBack(path).features, 3);
  }
  // A mixed spelling the shapefile reader can never find again fails and leaves nothing.
  test::TempDir mixed;
  // This pins the exact code -3, where the other failing exports only need a nonzero result. The
  // separate directory keeps the loop's files out of the emptiness check below.
  EXPECT_EQ(engine().exportVectorStr(threeParcels(), mixed.file(QStringLiteral("混合.Shp")),
                                     QStringLiteral("ESRI Shapefile"), QStringLiteral("EPSG:4326")),
            -3);
  EXPECT_TRUE(QDir(mixed.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                  .isEmpty());
}

TEST(EngineExport, ReprojectsToTheTargetCrs) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("cgcs.gpkg"));
  ASSERT_EQ(engine().exportVectorStr(threeParcels(), path, QStringLiteral("GPKG"),
                                     QStringLiteral("EPSG:4527")),
            0);
  const Read r = readBack(path);
  EXPECT_EQ(r.features, 3);
  // 117° E is the central meridian of EPSG:4527, so the parcels' west side keeps a constant x and
  // the parallel at 30° bends north to the east. The single corner 117 30 therefore gives both
  // MinX and MinY.
  const QString corner = engine().transformWkt(QStringLiteral("POINT (117 30)"), 4326, 4527);
  const Json c = test::json(engine().wktToGeoJson(corner))["coordinates"];
  // The units are metres, so the tolerance is one millimetre.
  EXPECT_NEAR(r.extent.MinX, c[0].get<double>(), 1e-3);
  EXPECT_NEAR(r.extent.MinY, c[1].get<double>(), 1e-3);
}

TEST(EngineExport, ReplacesAnEarlierFileAndKeepsItWhenWritingFails) {
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("out.geojson"));
  // One feature against the earlier three tells the outcomes apart: 1 means replaced, 3 means the
  // old file stayed, 4 would mean appended.
  const QString one = collection(Json::array({feature(Json{{"k", 1}}, geometry("POINT (1 2)"))}));
  ASSERT_EQ(engine().exportVectorStr(threeParcels(), path, QStringLiteral("GeoJSON"),
                                     QStringLiteral("EPSG:4326")),
            0);
  ASSERT_EQ(
      engine().exportVectorStr(one, path, QStringLiteral("GeoJSON"), QStringLiteral("EPSG:4326")),
      0);
  EXPECT_EQ(readBack(path).features, 1);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The bytes are kept, not just a feature count, so that even a rewrite with equal content in
  // another layout would show.
  const QByteArray before = f.readAll();
  f.close();
  EXPECT_NE(engine().exportVectorStr(QStringLiteral("{ broken"), path, QStringLiteral("GeoJSON"),
                                     QStringLiteral("EPSG:4326")),
            0);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
  // A shapefile cannot hold points and polygons together: a failure, not a partial file.
  const QString mixed = collection(Json::array({
      feature(Json{{"k", 1}}, geometry("POINT (1 2)")),
      feature(Json{{"k", 2}}, geometry("POLYGON ((0 0, 1 0, 1 1, 0 0))")),
  }));
  EXPECT_NE(engine().exportVectorStr(mixed, dir.file(QStringLiteral("mixed.shp")),
                                     QStringLiteral("ESRI Shapefile"), QStringLiteral("EPSG:4326")),
            0);
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("mixed.shp"))));
}

TEST(EngineExport, RefusesRemoteOutputsOtherDriversAndOtherCrsTexts) {
  test::TempDir dir;
  const QString local = dir.file(QStringLiteral("x.geojson"));
  // Each row spoils one of path, driver and CRS and leaves the other two valid, so a refusal can
  // be traced to that value. Driver names and the EPSG prefix are case-sensitive: "geojson" and
  // "epsg:4326" are refused.
  struct Refused {
    QString path;
    const char* driver;
    const char* crs;
  } cases[] = {
      {QStringLiteral("/vsicurl/http://127.0.0.1:9/x.geojson"), "GeoJSON", "EPSG:4326"},
      {QStringLiteral("/vsimem/x.geojson"), "GeoJSON", "EPSG:4326"},
      {QStringLiteral("/VSIZIP/") + local + QStringLiteral(".zip/x.geojson"), "GeoJSON",
       "EPSG:4326"},
      {QStringLiteral("PG:dbname=gis host=127.0.0.1"), "GeoJSON", "EPSG:4326"},
      {QStringLiteral("http://127.0.0.1:9/x.geojson"), "GeoJSON", "EPSG:4326"},
      {QString(), "GeoJSON", "EPSG:4326"},
      {local, "PostgreSQL", "EPSG:4326"},
      {local, "SQLite", "EPSG:4326"},
      {local, "geojson", "EPSG:4326"},
      {local, "GeoJSON", "+proj=longlat +datum=WGS84"},
      {local, "GeoJSON", "EPSG:0"},
      {local, "GeoJSON", "EPSG:4326x"},
      {local, "GeoJSON", "EPSG:999999"},
      {local, "GeoJSON", "epsg:4326"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(engine().exportVectorStr(threeParcels(), c.path, QLatin1String(c.driver),
                                       QLatin1String(c.crs)),
              0)
        << c.path.toStdString() << " " << c.driver << " " << c.crs;
  }
  // The driver and CRS rows all aim at this path, so it also shows that a refused export creates
  // no file there.
  EXPECT_FALSE(QFileInfo::exists(local));
  EXPECT_NE(
      engine().exportVectorStr(threeParcels(), dir.file(QStringLiteral("no/such/dir/x.geojson")),
                               QStringLiteral("GeoJSON"), QStringLiteral("EPSG:4326")),
      0);
}

}  // namespace
}  // namespace terrakit
