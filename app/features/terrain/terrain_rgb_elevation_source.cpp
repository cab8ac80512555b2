/*
 * Serves elevation tiles from an online terrain-RGB service. Opening loads the service's TileJSON,
 * from a disk copy when there is one, builds the source around it and reads one coarse tile for
 * the sample and statistics. A tile read then tries memory, the disk cache and the network in that
 * order; zooms just below the service's minimum are put together from its finer tiles. The
 * callbacks of tile reads hold the source weakly and look it up again after asynchronous steps,
 * since it may be released or disposed meanwhile. Decoding and statistics run on the worker pool.
 */
#include "features/terrain/terrain_rgb_elevation_source.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "core/app_clock.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/platform/platform_services.h"
#include "features/basemaps/satellite_layer.h"

namespace terrakit {

namespace {

// This limits idle time and not the whole request: Qt aborts a transfer when no bytes move for
// this long. The opening as a whole has its own deadline in open().
constexpr int kTransferTimeoutMs = 15000;

// A 404 gives ok = true with status 404 and an empty body, so callers must check the status as
// well as ok.
struct HttpAnswer {
  bool ok = false;  // an answer arrived whole (any status)
  int status = 0;
  QByteArray body;
};

// GETs `url`; the answer is delivered on the UI thread. A body above `maxBytes` is cut off and
// counts as no answer. Redirects are answers like any other.
QFuture<HttpAnswer> httpGet(QNetworkAccessManager* http, const QString& url,
                            const QByteArray& accept, qint64 maxBytes) {
  Completer<HttpAnswer> done;
  QNetworkRequest request{QUrl(url)};
  // With redirects left alone, a 302 comes back as status 302, which the callers' status checks
  // treat as a failure.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);
  if (!accept.isEmpty()) request.setRawHeader("accept", accept);
  QNetworkReply* reply = http->get(request);
  // Shared by the handlers below, so that the finished handler can tell a cut made for size from
  // other errors.
  auto tooLarge = std::make_shared<bool>(false);
  auto cutIfTooLarge = [reply, tooLarge, maxBytes] {
    // Without a Content-Length header this is 0, and the limit then rests on the bytes received.
    // Nothing reads the body before the end, so bytesAvailable() is the total so far.
    const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (declared > maxBytes || reply->bytesAvailable() > maxBytes) {
      *tooLarge = true;
      // The abort leads to the finished signal, possibly before it returns, so the flag has to be
      // set by now.
      reply->abort();
    }
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, cutIfTooLarge);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, cutIfTooLarge);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done, tooLarge] {
    // The reply is still emitting its signal here, so it may only be deleted later.
    reply->deleteLater();
    HttpAnswer answer;
    if (!*tooLarge && reply->error() == QNetworkReply::NoError) {
      answer.ok = true;
      answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      answer.body = reply->readAll();
    } else if (!*tooLarge) {
      // An HTTP error status still is an answer; only transport failures are not. A success
      // status whose body broke off (aborted at the deadline, cut by the peer) is no answer.
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        answer.ok = true;
        answer.status = status.toInt();
      }
    }
    done.complete(std::move(answer));
  });
  return done.future();
}

// An override wins even when it is empty, and an empty directory makes the TileJSON go without a
// disk copy.
QString supportDirOf(const std::optional<QString>& override) {
  if (override) return *override;
  if (auto* paths = PlatformServices::instance().pathProvider())
    return paths->applicationSupportDirectory();
  return QString();
}

// "<support>/tile_cache/tilejson/<md5 16>.json", its folder made; none when that fails.
std::optional<QString> tileJsonCacheFile(const QString& support, const QString& tileJsonUrl) {
  if (support.isEmpty()) return std::nullopt;
  const QString folder = support + QStringLiteral("/tile_cache/tilejson");
  if (!QDir().mkpath(folder)) return std::nullopt;
  // The digest only serves as a file name. It covers the whole URL, so a different query, such as
  // another key, gets a file of its own.
  const QString name = QString::fromLatin1(
      QCryptographicHash::hash(tileJsonUrl.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
  return folder + QLatin1Char('/') + name + QStringLiteral(".json");
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes) {
  QFile file(path);
  // The size is checked before reading, so an oversized file is never loaded into memory.
  if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) return std::nullopt;
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the old
  // content or the new, not a half-written file. Failures go unreported, since a lost copy only
  // costs another download.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(bytes);
  (void)file.commit();
}

// The TileJSON of `url`: the cached copy (refreshed in the background) or a fresh one. Every
// text is parsed once, on a worker, never in the network callback on the UI thread.
QFuture<TerrainRgbTileJson> loadTileJson(const std::shared_ptr<QNetworkAccessManager>& http,
                                         const QString& url, const QString& support) {
  Completer<TerrainRgbTileJson> done;
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  // An unusable URL fails here as invalid input, before any disk or network work starts.
  if (url.trimmed().isEmpty() || !parsed.isValid() || parsed.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
    done.fail(std::make_exception_ptr(
        TerrainRgbException(kTerrainRgbConfigUnavailable, ErrorKind::invalidInput)));
    return done.future();
  }
  const bool hasKey = !terrainRgbServiceKey(url).isEmpty();
  // The lambda owns a share of the manager, so the manager still exists when a later callback
  // starts the request.
  auto fetch = [http, url] {
    return httpGet(http.get(), url, "application/json",
                   TerrainRgbElevationSource::kMaxTileJsonBytes);
  };

  // The path is kept apart from the content: a file can be missing or unreadable while its path is
  // still wanted for writing the downloaded copy.
  struct Cached {
    std::optional<QString> file;
    std::optional<TerrainRgbTileJson> tileJson;
  };
  QFuture<Cached> cached = QtConcurrent::run(&workPool(), [support, url, hasKey] {
    Cached out;
    out.file = tileJsonCacheFile(support, url);
    if (out.file && QFile::exists(*out.file))
      if (const auto bytes = readSmallFile(*out.file, TerrainRgbElevationSource::kMaxTileJsonBytes))
        out.tileJson = parseTerrainRgbTileJson(*bytes, url, hasKey).tileJson;
    return out;
  });
  whenFinished(cached, http.get(), [=](const QFuture<Cached>& f) {
    // If the cache lookup itself fails, an empty result sends the opening on to the network,
    // without a file to write to.
    const Cached result = resultOf(f).value_or(Cached{});
    const std::optional<QString> file = result.file;
    if (result.tileJson) {
      // Served from the cache; a fresh copy replaces the file for the next opening.
      whenFinished(fetch(), http.get(), [file, url, hasKey](const QFuture<HttpAnswer>& a) {
        const auto answer = resultOf(a);
        // A refresh that fails leaves the present file as it was.
        if (!file || !answer || !answer->ok || answer->status < 200 || answer->status > 299) return;
        (void)QtConcurrent::run(&workPool(), [path = *file, body = answer->body, url, hasKey] {
          if (const auto text = parseTerrainRgbTileJson(body, url, hasKey).cacheText)
            writeFile(path, *text);
        });
      });
      // Completed without waiting for the refresh, whose outcome reaches only the file and not
      // this opening.
      done.complete(*result.tileJson);
      return;
    }
    whenFinished(fetch(), http.get(), [=](const QFuture<HttpAnswer>& a) {
      const auto answer = resultOf(a);
      // A failed request is reported as a network error, while a body that arrives but does not
      // parse is reported further down as a format error.
      if (!answer || !answer->ok || answer->status < 200 || answer->status > 299) {
        done.fail(std::make_exception_ptr(
            TerrainRgbException(kTerrainRgbServiceUnavailable, ErrorKind::network)));
        return;
      }
      QFuture<std::optional<TerrainRgbTileJson>> parsedAnswer =
          QtConcurrent::run(&workPool(), [file, body = answer->body, url, hasKey] {
            ParsedTerrainRgbTileJson p = parseTerrainRgbTileJson(body, url, hasKey);
            // Only text that parsed is written, so a bad answer does not become the cached copy
            // for later openings.
            if (p.tileJson && file && p.cacheText) writeFile(*file, *p.cacheText);
            return p.tileJson;
          });
      whenFinished(parsedAnswer, http.get(),
                   [done](const QFuture<std::optional<TerrainRgbTileJson>>& p) {
                     const auto tj = resultOf(p).value_or(std::nullopt);
                     if (!tj) {
                       done.fail(std::make_exception_ptr(
                           TerrainRgbException(kTerrainRgbConfigUnavailable, ErrorKind::format)));
                       return;
                     }
                     done.complete(*tj);
                   });
    });
  });
  return done.future();
}

// Both sizes of equally sized tiles put side by side, `k` to a side, then every k-th sample
// kept: one tile of the children's size over the parent's ground.
std::optional<ElevationTile> composeTiles(const QList<std::optional<ElevationTile>>& children,
                                          int k) {
  // One missing or differently sized child makes the whole tile unavailable; no partly filled tile
  // is returned.
  if (children.size() != k * k) return std::nullopt;
  for (const auto& c : children)
    if (!c || c->width != children[0]->width || c->height != children[0]->height ||
        c->heights.size() < qsizetype(c->width) * c->height)
      return std::nullopt;
  const int w = children[0]->width, h = children[0]->height;
  if (w < 1 || h < 1) return std::nullopt;
  ElevationTile out;
  out.width = w;
  out.height = h;
  out.heights.resize(qsizetype(w) * h);
  double* dst = out.heights.data();
  for (int r = 0; r < h; ++r) {
    // Samples are picked, not averaged. With k = 2 and h = 256, output row 200 is row 400 of the
    // joined grid: child row 400 / 256 = 1, and row 144 inside that child.
    const qint64 gr = qint64(r) * k;  // row in the k·h grid of all children
    const int cy = int(gr / h), ry = int(gr % h);
    for (int c = 0; c < w; ++c) {
      const qint64 gc = qint64(c) * k;
      const int cx = int(gc / w), rx = int(gc % w);
      // Children lie row by row, k to a row; _readComposed fills its slots in the same order.
      const ElevationTile& child = *children[cy * k + cx];
      dst[qsizetype(r) * w + c] = child.heights[qsizetype(ry) * w + rx];
    }
  }
  return out;
}

}  // namespace

// ---- decoding ----

ElevationTile decodeTerrainRgbRgba(const uchar* rgba, int width, int height) {
  ElevationTile tile;
  // Unusable input gives a tile of default size without heights instead of failing.
  if (width <= 0 || height <= 0 || !rgba) return tile;
  tile.width = width;
  tile.height = height;
  const qsizetype n = qsizetype(width) * height;
  tile.heights.resize(n);
  double* out = tile.heights.data();
  for (qsizetype i = 0; i < n; ++i) {
    const uchar* p = rgba + i * 4;
    // The three colour bytes form one 24-bit number of 0.1 m steps counted from -10,000 m. The
    // colour (1, 134, 160) is 65536 + 34304 + 160 = 100000, which gives 0 m. The fourth byte,
    // alpha, is ignored.
    out[i] = double((int(p[0]) << 16) | (int(p[1]) << 8) | int(p[2])) * 0.1 - 10000.0;
  }
  return tile;
}

ElevationTile decodeTerrainRgbRgba(const QByteArray& rgba, int width, int height) {
  // The pointer version cannot know how long its buffer is, so the length is checked here: four
  // bytes for each pixel.
  if (width <= 0 || height <= 0 || rgba.size() < qsizetype(width) * height * 4) return {};
  return decodeTerrainRgbRgba(reinterpret_cast<const uchar*>(rgba.constData()), width, height);
}

std::optional<ElevationTile> TerrainRgbElevationSource::_decodeTile(const QByteArray& bytes) {
  // The base-map tiles' bounds: the encoded size, and the size the header declares, checked
  // before any pixel is decoded (a small PNG can declare a picture of gigabytes).
  QImage image = SatelliteLayer::decodeTile(bytes).image;
  if (image.isNull()) return std::nullopt;
  // Fixes the byte order to red, green, blue, alpha whatever the picture's own format was, as the
  // decoder reads the bytes by position.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  if (image.isNull()) return std::nullopt;
  const int w = image.width(), h = image.height();
  // The decoder expects rows without padding. When the image has none its pixels are read in
  // place, otherwise the rows are first copied together.
  if (image.bytesPerLine() == qsizetype(w) * 4)
    return decodeTerrainRgbRgba(image.constBits(), w, h);
  QByteArray packed(qsizetype(w) * h * 4, Qt::Uninitialized);
  for (int r = 0; r < h; ++r)
    std::copy_n(image.constScanLine(r), qsizetype(w) * 4, packed.data() + qsizetype(r) * w * 4);
  return decodeTerrainRgbRgba(packed, w, h);
}

// ---- the source ----

std::array<int, 3> TerrainRgbElevationSource::sampleTileFor(int maxZoom) {
  // The sample comes from zoom 5 at most. For a maxZoom of 14 this gives tile 5/16/16, whose
  // north-west corner is the centre of the 32 by 32 tile world map.
  const int s = std::min(maxZoom, 5);
  const int c = 1 << std::max(s - 1, 0);
  return {s, c, c};
}

QString TerrainRgbElevationSource::_key(int z, int x, int y) {
  return QString::number(z) + QLatin1Char('/') + QString::number(x) + QLatin1Char('/') +
         QString::number(y);
}

QFuture<std::shared_ptr<TerrainRgbElevationSource>> TerrainRgbElevationSource::open(
    const OnlineTerrainSource& source, Options options) {
  Completer<std::shared_ptr<TerrainRgbElevationSource>> done;
  // Deleted through the event loop, because the last share may be dropped inside a callback that
  // the manager's own replies set off.
  std::shared_ptr<QNetworkAccessManager> http(new QNetworkAccessManager,
                                              [](QNetworkAccessManager* m) { m->deleteLater(); });
  // The deadline aborts what is in flight; each request then ends as it does when the service
  // fails, and the opening with it.
  auto deadline = std::make_shared<AppTimer>(options.clock);
  // The timer holds the manager weakly, so a pending deadline does not keep it alive. Aborted
  // replies are deleted later, which keeps the list valid while the loop runs.
  deadline->start(kOpenDeadlineMs, [weak = std::weak_ptr<QNetworkAccessManager>(http)] {
    if (auto manager = weak.lock())
      for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) reply->abort();
  });
  // The built-in service's host and key are settings: the current ones, not those of the list.
  const QString url =
      (source.builtin ? OnlineTerrainSource::builtinSource().tileJsonUrl : source.tileJsonUrl)
          .trimmed();
  const QFuture<TerrainRgbTileJson> tileJson =
      loadTileJson(http, url, supportDirOf(options.supportDir));
  whenFinished(tileJson, http.get(), [done, http, url, options, deadline](const auto& f) {
    try {
      // result() rethrows the failure of loadTileJson, which the catch block hands on unchanged to
      // the caller of open().
      TerrainRgbTileJson tj = f.result();
      // The sample is read from outside the constructor because it uses weak_from_this(), which
      // needs a shared_ptr that already owns the object.
      auto self = std::make_shared<TerrainRgbElevationSource>(
          Token{}, std::move(tj), terrainRgbServiceKey(url), http, options);
      // The callback ignores how the sample read ended: a source without sample and statistics
      // still opens. It also holds self, which keeps the source alive until the caller receives
      // it.
      whenFinished(self->_readSample(), http.get(), [done, self, deadline](const QFuture<void>&) {
        deadline->stop();
        done.complete(self);
      });
    } catch (...) {
      deadline->stop();
      done.fail(std::current_exception());
    }
  });
  return done.future();
}

// The disk cache is built from the members, as the parameters have been moved from by then. That
// requires _tileJson and _options to be declared before _disk, since members are initialised in
// declaration order.
TerrainRgbElevationSource::TerrainRgbElevationSource(Token, TerrainRgbTileJson tileJson,
                                                     QString serviceKey,
                                                     std::shared_ptr<QNetworkAccessManager> http,
                                                     Options options)
    : _tileJson(std::move(tileJson)),
      _serviceKey(std::move(serviceKey)),
      _http(std::move(http)),
      _options(std::move(options)),
      _disk(_tileJson.tileUrlTemplate, _options.supportDir) {}

TerrainRgbElevationSource::~TerrainRgbElevationSource() { dispose(); }

void TerrainRgbElevationSource::dispose() {
  if (_disposed) return;
  // Set before the aborts, so that callbacks they set off already find the source disposed and
  // neither start a download nor refill the memory cleared below.
  _disposed = true;
  if (_http)
    for (QNetworkReply* reply : _http->findChildren<QNetworkReply*>()) reply->abort();
  _memory.clear();
  _order.clear();
  _memoryBytes = 0;
}

QString TerrainRgbElevationSource::_requestUrl(int z, int x, int y) const {
  QString url = _tileJson.urlFor(z, x, y);
  if (_serviceKey.isEmpty()) return url;
  // The key joins an existing query with & or starts one with ?. It is percent-encoded, so a
  // character such as & inside it cannot begin another parameter.
  url += url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
  return url + QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(_serviceKey));
}

// Any failure, from a transport error to an oversized body, comes out as none and not as a failed
// future. Only status 200 counts, so an empty 204 is no tile either.
QFuture<std::optional<QByteArray>> TerrainRgbElevationSource::_fetchBytes(int z, int x, int y) {
  Completer<std::optional<QByteArray>> done;
  if (_disposed) {
    done.complete(std::nullopt);
    return done.future();
  }
  whenFinished(httpGet(_http.get(), _requestUrl(z, x, y), {}, TileDiskCache::kMaxTileBytes),
               _http.get(), [done](const QFuture<HttpAnswer>& f) {
                 const auto answer = resultOf(f);
                 if (answer && answer->ok && answer->status == 200)
                   done.complete(answer->body);
                 else
                   done.complete(std::nullopt);
               });
  return done.future();
}

namespace {
QFuture<std::optional<ElevationTile>> decodeInBackground(const QByteArray& bytes) {
  // The task holds its own QByteArray and calls a static function, so it can finish after the
  // source is gone.
  return QtConcurrent::run(&workPool(),
                           [bytes] { return TerrainRgbElevationSource::_decodeTile(bytes); });
}
}  // namespace

QFuture<std::optional<ElevationTile>> TerrainRgbElevationSource::_tileFromDisk(int z, int x,
                                                                               int y) {
  Completer<std::optional<ElevationTile>> done;
  std::weak_ptr<TerrainRgbElevationSource> weak = weak_from_this();
  QNetworkAccessManager* context = _http.get();
  whenFinished(_disk.read(z, x, y), context, [=](const auto& f) {
    const auto bytes = resultOf(f).value_or(std::nullopt);
    if (!bytes) {
      done.complete(std::nullopt);
      return;
    }
    whenFinished(decodeInBackground(*bytes), context, [=](const auto& d) {
      const auto tile = resultOf(d).value_or(std::nullopt);
      auto self = weak.lock();
      // A tile that decoded is delivered even if the source has gone meanwhile; without the source
      // a damaged file is simply left in place.
      if (tile || !self) {
        done.complete(tile);
        return;
      }
      // The damaged file goes before the caller fetches the tile again, so the removal can
      // never take the fresh copy that fetch writes.
      whenFinished(self->_disk.evict(z, x, y), context,
                   [done](const QFuture<void>&) { done.complete(std::nullopt); });
    });
  });
  return done.future();
}

// Heights are kept as float, which halves the memory: a 256 by 256 tile takes 262,144 bytes
// instead of 524,288. Near 8,800 m a float still resolves about 0.001 m, far finer than the 0.1 m
// steps of the encoding.
TerrainRgbElevationSource::MemoryTile TerrainRgbElevationSource::_compact(
    const ElevationTile& tile) {
  MemoryTile out;
  out.width = tile.width;
  out.height = tile.height;
  out.heights.resize(tile.heights.size());
  std::transform(tile.heights.cbegin(), tile.heights.cend(), out.heights.begin(),
                 [](double h) { return float(h); });
  return out;
}

// The values come back rounded to float, so a tile read from memory can differ in its last digits
// from the one first delivered. Heights should not be compared exactly across the two.
ElevationTile TerrainRgbElevationSource::_expanded(const MemoryTile& tile) {
  ElevationTile out;
  out.width = tile.width;
  out.height = tile.height;
  out.heights.resize(tile.heights.size());
  std::transform(tile.heights.cbegin(), tile.heights.cend(), out.heights.begin(),
                 [](float h) { return double(h); });
  return out;
}

void TerrainRgbElevationSource::_remember(const QString& key, const ElevationTile& tile) {
  // A read that ends after dispose() must not fill the cleared cache again.
  if (_disposed) return;
  MemoryTile kept = _compact(tile);
  const qint64 bytes = kept.bytes();
  // A tile over the whole budget is not kept: it stays on the disk.
  if (bytes > _options.memoryBudgetBytes) return;
  if (auto it = _memory.find(key); it != _memory.end()) {
    // An overlapping read of the same tile: the later one stays, in the same place.
    _memoryBytes += bytes - it->bytes();
    *it = std::move(kept);
  } else {
    _memory.insert(key, std::move(kept));
    _order.push_back(key);
    _memoryBytes += bytes;
  }
  // The order is that of first insertion. A hit in _readExact does not move its key, so the tile
  // that has been kept longest goes first, however often it is used.
  while ((int(_memory.size()) > kMemoryTiles || _memoryBytes > _options.memoryBudgetBytes) &&
         !_order.empty()) {
    // With only the new tile left there is nothing more to evict; taking it out and putting it
    // back would repeat for as long as a limit was exceeded.
    if (_order.front() == key && _order.size() == 1) break;
    const QString oldest = _order.front();
    _order.pop_front();
    if (oldest == key) {  // the newest stays; it went back to the end of the order above
      _order.push_back(key);
      continue;
    }
    if (auto it = _memory.find(oldest); it != _memory.end()) {
      _memoryBytes -= it->bytes();
      _memory.erase(it);
    }
  }
}

// Reads one tile at a zoom the service has. Overlapping reads of the same tile are not merged:
// each goes through disk and network on its own, and _remember settles which copy stays.
QFuture<std::optional<ElevationTile>> TerrainRgbElevationSource::_readExact(int z, int x, int y) {
  Completer<std::optional<ElevationTile>> done;
  // Zoom z has 2^z tiles a side, so at zoom 3 the indices 0 to 7 are valid. The int shift needs z
  // below 31.
  const int n = 1 << z;
  if (_disposed || x < 0 || y < 0 || x >= n || y >= n) {
    done.complete(std::nullopt);
    return done.future();
  }
  const QString key = _key(z, x, y);
  if (auto it = _memory.constFind(key); it != _memory.constEnd()) {
    done.complete(_expanded(*it));
    return done.future();
  }
  std::weak_ptr<TerrainRgbElevationSource> weak = weak_from_this();
  QNetworkAccessManager* context = _http.get();
  whenFinished(_tileFromDisk(z, x, y), context, [=](const auto& f) {
    auto self = weak.lock();
    // Disposal may have happened during the disk read; going on would start a download that nobody
    // stops.
    if (!self || self->_disposed) {
      done.complete(std::nullopt);
      return;
    }
    if (auto tile = resultOf(f).value_or(std::nullopt)) {
      self->_remember(key, *tile);
      done.complete(tile);
      return;
    }
    // The callbacks below take the weak pointer again and not self, so a slow download does not
    // keep the source alive.
    whenFinished(self->_fetchBytes(z, x, y), context, [=](const auto& b) {
      const auto bytes = resultOf(b).value_or(std::nullopt);
      if (!bytes) {
        done.complete(std::nullopt);
        return;
      }
      whenFinished(decodeInBackground(*bytes), context, [=](const auto& d) {
        auto self = weak.lock();
        const auto tile = resultOf(d).value_or(std::nullopt);
        // The bytes are stored only after they have decoded, so an error page sent with status 200
        // does not end up in the disk cache. The reader is not kept waiting for the write.
        if (!self || self->_disposed || !tile) {
          done.complete(std::nullopt);
          return;
        }
        (void)self->_disk.write(z, x, y, *bytes);
        self->_remember(key, *tile);
        done.complete(tile);
      });
    });
  });
  return done.future();
}

QFuture<std::optional<ElevationTile>> TerrainRgbElevationSource::_readComposed(int z, int x,
                                                                               int y) {
  Completer<std::optional<ElevationTile>> done;
  const int d = _tileJson.minZoom - z;
  // With a minimum zoom of 5 and z = 3, d is 2 and k is 4: tile column 2 is covered by columns 8
  // to 11 of zoom 5, 16 tiles in all.
  const int k = 1 << d;
  struct Gather {
    QList<std::optional<ElevationTile>> children;
    int pending = 0;
  };
  auto gather = std::make_shared<Gather>();
  gather->children.resize(k * k);
  // The full count is set before the first read, so that a child served from memory cannot bring
  // it to zero while others are still to be started.
  gather->pending = k * k;
  for (int j = 0; j < k; ++j) {
    for (int i = 0; i < k; ++i) {
      const int slot = j * k + i;
      whenFinished(_readExact(_tileJson.minZoom, x * k + i, y * k + j), _http.get(),
                   [gather, slot, k, done](const QFuture<std::optional<ElevationTile>>& f) {
                     gather->children[slot] = resultOf(f).value_or(std::nullopt);
                     // A failed child counts down as well, otherwise the future would never
                     // complete. The counter is a plain int, so these callbacks must all run on
                     // one thread.
                     if (--gather->pending == 0) done.complete(composeTiles(gather->children, k));
                   });
    }
  }
  return done.future();
}

QFuture<std::optional<ElevationTile>> TerrainRgbElevationSource::readTile(int level, int tx,
                                                                          int ty) {
  // Pyramid levels run opposite to zooms: level 0 is the service's maximum zoom, so with a maxZoom
  // of 14 level 3 means zoom 11.
  const int wanted = _tileJson.maxZoom - level;
  if (_disposed || wanted < 0 || tx < 0 || ty < 0) {
    Completer<std::optional<ElevationTile>> none;
    none.complete(std::nullopt);
    return none.future();
  }
  const int z = std::min(wanted, _tileJson.maxZoom);
  if (z >= _tileJson.minZoom) return _readExact(z, tx, ty);
  // Coarser than the service serves: its tiles of the minimum zoom cover this one, 4 or 16 of
  // them; further out that many reads are not worth one tile.
  const int n = 1 << z;
  // The difference is limited to 2 because the reads grow fourfold with each zoom; 3 would already
  // take 64 tiles. The index check spares reads for a tile outside the world.
  if (_tileJson.minZoom - z > 2 || tx >= n || ty >= n) {
    Completer<std::optional<ElevationTile>> none;
    none.complete(std::nullopt);
    return none.future();
  }
  return _readComposed(z, tx, ty);
}

// Completes in every case handled here, with the sample left unset when no tile could be had, so
// that open() does not fail for want of it. The tile bypasses the memory cache, since the source
// keeps its heights anyway.
QFuture<void> TerrainRgbElevationSource::_readSample() {
  Completer<void> done;
  const std::array<int, 3> at = sampleTileFor(_tileJson.maxZoom);
  const int s = at[0], c = at[1], r = at[2];
  std::weak_ptr<TerrainRgbElevationSource> weak = weak_from_this();
  QNetworkAccessManager* context = _http.get();
  // The sample's statistics are worked out on a worker (a service's large tile takes seconds);
  // the source takes them in on this thread, and the opening ends after that.
  auto use = [weak, context, done](const ElevationTile& tile) {
    // The task and the callback work on these captured values and not on the source, which may be
    // gone before the statistics are ready.
    const Float64Array heights = tile.heights;
    const int w = tile.width, h = tile.height;
    whenFinished(
        QtConcurrent::run(&workPool(),
                          [heights] { return ElevationStats::fromSamples(heights, std::nullopt); }),
        context, [weak, heights, w, h, done](const auto& f) {
          if (auto self = weak.lock()) {
            // Statistics that could not be worked out stay none, while the sample itself is still
            // taken over.
            self->_stats = resultOf(f).value_or(std::nullopt);
            self->_sample = heights;
            self->_sampleWidth = w;
            self->_sampleHeight = h;
          }
          done.complete();
        });
  };
  // The same order as for other tiles, disk before network, so a service opened before can supply
  // its sample without a download.
  whenFinished(_tileFromDisk(s, c, r), context, [=](const auto& f) {
    if (auto tile = resultOf(f).value_or(std::nullopt)) {
      use(*tile);
      return;
    }
    auto self = weak.lock();
    if (!self) {
      done.complete();
      return;
    }
    whenFinished(self->_fetchBytes(s, c, r), context, [=](const auto& b) {
      const auto bytes = resultOf(b).value_or(std::nullopt);
      if (!bytes) {
        done.complete();
        return;
      }
      whenFinished(decodeInBackground(*bytes), context, [=](const auto& d) {
        if (auto tile = resultOf(d).value_or(std::nullopt)) {
          // The write needs the source, the statistics step does not, so only the write is skipped
          // when the source has gone.
          if (auto self = weak.lock()) (void)self->_disk.write(s, c, r, *bytes);
          use(*tile);
          return;
        }
        done.complete();
      });
    });
  });
  return done.future();
}

}  // namespace terrakit
