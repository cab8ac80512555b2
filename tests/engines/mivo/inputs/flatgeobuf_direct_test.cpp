// FlatGeobuf layers read whole are decoded straight from the file by the loading workers. What
// that gives must be exactly what GDAL's own reading of the file gives: every feature once and
// in order with its FID, every vertex bit for bit, every field with its value and its nulls. A
// file the direct reader does not take whole is read through GDAL instead.
#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compact_batch.h"
#include "fgb_reader.h"
#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

constexpr int kFeatures = 5000;  // several batches of the loader

// A parcel, or at every eleventh place a two-part multipolygon.
std::string parcel(int i) {
  const double x = 110 + (i % 100) * 0.01, y = 25 + (i / 100) * 0.01;
  char wkt[600];
  if (i % 11 == 5) {
    std::snprintf(wkt, sizeof wkt,
                  "MULTIPOLYGON (((%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f)), "
                  "((%.6f %.6f, %.6f %.6f, %.6f %.6f, %.6f %.6f)))",
                  x, y, x + 0.003, y, x, y + 0.003, x, y, x + 0.005, y + 0.005, x + 0.008,
                  y + 0.005, x + 0.005, y + 0.008, x + 0.005, y + 0.005);
    return wkt;
  }
  return parcelWkt(i, x, y);
}

std::string track(int i) {
  const double x = 110 + (i % 100) * 0.01, y = 25 + (i / 100) * 0.01;
  char wkt[400];
  if (i % 5 == 2) {
    std::snprintf(wkt, sizeof wkt,
                  "MULTILINESTRING ((%.6f %.6f, %.6f %.6f), (%.6f %.6f, %.6f %.6f, %.6f %.6f))", x,
                  y, x + 0.004, y, x, y + 0.004, x + 0.004, y + 0.004, x + 0.006, y + 0.001);
  } else {
    std::snprintf(wkt, sizeof wkt, "MULTILINESTRING ((%.6f %.6f, %.6f %.6f, %.6f %.6f))", x, y,
                  x + 0.004, y, x + 0.002, y + 0.006);
  }
  return wkt;
}

std::string post(int i) {
  char wkt[100];
  std::snprintf(wkt, sizeof wkt, "POINT (%.7f %.7f)", 110 + (i % 100) * 0.0101,
                25 + (i / 100) * 0.0097);
  return wkt;
}

// A layer with a field of every type GDAL writes to FlatGeobuf, nulls among them, and features
// without geometry.
void writeFgb(const std::string& path, OGRwkbGeometryType type, bool index,
              const std::function<std::string(int)>& wkt) {
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName("FlatGeobuf"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_TRUE(ds);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRSetFromUserInput(srs, "EPSG:4326");
  const char* const options[] = {index ? "SPATIAL_INDEX=YES" : "SPATIAL_INDEX=NO", nullptr};
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "layer", srs, type, const_cast<char**>(options));
  OSRRelease(srs);
  ASSERT_TRUE(layer);
  struct F {
    const char* name;
    OGRFieldType type;
    OGRFieldSubType subtype;
  };
  for (const F& f : {F{"id", OFTInteger, OFSTNone}, F{"big", OFTInteger64, OFSTNone},
                     F{"flag", OFTInteger, OFSTBoolean}, F{"small", OFTInteger, OFSTInt16},
                     F{"ratio", OFTReal, OFSTNone}, F{"ratio32", OFTReal, OFSTFloat32},
                     F{"name", OFTString, OFSTNone}, F{"meta", OFTString, OFSTJSON},
                     F{"blob", OFTBinary, OFSTNone}}) {
    OGRFieldDefnH fd = OGR_Fld_Create(f.name, f.type);
    OGR_Fld_SetSubType(fd, f.subtype);
    ASSERT_EQ(OGR_L_CreateField(layer, fd, TRUE), OGRERR_NONE);
    OGR_Fld_Destroy(fd);
  }
  for (int i = 0; i < kFeatures; ++i) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    if (i % 13 != 0) {
      OGR_F_SetFieldInteger(f, 0, i * (i % 2 ? 1 : -1));
      OGR_F_SetFieldInteger64(f, 1, (int64_t(1) << 40) + i);
      OGR_F_SetFieldInteger(f, 2, i % 3 == 0);
      OGR_F_SetFieldInteger(f, 3, -1000 + i % 2000);
      OGR_F_SetFieldDouble(f, 4, i * 0.1 + 1e-9);
      OGR_F_SetFieldDouble(f, 5, i * 0.3);
      const std::string name = "小班 \"" + std::to_string(i) + "\"\t";
      OGR_F_SetFieldString(f, 6, name.c_str());
      OGR_F_SetFieldString(f, 7, ("{\"k\":" + std::to_string(i) + "}").c_str());
      const GByte blob[] = {0x00, 0xff, GByte(i & 0xff), 0x7f};
      OGR_F_SetFieldBinary(f, 8, 4, blob);
    } else {
      OGR_F_SetFieldNull(f, 4);
      OGR_F_SetFieldString(f, 6, "");
    }
    if (i % 97 != 50) {
      OGRGeometryH g = nullptr;
      const std::string text = wkt(i);
      char* p = const_cast<char*>(text.c_str());
      ASSERT_EQ(OGR_G_CreateFromWkt(&p, nullptr, &g), OGRERR_NONE) << text;
      OGR_F_SetGeometryDirectly(f, g);
    }
    ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
}

template <typename T>
std::vector<T> values(const T* data, uint64_t n) {
  return data ? std::vector<T>(data, data + n) : std::vector<T>();
}

// The first `features` features of `b` are exactly those of `a`.
void expectSameFeatures(const MivoCompactVectorC& a, const MivoCompactVectorC& b,
                        uint64_t features) {
  ASSERT_LE(features, a.feature_count);
  ASSERT_LE(features, b.feature_count);
  const auto rings = [](const MivoCompactVectorC& r, uint64_t n) {
    return uint64_t(r.feature_ring_offsets[n]);
  };
  const uint64_t ringCount = rings(a, features);
  ASSERT_EQ(ringCount, rings(b, features));
  uint64_t vertices = 0;
  for (uint64_t r = 0; r < ringCount; ++r) vertices += a.ring_counts[r];
  EXPECT_EQ(values(a.src_fid, features), values(b.src_fid, features));
  EXPECT_EQ(values(a.feature_ring_offsets, features + 1),
            values(b.feature_ring_offsets, features + 1));
  EXPECT_EQ(values(a.ring_counts, ringCount), values(b.ring_counts, ringCount));
  EXPECT_EQ(values(a.ring_holes, ringCount), values(b.ring_holes, ringCount));
  EXPECT_TRUE(std::memcmp(a.xy, b.xy, sizeof(double) * 2 * vertices) == 0);
  const Json attrsA = attrsOf(a), attrsB = attrsOf(b);
  EXPECT_EQ(attrsA["field_names"], attrsB["field_names"]);
  for (uint64_t f = 0; f < features; ++f)
    ASSERT_TRUE(attrsA["attrs"][f] == attrsB["attrs"][f])
        << f << ": " << attrsA["attrs"][f].dump() << " / " << attrsB["attrs"][f].dump();
}

// Every position of a geometry as GDAL holds it, parts and rings in order.
void positionsOf(OGRGeometryH g, std::vector<double>& out) {
  if (const int parts = OGR_G_GetGeometryCount(g); parts > 0) {
    for (int i = 0; i < parts; ++i) positionsOf(OGR_G_GetGeometryRef(g, i), out);
    return;
  }
  for (int v = 0; v < OGR_G_GetPointCount(g); ++v) {
    out.push_back(OGR_G_GetX(g, v));
    out.push_back(OGR_G_GetY(g, v));
  }
}

// The record against GDAL's own feature-by-feature reading of the file: the same features in
// the same order, every vertex bit for bit, every field with its value, its type and its nulls.
void expectWhatGdalReads(const std::string& path, const MivoCompactVectorC& r) {
  GDALDatasetH ds =
      GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  const Json attrs = attrsOf(r)["attrs"];
  uint64_t k = 0;
  std::vector<double> positions;
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    ASSERT_LT(k, r.feature_count);
    EXPECT_EQ(OGR_F_GetFID(f), r.src_fid[k]);
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) positionsOf(g, positions);
    const Json& row = attrs[k];
    for (int i = 0; i < OGR_F_GetFieldCount(f); ++i) {
      OGRFieldDefnH fd = OGR_F_GetFieldDefnRef(f, i);
      const Json& value = row[OGR_Fld_GetNameRef(fd)];
      if (!OGR_F_IsFieldSetAndNotNull(f, i)) {
        EXPECT_TRUE(value.is_null()) << k;
      } else if (OGR_Fld_GetSubType(fd) == OFSTBoolean) {
        EXPECT_EQ(value, Json(OGR_F_GetFieldAsInteger(f, i) != 0)) << k;
      } else if (OGR_Fld_GetType(fd) == OFTInteger || OGR_Fld_GetType(fd) == OFTInteger64) {
        ASSERT_TRUE(value.is_number_integer()) << k;
        EXPECT_EQ(value.get<int64_t>(), OGR_F_GetFieldAsInteger64(f, i)) << k;
      } else if (OGR_Fld_GetType(fd) == OFTReal) {
        ASSERT_TRUE(value.is_number_float()) << k;
        EXPECT_EQ(value.get<double>(), OGR_F_GetFieldAsDouble(f, i)) << k;
      } else {
        EXPECT_EQ(value.get<std::string>(), OGR_F_GetFieldAsString(f, i)) << k;
      }
    }
    OGR_F_Destroy(f);
    ++k;
  }
  GDALClose(ds);
  EXPECT_EQ(k, r.feature_count);
  ASSERT_EQ(positions.size(), 2 * r.vertex_count);
  EXPECT_TRUE(std::memcmp(positions.data(), r.xy, sizeof(double) * positions.size()) == 0);
}

// Decodes the whole file with the direct reader alone, in file order and, with a spatial index,
// run by run as the index places them; fails at anything it leaves to GDAL.
uint64_t decodeDirectly(const std::string& path) {
  const mivo::FgbFile file(path);
  const std::optional<mivo::FgbLayout> layout = mivo::fgbLayout(file);
  if (!layout) throw std::runtime_error("not taken by the direct reader");
  std::vector<std::string> keys(layout->columnTypes.size(), "\"k\":");
  mivo::FgbFeatureReader reader(file, *layout);
  mivo::FgbChunk chunk;
  uint64_t features = 0;
  // Blocks smaller than some features, which must then be read whole all the same.
  while (reader.next(chunk, 300)) {
    mivo::Batch b;
    mivo::decodeFgbChunk(b, chunk, *layout, keys, true, false);
    features += b.featureCount();
  }
  if (const auto starts = mivo::fgbRunStarts(file, *layout, 1000)) {
    uint64_t inRuns = 0;
    for (size_t r = 0; r < starts->size(); ++r) {
      const uint64_t first = r * 1000;
      mivo::readFgbRun(file, (*starts)[r], r + 1 < starts->size() ? (*starts)[r + 1] : 0, first,
                       size_t(std::min<uint64_t>(1000, layout->featureCount - first)), chunk);
      mivo::Batch b;
      mivo::decodeFgbChunk(b, chunk, *layout, keys, true, false);
      EXPECT_EQ(b.fids.front(), int64_t(first));
      inRuns += b.featureCount();
    }
    EXPECT_EQ(inRuns, features);
  }
  return features;
}

struct Kind {
  const char* name;
  OGRwkbGeometryType type;
  bool index;
  std::function<std::string(int)> wkt;
};

TEST(FlatGeobufDirect, GivesWhatGdalReads) {
  for (const Kind& kind :
       {Kind{"parcels", wkbUnknown, true, parcel},
        Kind{"parcels2", wkbMultiPolygon, true,
             [](int i) {
               const std::string p = parcel(i);
               return p.rfind("MULTI", 0) == 0 ? p : "MULTIPOLYGON (" + p.substr(8) + ")";
             }},
        Kind{"tracks", wkbMultiLineString, false, track}, Kind{"posts", wkbPoint, true, post}}) {
    SCOPED_TRACE(kind.name);
    QTemporaryDir dir;
    const std::string path = str(dir.filePath(QStringLiteral("layer.fgb")));
    writeFgb(path, kind.type, kind.index, kind.wkt);
    // Read whole: directly. With a feature cap: through GDAL's column stream.
    const Record direct(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 0, 0, 0));
    const Record gdal(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 1'000'000'000, 0, 0));
    ASSERT_TRUE(direct);
    ASSERT_TRUE(gdal);
    // GDAL does not write the features without geometry.
    EXPECT_EQ(gdal->feature_count, uint64_t(kFeatures - 52));
    EXPECT_EQ(decodeDirectly(path), gdal->feature_count);
    EXPECT_EQ(direct->feature_count, gdal->feature_count);
    EXPECT_EQ(direct->total_feature_count, gdal->total_feature_count);
    EXPECT_EQ(direct->truncated, 0);
    EXPECT_EQ(direct->unreadable_feature_count, gdal->unreadable_feature_count);
    EXPECT_EQ(direct->geometry_kind, gdal->geometry_kind);
    EXPECT_EQ(direct->vertex_count, gdal->vertex_count);
    EXPECT_EQ(direct->ring_count, gdal->ring_count);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(direct->bounds[k], gdal->bounds[k]);
    EXPECT_NEAR(direct->geodesic_area_m2, gdal->geodesic_area_m2, gdal->geodesic_area_m2 * 1e-12);
    expectSameFeatures(*direct, *gdal, gdal->feature_count);
    expectWhatGdalReads(path, *direct);
  }
}

// What the direct reader cannot trust it leaves to GDAL: a file cut inside a feature (a copy
// interrupted, a disk full) is read up to the cut and says it is partial; an index that places
// a feature where none starts is not followed.
TEST(FlatGeobufDirect, WhatItCannotTrustIsReadThroughGdal) {
  QTemporaryDir dir;
  const std::string path = str(dir.filePath(QStringLiteral("whole.fgb")));
  writeFgb(path, wkbUnknown, true, parcel);
  const Record whole(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, 0, 0, 0));
  ASSERT_TRUE(whole);
  const std::optional<mivo::FgbLayout> layout = mivo::fgbLayout(mivo::FgbFile(path));
  ASSERT_TRUE(layout && layout->leavesAt > 0);

  const std::string cut = str(dir.filePath(QStringLiteral("cut.fgb")));
  QFile::copy(QString::fromStdString(path), QString::fromStdString(cut));
  {
    QFile file(QString::fromStdString(cut));
    ASSERT_TRUE(file.resize(file.size() * 3 / 5));
  }
  EXPECT_THROW(decodeDirectly(cut), mivo::FgbNotDirect);
  const Record partial(mivo_load_vector_compact_ex(cut.c_str(), 0, 4326, 0, 0, 0));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->truncated, 1);
  EXPECT_EQ(partial->total_feature_count, whole->feature_count);
  EXPECT_GT(partial->feature_count, whole->feature_count / 2);
  EXPECT_LT(partial->feature_count, whole->feature_count);
  expectSameFeatures(*whole, *partial, partial->feature_count);

  const std::string misplaced = str(dir.filePath(QStringLiteral("misplaced.fgb")));
  QFile::copy(QString::fromStdString(path), QString::fromStdString(misplaced));
  {
    QFile file(QString::fromStdString(misplaced));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 at = qint64(layout->leavesAt + 2048 * 40 + 32);  // the third run's first feature
    ASSERT_TRUE(file.seek(at));
    uint64_t offset = 0;
    ASSERT_EQ(file.read(reinterpret_cast<char*>(&offset), 8), 8);
    offset += 4;
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(&offset), 8), 8);
  }
  const Record read(mivo_load_vector_compact_ex(misplaced.c_str(), 0, 4326, 0, 0, 0));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->truncated, 0);
  EXPECT_EQ(read->feature_count, whole->feature_count);
  expectSameFeatures(*whole, *read, whole->feature_count);
}

}  // namespace
}  // namespace terrakit::test
