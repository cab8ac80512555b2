/*
 * Checks the agent's layer tools by calling them by name on a fake map, then comparing the result
 * with the state the map ended up in. The wording of each summary and the shape of the data are
 * part of what is pinned, so rewording a message breaks a test. Map switches such as
 * refuseVisibilityIds and ignoreVisibilityIds separate a change the map turns down from one it
 * accepts without effect. The open_file tests add a temporary directory and the process-wide path
 * grants, and follow a call from preflight through approval to execution.
 */
#include "core/agent/agent_fs_config.h"
#include "features/agent_tools/layer_tools.h"
#include "support/test_env.h"
#include "tool_fixture.h"

#include <QDir>
#include <QFileInfo>

using namespace terrakit;
using namespace terrakit::test;

namespace {

using ShowOnlyLayer = ToolFixture;
using SetLayersVisibility = ToolFixture;
using LayerListTools = ToolFixture;

// Reads visibility from a fresh snapshot rather than from the recorded calls, so a switch that was
// requested but had no effect does not count. Ids come in layer order.
QStringList visibleIds(FakeMapBridge& map) {
  QStringList ids;
  for (const LayerSummary& l : map.snapshot().layers)
    if (l.visible) ids << l.id;
  return ids;
}

// Pins the folding used to compare layer names. For "D:\\数据\\茨坝.SHP" the folder goes first, then
// the extension whatever its case, leaving 茨坝. Inner blanks go too, so "a b" becomes "ab". Two
// edges matter: the bare word 图层 folds to an empty token, and ".hidden" keeps its text because
// nothing would stand before the dot.
TEST(LayerNameToken, BracketsBlanksEndingsAndFileNamesFold) {
  const struct {
    const char* in;
    const char* token;
  } cases[] = {
      {"「茨坝」图层", "茨坝"},
      {" 茨坝 图层 ", "茨坝"},
      {"“茨坝”", "茨坝"},
      {"茨坝林场.shp", "茨坝林场"},
      {"D:\\数据\\茨坝.SHP", "茨坝"},
      {"/data/a b.tif", "ab"},
      {"村界文件", "村界"},
      {"图层", ""},
      {".hidden", ".hidden"},
      {"'A'", "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_state_tools::_layerNameToken(QString::fromUtf8(c.in)), QString::fromUtf8(c.token))
        << c.in;
}

// 茨坝 is part of both names and equal to neither, so the tool has to hand back the candidates
// instead of picking the first one.
TEST_F(ShowOnlyLayer, NameFragmentsResolveOrExplainWhy) {
  map.addLayer("l1", QStringLiteral("茨坝林场"));
  map.addLayer("l2", QStringLiteral("茨坝村"));
  const ToolResult ambiguous = call("show_only_layer", Json{{"layer_name", "茨坝"}});
  EXPECT_EQ(ambiguous.status, ToolExecutionStatus::failure);
  EXPECT_EQ(ambiguous.summary, QStringLiteral("找到多个名称相近的图层，请指定更完整的图层名。"));
  EXPECT_EQ(ambiguous.data["candidates"],
            Json::parse(R"([{"id":"l1","name":"茨坝林场"},{"id":"l2","name":"茨坝村"}])"));
  // The ambiguity must be found before the first switch; otherwise a failed call would leave the
  // map half changed.
  EXPECT_TRUE(map.visibilityCalls.isEmpty());

  // This name folds to an empty token, which as a substring would match every layer. It has to
  // count as no match, and the message quotes the trimmed text, not the token.
  const ToolResult none = call("show_only_layer", Json{{"layer_name", " 图层 "}});
  EXPECT_EQ(none.summary, QStringLiteral("没有找到名称包含「图层」的图层。"));
  EXPECT_EQ(none.data["available_layers"].size(), 2u);

  // A given id takes precedence: the name here fits l2 exactly, yet the unknown id fails the call
  // rather than falling back to the name.
  const ToolResult byId =
      call("show_only_layer", Json{{"layer_id", "x"}, {"layer_name", "茨坝村"}});
  EXPECT_EQ(byId.summary, QStringLiteral("找不到 id 为 \"x\" 的图层。"));
}

// Here 茨坝 is contained in l1 and equal to l2 once folded. The equal token wins, so the call is not
// ambiguous as it was with two partial matches.
TEST_F(ShowOnlyLayer, AnExactTokenBeatsPartialOnes) {
  map.addLayer("l1", QStringLiteral("茨坝林场"));
  map.addLayer("l2", QStringLiteral("茨坝"));
  // Added with an empty id; the result below lists this layer under its name, since
  // hidden_layer_ids would otherwise carry a blank.
  map.addLayer("", QStringLiteral("天地图影像"), "tile");
  for (const char* name : {"茨坝", "茨坝图层", "「茨坝」"}) {
    // The previous pass left the other two layers hidden. Showing all three again makes each
    // spelling do the full switch.
    for (LayerSummary& l : map.layers) l.visible = true;
    const ToolResult r = call("show_only_layer", Json{{"layer_name", name}});
    ASSERT_EQ(r.status, ToolExecutionStatus::success) << name << r.summary.toStdString();
    EXPECT_EQ(r.summary, QStringLiteral("已只显示图层「茨坝」，其余 2 个图层已隐藏。"));
    EXPECT_EQ(r.data, (Json{{"action", "show_only_layer"},
                            {"target_layer_id", "l2"},
                            {"target_layer_name", "茨坝"},
                            {"hidden_count", 2},
                            {"hidden_layer_ids", {"l1", "天地图影像"}},
                            {"verified", true}}));
    // Tile entries are hidden too, and the target becomes active.
    EXPECT_EQ(visibleIds(map), QStringList{"l2"});
    EXPECT_EQ(map.activeLayerId, QStringLiteral("l2"));
  }
  // Already showing only the target: nothing to switch.
  map.visibilityCalls.clear();
  // Layers already in the wanted state are skipped, so a repeated call succeeds without touching
  // the map.
  EXPECT_EQ(call("show_only_layer", Json{{"layer_id", "l2"}}).status, ToolExecutionStatus::success);
  EXPECT_TRUE(map.visibilityCalls.isEmpty());
}

// Walks through the fallback for a call without arguments: no layers is an error, a single layer
// is taken, and with several the active one decides.
TEST_F(ShowOnlyLayer, WithoutArgumentsKeepsTheActiveOrOnlyLayer) {
  EXPECT_EQ(call("show_only_layer").summary, QStringLiteral("当前没有已加载的图层。"));
  EXPECT_EQ(callWithoutMap("show_only_layer").summary, kNoMap);

  map.addLayer("a", QStringLiteral("甲"));
  EXPECT_EQ(call("show_only_layer").data["target_layer_id"], "a");

  map.addLayer("b", QStringLiteral("乙"));
  // The call above made "a" active. Clearing that leaves two layers and nothing to choose between
  // them, which has to fail rather than guess.
  map.activeLayerId.reset();
  const ToolResult unclear = call("show_only_layer");
  EXPECT_EQ(unclear.status, ToolExecutionStatus::failure);
  EXPECT_EQ(unclear.summary, QStringLiteral("没有明确要保留显示的图层，请指定图层名或图层 id。"));
  EXPECT_EQ(unclear.data, Json::object());

  map.activeLayerId = "b";
  EXPECT_EQ(call("show_only_layer").data["target_layer_id"], "b");
}

TEST_F(ShowOnlyLayer, RefusedAndIgnoredSwitchesAreReported) {
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  map.addLayer("c", QStringLiteral("丙"));
  // A refusal does not stop the loop: "c" comes after "b" and is still hidden, while "b" ends up
  // in failed_layer_ids.
  map.refuseVisibilityIds = {"b"};
  const ToolResult refused = call("show_only_layer", Json{{"layer_id", "a"}});
  EXPECT_EQ(refused.summary, QStringLiteral("有图层未能完成显示状态切换。"));
  EXPECT_EQ(refused.data, (Json{{"target_layer_id", "a"}, {"failed_layer_ids", {"b"}}}));
  EXPECT_EQ(visibleIds(map), (QStringList{"a", "b"}));  // what changed stays changed

  map.refuseVisibilityIds.clear();
  // Now the switch of "b" is not reported as failed, but the layer stays visible. Only comparing a
  // snapshot taken afterwards with the expected ids can reveal it, hence the different message and
  // the fuller data.
  map.ignoreVisibilityIds = {"b"};
  const ToolResult unverified = call("show_only_layer", Json{{"layer_id", "a"}});
  EXPECT_EQ(unverified.summary, QStringLiteral("已发起只显示图层操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(unverified.data["expected_visible_layer_ids"], Json::array({"a"}));
  EXPECT_EQ(unverified.data["actual_visible_layer_ids"], Json::array({"a", "b"}));
  EXPECT_EQ(unverified.data["layers"].size(), 3u);
}

// The three entries "a", " a " and "" reduce to one id: blanks are trimmed, the empty entry is
// dropped and the duplicate merged. Both the count in the summary and the single recorded call
// depend on that.
TEST_F(SetLayersVisibility, CleansTheIdsAndChangesOnlyWhatDiffers) {
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  const ToolResult r =
      call("set_layers_visibility", Json{{"layer_ids", {"a", " a ", ""}}, {"visible", false}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已隐藏 1 个图层。"));
  EXPECT_EQ(r.data, Json::parse(R"({"action":"set_layers_visibility","layer_ids":["a"],
      "visible":false,"verified":true,"layers":[{"id":"a","name":"甲","visible":false}]})"));
  EXPECT_EQ(map.visibilityCalls, QStringList{"a=false"});

  map.visibilityCalls.clear();
  // "b" is visible already, so no switch is made, yet the summary still counts it: the number is
  // of layers in the requested state, not of layers changed.
  const ToolResult same =
      call("set_layers_visibility", Json{{"layer_ids", {"b"}}, {"visible", true}});
  EXPECT_EQ(same.summary, QStringLiteral("已显示 1 个图层。"));
  EXPECT_TRUE(map.visibilityCalls.isEmpty());
}

// All ids are checked before the first switch. "a" exists and comes first in the list, so
// switching while checking would have hidden it already when "zz" turns out to be missing.
TEST_F(SetLayersVisibility, AMissingIdChangesNothing) {
  map.addLayer("a", QStringLiteral("甲"));
  const ToolResult r =
      call("set_layers_visibility", Json{{"layer_ids", {"a", "zz"}}, {"visible", false}});
  EXPECT_EQ(r.summary, QStringLiteral("有图层不在当前地图中，未执行批量显隐。"));
  EXPECT_EQ(r.data, (Json{{"missing_layer_ids", {"zz"}}, {"available_layer_ids", {"a"}}}));
  EXPECT_TRUE(map.visibilityCalls.isEmpty());
  EXPECT_TRUE(map.layer("a")->visible);
}

TEST_F(SetLayersVisibility, ArgumentFaultsComeBeforeTheMissingMap) {
  // The registry's schema check refuses a non-boolean first; the tool's own check holds
  // when it is reached directly.
  const AgentToolPtr tool = registry.lookup("set_layers_visibility");
  const ToolContext none;
  // Runs the tool without going through registry.dispatch and with a context that has no map. The
  // argument messages below can therefore only appear if those checks come ahead of the one for
  // the map.
  const auto direct = [&](const Json& args) {
    const QFuture<ToolResult> f = tool->execute(args, none);
    settle(f);
    return f.result().summary;
  };
  EXPECT_EQ(direct(Json{{"layer_ids", {"a"}}, {"visible", "true"}}),
            QStringLiteral("visible 参数必须是 true 或 false。"));
  EXPECT_EQ(direct(Json{{"layer_ids", {" "}}, {"visible", true}}),
            QStringLiteral("没有提供需要处理的图层。"));
  // With valid arguments the same lack of a map becomes the reported fault.
  EXPECT_EQ(callWithoutMap("set_layers_visibility", Json{{"layer_ids", {"a"}}, {"visible", true}})
                .summary,
            kNoMap);
}

TEST_F(SetLayersVisibility, RefusedAndIgnoredSwitchesAreReported) {
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  map.refuseVisibilityIds = {"b"};
  const ToolResult refused =
      call("set_layers_visibility", Json{{"layer_ids", {"a", "b"}}, {"visible", false}});
  EXPECT_EQ(refused.summary, QStringLiteral("有图层未能完成显示状态切换。"));
  EXPECT_EQ(refused.data, (Json{{"failed_layer_ids", {"b"}}, {"expected_visible", false}}));

  map.refuseVisibilityIds.clear();
  map.ignoreVisibilityIds = {"b"};
  // Only "b" is asked for, and it is still visible because it refused the call before. Each
  // mismatch pairs the expected state with the one read back from the map.
  const ToolResult unverified =
      call("set_layers_visibility", Json{{"layer_ids", {"b"}}, {"visible", false}});
  EXPECT_EQ(unverified.summary,
            QStringLiteral("已发起批量图层显隐操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(unverified.data["mismatches"],
            Json::parse(R"([{"layer_id":"b","expected_visible":false,"actual_visible":true}])"));
}

// Out-of-range indices are clamped, not rejected: with three layers 99 means index 2 and -5 means
// index 0.
TEST_F(LayerListTools, ReorderClampsAndVerifies) {
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  map.addLayer("c", QStringLiteral("丙"));
  const ToolResult bottom = call("reorder_layer", Json{{"layer_id", "a"}, {"to_index", 99}});
  EXPECT_EQ(bottom.status, ToolExecutionStatus::success);
  EXPECT_EQ(bottom.summary, QStringLiteral("已调整图层顺序。"));
  EXPECT_EQ(map.layers.last().id, QStringLiteral("a"));
  EXPECT_EQ(call("reorder_layer", Json{{"layer_id", "a"}, {"to_index", -5}}).status,
            ToolExecutionStatus::success);
  EXPECT_EQ(map.layers.first().id, QStringLiteral("a"));

  EXPECT_EQ(call("reorder_layer", Json{{"layer_id", "x"}, {"to_index", 0}}).summary,
            QStringLiteral("找不到 id 为 \"x\" 的图层。"));
  map.ignoreReorder = true;
  // "a" stands at index 0 from the call before and the map now ignores the move. The expected
  // index in the report is the clamped 2, not the 99 passed in, because that is the position the
  // tool verifies against.
  const ToolResult unverified = call("reorder_layer", Json{{"layer_id", "a"}, {"to_index", 99}});
  EXPECT_EQ(unverified.summary,
            QStringLiteral("已发起调整图层顺序操作，但未能确认地图状态已更新。"));
  EXPECT_EQ(unverified.data, (Json{{"layer_id", "a"}, {"expected_index", 2}, {"actual_index", 0}}));
}

TEST_F(LayerListTools, RemoveWithoutAnIdTakesTheActiveLayerAfterApproval) {
  map.addLayer("a", QStringLiteral("甲"));
  map.addLayer("b", QStringLiteral("乙"));
  map.activeLayerId = "b";
  const AgentToolPtr tool = registry.lookup("remove_layer");
  // Preflight resolves the missing id to the active layer and writes it into the returned args.
  // The later call must use those args, so that the layer removed is the one that was shown for
  // approval even if the active layer changes in between.
  const QFuture<ToolPreflight> pf = tool->preflight(Json::object(), context);
  settle(pf);
  const ToolPreflight verdict = pf.result();
  EXPECT_TRUE(verdict.requiresApproval);
  EXPECT_EQ(verdict.summary, QStringLiteral("将从当前地图移除目标图层。"));
  EXPECT_EQ(verdict.args["layer_id"], "b");

  const ToolResult r = call("remove_layer", verdict.args);
  EXPECT_EQ(r.status, ToolExecutionStatus::success);
  EXPECT_EQ(r.summary, QStringLiteral("已移除图层。"));
  EXPECT_EQ(r.data, Json::object());
  ASSERT_EQ(map.layers.size(), 1);
  EXPECT_EQ(map.layers.first().id, QStringLiteral("a"));

  EXPECT_EQ(call("remove_layer", Json{{"layer_id", "b"}}).summary,
            QStringLiteral("找不到 id 为 \"b\" 的图层。"));
  // The map keeps the layer although removal was asked for, so the tool has to look for the id
  // again afterwards before it reports success.
  map.ignoreRemove = true;
  const ToolResult kept = call("remove_layer", Json{{"layer_id", "a"}});
  EXPECT_EQ(kept.summary, QStringLiteral("已发起移除图层操作，但未能确认图层已从地图移除。"));
  EXPECT_EQ(kept.data, (Json{{"layer_id", "a"}}));
  EXPECT_EQ(callWithoutMap("remove_layer", Json{{"layer_id", "a"}}).summary, kNoMap);
}

// open_file: the sandbox decides whether the model may name the file; what the user opened is
// readable, what the user approves is readable for that one call.
class OpenFile : public ToolFixture {
protected:
  // Grants only one of two sibling directories, so a test picks the permission case by where it
  // puts its file. The base fixture is set up first.
  void SetUp() override {
    ToolFixture::SetUp();
    granted = dir.path() + QStringLiteral("/granted");
    outside = dir.path() + QStringLiteral("/outside");
    QDir().mkpath(granted);
    QDir().mkpath(outside);
    AgentFsConfig::instance().grantOpenedPath(granted, PathGrantSource::userPicker);
  }
  // The grants live in a singleton that outlasts the test, so those under this temporary directory
  // are taken out again. The loop runs over a copy of the list because removeDir changes the
  // original, and the prefix is normalized to compare with the stored roots.
  void TearDown() override {
    for (const PathGrant& g : QList<PathGrant>(AgentFsConfig::instance().grants()))
      if (g.root.startsWith(AgentFsConfig::normalizePath(dir.path())))
        AgentFsConfig::instance().removeDir(g.root);
  }

  // The directory must exist already. The file is closed when f goes out of scope, and EXPECT is
  // used because ASSERT cannot return from a function with a value.
  QString makeFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{}");
    return path;
  }
  // What the map loads when the tool hands it the file's checked path.
  void loadable(const QString& path, QList<LayerSummary> entries) {
    map.openableFiles.insert(AgentFsConfig::canonicalPath(path), std::move(entries));
  }
  // The sourcePath in the metadata is what ties a layer to its file; open_file finds an already
  // loaded file through it.
  static LayerSummary entry(const QString& id, const QString& path) {
    LayerSummary s;
    s.id = id;
    s.name = id;
    s.metadata = Json{{"sourcePath", toStd(path)}};
    return s;
  }
  ToolPreflight preflightOf(const Json& args) {
    const QFuture<ToolPreflight> f = registry.lookup("open_file")->preflight(args, context);
    settle(f);
    return f.result();
  }

  TempDir dir;
  QString granted, outside;
};

// The file lies outside the grants, yet no approval is needed: its layer is on the map, so the
// call only activates that layer and reads nothing. The "/./" and the blanks around the path must
// not hide the match.
TEST_F(OpenFile, AnEquivalentPathOfALoadedFileReusesItsLayer) {
  const QString file = makeFile(outside + QStringLiteral("/小班.geojson"));
  map.addLayer("top", QStringLiteral("顶"));
  map.layers.append(entry("loaded", file));
  const QString same = outside + QStringLiteral("/./小班.geojson");
  EXPECT_FALSE(preflightOf(Json{{"path", toStd(same)}}).requiresApproval);

  const ToolResult r = call("open_file", Json{{"path", toStd(" " + same + " ")}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已加载过该文件，已切换到已有图层。"));
  EXPECT_EQ(r.data["reused"], true);
  EXPECT_EQ(r.data["layer"]["id"], "loaded");
  EXPECT_EQ(map.activeLayerId, QStringLiteral("loaded"));
  EXPECT_TRUE(map.openedPaths.isEmpty());
}

// The required grant is listed even when it is already held; requiresApproval alone says whether
// the user has to be asked.
TEST_F(OpenFile, GrantedFilesLoadAndReportTheAddedLayers) {
  const QString file = makeFile(granted + QStringLiteral("/a.geojson"));
  loadable(file, {entry("n1", file), entry("n2", file)});
  map.addLayer("old", QStringLiteral("旧"));
  const ToolPreflight verdict = preflightOf(Json{{"path", toStd(file)}});
  EXPECT_FALSE(verdict.requiresApproval);
  ASSERT_EQ(verdict.requiredPathGrants.size(), 1);
  EXPECT_EQ(verdict.requiredPathGrants[0].permission, PathPermission::readFile);

  const ToolResult r = call("open_file", Json{{"path", toStd(file)}});
  ASSERT_EQ(r.status, ToolExecutionStatus::success) << r.summary.toStdString();
  EXPECT_EQ(r.summary, QStringLiteral("已加载 2 个图层。"));
  // "old" was on the map before the call and must not be counted: the added layers are those that
  // appear only after opening.
  ASSERT_EQ(r.data["added"].size(), 2u);
  EXPECT_EQ(r.data["added"][0]["id"], "n1");
  EXPECT_EQ(map.openedPaths, QStringList{AgentFsConfig::canonicalPath(file)});
}

// The order is blank path, missing map, then the file itself. The first two calls both lack a map,
// so the blank path has to win there, and the nonexistent file is not noticed until a map is
// present.
TEST_F(OpenFile, FailuresInTheirOrder) {
  EXPECT_EQ(callWithoutMap("open_file", Json{{"path", "  "}}).summary,
            QStringLiteral("未提供文件路径。"));
  const QString missing = granted + QStringLiteral("/none.shp");
  EXPECT_EQ(callWithoutMap("open_file", Json{{"path", toStd(missing)}}).summary, kNoMap);

  const ToolResult notThere = call("open_file", Json{{"path", toStd(missing)}});
  EXPECT_EQ(notThere.summary, QStringLiteral("打开失败：文件不存在或格式不支持（") + missing +
                                  QStringLiteral("）。"));
  EXPECT_EQ(notThere.data, Json::object());

  const QString empty = makeFile(granted + QStringLiteral("/empty.geojson"));
  // The map accepts this file but gains no layer from it. Counting before and after, 1 and 1,
  // exposes that, and the call fails instead of claiming a load.
  loadable(empty, {});
  map.addLayer("old", QStringLiteral("旧"));
  const ToolResult nothingNew = call("open_file", Json{{"path", toStd(empty)}});
  EXPECT_EQ(nothingNew.summary, QStringLiteral("打开后地图没有新增图层，未能确认文件已加载成功。"));
  EXPECT_EQ(nothingNew.data, (Json{{"path", toStd(empty)},
                                   {"added_count", 0},
                                   {"layer_count_before", 1},
                                   {"layer_count_after", 1}}));
}

TEST_F(OpenFile, AFileOutsideTheGrantsIsApprovedForOneCallAndAskedAgainOnTheNext) {
  const QString file = makeFile(outside + QStringLiteral("/b.shp"));
  makeFile(outside + QStringLiteral("/b.dbf"));
  loadable(file, {entry("n1", file)});
  // The session gives the call a conversation id, conv-1. The checks after the approved call query
  // that same id, where a leftover grant would show up.
  ToolContext conversation = context;
  conversation.session = std::make_shared<AgentSessionState>(QStringLiteral("conv-1"));
  const auto preflightIn = [&](const ToolContext& in) {
    const QFuture<ToolPreflight> f =
        registry.lookup("open_file")->preflight(Json{{"path", toStd(file)}}, in);
    settle(f);
    return f.result();
  };
  const ToolPreflight verdict = preflightIn(conversation);
  EXPECT_TRUE(verdict.requiresApproval);
  ASSERT_TRUE(verdict.target && verdict.target->path);
  EXPECT_EQ(*verdict.target->path, AgentFsConfig::canonicalPath(file));
  ASSERT_EQ(verdict.requiredPathGrants.size(), 1);
  EXPECT_EQ(verdict.requiredPathGrants[0].path, AgentFsConfig::canonicalPath(file));

  // Reached without the approval, the call opens nothing.
  const ToolResult refused = callWith(conversation, "open_file", Json{{"path", toStd(file)}});
  EXPECT_EQ(refused.status, ToolExecutionStatus::failure);
  EXPECT_EQ(refused.summary, QStringLiteral("路径尚未获得所需授权：") + file);
  EXPECT_TRUE(map.openedPaths.isEmpty());

  // An approval of another file does not carry over.
  ToolContext approvedOther = conversation;
  // Approvals are matched by path: this one has the right permission and the same folder but names
  // a different file.
  approvedOther.approvedPathGrants = {
      RequiredPathGrant::of(outside + QStringLiteral("/c.geojson"), PathPermission::readFile)};
  EXPECT_EQ(callWith(approvedOther, "open_file", Json{{"path", toStd(file)}}).status,
            ToolExecutionStatus::failure);

  ToolContext approved = conversation;
  // Passing on exactly what preflight asked for is what lets the call through, so the two steps
  // must name the file in the same canonical form.
  approved.approvedPathGrants = verdict.requiredPathGrants;
  const ToolResult opened = callWith(approved, "open_file", Json{{"path", toStd(file)}});
  ASSERT_EQ(opened.status, ToolExecutionStatus::success) << opened.summary.toStdString();
  EXPECT_EQ(opened.summary, QStringLiteral("已加载 1 个图层。"));

  // The approval was for that one call: nothing is granted, in this conversation or beyond.
  AgentFsConfig& fs = AgentFsConfig::instance();
  // Looks for a leftover in each place: the file within the conversation, its .dbf neighbour, the
  // grants outside any conversation, and the stored preferences.
  EXPECT_FALSE(fs.allows(file, PathPermission::readFile, QStringLiteral("conv-1")));
  EXPECT_FALSE(fs.allows(outside + QStringLiteral("/b.dbf"), PathPermission::readFile,
                         QStringLiteral("conv-1")));
  EXPECT_FALSE(fs.isAllowed(file));
  // Searches for the folder's last name only, so the check does not depend on how a full path is
  // normalized or escaped in the dump.
  const std::string stored = AppPrefs::instance().get(PrefKeys::agentFsGrants).dump();
  EXPECT_EQ(stored.find(toStd(QFileInfo(outside).fileName())), std::string::npos) << stored;

  // While its layer is on the map, asking for the file again switches to that layer.
  EXPECT_FALSE(preflightIn(conversation).requiresApproval);
  // Once the layer is gone, the next call in the same conversation asks again and opens
  // nothing without the answer.
  map.layers.clear();
  EXPECT_TRUE(preflightIn(conversation).requiresApproval);
  EXPECT_EQ(callWith(conversation, "open_file", Json{{"path", toStd(file)}}).status,
            ToolExecutionStatus::failure);
  // The count is still the one from the approved call, so neither the reuse check nor the refused
  // call reached the map.
  EXPECT_EQ(map.openedPaths.size(), 1);
}

// No session is set here, so an approval has no conversation to belong to. It must still work for
// its call and must not turn into a general grant instead.
TEST_F(OpenFile, AnApprovalWithoutAConversationGrantsNothingAfterTheCall) {
  const QString file = makeFile(outside + QStringLiteral("/d.shp"));
  loadable(file, {entry("n1", file)});
  ToolContext approved = context;
  approved.approvedPathGrants = preflightOf(Json{{"path", toStd(file)}}).requiredPathGrants;
  const ToolResult opened = callWith(approved, "open_file", Json{{"path", toStd(file)}});
  ASSERT_EQ(opened.status, ToolExecutionStatus::success) << opened.summary.toStdString();
  EXPECT_FALSE(AgentFsConfig::instance().isAllowed(file));
}

}  // namespace
