#pragma once
// The heights of a DEM raster, served like the imagery of GeoTiffSource by a worker of its own
// that reads band 1 as 64-bit floats. At open the worker also hands over a sample of the whole
// raster (at most 512 pixels on the long side) and the nodata value, from which the statistics
// are made. Use from the thread that opened it.
#include <QFuture>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/typed_arrays.h"
#include "features/raster/elevation_tile.h"
#include "features/raster/raster_engine.h"
#include "features/raster/raster_worker.h"

namespace terrakit {

// Whether `value` stands for "no data" under the band's nodata value: both NaN, equal, or (for
// a nodata other than 0) within |nodata| × 10⁻⁶ of it, which absorbs the float32 rounding of
// values such as −9999.
bool matchesNodata(double value, double nodata);

// Range and percentiles of the valid heights of a sample.
struct ElevationStats {
  double min = 0;
  double max = 0;
  std::array<double, 101> percentiles{};  // entry i: the i-th percentile; 0 = min, 100 = max

  // Statistics of the finite heights that do not match `nodata`; none when there are none.
  static std::optional<ElevationStats> fromSamples(const Float64Array& heights,
                                                   std::optional<double> nodata);
};

class ElevationSource : public std::enable_shared_from_this<ElevationSource> {
  struct Token {};

public:
  // Starts the DEM's worker; fails with the worker's text (as GeoTiffSource::open). A sample that
  // cannot be read leaves the source without sample and statistics.
  static QFuture<std::shared_ptr<ElevationSource>> open(const QString& path,
                                                        RasterSourceOptions options = {});

  struct Opened {
    int width = 0;
    int height = 0;
    int overviewCount = 0;
    std::array<double, 4> bounds{};  // WGS 84: west, south, east, north
    std::optional<double> nodata;
    std::optional<Float64Array> sample;
    int sampleWidth = 0;
    int sampleHeight = 0;
  };
  ElevationSource(Token, Opened opened, RasterWorkerLinkPtr link);

  // Heights already in memory, without a worker: tiles come from `tiles` on the calling thread
  // (none: every read is null). Derived grids and the layer tests use it.
  using MemoryTiles = std::function<std::optional<ElevationTile>(int level, int tx, int ty)>;
  static std::shared_ptr<ElevationSource> inMemory(Opened opened, MemoryTiles tiles = {});
  ~ElevationSource();  // disposes
  ElevationSource(const ElevationSource&) = delete;
  ElevationSource& operator=(const ElevationSource&) = delete;

  // Heights of tile (tx, ty) of `level` of the pyramid; null outside the raster, on a failed
  // read and once disposed.
  QFuture<std::optional<ElevationTile>> readTile(int level, int tx, int ty);
  // Completes the reads in flight with null and lets the worker end after its current command.
  // Idempotent.
  void dispose();

  int width() const { return _o.width; }
  int height() const { return _o.height; }
  int overviewCount() const { return _o.overviewCount; }
  const std::array<double, 4>& bounds() const { return _o.bounds; }
  std::optional<double> nodata() const { return _o.nodata; }
  const std::optional<ElevationStats>& stats() const { return _stats; }
  const std::optional<Float64Array>& sample() const { return _o.sample; }
  int sampleWidth() const { return _o.sampleWidth; }
  int sampleHeight() const { return _o.sampleHeight; }
  bool isDisposed() const { return _disposed; }

  // The smallest level whose tile (0, 0) holds the whole raster.
  int maxLevel() const;
  // Metres per full-resolution pixel across (x) and down (y), from the WGS 84 box; a tile of
  // level L has pixels 2^L times as large.
  std::pair<double, double> cellSizeMeters() const;

  // The worker's body: opens the file, reads nodata and the sample, reports {"ok"…} or {"err"}
  // and serves "tile" and "close" until the channel closes.
  static void _workerMain(RasterWorkerPort& port, const QString& path,
                          const RasterEngineFactory& engine);
  // One answer of the worker (UI thread).
  void _onMessage(const WorkerMessage& message);

private:
  Opened _o;
  std::optional<ElevationStats> _stats;
  bool _disposed = false;
  PendingReads<ElevationTile> _pending;
  RasterWorkerLinkPtr _link;  // null for a source in memory
  MemoryTiles _memoryTiles;
};

}  // namespace terrakit
