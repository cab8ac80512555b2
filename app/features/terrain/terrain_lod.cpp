/*
 * Chooses which quadtree tiles of an elevation grid to draw for a camera, and looks up single
 * heights in a coarse sample. The choice starts at the root tile, turns each tile into a ground
 * box, estimates how large its sample step appears on screen and either accepts the tile or
 * replaces it by its children. Nothing is kept between calls.
 */
#include "features/terrain/terrain_lod.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/error.h"

namespace terrakit {

QString TileId::toString() const { return QStringLiteral("T(%1/%2/%3)").arg(level).arg(x).arg(y); }

double TileWorldBox::width() const { return std::abs(maxX - minX); }
double TileWorldBox::height() const { return std::abs(maxY - minY); }

double TerrainMeta::worldWidth() const { return std::abs(maxX - minX); }
double TerrainMeta::worldHeight() const { return std::abs(maxY - minY); }

qint64 tileSpan(qint64 level) {
  if (level < 0)
    throw Error(QStringLiteral("瓦片层级不能为负数：%1").arg(level), ErrorKind::invalidInput);
  // Shifting a 64-bit value by 64 or more is undefined, hence the cut. The span is already 0 from
  // level 56 on, where the single set bit of 256 leaves the 64 bits.
  if (level > 63) return 0;
  // Shifted as unsigned: the span wraps like the 64-bit integers it is kept in.
  return qint64(quint64(256) << level);
}

TileWorldBox TerrainMeta::tileWorldBox(qint64 level, qint64 x, qint64 y) const {
  const qint64 s = tileSpan(level);
  const auto clampTo = [](qint64 v, qint64 hi) {
    // The upper limit is kept at 0 or above, because std::clamp requires its limits in order.
    return std::clamp<qint64>(v, 0, std::max<qint64>(hi, 0));
  };
  // With a width of 1000, tile 1 of level 1 would span samples 512 to 1024 and is cut to 512 to
  // 1000; a tile wholly outside collapses to zero width.
  const double x0 = double(clampTo(x * s, width)), x1 = double(clampTo(x * s + s, width));
  const double y0 = double(clampTo(y * s, height)), y1 = double(clampTo(y * s + s, height));
  const double w = width > 0 ? double(width) : 1.0, h = height > 0 ? double(height) : 1.0;
  TileWorldBox box;
  box.minX = minX + x0 / w * worldWidth();
  box.maxX = minX + x1 / w * worldWidth();
  // Rows count southwards while y grows northwards, so the tile's first row gives the larger y.
  box.maxY = maxY - y0 / h * worldHeight();
  box.minY = maxY - y1 / h * worldHeight();
  return box;
}

std::array<double, 3> TerrainCamera::eye() const {
  const double cp = std::cos(pitch);
  return {targetX + cp * std::cos(yaw) * distance, targetY + cp * std::sin(yaw) * distance,
          targetZ + std::sin(pitch) * distance};
}

std::array<double, 3> TerrainCamera::look() const {
  const double cp = std::cos(pitch);
  return {-cp * std::cos(yaw), -cp * std::sin(yaw), -std::sin(pitch)};
}

QList<TileId> selectTiles(const TerrainCamera& camera, const TerrainMeta& meta) {
  QList<TileId> result;
  std::vector<TileId> stack{TileId{meta.maxLevel, 0, 0}};
  const auto eye = camera.eye();
  const auto look = camera.look();
  // One height difference serves all tiles: the ground is taken to lie in the target's plane,
  // whatever its real relief.
  const double dz = camera.targetZ - eye[2];
  // 2 tan 22.5 degrees: the camera's vertical field of view is 45 degrees.
  const double k = 0.82842712 / double(std::max<qint64>(camera.viewportHeightPx, 1));
  int taken = 0;
  while (!stack.empty() && result.size() < kMaxTerrainTiles && taken < kMaxTerrainSelectSteps) {
    const TileId tile = stack.back();
    stack.pop_back();
    ++taken;
    const TileWorldBox box = meta.tileWorldBox(tile.level, tile.x, tile.y);
    const double dx = (box.minX + box.maxX) / 2 - eye[0];
    const double dy = (box.minY + box.maxY) / 2 - eye[1];
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double s = std::max(box.width(), box.height());
    // The dot product is the distance in metres along the view to the tile's centre. The margin of
    // one tile side keeps a tile whose centre is behind the eye but whose ground may reach in
    // front.
    if (dx * look[0] + dy * look[1] + dz * look[2] < -s) continue;  // behind the camera
    if (tile.level <= 0) {
      result.append(tile);
      continue;
    }
    // Ground metres per sample divided by ground metres per pixel. For a 25,600 m tile seen from
    // 10,000 m in a 1000 px viewport that is 100 / 8.28, about 12 pixels, so it splits.
    const double error = (s / 256) / (std::max(d, 1.0) * k);
    if (error <= kTerrainErrorThreshold) {
      result.append(tile);
      continue;
    }
    const qint64 childSpan = tileSpan(tile.level - 1);
    for (const auto& [cx, cy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
      // Children that start beyond the grid are dropped: with a width of 1000 and a child span of
      // 512, column 2 would begin at 1024.
      const qint64 x = 2 * tile.x + cx, y = 2 * tile.y + cy;
      if (x * childSpan < meta.width && y * childSpan < meta.height)
        stack.push_back(TileId{tile.level - 1, x, y});
    }
  }
  return result;
}

std::optional<double> sampleSurfaceElevation(const std::array<double, 4>& mercBounds,
                                             std::optional<double> nodata,
                                             const std::optional<Float64Array>& sample,
                                             qint64 sampleHeight, qint64 sampleWidth, double x,
                                             double y) {
  if (!sample || sampleWidth <= 0 || sampleHeight <= 0 ||
      sample->size() < sampleWidth * sampleHeight)
    return std::nullopt;
  const double x0 = mercBounds[0] * kMercatorMetres;
  const double spanX = mercBounds[2] * kMercatorMetres - x0;
  const double top = mercBounds[3] * kMercatorMetres;
  const double spanY = top - mercBounds[1] * kMercatorMetres;
  // Written as negated comparisons so that NaN fails them too; the same holds for u and v below.
  if (!(spanX > 0) || !(spanY > 0)) return std::nullopt;
  const double u = (x - x0) / spanX, v = (top - y) / spanY;
  if (!(u >= 0 && u <= 1) || !(v >= 0 && v <= 1)) return std::nullopt;
  // A point exactly on the eastern edge has u = 1, which with 512 columns gives 512 and is pulled
  // back to the last column, 511.
  const qint64 col =
      std::clamp<qint64>(qint64(std::floor(u * double(sampleWidth))), 0, sampleWidth - 1);
  const qint64 row =
      std::clamp<qint64>(qint64(std::floor(v * double(sampleHeight))), 0, sampleHeight - 1);
  const double value = (*sample)[row * sampleWidth + col];
  if (!std::isfinite(value) || (nodata && value == *nodata)) return std::nullopt;
  return value;
}

}  // namespace terrakit
