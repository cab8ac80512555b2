#pragma once
// A grid of heights as the elevation sources hand it out (a DEM file, online terrain).
#include "core/typed_arrays.h"

namespace terrakit {

struct ElevationTile {
  Float64Array heights;  // width × height values in the raster's units, rows from the top down
  int width = 0;
  int height = 0;
};

}  // namespace terrakit
