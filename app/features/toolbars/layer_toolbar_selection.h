#pragma once
// The classifications of the layer panel's selected entries that the toolbars switch on. Two
// views of one selection: the layer toolbar's rows follow the layer-list kinds
// (`_classifyToolbar`), the resolver follows the toolbar layer types, so one imagery raster
// and one DEM are `rasterN` for the former and `multiMixed` for the latter.
#include "features/map/layer_ref.h"
#include "features/map/toolbar_resolver.h"

#include <QList>

#include <optional>

namespace terrakit {

class MapViewState;

class LayerToolbarSelection {
public:
  // Nothing for no entries, else the toolbar layer type of the first one.
  static std::optional<ToolbarLayerType> _activeTypeOf(const QList<LRefPtr>& entries);
  static SelectionForm _selectionFormOf(const QList<LRefPtr>& entries);
  // The distinct toolbar layer types, in order of first appearance.
  static QList<ToolbarLayerType> _mixedTypesOf(const QList<LRefPtr>& entries);
  static ToolbarForm _classifyToolbar(const QList<LRefPtr>& entries);

  static ToolbarSpec _resolveToolbarSpec(const QList<LRefPtr>& entries, ViewMode mode);
  // The map view's selected entries, in 3D while the map view is in 3D mode.
  static ToolbarSpec _resolveToolbarSpec(MapViewState& map);
};

}  // namespace terrakit
