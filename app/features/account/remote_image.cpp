/*
 * Fetches images by URL through one shared network manager and keeps the decoded results in a
 * cache. A call passes the URL check, then the cache lookup, then a GET whose finish handler
 * decodes, caches and calls back. Refused URLs and cache hits call back before loadRemoteImage
 * returns, network loads later from the event loop.
 */
#include "features/account/remote_image.h"

#include <QCache>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <atomic>

namespace terrakit {

namespace {

constexpr qint64 kMaxImageBytes = 8 * 1024 * 1024;
std::atomic<int> g_requests{0};

// One manager for every image (it lives on the UI thread with the application).
QNetworkAccessManager* manager() {
  // Turns null when the application object deletes the manager, so a stale pointer is not reused.
  static QPointer<QNetworkAccessManager> shared;
  if (!shared) shared = new QNetworkAccessManager(QCoreApplication::instance());
  return shared;
}

// Inserts use the default cost of 1, so 64 limits the number of images, not their bytes.
QCache<QString, QImage>& cache() {
  static QCache<QString, QImage> c(64);
  return c;
}

}  // namespace

bool isFetchableImageUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

int remoteImageRequestCount() { return g_requests.load(); }

void loadRemoteImage(const QString& text, QObject* context, std::function<void(QImage)> done) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  QPointer<QObject> guard(context);
  if (!isFetchableImageUrl(url)) {
    done(QImage());
    return;
  }
  if (const QImage* hit = cache().object(url.toString())) {
    done(*hit);
    return;
  }
  ++g_requests;
  QNetworkRequest request(url);
  // Redirects may stay on https or go up to it, never down to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(30'000);
  QNetworkReply* reply = manager()->get(request);
  // Stops an oversized body during the download; the aborted reply finishes with an error and
  // yields a null image.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply](qint64 received, qint64) {
                     if (received > kMaxImageBytes) reply->abort();
                   });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, url, guard, done] {
    QImage image;
    const QUrl finalUrl = reply->url();
    if (reply->error() == QNetworkReply::NoError &&
        !(url.scheme() == QLatin1String("https") && finalUrl.scheme() != QLatin1String("https"))) {
      // Reading one byte past the limit tells a body of exactly 8 MiB, which is decoded, from a
      // longer one.
      const QByteArray bytes = reply->read(kMaxImageBytes + 1);
      if (bytes.size() <= kMaxImageBytes) image.loadFromData(bytes);
    }
    // Failures are not cached, so a later call tries the network again.
    if (!image.isNull()) cache().insert(url.toString(), new QImage(image));
    reply->deleteLater();
    if (guard) done(image);
  });
}

}  // namespace terrakit
