// The layer listing and the compact load identify a source's CRS by one routine, so the EPSG
// code the picker shows is the one the loaded layer carries; the outline extraction opens
// sources the way loading does.
#include <gtest/gtest.h>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

struct CrsCase {
  const char* label;
  const char* driver;
  const char* file;
  const char* srs;  // "" = none
  int epsg;         // expected from both
};

const CrsCase kCrsCases[] = {
    {"geojson_wgs84", "GeoJSON", "a.geojson", "EPSG:4326", 4326},
    {"gpkg_utm50n", "GPKG", "b.gpkg", "EPSG:32650", 32650},
    // An ESRI .prj names no authority: the database's confident match counts.
    {"shapefile_cgcs2000_gk", "ESRI Shapefile", "c.shp", "EPSG:4548", 4548},
    {"shapefile_custom_lcc", "ESRI Shapefile", "d.shp",
     "+proj=lcc +lat_1=25 +lat_2=47 +lat_0=0 +lon_0=105 +x_0=0 +y_0=0 +ellps=krass +units=m", 0},
    {"shapefile_without_prj", "ESRI Shapefile", "e.shp", "", 0},
};

TEST(SourceCrs, ListingAndLoadingAgreeOnTheEpsgCode) {
  QTemporaryDir dir;
  for (const CrsCase& c : kCrsCases) {
    SCOPED_TRACE(c.label);
    const std::string path = str(dir.filePath(QString::fromLatin1(c.file)));
    const bool geographic = std::string(c.srs) == "EPSG:4326";
    writeLayer(path, c.driver, c.srs, wkbPolygon, {},
               {{geographic ? "POLYGON ((116 39, 116.01 39, 116.01 39.01, 116 39))"
                            : "POLYGON ((500000 4000000, 501000 4000000, 501000 4001000, 500000 "
                              "4000000))",
                 {}}});
    const Json listing = Json::parse(take(mivo_list_layers(path.c_str())));
    ASSERT_EQ(listing.size(), 1u);
    Record r = load(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(listing[0]["epsg"].get<int>(), r->epsg);
    EXPECT_EQ(r->epsg, c.epsg);
    EXPECT_EQ(listing[0]["crs_name"].get<std::string>(), r->crs_name ? r->crs_name : "");
  }
}

TEST(SourceCrs, OutlinesReadACsvTableAsLoadingDoes) {
  QTemporaryDir dir;
  const QString csv = dir.filePath(QStringLiteral("parcels.csv"));
  writeText(csv, "id,wkt\n1,\"POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))\"\n");
  Record r = load(str(csv));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 1u);
  const std::string outlines = take(mivo_extract_boundary_ex(str(csv).c_str(), 1));
  ASSERT_FALSE(outlines.empty());
  EXPECT_EQ(Json::parse(outlines)["features"].size(), 1u);
  EXPECT_TRUE(take(mivo_extract_boundary_ex("/vsicurl/http://127.0.0.1:9/x.csv", 1)).empty());
}

}  // namespace
}  // namespace terrakit::test
