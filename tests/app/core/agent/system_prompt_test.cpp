/*
 * Checks the text the model is given about its task and the current state: the whole system
 * prompt, the map snapshot inside it and the short state reminder. Prompt parts that come from
 * elsewhere are installed globally through AgentPromptSources, so a test that builds a prompt or a
 * reminder first puts its own sources in place for its scope. Full prompts are compared with
 * stored golden files, while smaller tests pin the fixed sections, the key order and the cuts made
 * to long lists. The fixture map, tables and codebook are shared, so changing one of them changes
 * the expected text in several tests.
 */
#include "core/agent/system_prompt.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/context_budget.h"
#include "core/agent/map_snapshot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Hands out whatever the test has put in snap, so a test can change the map between two calls.
struct FakeMap : AgentMapBridge {
  MapSnapshot snap;
  MapSnapshot snapshot() override { return snap; }
};

// Installs prompt sources for one test and puts the previous ones back.
class ScopedPromptSources {
public:
  // The initializer list runs before the body, so the old sources are saved before the new ones
  // replace them.
  explicit ScopedPromptSources(AgentPromptSources sources)
      : _previous(AgentPromptSources::current()) {
    AgentPromptSources::install(std::move(sources));
  }
  ~ScopedPromptSources() { AgentPromptSources::install(_previous); }

private:
  // A copy, because the installed sources are replaced while the object lives.
  AgentPromptSources _previous;
};

// The digests have fixed wording, as they end up in the golden files; only the registered tables
// vary between tests.
AgentPromptSources fixtureSources(QList<Json> schemas) {
  AgentPromptSources s;
  s.forestryDictDigest = [] {
    return QStringLiteral("di_lei(地类)←DI_LEI/DL/DILEI；qi_yuan(起源)←QI_YUAN/QY；po_du(坡度级)");
  };
  s.workflowSkillDigest = [] {
    return QStringLiteral(
        "annual-change-qc(年度变化质检：核对变化图斑的口径与面积)；net-area("
        "净面积：扣除线状地物后的面积)");
  };
  // Captures the list by value, because the callable is used after this function has returned.
  s.headlessSchemas = [schemas](const AgentSessionState&) { return schemas; };
  return s;
}

// The count is a Json so that a test can also pass a text or a fraction, not just an integer.
Json table(const char* name, Json count) {
  Json j = Json::object();
  j["table"] = name;
  j["feature_count"] = std::move(count);
  j["columns"] = Json::array({"XB"});
  return j;
}

// Holds three codes: two for QI_YUAN across the project and one for DI_LEI on layer L1. This is
// where the "3 条" in the expected texts comes from.
AgentSessionState sessionWithCodebook() {
  AgentSessionState session(QStringLiteral("s1"));
  session.setCodebook(ProjectCodebook({{"QI_YUAN", {{"1", "天然"}, {"2", "人工"}}}},
                                      {{"L1", {{"DI_LEI", {{"111", "乔木林地"}}}}}}));
  return session;
}

// Two layers that differ in type, reference system and opacity; L1 is active and has features 3
// and 7 selected. Both the map golden file and the reminder test depend on these values.
MapSnapshot fixtureMap() {
  MapSnapshot m;
  LayerSummary a;
  a.id = "L1";
  a.name = "小班";
  a.geometryType = "Polygon";
  a.featureCount = 120;
  a.epsg = 4490;
  a.fieldNames = {"XB", "DI_LEI", "QI_YUAN", "MJ"};
  a.color = "#3A7BD5";
  a.boundsWgs84 = BoundsWgs84{100.5, 25.0, 101.25, 25.5};
  a.active = true;
  a.selected = true;
  LayerSummary b;
  b.id = "L2";
  b.name = "道路";
  b.geometryType = "LineString";
  b.featureCount = 8;
  b.epsg = 4326;
  b.fieldNames = {"NAME"};
  b.color = "#E05243";
  b.opacity = 0.8;
  m.layers = {a, b};
  m.viewport = ViewportInfo{100.875, 25.25, {100.5, 25.0, 101.25, 25.5}};
  m.selection = SelectionInfo{"L1", {3, 7}, std::nullopt, BoundsWgs84{100.6, 25.1, 100.7, 25.2}};
  m.baseMaps = {BaseMapInfo{"天地图影像", true}};
  m.activeLayerId = QStringLiteral("L1");
  return m;
}

// The directory is a macro that the build must define, so the files are found whatever the working
// directory is.
QString goldenPath(const char* name) {
  return QDir(QStringLiteral(TERRAKIT_AGENT_GOLDEN_DIR)).filePath(QString::fromUtf8(name));
}

// Compares with the stored prompt; TERRAKIT_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const QString& actual, const char* name) {
  QFile file(goldenPath(name));
  // Only the presence of the variable counts, so setting it to 0 rewrites the file too. Nothing is
  // compared in that mode and the test passes.
  if (qEnvironmentVariableIsSet("TERRAKIT_UPDATE_GOLDEN")) {
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(actual.toUtf8());
    return;
  }
  // The assertion ends only this helper, not the calling test; here that is enough because the
  // call is the test's last step.
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  const QString expected = QString::fromUtf8(file.readAll());
  // Compared as std::string so that a failure prints readable text.
  EXPECT_EQ(actual.toStdString(), expected.toStdString()) << name;
}

// Gives the keys in the order of iteration, which comparing two objects would not necessarily
// check.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// This and the next text start with their own blank line, so the tests can join them directly when
// checking how a prompt ends.
const QString kNoMapSection = QStringLiteral(
    "\n\n【当前地图状态】尚未打开地图或地图不可用；但后台文件处理路线（查询/质检/转换）仍可用。");
const QString kBackgroundText = QStringLiteral(
    "\n\n【后台文件处理路线】默认走 open_file "
    "加载到地图的可视化路线。仅当用户明确给出文件路径、且意图是查询/统计/质检/"
    "转换而非在地图上查看时，才走后台路线（不上图）：元信息用 "
    "peek_datasource；统计/属性/空间分析先 sql_register_file 再 sql_query；拓扑问题计数用 "
    "detect_topology_file；重投影/换格式另存用 "
    "convert_vector_file。用户要定位/高亮/编辑/修复或要「看」结果时，必须改用 open_file 路线。");

}  // namespace

TEST(SystemPrompt, GoldenWithAMap) {
  ScopedPromptSources sources(fixtureSources({table("xb_2024", 3521)}));
  FakeMap map;
  map.snap = fixtureMap();
  const AgentSessionState session = sessionWithCodebook();
  expectGolden(_buildSystemPrompt(&map, session), "system_prompt_map.golden.txt");
}

TEST(SystemPrompt, GoldenWithoutAMap) {
  ScopedPromptSources sources(fixtureSources({}));
  expectGolden(_buildSystemPrompt(nullptr, AgentSessionState()), "system_prompt_no_map.golden.txt");
}

TEST(SystemPrompt, SectionsFourAndFiveWithoutStateAreTheFixedTexts) {
  // Sources made by default supply no digest and no tables, so what remains is the fixed wording.
  ScopedPromptSources sources(AgentPromptSources{});
  const QString prompt = _buildSystemPrompt(nullptr, AgentSessionState());
  EXPECT_TRUE(prompt.endsWith(kBackgroundText + kNoMapSection));
  EXPECT_TRUE(prompt.startsWith(QStringLiteral("你是 Terrakit，")));
  // The base rules run on without separators; the quoted examples keep their ASCII quotes.
  EXPECT_TRUE(prompt.contains(QStringLiteral(
      "询问代码表本身（\"有几种地类\"\"林种有哪些\"\"云南松代码是多少\"）属于字典知识")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("使用中文。【操作安全】")));
  // Empty digests leave their frames whole.
  EXPECT_TRUE(prompt.contains(QStringLiteral("←适配字段：\n\n用户提供项目/地方代码表文件时")));
  EXPECT_TRUE(prompt.contains(QStringLiteral("等关键环节：。\n\n【后台文件处理路线】")));
}

TEST(SystemPrompt, CodebookAndTableLinesFollowTheBackgroundText) {
  ScopedPromptSources sources(
      fixtureSources({table("a", 12), table("b", Json("?")), table("c", 1.5)}));
  const QString prompt = _buildSystemPrompt(nullptr, sessionWithCodebook());
  EXPECT_TRUE(prompt.endsWith(kBackgroundText +
                              QStringLiteral("\n当前会话已加载项目代码表 3 条，解释代码时优先使用。"
                                             "\n已注册的文件查询表：a(12)、b(?)、c(1.5)。") +
                              kNoMapSection));
}

TEST(SnapshotJsonForPrompt, KeysInOrderAndNothingCutForASmallMap) {
  MapSnapshot m = fixtureMap();
  // The three values set here are missing from the shared fixture; with them each optional section
  // appears once and the order of the keys can be checked whole.
  m.selectedLayerIds = {"L1", "L2"};
  m.backgroundColor = QStringLiteral("#FFFFFF");
  m.markers.push_back(MapSnapshot::markerJson("m1", 100.1, 25.1, "pin", std::nullopt));
  const Json j = _snapshotJsonForPrompt(m);
  EXPECT_EQ(keysOf(j),
            (std::vector<std::string>{"viewport", "baseMaps", "backgroundColor", "activeLayerId",
                                      "selectedLayerIds", "markers", "layers", "selection"}));
  EXPECT_EQ(j["layers"].size(), 2u);
  EXPECT_EQ(j["selection"], m.selection->toJson());

  MapSnapshot empty;
  // The list of layers is written even when empty, while the other sections disappear.
  EXPECT_EQ(_snapshotJsonForPrompt(empty).dump(), R"({"layers":[]})");
}

TEST(SnapshotJsonForPrompt, LongListsAreCutAndReported) {
  MapSnapshot m;
  // Fifteen layers against a limit of twelve, so the last three are dropped.
  for (int i = 0; i < 15; ++i) {
    LayerSummary l;
    l.id = QString::number(i);
    l.name = QStringLiteral("图层%1").arg(i);
    l.geometryType = "Polygon";
    m.layers.append(l);
  }
  SelectionInfo sel;
  sel.layerId = "0";
  // Indices are the even numbers from 0 to 98. Twenty are kept, so the last one at position 19 is
  // 19 * 2 = 38, which proves that the front of the list stays.
  for (int i = 0; i < 50; ++i) sel.featureIndices.append(i * 2);
  m.selection = sel;

  const Json j = _snapshotJsonForPrompt(m);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"layers", "selection", "truncations"}));
  ASSERT_EQ(j["layers"].size(), 12u);
  EXPECT_EQ(j["layers"][11], m.layers[11].toJson());
  ASSERT_EQ(j["selection"]["featureIndices"].size(), 20u);
  EXPECT_EQ(j["selection"]["featureIndices"][19], 38);
  // The count still tells the full size of the selection after the list was shortened.
  EXPECT_EQ(j["selection"]["featureCount"], 50);
  EXPECT_EQ(j["selection"]["layerId"], "0");

  // The references are not written out by hand. Running the budget on the same two lists gives the
  // expected ones, so the prompt must pass on the references the budget made.
  AgentContextInput input;
  for (const LayerSummary& l : m.layers) input.mapLayers.append(l.toJson());
  for (int i : sel.featureIndices) input.selection.append(Json(i));
  const AgentContextWindow w = AgentContextBudget{20000}.apply(input);
  Json expected = Json::array();
  expected.push_back({{"section", "layers"},
                      {"totalCount", 15},
                      {"includedCount", 12},
                      {"reference", toStd(w.mapLayers.truncation->reference)}});
  expected.push_back({{"section", "selection.featureIndices"},
                      {"totalCount", 50},
                      {"includedCount", 20},
                      {"reference", toStd(w.selection.truncation->reference)}});
  EXPECT_EQ(j["truncations"], expected);
  EXPECT_TRUE(w.mapLayers.truncation->reference.startsWith("context://map-layers/"));
  EXPECT_TRUE(w.selection.truncation->reference.startsWith("context://selection/"));
}

TEST(SnapshotJsonForPrompt, LayersBeyondTheBudgetAreCutByCharacters) {
  MapSnapshot m;
  // Five layers are fewer than the twelve kept in the test above, so only their size can cause the
  // cut.
  for (int i = 0; i < 5; ++i) {
    LayerSummary l;
    l.id = QString::number(i);
    l.fieldNames = QStringList(700, QStringLiteral("FIELD_%1").arg(i));  // ~8,400 characters each
    m.layers.append(l);
  }
  const Json j = _snapshotJsonForPrompt(m);
  EXPECT_EQ(j["layers"].size(), 2u);
  ASSERT_TRUE(j.contains("truncations"));
  // Index 0 is the entry for the layers, as this map has no selection to cut.
  EXPECT_EQ(j["truncations"][0]["includedCount"], 2);
  EXPECT_EQ(j["truncations"][0]["totalCount"], 5);
}

TEST(StateReminder, MapLinesOnlyWithAMap) {
  ScopedPromptSources sources(fixtureSources({table("xb_2024", 1), table("roads", 2)}));
  FakeMap map;
  map.snap = fixtureMap();
  // At least two layers must be selected for the line about several layers to appear.
  map.snap.selectedLayerIds = {"L1", "L2"};
  const AgentSessionState session = sessionWithCodebook();
  // Six are given and five are expected, so the reminder stops after the fifth.
  const QStringList artifacts = {"a1", "a2", "a3", "a4", "a5", "a6"};
  EXPECT_EQ(_buildStateReminder(&map, session, artifacts),
            QStringLiteral(
                "当前图层 2 个\n活动图层：小班（L1）\n多选图层 2 个\n选中要素 2 个（图层 L1）\n"
                "已注册后台查询表：xb_2024、roads\n已加载项目代码表 3 条\n"
                "本次已产出成果：a1、a2、a3、a4、a5"));

  // An active id that names no layer is given alone; one selected layer and no features say
  // nothing.
  map.snap.activeLayerId = QStringLiteral("gone");
  map.snap.selectedLayerIds = {"L1"};
  map.snap.selection.reset();
  EXPECT_EQ(_buildStateReminder(&map, AgentSessionState(), {}),
            QStringLiteral("当前图层 2 个\n活动图层：gone\n已注册后台查询表：xb_2024、roads"));

  // Hides the fixture's tables for the rest of the test. Locals are destroyed in reverse order, so
  // this one first puts the fixture back and then the outer one restores what was there before.
  ScopedPromptSources none(AgentPromptSources{});
  EXPECT_EQ(_buildStateReminder(nullptr, session, {"out.csv"}),
            QStringLiteral("已加载项目代码表 3 条\n本次已产出成果：out.csv"));
  // With nothing to report the result is an empty text, not a heading without lines.
  EXPECT_EQ(_buildStateReminder(nullptr, AgentSessionState(), {}), QString());
}
