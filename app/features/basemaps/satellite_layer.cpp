/*
 * Turns a view and a list of sources into painted raster tiles. build() picks a level and the
 * covering tiles for each usable source and passes those it lacks to _fetch(), which goes to an
 * MBTiles file or, through _fetchOnline(), to the disk cache and then the network. A key stays in
 * _fetching from request to outcome, which prevents double requests and tells a late answer that
 * its tile was dropped. Outcomes go through _accept(), _fail() or _skip(), except that some only
 * free the key for a later build. paint() starts no work: it looks up the tiles of the last
 * build() among the held images.
 */
#include "features/basemaps/satellite_layer.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/app_clock.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/engine/mbtiles_reader.h"
#include "features/basemaps/base_map_source.h"
#include "features/basemaps/tile_disk_cache.h"

namespace terrakit {

namespace {

constexpr double kPi = std::numbers::pi;

// Tile reads and decodes run here, never on the UI thread, and never more than two at once:
// a decoded tile may take 64 MiB on its way.
QThreadPool* tilePool() {
  // The static makes one pool for all layers, so the bound of two holds however many layers exist.
  static QThreadPool* pool = makeDedicatedPool(2);
  return pool;
}

// Room for the rest of an answer (headers are not counted) above the tile bound.
constexpr qint64 kReadBufferBytes = SatelliteLayer::kMaxTileBytes + 64 * 1024;

// Tells whether a source still yields the same tiles under the same id; a change of its name or
// visibility leaves this text alone, so the held images survive it.
QString contentOf(const BaseMapSource& s) {
  return s.url + QLatin1Char('\n') + s.mbtilesPath.value_or(QString());
}

}  // namespace

SatelliteLayer::SatelliteLayer(bool backdrop, QObject* parent, std::optional<QString> supportDir)
    : QObject(parent), _backdrop(backdrop), _supportDir(std::move(supportDir)) {
  _http = new QNetworkAccessManager(this);
  // Only a 200 answer counts: a redirect is an answer like any other.
  _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

SatelliteLayer::~SatelliteLayer() { dispose(); }

// Gives three outcomes that callers must keep apart: an image, a null image (worth a retry after
// the back-off), or oversized (refused until the source changes). Empty bytes count as the second
// kind.
SatelliteLayer::Decoded SatelliteLayer::decodeTile(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  if (bytes.size() > kMaxTileBytes) return {QImage(), true};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The size the image declares, read from its header before any pixel is decoded.
  const QSize declared = reader.size();
  if (declared.isValid() && (declared.width() > kMaxTileSide || declared.height() > kMaxTileSide))
    return {QImage(), true};
  // Formats that declare no size up front still never allocate more than the largest tile.
  reader.setAllocationLimit(int(qint64(kMaxTileSide) * kMaxTileSide * 4 / (1024 * 1024)) + 1);
  // The limit just set is 65 MiB: 4096 × 4096 × 4 bytes is 64 MiB, plus one.
  QImage image = reader.read();  // the first frame
  // Catches an image whose header gave no valid size, which passed the first check unmeasured.
  if (!image.isNull() && (image.width() > kMaxTileSide || image.height() > kMaxTileSide))
    return {QImage(), true};
  return {std::move(image), false};
}

// Picks the level whose 256-pixel tiles come closest to their natural size. At scale 1000 the
// world is about 6283 pixels wide, or 24.5 tiles; log2 gives 4.6, so the level is 5. A zero,
// negative or NaN scale makes the logarithm non-finite and yields 0.
int SatelliteLayer::viewLevel(double scale) {
  const double z = std::round(std::log2(scale * 2 * kPi / 256));
  if (!std::isfinite(z)) return 0;
  return int(std::clamp(z, 0.0, 18.0));
}

// build() drops a source's tiles by the prefix "<id>/", so the id must stay first and be followed
// by the slash.
QString SatelliteLayer::tileKey(const BaseMapSource& source, int z, int x, int y) {
  return source.id + QLatin1Char('/') + QString::number(z) + QLatin1Char('/') + QString::number(x) +
         QLatin1Char('/') + QString::number(y);
}

QList<SatelliteLayer::Tile> SatelliteLayer::_visibleTiles(const MapViewport& view, int level) {
  const QSizeF size = view.size;
  const QPointF focus = view.focus;
  const double scale = view.scale, bearing = view.bearing;
  QList<Tile> tiles;
  // Written as !(scale > 0) so that NaN is turned away too. Level 30 is the last for which 1 <<
  // level fits an int.
  if (!(scale > 0) || level < 0 || level > 30) return tiles;
  const int n = 1 << level;
  const double g = 2 * kPi / n;
  // Half the width and height of the upright box around the rotated view. At a quarter turn the
  // cosine is 0 and the sine 1, so the two halves swap.
  const double c = std::abs(std::cos(bearing)), s = std::abs(std::sin(bearing));
  const double hw = size.width() / (2 * scale), hh = size.height() / (2 * scale);
  const double hx = hw * c + hh * s;
  const double hy = hw * s + hh * c;
  // Clamping before the cast keeps the conversion to int defined and the index on the map. A view
  // past the edge of the world therefore gets the edge tiles, not an empty list.
  const auto index = [n](double v) {
    if (!std::isfinite(v)) return v > 0 ? n - 1 : 0;
    return int(std::clamp(std::floor(v), 0.0, double(n - 1)));
  };
  // Mercator x runs from -π to π, so adding π counts from the west edge. At level 1 a tile is π
  // wide; with focus 0 and hx 1 the quotients are 0.68 and 1.32, giving columns 0 and 1.
  const int x0 = index((focus.x() - hx + kPi) / g), x1 = index((focus.x() + hx + kPi) / g);
  // Rows count down from the north while y grows upwards, so the upper edge, focus.y + hy, gives
  // the first row.
  const int y0 = index((kPi - (focus.y() + hy)) / g), y1 = index((kPi - (focus.y() - hy)) / g);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) tiles.append({x, y, g});
  return tiles;
}

void SatelliteLayer::build(const QList<std::shared_ptr<BaseMapSource>>& sources,
                           const MapViewport& view) {
  _view = view;
  const double scale = view.scale;
  _built.clear();
  // _built is already empty here, so an unusable view or an empty list leaves paint() no tiles,
  // while the images stay held for the next build.
  if (_disposed || !(scale > 0) || sources.isEmpty()) return;

  const int z = viewLevel(scale);
  // A new level, or sources whose tiles come from elsewhere: failures are worth another try.
  bool sourcesChanged = false;
  for (const auto& s : sources) {
    if (!s) continue;
    const QString content = contentOf(*s);
    auto it = _sourceContent.find(s->id);
    if (it == _sourceContent.end()) {
      _sourceContent.insert(s->id, content);
      sourcesChanged = true;
    } else if (*it != content) {
      *it = content;
      sourcesChanged = true;
      // Same source, other tiles: what it showed before, and what it refused, is stale.
      const QString prefix = s->id + QLatin1Char('/');
      // _order and _images must lose the same keys; a key left in _order would later be evicted in
      // place of a real image.
      for (auto i = _order.begin(); i != _order.end();) {
        if (i->startsWith(prefix)) {
          _images.remove(*i);
          i = _order.erase(i);
        } else {
          ++i;
        }
      }
      _refused.removeIf([&](const QString& key) { return key.startsWith(prefix); });
    }
  }
  // Back-off times go for all sources at once, not just the changed one. Refusals stay, as a tile
  // past a bound would be no smaller on another try.
  if (z != _lastLevel || sourcesChanged) _failedAt.clear();
  _lastLevel = z;

  const qint64 now = AppClock::current()->nowMs();
  QSet<QString> visibleKeys;
  struct Want {
    QString key;
    std::shared_ptr<BaseMapSource> source;
    int z, x, y;
  };
  QList<Want> wanted;
  for (const auto& s : sources) {
    if (!s || !s->available || (s->url.isEmpty() && !s->isMbtiles())) continue;
    // A source with fewer levels than the view is shown enlarged: at view level 18 with maxZoom
    // 14, level 14 tiles are drawn 16 times as wide. A negative maxZoom counts as 0.
    const int zs = std::clamp(z, 0, std::max(0, s->maxZoom));
    SourceTiles built{s, zs, _visibleTiles(view, zs)};
    for (const Tile& t : built.tiles) {
      const QString key = tileKey(*s, zs, t.x, t.y);
      visibleKeys.insert(key);
      if (_images.contains(key) || _fetching.contains(key) || _refused.contains(key)) continue;
      // A tile that failed at 25,000 ms is passed over at 50,000 ms, as 25,000 is under the 30,000
      // of back-off, and is wanted again from 55,000 ms on.
      if (auto f = _failedAt.constFind(key);
          f != _failedAt.constEnd() && now - *f < kRetryBackoffMs)
        continue;
      wanted.append({key, s, zs, t.x, t.y});
    }
    _built.append(std::move(built));
  }
  // Requests still waiting for a free slot whose tiles have left the view are dropped.
  for (auto it = _queued.begin(); it != _queued.end();) {
    // Needs the keys of all sources, so it must come after the loop above. Requests already sent
    // are left to finish.
    if (!visibleKeys.contains(it->key)) {
      // Without this the tile would count as under way for good and never be asked for when it
      // returns to view.
      _fetching.remove(it->key);
      it = _queued.erase(it);
    } else {
      ++it;
    }
  }
  for (const Want& w : wanted) _fetch(w.key, w.source, w.z, w.x, w.y);
}

void SatelliteLayer::_fetch(const QString& key, const std::shared_ptr<BaseMapSource>& source, int z,
                            int x, int y) {
  if (_disposed || _fetching.contains(key) || _images.contains(key) || _refused.contains(key))
    return;
  // From here on each way out of the fetch has to take the key out again, or the tile is blocked.
  _fetching.insert(key);
  if (source->mbtilesPath) {
    // The file may be anything: its read and the decoding run on a worker.
    const TileReader reader =
        _tileReader ? _tileReader : TileReader(&MbtilesReader::readSharedTile);
    // The worker gets its own copies of the path and the reader, so it touches neither the source
    // nor the layer.
    const QString path = *source->mbtilesPath;
    const QFuture<Decoded> work = QtConcurrent::run(tilePool(), [reader, path, z, x, y] {
      std::optional<QByteArray> bytes;
      try {
        bytes = reader(path, z, x, y);
      } catch (...) {
        // A reader that throws is treated like one that finds no tile: both give a null image and
        // end in _fail().
        bytes.reset();
      }
      return bytes ? decodeTile(*bytes) : Decoded{};
    });
    whenFinished(work, this, [this, key](const QFuture<Decoded>& f) {
      if (_disposed || !_fetching.contains(key)) return;
      const Decoded tile = resultOf(f).value_or(Decoded{});
      if (tile.oversized)
        _skip(key);
      else if (tile.image.isNull())
        _fail(key);
      else
        _accept(key, tile.image);
    });
    return;
  }
  _fetchOnline(key, source, z, x, y);
}

void SatelliteLayer::_fetchOnline(const QString& key, const std::shared_ptr<BaseMapSource>& source,
                                  int z, int x, int y) {
  const std::shared_ptr<TileDiskCache> disk = _diskFor(*source);
  // Held weakly so that a pending disk read does not keep a removed source alive; if it is gone by
  // then, no download starts.
  std::weak_ptr<BaseMapSource> weak = source;
  whenFinished(
      disk->read(z, x, y), this,
      [this, key, weak, disk, z, x, y](const QFuture<std::optional<QByteArray>>& f) {
        if (_disposed || !_fetching.contains(key)) return;
        const std::optional<QByteArray> cached = resultOf(f).value_or(std::nullopt);
        if (cached) {
          const QByteArray bytes = *cached;
          whenFinished(QtConcurrent::run(tilePool(), [bytes] { return decodeTile(bytes); }), this,
                       [this, key, disk, z, x, y](const QFuture<Decoded>& d) {
                         if (_disposed || !_fetching.contains(key)) return;
                         const Decoded tile = resultOf(d).value_or(Decoded{});
                         if (!tile.image.isNull()) {
                           _accept(key, tile.image);
                           return;
                         }
                         // A damaged, half-written or oversized file: gone, and the tile is
                         // downloaded on a later build.
                         disk->evict(z, x, y);
                         // No failure time is recorded, so the next build that shows this tile may
                         // ask again without a back-off.
                         _fetching.remove(key);
                       });
          return;
        }
        auto source = weak.lock();
        if (!source) {
          _fetching.remove(key);
          return;
        }
        const QUrl url(source->tileUrl(z, x, y));
        const QString scheme = url.scheme();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
          _fail(key);
          return;
        }
        // The slot key includes the port, which is -1 when the URL names none. Two ports of one
        // host are thus counted apart, while http and https without a port share their slots.
        _queued.push_back({key, url.host() + QLatin1Char(':') + QString::number(url.port()),
                           url.toString(), disk, z, x, y});
        _startRequests();
      });
}

// Sends waiting requests oldest first. A host with no free slot is stepped over rather than ending
// the scan, so a slow host does not hold up the others.
void SatelliteLayer::_startRequests() {
  for (auto it = _queued.begin(); it != _queued.end();) {
    if (_running.value(it->host) >= kMaxRequestsPerHost) {
      ++it;
      continue;
    }
    // Copied before the erase, which destroys the queued element; the finished handler needs it
    // later.
    const Request request = *it;
    it = _queued.erase(it);
    QNetworkRequest req{QUrl(request.url)};
    req.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("terrakit"));
    req.setTransferTimeout(transferTimeoutMs);
    ++_running[request.host];
    QNetworkReply* reply = _http->get(req);
    // The body is taken off the network as it arrives, up to one byte past the tile bound: an
    // answer that says or grows larger is cut off there. Qt's own buffer stays small and never
    // fills, so its flow control cannot hold a body back just short of the bound.
    reply->setReadBufferSize(kReadBufferBytes);
    // Shared by the handlers below, which outlive this loop pass.
    auto tooLarge = std::make_shared<bool>(false);
    auto body = std::make_shared<QByteArray>();
    const auto take = [this, reply, tooLarge, body] {
      // Once the reply has finished, what is left in it is read by _onReply(), not here.
      if (*tooLarge || !reply->isRunning()) return;
      const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
      // A declared length past the bound ends the download before any body is read. Otherwise the
      // body is at most the bound when control returns, so the next read always has room for at
      // least one byte.
      if (!(declared.isValid() && declared.toLongLong() > kMaxTileBytes)) {
        const QByteArray more = reply->read(kMaxTileBytes + 1 - body->size());
        body->append(more);
        _bodyBytes += more.size();
        if (body->size() <= kMaxTileBytes) return;
      }
      *tooLarge = true;
      // The flag is set first because abort() leads to finished(), whose handler uses it to tell
      // an oversized answer from a failed one.
      reply->abort();
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, take);
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this, [this, reply, request, tooLarge, body] {
      // Subtracted before the body is moved away on the next line, when its size is still known.
      _bodyBytes -= body->size();
      _onReply(reply, request, *tooLarge, std::move(*body));
    });
  }
}

void SatelliteLayer::_onReply(QNetworkReply* reply, const Request& request, bool tooLarge,
                              QByteArray body) {
  reply->deleteLater();
  // The slot is given back before any return below, and a host with no open requests leaves the
  // hash, so it does not grow with each host seen.
  if (--_running[request.host] <= 0) _running.remove(request.host);
  if (_disposed) return;
  if (tooLarge) {
    _skip(request.key);
    _startRequests();
    return;
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool answered = reply->error() == QNetworkReply::NoError && status == 200;
  // Fetches what arrived after the last readyRead. The total may reach one byte past the bound,
  // which decodeTile() then reports as oversized.
  if (answered) body.append(reply->read(kMaxTileBytes + 1 - body.size()));
  const QByteArray bytes = answered ? body : QByteArray();
  // The network slot is free already, so the next download need not wait for this tile's decoding.
  _startRequests();
  if (bytes.isEmpty()) {
    _fail(request.key);
    return;
  }
  whenFinished(QtConcurrent::run(tilePool(), [bytes] { return decodeTile(bytes); }), this,
               [this, request, bytes](const QFuture<Decoded>& f) {
                 if (_disposed || !_fetching.contains(request.key)) return;
                 const Decoded tile = resultOf(f).value_or(Decoded{});
                 if (tile.oversized) {
                   _skip(request.key);
                 } else if (tile.image.isNull()) {
                   _fail(request.key);
                 } else {
                   // Written only once decoded, so an error page sent with status 200 does not end
                   // up in the disk cache.
                   request.disk->write(request.z, request.x, request.y, bytes);  // not awaited
                   _accept(request.key, tile.image);
                 }
               });
}

void SatelliteLayer::_accept(const QString& key, const QImage& image) {
  _fetching.remove(key);
  if (_disposed) return;
  // Room is made before the insert, so the count stays within kMaxImages and the new image is not
  // the one dropped.
  _evict();
  _images.insert(key, image);
  _order.push_back(key);
  emit tileStored();
}

// Sets no timer: the tile is tried again only when a later build() finds the back-off over or the
// times cleared.
void SatelliteLayer::_fail(const QString& key) {
  _fetching.remove(key);
  _failedAt.insert(key, AppClock::current()->nowMs());
}

void SatelliteLayer::_skip(const QString& key) {
  _fetching.remove(key);
  _refused.insert(key);
  ++_skipped;
}

void SatelliteLayer::storeForTesting(const QString& key, const QImage& image) {
  _fetching.insert(key);
  _accept(key, image);
}

// Drops by age of storing, not by last use, since paint() does not touch the order. With 800 held,
// one goes and the insert brings the count back to 800.
void SatelliteLayer::_evict() {
  while (int(_images.size()) >= kMaxImages && !_order.empty()) {
    _images.remove(_order.front());
    _order.pop_front();
  }
}

// Keyed by URL template, so sources with the same template share one cache object, which stays for
// the life of the layer.
std::shared_ptr<TileDiskCache> SatelliteLayer::_diskFor(const BaseMapSource& source) {
  auto it = _disk.find(source.url);
  if (it == _disk.end())
    it = _disk.insert(source.url, std::make_shared<TileDiskCache>(source.url, _supportDir));
  return *it;
}

// Safe to repeat, as the destructor calls it again after an explicit call. The flag is set first
// so that callbacks still pending return at once.
void SatelliteLayer::dispose() {
  if (_disposed) return;
  _disposed = true;
  if (_http) {
    // Open requests end here; their answers are of no use any more.
    for (QNetworkReply* reply : _http->findChildren<QNetworkReply*>()) {
      // Must precede abort(), which would otherwise run the finished handler in the middle of the
      // teardown.
      disconnect(reply, nullptr, this, nullptr);
      reply->abort();
    }
    delete _http;
    _http = nullptr;
  }
  _images.clear();
  _order.clear();
  _fetching.clear();
  _queued.clear();
  _running.clear();
  _built.clear();
}

void SatelliteLayer::paint(QPainter& painter, QSizeF size) const {
  const QRectF area(QPointF(0, 0), size);
  // Filled before the early return and before the rotation, so it covers the whole area even when
  // there are no tiles.
  if (_backdrop) painter.fillRect(area, QColor::fromRgba(kBackdrop));
  if (_disposed || !(_view.scale > 0) || _built.isEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const double w = size.width(), h = size.height();
  if (_view.bearing != 0) {
    // Turns about the centre of the paint area rather than its corner. The bearing is in radians,
    // while rotate() takes degrees.
    painter.translate(w / 2, h / 2);
    painter.rotate(_view.bearing * 180 / kPi);
    painter.translate(-w / 2, -h / 2);
  }
  const double s = _view.scale, fx = _view.focus.x(), fy = _view.focus.y();
  for (const SourceTiles& st : _built) {
    for (const Tile& t : st.tiles) {
      // A tile not held leaves a gap through which an earlier source or the backdrop shows.
      auto it = _images.constFind(tileKey(*st.source, st.level, t.x, t.y));
      if (it == _images.constEnd()) continue;
      const double g = t.side;
      // At level 0 with focus 0, width 256 and scale 256/2π, left is 0 and right 256. A tile's
      // right edge uses the same expression as its neighbour's left edge, so the two meet exactly.
      const double left = (t.x * g - kPi - fx) * s + w / 2;
      const double right = ((t.x + 1) * g - kPi - fx) * s + w / 2;
      const double top = h / 2 - ((kPi - t.y * g) - fy) * s;
      const double bottom = h / 2 - ((kPi - (t.y + 1) * g) - fy) * s;
      painter.drawImage(QRectF(QPointF(left, top), QPointF(right, bottom)), *it);
    }
  }
  painter.restore();
}

}  // namespace terrakit
