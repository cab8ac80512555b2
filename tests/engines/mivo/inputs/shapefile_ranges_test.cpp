// A large shapefile is read by several threads, each over its own range of records. What they
// give together must be exactly what one reader gives, and what GDAL itself reads: every feature
// once and in order, deleted records skipped, unreadable shapes counted, every vertex bit for
// bit, every field with its value and its nulls.
#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

// Big enough to be split into ranges.
constexpr int kFeatures = 40000;

std::string writeParcels(const QTemporaryDir& dir) {
  const std::string path = str(dir.filePath(QStringLiteral("parcels.shp")));
  std::vector<Row> rows;
  rows.reserve(size_t(kFeatures));
  for (int i = 0; i < kFeatures; ++i) {
    const double x = 110 + (i % 200) * 0.01, y = 25 + (i / 200) * 0.01;
    const std::string wkt = parcelWkt(i, x, y);
    rows.push_back({i % 1000 == 999 ? std::string() : wkt,
                    {std::to_string(i), std::to_string(i * 0.25), "小班 " + std::to_string(i),
                     i % 11 ? "2024/03/" + std::to_string(1 + i % 28) : std::string()}});
  }
  const char* const options[] = {"ENCODING=UTF-8", nullptr};
  writeLayer(path, "ESRI Shapefile", "EPSG:4326", wkbPolygon,
             {{"id", OFTInteger}, {"area", OFTReal}, {"name", OFTString}, {"date", OFTDate}}, rows,
             options);
  return path;
}

// Marks records deleted in the .dbf, as editors do before a repack.
void deleteRecords(const std::string& path, const std::vector<int>& fids) {
  const char* const options[] = {"AUTO_REPACK=NO", nullptr};
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, options, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  for (int fid : fids) ASSERT_EQ(OGR_L_DeleteFeature(layer, fid), OGRERR_NONE) << fid;
  GDALClose(ds);
}

// Points the index entry of shape `fid` past the end of the .shp, so GDAL cannot read that
// shape (the feature still comes, without geometry).
void breakShape(const std::string& path, int fid) {
  QFile shx(QString::fromStdString(path.substr(0, path.size() - 4) + ".shx"));
  ASSERT_TRUE(shx.open(QIODevice::ReadWrite));
  ASSERT_TRUE(shx.seek(100 + 8 * fid));
  const char far[4] = {0x3f, 0x7f, 0x7f, 0x7f};  // big-endian offset in 16-bit words
  ASSERT_EQ(shx.write(far, 4), 4);
}

template <typename T>
std::vector<T> values(const T* data, uint64_t n) {
  return data ? std::vector<T>(data, data + n) : std::vector<T>();
}

TEST(ShapefileRanges, SeveralReadersGiveWhatOneReaderGives) {
  QTemporaryDir dir;
  const std::string path = writeParcels(dir);
  // Deleted records at a range's first and last record and inside; a broken shape late on.
  deleteRecords(path, {0, 1, 9999, 10000, 20000, 29999, 39999});
  breakShape(path, 31234);

  // Whole: split into ranges. With a feature cap the file is read in one go.
  const Record split(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 0, 0, 0));
  const Record whole(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 1'000'000'000, 0, 0));
  ASSERT_TRUE(split);
  ASSERT_TRUE(whole);
  EXPECT_EQ(split->feature_count, uint64_t(kFeatures - 7));
  EXPECT_EQ(split->unreadable_feature_count, 1u);

  EXPECT_EQ(split->feature_count, whole->feature_count);
  EXPECT_EQ(split->total_feature_count, whole->total_feature_count);
  EXPECT_EQ(split->truncated, whole->truncated);
  EXPECT_EQ(split->unreadable_feature_count, whole->unreadable_feature_count);
  EXPECT_EQ(split->geometry_kind, whole->geometry_kind);
  ASSERT_EQ(split->vertex_count, whole->vertex_count);
  ASSERT_EQ(split->ring_count, whole->ring_count);
  EXPECT_EQ(values(split->src_fid, split->feature_count),
            values(whole->src_fid, whole->feature_count));
  EXPECT_EQ(values(split->feature_ring_offsets, split->feature_count + 1),
            values(whole->feature_ring_offsets, whole->feature_count + 1));
  EXPECT_EQ(values(split->ring_counts, split->ring_count),
            values(whole->ring_counts, whole->ring_count));
  EXPECT_EQ(values(split->ring_holes, split->ring_count),
            values(whole->ring_holes, whole->ring_count));
  EXPECT_TRUE(std::memcmp(split->xy, whole->xy, sizeof(double) * 2 * split->vertex_count) == 0);
  // The total is summed batch by batch, and the ranges cut batches elsewhere.
  EXPECT_NEAR(split->geodesic_area_m2, whole->geodesic_area_m2, whole->geodesic_area_m2 * 1e-12);
  EXPECT_EQ(attrsOf(*split), attrsOf(*whole));

  const std::vector<int64_t> fids = values(split->src_fid, split->feature_count);
  EXPECT_EQ(fids.front(), 2);
  EXPECT_EQ(fids.back(), 39998);
  for (size_t i = 1; i < fids.size(); ++i) ASSERT_LT(fids[i - 1], fids[i]) << i;

  // GDAL's own reading of the file: the same features in the same order, every vertex bit for
  // bit, every field with its value and its nulls.
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  const Json attrs = attrsOf(*split)["attrs"];
  size_t k = 0;
  uint64_t vertex = 0;
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    ASSERT_LT(k, fids.size());
    EXPECT_EQ(OGR_F_GetFID(f), fids[k]);
    const Json& row = attrs[k];
    for (int i = 0; i < 4; ++i) {
      const char* name = OGR_Fld_GetNameRef(OGR_F_GetFieldDefnRef(f, i));
      if (!OGR_F_IsFieldSetAndNotNull(f, i)) {
        EXPECT_TRUE(row[name].is_null()) << k << " " << name;
      } else if (i == 0) {
        EXPECT_EQ(row[name].get<int64_t>(), OGR_F_GetFieldAsInteger64(f, i)) << k;
      } else if (i == 1) {
        EXPECT_EQ(row[name].get<double>(), OGR_F_GetFieldAsDouble(f, i)) << k;
      } else {
        EXPECT_EQ(row[name].get<std::string>(), OGR_F_GetFieldAsString(f, i)) << k << name;
      }
    }
    // The shapes GDAL reads come out as they are, exterior ring then holes.
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      for (int r = 0; r < OGR_G_GetGeometryCount(g); ++r) {
        OGRGeometryH ring = OGR_G_GetGeometryRef(g, r);
        for (int v = 0; v < OGR_G_GetPointCount(ring); ++v, ++vertex) {
          ASSERT_LT(vertex, split->vertex_count);
          ASSERT_EQ(split->xy[2 * vertex], OGR_G_GetX(ring, v)) << k;
          ASSERT_EQ(split->xy[2 * vertex + 1], OGR_G_GetY(ring, v)) << k;
        }
      }
    }
    OGR_F_Destroy(f);
    ++k;
  }
  GDALClose(ds);
  EXPECT_EQ(k, fids.size());
  EXPECT_EQ(vertex, split->vertex_count);
}

// The records are read in runs dealt out to the readers in turn: deletions on either side of a
// run's edge and a run with every record deleted must neither lose, repeat nor reorder anything.
TEST(ShapefileRanges, DeletedRunsAndRunEdgesKeepOrder) {
  QTemporaryDir dir;
  const std::string path = writeParcels(dir);
  std::vector<int> deleted = {1023, 1024, 2047, 2048, 39999};
  for (int fid = 3072; fid < 5120; ++fid) deleted.push_back(fid);  // two whole runs
  deleteRecords(path, deleted);

  const Record split(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 0, 0, 0));
  const Record whole(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 1'000'000'000, 0, 0));
  ASSERT_TRUE(split);
  ASSERT_TRUE(whole);
  std::vector<int64_t> expected;
  for (int fid = 0; fid < kFeatures; ++fid)
    if (std::find(deleted.begin(), deleted.end(), fid) == deleted.end()) expected.push_back(fid);
  EXPECT_EQ(values(split->src_fid, split->feature_count), expected);
  EXPECT_EQ(values(whole->src_fid, whole->feature_count), expected);
  ASSERT_EQ(split->vertex_count, whole->vertex_count);
  ASSERT_EQ(split->ring_count, whole->ring_count);
  EXPECT_EQ(values(split->feature_ring_offsets, split->feature_count + 1),
            values(whole->feature_ring_offsets, whole->feature_count + 1));
  EXPECT_EQ(values(split->ring_counts, split->ring_count),
            values(whole->ring_counts, whole->ring_count));
  EXPECT_TRUE(std::memcmp(split->xy, whole->xy, sizeof(double) * 2 * split->vertex_count) == 0);
  EXPECT_EQ(attrsOf(*split), attrsOf(*whole));
  EXPECT_EQ(split->unreadable_feature_count, 0u);
}

}  // namespace
}  // namespace terrakit::test
