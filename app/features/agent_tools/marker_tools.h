#pragma once
// The assistant's map markers: placing one (at a point or a feature's centre), listing,
// changing, removing and clearing them, each checked in a fresh marker list, and exporting them
// all as a GeoJSON point file where the sandbox allows it.

namespace terrakit {

void provideMarkerTools();

}  // namespace terrakit
