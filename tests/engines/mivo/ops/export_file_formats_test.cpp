// What an export writes reads right where users open it: a MapInfo file in the Simplified
// Chinese charset with every field name whole and every vertex within a millimetre, a CSV that
// a spreadsheet reads as UTF-8, and a FlatGeobuf file that either holds every feature or is
// refused with a reason. GDAL reads back what the engine wrote.
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/mivo/compact_vector.h"
#include "engine_test_util.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::collection;
using test::engine;
using test::feature;

// An unreadable or missing file gives an empty array and no failure of its own, so checks that
// look for content in the result fail in its place.
QByteArray bytesOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Seventeen significant digits are enough for a double to come back from its text unchanged, so
// the WKT built from this carries the exact coordinate. The longest such text, with sign, point
// and exponent, fits well inside the 40 bytes.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The vectors run in parallel: values[f][i] belongs to names[i], and points[f] to the same feature
// as values[f]. A null field is an empty optional, which keeps it apart from an empty text, and a
// feature without geometry has an empty points entry.
struct Read {
  bool opened = false;
  std::vector<std::string> names;
  std::vector<std::vector<std::optional<std::string>>> values;  // by feature
  std::vector<std::vector<double>> points;                      // x, y by feature
};

Read readBack(const QString& path) {
  Read out;
  test::GdalDataset ds = test::openForReading(path);
  // A file with no layer or with several counts as not opened, so a caller that asserts `opened`
  // also knows that the names and rows come from the file's single layer.
  if (!ds || GDALDatasetGetLayerCount(ds.get()) != 1) return out;
  out.opened = true;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
    out.names.emplace_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  OGR_L_ResetReading(layer);
  while (OGRFeatureH raw = OGR_L_GetNextFeature(layer)) {
    test::OgrFeature f(raw);
    std::vector<std::optional<std::string>> row;
    // OGR hands out an empty string for a null field too, so the null test has to come before the
    // text is read.
    for (int i = 0; i < int(out.names.size()); ++i)
      row.push_back(OGR_F_IsFieldSetAndNotNull(raw, i)
                        ? std::optional<std::string>(OGR_F_GetFieldAsString(raw, i))
                        : std::nullopt);
    out.values.push_back(std::move(row));
    std::vector<double> xy;
    // Reads the first vertex alone, which is the whole geometry of the points used here. The
    // geometry belongs to the feature, so its numbers are copied out while the feature is alive.
    if (OGRGeometryH g = OGR_F_GetGeometryRef(raw)) {
      xy.push_back(OGR_G_GetX(g, 0));
      xy.push_back(OGR_G_GetY(g, 0));
    }
    // Pushed even when empty, or the points of later features would slip out of step with their
    // rows.
    out.points.push_back(std::move(xy));
  }
  return out;
}

// ---- MapInfo ------------------------------------------------------------------------------------

// 20 characters: more than the 31 bytes (15 characters) a MapInfo field name holds.
const std::string kLongName = "森林资源二类调查小班蓄积量与生长量备注说";
// Fifteen characters of two bytes each take 30 bytes. A sixteenth would need 32, so the cut falls
// after the fifteenth and the 31st byte is not filled with half a character.
const std::string kLongNameWritten = "森林资源二类调查小班蓄积量与生";

// The order matters: the rows of kValues follow it, and the MapInfo test finds the long name by
// its place, the fifth field.
const std::vector<std::string> kNames = {"小班号",   "树种",    "林木所有权",
                                         "修建日期", kLongName, "code"};
// Same order as kNames, with the long name as the one difference. The file's field list is
// compared with this one as a whole.
const std::vector<std::string> kWrittenNames = {"小班号",   "树种",           "林木所有权",
                                                "修建日期", kLongNameWritten, "code"};
// Two parcels' points in CGCS2000 3-degree zone 39 (EPSG:4527), every digit of the first kept.
const double kPoints[2][2] = {{39500123.4567, 3300456.7891}, {39512345.6789, 3312345.9876}};
// The one empty text, in the second row under the long name, is written to the source as a null.
// The others mix Chinese text, full-width punctuation and plain ASCII.
const std::vector<std::vector<std::string>> kValues = {
    {"0101", "杉木", "集体", "2020年5月", "蓄积量偏低，需复查", "A-1"},
    {"0102", "马尾松", "国有（林场）", "2021年10月", "", "B"},
};

// The parcels' points as a GPKG in zone 39, the source a loaded layer links to.
QString writeZone39Source(const test::TempDir& dir) {
  test::FixtureLayer layer;
  layer.name = "小班";
  layer.epsg = 4527;
  layer.geometryType = wkbPoint;
  for (const std::string& n : kNames) layer.fields.push_back({n, OFTString});
  for (int f = 0; f < 2; ++f) {
    test::FixtureFeature feature{"POINT (" + num(kPoints[f][0]) + " " + num(kPoints[f][1]) + ")",
                                 {}};
    // An empty text becomes a null here, which is why the read-back comparison later treats null
    // and "" as equal.
    for (const std::string& v : kValues[size_t(f)])
      feature.values.push_back(v.empty() ? std::nullopt : std::optional<std::string>(v));
    layer.features.push_back(std::move(feature));
  }
  const QString path = dir.file(QStringLiteral("小班源.gpkg"));
  std::string error;
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and cannot stand in
  // a function that returns one. After a failure the path is still returned.
  EXPECT_TRUE(test::writeFixture(path, "GPKG", {layer}, &error)) << error;
  return path;
}

// Loads the file as WGS 84 longitude and latitude and keeps the link to it: path, layer number and
// feature ids. Through that link an export can take the source's own coordinates and not only the
// reprojected ones. The arrays are parallel, so they must all come from the same load.
VectorExportLayer loadedPoints(const QString& path) {
  const CompactVector cv = engine().loadVectorCompact(path, 0, 4326);
  VectorExportLayer l;
  l.lngLat = cv.xy;
  l.ringCounts = cv.ringCounts;
  l.ringHoles = cv.ringHoles;
  l.featureRingOffsets = cv.featureRingOffsets;
  l.geometryKind = 0;
  l.fieldNames = cv.fieldNames;
  l.attrs = cv.attrs;
  l.sourcePath = path;
  l.sourceLayer = 0;
  l.sourceFids = cv.srcFid;
  return l;
}

// The same parcels as a GeoJSON text in WGS 84, as the assistant hands them over.
QString asCollection(const VectorExportLayer& layer) {
  Json features = Json::array();
  for (int f = 0; f < layer.featureCount(); ++f) {
    Json props = Json::object();
    // Loading gives a null as the text "null", so such a value is left out of the properties. The
    // column survives because the first parcel has a value in every field.
    for (const QString& n : layer.fieldNames)
      if (layer.attrs[f].contains(n) && layer.attrs[f][n] != u"null")
        props[n.toStdString()] = layer.attrs[f][n].toStdString();
    // A ring offset serves as a vertex index only because each point is one ring of one vertex:
    // feature 1 starts at ring 1, so its pair is lngLat[2] and lngLat[3]. With lines or polygons
    // the ring counts would have to be summed first.
    const int v = int(layer.featureRingOffsets[f]);
    features.push_back(feature(
        props, Json{{"type", "Point"},
                    {"coordinates", Json::array({layer.lngLat[2 * v], layer.lngLat[2 * v + 1]})}}));
  }
  return collection(features);
}

// The two ways into the engine's export: GeoJSON text, or a loaded layer's flat arrays with the
// link to its source.
enum class Entry { text, layer };

// Both ways ask for EPSG:4527, the source's own system. The layer still knows its file, while the
// text holds nothing but WGS 84 coordinates, so these have to be projected back.
int exportThrough(Entry entry, const VectorExportLayer& layer, const QString& path,
                  const char* driver = "MapInfo File") {
  return entry == Entry::layer
             ? engine().exportVectorLayer(layer, path, QLatin1String(driver),
                                          QStringLiteral("EPSG:4527"))
             : engine().exportVectorStr(asCollection(layer), path, QLatin1String(driver),
                                        QStringLiteral("EPSG:4527"));
}

TEST(ExportMapInfo, ChineseFieldNamesAndValuesReadBackWholeAndVerticesWithinAMillimetre) {
  test::registerGdal();
  test::TempDir dir;
  const VectorExportLayer layer = loadedPoints(writeZone39Source(dir));
  ASSERT_EQ(layer.featureCount(), 2);
  struct Case {
    Entry entry;
    const char* ext;
  };
  const Case cases[] = {
      {Entry::layer, "tab"}, {Entry::layer, "mif"}, {Entry::text, "tab"}, {Entry::text, "mif"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.entry == Entry::layer ? "layer " : "text ") + c.ext);
    // The extension fills both "%2" places, giving 图层_tab.tab or 文本_mif.mif. Each of the four
    // cases thus has files of its own, and none can be read back from another's output.
    const QString path = dir.file(QStringLiteral("%1_%2.%2")
                                      .arg(c.entry == Entry::layer ? u"图层" : u"文本")
                                      .arg(QLatin1String(c.ext)));
    // The plan names the one name that has to change, as the end message shows it.
    QStringList names;
    for (const std::string& n : kNames) names << QString::fromStdString(n);
    const std::optional<ExportPlan> plan =
        engine().exportPlan(path, QStringLiteral("MapInfo File"), names);
    ASSERT_TRUE(plan);
    // Exactly one entry: the five names that fit must not be listed as renamed. The count is
    // asserted because the next lines index the list.
    ASSERT_EQ(plan->renamedFields.size(), 1);
    EXPECT_EQ(plan->renamedFields[0].name.toStdString(), kLongName);
    EXPECT_EQ(plan->renamedFields[0].written.toStdString(), kLongNameWritten);

    ASSERT_EQ(exportThrough(c.entry, layer, path), 0) << engine().exportLastError().toStdString();
    const Read back = readBack(path);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.names, kWrittenNames);
    ASSERT_EQ(back.values.size(), 2u);
    for (size_t f = 0; f < 2; ++f) {
      for (size_t i = 0; i < kNames.size(); ++i) {
        const std::string& v = kValues[f][i];
        // value_or lets the null of the second parcel match its empty text in kValues, whether the
        // format reads back a null or an empty string.
        EXPECT_EQ(back.values[f][i].value_or(""), v) << kNames[i];
      }
      ASSERT_EQ(back.points[f].size(), 2u);
      EXPECT_NEAR(back.points[f][0], kPoints[f][0], 1e-3);
      EXPECT_NEAR(back.points[f][1], kPoints[f][1], 1e-3);
    }
    // The header (the .tab, or the .mif itself) says the charset and names the fields in it.
    const QByteArray text = bytesOf(path);
    EXPECT_TRUE(text.contains("Charset \"WindowsSimpChinese\"")) << text.left(400).toStdString();
    // 小班号 in CP936.
    EXPECT_TRUE(text.contains(QByteArray::fromHex("d0a1b0e0bac5")));
    // Comparing with a std::string compares the characters; two char pointers would compare
    // addresses. A .mif has no .dat beside it to look into.
    if (c.ext == std::string("tab")) {
      // The table's own field list names the first field too, cut to its ten bytes whole.
      const QByteArray dat = bytesOf(path.left(path.size() - 3) + QStringLiteral("dat"));
      // A .dat starts like a dBASE table: a 32-byte header, then 32 bytes per field, each
      // beginning with an 11-byte name padded with zeros. The first field is therefore at 32 and
      // its three characters fill six of the bytes.
      EXPECT_EQ(dat.mid(32, 11), QByteArray::fromHex("d0a1b0e0bac50000000000"));
      // The fifth field, the long name, is described at 32 * 5 = 160. Five characters of two bytes
      // use up the ten bytes and the eleventh stays zero.
      EXPECT_EQ(dat.mid(32 * 5, 11), QByteArray::fromHex("c9adc1d6d7cad4b4b6fe00"));
    }
  }
}

TEST(ExportMapInfo, NamesTheFileCannotHoldWholeAreChangedAsThePlanSays) {
  struct Case {
    const char* what;
    QStringList names;
    QStringList written;  // as the plan and the file have them
  };
  // "CODE" meets "code" because letter case does not tell names apart. "a b" would turn into
  // "a_b", which another field already has, so the changed name takes the number and the unchanged
  // one stays. In the last case both names are 16 characters and share their first 15; the second
  // then keeps 14 characters, 28 bytes, and "_1" makes 30, where 15 characters and "_1" would need
  // 32.
  const Case cases[] = {
      {"a name with a space or a bracket loses them",
       {QStringLiteral("树 种"), QStringLiteral("面积(亩)")},
       {QStringLiteral("树_种"), QStringLiteral("面积_亩_")}},
      {"two names that become one are kept apart",
       {QStringLiteral("code"), QStringLiteral("CODE"), QStringLiteral("a b"),
        QStringLiteral("a_b")},
       {QStringLiteral("code"), QStringLiteral("CODE_1"), QStringLiteral("a_b_1"),
        QStringLiteral("a_b")}},
      {"a cut name that meets another ends in a number, still within 31 bytes",
       {QStringLiteral("一二三四五六七八九十一二三四五六"),
        QStringLiteral("一二三四五六七八九十一二三四五七")},
       {QStringLiteral("一二三四五六七八九十一二三四五"),
        QStringLiteral("一二三四五六七八九十一二三四_1")}},
  };
  test::registerGdal();
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.file(QStringLiteral("names.tab"));
    const std::optional<ExportPlan> plan =
        engine().exportPlan(path, QStringLiteral("MapInfo File"), c.names);
    ASSERT_TRUE(plan);
    // The plan lists changed fields only, so the full list is the given names with those replaced.
    // indexOf matches exactly, letter case included, which finds the right place as long as the
    // names within a case differ.
    QStringList planned = c.names;
    for (const ExportPlan::RenamedField& r : plan->renamedFields)
      planned[c.names.indexOf(r.name)] = r.written;
    EXPECT_EQ(planned, c.written);
    Json props = Json::object();
    // Each value is its field's own position, so the read-back shows that a renamed column still
    // carries its own data and was not swapped with its neighbour.
    for (int i = 0; i < c.names.size(); ++i) props[c.names[i].toStdString()] = std::to_string(i);
    ASSERT_EQ(
        engine().exportVectorStr(
            collection(Json::array({feature(
                props, Json{{"type", "Point"}, {"coordinates", Json::array({117.5, 30.5})}})})),
            path, QStringLiteral("MapInfo File"), QStringLiteral("EPSG:4326")),
        0);
    const Read back = readBack(path);
    ASSERT_EQ(back.names.size(), size_t(c.written.size()));
    for (int i = 0; i < c.written.size(); ++i) {
      EXPECT_EQ(back.names[size_t(i)], c.written[i].toStdString());
      EXPECT_EQ(back.values[0][size_t(i)], std::to_string(i));
    }
  }
}

// A text the charset cannot hold, or longer than a text field stores, is named and nothing is
// written: the writer would put "?" in its place or cut it.
TEST(ExportMapInfo, TextTheFileCannotHoldIsNamedAndTheEarlierFileKept) {
  test::registerGdal();
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("小班.tab"));
  const auto point = Json{{"type", "Point"}, {"coordinates", Json::array({117.5, 30.5})}};
  ASSERT_EQ(
      engine().exportVectorStr(collection(Json::array({feature(Json{{"树种", "杉木"}}, point)})),
                               path, QStringLiteral("MapInfo File"), QStringLiteral("EPSG:4326")),
      0);
  // Taken of the whole folder, hidden files included, since a .tab export writes several files.
  // Comparing the maps later catches a changed file, a lost one and a new one alike.
  std::map<QString, QByteArray> before;
  for (const QString& n : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
    before[n] = bytesOf(dir.file(n));

  // Two bytes over the limit of 254: 127 of these characters would just fit.
  std::string longText;
  for (int i = 0; i < 128; ++i) longText += "林";  // 256 bytes in CP936
  struct Case {
    const char* what;
    Json features;
    std::vector<std::string> named;  // what the message must hold
  };
  // Features are counted from 1 in the messages, so the bad value in the second feature is
  // reported as 2. The field-name case expects no feature number, as the name belongs to the whole
  // layer.
  const Case cases[] = {
      {"a character outside the charset in a value",
       Json::array(
           {feature(Json{{"树种", "杉木"}}, point), feature(Json{{"树种", "𠀾松"}}, point)}),
       {"第 2 个要素", "「树种」", "「𠀾」", "WindowsSimpChinese"}},
      {"an emoji in a field name",
       Json::array({feature(Json{{"🌲数量", "3"}}, point)}),
       {"字段名「🌲数量」", "「🌲」"}},
      {"a text longer than 254 bytes",
       Json::array({feature(Json{{"备注", longText}}, point)}),
       {"第 1 个要素", "「备注」", "256 字节", "254"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine().exportVectorStr(collection(c.features), path, QStringLiteral("MapInfo File"),
                                       QStringLiteral("EPSG:4326")),
              -7);
    // Read right after the refused export, before another call to the engine. The parts are
    // searched for one by one, which leaves the wording between them free.
    const std::string message = engine().exportLastError().toStdString();
    for (const std::string& part : c.named)
      EXPECT_NE(message.find(part), std::string::npos) << message;
    std::map<QString, QByteArray> after;
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
      after[n] = bytesOf(dir.file(n));
    EXPECT_EQ(after, before);
  }
}

// ---- CSV
// -----------------------------------------------------------------------------------------

TEST(ExportCsv, StartsWithTheByteOrderMarkAndReadsBackWithItsChineseColumns) {
  test::registerGdal();
  test::TempDir dir;
  const VectorExportLayer layer = loadedPoints(writeZone39Source(dir));
  for (const Entry entry : {Entry::layer, Entry::text}) {
    SCOPED_TRACE(entry == Entry::layer ? "layer" : "text");
    const QString path =
        dir.file(entry == Entry::layer ? QStringLiteral("图层.csv") : QStringLiteral("文本.csv"));
    ASSERT_EQ(exportThrough(entry, layer, path, "CSV"), 0);
    // These three bytes are the UTF-8 byte order mark, by which a spreadsheet recognises the
    // encoding; without it Chinese text may be read in the system's code page.
    EXPECT_TRUE(bytesOf(path).startsWith(QByteArray::fromHex("efbbbf")));
    const Read back = readBack(path);
    ASSERT_TRUE(back.opened);
    std::vector<std::string> names = back.names;
    // The geometry column comes first.
    ASSERT_FALSE(names.empty());
    names.erase(names.begin());
    // Compared with kNames and not kWrittenNames: a CSV header has no length limit, so the long
    // name stays whole.
    EXPECT_EQ(names, kNames);
    ASSERT_EQ(back.values.size(), 2u);
    // The geometry column is still counted in the rows, so index 2 is the second attribute, 树种,
    // and the value is kValues[1][1].
    EXPECT_EQ(back.values[1][2], "马尾松");
  }
}

// ---- FlatGeobuf
// ----------------------------------------------------------------------------------

TEST(ExportFlatGeobuf, AFeatureWithoutGeometryIsCountedAndTheEarlierFileKept) {
  test::registerGdal();
  test::TempDir dir;
  const QString path = dir.file(QStringLiteral("小班.fgb"));
  const auto point = Json{{"type", "Point"}, {"coordinates", Json::array({117.5, 30.5})}};
  ASSERT_EQ(
      engine().exportVectorStr(collection(Json::array({feature(Json{{"n", 1}}, point)})), path,
                               QStringLiteral("FlatGeobuf"), QStringLiteral("EPSG:4326")),
      0);
  // The file just written is the earlier one that both refused exports below must leave as it is.
  const QByteArray before = bytesOf(path);

  // Through the text entry: a null geometry and an empty one.
  const QString fc = collection(Json::array(
      {feature(Json{{"n", 1}}, point), feature(Json{{"n", 2}}, nullptr),
       feature(Json{{"n", 3}}, Json{{"type", "Polygon"}, {"coordinates", Json::array()}})}));
  // The null geometry and the polygon without coordinates both count as missing, hence the 2 in
  // the message; the one valid point does not get a partial file written.
  EXPECT_EQ(
      engine().exportVectorStr(fc, path, QStringLiteral("FlatGeobuf"), QStringLiteral("EPSG:4326")),
      -7);
  std::string message = engine().exportLastError().toStdString();
  EXPECT_NE(message.find("有 2 个要素没有几何"), std::string::npos) << message;
  EXPECT_NE(message.find("GeoPackage"), std::string::npos) << message;
  EXPECT_EQ(bytesOf(path), before);

  // Through the layer entry: a point layer whose second feature has no vertex.
  VectorExportLayer layer;
  layer.lngLat = {117.5, 30.5};
  layer.ringCounts = {1};
  // Feature f owns the rings from entry f up to entry f + 1, so there is one entry more than
  // features. Here the first owns ring 0 and the second, from 1 to 1, owns none, which is how the
  // arrays express a feature without geometry. No source path is set, so these arrays are all the
  // engine has to go by.
  layer.featureRingOffsets = {0, 1, 1};
  layer.geometryKind = 0;
  layer.fieldNames = {QStringLiteral("n")};
  // One record per feature, the one without a vertex included, so the arrays are consistent and
  // the refusal is about the missing geometry alone.
  layer.attrs = {AttrMap{{QStringLiteral("n"), QStringLiteral("1")}},
                 AttrMap{{QStringLiteral("n"), QStringLiteral("2")}}};
  EXPECT_EQ(engine().exportVectorLayer(layer, path, QStringLiteral("FlatGeobuf"),
                                       QStringLiteral("EPSG:4326")),
            -7);
  message = engine().exportLastError().toStdString();
  EXPECT_NE(message.find("有 1 个要素没有几何"), std::string::npos) << message;
  EXPECT_EQ(bytesOf(path), before);
  // Nothing of the attempt is left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("小班.fgb")});
}

}  // namespace
}  // namespace terrakit
