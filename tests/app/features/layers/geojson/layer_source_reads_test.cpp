// Listing the layers of a source and reading attributes by feature id and by column through the
// real engine on background workers, compared with GDAL's own reading of the same files.
#include <gtest/gtest.h>

#include <QFuture>

#include "core/json.h"
#include "features/layers/layer_source_reads.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::FieldSpec;
using test::LayerSpec;
using test::OgrFeature;

// Blocks the test thread until the worker has finished, so a read is complete before its result is
// compared. The future is taken by value, which lets callers pass the temporary an async call
// returns.
template <typename T>
T await(QFuture<T> future) {
  return future.result();  // rethrows a worker's failure
}

// Parcels (5 polygons, with every kind of field), roads (3 lines) and wells (4 points).
std::vector<LayerSpec> threeLayers() {
  // The values of a feature are listed in this field order, so adding or moving a field means
  // changing the braces that fill the features below as well.
  const std::vector<FieldSpec> fields = {{"name", OFTString},
                                         {"area", OFTReal},
                                         {"code", OFTInteger64},
                                         {"ok", OFTInteger, OFSTBoolean},
                                         {"day", OFTDate}};
  LayerSpec parcels{"parcels", wkbPolygon, 4326, fields, {}};
  // Entry i of these five arrays belongs to feature i, and a nullptr stands for a null value. The
  // GeoPackage numbers its features from 1, so entry 0 is read back as fid 1 and entry 2, with the
  // null area, as fid 3.
  const char* names[] = {"一号地", "two", "three \"q\"", "four", "five"};
  const char* areas[] = {"1.5", "2", nullptr, "0.1", "1e-7"};
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a detour through floating point
  // would give ...992 and fail the comparisons.
  const char* codes[] = {"10", "9007199254740993", "-3", nullptr, "0"};
  const char* oks[] = {"1", "0", "1", "0", nullptr};
  const char* days[] = {"2024/05/01", nullptr, "1999/12/31", "2000/01/01", "2010/10/10"};
  for (int i = 0; i < 5; ++i) {
    const double x = 100 + i;
    // A triangle whose last vertex repeats the first, as WKT requires of a ring. For i = 1 it runs
    // from 101 30 to 101.5 30 to 101.5 30.5 and back.
    const std::string wkt = "POLYGON ((" + std::to_string(x) + " 30," + std::to_string(x + 0.5) +
                            " 30," + std::to_string(x + 0.5) + " 30.5," + std::to_string(x) +
                            " 30))";
    parcels.features.push_back({wkt, {names[i], areas[i], codes[i], oks[i], days[i]}});
  }
  // The three layers differ in geometry type, CRS and feature count (5, 3 and 4), so a read of the
  // wrong layer index shows up.
  LayerSpec roads{"roads", wkbLineString, 3857, {{"kind", OFTString}}, {}};
  for (int i = 0; i < 3; ++i)
    roads.features.push_back({"LINESTRING (0 " + std::to_string(i) + ",100 200)", {"r"}});
  LayerSpec wells{"wells", wkbPoint, 4490, {{"depth", OFTReal}}, {}};
  for (int i = 0; i < 4; ++i) wells.features.push_back({"POINT (114 30)", {"12.25"}});
  return {parcels, roads, wells};
}

class SourceReads : public ::testing::Test {
protected:
  // A fatal failure here makes gtest skip the test body, so no test runs against a file that was
  // not written. The non-ASCII file name takes path encoding through the engine too.
  void SetUp() override {
    path = dir.file(QStringLiteral("三层.gpkg"));
    ASSERT_TRUE(test::writeDataset(path, "GPKG", threeLayers()));
  }

  // GDAL's own reading of feature `fid` of layer `layerIndex`, in the text forms of attribute
  // maps (a null value as "null").
  AttrMap gdalAttrs(int layerIndex, qint64 fid) {
    // The layer handle belongs to this dataset, so ds has to stay open until the last field is
    // read. f is declared after it and therefore destroyed first.
    auto ds = test::openForReading(path);
    OGRLayerH layer = GDALDatasetGetLayer(static_cast<GDALDatasetH>(ds.get()), layerIndex);
    OgrFeature f(OGR_L_GetFeature(layer, fid));
    AttrMap out;
    // A fid the layer lacks gives an empty map, the same answer the tests expect from the reads by
    // id.
    if (!f) return out;
    auto* h = static_cast<OGRFeatureH>(f.get());
    OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
    for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
      OGRFieldDefnH fd = OGR_FD_GetFieldDefn(defn, i);
      const QString name = QString::fromUtf8(OGR_Fld_GetNameRef(fd));
      QString value;
      // Null is tested before the type, because GDAL's getters return 0 or an empty string for a
      // null field and it would look like a real value.
      if (!OGR_F_IsFieldSetAndNotNull(h, i)) {
        value = QStringLiteral("null");
      } else if (OGR_Fld_GetType(fd) == OFTReal) {
        // Reals take their text from the JSON number form, so a whole number keeps its fraction:
        // the stored 2 becomes "2.0".
        value = mivoValueText(Json(OGR_F_GetFieldAsDouble(h, i)));
      } else if (OGR_Fld_GetSubType(fd) == OFSTBoolean) {
        // GDAL stores a boolean as an integer with a subtype, so this check has to come before the
        // plain text form below.
        value = OGR_F_GetFieldAsInteger(h, i) ? QStringLiteral("true") : QStringLiteral("false");
      } else {
        value = QString::fromUtf8(OGR_F_GetFieldAsString(h, i));
      }
      out.insert(name, value);
    }
    return out;
  }

  test::TempDir dir;
  QString path;
};

TEST_F(SourceReads, ListsEveryLayerAsGdalSeesIt) {
  const QList<LayerMeta> layers = await(listLayersAsync(path));
  auto ds = test::openForReading(path);
  const int n = GDALDatasetGetLayerCount(static_cast<GDALDatasetH>(ds.get()));
  ASSERT_EQ(n, 3);
  ASSERT_EQ(layers.size(), n);
  // Expected geometry codes in layer order: 2 for the polygons, 1 for the lines and 0 for the
  // points.
  const int geoms[] = {2, 1, 0};
  const int epsgs[] = {4326, 3857, 4490};
  for (int i = 0; i < n; ++i) {
    OGRLayerH l = GDALDatasetGetLayer(static_cast<GDALDatasetH>(ds.get()), i);
    EXPECT_EQ(layers[i].index, i);
    EXPECT_EQ(layers[i].name, QString::fromUtf8(OGR_L_GetName(l)));
    // TRUE makes GDAL count by scanning if the driver has no quick count, so the expected figure
    // is exact.
    EXPECT_EQ(layers[i].count, OGR_L_GetFeatureCount(l, TRUE));
    EXPECT_EQ(layers[i].geom, geoms[i]);
    EXPECT_EQ(layers[i].epsg, epsgs[i]);
    EXPECT_EQ(layers[i].crsName, QString::fromUtf8(OSRGetName(OGR_L_GetSpatialRef(l))));
  }
  EXPECT_EQ(layers[0].crsName, QStringLiteral("WGS 84"));
}

TEST_F(SourceReads, AttributesByIdComeBackInRequestOrderAsGdalReadsThem) {
  // The ids are deliberately out of order: a result sorted by id or left in file order would put
  // fid 1 first and fail.
  const Int64Array fids{3, 1, 2};
  const QList<AttrMap> attrs = await(loadAttrsByFidAsync(path, fids, 0));
  ASSERT_EQ(attrs.size(), 3);
  for (qsizetype k = 0; k < fids.size(); ++k) {
    EXPECT_EQ(attrs[k], gdalAttrs(0, fids[k])) << "fid " << fids[k];
  }
  EXPECT_EQ(attrs[0].value("name"), QStringLiteral("three \"q\""));
  EXPECT_EQ(attrs[0].value("area"), QStringLiteral("null"));
  EXPECT_EQ(attrs[1].value("name"), QStringLiteral("一号地"));
  EXPECT_EQ(attrs[1].value("area"), QStringLiteral("1.5"));
  EXPECT_EQ(attrs[1].value("day"), QStringLiteral("2024/05/01"));
  EXPECT_EQ(attrs[1].value("ok"), QStringLiteral("true"));
  EXPECT_EQ(attrs[2].value("area"), QStringLiteral("2.0"));
  EXPECT_EQ(attrs[2].value("code"), QStringLiteral("9007199254740993"));  // 64-bit exact

  // An id the source lacks keeps its place with an empty map; repeats are answered each time.
  const QList<AttrMap> gaps = await(loadAttrsByFidAsync(path, {5, 999, -1, 5}, 0));
  ASSERT_EQ(gaps.size(), 4);
  EXPECT_EQ(gaps[0], gdalAttrs(0, 5));
  EXPECT_TRUE(gaps[1].isEmpty());
  EXPECT_TRUE(gaps[2].isEmpty());
  EXPECT_EQ(gaps[3], gaps[0]);
  EXPECT_EQ(gaps[0].value("area"), QStringLiteral("1e-7"));

  // Paired by id, not by position.
  const QHash<qint64, AttrMap> byId = attrsKeyedByFid(fids, attrs);
  EXPECT_EQ(byId.value(1).value("name"), QStringLiteral("一号地"));
  // Three ids against two maps cannot be paired, and the mismatch throws instead of leaving an id
  // without its attributes.
  EXPECT_THROW(attrsKeyedByFid({1, 2, 3}, attrs.mid(0, 2)), MivoError);

  // Layer index 2 is the wells layer, so this fails if the index is ignored and the first layer is
  // read.
  EXPECT_EQ(await(loadAttrsByFidAsync(path, {2}, 2)).value(0), gdalAttrs(2, 2));
}

TEST_F(SourceReads, ColumnsInFeatureOrder) {
  // The request names "area" twice and a field that does not exist. The result has one column for
  // each known name, and its keys come back in alphabetical order, not in request order.
  const auto cols =
      await(loadFieldColumnsAsync(path, {"area", "missing", "name", "area", "code"}, 0));
  EXPECT_EQ(cols.keys(), (QStringList{"area", "code", "name"}));
  EXPECT_EQ(cols.value("name"), (QStringList{"一号地", "two", "three \"q\"", "four", "five"}));
  // A null is an empty string in a column, while the attribute maps above write it as "null". The
  // entry is kept so that position i still belongs to feature i.
  EXPECT_EQ(cols.value("area"), (QStringList{"1.5", "2.0", "", "0.1", "1e-7"}));
  EXPECT_EQ(cols.value("code"), (QStringList{"10", "9007199254740993", "-3", "", "0"}));
  EXPECT_EQ(await(loadFieldColumnsAsync(path, {"depth"}, 2)).value("depth"),
            (QStringList{"12.25", "12.25", "12.25", "12.25"}));
  EXPECT_TRUE(await(loadFieldColumnsAsync(path, {"NAME"}, 0)).isEmpty());  // exact names only
}

TEST_F(SourceReads, ReadsWithoutRandomAccessScanOnceInRequestOrder) {
  const QString csv = dir.write(QStringLiteral("t.csv"), "name,v\na,1\nb,2\nc,3\nd,4\n");
  auto ds = test::openForReading(csv);
  OGRLayerH l = GDALDatasetGetLayer(static_cast<GDALDatasetH>(ds.get()), 0);
  ASSERT_FALSE(OGR_L_TestCapability(l, OLCRandomRead));  // the path under test
  Int64Array fids;
  QStringList names;
  OGR_L_ResetReading(l);
  // The handle is declared in the loop condition, so each feature is released before the next one
  // is fetched, and the null at the end of the layer stops the loop.
  while (OgrFeature f{OGR_L_GetNextFeature(l)}) {
    // Prepending reverses the file order. A forward scan then meets the features in the opposite
    // order to the request and has to put each one in its requested place.
    fids.prepend(OGR_F_GetFID(static_cast<OGRFeatureH>(f.get())));
    names.prepend(QString::fromUtf8(OGR_F_GetFieldAsString(static_cast<OGRFeatureH>(f.get()), 0)));
  }
  ASSERT_EQ(fids.size(), 4);
  // An unknown id goes in at position 1, with an empty name at the same position to keep the two
  // lists parallel. The read must leave a gap there without shifting the later answers.
  fids.insert(1, 12345);
  names.insert(1, QString());
  const QList<AttrMap> attrs = await(loadAttrsByFidAsync(csv, fids, 0));
  ASSERT_EQ(attrs.size(), 5);
  for (qsizetype k = 0; k < 5; ++k) EXPECT_EQ(attrs[k].value("name"), names[k]) << k;
  EXPECT_TRUE(attrs[1].isEmpty());
  EXPECT_EQ(await(listLayersAsync(csv)).value(0).count, 4);
}

TEST_F(SourceReads, FailuresCarryTheOperationsMessages) {
  const QString missing = dir.file(QStringLiteral("nothing.gpkg"));
  // Pairs a call with the exact text expected: the message of the operation followed by the path
  // as it was given.
  const struct {
    // The calls wait for the result inside the lambda, because a worker's failure surfaces there
    // and not when the read is started.
    std::function<void()> call;
    QString message;
  } cases[] = {
      {[&] { await(listLayersAsync(missing)); }, QStringLiteral("无法列出图层：") + missing},
      {[&] { await(listLayersAsync(QStringLiteral("/vsimem/a.gpkg"))); },
       QStringLiteral("无法列出图层：/vsimem/a.gpkg")},
      {[&] { await(listLayersAsync(QStringLiteral("PG:dbname=x"))); },
       QStringLiteral("无法列出图层：PG:dbname=x")},
      {[&] { await(loadAttrsByFidAsync(path, {1}, 3)); }, QStringLiteral("属性读取失败：") + path},
      {[&] { await(loadAttrsByFidAsync(QStringLiteral("/vsicurl/http://127.0.0.1/x"), {1}, 0)); },
       QStringLiteral("属性读取失败：/vsicurl/http://127.0.0.1/x")},
      {[&] { await(loadFieldColumnsAsync(path, {"name"}, -1)); },
       QStringLiteral("整列字段读取失败：") + path},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached when the call returned normally. Without this line a read that wrongly succeeded
      // would pass unnoticed.
      ADD_FAILURE() << "no failure for " << c.message.toStdString();
    } catch (const MivoError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Nothing to read: answered without the engine.
  EXPECT_TRUE(await(loadAttrsByFidAsync(missing, {}, 0)).isEmpty());
  EXPECT_TRUE(await(loadFieldColumnsAsync(missing, {}, 0)).isEmpty());
}

TEST_F(SourceReads, ManyWorkersAtOnce) {
  QList<QFuture<QList<LayerMeta>>> lists;
  QList<QFuture<QList<AttrMap>>> reads;
  // All sixteen reads are started before any result is awaited, so they can overlap on the same
  // file. The ids run from 1 to 5 and start again, so i = 7 asks for fid 3.
  for (int i = 0; i < 8; ++i) {
    lists << listLayersAsync(path);
    reads << loadAttrsByFidAsync(path, {qint64(i % 5 + 1)}, 0);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(lists[i].result().size(), 3);
    // The expected map is read through a separate dataset opened on the test thread, possibly
    // while later workers are still reading.
    EXPECT_EQ(reads[i].result().value(0), gdalAttrs(0, i % 5 + 1));
  }
}

}  // namespace
}  // namespace terrakit
