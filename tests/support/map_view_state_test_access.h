#pragma once
// What tests read and set on the map hub that no caller of the App may: the recent-layers
// timer, the count of area measurements for a measurement CRS and the keyboard reading.
#include "features/map/map_view_state.h"

#include <functional>

namespace terrakit {

struct MapViewStateTestAccess {
  static AppTimer& recentLayersPersistTimer(MapViewState& map) {
    return map._recentLayersPersistTimer;
  }
  static int measurementCrsMeasureCount(const MapViewState& map) {
    return map._measurementCrsMeasureCount;
  }
  static void setKeyboardModifiers(MapViewState& map, std::function<Qt::KeyboardModifiers()> read) {
    map._keyboardModifiers = std::move(read);
  }
};

}  // namespace terrakit
