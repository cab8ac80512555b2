#include "core/msg_api/msg_api_http.h"

#include "core/network_read_ahead.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <atomic>

namespace terrakit {

namespace {

// How far the network thread may read an answer ahead of the request.
constexpr qint64 kReadAheadBytes = 1024 * 1024;

std::atomic<int> g_live{0};
std::atomic<int> g_pastHead{0};

bool isConnectionError(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
      return true;
    default:
      return false;
  }
}

// Lives from send() until the request ends; owns the manager and with it the reply.
class RequestJob : public QObject {
public:
  explicit RequestJob(MsgApiHttpRequest req)
      : _req(std::move(req)), _connectTimer(_req.clock), _answerTimer(_req.clock) {
    _req.maxBodyBytes = std::min(_req.maxBodyBytes, MsgApiHttp::maxBodyBytes);
    ++g_live;
    _promise.start();
  }
  ~RequestJob() override { --g_live; }

  QFuture<MsgApiHttpResponse> future() { return _promise.future(); }

  void start() {
    _nam = new QNetworkAccessManager(this);
    QNetworkRequest request(_req.url);
    // Redirects stay on the origin, so a bearer token never goes to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("accept", "application/mivo");
    for (const auto& h : _req.headers) request.setRawHeader(h.first, h.second);
    keepReadAheadBounded(request);
    if (_req.payload.isEmpty())
      _reply = _nam->sendCustomRequest(request, _req.method);
    else
      _reply = _nam->sendCustomRequest(request, _req.method, _req.payload);
    // A server that floods the answer while the UI thread is busy fills this much and waits.
    limitReadAhead(_reply, kReadAheadBytes);

    const qint64 limit = _req.timeoutMs;
    _connectTimer.start(limit, [this] { _fail(MsgApiHttpError::Kind::timeout, "timeout"); });
    // The answer's limit is not stopped by its head: a server that sends the head and then
    // stalls (or trickles) the body must not hold the request open.
    connect(_reply, &QNetworkReply::requestSent, this, [this, limit] {
      _connectTimer.stop();
      if (!_answerTimer.isActive())
        _answerTimer.start(limit, [this] { _fail(MsgApiHttpError::Kind::timeout, "timeout"); });
    });
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { _onHead(); });
    connect(_reply, &QNetworkReply::readyRead, this, [this] { _onReadyRead(); });
    connect(_reply, &QNetworkReply::finished, this, [this] { _onFinished(); });
  }

private:
  void _onHead() {
    if (_done) return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    if (!_headSeen) ++g_pastHead;
    _headSeen = true;
    // A head without the request-sent signal (an answer before the upload ended) starts the
    // answer's limit itself.
    _connectTimer.stop();
    if (!_answerTimer.isActive())
      _answerTimer.start(_req.timeoutMs,
                         [this] { _fail(MsgApiHttpError::Kind::timeout, "timeout"); });
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > _req.maxBodyBytes) _failTooLarge();
  }

  void _onReadyRead() {
    if (_done) return;
    if (!_headSeen) _onHead();
    if (_done) return;
    _body += _reply->readAll();
    if (_body.size() > _req.maxBodyBytes) _failTooLarge();
  }

  void _onFinished() {
    if (_done) return;
    _connectTimer.stop();
    _answerTimer.stop();
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = _reply->error();
    if (status.isValid() && (error == QNetworkReply::NoError || error >= 200)) {
      // A status answer (4xx and 5xx included) is a response; the caller maps it.
      _onReadyRead();
      if (_done) return;
      MsgApiHttpResponse r;
      r.status = status.toInt();
      r.contentType = _reply->rawHeader("content-type");
      r.body = std::move(_body);
      _done = true;
      _promise.addResult(std::move(r));
      _finish();
      return;
    }
    if (error == QNetworkReply::TimeoutError) {
      _fail(MsgApiHttpError::Kind::timeout, "timeout");
    } else if (isConnectionError(error)) {
      _fail(MsgApiHttpError::Kind::connection, _reply->errorString().toStdString());
    } else {
      _fail(MsgApiHttpError::Kind::other, _reply->errorString().toStdString());
    }
  }

  void _failTooLarge() {
    const QString text = QStringLiteral("响应超过 %1 MiB。").arg(_req.maxBodyBytes / (1024 * 1024));
    _fail(MsgApiHttpError::Kind::other, text.toStdString());
  }

  void _fail(MsgApiHttpError::Kind kind, const std::string& message) {
    if (_done) return;
    _done = true;
    _promise.setException(std::make_exception_ptr(MsgApiHttpError(kind, message)));
    _finish();
  }

  // Ends the promise, closes the connection forcibly and frees the manager.
  void _finish() {
    _connectTimer.stop();
    _answerTimer.stop();
    if (_headSeen) --g_pastHead;
    _promise.finish();
    if (_reply) {
      _reply->disconnect(this);
      _reply->abort();
    }
    deleteLater();
  }

  MsgApiHttpRequest _req;
  QPromise<MsgApiHttpResponse> _promise;
  QNetworkAccessManager* _nam = nullptr;
  QPointer<QNetworkReply> _reply;
  AppTimer _connectTimer;
  AppTimer _answerTimer;
  QByteArray _body;
  bool _headSeen = false;
  bool _done = false;
};

}  // namespace

QFuture<MsgApiHttpResponse> MsgApiHttp::send(MsgApiHttpRequest request) {
  auto* job = new RequestJob(std::move(request));
  QFuture<MsgApiHttpResponse> f = job->future();
  job->start();
  return f;
}

int MsgApiHttp::liveRequests() { return g_live.load(); }

int MsgApiHttp::requestsPastHead() { return g_pastHead.load(); }

}  // namespace terrakit
