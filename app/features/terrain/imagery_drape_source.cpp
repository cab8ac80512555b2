/*
 * Turns a Mercator box into one picture by finding the web tiles it touches, fetching them
 * concurrently and painting them side by side. A tile request passes from the decoded images in
 * memory to a fetch already running, then to the MBTiles file or, for online maps, the disk cache
 * and last HTTP. Workers only read and decode; `_memory`, `_order` and `_inFlight` are touched in
 * continuations bound to this object, so they need no lock. Failure travels as a null image all
 * the way up. After `dispose` each continuation checks `_disposed` and ends with nothing.
 */
#include "features/terrain/imagery_drape_source.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/engine/mbtiles_reader.h"
#include "features/basemaps/satellite_layer.h"
#include "features/basemaps/tile_disk_cache.h"

namespace terrakit {

namespace {

constexpr double kPi = std::numbers::pi;

// MBTiles reads and decodes: off the UI thread, two at a time (a decoded tile may be large).
QThreadPool* drapePool() {
  // Created at the first call and shared by all sources, so several of them together still decode
  // at most two tiles at a time.
  static QThreadPool* pool = makeDedicatedPool(2);
  return pool;
}

QString tileKey(int z, int x, int y) { return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y); }

// An oversized tile becomes a null image, so callers have a single failure test. In the disk cache
// it is therefore treated like a damaged file.
QImage decodeBytes(const QByteArray& bytes) {
  const SatelliteLayer::Decoded d = SatelliteLayer::decodeTile(bytes);
  return d.oversized ? QImage() : d.image;
}

}  // namespace

// An empty `reader` selects the shared MBTiles reader. The disk cache is not opened here, because
// a source backed by an MBTiles file has no use for it.
ImageryDrapeSource::ImageryDrapeSource(BaseMapSource source, QObject* parent,
                                       std::optional<QString> supportDir, TileReader reader)
    : QObject(parent),
      _source(std::move(source)),
      _supportDir(std::move(supportDir)),
      _reader(reader ? std::move(reader) : TileReader(&MbtilesReader::readSharedTile)) {
  _http = new QNetworkAccessManager(this);
  // Only a 200 answer counts: a redirect is an answer like any other.
  _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ImageryDrapeSource::~ImageryDrapeSource() { dispose(); }

// The flag goes up before the aborts, because `abort` emits `finished` and that handler must
// already see it. `_inFlight` is left alone: each running fetch removes its own key when it ends.
// A second call does nothing, so the destructor may follow an explicit dispose.
void ImageryDrapeSource::dispose() {
  if (_disposed) return;
  _disposed = true;
  _memory.clear();
  _order.clear();
  // Open downloads end now; their continuations see the flag and answer none.
  if (_http) {
    for (QNetworkReply* reply : _http->findChildren<QNetworkReply*>())
      if (reply->isRunning()) reply->abort();
  }
}

// Picks the zoom at which a tile is drawn closest to its own 256 pixels. A box of 2π/16 at 1024
// pixels gives log2(1024 · 16 / 256) = 6: four tiles of 256 pixels. Rounding means a tile is
// scaled by at most about 1.41 either way, unless the clamp to maxZoom steps in. A result that is
// not finite becomes zoom 0.
int ImageryDrapeSource::zoomFor(double spanX, int width, int maxZoom) {
  const double z = std::round(std::log2(width * 2 * kPi / (spanX * 256)));
  const double top = std::max(0, maxZoom);
  return int(std::clamp(std::isfinite(z) ? z : 0.0, 0.0, top));
}

TileDiskCache& ImageryDrapeSource::_diskCache() {
  if (!_disk) _disk = std::make_unique<TileDiskCache>(_source.url, _supportDir);
  return *_disk;
}

QFuture<std::optional<ImageryWindow>> ImageryDrapeSource::readWindow(
    const std::array<double, 4>& bounds, int width, int height) {
  const auto none = [] { return QtFuture::makeReadyFuture(std::optional<ImageryWindow>()); };
  const double minX = bounds[0], minY = bounds[1], maxX = bounds[2], maxY = bounds[3];
  // Written as !(… > 0) so that NaN bounds are turned away together with empty and reversed boxes.
  if (_disposed || width <= 0 || height <= 0 || !(maxX - minX > 0) || !(maxY - minY > 0))
    return none();
  const int z = zoomFor(maxX - minX, width, _source.maxZoom);
  const qint64 n = qint64(1) << z;
  const double f = 2 * kPi / double(n);
  // Clamping in double before the cast keeps a box far outside the world from overflowing int; it
  // gets the border tiles instead.
  const auto clampTile = [n](double v) {
    return int(std::clamp<double>(std::floor(v), 0, double(n - 1)));
  };
  // The 1e-12 keeps a window that ends on a tile edge from taking the next tile.
  const int x0 = clampTile((minX + kPi) / f), x1 = clampTile((maxX - 1e-12 + kPi) / f);
  const int y0 = clampTile((kPi - (maxY - 1e-12)) / f), y1 = clampTile((kPi - minY) / f);

  struct Part {
    int x, y;
    QImage image;
  };
  // Shared by the continuations of one window and kept alive by them, since readWindow returns
  // long before the last tile arrives.
  struct Gather {
    std::vector<Part> parts;
    int pending = 0;
    Completer<std::optional<ImageryWindow>> done;
  };
  auto gather = std::make_shared<Gather>();
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) gather->parts.push_back({x, y, QImage()});
  // The full count is set before the first request, so no early answer can bring it to zero while
  // other tiles are still to be asked for.
  gather->pending = int(gather->parts.size());

  // Runs once, when the last tile has answered, whether with an image or without. One image is
  // enough for a picture; the places of the others stay transparent.
  const auto paint = [this, gather, bounds, width, height, f]() {
    if (_disposed) return gather->done.complete(std::nullopt);
    const double minX = bounds[0], minY = bounds[1], maxX = bounds[2], maxY = bounds[3];
    bool any = false;
    for (const Part& p : gather->parts) any = any || !p.image.isNull();
    if (!any) return gather->done.complete(std::nullopt);
    QImage picture(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (picture.isNull()) return gather->done.complete(std::nullopt);
    picture.fill(Qt::transparent);
    {
      QPainter painter(&picture);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
      painter.setRenderHint(QPainter::Antialiasing, false);
      const double sx = width / (maxX - minX), sy = height / (maxY - minY);
      for (Part& p : gather->parts) {
        if (p.image.isNull()) continue;
        // Tile edges go from tile numbers to Mercator and then to pixels, with y turned over
        // because rows count from the north. For the whole world at zoom 1 and 512 pixels, f is π
        // and tile x = 1 starts at pixel 256.
        const double left = (p.x * f - kPi - minX) * sx;
        const double top = (maxY - (kPi - p.y * f)) * sy;
        painter.drawImage(QRectF(left, top, f * sx, f * sy), p.image);
        // Lets go of the tile as soon as it is painted, so an image already evicted from memory is
        // freed early.
        p.image = QImage();
      }
    }
    const qsizetype size = qsizetype(width) * height * 4;
    // Four bytes per pixel leave no padding between rows, so the picture is one block of width ·
    // height · 4 bytes. It is copied because the picture ends with this call.
    QByteArray rgba(reinterpret_cast<const char*>(picture.constBits()), size);
    if (rgba.size() != size) return gather->done.complete(std::nullopt);
    gather->done.complete(ImageryWindow{std::move(rgba), width, height});
  };

  // Every tile of the range at once, row by row from the north, west to east.
  for (size_t i = 0; i < gather->parts.size(); ++i) {
    const Part& p = gather->parts[i];
    whenFinished(_tile(z, p.x, p.y), this, [gather, i, paint](const QFuture<QImage>& t) {
      gather->parts[i].image = resultOf(t).value_or(QImage());
      if (--gather->pending == 0) paint();
    });
  }
  return gather->done.future();
}

// Joins a fetch in progress or starts one. The key is registered before the fetch begins, so later
// requests find it and the continuation can remove it. A failed tile is not remembered, which lets
// the next request try again.
QFuture<QImage> ImageryDrapeSource::_tile(int z, int x, int y) {
  const QString key = tileKey(z, x, y);
  // Images are shared, not copied: the caller's copy is its own.
  if (const auto it = _memory.constFind(key); it != _memory.constEnd())
    return QtFuture::makeReadyFuture(QImage(*it));
  if (const auto it = _inFlight.constFind(key); it != _inFlight.constEnd()) return *it;
  Completer<QImage> done;
  _inFlight.insert(key, done.future());
  whenFinished(_fetchTile(z, x, y), this, [this, key, done](const QFuture<QImage>& f) {
    _inFlight.remove(key);
    const QImage image = resultOf(f).value_or(QImage());
    if (_disposed || image.isNull()) return done.complete(QImage());
    _evict();
    _memory.insert(key, image);
    _order.push_back(key);
    done.complete(image);
  });
  return done.future();
}

// Called before an insert, so it makes room down to 255 and the new image is the 256th. The oldest
// insertion goes first; a hit in memory does not renew a tile's place.
void ImageryDrapeSource::_evict() {
  while (int(_memory.size()) >= kMemoryTiles && !_order.empty()) {
    _memory.remove(_order.front());
    _order.pop_front();
  }
}

QFuture<QImage> ImageryDrapeSource::_decode(const QByteArray& bytes) {
  Completer<QImage> done;
  whenFinished(QtConcurrent::run(drapePool(), [bytes] { return decodeBytes(bytes); }), this,
               [this, done](const QFuture<QImage>& f) {
                 done.complete(_disposed ? QImage() : resultOf(f).value_or(QImage()));
               });
  return done.future();
}

QFuture<QImage> ImageryDrapeSource::_fetchTile(int z, int x, int y) {
  if (_disposed) return QtFuture::makeReadyFuture(QImage());
  if (_source.mbtilesPath) {
    const TileReader reader = _reader;
    const QString path = *_source.mbtilesPath;
    Completer<QImage> done;
    // The worker gets copies of the reader and the path and never touches this object. An
    // exception from the reader counts as a missing tile.
    whenFinished(QtConcurrent::run(drapePool(),
                                   [reader, path, z, x, y] {
                                     std::optional<QByteArray> bytes;
                                     try {
                                       bytes = reader(path, z, x, y);
                                     } catch (...) {
                                       bytes.reset();
                                     }
                                     return bytes ? decodeBytes(*bytes) : QImage();
                                   }),
                 this, [this, done](const QFuture<QImage>& f) {
                   done.complete(_disposed ? QImage() : resultOf(f).value_or(QImage()));
                 });
    return done.future();
  }
  Completer<QImage> done;
  TileDiskCache& disk = _diskCache();
  whenFinished(
      disk.read(z, x, y), this, [this, done, z, x, y](const QFuture<std::optional<QByteArray>>& f) {
        if (_disposed) return done.complete(QImage());
        const std::optional<QByteArray> cached = resultOf(f).value_or(std::nullopt);
        if (!cached) {
          whenFinished(_fetchOnline(z, x, y), this, [done](const QFuture<QImage>& g) {
            done.complete(resultOf(g).value_or(QImage()));
          });
          return;
        }
        whenFinished(_decode(*cached), this, [this, done, z, x, y](const QFuture<QImage>& d) {
          const QImage image = resultOf(d).value_or(QImage());
          if (_disposed || !image.isNull()) return done.complete(image);
          // A damaged file: gone, and the tile is downloaded again. The download starts once the
          // file is removed, so the removal can never take the fresh copy the download writes.
          whenFinished(
              _diskCache().evict(z, x, y), this, [this, done, z, x, y](const QFuture<void>&) {
                if (_disposed) return done.complete(QImage());
                whenFinished(_fetchOnline(z, x, y), this, [done](const QFuture<QImage>& g) {
                  done.complete(resultOf(g).value_or(QImage()));
                });
              });
        });
      });
  return done.future();
}

QFuture<QImage> ImageryDrapeSource::_fetchOnline(int z, int x, int y) {
  const QUrl url(_source.tileUrl(z, x, y));
  const QString scheme = url.scheme();
  if (_disposed || !url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QtFuture::makeReadyFuture(QImage());
  QNetworkRequest request(url);
  // Two time limits apply: the timer below bounds the wait for the headers, while the transfer
  // timeout ends a download that stalls later.
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("terrakit"));
  request.setTransferTimeout(kResponseTimeoutMs);
  QNetworkReply* reply = _http->get(request);
  // The answer's head must come within the opening time.
  QPointer<QNetworkReply> guard(reply);
  auto* opening = new QTimer(reply);
  opening->setSingleShot(true);
  connect(opening, &QTimer::timeout, reply, [guard] {
    if (guard && guard->isRunning()) guard->abort();
  });
  connect(reply, &QNetworkReply::metaDataChanged, opening, &QTimer::stop);
  opening->start(kOpenTimeoutMs);
  // A hostile server could send any size: the body is cut off past the tile bound.
  reply->setReadBufferSize(TileDiskCache::kMaxTileBytes + 64 * 1024);
  const auto cutIfTooLarge = [guard] {
    if (!guard || !guard->isRunning()) return;
    const QVariant declared = guard->header(QNetworkRequest::ContentLengthHeader);
    if ((declared.isValid() && declared.toLongLong() > TileDiskCache::kMaxTileBytes) ||
        guard->bytesAvailable() > TileDiskCache::kMaxTileBytes)
      guard->abort();
  };
  connect(reply, &QNetworkReply::metaDataChanged, this, cutIfTooLarge);
  connect(reply, &QNetworkReply::readyRead, this, cutIfTooLarge);

  Completer<QImage> done;
  // Aborts, timeouts and network errors arrive here too, so the reply is released first, on every
  // path. A redirect is no network error under the manual policy; the status test is what rejects
  // it.
  connect(reply, &QNetworkReply::finished, this, [this, reply, done, z, x, y] {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (_disposed || reply->error() != QNetworkReply::NoError || status != 200)
      return done.complete(QImage());
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty() || bytes.size() > TileDiskCache::kMaxTileBytes)
      return done.complete(QImage());
    whenFinished(_decode(bytes), this, [this, done, bytes, z, x, y](const QFuture<QImage>& d) {
      const QImage image = resultOf(d).value_or(QImage());
      // Stored only after a successful decode, so an error page sent with status 200 does not get
      // into the disk cache. The bytes are written as received.
      if (!_disposed && !image.isNull()) _diskCache().write(z, x, y, bytes);  // not awaited
      done.complete(_disposed ? QImage() : image);
    });
  });
  return done.future();
}

}  // namespace terrakit
