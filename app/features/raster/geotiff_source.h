#pragma once
// The UI-thread handle of one raster file's worker. The worker holds the file open in the engine
// and answers RGBA tiles of the pyramid and windows given by a Mercator box; the UI side keeps
// only the pixel size, the overview count and the reads in flight, and never touches the file.
// A failed or empty read is a null tile, never an error. Use from the thread that opened it.
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/app_clock.h"
#include "features/raster/raster_engine.h"
#include "features/raster/raster_worker.h"

namespace terrakit {

// RGBA pixels of a tile or window: w × h × 4 bytes, rows from the top (north) down, no padding.
struct GeoTiffTile {
  QByteArray bytes;
  int w = 0;
  int h = 0;
};

class GeoTiffSource : public std::enable_shared_from_this<GeoTiffSource> {
  struct Token {};

public:
  using Progress = std::function<void(double percent)>;

  // Starts the file's worker. Fails with the worker's text: the binding's "无法读取栅格元数据："
  // or "无法打开栅格: " followed by the path, "栅格无法可靠定位到 WGS84(transform_status=…)", or
  // the binding's own failure when the worker cannot bind the engine.
  static QFuture<std::shared_ptr<GeoTiffSource>> open(const QString& path,
                                                      RasterSourceOptions options = {});

  GeoTiffSource(Token, QString path, RasterSourceOptions options, RasterWorkerLinkPtr link,
                int width, int height, int overviewCount);
  ~GeoTiffSource();  // disposes
  GeoTiffSource(const GeoTiffSource&) = delete;
  GeoTiffSource& operator=(const GeoTiffSource&) = delete;

  // Tile (tx, ty) of `level` of the pyramid; null outside the raster, on a failed read and once
  // disposed.
  QFuture<std::optional<GeoTiffTile>> readTile(int level, int tx, int ty);
  // 256 × 256 pixels covering `wanted` (clipped to the raster) given the raster's own Mercator
  // bounds, both [minX, minY, maxX, maxY]; null when the box misses the raster or the read fails.
  QFuture<std::optional<GeoTiffTile>> readWindowByMercBounds(const std::array<double, 4>& bounds,
                                                             const std::array<double, 4>& wanted);
  // Builds the file's overviews unless it has some, then reopens it; true when the raster has
  // overviews afterwards. `onProgress` gets the engine's percent every 500 ms while the build
  // runs. A call while a build runs joins it: it gets the same answer and the progress from then.
  QFuture<bool> ensureOverviews(Progress onProgress = {});
  // Completes the reads in flight with null and lets the worker end after its current command.
  // Idempotent.
  void dispose();

  const QString& path() const { return _path; }
  int width() const { return _width; }
  int height() const { return _height; }
  int overviewCount() const { return _overviewCount; }
  bool isBuildingOverviews() const { return _build != nullptr; }
  double buildProgress() const { return _buildProgress; }  // percent
  bool isDisposed() const { return _disposed; }

  // The worker's body: opens the file, reports {"ok"…} or {"err"} and serves "tile", "window",
  // "reopen" and "close" until the channel closes.
  static void _workerMain(RasterWorkerPort& port, const QString& path,
                          const RasterEngineFactory& engine);
  // One answer of the worker (UI thread).
  void _onMessage(const WorkerMessage& message);

private:
  struct OverviewBuild {
    Completer<bool> result;
    std::vector<Progress> listeners;
  };

  QFuture<std::optional<GeoTiffTile>> _request(WorkerMessage command);
  void _scheduleProgressTick();
  void _onBuildJobDone(const QFuture<int>& job);
  void _finishReopen();
  void _endBuild(bool result);
  void _failBuild(std::exception_ptr error);

  QString _path;
  RasterSourceOptions _options;
  int _width = 0;
  int _height = 0;
  int _overviewCount = 0;
  double _buildProgress = 0;
  bool _disposed = false;
  bool _reopenPending = false;
  PendingReads<GeoTiffTile> _pending;
  std::unique_ptr<OverviewBuild> _build;
  std::unique_ptr<RasterEngine> _uiEngine;  // reads the build's percent on this thread
  AppTimer _progressTimer;
  AppTimer _reopenTimer;
  RasterWorkerLinkPtr _link;
};

}  // namespace terrakit
