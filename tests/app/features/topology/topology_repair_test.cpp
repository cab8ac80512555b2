// What repairs send and say, how the engine's repaired layer is read back, the report's text
// and file name, and the reading of the check parameters.
#include "features/topology/topology_repair.h"
#include "features/topology/topology_parameters_dialog.h"
#include "features/topology/topology_report.h"

#include "core/error.h"
#include "support/layer_test_data.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace terrakit {
namespace {

using test::boxRing;
using test::packLngLatLayer;

// The JSON is compared as a whole string, so key order and number form both count. A QJsonObject
// would not do here: it sorts its keys, putting maxArea before method, and writes 1.0 as 1. The
// method is an integer and stays without a fraction.
TEST(TopologyRepairTexts, OptionsKeepTheirOrderAndRealsKeepAFraction) {
  EXPECT_EQ(fixGapsOptionsJson(FixGapsParams{}),
            QStringLiteral(R"({"method":1,"maxArea":0.0,"maxWidth":5.0,"tolerance":0.5})"));
  // The initialisers land in method, maxArea, maxWidth and tolerance, in that order, so reordering
  // the struct's members would silently swap values here.
  EXPECT_EQ(fixGapsOptionsJson(FixGapsParams{3, 2, 0, 1}),
            QStringLiteral(R"({"method":3,"maxArea":2.0,"maxWidth":0.0,"tolerance":1.0})"));
  EXPECT_EQ(fixSpikesOptionsJson(1, 0.5), QStringLiteral(R"({"angle":1.0,"minLen":0.5})"));
  EXPECT_EQ(fixKinksOptionsJson(false), QStringLiteral(R"({"keepLargest":false})"));
  EXPECT_EQ(fixKinksOptionsJson(true), QStringLiteral(R"({"keepLargest":true})"));
}

TEST(TopologyRepairTexts, ConfirmationCountNoteAndCompactNumbers) {
  const TopologyRepairConfirmation c =
      topologyRepairConfirmation(3, QStringLiteral("候选问题 3 处 · 最大宽度 0.5m"),
                                 TopologyIssueKind::gap, QStringLiteral("样地"));
  EXPECT_EQ(c.title, QStringLiteral("确认修复 缝隙"));
  EXPECT_EQ(c.message,
            QStringLiteral("将按当前参数修复 3 处缝隙，并修改当前图层「样地」。建议先保存备份。"));
  EXPECT_EQ(c.impact, QStringLiteral("影响要素：候选问题 3 处 · 最大宽度 0.5m"));
  EXPECT_EQ(c.confirmLabel, QStringLiteral("开始修复"));

  // An unchanged count gives no note at all. QString() compares equal to any empty string, so a
  // null and an empty result both pass.
  EXPECT_EQ(topologyFeatureCountNote(10, 10), QString());
  EXPECT_EQ(topologyFeatureCountNote(10, 11), QStringLiteral("（要素数 10 → 11）"));
  // Unlike the dialog fields, this form drops the fraction of whole numbers: 1 stays "1", not
  // "1.0". The value 10 guards the trimming of zeros, which must stop at the decimal point and not
  // turn it into "1".
  const struct {
    double v;
    const char* text;
  } compact[] = {{0.5, "0.5"}, {1, "1"}, {0.01, "0.01"}, {10, "10"}, {0, "0"}};
  for (const auto& c : compact) EXPECT_EQ(topologyFmtCompact(c.v), QString::fromUtf8(c.text));
}

// Two squares near 113°E 23°N with two fields, read from a projected source.
LayerData projectedLayer() {
  // The options describe a projected source although the squares are given in degrees. The tests
  // only need these CRS facts to be distinct enough to recognise after a repair.
  LayerDataOptions o;
  o.sourceIsProjected = true;
  o.crsName = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 114E");
  o.originalSourceEpsg = 4547;
  o.originalCrsName = o.crsName;
  LayerData d = packLngLatLayer(
      {{boxRing(113.9, 23, 113.901, 23.001)}, {boxRing(113.902, 23, 113.903, 23.001)}},
      QStringLiteral("Polygon"), o);
  d.epsg = 4547;
  d.fieldNames = {QStringLiteral("XBH"), QStringLiteral("MJ")};
  // The attributes hold XBH only, though MJ is a declared field. A value of MJ found after the
  // repair can therefore come only from the engine's answer.
  d.attrs = {AttrMap{{QStringLiteral("XBH"), QStringLiteral("1")}},
             AttrMap{{QStringLiteral("XBH"), QStringLiteral("2")}}};
  return d;
}

// Builds one GeoJSON feature: a closed square ring 0.001 degrees wide and high, with its lower
// left corner at (x, 23). For x = 113.9 the longitudes are written 113.900000 and 113.901000. The
// chained arg calls scan text already inserted, so props must not contain markers such as %2.
QString polygonFeature(const QString& props, double x) {
  return QStringLiteral(
             R"({"type":"Feature","properties":%1,"geometry":{"type":"Polygon","coordinates":[[[%2,23],[%3,23],[%3,23.001],[%2,23.001],[%2,23]]]}})")
      .arg(props)
      .arg(x, 0, 'f', 6)
      .arg(x + 0.001, 0, 'f', 6);
}

TEST(RepairedLayerData, KeepsFieldOrderAndCrsFactsAndMeasuresAgain) {
  const LayerData before = projectedLayer();
  // The first feature names MJ before XBH and adds NEW, so that neither the order in the answer
  // nor an alphabetical one matches the expected field list.
  const QString answer =
      QStringLiteral(R"({"type":"FeatureCollection","features":[)") +
      polygonFeature(QStringLiteral(R"({"MJ":"5","XBH":"1","NEW":"a"})"), 113.9) + u',' +
      polygonFeature(QStringLiteral(R"({"MJ":"6","XBH":"2"})"), 113.902) + QStringLiteral("]}");
  const LayerData after = repairedLayerData(before, answer);
  EXPECT_EQ(after.featureCount, 2);
  // Known fields keep the order they had before the repair, and a field the engine added goes to
  // the end.
  EXPECT_EQ(after.fieldNames,
            (QStringList{QStringLiteral("XBH"), QStringLiteral("MJ"), QStringLiteral("NEW")}));
  // The answer says nothing about a CRS, so each of these facts has to be carried over from the
  // layer before the repair.
  EXPECT_EQ(after.epsg, 4547);
  EXPECT_EQ(after.crsName, before.crsName);
  EXPECT_TRUE(after.sourceIsProjected);
  EXPECT_EQ(after.originalSourceEpsg, 4547);
  EXPECT_EQ(after.originalCrsName, before.crsName);
  EXPECT_FALSE(after.truncated);
  // About 102 m × 111 m per square.
  EXPECT_GT(after.geodesicAreaM2, 2 * 10000);
  // The area is the total of both squares, roughly 2 × 11,350 = 22,700 m², which lies between the
  // bounds of 20,000 and 26,000. One lost square or one counted twice would fall outside.
  EXPECT_LT(after.geodesicAreaM2, 2 * 13000);
  EXPECT_EQ(after.attrsAt(0)->value(QStringLiteral("MJ")), QStringLiteral("5"));
}

// The layer before the repair has two features, so an answer without polygons would wipe it out
// and must throw instead. An error reported by the engine is passed on word for word, while the
// other answers get messages of our own. A lone point counts as no polygon, just like an empty
// feature list.
TEST(RepairedLayerData, RefusesAnswersThatWouldEmptyOrBreakTheLayer) {
  const LayerData before = projectedLayer();
  const struct {
    const char* answer;
    const char* message;
  } cases[] = {
      {R"({"error":"x"})", "x"},
      {R"({"type":"FeatureCollection"})", "修复结果缺少要素列表"},
      {"not json", "修复结果不是有效的 JSON"},
      {R"({"type":"FeatureCollection","features":[]})", "修复结果不含任何面要素，图层未修改"},
      {R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[113,23]}}]})",
       "修复结果不含任何面要素，图层未修改"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    try {
      (void)repairedLayerData(before, QString::fromUtf8(c.answer));
      // Reached only when nothing was thrown. ADD_FAILURE is not fatal, so the remaining answers
      // are still tried, and the SCOPED_TRACE names the one that was accepted.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    }
  }
  // An empty layer may stay empty.
  EXPECT_EQ(repairedLayerData(LayerData(), QStringLiteral(R"({"features":[]})")).featureCount, 0);
}

// Small measures switch to smaller units: a width of 0.004 m becomes 4.0 mm and 0.35 m becomes
// 35.0 cm, while an area of 0.004 m² times 10,000 becomes 40 cm². Exactly 1 already belongs to the
// metre forms, which keep two decimals.
TEST(TopologyReport, NumberFormsAndFileNames) {
  const struct {
    double v;
    const char* width;
    const char* area;
  } cases[] = {{0.004, "4.0 mm", "40 cm²"},
               {0.35, "35.0 cm", "3500 cm²"},
               {1, "1.00 m", "1.00 m²"},
               {12.345, "12.35 m", "12.35 m²"}};
  for (const auto& c : cases) {
    EXPECT_EQ(topologyFmtWidth(c.v), QString::fromUtf8(c.width));
    EXPECT_EQ(topologyFmtArea(c.v), QString::fromUtf8(c.area));
  }
  EXPECT_EQ(topologyReportFileName(QStringLiteral("样地")), QStringLiteral("样地_拓扑质检报告.md"));
  // The name never leads to another folder or a hidden file.
  EXPECT_EQ(topologyReportFileName(QStringLiteral("../a/b\\c\nd")),
            QStringLiteral("___a_b_c_d_拓扑质检报告.md"));
  // A leading dot would hide the file on Unix systems, so it becomes an underscore; the rest of
  // the name stays as it is.
  EXPECT_EQ(topologyReportFileName(QStringLiteral(".hidden")),
            QStringLiteral("_hidden_拓扑质检报告.md"));
  // The suffix is compared without regard to case, so ".MD" is kept and does not become ".MD.md".
  // A path without the suffix gets ".md" appended.
  EXPECT_EQ(topologyReportPath(QStringLiteral("/t/r.MD")), QStringLiteral("/t/r.MD"));
  EXPECT_EQ(topologyReportPath(QStringLiteral("/t/r")), QStringLiteral("/t/r.md"));
}

// The first half compares the whole document, so any change to a heading, blank line or order
// shows up here. Kinds without issues keep their section and say that nothing was found. The
// tolerance of 0.5 and minimum area of 0 are the summary's defaults.
TEST(TopologyReport, MarkdownListsEveryIssueUnderItsKind) {
  TopologyReportInput in;
  in.layerName = QStringLiteral("样地");
  in.writtenAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
  GapInfo gap;
  gap.widthM = 0.004;
  gap.areaM2 = 0.35;
  in.gaps = {gap};
  // The counts come from the summary and the detail lines from the lists. Nothing links the two,
  // so a caller has to fill both.
  in.summary.gapCount = 1;
  const QString expected = QStringLiteral(
      "# 拓扑质检报告\n\n"
      "- 图层：样地\n"
      "- 时间：2025-03-07 14:05:09\n"
      "- 范围：当前图层\n"
      "- 参数：当前图层 · 容差 0.5m · 最小面积 0m²\n"
      "- 结果：发现 1 处问题\n\n"
      "## 问题汇总\n\n"
      "| 类型 | 数量 |\n| --- | ---: |\n"
      "| 缝隙 | 1 |\n| 重叠 | 0 |\n| 突刺 | 0 |\n| 扭结 | 0 |\n\n"
      "## 缝隙明细\n\n1. 宽 4.0 mm，面积 3500 cm²\n\n"
      "## 重叠明细\n\n未发现。\n\n"
      "## 突刺明细\n\n未发现。\n\n"
      "## 扭结明细\n\n未发现。\n\n");
  EXPECT_EQ(topologyReportMarkdown(in), expected);

  PointIssueInfo spike;
  // Feature indexes start at 0 but are printed from 1, so index 0 appears as #1.
  spike.featIndex = 0;
  spike.lengthM = 2;
  spike.angleDeg = 0.5;
  in.spikes = {spike};
  in.truncated = true;
  const QString text = topologyReportMarkdown(in);
  EXPECT_TRUE(text.contains(
      QStringLiteral("- 范围：当前图层（注意：数据未全部加载，仅检查了已加载要素）\n")));
  EXPECT_TRUE(
      text.contains(QStringLiteral("## 突刺明细\n\n1. 要素 #1，长度 2.00 m，夹角 0.50°\n")));
}

// A gap's line gives its width and area and an overlap's its area, nothing more, whatever the
// records know of where they are and between which features; the header has no further lines.
TEST(TopologyReport, GapAndOverlapLinesGiveTheirMeasuresOnly) {
  TopologyReportInput in;
  in.layerName = QStringLiteral("parcels");
  in.writtenAt = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
  GapInfo gap;
  gap.widthM = 2.0;
  gap.areaM2 = 200;
  // Position and neighbours are filled in on purpose: had they been left at their defaults, a
  // report that printed them might go unnoticed.
  gap.centreLngLat = QPointF(101, 50);
  gap.features = {0, 1};
  OverlapInfo overlap;
  overlap.areaM2 = 1000;
  overlap.centreLngLat = QPointF(197, 50);
  overlap.features = {1, 2};
  // The same gap twice gives two numbered lines, as equal records are not merged.
  in.gaps = {gap, gap};
  in.overlaps = {overlap};
  in.summary.gapCount = 2;
  in.summary.overlapCount = 1;
  const QString text = topologyReportMarkdown(in);
  // The expected start runs on into the next heading, so an additional header line anywhere before
  // it would break the match.
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      "# 拓扑质检报告\n\n- 图层：parcels\n- 时间：2025-03-07 14:05:09\n- 范围：当前图层\n"
      "- 参数：当前图层 · 容差 0.5m · 最小面积 0m²\n- 结果：发现 3 处问题\n\n## 问题汇总\n")))
      << text.toStdString();
  // The blank line at the end of the expected text makes sure that nothing follows the area on a
  // line and that no third entry exists.
  EXPECT_TRUE(text.contains(QStringLiteral(
      "## 缝隙明细\n\n1. 宽 2.00 m，面积 200.00 m²\n2. 宽 2.00 m，面积 200.00 m²\n\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("## 重叠明细\n\n1. 面积 1000.00 m²\n\n")))
      << text.toStdString();
}

TEST(TopologyParameters, TextsThatAreNoNumberTakeTheirFallbacks) {
  // The texts are read by position: gap tolerance, gap minimum area, gap minimum width, overlap
  // minimum area, spike angle and spike minimum length. A swapped pair would go unnoticed by the
  // compiler, since all are strings.
  const TopologyCheckParameters p =
      readTopologyParameters({QStringLiteral(" 0.8 "), QStringLiteral("x"), QStringLiteral(""),
                              QStringLiteral(""), QStringLiteral("2,5"), QStringLiteral("-3")});
  EXPECT_EQ(p.gapTolerance, std::optional<double>(0.8));
  EXPECT_EQ(p.gapMinArea, 0);
  EXPECT_EQ(p.gapMinWidthMm, 0);
  EXPECT_EQ(p.overlapMinArea, 0);  // empty: no minimum, not the starting 0.01
  EXPECT_EQ(p.spikeAngle, 1);
  EXPECT_EQ(p.spikeMinLength, -3);  // no range check
  // With six unreadable texts each field shows its own fallback. The tolerance comes back as a
  // filled optional of 0.5, not as an empty one.
  const TopologyCheckParameters all = readTopologyParameters({"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(all.gapTolerance, std::optional<double>(0.5));
  EXPECT_EQ(all.spikeMinLength, 0.5);
}

}  // namespace
}  // namespace terrakit
