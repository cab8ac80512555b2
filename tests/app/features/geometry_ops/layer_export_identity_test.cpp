// The files a user exports from an operation's result are the same, byte for byte, whether the
// layer crossed to the engine as arrays or as GeoJSON text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

#include "core/mivo/mivo_native.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/layer_geojson.h"
#include "features/layers/map_layer.h"
#include "features/map_ops/agent_bridge_part.h"
#include "geom_ops_test_data.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// 1,000 squares of 100 m, 90 m apart so that neighbours overlap, every seventh with a hole,
// records with texts, codes and numbers written as text.
LayerData parcels() {
  // Squares sit on a grid of 40 columns and 25 rows, so i = 41 starts at (90, 90). A pitch of 90
  // under a side of 100 gives adjoining squares a strip of 10 in common. The holes span 30 to 60
  // within a square and stay clear of those strips.
  Json features = Json::array();
  const char* kinds[] = {"林地", "耕地", "园地", "草地"};
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 40) * 90.0, y = (i / 40) * 90.0;
    Json geometry = rectPolygon(x, y, x + 100, y + 100);
    if (i % 7 == 0)
      geometry["coordinates"].push_back(
          rectPolygon(x + 30, y + 30, x + 60, y + 60)["coordinates"][0]);
    Json props{{"编号", "XB-" + std::to_string(i)}, {"类", kinds[i % 4]}};
    // Every third record has no such key at all, so missing values go through the operations too.
    // The rest hold a string, as "3.50" for i = 100.
    if (i % 3 != 0) props["面积"] = std::to_string(i % 97) + ".50";
    features.push_back(featureOf(std::move(geometry), std::move(props)));
  }
  Json out{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  return geoJsonToLayerDataAny(QString::fromStdString(out.dump())).first;
}

// Larger rectangles across the parcels, their sides off the parcels' own lines.
LayerData zones() {
  // Ten columns by six rows. The last column starts at x = 3617.3, past the parcels' right edge at
  // 3610, so six zones meet no parcel.
  Json features = Json::array();
  for (int i = 0; i < 60; ++i) {
    const double x = (i % 10) * 400.0 + 17.3, y = (i / 10) * 400.0 + 41.7;
    features.push_back(
        featureOf(rectPolygon(x, y, x + 253.1, y + 171.9), Json{{"区", std::to_string(i)}}));
  }
  Json out{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  return geoJsonToLayerDataAny(QString::fromStdString(out.dump())).first;
}

// 1,000 squares of 100 m as parcels() lays them out, every fifth a bow tie instead, every
// eleventh with a hole reaching outside it.
LayerData tangled() {
  // With a pitch of 120 the squares stand 20 apart, and a hole that reaches x + 110 still stops
  // short of the next square. Each defect thus stays within one feature.
  Json features = Json::array();
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 40) * 120.0, y = (i / 40) * 120.0;
    Json geometry = rectPolygon(x, y, x + 100, y + 100);
    // The ring goes up one diagonal and back along the other, crossing itself at (x + 50, y + 50).
    // This case is tested first, so a multiple of both 5 and 11, such as 55, becomes a bow tie
    // without a hole.
    if (i % 5 == 0)
      geometry["coordinates"][0] =
          Json::array({lngLatAt(x, y), lngLatAt(x + 100, y + 100), lngLatAt(x + 100, y),
                       lngLatAt(x, y + 100), lngLatAt(x, y)});
    else if (i % 11 == 0)
      geometry["coordinates"].push_back(
          rectPolygon(x + 60, y + 30, x + 110, y + 60)["coordinates"][0]);
    features.push_back(featureOf(std::move(geometry), Json{{"编号", "XB-" + std::to_string(i)}}));
  }
  Json out{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  return geoJsonToLayerDataAny(QString::fromStdString(out.dump())).first;
}

// 1,000 wavy rings of 61 positions, every ninth with a wavy hole, every thirteenth one part of
// a two-part feature.
LayerData wavy() {
  Json features = Json::array();
  // The radius swings between 0.88 r and 1.12 r in seven waves. For r = 60 that is 52.8 to 67.2,
  // so rings 150 apart never touch and the hole, at most 22.4 out, stays inside.
  const auto ring = [](double cx, double cy, double r, int n) {
    Json out = Json::array();
    for (int k = 0; k < n; ++k) {
      const double a = -2 * M_PI * k / n, rr = r * (1 + 0.12 * std::sin(7 * a));
      out.push_back(lngLatAt(cx + rr * std::cos(a), cy + rr * std::sin(a)));
    }
    // The first position is copied, not computed again at k = n, where rounding in sin and cos
    // could leave the ring a hair open.
    out.push_back(out[0]);
    return out;
  };
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 40) * 150.0, y = (i / 40) * 150.0;
    Json rings = Json::array({ring(x, y, 60, 61)});
    if (i % 9 == 0) rings.push_back(ring(x, y, 20, 17));
    Json geometry{{"type", "Polygon"}, {"coordinates", rings}};
    // The second part lies about 99 from the centre and reaches under 9 around its own, so it is
    // clear of the first. When i is also a multiple of 9, as 117 is, the first part keeps its
    // hole.
    if (i % 13 == 0)
      geometry =
          Json{{"type", "MultiPolygon"},
               {"coordinates", Json::array({rings, Json::array({ring(x + 70, y + 70, 8, 23)})})}};
    features.push_back(featureOf(std::move(geometry), Json{{"编号", "XB-" + std::to_string(i)}}));
  }
  Json out{{"type", "FeatureCollection"}, {"features", std::move(features)}};
  return geoJsonToLayerDataAny(QString::fromStdString(out.dump())).first;
}

// One case of the test. Every run takes both layers so that all fit one signature, and an
// operation ignores what it doesn't need. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct Operation {
  const char* name;
  std::function<LayerData(const LayerData&, const LayerData&)> run;
};

// Each entry waits on result(), so the work is over before run returns and the path chosen by the
// test holds for all of it. Entries that call wavy() or tangled() build their input anew in each
// run; it depends on i alone, so both runs start from equal data.
const Operation kOperations[] = {
    {"buffer",
     [](const LayerData& a, const LayerData&) { return bufferLayerDataAsync(a, 12.5).result(); }},
    {"intersection",
     [](const LayerData& a, const LayerData& b) {
       return overlayLayerDataAsync(a, b, QStringLiteral("intersection")).result();
     }},
    {"union",
     [](const LayerData& a, const LayerData& b) {
       return overlayLayerDataAsync(a, b, QStringLiteral("union")).result();
     }},
    {"difference",
     [](const LayerData& a, const LayerData& b) {
       return overlayLayerDataAsync(a, b, QStringLiteral("difference")).result();
     }},
    {"dissolve", [](const LayerData& a,
                    const LayerData&) { return dissolveLayerDataAsync(a, std::nullopt).result(); }},
    {"dissolveByField",
     [](const LayerData& a, const LayerData&) {
       // The value follows i % 4 and a row has 40 squares, so each column holds one kind: squares
       // above each other merge, while those side by side in a row don't.
       return dissolveLayerDataAsync(a, QStringLiteral("类")).result();
     }},
    {"clip",
     [](const LayerData& a, const LayerData& b) { return clipLayerDataAsync(a, b).result(); }},
    {"erase",
     [](const LayerData& a, const LayerData& b) { return eraseLayerDataAsync(a, b).result(); }},
    {"join",
     [](const LayerData& a, const LayerData& b) {
       return spatialJoinLayerDataAsync(a, b, QStringLiteral("intersects")).result().layer;
     }},
    {"simplify", [](const LayerData&,
                    const LayerData&) { return simplifyLayerDataAsync(wavy(), 8).result().data; }},
    {"outlines",
     [](const LayerData& a, const LayerData&) { return outlineLayerDataAsync(a, false).result(); }},
    {"outerOutlines",
     [](const LayerData&, const LayerData&) {
       return outlineLayerDataAsync(wavy(), true).result();
     }},
    {"eliminate", [](const LayerData& a,
                     const LayerData&) { return eliminateLayerDataAsync(a, 2000).result().data; }},
    {"makeValid",
     [](const LayerData&, const LayerData&) {
       return makeValidLayerDataAsync(tangled()).result().data;
     }},
};

// The files of one export, by name, the shapefile's date of last update (bytes 1–3 of its
// .dbf) left out.
QMap<QString, QByteArray> filesIn(const QString& dir) {
  // Keyed by bare file name, so that exports in different folders can be matched; QMap keeps the
  // names sorted.
  QMap<QString, QByteArray> out;
  for (const QString& name : QDir(dir).entryList(QDir::Files)) {
    QFile f(QDir(dir).filePath(name));
    if (!f.open(QIODevice::ReadOnly)) continue;
    QByteArray bytes = f.readAll();
    // The length 3 is given because the literal would otherwise end at its first zero byte, and
    // the bytes would be cut out instead of zeroed.
    if (name.endsWith(QLatin1String(".dbf")) && bytes.size() > 4) bytes.replace(1, 3, "\0\0\0", 3);
    out.insert(name, bytes);
  }
  return out;
}

class LayerExportIdentity : public testing::TestWithParam<Operation> {};

TEST_P(LayerExportIdentity, BothPathsWriteTheSameFiles) {
  const Operation& op = GetParam();
  const LayerData a = parcels(), b = zones();
  // Stops here if reading the GeoJSON lost any feature, before the operations run on less than
  // intended.
  ASSERT_EQ(a.featureCount, 1000);
  const LayerData arrays = op.run(a, b);
  LayerData text;
  // The setting outlasts this call, so it is put back both after a normal run and before an
  // exception goes on; otherwise later operations would take the text path for both results.
  MivoNative::forceGeoJsonPathForTesting(true);
  try {
    text = op.run(a, b);
  } catch (...) {
    MivoNative::forceGeoJsonPathForTesting(false);
    throw;
  }
  MivoNative::forceGeoJsonPathForTesting(false);
  // Two empty results would agree without proving anything.
  ASSERT_GT(arrays.featureCount, 0);

  // The GeoPackage's time of last change is the one set here, so two writes can be compared.
  const QByteArray dateBefore = qgetenv("OGR_CURRENT_DATE");
  qputenv("OGR_CURRENT_DATE", "2024-01-01T00:00:00.000Z");
  TempDir dir;
  const struct {
    const char* driver;
    const char* ext;
  } formats[] = {{"GeoJSON", "geojson"}, {"ESRI Shapefile", "shp"}, {"GPKG", "gpkg"}};
  for (const auto& format : formats) {
    SCOPED_TRACE(format.driver);
    QMap<QString, QByteArray> written[2];
    // Path 0 writes the array result and path 1 the text result. Id, name and colour are the same
    // for both, so only the data can make the files differ.
    for (int path = 0; path < 2; ++path) {
      auto layer =
          std::make_shared<MapLayer>(QStringLiteral("R"), QStringLiteral("结果"), QColor(Qt::red),
                                     std::make_shared<LayerData>(path == 0 ? arrays : text));
      QList<int> all(layer->data->featureCount);
      std::iota(all.begin(), all.end(), 0);
      // Each path gets its own folder, such as shp_0 and shp_1, while the file is called "result"
      // in both, since names are compared too.
      const QString folder = dir.file(QStringLiteral("%1_%2").arg(format.ext).arg(path));
      ASSERT_TRUE(QDir().mkpath(folder));
      const QString file = QDir(folder).filePath(QStringLiteral("result.") + format.ext);
      EXPECT_EQ(MivoNative::instance().exportVectorLayer(
                    AgentBridgePart::_featuresForExport(*layer, all), file,
                    QString::fromUtf8(format.driver), QStringLiteral("EPSG:4326")),
                0);
      // The whole folder is read because a shapefile is several files side by side.
      written[path] = filesIn(folder);
    }
    EXPECT_FALSE(written[0].isEmpty());
    // The loop below walks only the first path's names, so this is what catches a file that only
    // the second one wrote.
    EXPECT_EQ(written[0].keys(), written[1].keys());
    for (auto it = written[0].cbegin(); it != written[0].cend(); ++it)
      EXPECT_TRUE(it.value() == written[1].value(it.key())) << it.key().toStdString();
  }
  // A null value means the variable was not set before, which differs from set but empty, so it is
  // removed rather than set to nothing.
  if (dateBefore.isNull())
    qunsetenv("OGR_CURRENT_DATE");
  else
    qputenv("OGR_CURRENT_DATE", dateBefore);
}

INSTANTIATE_TEST_SUITE_P(Operations, LayerExportIdentity, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace terrakit
