#pragma once
// "locate_place": the map flies to a place name that the runner's geocoder resolves (the
// offline gazetteer first, then the online service), to its box or a small one around it.

namespace terrakit {

void provideLocateTools();

}  // namespace terrakit
