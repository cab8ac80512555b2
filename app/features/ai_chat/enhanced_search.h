#pragma once
// The web-search route of the chat panel: questions that need current information from the
// web, or the place, outline or profile of a named administrative region, go once to the AI
// service's web-search completion. The answer fills the pending bubble with a list of reference
// sources drawn from the service's trace, and the trace's region boundaries become map layers.
#include "core/agent/agent_map_provider.h"
#include "core/async/coro_task.h"
#include "core/llm/llm_message.h"
#include "core/llm/llm_tool_trace.h"
#include "features/ai_chat/ai_chat_panel_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace terrakit {

class LlmClient;
class RegionBoundaryCache;

// What the panel's own routes work with; empty members take the panel's or the process's own.
struct AiChatRouteServices {
  LlmClient* llm = nullptr;              // null: the panel's client
  RegionBoundaryCache* cache = nullptr;  // null: RegionBoundaryCache::instance()
  AgentMapStateProvider map;             // empty: the installed map provider
  // Turns the trace's region boundaries into map layers and answers the names of the regions
  // whose layers were added or shown again; empty: nothing is put on the map.
  std::function<Task<QStringList>(QList<LlmToolTraceEntry> traces, QString userText)> applyTraces;
};

inline constexpr char16_t kNoWebSearchModelText[] =
    u"当前模型不支持联网增强，请切换带联网能力的模型后再试。";

// What a route that loaded boundary layers did, for the reply guard: it added (or showed again)
// layers and fitted the view to them, so the reply may say both.
inline const QStringList kLoadedTools = {QStringLiteral("import_coordinate_table"),
                                         QStringLiteral("zoom_to")};

// Whether the latest user text takes the web-search route.
bool shouldUseEnhancedSearchForUserText(const QString& text);

// What a route's bubble says when its request failed: the service's own message after "⚠️ ",
// anything else after "⚠️ 调用失败：".
QString routeFailureText(std::exception_ptr error);

// The bubble text of an answer: the loaded-layers sentence, the answer (or a fallback drawn from
// the search results) and the reference list.
QString buildEnhancedSearchBubbleContent(const QString& answer, const QStringList& loadedNames,
                                         const QList<LlmToolTraceEntry>& traces);
// "参考来源" and one line per result or region; empty when there is nothing to list.
QString formatToolTraceReferences(const QList<LlmToolTraceEntry>& traces);
// At most three lines drawn from the web-search results; none without a usable result.
std::optional<QString> _searchFallbackAnswerFromTraces(const QList<LlmToolTraceEntry>& traces);
bool _looksLikeNoFinalSearchAnswer(const QString& text);
bool _looksLikeBoundaryLoadDenial(const QString& text);
// "已将「…」…边界加载为新的地图图层。"; none for no name.
std::optional<QString> _loadedRegionBoundarySummary(const QStringList& names);

// The keys of the locally cached boundaries; the empty list when the cache cannot be read.
Task<QStringList> _regionBoundaryCacheKeysForRequest(RegionBoundaryCache& cache);

// The traces' boundaries on the open map, styled after `userText` (services.applyTraces when
// set): the names of the regions whose layers were added or shown again.
Task<QStringList> _applyRouteTraces(AiChatPanelState& state, const AiChatRouteServices& services,
                                    QList<LlmToolTraceEntry> traces, QString userText);

// The route run: answers into the bubble at `bubbleIndex` unless a stop or the panel's end
// supersedes it first; a superseded run changes nothing more.
Task<void> _runEnhancedSearch(AiChatPanelState& state, AiChatRouteServices services,
                              QList<LlmMessage> history, int bubbleIndex, QString userText);

// The route as the panel takes it.
AiChatRoute makeWebSearchRoute(AiChatRouteServices services = {});

}  // namespace terrakit
