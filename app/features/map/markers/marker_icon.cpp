/*
 * Turns a marker into a square image: a preset is rendered from its SVG and recoloured, while a
 * web or file picture comes from a cache. The first request for a picture records a loading entry
 * and starts a fetch or a file read. Decoding runs on the work pool, and its outcome settles the
 * entry as ready or broken and emits pictureChanged. Drawing code thus gets an answer at once, and
 * must paint again on that signal to show the picture.
 */
#include "features/map/markers/marker_icon.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace terrakit {

namespace {

constexpr QRgb kBrokenGrey = 0xFF98A2B3;

// Kind and origin are part of the key, so one path chosen by both the user and the assistant has
// two entries, and a refusal for the assistant does not mark the user's entry broken.
QString cacheKey(const MapMarker& m) {
  // A file the assistant chose is judged by its grants, one the user chose is not.
  const QString origin =
      m.origin == MarkerOrigin::assistant ? QStringLiteral("a") : QStringLiteral("u");
  return markerIconKindName(m.iconKind) + QLatin1Char('|') + origin + QLatin1Char('|') + m.icon;
}

// Reads at most kMaxBytes + 1 bytes of a local file and decodes them.
QImage readFilePicture(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  if (f.size() > MarkerPictureCache::kMaxBytes) return {};
  // The size check above spares a needless read, but this cap is what bounds memory if the file
  // grows in between. The extra byte tells a file of exactly kMaxBytes, which passes, from a
  // longer one.
  const QByteArray bytes = f.read(MarkerPictureCache::kMaxBytes + 1);
  if (bytes.size() > MarkerPictureCache::kMaxBytes) return {};
  return MarkerPictureCache::decodeLimited(bytes);
}

}  // namespace

MarkerPictureCache& MarkerPictureCache::instance() {
  static MarkerPictureCache* cache = new MarkerPictureCache();
  return *cache;
}

MarkerPictureCache::MarkerPictureCache(QObject* parent)
    : QObject(parent), _net(new QNetworkAccessManager(this)) {}

MarkerPictureCache::~MarkerPictureCache() = default;

// Uses no member state, since it runs on pool threads. Each refusal is a null image, which
// finish() turns into the broken status.
QImage MarkerPictureCache::decodeLimited(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxBytes) return {};
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  // At 4 bytes a pixel, 4096 × 4096 comes to exactly 64 MB, so there both limits meet; deeper
  // pixels reach this one at shorter edges.
  reader.setAllocationLimit(kAllocationLimitMb);
  const QSize size = reader.size();
  // A header that claims a huge picture is refused before any pixel memory is taken.
  if (size.isValid() && (size.width() > kMaxEdge || size.height() > kMaxEdge)) return {};
  QImage image;
  if (!reader.read(&image)) return {};
  // The header may give no valid size, in which case the check above was skipped and the decoded
  // picture is measured here.
  if (image.width() > kMaxEdge || image.height() > kMaxEdge) return {};
  return image;
}

MarkerPicture MarkerPictureCache::picture(const MapMarker& marker) {
  const QString key = cacheKey(marker);
  if (auto it = _pictures.constFind(key); it != _pictures.constEnd()) return *it;
  // The entry goes in before loading starts, so later calls find it and do not start a second
  // load.
  _pictures.insert(key, MarkerPicture{});
  if (marker.iconKind == MarkerIconKind::url) {
    startUrl(key, marker.icon);
  } else if (marker.iconKind == MarkerIconKind::file) {
    if (marker.origin == MarkerOrigin::assistant &&
        !AgentFsConfig::instance().allows(marker.icon, PathPermission::readFile)) {
      _pictures[key].status = MarkerPictureStatus::broken;
    } else {
      startFile(key, marker.icon);
    }
  } else {
    _pictures[key].status = MarkerPictureStatus::broken;
  }
  // Looked up again because the entry may already be broken, for example after a bad address. Such
  // an immediate failure is returned here without a pictureChanged signal.
  return _pictures.value(key);
}

void MarkerPictureCache::startUrl(const QString& key, const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Text such as "example.com/a.png" parses without a scheme or host, so it is marked broken and
  // no request is sent.
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))) {
    _pictures[key].status = MarkerPictureStatus::broken;
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  QNetworkReply* reply = _net->get(request);

  struct Fetch {
    QByteArray body;
    bool failed = false;
    AppTimer timer;
  };
  auto fetch = std::make_shared<Fetch>();
  fetch->timer.setClock(_clock);
  QPointer<QNetworkReply> guard(reply);
  // Shared exit for a time-out, a redirect to another scheme and an oversized body. The flag is
  // set before abort() because the finished handler, which abort() leads to, reads it.
  const auto fail = [fetch, guard] {
    fetch->failed = true;
    if (guard) guard->abort();
  };
  fetch->timer.start(kTimeoutMs, fail);
  connect(reply, &QNetworkReply::redirected, reply, [fail](const QUrl& to) {
    const QString s = to.scheme().toLower();
    if (s != QStringLiteral("http") && s != QStringLiteral("https")) fail();
  });
  // A declared length over the limit ends the fetch early. The header may be absent, so the body
  // is also counted as it arrives.
  connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, fail] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxBytes) fail();
  });
  connect(reply, &QIODevice::readyRead, reply, [reply, fetch, fail] {
    if (fetch->failed) return;
    // Never holds more than kMaxBytes + 1 bytes: with 5,242,880 already read, one more byte is
    // taken, which is enough to prove the body too long.
    fetch->body += reply->read(kMaxBytes + 1 - fetch->body.size());
    if (fetch->body.size() > kMaxBytes) fail();
  });
  connect(reply, &QNetworkReply::finished, this, [this, key, reply, fetch] {
    fetch->timer.stop();
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!fetch->failed && reply->error() == QNetworkReply::NoError) {
      // Picks up bytes still buffered when the reply ended; the size test below covers them too.
      fetch->body += reply->read(kMaxBytes + 1 - fetch->body.size());
    }
    if (fetch->failed || reply->error() != QNetworkReply::NoError || status < 200 ||
        status >= 300 || fetch->body.size() > kMaxBytes) {
      finish(key, QImage());
      return;
    }
    whenFinished(
        QtConcurrent::run(&workPool(), &MarkerPictureCache::decodeLimited, fetch->body), this,
        [this, key](const QFuture<QImage>& f) { finish(key, resultOf(f).value_or(QImage())); });
  });
}

void MarkerPictureCache::startFile(const QString& key, const QString& path) {
  whenFinished(
      QtConcurrent::run(&workPool(), readFilePicture, path), this,
      [this, key](const QFuture<QImage>& f) { finish(key, resultOf(f).value_or(QImage())); });
}

// Settles an entry that picture() inserted. A null image stands for every kind of failure, and the
// signal names no key, so listeners refresh whatever they show.
void MarkerPictureCache::finish(const QString& key, QImage image) {
  MarkerPicture& p = _pictures[key];
  if (image.isNull()) {
    p.status = MarkerPictureStatus::broken;
    p.image = QImage();
  } else {
    p.status = MarkerPictureStatus::ready;
    p.image = std::move(image);
  }
  emit pictureChanged();
}

QImage markerPresetImage(const QString& key, const QColor& color, double size,
                         qreal devicePixelRatio) {
  const MarkerPreset* preset = markerPreset(key);
  if (!preset) preset = markerPreset(QStringLiteral("pin"));
  // Rounded up so the symbol is not cut: size 30 at ratio 1.25 gives 37.5, so 38 pixels. At least
  // 1 keeps the image paintable for size 0.
  const int px = std::max(1, int(std::ceil(size * devicePixelRatio)));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer svg(preset->svg.toUtf8());
    svg.render(&p, QRectF(0, 0, px, px));
    // The colour replaces the symbol's own, keeping its shape.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
  }
  // Set only after painting, because the code above works in device pixels; set earlier, the
  // painter would scale its coordinates a second time.
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

void paintBrokenMarkerIcon(QPainter& p, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shapes below are laid out on a 24-unit grid. A box 36 wide gives scale 1.5, and the
  // non-cosmetic pen grows with it from 1.8 to 2.7. Only the width counts, so the box should be
  // square.
  const double s = box.width() / 24.0;
  p.translate(box.topLeft());
  p.scale(s, s);
  QPen pen(QColor::fromRgba(kBrokenGrey), 1.8);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  pen.setCosmetic(false);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(3, 4, 18, 16), 2.5, 2.5);
  p.drawEllipse(QPointF(8.5, 9), 1.6, 1.6);
  QPainterPath hills;
  hills.moveTo(3.5, 17.5);
  hills.lineTo(9, 12.5);
  hills.lineTo(12.5, 15.5);
  hills.lineTo(15.5, 12.5);
  hills.lineTo(20.5, 17);
  p.drawPath(hills);
  p.restore();
}

bool markerAnchorsBottom(const MapMarker& marker) {
  if (marker.iconKind != MarkerIconKind::preset) return false;
  const MarkerPreset* preset = markerPreset(marker.icon);
  // An unknown key counts as bottom-anchored, as markerPresetImage() draws the pin for it.
  return preset ? preset->anchorBottom : true;
}

QImage buildMarkerIcon(const MapMarker& marker, qreal devicePixelRatio, MarkerPictureCache* cache) {
  if (marker.iconKind == MarkerIconKind::preset) {
    return markerPresetImage(marker.icon, marker.color, marker.size, devicePixelRatio);
  }
  const int px = std::max(1, int(std::ceil(marker.size * devicePixelRatio)));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // Set before painting, so the drawing below uses logical units from 0 to marker.size. A picture
  // still loading leaves the image fully transparent.
  image.setDevicePixelRatio(devicePixelRatio);
  const MarkerPicture picture = (cache ? *cache : MarkerPictureCache::instance()).picture(marker);
  QPainter p(&image);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, marker.size, marker.size);
  if (picture.status == MarkerPictureStatus::ready) {
    // Fits the whole picture and centres it: 200 × 100 in a marker of size 40 becomes 40 × 20,
    // placed 10 below the top.
    QSizeF fit = QSizeF(picture.image.size()).scaled(box.size(), Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), fit);
    target.moveCenter(box.center());
    p.drawImage(target, picture.image);
  } else if (picture.status == MarkerPictureStatus::broken) {
    paintBrokenMarkerIcon(p, box);
  }
  return image;
}

}  // namespace terrakit
