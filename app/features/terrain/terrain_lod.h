#pragma once
// Level of detail of the 3D terrain: the quadtree pyramid over an elevation grid, the orbit
// camera as the tile choice sees it, the choice of the coarsest tiles that still look sharp and
// the height under a point from a source's coarse sample grid. Pure functions, no state.
//
// Positions are Mercator metres (unit-sphere Mercator x 6,378,137, y north). Level 0 is the grid
// at full resolution; a tile of level L covers 256 << L samples a side, rows counted from the
// northern edge of the grid as in web map tiles.
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

inline constexpr double kMercatorMetres = 6378137.0;

struct TileId {
  qint64 level = 0;
  qint64 x = 0;
  qint64 y = 0;

  friend bool operator==(const TileId&, const TileId&) = default;
  // "T(3/1/2)"
  QString toString() const;
};

inline size_t qHash(const TileId& t, size_t seed = 0) {
  return qHashMulti(seed, t.level, t.x, t.y);
}

struct TileWorldBox {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  double width() const;
  double height() const;
};

struct TerrainMeta {
  qint64 width = 0;                               // grid columns at full resolution
  qint64 height = 0;                              // grid rows
  qint64 maxLevel = 0;                            // tile (maxLevel, 0, 0) covers the whole grid
  double minX = 0, minY = 0, maxX = 0, maxY = 0;  // Mercator metres

  double worldWidth() const;
  double worldHeight() const;
  // The ground the tile covers; tiles on the eastern and southern edges are cut at the grid's
  // edge. Throws Error (invalidInput) for a negative level.
  TileWorldBox tileWorldBox(qint64 level, qint64 x, qint64 y) const;
};

// Samples a tile of `level` covers on a side: 256 << level, 0 above level 63. Throws Error
// (invalidInput) for a negative level.
qint64 tileSpan(qint64 level);

// A snapshot of the viewer's orbit camera.
struct TerrainCamera {
  double yaw = 0;       // the eye lies in direction (cos yaw, sin yaw) from the target
  double pitch = 0;     // elevation of the eye above the target's horizontal plane
  double distance = 0;  // eye to target, metres
  double targetX = 0, targetY = 0;
  double targetZ = 0;  // metres, already exaggerated
  qint64 viewportHeightPx = 0;

  std::array<double, 3> eye() const;
  // Unit vector from the eye towards the target.
  std::array<double, 3> look() const;
};

// The limits of the tile choice: a tile splits while one of its 256 sample steps looks larger
// than 2 pixels, and at most 256 tiles are shown.
inline constexpr double kTerrainErrorThreshold = 2.0;
inline constexpr int kMaxTerrainTiles = 256;
inline constexpr int kMaxTerrainSelectSteps = 2048;

// The tiles to show for a camera, in the order they were accepted (a depth-first descent from
// the root that examines the south-east child first). Tiles behind the camera are left out.
QList<TileId> selectTiles(const TerrainCamera& camera, const TerrainMeta& meta);

// The height under the Mercator-metre point (x, y) in a source's coarse sample grid (rows from
// the northern edge, nearest cell), or none outside the bounds or on a missing height.
std::optional<double> sampleSurfaceElevation(const std::array<double, 4>& mercBounds,
                                             std::optional<double> nodata,
                                             const std::optional<Float64Array>& sample,
                                             qint64 sampleHeight, qint64 sampleWidth, double x,
                                             double y);

}  // namespace terrakit

template <>
struct std::hash<terrakit::TileId> {
  size_t operator()(const terrakit::TileId& t) const noexcept { return qHash(t); }
};
