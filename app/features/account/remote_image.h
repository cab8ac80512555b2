#pragma once
// Images shown from the maker's file host (avatars, feedback screenshots). Only http and https
// URLs are fetched, a redirect may never go from https to http, and a body is at most 8 MiB.
// Decoded images are kept in a small in-memory cache by URL.
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace terrakit {

// True for an absolute http or https URL with a host.
bool isFetchableImageUrl(const QUrl& url);

// Loads the image at `url` and calls `done` on the UI thread while `context` lives: the image,
// or a null image when the URL is refused or the load fails.
void loadRemoteImage(const QString& url, QObject* context, std::function<void(QImage)> done);

// Requests sent so far (tests).
int remoteImageRequestCount();

}  // namespace terrakit
