// Damaged sources load what can be read: a feature whose shape cannot be read stays in the
// layer without geometry and is counted, a layer the source says is longer than what could be
// read is marked partial, and bounds and area totals use finite vertices only. Date-times keep
// their time-zone offset the same way in the compact load and in attribute reads.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstring>
#include <limits>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

void writeThreeSquares(const std::string& path, const char* driver) {
  writeLayer(path, driver, "EPSG:4326", wkbPolygon, {{"id", OFTInteger}},
             {{"POLYGON ((10 10, 11 10, 11 11, 10 11, 10 10))", {"1"}},
              {"POLYGON ((12 10, 13 10, 13 11, 12 11, 12 10))", {"2"}},
              {"POLYGON ((14 10, 15 10, 15 11, 14 11, 14 10))", {"3"}}});
}

// Replaces the geometry blob of one GeoPackage feature with raw WKB behind a GeoPackage header.
void setGpkgWkb(const std::string& path, int fid, const std::string& wkb) {
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ds);
  // The spatial-index triggers would refuse a blob they cannot read.
  std::vector<std::string> triggers;
  if (OGRLayerH l = GDALDatasetExecuteSQL(
          ds, "SELECT name FROM sqlite_master WHERE type = 'trigger'", nullptr, nullptr)) {
    while (OGRFeatureH f = OGR_L_GetNextFeature(l)) {
      triggers.emplace_back(OGR_F_GetFieldAsString(f, 0));
      OGR_F_Destroy(f);
    }
    GDALDatasetReleaseResultSet(ds, l);
  }
  for (const auto& t : triggers)
    GDALDatasetExecuteSQL(ds, ("DROP TRIGGER \"" + t + "\"").c_str(), nullptr, nullptr);
  std::string blob("GP\x00\x01\xe6\x10\x00\x00", 8);  // version 0, little-endian, no envelope
  blob += wkb;
  std::string hex;
  for (unsigned char c : blob) {
    static const char* digits = "0123456789ABCDEF";
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  const std::string sql =
      "UPDATE layer SET geom = X'" + hex + "' WHERE fid = " + std::to_string(fid);
  GDALDatasetExecuteSQL(ds, sql.c_str(), nullptr, nullptr);
  GDALClose(ds);
}

std::string wkbPolygon(const std::vector<std::pair<double, double>>& ring) {
  std::string out("\x01\x03\x00\x00\x00\x01\x00\x00\x00", 9);
  const uint32_t n = uint32_t(ring.size());
  out.append(reinterpret_cast<const char*>(&n), 4);
  for (auto [x, y] : ring) {
    out.append(reinterpret_cast<const char*>(&x), 8);
    out.append(reinterpret_cast<const char*>(&y), 8);
  }
  return out;
}

TEST(UnreadableFeatures, DamagedShapesLoadEmptyAndAreCounted) {
  QTemporaryDir dir;
  // A .shp cut after its header: every shape is unreadable, every feature still loads.
  const std::string cut = str(dir.filePath(QStringLiteral("cut.shp")));
  writeThreeSquares(cut, "ESRI Shapefile");
  ASSERT_EQ(::truncate(cut.c_str(), 100), 0);
  Record r = load(cut);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 3u);
  EXPECT_EQ(r->vertex_count, 0u);
  EXPECT_EQ(r->unreadable_feature_count, 3u);

  // One corrupt blob, one collection nested 100 deep: the other features load as they are.
  const std::string gpkg = str(dir.filePath(QStringLiteral("damaged.gpkg")));
  writeThreeSquares(gpkg, "GPKG");
  setGpkgWkb(gpkg, 2, wkbPolygon({{12, 10}, {13, 10}, {13, 11}, {12, 10}}).substr(0, 30));
  std::string deep("\x01\x01\x00\x00\x00", 5);
  const double one = 1;
  deep.append(reinterpret_cast<const char*>(&one), 8)
      .append(reinterpret_cast<const char*>(&one), 8);
  for (int i = 0; i < 100; ++i)
    deep = std::string("\x01\x07\x00\x00\x00\x01\x00\x00\x00", 9) + deep;
  setGpkgWkb(gpkg, 3, deep);
  r = load(gpkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->feature_count, 3u);
  EXPECT_EQ(r->unreadable_feature_count, 2u);
  ASSERT_EQ(r->ring_count, 1u);
  EXPECT_EQ(r->feature_ring_offsets[1], 1u);
  EXPECT_EQ(r->feature_ring_offsets[3], 1u);
  EXPECT_EQ(r->src_fid[0], 1);
}

TEST(UnreadableFeatures, ADbfShorterThanItsShapesMarksTheLayerPartial) {
  QTemporaryDir dir;
  const std::string shp = str(dir.filePath(QStringLiteral("short.shp")));
  writeThreeSquares(shp, "ESRI Shapefile");
  // Record count 1 in the .dbf header, the file cut after that record.
  const QString dbf = dir.filePath(QStringLiteral("short.dbf"));
  QByteArray bytes = readAll(dbf);
  uint16_t header = 0;
  uint16_t record = 0;
  std::memcpy(&header, bytes.constData() + 8, 2);
  std::memcpy(&record, bytes.constData() + 10, 2);
  const uint32_t one = 1;
  bytes.replace(4, 4, reinterpret_cast<const char*>(&one), 4);
  bytes.truncate(header + record);
  bytes.append('\x1a');
  writeText(dbf, bytes);
  Record r = load(shp);
  ASSERT_TRUE(r);
  EXPECT_NE(r->truncated, 0);
  EXPECT_EQ(r->total_feature_count, 3u);
  EXPECT_LT(r->feature_count, r->total_feature_count);
}

TEST(UnreadableFeatures, BoundsAndAreaTotalsUseFiniteVerticesOnly) {
  QTemporaryDir dir;
  const std::string gpkg = str(dir.filePath(QStringLiteral("nan.gpkg")));
  writeThreeSquares(gpkg, "GPKG");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  setGpkgWkb(gpkg, 2, wkbPolygon({{0, 0}, {1, 0}, {nan, 1}, {0, 1}, {0, 0}}));
  setGpkgWkb(gpkg, 3, wkbPolygon({{20, 10}, {21, 10}, {inf, 11}, {20, 11}, {20, 10}}));
  Record r = load(gpkg);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unreadable_feature_count, 0u);
  EXPECT_DOUBLE_EQ(r->bounds[0], 0);
  EXPECT_DOUBLE_EQ(r->bounds[1], 0);
  EXPECT_DOUBLE_EQ(r->bounds[2], 21);
  EXPECT_DOUBLE_EQ(r->bounds[3], 11);
  const double expected = mivo_geodesic_area("POLYGON ((10 10, 11 10, 11 11, 10 11, 10 10))") +
                          mivo_geodesic_area("POLYGON ((0 0, 1 0, 0 1, 0 0))") +
                          mivo_geodesic_area("POLYGON ((20 10, 21 10, 20 11, 20 10))");
  EXPECT_NEAR(r->geodesic_area_m2, expected, expected * 1e-6);

  // The per-feature areas skip the same vertices.
  std::vector<double> areas(r->feature_count, -1);
  ASSERT_NE(mivo_feature_geodesic_areas_f64_v1(r->xy, r->ring_counts, r->feature_ring_offsets,
                                               uint32_t(r->feature_count), uint32_t(r->ring_count),
                                               areas.data()),
            0);
  double sum = 0;
  for (double a : areas) {
    EXPECT_TRUE(std::isfinite(a));
    sum += a;
  }
  EXPECT_NEAR(sum, expected, expected * 1e-6);
}

TEST(UnreadableFeatures, DateTimesKeepTheirOffsetInLoadAndAttributeReads) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("times.geojson"));
  writeText(path, R"({"type":"FeatureCollection","features":[
    {"type":"Feature","properties":{"when":"2024-01-02T03:04:05+08:00"},
     "geometry":{"type":"Point","coordinates":[116,39]}},
    {"type":"Feature","properties":{"when":"2024-01-02T03:04:05-05:00"},
     "geometry":{"type":"Point","coordinates":[-74,40]}}]})");
  Record r = load(str(path));
  ASSERT_TRUE(r);
  const Json loaded = attrsOf(*r)["attrs"];
  ASSERT_EQ(loaded.size(), 2u);
  const int64_t fids[] = {r->src_fid[0], r->src_fid[1]};
  const Json read = Json::parse(take(mivo_load_attrs_by_fid_ex(str(path).c_str(), 0, fids, 2)));
  ASSERT_EQ(read.size(), 2u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(loaded[i]["when"], read[i]["when"]);
  EXPECT_EQ(loaded[0]["when"], "2024/01/02 03:04:05+08");
  EXPECT_EQ(loaded[1]["when"], "2024/01/02 03:04:05-05");
}

}  // namespace
}  // namespace terrakit::test
