// Every engine entry that reads GeoJSON answers its failure for a position that is not two or
// three finite numbers within the engine's range, or that sits at the wrong depth: before
// GEOS's reader ran past the end of an empty position (a crash), the topology repairs took
// numbers far out of range on to GEOS's buffer (a crash), and the overlay left the feature
// out of its answer; the export wrote such a feature without its geometry, or with it mangled,
// and reported success. The bad feature comes second, after a good one, so that an answer made
// without it shows as an answer.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::engine;

struct BadGeometry {
  const char* name;
  std::string geometry;  // GeoJSON geometry object
};

// A square with `bad` put in as its third position.
std::string polygonWith(const char* bad) {
  return std::string(R"({"type":"Polygon","coordinates":[[[0,0],[4,0],)") + bad +
         R"(,[4,4],[0,4],[0,0]]]})";
}

std::vector<BadGeometry> badGeometries() {
  std::vector<BadGeometry> out;
  const std::vector<std::pair<const char*, const char*>> positions = {
      {"empty position", "[]"},
      {"one number", "[1]"},
      {"text for a number", R"([1,"a"])"},
      {"null for a number", "[null,2]"},
      {"y far below range", "[2,-1e305]"},
      {"x just beyond range", "[1.0000001e100,2]"},
      {"number beyond a double", "[1e400,2]"},
      {"four numbers", "[1,2,3,4]"},
      {"height beyond range", "[1,2,1e200]"},
      {"position nested one deeper", "[[1,2]]"},
      {"number for a position", "7"},
  };
  for (const auto& [name, p] : positions) out.push_back({name, polygonWith(p)});
  // The other geometry kinds go through the general reader.
  out.push_back(
      {"line with an empty position", R"({"type":"LineString","coordinates":[[0,0],[],[4,4]]})"});
  out.push_back(
      {"multipoint with an empty position", R"({"type":"MultiPoint","coordinates":[[0,0],[]]})"});
  out.push_back({"multipolygon with a far vertex",
                 R"({"type":"MultiPolygon","coordinates":[[[[0,0],[4,0],[4,-1e305],[0,0]]]]})"});
  out.push_back({"collection member with an empty position",
                 R"({"type":"GeometryCollection","geometries":[{"type":"LineString",)"
                 R"("coordinates":[[0,0],[]]}]})"});
  out.push_back(
      {"polygon one level short", R"({"type":"Polygon","coordinates":[[0,0],[4,0],[4,4],[0,0]]})"});
  out.push_back({"multipolygon one level short",
                 R"({"type":"MultiPolygon","coordinates":[[[0,0],[4,0],[4,4],[0,0]]]})"});
  out.push_back({"point as a list of positions", R"({"type":"Point","coordinates":[[1,2]]})"});
  return out;
}

const char* kSquare = R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]]]})";
const char* kMask =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"m":1},)"
    R"("geometry":{"type":"Polygon","coordinates":[[[1,1],[3,1],[3,3],[1,3],[1,1]]]}}]})";

// A good square, then the bad geometry.
std::string collectionWith(const std::string& bad) {
  return std::string(R"({"type":"FeatureCollection","features":[)") +
         R"({"type":"Feature","properties":{"n":0},"geometry":)" + kSquare + "}," +
         R"({"type":"Feature","properties":{"n":1},"geometry":)" + bad + "}]}";
}

// What an entry answered: refused (its failure value or error answer) or not, and the text.
struct Answer {
  bool refused;
  std::string text;
};

Answer nullMeansRefused(char* s) {
  Answer a{s == nullptr, s ? std::string(s) : std::string()};
  if (s) engine().api().mivo_free_string(s);
  return a;
}

// A topology repair refuses with {"error": ...}.
Answer errorMeansRefused(char* s) {
  Answer a = nullMeansRefused(s);
  if (!a.refused) a.refused = a.text.rfind(R"({"error":)", 0) == 0;
  return a;
}

// Files and folders in `dir`, hidden ones (an export's staging) included.
QStringList entriesOf(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The export refuses when it answers a status other than 0; it must then leave no file.
Answer exported(const std::string& fc) {
  test::TempDir dir;
  const int status =
      engine().exportVectorStr(QString::fromStdString(fc), dir.file(QStringLiteral("out.geojson")),
                               QStringLiteral("GeoJSON"), QStringLiteral("EPSG:4326"));
  if (status != 0) {
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty()) << entriesOf(dir.path()).join(u' ').toStdString();
  }
  return {status != 0, std::to_string(status) + " " + engine().exportLastError().toStdString()};
}

struct Entry {
  const char* name;
  std::function<Answer(const std::string& fc, const std::string& geometry)> call;
};

// The export reads its collection through GDAL, not GEOS, and checks the positions itself;
// the SQL tables keep such a feature as a row without geometry (below).
std::vector<Entry> geoJsonEntries() {
  const auto& api = engine().api();
  return {
      {"export_vector_str", [](const std::string& fc, const std::string&) { return exported(fc); }},
      {"geom_from_geojson",
       [&api](const std::string&, const std::string& g) {
         return nullMeansRefused(api.mivo_geom_from_geojson(g.c_str()));
       }},
      {"clip_by_polygon_geojson (targets)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_clip_by_polygon_geojson(fc.c_str(), kMask));
       }},
      {"clip_by_polygon_geojson (mask)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_clip_by_polygon_geojson(kMask, fc.c_str()));
       }},
      {"erase_by_polygon_geojson (targets)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_erase_by_polygon_geojson(fc.c_str(), kMask));
       }},
      {"erase_by_polygon_geojson (eraser)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_erase_by_polygon_geojson(kMask, fc.c_str()));
       }},
      {"split_by_polygon_geojson (targets)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_split_by_polygon_geojson(fc.c_str(), kMask));
       }},
      {"split_by_polygon_geojson (splitter)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_split_by_polygon_geojson(kMask, fc.c_str()));
       }},
      {"merge_polygons_geojson",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_merge_polygons_geojson(fc.c_str()));
       }},
      {"overlay_layers_geojson (a)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_overlay_layers_geojson(fc.c_str(), kMask, "union"));
       }},
      {"overlay_layers_geojson (b)",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(
             api.mivo_overlay_layers_geojson(kMask, fc.c_str(), "intersection"));
       }},
      {"buffer_layer_geojson",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_buffer_layer_geojson(fc.c_str(), 10, 1, 1, 8, 5));
       }},
      {"detect_gaps_geojson",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_detect_gaps_geojson(fc.c_str(), 1e-5));
       }},
      {"detect_overlaps_geojson",
       [&api](const std::string& fc, const std::string&) {
         return nullMeansRefused(api.mivo_detect_overlaps_geojson(fc.c_str()));
       }},
      {"fix_gaps_geojson",
       [&api](const std::string& fc, const std::string&) {
         return errorMeansRefused(api.mivo_fix_gaps_geojson(fc.c_str(), R"({"tolerance":1})"));
       }},
      {"fix_overlaps_geojson",
       [&api](const std::string& fc, const std::string&) {
         return errorMeansRefused(api.mivo_fix_overlaps_geojson(fc.c_str()));
       }},
      {"fix_spikes_geojson",
       [&api](const std::string& fc, const std::string&) {
         return errorMeansRefused(api.mivo_fix_spikes_geojson(fc.c_str(), "{}"));
       }},
      {"fix_kinks_geojson",
       [&api](const std::string& fc, const std::string&) {
         return errorMeansRefused(api.mivo_fix_kinks_geojson(fc.c_str(), "{}"));
       }},
  };
}

TEST(EngineBadPositions, EveryGeoJsonEntryRefusesEachBadPosition) {
  const std::vector<Entry> entries = geoJsonEntries();
  for (const BadGeometry& bad : badGeometries()) {
    const std::string fc = collectionWith(bad.geometry);
    for (const Entry& e : entries) {
      SCOPED_TRACE(std::string(e.name) + " on " + bad.name + ": " + bad.geometry);
      const Answer a = e.call(fc, bad.geometry);
      EXPECT_TRUE(a.refused) << a.text.substr(0, 300);
    }
  }
}

// The same collections with the bad feature taken out are answered: what is refused above is
// the position, not the call.
TEST(EngineBadPositions, TheGoodFeatureAloneIsAnswered) {
  const std::string fc =
      std::string(R"({"type":"FeatureCollection","features":[{"type":"Feature",)") +
      R"("properties":{"n":0},"geometry":)" + kSquare + "}]}";
  for (const Entry& e : geoJsonEntries()) {
    SCOPED_TRACE(e.name);
    const Answer a = e.call(fc, kSquare);
    EXPECT_FALSE(a.refused) << a.text.substr(0, 300);
  }
}

// Positions that are fine keep being read: the range's own edge, the empty point (GEOS writes
// it as []), and a line among polygons.
TEST(EngineBadPositions, WorkablePositionsAreStillRead) {
  const auto& api = engine().api();
  for (const char* g :
       {R"({"type":"Point","coordinates":[]})",
        R"({"type":"LineString","coordinates":[[0,0],[1e100,-1e100]]})",
        R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]})"}) {
    SCOPED_TRACE(g);
    EXPECT_FALSE(nullMeansRefused(api.mivo_geom_from_geojson(g)).refused);
  }
  const std::string mixed =
      collectionWith(R"({"type":"LineString","coordinates":[[0,0],[2,2.5],[9,1]]})");
  EXPECT_FALSE(
      nullMeansRefused(api.mivo_overlay_layers_geojson(mixed.c_str(), kMask, "union")).refused);
  EXPECT_FALSE(nullMeansRefused(api.mivo_clip_by_polygon_geojson(mixed.c_str(), kMask)).refused);
}

// A registered SQL table keeps every feature as a row; one whose geometry has a bad position
// has no geometry there, as any geometry that cannot be read.
TEST(EngineBadPositions, SqlTablesHoldTheFeatureWithoutItsGeometry) {
  const auto& api = engine().api();
  for (const char* bad : {"[]", "[2,-1e305]", R"([1,"a"])", "[1,2,3,4]", "[[1,2]]"}) {
    SCOPED_TRACE(bad);
    const std::string fc = collectionWith(polygonWith(bad));
    ASSERT_EQ(api.mivo_sql_register("bad_positions", fc.c_str()), 0);
    const Answer a = nullMeansRefused(api.mivo_sql_query_readonly(
        "SELECT n, geom IS NULL AS none FROM bad_positions ORDER BY n", 10, 10000));
    ASSERT_FALSE(a.refused);
    EXPECT_EQ(Json::parse(a.text).at("rows"),
              Json::parse(R"([{"n":0,"none":0},{"n":1,"none":1}])"));
  }
}

// The repairs name the feature, in words the workbench shows under its failure title.
TEST(EngineBadPositions, RepairsNameTheFeatureWithTheBadPosition) {
  const auto& api = engine().api();
  const std::string fc = collectionWith(polygonWith("[2,-1e305]"));
  const Answer a = errorMeansRefused(api.mivo_fix_gaps_geojson(fc.c_str(), "{}"));
  ASSERT_TRUE(a.refused);
  const Json error = Json::parse(a.text);
  EXPECT_EQ(
      error.at("error").get<std::string>(),
      "第 2 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），图层未作修改");
}

const char* kRefusedWrite =
    "第 2 个要素的坐标无效（每个坐标须为 2 到 3 个数字，绝对值不超过 1e100），未写出文件";

// The export refuses the collection as a whole with -6 and names the feature, whatever the
// driver; the earlier file at the target stays as it was and nothing else appears beside it.
TEST(EngineBadPositions, ExportNamesTheFeatureAndKeepsTheEarlierFile) {
  const struct {
    const char* driver;
    const char* file;
  } targets[] = {{"GeoJSON", "out.geojson"}, {"ESRI Shapefile", "out.shp"}, {"GPKG", "out.gpkg"}};
  const std::string good = collectionWith(kSquare);
  for (const auto& t : targets) {
    test::TempDir dir;
    const QString path = dir.file(QLatin1String(t.file));
    ASSERT_EQ(engine().exportVectorStr(QString::fromStdString(good), path, QLatin1String(t.driver),
                                       QStringLiteral("EPSG:4326")),
              0);
    EXPECT_TRUE(engine().exportLastError().isEmpty());
    const QStringList before = entriesOf(dir.path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    for (const char* bad : {"[]", "[1]", "[2,-1e305]", "[1,2,3,4]"}) {
      SCOPED_TRACE(std::string(t.driver) + " " + bad);
      const std::string fc = collectionWith(polygonWith(bad));
      EXPECT_EQ(engine().exportVectorStr(QString::fromStdString(fc), path, QLatin1String(t.driver),
                                         QStringLiteral("EPSG:4326")),
                -6);
      EXPECT_EQ(engine().exportLastError().toStdString(), kRefusedWrite);
      EXPECT_EQ(entriesOf(dir.path()), before);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), bytes);
      file.close();
    }
  }
  // A lone Feature is the first feature; a member that is no feature at all is bad input.
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("one.geojson"));
  const std::string lone =
      std::string(R"({"type":"Feature","properties":{},"geometry":)") + polygonWith("[]") + "}";
  EXPECT_EQ(engine().exportVectorStr(QString::fromStdString(lone), path, QStringLiteral("GeoJSON"),
                                     QStringLiteral("EPSG:4326")),
            -6);
  EXPECT_TRUE(engine().exportLastError().startsWith(QStringLiteral("第 1 个要素的坐标无效")));
  const std::string notAFeature = std::string(R"({"type":"FeatureCollection","features":[7,)") +
                                  R"({"type":"Feature","properties":{},"geometry":)" + kSquare +
                                  "}]}";
  EXPECT_EQ(engine().exportVectorStr(QString::fromStdString(notAFeature), path,
                                     QStringLiteral("GeoJSON"), QStringLiteral("EPSG:4326")),
            -2);
  EXPECT_TRUE(engine().exportLastError().isEmpty());
  EXPECT_TRUE(entriesOf(dir.path()).isEmpty());
}

// Every file and folder in `dir` (hidden ones too) with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& dir) {
  QMap<QString, QByteArray> out;
  for (const QString& name : entriesOf(dir)) {
    QFile f(QDir(dir).filePath(name));
    out.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<not a file>"));
  }
  return out;
}

// GDAL reads type and member names in any case ("featurecollection", "polygon", "Coordinates",
// "GEOMETRY"), so the check reads them so too: such a collection with a far vertex, an empty
// position or four numbers is refused in every format, naming the feature, and the file written
// before stays byte for byte. Before, the check knew only the exact names and let it through:
// answer 0, with a null geometry or -1e305 in the file.
TEST(EngineBadPositions, ExportReadsTypeAndMemberNamesInAnyCase) {
  const struct {
    const char* driver;
    const char* file;
  } targets[] = {{"GeoJSON", "out.geojson"}, {"ESRI Shapefile", "out.shp"},
                 {"GPKG", "out.gpkg"},       {"KML", "out.kml"},
                 {"FlatGeobuf", "out.fgb"},  {"CSV", "out.csv"},
                 {"DXF", "out.dxf"},         {"GML", "out.gml"},
                 {"MapInfo File", "out.tab"}};
  // The collection's, the feature's and the geometry's names, and the bad position's place.
  const auto collection = [](const char* fc, const char* feature, const char* geometryKey,
                             const char* polygon, const char* coordinates, const char* bad) {
    const std::string square =
        R"({"type":"Polygon","coordinates":[[[0,0],[4,0],[4,4],[0,4],[0,0]]]})";
    return std::string(R"({"type":")") + fc + R"(","features":[{"type":")" + feature +
           R"(","properties":{"n":0},")" + geometryKey + R"(":)" + square + R"(},{"type":")" +
           feature + R"(","properties":{"n":1},")" + geometryKey + R"(":{"type":")" + polygon +
           R"(",")" + coordinates + R"(":[[[0,0],[4,0],)" + bad + R"(,[4,4],[0,4],[0,0]]]}}]})";
  };
  const std::vector<std::string> bad = {
      collection("featurecollection", "feature", "geometry", "polygon", "coordinates",
                 "[2,-1e305]"),
      collection("FeatureCollection", "Feature", "geometry", "polygon", "coordinates", "[]"),
      collection("FEATURECOLLECTION", "FEATURE", "GEOMETRY", "POLYGON", "COORDINATES", "[1,2,3,4]"),
      collection("FeatureCollection", "Feature", "Geometry", "Polygon", "Coordinates", "[1e305,2]"),
      collection("FeatureCollection", "Feature", "geometry", "multipolygon", "coordinates",
                 "[1,2]"),  // a multipolygon one level short
  };
  const std::string good =
      collection("featurecollection", "feature", "geometry", "polygon", "coordinates", "[4,2]");
  for (const auto& t : targets) {
    test::TempDir dir;
    const QString path = dir.file(QLatin1String(t.file));
    ASSERT_EQ(engine().exportVectorStr(QString::fromStdString(good), path, QLatin1String(t.driver),
                                       QStringLiteral("EPSG:4326")),
              0)
        << t.driver;
    const QMap<QString, QByteArray> before = contentsOf(dir.path());
    for (const std::string& fc : bad) {
      SCOPED_TRACE(std::string(t.driver) + " " + fc);
      EXPECT_EQ(engine().exportVectorStr(QString::fromStdString(fc), path, QLatin1String(t.driver),
                                         QStringLiteral("EPSG:4326")),
                -6);
      EXPECT_EQ(engine().exportLastError().toStdString(), kRefusedWrite);
      EXPECT_EQ(contentsOf(dir.path()), before);
    }
  }
  // Where two members could be the one a reader takes (names that differ in case), each is
  // checked; a lone geometry in lower case is the first feature.
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("one.geojson"));
  for (const char* text :
       {R"({"type":"point","coordinates":[1,2],"Coordinates":[1,1e305]})",
        R"({"type":"Feature","properties":{},"geometry":null,)"
        R"("Geometry":{"type":"point","coordinates":[1]}})",
        R"({"type":"Feature","geometry":{"type":"geometrycollection","GEOMETRIES":[)"
        R"({"type":"linestring","coordinates":[[0,0],[1]]}]}})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(engine().exportVectorStr(QString::fromUtf8(text), path, QStringLiteral("GeoJSON"),
                                       QStringLiteral("EPSG:4326")),
              -6);
    EXPECT_TRUE(engine().exportLastError().startsWith(QStringLiteral("第 1 个要素的坐标无效")));
  }
  EXPECT_TRUE(entriesOf(dir.path()).isEmpty());
}

// What a driver wrote, read back with GDAL: per feature its field "n", its vertex count (-1
// for a null geometry) and the type of its geometry.
struct WrittenFeature {
  int n;
  int vertices;
  bool operator==(const WrittenFeature&) const = default;
};

std::vector<WrittenFeature> writtenFeatures(const QString& path) {
  GDALAllRegister();
  std::vector<WrittenFeature> out;
  GDALDatasetH ds = GDALOpenEx(path.toUtf8().constData(), GDAL_OF_VECTOR | GDAL_OF_READONLY,
                               nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  const int field = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), "n");
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    int vertices = -1;
    if (g) {
      vertices = 0;
      // A polygon, or a multipolygon of one (a shapefile writes every polygon so).
      OGRGeometryH poly =
          OGR_G_GetGeometryCount(g) > 0 && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiPolygon
              ? OGR_G_GetGeometryRef(g, 0)
              : g;
      for (int r = 0; r < OGR_G_GetGeometryCount(poly); ++r)
        vertices += OGR_G_GetPointCount(OGR_G_GetGeometryRef(poly, r));
    }
    out.push_back({field >= 0 ? OGR_F_GetFieldAsInteger(f, field) : -1, vertices});
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

// A feature whose geometry is JSON null has no positions and is no bad input: it is written as
// a feature without geometry, beside the square with its five vertices and both fields.
TEST(EngineBadPositions, ExportKeepsANullGeometry) {
  const std::string fc = collectionWith("null");
  const struct {
    const char* driver;
    const char* file;
  } targets[] = {{"GeoJSON", "out.geojson"}, {"ESRI Shapefile", "out.shp"}, {"GPKG", "out.gpkg"}};
  for (const auto& t : targets) {
    SCOPED_TRACE(t.driver);
    test::TempDir dir;
    const QString path = dir.file(QLatin1String(t.file));
    ASSERT_EQ(engine().exportVectorStr(QString::fromStdString(fc), path, QLatin1String(t.driver),
                                       QStringLiteral("EPSG:4326")),
              0);
    EXPECT_TRUE(engine().exportLastError().isEmpty());
    EXPECT_EQ(writtenFeatures(path), (std::vector<WrittenFeature>{{0, 5}, {1, -1}}));
  }
}

// Bad WKT: every WKT entry answers its failure value.
TEST(EngineBadPositions, EveryWktEntryRefusesMalformedPositions) {
  const auto& api = engine().api();
  const char* sq = "POLYGON ((0 0, 4 0, 4 4, 0 4, 0 0))";
  const auto text = [](char* s) { return nullMeansRefused(s).refused; };
  const std::vector<std::pair<const char*, std::function<bool(const char*)>>> entries = {
      {"as_geojson", [&](const char* w) { return text(api.mivo_as_geojson(w)); }},
      {"make_valid", [&](const char* w) { return text(api.mivo_make_valid(w)); }},
      {"unary_union", [&](const char* w) { return text(api.mivo_unary_union(w)); }},
      {"convex_hull", [&](const char* w) { return text(api.mivo_convex_hull(w)); }},
      {"boundary", [&](const char* w) { return text(api.mivo_boundary(w)); }},
      {"extract_boundary", [&](const char* w) { return text(api.mivo_extract_boundary(w)); }},
      {"envelope", [&](const char* w) { return text(api.mivo_envelope(w)); }},
      {"centroid", [&](const char* w) { return text(api.mivo_centroid(w)); }},
      {"point_on_surface", [&](const char* w) { return text(api.mivo_point_on_surface(w)); }},
      {"simplify_preserve_topology",
       [&](const char* w) { return text(api.mivo_simplify_preserve_topology(w, 0.5)); }},
      {"clip_by_box", [&](const char* w) { return text(api.mivo_clip_by_box(w, 0, 0, 2, 2)); }},
      {"buffer", [&](const char* w) { return text(api.mivo_buffer(w, 1)); }},
      {"buffer_with_style",
       [&](const char* w) { return text(api.mivo_buffer_with_style(w, 1, 1, 8, 5)); }},
      {"buffer_with_style_ex",
       [&](const char* w) { return text(api.mivo_buffer_with_style_ex(w, 1, 1, 1, 8, 5)); }},
      {"geometry_type", [&](const char* w) { return text(api.mivo_geometry_type(w)); }},
      {"transform", [&](const char* w) { return text(api.mivo_transform(w, 4326, 3857)); }},
      {"intersection", [&](const char* w) { return text(api.mivo_intersection(w, sq)); }},
      {"union", [&](const char* w) { return text(api.mivo_union(sq, w)); }},
      {"difference", [&](const char* w) { return text(api.mivo_difference(w, sq)); }},
      {"sym_difference", [&](const char* w) { return text(api.mivo_sym_difference(sq, w)); }},
      {"shared_paths", [&](const char* w) { return text(api.mivo_shared_paths(w, sq)); }},
      {"geos_split_polygon",
       [&](const char* w) {
         return text(api.mivo_geos_split_polygon(w, "LINESTRING (2 -1, 2 5)"));
       }},
      {"geos_split_polygon (cutter)",
       [&](const char* w) { return text(api.mivo_geos_split_polygon(sq, w)); }},
      {"area", [&](const char* w) { return std::isnan(api.mivo_area(w)); }},
      {"geodesic_area", [&](const char* w) { return std::isnan(api.mivo_geodesic_area(w)); }},
      {"length", [&](const char* w) { return std::isnan(api.mivo_length(w)); }},
      {"distance", [&](const char* w) { return std::isnan(api.mivo_distance(w, sq)); }},
      {"is_valid", [&](const char* w) { return api.mivo_is_valid(w) < 0; }},
      {"npoints", [&](const char* w) { return api.mivo_npoints(w) < 0; }},
      {"intersects", [&](const char* w) { return api.mivo_intersects(w, sq) < 0; }},
      {"contains", [&](const char* w) { return api.mivo_contains(sq, w) < 0; }},
      {"within", [&](const char* w) { return api.mivo_within(w, sq) < 0; }},
      {"touches", [&](const char* w) { return api.mivo_touches(w, sq) < 0; }},
      {"crosses", [&](const char* w) { return api.mivo_crosses(w, sq) < 0; }},
      {"overlaps", [&](const char* w) { return api.mivo_overlaps(w, sq) < 0; }},
      {"equals", [&](const char* w) { return api.mivo_equals(w, sq) < 0; }},
      {"disjoint", [&](const char* w) { return api.mivo_disjoint(w, sq) < 0; }},
      {"covers", [&](const char* w) { return api.mivo_covers(w, sq) < 0; }},
      {"covered_by", [&](const char* w) { return api.mivo_covered_by(w, sq) < 0; }},
  };
  for (const char* wkt :
       {"POLYGON ((0 0, 4 0, , 4 4, 0 0))", "POLYGON ((0 0, 4 0, 1, 4 4, 0 0))",
        "POLYGON ((0 0, 4 0, 1 a, 4 4, 0 0))", "POINT (2 -1e305)",
        "POLYGON ((0 0, 4 0, nan 2, 4 4, 0 0))", "POINT (inf 2)", "POLYGON (0 0, 4 0, 4 4, 0 0)",
        "POLYGON (((0 0, 4 0, 4 4, 0 0)))", "LINESTRING (0 0, (1 2), 4 4)"}) {
    for (const auto& [name, refuses] : entries) {
      SCOPED_TRACE(std::string(name) + " on " + wkt);
      EXPECT_TRUE(refuses(wkt));
    }
  }
}

}  // namespace
}  // namespace terrakit
