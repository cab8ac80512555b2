// The survey tools on the in-memory map: the coordinate-table reader (byte-order mark, header
// names, quoted fields, point order, short groups), the zone guess with its two EPSG codes, and
// the refusals of the three tools before the map does any work.
#include "features/agent_tools/industry_survey_tools.h"
#include "file_tool_test_support.h"
#include "support/test_env.h"
#include "tool_fixture.h"

#include <cmath>

using namespace terrakit;
using namespace terrakit::test;
using namespace terrakit::industry_tools;

namespace {

// Writes a ring as "x y,x y" for comparison with a literal. A missing coordinate reads as 0
// through value(), and numbers keep six significant digits, so this suits the small coordinates
// used here but not full projected ones.
QString ringText(const QList<QList<double>>& ring) {
  QStringList points;
  for (const QList<double>& p : ring)
    points << QString::number(p.value(0)) + u' ' + QString::number(p.value(1));
  return points.join(u',');
}

// Gives the message of the format error, or "<parsed>" when nothing was thrown, so a missing error
// shows up as a plain text mismatch. Exceptions of other types pass through and fail the test.
QString formatError(const QString& text, const std::optional<QString>& groupCol = {},
                    const std::optional<QString>& orderCol = {},
                    const std::optional<QString>& xCol = {},
                    const std::optional<QString>& yCol = {}) {
  try {
    parseCoordCsv(text, groupCol, orderCol, xCol, yCol);
  } catch (const CoordCsvFormatError& e) {
    return e.message();
  }
  return QStringLiteral("<parsed>");
}

TEST(ParseCoordCsv, HeaderNamesLinesAndQuotedFields) {
  // A byte-order mark, CRLF line ends and blank lines around the header.
  CoordCsvTable t =
      parseCoordCsv(QStringLiteral("\uFEFF\r\n  \r\nX,Y\r\n1,2\r\n3,4\r\n\r\n5,6\r7,8\n"));
  // Line ends are mixed on purpose: CRLF, a lone CR between 5,6 and 7,8, and a final LF. Each ends
  // a row, and the blank lines before the header and between the rows add no points.
  ASSERT_EQ(t.rings.size(), 1);
  EXPECT_EQ(ringText(t.rings[0]), "1 2,3 4,5 6,7 8");
  // Without a group column all rows form one ring, whose attributes are an empty object, so attrs
  // still has one entry per ring.
  EXPECT_EQ(t.attrs, QList<Json>{Json::object()});
  EXPECT_EQ(t.skipped, 0);

  // Blanks and letter case around the names; x wins over lon because it comes first in the
  // candidates, whatever the header's order.
  t = parseCoordCsv(QStringLiteral(" Lon , Lat \n1,2\n3,4\n5,6\n"));
  EXPECT_EQ(ringText(t.rings.value(0)), "1 2,3 4,5 6");
  t = parseCoordCsv(QStringLiteral("lon,x,y\n100,1,2\n100,3,4\n100,5,6\n"));
  // The 100 of the lon column appears in no point, which shows that x was the column read.
  EXPECT_EQ(ringText(t.rings.value(0)), "1 2,3 4,5 6");
  // Named columns are matched trimmed and lower-cased.
  t = parseCoordCsv(QStringLiteral("点号,东坐标,北坐标\nJ1,1,2\nJ2,3,4\nJ3,5,6\n"), {}, {},
                    QStringLiteral(" 东坐标 "), QStringLiteral("北坐标"));
  EXPECT_EQ(ringText(t.rings.value(0)), "1 2,3 4,5 6");

  // "1,234.5" stays one field and is no number: its line is skipped, and so are short lines.
  t = parseCoordCsv(QStringLiteral("x,y\n\"1,234.5\",2\n1,2\n3\n3,4\n5,6\n7,\"8\"\n"));
  // Of the six rows, the first has no numeric x and the third has a single field, which leaves
  // four points. Quotes around a proper number do no harm: "8" is read as 8.
  EXPECT_EQ(ringText(t.rings.value(0)), "1 2,3 4,5 6,7 8");
}

TEST(ParseCoordCsv, CsvLineSplitting) {
  // A comma inside quotes does not split, a doubled quote inside quotes becomes one quote, and the
  // trailing comma yields an empty last field.
  EXPECT_EQ(_parseCsvLine(QStringLiteral("a,\"b,c\",\"d\"\"e\",")),
            (QStringList{"a", "b,c", "d\"e", ""}));
  // Blanks are kept, so trimming is left to the callers. A quote in the middle of a field also
  // opens a quoted stretch, which is why x"y,z" is one field.
  EXPECT_EQ(_parseCsvLine(QStringLiteral(" a ,x\"y,z\"")), (QStringList{" a ", "xy,z"}));
  // An empty line is one empty field, not an empty list.
  EXPECT_EQ(_parseCsvLine(QString()), QStringList{QString()});
}

TEST(ParseCoordCsv, FormatErrorsNameWhatIsMissing) {
  EXPECT_EQ(formatError(QStringLiteral(" \r\n\n")), QStringLiteral("CSV 内容为空，找不到表头。"));
  // A column named by the caller is not replaced by a default candidate: the header does have X,
  // yet the call fails because 东坐标 is absent.
  EXPECT_EQ(formatError(QStringLiteral("X,Y\n1,2\n"), {}, {}, QStringLiteral("东坐标")),
            QStringLiteral("无法在表头中定位 X 列（东坐标）；表头为：X,Y"));
  // Both missing columns are reported in one message, with the name in brackets only where the
  // caller gave one. The header is quoted with its blanks as written.
  EXPECT_EQ(formatError(QStringLiteral(" A ,B\n"), {}, {}, {}, QStringLiteral("北")),
            QStringLiteral("无法在表头中定位 X 列、Y 列（北）；表头为： A ,B"));
  // The table has a header and no rows, so a missing group or order column is reported from the
  // header alone.
  EXPECT_EQ(formatError(QStringLiteral("x,y\n"), QStringLiteral("宗地")),
            QStringLiteral("无法在表头中定位分组列（宗地）。"));
  EXPECT_EQ(formatError(QStringLiteral("x,y\n"), {}, QStringLiteral("点号")),
            QStringLiteral("无法在表头中定位排序列（点号）。"));
}

TEST(ParseCoordCsv, OrderKeysGroupsAndShortGroups) {
  // Two numeric keys compare by value, so 9 comes before 10 and 1.0 equals 1. Keys with letters
  // compare as text, where A10 precedes A2 because '1' is less than '2'.
  EXPECT_LT(_compareOrderKey(" 9", "10 "), 0);
  EXPECT_LT(_compareOrderKey("A10", "A2"), 0);
  EXPECT_EQ(_compareOrderKey("1.0", "1"), 0);

  // Numbers in number order, texts in code-unit order, equal keys in row order.
  CoordCsvTable t =
      parseCoordCsv(QStringLiteral("x,y,no\n10,0,10\n9,0,9\n1,0,1\n"), {}, QStringLiteral("NO"));
  // Text order would have given 1, 10, 9. The column is asked for as NO and found as no.
  EXPECT_EQ(ringText(t.rings.value(0)), "1 0,9 0,10 0");
  t = parseCoordCsv(QStringLiteral("x,y,no\n2,0,A2\n10,0,A10\n3,0,A2\n"), {}, QStringLiteral("no"));
  // Both A2 rows follow A10 and keep their order from the table, 2 before 3.
  EXPECT_EQ(ringText(t.rings.value(0)), "10 0,2 0,3 0");
  // Keys that compare inconsistently (2 < 10 as numbers, 10 < 1a < 2 as texts) still give every
  // point once.
  t = parseCoordCsv(QStringLiteral("x,y,no\n1,0,2\n2,0,10\n3,0,1a\n4,0,1\n5,0,b\n"), {},
                    QStringLiteral("no"));
  // Only the count is checked, since no order can satisfy a cycle. Such a comparison breaks the
  // strict weak ordering std::sort requires, where the behaviour would be undefined, so a change
  // of the sorting step has to keep this case in mind.
  EXPECT_EQ(t.rings.value(0).size(), 5);

  // Groups in order of first appearance; one of two points is skipped and counted.
  t = parseCoordCsv(QStringLiteral("宗地,x,y\nB,1,1\nA,5,5\nB,2,2\n A ,6,6\nB,3,3\n"),
                    QStringLiteral("宗地"));
  ASSERT_EQ(t.rings.size(), 1);
  EXPECT_EQ(ringText(t.rings[0]), "1 1,2 2,3 3");
  EXPECT_EQ(t.attrs, (QList<Json>{Json{{"group", "B"}}}));
  // The one skipped group is A with two points, which also shows that " A " is trimmed to the same
  // key. Untrimmed, it would be a group of its own and the count would be 2.
  EXPECT_EQ(t.skipped, 1);
}

TEST(ParseCoordCsv, FingerprintArgumentsCarryTheRingsAsParsed) {
  const CoordCsvTable t = parseCoordCsv(QStringLiteral("x,y\n1,2\n3,4\n5,6\n"));
  // The text is compared literally, so key order and the form 1.0 both count. The keys are not
  // alphabetical, which means they must stay in the order they were inserted.
  EXPECT_EQ(_coordinateImportFingerprintArgs(4522, t).dump(),
            R"({"source_epsg":4522,"polygons":[[[1.0,2.0],[3.0,4.0],[5.0,6.0]]],"attrs":[{}]})");
}

// ---- identify_crs_zone --------------------------------------------------------------------------

class SurveyTools : public ToolFixture {};

TEST_F(SurveyTools, ZoneGuessGivesBothEpsgCodesAndItsCaveats) {
  struct Case {
    double west, east;
    QString summary;
    int zone, withPrefix, cmNoPrefix;
    bool confident;
  };
  // The zone is the centre longitude divided by 3 and rounded: 102.0 gives 34, 10.0 gives 3, and
  // 103.4 gives 34.47 and so 34. That last centre is only 0.1 degrees from the zone edge at 103.5,
  // hence not confident. For zone 34 the codes are 4488 + 34 = 4522 with prefix and 4509 + 34 =
  // 4543 without. Zone 3 stays confident, because the usual range affects the text and not the
  // flag.
  const Case cases[] = {
      {101.9, 102.1,
       QStringLiteral("数据中心经度约 102.0°，疑似 CGCS2000 3°带 34 带（EPSG:4522）。建议用坐标"
                      "转换转到 EPSG:4522。"),
       34, 4522, 4543, true},
      {9.5, 10.5,
       QStringLiteral("数据中心经度约 10.0°，疑似 CGCS2000 3°带 3 带（EPSG:4491）。该带号超出常"
                      "用范围（25..45 带），请核对数据经度是否正确。"),
       3, 4491, 4512, true},
      {103.3, 103.5,
       QStringLiteral("数据中心经度约 103.4°，疑似 CGCS2000 3°带 34 带（EPSG:4522）。建议用坐标"
                      "转换转到 EPSG:4522。经度接近带界，请人工确认带号。"),
       34, 4522, 4543, false},
  };
  for (const Case& c : cases) {
    // The map is emptied for each case so that the id L can be used again with other bounds.
    map.layers.clear();
    map.addLayer("L", QStringLiteral("地块")).boundsWgs84 = BoundsWgs84{c.west, 30, c.east, 31};
    // The blanks around the id are trimmed before the layer is looked up.
    const ToolResult r = call("identify_crs_zone", Json{{"layer_id", " L "}});
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
    EXPECT_EQ(r.summary, c.summary);
    EXPECT_EQ(r.data["zone_number"], c.zone);
    EXPECT_EQ(r.data["epsg_with_zone_prefix"], c.withPrefix);
    EXPECT_EQ(r.data["epsg_cm_no_prefix"], c.cmNoPrefix);
    EXPECT_DOUBLE_EQ(r.data["center_lon"].get<double>(), (c.west + c.east) / 2);
    EXPECT_EQ(r.data["confident"], c.confident);
    // The code without zone prefix is reported under epsg_cm_no_prefix and under no second key.
    EXPECT_FALSE(r.data.contains("epsg_no_prefix"));
  }
}

TEST_F(SurveyTools, ZoneGuessRefusals) {
  map.addLayer("R", QStringLiteral("影像"), "raster");  // no WGS 84 bounds
  // These bounds are present but their west edge is not a number, so testing for presence alone
  // would let a NaN centre through to the zone calculation.
  map.addLayer("N", QStringLiteral("坏范围")).boundsWgs84 = BoundsWgs84{std::nan(""), 0, 1, 1};
  EXPECT_EQ(call("identify_crs_zone", Json{{"layer_id", "  "}}).summary,
            QStringLiteral("layer_id 不能为空。"));
  EXPECT_EQ(call("identify_crs_zone", Json{{"layer_id", "nope"}}).summary,
            QStringLiteral("找不到图层：nope。"));
  // Missing bounds and unusable bounds end in the same refusal.
  for (const char* id : {"R", "N"})
    EXPECT_EQ(call("identify_crs_zone", Json{{"layer_id", id}}).summary,
              QStringLiteral("该图层没有有效的经纬度范围，无法推断带号。"));
  EXPECT_EQ(callWithoutMap("identify_crs_zone", Json{{"layer_id", "R"}}).summary, kNoMap);
}

// ---- renumber_features --------------------------------------------------------------------------

TEST_F(SurveyTools, RenumberRefusals) {
  EXPECT_EQ(call("renumber_features", Json{{"layer_id", ""}, {"field", "BH"}}).summary,
            QStringLiteral("layer_id 不能为空。"));
  // No layer L was added in this test, yet the answer is about the field, so the arguments are
  // checked before the layer.
  EXPECT_EQ(call("renumber_features", Json{{"layer_id", "L"}, {"field", "  "}}).summary,
            QStringLiteral("field 不能为空。"));
  // The in-memory map numbers nothing.
  EXPECT_EQ(call("renumber_features", Json{{"layer_id", "L"}, {"field", "BH"}}).summary,
            QStringLiteral("编号失败：图层不存在或非多边形。"));
  EXPECT_EQ(callWithoutMap("renumber_features", Json{{"layer_id", "L"}, {"field", "BH"}}).summary,
            kNoMap);
}

// ---- import_coordinate_table --------------------------------------------------------------------

class CoordinateImport : public ToolFixture {
protected:
  // Takes the path as it is and writes nothing, unlike a helper that creates the table, so tests
  // can pass blank paths, missing files and directories.
  ToolResult importTable(const QString& path, Json extra = Json::object()) {
    extra["file_path"] = toStd(path);
    return call("import_coordinate_table", extra);
  }
  TempDir dir;
};

TEST_F(CoordinateImport, TheSandboxDecidesBeforeTheFileIsRead) {
  const QString path = dir.write("a.csv", "x,y\n1,2\n3,4\n5,6\n");
  // The blank path is refused for itself, before the sandbox scope below is opened.
  EXPECT_EQ(importTable(QStringLiteral("  ")).summary, QStringLiteral("file_path 不能为空。"));
  SandboxScope sandbox(true);
  // With no grant at all the text says how to get one.
  AgentFsConfig& fs = AgentFsConfig::instance();
  // The configuration is a single shared instance, so its grants are copied first and put back
  // after the call. The loop runs over the copy because removeDir changes the configuration's own
  // grants.
  const QList<PathGrant> kept = fs.grants();
  for (const PathGrant& g : kept) fs.removeDir(g.root);
  ASSERT_TRUE(fs.hasNoAuthorizedRoots());
  const ToolResult none = importTable(path);
  for (const PathGrant& g : kept) fs.addGrant(g);
  EXPECT_EQ(none.summary, QStringLiteral("尚未授权任何目录。请先用 open_file 打开该 CSV "
                                         "所在目录下的某个文件（打开即授权其目录），或在设置中"
                                         "授权该目录。"));

  TempDir other;
  sandbox.authorizeDir(other.path());
  // One unrelated grant is enough to change the answer from "nothing granted" to "outside the
  // grants". The file exists, so the refusal comes from its path alone.
  EXPECT_EQ(importTable(path).summary, QStringLiteral("路径未在授权范围内：") + path);
  sandbox.authorizeDir(dir.path());
  EXPECT_EQ(importTable(dir.file("none.csv")).summary,
            QStringLiteral("文件不存在：") + dir.file("none.csv"));
  // A directory is reported like a missing file even though it exists and is granted.
  EXPECT_EQ(importTable(dir.path()).summary, QStringLiteral("文件不存在：") + dir.path());
}

TEST_F(CoordinateImport, TableFailuresAndAMapThatBuildsNothing) {
  SandboxScope sandbox(true);
  sandbox.authorizeDir(dir.path());
  // The parser's message is passed on unchanged behind the tool's own prefix.
  EXPECT_EQ(importTable(dir.write("h.csv", "X,Y\n1,2\n"), Json{{"x_col", "东坐标"}}).summary,
            QStringLiteral("坐标表解析失败：无法在表头中定位 X 列（东坐标）；表头为：X,Y"));
  // Two points parse without a format error but make no ring, so the tool stops with its own
  // message before the map is asked for anything.
  EXPECT_EQ(
      importTable(dir.write("s.csv", "x,y\n1,2\n3,4\n")).summary,
      QStringLiteral("未能从坐标表解析出任何有效多边形（每个分组需至少 3 个可解析的坐标点）。"));
  // Bytes that are no UTF-8 are replaced, not refused: the header is still found.
  EXPECT_EQ(
      importTable(dir.write("b.csv", "x,y,\xff\xfe\n1,2\n")).summary,
      QStringLiteral("未能从坐标表解析出任何有效多边形（每个分组需至少 3 个可解析的坐标点）。"));
  // The in-memory map builds no polygon.
  EXPECT_EQ(importTable(dir.write("ok.csv", "x,y\n1,2\n3,4\n5,6\n")).summary,
            QStringLiteral("坐标导入失败：未能由坐标构造有效多边形（请核对坐标系与坐标值）。"));
  // The table written above is valid and its directory granted, so only the absent map can cause
  // this answer.
  EXPECT_EQ(
      callWithoutMap("import_coordinate_table", Json{{"file_path", toStd(dir.file("ok.csv"))}})
          .summary,
      kNoMap);
}

}  // namespace
