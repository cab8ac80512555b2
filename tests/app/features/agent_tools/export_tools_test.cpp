// "export_filtered" on the in-memory map: the sign-in gate and the format word come before the
// map, and success is reported only for a file that exists and holds bytes.
#include "filter_tool_map.h"
#include "tool_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace terrakit;
using namespace terrakit::test;

namespace {

class ExportTools : public ToolFixture {
protected:
  void SetUp() override {
    ToolFixture::SetUp();
    context.bridge = &fmap;
    // The lambda reads the member at each call, so a test can change `allowed` after the set-up
    // and the next export sees it.
    context.requireExportPermission = [this] { return QtFuture::makeReadyFuture(allowed); };
    fmap.addTable("L1", {"V"}, {AttrMap{{"V", "a"}}, AttrMap{{"V", "b"}}});
  }

  // Returns the full path. The file is closed when `f` goes out of scope, so the bytes are on disk
  // before a tool looks at the size. EXPECT is used because ASSERT cannot stand in a function that
  // returns a value.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  FilterToolMap fmap;
  bool allowed = true;
  QTemporaryDir dir;
};

TEST_F(ExportTools, AWrittenFileIsReportedWithTheOperationsAnswer) {
  const QString path = writeFile("out.geojson", "{\"type\":\"FeatureCollection\"}");
  // The answer claims 30 bytes, while the text written above has 28. The two differ on purpose, so
  // the size check further down can tell where the tool took its number from.
  fmap.exportAnswer = Json{{"path", toStd(path)},
                           {"feature_count", 2},
                           {"bytes", 30},
                           {"format", "geojson"},
                           {"scope", "filtered"}};
  const ToolResult r = call("export_filtered", Json{{"layer_id", "L1"}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已导出 2 个要素到 ") + path + QStringLiteral("。"));
  EXPECT_EQ(r.data["path"], toStd(path));
  EXPECT_EQ(r.data["feature_count"], 2);
  EXPECT_EQ(r.data["format"], "geojson");
  // The call gave neither format nor scope, so this also pins the defaults that reach the map:
  // geojson and filtered.
  EXPECT_EQ(fmap.exportCalls, QStringList{"L1|geojson|filtered"});

  // The size on disk, not the one the operation claimed.
  EXPECT_EQ(r.data["bytes"], QFileInfo(path).size());

  // Any other scope word is passed on (the schema would stop it first): the map exports every
  // feature for it.
  const QFuture<ToolResult> f =
      registry.lookup("export_filtered")
          ->execute(Json{{"layer_id", "L1"}, {"format", "csv"}, {"scope", "everything"}}, context);
  settle(f);
  EXPECT_EQ(f.result().status, ToolExecutionStatus::success);
  EXPECT_EQ(fmap.exportCalls.last(), QStringLiteral("L1|csv|everything"));
}

TEST_F(ExportTools, RefusalsComeInTheirOrder) {
  // One refusal each: `allowed` drives the sign-in gate, and `answer` is what the map returns for
  // the export, with no value meaning that nothing was exported.
  struct Case {
    const char* name;
    bool allowed;
    Json args;
    std::optional<Json> answer;
    QString summary;
  };
  const QString empty = writeFile("empty.csv", "");
  // The rows follow the order of the checks. The first has a bad format word as well as no sign-in
  // and must answer with the sign-in text. The last two get a path from the map, but one file is
  // missing and the other has 0 bytes, so neither counts as saved.
  const std::vector<Case> cases = {
      {"not signed in", false, Json{{"layer_id", "L1"}, {"format", "GeoJSON"}}, std::nullopt,
       QStringLiteral("登录后可导出文件。")},
      {"format in capitals", true, Json{{"layer_id", "L1"}, {"format", "GeoJSON"}}, std::nullopt,
       QStringLiteral("format 仅支持 geojson 或 csv。")},
      {"shapefile", true, Json{{"layer_id", "L1"}, {"format", "shp"}}, std::nullopt,
       QStringLiteral("format 仅支持 geojson 或 csv。")},
      {"nothing written", true, Json{{"layer_id", "L1"}, {"scope", "selected"}}, std::nullopt,
       QStringLiteral("导出未完成：图层不存在、没有可导出的要素，或已取消。")},
      {"no file", true, Json{{"layer_id", "L1"}},
       Json{{"path", toStd(dir.filePath("missing.geojson"))}, {"feature_count", 2}},
       QStringLiteral("已发起导出，但未能确认结果文件已保存。")},
      {"empty file", true, Json{{"layer_id", "L1"}},
       Json{{"path", toStd(empty)}, {"feature_count", 2}},
       QStringLiteral("已发起导出，但未能确认结果文件已保存。")},
  };
  for (const Case& c : cases) {
    allowed = c.allowed;
    fmap.exportAnswer = c.answer;
    // Emptied for each case, so the size checked below counts this call alone.
    fmap.exportCalls.clear();
    // The tool's own checks; the schema would refuse the format words before it.
    const QFuture<ToolResult> f = registry.lookup("export_filtered")->execute(c.args, context);
    settle(f);
    EXPECT_EQ(f.result().status, ToolExecutionStatus::failure) << c.name;
    EXPECT_EQ(f.result().summary, c.summary) << c.name;
    // Worked out from the case names: the sign-in and the two format refusals must leave the map
    // uncalled, the other three must call it once. Renaming a case can change what is expected of
    // it.
    const bool reachedMap = QString(c.name) != "not signed in" &&
                            !QString(c.name).contains("format") && QString(c.name) != "shapefile";
    EXPECT_EQ(fmap.exportCalls.size(), reachedMap ? 1 : 0) << c.name;
  }
  allowed = true;
  EXPECT_EQ(callWithoutMap("export_filtered", Json{{"layer_id", "L1"}}).summary,
            QStringLiteral("登录后可导出文件。"));
  // callWithoutMap stops at the sign-in gate, as the check above shows. Copying the fixture's
  // context keeps the permission and takes away only the map, so the missing map is what gets
  // reported.
  ToolContext noMap = context;
  noMap.bridge = nullptr;
  EXPECT_EQ(callWith(noMap, "export_filtered", Json{{"layer_id", "L1"}}).summary, kNoMap);
}

}  // namespace
