// The map view's fill colour and border style operations on a vector layer.
#include "core/async/when_finished.h"
#include "core/widgets/color_picker_dialog.h"
#include "features/layer_dialogs/border_style_dialog.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/terrain/map_side/map_terrain_3d_part.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

QColor MapViewState::_defaultBorderColor(const MapLayer& layer) {
  const auto darken = [](double component) {
    return int(std::lround(component * 255 * 0.55)) & 0xFF;
  };
  return QColor(darken(layer.color.redF()), darken(layer.color.greenF()),
                darken(layer.color.blueF()));
}

QFuture<void> MapViewState::_pickLayerColor(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !_host) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(showColorPickerDialog(_host, layer->color, QStringLiteral("图层颜色")), this,
               [this, layer, done](const QFuture<std::optional<QColor>>& f) {
                 const std::optional<QColor> color = resultOf(f).value_or(std::nullopt);
                 if (color && _mounted) {
                   setState([&] {
                     layer->color = *color;
                     layers().markChanged(LayerChange::style);
                   });
                   _render->_scheduleGpu();
                   _terrain3D->_bumpDrapeEpoch();
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<void> MapViewState::_openBorderStyleDialog(const std::shared_ptr<MapLayer>& layer) {
  if (!layer || !_host) return QtFuture::makeReadyFuture();
  const QColor current = layer->borderColor.value_or(_defaultBorderColor(*layer));
  Completer<void> done;
  whenFinished(showBorderStyleDialog(_host, current, layer->lineWidth, layer->lineDash), this,
               [this, layer, done](const QFuture<std::optional<BorderStyleResult>>& f) {
                 const std::optional<BorderStyleResult> r = resultOf(f).value_or(std::nullopt);
                 if (r && _mounted) {
                   setState([&] {
                     layer->borderColor = r->color;
                     layer->lineWidth = std::clamp(r->width, BorderStyleDialog::kMinWidth,
                                                   BorderStyleDialog::kMaxWidth);
                     layer->lineDash = r->dashPattern && !r->dashPattern->isEmpty() ? r->dashPattern
                                                                                    : std::nullopt;
                     layers().bumpStyleRevision();
                     layers().markChanged(LayerChange::style);
                   });
                   _render->_scheduleGpu();
                   _terrain3D->_bumpDrapeEpoch();
                 }
                 done.complete();
               });
  return done.future();
}

}  // namespace terrakit
