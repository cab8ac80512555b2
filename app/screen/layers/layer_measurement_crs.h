#pragma once
// The coordinate system a polygon layer's areas are measured in: the picker flow, the two
// systems offered first and the copy of the layer's data with the new totals.
#include "features/editing/editable_feature.h"
#include "features/layers/map_crs.h"

#include <QFuture>

#include <memory>
#include <optional>

namespace terrakit {

class MapLayer;
class MapViewState;

// Longitude in degrees of the centre of the layer's bounds; none without finite bounds.
std::optional<double> layerCenterLng(const MapLayer& layer);
// The system the layer is measured in now, and the one it was loaded with (none when the
// loading facts give no usable code).
LayerCrsSpec currentMeasurementCrsSpec(const MapViewState& map, const MapLayer& layer);
std::optional<LayerCrsSpec> originalMeasurementCrsSpec(const MapViewState& map,
                                                       const MapLayer& layer);
// The picker titled "设置面积坐标系"; a picked system becomes the layer's measurement CRS.
QFuture<void> showLayerMeasurementCrsDialog(MapViewState& map,
                                            const std::shared_ptr<MapLayer>& layer);
// Replaces the layer's data with a copy measured in `crs` (geometry unchanged), measuring the
// totals only when no known figure serves.
QFuture<void> applyLayerMeasurementCrs(MapViewState& map, const std::shared_ptr<MapLayer>& layer,
                                       const LayerCrsSpec& crs);
// The layer's geodesic and planar totals in `crs`, measured feature by feature on this
// thread with a turn of the event loop every 256 features.
QFuture<EditableLayerAreaMetadata> measureLayerAreaForCrs(MapViewState& map, const MapLayer& layer,
                                                          const LayerCrsSpec& crs);

}  // namespace terrakit
