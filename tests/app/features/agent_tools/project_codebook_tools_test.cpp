// load_project_codebook: CSV, TXT and JSON code lists merged into the conversation's codebook,
// the header roles, the counts of the summary, and the files it refuses, each leaving the
// session's codebook as it was; reading only what the sandbox grants, links resolved.
#include "features/agent_tools/project_codebook_tools.h"
#include "file_tool_test_support.h"
#include "support/test_env.h"
#include "tool_fixture.h"

#include <QDir>
#include <QFile>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Writes small code lists into a temporary folder, runs load_project_codebook on them and compares
// both the tool's reply and the codebook held by the session. SetUp gives each test a new session,
// so entries build up across the loads of one test but not between tests. The folder is authorised
// there too, because the tool refuses paths outside the sandbox's grants. Tests of refused files
// compare the codebook's JSON text before and after. Header normalisation is tested on its own,
// without this fixture.
class LoadProjectCodebook : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    // Set after the base SetUp, so nothing done there can replace the session.
    context.session = std::make_shared<AgentSessionState>(QStringLiteral("conv"));
    sandbox.authorizeDir(dir.path());
  }

  // Without a layer the layer_id key is left out altogether, not sent as null.
  ToolResult load(const QString& path, std::optional<QString> layer = std::nullopt) {
    Json args{{"path", toStd(path)}};
    if (layer) args["layer_id"] = toStd(*layer);
    return call("load_project_codebook", args);
  }
  // The extension in name decides how the file is read. The bytes are passed as given, so a test
  // can include a byte order mark, CRLF line ends or invalid UTF-8.
  ToolResult loadText(const QString& name, const QByteArray& bytes,
                      std::optional<QString> layer = std::nullopt) {
    return load(dir.write(name, bytes), std::move(layer));
  }
  const ProjectCodebook& codebook() const { return context.session->codebook(); }
  // Returns a text copy, which stays as it was while codebook() refers to the live object. That
  // makes it fit for before-and-after checks.
  std::string codebookJson() const { return codebook().toJson().dump(); }

  SandboxScope sandbox{true};
  TempDir dir;
};

// Case, spaces, hyphens, underscores and a leading byte order mark are dropped, so "Field_Name"
// and " Field - Name " both give "fieldname". Chinese characters stay: "图层 ID" becomes "图层id".
TEST(CodebookHeaders, NormalisedNamesMatchTheirRoles) {
  using project_codebook_tools::_normalizeHeader;
  EXPECT_EQ(_normalizeHeader(QStringLiteral("\uFEFFField_Name")), "fieldname");
  EXPECT_EQ(_normalizeHeader(QStringLiteral(" Field - Name ")), "fieldname");
  EXPECT_EQ(_normalizeHeader(QStringLiteral("layer_id")), "layerid");
  EXPECT_EQ(_normalizeHeader(QStringLiteral("图层 ID")), "图层id");
}

TEST_F(LoadProjectCodebook, ACsvWithAByteOrderMarkAndOtherHeaderSpellingsLoadsGlobally) {
  // The mark has its own literal because a hex escape takes in every hex digit that follows, and
  // the F of Field_Name is one.
  const ToolResult r = loadText("codes.csv", QByteArray("\xEF\xBB\xBF") +
                                                 "Field_Name,VALUE,中文名\r\n"
                                                 "DI_LEI,0111,水田\r\n"
                                                 "DI_LEI,0103,旱地\r\n");
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已加载项目代码表：2 条代码，覆盖 1 个字段。"));
  // Comparing the whole reply also catches a key that was added or lost, not just a wrong value.
  EXPECT_EQ(r.data.dump(),
            Json::parse(QStringLiteral(R"({"path":"%1","format":"csv","entry_count":2,
                            "global_entry_count":2,"layer_entry_count":0,"field_count":1,
                            "fields":["DI_LEI"],"layer_ids":[],"duplicate_count":0,
                            "skipped_rows":0})")
                            .arg(dir.file("codes.csv"))
                            .toStdString())
                .dump());
  // The field matches whatever its case, and the code stays text, so the leading zero of 0111 is
  // kept.
  EXPECT_EQ(codebook().lookup("di_lei", "0111"), QStringLiteral("水田"));
}

TEST_F(LoadProjectCodebook, QuotedCellsRepeatsSkippedRowsAndLayerColumns) {
  // A quoted cell keeps its comma, line break and one of each doubled quote; a row without a
  // column name is skipped, a blank line is not counted; a repeated code takes the later label.
  const ToolResult r = loadText("quoted.txt",
                                "field,code,name,layer_id\n"
                                "DL,0101,\"水,田\n\"\"甲\"\"\",\n"
                                "\n"
                                ",0102,无列名,\n"
                                "DL,0201,果园,L1\n"
                                "DL,0201,园地,L1\n"
                                "SZ,1,马尾松, \n");
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  // Five records follow the header, not counting the blank line. One has no field and is skipped,
  // and one repeats DL 0201 for L1, which leaves three codes: DL 0101, DL 0201 and SZ 1. The layer
  // cell holding a single space counts as blank, so SZ 1 is global.
  EXPECT_EQ(r.summary,
            QStringLiteral("已加载项目代码表：3 条代码，覆盖 2 个字段，其中 1 "
                           "个图层使用专属口径，跳过 1 行空值记录，覆盖 1 条重复代码。"));
  EXPECT_EQ(r.data["format"], "csv");
  EXPECT_EQ(r.data["layer_ids"], Json::array({"L1"}));
  EXPECT_EQ(r.data["fields"], Json::array({"DL", "SZ"}));
  EXPECT_EQ(codebook().lookup("DL", "0101"), QStringLiteral("水,田\n\"甲\""));
  EXPECT_EQ(codebook().lookup("DL", "0201", QStringLiteral("L1")), QStringLiteral("园地"));
  // A code bound to a layer is not found by a lookup that names no layer.
  EXPECT_EQ(codebook().lookup("DL", "0201"), std::nullopt);

  // Blank layer cells go to the tool's layer_id when it is given.
  const ToolResult bound =
      loadText("bound.csv", "字段,代码,名称,图层\nQY,1,国有,\nQY,2,集体,L2\n", "L9");
  ASSERT_EQ(bound.status, ToolExecutionStatus::success) << bound.summary.toStdString();
  // The second row keeps its own L2 and only the blank cell takes L9. L1 from the earlier load is
  // not listed, because the reply describes this file and not the whole codebook.
  EXPECT_EQ(bound.data["layer_ids"], Json::array({"L2", "L9"}));
  EXPECT_EQ(codebook().lookup("QY", "1", QStringLiteral("L9")), QStringLiteral("国有"));
  EXPECT_EQ(codebook().lookup("QY", "1"), std::nullopt);
}

TEST_F(LoadProjectCodebook, JsonFormsLoadAndASecondFileOverridesTheFirst) {
  // The plain form maps field to code to label and has no place for a layer, so layer_id binds the
  // whole file to L1. The null label is counted as a skipped row.
  const ToolResult plain =
      loadText("plain.json", R"({"DI_LEI":{"0111":"水田","0103":null}})", "L1");
  ASSERT_EQ(plain.status, ToolExecutionStatus::success) << plain.summary.toStdString();
  EXPECT_EQ(plain.data["format"], "json");
  EXPECT_EQ(plain.data["layer_entry_count"], 1);
  EXPECT_EQ(plain.data["skipped_rows"], 1);
  EXPECT_EQ(codebook().lookup("DI_LEI", "0111", QStringLiteral("L1")), QStringLiteral("水田"));

  // The codebook's own form: both parts.
  ASSERT_EQ(loadText("own.json", R"({"fields":{"SZ":{"1":"松"}},
                                     "layerFields":{"L1":{"DI_LEI":{"0111":"稻田"}}}})")
                .status,
            ToolExecutionStatus::success);
  EXPECT_EQ(codebook().lookup("SZ", "1"), QStringLiteral("松"));
  // The same field, code and layer as in the first file, so the new label replaces 水田.
  EXPECT_EQ(codebook().lookup("DI_LEI", "0111", QStringLiteral("L1")), QStringLiteral("稻田"));

  // A list of rows, and a single row object.
  ASSERT_EQ(loadText("rows.json", R"([{"Field":"SZ","Code":1,"Label":"杉"},"x",
                                      {"field":"SZ","code":"2","name":"柏","layer":""}])")
                .status,
            ToolExecutionStatus::success);
  // The numeric code 1 is stored as the text "1" and replaces 松 from the previous file. The stray
  // "x" in the list does not make the load fail.
  EXPECT_EQ(codebook().lookup("SZ", "1"), QStringLiteral("杉"));
  ASSERT_EQ(loadText("row.json", R"({"字段名":"SZ","值":"3","含义":"桉"})").status,
            ToolExecutionStatus::success);
  // An object whose keys are header names is read as one row, not as a map of fields.
  EXPECT_EQ(codebook().lookup("sz", "3"), QStringLiteral("桉"));
  // The four are DI_LEI 0111 for L1 and SZ 1, 2 and 3. Codes loaded twice were replaced, so they
  // count once.
  EXPECT_EQ(codebook().entryCount(), 4);
}

TEST_F(LoadProjectCodebook, ARejectedFileLeavesTheCodebookAsItWas) {
  // Starts from a filled codebook, so that a failed load which emptied it or merged only part of a
  // file would show.
  ASSERT_EQ(loadText("good.csv", "field,code,name\nDL,1,林地\n").status,
            ToolExecutionStatus::success);
  const std::string before = codebookJson();
  struct Case {
    const char* file;
    QByteArray bytes;
    QString summary;
  };
  // A file with a header but no usable row and an empty JSON object share one message, while a
  // file without even a header has its own. In latin1.csv the byte E9 opens a multi-byte UTF-8
  // sequence that the following "t" breaks.
  const Case cases[] = {
      {"header.csv", "field,code,name\n",
       QStringLiteral("代码表没有可用记录，请检查 field/code/name 列。")},
      {"blank.csv", "field,code,name\n,,\n  ,\n",
       QStringLiteral("代码表没有可用记录，请检查 field/code/name 列。")},
      {"empty.csv", "", QStringLiteral("CSV 代码表没有内容。")},
      {"nocode.csv", "field,名称\nDL,林地\n",
       QStringLiteral("代码表缺少必需列：field/code/name。")},
      {"number.json", "42", QStringLiteral("JSON 代码表格式不正确。")},
      {"nothing.json", "{}", QStringLiteral("代码表没有可用记录，请检查 field/code/name 列。")},
      {"latin1.csv", "field,code,name\nDL,1,\xE9t\xE9\n",
       QStringLiteral("代码表不是有效的 UTF-8 文本。")},
      {"book.xlsx", "PK", QStringLiteral("代码表格式暂不支持，请提供 CSV 或 JSON 文件。")},
  };
  for (const Case& c : cases) {
    const ToolResult r = loadText(c.file, c.bytes);
    EXPECT_EQ(r.status, ToolExecutionStatus::failure) << c.file;
    EXPECT_EQ(r.summary, c.summary) << c.file;
    EXPECT_EQ(codebookJson(), before) << c.file;
  }
  const ToolResult syntax = loadText("broken.json", "{\"a\":");
  EXPECT_EQ(syntax.status, ToolExecutionStatus::failure);
  // Only part of the text is checked, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(syntax.summary.contains(QStringLiteral("parse error")))
      << syntax.summary.toStdString();
  EXPECT_EQ(syntax.data, (Json{{"path", toStd(dir.file("broken.json"))}}));
  EXPECT_EQ(loadText("x.xlsx", "PK").data,
            (Json{{"path", toStd(dir.file("x.xlsx"))}, {"extension", ".xlsx"}}));
  const QString missing = dir.file("missing.csv");
  const ToolResult absent = load(missing);
  EXPECT_EQ(absent.summary, QStringLiteral("代码表文件不存在：") + missing);
  EXPECT_EQ(load("  ").summary, QStringLiteral("未提供代码表文件路径。"));
  // Checked once more, since the failures after the loop must leave the codebook alone too.
  EXPECT_EQ(codebookJson(), before);
}

TEST_F(LoadProjectCodebook, OnlyGrantedFilesAreReadAndLinksCountWhereTheyLead) {
  // A second folder that is never authorised, unlike dir.
  TempDir outside;
  const QString secret = outside.write("secret.csv", "field,code,name\nDL,1,外部\n");
  const ToolResult refused = load(secret);
  EXPECT_EQ(refused.status, ToolExecutionStatus::failure);
  EXPECT_EQ(refused.summary, QStringLiteral("路径未在授权范围内：") + secret +
                                 QStringLiteral("。请授权该目录后重试。"));
  EXPECT_EQ(refused.data, (Json{{"path", toStd(secret)}, {"needs_authorization", true}}));

  // A link inside the granted folder does not open the file it points to outside.
  const QString link = dir.file("link.csv");
  // Must be an ASSERT: without the link, the load below would be testing a missing file.
  ASSERT_TRUE(QFile::link(secret, link));
  // The message names the link as the caller gave it, not the file it resolves to.
  EXPECT_EQ(load(link).summary, QStringLiteral("路径未在授权范围内：") + link +
                                    QStringLiteral("。请授权该目录后重试。"));
  EXPECT_TRUE(codebook().isEmpty());

  // With no grant at all the text says so.
  AgentFsConfig& fs = AgentFsConfig::instance();
  // Holds the grants apart from the config, so they can be removed in a loop and put back
  // afterwards.
  const QList<PathGrant> kept = fs.grants();
  for (const PathGrant& g : kept) fs.removeDir(g.root);
  ASSERT_TRUE(fs.hasNoAuthorizedRoots());
  const ToolResult none = load(secret);
  // Restored straight after the load, before its result is checked, because this config instance
  // is shared beyond the test.
  for (const PathGrant& g : kept) fs.addGrant(g);
  // Unlike the refusal above, this text does not name the path, but the data still carries
  // needs_authorization.
  EXPECT_EQ(none.summary, QStringLiteral("该目录尚未授权访问。可先打开该目录下的任意文件完成授权，"
                                         "或授权目录后重试。"));
  EXPECT_EQ(none.data["needs_authorization"], true);
  EXPECT_TRUE(codebook().isEmpty());
}

}  // namespace
