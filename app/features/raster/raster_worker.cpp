/*
 * Runs a worker on its own thread and passes messages between it and the link that started it, and
 * opens a raster after checking its placement. Both ends share one channel block: commands wait in
 * a deque guarded by a mutex, and answers travel as queued calls to the link. Closing marks the
 * block closed under that mutex, which ends the worker's wait and stops further posts.
 */
#include "features/raster/raster_worker.h"

#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/mivo/mivo_error.h"

namespace terrakit {

namespace raster_detail {

// Held through a shared_ptr by the link and the worker's thread, so it outlives whichever end goes
// first.
struct WorkerChannels {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<WorkerMessage> commands;
  bool closed = false;
  // Lives on the UI thread; touched by the worker only under the mutex and before `closed`.
  RasterWorkerLink* receiver = nullptr;
};

}  // namespace raster_detail

namespace {

std::atomic<int> liveWorkers{0};

}  // namespace

int rasterWorkerCount() { return liveWorkers.load(); }

std::optional<WorkerMessage> RasterWorkerPort::receive() {
  std::unique_lock lock(_channels->mutex);
  // The predicate covers both spurious wake-ups and commands that were queued before the wait
  // began.
  _channels->wake.wait(lock, [&] { return _channels->closed || !_channels->commands.empty(); });
  if (_channels->closed) return std::nullopt;
  WorkerMessage next = std::move(_channels->commands.front());
  _channels->commands.pop_front();
  return next;
}

void RasterWorkerPort::post(WorkerMessage message) {
  // The lock is held until the call is queued. close needs the same mutex, so the link cannot be
  // destroyed between the closed check and the use of receiver.
  std::lock_guard lock(_channels->mutex);
  if (_channels->closed) return;
  RasterWorkerLink* receiver = _channels->receiver;
  // The call is queued on the receiver's thread; should the receiver go before it runs, Qt
  // drops it with the receiver.
  QMetaObject::invokeMethod(
      receiver, [receiver, m = std::move(message)] { receiver->deliver(m); }, Qt::QueuedConnection);
}

RasterWorkerLink::RasterWorkerLink(WorkerMain main, Handler handler)
    : _channels(std::make_shared<raster_detail::WorkerChannels>()), _handler(std::move(handler)) {
  _channels->receiver = this;
  // Counted before the thread starts, so a worker that ends at once cannot bring the count below
  // zero.
  liveWorkers.fetch_add(1);
  // The thread captures the channels and not the link, which may be destroyed while main is still
  // running.
  QThread* thread = QThread::create([channels = _channels, main = std::move(main)] {
    RasterWorkerPort port(channels);
    try {
      main(port);
    } catch (...) {
      // A worker's failures are answered inside `main`; nothing may leave its thread.
    }
    liveWorkers.fetch_sub(1);
  });
  thread->setObjectName(QStringLiteral("raster-worker"));
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

RasterWorkerLink::~RasterWorkerLink() { close(); }

void RasterWorkerLink::send(WorkerMessage command) {
  if (_closed) return;
  {
    std::lock_guard lock(_channels->mutex);
    _channels->commands.push_back(std::move(command));
  }
  _channels->wake.notify_one();
}

void RasterWorkerLink::close() {
  if (_closed) return;
  // The UI side's own flag is set apart from the shared one; it lets send and deliver refuse work
  // without taking the lock.
  _closed = true;
  {
    std::lock_guard lock(_channels->mutex);
    _channels->closed = true;
    _channels->commands.clear();
    _channels->receiver = nullptr;
  }
  _channels->wake.notify_one();
  // Releases whatever the handler captured; an answer already queued then stops in deliver.
  _handler = nullptr;
}

void RasterWorkerLink::deliver(const WorkerMessage& message) {
  if (_closed || !_handler) return;
  // A copy, so that a handler may replace itself or close the link while it runs.
  const Handler handler = _handler;
  handler(message);
}

PlacedRaster openPlacedRaster(RasterEngine& engine, const QString& path) {
  const Json info = engine.rasterInfo(path);
  QString status;
  if (auto it = info.find("transform_status"); it != info.end() && !it->is_null())
    status = mivoValueText(*it);
  Json box;
  // The render box is preferred, and the plain box is used only when the first is absent or null.
  if (auto it = info.find("render_bounds_wgs84"); it != info.end() && !it->is_null()) {
    box = *it;
  } else if (auto b = info.find("bounds_wgs84"); b != info.end()) {
    box = *b;
  }
  const QString unplaced =
      QStringLiteral("栅格无法可靠定位到 WGS84(transform_status=") + status + u')';
  // All placement checks come before rasterOpen, so a rejected raster leaves no open handle
  // behind.
  if (status != QLatin1String("ok") || !box.is_array() || box.size() != 4)
    throw MivoError(unplaced);
  PlacedRaster placed;
  for (size_t i = 0; i < 4; ++i) {
    if (!box[i].is_number()) throw MivoError(unplaced);
    placed.boundsWgs84[i] = box[i].get<double>();
  }
  // Only the first band is examined; without usable band facts colourBand stays false.
  if (auto bands = info.find("bands");
      bands != info.end() && bands->is_array() && !bands->empty() && (*bands)[0].is_object()) {
    const Json& first = (*bands)[0];
    const auto colour = first.find("color_interp");
    const QString interp =
        colour != first.end() && colour->is_string() ? mivoValueText(*colour) : QString();
    static const QStringList kColourInterps = {
        QStringLiteral("Red"),        QStringLiteral("Green"),     QStringLiteral("Blue"),
        QStringLiteral("Alpha"),      QStringLiteral("Palette"),   QStringLiteral("Hue"),
        QStringLiteral("Saturation"), QStringLiteral("Lightness"), QStringLiteral("Cyan"),
        QStringLiteral("Magenta"),    QStringLiteral("Yellow"),    QStringLiteral("Black"),
        QStringLiteral("YCbCr_Y"),    QStringLiteral("YCbCr_Cb"),  QStringLiteral("YCbCr_Cr")};
    const auto table = first.find("has_color_table");
    // A colour table marks the band as colours even when its interpretation is not in the list.
    placed.colourBand = kColourInterps.contains(interp) ||
                        (table != first.end() && table->is_boolean() && table->get<bool>());
  }
  placed.handle = engine.rasterOpen(path);
  return placed;
}

}  // namespace terrakit
