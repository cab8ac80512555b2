/*
 * Checks how a user's wording about a layer becomes layer ids, or a Chinese message when it
 * cannot. Normalised name keys and match scores decide the resolver's outcome, and the same
 * messages then serve as the question asked before a removal. The choice among scored intent
 * candidates is checked separately. Expected ids such as L2 rely on the fixture map numbering its
 * layers from L1 in list order.
 */
#include "core/agent/intent/layer_target_resolver.h"
#include "core/agent/conversation_entity_memory.h"
#include "core/agent/intent/intent_resolution.h"
#include "core/agent/intent/removal_target_question.h"

#include "intent_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace terrakit;
using namespace terrakit::test;

namespace {

// A tie fills both ids and ambiguous: the rivals are listed, yet nothing counts as resolved.
struct ResolveCase {
  const char* what;
  QStringList layers;
  AgentTargetPtr target;
  QStringList ids;
  QString message;
  bool ambiguous;
};

// In the first row 道路_old.shp scores 80 for 道路 and 道路.shp scores 96, so the second layer wins. 道路A
// and 道路B score alike, so both come back. Messages are compared in full and quote the name as
// typed, inner space included.
TEST(LayerTargetResolverTest, ResolvesNamesOrdinalsAndTheActiveLayer) {
  const auto name = [](const char* n) { return std::make_shared<LayerNameTargetRef>(n); };
  const auto ordinal = [](int n) { return std::make_shared<LayerOrdinalTargetRef>(n); };
  const QStringList three = {"道路", "河流", "水系"};
  const QList<ResolveCase> cases = {
      {"the stem beats a longer name",
       {"道路_old.shp", "道路.shp"},
       name("道路"),
       {"L2"},
       {},
       false},
      {"equal scores are a tie",
       {"道路A", "河流", "道路B"},
       name("道路"),
       {"L1", "L3"},
       "找到多个可能的图层：「道路A」、「道路B」。",
       true},
      {"an exact name beats a partial one", {"道路A", "道路"}, name("道路"), {"L2"}, {}, false},
      {"case, spaces and 图层 do not count",
       {"Roads Main"},
       name("roadsmain图层"),
       {"L1"},
       {},
       false},
      {"a name holding the whole stem", {"河流.tif"}, name("全部河流"), {"L1"}, {}, false},
      {"nothing left of the name", three, name("图层"), {}, "没有提供图层名称。", false},
      {"no layer fits", three, name("铁路 线"), {}, "没有找到名称包含「铁路 线」的图层。", false},
      {"an ordinal", three, ordinal(2), {"L2"}, {}, false},
      {"an ordinal past the end",
       three,
       ordinal(4),
       {},
       "没有找到第 4 个图层，当前共有 3 个图层。",
       false},
      {"ordinal zero", three, ordinal(0), {}, "没有找到第 0 个图层，当前共有 3 个图层。", false},
      {"a base map is no layer",
       three,
       std::make_shared<BaseMapTargetRef>("影像", true),
       {},
       "底图不是已加载数据图层，无法从图层列表中解析。",
       false},
      {"a batch",
       three,
       std::make_shared<SetLayersVisibilityTargetRef>(std::make_shared<LayerRangeTargetRef>(1, 2),
                                                      false),
       {},
       "批量图层显隐需要由批量图层操作解析。",
       false},
      {"a file type",
       three,
       std::make_shared<FileTypeTargetRef>(".shp"),
       {},
       "文件类型不是已加载图层，无法从当前图层中解析。",
       false},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LayerTargetResolution r = LayerTargetResolver::resolve(c.target, mapWithLayers(c.layers));
    EXPECT_EQ(r.layerIds, c.ids);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.ambiguous, c.ambiguous);
    EXPECT_EQ(r.isResolved(), !c.ids.isEmpty() && !c.ambiguous);
  }
}

// The steps between scores matter because resolve reports equal best scores as a tie: 96 for a
// name that matches once its extension is gone, 80 for a name containing the key, 70 for one
// contained in it. At 80, 道路.shp would tie with 道路_old.shp.
TEST(LayerTargetResolverTest, ScoresFollowHowCloseTheNameIs) {
  // _matchScore is given a key that is already normalised, while the layer keeps its raw name.
  const QString key = LayerTargetResolver::_nameKey(QStringLiteral("道路"));
  const QList<std::pair<QString, int>> cases = {
      {"道路", 100},      {"道路.shp", 96}, {"道路.SHP", 96}, {"道路_old.shp", 80},
      {"城市道路网", 80}, {"路", 70},       {"河流", 0},
  };
  for (const auto& [name, score] : cases) {
    LayerSummary layer;
    layer.name = name;
    EXPECT_EQ(LayerTargetResolver::_matchScore(layer, key), score) << name.toStdString();
  }
  // Punctuation and white space are dropped; the extension is found before full stops go.
  EXPECT_EQ(LayerTargetResolver::_nameKey(QStringLiteral("“道路 图层”：A.shp！")),
            QStringLiteral("道路ashp"));
}

// A blank id counts as no active layer, and padding is trimmed, so " L2 " finds L2. A stale id
// gets its own message naming it and must not be passed on as a result.
TEST(LayerTargetResolverTest, TheActiveLayerMustStillBeOnTheMap) {
  MapSnapshot map = mapWithLayers({"道路", "河流"});
  const AgentTargetPtr active = ActiveLayerTargetRef::instance();
  EXPECT_EQ(LayerTargetResolver::resolve(active, map).message, "当前没有活动图层。");
  map.activeLayerId = QStringLiteral("  ");
  EXPECT_EQ(LayerTargetResolver::resolve(active, map).message, "当前没有活动图层。");
  map.activeLayerId = QStringLiteral(" L2 ");
  EXPECT_EQ(LayerTargetResolver::resolve(active, map).layerIds, QStringList{"L2"});
  map.activeLayerId = QStringLiteral("L9");
  const auto gone = LayerTargetResolver::resolve(active, map);
  EXPECT_TRUE(gone.layerIds.isEmpty());
  EXPECT_EQ(gone.message, "当前活动图层「L9」已不在图层列表中。");
}

TEST(IntentResolutionTest, AcceptsOnlyASureCandidateThatNamesItsObject) {
  const auto candidate = [](double score, IntentRisk risk, Json arguments,
                            QStringList missing = {}) {
    return IntentCandidate{score, risk, std::move(arguments), std::move(missing)};
  };
  // A layer_id or a path pins down an object in these rows; a name alone does not, even at 0.99.
  const Json layer = {{"layer_id", "L1"}};
  struct Case {
    const char* what;
    QList<IntentCandidate> candidates;
    bool accepted;
  };
  // The best score must clear a bar that rises with risk and also lead the runner-up by 0.2: 0.99
  // against 0.85 leads by 0.14 and is refused. In doubles 0.9 - 0.7 lands just above 0.2, whereas
  // 1.0 - 0.8 would land just below. The best candidate stands second in both of those rows, so
  // input order must not matter.
  const QList<Case> cases = {
      {"high risk, sure, names a layer", {candidate(0.99, IntentRisk::high, layer)}, true},
      {"high risk below its bar", {candidate(0.96, IntentRisk::high, layer)}, false},
      {"medium risk at its bar", {candidate(0.95, IntentRisk::medium, layer)}, true},
      {"low risk at its bar", {candidate(0.85, IntentRisk::low, {{"path", "/a"}})}, true},
      {"too close to the next reading",
       {candidate(0.85, IntentRisk::low, layer), candidate(0.99, IntentRisk::low, layer)},
       false},
      {"a lead of exactly 0.2",
       {candidate(0.7, IntentRisk::low, layer), candidate(0.9, IntentRisk::low, layer)},
       true},
      {"only a name", {candidate(0.99, IntentRisk::low, {{"name", "道路"}})}, false},
      {"an argument still missing",
       {candidate(0.99, IntentRisk::low, {{"feature_id", 3}}, {"layer_id"})},
       false},
      {"no candidates", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IntentResolution r = IntentResolution::resolve(c.candidates);
    EXPECT_EQ(r.needsClarification, !c.accepted);
    // Fatal on a mismatch, because the score check below reads through the optional.
    ASSERT_EQ(r.candidate.has_value(), c.accepted);
    if (c.accepted) {
      double best = 0;
      for (const IntentCandidate& candidate : c.candidates) best = std::max(best, candidate.score);
      EXPECT_EQ(r.candidate->score, best);
    }
  }
}

// nullopt means there is nothing to ask, either because one layer fits or because the text is no
// removal request.
TEST(RemovalTargetQuestionTest, AsksUnlessTheRemovalNamesOneLayer) {
  const MapSnapshot map = mapWithLayers({"道路A", "道路B", "河流"});
  ConversationEntityMemory memory;
  struct Case {
    const char* text;
    std::optional<QString> question;
  };
  const QList<Case> cases = {
      {"删除道路", QStringLiteral("找到多个可能的图层：「道路A」、「道路B」。")},
      {"删除铁路图层", QStringLiteral("没有找到名称包含「铁路」的图层。")},
      {"删除图层", QStringLiteral("没有提供图层名称。")},
      {"删除第5个图层", QStringLiteral("没有找到第 5 个图层，当前共有 3 个图层。")},
      {"删除当前图层", QStringLiteral("当前没有活动图层。")},
      {"删除河流图层", std::nullopt},  // one layer: the run goes on
      {"隐藏道路", std::nullopt},      // not a removal
      {"不要删除道路", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(removalTargetQuestion(c.text, map, memory), c.question) << c.text;

  // "它" is the layer the conversation worked on last.
  memory.remember(QStringLiteral("L3"), QStringLiteral("河流"));
  EXPECT_EQ(removalTargetQuestion(QStringLiteral("删除它"), map, memory), std::nullopt);
}

}  // namespace
