#pragma once
// One request to the maker's services: a network manager of its own, freed when the request
// ends however it ends; a time limit to connect and another for the whole answer, head and
// body, both on an injectable clock; the whole body collected, up to a bound.
#include "core/app_clock.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <stdexcept>
#include "core/error.h"

namespace terrakit {

struct MsgApiHttpResponse {
  int status = 0;
  QByteArray contentType;
  QByteArray body;
};

// Transport failures, by kind; the message is a short technical text (never a header value).
class MsgApiHttpError : public ErrorOf<MsgApiHttpError> {
public:
  enum class Kind { timeout, connection, other };
  MsgApiHttpError(Kind kind, const std::string& message)
      : ErrorOf(message, kind == Kind::timeout ? ErrorKind::timeout : ErrorKind::network),
        _kind(kind) {}
  // The request's own kind (the base's `Error::kind()` gives the general one).
  Kind kind() const { return _kind; }

private:
  Kind _kind;
};

struct MsgApiHttpRequest {
  QByteArray method = "GET";
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray payload;  // sent when not empty
  // To connect and send; then again from the request being sent until the answer's last byte,
  // whether or not its head has come.
  qint64 timeoutMs = 30'000;
  // Bodies larger than this fail (at most MsgApiHttp::maxBodyBytes).
  qint64 maxBodyBytes = 16 * 1024 * 1024;
  AppClock* clock = nullptr;  // nullptr: AppClock::current()
};

class MsgApiHttp {
public:
  // Answers larger than this fail instead of growing without bound.
  static constexpr qint64 maxBodyBytes = 16 * 1024 * 1024;

  // Must be called on a thread with an event loop (the UI thread). Any HTTP status is a
  // response; failures are MsgApiHttpError.
  static QFuture<MsgApiHttpResponse> send(MsgApiHttpRequest request);

  // Requests still holding their network manager (for tests: every request frees it).
  static int liveRequests();
  // Requests whose answer head has come and whose body is still being read (for tests).
  static int requestsPastHead();
};

}  // namespace terrakit
