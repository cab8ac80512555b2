#pragma once
// The map side of the filter and classification dialogs: the records, field labels, field
// kinds and value labels the filter dialog is given, and the stored results of both.
#include <QFuture>
#include <QList>

#include <memory>

namespace terrakit {

class MapViewState;
class MapLayer;

// The classification palette, in class order; class colours take it at alpha 0xD9.
inline constexpr unsigned kClassifyPalette[8] = {0xFF2E7D32, 0xFF1565C0, 0xFF00838F, 0xFF6A1B9A,
                                                 0xFF00796B, 0xFF3949AB, 0xFF558B2F, 0xFF546E7A};
inline constexpr unsigned kClassifyAlpha = 0xD9;

// Opens "筛选要素" on the layer's records and stores the answer. Completes when done.
QFuture<void> _runFilterLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

// Asks for a field and colours the layer by its values, one class per distinct value.
QFuture<void> _runClassifyLayer(MapViewState& map, const std::shared_ptr<MapLayer>& layer);

}  // namespace terrakit
