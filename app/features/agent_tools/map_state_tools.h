#pragma once
// The selection, view and style tools: selecting and clearing features, moving the view to the
// selection, a layer or all layers, highlighting features, and a layer's single-colour style.
// The view moves in an animation, so the tools that move it read the view again until it shows
// the target and say in words and data why it does not when it never gets there.
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"
#include "core/async/coro_task.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

// Hands the four selection and view tools, "set_layer_style" and the base-map tools
// (basemap_tools.h) to the registry.
void provideMapStateTools();

namespace map_state_tools {

// A view is read again at most this many times, this far apart, before it counts as missed.
inline constexpr int kSettleWaits = 8;
inline constexpr int kSettleWaitMs = 70;

// Reads the map as "zoom_to" does after a camera move: at once, then one settle pause apart at
// most kSettleWaits times more, until `settled` accepts the map. The last snapshot read.
Task<MapSnapshot> _waitForMapToSettle(AgentMapBridge* map, ToolContext context,
                                      std::function<bool(const MapSnapshot&)> settled);

// The "zoom_to" tool, for the tools that run it on their own ("fit_all").
std::shared_ptr<const AgentTool> _zoomToTool();

// The mismatch record of `target` against the snapshot's view for an action ("action") or for
// a layer ("layer_id", "missing_layer_bounds"); none when the view shows the target.
std::optional<Json> _boundsMismatch(const QString& action, const Json& target,
                                    const MapSnapshot& snapshot);
std::optional<Json> _zoomMismatch(const QString& layerId, const Json& target,
                                  const MapSnapshot& snapshot);
// The record with what the model needs to tell why the view missed the layer.
Json _enrichZoomMismatch(const Json& mismatch, const LayerSummary& layer, bool madeVisible,
                         const MapSnapshot& snapshot);
// The failure text for an enriched record.
QString _zoomMismatchSummary(const Json& enriched);
// The box over the bounds of every layer, hidden ones too; none when no layer has bounds.
std::optional<BoundsWgs84> _combinedLayerBounds(const MapSnapshot& snapshot);

// A dash pattern argument: none when not a list, else its finite values above 0 (maybe none).
std::optional<QList<double>> _parseDashPattern(const Json& value);

// What one "set_layer_style" call asked for and what it applied.
struct StyleRequest {
  QString layerId;
  std::optional<QString> color;  // as given
  std::optional<quint32> colorArgb;
  std::optional<QString> borderColor;  // as given
  std::optional<bool> visible;
  std::optional<double> opacity;
  std::optional<double> lineWidth;
  std::optional<QString> lineStyle;  // trimmed, lower case
  std::optional<QList<double>> dashPattern;
  std::optional<QList<double>> appliedDash;  // none: the dash was left as it was
};

// The first requested setting the layer does not show, as a record; none when all show.
std::optional<Json> _styleMismatch(const StyleRequest& request, const LayerSummary& layer);

}  // namespace map_state_tools

}  // namespace terrakit
