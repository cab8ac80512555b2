#pragma once
// Where online terrain tiles lie. A terrain-RGB service numbers its tiles by the global XYZ
// scheme, so its pyramid always spans the whole Web-Mercator square; the TileJSON bounds only
// say where tiles exist. Readers place tiles on the square and skip those outside the bounds.
#include <array>
#include <memory>
#include <numbers>

#include "features/terrain/terrain_elevation_source.h"

namespace terrakit {

// [minX, minY, maxX, maxY] of the Web-Mercator square on the unit sphere.
inline constexpr std::array<double, 4> kWebMercatorSquare{-std::numbers::pi, -std::numbers::pi,
                                                          std::numbers::pi, std::numbers::pi};

// The box of tile (tx, ty) of `level` (level 0 the deepest, `maxLevel` one tile) on the square,
// rows from the north: [minX, minY, maxX, maxY].
std::array<double, 4> webMercatorTileBox(int maxLevel, int level, int tx, int ty);

// Whether two boxes [minX, minY, maxX, maxY] share more than an edge.
bool mercatorBoxesOverlap(const std::array<double, 4>& a, const std::array<double, 4>& b);

// A source on the Web-Mercator square whose tiles outside `bounds` are none without a read.
class BoundedTerrainSource : public TerrainElevationSource {
public:
  BoundedTerrainSource(std::shared_ptr<TerrainElevationSource> source,
                       const std::array<double, 4>& bounds)
      : _source(std::move(source)), _bounds(bounds) {}

  int width() const override { return _source->width(); }
  int height() const override { return _source->height(); }
  int maxLevel() const override { return _source->maxLevel(); }
  std::optional<ElevationStats> stats() const override { return _source->stats(); }
  const std::optional<Float64Array>& sample() const override { return _source->sample(); }
  int sampleWidth() const override { return _source->sampleWidth(); }
  int sampleHeight() const override { return _source->sampleHeight(); }
  std::optional<double> nodata() const override { return _source->nodata(); }
  QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty) override;

  const std::shared_ptr<TerrainElevationSource>& source() const { return _source; }
  const std::array<double, 4>& bounds() const { return _bounds; }

private:
  std::shared_ptr<TerrainElevationSource> _source;
  std::array<double, 4> _bounds;
};

}  // namespace terrakit
