#pragma once
// The tile pyramid that every raster and DEM layer reads through. Level 0 is full resolution; a
// tile of level L covers 256 × 2^L source pixels on a side, counted from the raster's top-left
// corner, and is read resampled to at most 256 × 256 pixels (each image pixel then stands for
// 2^L × 2^L source pixels).
#include <optional>

namespace terrakit {

inline constexpr int kRasterTileSize = 256;

// The source window of one tile, clipped to the raster, and the image size it is read into.
struct RasterTileWindow {
  int sx = 0;
  int sy = 0;
  int sw = 0;
  int sh = 0;
  int w = 0;
  int h = 0;
  bool operator==(const RasterTileWindow&) const = default;
};

// The window of tile (tx, ty) at `level` of a width × height raster; none when the tile lies
// outside the raster (or the level is negative or deeper than any raster needs).
std::optional<RasterTileWindow> rasterTileWindow(int width, int height, int level, int tx, int ty);

// The smallest level whose tile (0, 0) holds the whole raster.
int rasterMaxLevel(int width, int height);

}  // namespace terrakit
