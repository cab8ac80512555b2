// Packing edited features into layer data, the polygon texts, and the area totals through the
// engine (a counting stand-in, and the real engine for the sums).
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <dlfcn.h>

#include <cmath>
#include <memory>

#include "core/mivo/mivo_native.h"
#include "features/editing/editable_feature.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Checks how edited features turn into flat layer arrays, polygon texts and area totals. Small
// builders make features in degrees, and the results are compared with arrays or texts worked out
// by hand. The synchronous and asynchronous forms must agree, so the same input is run through
// both. For the area tests a loaded library counts its calls and answers with numbers derived from
// text lengths, which makes the sums predictable. Its counters outlive a single call, so they are
// reset between runs. The last test uses the default engine.
EditRing lngLatRing(std::initializer_list<QPointF> pts) {
  EditRing ring;
  for (const QPointF& p : pts) ring << EditPoint::fromLngLat(p.x(), p.y());
  return ring;
}

// Four corners without a closing point, so a box packs as 4 vertices, while its polygon text has
// five pairs.
EditRing box(double x0, double y0, double x1, double y1) {
  return lngLatRing({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The hole list may be shorter than the ring list; a ring without a flag counts as not a hole.
EditableFeature feature(const QString& type, QList<EditRing> rings, QList<bool> holes = {},
                        AttrMap attrs = {}) {
  return EditableFeature(type, std::move(rings), std::move(holes), std::move(attrs));
}

// Runs the event loop until the work is finished. The sliced work needs turns of that loop, and
// result() on an unfinished future would block the thread instead.
template <typename T>
T waitFor(QFuture<T> future) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, test::kHangGuardMs));
  return future.result();
}

// Each feature owns four consecutive floats: low x, low y, high x, high y. Feature 2 therefore
// starts at index 8.
std::array<float, 4> boxOf(const LayerData& d, int k) {
  return {d.featureBboxes[4 * k], d.featureBboxes[4 * k + 1], d.featureBboxes[4 * k + 2],
          d.featureBboxes[4 * k + 3]};
}

// Compares geometry and attributes. The per-feature areas stay out, because one caller passes them
// to the asynchronous side alone; the area and option fields are checked separately.
void expectSameLayout(const LayerData& a, const LayerData& b) {
  EXPECT_EQ(a.featureCount, b.featureCount);
  EXPECT_EQ(a.xy, b.xy);
  EXPECT_EQ(a.srcXY, b.srcXY);
  EXPECT_EQ(a.ringCounts, b.ringCounts);
  EXPECT_EQ(a.ringHoles, b.ringHoles);
  EXPECT_EQ(a.ringVertexOffsets, b.ringVertexOffsets);
  EXPECT_EQ(a.featureRingOffsets, b.featureRingOffsets);
  EXPECT_EQ(a.featureBboxes, b.featureBboxes);
  EXPECT_EQ(a.bounds, b.bounds);
  EXPECT_EQ(a.attrs, b.attrs);
}

TEST(EditablePacking, ZeroFeatures) {
  const LayerData d = packEditableFeatures({}, {"id"}, "Polygon", 4326);
  EXPECT_EQ(d.featureCount, 0);
  // Both offset arrays hold one number more than the items they describe, so even an empty layer
  // has the leading 0.
  EXPECT_EQ(d.featureRingOffsets, Uint32Array{0});
  EXPECT_EQ(d.ringVertexOffsets, Uint32Array{0});
  EXPECT_TRUE(d.xy.isEmpty());
  EXPECT_TRUE(d.srcXY.isEmpty());
  EXPECT_TRUE(d.featureBboxes.isEmpty());
  // With no vertex to measure, the bounds are zeros and not the start values of a minimum and
  // maximum search.
  EXPECT_EQ(d.bounds, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(d.fieldNames, QStringList{"id"});
}

TEST(EditablePacking, Layout) {
  const QList<EditableFeature> features{
      feature("Polygon", {box(10, 20, 11, 21), box(10.2, 20.2, 10.4, 20.4)}, {false, true},
              {{"id", "a"}}),
      // Only empty rings: no points, a zero box.
      feature("Polygon", {{}, {}}, {}, {{"id", "b"}}),
      // Three rings but one hole flag: the rest are not holes.
      feature("Polygon", {box(-5, -6, -4, -5), box(-4.8, -5.8, -4.6, -5.6), box(0, 0, 1, 1)},
              {false}, {{"id", "c"}}),
  };
  const LayerData d = packEditableFeatures(features, {"id"}, "MultiPolygon", 4490);
  EXPECT_EQ(d.featureCount, 3);
  EXPECT_EQ(d.epsg, 4490);
  EXPECT_EQ(d.geometryType, "MultiPolygon");
  // Seven rings from three features: two boxes, two empty rings, three boxes. Empty rings still
  // take a place, which keeps counts and hole flags in step.
  EXPECT_EQ(d.ringCounts, (Uint32Array{4, 4, 0, 0, 4, 4, 4}));
  EXPECT_EQ(d.ringHoles, (Uint32Array{0, 1, 0, 0, 0, 0, 0}));
  // Running sums of the ring counts after a leading 0. The empty rings add nothing, so 8 appears
  // three times.
  EXPECT_EQ(d.ringVertexOffsets, (Uint32Array{0, 4, 8, 8, 8, 12, 16, 20}));
  // Feature k owns the rings from entry k up to, but not including, entry k + 1: rings 0-1, 2-3
  // and 4-6.
  EXPECT_EQ(d.featureRingOffsets, (Uint32Array{0, 2, 4, 7}));
  // Five non-empty rings of four vertices make 20 vertices, each stored as an x, y pair.
  ASSERT_EQ(d.xy.size(), 40);
  ASSERT_EQ(d.srcXY.size(), 40);
  EXPECT_EQ(d.attrs.value(1).value("id"), "b");

  const QPointF a0 = lngLatToMercator(10, 20), a1 = lngLatToMercator(11, 21);
  // The outer ring sets the box, since the hole lies within it. Boxes are narrowed to float, so
  // the expected corners are narrowed the same way.
  EXPECT_EQ(boxOf(d, 0),
            (std::array<float, 4>{float(a0.x()), float(a0.y()), float(a1.x()), float(a1.y())}));
  EXPECT_EQ(boxOf(d, 1), (std::array<float, 4>{0, 0, 0, 0}));
  // The box covers all rings of the feature: its low corner comes from the first ring and its high
  // corner from the third.
  const QPointF c0 = lngLatToMercator(-5, -6), c1 = lngLatToMercator(1, 1);
  EXPECT_EQ(boxOf(d, 2),
            (std::array<float, 4>{float(c0.x()), float(c0.y()), float(c1.x()), float(c1.y())}));
  // The low corner comes from feature 2 and the high corner from feature 0. Unlike the feature
  // boxes, the bounds stay in double.
  EXPECT_EQ(d.bounds, (std::array<double, 4>{c0.x(), c0.y(), a1.x(), a1.y()}));
  // Vertex 5: the hole's second point.
  EXPECT_EQ(d.xy[10], float(lngLatToMercator(10.4, 20.2).x()));
  // Pairs are interleaved, so vertex 5 sits at indices 10 and 11. srcXY keeps degrees in double
  // where xy keeps Mercator in float.
  EXPECT_EQ(d.srcXY[10], 10.4);
  EXPECT_EQ(d.srcXY[11], 20.2);

  // A line layer packs every hole flag 0.
  QList<EditableFeature> lines{feature(
      "LineString", {lngLatRing({{0, 0}, {1, 1}}), lngLatRing({{2, 2}, {3, 3}})}, {true, true})};
  EXPECT_EQ(packEditableFeatures(lines, {}, "MultiLineString", 4326).ringHoles,
            (Uint32Array{0, 0}));
}

TEST(EditablePacking, SourceCoordinatesOfEveryVertex) {
  // A point, a line and a polygon: untouched vertices keep the exact pair they were read with;
  // a moved or new one gets the inverse Mercator of its position.
  EditRing ring = lngLatRing({{116.123456789012, 39.987654321098},
                              {116.124567890123, 39.987654321098},
                              {116.124567890123, 39.988765432109}});
  const QPointF moved = lngLatToMercator(116.2, 40.2);
  // Moving a vertex to a new position drops the degree pair it was read with, so packing has to
  // derive a new one.
  ring[1].moveTo(moved);
  // A point built from Mercator values alone has no degree pair to keep.
  ring << EditPoint(lngLatToMercator(116.1, 39.9));
  // The same ring goes through every type, which shows that keeping the source pairs does not
  // depend on the geometry type.
  for (const char* type : {"Point", "LineString", "Polygon"}) {
    const LayerData d = packEditableFeatures({feature(type, {ring})}, {}, type, 4326);
    ASSERT_EQ(d.srcXY.size(), 8) << type;
    EXPECT_EQ(d.srcXY[0], 116.123456789012) << type;
    EXPECT_EQ(d.srcXY[1], 39.987654321098) << type;
    EXPECT_EQ(d.srcXY[4], 116.124567890123) << type;
    EXPECT_EQ(d.srcXY[5], 39.988765432109) << type;
    // Indices 2 and 3 belong to vertex 1, the moved one. Its untouched neighbours at 0-1 and 4-5
    // keep their original digits.
    EXPECT_EQ(QPointF(d.srcXY[2], d.srcXY[3]), mercatorToLngLat(moved)) << type;
    EXPECT_EQ(QPointF(d.srcXY[6], d.srcXY[7]), mercatorToLngLat(lngLatToMercator(116.1, 39.9)));
    EXPECT_EQ(d.lngLatXY(), d.srcXY) << type;
  }
}

TEST(EditablePacking, AreaFieldsAndOptions) {
  const QList<EditableFeature> one{feature("Polygon", {box(0, 0, 1, 1)})};
  // Without metadata the totals are 0, the recommended mode is 1 and the planar fallback is off.
  // The next call must override each of these.
  const LayerData plain = packEditableFeatures(one, {}, "Polygon", 4326);
  EXPECT_EQ(plain.geodesicAreaM2, 0);
  EXPECT_EQ(plain.planarAreaM2, 0);
  EXPECT_FALSE(plain.sourceIsProjected);
  EXPECT_EQ(plain.crsName, "");
  EXPECT_EQ(plain.recommendedAreaMode, 1);
  EXPECT_FALSE(plain.allowLocalPlanarFallback);
  EXPECT_TRUE(plain.featurePlanarAreaM2.isEmpty());

  // In order: geodesic total, planar total, projected flag, coordinate system name, recommended
  // mode. A mode of 0 differs from the default of 1, so a dropped value would show.
  const EditableLayerAreaMetadata meta{12.5, 11.5, true, "CGCS2000 / 3-degree Gauss-Kruger CM 117E",
                                       0};
  const LayerData withMeta = packEditableFeatures(one, {}, "Polygon", 4548, meta, true);
  EXPECT_EQ(withMeta.geodesicAreaM2, 12.5);
  EXPECT_EQ(withMeta.planarAreaM2, 11.5);
  EXPECT_TRUE(withMeta.sourceIsProjected);
  EXPECT_EQ(withMeta.crsName, meta.crsName);
  EXPECT_EQ(withMeta.recommendedAreaMode, 0);
  EXPECT_TRUE(withMeta.allowLocalPlanarFallback);

  // The per-feature areas are carried through as given and do not feed the total: planarAreaM2
  // stays at the 11.5 from the metadata although the single feature says 42.
  const LayerData async =
      waitFor(packEditableFeaturesAsync(one, {}, "Polygon", 4548, meta, Float64Array{42.0}, true));
  expectSameLayout(async, withMeta);
  EXPECT_EQ(async.featurePlanarAreaM2, Float64Array{42.0});
  EXPECT_EQ(async.planarAreaM2, 11.5);
  EXPECT_TRUE(async.allowLocalPlanarFallback);
}

TEST(EditablePacking, AsyncPackingYieldsAndMatches) {
  QList<EditableFeature> many;
  // Every eleventh feature from 0 on has no rings, 119 of the 1300. Ring and vertex offsets must
  // stay right across those gaps wherever a slice ends.
  for (int i = 0; i < 1300; ++i)
    many << feature("Polygon",
                    i % 11 == 0 ? QList<EditRing>{}
                                : QList<EditRing>{box(i * 0.01, 0, i * 0.01 + 0.005, 0.005)},
                    {false}, {{"n", QString::number(i)}});
  QFuture<LayerData> future =
      packEditableFeaturesAsync(many, {"n"}, "Polygon", 4326, {}, {}, false);
  // 1300 features take slices: the event loop gets a turn before the result.
  EXPECT_FALSE(future.isFinished());
  // The synchronous result is the reference, so offsets, boxes and bounds must not depend on where
  // the work was split.
  expectSameLayout(waitFor(future), packEditableFeatures(many, {"n"}, "Polygon", 4326));
}

TEST(EditablePolygonWkt, PartsRingsAndNumbers) {
  struct Case {
    const char* name;
    EditableFeature f;
    // One text for each outer ring that can be written, with its holes inside the same text. It is
    // nullopt, not an empty list, when nothing can be written.
    std::optional<QStringList> wkt;
  } cases[] = {
      {"three points close to four",
       feature("Polygon", {lngLatRing({{120, 30}, {121, 30}, {121, 31}})}),
       QStringList{"POLYGON((120.0 30.0, 121.0 30.0, 121.0 31.0, 120.0 30.0))"}},
      {"closed ring not closed twice",
       feature("Polygon", {lngLatRing({{120, 30}, {121, 30}, {121, 31}, {120, 30}})}),
       QStringList{"POLYGON((120.0 30.0, 121.0 30.0, 121.0 31.0, 120.0 30.0))"}},
      {"two points are left out", feature("Polygon", {lngLatRing({{120, 30}, {121, 30}})}),
       std::nullopt},
      {"no rings", feature("Polygon", {}), std::nullopt},
      {"not a polygon", feature("LineString", {box(0, 0, 1, 1)}), std::nullopt},
      {"outer, outer, hole",
       feature("MultiPolygon", {box(0, 0, 1, 1), box(2, 0, 3, 1), box(2.25, 0.25, 2.5, 0.5)},
               {false, false, true}),
       QStringList{"POLYGON((0.0 0.0, 1.0 0.0, 1.0 1.0, 0.0 1.0, 0.0 0.0))",
                   "POLYGON((2.0 0.0, 3.0 0.0, 3.0 1.0, 2.0 1.0, 2.0 0.0), "
                   "(2.25 0.25, 2.5 0.25, 2.5 0.5, 2.25 0.5, 2.25 0.25))"}},
      {"short hole left out",
       feature("Polygon", {box(0, 0, 1, 1), lngLatRing({{0.5, 0.5}, {0.6, 0.6}})}, {false, true}),
       QStringList{"POLYGON((0.0 0.0, 1.0 0.0, 1.0 1.0, 0.0 1.0, 0.0 0.0))"}},
      // A hole whose outer ring cannot be written must not stand as an outer ring itself.
      {"part without its outer ring",
       feature("Polygon", {lngLatRing({{0, 0}, {1, 1}}), box(0.2, 0.2, 0.4, 0.4), box(5, 5, 6, 6)},
               {false, true, false}),
       QStringList{"POLYGON((5.0 5.0, 6.0 5.0, 6.0 6.0, 5.0 6.0, 5.0 5.0))"}},
      {"shortest round-trip digits",
       feature("Polygon",
               {lngLatRing({{116.123456789012, 39.987654321098}, {-0.1, 1e-7}, {1e21, -2.5}})}),
       QStringList{"POLYGON((116.123456789012 39.987654321098, -0.1 1e-07, 1e+21 -2.5, "
                   "116.123456789012 39.987654321098))"}},
  };
  // A ring needs three points to be written, and a hole belongs to the outer ring before it. For
  // outer, outer, hole this gives two texts, with the hole in the second.
  for (const Case& c : cases) EXPECT_EQ(_editableFeaturePolygonWkt(c.f), c.wkt) << c.name;
  // An empty ring has no first point to repeat at the end, so it must yield an empty list.
  EXPECT_TRUE(_closedRingLngLatCoords({}).isEmpty());
}

TEST(EditableAreaCrs, CentreAndEffectiveEpsg) {
  // Together the two boxes span 116.5° to 117.5°, so their common centre is 117°, which neither
  // box has as its own centre.
  const QList<EditableFeature> near117{feature("Polygon", {box(116.5, 39, 117, 40)}),
                                       feature("Polygon", {box(117, 39, 117.5, 40)})};
  EXPECT_EQ(_editableFeaturesCenterLng(near117), 117.0);
  EXPECT_EQ(_editableFeaturesCenterLng({}), std::nullopt);
  // A feature whose only ring is empty has no vertex to measure and gives the same answer as no
  // features at all.
  EXPECT_EQ(_editableFeaturesCenterLng({feature("Polygon", {{}})}), std::nullopt);

  // A positive code wins over the name, even when the name carries a different code.
  EXPECT_EQ(_effectiveEditableSourceEpsg(near117, 32650, "EPSG:4527"), 32650);
  // With a code of 0 the name is searched, and the EPSG number written in it is used.
  EXPECT_EQ(_effectiveEditableSourceEpsg(near117, 0, "EPSG:4527"), 4527);
  // Here the zone in the name decides: zone 38 gives 4526 and zone 39 gives 4527, although the
  // features themselves are centred in zone 39.
  EXPECT_EQ(_effectiveEditableSourceEpsg(near117, 0, "CGCS2000 3度带 38带"), 4526);
  // A CGCS2000 3° name without its zone: the zone of the features' centre (117°E is zone 39).
  EXPECT_EQ(_effectiveEditableSourceEpsg(near117, 0, "CGCS2000 3度带"), 4527);
  EXPECT_EQ(_effectiveEditableSourceEpsg(near117, 0, ""), 0);
  // A negative code counts as none. Without features there is no centre to derive a zone from, so
  // the answer is 0.
  EXPECT_EQ(_effectiveEditableSourceEpsg({}, -1, "CGCS2000 3度带"), 0);
}

// The stand-in engine: a binding of it, its call counts and its failure switch.
class StandInEngine {
public:
  StandInEngine() : binding(QStringLiteral(MIVO_DOUBLE_DIR "/libmivo_double_full.so")) {
    // Opening a path that is already loaded gives the same library, so the counters read through
    // this handle are those that the binding's calls raise.
    _h = dlopen(MIVO_DOUBLE_DIR "/libmivo_double_full.so", RTLD_NOW);
    // The counters and the failure switch belong to the library, not to this object, so each
    // instance starts by clearing them.
    reset();
  }
  ~StandInEngine() {
    // Must come before dlclose, because it looks its function up through the handle. It also
    // leaves no failure armed if the library stays loaded.
    reset();
    if (_h) dlclose(_h);
  }
  // Returns the number of calls of the named engine function since the last reset. The counter is
  // looked up by its exported name and cast to the signature used here.
  int calls(const char* name) const {
    return reinterpret_cast<int (*)(const char*)>(dlsym(_h, "mivo_double_calls"))(name);
  }
  // Without arguments this clears the counts and arms no failure. With a function name, the nth
  // call of that function after the reset fails.
  void reset(const char* failFunction = nullptr, int nth = 0) {
    reinterpret_cast<void (*)(const char*, int)>(dlsym(_h, "mivo_double_reset_calls"))(failFunction,
                                                                                       nth);
  }
  // The sum over the three functions the totals are made from; 0 means the calculation stopped
  // before reaching the engine.
  int engineCalls() const {
    return calls("mivo_geodesic_area") + calls("mivo_transform") + calls("mivo_area");
  }
  // Passed by address to the code under test, so it has to outlive every call and every unfinished
  // future that uses it.
  MivoNative binding;

private:
  // A separate handle for looking up the counting and reset functions; the destructor closes it.
  void* _h = nullptr;
};

// What the stand-in answers: geodesic 1000 + text length, planar the length of the text that
// describes the reprojection call.
double standInGeodesic(const QString& wkt) { return 1000.0 + double(wkt.toUtf8().size()); }
// For 4326 there is no reprojection, so the area is that of the original text. For another code
// the length includes the function name, both codes and the separators.
double standInPlanar(const QString& wkt, int epsg) {
  return epsg == 4326
             ? double(wkt.toUtf8().size())
             : double(
                   QStringLiteral("mivo_transform|%1|4326|%2").arg(wkt).arg(epsg).toUtf8().size());
}

TEST(EditableAreaMetadata, TotalsThroughTheEngine) {
  StandInEngine engine;
  const EditableFeature twoParts = feature(
      "MultiPolygon",
      {box(116, 39, 116.1, 39.1), box(117, 39, 117.1, 39.1), box(117.02, 39.02, 117.04, 39.04)},
      {false, false, true});
  const QList<EditableFeature> features{
      feature("Polygon", {box(116.5, 39.5, 116.6, 39.6)}),
      feature("LineString", {box(0, 0, 1, 1)}),  // no polygon text: no call
      twoParts,
  };
  double geodesic = 0, planar = 0;
  int parts = 0;
  for (const EditableFeature& f : features)
    for (const QString& text : _editableFeaturePolygonWkt(f).value_or(QStringList{})) {
      // The expected sums use the same polygon texts as the calculation, one engine answer per
      // text and not per feature.
      geodesic += standInGeodesic(text);
      planar += standInPlanar(text, 4527);
      ++parts;
    }
  // One text from the single polygon, none from the line and two from the multipolygon, whose hole
  // sits inside its second text. Each engine function is then expected three times.
  ASSERT_EQ(parts, 3);

  // The code passed is 0, so 4527 has to come from the zone number in the name, which is why the
  // expected planar sum uses 4527.
  const EditableLayerAreaMetadata m = computeEditableLayerAreaMetadata(
      features, "CGCS2000 3度带 39带", "MultiPolygon", 0, 0, true, &engine.binding);
  EXPECT_EQ(m, (EditableLayerAreaMetadata{geodesic, planar, true, "CGCS2000 3度带 39带", 0}));
  EXPECT_EQ(engine.calls("mivo_geodesic_area"), 3);
  EXPECT_EQ(engine.calls("mivo_transform"), 3);
  EXPECT_EQ(engine.calls("mivo_area"), 3);

  // The asynchronous form gives the same, yielding after every feature (0 counts as 1).
  engine.reset();
  QFuture<EditableLayerAreaMetadata> async = computeEditableLayerAreaMetadataAsync(
      features, 0, "CGCS2000 3度带 39带", "MultiPolygon", 0, 0, true, &engine.binding);
  // With a yield after every feature, the future cannot be finished as soon as it is returned.
  EXPECT_FALSE(async.isFinished());
  EXPECT_EQ(waitFor(async), m);

  // A source already in degrees is not reprojected.
  engine.reset();
  const EditableLayerAreaMetadata degrees =
      computeEditableLayerAreaMetadata(features, "", "Polygon", 1, 4326, true, &engine.binding);
  EXPECT_EQ(engine.calls("mivo_transform"), 0);
  // Without a reprojection the planar answer is just the text length, so the expected sum differs
  // from the one for 4527.
  double planarDegrees = 0;
  for (const EditableFeature& f : features)
    for (const QString& text : _editableFeaturePolygonWkt(f).value_or(QStringList{}))
      planarDegrees += standInPlanar(text, 4326);
  EXPECT_EQ(degrees.planarAreaM2, planarDegrees);
}

TEST(EditableAreaMetadata, NoTotalsWithoutAProjectedPolygonSource) {
  StandInEngine engine;
  const QList<EditableFeature> features{feature("Polygon", {box(116.5, 39.5, 116.6, 39.6)})};
  struct Case {
    const char* name;
    QString type;
    int epsg;
    QString crs;
    bool projected;
  } cases[] = {
      {"geographic source", "Polygon", 4527, "", false},
      {"line layer", "LineString", 4527, "", true},
      {"no coordinate system", "Polygon", 0, "unknown", true},
  };
  // Each case breaks one condition: the source is not projected, the layer is not polygonal, or
  // neither the code nor the name gives a coordinate system.
  for (const Case& c : cases) {
    const EditableLayerAreaMetadata m = computeEditableLayerAreaMetadata(
        features, c.crs, c.type, 1, c.epsg, c.projected, &engine.binding);
    // The totals are 0, yet the projected flag, the name and the mode still come back as passed
    // in.
    EXPECT_EQ(m, (EditableLayerAreaMetadata{0, 0, c.projected, c.crs, 1})) << c.name;
    EXPECT_EQ(engine.engineCalls(), 0) << c.name;
  }
}

TEST(EditableAreaMetadata, AFailingCallZeroesBothTotals) {
  StandInEngine engine;
  const QList<EditableFeature> features{feature("Polygon", {box(116, 39, 116.1, 39.1)}),
                                        feature("Polygon", {box(116.2, 39, 116.3, 39.1)}),
                                        feature("Polygon", {box(116.4, 39, 116.5, 39.1)})};
  // Each feature has one part, so the third reprojection belongs to the third feature and fails
  // after two areas have been added.
  engine.reset("mivo_transform", 3);
  const EditableLayerAreaMetadata m =
      computeEditableLayerAreaMetadata(features, "crs", "Polygon", 0, 4527, true, &engine.binding);
  // The sum of the first two features is thrown away: a partial total would look like a valid one
  // for the whole layer.
  EXPECT_EQ(m, (EditableLayerAreaMetadata{0, 0, true, "crs", 0}));
  EXPECT_EQ(engine.calls("mivo_area"), 2);  // two features were summed before

  // The earlier run has used up its calls, so the counter must restart for the third call to fail
  // again.
  engine.reset("mivo_transform", 3);
  EXPECT_EQ(waitFor(computeEditableLayerAreaMetadataAsync(features, 1, "crs", "Polygon", 0, 4527,
                                                          true, &engine.binding)),
            m);
}

TEST(EditableAreaMetadata, RealEngineSumsTheParts) {
  const EditableFeature twoParts = feature(
      "MultiPolygon",
      {box(117, 39, 117.1, 39.1), box(117.2, 39, 117.3, 39.1), box(117.22, 39.02, 117.24, 39.04)},
      {false, false, true});
  const EditableFeature first = feature("Polygon", {twoParts.rings[0]});
  const EditableFeature second =
      feature("Polygon", {twoParts.rings[1], twoParts.rings[2]}, {false, true});
  // No binding is passed, so the default engine answers. All three calls share the other
  // arguments, so the geometry is the only difference between them.
  const auto metadata = [](const QList<EditableFeature>& fs) {
    return computeEditableLayerAreaMetadata(fs, "", "Polygon", 1, 4527, true);
  };
  const EditableLayerAreaMetadata whole = metadata({twoParts});
  const EditableLayerAreaMetadata a = metadata({first});
  const EditableLayerAreaMetadata b = metadata({second});
  // About 0.1° × 0.1° at 39°N, less a hole of a twenty-fifth in the second part.
  EXPECT_NEAR(a.geodesicAreaM2, 9.6e7, 2e6);
  // The boxes lie within 0.3° of 117°E, the central meridian of zone 39, where projected and
  // ground areas differ very little.
  EXPECT_NEAR(a.planarAreaM2, a.geodesicAreaM2, a.geodesicAreaM2 * 1e-3);
  // The hole measures 0.02° by 0.02° in a box of 0.1° by 0.1°: 0.0004 / 0.01 = 0.04, which leaves
  // 0.96 of the area.
  EXPECT_NEAR(b.geodesicAreaM2, a.geodesicAreaM2 * 0.96, a.geodesicAreaM2 * 1e-3);
  // Both parts go to the engine as separate texts either way, so splitting the feature must not
  // change the sum.
  EXPECT_DOUBLE_EQ(whole.geodesicAreaM2, a.geodesicAreaM2 + b.geodesicAreaM2);
  EXPECT_DOUBLE_EQ(whole.planarAreaM2, a.planarAreaM2 + b.planarAreaM2);
}

}  // namespace
}  // namespace terrakit
