#pragma once
// The union of a large set of valid polygons tile by tile. The layer's extent is cut by a grid
// of vertical and horizontal lines into tiles of about the same number of vertices; every ring
// gets a vertex where it crosses a line (the same point for the same segment, whichever polygon
// holds it), each tile's polygons are clipped to it and united on a worker, and the tiles'
// pieces are then joined along the lines by their common edges, without an overlay: no outline
// grows past its tile while the overlays run, and each tile is a step of the progress report.
#include <cstddef>
#include <functional>
#include <vector>

#include "geos_util.h"

namespace mivo {

// What a tiled union leaves to its caller: the union of a tile's polygons (taken over).
using TileUnite = std::function<GeomPtr(std::vector<GeomPtr>)>;

// About how many vertices each tile holds.
constexpr size_t kTileVertices = 32768;

// Whether a union of `vertices` vertices is worth cutting into tiles.
inline bool worthTiles(size_t vertices) { return vertices >= 4 * kTileVertices; }

// The union of valid polygons (taken over) of `vertices` vertices in all, tile by tile, as its
// polygons (interior-disjoint, touching at most in points), in no particular order. With
// `report`, each tile weighs its vertices on the progress report and the joining of the tiles a
// share of its own. Where the tiles' edges along a line do not pair up exactly (an overlay that
// had to snap), the pieces along the lines are united by `unite` instead.
std::vector<GeomPtr> tiledUnion(std::vector<GeomPtr> polys, size_t vertices, const TileUnite& unite,
                                bool report);

}  // namespace mivo
