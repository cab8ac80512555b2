// The assistant driven through the chat panel as a surveyor types, on a real map holding twelve
// parcels of a shapefile in EPSG:4527, with the model's turns scripted: its statistics and SQL
// answers agree with the status bar and GDAL's area in the layer's CRS, requests that name more
// than a shortcut does reach the model, places the offline gazetteer knows are flown to without
// any service, the cards say what will change, a repair names what its check found, and the
// bubbles and titles show what the user typed and nothing of the runner's memory.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_session_state.h"
#include "features/agent_tools/agent_tools.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/ai_chat_routes.h"
#include "features/ai_chat/chat_history.h"
#include "features/attributes/forestry_dict_store.h"
#include "features/map/map_stats.h"
#include "features/map/parts/map_render_part.h"
#include "features/map_ops/agent_bridge_part.h"
#include "screen/open/map_opening.h"
#include "support/area_oracle.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/parcel_grid.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using test::callsAnswer;
using test::textAnswer;
using test::toolCall;

constexpr double kM2PerMu = 666.6666666667;

class NoDictStore : public ForestryDictStore {
public:
  std::optional<DictMeta> resolve(const QString&) override { return std::nullopt; }
};

LlmModel textModel() {
  LlmModel m;
  m.id = QStringLiteral("text");
  m.label = QStringLiteral("text");
  return m;
}

class AssistantAnswers : public test::MapViewFixture, protected test::ChatPanelEnv {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    provideAgentTools();
    ForestryDictStore::setInstance(&dict);
    MapPreferences::instance().setAreaModePreference(-1);
    const QString path = dir.file(QStringLiteral("地块.shp"));
    std::string error;
    ASSERT_TRUE(test::writeSurveyParcels(path, &error)) << error;
    reference = test::readReference(path, 0);
    const QFuture<bool> loaded = loadVectorLayer(state(), path);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(loaded.result());
    layer = state().layers().first()->layer();
    ASSERT_TRUE(layer && layer->data && layer->data->featureCount == 12);
  }
  void TearDown() override {
    _panel.reset();
    waitForStores();
    for (const PathGrant& g : QList<PathGrant>(AgentFsConfig::instance().grants()))
      if (g.root.startsWith(AgentFsConfig::normalizePath(dir.path())))
        AgentFsConfig::instance().removeDir(g.root);
    MapPreferences::instance().setAreaModePreference(-1);
    MapPreferences::instance().applyRecommendedAreaMode(0);
    ForestryDictStore::setInstance(nullptr);
    MapViewFixture::TearDown();
  }

  AiChatPanelState& panel() {
    if (!_panel) {
      auth.signIn("用户", "13800000000");
      AiChatPanelDeps deps = panelDeps();
      AgentMapBridge* bridge = &state().agentBridge();
      deps.runnerHooks.clock = deps.clock;
      deps.runnerHooks.modelStream = scripted.factory();
      deps.runnerHooks.mapStateProvider = [bridge] { return bridge; };
      deps.mapProvider = [bridge] { return bridge; };
      deps.fetchModels = [] { return QtFuture::makeReadyFuture(QList<LlmModel>{textModel()}); };
      if (verifiers.postEdit) deps.runnerHooks.verifiers = verifiers;
      if (withRoutes) installAiChatRoutes(deps, routeServices);
      _panel = std::make_unique<AiChatPanelState>(std::move(deps));
      _panel->initState();
      EXPECT_TRUE(test::waitFor([&] { return _panel->usesServerModels(); }));
    }
    return *_panel;
  }

  // Sends `text`, answers every card with `allow` (recording the cards), and waits for the end.
  void exchange(const QString& text, bool allow = true) {
    AiChatPanelState& p = panel();
    p.setInputText(text);
    p.send();
    ASSERT_TRUE(test::waitFor([&] {
      if (p.pendingApproval() && !p.pendingApproval()->answer.future().isFinished()) {
        cards << p.pendingApproval()->request.preflight;
        p._resolveApproval(allow ? ApprovalDecision::allowOnce : ApprovalDecision::deny);
      }
      return !p.isRunning() && !p.messages().last().pending();
    }));
  }
  const ChatMessage& reply() { return panel().messages().last(); }
  // The result the model was sent for the newest tool step.
  Json lastToolResult() const {
    for (auto it = scripted.requests.crbegin(); it != scripted.requests.crend(); ++it)
      for (auto m = it->messages.crbegin(); m != it->messages.crend(); ++m)
        if (m->role == QStringLiteral("tool")) return Json::parse(m->content.toStdString());
    return Json();
  }
  QString id() const { return layer->id; }

  QList<int> featuresWith(const QString& field, const QString& value) const {
    QList<int> out;
    for (int i = 0; i < 12; ++i)
      if (layer->data->attrsAt(i)->value(field) == value) out << i;
    return out;
  }
  double planarOracle(const QList<int>& indices) const {
    double total = 0;
    for (int i : indices) {
      const int fid = layer->data->attrsAt(i)->value(QStringLiteral("XBH")).mid(3).toInt() - 1;
      total += reference[size_t(fid)].area;
    }
    return total;
  }
  double statusBarPlanar(const QList<int>& indices) {
    state().selection().selectFeatures(layer, indices, indices.value(0));
    state().render()._pushStats();
    return bus.stats.value().planarAreaM2.value_or(-1);
  }

  NoDictStore dict;
  test::ScriptedModel scripted;
  std::vector<test::ReferenceFeature> reference;
  std::shared_ptr<MapLayer> layer;
  QList<ToolPreflight> cards;
  bool withRoutes = false;
  AiChatRouteServices routeServices;
  AgentVerifierHooks verifiers;

private:
  std::unique_ptr<AiChatPanelState> _panel;
};

// S7: before, every group 0.080 % low (UTM) and no basis named; after, the status bar's figure.
TEST_F(AssistantAnswers, LandClassSummaryInMuMatchesTheStatusBarAndGdal) {
  scripted.script = {
      callsAnswer({toolCall("c1", "group_summary",
                            {{"layer_id", id().toStdString()}, {"group_fields", {"地类"}}})}),
      textAnswer("已按地类汇总。")};
  exchange(QStringLiteral("按地类统计地块面积，单位亩"));
  ASSERT_EQ(reply().tools().size(), 1);
  const ToolTrace& step = reply().tools().first();
  EXPECT_EQ(step.ok, true);
  EXPECT_TRUE(step.summary.contains(QStringLiteral("面积口径：EPSG:4527 投影平面面积")))
      << step.summary.toStdString();
  EXPECT_TRUE(step.summary.contains(QStringLiteral("合计 4333.50 亩")))
      << step.summary.toStdString();
  const Json result = lastToolResult();
  const Json& rows = result.at("data").at("rows");
  ASSERT_EQ(rows.size(), 3u) << result.dump();
  for (const Json& row : rows) {
    const QList<int> members = featuresWith(
        QStringLiteral("地类"), QString::fromStdString(row.at("地类").get<std::string>()));
    const double mu = row.at("area_mu").get<double>();
    EXPECT_NEAR(mu * kM2PerMu, planarOracle(members), 1e-3);
    EXPECT_NEAR(mu * kM2PerMu, statusBarPlanar(members), 1e-3);
  }
}

// S8: before, ST_Area(geom) in square degrees and 面积 as the text "7868.0"; after, the listing's
// metric form gives the status bar's area and 面积 is a number.
TEST_F(AssistantAnswers, TheListedMetricSqlGivesTheStatusBarsArea) {
  scripted.script = {callsAnswer({toolCall("c1", "sql_list_tables", Json::object())})};
  scripted.onRequest = [this](int index) {
    if (index != 1) return;
    const Json listed = lastToolResult().at("data").at("tables").at(0);
    const std::string sql = "SELECT XBH, 面积, " + listed.at("metric_area_sql").get<std::string>() +
                            " AS a FROM " + listed.at("table").get<std::string>() + " ORDER BY XBH";
    scripted.script = {callsAnswer({toolCall("c2", "sql_query", {{"sql", sql}})}),
                       textAnswer("查询完成。")};
  };
  exchange(QStringLiteral("用 SQL 查询每个地块的面积"));
  const Json result = lastToolResult();
  const Json& rows = result.at("data").at("rows");
  ASSERT_EQ(rows.size(), 12u) << result.dump();
  for (const Json& row : rows) {
    const QList<int> one = featuresWith(QStringLiteral("XBH"),
                                        QString::fromStdString(row.at("XBH").get<std::string>()));
    EXPECT_TRUE(row.at("面积").is_number()) << row.dump();
    EXPECT_NEAR(row.at("a").get<double>(), planarOracle(one), 1e-3);
    EXPECT_NEAR(row.at("a").get<double>(), statusBarPlanar(one), 1e-3);
  }
}

// S4b: before, "已将该图层设为当前活动图层。" and nothing selected; after, the model is asked.
TEST_F(AssistantAnswers, ARequestThatNamesMoreThanAShortcutReachesTheModel) {
  scripted.script = {textAnswer("好的，我来选择前三个要素。")};
  const std::optional<QString> activeBefore = state().agentBridge().snapshot().activeLayerId;
  exchange(QStringLiteral("选中地块图层的前三个要素"));
  EXPECT_EQ(scripted.requests.size(), 1);
  EXPECT_FALSE(reply().content().contains(QStringLiteral("活动图层")));
  EXPECT_EQ(state().agentBridge().snapshot().activeLayerId, activeBefore);

  // The plain shortcut still runs without the model.
  exchange(QStringLiteral("隐藏地块图层"));
  EXPECT_EQ(scripted.requests.size(), 1);
  EXPECT_FALSE(state().agentBridge().snapshot().layers.first().visible);
}

// S3/S24: before, 「打开第2个」 after a listed scan went to the model as an ordinary turn; after,
// the file the scan listed second opens on the map and the model is not asked.
TEST_F(AssistantAnswers, OpeningTheSecondScannedFileNeverAsksTheModel) {
  const QString folder = dir.file(QStringLiteral("数据"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The user picked the folder, as before a scan.
  AgentFsConfig::instance().grantOpenedPath(folder, PathGrantSource::userPicker);
  for (const char* name : {"甲.geojson", "乙.geojson"}) {
    QFile file(folder + QLatin1Char('/') + QString::fromUtf8(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
               R"("geometry":{"type":"Point","coordinates":[120.1,30.2]}}]})");
  }
  scripted.script = {callsAnswer({toolCall("s1", "scan_gis_files",
                                           {{"dir", folder.toStdString()}, {"recursive", false}})}),
                     textAnswer("找到 2 个文件。")};
  exchange(QStringLiteral("扫描数据文件夹里的GIS文件"));
  const Json listed = lastToolResult().at("data").at("files");
  ASSERT_EQ(listed.size(), 2u) << listed.dump();
  const QString second =
      QFileInfo(QString::fromStdString(listed.at(1).at("path").get<std::string>()))
          .completeBaseName();
  const qsizetype asked = scripted.requests.size();

  exchange(QStringLiteral("打开第2个"));
  EXPECT_EQ(scripted.requests.size(), asked);
  ASSERT_EQ(reply().tools().size(), 1) << reply().content().toStdString();
  EXPECT_EQ(reply().tools().first().name, QStringLiteral("open_file"));
  EXPECT_EQ(reply().tools().first().ok, true) << reply().tools().first().summary.toStdString();
  const MapSnapshot shown = state().agentBridge().snapshot();
  ASSERT_EQ(shown.layers.size(), 2);
  QStringList names;
  for (const LayerSummary& l : shown.layers) names << l.name;
  EXPECT_TRUE(names.join('|').contains(second)) << names.join('|').toStdString();
}

// S14: before, a service-side web search; after, the locate tool on the offline gazetteer.
TEST_F(AssistantAnswers, APlaceTheGazetteerKnowsIsLocatedWithoutAnyService) {
  withRoutes = true;
  int serviceCalls = 0;
  routeServices.llm = nullptr;
  routeServices.map = [this]() -> AgentMapBridge* { return &state().agentBridge(); };
  routeServices.applyTraces = [&serviceCalls](QList<LlmToolTraceEntry>,
                                              QString) -> Task<QStringList> {
    ++serviceCalls;
    co_return QStringList();
  };
  exchange(QStringLiteral("定位到杭州市"));
  EXPECT_EQ(scripted.requests.size(), 0);
  EXPECT_EQ(serviceCalls, 0);
  ASSERT_EQ(reply().tools().size(), 1);
  EXPECT_EQ(reply().tools().first().name, QStringLiteral("locate_place"));
  EXPECT_EQ(reply().content(), QStringLiteral("已定位到「杭州市」。"));
}

// Cards: before, "数量：1 项" without the feature, 12 items for a one-feature undo and only the
// path of a write; after, the features, the one restored value and the text itself.
TEST_F(AssistantAnswers, CardsSayExactlyWhatWillChange) {
  const Json del{{"layer_id", id().toStdString()}, {"feature_indices", {2}}};
  scripted.script = {callsAnswer({toolCall("d1", "delete_features", del)}),
                     textAnswer("已取消删除。")};
  exchange(QStringLiteral("删除第3个地块"), false);
  ASSERT_EQ(cards.size(), 1);
  const QString xbh = layer->data->attrsAt(2)->value(QStringLiteral("XBH"));
  EXPECT_TRUE(cards.last().details.contains(QStringLiteral("将删除：序号 2（XBH=%1）").arg(xbh)))
      << cards.last().details.join('|').toStdString();
  EXPECT_EQ(layer->data->featureCount, 12);

  scripted.script = {callsAnswer({toolCall("e1", "edit_attributes",
                                           {{"layer_id", id().toStdString()},
                                            {"field", "权属人"},
                                            {"value", "王五"},
                                            {"feature_indices", {2}}})}),
                     textAnswer("已修改。")};
  exchange(QStringLiteral("把第3个地块的权属人改成王五"));
  const QString owner = test::parcelOwner(xbh.mid(3).toInt() - 1).c_str();
  scripted.script = {callsAnswer({toolCall("u1", "undo_agent_edit", Json::object())}),
                     textAnswer("已撤销。")};
  cards.clear();
  exchange(QStringLiteral("撤销刚才的修改"));
  ASSERT_EQ(cards.size(), 1);
  ASSERT_TRUE(cards.last().target && cards.last().target->count);
  EXPECT_EQ(*cards.last().target->count, 1);
  EXPECT_EQ(cards.last().details,
            QStringList{QStringLiteral("序号 2（XBH=%1）：权属人 王五 → %2").arg(xbh, owner)});
  EXPECT_EQ(layer->data->attrsAt(2)->value(QStringLiteral("权属人")), owner);

  const QString report = dir.file(QStringLiteral("报告.md"));
  scripted.script = {callsAnswer({toolCall("w1", "write_file",
                                           {{"path", report.toStdString()},
                                            {"content", "# 面积报告\n合计 4333.50 亩\n"}})}),
                     textAnswer("已取消。")};
  cards.clear();
  exchange(QStringLiteral("把报告写入文件"), false);
  ASSERT_EQ(cards.size(), 1);
  EXPECT_TRUE(cards.last().details.contains(QStringLiteral("│ # 面积报告")))
      << cards.last().details.join('|').toStdString();
  EXPECT_TRUE(cards.last().details.contains(QStringLiteral("│ 合计 4333.50 亩")));
}

// S12: before, "已修复重叠：要素数 4 → 5。" while the check found new spikes; after, the step's
// summary names them.
TEST_F(AssistantAnswers, ARepairNamesTheFaultsItsCheckFound) {
  int checks = 0;
  // The layer is clean before the repair; the check after it finds two spikes.
  verifiers.postEdit = [&checks](AgentMapBridge&, const QString&, const MapSnapshot&) {
    ++checks;
    Json check = checks == 1
                     ? Json{{"ok", true}, {"note", "编辑后检查：未发现拓扑问题。"}}
                     : Json{{"ok", false}, {"overlaps", 0},
                            {"gaps", 0},   {"spikes", 2},
                            {"kinks", 0},  {"note", "编辑后检查发现该图层存在上述拓扑问题。"}};
    return QtFuture::makeReadyFuture(std::optional<Json>(check));
  };
  scripted.script = {
      callsAnswer({toolCall("f1", "fix_topology",
                            {{"layer_id", id().toStdString()}, {"type", "overlaps"}})}),
      textAnswer("修复完成。")};
  exchange(QStringLiteral("修复地块图层的拓扑重叠"));
  ASSERT_EQ(reply().tools().size(), 1);
  const ToolTrace& step = reply().tools().first();
  EXPECT_TRUE(step.summary.startsWith(QStringLiteral("已修复重叠：")))
      << step.summary.toStdString();
  EXPECT_TRUE(step.summary.contains(
      QStringLiteral("编辑后检查发现本次修改新增问题：突刺/细长条 2 处（修改前 0 处）")))
      << step.summary.toStdString();
  EXPECT_EQ(checks, 2);
}

// Titles and memory lines: before, 「新对话」 after 20 turns and a raw memory line in a bubble.
TEST_F(AssistantAnswers, TheTitleIsTheFirstRequestAndMemoryLinesNeverShow) {
  scripted.script = {textAnswer(
      "找到 2 个文件。\nAGENT_MEMORY_JSON: {\"type\":\"file_candidates\",\"files\":[]}\n请选择。")};
  for (int i = 0; i < 20; ++i) exchange(QStringLiteral("第%1个问题：地块面积是多少").arg(i + 1));
  ASSERT_TRUE(test::waitFor([&] {
    return !panel().history().isEmpty() &&
           panel().history().first().messages().size() == panel().messages().size();
  }));
  EXPECT_EQ(panel().history().first().title(), QStringLiteral("第1个问题：地块面积是多少"));
  EXPECT_EQ(shownAssistantText(reply().content()), QStringLiteral("找到 2 个文件。\n请选择。"));
}

}  // namespace
}  // namespace terrakit
