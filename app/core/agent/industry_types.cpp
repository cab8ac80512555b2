#include "core/agent/industry_types.h"

#include <cmath>

namespace terrakit {

Json AreaUnits::describe(double m2) {
  Json out = Json::object();
  out["area_m2"] = m2;
  out["area_mu"] = toMu(m2);
  out["area_ha"] = toHectares(m2);
  return out;
}

CrsZoneGuess identifyCrsZone(double longitude) {
  CrsZoneGuess g;
  g.zoneNumber = int(std::round(longitude / 3.0));  // std::round rounds halves away from zero
  g.epsgWithZonePrefix = g.zoneNumber + 4488;
  g.epsgCmNoPrefix = g.zoneNumber + 4509;
  // A longitude written with the margin itself (118.2) still counts despite the rounding of
  // the subtraction.
  g.confident = std::abs(longitude - 3.0 * g.zoneNumber) <= kConfidentMarginDeg + 1e-9;
  return g;
}

}  // namespace terrakit
