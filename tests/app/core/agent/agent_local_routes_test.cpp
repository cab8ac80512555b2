// The local routes of a run: a local call run as one tool call, opening the n-th listed file,
// and the model's short classification of a command no local rule knows.
#include "core/agent/agent_runner.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/file_candidates.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"

#include "agent_run_fakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// Comes before the reason when the map check after a tool fails. A test below cuts it off by its
// length, so the wording must match the runner's text exactly, full stop included.
const QString kNotConfirmed = QStringLiteral("已发起操作，但当前地图状态没有确认完成。");

// The whole answer is compared, with the asked number put in as it stands: an asked 0 reads 第 0 个.
QString notFound(int n) {
  return QStringLiteral(
             "没有找到上一轮列表中的第 %1 个可打开文件。请先让我重新扫描，或直接提供完整文件路径。")
      .arg(n);
}
// Used where the list has an entry at that number but marks it missing; a number with no entry at
// all gets the text above.
QString mayBeGone(int n) {
  return QStringLiteral(
             "上一轮列表中的第 %1 个文件可能已不存在或不可访问。"
             "请重新扫描文件列表，或直接提供完整文件路径。")
      .arg(n);
}

// An assistant answer listing files with the panel's memory line; `missing` marks entries
// (1-based) found missing when the list was made.
LlmMessage listing(const QStringList& paths, const QList<int>& missing = {},
                   const QString& role = QStringLiteral("assistant")) {
  // `exists` is written just for missing entries, so a path without the key has to count as
  // openable. For example, two paths with `missing` {2} give a first entry with `path` alone and a
  // second with `"exists": false`.
  Json files = Json::array();
  for (int i = 0; i < paths.size(); ++i) {
    Json entry{{"path", toStd(paths[i])}};
    if (missing.contains(i + 1)) entry["exists"] = false;
    files.push_back(entry);
  }
  const Json memory{{"type", "file_candidates"}, {"files", files}};
  // The memory follows the visible sentence on a line of its own, behind the marker and dumped
  // without line breaks. This is the shape the runner reads back from the conversation.
  LlmMessage m = LlmMessage::assistant(QStringLiteral("找到 %1 个文件。\nAGENT_MEMORY_JSON: %2")
                                           .arg(paths.size())
                                           .arg(QString::fromStdString(memory.dump())));
  // Overwriting the role lets the same content stand in a user message, which the pasted-list
  // check needs.
  m.role = role;
  return m;
}

// Hands the arguments back unchanged and asks for approval. What follows depends on the tool: a
// listed file is approved inside the local route, while zoom_to is left to the tool loop.
ToolPreflight approvalPreflight(const Json& args) {
  ToolPreflight p;
  p.args = args;
  p.requiresApproval = true;
  return p;
}

// The target is the layer name 道路, so the check after a local call can find its layer if the
// test's map has one of that name.
ParsedAgentIntent intentOf(AgentIntentKind kind) {
  ParsedAgentIntent intent;
  intent.kind = kind;
  intent.target = std::make_shared<LayerNameTargetRef>(QStringLiteral("道路"));
  intent.confidence = 0.9;
  return intent;
}

// Drives a runner whose model, clock, map and tools are fakes. `run` and `ask` go through the
// whole session entry, while `local` calls the local route directly. Session, artifacts and
// cancellation last for the whole test, so one run's effects are still there in the next.
class LocalRoutesTest : public ::testing::Test {
protected:
  // The registry and the test share the tool, so a test can still change its preflight, its result
  // or its destructive flag after registering it.
  std::shared_ptr<FakeTool> addTool(const QString& name) {
    auto tool = std::make_shared<FakeTool>(name);
    registry.registerTool(tool);
    return tool;
  }

  // Built on first use and then kept, so tests register their tools before the first run.
  AgentRunner& runner() {
    if (!_runner) {
      AgentRunnerHooks hooks;
      hooks.clock = &clock;
      hooks.modelStream = model.factory();
      // `mapOpen` is read when the runner asks, not when the runner is built, so a test can open
      // the map in the middle of a run. A null bridge stands for no open map.
      hooks.mapStateProvider = [this]() -> AgentMapBridge* { return mapOpen ? &map : nullptr; };
      // The approval callback records the request and allows it at once, so the size of
      // `approvals` tells how often the user would have been asked. No client is passed here; the
      // model's answers come from the `modelStream` hook.
      _runner = std::make_unique<AgentRunner>(
          [this](const ToolApprovalRequest& request) {
            approvals.append(request);
            return QtFuture::makeReadyFuture(ApprovalDecision::allowOnce);
          },
          nullptr, nullptr, nullptr, registry, hooks);
    }
    return *_runner;
  }

  std::shared_ptr<RunRecord> run(QList<LlmMessage> history) {
    auto r =
        record(runner().runForSession(std::move(history), controller.token(), LlmModel{}, session));
    // An EXPECT is used because the fatal ASSERT macros cannot stand in a function that returns a
    // value; a run that does not end in time still returns its events so far.
    EXPECT_TRUE(waitFor([&] { return r->done; }));
    return r;
  }

  // `text` asked after the conversation `before`; a model asked answers "好".
  std::shared_ptr<RunRecord> ask(const QString& text, QList<LlmMessage> before = {}) {
    // Without clearing, requests of an earlier case would hide whether this one stayed local.
    model.requests.clear();
    model.script = {textAnswer("好")};
    before << LlmMessage::user(text);
    return run(std::move(before));
  }

  std::shared_ptr<RunRecord> local(const AgentCommandShortcut& shortcut,
                                   const AgentLocalShortcutOptions& options = {}) {
    // Goes past the choice of route, so an empty event list afterwards means that the local route
    // declined the call. The map is passed directly, whatever `mapOpen` says.
    auto r = record(runner()._runLocalShortcut(shortcut, &map, session, controller.token(),
                                               artifacts, options));
    EXPECT_TRUE(waitFor([&] { return r->done; }));
    return r;
  }

  // The hide call of layer L1 as the local router finds it.
  static AgentCommandShortcut hideRoads() {
    // The intent makes the runner compare the map with the request after the tool has run; the
    // target id is what the conversation's entity memory takes up on success.
    return AgentCommandShortcut{"set_layer_style",
                                Json{{"layer_id", "L1"}, {"visible", false}},
                                {"L1"},
                                intentOf(AgentIntentKind::hideLayer)};
  }

  ScriptedModel model;
  ManualClock clock;
  FakeMap map;
  bool mapOpen = true;
  ToolRegistry registry;
  QList<ToolApprovalRequest> approvals;
  // Holds the entity memory, which therefore adds up over the runs of one test.
  std::shared_ptr<AgentSessionState> session = std::make_shared<AgentSessionState>("s1");
  // Filled through `local` alone, since `run` does not pass it on.
  std::shared_ptr<QStringList> artifacts = std::make_shared<QStringList>();
  // A cancelled token stays cancelled: later runs of the same test end before their tool starts.
  AgentCancellationController controller;

private:
  // Declared after the fakes, so it is destroyed before the clock, map and model that its hooks
  // point to.
  std::unique_ptr<AgentRunner> _runner;
};

// ---- opening the n-th listed file ----

TEST(FileCandidates, ReadsOrdinalsInDigitsAndChinese) {
  // An empty value means that the phrase is no request of this kind, while 0 is a number that was
  // read and later gets the not-found text. 二十三 is 2 × 10 + 3 = 23 and 十二 is 10 + 2 = 12; 二二 and
  // 十十 form no number, and 99999999999 does not fit an int. 显示 is not an opening verb here, and 个
  // is required.
  const QList<QPair<const char*, std::optional<int>>> cases = {
      {"打开第二个", 2},    {"打开第 12 个", 12},
      {"加载第十个", 10},   {"载入第十二个", 12},
      {"打开第二十个", 20}, {"打开第二十三个", 23},
      {"打开第两个", 2},    {"打开第0个", 0},
      {"打开第2个图层", 2}, {"打开第二二个", {}},
      {"打开第十十个", {}}, {"打开第零个", {}},
      {"显示第二个", {}},   {"打开第二", {}},
      {"打开它", {}},       {"请帮我打开第99999999999个", {}},
  };
  for (const auto& [text, index] : cases)
    EXPECT_EQ(AgentRunner::_parseOpenCandidateIndex(QString::fromUtf8(text)), index) << text;
}

// Numbers are looked up in one list at a time and do not run on from the newer list into the
// older: the 4th is the older list's own fourth file, not its second after two newer ones.
TEST(FileCandidates, AreReadFromTheAssistantsNewestUsableList) {
  const QStringList five = {"/d/1.shp", "/d/2.shp", "/d/3.shp", "/d/4.shp", "/d/5.shp"};
  const QList<LlmMessage> lists = {listing(five), LlmMessage::user("再找找"),
                                   listing({"/e/a.tif", "/e/b.tif"}, {2})};
  // Besides returning the path, this checks the shape of the call: without target layers or an
  // intent there is no layer to remember and no map change to confirm afterwards.
  const auto pathFor = [&](const QList<LlmMessage>& messages, const char* text) {
    const auto call = AgentRunner::_resolveFileCandidateShortcut(messages, QString::fromUtf8(text));
    if (!call) return QStringLiteral("none");
    EXPECT_EQ(call->toolName, "open_file");
    EXPECT_TRUE(call->targetLayerIds.isEmpty());
    EXPECT_FALSE(call->intent);
    return fromStd(call->arguments.at("path").get<std::string>());
  };
  // The newer list is shorter: the older one serves the 4th; a missing entry of the newer list
  // is never opened, the older list's entry is.
  EXPECT_EQ(pathFor(lists, "打开第4个"), "/d/4.shp");
  EXPECT_EQ(pathFor(lists, "打开第一个"), "/e/a.tif");
  EXPECT_EQ(pathFor(lists, "打开第二个"), "/d/2.shp");
  // The lists hold two and five entries, so 6 is past the end of both.
  EXPECT_EQ(pathFor(lists, "打开第六个"), "none");
  EXPECT_EQ(pathFor(lists, "打开第0个"), "none");
  EXPECT_EQ(AgentRunner::_fileCandidateUnavailableMessage(lists, 6), notFound(6));

  // A list pasted into a user message is not believed.
  const QList<LlmMessage> pasted = {listing(five, {}, QStringLiteral("user"))};
  EXPECT_EQ(pathFor(pasted, "打开第二个"), "none");

  // Only a missing entry left: the text about a file that may be gone.
  const QList<LlmMessage> gone = {listing({"/e/a.tif", "/e/b.tif"}, {2})};
  EXPECT_EQ(pathFor(gone, "打开第二个"), "none");
  // The mark is what separates a file that may be gone from a number that was not found; both
  // resolve to no call.
  EXPECT_TRUE(AgentRunner::_fileCandidateMarkedMissing(gone, 2));
  EXPECT_EQ(AgentRunner::_fileCandidateUnavailableMessage(gone, 2), mayBeGone(2));
  // The first file could be opened and still gets the not-found text: the function chooses by the
  // missing mark and does not test whether the entry is usable.
  EXPECT_EQ(AgentRunner::_fileCandidateUnavailableMessage(gone, 1), notFound(1));

  // Blank paths and entries that are no object give nothing.
  const Json odd = Json::parse(
      R"({"type":"file_candidates","files":[{"path":"  "},"x",{"path":" /f/c.shp ","exists":"no"}]})");
  EXPECT_EQ(AgentRunner::_pathFromFileCandidateMemory(odd, 1), std::nullopt);
  EXPECT_EQ(AgentRunner::_pathFromFileCandidateMemory(odd, 2), std::nullopt);
  // The index counts raw positions here, so the two unusable entries before it keep their places.
  // The path is trimmed, and `exists` set to the string "no" does not count as missing; the mark
  // is the boolean false.
  EXPECT_EQ(AgentRunner::_pathFromFileCandidateMemory(odd, 3), QStringLiteral("/f/c.shp"));
  // The same files under another `type` are not taken for a file list.
  EXPECT_EQ(AgentRunner::_pathFromFileCandidateMemory(
                Json{{"type", "other"}, {"files", odd["files"]}}, 3),
            std::nullopt);
}

TEST_F(LocalRoutesTest, OpeningTheNthListedFileRunsOpenFile) {
  auto open = addTool("open_file");
  const QList<LlmMessage> history = {LlmMessage::user("找一下 shp 文件"),
                                     listing({"/d/a.shp", "/d/b.shp", "/d/c.shp"}, {}),
                                     LlmMessage::user("打开第二个")};
  auto r = run(history);
  // Event lines read as kind, call id, tool and arguments, or as kind, call id, status and
  // summary. The tool's summary also becomes the answer, so no model is needed to word it.
  EXPECT_EQ(r->lines(),
            QStringList({R"(Started:local_shortcut_0:open_file:{"path":"/d/b.shp"})",
                         "Finished:local_shortcut_0:success:已完成", "Text:已完成", "Done"}));
  ASSERT_EQ(open->executed.size(), 1);
  EXPECT_EQ(open->executed[0], (Json{{"path", "/d/b.shp"}}));

  struct Case {
    QList<LlmMessage> history;
    QString answer;
  };
  // Past the end, zero, no list in the conversation and an entry marked missing. The refusal is a
  // plain answer without a started call, and 打开第2个图层 counts as a request for a file although it
  // says 图层.
  const QList<Case> cases = {
      {{listing({"/d/a.shp", "/d/b.shp", "/d/c.shp"}), LlmMessage::user("打开第5个")}, notFound(5)},
      {{listing({"/d/a.shp", "/d/b.shp", "/d/c.shp"}), LlmMessage::user("打开第0个")}, notFound(0)},
      {{LlmMessage::user("打开第2个图层")}, notFound(2)},
      {{listing({"/d/a.shp", "/d/b.shp"}, {2}), LlmMessage::user("打开第二个")}, mayBeGone(2)},
  };
  for (const Case& c : cases) {
    r = run(c.history);
    EXPECT_EQ(r->lines(), QStringList({"Text:" + c.answer, "Done"})) << c.answer.toStdString();
  }
  // The one execution is from the first run; none of the refusals reached the tool.
  EXPECT_EQ(open->executed.size(), 1);
  EXPECT_TRUE(model.requests.isEmpty());
}

// Opening a listed file keeps its local route even if the preflight wants approval: the question
// is asked once and the call then runs. Contrast ALocalCallNeedingApprovalGoesToTheToolLoop, where
// zoom_to is handed to the model instead.
TEST_F(LocalRoutesTest, AListedFileOutsideTheSandboxIsApprovedHereWithoutTheModel) {
  auto open = addTool("open_file");
  open->onPreflight = [](const Json& args, const ToolContext&) {
    return QtFuture::makeReadyFuture(approvalPreflight(args));
  };
  auto r = run({listing({"/d/a.shp", "/d/b.shp"}), LlmMessage::user("打开第二个")});
  EXPECT_EQ(r->lines(),
            QStringList({R"(Started:local_shortcut_0:open_file:{"path":"/d/b.shp"})",
                         "Finished:local_shortcut_0:success:已完成", "Text:已完成", "Done"}));
  EXPECT_EQ(approvals.size(), 1);
  EXPECT_TRUE(model.requests.isEmpty());
}

// ---- which requests stay local ----

// The requests the local routes are made for never reach the model, whatever words of courtesy
// come before them; a request that names a path and a further action after it does.
TEST_F(LocalRoutesTest, LocalRequestsStayLocalAFurtherActionAfterAPathReachesTheModel) {
  // The order of adding sets the numbers used in the requests: 第2个图层 is L2.
  map.addLayer("L1", "地块");
  map.addLayer("L2", "道路");
  map.addLayer("L3", "河流");
  // One hidden and one visible base map, so that 只显示影像底图 has to set both: 影像 to true and 矢量 to
  // false.
  map.picture.baseMaps = {{"天地图影像", false}, {"天地图矢量", true}};
  // A local call to an unregistered tool runs nothing. With a name left out here, a request could
  // reach the model for want of its tool and not because of the routing rule under test.
  for (const char* name :
       {"scan_gis_files", "open_file", "buffer", "list_layers", "zoom_to", "set_layer_style",
        "get_layer_info", "get_active_layer", "set_basemaps_visibility", "locate_place"})
    addTool(name);
  const QList<LlmMessage> three = {listing({"/d/a.shp", "/d/b.shp", "/d/c.shp"})};
  // The scan cases keep the drive letter as typed, so D盘 gives `D:\` and d盘 gives `d:\`. A dot
  // does not make a path a file: /data/v1.2 is scanned, while /data/地块.shp goes to the model. In
  // the style case 50% becomes 0.5.
  const struct {
    QString text;
    QList<LlmMessage> before;  // the conversation before the request
    QString first;             // the first event line; empty when the model answers
  } cases[] = {
      // Scans, by drive letter and by POSIX path.
      {"D盘下有哪些shp",
       {},
       R"(Started:local_shortcut_0:scan_gis_files:{"dir":"D:\\","recursive":true,"extensions":["shp"]})"},
      {"D盘下的shp文件有哪些",
       {},
       R"(Started:local_shortcut_0:scan_gis_files:{"dir":"D:\\","recursive":true,"extensions":["shp"]})"},
      {"d盘的tif文件有几个",
       {},
       R"(Started:local_shortcut_0:scan_gis_files:{"dir":"d:\\","recursive":true,"extensions":["tif"]})"},
      {"/data/scan 下有哪些gpkg",
       {},
       R"(Started:local_shortcut_0:scan_gis_files:{"dir":"/data/scan","recursive":true,"extensions":["gpkg"]})"},
      {"「/data/v1.2」里有没有shp",
       {},
       R"(Started:local_shortcut_0:scan_gis_files:{"dir":"/data/v1.2","recursive":true,"extensions":["shp"]})"},
      // The map's own questions and commands.
      {"当前有几个图层？", {}, "Started:local_shortcut_0:list_layers:{}"},
      {"列出图层", {}, "Started:local_shortcut_0:list_layers:{}"},
      {"第2个图层信息", {}, R"(Started:local_shortcut_0:get_layer_info:{"layer_id":"L2"})"},
      {"把道路图层的填充透明度改为50%",
       {},
       R"(Started:local_shortcut_0:set_layer_style:{"layer_id":"L2","opacity":0.5})"},
      {"只显示影像底图",
       {},
       R"(Started:local_shortcut_0:set_basemaps_visibility:{"operations":[{"name":"天地图影像","visible":true},{"name":"天地图矢量","visible":false}]})"},
      // The n-th listed file, with or without courtesy words.
      {"打开第二个", three, R"(Started:local_shortcut_0:open_file:{"path":"/d/b.shp"})"},
      {"好的，打开第2个", three, R"(Started:local_shortcut_0:open_file:{"path":"/d/b.shp"})"},
      {"好，请帮我加载第三个。", three,
       R"(Started:local_shortcut_0:open_file:{"path":"/d/c.shp"})"},
      {"打开第5个", three, "Text:" + notFound(5)},
      {"打开第0个", three, "Text:" + notFound(0)},
      {"打开第2个图层", {}, "Text:" + notFound(2)},
      {"好的，打开第2个", {}, "Text:" + notFound(2)},
      // A path and a further action after it: the model's.
      {"全流程：打开文件 /data/地块.shp，然后缓冲100米，再统计面积", {}, {}},
      {"打开文件 /data/地块.shp，做50米缓冲，再量算缓冲后的面积", {}, {}},
      {"D盘下有哪些shp，然后打开第一个", three, {}},
      {"/data/scan 下有哪些gpkg，并统计面积", {}, {}},
      // A path that names a file is no folder to scan.
      {"看看 /data/地块.shp", {}, {}},
      {"/data/地块.shp 做50米缓冲", {}, {}},
      // A folder that is not a whole path.
      {"数据目录里有哪些tif", {}, {}},
      {"data/scan下有哪些gpkg", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    auto r = ask(c.text, c.before);
    if (c.first.isEmpty()) {
      EXPECT_FALSE(model.requests.isEmpty());
      // The handover must leave no trace: a local call started before the model is asked would run
      // part of the request twice or out of order.
      EXPECT_FALSE(r->lines().join('\n').contains("Started:local_shortcut"))
          << r->lines().join('|').toStdString();
    } else {
      // Checked along with the first event, since a local start alone would not rule out a model
      // request later in the run.
      EXPECT_TRUE(model.requests.isEmpty());
      // Stops here on an empty list, because `first()` needs at least one element.
      ASSERT_FALSE(r->lines().isEmpty());
      EXPECT_EQ(r->lines().first().toStdString(), c.first.toStdString());
    }
  }
}

// A path and a second command: the route each takes. Two read-only steps that each resolve run
// here one after the other, the scan first; a second step that picks from the list the scan is
// still to make, a third step, a step no local rule knows or a write go to the model.
TEST_F(LocalRoutesTest, APathAndASecondCommandRunAsTwoStepsUnlessTheSecondNeedsTheNewList) {
  map.addLayer("L1", "地块");
  map.addLayer("L2", "道路");
  map.addLayer("L3", "河流");
  // remove_layer and buffer are registered too, so their cases reach the model by the rule for the
  // second step and not for lack of a tool.
  for (const char* name : {"scan_gis_files", "open_file", "buffer", "list_layers", "zoom_to",
                           "set_layer_style", "set_active_layer", "remove_layer"})
    addTool(name);
  // An older list that a wrong route would use: 打开第一个 after a new scan would then open /d/a.shp,
  // though the user means the first file of the scan still to come.
  const QList<LlmMessage> three = {listing({"/d/a.shp", "/d/b.shp", "/d/c.shp"})};
  const QString scanD =
      R"(Started:local_shortcut_0:scan_gis_files:{"dir":"D:\\","recursive":true,"extensions":["shp"]})";
  // The number in the call id is the step's place in the request, 0 for the first and 1 for the
  // second. Both steps have to resolve before the first starts, so the cases for the model expect
  // no scan either.
  const struct {
    QString text;
    QList<LlmMessage> before;  // the conversation before the request
    QStringList started;       // the local calls started, in order; none when the model answers
  } cases[] = {
      // Two local steps.
      {"D盘下有哪些shp，然后定位到道路",
       {},
       {scanD, R"(Started:local_shortcut_1:zoom_to:{"layer_id":"L2"})"}},
      {"D盘下有哪些shp然后隐藏河流",
       {},
       {scanD, R"(Started:local_shortcut_1:set_layer_style:{"layer_id":"L3","visible":false})"}},
      {"D盘下有哪些shp，然后切换到第2个图层",
       three,
       {scanD, R"(Started:local_shortcut_1:set_active_layer:{"layer_id":"L2"})"}},
      {"列出图层然后定位到河流",
       {},
       {"Started:local_shortcut_0:list_layers:{}",
        R"(Started:local_shortcut_1:zoom_to:{"layer_id":"L3"})"}},
      // The second step picks from the list the first is to make: not the older list's file.
      {"D盘下有哪些shp，然后打开第一个", three, {}},
      {"D盘下有哪些shp，然后加载第2个", three, {}},
      {"D盘下有哪些shp，然后把其中的道路显示出来", {}, {}},
      {"D盘下有哪些shp，然后打开它们", {}, {}},
      // A step no local rule knows, a third step, a write.
      {"D盘下有哪些shp，然后缓冲100米", {}, {}},
      {"全流程：打开文件 /data/地块.shp，然后缓冲100米，再统计面积", {}, {}},
      {"D盘下有哪些shp，然后删除道路", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    auto r = ask(c.text, c.before);
    // Anchored at the start of the line, so an answer text that contains the word is not counted
    // as a call.
    const QStringList started = r->lines().filter(QRegularExpression("^Started:"));
    // Comparing the joined lines checks number, order and arguments together.
    EXPECT_EQ(started.join('\n').toStdString(), c.started.join('\n').toStdString())
        << r->lines().join('|').toStdString();
    // The two sides have to agree: the model is asked exactly when no local call is expected.
    EXPECT_EQ(model.requests.isEmpty(), !c.started.isEmpty());
  }
}

// The listed files are numbered as 「打开第N个」 counts them: an entry without a path is neither
// shown nor counted, in the list and in the conversation's memory alike; the notes after the
// list are paragraphs of their own.
TEST_F(LocalRoutesTest, ALocalScanShowsTheNumberedListThatOpenTheNthRefersTo) {
  auto scan = addTool("scan_gis_files");
  auto open = addTool("open_file");
  // Usable paths stand at raw positions 1 and 5, with a nameless path, a blank path and a bare
  // string between them. The second file shown is therefore the fifth entry.
  Json files = Json::array({Json{{"path", "/data/scan/a.gpkg"}, {"name", "a.gpkg"}},
                            Json{{"name", "无路径.gpkg"}}, Json{{"path", "  "}}, "x",
                            Json{{"path", "/data/scan/sub/b.gpkg"}, {"name", "b.gpkg"}}});
  // Captured by reference: refilling `files` further down changes what the same tool returns on
  // the next scan.
  scan->onExecute = [&files](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(
        ToolResult::success(QStringLiteral("找到 2 个 gpkg 文件。"), Json{{"files", files}}));
  };
  auto r = run({LlmMessage::user("/data/scan 下有哪些gpkg")});
  EXPECT_TRUE(model.requests.isEmpty());
  EXPECT_TRUE(r->lines().contains(QStringLiteral(
      "Text:找到 2 个 gpkg 文件。\n\n1. /data/scan/a.gpkg\n2. /data/scan/sub/b.gpkg\n\n"
      "可以说「打开第N个」打开其中的文件。")))
      << r->lines().join('|').toStdString();

  // The memory the conversation keeps of the same result opens the second line shown.
  const Json memory{{"type", "file_candidates"},
                    {"source_tool", "scan_gis_files"},
                    {"files", fileCandidateEntries(Json{{"files", files}})}};
  // The entries pass through `fileCandidateEntries` before they are stored, which drops the
  // unusable ones. Stored raw, number 2 would fall on the entry without a path instead of b.gpkg.
  LlmMessage answer =
      LlmMessage::assistant(QStringLiteral("找到 2 个 gpkg 文件。\nAGENT_MEMORY_JSON: ") +
                            QString::fromStdString(memory.dump()));
  r = run({answer, LlmMessage::user("打开第2个")});
  ASSERT_EQ(open->executed.size(), 1);
  EXPECT_EQ(open->executed[0], (Json{{"path", "/data/scan/sub/b.gpkg"}}));

  // Past the kept files: the list says so in a paragraph of its own.
  files = Json::array();
  // 25 files are five more than the list shows, so the note about the first 20 has to appear and
  // /d/21.gpkg must not.
  for (int i = 1; i <= 25; ++i)
    files.push_back(Json{{"path", toStd(QStringLiteral("/d/%1.gpkg").arg(i))}});
  r = run({LlmMessage::user("/data/scan 下有哪些gpkg")});
  // `value(0)` gives an empty string if the run has no answer, so the check below fails with a
  // message instead of reading past the end.
  const QString shown = r->lines().filter(QStringLiteral("Text:")).value(0);
  EXPECT_TRUE(shown.contains(
      QStringLiteral("\n20. /d/20.gpkg\n\n（只列出前 20 个）\n\n可以说「打开第N个」")))
      << shown.toStdString();
  EXPECT_FALSE(shown.contains(QStringLiteral("/d/21.gpkg")));
}

// ---- a local call ----

TEST_F(LocalRoutesTest, ALocalCallRunsAsOneVerifiedToolCall) {
  map.addLayer("L1", "道路");
  map.addLayer("L2", "河流");
  auto style = addTool("set_layer_style");
  // A local call gives the tool the map and the session but neither a progress nor a question
  // callback, so a tool that runs here must manage without them.
  style->onExecute = [this](const Json&, const ToolContext& context) {
    EXPECT_EQ(context.bridge, &map);
    EXPECT_EQ(context.session, session);
    EXPECT_FALSE(context.onProgress);
    EXPECT_FALSE(context.askUser);
    // The check after the tool reads the map, so the fake has to make the change itself; without
    // this line the call would end as a failure despite its success result.
    map.picture.layers[0].visible = false;
    // The padded summary shows the difference between the two events: the finished event carries
    // it unchanged, the answer text is trimmed.
    return QtFuture::makeReadyFuture(
        ToolResult::success(QStringLiteral("  已隐藏道路  "), Json::object(), {}, {"ref:1"}));
  };
  // A different layer remembered beforehand shows whether the call adds its layer or replaces what
  // was there.
  session->entityMemory().remember("L2", "河流");

  auto r = local(hideRoads());
  EXPECT_EQ(
      r->lines(),
      QStringList({R"(Started:local_shortcut_0:set_layer_style:{"layer_id":"L1","visible":false})",
                   "Finished:local_shortcut_0:success:  已隐藏道路  ", "Text:已隐藏道路", "Done"}));
  EXPECT_EQ(*artifacts, QStringList{"ref:1"});
  // The newly used layer goes to the end, behind the one remembered earlier.
  EXPECT_EQ(session->entityMemory().candidates(),
            (QList<ConversationEntity>{{"L2", "河流"}, {"L1", "道路"}}));

  // The user corrected which layer was meant: only this one stays. Plan steps: no AgentDone.
  map.picture.layers[0].visible = true;
  AgentLocalShortcutOptions options;
  options.callId = "local_shortcut_1";
  options.emitDone = false;
  options.correctEntityMemory = true;
  // The tool hides the layer again, so the check passes once more and the entity memory is updated
  // with the correction option set.
  r = local(hideRoads(), options);
  EXPECT_EQ(r->lines().last(), "Text:已隐藏道路");
  EXPECT_EQ(session->entityMemory().candidates(), (QList<ConversationEntity>{{"L1", "道路"}}));
}

TEST_F(LocalRoutesTest, AChangeTheMapDoesNotShowFailsTheCall) {
  map.addLayer("L1", "道路");
  auto style = addTool("set_layer_style");  // answers success, changes nothing
  auto r = local(hideRoads());
  const auto finished = r->all<AgentToolFinished>();
  ASSERT_EQ(finished.size(), 1);
  // The check replaces the tool's success: the status turns to failure and the summary to the
  // unconfirmed text, while the tool's own words survive under `tool_summary`.
  const ToolResult& result = *finished[0]->result;
  EXPECT_EQ(result.status, ToolExecutionStatus::failure);
  ASSERT_TRUE(result.summary.startsWith(kNotConfirmed)) << result.summary.toStdString();
  // The wording of the reason is left open; it only has to be non-empty and equal to the one
  // stored in the data.
  const QString reason = result.summary.mid(kNotConfirmed.size());
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_EQ(result.data, (Json{{"verification_failed", true},
                               {"verification_message", toStd(reason)},
                               {"tool_summary", "已完成"}}));
  EXPECT_EQ(r->lines().mid(2), QStringList({"Text:" + result.summary, "Done"}));
  // A call whose effect was not confirmed must not leave its layer behind as the one a later "it"
  // refers to.
  EXPECT_TRUE(session->entityMemory().candidates().isEmpty());

  // Without an intent nothing is checked; a layer no longer on the map is not remembered.
  AgentCommandShortcut plain = hideRoads();
  plain.intent.reset();
  // L9 is not on this map, so a successful call still has nothing to remember.
  plain.targetLayerIds = {"L9"};
  r = local(plain);
  EXPECT_EQ(r->lines().mid(1),
            QStringList({"Finished:local_shortcut_0:success:已完成", "Text:已完成", "Done"}));
  EXPECT_TRUE(session->entityMemory().candidates().isEmpty());
}

// A preflight can fail by throwing at once or through its future, and both must end the same way:
// a failure without a start event and without running the tool. The message of a ToolStateError is
// shown as it is; another exception gets the prefix 操作预检失败：.
TEST_F(LocalRoutesTest, PreflightFailuresEndTheCallBeforeItStarts) {
  auto tool = addTool("zoom_to");
  struct Case {
    std::function<QFuture<ToolPreflight>()> preflight;
    bool emitDone;
    QStringList lines;
  };
  const QList<Case> cases = {
      {[]() -> QFuture<ToolPreflight> { throw ToolStateError(QStringLiteral("图层已被锁定。")); },
       true,
       {"Finished:local_shortcut_0:failure:图层已被锁定。", "Done"}},
      {[] {
         return QtFuture::makeExceptionalFuture<ToolPreflight>(
             std::make_exception_ptr(ToolStateError(QStringLiteral("没有这个图层。"))));
       },
       false,
       {"Finished:local_shortcut_0:failure:没有这个图层。"}},
      {[]() -> QFuture<ToolPreflight> { throw std::runtime_error("参数无法判断"); },
       true,
       {"Finished:local_shortcut_0:failure:操作预检失败：参数无法判断", "Done"}},
  };
  for (const Case& c : cases) {
    // Holding `c` by reference works because it refers to an element of `cases`, which outlives
    // the loop, and the next round replaces the handler before its run.
    tool->onPreflight = [&c](const Json&, const ToolContext&) { return c.preflight(); };
    AgentLocalShortcutOptions options;
    options.emitDone = c.emitDone;
    auto r = local(AgentCommandShortcut{"zoom_to", Json::object(), {}, {}}, options);
    EXPECT_EQ(r->lines(), c.lines);
    const auto finished = r->all<AgentToolFinished>();
    ASSERT_EQ(finished.size(), 1);
    // A failed preflight leaves no data and no artifact references that a reader of the result
    // could take for output.
    EXPECT_EQ(finished[0]->result->data, Json::object());
    EXPECT_TRUE(finished[0]->result->artifactRefs.isEmpty());
  }
  EXPECT_TRUE(tool->executed.isEmpty());
}

// Declining has to be silent, because the caller then passes the same request to the tool loop,
// and an event already sent would show a call that did not run here.
TEST_F(LocalRoutesTest, CallsNeedingApprovalOrDestructiveRunNothingHere) {
  auto tool = addTool("zoom_to");
  const AgentCommandShortcut call{"zoom_to", Json{{"layer_id", "L1"}}, {}, {}};
  tool->isDestructive = true;
  EXPECT_TRUE(local(call)->events.isEmpty());
  // A destructive tool is turned away before its preflight, so not even that runs.
  EXPECT_EQ(tool->preflights, 0);

  tool->isDestructive = false;
  tool->onPreflight = [](const Json& args, const ToolContext&) {
    return QtFuture::makeReadyFuture(approvalPreflight(args));
  };
  EXPECT_TRUE(local(call)->events.isEmpty());
  EXPECT_TRUE(local(AgentCommandShortcut{"no_such_tool", {}, {}, {}})->events.isEmpty());
  EXPECT_TRUE(tool->executed.isEmpty());
  // Needing approval is a reason to decline, not to ask: the question is left to the tool loop.
  EXPECT_TRUE(approvals.isEmpty());
}

TEST_F(LocalRoutesTest, AStopEndsTheCallWithTheCancellationOutcome) {
  auto tool = addTool("zoom_to");
  const AgentCommandShortcut call{"zoom_to", Json::object(), {}, {}};
  // Stopped after the start: the tool's own result is still reported, then the outcome.
  tool->onExecute = [this](const Json&, const ToolContext&) {
    // The cancellation arrives while the tool is working and its result is ready at once, so the
    // result is reported first and the run then ends as partial with the reference the tool
    // produced.
    controller.cancel();
    return QtFuture::makeReadyFuture(
        ToolResult::success(QStringLiteral("已缩放"), Json::object(), {}, {"ref:z"}));
  };
  auto r = local(call);
  EXPECT_EQ(r->lines(), QStringList({"Started:local_shortcut_0:zoom_to:{}",
                                     "Finished:local_shortcut_0:success:已缩放", "Cancelling",
                                     "Partial:ref:z"}));

  // Stopped before: nothing runs.
  tool->executed.clear();
  // The list is shared with the first half; emptied of ref:z, it gives the plain cancelled outcome
  // instead of the partial one. The controller is still cancelled from before.
  artifacts->clear();
  r = local(call);
  EXPECT_EQ(r->lines(), QStringList({"Cancelling", "Cancelled"}));
  EXPECT_TRUE(tool->executed.isEmpty());
}

TEST_F(LocalRoutesTest, AStopDuringThePreflightEndsTheCall) {
  auto tool = addTool("zoom_to");
  // Left unfinished while the stop arrives, so the route can end only by noticing the token and
  // not by waiting for the preflight.
  QPromise<ToolPreflight> never;
  tool->onPreflight = [&](const Json&, const ToolContext&) {
    never.start();
    return never.future();
  };
  // Called directly because `local` waits for the end, and the stop has to come in between.
  auto r = record(runner()._runLocalShortcut(AgentCommandShortcut{"zoom_to", {}, {}, {}}, &map,
                                             session, controller.token(), artifacts, {}));
  // Without this wait the stop could come before the preflight began. The events would be the
  // same, and the test would no longer cover a stop in the middle of it.
  ASSERT_TRUE(waitFor([&] { return tool->preflights == 1; }));
  controller.cancel();
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(r->lines(), QStringList({"Cancelling", "Cancelled"}));
  // Finished by hand once the run is over, so the promise does not go out of scope still open.
  never.finish();
}

TEST_F(LocalRoutesTest, ALocalCallNeedingApprovalGoesToTheToolLoop) {
  map.addLayer("L1", "道路");
  auto zoom = addTool("zoom_to");
  zoom->onPreflight = [](const Json& args, const ToolContext&) {
    return QtFuture::makeReadyFuture(approvalPreflight(args));
  };
  // The model asks for the call that the local route declined and then words the answer, which
  // makes the two requests counted below.
  model.script = {callsAnswer({toolCall("c1", "zoom_to", Json{{"layer_id", "L1"}})}),
                  textAnswer("已缩放")};
  auto r = run({LlmMessage::user("缩放到道路")});
  // The id c1 comes from the model's call; a local run would show local_shortcut_0.
  EXPECT_EQ(r->lines(), QStringList({R"(Started:c1:zoom_to:{"layer_id":"L1"})",
                                     "Finished:c1:success:已完成", "Text:已缩放", "Done"}));
  EXPECT_EQ(approvals.size(), 1);
  EXPECT_EQ(model.requests.size(), 2);
  EXPECT_EQ(zoom->preflights, 2);  // the local route's, then the tool loop's
}

// The apology makes the runner try the request again as a direct map operation. That local call
// needs approval and is declined, so the run closes after the retry notice without running
// zoom_to, asking the user or answering a second time.
TEST_F(LocalRoutesTest, ARetryAfterAnApologyThatNeedsApprovalEndsWithTheAnswer) {
  map.addLayer("L1", "道路");
  auto zoom = addTool("zoom_to");
  zoom->onPreflight = [](const Json& args, const ToolContext&) {
    return QtFuture::makeReadyFuture(approvalPreflight(args));
  };
  const QString apology = QStringLiteral("抱歉，我没有实际执行该操作。");
  model.script = {textAnswer(apology)};
  mapOpen = false;  // no local route before the model; the map opens once it has answered
  model.onRequest = [&](int) { mapOpen = true; };
  auto r = record(runner().runForSession({LlmMessage::user("缩放到道路")}, controller.token(),
                                         LlmModel{}, session));
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(r->lines(),
            QStringList({"Text:" + apology, "Retry:1:正在改为直接执行地图操作", "Done"}));
  EXPECT_TRUE(zoom->executed.isEmpty());
  EXPECT_TRUE(approvals.isEmpty());
}

// ---- the model's classification ----

QString goldenPath(const char* name) {
  return QDir(QStringLiteral(TERRAKIT_AGENT_GOLDEN_DIR)).filePath(QString::fromUtf8(name));
}

QString readGolden(const char* name) {
  QFile file(goldenPath(name));
  // A file that cannot be opened marks the test as failed but does not stop it; the text read is
  // then empty, so the comparison fails as well.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  return QString::fromUtf8(file.readAll());
}

// A streamed answer whose text is `text`.
LoopbackStream answerStream(const QString& text) {
  // Two events in the shape of a chat completion stream: the first holds the whole text, the
  // second ends the answer with `stop`. The blank line after an event is what closes it in a
  // server-sent stream.
  const Json delta{{"choices", Json::array({Json{{"delta", Json{{"content", toStd(text)}}}}})}};
  const Json finish{
      {"choices", Json::array({Json{{"delta", Json::object()}, {"finish_reason", "stop"}}})}};
  LoopbackStream s;
  s.chunks = {"data: " + QByteArray::fromStdString(delta.dump()) + "\n\n",
              "data: " + QByteArray::fromStdString(finish.dump()) + "\n\n", "data: [DONE]\n\n"};
  return s;
}

// Replaces the scripted model with a real client talking to a server on this machine, so request
// bodies, streaming and HTTP failures are tested along with the classification.
class IntentRouteTest : public LocalRoutesTest {
protected:
  IntentRouteTest() {
    // Address and clock are filled in before the client is built with them.
    config.baseUrl = server.baseUrl();
    limits.clock = &clientClock;
    client =
        std::make_unique<LlmClient>([] { return std::optional<QString>("token-for-tests"); },
                                    [] { return QtFuture::makeReadyFuture(); }, &config, limits);
    // The prompt compared with the golden file is built from this map's snapshot, so a change to
    // these layers or base maps can call for a new golden file.
    map.addLayer("L1", "道路");
    map.addLayer("L2", "河流");
    map.addLayer("L3", "影像");
    map.picture.layers[1].visible = false;
    map.picture.layers[2].active = true;
    map.picture.baseMaps = {BaseMapInfo{"天地图影像", false}, BaseMapInfo{"天地图矢量", true}};
    for (const char* name :
         {"set_basemap", "set_layers_visibility", "zoom_to", "remove_layer", "list_layers"})
      tools[name] = addTool(name);
  }

  AgentRunner& realRunner() {
    if (!_real) {
      AgentRunnerHooks hooks;
      // No `modelStream` hook is set here, so requests go through the client passed to the
      // constructor.
      hooks.clock = &clock;
      hooks.mapStateProvider = [this]() -> AgentMapBridge* { return &map; };
      _real =
          std::make_unique<AgentRunner>(nullptr, nullptr, nullptr, client.get(), registry, hooks);
    }
    return *_real;
  }

  // The call the classification gives, as "tool args", or "none".
  QString classify(const QString& text, const AgentCancellationToken& token = {}) {
    auto pending = realRunner()._resolveLlmIntentShortcut(map, token, LlmModel{}, text);
    // `result()` blocks until the future is ready, so the future is brought to its end first. It
    // also rethrows a stored exception, which means that "none" proves a failure was turned into
    // an empty result.
    settle(pending);
    const auto call = pending.result();
    if (!call) return QStringLiteral("none");
    return call->toolName + u' ' + QString::fromStdString(call->arguments.dump());
  }

  LoopbackHttpServer server;
  MsgApiConfig config;
  LlmClientLimits limits;
  // Separate from the runner's clock, so moving one does not affect the other.
  ManualClock clientClock;
  std::unique_ptr<LlmClient> client;
  // Kept by name so that a test can change one tool, as the destructive case does.
  QHash<QString, std::shared_ptr<FakeTool>> tools;

private:
  // Declared after `client` and therefore destroyed before it, since it holds a bare pointer to
  // the client.
  std::unique_ptr<AgentRunner> _real;
};

TEST_F(IntentRouteTest, TheRequestIsOneShortCallWithoutTools) {
  EXPECT_EQ(AgentRunner::_buildIntentRouterPrompt(map.snapshot()),
            readGolden("intent_router_prompt.golden.txt"));

  server.routeStream("/ai/chat/completions", answerStream("unknown"));
  EXPECT_EQ(classify("把那个弄一下"), "none");
  ASSERT_EQ(server.requests().size(), 1);
  const Json body = MivoCodec::decodeMap(server.requests()[0].body);
  // The missing `tools` key sets this request apart from one of the tool loop, which the last test
  // recognises by that key.
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body.at("temperature"), 0.0);
  EXPECT_EQ(body.at("max_tokens"), 400);
  const Json& messages = body.at("messages");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].at("role"), "system");
  // The text sent is compared as well as the text built above, so a prompt altered on its way into
  // the request is noticed.
  EXPECT_EQ(fromStd(messages[0].at("content").get<std::string>()),
            readGolden("intent_router_prompt.golden.txt"));
  EXPECT_EQ(messages[1].at("role"), "user");
  EXPECT_EQ(messages[1].at("content"), "把那个弄一下");

  // A map without layers and base maps is not asked about.
  map.picture.layers.clear();
  map.picture.baseMaps.clear();
  EXPECT_EQ(classify("把那个弄一下"), "none");
  // The count has not moved, so the last "none" came without a request.
  EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(IntentRouteTest, OnlyOneConfidentHarmlessAnswerBecomesACall) {
  // A fenced answer is accepted, and 影像 is resolved to the full name 天地图影像. The range 3 becomes
  // the ids of the first three layers. Two intents at once, plain text, a removal even at 0.97 and
  // an answer that wants confirmation give no call.
  const QList<QPair<const char*, const char*>> cases = {
      {"```json\n{\"intent\":\"toggleBasemap\",\"target\":{\"type\":\"baseMap\",\"value\":"
       "\"影像\"},\"confidence\":0.9}\n```",
       R"(set_basemap {"name":"天地图影像","visible":true})"},
      {"{\"intent\":\"setLayersVisibility\",\"target\":{\"type\":\"layerRange\",\"value\":3},"
       "\"confidence\":0.92}",
       R"(set_layers_visibility {"layer_ids":["L1","L2","L3"],"visible":false})"},
      {"[{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.9},{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerName\","
       "\"value\":\"河流\"},\"confidence\":0.9}]",
       "none"},
      {"unknown", "none"},
      {"{\"intent\":\"removeLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.97}",
       "none"},
      {"{\"intent\":\"zoomToLayer\",\"target\":{\"type\":\"layerName\",\"value\":\"道路\"},"
       "\"confidence\":0.9,\"requires_confirmation\":true}",
       "none"},
  };
  for (const auto& [answer, call] : cases) {
    // Set anew for each case, so every classification meets its own answer.
    server.routeStream("/ai/chat/completions", answerStream(QString::fromUtf8(answer)));
    EXPECT_EQ(classify("处理一下"), QString::fromUtf8(call)) << answer;
  }

  // A call its tool judges destructive is not made here.
  tools["zoom_to"]->isDestructive = true;
  server.routeStream("/ai/chat/completions",
                     answerStream(R"({"intent":"zoomToLayer","target":{"type":"layerName",)"
                                  R"("value":"道路"},"confidence":0.9})"));
  EXPECT_EQ(classify("处理一下"), "none");
}

TEST_F(IntentRouteTest, FailuresAndStopsGiveNone) {
  LoopbackRoute refused;
  // A server error must not surface as an exception: the classification is an extra step, and the
  // run has to be able to go on without it.
  refused.status = 500;
  refused.body = R"({"message":"服务繁忙"})";
  server.route("/ai/chat/completions", refused);
  EXPECT_EQ(classify("处理一下"), "none");

  // Stopped while the answer streams: the request is left.
  LoopbackStream stalled = answerStream(R"({"intent":"countLayers","confidence":0.9})");
  // The one chunk kept already holds a complete, valid intent. Without the end of the stream it
  // must still not become a call once the stop arrives.
  stalled.chunks = {stalled.chunks.first()};
  stalled.end = LoopbackStream::End::stall;
  server.routeStream("/ai/chat/completions", stalled);
  // Taken after the refused request, so the checks below count from here.
  const int before = int(server.requests().size());
  auto pending = realRunner()._resolveLlmIntentShortcut(map, controller.token(), LlmModel{},
                                                        QStringLiteral("处理一下"));
  // The stop has to come once the request is on its way; cancelled sooner, this would repeat the
  // case further down.
  ASSERT_TRUE(waitFor([&] { return int(server.requests().size()) > before; }));
  controller.cancel();
  settle(pending);
  EXPECT_FALSE(pending.result());

  // Stopped before: nothing is asked.
  EXPECT_EQ(classify("处理一下", controller.token()), "none");
  // The one extra request is the stalled one; the token cancelled beforehand added none.
  EXPECT_EQ(int(server.requests().size()), before + 1);
}

TEST_F(IntentRouteTest, TheRunGoesOnWithTheClassifiedCallOrTheToolLoop) {
  // Worded so that no local rule resolves it, which is what brings the classification into play.
  const QString request = QStringLiteral("显示一下刚才说的那个东西");
  server.routeStream("/ai/chat/completions",
                     answerStream(R"({"intent":"toggleBasemap","target":{"type":"baseMap",)"
                                  R"("value":"影像","visible":true},"confidence":0.95})"));
  auto r = record(realRunner().runForSession({LlmMessage::user(request)}, controller.token(),
                                             LlmModel{}, session));
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  EXPECT_EQ(
      r->lines(),
      QStringList({R"(Started:local_shortcut_0:set_basemap:{"name":"天地图影像","visible":true})",
                   "Finished:local_shortcut_0:success:已完成", "Text:已完成", "Done"}));
  // The classification is the whole exchange with the model; the answer shown is the tool's
  // summary.
  EXPECT_EQ(server.requests().size(), 1);

  // An unclear answer: the same request goes on to the tool loop.
  server.routeStream("/ai/chat/completions", answerStream("unknown"));
  r = record(realRunner().runForSession({LlmMessage::user(request)}, controller.token(), LlmModel{},
                                        session));
  ASSERT_TRUE(waitFor([&] { return r->done; }));
  // The server gives the same reply to both requests: as a classification it yields no call, and
  // as the tool loop's answer it is shown to the user.
  EXPECT_EQ(r->lines(), QStringList({"Text:unknown", "Done"}));
  // One request from the first run, then the second run's classification and its tool loop: 1 + 2
  // = 3, with the tool loop's at index 2.
  ASSERT_EQ(server.requests().size(), 3);
  EXPECT_TRUE(MivoCodec::decodeMap(server.requests()[2].body).contains("tools"));
}

}  // namespace
