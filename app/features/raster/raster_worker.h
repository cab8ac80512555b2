#pragma once
// The long-lived worker behind each open raster and DEM: a thread of its own that holds the
// file open in the engine and serves commands one at a time, in the order they arrive. The UI
// side sends commands through a queue; the worker's answers come back to the thread that
// started it as queued calls, so the UI side never waits on the worker. Messages are maps with
// text keys; the byte and number arrays in them are implicitly shared, so pixels and heights
// cross from the worker without a copy.
#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/mivo_error.h"
#include "features/raster/raster_engine.h"

namespace terrakit {

using WorkerMessage = QVariantMap;

namespace raster_detail {
struct WorkerChannels;
}

// The worker's end of its two channels.
class RasterWorkerPort {
public:
  // The next command; none once the UI side has closed the channel. Commands still queued then
  // are dropped, so the worker ends after the one it is running.
  std::optional<WorkerMessage> receive();
  // Hands an answer to the UI side; dropped once the UI side has closed the channel.
  void post(WorkerMessage message);

private:
  friend class RasterWorkerLink;
  explicit RasterWorkerPort(std::shared_ptr<raster_detail::WorkerChannels> channels)
      : _channels(std::move(channels)) {}
  std::shared_ptr<raster_detail::WorkerChannels> _channels;
};

// The UI side of one worker: starts its thread, sends commands and hands each answer to the
// handler on the thread that made the link. The worker is never killed: `close` lets it end
// after its current command, and its thread object goes once the thread has ended.
class RasterWorkerLink : public QObject {
public:
  using WorkerMain = std::function<void(RasterWorkerPort& port)>;
  using Handler = std::function<void(const WorkerMessage& message)>;

  RasterWorkerLink(WorkerMain main, Handler handler);
  ~RasterWorkerLink() override;  // closes

  void setHandler(Handler handler) { _handler = std::move(handler); }
  void send(WorkerMessage command);
  // Closes both channels: commands not yet taken are dropped, the worker ends after its current
  // command, and answers still on their way are ignored. Idempotent.
  void close();
  bool isClosed() const { return _closed; }

private:
  friend class RasterWorkerPort;
  void deliver(const WorkerMessage& message);

  std::shared_ptr<raster_detail::WorkerChannels> _channels;
  Handler _handler;
  bool _closed = false;
};

// Owns a link from the UI side. The link goes on a later turn of the event loop, so that a
// source may be released from inside one of its own answers.
struct RasterWorkerLinkDeleter {
  void operator()(RasterWorkerLink* link) const {
    link->close();
    link->deleteLater();
  }
};
using RasterWorkerLinkPtr = std::unique_ptr<RasterWorkerLink, RasterWorkerLinkDeleter>;

// Starts a worker running `main` and waits, without blocking, for its first message: {"err":
// text} fails the future with that text (and lets the worker end); {"ok": true, …} completes it
// with `make`(message, link), which takes the link over. Other messages before either are
// ignored.
template <typename Source>
QFuture<std::shared_ptr<Source>> startRasterSource(
    RasterWorkerLink::WorkerMain main,
    std::function<std::shared_ptr<Source>(const WorkerMessage&, RasterWorkerLinkPtr)> make) {
  Completer<std::shared_ptr<Source>> opened;
  auto* link = new RasterWorkerLink(std::move(main), {});
  link->setHandler([link, opened, make = std::move(make)](const WorkerMessage& message) {
    if (message.contains(QStringLiteral("err"))) {
      RasterWorkerLinkPtr ending(link);
      opened.fail(
          std::make_exception_ptr(MivoError(message.value(QStringLiteral("err")).toString())));
      return;
    }
    if (!message.value(QStringLiteral("ok")).toBool()) return;
    try {
      opened.complete(make(message, RasterWorkerLinkPtr(link)));
    } catch (...) {
      opened.fail(std::current_exception());
    }
  });
  return opened.future();
}

// The reads in flight of one source, by request id (UI thread only). Ids count up from 1 and are
// never reused, so a late answer to a request that was already completed finds nothing.
template <typename Tile>
class PendingReads {
public:
  std::pair<int, QFuture<std::optional<Tile>>> add() {
    const int id = ++_lastId;
    Completer<std::optional<Tile>> c;
    _pending.emplace(id, c);
    return {id, c.future()};
  }
  // Completes and forgets `id`; false when it was not pending.
  bool complete(int id, std::optional<Tile> tile) {
    auto it = _pending.find(id);
    if (it == _pending.end()) return false;
    const Completer<std::optional<Tile>> c = it->second;
    _pending.erase(it);
    c.complete(std::move(tile));
    return true;
  }
  void completeAllWithNull() {
    auto pending = std::exchange(_pending, {});
    for (auto& [id, c] : pending) c.complete(std::nullopt);
  }

private:
  int _lastId = 0;
  std::map<int, Completer<std::optional<Tile>>> _pending;
};

// A null read, completed at once.
template <typename Tile>
QFuture<std::optional<Tile>> nullRead() {
  return QtFuture::makeReadyFuture(std::optional<Tile>());
}

// Raster worker threads of the process that have been started and not yet ended.
int rasterWorkerCount();

// What the GeoTIFF and DEM workers find when they open their file.
struct PlacedRaster {
  RasterHandle handle = nullptr;
  std::array<double, 4> boundsWgs84{};  // west, south, east, north
  // Band 1 holds colours (a red, green, blue … or palette band, or one with a colour table),
  // not measured values such as heights.
  bool colourBand = false;
};

// Reads the metadata and opens the raster. Throws MivoError with the binding's text when the
// metadata cannot be read or the file cannot be opened, and with
// "栅格无法可靠定位到 WGS84(transform_status=<status>)" when the raster is not reliably placed in
// WGS 84 or its box is not four numbers.
PlacedRaster openPlacedRaster(RasterEngine& engine, const QString& path);

}  // namespace terrakit
