// The marker tools on the map view's own marker list (which clamps sizes, reads colours and
// falls back to the pin), on an in-memory map that fails to keep what it is told, and the
// GeoJSON export under the sandbox as the agent runner calls it (preflight, then dispatch).
#include "core/agent/agent_fs_config.h"
#include "core/agent/tool_registry.h"
#include "features/agent_tools/agent_tools.h"
#include "features/map_ops/agent_bridge_part.h"
#include "file_tool_test_support.h"
#include "support/map_view_fixture.h"
#include "tool_fixture.h"
#include "tools_on_map.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace terrakit {
namespace {

// Runs the marker tools in three settings and compares their answers with what the map or the disk
// holds afterwards. The first fixture uses the marker list of a map view, so limits and defaults
// are the map's own and the tools must accept them. The second uses a bridge that confirms changes
// without making them, which has to end in an unconfirmed result. The export fixture writes below
// a temporary folder and looks at the preflight verdict, the result and the file of the same call.
QString textOf(const Json& v) { return fromStd(v.get<std::string>()); }

class MarkerToolsOnMap : public test::ToolsOnTheMap<test::MapViewFixture> {
protected:
  // Reads the list through the bridge at each call, so a test sees the current markers and not an
  // earlier copy.
  Json markers() { return state().agentBridge().markers(); }
  // The stored record of the marker a successful "add_marker" made.
  Json added(const Json& args) {
    // Uses EXPECT instead of ASSERT because ASSERT can only leave a function that returns nothing.
    // A result without an id gives null in the comparison, matches no marker and ends in the
    // failure below.
    const ToolResult r = call("add_marker", args);
    EXPECT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
    for (const Json& m : markers())
      if (m["id"] == r.data.value("id", Json())) return m;
    ADD_FAILURE() << "no marker " << r.data.dump();
    return Json::object();
  }
};

TEST_F(MarkerToolsOnMap, AddMarkerTakesCoordinatesFirstThenTheFeatureCentre) {
  // The layer lies near longitude 1.79 and latitude 0.46, far from the coordinates passed below,
  // so the stored position tells which source was used.
  addVector("parcels", 1.78, 0.45, 1.80, 0.47);
  const QPointF centre = *state().featureCenter("parcels", 0);

  Json m = added({{"lng", 101.5}, {"lat", 25.5}, {"layer_id", "parcels"}, {"feature_index", 0}});
  EXPECT_DOUBLE_EQ(m["lng"].get<double>(), 101.5);
  EXPECT_DOUBLE_EQ(m["lat"].get<double>(), 25.5);

  // One coordinate is not enough: both come from the feature.
  m = added({{"lng", 101.5}, {"layer_id", " parcels "}, {"feature_index", 0}});
  EXPECT_NEAR(m["lng"].get<double>(), centre.x(), 1e-9);
  EXPECT_NEAR(m["lat"].get<double>(), centre.y(), 1e-9);

  const ToolResult r = call("add_marker", {{"lng", 1.0}, {"lat", 2.0}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已放置标记。"));
  EXPECT_EQ(r.data["verified"], true);
  EXPECT_EQ(r.data["zoomed"], true);
  EXPECT_EQ(r.data["lng"], 1.0);

  struct Failing {
    Json args;
    const char* summary;
  };
  // The second case gives half of each pair, a lat without lng and a layer without an index, and
  // neither half counts. The last two name a feature out of range and an unknown layer, which
  // share one message.
  const Failing failing[] = {
      {Json::object(), "需要 lng/lat，或 layer_id+feature_index 之一来定位。"},
      {{{"lat", 25.0}, {"layer_id", "parcels"}},
       "需要 lng/lat，或 layer_id+feature_index 之一来定位。"},
      {{{"layer_id", "parcels"}, {"feature_index", 5}},
       "找不到图层 \"parcels\" 的要素 #5，无法取中心点。"},
      {{{"layer_id", "nope"}, {"feature_index", 0}},
       "找不到图层 \"nope\" 的要素 #0，无法取中心点。"},
  };
  const size_t before = markers().size();
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.args.dump());
    const ToolResult fr = call("add_marker", f.args);
    EXPECT_EQ(fr.status, ToolExecutionStatus::failure);
    EXPECT_EQ(fr.summary, QString::fromUtf8(f.summary));
  }
  // A refused call leaves no marker behind.
  EXPECT_EQ(markers().size(), before);
}

TEST_F(MarkerToolsOnMap, AddMarkerSucceedsWithTheValuesTheMapKeeps) {
  struct Case {
    Json args;
    const char* kind;
    const char* icon;
    const char* color;
    double size;
  };
  const char* photo = "https://example.invalid/p.png";
  // Sizes are held between 8 and 128, with 36 when none is given. Colours are trimmed, lose their
  // alpha and are stored as #RRGGBB in capitals, so " 00ff00" becomes #00FF00, and an unreadable
  // one gives way to the default red. A web address counts as an image unless icon_kind says
  // preset, and then it is an unknown preset and becomes the pin.
  const Case cases[] = {
      {{{"size", 200}}, "preset", "pin", "#E53935", 128},
      {{{"size", 2}, {"icon", "tree"}}, "preset", "tree", "#E53935", 8},
      {{{"color", "blue"}}, "preset", "pin", "#E53935", 36},
      {{{"color", " 00ff00"}, {"icon", "star"}}, "preset", "star", "#00FF00", 36},
      {{{"color", "#8000ff00"}}, "preset", "pin", "#00FF00", 36},
      {{{"icon", photo}}, "url", photo, "#E53935", 36},
      {{{"icon", photo}, {"icon_kind", "preset"}}, "preset", "pin", "#E53935", 36},
      {{{"icon", "volcano"}}, "preset", "pin", "#E53935", 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json args = c.args;
    // The position is added here because the table only holds what differs between the cases, and
    // a marker cannot be placed without one.
    args["lng"] = 102.7;
    args["lat"] = 25.0;
    const Json m = added(args);
    EXPECT_EQ(textOf(m["icon_kind"]), QString::fromUtf8(c.kind));
    EXPECT_EQ(textOf(m["icon"]), QString::fromUtf8(c.icon));
    EXPECT_EQ(textOf(m["color"]), QString::fromUtf8(c.color));
    EXPECT_DOUBLE_EQ(m["size"].get<double>(), c.size);
  }
}

TEST_F(MarkerToolsOnMap, UpdateMarkerVerifiesWhatTheMapStoredAndReportsIt) {
  struct Case {
    Json change;
    const char* key;  // the stored value to look at
    Json stored;
  };
  // The stored value may differ from the requested one and still verify, as with 200 kept as 128
  // or "volcano" kept as "pin". The tool has to compare with what the map makes of a request, not
  // with the request itself.
  const Case cases[] = {
      {{{"size", 200}}, "size", 128.0},
      {{{"size", 3}}, "size", 8.0},
      {{{"size", 50}}, "size", 50.0},
      {{{"icon", "volcano"}}, "icon", "pin"},
      {{{"icon", "flag"}}, "icon", "flag"},
      {{{"icon", "http://example.invalid/a.png"}}, "icon_kind", "url"},
      {{{"color", "00ff00"}}, "color", "#00FF00"},
      {{{"color", "#80abcdef"}}, "color", "#ABCDEF"},
      {{{"lng", 100.25}, {"lat", 20.5}}, "lat", 20.5},
      {{{"label", "样地 1"}}, "label", "样地 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change.dump());
    // A new marker for each case, so that no change carries over into the next.
    const QString id = textOf(added({{"lng", 102.7}, {"lat", 25.0}, {"label", "旧"}})["id"]);
    Json args = c.change;
    // The blank in front of the id checks that the tool trims it before the lookup.
    args["id"] = toStd(u' ' + id);
    const ToolResult r = call("update_marker", args);
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString() << r.data.dump();
    EXPECT_EQ(r.summary, QStringLiteral("已更新标记。"));
    EXPECT_EQ(r.data["verified"], true);
    EXPECT_EQ(r.data["marker"][c.key], c.stored);
  }

  const QString id = textOf(added({{"lng", 102.7}, {"lat", 25.0}, {"label", "旧"}})["id"]);
  // Only the id: nothing changes, and that verifies.
  EXPECT_EQ(call("update_marker", {{"id", toStd(id)}}).status, ToolExecutionStatus::success);
  // An empty label removes it.
  ToolResult r = call("update_marker", {{"id", toStd(id)}, {"label", ""}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_FALSE(r.data["marker"].contains("label"));
  // A colour the map cannot read is not applied: the other changes stay, the call reports it.
  r = call("update_marker", {{"id", toStd(id)}, {"color", "blue"}, {"size", 40}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  EXPECT_EQ(r.summary, QStringLiteral("已发起更新标记操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(r.data["actual"]["color"], "#E53935");
  EXPECT_EQ(r.data["actual"]["size"], 40.0);

  // A blank id is caught before the lookup and has its own message, separate from that of an id no
  // marker has.
  EXPECT_EQ(call("update_marker", {{"id", " "}}).summary, QStringLiteral("未提供标记 id。"));
  EXPECT_EQ(call("update_marker", {{"id", "mk_x"}, {"size", 10}}).summary,
            QStringLiteral("找不到 id 为 \"mk_x\" 的标记。"));
}

TEST_F(MarkerToolsOnMap, ListRemoveAndClearReadTheListAgain) {
  const QString a = textOf(added({{"lng", 1.0}, {"lat", 2.0}, {"label", "甲"}})["id"]);
  added({{"lng", 3.0}, {"lat", 4.0}});

  ToolResult r = call("list_markers");
  EXPECT_EQ(r.summary, QStringLiteral("当前有 2 个标记。"));
  EXPECT_EQ(r.data["count"], 2);
  // The tool hands on the records as the map holds them, without leaving out or renaming fields.
  EXPECT_EQ(r.data["markers"], markers());

  r = call("remove_marker", {{"id", toStd(a)}});
  EXPECT_EQ(r.summary, QStringLiteral("已删除标记。"));
  EXPECT_EQ(r.data, (Json{{"verified", true}, {"id", toStd(a)}}));
  // Removing the same id twice fails the second time, since the marker is looked up again and not
  // remembered.
  EXPECT_EQ(call("remove_marker", {{"id", toStd(a)}}).summary,
            QStringLiteral("找不到 id 为 \"") + a + QStringLiteral("\" 的标记。"));

  r = call("clear_markers");
  EXPECT_EQ(r.summary, QStringLiteral("已清空 1 个标记。"));
  EXPECT_TRUE(markers().empty());
  // Clearing an empty list is a success with a count of 0, not a failure.
  r = call("clear_markers");
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.data["count"], 0);

  // Clearing is confirmed every time.
  const QFuture<ToolPreflight> verdict =
      registry.lookup("clear_markers")->preflight(Json::object(), context);
  test::settle(verdict);
  EXPECT_TRUE(verdict.result().requiresApproval);
  EXPECT_EQ(verdict.result().summary, QStringLiteral("将清空当前地图上的全部标记。"));
}

// A map that answers every marker call as done but keeps nothing.
class ForgetfulMap : public test::FakeMapBridge {
public:
  // The id looks valid but is in no list, so the tool cannot find the marker when it checks.
  QString addMarker(const AgentNewMarker&) override { return QStringLiteral("mk_lost"); }
  bool updateMarker(const QString&, const AgentMarkerChange&) override { return true; }
  bool removeMarker(const QString&) override { return true; }
  // Claims two cleared markers although the fixture's list holds one, so that the claimed and the
  // remaining number can be told apart in the report.
  int clearMarkers() override { return 2; }
};

class MarkerToolsUnverified : public test::ToolFixture {
protected:
  // The base set-up goes first, and the bridge is replaced after it so that the forgetful map is
  // the one the tools talk to.
  void SetUp() override {
    test::ToolFixture::SetUp();
    forgetful.markerList = {Json{{"id", "mk_1"}, {"lng", 1.0}, {"lat", 2.0}}};
    context.bridge = &forgetful;
  }
  ForgetfulMap forgetful;
};

TEST_F(MarkerToolsUnverified, WhatTheMapDidNotKeepIsReportedAsUnconfirmed) {
  ToolResult r = call("add_marker", {{"lng", 5.0}, {"lat", 6.0}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起放置标记操作，但未能确认地图状态已更新。"));
  // No stored marker exists to compare with, so the report gives the position that was expected.
  EXPECT_EQ(r.data, (Json{{"id", "mk_lost"}, {"expected_lng", 5.0}, {"expected_lat", 6.0}}));
  r = call("update_marker", {{"id", "mk_1"}, {"lng", 9.0}});
  EXPECT_EQ(r.status, ToolExecutionStatus::failure);
  // The marker is still there with its old longitude, and the report shows that value beside the
  // failure.
  EXPECT_EQ(r.data["actual"]["lng"], 1.0);
  r = call("update_marker", {{"id", "mk_gone"}, {"lng", 9.0}});
  // The map said the update was done, but no marker has this id. Only the id can be reported, as
  // there is no actual state.
  EXPECT_EQ(r.data, (Json{{"id", "mk_gone"}}));
  r = call("remove_marker", {{"id", "mk_1"}});
  EXPECT_EQ(r.summary, QStringLiteral("已发起删除标记操作，但未能确认地图状态已更新。"));
  r = call("clear_markers");
  EXPECT_EQ(r.summary, QStringLiteral("已发起清空标记操作，但未能确认地图状态已更新。"));
  // The count the map returned is passed on but not trusted: one marker is still listed, so the
  // clearing is unconfirmed.
  EXPECT_EQ(r.data, (Json{{"cleared_count", 2}, {"remaining_count", 1}}));
  const std::pair<const char*, Json> noMap[] = {{"add_marker", {{"lng", 1.0}, {"lat", 2.0}}},
                                                {"list_markers", Json::object()},
                                                {"remove_marker", {{"id", "mk_1"}}},
                                                {"clear_markers", Json::object()}};
  for (const auto& [tool, args] : noMap) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(callWithoutMap(tool, args).summary, test::kNoMap);
  }
}

// ---- export_markers
// -------------------------------------------------------------------------------

class ExportMarkersTest : public ::testing::Test {
protected:
  // The agent tools have to be provided before the registry is built, or the lookup would find
  // nothing. The registry itself is a temporary, and the shared pointer keeps the tool alive after
  // it.
  void SetUp() override {
    provideAgentTools();
    tool = buildDefaultToolRegistry().lookup("export_markers");
    ASSERT_TRUE(tool);
    // The markers differ on purpose: one has a preset icon and a label, the other an image address
    // and no label, so the export shows both forms.
    map.markerList = {
        Json{{"id", "mk_1"},
             {"lng", 102.5},
             {"lat", 25.0},
             {"icon_kind", "preset"},
             {"icon", "flag"},
             {"color", "#E53935"},
             {"size", 36.0},
             {"label", "样地"}},
        Json{{"id", "mk_2"},
             {"lng", 103.0},
             {"lat", 24.5},
             {"icon_kind", "url"},
             {"icon", "https://example.invalid/a.png"},
             {"color", "#00FF00"},
             {"size", 20.0}},
    };
    // The temporary folder may be reached through a symbolic link. The tests compare whole path
    // strings, so they start from the resolved form.
    root = QFileInfo(dir.path()).canonicalFilePath();
  }
  // Builds a new context for each call, with the export permission answered at once by the given
  // flag.
  test::ToolCall run(const Json& args, bool exportAllowed = true) {
    ToolContext ctx = test::toolContext(&map);
    ctx.requireExportPermission = [exportAllowed] {
      return QtFuture::makeReadyFuture(exportAllowed);
    };
    return test::callTool(tool, args, ctx);
  }

  // The folder is deleted with the fixture, including whatever the tests wrote.
  QTemporaryDir dir;
  QString root;
  test::FakeMapBridge map;
  std::shared_ptr<const AgentTool> tool;
};

TEST_F(ExportMarkersTest, WritesCrs84PointsWithIdIconColourAndLabel) {
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(root);
  // Neither the folder "out" nor an extension exists yet. The tool adds .geojson and creates the
  // folder.
  const test::ToolCall c = run({{"path", toStd(root + "/out/marks")}});
  ASSERT_EQ(c.result.status, ToolExecutionStatus::success) << c.result.summary.toStdString();
  const QString path = root + "/out/marks.geojson";
  EXPECT_EQ(c.result.summary, QStringLiteral("已导出 2 个标记到 ") + path + QStringLiteral("。"));
  EXPECT_EQ(c.result.data["path"], toStd(path));
  EXPECT_EQ(c.result.data["count"], 2);
  EXPECT_EQ(c.result.data["bytes"], QFileInfo(path).size());
  // A new file is written without asking.
  EXPECT_FALSE(c.preflight->requiresApproval);
  EXPECT_EQ(c.preflight->effectKind, ToolEffectKind::writeFile);
  EXPECT_EQ(c.preflight->summary, QStringLiteral("将新建标记文件。"));
  ASSERT_EQ(c.preflight->requiredPathGrants.size(), 1);
  // The grant asked for is for creating a file, which is less than what overwriting one needs.
  EXPECT_EQ(c.preflight->requiredPathGrants[0].permission, PathPermission::createFile);

  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // Checked on the raw bytes, because the indentation of two spaces is lost once the text is
  // parsed.
  EXPECT_TRUE(bytes.contains("\n  \"crs\": {\n    \"type\": \"name\""));
  const Json doc = Json::parse(bytes.toStdString());
  // Longitude comes before latitude, as GeoJSON wants it. Size and icon kind are not exported, and
  // the second marker has no label key at all instead of an empty one.
  const Json want = Json::parse(R"({
    "type": "FeatureCollection",
    "crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}},
    "features": [
      {"type": "Feature", "geometry": {"type": "Point", "coordinates": [102.5, 25.0]},
       "properties": {"id": "mk_1", "icon": "flag", "color": "#E53935", "label": "样地"}},
      {"type": "Feature", "geometry": {"type": "Point", "coordinates": [103.0, 24.5]},
       "properties": {"id": "mk_2", "icon": "https://example.invalid/a.png", "color": "#00FF00"}}
    ]})");
  EXPECT_EQ(doc, want);
}

TEST_F(ExportMarkersTest, PathsAreNormalisedTheSameWayForTheVerdictAndTheWrite) {
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(root);
  // Upper-case extension kept.
  test::ToolCall c = run({{"path", toStd(" " + root + "/A.GEOJSON ")}});
  ASSERT_EQ(c.result.status, ToolExecutionStatus::success) << c.result.summary.toStdString();
  // The verdict already carries the cleaned path, so what is judged and what is written are the
  // same file.
  EXPECT_EQ(c.preflight->args["path"], toStd(root + "/A.GEOJSON"));
  EXPECT_TRUE(QFileInfo::exists(root + "/A.GEOJSON"));
  EXPECT_FALSE(QFileInfo::exists(root + "/A.GEOJSON.geojson"));

  // A relative path lands where normalisation puts it.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root));
  c = run({{"path", "new/rel"}});
  // The working directory belongs to the whole process. It is put back before the next ASSERT,
  // which could leave the test early.
  QDir::setCurrent(saved);
  ASSERT_EQ(c.result.status, ToolExecutionStatus::success) << c.result.summary.toStdString();
  EXPECT_EQ(c.result.data["path"], toStd(root + "/new/rel.geojson"));
  EXPECT_TRUE(QFileInfo::exists(root + "/new/rel.geojson"));
}

TEST_F(ExportMarkersTest, OverwritingNeedsTheFlagAndTheUsersApproval) {
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(root);
  const QString path = root + "/m.geojson";
  {
    // The inner block closes the file, so its content is on disk before the tool looks at it.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  test::ToolCall c = run({{"path", toStd(path)}});
  EXPECT_EQ(c.result.summary, QStringLiteral("文件已存在，需 overwrite=true 才能覆盖：") + path);
  // The verdict follows from the file being there, not from the flag: it asks for approval even
  // though this call, without overwrite, is then refused.
  EXPECT_TRUE(c.preflight->requiresApproval);
  EXPECT_EQ(c.preflight->summary, QStringLiteral("将覆盖现有标记文件。"));
  EXPECT_EQ(c.preflight->effectKind, ToolEffectKind::overwriteFile);
  EXPECT_EQ(c.preflight->risk, ToolRiskLevel::high);
  // The check adds the extension as well. "m" leads to the existing m.geojson and is destructive,
  // while "new" leads to no file and is not.
  EXPECT_TRUE(tool->destructiveFor({{"path", toStd(root + "/m")}}));
  EXPECT_FALSE(tool->destructiveFor({{"path", toStd(root + "/new")}}));

  c = run({{"path", toStd(path)}, {"overwrite", true}});
  ASSERT_EQ(c.result.status, ToolExecutionStatus::success) << c.result.summary.toStdString();
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file now begins with the new document, so the old content was replaced and not added to.
  EXPECT_TRUE(f.readAll().startsWith("{\n  \"type\": \"FeatureCollection\""));
}

TEST_F(ExportMarkersTest, ChecksRunInOrderGateMapMarkersPathGrantOverwrite) {
  const QString path = root + "/m.geojson";
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
  }
  test::SandboxScope sandbox(true);  // nothing granted
  // A path without a grant fails on the grant, even where a file exists.
  EXPECT_EQ(run({{"path", toStd(path)}}).result.summary,
            QStringLiteral("路径尚未获得所需授权：") + path);
  // The path still has no grant, yet the answer is about signing in, so the export permission is
  // asked before the path is judged.
  EXPECT_EQ(run({{"path", toStd(path)}}, false).result.summary,
            QStringLiteral("登录后可导出文件。"));
  EXPECT_EQ(run({{"path", " "}}).result.summary, QStringLiteral("未提供导出路径。"));
  map.markerList.clear();
  // With an empty list the same path no longer fails on its grant, which places the marker check
  // before it.
  EXPECT_EQ(run({{"path", toStd(path)}}).result.summary, QStringLiteral("当前没有标记可导出。"));
  ToolContext noMap = test::toolContext();
  // The permission is given here, so that the missing map is what stops the call.
  noMap.requireExportPermission = [] { return QtFuture::makeReadyFuture(true); };
  EXPECT_EQ(test::callTool(tool, {{"path", toStd(path)}}, noMap).result.summary, test::kNoMap);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // After all the refused calls the file still has its first content: none of them opened it for
  // writing.
  EXPECT_EQ(f.readAll(), "old");
}

}  // namespace
}  // namespace terrakit
