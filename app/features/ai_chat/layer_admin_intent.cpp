/*
 * Answers a chat question about the administrative region of a map layer, in words alone or with a
 * boundary loaded as well. The route pairs a text test with a coroutine, and both rely on the same
 * keyword detection. The coroutine picks a layer from the map snapshot, reduces its extent to a
 * centre point, asks the AI service about that point and builds the bubble text from the answer.
 * The panel state can vanish or move on during a wait, so the coroutine checks for that before it
 * touches the state again.
 */
#include "features/ai_chat/layer_admin_intent.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_map_provider.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/llm/llm_client.h"
#include "core/llm/region_boundary_cache.h"
#include "features/ai_chat/reply_grounding_guard.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <memory>

namespace terrakit {

namespace {

bool has(const QString& text, const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern)).match(text).hasMatch();
}

}  // namespace

QString LayerAdminIntent::boundaryMode() const {
  switch (action) {
    case LayerAdminIntentAction::identify:
      return QStringLiteral("none");
    case LayerAdminIntentAction::loadBoundary:
      return QStringLiteral("self");
    case LayerAdminIntentAction::loadParentBoundary:
      return QStringLiteral("parent");
  }
  return QStringLiteral("none");
}

// Needs both a word for the current layer and a word for the region topic. "当前图层属于哪个行政区" has both
// but no loading word, so it becomes identify.
std::optional<LayerAdminIntent> detectLayerAdminIntent(const QString& text) {
  const QString t = _squeezeWhitespace(text.trimmed());
  if (t.isEmpty()) return std::nullopt;
  if (!has(t, "本图层|当前图层|这个图层|活动图层") ||
      !has(t, "行政区|边界|范围|所属|属于|上一级|上级"))
    return std::nullopt;
  // "边界" and "范围" ask for loading even without a verb. A parent word counts only together with
  // loading: "当前图层的上级行政区" stays identify, "当前图层的上级边界" gives loadParentBoundary.
  const bool load = has(t, "加载|上图|叠加|加上|边界|范围");
  const bool parent = has(t, "上一级|上级|父级");
  LayerAdminIntent intent;
  intent.action = !load    ? LayerAdminIntentAction::identify
                  : parent ? LayerAdminIntentAction::loadParentBoundary
                           : LayerAdminIntentAction::loadBoundary;
  return intent;
}

std::optional<LayerSummary> _activeLayerFromSnapshot(const MapSnapshot& snapshot) {
  if (snapshot.layers.isEmpty()) return std::nullopt;
  const QString activeId = snapshot.activeLayerId.value_or(QString()).trimmed();
  // An id that matches no listed layer is not an error; the search goes on with the active flags.
  if (!activeId.isEmpty()) {
    for (const LayerSummary& layer : snapshot.layers)
      if (layer.id == activeId) return layer;
  }
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.active) return layer;
  return snapshot.layers.first();
}

std::optional<std::array<double, 2>> layerAdminCenterFromBounds(const QList<double>& bounds) {
  if (bounds.size() < 4) return std::nullopt;
  const double west = bounds[0], south = bounds[1], east = bounds[2], north = bounds[3];
  // The comparisons are negated so that a NaN edge is rejected along with reversed boxes. Equal
  // edges pass, so a single point is its own centre. [120, 30, 122, 31] gives (121, 30.5).
  if (!(west <= east) || !(south <= north)) return std::nullopt;
  return std::array<double, 2>{(west + east) / 2, (south + north) / 2};
}

std::optional<QString> _formatRegionPath(const QList<RegionTrace>& regions) {
  QStringList parts;
  const QRegularExpression separator(QStringLiteral("\\s*>\\s*"));
  for (const RegionTrace& region : regions) {
    for (const QString& piece : region.path.value_or(QString()).trimmed().split(separator)) {
      const QString p = piece.trimmed();
      // The check spans all regions and keeps the order of first appearance: path "浙江省>杭州市" with
      // name "杭州市" gives "浙江省 > 杭州市".
      if (!p.isEmpty() && !parts.contains(p)) parts.append(p);
    }
    const QString name = region.name.value_or(QString()).trimmed();
    if (!name.isEmpty() && !parts.contains(name)) parts.append(name);
  }
  if (parts.isEmpty()) return std::nullopt;
  return parts.join(QStringLiteral(" > "));
}

QString _buildLayerAdminReply(const std::array<double, 2>& center, const LayerAdminIntent& intent,
                              const LayerSummary& layer, const QStringList& loaded,
                              const LlmToolTraceEntry& entry) {
  const QString name = layer.name.trimmed().isEmpty() ? layer.id : layer.name.trimmed();
  const std::optional<QString> path = _formatRegionPath(entry.regions);
  // One arg call with several strings replaces its markers in a single pass, so a layer name that
  // contains "%2" stays as it is.
  const QString basis =
      QStringLiteral(
          "判断依据：使用当前图层「%1」的范围中心点（%2, %3）。如果图层跨越多个行政区，"
          "这个结果只代表中心点所在行政区。")
          .arg(name, QString::number(center[0], 'f', 6), QString::number(center[1], 'f', 6));
  // The order of the checks matters: `loaded` is also empty for identify, which must return before
  // an empty list is reported as a boundary that could not be loaded.
  if (!path) return QStringLiteral("没有查到当前图层中心点所在的行政区。\n\n") + basis;
  if (intent.action == LayerAdminIntentAction::identify)
    return QStringLiteral("当前图层「%1」的中心点位于：%2。\n\n").arg(name, *path) + basis;
  if (loaded.isEmpty()) {
    const QString what = intent.action == LayerAdminIntentAction::loadParentBoundary
                             ? QStringLiteral("上一级行政区")
                             : QStringLiteral("所在行政区");
    return QStringLiteral(
               "已识别当前图层中心点位于：%1，但服务端没有返回可加载的%2边界，"
               "未新建地图图层。\n\n")
               .arg(*path, what) +
           basis;
  }
  return QStringLiteral("已识别当前图层中心点位于：%1。\n\n").arg(*path) + basis;
}

Task<void> _runLayerAdminIntent(AiChatPanelState& state, AiChatRouteServices services,
                                int bubbleIndex, LayerAdminIntent intent, QString userText) {
  const std::weak_ptr<bool> alive = state.liveness();
  const int generation = state.runGeneration();
  state.beginRoute(bubbleIndex);
  // The liveness flag is tested first and stops the chain, so a destroyed state is not reached
  // through the reference. The other tests tie the route to its run and to a bubble index still
  // inside the message list.
  auto active = [&state, alive, generation, bubbleIndex] {
    const std::shared_ptr<bool> live = alive.lock();
    return live && *live && state.routeIsCurrent(generation) &&
           state.routeBubbleIndex() == bubbleIndex && bubbleIndex >= 0 &&
           bubbleIndex < state.messages().size();
  };

  QString text;
  QList<LlmToolTraceEntry> traces;
  try {
    state.setRouteStatus(generation, QStringLiteral("正在查询行政区划..."));
    const AgentMapStateProvider provider =
        services.map ? services.map : AgentMapProvider::mapStateProvider();
    AgentMapBridge* map = provider ? provider() : nullptr;
    std::optional<LayerSummary> layer;
    std::optional<std::array<double, 2>> center;
    if (!map) {
      text = QString::fromUtf16(kNoMapForLayerAdminText);
    } else if (!(layer = _activeLayerFromSnapshot(map->snapshot()))) {
      text = QString::fromUtf16(kNoActiveLayerForAdminText);
    } else {
      QList<double> bounds;
      if (layer->boundsWgs84) bounds = {layer->boundsWgs84->begin(), layer->boundsWgs84->end()};
      center = layerAdminCenterFromBounds(bounds);
      if (!center) text = QString::fromUtf16(kNoLayerBoundsForAdminText);
    }
    // Without a centre, `text` already holds one of the three explanations, and control goes
    // straight to the publishing below without a request.
    if (center) {
      RegionBoundaryCache& cache =
          services.cache ? *services.cache : RegionBoundaryCache::instance();
      Task<QStringList> reading = _regionBoundaryCacheKeysForRequest(cache);
      const QStringList keys = co_await std::move(reading);
      if (!active()) co_return;

      LlmClient* llm = services.llm ? services.llm : state.llm();
      if (!llm) throw Error(QStringLiteral("AI 服务未就绪"));
      // A centre exists only when the bounds were present, so this dereference cannot meet an
      // empty optional.
      const QList<double> box(layer->boundsWgs84->begin(), layer->boundsWgs84->end());
      // The centre is stored as [longitude, latitude] but passed latitude first: for (121, 30.5)
      // the call gets 30.5, then 121.
      auto asking = untilFinished(
          llm->locateRegionByPoint(box, intent.boundaryMode(), keys, (*center)[1], (*center)[0]));
      // The await gives back the finished future, not its value, so an outdated route ends before
      // the value is taken out.
      const QFuture<LlmToolTraceEntry> asked = co_await asking;
      if (!active()) co_return;
      const LlmToolTraceEntry entry = finishedValue(asked);

      QStringList loaded;
      if (intent.action != LayerAdminIntentAction::identify) {
        Task<QStringList> applying = _applyRouteTraces(state, services, {entry}, userText);
        loaded = co_await std::move(applying);
        if (!active()) co_return;
      }
      text = _buildLayerAdminReply(*center, intent, *layer, loaded, entry);
      text = buildEnhancedSearchBubbleContent(text, loaded, {entry});
      text = guardUngroundedActionReply(text, loaded.isEmpty() ? QStringList() : kLoadedTools,
                                        userText);
      traces = {entry};
    }
  } catch (...) {
    // A handler may not contain co_await, so this only prepares the text; success and failure
    // share the ending below.
    text = routeFailureText(std::current_exception());
    traces.clear();
  }
  // Also covers an exception thrown during a wait, which skipped the check that follows that wait.
  if (!active()) co_return;
  state.setRouteBubble(generation, bubbleIndex, text, false, traces);
  Task<void> finishing = state.finishRoute(generation, text);
  co_await std::move(finishing);
}

AiChatRoute makeLayerAdminRoute(AiChatRouteServices services) {
  AiChatRoute route;
  route.takes = [](const QString& text) { return detectLayerAdminIntent(text).has_value(); };
  route.run = [services](AiChatPanelState& state, QList<LlmMessage>, int bubbleIndex,
                         QString userText) {
    // The result of `takes` is not carried over, so the text is examined again, before it is moved
    // away; a text without a match is treated as identify.
    const LayerAdminIntent intent = detectLayerAdminIntent(userText).value_or(LayerAdminIntent{});
    return _runLayerAdminIntent(state, services, bubbleIndex, intent, std::move(userText));
  };
  return route;
}

}  // namespace terrakit
