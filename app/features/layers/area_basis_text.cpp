/*
 * Words the basis of an area figure: planar with its EPSG code, otherwise ellipsoidal.
 */
#include "features/layers/area_basis_text.h"

namespace terrakit {

QString areaBasisText(AreaBasis basis) {
  if (basis.isPlanar())
    return QStringLiteral("EPSG:%1 投影平面面积（图层坐标系）").arg(basis.planarEpsg);
  return QStringLiteral("WGS 84 椭球面积");
}

}  // namespace terrakit
