#include <gtest/gtest.h>

#include <QObject>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_error.h"
#include "features/layers/layer_loading.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// A record as the engine would hand it over, backed by vectors owned by the test.
struct FakeRecord {
  std::vector<double> xy;
  std::vector<uint32_t> counts, holes, offsets{0};
  std::vector<int64_t> fids;
  std::string attrs;
  std::string crs;
  MivoCompactVectorC rec{};

  MivoCompactVectorC& build(int kind) {
    rec = {};
    rec.xy = xy.data();
    rec.vertex_count = xy.size() / 2;
    rec.ring_counts = counts.data();
    rec.ring_holes = holes.data();
    rec.ring_count = counts.size();
    rec.feature_ring_offsets = offsets.data();
    rec.feature_count = offsets.size() - 1;
    rec.total_feature_count = offsets.size() - 1;
    rec.geometry_kind = kind;
    rec.epsg = 4326;
    rec.attrs_json = attrs.empty() ? nullptr : attrs.data();
    rec.src_fid = fids.data();
    rec.crs_name = crs.empty() ? nullptr : crs.data();
    rec.recommended_area_mode = 0;
    return rec;
  }
};

TEST(CompactRecord, EmptyRecord) {
  FakeRecord f;
  const CompactVector cv = copyCompactRecord(f.build(2));
  EXPECT_EQ(cv.featureCount, 0);
  EXPECT_EQ(cv.featureRingOffsets, Uint32Array{0});
  EXPECT_TRUE(cv.xy.isEmpty() && cv.ringCounts.isEmpty() && cv.attrs.isEmpty());
  EXPECT_TRUE(cv.crsName.isEmpty());

  const auto [d, lngLat] = _buildLayerDataCompact(cv);
  EXPECT_EQ(d.featureCount, 0);
  EXPECT_EQ(d.featureRingOffsets, Uint32Array{0});
  EXPECT_EQ(d.ringVertexOffsets, Uint32Array{0});
  EXPECT_EQ(d.bounds, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(d.xy.isEmpty());
  EXPECT_TRUE(d.lods.isEmpty());
  EXPECT_TRUE(lngLat.isEmpty());
}

TEST(CompactRecord, KindsAndAttributeTexts) {
  EXPECT_EQ(compactGeometryType(0), "Point");
  EXPECT_EQ(compactGeometryType(1), "Polyline");
  EXPECT_EQ(compactGeometryType(2), "Polygon");
  EXPECT_EQ(compactGeometryType(7), "Polygon");
  EXPECT_EQ(compactGeometryType(-1), "Polygon");

  FakeRecord f;
  f.xy = {1, 2, 3, 4};
  f.counts = {1, 1};
  f.holes = {0, 0};
  f.offsets = {0, 1, 2};
  f.fids = {10, 11};
  f.crs = "WGS 84";
  f.attrs = R"({"field_names":["a","b"],"attrs":[{"a":null,"b":"x"}]})";
  CompactVector cv = copyCompactRecord(f.build(7));
  EXPECT_EQ(cv.geometryType, "Polygon");
  EXPECT_EQ(cv.fieldNames, (QStringList{"a", "b"}));
  ASSERT_EQ(cv.attrs.size(), 1);  // fewer attribute objects than features is fine
  EXPECT_EQ(cv.attrs[0].value("a"), "null");
  EXPECT_EQ(cv.attrs[0].value("b"), "x");
  EXPECT_EQ(cv.srcFid, (Int64Array{10, 11}));
  EXPECT_EQ(cv.crsName, "WGS 84");

  struct Case {
    const char* json;
    QStringList names;
    QList<AttrMap> attrs;
  } cases[] = {
      {R"({"field_names":["n"],"attrs":[{"n":3},{"n":2.0},{"n":0.25},{"n":true},{"n":"文本"}]})",
       {"n"},
       {{{"n", "3"}}, {{"n", "2.0"}}, {{"n", "0.25"}}, {{"n", "true"}}, {{"n", "文本"}}}},
      {R"({"attrs":[{"k":1}]})", {}, {{{"k", "1"}}}},
      // Entries that are not objects give empty maps; nested values their bracketed text.
      {R"({"field_names":["k"],"attrs":[null,{"k":[1,2.5]},{"k":{"a":1}},{"k":"end"}]})",
       {"k"},
       {{}, {{"k", "[1, 2.5]"}}, {{"k", "{a: 1}"}}, {{"k", "end"}}}},
      // Brackets, commas and escaped quotes inside strings are text, not structure.
      {" {\n \"attrs\" : [ {\"k\":\"a]\\\"},{\"} , {\"k\" : \"b\"} ] , \"field_names\":[\"k\"] }\n",
       {"k"},
       {{{"k", "a]\"},{"}}, {{"k", "b"}}}},
      {R"({"field_names":[],"attrs":[]})", {}, {}},
      {R"({"field_names":"k","attrs":{"k":{"n":1}}})", {}, {}},
      {R"({"field_names":["k"]})", {"k"}, {}},
      {R"({})", {}, {}},
  };
  for (const Case& c : cases) {
    f.attrs = c.json;
    cv = copyCompactRecord(f.build(0));
    EXPECT_EQ(cv.fieldNames, c.names) << c.json;
    EXPECT_EQ(cv.attrs, c.attrs) << c.json;
  }
  for (const char* broken : {"{not json", R"({"attrs":[{"k":1},{"k":tru}]})",
                             R"({"attrs":[{"k":1}],"x":nul})", R"({"attrs":[{"k":1}]} x)"}) {
    f.attrs = broken;
    EXPECT_THROW(copyCompactRecord(f.build(0)), MivoError) << broken;
  }
}

TEST(CompactRecord, LargeAttributeTextKeepsEveryEntryInOrder) {
  // Texts of several megabytes are decoded by several decoders side by side.
  std::string json = R"({"field_names":["id","name","v"],"attrs":[)";
  QList<AttrMap> expected;
  for (int i = 0; i < 60000; ++i) {
    if (i) json += ',';
    if (i % 977 == 5) {
      json += "null";
      expected.append(AttrMap{});
      continue;
    }
    const std::string name = "名称 " + std::to_string(i) + std::string(40, 'x');
    json += R"({"id":)" + std::to_string(i) + R"(,"name":")" + name + R"(","v":)" +
            (i % 3 ? std::to_string(i) + ".5" : std::string("null")) + "}";
    expected.append(AttrMap{{"id", QString::number(i)},
                            {"name", QString::fromStdString(name)},
                            {"v", i % 3 ? QString::number(i) + ".5" : QStringLiteral("null")}});
  }
  json += "]}";
  ASSERT_GT(json.size(), size_t(4) << 20);
  FakeRecord f;
  f.attrs = json;
  const CompactVector cv = copyCompactRecord(f.build(0));
  EXPECT_EQ(cv.fieldNames, (QStringList{"id", "name", "v"}));
  ASSERT_EQ(cv.attrs.size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) ASSERT_EQ(cv.attrs[i], expected[i]) << i;

  // A nested value in a late block: the whole text is read as a document, every entry kept.
  json.resize(json.size() - 2);
  json += R"(,{"id":[1,2]}]})";
  expected.append(AttrMap{{"id", "[1, 2]"}});
  f.attrs = json;
  const CompactVector nested = copyCompactRecord(f.build(0));
  ASSERT_EQ(nested.attrs.size(), expected.size());
  for (qsizetype i = 0; i < expected.size(); ++i) ASSERT_EQ(nested.attrs[i], expected[i]) << i;
}

TEST(CompactRecord, RefusesArraysThatDoNotFit) {
  FakeRecord f;
  f.xy = {1, 2, 3, 4, 5, 6};
  f.counts = {3};
  f.holes = {0};
  f.offsets = {0, 1};
  f.fids = {1};
  EXPECT_NO_THROW(copyCompactRecord(f.build(1)));
  f.offsets = {0, 2};  // past the last ring
  EXPECT_THROW(copyCompactRecord(f.build(1)), MivoError);
  f.offsets = {1, 1};  // not starting at 0
  EXPECT_THROW(copyCompactRecord(f.build(1)), MivoError);
  f.offsets = {0, 1};
  f.counts = {4};  // more vertices than the record holds
  EXPECT_THROW(copyCompactRecord(f.build(1)), MivoError);
  f.counts = {3};
  MivoCompactVectorC& rec = f.build(1);
  rec.xy = nullptr;
  EXPECT_THROW(copyCompactRecord(rec), MivoError);
}

CompactVector lineRecord(const std::vector<std::vector<double>>& features, const QString& type) {
  CompactVector cv;
  cv.featureRingOffsets = {0};
  for (const auto& ring : features) {
    for (double v : ring) cv.xy << v;
    cv.ringCounts << quint32(ring.size() / 2);
    cv.ringHoles << 0;
    cv.featureRingOffsets << quint32(cv.ringCounts.size());
  }
  cv.featureCount = int(features.size());
  cv.totalFeatureCount = cv.featureCount;
  cv.geometryType = type;
  cv.epsg = 4326;
  return cv;
}

TEST(BuildLayerData, MercatorBoxesAndSourceCoordinates) {
  CompactVector cv = lineRecord({{120, 30, 121, 31.5}, {-10, -20, -11, 89}}, "Polyline");
  cv.totalFeatureCount = 9;
  cv.truncated = true;
  cv.srcFid = {4, 5};
  cv.fieldNames = {"a"};
  cv.attrs = {{{"a", "1"}}};
  cv.crsName = "WGS 84";
  cv.recommendedAreaMode = 0;
  const auto [d, lngLat] = _buildLayerDataCompact(cv);
  ASSERT_EQ(d.xy.size(), 8);
  for (int i = 0; i < 4; ++i) {
    const QPointF m = lngLatToMercator(cv.xy[2 * i], cv.xy[2 * i + 1]);
    EXPECT_EQ(d.xy[2 * i], float(m.x()));
    EXPECT_EQ(d.xy[2 * i + 1], float(m.y()));
  }
  // Latitude 89 is clamped to the Mercator limit.
  EXPECT_NEAR(d.xy[7], 3.14159265363, 1e-6);
  EXPECT_EQ(d.ringVertexOffsets, (Uint32Array{0, 2, 4}));
  EXPECT_EQ(d.featureBboxes.mid(0, 4), (Float32Array{d.xy[0], d.xy[1], d.xy[2], d.xy[3]}));
  EXPECT_EQ(d.featureBboxes.mid(4, 4), (Float32Array{d.xy[6], d.xy[5], d.xy[4], d.xy[7]}));
  EXPECT_EQ(d.bounds, (std::array<double, 4>{d.xy[6], d.xy[5], d.xy[2], d.xy[7]}));
  EXPECT_EQ(d.totalFeatureCount, 9);
  EXPECT_TRUE(d.truncated);
  EXPECT_EQ(d.srcFid, (Int64Array{4, 5}));
  EXPECT_EQ(d.crsName, "WGS 84");
  EXPECT_EQ(d.recommendedAreaMode, 0);
  EXPECT_EQ(d.attrs.size(), 1);
  // The float64 coordinates are kept for lines and points as well as polygons.
  EXPECT_EQ(d.srcXY, cv.xy);
  EXPECT_EQ(lngLat, cv.xy);
  const auto [points, pointLngLat] = _buildLayerDataCompact(lineRecord({{1, 2}}, "Point"));
  EXPECT_EQ(points.srcXY, (Float64Array{1, 2}));
  EXPECT_EQ(pointLngLat, (Float64Array{1, 2}));
}

TEST(BuildLayerData, FeatureWithoutVerticesKeepsAnEmptyBox) {
  CompactVector cv = lineRecord({{1, 1, 2, 2}}, "Polygon");
  cv.featureRingOffsets << 1;  // a second feature without rings
  cv.featureCount = 2;
  const auto [d, lngLat] = _buildLayerDataCompact(cv);
  EXPECT_EQ(d.featureBboxes.mid(4, 4), (Float32Array{0, 0, 0, 0}));
}

// Mercator vertices, feature boxes and bounds as the conversion gave them when it ran pass
// after pass: every vertex converted, then each feature's box from the rings its offsets name
// (clamped to the rings there are), all 0 without a projectable vertex.
struct ReferenceGeometry {
  Float32Array xy, boxes;
  std::array<double, 4> bounds{0, 0, 0, 0};
};

ReferenceGeometry referenceGeometry(const CompactVector& cv) {
  ReferenceGeometry out;
  const qsizetype v = cv.xy.size() / 2, rings = cv.ringCounts.size();
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (qsizetype i = 0; i < v; ++i) {
    const QPointF m = lngLatToMercator(cv.xy[2 * i], cv.xy[2 * i + 1]);
    const float x = float(m.x()), y = float(m.y());
    out.xy << x << y;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (minX <= maxX && minY <= maxY) out.bounds = {minX, minY, maxX, maxY};
  std::vector<qsizetype> start{0};
  for (quint32 c : cv.ringCounts) start.push_back(start.back() + c);
  out.boxes = Float32Array(4 * cv.featureCount, 0);
  for (qsizetype f = 0; f + 1 < cv.featureRingOffsets.size() && f < cv.featureCount; ++f) {
    const qsizetype r0 = std::min<qsizetype>(cv.featureRingOffsets[f], rings);
    const qsizetype r1 = std::max(r0, std::min<qsizetype>(cv.featureRingOffsets[f + 1], rings));
    float bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (qsizetype i = start[size_t(r0)]; i < std::min(start[size_t(r1)], v); ++i) {
      const float x = out.xy[2 * i], y = out.xy[2 * i + 1];
      if (x < bx0) bx0 = x;
      if (x > bx1) bx1 = x;
      if (y < by0) by0 = y;
      if (y > by1) by1 = y;
    }
    if (bx0 <= bx1) {
      out.boxes[4 * f] = bx0;
      out.boxes[4 * f + 1] = by0;
      out.boxes[4 * f + 2] = bx1;
      out.boxes[4 * f + 3] = by1;
    }
  }
  return out;
}

bool sameBits(const Float32Array& a, const Float32Array& b) {
  return a.size() == b.size() &&
         std::memcmp(a.constData(), b.constData(), sizeof(float) * size_t(a.size())) == 0;
}

// Enough features for the conversion to split them over several slices: multi-part features
// with holes, features without rings, rings without vertices, features whose only vertices
// cannot be projected, latitudes beyond the Mercator limit, and one very large feature.
CompactVector mixedFeatures() {
  CompactVector cv;
  cv.featureRingOffsets = {0};
  const auto ring = [&](double x0, double y0, double r, int m, bool hole) {
    for (int k = 0; k < m; ++k) {
      const double a = 2 * M_PI * k / std::max(m - 1, 1);
      cv.xy << x0 + r * std::cos(a) << y0 + r * std::sin(a);
    }
    cv.ringCounts << quint32(m);
    cv.ringHoles << quint32(hole ? 1 : 0);
  };
  for (int f = 0; f < 6000; ++f) {
    const double x0 = -170 + (f % 300) * 1.1, y0 = -80 + (f / 300) * 8.5;
    switch (f % 7) {
      case 0:  // no rings at all (an unreadable shape)
        break;
      case 1:  // two parts, the first with a hole
        ring(x0, y0, 0.4, 31, false);
        ring(x0, y0, 0.1, 9, true);
        ring(x0 + 0.5, y0, 0.05, 5, false);
        break;
      case 2:  // a ring without vertices next to a real one
        ring(x0, y0, 0.3, 0, false);
        ring(x0, y0, 0.3, 12, false);
        break;
      case 3:  // nothing projectable
        cv.xy << NAN << NAN << NAN << NAN;
        cv.ringCounts << 2;
        cv.ringHoles << 0;
        break;
      case 4:  // beyond the Mercator limit
        ring(x0, 86 + (f % 3), 0.5, 17, false);
        break;
      default:
        ring(x0, y0, 0.2, 3 + f % 40, false);
    }
    if (f == 4000) ring(10, 10, 5, 150000, false);  // one feature longer than a slice
    cv.featureRingOffsets << quint32(cv.ringCounts.size());
  }
  cv.featureCount = int(cv.featureRingOffsets.size() - 1);
  cv.totalFeatureCount = cv.featureCount;
  cv.geometryType = QStringLiteral("Polygon");
  return cv;
}

// The one-pass conversion gives the very arrays the pass-by-pass one gave, bit for bit, for
// records the engine reads and for hand-made ones whose offsets leave rings out.
TEST(BuildLayerData, OnePassConversionMatchesPassByPass) {
  CompactVector regular = mixedFeatures();
  ASSERT_GT(regular.xy.size() / 2, 3 * 65536);  // three slices or more
  CompactVector ringsLeftOut = regular;
  ringsLeftOut.featureRingOffsets.removeLast();
  ringsLeftOut.featureCount -= 1;  // the last feature's rings belong to none
  CompactVector offsetsBeyond = mixedFeatures();
  offsetsBeyond.featureRingOffsets.last() += 5;  // past the last ring
  const std::pair<const char*, const CompactVector*> cases[] = {
      {"engine record", &regular},
      {"rings left out", &ringsLeftOut},
      {"offsets beyond the rings", &offsetsBeyond}};
  for (const auto& [name, cv] : cases) {
    SCOPED_TRACE(name);
    const ReferenceGeometry want = referenceGeometry(*cv);
    const auto [d, lngLat] = _buildLayerDataCompact(*cv);
    EXPECT_TRUE(sameBits(d.xy, want.xy));
    EXPECT_TRUE(sameBits(d.featureBboxes, want.boxes));
    EXPECT_EQ(d.bounds, want.bounds);
    EXPECT_EQ(d.srcXY.size(), cv->xy.size());
    EXPECT_EQ(std::memcmp(d.srcXY.constData(), cv->xy.constData(),
                          sizeof(double) * size_t(cv->xy.size())),
              0);
  }
}

// n vertices in closed square rings of `perRing` vertices, spread over a degree.
CompactVector manyRings(qsizetype vertices, int perRing, const QString& type) {
  CompactVector cv;
  cv.featureRingOffsets = {0};
  qsizetype left = vertices;
  int ring = 0;
  while (left > 0) {
    const int m = int(std::min<qsizetype>(perRing, left));
    const double x0 = (ring % 1000) * 0.001, y0 = (ring / 1000) * 0.001;
    for (int k = 0; k < m - 1; ++k) {
      const double a = 2 * M_PI * k / std::max(m - 1, 1);
      cv.xy << x0 + 0.0004 * std::cos(a) << y0 + 0.0004 * std::sin(a);
    }
    const qsizetype first = cv.xy.size() - 2 * (m - 1);
    const double fx = cv.xy[first], fy = cv.xy[first + 1];
    cv.xy << fx << fy;  // the closing vertex repeats the first
    cv.ringCounts << quint32(m);
    cv.ringHoles << 0;
    cv.featureRingOffsets << quint32(cv.ringCounts.size());
    left -= m;
    ++ring;
  }
  cv.featureCount = int(cv.ringCounts.size());
  cv.totalFeatureCount = cv.featureCount;
  cv.geometryType = type;
  return cv;
}

TEST(LodPyramid, BuiltFromFiveHundredThousandVertices) {
  const auto [small, smallLngLat] = _buildLayerDataCompact(manyRings(499999, 50, "Polygon"));
  EXPECT_TRUE(small.lods.isEmpty());

  const auto [d, lngLat] = _buildLayerDataCompact(manyRings(500000, 50, "Polygon"));
  ASSERT_EQ(d.lods.size(), 3);
  const QList<LayerLod>& levels = *d.lods.get();
  const double extent = std::max(d.bounds[2] - d.bounds[0], d.bounds[3] - d.bounds[1]);
  EXPECT_DOUBLE_EQ(levels[0].tolerance, extent / 65536);
  EXPECT_DOUBLE_EQ(levels[1].tolerance, extent / 16384);
  EXPECT_DOUBLE_EQ(levels[2].tolerance, extent / 4096);
  qsizetype previous = d.xy.size();
  for (const LayerLod& lod : levels) {
    // Rings keep the numbering of the full data; each level has no more vertices than the last.
    ASSERT_EQ(lod.ringCounts.size(), d.ringCounts.size());
    ASSERT_EQ(lod.ringVertexOffsets.size(), d.ringCounts.size() + 1);
    EXPECT_EQ(qsizetype(lod.ringVertexOffsets.last()) * 2, lod.xy.size());
    EXPECT_LE(lod.xy.size(), previous);
    previous = lod.xy.size();
    for (qsizetype r = 0; r < lod.ringCounts.size(); ++r)
      ASSERT_EQ(lod.ringVertexOffsets[r + 1] - lod.ringVertexOffsets[r], lod.ringCounts[r]);
  }
  EXPECT_LT(levels[2].xy.size(), d.xy.size() / 2);

  // The levels equal one sequential pass of the simplification over every ring.
  const LayerLod& level1 = levels[0];
  for (qsizetype r : {qsizetype(0), qsizetype(4321), d.ringCounts.size() - 1}) {
    const std::vector<bool> mask = _simplifiedPointMask(
        d.xy.constData() + 2 * d.ringVertexOffsets[r], d.ringCounts[r], level1.tolerance);
    std::vector<float> kept;
    for (size_t j = 0; j < mask.size(); ++j) {
      if (!mask[j]) continue;
      kept.push_back(d.xy[2 * (d.ringVertexOffsets[r] + qsizetype(j))]);
      kept.push_back(d.xy[2 * (d.ringVertexOffsets[r] + qsizetype(j)) + 1]);
    }
    const Float32Array got =
        level1.xy.mid(2 * level1.ringVertexOffsets[r], 2 * level1.ringCounts[r]);
    EXPECT_EQ(got, Float32Array(kept.begin(), kept.end())) << "ring " << r;
  }

  // Point layers and layers without extent get no pyramid.
  const auto [points, pl] = _buildLayerDataCompact(manyRings(500000, 50, "Point"));
  EXPECT_TRUE(points.lods.isEmpty());
  LayerData flat = d;
  flat.lods.set({});
  flat.bounds = {1, 1, 1, 1};
  _buildLodPyramid(flat);
  EXPECT_TRUE(flat.lods.isEmpty());
}

TEST(LodPyramid, ALoadedLayerGetsItsLevelsAfterItIsShown) {
  const auto [built, lngLat] = _buildLayerDataCompact(manyRings(500000, 50, "Polygon"));
  const auto levels = built.lods.get();
  ASSERT_EQ(levels->size(), 3);
  QObject context;

  auto later = std::make_shared<LayerData>(built);
  later->lods.set({});
  QFuture<bool> published = buildLodPyramidLater(later, &context);
  ASSERT_NO_FATAL_FAILURE(test::settle(published));
  EXPECT_TRUE(published.result());
  const auto got = later->lods.get();
  ASSERT_EQ(got->size(), levels->size());
  for (qsizetype i = 0; i < got->size(); ++i) {
    EXPECT_EQ((*got)[i].tolerance, (*levels)[i].tolerance);
    EXPECT_EQ((*got)[i].xy, (*levels)[i].xy);
    EXPECT_EQ((*got)[i].ringVertexOffsets, (*levels)[i].ringVertexOffsets);
  }

  // Geometry replaced while the levels were built: the old shapes' levels are dropped.
  auto replaced = std::make_shared<LayerData>(built);
  replaced->lods.set({});
  published = buildLodPyramidLater(replaced, &context);
  replaced->xy = Float32Array(replaced->xy.cbegin(), replaced->xy.cend());  // a new array
  ASSERT_NO_FATAL_FAILURE(test::settle(published));
  EXPECT_FALSE(published.result());
  EXPECT_TRUE(replaced->lods.isEmpty());

  // Small and point layers get none.
  auto small =
      std::make_shared<LayerData>(_buildLayerDataCompact(manyRings(1000, 50, "Polygon")).first);
  EXPECT_FALSE(buildLodPyramidLater(small, &context).result());
}

std::vector<bool> maskOf(std::initializer_list<float> xy, double t) {
  const std::vector<float> v(xy);
  return _simplifiedPointMask(v.data(), qsizetype(v.size() / 2), t);
}

TEST(LodPyramid, SimplificationMasks) {
  using M = std::vector<bool>;
  // A closed ring of five vertices (four distinct) whose middle ones lie within the tolerance
  // keeps three distinct vertices, the first among them, and the closing one.
  const M closed = maskOf({0, 0, 1e-6f, 0, 1e-6f, 1e-6f, 0, 1e-6f, 0, 0}, 1.0);
  EXPECT_EQ(closed, (M{true, true, true, false, true}));
  const M closedSeven =
      maskOf({0, 0, 1e-6f, 0, 2e-6f, 0, 2e-6f, 1e-6f, 1e-6f, 1e-6f, 0, 1e-6f, 0, 0}, 1.0);
  int distinct = 0;
  for (size_t i = 0; i + 1 < closedSeven.size(); ++i) distinct += closedSeven[i];
  EXPECT_TRUE(closedSeven.front() && closedSeven.back());
  EXPECT_EQ(distinct, 3);

  EXPECT_EQ(maskOf({0, 0, 5, 5}, 100), (M{true, true}));  // two vertices always stay
  EXPECT_EQ(maskOf({}, 1), M{});
  EXPECT_EQ(maskOf({0, 0, 1, 0.001f, 2, 0}, 0), (M{true, true, true}));  // no tolerance
  EXPECT_EQ(maskOf({0, 0, 1, 0.001f, 2, 0}, 0.01), (M{true, false, true}));
  EXPECT_EQ(maskOf({0, 0, 1, 0.5f, 2, 0}, 0.01), (M{true, true, true}));
  // A closed ring of four vertices is kept whole.
  EXPECT_EQ(maskOf({0, 0, 1, 0, 0, 1e-6f, 0, 0}, 10), (M{true, true, true, true}));
  // First and last differ: an open line, simplified between its ends.
  EXPECT_EQ(maskOf({0, 0, 1, 1e-6f, 2, 0, 3, 1e-6f, 4, 0}, 0.01),
            (M{true, false, false, false, true}));
  // Equal distances: the lowest index is kept.
  EXPECT_EQ(maskOf({0, 0, 1, 1, 2, 1, 3, 0}, 0.5), (M{true, true, false, true}));
}

TEST(SpatialOrder, RowsNorthToSouthThenWestToEast) {
  // Centres (5, 10), (1, 9.5), (3, 5).
  const Float32Array boxes{4, 9, 6, 11, 0, 9, 2, 10, 2, 4, 4, 6};
  EXPECT_EQ(spatialOrderByBounds(boxes, 1), (QList<int>{1, 0, 2}));
  EXPECT_EQ(spatialOrderByBounds(boxes, 0), (QList<int>{0, 1, 2}));
  EXPECT_EQ(spatialOrderByBounds(boxes, std::nan("")), (QList<int>{0, 1, 2}));
  EXPECT_EQ(spatialOrderByBounds(boxes, 10), (QList<int>{1, 2, 0}));
  EXPECT_EQ(spatialOrderByBounds({}, 1), QList<int>{});
  EXPECT_EQ(spatialOrderByBounds({1, 1, 2, 2}, 1), QList<int>{0});
  // Equal heights go west to east even without a tolerance.
  EXPECT_EQ(spatialOrderByBounds({5, 0, 6, 1, 1, 0, 2, 1}, 0), (QList<int>{1, 0}));
}

}  // namespace
}  // namespace terrakit
