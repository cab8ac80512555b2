#pragma once
// The assistant's requests to outside services (web search and page fetch, OSM lookups,
// Overpass): fixed headers, one time limit for the whole exchange, bodies read whole up to a
// bound and decoded as strict UTF-8, and one family of Chinese failure texts. Each request has
// a client of its own that is closed, connections and all, when the request ends.
#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUrl>

#include <optional>

namespace terrakit {

// Every failure of AgentHttp; the message is shown after the calling tool's own prefix.
class AgentNetException : public ErrorOf<AgentNetException> {
public:
  explicit AgentNetException(QString message, ErrorKind kind = ErrorKind::network)
      : ErrorOf(std::move(message), kind) {}
};

class AgentHttp {
public:
  // Answers larger than this fail instead of growing without bound.
  static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;

  // The answer body of a 2xx status. Must be called on a thread with an event loop (the UI
  // thread); takes its limits and user agent from AgentNetConfig::instance().
  static QFuture<QString> get(const QUrl& uri);
  // The map as JSON, "application/json".
  static QFuture<QString> postJson(const QUrl& uri, const Json& map);
  // The text unchanged as UTF-8, "application/x-www-form-urlencoded".
  static QFuture<QString> postText(const QUrl& uri, const QString& text);

  // Only http and https URLs with a host are sent; any other (an empty endpoint among them)
  // fails as a refused connection.
  static QFuture<QString> _send(const QByteArray& method, const QUrl& uri,
                                const std::optional<QByteArray>& contentType,
                                const std::optional<QByteArray>& body);

  // Requests still holding their client (for tests: every request frees it).
  static int liveRequests();
  // Answer bytes taken from the network by every request so far.
  static qint64 bytesRead();
};

}  // namespace terrakit
