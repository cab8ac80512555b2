// Reading the engine's answers to the topology checks: what is kept, dropped, sorted, where a
// point issue is placed, and which answers fail the check.
#include "features/topology/topology_answers.h"

#include "features/layers/layer_data.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Writes small GeoJSON answers as text, feeds them to the gap, overlap and point parsers, and
// checks the lists that come back. The helpers wrap features in a collection, so each test spells
// out only the part it is about. The cases draw a line between two kinds of bad input: features
// that cannot be drawn are skipped quietly, while broken JSON or a non-number where a number
// belongs throws a TopologyAnswerError for the whole answer. Positions go in as degrees and are
// compared in Mercator coordinates.
QString collection(const QString& features) {
  return QStringLiteral(R"({"type":"FeatureCollection","features":[)") + features +
         QStringLiteral("]}");
}

// A gap feature: a triangle near 113°E 23°N shifted by `dx` degrees, with its properties.
QString gapFeature(const QString& properties, double dx = 0) {
  // The ring has four positions, the last repeating the first. The properties are filled in first,
  // so a %2 or %3 inside them would be replaced by a coordinate too.
  return QStringLiteral(
             R"({"type":"Feature","properties":%1,"geometry":{"type":"Polygon","coordinates":[[[%2,23],[%3,23],[%2,23.001],[%2,23]]]}})")
      .arg(properties)
      .arg(113 + dx, 0, 'f', 6)
      .arg(113.001 + dx, 0, 'f', 6);
}

// Returns the message of a TopologyAnswerError, or an empty string when the read succeeds. Any
// other exception passes through and fails the test.
QString failureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const TopologyAnswerError& e) {
    return e.message();
  }
  return {};
}

TEST(TopologyGapAnswer, MinimumsDropGapsBelowThem) {
  struct Case {
    const char* properties;
    // The width limit is in millimetres while the answer gives metres: 0.0004 m is 0.4 mm and
    // falls below a limit of 0.5. Both limits are inclusive, so a width of 0.0005 m or an area of
    // exactly 0.5 is kept, and a limit of 0 keeps even gaps without figures.
    double minArea, minWidthMm;
    bool kept;
  };
  for (const Case& c : {
           Case{R"({"area_m2":1,"width_m":0.0004})", 0, 0.5, false},  // 0.4 mm < 0.5 mm
           Case{R"({"area_m2":1,"width_m":0.0004})", 0, 0, true},
           Case{R"({"area_m2":1,"width_m":0.0005})", 0, 0.5, true},
           Case{R"({"width_m":0.2})", 0.01, 0, false},  // no area counts as 0
           Case{R"({"width_m":0.2})", 0, 0, true},
           Case{R"({"area_m2":null,"width_m":null})", 0, 0, true},
           Case{R"({"area_m2":0.5})", 0.5, 0, true},
       }) {
    const QList<GapInfo> gaps = parseGapAnswer(
        collection(gapFeature(QString::fromUtf8(c.properties))), c.minArea, c.minWidthMm);
    EXPECT_EQ(gaps.size(), c.kept ? 1 : 0)
        << c.properties << " " << c.minArea << " " << c.minWidthMm;
  }
}

TEST(TopologyGapAnswer, KeepsTheFirstRingInMercatorLargestFirst) {
  // Eight entries go in and three come out. Two of the unusable ones carry areas of 50 and 80, so
  // they would head the sorted list if they were kept by mistake.
  const QString answer = collection(
      gapFeature(R"({"area_m2":2,"width_m":0.1})") + u',' +
      gapFeature(R"({"area_m2":9,"width_m":0.3})", 0.01) + u',' +
      // Two usable positions only (one is not a position at all).
      QStringLiteral(
          R"({"type":"Feature","properties":{"area_m2":50},"geometry":{"coordinates":[[[113,23],"x",[113.1,23]]]}})") +
      u',' + gapFeature(R"({"area_m2":5})", 0.02) + u',' +
      // Not drawable: no geometry object, coordinates of the wrong depth, not an object.
      QStringLiteral(R"({"type":"Feature","properties":{"area_m2":80}},)"
                     R"({"type":"Feature","geometry":{"coordinates":[1,2]}},)"
                     R"({"type":"Feature","geometry":{"coordinates":[]}},)"
                     R"(17)"));
  const QList<GapInfo> gaps = parseGapAnswer(answer, 0, 0);
  ASSERT_EQ(gaps.size(), 3);
  // Input order is 2, 9, 5; the result has to be 9, 5, 2.
  EXPECT_EQ(gaps[0].areaM2, 9);
  EXPECT_EQ(gaps[0].widthM, 0.3);
  EXPECT_EQ(gaps[1].areaM2, 5);
  EXPECT_EQ(gaps[2].areaM2, 2);
  // The closing position is kept, so the triangle has four points.
  ASSERT_EQ(gaps[2].ring.size(), 4);
  EXPECT_EQ(gaps[2].ring[1], lngLatToMercator(113.001, 23));
  const QPointF low = lngLatToMercator(113, 23), high = lngLatToMercator(113.001, 23.001);
  EXPECT_DOUBLE_EQ(gaps[2].bbox.left, low.x());
  // Mercator y grows northwards, so `top` holds the smaller, southern value and `bottom` the
  // larger one.
  EXPECT_DOUBLE_EQ(gaps[2].bbox.top, low.y());
  EXPECT_DOUBLE_EQ(gaps[2].bbox.right, high.x());
  EXPECT_DOUBLE_EQ(gaps[2].bbox.bottom, high.y());
  EXPECT_TRUE(gaps[2].visible);
}

TEST(TopologyAnswer, AnswersWithoutAFeatureListAreEmpty) {
  // All four texts are valid JSON, so they count as "nothing found" for every parser. Text that is
  // not JSON fails instead, as the next test shows.
  for (const char* text : {R"({"type":"FeatureCollection"})", R"({"features":{}})", "[]", "3"}) {
    const QString answer = QString::fromUtf8(text);
    EXPECT_TRUE(parseGapAnswer(answer, 0, 0).isEmpty()) << text;
    EXPECT_TRUE(parseOverlapAnswer(answer, 0).isEmpty()) << text;
    EXPECT_TRUE(parsePointIssues(answer).isEmpty()) << text;
  }
}

TEST(TopologyAnswer, NonNumbersWhereNumbersBelongFailTheAnswer) {
  // A position with a text coordinate fails the answer, whereas an entry that is no position at
  // all, such as the "x" in the gap test above, is only left out.
  const QString textCoordinate = collection(QStringLiteral(
      R"({"type":"Feature","properties":{},"geometry":{"coordinates":[[["113",23],[113.1,23],[113,23.1]]]}})"));
  const QString textArea = collection(gapFeature(R"({"area_m2":"12"})"));
  const QString textIndex = collection(QStringLiteral(
      R"({"type":"Feature","properties":{"feat_index":"3"},"geometry":{"type":"Point","coordinates":[113,23]}})"));
  // The geometry could place this issue, but a bad "point" property must fail the answer and not
  // fall back to it.
  const QString textPoint = collection(QStringLiteral(
      R"({"type":"Feature","properties":{"point":[113,"23"]},"geometry":{"type":"Point","coordinates":[113,23]}})"));
  // There are no coordinates to draw here, yet the boolean area still fails the answer.
  const QString overlapArea = collection(QStringLiteral(
      R"({"type":"Feature","properties":{"area_m2":true},"geometry":{"type":"Polygon","coordinates":[]}})"));

  EXPECT_EQ(failureOf([&] { parseGapAnswer(textCoordinate, 0, 0); }),
            QStringLiteral("检测结果的坐标不是数字"));
  EXPECT_EQ(failureOf([&] { parseGapAnswer(textArea, 0, 0); }),
            QStringLiteral("检测结果的属性「area_m2」不是数字"));
  EXPECT_EQ(failureOf([&] { parsePointIssues(textIndex); }),
            QStringLiteral("检测结果的属性「feat_index」不是数字"));
  EXPECT_EQ(failureOf([&] { parsePointIssues(textPoint); }),
            QStringLiteral("检测结果的坐标不是数字"));
  EXPECT_FALSE(failureOf([&] { parseOverlapAnswer(overlapArea, 0); }).isEmpty());
  // The text stops in the middle of the list. Only the start of the message is compared, as the
  // rest may carry details of the parse error.
  EXPECT_TRUE(failureOf([] {
                parseGapAnswer(QStringLiteral("{\"features\":["), 0, 0);
              }).startsWith(QStringLiteral("检测结果不是有效的 JSON")));
}

TEST(TopologyOverlapAnswer, WalksPolygonsPartsAndCollections) {
  // Five positions, the last closing the ring. The ring size checks below rely on this number.
  const QString square =
      QStringLiteral("[[113,23],[113.01,23],[113.01,23.01],[113,23.01],[113,23]]");
  const QString twoPoints = QStringLiteral("[[113,23],[113.01,23]]");
  const QString answer = collection(
      // A polygon: its first ring only (the hole is not an overlap ring).
      QStringLiteral(
          R"({"properties":{"area_m2":3},"geometry":{"type":"Polygon","coordinates":[%1,%1]}},)")
          .arg(square) +
      // Two parts, one of them too short, and an empty one.
      QStringLiteral(
          R"({"properties":{"area_m2":7},"geometry":{"type":"MultiPolygon","coordinates":[[%1],[%2],[]]}},)")
          .arg(square, twoPoints) +
      // A nested collection with a polygon and a line.
      QStringLiteral(
          R"({"properties":{"area_m2":5},"geometry":{"type":"GeometryCollection","geometries":[{"type":"GeometryCollection","geometries":[{"type":"Polygon","coordinates":[%1]}]},{"type":"LineString","coordinates":%1},4]}},)")
          .arg(square) +
      // Only a ring of two points: no overlap at all.
      QStringLiteral(
          R"({"properties":{"area_m2":90},"geometry":{"type":"Polygon","coordinates":[%1]}},)")
          .arg(twoPoints) +
      // Below the minimum area.
      QStringLiteral(
          R"({"properties":{"area_m2":0.001},"geometry":{"type":"Polygon","coordinates":[%1]}})")
          .arg(square));
  // Five features go in. The one with area 90 has only a two-point ring and the one with 0.001 is
  // below the limit of 0.01, which leaves 7, 5 and 3, largest first.
  const QList<OverlapInfo> overlaps = parseOverlapAnswer(answer, 0.01);
  ASSERT_EQ(overlaps.size(), 3);
  EXPECT_EQ(overlaps[0].areaM2, 7);
  EXPECT_EQ(overlaps[1].areaM2, 5);
  EXPECT_EQ(overlaps[2].areaM2, 3);
  for (const OverlapInfo& o : overlaps) {
    // One ring each, for different reasons: the polygon's hole is ignored, the second part of the
    // multi-polygon is too short, and the collection's line is no polygon even though it has five
    // points.
    ASSERT_EQ(o.rings.size(), 1);
    EXPECT_EQ(o.rings[0].size(), 5);
  }
  // Without a limit the 0.001 overlap comes back. The 90 one stays out, because it has no usable
  // ring at any limit.
  EXPECT_EQ(parseOverlapAnswer(answer, 0).size(), 4);  // no limit
}

QString pointFeature(const QString& geometry, const QString& properties) {
  // Both values are filled in by one call, so a percent sign inside the geometry is not taken for
  // a placeholder.
  return QStringLiteral(R"({"type":"Feature","geometry":%1,"properties":%2})")
      .arg(geometry, properties);
}

TEST(TopologyPointAnswer, PlacesIssuesAndReadsTheirFigures) {
  const QString fiveVertices =
      QStringLiteral("[[113,23],[113.001,23],[113.002,23],[113.003,23],[113.004,23]]");
  const QString answer = collection(
      // No "point": the middle vertex (index 2) of the only line.
      pointFeature(QStringLiteral(R"({"type":"LineString","coordinates":%1})").arg(fiveVertices),
                   QStringLiteral(R"({"feat_index":3.9,"angle_deg":0.5,"length_m":2})")) +
      u',' +
      // "point" wins over the geometry; a member line of one position is dropped.
      pointFeature(
          QStringLiteral(
              R"({"type":"MultiLineString","coordinates":[[[114,24],[114.1,24]],[[114,24]],[[115,25],[115,25.1],[115.1,25.1]]]})"),
          QStringLiteral(R"({"point":[116,26],"length_m":7})")) +
      u',' +
      // A point geometry; no properties at all.
      QStringLiteral(R"({"type":"Feature","geometry":{"type":"Point","coordinates":[117,27]}})") +
      u',' +
      // Nothing to place it by: skipped.
      pointFeature(QStringLiteral(R"({"type":"LineString","coordinates":[[118,28]]})"),
                   QStringLiteral("{}")));
  const QList<PointIssueInfo> issues = parsePointIssues(answer);
  // Four features go in; the last has a line of one position and no "point", so it gives no issue.
  ASSERT_EQ(issues.size(), 3);

  // Five vertices put the middle at index 5 / 2 = 2, which is 113.002.
  EXPECT_EQ(issues[0].point, lngLatToMercator(113.002, 23));
  ASSERT_EQ(issues[0].lines.size(), 1);
  EXPECT_EQ(issues[0].lines[0].size(), 5);
  // The index 3.9 is cut to 3, not rounded to 4.
  EXPECT_EQ(issues[0].featIndex, 3);
  EXPECT_EQ(issues[0].angleDeg, 0.5);
  EXPECT_EQ(issues[0].lengthM, 2);

  EXPECT_EQ(issues[1].point, lngLatToMercator(116, 26));
  ASSERT_EQ(issues[1].lines.size(), 2);  // one line per usable member
  // The one-position member in the middle is gone, so index 1 is the third member of the input,
  // with its three positions.
  EXPECT_EQ(issues[1].lines[1].size(), 3);

  EXPECT_EQ(issues[2].point, lngLatToMercator(117, 27));
  EXPECT_TRUE(issues[2].lines.isEmpty());
  // A feature without properties is still an issue; its figures are 0.
  EXPECT_EQ(issues[2].featIndex, 0);
  EXPECT_EQ(issues[2].lengthM, 0);
  EXPECT_TRUE(issues[2].visible);
}

TEST(TopologyPointAnswer, SpikesComeLongestFirstKinksInTheEngineOrder) {
  QString features;
  for (double length : {1.0, 8.0, 3.0, 8.0}) {
    if (!features.isEmpty()) features += u',';
    // The growing text length shifts each latitude a little, so the two issues of length 8 sit at
    // different points. Otherwise the order check at the end could not tell them apart.
    features += pointFeature(QStringLiteral(R"({"type":"Point","coordinates":[113,%1]})")
                                 .arg(20 + length + features.size() * 1e-6, 0, 'f', 6),
                             QStringLiteral(R"({"length_m":%1})").arg(length));
  }
  // Both parsers read the same text; only the spike one sorts.
  const QList<PointIssueInfo> spikes = parseSpikeAnswer(collection(features));
  const QList<PointIssueInfo> kinks = parsePointIssues(collection(features));
  ASSERT_EQ(spikes.size(), 4);
  ASSERT_EQ(kinks.size(), 4);
  const QList<double> spikeLengths{spikes[0].lengthM, spikes[1].lengthM, spikes[2].lengthM,
                                   spikes[3].lengthM};
  const QList<double> kinkLengths{kinks[0].lengthM, kinks[1].lengthM, kinks[2].lengthM,
                                  kinks[3].lengthM};
  EXPECT_EQ(spikeLengths, (QList<double>{8, 8, 3, 1}));
  EXPECT_EQ(kinkLengths, (QList<double>{1, 8, 3, 8}));
  // Equal lengths keep their order.
  EXPECT_EQ(spikes[0].point, kinks[1].point);
  // The two eights are second and fourth in the input, at kink indexes 1 and 3, and must come out
  // as spikes 0 and 1 in that order.
  EXPECT_EQ(spikes[1].point, kinks[3].point);
}

}  // namespace
}  // namespace terrakit
