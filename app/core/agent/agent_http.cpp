#include "core/agent/agent_http.h"

#include "core/agent/agent_net_config.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/network_read_ahead.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>

#include <atomic>

namespace terrakit {

namespace {

std::atomic<int> g_live{0};
std::atomic<qint64> g_bytesRead{0};

constexpr qint64 kReadAheadBytes = 1024 * 1024;

const QString kConnectionFailed = QStringLiteral("网络不可达或服务未启动（连接失败）。");
const QString kFailedPrefix = QStringLiteral("网络请求失败：");

QString timeoutText(qint64 timeoutMs) {
  return QStringLiteral("请求超时（%1s）：网络不可达或服务未响应。").arg(timeoutMs / 1000);
}

// Failures below HTTP that mean the service cannot be reached at all.
bool isSocketFailure(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
      return true;
    default:
      return false;
  }
}

bool isSendable(const QUrl& uri) {
  const QString scheme = uri.scheme().toLower();
  return uri.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !uri.host().isEmpty();
}

// Lives from send until the request ends; owns the client and with it the reply.
class AgentRequestJob : public QObject {
public:
  AgentRequestJob(const AgentNetConfig& config) : _config(config), _timer(config.clock) {
    ++g_live;
  }
  ~AgentRequestJob() override { --g_live; }

  QFuture<QString> future() const { return _result.future(); }

  void start(const QByteArray& method, const QUrl& uri,
             const std::optional<QByteArray>& contentType, const std::optional<QByteArray>& body) {
    _nam = new QNetworkAccessManager(this);
    QNetworkRequest request(uri);
    request.setRawHeader("user-agent", _config.userAgent.toUtf8());
    request.setRawHeader("accept", "application/json, text/plain, */*");
    if (contentType) request.setRawHeader("content-type", *contentType);
    keepReadAheadBounded(request);
    _reply = body ? _nam->sendCustomRequest(request, method, *body)
                  : _nam->sendCustomRequest(request, method);
    // The network thread reads no further ahead than this, so a server that floods the answer
    // is stopped by the body bound before it fills memory.
    limitReadAhead(_reply, kReadAheadBytes);
    // One limit for everything: a server that answers in a trickle is cut off as one that
    // stays silent.
    _timer.start(_config.requestTimeoutMs, [this] {
      _fail(AgentNetException(timeoutText(_config.requestTimeoutMs), ErrorKind::timeout));
    });
    connect(_reply, &QNetworkReply::readyRead, this, [this] { _onReadyRead(); });
    connect(_reply, &QNetworkReply::finished, this, [this] { _onFinished(); });
  }

private:
  void _onReadyRead() {
    if (_done || !_reply) return;
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > AgentHttp::maxBodyBytes) return _failTooLarge();
    const QByteArray bytes = _reply->readAll();
    g_bytesRead += bytes.size();
    _body += bytes;
    if (_body.size() > AgentHttp::maxBodyBytes) _failTooLarge();
  }

  void _onFinished() {
    if (_done || !_reply) return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = _reply->error();
    // An answer with any status is read whole before its status is judged; Qt reports refused
    // statuses as errors of their own (from 200 up).
    if (status.isValid() && (error == QNetworkReply::NoError || error >= 200)) {
      _onReadyRead();
      if (_done) return;
      const int code = status.toInt();
      if (code < 200 || code > 299)
        return _fail(AgentNetException(QStringLiteral("服务返回 HTTP ") + QString::number(code)));
      QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
      QString text = decoder.decode(_body);
      if (decoder.hasError())
        return _fail(AgentNetException(
            kFailedPrefix + QStringLiteral("响应不是有效的 UTF-8 文本。"), ErrorKind::format));
      _done = true;
      _result.complete(std::move(text));
      return _close();
    }
    if (isSocketFailure(error)) return _fail(AgentNetException(kConnectionFailed));
    _fail(AgentNetException(kFailedPrefix + _reply->errorString()));
  }

  void _failTooLarge() {
    _fail(AgentNetException(
        kFailedPrefix + QStringLiteral("响应超过 %1 MiB。").arg(AgentHttp::maxBodyBytes >> 20),
        ErrorKind::format));
  }

  void _fail(const AgentNetException& e) {
    if (_done) return;
    _done = true;
    _result.fail(std::make_exception_ptr(e));
    _close();
  }

  // The client goes at once, on every path: the reply is aborted, which shuts its connection.
  void _close() {
    _timer.stop();
    if (_reply) {
      _reply->disconnect(this);
      _reply->abort();
    }
    deleteLater();
  }

  AgentNetConfig _config;
  Completer<QString> _result;
  QNetworkAccessManager* _nam = nullptr;
  QPointer<QNetworkReply> _reply;
  AppTimer _timer;
  QByteArray _body;
  bool _done = false;
};

}  // namespace

QFuture<QString> AgentHttp::_send(const QByteArray& method, const QUrl& uri,
                                  const std::optional<QByteArray>& contentType,
                                  const std::optional<QByteArray>& body) {
  // Only the web's own schemes: a file:, qrc: or data: URL must not turn a lookup into a read
  // of this machine's files.
  if (!isSendable(uri))
    return QtFuture::makeExceptionalFuture<QString>(
        std::make_exception_ptr(AgentNetException(kConnectionFailed)));
  auto* job = new AgentRequestJob(AgentNetConfig::instance());
  QFuture<QString> f = job->future();
  job->start(method, uri, contentType, body);
  return f;
}

QFuture<QString> AgentHttp::get(const QUrl& uri) {
  return _send("GET", uri, std::nullopt, std::nullopt);
}

QFuture<QString> AgentHttp::postJson(const QUrl& uri, const Json& map) {
  QByteArray body;
  try {
    body = QByteArray::fromStdString(map.dump());
  } catch (const std::exception& e) {
    return QtFuture::makeExceptionalFuture<QString>(std::make_exception_ptr(
        AgentNetException(kFailedPrefix + QString::fromUtf8(e.what()), ErrorKind::invalidInput)));
  }
  return _send("POST", uri, QByteArray("application/json"), body);
}

QFuture<QString> AgentHttp::postText(const QUrl& uri, const QString& text) {
  return _send("POST", uri, QByteArray("application/x-www-form-urlencoded"), text.toUtf8());
}

int AgentHttp::liveRequests() { return g_live.load(); }

qint64 AgentHttp::bytesRead() { return g_bytesRead.load(); }

}  // namespace terrakit
