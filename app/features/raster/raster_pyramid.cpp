/*
 * Maps tile numbers to source pixels by powers of two. Tile sides double with each level, and edge
 * tiles are cut to the raster.
 */
#include "features/raster/raster_pyramid.h"

#include <algorithm>
#include <cstdint>

namespace terrakit {

namespace {
// 256 × 2^30 source pixels is far beyond what a raster's int size can hold.
constexpr int kDeepestLevel = 30;
}  // namespace

std::optional<RasterTileWindow> rasterTileWindow(int width, int height, int level, int tx, int ty) {
  if (level < 0 || level > kDeepestLevel) return std::nullopt;
  // 64-bit, because 256 << level no longer fits an int from level 23 on.
  const int64_t extent = int64_t(kRasterTileSize) << level;
  const int64_t sx = int64_t(tx) * extent;
  const int64_t sy = int64_t(ty) * extent;
  if (sx < 0 || sy < 0 || sx >= width || sy >= height) return std::nullopt;
  RasterTileWindow t;
  t.sx = int(sx);
  t.sy = int(sy);
  t.sw = int(std::min<int64_t>(width - sx, extent));
  t.sh = int(std::min<int64_t>(height - sy, extent));
  const int64_t step = int64_t(1) << level;
  // Rounds up so a partial last pixel is kept: at level 1, 489 source columns give 245.
  t.w = int(std::max<int64_t>((t.sw + step - 1) >> level, 1));
  t.h = int(std::max<int64_t>((t.sh + step - 1) >> level, 1));
  return t;
}

// For a longest side of 1000 the sides 256, 512 and 1024 are tried, giving level 2.
int rasterMaxLevel(int width, int height) {
  const int64_t longest = std::max(width, height);
  int level = 0;
  while ((int64_t(kRasterTileSize) << level) < longest) ++level;
  return level;
}

}  // namespace terrakit
