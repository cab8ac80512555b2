// Export of a loaded layer's flat arrays through the binding. GDAL is the oracle: the same
// source translated by GDAL itself (what ogr2ogr does, with the options the engine uses) must
// read back exactly like the engine's file, field types, nulls and every vertex bit for bit.
#include <cpl_conv.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/async/task_feedback.h"
#include "core/mivo/compact_vector.h"
#include "engine_test_util.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::engine;

// ---- the source: twelve parcels in CGCS2000 3-degree zone 39 (EPSG:4527) -----------------------

constexpr int kFeatures = 12;

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// A square ring at (x, y) with a side of `s` metres, closed.
std::string ring(double x, double y, double s) {
  return "(" + num(x) + " " + num(y) + "," + num(x + s) + " " + num(y) + "," + num(x + s) + " " +
         num(y + s) + "," + num(x) + " " + num(y + s) + "," + num(x) + " " + num(y) + ")";
}

// Whole-metre corners (3300450 is one a WGS 84 round trip moves) and corners with every digit
// of a double; one parcel with a hole, one of two parts.
std::string parcelWkt(int i) {
  const double x = 39500000.0 + 1000.0 * i + (i % 2 ? 0.123456789012 * i : 0.0);
  const double y = 3300450.0 + (i % 3 ? 0.987654321098 * i : 0.0);
  if (i == 4)
    return "MULTIPOLYGON ((" + ring(x, y, 400) + "," + ring(x + 100.25, y + 100.75, 50) + "))";
  if (i == 7)
    return "MULTIPOLYGON ((" + ring(x, y, 200) + "),(" + ring(x + 300, y + 300.5, 90) + "))";
  return "MULTIPOLYGON ((" + ring(x, y, 250 + i) + "))";
}

struct SourceValues {
  std::vector<std::string> texts;  // kept alive for the specs' pointers
  std::vector<std::vector<const char*>> rows;
};

// Names, a real area, whole numbers of both widths and a date; row 2 holds nulls everywhere and
// row 5 the text "null" as a genuine name.
const SourceValues& sourceValues() {
  static const SourceValues v = [] {
    SourceValues out;
    out.texts.reserve(kFeatures * 5);
    for (int i = 0; i < kFeatures; ++i) {
      out.texts.push_back(i == 5 ? "null" : "甲地块" + std::to_string(i));
      out.texts.push_back(num(1234.5678901234567 * (i + 1) / 3.0));
      out.texts.push_back(std::to_string(7 * i - 20));
      out.texts.push_back(std::to_string(5000000000LL + i));
      out.texts.push_back("2024/05/" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1));
    }
    for (int i = 0; i < kFeatures; ++i) {
      std::vector<const char*> row;
      for (int k = 0; k < 5; ++k) row.push_back(i == 2 ? nullptr : out.texts[5 * i + k].c_str());
      out.rows.push_back(row);
    }
    return out;
  }();
  return v;
}

// `layer` written as `<stem>.<ext>` in `dir` by GDAL's `driver` (shapefiles in UTF-8).
QString writeLayerFile(const test::TempDir& dir, const QString& stem, const char* driver,
                       const char* ext, const test::FixtureLayer& layer) {
  const QString path = dir.file(stem + QLatin1Char('.') + QLatin1String(ext));
  std::string error;
  const std::vector<std::string> options = std::string(driver) == "ESRI Shapefile"
                                               ? std::vector<std::string>{"ENCODING=UTF-8"}
                                               : std::vector<std::string>{};
  EXPECT_TRUE(test::writeFixture(path, driver, {layer}, &error, options)) << driver << error;
  return path;
}

QString writeSource(const test::TempDir& dir, const char* driver, const char* ext) {
  test::FixtureLayer layer;
  layer.name = "地块";
  layer.epsg = 4527;
  layer.geometryType = wkbMultiPolygon;
  layer.fields = {{"名称", OFTString},
                  {"面积", OFTReal},
                  {"编号", OFTInteger},
                  {"大编号", OFTInteger64},
                  {"日期", OFTDate}};
  for (int i = 0; i < kFeatures; ++i) {
    test::FixtureFeature f{parcelWkt(i), {}};
    for (const char* v : sourceValues().rows[size_t(i)])
      f.values.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    layer.features.push_back(std::move(f));
  }
  return writeLayerFile(dir, QStringLiteral("源地块"), driver, ext, layer);
}

// The layer as the map holds it after loading: WGS 84 doubles, records as texts, its file.
VectorExportLayer loaded(const QString& path) {
  const CompactVector cv = engine().loadVectorCompact(path, 0, 4326);
  VectorExportLayer l;
  l.lngLat = cv.xy;
  l.ringCounts = cv.ringCounts;
  l.ringHoles = cv.ringHoles;
  l.featureRingOffsets = cv.featureRingOffsets;
  l.geometryKind = 2;
  l.fieldNames = cv.fieldNames;
  l.attrs = cv.attrs;
  l.sourcePath = path;
  l.sourceLayer = 0;
  l.sourceFids = cv.srcFid;
  return l;
}

// ---- reading back
// ---------------------------------------------------------------------------------

void collectVertices(OGRGeometryH g, std::vector<double>& out) {
  if (!g) return;
  const int parts = OGR_G_GetGeometryCount(g);
  if (parts > 0) {
    for (int i = 0; i < parts; ++i) collectVertices(OGR_G_GetGeometryRef(g, i), out);
    return;
  }
  for (int i = 0; i < OGR_G_GetPointCount(g); ++i) {
    out.push_back(OGR_G_GetX(g, i));
    out.push_back(OGR_G_GetY(g, i));
  }
}

struct ReadField {
  std::string name;
  OGRFieldType type;
  OGRFieldSubType subtype;
};

struct ReadFeature {
  std::vector<std::optional<std::string>> values;  // none: null
  std::vector<double> reals;                       // per field, for Real fields
  std::vector<double> vertices;
};

struct ReadLayer {
  bool opened = false;
  std::vector<ReadField> fields;
  std::vector<ReadFeature> features;
  int epsg = 0;
  bool hasCrs = false;
};

ReadLayer readBack(const QString& path) {
  ReadLayer out;
  test::GdalDataset ds = test::openForReading(path);
  if (!ds) return out;
  out.opened = true;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, i);
    out.fields.push_back({OGR_Fld_GetNameRef(f), OGR_Fld_GetType(f), OGR_Fld_GetSubType(f)});
  }
  if (OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(layer)) {
    out.hasCrs = true;
    OGRSpatialReferenceH copy = OSRClone(srs);
    if (OSRAutoIdentifyEPSG(copy) == OGRERR_NONE || OSRGetAuthorityCode(copy, nullptr)) {
      const char* code = OSRGetAuthorityCode(copy, nullptr);
      out.epsg = code ? std::atoi(code) : 0;
    }
    OSRDestroySpatialReference(copy);
  }
  OGR_L_ResetReading(layer);
  while (OGRFeatureH raw = OGR_L_GetNextFeature(layer)) {
    test::OgrFeature f(raw);
    ReadFeature rf;
    for (int i = 0; i < int(out.fields.size()); ++i) {
      const bool set = OGR_F_IsFieldSetAndNotNull(raw, i);
      rf.values.push_back(set ? std::optional<std::string>(OGR_F_GetFieldAsString(raw, i))
                              : std::nullopt);
      rf.reals.push_back(
          set && out.fields[size_t(i)].type == OFTReal ? OGR_F_GetFieldAsDouble(raw, i) : 0.0);
    }
    collectVertices(OGR_F_GetGeometryRef(raw), rf.vertices);
    out.features.push_back(std::move(rf));
  }
  return out;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Every vertex of the layer as (x, y) bit patterns, sorted: drivers may store features in
// another order (a spatial index) and rings the other way round (shapefiles).
std::vector<std::pair<uint64_t, uint64_t>> vertexBits(const ReadLayer& layer) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const ReadFeature& f : layer.features) {
    for (size_t k = 0; k + 1 < f.vertices.size(); k += 2) {
      uint64_t x, y;
      std::memcpy(&x, &f.vertices[k], 8);
      std::memcpy(&y, &f.vertices[k + 1], 8);
      out.emplace_back(x, y);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What GDAL itself writes from the source with the options the engine uses for the driver.
// `promote`: a shapefile's polygon layer holds multi-parts too, which GDAL copies into a
// polygon layer that stricter formats refuse; the engine then writes multi-polygons.
QString oracle(const QString& source, const QString& out, const char* driver, const char* tSrs,
               bool promote = false) {
  const std::string stem = QFileInfo(out).completeBaseName().toStdString();
  std::vector<std::string> args = {"-f", driver, "-nln", stem};
  if (tSrs) args.insert(args.end(), {"-t_srs", tSrs});
  const std::string d(driver);
  if (promote || d == "ESRI Shapefile") args.insert(args.end(), {"-nlt", "PROMOTE_TO_MULTI"});
  if (d == "ESRI Shapefile") args.insert(args.end(), {"-lco", "ENCODING=UTF-8"});
  if (d == "CSV") args.insert(args.end(), {"-lco", "GEOMETRY=AS_WKT", "-lco", "CREATE_CSVT=YES"});
  if (d == "GeoJSON") args.insert(args.end(), {"-lco", "SIGNIFICANT_FIGURES=17"});
  if (d == "MapInfo File") args.insert(args.end(), {"-lco", "ENCODING=CP936"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GDALVectorTranslateOptions* options = GDALVectorTranslateOptionsNew(argv.data(), nullptr);
  test::GdalDataset src = test::openForReading(source);
  GDALDatasetH sources[] = {src.get()};
  CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", "17");
  CPLPushErrorHandler(CPLQuietErrorHandler);  // DXF refuses fields it has no columns for
  GDALDatasetH written =
      GDALVectorTranslate(out.toUtf8().constData(), nullptr, 1, sources, options, nullptr);
  CPLPopErrorHandler();
  CPLSetThreadLocalConfigOption("OGR_WKT_PRECISION", nullptr);
  GDALVectorTranslateOptionsFree(options);
  EXPECT_NE(written, nullptr) << driver;
  if (written) GDALClose(written);
  return out;
}

struct Format {
  const char* driver;
  const char* ext;
  bool exactCoordinates;  // holds float64 coordinates as they are
};

const Format kFormats[] = {
    {"GeoJSON", "geojson", true}, {"ESRI Shapefile", "shp", true}, {"GPKG", "gpkg", true},
    {"KML", "kml", false},        {"FlatGeobuf", "fgb", true},     {"CSV", "csv", true},
    {"DXF", "dxf", false},        {"GML", "gml", false},           {"MapInfo File", "tab", false},
};

// `namesOf`: where GDAL's own writer mangles the field names (MapInfo), the names the source
// has, which the engine keeps; `vertexTolerance` > 0: where the format rounds vertices to its
// own grid, how far from GDAL's a vertex of ours may be.
void expectSameAsOracle(const ReadLayer& ours, const ReadLayer& theirs,
                        const ReadLayer* namesOf = nullptr, double vertexTolerance = 0) {
  ASSERT_TRUE(ours.opened);
  ASSERT_TRUE(theirs.opened);
  ASSERT_EQ(ours.fields.size(), theirs.fields.size());
  for (size_t i = 0; i < ours.fields.size(); ++i) {
    EXPECT_EQ(ours.fields[i].name, (namesOf ? *namesOf : theirs).fields[i].name);
    EXPECT_EQ(OGR_GetFieldTypeName(ours.fields[i].type),
              OGR_GetFieldTypeName(theirs.fields[i].type))
        << ours.fields[i].name;
    EXPECT_EQ(ours.fields[i].subtype, theirs.fields[i].subtype) << ours.fields[i].name;
  }
  ASSERT_EQ(ours.features.size(), theirs.features.size());
  for (size_t f = 0; f < ours.features.size(); ++f) {
    SCOPED_TRACE(f);
    EXPECT_EQ(ours.features[f].values, theirs.features[f].values);
    EXPECT_TRUE(sameBits(ours.features[f].reals, theirs.features[f].reals));
    if (vertexTolerance > 0) {
      ASSERT_EQ(ours.features[f].vertices.size(), theirs.features[f].vertices.size());
      for (size_t k = 0; k < ours.features[f].vertices.size(); ++k)
        EXPECT_NEAR(ours.features[f].vertices[k], theirs.features[f].vertices[k], vertexTolerance);
    } else {
      EXPECT_TRUE(sameBits(ours.features[f].vertices, theirs.features[f].vertices));
    }
  }
  EXPECT_EQ(ours.hasCrs, theirs.hasCrs);
  EXPECT_EQ(ours.epsg, theirs.epsg);
}

class EngineLayerExport : public ::testing::TestWithParam<const char*> {};

// For both kinds of source, every format: what the engine writes from the loaded layer reads
// back exactly as GDAL's own translation of the source.
TEST_P(EngineLayerExport, RoundTripOfEveryFormatMatchesGdalsOwnTranslation) {
  test::registerGdal();
  const std::string sourceDriver = GetParam();
  test::TempDir dir;
  const QString source =
      writeSource(dir, sourceDriver.c_str(), sourceDriver == "GPKG" ? "gpkg" : "shp");
  const ReadLayer original = readBack(source);
  ASSERT_EQ(original.features.size(), size_t(kFeatures));
  const VectorExportLayer layer = loaded(source);
  ASSERT_EQ(layer.featureCount(), kFeatures);
  // Loading into WGS 84 and back would move them: the test means something.
  ASSERT_NE(engine().transformWkt(
                engine().transformWkt(QStringLiteral("POINT (39500000 3300450)"), 4527, 4326), 4326,
                4527),
            QStringLiteral("POINT (39500000 3300450)"));

  for (const Format& format : kFormats) {
    SCOPED_TRACE(format.driver);
    // The same file name in two folders: some formats write it into the data (GML ids).
    QDir(dir.path()).mkpath(QStringLiteral("ours/") + QLatin1String(format.ext));
    QDir(dir.path()).mkpath(QStringLiteral("gdal/") + QLatin1String(format.ext));
    const QString ours = dir.file(QStringLiteral("ours/%1/导出.%1").arg(QLatin1String(format.ext)));
    const QString theirs =
        dir.file(QStringLiteral("gdal/%1/导出.%1").arg(QLatin1String(format.ext)));
    ASSERT_EQ(engine().exportVectorLayer(layer, ours, QLatin1String(format.driver),
                                         QStringLiteral("EPSG:4527")),
              0);
    oracle(source, theirs, format.driver, nullptr, sourceDriver == "ESRI Shapefile");
    const ReadLayer mine = readBack(ours);
    // MapInfo: GDAL's own writer mangles the Chinese names and rounds to its default bounds'
    // centimetres; the engine keeps the names and every vertex within a millimetre.
    const bool mapInfo = std::string(format.driver) == "MapInfo File";
    expectSameAsOracle(mine, readBack(theirs), mapInfo ? &original : nullptr, mapInfo ? 0.02 : 0);
    if (mapInfo) {
      for (size_t f = 0; f < mine.features.size(); ++f) {
        const std::vector<double>& v = mine.features[f].vertices;
        ASSERT_EQ(v.size(), original.features[f].vertices.size());
        for (size_t k = 0; k < v.size(); ++k)
          EXPECT_NEAR(v[k], original.features[f].vertices[k], 1e-3) << "feature " << f;
      }
    }
    // Where the format holds float64 coordinates, every vertex is the source's, bit for bit.
    if (format.exactCoordinates) {
      EXPECT_TRUE(vertexBits(mine) == vertexBits(original));
    }
  }

  // The types the issue saw lost: the area stays Real, nulls stay null, and a name that is the
  // text "null" stays that text.
  const QString gpkg = dir.file(QStringLiteral("ours/gpkg/导出.gpkg"));
  const ReadLayer written = readBack(gpkg);
  ASSERT_EQ(written.fields.size(), 5u);
  EXPECT_EQ(written.fields[1].type, OFTReal);
  EXPECT_EQ(written.fields[2].type, OFTInteger);
  EXPECT_EQ(written.fields[3].type, OFTInteger64);
  EXPECT_EQ(written.fields[4].type, OFTDate);
  EXPECT_EQ(written.epsg, 4527);
  for (const auto& v : written.features[2].values) {
    EXPECT_FALSE(v.has_value());
  }
  EXPECT_EQ(written.features[5].values[0], std::optional<std::string>("null"));
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineLayerExport, ::testing::Values("GPKG", "ESRI Shapefile"));

TEST(EngineLayerExportCrs, AnotherCrsIsReachedFromTheSourceCoordinatesDirectly) {
  test::registerGdal();
  test::TempDir dir;
  const QString source = writeSource(dir, "GPKG", "gpkg");
  const VectorExportLayer layer = loaded(source);
  const QString ours = dir.file(QStringLiteral("wgs84.gpkg"));
  ASSERT_EQ(
      engine().exportVectorLayer(layer, ours, QStringLiteral("GPKG"), QStringLiteral("EPSG:4326")),
      0);
  expectSameAsOracle(
      readBack(ours),
      readBack(oracle(source, dir.file(QStringLiteral("oracle.gpkg")), "GPKG", "EPSG:4326")));
}

TEST(EngineLayerExportEdits, OnlyMovedVerticesAreReprojectedAndTheRestKeepTheirBits) {
  test::registerGdal();
  test::TempDir dir;
  const QString source = writeSource(dir, "GPKG", "gpkg");
  const ReadLayer original = readBack(source);
  VectorExportLayer layer = loaded(source);
  // An edit moved the first vertex of feature 3 (and the closing one with it) by 1e-6°; an
  // applied edit session leaves no feature ids behind.
  const quint32 ring = layer.featureRingOffsets[3];
  quint32 v0 = 0;
  for (quint32 r = 0; r < ring; ++r) v0 += layer.ringCounts[r];
  const quint32 last = v0 + layer.ringCounts[ring] - 1;
  layer.lngLat[2 * v0] += 1e-6;
  layer.lngLat[2 * last] += 1e-6;
  layer.sourceFids.clear();
  const QString ours = dir.file(QStringLiteral("edited.gpkg"));
  ASSERT_EQ(
      engine().exportVectorLayer(layer, ours, QStringLiteral("GPKG"), QStringLiteral("EPSG:4527")),
      0);
  const ReadLayer written = readBack(ours);
  ASSERT_EQ(written.features.size(), size_t(kFeatures));
  for (int f = 0; f < kFeatures; ++f) {
    const auto& mine = written.features[size_t(f)].vertices;
    const auto& was = original.features[size_t(f)].vertices;
    if (f != 3) {
      EXPECT_TRUE(sameBits(mine, was)) << "feature " << f;
      continue;
    }
    ASSERT_EQ(mine.size(), was.size());
    // 1e-6° of longitude is about 0.1 m here; every vertex the edit left is the source's.
    EXPECT_NEAR(mine[0], was[0] + 0.1, 0.02);
    EXPECT_NEAR(mine[1], was[1], 0.02);
    EXPECT_TRUE(sameBits({mine.begin() + 2, mine.end() - 2}, {was.begin() + 2, was.end() - 2}));
    EXPECT_EQ(mine[0], mine[mine.size() - 2]);
  }
  // Without the feature ids the read's "null" cannot be told from the text "null".
  EXPECT_FALSE(written.features[5].values[0].has_value());
  EXPECT_EQ(written.features[4].values[0], std::optional<std::string>("甲地块4"));
}

// ---- unchanged, edited, deleted and added features in one export -----------------------------

// Parcels of the same shapes in longitude/latitude (EPSG:4326), with every digit of a double;
// with `z`, each vertex has a height of its own.
std::string lngLatParcelWkt(int i, bool z) {
  const double x = 116.123456789012345 + 0.01 * i + 1e-9 * i;
  const double y = 39.987654321098765 + 0.003 * (i % 4);
  const double s = 0.002 + 1e-5 * i;
  auto ring = [&](double x0, double y0, double side) {
    std::string out = "(";
    const double pts[5][2] = {
        {x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
    for (int k = 0; k < 5; ++k) {
      if (k) out += ',';
      out += num(pts[k][0]) + " " + num(pts[k][1]);
      if (z) out += " " + num(k == 4 ? 10.5 + i : 10.5 + i + 0.25 * k);
    }
    return out + ")";
  };
  const std::string head = z ? "MULTIPOLYGON Z (" : "MULTIPOLYGON (";
  if (i == 4) return head + "(" + ring(x, y, s) + "," + ring(x + s / 4, y + s / 4, s / 8) + "))";
  if (i == 7) return head + "(" + ring(x, y, s) + "),(" + ring(x + 2 * s, y + 2 * s, s / 3) + "))";
  return head + "(" + ring(x, y, s) + "))";
}

QString writeLngLatSource(const test::TempDir& dir, const char* driver, const char* ext, bool z) {
  test::FixtureLayer layer;
  layer.name = "地块";
  layer.epsg = 4326;
  layer.geometryType = z ? wkbMultiPolygon25D : wkbMultiPolygon;
  layer.fields = {{"名称", OFTString}, {"面积", OFTReal}};
  for (int i = 0; i < kFeatures; ++i) {
    const auto& row = sourceValues().rows[size_t(i)];
    test::FixtureFeature f{lngLatParcelWkt(i, z), {}};
    for (int k = 0; k < 2; ++k)
      f.values.push_back(row[size_t(k)] ? std::optional<std::string>(row[size_t(k)])
                                        : std::nullopt);
    layer.features.push_back(std::move(f));
  }
  return writeLayerFile(dir, QStringLiteral("经纬度地块"), driver, ext, layer);
}

// The loaded layer without feature `f`, as deleting it in an edit session leaves it.
void removeFeature(VectorExportLayer& l, int f) {
  const quint32 r0 = l.featureRingOffsets[f], r1 = l.featureRingOffsets[f + 1];
  quint32 v0 = 0, v1 = 0;
  for (quint32 r = 0; r < r1; ++r) (r < r0 ? v0 : v1) += l.ringCounts[r];
  v1 += v0;
  l.lngLat.remove(2 * v0, 2 * (v1 - v0));
  l.ringCounts.remove(r0, r1 - r0);
  if (!l.ringHoles.isEmpty()) l.ringHoles.remove(r0, r1 - r0);
  l.featureRingOffsets.remove(f);
  for (qsizetype k = f; k < l.featureRingOffsets.size(); ++k) l.featureRingOffsets[k] -= r1 - r0;
  l.attrs.remove(f);
  if (!l.sourceFids.isEmpty()) l.sourceFids.remove(f);
}

// Sorted vertex bits of one feature: shapefiles turn rings round.
std::vector<std::pair<uint64_t, uint64_t>> featureBits(const std::vector<double>& vertices) {
  ReadLayer one;
  one.features.push_back({{}, {}, vertices});
  return vertexBits(one);
}

struct EditedExportCase {
  const char* sourceDriver;
  const char* sourceExt;
  bool lngLat;  // a source in EPSG:4326, else in EPSG:4527
  bool z;       // the source has heights
};

// The engine writes what the layer holds now: each unchanged feature with the source's own
// vertices (and heights), the edited one as edited, the deleted one not at all, the added one
// from its longitude/latitude; every value as it was, the text "null" included; and the
// export counts the features it wrote as the layer's, not the source's.
TEST(EngineLayerExportEdits, UnchangedEditedDeletedAndAddedFeaturesInOneExport) {
  test::registerGdal();
  const EditedExportCase cases[] = {{"GPKG", "gpkg", true, false},
                                    {"ESRI Shapefile", "shp", true, false},
                                    {"GPKG", "gpkg", true, true},
                                    {"GPKG", "gpkg", false, false}};
  const Format targets[] = {{"GPKG", "gpkg", true}, {"ESRI Shapefile", "shp", true}};
  for (const EditedExportCase& c : cases) {
    SCOPED_TRACE(std::string(c.sourceDriver) + (c.lngLat ? " 4326" : " 4527") +
                 (c.z ? " with heights" : ""));
    test::TempDir dir;
    const QString source = c.lngLat ? writeLngLatSource(dir, c.sourceDriver, c.sourceExt, c.z)
                                    : writeSource(dir, c.sourceDriver, c.sourceExt);
    const ReadLayer original = readBack(source);
    ASSERT_EQ(original.features.size(), size_t(kFeatures));
    VectorExportLayer layer = loaded(source);
    // Feature 3's first vertex (and the closing one) moved by 1e-6°.
    quint32 v0 = 0;
    for (quint32 r = 0; r < layer.featureRingOffsets[3]; ++r) v0 += layer.ringCounts[r];
    const quint32 last = v0 + layer.ringCounts[layer.featureRingOffsets[3]] - 1;
    layer.lngLat[2 * v0] += 1e-6;
    layer.lngLat[2 * last] += 1e-6;
    const Float64Array edited = layer.lngLat.mid(2 * v0, 2 * (last + 1 - v0));
    // Feature 6 deleted; a new feature after the rest, a copy of feature 0 moved north.
    removeFeature(layer, 6);
    const quint32 n0 = layer.ringCounts[0];
    for (quint32 k = 0; k < n0; ++k) {
      layer.lngLat << layer.lngLat[2 * k] << layer.lngLat[2 * k + 1] + 0.05;
    }
    layer.ringCounts << n0;
    if (!layer.ringHoles.isEmpty()) layer.ringHoles << 0;
    layer.featureRingOffsets << quint32(layer.ringCounts.size());
    AttrMap added = layer.attrs[0];
    added.insert(layer.fieldNames[0], QStringLiteral("新增地块"));
    layer.attrs << added;
    layer.sourceFids << -1;
    const Float64Array addedXy = layer.lngLat.mid(layer.lngLat.size() - 2 * n0);
    // Written features by source feature: 0-5, 7-11 and the added one.
    std::vector<int> from;
    for (int f = 0; f < kFeatures; ++f)
      if (f != 6) from.push_back(f);
    from.push_back(-1);

    for (const Format& target : targets) {
      SCOPED_TRACE(target.driver);
      const QString out = dir.file(
          QStringLiteral("导出_%1.%2").arg(QLatin1String(c.sourceExt), QLatin1String(target.ext)));
      ASSERT_EQ(engine().exportVectorLayer(
                    layer, out, QLatin1String(target.driver),
                    c.lngLat ? QStringLiteral("EPSG:4326") : QStringLiteral("EPSG:4527")),
                0);
      const ReadLayer written = readBack(out);
      ASSERT_EQ(written.features.size(), from.size());
      for (size_t k = 0; k < from.size(); ++k) {
        SCOPED_TRACE(k);
        const ReadFeature& mine = written.features[k];
        if (from[k] < 0) {
          EXPECT_EQ(mine.values[0], std::optional<std::string>("新增地块"));
          ASSERT_EQ(mine.vertices.size(), size_t(addedXy.size()));
          if (c.lngLat) {
            EXPECT_TRUE(featureBits(mine.vertices) ==
                        featureBits({addedXy.begin(), addedXy.end()}));
          }
          continue;
        }
        const ReadFeature& was = original.features[size_t(from[k])];
        EXPECT_EQ(mine.values[0], was.values[0]);
        // A shapefile's column holds the real to the digits of its width.
        ASSERT_EQ(mine.reals.size(), was.reals.size());
        EXPECT_NEAR(mine.reals[1], was.reals[1], 1e-9 * std::abs(was.reals[1]));
        EXPECT_EQ(mine.values[1].has_value(), was.values[1].has_value());
        if (from[k] != 3) {
          EXPECT_TRUE(featureBits(mine.vertices) == featureBits(was.vertices));
        } else if (c.lngLat) {
          ASSERT_EQ(mine.vertices.size(), was.vertices.size());
          EXPECT_TRUE(featureBits(mine.vertices) == featureBits({edited.begin(), edited.end()}));
        } else {
          EXPECT_FALSE(featureBits(mine.vertices) == featureBits(was.vertices));
        }
      }
      // Row 5 holds the text "null" as a genuine name, row 2 nulls.
      EXPECT_EQ(written.features[5].values[0], std::optional<std::string>("null"));
      EXPECT_FALSE(written.features[2].values[0].has_value());
      if (c.z) {
        // An unchanged feature keeps the heights loading left out of the layer.
        test::GdalDataset ds = test::openForReading(out);
        OGRLayerH l = GDALDatasetGetLayer(ds.get(), 0);
        test::OgrFeature f(OGR_L_GetFeature(l, target.driver == std::string("GPKG") ? 1 : 0));
        ASSERT_TRUE(f);
        OGRGeometryH g = OGR_F_GetGeometryRef(static_cast<OGRFeatureH>(f.get()));
        ASSERT_TRUE(g);
        EXPECT_TRUE(OGR_G_Is3D(g));
      }
    }
  }
}

TEST(EngineLayerExportNoSource, LayersMadeInMemoryAreWrittenFromWgs84AsText) {
  test::registerGdal();
  test::TempDir dir;
  const QString source = writeSource(dir, "GPKG", "gpkg");
  const ReadLayer original = readBack(source);
  VectorExportLayer layer = loaded(source);
  layer.sourcePath.reset();
  layer.sourceFids.clear();
  const QString ours = dir.file(QStringLiteral("result.gpkg"));
  ASSERT_EQ(
      engine().exportVectorLayer(layer, ours, QStringLiteral("GPKG"), QStringLiteral("EPSG:4527")),
      0);
  const ReadLayer written = readBack(ours);
  EXPECT_EQ(written.epsg, 4527);
  ASSERT_EQ(written.features.size(), size_t(kFeatures));
  EXPECT_EQ(written.fields[1].type, OFTString);  // no source to take the types from
  EXPECT_FALSE(written.features[2].values[1].has_value());
  for (int f = 0; f < kFeatures; ++f) {
    const auto& mine = written.features[size_t(f)].vertices;
    const auto& was = original.features[size_t(f)].vertices;
    ASSERT_EQ(mine.size(), was.size());
    for (size_t k = 0; k < mine.size(); ++k) EXPECT_NEAR(mine[k], was[k], 1e-6);
  }
}

TEST(EngineLayerExportInput, ArraysThatDoNotFitAreRefusedAndACancelKeepsTheOldFile) {
  test::registerGdal();
  test::TempDir dir;
  const QString source = writeSource(dir, "GPKG", "gpkg");
  const VectorExportLayer layer = loaded(source);
  const QString out = dir.file(QStringLiteral("out.gpkg"));

  VectorExportLayer broken = layer;
  broken.ringCounts[0] += 1000000;  // more vertices than there are
  EXPECT_EQ(
      engine().exportVectorLayer(broken, out, QStringLiteral("GPKG"), QStringLiteral("EPSG:4527")),
      -2);
  broken = layer;
  broken.featureRingOffsets.last() += 1;  // a ring past the last
  EXPECT_EQ(
      engine().exportVectorLayer(broken, out, QStringLiteral("GPKG"), QStringLiteral("EPSG:4527")),
      -2);
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_EQ(engine().exportVectorLayer(layer, out, QStringLiteral("PostgreSQL"),
                                       QStringLiteral("EPSG:4527")),
            -1);

  // A written file, then an export cancelled on its way: the file stays as it was, and no
  // staging folder is left.
  TaskFeedback progress;
  ASSERT_EQ(engine().exportVectorLayer(layer, out, QStringLiteral("GPKG"),
                                       QStringLiteral("EPSG:4527"), &progress),
            0);
  EXPECT_DOUBLE_EQ(progress.progress(), 1.0);
  const qint64 size = QFileInfo(out).size();
  VectorExportLayer half = layer;
  half.featureRingOffsets.resize(7);
  half.attrs.resize(6);
  half.sourceFids.resize(6);
  TaskFeedback cancelled;
  cancelled.cancel();
  EXPECT_EQ(engine().exportVectorLayer(half, out, QStringLiteral("GPKG"),
                                       QStringLiteral("EPSG:4527"), &cancelled),
            -4);
  EXPECT_EQ(QFileInfo(out).size(), size);
  EXPECT_EQ(readBack(out).features.size(), size_t(kFeatures));
  for (const QString& name :
       QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
    EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

// Every file and folder in `dir` (hidden ones too) with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& dir) {
  QMap<QString, QByteArray> out;
  for (const QString& name :
       QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    QFile f(QDir(dir).filePath(name));
    out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<not a file>"));
  }
  return out;
}

const char* kSeventhRefused =
    "第 7 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），未写出文件";

// A vertex that is not finite or lies beyond ±1e100 refuses the export in every format, in the
// source's CRS and reprojected alike, naming the feature; the file written before stays byte for
// byte and nothing appears beside it. Drivers took such a vertex as it came: GeoJSON wrote the
// feature without geometry, GeoPackage, FlatGeobuf, KML and DXF wrote "nan", MapInfo and GML
// moved the vertex to a made-up place, each with success.
TEST(EngineLayerExportPositions, ABadVertexIsRefusedByItsFeatureInEveryFormat) {
  test::registerGdal();
  test::TempDir sourceDir;
  const VectorExportLayer layer = loaded(writeSource(sourceDir, "GPKG", "gpkg"));
  const double inf = std::numeric_limits<double>::infinity();
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e305, -1e305};
  // The second vertex of the seventh feature.
  const qsizetype vertex = [&] {
    qsizetype v = 0;
    for (uint32_t r = 0; r < layer.featureRingOffsets[6]; ++r) v += layer.ringCounts[r];
    return v + 1;
  }();
  for (const Format& format : kFormats) {
    for (const char* crs : {"EPSG:4527", "EPSG:4326"}) {
      test::TempDir dir;
      const QString out = dir.file(QStringLiteral("out.") + QLatin1String(format.ext));
      ASSERT_EQ(
          engine().exportVectorLayer(layer, out, QLatin1String(format.driver), QLatin1String(crs)),
          0)
          << format.driver;
      const QMap<QString, QByteArray> before = contentsOf(dir.path());
      for (const double value : bad) {
        for (const int axis : {0, 1}) {
          SCOPED_TRACE(std::string(format.driver) + " " + crs + " " + std::to_string(value) +
                       (axis ? " as y" : " as x"));
          VectorExportLayer broken = layer;
          broken.lngLat[2 * vertex + axis] = value;
          EXPECT_EQ(engine().exportVectorLayer(broken, out, QLatin1String(format.driver),
                                               QLatin1String(crs)),
                    -6);
          EXPECT_EQ(engine().exportLastError().toStdString(), kSeventhRefused);
          EXPECT_EQ(contentsOf(dir.path()), before);
        }
      }
    }
  }
}

// A source geometry with a height far out of range goes to the writer in place of the arrays
// (which hold no heights): it is refused the same way.
TEST(EngineLayerExportPositions, ASourceHeightOutOfRangeIsRefused) {
  test::registerGdal();
  test::TempDir dir;
  test::FixtureLayer source;
  source.name = "heights";
  source.epsg = 4326;
  source.geometryType = wkbPoint25D;
  source.fields = {{"n", OFTInteger}};
  for (int i = 0; i < 8; ++i)
    source.features.push_back(
        {"POINT Z (" + num(116.1 + 0.01 * i) + " 39.9 " + (i == 6 ? "1e305" : "50") + ")",
         {std::to_string(i)}});
  const QString path = writeLayerFile(dir, QStringLiteral("heights"), "GPKG", "gpkg", source);
  const CompactVector cv = engine().loadVectorCompact(path, 0, 4326);
  VectorExportLayer layer;
  layer.lngLat = cv.xy;
  layer.ringCounts = cv.ringCounts;
  layer.featureRingOffsets = cv.featureRingOffsets;
  layer.geometryKind = 0;
  layer.fieldNames = cv.fieldNames;
  layer.attrs = cv.attrs;
  layer.sourcePath = path;
  layer.sourceLayer = 0;
  layer.sourceFids = cv.srcFid;
  ASSERT_EQ(layer.featureCount(), 8);
  const QString out = dir.file(QStringLiteral("out.geojson"));
  EXPECT_EQ(engine().exportVectorLayer(layer, out, QStringLiteral("GeoJSON"),
                                       QStringLiteral("EPSG:4326")),
            -6);
  EXPECT_EQ(engine().exportLastError().toStdString(), kSeventhRefused);
  EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
}  // namespace terrakit
