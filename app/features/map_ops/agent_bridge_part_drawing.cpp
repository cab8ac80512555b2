// The bridge's drawing settings of a layer: colour, opacity, border colour and line style.
#include "features/map_ops/agent_bridge_part.h"

#include "features/basemaps/base_map_source.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// Bounds for the width setLayerLineStyle stores: a request for 20 is stored as 12, and 0.1 as 0.5.
constexpr double kMinLineWidth = 0.5;
constexpr double kMaxLineWidth = 12;
// Bounds for a single dash entry, applied only to entries that are finite and above zero: 0.2 is
// raised to 1, and 200 is lowered to 80.
constexpr double kMinDash = 1;
constexpr double kMaxDash = 80;

}  // namespace

// The top byte of argb is kept as the colour's alpha, so 0x80FF0000 gives a half-transparent red.
// An id that finds no vector layer returns false before any state is touched.
bool AgentBridgePart::setLayerColor(const QString& id, quint32 argb) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return false;
  _map.setState([&] {
    layer->color = QColor::fromRgba(argb);
    _map.layers().markChanged(LayerChange::style);
  });
  _map.render()._scheduleGpu();
  _map.terrain3D()._bumpDrapeEpoch();
  return true;
}

bool AgentBridgePart::setLayerOpacity(const QString& id, double opacity) {
  const LRefPtr ref = _refById(id);
  // NaN has to be turned away here, because std::clamp would hand it back unchanged. Infinities
  // may pass: they clamp to 0 or 1.
  if (!ref || std::isnan(opacity)) return false;
  const double value = std::clamp(opacity, 0.0, 1.0);
  _map.setState([&] {
    // Opacity is stored on whichever object the reference holds. Only the vector case also marks a
    // style change on the layer list.
    switch (ref->kind()) {
      case LKind::vector:
        ref->layer()->opacity = value;
        _map.layers().markChanged(LayerChange::style);
        break;
      case LKind::raster:
        ref->overlay()->opacity = value;
        break;
      case LKind::tile:
        ref->source()->opacity = value;
        break;
    }
  });
  _map.render()._scheduleGpu();
  _map.terrain3D()._bumpDrapeEpoch();
  return true;
}

// No colour means the border colour is cleared, not left as it was.
bool AgentBridgePart::setLayerBorderColor(const QString& id, std::optional<quint32> argb) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return false;
  _map.setState([&] {
    layer->borderColor = argb ? std::optional<QColor>(QColor::fromRgba(*argb)) : std::nullopt;
    _map.layers().markChanged(LayerChange::style);
  });
  _map.render()._scheduleGpu();
  _map.terrain3D()._bumpDrapeEpoch();
  return true;
}

// An absent argument leaves that setting alone, while a dash list without a usable entry clears
// the pattern. For example {0.2, -3, 100} is stored as {1, 80}, and {0, -3} removes the dashes.
bool AgentBridgePart::setLayerLineStyle(const QString& id, const std::optional<QList<double>>& dash,
                                        std::optional<double> width) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return false;
  std::optional<QList<double>> pattern;
  if (dash) {
    QList<double> kept;
    for (double v : *dash) {
      if (std::isfinite(v) && v > 0) kept << std::clamp(v, kMinDash, kMaxDash);
    }
    if (!kept.isEmpty()) pattern = std::move(kept);
  }
  _map.setState([&] {
    // A width that is not a number leaves the width as it is.
    if (width && !std::isnan(*width))
      layer->lineWidth = std::clamp(*width, kMinLineWidth, kMaxLineWidth);
    if (dash) layer->lineDash = pattern;
    // Told even when nothing changed: callers read the version as "the style was set".
    _map.layers().bumpStyleRevision();
    _map.layers().markChanged(LayerChange::style);
  });
  _map.render()._scheduleGpu();
  return true;
}

}  // namespace terrakit
