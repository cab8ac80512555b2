#pragma once
// The layer title-bar toolbar's rows: one vector, raster or tile layer, or several layers at
// once, and the operations behind them that the layer panel, the action buttons and the
// assistant share. The rows are fixed lists rebuilt from the map's state at every toolbar
// build; the part keeps no state of its own.
#include "features/map/layer_ref.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace terrakit {

class MapViewState;
class MapLayer;

class LayerToolbarPart {
public:
  explicit LayerToolbarPart(MapViewState& map) : _map(map) {}

  // ---- One selected layer ------------------------------------------------------------------
  // The ten controls of the vector row, the eight of the raster row, the seven of the tile row.
  QList<QWidget*> _vectorSingleActions(const LRefPtr& entry);
  QList<QWidget*> _rasterSingleActions(const LRefPtr& entry);
  QList<QWidget*> _tileSingleActions(const LRefPtr& entry);
  // Fits the camera to an entry of any kind; a warning when there is nothing to fit.
  void _locateRef(const LRefPtr& entry);
  // Adds a copy of the vector layer ("<name>_副本") as a new layer; finishes when it is added
  // or refused.
  QFuture<void> _duplicateLayer(const std::shared_ptr<MapLayer>& layer);
  // The opacity setters of the action buttons (they also redraw a draped 3D view).
  void _applyVectorOpacity(const std::shared_ptr<MapLayer>& layer, double opacity);
  void _applyRasterOpacity(const std::shared_ptr<RasterOverlay>& overlay, double opacity);
  void _applyTileOpacity(const std::shared_ptr<BaseMapSource>& source, double opacity);
  // Fits the camera to the tile source's metadata bounds.
  void _fitTile(const std::shared_ptr<BaseMapSource>& source);
  // Opens the tile information dialog and returns at once.
  void _showTileInfo(const std::shared_ptr<BaseMapSource>& source);
  // One label/value row of the information dialogs.
  static QWidget* _rasterInfoRow(const QString& label, const QString& value);

  // ---- Several selected layers -------------------------------------------------------------
  QList<QWidget*> _vectorMultiActions(const QList<LRefPtr>& selection);
  QList<QWidget*> _rasterMultiActions(const QList<LRefPtr>& selection);
  QList<QWidget*> _tileMultiActions(const QList<LRefPtr>& selection);
  QList<QWidget*> _mixedMultiActions(const QList<LRefPtr>& selection);
  // "<noun> ×<count>" while labels are shown, "×<count>" otherwise.
  static QWidget* _toolbarCountChip(int count, const QString& noun);
  // The first entry's opacity; 1 for an empty list.
  static double _selectionOpacity(const QList<LRefPtr>& selection);
  void _applyOpacityToSelection(const QList<LRefPtr>& selection, double opacity);
  QFuture<void> _pickSelectionColor(const QList<LRefPtr>& selection);
  QFuture<void> _pickSelectionBorderColor(const QList<LRefPtr>& selection);
  QFuture<void> _confirmRemoveSelection(const QList<LRefPtr>& selection);

  // ---- Clearing a vector layer's filter or classification -----------------------------------
  // The row's and the action buttons' "清除筛选" and "清除着色": clears and confirms in a toast;
  // a layer that left the map meanwhile gets a warning instead and nothing is cleared.
  void _clearLayerFilter(const std::shared_ptr<MapLayer>& layer);
  void _clearLayerClassification(const std::shared_ptr<MapLayer>& layer);

private:
  MapViewState& _map;
};

}  // namespace terrakit
