#pragma once
// Where the 3D terrain viewer reads heights: a grid with its pyramid of 256-sample tiles, its
// statistics and a coarse sample over the whole extent. A DEM file (DemTerrainSource over
// ElevationSource) and online terrain implement it. The viewer never disposes a source; its owner
// does. Used on the UI thread.
#include <QFuture>

#include <memory>
#include <optional>

#include "core/typed_arrays.h"
#include "features/raster/elevation_source.h"
#include "features/raster/elevation_tile.h"

namespace terrakit {

class TerrainElevationSource {
public:
  virtual ~TerrainElevationSource() = default;

  virtual int width() const = 0;   // grid columns at full resolution
  virtual int height() const = 0;  // grid rows
  // The coarsest pyramid level: tile (maxLevel, 0, 0) covers the whole grid.
  virtual int maxLevel() const = 0;
  // Range and percentiles of the valid heights; none when there are none.
  virtual std::optional<ElevationStats> stats() const = 0;
  // A coarse grid over the whole extent, row-major, first row at the northern edge.
  virtual const std::optional<Float64Array>& sample() const = 0;
  virtual int sampleWidth() const = 0;
  virtual int sampleHeight() const = 0;
  virtual std::optional<double> nodata() const = 0;
  // The heights of tile (level, tx, ty): rows from its northern edge, the outermost rows and
  // columns on the edges of the tile's ground box; none (or a failed future) when it cannot be
  // read.
  virtual QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty) = 0;
};

// A DEM file's heights as the viewer reads them.
class DemTerrainSource : public TerrainElevationSource {
public:
  explicit DemTerrainSource(std::shared_ptr<ElevationSource> dem) : _dem(std::move(dem)) {}

  int width() const override { return _dem->width(); }
  int height() const override { return _dem->height(); }
  int maxLevel() const override { return _dem->maxLevel(); }
  std::optional<ElevationStats> stats() const override { return _dem->stats(); }
  const std::optional<Float64Array>& sample() const override { return _dem->sample(); }
  int sampleWidth() const override { return _dem->sampleWidth(); }
  int sampleHeight() const override { return _dem->sampleHeight(); }
  std::optional<double> nodata() const override { return _dem->nodata(); }
  QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty) override {
    return _dem->readTile(level, tx, ty);
  }

  const std::shared_ptr<ElevationSource>& dem() const { return _dem; }

private:
  std::shared_ptr<ElevationSource> _dem;
};

}  // namespace terrakit
