#pragma once
// The route for the administrative region of the active layer: "当前图层在哪个行政区",
// "加载当前图层所在行政区的边界". It takes the centre of the layer's WGS 84 extent, asks the AI
// service's region-location endpoint which region holds it, names the region with its full
// path and, when asked to, loads the region's (or its parent's) boundary as a map layer.
#include "core/agent/map_snapshot.h"
#include "core/async/coro_task.h"
#include "core/llm/llm_tool_trace.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/enhanced_search.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace terrakit {

enum class LayerAdminIntentAction { identify, loadBoundary, loadParentBoundary };

struct LayerAdminIntent {
  LayerAdminIntentAction action = LayerAdminIntentAction::identify;
  // The boundary mode sent to the service: "none", "self" or "parent".
  QString boundaryMode() const;
};

inline constexpr char16_t kNoMapForLayerAdminText[] =
    u"当前没有打开的地图，无法判断图层所在行政区。";
inline constexpr char16_t kNoActiveLayerForAdminText[] =
    u"当前没有活动图层，无法判断图层所在行政区。";
inline constexpr char16_t kNoLayerBoundsForAdminText[] =
    u"当前图层没有可用的经纬度范围，无法判断所在行政区。";

std::optional<LayerAdminIntent> detectLayerAdminIntent(const QString& text);
// The layer named by the snapshot's active-layer id, else the first marked active, else the
// first of the list.
std::optional<LayerSummary> _activeLayerFromSnapshot(const MapSnapshot& snapshot);
// [longitude, latitude] of the middle of [west, south, east, north]; none for a reversed box.
std::optional<std::array<double, 2>> layerAdminCenterFromBounds(const QList<double>& bounds);
// "浙江省 > 杭州市 > 西湖区": the regions' path parts and names, each once.
std::optional<QString> _formatRegionPath(const QList<RegionTrace>& regions);
QString _buildLayerAdminReply(const std::array<double, 2>& center, const LayerAdminIntent& intent,
                              const LayerSummary& layer, const QStringList& loaded,
                              const LlmToolTraceEntry& entry);

Task<void> _runLayerAdminIntent(AiChatPanelState& state, AiChatRouteServices services,
                                int bubbleIndex, LayerAdminIntent intent, QString userText);

// The route as the panel takes it.
AiChatRoute makeLayerAdminRoute(AiChatRouteServices services = {});

}  // namespace terrakit
