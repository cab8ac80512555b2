// Boolean fields show the value each feature holds, whatever way the loader reads the layer.
#include <gtest/gtest.h>

#include <string>

#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

// Ids run from 0 to 39, so the null rule hits 7, 17, 27 and 37; 27 is also a multiple of 3, and
// null wins there.
constexpr int kFeatures = 40;

// Creates id first and flag second, because the feature writes below address them by index 0 and
// 1.
void writeFlags(const std::string& path, const char* driver) {
  GDALAllRegister();
  GDALDatasetH ds =
      GDALCreate(GDALGetDriverByName(driver), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "layer", nullptr, wkbPoint, nullptr);
  ASSERT_TRUE(layer);
  OGRFieldDefnH id = OGR_Fld_Create("id", OFTInteger);
  ASSERT_EQ(OGR_L_CreateField(layer, id, TRUE), OGRERR_NONE);
  OGR_Fld_Destroy(id);
  OGRFieldDefnH flag = OGR_Fld_Create("flag", OFTInteger);
  // Set before the field is created, since the layer keeps its own copy of the definition; the
  // stored type stays integer.
  OGR_Fld_SetSubType(flag, OFSTBoolean);
  ASSERT_EQ(OGR_L_CreateField(layer, flag, TRUE), OGRERR_NONE);
  OGR_Fld_Destroy(flag);
  for (int i = 0; i < kFeatures; ++i) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGR_F_SetFieldInteger(f, 0, i);
    if (i % 10 == 7) {
      OGR_F_SetFieldNull(f, 1);
    } else {
      OGR_F_SetFieldInteger(f, 1, i % 3 == 0);
    }
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, 110 + i * 0.01, 25);
    // The feature takes ownership of the geometry here, so destroying the feature frees both.
    OGR_F_SetGeometryDirectly(f, g);
    ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
    OGR_F_Destroy(f);
  }
  // Closing flushes the data set to disk, which must happen before the loader opens the path.
  GDALClose(ds);
}

TEST(BooleanFields, ShowTheValueEachFeatureHolds) {
  struct Case {
    const char* file;
    const char* driver;
    uint64_t cap;  // FlatGeobuf read whole is decoded directly; with a cap GDAL reads it
  };
  // The cap of 1000 exceeds the 40 features, so it changes the reading route without dropping
  // rows.
  for (const Case& c : {Case{"flags.gpkg", "GPKG", 0}, Case{"flags.fgb", "FlatGeobuf", 0},
                        Case{"flags.fgb", "FlatGeobuf", 1000}}) {
    SCOPED_TRACE(std::string(c.driver) + " cap " + std::to_string(c.cap));
    QTemporaryDir dir;
    const std::string path = str(dir.filePath(QString::fromUtf8(c.file)));
    writeFlags(path, c.driver);
    const Record r(mivo_load_vector_compact_ex(path.c_str(), 0, 4326, c.cap, 0, 0));
    ASSERT_TRUE(r);
    const Json attrs = attrsOf(*r)["attrs"];
    ASSERT_EQ(attrs.size(), size_t(kFeatures));
    for (const Json& row : attrs) {
      // The expected value comes from the row's own id, not its position, since FlatGeobuf's
      // spatial index can reorder features.
      const int i = row["id"].get<int>();
      if (i % 10 == 7) {
        EXPECT_TRUE(row["flag"].is_null()) << i;
      } else {
        EXPECT_EQ(row["flag"], Json(i % 3 == 0)) << i;
      }
    }
  }
}

}  // namespace
}  // namespace terrakit::test
