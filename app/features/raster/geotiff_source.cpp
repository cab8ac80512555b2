/*
 * Opens a raster on a worker, reads pixels through it by messages and builds overviews when the
 * file has none. A read gets an id, goes over the link as a command, is answered in _workerMain's
 * loop and comes back to _onMessage, which completes the future stored under that id. A build
 * takes another path: a pool job writes the overviews, then the worker reopens the file, and only
 * then do the callers get their result. _build exists exactly while a build is under way, and
 * whichever step ends the build takes it away. After dispose() new reads are answered with null
 * without reaching the worker.
 */
#include "features/raster/geotiff_source.h"

#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <cmath>

#include "core/async/parallel.h"
#include "features/raster/raster_pyramid.h"

namespace terrakit {

namespace {

constexpr qint64 kProgressTickMs = 500;
// How long a finished build job waits for the worker's "reopened" answer before the build ends
// with the overview count known by then.
constexpr qint64 kReopenWaitMs = 30'000;
constexpr int kWindowSize = 256;

const QString kCmd = QStringLiteral("cmd");
const QString kId = QStringLiteral("id");
const QString kBytes = QStringLiteral("bytes");
const QString kW = QStringLiteral("w");
const QString kH = QStringLiteral("h");

// A missing key would read as 0 through toInt(), which looks like a real id or count, so the type
// is checked first.
bool isInt(const QVariant& v) { return v.typeId() == QMetaType::Int; }

// The answer to a read: the pixels, or the id alone when the read failed.
WorkerMessage readAnswer(int id, RasterEngine& engine, RasterHandle handle, int sx, int sy, int sw,
                         int sh, int ow, int oh) {
  WorkerMessage answer{{kId, id}};
  // The handle is null after a reopen that failed; the bare id still completes the caller's
  // future.
  if (!handle) return answer;
  try {
    answer.insert(kBytes, engine.readRgbaWindow(handle, sx, sy, sw, sh, ow, oh));
    answer.insert(kW, ow);
    answer.insert(kH, oh);
  } catch (...) {
    // The binding's text stays here: a failed read is an empty tile to the caller.
  }
  return answer;
}

}  // namespace

// --- worker ----------------------------------------------------------------------------------

void GeoTiffSource::_workerMain(RasterWorkerPort& port, const QString& path,
                                const RasterEngineFactory& factory) {
  std::unique_ptr<RasterEngine> engine;
  RasterHandle handle = nullptr;
  int width = 0;
  int height = 0;
  try {
    engine = factory();
    const PlacedRaster placed = openPlacedRaster(*engine, path);
    // Stored before the size calls, so that a throw from one of them still closes the file in the
    // catch below.
    handle = placed.handle;
    width = engine->rasterWidth(handle);
    height = engine->rasterHeight(handle);
    const auto& b = placed.boundsWgs84;
    port.post({{QStringLiteral("ok"), true},
               {QStringLiteral("width"), width},
               {QStringLiteral("height"), height},
               {QStringLiteral("ovr"), engine->rasterOverviewCount(handle)},
               {QStringLiteral("bounds"), QVariantList{b[0], b[1], b[2], b[3]}}});
  } catch (...) {
    if (handle) engine->rasterClose(handle);
    port.post({{QStringLiteral("err"), errorText(std::current_exception())}});
    return;
  }

  // Commands run one at a time, so a reopen cannot swap the handle under a read.
  while (std::optional<WorkerMessage> command = port.receive()) {
    const QString cmd = command->value(kCmd).toString();
    if (cmd == QLatin1String("tile")) {
      const int id = command->value(kId).toInt();
      const auto t =
          rasterTileWindow(width, height, command->value(QStringLiteral("level")).toInt(),
                           command->value(QStringLiteral("tx")).toInt(),
                           command->value(QStringLiteral("ty")).toInt());
      port.post(t ? readAnswer(id, *engine, handle, t->sx, t->sy, t->sw, t->sh, t->w, t->h)
                  : WorkerMessage{{kId, id}});
    } else if (cmd == QLatin1String("window")) {
      const auto arg = [&](const char* key) { return command->value(QLatin1String(key)).toInt(); };
      port.post(readAnswer(arg("id"), *engine, handle, arg("sx"), arg("sy"), arg("sw"), arg("sh"),
                           arg("ow"), arg("oh")));
    } else if (cmd == QLatin1String("reopen")) {
      int count = 0;
      try {
        // The handle is nulled before the close runs: if the close or the open after it throws,
        // later reads and the final close find null, not a stale handle.
        if (handle) engine->rasterClose(std::exchange(handle, nullptr));
        handle = engine->rasterOpen(path);
        count = engine->rasterOverviewCount(handle);
      } catch (...) {
        // A count of 0 makes the waiting build end with false.
        count = 0;
      }
      port.post({{QStringLiteral("reopened"), count}});
    } else if (cmd == QLatin1String("close")) {
      break;
    }
  }
  if (handle) {
    try {
      engine->rasterClose(handle);
    } catch (...) {
    }
  }
}

// --- UI side ---------------------------------------------------------------------------------

QFuture<std::shared_ptr<GeoTiffSource>> GeoTiffSource::open(const QString& path,
                                                            RasterSourceOptions options) {
  // Filled in before the lambdas copy it, so the worker, the build job and the progress tick all
  // use the same factory.
  if (!options.engine) options.engine = threadRasterEngine;
  return startRasterSource<GeoTiffSource>(
      [path, factory = options.engine](RasterWorkerPort& port) {
        _workerMain(port, path, factory);
      },
      [path, options](const WorkerMessage& ok, RasterWorkerLinkPtr link) {
        auto source = std::make_shared<GeoTiffSource>(
            Token{}, path, options, std::move(link), ok.value(QStringLiteral("width")).toInt(),
            ok.value(QStringLiteral("height")).toInt(), ok.value(QStringLiteral("ovr")).toInt());
        // The source owns the link, so a handler with a strong reference would keep the source
        // alive for ever.
        source->_link->setHandler(
            [weak = std::weak_ptr<GeoTiffSource>(source)](const WorkerMessage& message) {
              if (auto self = weak.lock()) self->_onMessage(message);
            });
        return source;
      });
}

GeoTiffSource::GeoTiffSource(Token, QString path, RasterSourceOptions options,
                             RasterWorkerLinkPtr link, int width, int height, int overviewCount)
    : _path(std::move(path)),
      _options(std::move(options)),
      _width(width),
      _height(height),
      _overviewCount(overviewCount),
      _progressTimer(_options.clock),
      _reopenTimer(_options.clock),
      _link(std::move(link)) {}

GeoTiffSource::~GeoTiffSource() {
  // This ends a build only if it is waiting for the reopen. A pool job still running is not
  // stopped; its callback will find the source gone.
  dispose();
  // Nobody is left to see the build end: its callers get false now.
  if (_build) _endBuild(false);
}

// An int "id" marks the answer to a read, an int "reopened" the answer to a reopen; other messages
// are ignored.
void GeoTiffSource::_onMessage(const WorkerMessage& message) {
  const QVariant id = message.value(kId);
  if (isInt(id)) {
    std::optional<GeoTiffTile> tile;
    if (message.contains(kBytes)) {
      GeoTiffTile t{message.value(kBytes).toByteArray(), message.value(kW).toInt(),
                    message.value(kH).toInt()};
      // The byte count must match the size exactly: 256 × 256 pixels need 262144 bytes. Anything
      // else becomes a null tile.
      if (t.w > 0 && t.h > 0 && t.bytes.size() == qsizetype(t.w) * t.h * 4) tile = std::move(t);
    }
    _pending.complete(id.toInt(), std::move(tile));
    return;
  }
  const QVariant reopened = message.value(QStringLiteral("reopened"));
  if (isInt(reopened)) {
    // Also an answer that comes after the wait for it gave up: the count is the file's.
    _overviewCount = reopened.toInt();
    if (_reopenPending) _finishReopen();
  }
}

QFuture<std::optional<GeoTiffTile>> GeoTiffSource::_request(WorkerMessage command) {
  if (_disposed) return nullRead<GeoTiffTile>();
  // Registered before the command is sent, so the answer always finds its read.
  auto [id, future] = _pending.add();
  command.insert(kId, id);
  _link->send(std::move(command));
  return future;
}

QFuture<std::optional<GeoTiffTile>> GeoTiffSource::readTile(int level, int tx, int ty) {
  return _request({{kCmd, QStringLiteral("tile")},
                   {QStringLiteral("level"), level},
                   {QStringLiteral("tx"), tx},
                   {QStringLiteral("ty"), ty}});
}

// Turns the Mercator box into a pixel window by linear scaling. With x from 0 to 1000 over 500
// columns, a wanted 200..300 gives sx = 100, ex = 150 and sw = 50.
QFuture<std::optional<GeoTiffTile>> GeoTiffSource::readWindowByMercBounds(
    const std::array<double, 4>& bounds, const std::array<double, 4>& wanted) {
  const auto [x0, y0, x1, y1] = bounds;
  if (_disposed || !(x1 - x0 > 0) || !(y1 - y0 > 0)) return nullRead<GeoTiffTile>();
  for (double v : wanted)
    if (!std::isfinite(v)) return nullRead<GeoTiffTile>();
  // Columns run from x0 to x1, rows from y1 (top) down to y0.
  const auto pixel = [](double fraction, int size) {
    // Clamped while still a double, because converting an out-of-range value to int is undefined.
    return int(std::clamp(std::round(fraction * size), 0.0, double(size)));
  };
  const int sx = pixel((wanted[0] - x0) / (x1 - x0), _width);
  const int ex = pixel((wanted[2] - x0) / (x1 - x0), _width);
  const int sy = pixel((y1 - wanted[3]) / (y1 - y0), _height);
  const int ey = pixel((y1 - wanted[1]) / (y1 - y0), _height);
  if (sx >= _width || sy >= _height) return nullRead<GeoTiffTile>();
  // A box thinner than a pixel can round to zero width, so at least one column is read. As sx is
  // below the width, the window still ends inside the raster.
  const int sw = std::clamp(ex - sx, 1, std::max(_width, 1));
  const int sh = std::clamp(ey - sy, 1, std::max(_height, 1));
  return _request({{kCmd, QStringLiteral("window")},
                   {QStringLiteral("sx"), sx},
                   {QStringLiteral("sy"), sy},
                   {QStringLiteral("sw"), sw},
                   {QStringLiteral("sh"), sh},
                   {QStringLiteral("ow"), kWindowSize},
                   {QStringLiteral("oh"), kWindowSize}});
}

QFuture<bool> GeoTiffSource::ensureOverviews(Progress onProgress) {
  if (_overviewCount > 0 || _disposed) return QtFuture::makeReadyFuture(_overviewCount >= 1);
  if (_build) {
    // A second caller (the layer's own build, then a raster operation, say) waits for the build
    // that runs rather than taking it for a failure.
    if (onProgress) _build->listeners.push_back(std::move(onProgress));
    return _build->result.future();
  }
  _build = std::make_unique<OverviewBuild>();
  if (onProgress) _build->listeners.push_back(std::move(onProgress));
  // Taken now, because _build is gone once the build ends.
  const QFuture<bool> result = _build->result.future();
  _buildProgress = 0;
  _scheduleProgressTick();
  // The job has its own engine on the pool thread and copies of what it needs, so it can outlive
  // the source.
  QFuture<int> job = QtConcurrent::run(&workPool(), [path = _path, factory = _options.engine] {
    return factory()->rasterBuildOverviews(path);
  });
  whenFinished(job, _link.get(), [weak = weak_from_this()](const QFuture<int>& done) {
    if (auto self = weak.lock()) self->_onBuildJobDone(done);
  });
  return result;
}

void GeoTiffSource::_scheduleProgressTick() {
  _progressTimer.start(kProgressTickMs, [this] {
    const auto self = shared_from_this();  // a listener may let go of the source
    // With no build left the tick does not start the timer again, which ends the chain.
    if (!_build) return;
    try {
      // Made on the first tick and kept. The percent is process-wide, so this engine can see the
      // job that runs on the pool thread.
      if (!_uiEngine) _uiEngine = _options.engine();
      // The engine counts in percent already.
      _buildProgress = std::clamp(double(_uiEngine->rasterLastPercent()), 0.0, 100.0);
    } catch (...) {
      // Without an engine on this thread the build still runs; only its progress is unknown.
    }
    // Started again before the listeners run, so that a listener that ends the build also stops
    // this timer.
    _scheduleProgressTick();
    // A copy, since a listener may join the build and grow the list, or end the build and free it.
    const std::vector<Progress> listeners = _build->listeners;
    for (const Progress& listener : listeners) listener(_buildProgress);
  });
}

// An exception from the job fails the callers' future; a non-zero status only gives them false.
void GeoTiffSource::_onBuildJobDone(const QFuture<int>& job) {
  int status = -1;
  try {
    status = job.result();
  } catch (...) {
    _failBuild(std::current_exception());
    return;
  }
  if (status != 0 || _disposed) {
    _endBuild(false);
    return;
  }
  // The worker's handle predates the overviews; reopened, it sees them.
  _reopenPending = true;
  _link->send({{kCmd, QStringLiteral("reopen")}});
  _reopenTimer.start(kReopenWaitMs, [this] {
    // Ending the build runs callers' continuations, which may drop the last other reference to the
    // source.
    const auto self = shared_from_this();
    if (_reopenPending) _finishReopen();
  });
}

// Reached from the worker's answer, the time-out or dispose(); clearing the flag first keeps it to
// one run per build. A build starts only at a count of 0, so without an answer the result is
// false, while an answer of 4 gives true.
void GeoTiffSource::_finishReopen() {
  _reopenPending = false;
  _reopenTimer.stop();
  _buildProgress = 100;
  _endBuild(_overviewCount >= 1);
}

void GeoTiffSource::_endBuild(bool result) {
  _progressTimer.stop();
  // Taken first: a caller's continuation may start the next build.
  const std::unique_ptr<OverviewBuild> build = std::move(_build);
  if (build) build->result.complete(result);
}

// Like _endBuild, but everyone who joined the build gets the job's exception.
void GeoTiffSource::_failBuild(std::exception_ptr error) {
  _progressTimer.stop();
  const std::unique_ptr<OverviewBuild> build = std::move(_build);
  if (build) build->result.fail(std::move(error));
}

void GeoTiffSource::dispose() {
  if (_disposed) return;
  // Set before anything completes, so a continuation that asks for another read gets null instead
  // of using the closed link.
  _disposed = true;
  // Closing the command channel is the close command: the worker ends after the command it is
  // running, closes the file, and whatever it still answers is dropped.
  _link->close();
  // The closed link will bring no "reopened" answer, so the build ends here rather than at the
  // time-out.
  if (_reopenPending) _finishReopen();
  _pending.completeAllWithNull();
}

}  // namespace terrakit
