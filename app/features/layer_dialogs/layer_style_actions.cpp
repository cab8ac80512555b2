/*
 * Changes a layer's colour or border style through a dialog and brings the map up to date. Both
 * actions take the same path: open the dialog, wait for its answer, write it to the layer inside
 * setState, then schedule the GPU work and bump the terrain drape epoch. A cancelled dialog leaves
 * the layer untouched, yet the returned future still completes.
 */
#include "features/layer_dialogs/layer_style_actions.h"

#include "core/async/when_finished.h"
#include "core/widgets/color_picker_dialog.h"
#include "features/layer_dialogs/border_style_dialog.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/terrain/map_terrain_3d_part.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

QColor defaultBorderColor(const MapLayer& layer) {
  return MapLayer::defaultBorderColor(layer.color);
}

// The callback holds a shared pointer, so the layer outlives the wait for the dialog even if it is
// dropped elsewhere meanwhile.
QFuture<void> pickLayerColor(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.host()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(showColorPickerDialog(map.host(), layer->color, QStringLiteral("图层颜色")), &map,
               [&map, layer, done](const QFuture<std::optional<QColor>>& f) {
                 const std::optional<QColor> color = resultOf(f).value_or(std::nullopt);
                 // The view may have been unmounted while the dialog was open; the answer is then
                 // discarded.
                 if (color && map.mounted()) {
                   map.setState([&] {
                     layer->color = *color;
                     map.layers().markChanged(LayerChange::style);
                   });
                   map.render()._scheduleGpu();
                   map.terrain3D()._bumpDrapeEpoch();
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<void> openBorderStyleDialog(MapViewState& map, const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !map.host()) return QtFuture::makeReadyFuture();
  // A layer without a border colour of its own opens with the one derived from its fill colour.
  const QColor current = layer->borderColor.value_or(defaultBorderColor(*layer));
  Completer<void> done;
  whenFinished(showBorderStyleDialog(map.host(), current, layer->lineWidth, layer->lineDash), &map,
               [&map, layer, done](const QFuture<std::optional<BorderStyleResult>>& f) {
                 const std::optional<BorderStyleResult> r = resultOf(f).value_or(std::nullopt);
                 if (r && map.mounted()) {
                   map.setState([&] {
                     // Stored even if the user left the colour alone. From then on the border has
                     // its own colour, and the dialog no longer starts from the one derived from
                     // the fill.
                     layer->borderColor = r->color;
                     layer->lineWidth = std::clamp(r->width, BorderStyleDialog::kMinWidth,
                                                   BorderStyleDialog::kMaxWidth);
                     // A solid line is stored as no pattern at all, never as an empty list.
                     layer->lineDash = r->dashPattern && !r->dashPattern->isEmpty() ? r->dashPattern
                                                                                    : std::nullopt;
                     map.layers().bumpStyleRevision();
                     map.layers().markChanged(LayerChange::style);
                   });
                   map.render()._scheduleGpu();
                   map.terrain3D()._bumpDrapeEpoch();
                 }
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
