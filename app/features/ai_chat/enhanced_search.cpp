/*
 * Picks out by keyword the questions that need the web, sends each as one enhanced completion, and
 * builds the bubble text from the reply and its tool trace. A run is a coroutine: it reads the
 * cached boundary keys, asks the model, puts the traced regions on the map, composes the text and
 * passes it through the reply guard. The panel state is shared with whatever stops or restarts a
 * run, so the run notes its generation at the start and checks it again after these waits before
 * writing to the bubble.
 */
#include "features/ai_chat/enhanced_search.h"

#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/llm/llm_client.h"
#include "core/llm/llm_model.h"
#include "core/llm/region_boundary_cache.h"
#include "features/ai_chat/region_boundary_layers.h"
#include "features/ai_chat/reply_grounding_guard.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>

#include <memory>

namespace terrakit {

namespace {

// The match is unanchored, so one alternative found anywhere in the text is enough.
bool has(const QString& text, const char* pattern) {
  return QRegularExpression(QString::fromUtf8(pattern)).match(text).hasMatch();
}

// Whitespace is squeezed before the length is measured, so runs of blanks don't use up the limit.
// With limit 40, a 40-character text stays whole and a longer one becomes 40 characters plus the
// ellipsis.
QString collapse(const QString& text, int limit) {
  QString t = text;
  t.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" "));
  t = t.trimmed();
  if (t.size() > limit) t = t.left(limit) + QStringLiteral("…");
  return t;
}

}  // namespace

// Rethrows the stored exception to sort it by type, so `error` must hold one: rethrowing a null
// pointer is undefined.
QString routeFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const LlmException& e) {
    return QStringLiteral("⚠️ ") + e.message();
  } catch (...) {
    return QStringLiteral("⚠️ 调用失败：") + errorText(std::current_exception());
  }
}

bool shouldUseEnhancedSearchForUserText(const QString& text) {
  const QString t = _squeezeWhitespace(text.trimmed());
  if (t.isEmpty()) return false;
  // Naming the current or selected layer is enough by itself; a general word such as 数据 counts
  // only when the text also looks like a map action.
  const bool mapRequest = has(t, "当前图层|这个图层|这些图层|选中") ||
                          (has(t, "图层|文件|数据|已加载") && _looksLikeMapActionRequest(t));
  // Tested before the web words, so "统计当前图层的最新数据" stays off this route although it contains 最新.
  if (mapRequest && has(t,
                        "统计|筛选|查询|导出|面积|长度|属性|字段|分类|着色|编辑|删除|修复|"
                        "拓扑|缓冲|裁剪|叠加|定位|缩放|范围"))
    return false;
  if (has(t,
          "联网|上网|搜索|查资料|资料来源|参考来源|新闻|政策|最新|今天|昨日|昨天|实时|官网|网页"))
    return true;
  // Single characters such as 市 also occur in ordinary words, so a second word asking for a place
  // or profile is required: "市场分析" passes the first test but not the second.
  if (has(t, "在哪里|在哪儿|位于哪里|坐标|经纬度|边界|范围|行政区|省|市|县|区|乡|镇|街道"))
    return has(t, "哪里|在哪|位置|定位|边界|范围|坐标|经纬度|介绍|概况|查询|查一下|找一下");
  return false;
}

bool _looksLikeNoFinalSearchAnswer(const QString& text) {
  const QString t = _squeezeWhitespace(text);
  for (const char16_t* needle : {u"没有返回最终回答", u"模型没有生成最终回答", u"没有生成最终回答",
                                 u"暂时没有整理出最终回答"}) {
    if (t.contains(QString::fromUtf16(needle))) return true;
  }
  return false;
}

// All three groups must occur, in any order: "无法加载边界" is a denial, while a refusal that mentions
// no loading or no layer is not.
bool _looksLikeBoundaryLoadDenial(const QString& text) {
  const QString t = _squeezeWhitespace(text);
  return has(t, "无法|不能|不支持") && has(t, "加载|上图|加入|新建") && has(t, "边界|图层|矢量");
}

// Blank names are dropped before counting. At most three are spelled out and the number is the
// total, not the remainder: A, B, C, D give "已将「A、B、C」等 4 个行政区边界加载为新的地图图层。".
std::optional<QString> _loadedRegionBoundarySummary(const QStringList& names) {
  QStringList kept;
  for (const QString& name : names) {
    const QString n = name.trimmed();
    if (!n.isEmpty()) kept.append(n);
  }
  if (kept.isEmpty()) return std::nullopt;
  QString text =
      QStringLiteral("已将「") + kept.mid(0, 3).join(QStringLiteral("、")) + QStringLiteral("」");
  if (kept.size() > 3) text += QStringLiteral("等 %1 个行政区").arg(kept.size());
  return text + QStringLiteral("边界加载为新的地图图层。");
}

QString formatToolTraceReferences(const QList<LlmToolTraceEntry>& traces) {
  QStringList lines;
  // Shared by all entries, so a page or region found by two tool calls is listed once.
  QSet<QString> seen;
  for (const LlmToolTraceEntry& entry : traces) {
    // The cut comes before the checks below, so blank or repeated results use up places among the
    // five; the same holds for the three regions.
    for (const WebSearchTraceResult& result : entry.results.mid(0, 5)) {
      const QString title = result.title.value_or(QString()).trimmed();
      const QString url = result.url.value_or(QString()).trimmed();
      if (title.isEmpty() && url.isEmpty()) continue;
      const QString key = title + QStringLiteral("|") + url;
      if (seen.contains(key)) continue;
      seen.insert(key);
      lines.append(url.isEmpty() ? QStringLiteral("- ") + title
                                 : QStringLiteral("- [%1](%2)").arg(title, url));
    }
    for (const RegionTrace& region : entry.regions.mid(0, 3)) {
      const QString name = region.name.value_or(QString()).trimmed();
      if (name.isEmpty()) continue;
      QStringList parts{name};
      const QString path = region.path.value_or(QString()).trimmed();
      const QString level = region.level.value_or(QString()).trimmed();
      if (!path.isEmpty()) parts.append(path);
      if (!level.isEmpty()) parts.append(level);
      const QString joined = parts.join(QStringLiteral(" · "));
      const QString key = QStringLiteral("region|") + joined;
      if (seen.contains(key)) continue;
      seen.insert(key);
      lines.append(QStringLiteral("- 行政区：") + joined);
    }
  }
  if (lines.isEmpty()) return {};
  return QStringLiteral("参考来源\n") + lines.join(QStringLiteral("\n"));
}

std::optional<QString> _searchFallbackAnswerFromTraces(const QList<LlmToolTraceEntry>& traces) {
  QStringList lines;
  for (const LlmToolTraceEntry& entry : traces) {
    if (entry.tool != QStringLiteral("web_search")) continue;
    for (const WebSearchTraceResult& result : entry.results) {
      // This leaves only the inner loop; the same test after it stops the outer one, which makes
      // three the limit across all entries.
      if (lines.size() >= 3) break;
      const QString title = collapse(result.title.value_or(QString()), 40);
      const QString content = collapse(result.content.value_or(QString()), 120);
      const QString url = result.url.value_or(QString()).trimmed();
      if (title.isEmpty() && content.isEmpty()) continue;
      // The URL stands in for a missing title, but a result with nothing except a URL was already
      // skipped.
      const QString head = title.isEmpty() ? url : title;
      if (head.isEmpty()) continue;
      lines.append(content.isEmpty()
                       ? QStringLiteral("- ") + head
                       : QStringLiteral("- ") + head + QStringLiteral("：") + content);
    }
    if (lines.size() >= 3) break;
  }
  if (lines.isEmpty()) return std::nullopt;
  lines.prepend(QStringLiteral("我找到了这些可参考的信息："));
  lines.append(QStringLiteral("请以参考来源中的最新页面为准。"));
  return lines.join(QStringLiteral("\n"));
}

QString buildEnhancedSearchBubbleContent(const QString& answer, const QStringList& loadedNames,
                                         const QList<LlmToolTraceEntry>& traces) {
  QString a = answer.trimmed();
  // Cleared so that the loaded-layers sentence or the search results can take the place of a "no
  // answer" notice.
  if (_looksLikeNoFinalSearchAnswer(a)) a.clear();
  if (const std::optional<QString> summary = _loadedRegionBoundarySummary(loadedNames)) {
    // A reply claiming that boundaries can't be loaded would contradict the layers just added, so
    // the summary replaces it instead of preceding it.
    if (a.isEmpty() || _looksLikeBoundaryLoadDenial(a))
      a = *summary;
    else
      a = *summary + QStringLiteral("\n\n") + a;
  }
  const QString references = formatToolTraceReferences(traces);
  if (references.isEmpty()) return a;
  if (a.isEmpty()) {
    // Traces that hold only regions yield references but no fallback lines, and then the fixed
    // sentence is used.
    const std::optional<QString> fallback = _searchFallbackAnswerFromTraces(traces);
    a = fallback ? *fallback
                 : QStringLiteral(
                       "已找到参考来源，但暂时没有整理出最终回答。请点击“重新生成”再试一"
                       "次，或换用其他支持联网的模型。");
  }
  return a + QStringLiteral("\n\n") + references;
}

Task<QStringList> _regionBoundaryCacheKeysForRequest(RegionBoundaryCache& cache) {
  QFuture<QStringList> keys;
  // The keys only accompany the request, so a cache that throws here, or a future that ends
  // without a result below, yields an empty list and the search goes on.
  try {
    keys = cache.cachedKeys();
  } catch (...) {
    co_return QStringList();
  }
  auto waiting = untilFinished(keys);
  const QFuture<QStringList> done = co_await waiting;
  co_return resultOf(done).value_or(QStringList());
}

Task<QStringList> _applyRouteTraces(AiChatPanelState& state, const AiChatRouteServices& services,
                                    QList<LlmToolTraceEntry> traces, QString userText) {
  // A supplied function replaces the whole default path, including the style parsing. Without one,
  // the boundaries go to the targets assembled below.
  if (services.applyTraces) {
    Task<QStringList> applying = services.applyTraces(std::move(traces), std::move(userText));
    co_return co_await std::move(applying);
  }
  RegionBoundaryTargets targets;
  targets.map = services.map ? services.map : AgentMapProvider::mapStateProvider();
  targets.cache = services.cache ? services.cache : &RegionBoundaryCache::instance();
  targets.llm = services.llm ? services.llm : state.llm();
  Task<QStringList> applying = _applyServiceTraceToMap(std::move(targets), std::move(traces),
                                                       parseBoundaryLayerStyleFromText(userText));
  co_return co_await std::move(applying);
}

Task<void> _runEnhancedSearch(AiChatPanelState& state, AiChatRouteServices services,
                              QList<LlmMessage> history, int bubbleIndex, QString userText) {
  // `state` is a reference that the panel may outlive or not across a wait, while the other
  // parameters are the coroutine's own copies.
  const std::weak_ptr<bool> alive = state.liveness();
  const int generation = state.runGeneration();
  state.beginRoute(bubbleIndex);
  auto active = [&state, alive, generation, bubbleIndex] {
    // Liveness is tested first, and the short circuit keeps `state` untouched once the panel is
    // gone.
    const std::shared_ptr<bool> live = alive.lock();
    return live && *live && state.routeIsCurrent(generation) &&
           state.routeBubbleIndex() == bubbleIndex;
  };

  // Ends the route with a notice before any request is made; models not served by the server skip
  // this test.
  if (state.usesServerModels() && !state.selectedModel().webSearch) {
    const QString text = QString::fromUtf16(kNoWebSearchModelText);
    Task<void> finishing = state.finishRoute(generation, text);
    co_await std::move(finishing);
    co_return;
  }
  state.setRouteStatus(generation, QStringLiteral("正在联网查询…"));

  QString text;
  QList<LlmToolTraceEntry> traces;
  try {
    RegionBoundaryCache& cache = services.cache ? *services.cache : RegionBoundaryCache::instance();
    Task<QStringList> reading = _regionBoundaryCacheKeysForRequest(cache);
    const QStringList keys = co_await std::move(reading);
    if (!active()) co_return;

    LlmClient* llm = services.llm ? services.llm : state.llm();
    // Thrown rather than returned, so that the catch block below turns it into bubble text like
    // any other failure.
    if (!llm) throw Error(QStringLiteral("AI 服务未就绪"));
    auto asking = untilFinished(llm->completeEnhanced(history, state.selectedModel(), keys));
    const QFuture<LlmCompletionResult> asked = co_await asking;
    if (!active()) co_return;  // a late answer is dropped whole, its boundaries included
    // Unpacked only after the check above, so the outcome of a superseded request is never looked
    // at.
    const LlmCompletionResult answer = finishedValue(asked);

    Task<QStringList> applying = _applyRouteTraces(state, services, answer.toolTrace, userText);
    const QStringList loaded = co_await std::move(applying);
    // Tells the guard what really happened: loaded layers count as import and zoom, while regions
    // that were traced but not loaded count only as one locate_place.
    QStringList performed;
    if (!loaded.isEmpty()) {
      performed = kLoadedTools;
    } else {
      for (const LlmToolTraceEntry& entry : answer.toolTrace) {
        if (!entry.regions.isEmpty()) {
          performed.append(QStringLiteral("locate_place"));
          break;
        }
      }
    }
    text = buildEnhancedSearchBubbleContent(answer.content, loaded, answer.toolTrace);
    text = guardUngroundedActionReply(text, performed, userText);
    traces = answer.toolTrace;
  } catch (...) {
    // Only the text is set here, since a coroutine can't co_await inside a handler; success and
    // failure share the ending below.
    text = routeFailureText(std::current_exception());
    traces.clear();
  }
  // Needed again because applying the boundaries is a wait too, and because a failure may have
  // arrived after the run was superseded.
  if (!active()) co_return;
  state.setRouteBubble(generation, bubbleIndex, text, false, traces);
  Task<void> finishing = state.finishRoute(generation, text);
  co_await std::move(finishing);
}

AiChatRoute makeWebSearchRoute(AiChatRouteServices services) {
  AiChatRoute route;
  route.takes = [](const QString& text) { return shouldUseEnhancedSearchForUserText(text); };
  // Each call passes a fresh copy of `services` into the coroutine, so the route can run
  // repeatedly and a run doesn't depend on this closure.
  route.run = [services](AiChatPanelState& state, QList<LlmMessage> history, int bubbleIndex,
                         QString userText) {
    return _runEnhancedSearch(state, services, std::move(history), bubbleIndex,
                              std::move(userText));
  };
  return route;
}

}  // namespace terrakit
