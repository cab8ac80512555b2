// The vector, raster and tile rows of the layer toolbar and their shared operations.
#include "features/panels/layer_toolbar_part.h"

#include <QFuture>

namespace terrakit {

// Filled in with the rows; until then the rows are empty.
QList<QWidget*> LayerToolbarPart::_vectorSingleActions(const LRefPtr&) { return {}; }
QList<QWidget*> LayerToolbarPart::_rasterSingleActions(const LRefPtr&) { return {}; }
QList<QWidget*> LayerToolbarPart::_tileSingleActions(const LRefPtr&) { return {}; }
void LayerToolbarPart::_locateRef(const LRefPtr&) {}
QFuture<void> LayerToolbarPart::_duplicateLayer(const std::shared_ptr<MapLayer>&) {
  return QtFuture::makeReadyFuture();
}
void LayerToolbarPart::_applyVectorOpacity(const std::shared_ptr<MapLayer>&, double) {}
void LayerToolbarPart::_applyRasterOpacity(const std::shared_ptr<RasterOverlay>&, double) {}
void LayerToolbarPart::_applyTileOpacity(const std::shared_ptr<BaseMapSource>&, double) {}
void LayerToolbarPart::_fitTile(const std::shared_ptr<BaseMapSource>&) {}
void LayerToolbarPart::_showTileInfo(const std::shared_ptr<BaseMapSource>&) {}
QWidget* LayerToolbarPart::_rasterInfoRow(const QString&, const QString&) { return nullptr; }

}  // namespace terrakit
