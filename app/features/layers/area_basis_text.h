#pragma once
// How answers name the basis of an area figure.
#include <QString>

#include "features/layers/layer_areas.h"

namespace terrakit {

// "EPSG:4527 投影平面面积（图层坐标系）" or "WGS 84 椭球面积".
QString areaBasisText(AreaBasis basis);

}  // namespace terrakit
