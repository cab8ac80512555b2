// Whole-layer operations from a loaded layer to a result layer: the array path and the GeoJSON
// path give the very same layer, and the array path is the one taken where it can be.
#include <gtest/gtest.h>

#include <QSet>
#include <QTest>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include "core/async/parallel.h"
#include "core/async/task_feedback.h"
#include "core/mivo/mivo_native.h"
#include "core/mivo/mivo_progress.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/geometry_ops/layer_data_ops.h"
#include "features/layers/layer_from_arrays.h"
#include "features/layers/layer_geojson.h"
#include "features/map_ops/agent_bridge_part.h"
#include "geom_ops_test_data.h"
#include "mivo.h"
#include "screen/geometry_ops/layer_operations.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using namespace terrakit::test;

// Runs the operations through their GeoJSON path while alive.
class GeoJsonPath {
public:
  GeoJsonPath() { MivoNative::forceGeoJsonPathForTesting(true); }
  ~GeoJsonPath() { MivoNative::forceGeoJsonPathForTesting(false); }
  GeoJsonPath(const GeoJsonPath&) = delete;
  GeoJsonPath& operator=(const GeoJsonPath&) = delete;
};

template <typename T>
bool sameBits(const QList<T>& a, const QList<T>& b) {
  return a.size() == b.size() &&
         (a.isEmpty() || std::memcmp(a.constData(), b.constData(), sizeof(T) * a.size()) == 0);
}

void expectSameLayer(const LayerData& a, const LayerData& b) {
  EXPECT_EQ(a.epsg, b.epsg);
  EXPECT_EQ(a.featureCount, b.featureCount);
  EXPECT_EQ(a.totalFeatureCount, b.totalFeatureCount);
  EXPECT_EQ(a.geometryType, b.geometryType);
  EXPECT_EQ(a.fieldNames, b.fieldNames);
  EXPECT_EQ(a.attrs, b.attrs);
  EXPECT_TRUE(sameBits(a.srcXY, b.srcXY)) << a.srcXY.size() << " / " << b.srcXY.size();
  EXPECT_TRUE(sameBits(a.xy, b.xy));
  EXPECT_EQ(a.ringCounts, b.ringCounts);
  EXPECT_EQ(a.ringHoles, b.ringHoles);
  EXPECT_EQ(a.featureRingOffsets, b.featureRingOffsets);
  EXPECT_EQ(a.ringVertexOffsets, b.ringVertexOffsets);
  EXPECT_TRUE(sameBits(a.featureBboxes, b.featureBboxes));
  EXPECT_EQ(std::memcmp(a.bounds.data(), b.bounds.data(), sizeof a.bounds), 0);
}

LayerData layerOf(const QString& collection) { return geoJsonToLayerDataAny(collection).first; }

// A wavy ring of `points` distinct positions around (xM, yM), closed.
Json wavyRing(double xM, double yM, double r, int points) {
  Json ring = Json::array();
  for (int k = 0; k < points; ++k) {
    const double a = -2 * M_PI * k / points;
    const double rr = r * (1 + 0.15 * std::sin(5 * a));
    ring.push_back(lngLatAt(xM + rr * std::cos(a), yM + rr * std::sin(a)));
  }
  ring.push_back(ring[0]);
  return ring;
}

// Polygons with holes, features without geometry, records of every shape (none, missing
// fields, "buffer_m" of their own, texts that look like numbers).
LayerData mixedLayer() {
  LayerData d = layerOf(fc({
      featureOf(Json{{"type", "Polygon"},
                     {"coordinates", {wavyRing(0, 0, 100, 37), wavyRing(0, 0, 30, 11)}}},
                Json{{"id", "1"}, {"名称", "小班 1"}, {"面积", "12.50"}}),
      featureOf(rectPolygon(400, 0, 500, 100), Json{{"名称", "无编号"}, {"buffer_m", "x"}}),
      featureOf(Json{{"type", "Polygon"}, {"coordinates", {wavyRing(900, 300, 60, 50)}}}),
      featureOf(rectPolygon(-400, -400, -390, -390), Json{{"z", ""}, {"id", "5"}}),
  }));
  d.attrs[2] = AttrMap();
  // A feature without geometry (as a load leaves an unreadable shape) second.
  d.featureRingOffsets.insert(1, d.featureRingOffsets[1]);
  d.featureBboxes.insert(4, 4, 0.0f);
  d.attrs.insert(1, AttrMap{{QStringLiteral("id"), QStringLiteral("2")}});
  d.featureCount += 1;
  d.totalFeatureCount += 1;
  return d;
}

// One feature of two parts (the second ring is no hole) and an unclosed ring, hole flags given
// for the first rings only: the layouts that edits leave.
LayerData editedLayer() {
  LayerData d = layerOf(fc({featureOf(Json{{"type", "Polygon"},
                                           {"coordinates",
                                            {rectPolygon(0, 0, 100, 100)["coordinates"][0],
                                             rectPolygon(300, 0, 400, 100)["coordinates"][0],
                                             rectPolygon(320, 20, 380, 80)["coordinates"][0]}}},
                                      Json{{"id", "7"}}),
                            featureOf(rectPolygon(0, 300, 100, 400), Json{{"id", "8"}})}));
  d.ringHoles = Uint32Array{0, 0};  // ring 1 starts a part; ring 2 and the rest go by position
  // Feature 1's ring left open: its closing vertex dropped.
  const qsizetype last = d.srcXY.size() - 2;
  d.srcXY.remove(last, 2);
  d.xy.remove(last, 2);
  d.ringCounts.last() -= 1;
  d.ringVertexOffsets.last() -= 1;
  return d;
}

struct BufferCase {
  const char* name;
  std::function<LayerData()> layer;
  double distance;
  int cap, join;
  bool taken;  // the engine's array entry takes the layer itself
};

class LayerBuffer : public testing::TestWithParam<BufferCase> {};

TEST_P(LayerBuffer, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const BufferCase& c = GetParam();
  const LayerData in = c.layer();
  const LayerData arrays = bufferLayerDataAsync(in, c.distance, c.cap, c.join).result();
  LayerData text;
  {
    GeoJsonPath forced;
    text = bufferLayerDataAsync(in, c.distance, c.cap, c.join).result();
  }
  expectSameLayer(arrays, text);
  if (in.isPolygon()) {
    const Float64Array xy = in.lngLatXY();
    // Rings without a flag: holes after the first ring of their feature.
    Uint32Array holes = in.ringHoles;
    for (qsizetype r = holes.size(); r < in.ringCounts.size(); ++r)
      holes << quint32(!in.featureRingOffsets.contains(quint32(r)));
    EXPECT_EQ(MivoNative::instance()
                  .bufferLayerArrays({&xy, &in.ringCounts, &holes, &in.featureRingOffsets, 2},
                                     c.cap, c.join, c.distance)
                  .has_value(),
              c.taken);
  }
  // And the GeoJSON path is what the text operation gives.
  const LayerData direct = layerOf(
      bufferGeoJsonAsync(layerDataToGeoJson(in), false, c.distance, c.cap, c.join).result());
  expectSameLayer(text, direct);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayerBuffer,
    testing::Values(BufferCase{"mixed", mixedLayer, 10, 1, 1, true},
                    BufferCase{"mixedFlatMitre", mixedLayer, 25.5, 2, 2, true},
                    BufferCase{"mixedSquareBevel", mixedLayer, 0.3, 3, 3, true},
                    // Shrinking eats the smallest square: an empty buffer, which the
                    // GeoJSON entry writes its general way.
                    BufferCase{"shrinking", mixedLayer, -8, 1, 1, false},
                    BufferCase{"shrinkingAll", mixedLayer, -3, 1, 1, true},
                    BufferCase{"edited", editedLayer, 15, 1, 1, true},
                    // Grown far enough, the two parts meet.
                    BufferCase{"editedJoined", editedLayer, 120, 1, 1, true},
                    BufferCase{"empty", [] { return LayerData(); }, 10, 1, 1, false},
                    BufferCase{"lines",
                               [] {
                                 return layerOf(fc({featureOf(
                                     Json{{"type", "LineString"},
                                          {"coordinates", {lngLatAt(0, 0), lngLatAt(100, 50)}}},
                                     Json{{"id", "1"}})}));
                               },
                               10, 1, 1, false}),
    [](const testing::TestParamInfo<BufferCase>& i) { return std::string(i.param.name); });

// Each listed feature's length as measuring it alone gives it, on both paths: features in
// different UTM zones, rings the engine leaves to the GeoJSON measure, repeats and indices out
// of range.
double lengthAlone(const LayerData& layer, int i) {
  if (i < 0 || i >= layer.featureCount) return 0;
  LayerData one = layer;
  one.featureRingOffsets = {layer.featureRingOffsets[i], layer.featureRingOffsets[i + 1]};
  one.featureCount = 1;
  one.attrs.clear();
  return measureSingleAsync(layerDataToGeoJson(one)).result().value(QStringLiteral("length_m"));
}

TEST(LayerLengths, OneCallGivesEachFeaturesOwnMeasure) {
  LayerData polygons = mixedLayer();
  // A ring of three positions, closed: a feature the engine leaves.
  {
    LayerData bad = layerOf(fc({featureOf(rectPolygon(0, 0, 10, 10))}));
    bad.srcXY = Float64Array{116.4, 39.9, 116.41, 39.9, 116.4, 39.9};
    bad.ringCounts = {3};
    bad.ringVertexOffsets = {0, 3};
    bad.xy.resize(6);
    polygons = bad;
  }
  const LayerData lines = layerOf(fc({
      featureOf(Json{{"type", "LineString"}, {"coordinates", {lngLatAt(0, 0), lngLatAt(500, 80)}}}),
      // Across the 114°E/120°E zone edges, far from the others: its own zone.
      featureOf(Json{
          {"type", "MultiLineString"},
          {"coordinates", {{{119.9, 30.0}, {120.2, 30.1}}, {{119.95, 30.2}, {120.0, 30.25}}}}}),
      featureOf(Json{{"type", "LineString"}, {"coordinates", {{-70.5, -33.4}, {-70.4, -33.5}}}}),
  }));
  const LayerData points =
      layerOf(fc({featureOf(Json{{"type", "Point"}, {"coordinates", lngLatAt(0, 0)}})}));
  // The engine measures the plain features itself and leaves the three-position ring.
  {
    MivoNative& engine = MivoNative::instance();
    const LayerData mixed = mixedLayer();
    const Float64Array xy = mixed.lngLatXY(), badXy = polygons.lngLatXY();
    const Float64Array own = engine.featureLengthsArrays(
        {&xy, &mixed.ringCounts, &mixed.ringHoles, &mixed.featureRingOffsets, 2});
    ASSERT_EQ(own.size(), 5);
    for (double v : own) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(own[1], 0.0);  // no geometry
    EXPECT_TRUE(
        std::isnan(engine
                       .featureLengthsArrays({&badXy, &polygons.ringCounts, &polygons.ringHoles,
                                              &polygons.featureRingOffsets, 2})
                       .value(0)));
    const Float64Array lineXy = lines.lngLatXY();
    for (double v : engine.featureLengthsArrays(
             {&lineXy, &lines.ringCounts, nullptr, &lines.featureRingOffsets, 1}))
      EXPECT_GT(v, 0);
  }
  for (const LayerData& in : QList<LayerData>{mixedLayer(), polygons, lines, points}) {
    {
      QList<int> indices;
      for (int i = 0; i < in.featureCount; ++i) indices << i;
      indices << 0 << -1 << in.featureCount;
      const Float64Array arrays = layerFeatureLengthsAsync(in, indices).result();
      Float64Array text;
      {
        GeoJsonPath forced;
        text = layerFeatureLengthsAsync(in, indices).result();
      }
      ASSERT_EQ(arrays.size(), indices.size());
      for (qsizetype k = 0; k < indices.size(); ++k) {
        const double alone = lengthAlone(in, indices[k]);
        EXPECT_EQ(std::memcmp(&arrays[k], &alone, sizeof alone), 0)
            << in.geometryType.toStdString() << " " << indices[k] << ": " << arrays[k] << " / "
            << alone;
        EXPECT_EQ(std::memcmp(&text[k], &alone, sizeof alone), 0);
      }
      // Every feature in order is measured from the layer's own arrays, not a copy of them.
      indices.resize(in.featureCount);
      const Float64Array every = layerFeatureLengthsAsync(in, indices).result();
      ASSERT_EQ(every.size(), in.featureCount);
      for (qsizetype k = 0; k < every.size(); ++k)
        EXPECT_EQ(std::memcmp(&every[k], &arrays[k], sizeof every[k]), 0) << k;
    }
  }
}

// A second layer over the first: a square sharing an edge with feature 2's square (touches), one
// inside it, one around everything, one far away, one of two parts, records of every shape.
LayerData otherLayer() {
  LayerData d = layerOf(fc({
      featureOf(rectPolygon(500, 0, 600, 100), Json{{"名称", "东邻"}, {"k", "1"}}),
      featureOf(rectPolygon(420, 20, 480, 80), Json{{"k", "2"}, {"id", "内"}}),
      featureOf(rectPolygon(-1000, -1000, 2000, 2000), Json{{"k", "3"}}),
      featureOf(rectPolygon(5000, 5000, 5100, 5100), Json{{"k", "4"}}),
      featureOf(Json{{"type", "MultiPolygon"},
                     {"coordinates",
                      {rectPolygon(-60, -60, -40, -40)["coordinates"],
                       rectPolygon(880, 280, 920, 320)["coordinates"]}}},
                Json{{"k", "5"}}),
  }));
  d.attrs[2] = AttrMap();
  return d;
}

struct JoinCase {
  const char* predicate;
  QStringList fields;
};

class LayerJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(LayerJoin, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const JoinCase& c = GetParam();
  LayerData a = mixedLayer();
  a.attrs[0].insert(QStringLiteral("b_k"), QStringLiteral("旧"));  // replaced in place
  const LayerData b = otherLayer();
  const JoinedLayer arrays = spatialJoinLayerDataAsync(a, b, c.predicate, c.fields).result();
  JoinedLayer text;
  {
    GeoJsonPath forced;
    text = spatialJoinLayerDataAsync(a, b, c.predicate, c.fields).result();
  }
  expectSameLayer(arrays.layer, text.layer);
  EXPECT_EQ(arrays.matched, text.matched);
  const QString direct =
      spatialJoinGeoJsonAsync(layerDataToGeoJson(a), layerDataToGeoJson(b), c.predicate, c.fields)
          .result();
  expectSameLayer(text.layer, layerOf(direct));
  EXPECT_EQ(text.matched, parsed(direct)["matched"].get<int>());
  // The engine pairs these layers itself.
  const Float64Array aXy = a.lngLatXY(), bXy = b.lngLatXY();
  const auto pairs = MivoNative::instance().joinLayersArrays(
      {&aXy, &a.ringCounts, &a.ringHoles, &a.featureRingOffsets, 2},
      {&bXy, &b.ringCounts, &b.ringHoles, &b.featureRingOffsets, 2}, c.predicate);
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(std::count_if(pairs->cbegin(), pairs->cend(), [](qint64 k) { return k >= 0; }),
            arrays.matched);
}

class LayerOverlay : public testing::TestWithParam<const char*> {};

TEST_P(LayerOverlay, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const QString op = QString::fromUtf8(GetParam());
  const LayerData a = mixedLayer(), b = otherLayer();
  const LayerData arrays = overlayLayerDataAsync(a, b, op).result();
  LayerData text;
  {
    GeoJsonPath forced;
    text = overlayLayerDataAsync(a, b, op).result();
  }
  expectSameLayer(arrays, text);
  expectSameLayer(
      text,
      layerOf(overlayGeoJsonAsync(layerDataToGeoJson(a), layerDataToGeoJson(b), op).result()));
  // The square around everything leaves nothing of `a` to a difference: that empty answer,
  // like an unknown name, is the GeoJSON entry's to give.
  if (op == u"近旁" || op == u"difference" || op == u"erase") return;
  EXPECT_GT(arrays.featureCount, 0);
  // The engine overlays these layers itself.
  const Float64Array aXy = a.lngLatXY(), bXy = b.lngLatXY();
  EXPECT_TRUE(
      MivoNative::instance()
          .overlayLayersArrays({&aXy, &a.ringCounts, &a.ringHoles, &a.featureRingOffsets, 2},
                               {&bXy, &b.ringCounts, &b.ringHoles, &b.featureRingOffsets, 2},
                               op == u"erase" ? QStringLiteral("difference") : op)
          .has_value());
}

INSTANTIATE_TEST_SUITE_P(Operations, LayerOverlay,
                         testing::Values("intersection", "union", "difference", "erase",
                                         "sym_difference", "近旁"),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "近旁" ? std::string("unknown")
                                                                 : std::string(i.param);
                         });

// Rectangles that overlap one parcel and touch the parcels' edges elsewhere: the intersection
// is the overlap alone, the same on both paths, rather than a collection of it and the touching
// lines that no polygon layer reads.
TEST(LayerOverlayTouchingEdges, IntersectionKeepsThePolygonalPieces) {
  const LayerData parcels = layerOf(
      fc({featureOf(rectPolygon(0, 0, 100, 100)), featureOf(rectPolygon(300, 0, 400, 100))}));
  const LayerData rects =
      layerOf(fc({featureOf(rectPolygon(50, 50, 150, 150)), featureOf(rectPolygon(-100, 0, 0, 100)),
                  featureOf(rectPolygon(400, 0, 500, 100))}));
  const QString op = QStringLiteral("intersection");
  const LayerData arrays = overlayLayerDataAsync(parcels, rects, op).result();
  LayerData text;
  {
    GeoJsonPath forced;
    text = overlayLayerDataAsync(parcels, rects, op).result();
  }
  const Json direct = parsed(
      overlayGeoJsonAsync(layerDataToGeoJson(parcels), layerDataToGeoJson(rects), op).result());
  ASSERT_EQ(direct["features"].size(), 1u);
  EXPECT_EQ(direct["features"][0]["geometry"]["type"], "Polygon");
  ASSERT_EQ(arrays.featureCount, 1);
  expectSameLayer(arrays, text);
  expectSameLayer(text, layerOf(QString::fromStdString(direct.dump())));
  // Layers that only touch have no area in common.
  const LayerData touching = layerOf(
      fc({featureOf(rectPolygon(-100, 0, 0, 100)), featureOf(rectPolygon(400, 0, 500, 100))}));
  EXPECT_EQ(overlayLayerDataAsync(parcels, touching, op).result().featureCount, 0);
  GeoJsonPath forced;
  EXPECT_EQ(overlayLayerDataAsync(parcels, touching, op).result().featureCount, 0);
}

struct DissolveCase {
  const char* name;
  std::function<LayerData()> layer;
  std::optional<QString> field;
};

class LayerDissolve : public testing::TestWithParam<DissolveCase> {};

TEST_P(LayerDissolve, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const DissolveCase& c = GetParam();
  const LayerData in = c.layer();
  const LayerData arrays = dissolveLayerDataAsync(in, c.field).result();
  LayerData text;
  {
    GeoJsonPath forced;
    text = dissolveLayerDataAsync(in, c.field).result();
  }
  expectSameLayer(arrays, text);
  expectSameLayer(text, layerOf(dissolveGeoJsonAsync(layerDataToGeoJson(in), c.field).result()));
  EXPECT_GT(arrays.featureCount, 0);
  const Float64Array xy = in.lngLatXY();
  EXPECT_TRUE(
      MivoNative::instance()
          .mergePolygonsArrays({&xy, &in.ringCounts, &in.ringHoles, &in.featureRingOffsets, 2})
          .has_value());
}

// Both layers in one: overlapping squares, parts, holes, records missing or without the field.
LayerData bothLayers() {
  const LayerData a = mixedLayer(), b = otherLayer();
  Float64Array xy = a.srcXY;
  xy.append(b.srcXY);
  Uint32Array counts = a.ringCounts;
  counts.append(b.ringCounts);
  Uint32Array offsets = a.featureRingOffsets;
  for (qsizetype k = 1; k < b.featureRingOffsets.size(); ++k)
    offsets << quint32(a.ringCounts.size()) + b.featureRingOffsets[k];
  QList<AttrMap> attrs = a.attrs;
  attrs.append(b.attrs);
  QStringList names = a.fieldNames;
  for (const QString& n : b.fieldNames)
    if (!names.contains(n)) names << n;
  return layerDataFromLngLat(QStringLiteral("Polygon"), xy, counts, offsets, names, attrs);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LayerDissolve,
    testing::Values(DissolveCase{"all", bothLayers, std::nullopt},
                    DissolveCase{"emptyName", bothLayers, QString()},
                    DissolveCase{"byK", bothLayers, QStringLiteral("k")},
                    DissolveCase{"byName", bothLayers, QStringLiteral("名称")},
                    DissolveCase{"byMissing", bothLayers, QStringLiteral("无此字段")},
                    DissolveCase{"mixedById", mixedLayer, QStringLiteral("id")}),
    [](const testing::TestParamInfo<DissolveCase>& i) { return std::string(i.param.name); });

class LayerRelate : public testing::TestWithParam<JoinCase> {};

TEST_P(LayerRelate, ArraysGiveTheRecordOfTheGeoJsonPath) {
  const QString predicate = QString::fromUtf8(GetParam().predicate);
  const LayerData a = mixedLayer(), b = otherLayer();
  const QString arrays = spatialRelateLayerDataAsync(a, b, predicate).result();
  QString text;
  {
    GeoJsonPath forced;
    text = spatialRelateLayerDataAsync(a, b, predicate).result();
  }
  EXPECT_EQ(arrays, text);
  EXPECT_EQ(text,
            spatialRelateAsync(layerDataToGeoJson(a), layerDataToGeoJson(b), predicate).result());
  // The engine relates these layers itself; and a second layer without geometry relates nothing.
  const Float64Array aXy = a.lngLatXY(), bXy = b.lngLatXY();
  EXPECT_TRUE(MivoNative::instance()
                  .relateLayersArrays({&aXy, &a.ringCounts, &a.ringHoles, &a.featureRingOffsets, 2},
                                      {&bXy, &b.ringCounts, &b.ringHoles, &b.featureRingOffsets, 2},
                                      predicate)
                  .has_value());
  LayerData none = b;
  none.featureRingOffsets.fill(0);
  none.ringCounts.clear();
  none.ringHoles.clear();
  none.ringVertexOffsets = {0};
  none.srcXY.clear();
  none.xy.clear();
  EXPECT_EQ(
      spatialRelateLayerDataAsync(a, none, predicate).result(),
      spatialRelateAsync(layerDataToGeoJson(a), layerDataToGeoJson(none), predicate).result());
}

INSTANTIATE_TEST_SUITE_P(
    Predicates, LayerRelate,
    testing::Values(JoinCase{"intersects", {}}, JoinCase{"contains", {}}, JoinCase{"within", {}},
                    JoinCase{"touches", {}}, JoinCase{"crosses", {}}, JoinCase{"overlaps", {}},
                    JoinCase{"equals", {}}, JoinCase{"disjoint", {}}, JoinCase{"covers", {}},
                    JoinCase{"covered_by", {}}, JoinCase{"近旁", {}}),
    [](const testing::TestParamInfo<JoinCase>& i) {
      return std::string(i.param.predicate == std::string("近旁") ? "unknown" : i.param.predicate);
    });

INSTANTIATE_TEST_SUITE_P(
    Predicates, LayerJoin,
    testing::Values(JoinCase{"intersects", {}}, JoinCase{"contains", {}}, JoinCase{"within", {}},
                    JoinCase{"touches", {}}, JoinCase{"crosses", {}}, JoinCase{"overlaps", {}},
                    JoinCase{"equals", {}}, JoinCase{"disjoint", {}}, JoinCase{"covers", {}},
                    JoinCase{"covered_by", {}},
                    JoinCase{"intersects",
                             {QStringLiteral("id"), QStringLiteral("缺"), QStringLiteral("k"),
                              QStringLiteral("k")}},
                    JoinCase{"近旁", {}}),
    [](const testing::TestParamInfo<JoinCase>& i) {
      return std::string(i.param.predicate == std::string("近旁") ? "unknown" : i.param.predicate) +
             (i.param.fields.isEmpty() ? "" : "Fields");
    });

// The engine's array entry takes a plain polygon layer itself, with the same buffers as its
// GeoJSON entry, and leaves to the caller what that entry reads its general way.
TEST(LayerBufferEntry, TakesPlainLayersAndLeavesTheRest) {
  MivoNative& engine = MivoNative::instance();
  ASSERT_TRUE(engine.usesArrayEntry("mivo_buffer_layer_f64"));
  const LayerData plain = mixedLayer();
  const Float64Array xy = plain.lngLatXY();
  const auto buffered = engine.bufferLayerArrays(
      {&xy, &plain.ringCounts, &plain.ringHoles, &plain.featureRingOffsets, 2}, 1, 1, 10);
  ASSERT_TRUE(buffered.has_value());
  EXPECT_EQ(buffered->srcFid, (Int64Array{0, 2, 3, 4}));  // feature 1 has no geometry

  // A ring of three positions is no ring to the plain reading.
  const Float64Array flat{116.4, 39.9, 116.5, 39.9, 116.4, 39.9};
  const Uint32Array counts{3}, holes{0}, offsets{0, 1};
  EXPECT_FALSE(engine.bufferLayerArrays({&flat, &counts, &holes, &offsets, 2}, 1, 1, 10));
  // Nor is a layer of lines one for this entry.
  EXPECT_THROW(
      engine.bufferLayerArrays(
          {&xy, &plain.ringCounts, &plain.ringHoles, &plain.featureRingOffsets, 1}, 1, 1, 10),
      MivoError);
}

// Squares cutting through the features of mixedLayer, one of them with a hole.
LayerData cutterLayer() {
  return layerOf(fc({
      featureOf(rectPolygon(-50, -200, 450, 50), Json{{"k", "1"}}),
      featureOf(Json{{"type", "Polygon"},
                     {"coordinates",
                      {rectPolygon(860, 250, 1000, 400)["coordinates"][0],
                       rectPolygon(890, 280, 910, 320)["coordinates"][0]}}},
                Json{{"k", "2"}}),
      featureOf(rectPolygon(-395, -395, -385, -385), Json{{"k", "3"}}),
  }));
}

LayerData farLayer() { return layerOf(fc({featureOf(rectPolygon(9000, 9000, 9100, 9100))})); }

struct MaskCase {
  const char* name;
  std::function<LayerData()> targets, mask;
  bool erase;
  bool taken;  // the engine's array entry takes the layers itself
};

class LayerMask : public testing::TestWithParam<MaskCase> {};

TEST_P(LayerMask, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const MaskCase& c = GetParam();
  const LayerData targets = c.targets(), mask = c.mask();
  const auto run = [&] {
    return (c.erase ? eraseLayerDataAsync(targets, mask) : clipLayerDataAsync(targets, mask))
        .result();
  };
  const LayerData arrays = run();
  LayerData text;
  {
    GeoJsonPath forced;
    text = run();
  }
  expectSameLayer(arrays, text);
  const QString t = layerDataToGeoJson(targets), m = layerDataToGeoJson(mask);
  expectSameLayer(text, layerOf((c.erase ? eraseAsync(t, m) : clipGeoJsonAsync(t, m)).result()));
  const Float64Array tXy = targets.lngLatXY(), mXy = mask.lngLatXY();
  EXPECT_EQ(MivoNative::instance()
                .maskLayerArrays(
                    {&tXy, &targets.ringCounts, &targets.ringHoles, &targets.featureRingOffsets, 2},
                    {&mXy, &mask.ringCounts, &mask.ringHoles, &mask.featureRingOffsets, 2}, c.erase)
                .has_value(),
            c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayerMask,
    testing::Values(MaskCase{"clipCut", mixedLayer, cutterLayer, false, true},
                    // A target without geometry stays as it is: the GeoJSON entry's to keep.
                    MaskCase{"eraseWithoutGeometry", mixedLayer, cutterLayer, true, false},
                    MaskCase{"eraseCut", otherLayer, cutterLayer, true, true},
                    MaskCase{"clipByParts", otherLayer, mixedLayer, false, true},
                    MaskCase{"eraseByParts", otherLayer, mixedLayer, true, true},
                    MaskCase{"clipNothingLeft", mixedLayer, farLayer, false, true},
                    MaskCase{"eraseEverything", cutterLayer, otherLayer, true, true}),
    [](const testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

// Invalid shapes among valid ones: a bow tie, a ring that comes back on itself, a hole outside
// its shell, a multipolygon whose parts overlap, plain squares and a shell bent round a hole.
LayerData invalidLayer() {
  const Json bowTie{
      {"type", "Polygon"},
      {"coordinates",
       {{lngLatAt(0, 0), lngLatAt(100, 100), lngLatAt(100, 0), lngLatAt(0, 100), lngLatAt(0, 0)}}}};
  const Json folded{{"type", "Polygon"},
                    {"coordinates",
                     {{lngLatAt(200, 0), lngLatAt(300, 0), lngLatAt(300, 100), lngLatAt(250, -50),
                       lngLatAt(200, 100), lngLatAt(200, 0)}}}};
  const Json holeOutside{{"type", "Polygon"},
                         {"coordinates",
                          {rectPolygon(400, 0, 500, 100)["coordinates"][0],
                           rectPolygon(520, 20, 540, 40)["coordinates"][0]}}};
  const Json overlapping{{"type", "MultiPolygon"},
                         {"coordinates",
                          {rectPolygon(600, 0, 700, 100)["coordinates"],
                           rectPolygon(650, 50, 750, 150)["coordinates"]}}};
  // Valid, but a clean-up that straightens its shell's bump would cut through its hole.
  const Json bumpOverHole{{"type", "Polygon"},
                          {"coordinates",
                           {{lngLatAt(1000, 0), lngLatAt(1050, -3), lngLatAt(1100, 0),
                             lngLatAt(1100, 100), lngLatAt(1000, 100), lngLatAt(1000, 0)},
                            rectPolygon(1045, -2, 1055, 5)["coordinates"][0]}}};
  return layerOf(fc({
      featureOf(bumpOverHole, Json{{"k", "7"}}),
      featureOf(rectPolygon(-200, 0, -100, 100), Json{{"名称", "好"}, {"k", "1"}}),
      featureOf(bowTie, Json{{"名称", "蝴蝶"}}),
      featureOf(folded, Json{{"k", "3"}, {"面积", "1.50"}}),
      featureOf(holeOutside, Json{{"k", "4"}}),
      featureOf(overlapping, Json{{"k", "5"}}),
      featureOf(rectPolygon(900, 0, 950, 50)),
  }));
}

struct MakeValidCase {
  const char* name;
  std::function<LayerData()> layer;
  bool taken;  // the engine's array entry takes the layer itself
};

class LayerMakeValid : public testing::TestWithParam<MakeValidCase> {};

TEST_P(LayerMakeValid, ArraysGiveTheLayerAndCountsOfTheGeoJsonPath) {
  const MakeValidCase& c = GetParam();
  const LayerData in = c.layer();
  const ValidatedLayer arrays = makeValidLayerDataAsync(in).result();
  ValidatedLayer text;
  {
    GeoJsonPath forced;
    text = makeValidLayerDataAsync(in).result();
  }
  expectSameLayer(arrays.data, text.data);
  const MakeValidResult direct = makeValidGeoJsonAsync(layerDataToGeoJson(in)).result();
  expectSameLayer(text.data, layerOf(direct.geoJson));
  for (const ValidatedLayer* r : {&arrays, static_cast<const ValidatedLayer*>(&text)}) {
    EXPECT_EQ(r->inputCount, direct.inputCount);
    EXPECT_EQ(r->outputCount, direct.outputCount);
    EXPECT_EQ(r->invalidCount, direct.invalidCount);
    EXPECT_EQ(r->repairedCount, direct.repairedCount);
    EXPECT_EQ(r->failedCount, direct.failedCount);
  }
  const Float64Array xy = in.lngLatXY();
  std::vector<quint8> outcome;
  EXPECT_EQ(MivoNative::instance()
                .makeValidLayerArrays(
                    {&xy, &in.ringCounts, &in.ringHoles, &in.featureRingOffsets, 2}, outcome)
                .has_value(),
            c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayerMakeValid,
    testing::Values(MakeValidCase{"repairs", invalidLayer, true},
                    MakeValidCase{"allValid", otherLayer, true},
                    // A feature without geometry stays as it is: the GeoJSON check's to keep.
                    MakeValidCase{"withoutGeometry", mixedLayer, false}),
    [](const testing::TestParamInfo<MakeValidCase>& i) { return std::string(i.param.name); });

struct SimplifyCase {
  const char* name;
  std::function<LayerData()> layer;
  double toleranceM;
};

class LayerSimplify : public testing::TestWithParam<SimplifyCase> {};

TEST_P(LayerSimplify, ArraysGiveTheLayerAndCountsOfTheGeoJsonPath) {
  const SimplifyCase& c = GetParam();
  const LayerData in = c.layer();
  const SimplifiedLayer arrays = simplifyLayerDataAsync(in, c.toleranceM).result();
  SimplifiedLayer text;
  {
    GeoJsonPath forced;
    text = simplifyLayerDataAsync(in, c.toleranceM).result();
  }
  expectSameLayer(arrays.data, text.data);
  const VertexOptimizationResult direct =
      optimizeVerticesGeoJsonAsync(layerDataToGeoJson(in), c.toleranceM).result();
  expectSameLayer(text.data, layerOf(direct.geoJson));
  for (const SimplifiedLayer* r : {&arrays, static_cast<const SimplifiedLayer*>(&text)}) {
    EXPECT_EQ(r->inputVertices, direct.inputVertices);
    EXPECT_EQ(r->outputVertices, direct.outputVertices);
    EXPECT_EQ(r->changedFeatures, direct.changedFeatures);
    EXPECT_EQ(r->outputCount,
              LayerOperations::_parseResult(direct.geoJson, false).collectionFeatureCount);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayerSimplify,
    testing::Values(SimplifyCase{"wavyFine", mixedLayer, 0.05},
                    SimplifyCase{"wavyCoarse", mixedLayer, 30},
                    SimplifyCase{"wavyRingsLeftWhole", mixedLayer, 500},
                    SimplifyCase{"invalidShapes", invalidLayer, 20},
                    // The bent shell keeps its bump: straightened, it would cross its hole.
                    SimplifyCase{"keptValid", invalidLayer, 10},
                    SimplifyCase{"squares", otherLayer, 5}),
    [](const testing::TestParamInfo<SimplifyCase>& i) { return std::string(i.param.name); });

// Features of several shells as loads and edits leave them: a shell with a hole and an island
// in that hole (inside the shell: no outer outline of its own) beside a shell far off; two
// shells sharing an edge (neither inside the other); a shell with a hole.
LayerData shellsLayer() {
  const auto ring = [](double x0, double y0, double x1, double y1) {
    return rectPolygon(x0, y0, x1, y1)["coordinates"][0];
  };
  LayerData d = layerOf(fc({
      featureOf(Json{{"type", "Polygon"},
                     {"coordinates",
                      {ring(0, 0, 300, 300), ring(100, 100, 200, 200), ring(120, 120, 180, 180),
                       ring(500, 0, 600, 100)}}},
                Json{{"名称", "岛"}, {"k", "1"}}),
      featureOf(Json{{"type", "Polygon"},
                     {"coordinates", {ring(0, 400, 100, 500), ring(100, 400, 200, 500)}}},
                Json{{"k", "2"}}),
      featureOf(Json{{"type", "Polygon"},
                     {"coordinates", {wavyRing(900, 300, 60, 41), wavyRing(900, 300, 20, 13)}}}),
  }));
  d.ringHoles = Uint32Array{0, 1, 0, 0, 0, 0, 0, 1};
  return d;
}

// A ring of two positions, which the outline of the outer shells still draws.
LayerData degenerateLayer() {
  LayerData d = shellsLayer();
  const qsizetype v0 = d.ringVertexOffsets[5];  // feature 1's second shell
  const qsizetype drop = d.ringCounts[5] - 2;
  d.srcXY.remove(2 * (v0 + 2), 2 * drop);
  d.xy.remove(2 * (v0 + 2), 2 * drop);
  d.ringCounts[5] = 2;
  for (qsizetype r = 6; r < d.ringVertexOffsets.size(); ++r)
    d.ringVertexOffsets[r] -= quint32(drop);
  return d;
}

struct OutlineCase {
  const char* name;
  std::function<LayerData()> layer;
  bool exteriorOnly;
  bool taken;  // the engine's array entry takes the layer itself
};

class LayerOutline : public testing::TestWithParam<OutlineCase> {};

// What an outline run gives: its layer, or the text of its failure.
struct OutlineRun {
  LayerData layer;
  QString failure;
};

OutlineRun outlineOf(const LayerData& in, bool exteriorOnly) {
  OutlineRun r;
  try {
    r.layer = outlineLayerDataAsync(in, exteriorOnly).result();
  } catch (const MivoError& e) {
    r.failure = e.message();
  }
  return r;
}

TEST_P(LayerOutline, ArraysGiveTheLayerOfTheGeoJsonPath) {
  const OutlineCase& c = GetParam();
  const LayerData in = c.layer();
  const OutlineRun arrays = outlineOf(in, c.exteriorOnly);
  OutlineRun text;
  {
    GeoJsonPath forced;
    text = outlineOf(in, c.exteriorOnly);
  }
  EXPECT_EQ(arrays.failure, text.failure);
  expectSameLayer(arrays.layer, text.layer);
  if (text.failure.isEmpty()) {
    const QString direct =
        extractOutlineLineFromGeoJsonAsync(layerDataToGeoJson(in), c.exteriorOnly).result();
    expectSameLayer(text.layer, layerOf(direct));
    EXPECT_GT(arrays.layer.featureCount, 0);
    EXPECT_EQ(arrays.layer.geometryType, QStringLiteral("Polyline"));
  }
  const Float64Array xy = in.lngLatXY();
  const Uint32Array* holes = in.ringHoles.size() == in.ringCounts.size() ? &in.ringHoles : nullptr;
  EXPECT_EQ(MivoNative::instance()
                .outlineLayerArrays({&xy, &in.ringCounts, holes, &in.featureRingOffsets, 2},
                                    c.exteriorOnly)
                .has_value(),
            c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayerOutline,
    testing::Values(OutlineCase{"holesAndNoGeometry", mixedLayer, false, true},
                    OutlineCase{"holesAndNoGeometryOuter", mixedLayer, true, true},
                    OutlineCase{"shells", shellsLayer, false, true},
                    OutlineCase{"shellsOuter", shellsLayer, true, true},
                    OutlineCase{"openRingAndParts", editedLayer, false, true},
                    OutlineCase{"openRingAndPartsOuter", editedLayer, true, true},
                    OutlineCase{"invalidShapes", invalidLayer, false, true},
                    OutlineCase{"invalidShapesOuter", invalidLayer, true, true},
                    // A ring too short to read: the GeoJSON path's to draw or refuse.
                    OutlineCase{"shortRing", degenerateLayer, false, false},
                    OutlineCase{"shortRingOuter", degenerateLayer, true, false}),
    [](const testing::TestParamInfo<OutlineCase>& i) { return std::string(i.param.name); });

// Two large squares with slivers along them, borders made of the same positions: one along
// both (the longer border wins), one that reaches a square only through the sliver it took,
// one along a square and one along that sliver, one alone, and a feature without geometry.
LayerData sliversLayer() {
  const auto polygon = [](std::initializer_list<std::pair<double, double>> corners) {
    Json ring = Json::array();
    for (const auto& [x, y] : corners) ring.push_back(lngLatAt(x, y));
    ring.push_back(ring[0]);
    return Json{{"type", "Polygon"}, {"coordinates", Json::array({ring})}};
  };
  LayerData d = layerOf(fc({
      featureOf(rectPolygon(0, 0, 100, 100), Json{{"k", "A"}}),
      featureOf(polygon({{0, 100}, {100, 100}, {250, 100}, {250, 103}, {0, 103}}),
                Json{{"k", "s1"}, {"名称", "条"}}),
      featureOf(rectPolygon(100, 0, 250, 100), Json{{"k", "B"}}),
      featureOf(rectPolygon(250, 100, 260, 103), Json{{"k", "s2"}}),
      featureOf(rectPolygon(250, 0, 253, 100), Json{{"k", "s4"}}),
      featureOf(rectPolygon(253, 0, 256, 100), Json{{"k", "s5"}}),
      featureOf(rectPolygon(300, 300, 305, 305), Json{{"k", "s3"}}),
  }));
  d.featureRingOffsets.insert(3, d.featureRingOffsets[3]);
  d.featureBboxes.insert(12, 4, 0.0f);
  d.attrs.insert(3, AttrMap{{QStringLiteral("k"), QStringLiteral("空")}});
  d.featureCount += 1;
  d.totalFeatureCount += 1;
  return d;
}

struct EliminateCase {
  const char* name;
  std::function<LayerData()> layer;
  double maxAreaM2;
  int eliminated;         // slivers merged
  bool taken;             // the engine's array entry takes the layer itself
  const char* kept = "";  // the "k" of the result's features in order, when given
};

class LayerEliminate : public testing::TestWithParam<EliminateCase> {};

TEST_P(LayerEliminate, ArraysGiveTheLayerAndCountsOfTheGeoJsonPath) {
  const EliminateCase& c = GetParam();
  const LayerData in = c.layer();
  const EliminatedLayer arrays = eliminateLayerDataAsync(in, c.maxAreaM2).result();
  EliminatedLayer text;
  {
    GeoJsonPath forced;
    text = eliminateLayerDataAsync(in, c.maxAreaM2).result();
  }
  expectSameLayer(arrays.data, text.data);
  const QString direct = eliminateGeoJsonAsync(layerDataToGeoJson(in), c.maxAreaM2).result();
  expectSameLayer(text.data, layerOf(direct));
  const Json doc = Json::parse(direct.toStdString());
  for (const EliminatedLayer* r : {&arrays, static_cast<const EliminatedLayer*>(&text)}) {
    EXPECT_EQ(r->eliminated, c.eliminated);
    EXPECT_EQ(r->eliminated, doc["eliminated"].get<int>());
    EXPECT_EQ(r->collectionCount, int(doc["features"].size()));
  }
  if (*c.kept) {
    QStringList keys;
    for (const AttrMap& a : arrays.data.attrs) keys << a.value(QStringLiteral("k"));
    EXPECT_EQ(keys.join(u',').toStdString(), c.kept);
  }
  const Float64Array xy = in.lngLatXY();
  const Uint32Array* holes = in.ringHoles.size() == in.ringCounts.size() ? &in.ringHoles : nullptr;
  qint64 merged = -1;
  EXPECT_EQ(MivoNative::instance()
                .eliminateLayerArrays({&xy, &in.ringCounts, holes, &in.featureRingOffsets, 2},
                                      c.maxAreaM2, merged)
                .has_value(),
            c.taken);
}

INSTANTIATE_TEST_SUITE_P(
    Layers, LayerEliminate,
    testing::Values(EliminateCase{"slivers", sliversLayer, 1000, 4, true, "A,B,s3"},
                    EliminateCase{"nothingSmall", sliversLayer, 10, 0, true, "A,s1,B,s2,s4,s5,s3"},
                    EliminateCase{"everythingSmall", sliversLayer, 1e9, 0, true,
                                  "A,s1,B,s2,s4,s5,s3"},
                    EliminateCase{"holesAndNoGeometry", mixedLayer, 20000, 0, true},
                    EliminateCase{"parts", shellsLayer, 5000, 0, true},
                    EliminateCase{"invalidShapes", invalidLayer, 3000, 0, true},
                    // A ring too short to read: the GeoJSON path's to measure or leave.
                    EliminateCase{"shortRing", degenerateLayer, 5000, 0, false}),
    [](const testing::TestParamInfo<EliminateCase>& i) { return std::string(i.param.name); });

// The features of a layer that the map hands to an operation as arrays are those it writes as
// text: the same collection, records read since loading included.
TEST(LayerOfFeatures, IsTheCollectionTheMapWritesOfThoseFeatures) {
  const LayerData loaded = mixedLayer();
  // A file layer's records read later sit apart from those loaded with it.
  LayerData lazy = loaded;
  lazy.attrs.clear();
  for (const int i : {0, 2, 4}) lazy.fetchedAttrs.insert(i, loaded.attrs[i]);
  QList<int> all(loaded.featureCount);
  std::iota(all.begin(), all.end(), 0);
  const QList<QList<int>> choices = {all, {4, 0, 99, -1, 1}, {}};
  for (const LayerData* in : std::initializer_list<const LayerData*>{&loaded, &lazy}) {
    for (const QList<int>& indices : choices) {
      const LayerData part = layerDataOfFeatures(*in, indices);
      EXPECT_EQ(layerDataToGeoJson(part), AgentBridgePart::_featuresToGeoJson(*in, indices));
      EXPECT_EQ(part.fieldNames, in->fieldNames);
      EXPECT_EQ(part.attrs.size(), part.featureCount);
      EXPECT_EQ(part.xy.size(), part.srcXY.size());
    }
  }
  // Every feature in order: the layer's own arrays, shared rather than held twice while an
  // operation runs.
  const LayerData whole = layerDataOfFeatures(loaded, all);
  EXPECT_EQ(whole.srcXY, loaded.lngLatXY());
  EXPECT_EQ(whole.srcXY.constData(), loaded.lngLatXY().constData());
  EXPECT_EQ(whole.xy.constData(), loaded.xy.constData());
  EXPECT_EQ(whole.ringCounts, loaded.ringCounts);
  EXPECT_EQ(whole.ringHoles, loaded.ringHoles);
  EXPECT_EQ(whole.featureRingOffsets, loaded.featureRingOffsets);
  EXPECT_EQ(whole.ringVertexOffsets, loaded.ringVertexOffsets);
  // A raised cancel stops the copy.
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  feedback->cancel();
  TaskFeedbackScope scope(feedback);
  EXPECT_THROW(layerDataOfFeatures(loaded, all), TaskCancelled);
}

TEST(LayerArrayEntries, ARaisedCancelFlagStopsTheEngineAndTheOperation) {
  const LayerData in = mixedLayer();
  const Float64Array xy = in.lngLatXY();
  MivoNative& engine = MivoNative::instance();
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  feedback->cancel();
  {
    MivoCancelScope scope(engine, feedback.get());
    const MivoNative::LayerArrays a{&xy, &in.ringCounts, &in.ringHoles, &in.featureRingOffsets, 2};
    EXPECT_THROW(engine.bufferLayerArrays(a, 1, 1, 10), MivoError);
    EXPECT_THROW(engine.featureLengthsArrays(a), MivoError);
    EXPECT_THROW(engine.joinLayersArrays(a, a, QStringLiteral("intersects")), MivoError);
    EXPECT_THROW(engine.relateLayersArrays(a, a, QStringLiteral("intersects")), MivoError);
    EXPECT_THROW(engine.overlayLayersArrays(a, a, QStringLiteral("intersection")), MivoError);
    EXPECT_THROW(engine.maskLayerArrays(a, a, false), MivoError);
    EXPECT_THROW(engine.outlineLayerArrays(a, false), MivoError);
    qint64 merged = 0;
    EXPECT_THROW(engine.eliminateLayerArrays(a, 20000, merged), MivoError);
  }
  QFuture<LayerData> f;
  {
    TaskFeedbackScope scope(feedback);
    f = bufferLayerDataAsync(in, 10);
  }
  EXPECT_THROW(f.waitForFinished(), TaskCancelled);
}

// "取消" pressed while the engine works through a whole layer: the operation ends with the
// task's cancel and hands back nothing.
TEST(LayerArrayEntries, ACancelWhileTheEngineWorksEndsTheOperationWithNothing) {
  // 40,000 overlapping squares: far more work than the moment it takes to press "取消".
  Float64Array lngLat;
  Uint32Array counts, offsets{0};
  QList<AttrMap> attrs;
  for (int i = 0; i < 40000; ++i) {
    const double x = 116 + (i % 200) * 0.0006, y = 39 + (i / 200) * 0.0006;
    lngLat << x << y << x + 0.001 << y << x + 0.001 << y + 0.001 << x << y + 0.001 << x << y;
    counts << 5;
    offsets << quint32(counts.size());
    attrs << AttrMap{{QStringLiteral("id"), QString::number(i)}};
  }
  const LayerData big = layerDataFromLngLat(QStringLiteral("Polygon"), lngLat, counts, offsets,
                                            {QStringLiteral("id")}, attrs);
  const LayerData mask = layerDataOfFeatures(big, {0, 20100, 39999});
  const struct {
    const char* name;
    std::function<QFuture<LayerData>()> start;
  } cases[] = {
      {"buffer", [&] { return bufferLayerDataAsync(big, 25); }},
      {"dissolve", [&] { return dissolveLayerDataAsync(big, std::nullopt); }},
      {"intersection",
       [&] { return overlayLayerDataAsync(big, mask, QStringLiteral("intersection")); }},
      {"clip", [&] { return clipLayerDataAsync(big, big); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    QFuture<LayerData> f;
    {
      TaskFeedbackScope scope(feedback);
      f = c.start();
    }
    // Pressed once the work is under way (a cancel before it starts ends it the same way).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return workPool().activeThreadCount() > 0 || f.isFinished(); }, kHangGuardMs));
    feedback->cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, kHangGuardMs));
    EXPECT_THROW(f.waitForFinished(), TaskCancelled);
    EXPECT_EQ(f.resultCount(), 0);
  }
}

// A dissolve by field counts each group's vertices on the task as the engine unites them, the
// whole layer's vertices by the end, whichever thread unites which group.
TEST(LayerArrayEntries, ADissolveByFieldCountsTheVerticesOfEachGroup) {
  // Three groups of 1,500 overlapping squares each, every group one piece.
  Float64Array lngLat;
  Uint32Array counts, offsets{0};
  QList<AttrMap> attrs;
  for (int i = 0; i < 4500; ++i) {
    const int group = i / 1500, k = i % 1500;
    const double x = 116 + group + (k % 50) * 0.0006, y = 39 + (k / 50) * 0.0006;
    lngLat << x << y << x + 0.001 << y << x + 0.001 << y + 0.001 << x << y + 0.001 << x << y;
    counts << 5;
    offsets << quint32(counts.size());
    attrs << AttrMap{{QStringLiteral("g"), QString::number(group)}};
  }
  const LayerData layer = layerDataFromLngLat(QStringLiteral("Polygon"), lngLat, counts, offsets,
                                              {QStringLiteral("g")}, attrs);
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // What the task showed at each report of the engine.
  std::mutex m;
  std::vector<std::pair<qint64, qint64>> shown;
  MivoProgressScope::setReportHookForTesting([&](double) {
    std::lock_guard lock(m);
    shown.emplace_back(feedback->processed(), feedback->total());
  });
  QFuture<LayerData> f;
  {
    TaskFeedbackScope scope(feedback);
    f = dissolveLayerDataAsync(layer, QStringLiteral("g"));
  }
  const LayerData out = f.result();
  MivoProgressScope::setReportHookForTesting({});
  EXPECT_EQ(out.featureCount, 3);
  std::lock_guard lock(m);
  qint64 most = 0;
  size_t duringUnion = 0;
  for (const auto& [processed, total] : shown) {
    EXPECT_LE(processed, total);
    if (total != 4500 * 5) continue;  // the result layer's areas, a step of their own
    ++duringUnion;
    most = std::max(most, processed);
  }
  EXPECT_GE(duringUnion, 6u);  // each group from its start to its end at least
  EXPECT_GE(most, 1500 * 5);   // vertices counted, a group's at least, not groups
  // The result's layer is made as the last step, which ends at its total with the result.
  EXPECT_GT(feedback->total(), 0);
  EXPECT_EQ(feedback->processed(), feedback->total());
}

// A buffer counts the layer's features on the task as the engine buffers them, run by run on
// whichever thread: many steps from nothing to the whole layer, never beyond it, before the
// result's layer is made as a step of its own.
TEST(LayerArrayEntries, ABufferCountsItsFeaturesAsTheEngineBuffersThem) {
  constexpr int kFeatures = 4000;
  Float64Array lngLat;
  Uint32Array counts, offsets{0};
  for (int i = 0; i < kFeatures; ++i) {
    const double x = 116.0123456789 + (i % 80) * 0.00061, y = 39.0234567891 + (i / 80) * 0.00059;
    lngLat << x << y << x + 0.0005 << y << x + 0.0005 << y + 0.0004 << x << y + 0.0004 << x << y;
    counts << 5;
    offsets << quint32(counts.size());
  }
  const LayerData layer =
      layerDataFromLngLat(QStringLiteral("Polygon"), lngLat, counts, offsets, {}, {});
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  std::mutex m;
  std::vector<std::pair<qint64, qint64>> shown;
  MivoProgressScope::setReportHookForTesting([&](double) {
    std::lock_guard lock(m);
    shown.emplace_back(feedback->processed(), feedback->total());
  });
  QFuture<LayerData> f;
  {
    TaskFeedbackScope scope(feedback);
    f = bufferLayerDataAsync(layer, 10.0);
  }
  const LayerData out = f.result();
  MivoProgressScope::setReportHookForTesting({});
  EXPECT_EQ(out.featureCount, kFeatures);
  std::lock_guard lock(m);
  std::set<qint64> counted;
  for (const auto& [processed, total] : shown) {
    if (total != kFeatures) continue;  // the result layer's step
    EXPECT_LE(processed, total);
    counted.insert(processed);
  }
  EXPECT_GE(counted.size(), 20u);
  ASSERT_FALSE(counted.empty());
  EXPECT_LE(*counted.begin(), kFeatures / 10);
  EXPECT_EQ(*counted.rbegin(), kFeatures);
  // The result's layer follows, its vertices placed, then measured: each a step of its own.
  EXPECT_EQ(feedback->stepName(), QStringLiteral("计算面积"));
  EXPECT_EQ(feedback->stepUnit(), QStringLiteral("个顶点"));
  EXPECT_EQ(feedback->processed(), feedback->total());
}

// Every whole-layer operation shows its work to the end: the task's last step (the result
// layer made, its areas measured) ends at its total when the result is there, and no step's
// count ever passes its total or falls within the step.
TEST(LayerArrayEntries, EveryWholeLayerOperationEndsAtItsTotal) {
  // 2,500 overlapping squares (two groups far apart), a mask over part of them, and a bow-tie
  // among them for the repair.
  Float64Array lngLat;
  Uint32Array counts, offsets{0};
  QList<AttrMap> attrs;
  for (int i = 0; i < 2500; ++i) {
    const double x = 116.0123456789 + (i % 50) * 0.00061 + (i >= 1250 ? 1 : 0);
    const double y = 39.0234567891 + (i / 50) * 0.00059;
    if (i == 7)
      lngLat << x << y << x + 0.001 << y + 0.001 << x + 0.001 << y << x << y + 0.001 << x << y;
    else
      lngLat << x << y << x + 0.001 << y << x + 0.001 << y + 0.001 << x << y + 0.001 << x << y;
    counts << 5;
    offsets << quint32(counts.size());
    attrs << AttrMap{{QStringLiteral("id"), QString::number(i)}};
  }
  const LayerData layer = layerDataFromLngLat(QStringLiteral("Polygon"), lngLat, counts, offsets,
                                              {QStringLiteral("id")}, attrs);
  const LayerData mask = layerDataOfFeatures(layer, {0, 310, 620, 1300, 2000});
  // `readCounted`: the engine reads the layers into its geometries as the first part of its
  // share (a tenth), so the count moves before the operation's own work begins.
  const struct {
    const char* name;
    bool readCounted;
    std::function<int(void)> run;
  } cases[] = {
      {"intersection", true,
       [&] {
         return overlayLayerDataAsync(layer, mask, QStringLiteral("intersection"))
             .result()
             .featureCount;
       }},
      {"erase", true,
       [&] {
         return overlayLayerDataAsync(layer, mask, QStringLiteral("difference"))
             .result()
             .featureCount;
       }},
      {"clip", true, [&] { return clipLayerDataAsync(layer, mask).result().featureCount; }},
      {"make-valid", true,
       [&] { return makeValidLayerDataAsync(layer).result().data.featureCount; }},
      {"simplify", false,
       [&] { return simplifyLayerDataAsync(layer, 5).result().data.featureCount; }},
      {"dissolve", false,
       [&] { return dissolveLayerDataAsync(layer, std::nullopt).result().featureCount; }},
      {"buffer", false, [&] { return bufferLayerDataAsync(layer, 10.0).result().featureCount; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TaskFeedbackPtr feedback = makeTaskFeedback();
    std::mutex m;
    std::vector<TaskFeedback::Step> shown;
    QSet<QString> namedEngineSteps;
    std::vector<double> shares;
    MivoProgressScope::setReportHookForTesting([&](double done) {
      std::lock_guard lock(m);
      shown.push_back(feedback->step());
      namedEngineSteps.insert(feedback->stepName());
      shares.push_back(done);
    });
    int features = 0;
    {
      TaskFeedbackScope scope(feedback);
      features = c.run();
    }
    MivoProgressScope::setReportHookForTesting({});
    EXPECT_GT(features, 0);
    EXPECT_GT(feedback->total(), 0);
    EXPECT_EQ(feedback->processed(), feedback->total());
    // The card names each step: the engine's work, then the result's layer it ends with, its
    // vertices placed and then its areas measured by the engine.
    EXPECT_EQ(feedback->stepName(), QStringLiteral("计算面积"));
    std::lock_guard lock(m);
    EXPECT_TRUE(namedEngineSteps.contains(QStringLiteral("计算面积")));
    EXPECT_TRUE(namedEngineSteps.contains(QStringLiteral("几何计算")) || !c.readCounted);
    namedEngineSteps.subtract({QStringLiteral("几何计算"), QStringLiteral("计算面积")});
    EXPECT_TRUE(namedEngineSteps.isEmpty());
    if (c.readCounted) {
      // The reading moves the count up to its tenth, which it reaches as it ends.
      EXPECT_TRUE(
          std::any_of(shares.begin(), shares.end(), [](double d) { return d > 0 && d < 0.1; }));
      EXPECT_TRUE(std::any_of(shares.begin(), shares.end(),
                              [](double d) { return std::abs(d - 0.1) < 1e-12; }));
    }
    EXPECT_FALSE(shown.empty());
    for (size_t k = 0; k < shown.size(); ++k) {
      EXPECT_LE(shown[k].processed, shown[k].total);
      if (k > 0 && shown[k].name == shown[k - 1].name && shown[k].unit == shown[k - 1].unit) {
        EXPECT_GE(shown[k].processed, shown[k - 1].processed) << shown[k].name.toStdString();
      }
    }
  }
}

}  // namespace
}  // namespace terrakit
