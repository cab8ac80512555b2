/*
 * Places tiles on the Web-Mercator square and uses their boxes to decide which reads reach the
 * wrapped source.
 */
#include "features/terrain/online_terrain_extent.h"

#include <QFuture>

#include <algorithm>

namespace terrakit {

// With maxLevel 3, level 1 has 4 tiles a side, each π/2 wide; tile (1, 0) spans x from −π/2 to 0
// and y from π/2 to π.
std::array<double, 4> webMercatorTileBox(int maxLevel, int level, int tx, int ty) {
  const double span = 2 * std::numbers::pi;
  const double tiles = double(1LL << std::clamp(maxLevel - level, 0, 62));
  const double size = span / tiles;
  const double minX = -std::numbers::pi + tx * size;
  const double maxY = std::numbers::pi - ty * size;
  return {minX, maxY - size, minX + size, maxY};
}

bool mercatorBoxesOverlap(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

QFuture<std::optional<ElevationTile>> BoundedTerrainSource::readTile(int level, int tx, int ty) {
  if (!mercatorBoxesOverlap(webMercatorTileBox(maxLevel(), level, tx, ty), _bounds)) {
    // The future is already finished, so callers handle a skipped tile like any other answer of
    // none.
    return QtFuture::makeReadyFuture(std::optional<ElevationTile>());
  }
  return _source->readTile(level, tx, ty);
}

}  // namespace terrakit
