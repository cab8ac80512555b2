// The reprojection, layer export and file conversion tools: the conversion on the real engine
// and a real worker (stops placed at exact steps of the worker, never raced), the outcomes of
// every answer a run can give, the verdicts before a call and the export through the map.
#include "features/agent_tools/crs_export_tools.h"

#include "core/agent/agent_cancellation.h"
#include "core/agent/tool_registry.h"
#include "file_tool_test_support.h"
#include "support/fake_map_bridge.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>

namespace terrakit {
namespace {

using namespace crs_export_tools;

// Tests file conversion, layer export and single-geometry reprojection, each from JSON arguments
// to the final ToolResult. The conversion tool takes its runner as a parameter, so a test can use
// the real worker, wrap it to stop at a chosen step, or replace it with canned answers. Results
// are then checked against the files on disk, read back with GDAL where coordinates or the driver
// matter. The export tests use a fake map bridge that records its calls, and the reprojection test
// needs no map at all. The point below lies on a central meridian, which makes its projected
// easting easy to predict.
const char* const kPointAt102E =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"a"},)"
    R"("geometry":{"type":"Point","coordinates":[102.0,30.0]}}]})";

// The refusal messages for unknown extensions quote this list word for word, so the order of the
// formats counts too.
const QString kFormats = QStringLiteral(".shp/.geojson/.kml/.gpkg/.fgb/.csv/.dxf/.gml/.tab");

QFuture<bool> exportAllowed() { return QtFuture::makeReadyFuture(true); }
QFuture<bool> exportRefused() { return QtFuture::makeReadyFuture(false); }

// Returns the paths in the order of the suffixes given, not in directory order, so the result can
// be compared directly with an ordered list of artifacts.
QStringList existing(const QString& stem, std::initializer_list<const char*> suffixes) {
  QStringList out;
  for (const char* s : suffixes)
    if (QFileInfo::exists(stem + QLatin1String(s))) out << stem + QLatin1String(s);
  return out;
}

// The sandbox authorizes the temporary folder alone, which lets a test provoke a refusal with any
// path outside it. Each context carries the token of the fixture's stop controller, so cancelling
// that controller reaches the running conversion.
class ConvertVectorFile : public ::testing::Test {
protected:
  void SetUp() override {
    sandbox.authorizeDir(root);
    input = dir.write("a.geojson", kPointAt102E);
  }

  ToolContext context() {
    ToolContext c = test::toolContext();
    c.requireExportPermission = exportAllowed;
    c.cancellationToken = stop.token();
    return c;
  }

  test::ToolCall convert(const Json& args, ConvertRunner runner = _defaultConvertRunner) {
    return convertWith(context(), args, std::move(runner));
  }
  // The tool is held by a shared pointer because the call runs asynchronously and must not outlive
  // the object it runs on.
  test::ToolCall convertWith(const ToolContext& c, const Json& args,
                             ConvertRunner runner = _defaultConvertRunner) {
    return test::callTool(std::make_shared<const ConvertVectorFileTool>(std::move(runner)), args,
                          c);
  }

  // The real worker, with the run stopped (on the UI thread, as the user's stop arrives) when
  // the worker reaches `at`.
  ConvertRunner stoppingAt(ConvertVectorStep at) {
    AgentCancellationController* controller = &stop;
    // Captures the controller's address, not a copy, so the controller has to live until the run
    // has ended; as a fixture member it does.
    return [at, controller](const ConvertVectorJob& given, AgentWorkerProgress progress,
                            const AgentCancellationToken& token) {
      // The job arrives as const, so a copy takes the step hook and goes on to the real runner.
      ConvertVectorJob job = given;
      job.onStep = [at, controller](ConvertVectorStep step) {
        if (step != at) return;
        // The blocking connection holds the worker until cancel() has run on the application's
        // thread, so the token is already set when the step continues. That thread must be
        // processing events meanwhile, and the hook must not run on it, or the call would
        // deadlock.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [controller] { controller->cancel(); },
            Qt::BlockingQueuedConnection);
      };
      return _defaultConvertRunner(job, std::move(progress), token);
    };
  }

  // A runner that only counts its calls and answers `answer`.
  ConvertRunner counting(Json answer = Json{{"ok", false}, {"error", "x"}}) {
    // Points at the fixture's counter, because the lambda is copied into the tool and a count of
    // its own would be lost to the test.
    int* calls = &runnerCalls;
    return [calls, answer](const ConvertVectorJob&, AgentWorkerProgress,
                           const AgentCancellationToken&) {
      ++*calls;
      return QtFuture::makeReadyFuture(answer);
    };
  }

  Json args(const QString& output) const {
    return Json{{"input_path", toStd(input)}, {"output_path", toStd(output)}};
  }

  test::TempDir dir;
  // Initialised after dir, whose path it needs, so the order of these members matters. The
  // canonical form is used because the tests compare paths as text, and a temporary folder may be
  // reached through a symbolic link.
  QString root = test::canonical(dir.path());
  test::SandboxScope sandbox{true};
  AgentCancellationController stop;
  QString input;
  int runnerCalls = 0;
};

TEST_F(ConvertVectorFile, ReprojectsAWgs84PointOnceIntoAZonePrefixedShapefile) {
  // The folder "out" does not exist yet, so a success also shows that the conversion creates the
  // missing parent.
  const QString out = root + "/out/b.shp";
  Json a = args(out);
  a["target_epsg"] = 4522;
  const auto call = convert(a);
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary,
            "已后台转换 1 个要素到 EPSG:4522 并写出 b.shp。结果未加载到地图。");
  EXPECT_EQ(call.result.artifactRefs, QStringList{out});
  const Json& d = call.result.data;
  EXPECT_EQ(d["output_path"], toStd(out));
  EXPECT_EQ(d["feature_count"], 1);
  EXPECT_EQ(d["target_epsg"], 4522);
  EXPECT_EQ(d["driver"], "ESRI Shapefile");
  // The two notes are left out, rather than set to false, when nothing was cut or dropped.
  EXPECT_FALSE(d.contains("truncated"));
  EXPECT_FALSE(d.contains("attrs_dropped"));
  EXPECT_EQ(call.progress, (QStringList{"正在后台读取 a.geojson…", "读取完成：1 个要素，正在组装…",
                                        "正在写出 ESRI Shapefile 文件…"}));

  // 102°E is the central meridian of zone 34: the false easting with its zone prefix. Loading
  // in the target CRS as well would have moved the point a second time, far off.
  test::registerGdal();
  const test::GdalDataset ds = test::openForReading(out);
  ASSERT_TRUE(ds);
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(OGR_L_GetFeatureCount(layer, TRUE), 1);
  // Reading starts again from the first feature, whatever the count above did to the layer's
  // cursor.
  OGR_L_ResetReading(layer);
  const test::OgrFeature f(OGR_L_GetNextFeature(layer));
  ASSERT_TRUE(f);
  // The geometry belongs to the feature and is only borrowed here, so f must stay alive while g is
  // in use.
  OGRGeometryH g = OGR_F_GetGeometryRef(static_cast<OGRFeatureH>(f.get()));
  ASSERT_NE(g, nullptr);
  // Shapefiles keep points as multi-points.
  if (OGR_G_GetGeometryCount(g) > 0) g = OGR_G_GetGeometryRef(g, 0);
  EXPECT_NEAR(OGR_G_GetX(g, 0), 34500000.0, 1.0);
  // Field 0 is "name" from the input, which shows that the attributes came through as well.
  EXPECT_STREQ(OGR_F_GetFieldAsString(static_cast<OGRFeatureH>(f.get()), 0), "a");
}

// The last suffix decides, without regard to case. "b.shp.zip" is therefore judged as .zip and
// gets no driver, although .shp appears in the name.
TEST_F(ConvertVectorFile, TheOutputExtensionPicksTheDriverWhateverItsCase) {
  EXPECT_EQ(convertDriverFor("/x/b.JSON"), "GeoJSON");
  EXPECT_EQ(convertDriverFor("/x/b.Shp"), "ESRI Shapefile");
  EXPECT_EQ(convertDriverFor("/x/b.tab"), "MapInfo File");
  EXPECT_EQ(convertDriverFor("/x/b.shp.zip"), std::nullopt);
  EXPECT_EQ(convertDriverFor("/x/b"), std::nullopt);

  const QString out = root + "/b.JSON";
  // Shared with the runner, which is moved into the tool, so the test can still read which driver
  // the job was given.
  auto drivers = std::make_shared<QStringList>();
  const auto call =
      convert(args(out), [drivers](const ConvertVectorJob& job, AgentWorkerProgress progress,
                                   const AgentCancellationToken& token) {
        *drivers << job.driver;
        return _defaultConvertRunner(job, std::move(progress), token);
      });
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(*drivers, QStringList{"GeoJSON"});
  // Without target_epsg the output is written in EPSG:4326.
  EXPECT_EQ(call.result.summary,
            "已后台转换 1 个要素到 EPSG:4326 并写出 b.JSON。结果未加载到地图。");
  test::registerGdal();
  const test::GdalDataset ds = test::openForReading(out);
  ASSERT_TRUE(ds);
  // Reads the driver from the written file itself, so the upper-case extension is shown to have
  // produced real GeoJSON.
  EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds.get())), "GeoJSON");
}

TEST_F(ConvertVectorFile, RefusesBeforeAnyWorkerStarts) {
  const QString existingOut = dir.write("old.geojson", "old");
  test::TempDir other;
  // No file is ever created at this path. As an input it still yields the missing authorization,
  // not "输入文件不存在", so authorization is checked before existence.
  const QString outside = test::canonical(other.path()) + "/x.geojson";
  struct Case {
    Json args;
    QString summary;
  };
  const QList<Case> cases = {
      {args(root + "/b.shp.zip"), "不支持的输出格式：.zip（支持 " + kFormats + "）。"},
      {args(root + "/b"), "不支持的输出格式：（支持 " + kFormats + "）。"},
      {args(existingOut), "输出文件已存在，需 overwrite=true 才能覆盖：" + existingOut},
      {Json{{"input_path", toStd(root + "/none.shp")}, {"output_path", toStd(root + "/b.shp")}},
       "输入文件不存在：" + root + "/none.shp"},
      {Json{{"input_path", toStd(outside)}, {"output_path", toStd(root + "/b.shp")}},
       "路径尚未获得所需授权：" + outside},
      {args(outside), "路径尚未获得所需授权：" + outside},
      {Json{{"input_path", "  "}, {"output_path", toStd(root + "/b.shp")}},
       "需要 input_path 与 output_path。"},
  };
  for (const Case& c : cases) {
    // The runner answers with a failure if it is reached, but the empty progress list and the zero
    // count below show that it never is.
    const auto call = convert(c.args, counting());
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(call.result.summary, c.summary) << c.args.dump();
    EXPECT_TRUE(call.progress.isEmpty()) << c.args.dump();
  }
  EXPECT_EQ(runnerCalls, 0);
  QFile old(existingOut);
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  // The refused overwrite must leave the earlier content as it was.
  EXPECT_EQ(old.readAll(), "old");

  // Exporting needs a signed-in user, before anything else is looked at.
  ToolContext refused = context();
  refused.requireExportPermission = exportRefused;
  const auto call = convertWith(refused, args(root + "/b.shp"), counting());
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(call.result.summary, "登录后可导出文件。");
  EXPECT_EQ(runnerCalls, 0);
}

TEST_F(ConvertVectorFile, AStopWhileReadingLeavesNothingAndSaysSo) {
  const QString out = root + "/b.shp";
  // The stop arrives before anything is written, so the result is a plain cancel with no data and
  // no artifacts.
  const auto call = convert(args(out), stoppingAt(ConvertVectorStep::reading));
  EXPECT_EQ(call.result.status, ToolExecutionStatus::cancelled);
  EXPECT_EQ(call.result.summary, "文件转换已停止。");
  EXPECT_EQ(call.result.data, Json::object());
  EXPECT_TRUE(call.result.artifactRefs.isEmpty());
  EXPECT_TRUE(_captureOutputState(out).isEmpty());
}

// A stop during the write does not interrupt it, so a half-written shapefile is not left behind.
// The outcome is partial: the user's stop is acknowledged, and the files that now exist are
// listed.
TEST_F(ConvertVectorFile, AStopWhileWritingLetsTheWriteFinishAndReportsItsFiles) {
  const QString out = root + "/b.shp";
  Json a = args(out);
  a["target_epsg"] = 4522;
  const auto call = convert(a, stoppingAt(ConvertVectorStep::writing));
  ASSERT_EQ(call.result.status, ToolExecutionStatus::partial) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "文件转换已停止，但已生成的结果文件已保留。");
  const QString stem = root + "/b";
  // Built from what is on disk, in a fixed order of suffixes. The comparison below fails if the
  // tool leaves out a member, names one that does not exist, or lists them in another order.
  const QStringList members =
      existing(stem, {".shp", ".shx", ".dbf", ".prj", ".cpg", ".sbn", ".sbx", ".qpj", ".shp.xml"});
  EXPECT_EQ(call.result.artifactRefs, members);
  // A shapefile cannot be read properly without these three, while the other suffixes are optional
  // companions.
  for (const char* core : {".shp", ".shx", ".dbf"})
    EXPECT_TRUE(members.contains(stem + QLatin1String(core))) << core;
  const Json& d = call.result.data;
  EXPECT_EQ(d["output_path"], toStd(out));
  // The data of the finished write is passed on although the run as a whole was stopped.
  EXPECT_EQ(d["ok"], true);
  EXPECT_EQ(d["feature_count"], 1);
}

TEST_F(ConvertVectorFile, AStopThatLeftAnEarlierOutputUntouchedIsACancel) {
  const QString out = dir.write("b.geojson", kPointAt102E);
  // Output that existed beforehand proves nothing by being there. The tool has to compare the
  // state before and after, and with no difference the stop counts as a cancel, not as a partial
  // result.
  const OutputState before = _captureOutputState(out);
  ASSERT_EQ(before.size(), 1);
  Json a = args(out);
  a["overwrite"] = true;
  const auto call = convert(a, stoppingAt(ConvertVectorStep::reading));
  EXPECT_EQ(call.result.status, ToolExecutionStatus::cancelled);
  EXPECT_EQ(call.result.summary, "文件转换已停止。");
  EXPECT_FALSE(_outputChanged(before, _captureOutputState(out)));
}

// The canned answers separate what the run claims from what is on disk. For example, ok=true with
// three features but no file is a failure, while the same claim with a file is a success. A
// stopped run whose completed_result has ok=false has nothing to keep and ends as a cancel.
TEST_F(ConvertVectorFile, TurnsEveryAnswerOfARunIntoItsOutcome) {
  const QString out = root + "/c.geojson";
  struct Case {
    const char* name;
    Json answer;
    bool writes;
    ToolExecutionStatus status;
    QString summary;
  };
  const QList<Case> cases = {
      {"notes",
       Json{{"ok", true}, {"feature_count", 3}, {"truncated", true}, {"attrs_kept", false}}, true,
       ToolExecutionStatus::success,
       "已后台转换 3 个要素到 EPSG:4326 并写出 c.geojson（注意：输入超过引擎要素上限，结果被截断；"
       "要素数超过属性上限，输出未携带属性）。结果未加载到地图。"},
      {"claimed but missing", Json{{"ok", true}, {"feature_count", 3}, {"attrs_kept", true}}, false,
       ToolExecutionStatus::failure, "转换完成返回成功，但未能确认结果文件已保存。"},
      {"engine failure",
       Json{{"ok", false}, {"error", "引擎写出失败（驱动 GeoJSON，请检查输出路径与磁盘空间）。"}},
       false, ToolExecutionStatus::failure,
       "转换失败：引擎写出失败（驱动 GeoJSON，请检查输出路径与磁盘空间）。"},
      {"worker died", Json{{"ok", false}, {"error", "后台任务异常退出。"}}, false,
       ToolExecutionStatus::failure, "转换失败：后台任务异常退出。"},
      {"no error text", Json{{"ok", false}}, false, ToolExecutionStatus::failure,
       "转换失败：未知错误"},
      {"stopped after a write that failed",
       Json{{"status", "cancelled"}, {"ok", false}, {"completed_result", {{"ok", false}}}}, false,
       ToolExecutionStatus::cancelled, "文件转换已停止。"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case wrote. Otherwise the file from "notes" would make the next
    // case hit the refusal for existing output, and its claim could no longer be tested as
    // missing.
    QFile::remove(out);
    const ConvertRunner runner = [c, out](const ConvertVectorJob& job, AgentWorkerProgress,
                                          const AgentCancellationToken&) {
      EXPECT_EQ(job.outputPath, out);
      if (c.writes) {
        QFile f(out);
        // The content does not matter here, since the success rests on the file being present and
        // not on its being valid.
        if (f.open(QIODevice::WriteOnly)) f.write("{}");
      }
      return QtFuture::makeReadyFuture(c.answer);
    };
    const auto call = convert(args(out), runner);
    EXPECT_EQ(call.result.status, c.status) << c.name;
    EXPECT_EQ(call.result.summary, c.summary) << c.name;
    if (c.status == ToolExecutionStatus::success) {
      EXPECT_EQ(call.result.data["truncated"], true);
      // The run says attrs_kept=false, and the tool turns this into attrs_dropped=true in its own
      // data.
      EXPECT_EQ(call.result.data["attrs_dropped"], true);
      EXPECT_EQ(call.result.artifactRefs, QStringList{out});
    } else {
      EXPECT_TRUE(call.result.artifactRefs.isEmpty()) << c.name;
    }
  }
  // The proof of a claimed file names what it looked for.
  QFile::remove(out);
  // The counting runner writes nothing, so its ok=true is an unproven claim.
  const auto call = convert(args(out), counting(Json{{"ok", true}, {"feature_count", 1}}));
  EXPECT_EQ(call.result.data["path"], toStd(out));
  EXPECT_EQ(call.result.data["exists"], false);
}

// Whether a file already exists at the output path decides effect, risk and permission. The second
// case passes overwrite=false and is still classed as an overwrite with high risk, because the
// argument is not what counts at this stage.
TEST_F(ConvertVectorFile, EveryConversionIsAskedForAndAnOverwriteIsHighRisk) {
  const auto tool = std::make_shared<const ConvertVectorFileTool>(counting());
  // The folder "new" does not exist either, and the path is still classed as a new file.
  const QString fresh = root + "/new/b.shp";
  const QString old = dir.write("old.gpkg", "x");
  struct Case {
    QString output;
    ToolEffectKind effect;
    ToolRiskLevel risk;
    QString summary;
    PathPermission permission;
    bool destructive;
  };
  for (const Case& c : {Case{fresh, ToolEffectKind::writeFile, ToolRiskLevel::medium,
                             "将新建转换结果。", PathPermission::createFile, false},
                        Case{old, ToolEffectKind::overwriteFile, ToolRiskLevel::high,
                             "将覆盖现有转换结果。", PathPermission::overwriteFile, true}}) {
    // Both paths are padded with spaces. The preflight must hand back trimmed arguments, so that
    // the approved target, the path grants and the later run all name the same file.
    const Json a = Json{{"input_path", toStd("  " + input + " ")},
                        {"output_path", toStd(" " + c.output)},
                        {"overwrite", false}};
    QFuture<ToolPreflight> f = tool->preflight(a, test::toolContext());
    test::settle(f);
    const ToolPreflight p = f.result();
    EXPECT_TRUE(p.requiresApproval) << c.output.toStdString();
    EXPECT_EQ(p.effectKind, c.effect);
    EXPECT_EQ(p.risk, c.risk);
    EXPECT_EQ(p.summary, c.summary);
    EXPECT_EQ(p.args["input_path"], toStd(input));
    EXPECT_EQ(p.args["output_path"], toStd(c.output));
    ASSERT_TRUE(p.target);
    EXPECT_EQ(p.target->kind, "file");
    EXPECT_EQ(p.target->path, c.output);
    EXPECT_TRUE(p.details.isEmpty());
    // The order is fixed: read access to the input first, then access to the output.
    ASSERT_EQ(p.requiredPathGrants.size(), 2);
    EXPECT_EQ(p.requiredPathGrants[0].path, input);
    EXPECT_EQ(p.requiredPathGrants[0].permission, PathPermission::readFile);
    EXPECT_EQ(p.requiredPathGrants[1].path, c.output);
    EXPECT_EQ(p.requiredPathGrants[1].permission, c.permission);
    // Takes the raw, padded arguments, so it has to trim them itself to find the existing file.
    EXPECT_EQ(tool->destructiveFor(a), c.destructive);
  }
}

TEST(ConvertOutputState, CapturesShapefileMembersInOrderAndSeesEveryChange) {
  test::TempDir dir;
  const QString root = test::canonical(dir.path());
  // Written in a different order from the one expected below, so the capture has to sort by its
  // own member order. b.txt shares the stem but is not a shapefile member and must be left out.
  for (const char* name : {"b.dbf", "b.shp.xml", "b.shp", "b.txt"}) dir.write(name, "12");
  const OutputState s = _captureOutputState(root + "/b.shp");
  QStringList paths;
  for (const OutputFileState& f : s) paths << f.path;
  EXPECT_EQ(paths, (QStringList{root + "/b.shp", root + "/b.dbf", root + "/b.shp.xml"}));
  EXPECT_EQ(s[0].bytes, 2);
  // For other extensions just the named file is captured, although several siblings share its
  // stem.
  EXPECT_EQ(_captureOutputState(root + "/b.txt").size(), 1);
  EXPECT_TRUE(_captureOutputState(root + "/none.gpkg").isEmpty());

  // Each comparison below changes one thing at a time: presence in either direction, size, the
  // third field, then the path. A difference in one field is enough, so a rewrite that keeps the
  // size at 10 is still seen if the third value moves from 100 to 101.
  const OutputState one = {{"/a.shp", 10, 100}};
  EXPECT_FALSE(_outputChanged(one, one));
  EXPECT_FALSE(_outputChanged({}, {}));
  EXPECT_TRUE(_outputChanged({}, one));
  EXPECT_TRUE(_outputChanged(one, {}));
  EXPECT_TRUE(_outputChanged(one, {{"/a.shp", 11, 100}}));
  EXPECT_TRUE(_outputChanged(one, {{"/a.shp", 10, 101}}));
  EXPECT_TRUE(_outputChanged(one, {{"/b.shp", 10, 100}}));
}

// ---- export_layer ----------------------------------------------------------------------------

class ExportLayer : public ::testing::Test {
protected:
  // The context points at the fixture's own fake map, so a test can set the bridge's answer and
  // afterwards read which export calls reached it.
  void SetUp() override {
    provideCrsExportTools();
    registry = buildDefaultToolRegistry();
    context.bridge = &map;
    context.requireExportPermission = exportAllowed;
  }
  ToolResult call(const Json& args, const ToolContext& c) {
    // Goes through the registry, as the agent's calls do, and not straight to the tool object.
    const QFuture<ToolResult> f = registry.dispatch("export_layer", args, c);
    test::settle(f);
    return f.result();
  }
  ToolRegistry registry;
  test::FakeMapBridge map;
  ToolContext context;
  test::TempDir dir;
};

TEST_F(ExportLayer, ARefusedGateNeverOpensTheDialog) {
  ToolContext refused = context;
  refused.requireExportPermission = exportRefused;
  const ToolResult r = call(Json{{"layer_id", "A"}}, refused);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, "登录后可导出文件。");
  // No recorded call means that the gate was asked before the map, which is where the dialog would
  // open.
  EXPECT_TRUE(map.exportCalls.isEmpty());
}

TEST_F(ExportLayer, ReportsOnlyAFileThatIsOnDisk) {
  const QString written = dir.write("A.shp", "0123456789");
  // The answer claims 1 byte for a file of 10. The tool must report 10, which shows that it
  // measures the file and does not repeat the bridge's number.
  map.exportAnswer = Json{{"path", toStd(written)}, {"feature_count", 2},  {"bytes", 1},
                          {"format", "shp"},        {"scope", "selected"}, {"target_epsg", 4522}};
  ToolResult r =
      call(Json{{"layer_id", "A"}, {"format", "shp"}, {"scope", "selected"}, {"target_epsg", 4522}},
           context);
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "已导出图层为 shp（EPSG:4522），保存到 " + written + "。");
  EXPECT_EQ(r.data["bytes"], 10);
  EXPECT_EQ(r.data["feature_count"], 2);
  // The record reads layer, format, scope and target EPSG, so all four arguments reached the
  // bridge unchanged.
  EXPECT_EQ(map.exportCalls, QStringList{"A|shp|selected|4522"});

  // Cleared so that the check after the next call sees that call alone.
  map.exportCalls.clear();
  // The path is named but never written, so the bridge's answer is not enough for a success.
  map.exportAnswer = Json{{"path", toStd(dir.file("gone.geojson"))}, {"feature_count", 2}};
  r = call(Json{{"layer_id", "A"}}, context);
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, "已发起导出，但未能确认结果文件已保存。");
  EXPECT_EQ(r.data["exists"], false);
  // With just a layer id, the defaults are geojson, the whole layer and EPSG:4326.
  EXPECT_EQ(map.exportCalls, QStringList{"A|geojson|all|4326"});

  // An export without an answer covers several causes at once, so the message lists them instead
  // of choosing one.
  map.exportAnswer.reset();
  r = call(Json{{"layer_id", "A"}}, context);
  EXPECT_EQ(r.summary, "导出未完成：图层不存在、范围内无要素，或已取消/失败。");

  ToolContext noMap = context;
  noMap.bridge = nullptr;
  r = call(Json{{"layer_id", "A"}}, noMap);
  EXPECT_EQ(r.summary, "当前没有打开的地图，无法执行该操作。");
}

// ---- transform_crs ---------------------------------------------------------------------------

TEST(TransformCrs, ReprojectsOneGeometryOrSaysWhy) {
  provideCrsExportTools();
  ToolRegistry registry = buildDefaultToolRegistry();
  // The context is empty, with neither map nor permission gate, so this tool has to work from its
  // arguments alone.
  const auto run = [&](const Json& args) {
    const QFuture<ToolResult> f = registry.dispatch("transform_crs", args, ToolContext());
    test::settle(f);
    return f.result();
  };
  ToolResult r = run(Json{{"wkt", "POINT(102 30)"}, {"from_epsg", 4326}, {"to_epsg", 4522}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, "已从 EPSG:4326 转换到 EPSG:4522。");
  EXPECT_EQ(r.data["from_epsg"], 4326);
  EXPECT_EQ(r.data["to_epsg"], 4522);
  const QString wkt = QString::fromStdString(r.data["wkt"].get<std::string>());
  // Captures the first number after the bracket, the easting, and tolerates spaces and exponents,
  // so the test does not depend on how the engine formats its WKT.
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral(R"(^POINT\s*\(\s*([-+0-9.eE]+)\s)")).match(wkt);
  ASSERT_TRUE(m.hasMatch()) << wkt.toStdString();
  // 102°E on the zone's central meridian gives the zone prefix 34 followed by the false easting of
  // 500000 m, with 1 m of tolerance.
  EXPECT_NEAR(m.captured(1).toDouble(), 34500000.0, 1.0);

  r = run(Json{{"wkt", ""}, {"from_epsg", 4326}, {"to_epsg", 4522}});
  EXPECT_EQ(r.summary, "需要 wkt、from_epsg、to_epsg。");
  r = run(Json{{"wkt", "POINT(1 2)"}, {"from_epsg", 4326}, {"to_epsg", 99999999}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  // Just the beginning is compared, because the text after the colon gives the particular reason
  // and may vary.
  EXPECT_TRUE(r.summary.startsWith("转换失败（请检查 EPSG 或几何是否合法）："))
      << r.summary.toStdString();
}

}  // namespace
}  // namespace terrakit
