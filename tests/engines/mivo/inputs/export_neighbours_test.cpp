// An export replaces only its own data set: beside another data set of the same stem (a
// shapefile, a MapInfo table or interchange file, a CSV with its .prj) that data set stays byte
// for byte, or the export is refused with -5 and writes nothing. Field names a shapefile cannot
// hold whole are shortened at a character boundary and kept distinct.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>
#include <string>
#include <vector>

#include "export_sweep.h"
#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

// Each test builds a folder of real files, or just a list of file names, and checks what the
// export plan says against what the export does to it. The neighbour table is crossed with the
// target table on disk, while the finer ownership cases go straight to planExport. Snapshots taken
// before and after an export carry the byte-for-byte checks. A refused export leaves the folder as
// it was, so its plan can be asked for before or after it. The last test turns to shapefile field
// names: the plan's renames must match the names and values read back.
std::map<QString, QByteArray> snapshot(const QString& folder) {
  std::map<QString, QByteArray> out;
  // Hidden files and folders are listed too, so a leftover dot file or a stray folder makes two
  // snapshots differ, just as a changed byte does.
  for (const QString& name :
       QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot))
    out[name] = readAll(folder + u'/' + name);
  return out;
}

// An empty answer becomes a null Json, so a caller's is_object check fails cleanly instead of the
// parser throwing. fieldNames is a JSON array of names as text, or null when the test is not about
// fields.
Json planOf(const QString& path, const char* driver, const char* fieldNames = nullptr) {
  const std::string text = take(mivo_export_plan(str(path).c_str(), driver, fieldNames));
  return text.empty() ? Json() : Json::parse(text);
}

// The other data sets a folder may hold beside the export, each written by GDAL as "out.<ext>"
// in the zone-39 CGCS2000 projection.
struct Neighbour {
  const char* driver;
  const char* extension;
  // Creation options as GDAL takes them, a list ended by nullptr; null leaves the driver's
  // defaults.
  const char* const* options;
};
const char* const kCsvOptions[] = {"GEOMETRY=AS_WKT", "CREATE_CSVT=YES", nullptr};
// The shapefile must stay first: later tests take it as kNeighbours[0].
const Neighbour kNeighbours[] = {
    {"ESRI Shapefile", "shp", nullptr},
    {"MapInfo File", "tab", nullptr},
    {"MapInfo File", "mif", nullptr},
    {"CSV", "csv", kCsvOptions},
};

// The easting 39500000 is the zone number 39 followed by the 500000 m false easting, so the
// coordinates fit EPSG:4527. The value "old" sets this data apart from the exported "new".
void writeNeighbour(const QString& folder, const Neighbour& n) {
  writeLayer(str(folder + QStringLiteral("/out.") + QLatin1String(n.extension)), n.driver,
             "EPSG:4527", wkbPolygon, {{"name", OFTString}},
             {{"POLYGON ((39500000 3300000, 39500100 3300000, 39500100 3300100, 39500000 3300000))",
               {"old"}}},
             n.options);
}

struct Target {
  const char* driver;
  const char* extension;
};
const Target kTargets[] = {
    {"CSV", "csv"},   {"MapInfo File", "tab"}, {"MapInfo File", "mif"}, {"GeoJSON", "geojson"},
    {"GML", "gml"},   {"KML", "kml"},          {"DXF", "dxf"},          {"ESRI Shapefile", "shp"},
    {"GPKG", "gpkg"}, {"FlatGeobuf", "fgb"},
};

TEST(ExportNeighbours, AnotherDataSetOfTheStemStaysWholeOrTheExportIsRefused) {
  const std::string fc = triangles(3, "new");
  for (const Neighbour& n : kNeighbours) {
    for (const Target& t : kTargets) {
      // string_view compares the text, where two const char* would compare addresses. Four
      // neighbours by ten targets less the four equal pairs leaves 36 exports, of which two must
      // be refused.
      if (std::string_view(n.extension) == t.extension) continue;  // the same data set
      SCOPED_TRACE(std::string(t.extension) + " beside " + n.extension);
      QTemporaryDir dir;
      writeNeighbour(dir.path(), n);
      const auto before = snapshot(dir.path());
      const QString target = dir.filePath(QStringLiteral("out.") + QLatin1String(t.extension));
      // Only a CSV and a shapefile share a file: the .prj, which both read.
      const bool shared =
          (std::string_view(t.extension) == "csv" && std::string_view(n.extension) == "shp") ||
          (std::string_view(t.extension) == "shp" && std::string_view(n.extension) == "csv");
      // Planned before the export, while the folder holds only the neighbour. So nothing is to be
      // replaced even in the shared case: the .prj has to show up as a clash, not as a file of the
      // target's own.
      const Json plan = planOf(target, t.driver);
      ASSERT_TRUE(plan.is_object());
      EXPECT_EQ(plan["replaces"], Json::array());
      const int32_t status =
          mivo_export_vector_str(fc.c_str(), str(target).c_str(), t.driver, "EPSG:4326");
      if (shared) {
        // For a CSV beside the shapefile this is exactly one entry, out.prj owned by out.shp; a
        // further clash would fail as well.
        EXPECT_EQ(plan["clashes"], Json::parse(R"([{"file":"out.prj","data_set":"out.)" +
                                               std::string(n.extension) + R"("}])"));
        EXPECT_EQ(status, -5);
        EXPECT_EQ(snapshot(dir.path()), before);
        // A refused target was not written, so there is nothing to read back.
        continue;
      }
      EXPECT_EQ(plan["clashes"], Json::array());
      ASSERT_EQ(status, 0);
      const auto after = snapshot(dir.path());
      // The folder now holds the target's files as well, so whole snapshots cannot be equal; only
      // the names that were there before are compared. The ASSERT on the count comes first because
      // at() throws on a missing name.
      for (const auto& [name, bytes] : before) {
        ASSERT_TRUE(after.count(name)) << name.toStdString();
        EXPECT_EQ(after.at(name), bytes) << name.toStdString();
      }
      Record r = load(str(target));
      ASSERT_TRUE(r);
      EXPECT_EQ(r->feature_count, 3u);
    }
  }
}

// What an export replaces and what it refuses, by the folder's names alone.
TEST(ExportNeighbours, TheFilesOfTheTargetsOwnSetAndOfOthers) {
  using Names = std::vector<std::string>;
  // One folder given as bare names, with the plan expected for it. The order within replaced and
  // clashing does not matter, as both sides are sorted before they are compared.
  struct Case {
    const char* what;
    Names names;
    const char* target;
    Names replaced;
    Names clashing;  // "file>data set"
  };
  // Clashes also cover files the export would create: with out.csv alone, a shapefile still
  // clashes over an out.prj that does not exist. Letter case counts for the target's own set, so
  // OUT.qix is not replaced with out.qix and out.SHP is a foreign data set. An owner is found
  // whatever its case: OUT.DAT.HDR still claims out.dat.
  const Case cases[] = {
      {"a shapefile's own .prj goes with it, a CSV of its stem gives it up",
       {"out.shp", "out.shx", "out.dbf", "out.prj", "out.csv", "out.csvt"},
       "out.shp",
       {"out.shp", "out.shx", "out.dbf", "out.prj"},
       {}},
      {"a CSV beside a shapefile keeps to its own files",
       {"out.shp", "out.shx", "out.dbf", "out.prj", "out.csv"},
       "out.csv",
       {"out.csv"},
       {"out.prj>out.shp"}},
      {"a .prj nobody else reads is the CSV's",
       {"out.csv", "out.csvt", "out.prj", "out.tab"},
       "out.csv",
       {"out.csv", "out.csvt", "out.prj"},
       {}},
      {"a shapefile would take a lone CSV's .prj, even one not yet written",
       {"out.csv"},
       "out.shp",
       {},
       {"out.prj>out.csv"}},
      {"a table of its own is no sidecar of a shapefile still to come",
       {"out.dbf", "out.cpg"},
       "out.shp",
       {},
       {"out.dbf>out.dbf", "out.cpg>out.dbf"}},
      {"a grid keeps its .prj", {"out.asc", "out.prj"}, "out.csv", {}, {"out.prj>out.asc"}},
      {"a stale index of the stem goes with the new shapefile",
       {"out.qix", "out.sbn", "OUT.qix"},
       "out.shp",
       {"out.qix", "out.sbn"},
       {}},
      {"a table and an interchange file of one stem are two data sets",
       {"out.tab", "out.dat", "out.map", "out.id", "out.mif", "out.mid"},
       "out.mif",
       {"out.mif", "out.mid"},
       {}},
      {"and the table's export leaves the interchange pair",
       {"out.tab", "out.dat", "out.map", "out.id", "out.mif", "out.mid"},
       "out.tab",
       {"out.tab", "out.dat", "out.map", "out.id"},
       {}},
      {"an ENVI raster's pixels are no MapInfo table's .dat",
       {"out.dat", "out.hdr"},
       "out.tab",
       {},
       {"out.dat>out.hdr"}},
      {"nor are they with the header named after the data file",
       {"out.dat", "out.dat.hdr"},
       "out.mif",
       {},
       {}},
      {"which a table would overwrite",
       {"out.dat", "OUT.DAT.HDR"},
       "out.tab",
       {},
       {"out.dat>OUT.DAT.HDR"}},
      {"a header alone would make a table's new .dat its pixels",
       {"out.hdr", "out.bil"},
       "out.tab",
       {},
       {"out.dat>out.hdr"}},
      {"a raster's statistics say the .dat is its",
       {"out.dat", "out.dat.aux.xml"},
       "out.tab",
       {},
       {"out.dat>out.dat.aux.xml"}},
      {"a .dat or .map without its table is a data set of its own",
       {"out.dat", "out.map"},
       "out.tab",
       {},
       {"out.dat>out.dat", "out.map>out.map"}},
      {"a shapefile's attribute index is not the table's",
       {"out.shp", "out.shx", "out.dbf", "out.ind", "out.idm"},
       "out.tab",
       {},
       {"out.ind>out.shp"}},
      {"and goes with the shapefile it indexes",
       {"out.shp", "out.shx", "out.dbf", "out.ind", "out.idm"},
       "out.shp",
       {"out.shp", "out.shx", "out.dbf", "out.ind", "out.idm"},
       {}},
      {"a shapefile spelled in capitals is another data set",
       {"out.SHP", "out.SHX", "out.DBF"},
       "out.shp",
       {},
       {"out.SHX>out.SHP", "out.DBF>out.SHP", "out.prj>out.SHP", "out.cpg>out.SHP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mivo::ExportPlan plan = mivo::planExport(c.names, c.target);
    Names replaced = plan.replaced;
    std::sort(replaced.begin(), replaced.end());
    Names expected = c.replaced;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(replaced, expected);
    Names clashing;
    // File and owner are joined, as in "out.prj>out.shp", so the right file blamed on the wrong
    // data set fails too.
    for (const mivo::ExportClash& k : plan.clashes) clashing.push_back(k.file + ">" + k.dataSet);
    std::sort(clashing.begin(), clashing.end());
    expected = c.clashing;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(clashing, expected);
  }
}

// A MapInfo table named like an ENVI raster (out.dat + out.hdr) or like an indexed shapefile
// (its .ind) would overwrite the raster's pixels or delete the index: refused with the files
// named, and every file of the folder stays byte for byte.
TEST(ExportNeighbours, ATableBesideARasterOrAnIndexedShapefileIsRefused) {
  // The ENVI case asks GDAL for a driver by name before any export has run, and that lookup finds
  // nothing until the drivers are registered.
  GDALAllRegister();
  struct Case {
    const char* what;
    // Returns void because ASSERT_* needs it. A failed ASSERT inside leaves only this function,
    // and the test goes on with the folder as it is.
    std::function<void(const QString&)> make;
    const char* named;
  };
  const Case cases[] = {
      {"an ENVI raster",
       [](const QString& folder) {
         GDALDatasetH ds = GDALCreate(GDALGetDriverByName("ENVI"),
                                      str(folder + QStringLiteral("/out.dat")).c_str(), 4, 4, 1,
                                      GDT_Byte, nullptr);
         ASSERT_TRUE(ds);
         // Sixteen pixels of value 7 give out.dat known content, so overwriting it would show in
         // the snapshot.
         GDALFillRaster(GDALGetRasterBand(ds, 1), 7, 0);
         // Closing flushes the pixels and the header to disk, so the check for out.hdr has to come
         // after it.
         GDALClose(ds);
         ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/out.hdr")));
       },
       "「out.dat」属于数据集「out.hdr」"},
      {"an indexed shapefile",
       [](const QString& folder) {
         writeNeighbour(folder, kNeighbours[0]);
         // Opened for update because CREATE INDEX writes beside the shapefile. The SQL names the
         // table "out", the layer name taken from the file's stem.
         GDALDatasetH ds = GDALOpenEx(str(folder + QStringLiteral("/out.shp")).c_str(),
                                      GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
         ASSERT_TRUE(ds);
         GDALDatasetReleaseResultSet(
             ds, GDALDatasetExecuteSQL(ds, "CREATE INDEX ON out USING name", nullptr, nullptr));
         GDALClose(ds);
         ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/out.ind")));
       },
       "「out.ind」属于数据集「out.shp」"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    c.make(dir.path());
    const auto before = snapshot(dir.path());
    const QString target = dir.filePath(QStringLiteral("out.tab"));
    EXPECT_EQ(mivo_export_vector_str(triangles(2, "new").c_str(), str(target).c_str(),
                                     "MapInfo File", "EPSG:4326"),
              -5);
    // Read straight after the refusal, before planOf makes another call into the library.
    const std::string message = take(mivo_export_last_error());
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    EXPECT_EQ(snapshot(dir.path()), before);
    // A missing plan fails here too: indexing a null Json gives a null, which counts as empty.
    EXPECT_FALSE(planOf(target, "MapInfo File")["clashes"].empty());
  }
}

// The batch export writes every file in WGS 84: beside a zone-39 shapefile its CSV is refused,
// and the shapefile's .prj still says zone 39.
TEST(ExportNeighbours, AWgs84CsvNeverReplacesAProjectedShapefilesPrj) {
  QTemporaryDir dir;
  writeNeighbour(dir.path(), kNeighbours[0]);
  const QByteArray prj = readAll(dir.filePath(QStringLiteral("out.prj")));
  // Without this check a missing or empty .prj could equal itself below and prove nothing.
  ASSERT_TRUE(prj.contains("39")) << prj.toStdString();
  EXPECT_EQ(mivo_export_vector_str(triangles(2, "x").c_str(),
                                   str(dir.filePath(QStringLiteral("out.csv"))).c_str(), "CSV",
                                   "EPSG:4326"),
            -5);
  EXPECT_EQ(readAll(dir.filePath(QStringLiteral("out.prj"))), prj);
  Record r = load(str(dir.filePath(QStringLiteral("out.shp"))), 4527);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->epsg, 4527);
}

// Names in file order, or an empty list if the file does not open, which then fails the caller's
// comparison. They are copied into strings before GDALClose because the definitions belong to the
// data set.
std::vector<std::string> fieldNamesOf(const QString& path) {
  std::vector<std::string> out;
  GDALDatasetH ds = GDALOpenEx(str(path).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(GDALDatasetGetLayer(ds, 0));
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i)
    out.emplace_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i)));
  GDALClose(ds);
  return out;
}

// Qt turns a broken sequence into U+FFFD. A name cut to 10 bytes inside "修建日期" would keep 9 bytes
// for three characters and one stray byte, and is rejected. A real U+FFFD in a name is rejected as
// well.
bool validUtf8(const std::string& s) {
  return QString::fromUtf8(s.c_str()).toUtf8() == QByteArray::fromStdString(s) &&
         !QString::fromUtf8(s.c_str()).contains(QChar::ReplacementCharacter);
}

TEST(ExportNeighbours, LongChineseFieldNamesAreShortenedWholeAndDistinct) {
  QTemporaryDir dir;
  const QString shp = dir.filePath(QStringLiteral("小班.shp"));
  // A .dbf field name holds 10 bytes and each of these characters takes 3, so three fit. "林木所有权人"
  // and "林木所有权证" both shorten to "林木所", and "林木" is already a field of its own.
  const std::string fc =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
      R"({"修建日期":"2020年5月","小班面积":12.5,"林木所有权人":"甲","林木所有权证":"乙",)"
      R"("林木":"丙","code":7},"geometry":{"type":"Point","coordinates":[116.1,39.2]}}]})";
  const Json plan =
      planOf(shp, "ESRI Shapefile",
             R"(["修建日期","小班面积","林木所有权人","林木所有权证","林木","code"])");
  // Only changed names are listed, so "林木" and "code" are absent. The second "林木所" gives up a
  // character for its suffix: "林木_1" is 6 + 2 = 8 bytes.
  EXPECT_EQ(plan["renamed_fields"], Json::parse(R"([
      {"name":"修建日期","written":"修建日"},
      {"name":"小班面积","written":"小班面"},
      {"name":"林木所有权人","written":"林木所"},
      {"name":"林木所有权证","written":"林木_1"}])"));
  ASSERT_EQ(mivo_export_vector_str(fc.c_str(), str(shp).c_str(), "ESRI Shapefile", "EPSG:4326"), 0);
  const std::vector<std::string> names = fieldNamesOf(shp);
  EXPECT_EQ(names,
            (std::vector<std::string>{"修建日", "小班面", "林木所", "林木_1", "林木", "code"}));
  for (const std::string& n : names) EXPECT_TRUE(validUtf8(n)) << n;
  // The values stay under their fields.
  Record r = load(str(shp));
  ASSERT_TRUE(r);
  // The three similar fields hold 甲, 乙 and 丙, so a value that slipped to a neighbouring column
  // would show.
  const Json attrs = attrsOf(*r)["attrs"][0];
  EXPECT_EQ(attrs["修建日"], "2020年5月");
  EXPECT_EQ(attrs["林木_1"], "乙");
  EXPECT_EQ(attrs["林木"], "丙");
  // Formats that hold long names keep them.
  EXPECT_EQ(planOf(dir.filePath(QStringLiteral("小班.gpkg")), "GPKG",
                   R"(["修建日期","小班面积"])")["renamed_fields"],
            Json::array());
}

}  // namespace
}  // namespace terrakit::test
