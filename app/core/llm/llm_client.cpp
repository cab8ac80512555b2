#include "core/llm/llm_client.h"

#include "core/app_clock.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/bounded_json.h"
#include "core/deployment_settings.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "core/msg_api/msg_api_http.h"
#include "core/network_read_ahead.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace terrakit {

namespace {

Q_LOGGING_CATEGORY(lcLlm, "terrakit.llm", QtInfoMsg)

// Requests carrying more than this many characters (image bytes counted as characters) are
// encoded on a worker.
constexpr qint64 kEncodeInlineChars = 256 * 1024;

const QString kNoToken = QStringLiteral("登录后可使用 AI 助手。");
const QString& kNoBaseUrl = kLlmServiceAddressMissing;
const QString kStreamStalled = QStringLiteral("流式响应超时：服务端超过 45 秒未返回数据。");
const QString kStreamBroken = QStringLiteral("连接中断：未收到完整回复。");
const QString kStreamTooLong = QStringLiteral("流式响应超时：回复超过 10 分钟仍未结束。");
const QString& kKeyRefused = kLlmKeyRefused;
const QString kStandardNoRegions =
    QStringLiteral("行政区边界查询只有厂商的 AI 服务提供，当前配置的是标准 AI 服务，无法查询。");
const QString kStandardNoWebSearch = QStringLiteral(
    "服务端联网搜索只有厂商的 AI 服务提供，当前配置的是标准 AI 服务；可改用 web_search "
    "工具（需联网搜索服务）。");
const QString kKeyUnusable = QStringLiteral(
    "AI 服务密钥或服务地址含有控制字符（如回车、换行），未发送请求。请在 设置 → 服务 中重新填写。");
const QString kServiceUnusable =
    QStringLiteral("登录凭据或 AI 服务地址含有控制字符（如回车、换行），未发送请求。");
const QByteArray kMivoType = "application/mivo";
const QByteArray kJsonType = "application/json";
const QString kCompletionsPath = QStringLiteral("/ai/chat/completions");
const QString kRegionPagePath = QStringLiteral("/ai/region-boundary-page");
const QString kRegionLocatePath = QStringLiteral("/ai/region-locate");
// Tokens shorter than this are not searched for in answer texts (they would match ordinary
// words); real session tokens are far longer.
constexpr qsizetype kMinRedactedTokenLength = 8;

// "<base>/<path>": the common services put their endpoints under the base's own path
// ("https://host/v1" → "https://host/v1/chat/completions").
QUrl standardServiceUrl(QString base, const QString& path) {
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return QUrl(base + QLatin1Char('/') + path);
}

QString genericStatusMessage(int status) {
  return QStringLiteral("请求失败（HTTP %1）").arg(status);
}

LlmTransportError::Kind kindOf(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::TimeoutError:
      return LlmTransportError::Kind::timeout;
    case QNetworkReply::SslHandshakeFailedError:
      return LlmTransportError::Kind::tlsHandshake;
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      return LlmTransportError::Kind::httpProtocol;
    default:
      return LlmTransportError::Kind::socket;
  }
}

std::exception_ptr cancelledError() { return std::make_exception_ptr(AgentCancelledException()); }

std::exception_ptr formatError(const std::string& what) {
  return std::make_exception_ptr(LlmTransportError(LlmTransportError::Kind::format, what));
}

// An amount of bytes as the user reads it: "16 MiB", or "300 字节" below a whole MiB.
std::string byteAmount(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB"
                           : std::to_string(bytes) + " 字节";
}

// An answer past one of its limits: a format error, so the run stops instead of retrying. The
// text completes "回复格式无效（…）" for the user.
LlmTransportError oversize(const char* what, qint64 limit) {
  return LlmTransportError(LlmTransportError::Kind::format, std::string(what) + byteAmount(limit));
}

}  // namespace

LlmAnswerTooLong::LlmAnswerTooLong(qint64 limit)
    : LlmTransportError(Kind::format, "回复超过 " + byteAmount(limit)), _limit(limit) {}

namespace {

QByteArray mimeTypeOf(const QByteArray& contentType) {
  const qsizetype semicolon = contentType.indexOf(';');
  return (semicolon < 0 ? contentType : contentType.left(semicolon)).trimmed().toLower();
}

QString strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                   QStringConverter::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError())
    throw LlmTransportError(LlmTransportError::Kind::format, "回复不是有效的 UTF-8 文本");
  return text;
}

// Reads of a JSON event: null and missing are "absent"; another type is an error.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) throw std::runtime_error("not an object");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}
const std::string* textBytes(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v) return nullptr;
  if (!v->is_string()) throw std::runtime_error("not a text");
  return &v->get_ref<const std::string&>();
}
std::optional<QString> textMember(const Json& object, const char* key) {
  const std::string* v = textBytes(object, key);
  if (!v) return std::nullopt;
  return fromStd(*v);
}

QString redacted(QString text, const QString& token) {
  if (token.size() >= kMinRedactedTokenLength) text.replace(token, QStringLiteral("***"));
  return text;
}

LlmException redacted(const LlmException& e, const QString& token) {
  std::optional<QString> body = e.body();
  if (body) body = redacted(*body, token);
  return LlmException(redacted(e.message(), token), e.statusCode(), body, e.retryable());
}

}  // namespace

// ---- exceptions and chunks ----

LlmException::LlmException(QString message, std::optional<int> statusCode,
                           std::optional<QString> body, bool retryable)
    : ErrorOf(std::move(message), ErrorKind::network),
      _statusCode(statusCode),
      _body(std::move(body)),
      _retryable(retryable),
      _utf8(toString().toStdString()) {}

QString LlmException::toString() const { return QStringLiteral("LlmException: ") + message(); }

QString LlmToolCallProtocolFailure::message() const {
  QStringList parts;
  for (const auto& issue : issues) parts.append(issue.message);
  return parts.join(QStringLiteral("；"));
}

// ---- tool-call assembly ----

void ToolCallAccumulator::addDelta(const Json& element) {
  qint64 index = 0;
  if (const Json* v = member(element, "index")) {
    if (v->is_number_integer() || v->is_number_unsigned())
      index = v->get<qint64>();
    else if (v->is_number_float())
      index = qint64(v->get<double>());
    else
      throw std::runtime_error("index is not a number");
  }
  if (!_calls.count(index) && qsizetype(_calls.size()) >= _limits.maxToolCalls) {
    throw LlmTransportError(LlmTransportError::Kind::format,
                            "工具调用超过 " + std::to_string(_limits.maxToolCalls) + " 个");
  }
  PartialCall& call = _calls[index];
  if (auto id = textMember(element, "id"); id && !id->isEmpty()) call.id = *id;
  const Json* function = member(element, "function");
  if (!function) return;
  if (auto name = textMember(*function, "name"); name && !name->isEmpty()) call.name = *name;
  const std::string* fragment = textBytes(*function, "arguments");
  if (!fragment) return;
  const qsizetype n = qsizetype(fragment->size());
  if (n > _limits.maxArgumentBytesPerCall - qsizetype(call.arguments.size()))
    throw oversize("工具调用参数超过 ", _limits.maxArgumentBytesPerCall);
  if (n > _limits.maxAnswerBytes - _argumentBytes - _textBytes)
    throw LlmAnswerTooLong(_limits.maxAnswerBytes);
  call.arguments += *fragment;
  _argumentBytes += n;
}

void ToolCallAccumulator::countText(qsizetype bytes) {
  if (bytes > _limits.maxAnswerBytes - _argumentBytes - _textBytes)
    throw LlmAnswerTooLong(_limits.maxAnswerBytes);
  _textBytes += bytes;
}

LlmToolCallAssemblyResult ToolCallAccumulator::finish() const {
  QList<LlmToolCall> calls;
  QList<LlmToolCallProtocolIssue> issues;
  for (const auto& [index, partial] : _calls) {
    LlmToolCall call{partial.id, partial.name, fromStd(partial.arguments)};
    if (call.id.trimmed().isEmpty()) issues.append({QStringLiteral("工具调用缺少调用标识。")});
    if (call.name.trimmed().isEmpty()) issues.append({QStringLiteral("工具调用缺少名称。")});
    const auto arguments = call.argumentsMap();
    if (const auto* failure = std::get_if<LlmToolArgumentsFailure>(&arguments))
      issues.append({failure->message});
    calls.append(std::move(call));
  }
  if (!issues.isEmpty()) return LlmToolCallAssemblyFailure{issues};
  return LlmToolCallAssemblySuccess{calls};
}

// ---- event lines ----

QString LlmEventLineReader::_decode(const QByteArray& line) const {
  try {
    return strictUtf8(line);
  } catch (const LlmTransportError&) {
    throw LlmTransportError(LlmTransportError::Kind::format, "流式回复不是有效的 UTF-8 文本");
  }
}

bool LlmEventLineReader::feed(const QByteArray& bytes,
                              const std::function<bool(const QString&)>& onLine) {
  qsizetype start = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\n' && c != '\r') continue;
    if (c == '\n' && _afterCr && i == start && _pending.isEmpty()) {
      // The LF of a CRLF whose CR ended the previous read or line.
      _afterCr = false;
      start = i + 1;
      ++_consumed;
      continue;
    }
    _consumed += _pending.size() + (i - start) + 1;
    _pending += bytes.mid(start, i - start);
    if (_pending.size() > _maxLineBytes) throw oversize("单行事件超过 ", _maxLineBytes);
    const QString line = _decode(_pending);
    _pending.clear();
    _afterCr = c == '\r';
    start = i + 1;
    if (!onLine(line)) return false;
  }
  if (start < bytes.size()) {
    _afterCr = false;
    _pending += bytes.mid(start);
    if (_pending.size() > _maxLineBytes) throw oversize("单行事件超过 ", _maxLineBytes);
  }
  return true;
}

std::optional<QString> LlmEventLineReader::finish() {
  if (_pending.isEmpty()) return std::nullopt;
  QByteArray last = std::move(_pending);
  _pending.clear();
  return _decode(last);
}

// ---- one request ----

// One request from sending to its end: the head limit, the cancellation registration (abort at
// most once), the reading of the answer and the mapping of its failures. Subclasses read a
// successful answer as a stream or whole.
class LlmRequest : public QObject {
public:
  LlmRequest(LlmClient* client, AgentCancellationToken token)
      : QObject(client),
        _token(std::move(token)),
        _client(client),
        _headTimer(client->limits().clock),
        _idleTimer(client->limits().clock),
        _totalTimer(client->limits().clock) {
    client->registerRequest(this);
  }
  ~LlmRequest() override {
    if (_client) _client->unregisterRequest(this);
  }

  // Checks, then sends. `prepare` throws LlmException for requests that must not be sent.
  void start(const std::function<LlmClient::Prepared()>& prepare) {
    if (_ended) return;
    if (_token.isCancellationRequested()) return _end(cancelledError());
    _abortable = true;
    _registration = _token.addCancellationListener([this] { _onCancelled(); });
    if (_ended) return;
    try {
      _prepared = prepare();
    } catch (...) {
      return _end(std::current_exception());
    }
    if (!_prepared.encode) return _send();
    // A large body (a long conversation) is encoded on a worker: the window does not wait for it.
    whenFinished(QtConcurrent::run(&workPool(), std::move(_prepared.encode)), this,
                 [this](const QFuture<QByteArray>& encoded) {
                   if (_ended) return;
                   try {
                     _prepared.payload = QFuture<QByteArray>(encoded).result();
                   } catch (...) {
                     return _end(std::current_exception());
                   }
                   _send();
                 });
  }

  // The client closes: the request ends at once with a closed-client error.
  void abortClosed() {
    _end(std::make_exception_ptr(
        LlmTransportError(LlmTransportError::Kind::closed, "the AI client was closed")));
  }

protected:
  // Sends the prepared request and starts its time limits.
  void _send() {
    if (_ended) return;
    if (_token.isCancellationRequested()) return _end(cancelledError());

    QNetworkRequest request(_prepared.url);
    // Redirects stay on the origin, so the bearer token never goes to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    const QByteArray bodyType = _prepared.json ? kJsonType : kMivoType;
    request.setRawHeader("content-type", bodyType);
    // A JSON service without a key (one on this machine) gets no authorization header.
    if (!_prepared.token.isEmpty())
      request.setRawHeader("authorization", "Bearer " + _prepared.token);
    request.setRawHeader("accept", _prepared.streaming ? "text/event-stream" : bodyType);
    // A streamed answer comes as it is sent, so its bytes are the ones its bounds count (a
    // compressed one would grow in the network thread, past the read buffer).
    if (_prepared.streaming) request.setRawHeader("accept-encoding", "identity");
    keepReadAheadBounded(request);
    _reply = _client->network()->post(request, _prepared.payload);
    // The network thread reads no further ahead than this while the client is busy: a service
    // that floods the answer fills it and then waits on the connection.
    limitReadAhead(_reply, _client->limits().readBufferBytes);
    connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { _onHead(); });
    connect(_reply, &QNetworkReply::readyRead, this, [this] { _onReadyRead(); });
    connect(_reply, &QNetworkReply::finished, this, [this] { _onFinished(); });
    // The head's limit; for an answer read whole it also runs on to the last byte, so a server
    // that sends the head and then nothing cannot hold the request open.
    _headTimer.start(_client->limits().headTimeoutMs, [this] {
      _end(std::make_exception_ptr(
          LlmTransportError(LlmTransportError::Kind::timeout,
                            _headSeen ? "no complete answer in time" : "no answer head in time")));
    });
    // A streamed answer that keeps trickling in never trips the idle guard; this one ends it.
    if (_prepared.streaming) {
      _totalTimer.start(_client->limits().streamTotalMs,
                        [this] { _end(std::make_exception_ptr(LlmException(kStreamTooLong))); });
    }
  }

  // A streamed 200 answer's bytes, with what the network holds beyond them unread, and its end
  // (the server finished or cut the connection).
  virtual void _onStreamBytes(const QByteArray&, qint64) {}
  virtual void _onStreamEnd() {}
  // A whole 200 answer.
  virtual void _onWholeAnswer(const QByteArray&, const QByteArray&) {}
  // Delivers the outcome; a null pointer is a clean end.
  virtual void _deliverEnd(std::exception_ptr) = 0;

  bool _streamingOk() const { return _prepared.streaming && _status == 200; }

  // Ends the request once: timers and registration go, the connection is closed, and an
  // error raised while the token is cancelled becomes the cancellation.
  void _end(std::exception_ptr error) {
    if (_ended) return;
    _ended = true;
    _abortable = false;
    _registration.dispose();
    _stopTimers();
    _closeReply();
    if (error && _token.isCancellationRequested()) error = cancelledError();
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const LlmException& e) {
        error = std::make_exception_ptr(redacted(e, QString::fromUtf8(_prepared.token)));
      } catch (...) {
      }
    }
    _deliverEnd(error);
    deleteLater();
  }

  // Ends without telling anyone (the listener gave up).
  void _dropSilently() {
    if (_ended) return;
    _ended = true;
    _abortable = false;
    _registration.dispose();
    _stopTimers();
    _closeReply();
    deleteLater();
  }

  void _stopTimers() {
    _headTimer.stop();
    _idleTimer.stop();
    _totalTimer.stop();
  }

  void _closeReply() {
    if (!_reply) return;
    _reply->disconnect(this);
    if (!_reply->isFinished()) _reply->abort();
    _reply->deleteLater();
    _reply = nullptr;
  }

  bool _ended = false;
  AgentCancellationToken _token;

private:
  void _onCancelled() {
    if (!_abortable) return;
    _abortable = false;
    // The connection closes now; the failure reaches the listener on the next turn, outside
    // the caller's cancel().
    _stopTimers();
    _closeReply();
    QTimer::singleShot(0, this, [this] { _end(cancelledError()); });
  }

  void _onHead() {
    if (_ended || _headSeen || !_reply) return;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    _headSeen = true;
    _status = status.toInt();
    _contentType = _reply->rawHeader("content-type");
    if (_streamingOk()) {
      _headTimer.stop();
      // The stream was asked for uncompressed; a compressed one is not read as text.
      const QByteArray encoding = _reply->rawHeader("content-encoding").trimmed().toLower();
      if (!encoding.isEmpty() && encoding != "identity") {
        const bool plain =
            encoding.size() <= 16 && std::all_of(encoding.begin(), encoding.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            });
        return _end(formatError("回复经过压缩（" + (plain ? encoding.toStdString() : "未知编码") +
                                "），客户端只接受未压缩的回复"));
      }
    }
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    if (!_streamingOk() && length.isValid() && length.toLongLong() > _client->limits().maxBodyBytes)
      return _end(formatError("回复正文超过 " + byteAmount(_client->limits().maxBodyBytes)));
    if (_streamingOk()) _armIdle();
  }

  void _armIdle() {
    _idleTimer.start(_client->limits().idleTimeoutMs, [this] {
      _end(std::make_exception_ptr(LlmException(kStreamStalled, std::nullopt, std::nullopt, true)));
    });
  }

  // A streamed answer is read one buffer at a time, the event loop running between two, so a
  // flood never holds the thread; with `later` what is left is read on the next turn.
  void _onReadyRead(bool later = true) {
    if (_ended || !_reply) return;
    if (!_headSeen) _onHead();
    if (_ended || !_headSeen) return;
    if (_streamingOk()) {
      const QByteArray bytes = _reply->read(_client->limits().readBufferBytes);
      const qint64 unread = _reply->bytesAvailable();
      _client->noteBytesRead(bytes.size());
      _armIdle();
      if (!bytes.isEmpty() || unread > 0) _onStreamBytes(bytes, unread);
      if (later && !_ended && _reply && _reply->bytesAvailable() > 0 && !_readQueued) {
        _readQueued = true;
        QTimer::singleShot(0, this, [this] {
          _readQueued = false;
          _onReadyRead();
        });
      }
      return;
    }
    const QByteArray bytes = _reply->readAll();
    if (_client) _client->noteBytesRead(bytes.size());
    _body += bytes;
    if (_body.size() > _client->limits().maxBodyBytes)
      _end(formatError("回复正文超过 " + byteAmount(_client->limits().maxBodyBytes)));
  }

  void _onFinished() {
    if (_ended || !_reply) return;
    if (!_headSeen) _onHead();
    if (_ended) return;
    _stopTimers();
    const auto error = _reply->error();
    if (_streamingOk()) {
      // The server closing the answer, even without a proper end, ends the lines; what was
      // received decides between a complete answer and a broken-off one.
      if (error == QNetworkReply::NoError || error == QNetworkReply::RemoteHostClosedError ||
          error == QNetworkReply::ProtocolFailure) {
        do {
          _onReadyRead(false);
        } while (!_ended && _reply && _reply->bytesAvailable() > 0);
        if (!_ended) _onStreamEnd();
        return;
      }
      return _end(std::make_exception_ptr(
          LlmTransportError(kindOf(error), _reply->errorString().toStdString())));
    }
    // A status answer (4xx and 5xx included) is an answer; anything else a transport failure.
    // Qt reports refused statuses as errors of their own (400 among the protocol ones); a
    // 200 with an error was broken off.
    const bool transportFailure =
        error != QNetworkReply::NoError && (error < 200 || _status == 200);
    if (!_headSeen || transportFailure)
      return _end(std::make_exception_ptr(
          LlmTransportError(kindOf(error), _reply->errorString().toStdString())));
    _onReadyRead();
    if (_ended) return;
    if (_status == 200) return _onWholeAnswer(_body, _contentType);
    _failWithStatus();
  }

  void _failWithStatus() {
    auto error =
        std::make_exception_ptr(LlmClient::_exceptionFromErrorBody(_status, _body, _contentType));
    _closeReply();
    if (_status != 401) return _end(error);
    // A refused API key is the deployment's to fix; the account session stays.
    if (_prepared.json)
      return _end(std::make_exception_ptr(LlmException(kKeyRefused, 401, QString(), false)));
    // The user is signed out first; the failure follows once that finished.
    QFuture<void> signedOut;
    try {
      signedOut = _client->notifyUnauthorized();
    } catch (...) {
      return _end(error);
    }
    whenFinished(signedOut, this, [this, error](const QFuture<void>&) { _end(error); });
  }

  QPointer<LlmClient> _client;
  LlmClient::Prepared _prepared;
  QPointer<QNetworkReply> _reply;
  AgentCancellationRegistration _registration;
  AppTimer _headTimer;
  AppTimer _idleTimer;
  AppTimer _totalTimer;
  QByteArray _body;
  QByteArray _contentType;
  int _status = 0;
  bool _headSeen = false;
  bool _abortable = false;
  bool _readQueued = false;
};

// ---- the streamed answer ----

namespace detail {

struct LlmStreamJob {
  QPointer<LlmClient> client;
  AgentCancellationToken token;
  std::function<LlmClient::Prepared()> prepare;
  LlmChunkStream::ChunkHandler onChunk;
  LlmChunkStream::EndHandler onEnd;
  QPointer<QObject> request;
  bool listened = false;
  bool cancelled = false;
};

}  // namespace detail

namespace {

class StreamRequest : public LlmRequest {
public:
  StreamRequest(LlmClient* client, std::shared_ptr<detail::LlmStreamJob> job)
      : LlmRequest(client, job->token),
        _job(std::move(job)),
        _lines(client->limits().maxBodyBytes),
        _accumulator(client->limits().answer),
        _answerLimit(client->limits().answer.maxAnswerBytes) {}

  void dropSilently() { _dropSilently(); }

protected:
  void _onStreamBytes(const QByteArray& bytes, qint64 unread) override {
    _received += bytes.size();
    const qint64 limit = _answerLimit;
    try {
      // Lines before a fault still count; the line that crosses the answer bound ends it.
      _lines.feed(bytes, [this, limit](const QString& line) {
        if (_lines.consumedBytes() > limit) {
          _end(std::make_exception_ptr(LlmAnswerTooLong(limit)));
          return false;
        }
        _onLine(line);
        return !_ended && !_sawDone;
      });
    } catch (...) {
      return _end(std::current_exception());
    }
    // Received counts what the network took in for the answer, read or not: past the bound the
    // answer ends at once, whatever is still unread.
    if (!_ended && !_sawDone && _received + unread > limit)
      _end(std::make_exception_ptr(LlmAnswerTooLong(limit)));
  }

  void _onStreamEnd() override {
    try {
      if (auto last = _lines.finish()) _onLine(*last);
    } catch (...) {
      return _end(std::current_exception());
    }
    if (!_ended && !_sawDone) _finishLines();
  }

  void _deliverEnd(std::exception_ptr error) override {
    if (_job->cancelled) return;
    auto job = _job;
    auto onEnd = std::move(job->onEnd);
    job->onChunk = nullptr;
    job->onEnd = nullptr;
    if (onEnd) onEnd(error);
  }

private:
  bool _cancelCheck() {
    if (!_token.isCancellationRequested()) return false;
    _end(cancelledError());
    return true;
  }

  void _emit(const LlmChunk& chunk) {
    if (_job->cancelled || !_job->onChunk) return;
    // A copy: the listener may give up (and drop its handler) from inside the call.
    const auto onChunk = _job->onChunk;
    onChunk(chunk);
  }

  void _onLine(const QString& raw) {
    if (_cancelCheck()) return;
    // Views, not copies: a line may be many megabytes long.
    const QStringView line = QStringView(raw).trimmed();
    if (line.isEmpty() || !line.startsWith(QStringLiteral("data:"))) return;
    const QStringView payload = line.mid(5).trimmed();
    if (payload == QStringLiteral("[DONE]")) {
      _sawDone = true;
      _closeReply();
      _finishLines();
      return;
    }
    try {
      const Json event = parseBoundedJson(payload.toUtf8().toStdString());
      const Json* choices = member(event, "choices");
      if (!choices) return;
      if (!choices->is_array()) throw std::runtime_error("choices is not a list");
      if (choices->empty()) return;
      const Json& choice = choices->front();
      if (auto reason = textMember(choice, "finish_reason"); reason && !reason->isEmpty())
        _finishReason = *reason;
      const Json* delta = member(choice, "delta");
      if (!delta) return;
      if (const std::string* content = textBytes(*delta, "content"); content && !content->empty()) {
        if (_cancelCheck()) return;
        _accumulator.countText(qsizetype(content->size()));
        _emit(LlmTextDelta{fromStd(*content)});
        if (_ended) return;
      }
      if (const Json* calls = member(*delta, "tool_calls")) {
        if (!calls->is_array()) throw std::runtime_error("tool_calls is not a list");
        for (const Json& element : *calls) _accumulator.addDelta(element);
      }
    } catch (const LlmTransportError&) {
      // Past the answer's limits: the answer ends here and the connection closes.
      _end(std::current_exception());
    } catch (const JsonLimitError& e) {
      _end(formatError(e.what()));
    } catch (const std::exception&) {
      // A malformed event is skipped; the answer goes on with the next line.
    }
  }

  void _finishLines() {
    if (_cancelCheck()) return;
    if (!_sawDone && !_finishReason)
      return _end(std::make_exception_ptr(
          LlmException(kStreamBroken, std::nullopt, std::nullopt, /*retryable=*/true)));
    if (!_accumulator.isEmpty()) {
      if (_cancelCheck()) return;
      const auto result = _accumulator.finish();
      if (const auto* ok = std::get_if<LlmToolCallAssemblySuccess>(&result))
        _emit(LlmToolCallsReady{ok->calls});
      else
        _emit(LlmToolCallProtocolFailure{std::get<LlmToolCallAssemblyFailure>(result).issues});
      if (_ended) return;
    }
    if (_finishReason) {
      if (_cancelCheck()) return;
      _emit(LlmFinish{*_finishReason});
      if (_ended) return;
    }
    _end(nullptr);
  }

  std::shared_ptr<detail::LlmStreamJob> _job;
  LlmEventLineReader _lines;
  ToolCallAccumulator _accumulator;
  std::optional<QString> _finishReason;
  qint64 _answerLimit;
  qint64 _received = 0;  // answer bytes taken from the network
  bool _sawDone = false;
};

// ---- the whole answer ----

class CompleteRequest : public LlmRequest {
public:
  CompleteRequest(LlmClient* client, AgentCancellationToken token)
      : LlmRequest(client, std::move(token)) {}
  QFuture<QString> future() const { return _result.future(); }

protected:
  void _onWholeAnswer(const QByteArray& body, const QByteArray& contentType) override {
    try {
      const Json map = LlmClient::_decodeBodyMap(body, contentType);
      QString text;
      if (const Json* choices = member(map, "choices")) {
        if (!choices->is_array()) throw std::runtime_error("choices is not a list");
        if (choices->empty())
          throw LlmTransportError(LlmTransportError::Kind::format, "回复中没有候选答案");
        if (const Json* message = member(choices->front(), "message"))
          text = textMember(*message, "content").value_or(QString());
      }
      _text = text;
      _end(nullptr);
    } catch (const LlmTransportError&) {
      _end(std::current_exception());
    } catch (const std::exception&) {
      _end(formatError("回复内容无法读取"));
    }
  }

  void _deliverEnd(std::exception_ptr error) override {
    if (error)
      _result.fail(error);
    else
      _result.complete(_text);
  }

private:
  Completer<QString> _result;
  QString _text;
};

// A whole answer read into any value; a failure of the reader other than LlmException or a
// transport error makes the answer unreadable (a format error).
template <typename T>
class WholeRequest : public LlmRequest {
public:
  WholeRequest(LlmClient* client, std::function<T(const Json&)> read)
      : LlmRequest(client, AgentCancellationToken()), _read(std::move(read)) {}
  QFuture<T> future() const { return _result.future(); }

protected:
  void _onWholeAnswer(const QByteArray& body, const QByteArray& contentType) override {
    try {
      _value = _read(LlmClient::_decodeBodyMap(body, contentType));
      _end(nullptr);
    } catch (const LlmTransportError&) {
      _end(std::current_exception());
    } catch (const LlmException&) {
      _end(std::current_exception());
    } catch (const std::exception&) {
      _end(formatError("回复内容无法读取"));
    }
  }

  void _deliverEnd(std::exception_ptr error) override {
    if (error)
      _result.fail(error);
    else
      _result.complete(std::move(*_value));
  }

private:
  std::function<T(const Json&)> _read;
  Completer<T> _result;
  std::optional<T> _value;
};

}  // namespace

void LlmChunkStream::listen(ChunkHandler onChunk, EndHandler onEnd) {
  if (!_job) throw std::logic_error("an empty stream cannot be listened to");
  if (_job->listened) throw std::logic_error("a stream is listened to once");
  _job->listened = true;
  _job->onChunk = std::move(onChunk);
  _job->onEnd = std::move(onEnd);
  LlmClient* client = _job->client;
  if (!client || client->isClosed()) {
    QTimer::singleShot(0, [job = _job] {
      auto end = std::move(job->onEnd);
      if (end && !job->cancelled)
        end(std::make_exception_ptr(
            LlmTransportError(LlmTransportError::Kind::closed, "the AI client was closed")));
    });
    return;
  }
  auto* request = new StreamRequest(client, _job);
  _job->request = request;
  // Like every outcome, the first one arrives on a later turn of the event loop, never inside
  // listen() itself.
  QTimer::singleShot(0, request, [request, prepare = _job->prepare] { request->start(prepare); });
}

void LlmChunkStream::cancel() {
  if (!_job || _job->cancelled) return;
  _job->cancelled = true;
  if (auto* request = static_cast<StreamRequest*>(_job->request.data())) request->dropSilently();
}

bool LlmChunkStream::isListened() const { return _job && _job->listened; }

// ---- the client ----

LlmClient::LlmClient(AccessTokenProvider accessTokenProvider, UnauthorizedHandler onUnauthorized,
                     const MsgApiConfig* config, LlmClientLimits limits, QObject* parent)
    : QObject(parent),
      _accessTokenProvider(std::move(accessTokenProvider)),
      _onUnauthorized(std::move(onUnauthorized)),
      _config(config ? config : &MsgApiConfig::instance()),
      _limits(limits),
      _nam(new QNetworkAccessManager(this)) {}

LlmClient::~LlmClient() { close(); }

void LlmClient::registerRequest(QObject* request) { _live.insert(request); }
void LlmClient::unregisterRequest(QObject* request) { _live.erase(request); }

QFuture<void> LlmClient::notifyUnauthorized() const {
  if (!_onUnauthorized) return QtFuture::makeReadyFuture();
  return _onUnauthorized();
}

void LlmClient::close() {
  if (_closed) return;
  _closed = true;
  const std::set<QObject*> live = _live;
  for (QObject* request : live) static_cast<LlmRequest*>(request)->abortClosed();
  _nam->deleteLater();
  _nam = nullptr;
}

LlmClient::Prepared LlmClient::_prepare(const QList<LlmMessage>& messages, const LlmModel& model,
                                        std::function<Json()> makeBody, bool streaming,
                                        const QString& path) const {
  const MsgApiConfig config = _config->current();
  const bool json = config.aiFormat == AiWireFormat::json;
  // No service at all: nothing to sign in to either, so the address is what is missing.
  const QString base = config.aiBase();
  if (base.isEmpty()) throw LlmException(kNoBaseUrl);
  QString token;
  if (json) {
    token = config.aiApiKey.trimmed();
  } else {
    const std::optional<QString> provided =
        _accessTokenProvider ? _accessTokenProvider() : std::nullopt;
    token = provided ? provided->trimmed() : QString();
    if (token.isEmpty()) throw LlmException(kNoToken);
  }
  // A CR or LF would end the authorization line and start one of the key's own choosing.
  if (hasControlCharacter(token) || hasControlCharacter(base))
    throw LlmException(json ? kKeyUnusable : kServiceUnusable);
  if (!model.supportsVision) {
    for (const auto& m : messages)
      if (m.hasImages())
        throw LlmException(QStringLiteral("模型「") + model.label +
                           QStringLiteral("」不支持图片输入，请切换到多模态模型。"));
  }
  Prepared p;
  p.token = token.toUtf8();
  p.streaming = streaming;
  p.json = json;
  if (json) {
    // The common form: "<base>/chat/completions", a JSON body without the maker's app field.
    if (path != kCompletionsPath) throw LlmException(kStandardNoRegions);
    // Never the maker's model names: the service is asked for a model it listed or the one the
    // settings name.
    if (model.id.trimmed().isEmpty()) throw LlmException(kLlmModelMissing);
    p.url = standardServiceUrl(base, QStringLiteral("chat/completions"));
  } else {
    p.url = QUrl(base).resolved(QUrl(path));
  }
  auto encode = [makeBody = std::move(makeBody), json] {
    Json body = makeBody();
    if (!json) return MivoCodec::encode(body);
    body.erase("app");
    return QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
  // What the request carries, roughly: a short conversation is encoded at once.
  qint64 size = 0;
  for (const LlmMessage& m : messages) {
    size += m.content.size();
    for (const LlmImage& image : m.images) size += image.bytes.size();
  }
  if (size > kEncodeInlineChars)
    p.encode = std::move(encode);
  else
    p.payload = encode();
  return p;
}

namespace {

Json requestBody(const QList<LlmMessage>& messages, const LlmModel& model, double temperature,
                 int maxTokens, bool stream) {
  Json list = Json::array();
  for (const auto& m : messages) list.push_back(m.toJson());
  Json body = Json::object();
  body["app"] = "terrakit";
  body["model"] = toStd(model.id);
  body["messages"] = std::move(list);
  body["temperature"] = double(temperature);
  body["max_tokens"] = maxTokens;
  body["stream"] = stream;
  return body;
}

}  // namespace

LlmChunkStream LlmClient::streamCompletion(const QList<LlmMessage>& messages,
                                           const AgentCancellationToken& token,
                                           const LlmModel& model, std::optional<int> maxTokens,
                                           std::optional<double> temperature,
                                           const QList<LlmToolSpec>& tools) {
  auto job = std::make_shared<detail::LlmStreamJob>();
  job->client = this;
  job->token = token;
  job->prepare = [this, messages, model, maxTokens, temperature, tools] {
    auto makeBody = [messages, model, maxTokens, temperature, tools] {
      Json body = requestBody(messages, model, temperature.value_or(model.temperature),
                              maxTokens.value_or(model.maxTokens), true);
      if (!tools.isEmpty()) {
        Json toolDefs = Json::array();
        for (const auto& t : tools) toolDefs.push_back(t.toJson());
        body["tools"] = std::move(toolDefs);
      }
      return body;
    };
    return _prepare(messages, model, std::move(makeBody), true, kCompletionsPath);
  };
  return LlmChunkStream(job);
}

QFuture<QString> LlmClient::complete(const QList<LlmMessage>& messages, const LlmModel& model,
                                     const AgentCancellationToken& token) {
  if (_closed) {
    return QtFuture::makeExceptionalFuture<QString>(std::make_exception_ptr(
        LlmTransportError(LlmTransportError::Kind::closed, "the AI client was closed")));
  }
  auto* request = new CompleteRequest(this, token);
  QFuture<QString> f = request->future();
  request->start([this, messages, model] {
    return _prepare(
        messages, model,
        [messages, model] {
          return requestBody(messages, model, model.temperature, model.maxTokens, false);
        },
        false, kCompletionsPath);
  });
  return f;
}

// ---- the standard service's models ----

namespace {

// A transport failure in the user's words: the platform's texts are English and go to the log;
// the request's own texts (an answer too large) are already Chinese.
QString transportFailureText(const MsgApiHttpError& e, qint64 timeoutMs) {
  switch (e.kind()) {
    case MsgApiHttpError::Kind::timeout:
      return QStringLiteral("服务在 %1 秒内没有应答（请求超时）。").arg((timeoutMs + 999) / 1000);
    case MsgApiHttpError::Kind::connection:
      qCInfo(lcLlm) << "model list connection failure:" << e.what();
      return QStringLiteral("网络连接失败，请检查服务地址或网络。");
    case MsgApiHttpError::Kind::other:
      break;
  }
  const QString text = QString::fromUtf8(e.what());
  if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7f; }))
    return text;
  qCInfo(lcLlm) << "model list failure:" << e.what();
  return QStringLiteral("网络请求失败。");
}

}  // namespace

bool LlmClient::usesStandardService() const {
  return _config->current().aiFormat == AiWireFormat::json;
}

QFuture<QList<LlmModel>> LlmClient::fetchStandardModels() const {
  const MsgApiConfig config = _config->current();
  const auto fail = [](const QString& text) {
    return QtFuture::makeExceptionalFuture<QList<LlmModel>>(
        std::make_exception_ptr(LlmException(text)));
  };
  const QString base = config.aiBase();
  if (base.isEmpty()) return fail(kNoBaseUrl);
  if (hasControlCharacter(base) || hasControlCharacter(config.aiApiKey.trimmed()))
    return fail(kKeyUnusable);
  const QString named = config.aiModel.trimmed();
  if (!named.isEmpty()) {
    LlmModel m;
    m.id = named;
    m.label = named;
    return QtFuture::makeReadyFuture(QList<LlmModel>{m});
  }
  MsgApiHttpRequest req;
  req.url = standardServiceUrl(base, QStringLiteral("models"));
  req.headers = {{"accept", kJsonType}};
  const QString key = config.aiApiKey.trimmed();
  if (!key.isEmpty()) req.headers.append({"authorization", "Bearer " + key.toUtf8()});
  req.timeoutMs = _limits.headTimeoutMs;
  req.clock = _limits.clock;
  const qint64 timeoutMs = req.timeoutMs;
  return MsgApiHttp::send(std::move(req))
      .then([key, timeoutMs](QFuture<MsgApiHttpResponse> f) -> QList<LlmModel> {
        MsgApiHttpResponse r;
        try {
          r = f.result();
        } catch (const MsgApiHttpError& e) {
          throw LlmException(redacted(
              QStringLiteral("无法连接 AI 服务：") + transportFailureText(e, timeoutMs), key));
        } catch (const std::exception& e) {
          qCInfo(lcLlm) << "model list failure:" << e.what();
          throw LlmException(QStringLiteral("无法连接 AI 服务：网络请求失败。"));
        }
        if (r.status == 401) throw LlmException(kKeyRefused, 401);
        if (r.status != 200)
          throw redacted(_exceptionFromErrorBody(r.status, r.body, r.contentType), key);
        const Json answer = _decodeBodyMap(r.body, r.contentType);
        QList<LlmModel> models;
        const auto list = answer.find("data");
        if (list == answer.end() || !list->is_array()) return models;
        for (const Json& item : *list) {
          if (!item.is_object()) continue;
          const auto id = item.find("id");
          if (id == item.end() || !id->is_string()) continue;
          LlmModel m;
          m.id = fromStd(id->get<std::string>()).trimmed();
          if (m.id.isEmpty()) continue;
          m.label = m.id;
          const auto vision = item.find("vision");
          m.supportsVision = vision != item.end() && vision->is_boolean() && vision->get<bool>();
          models.append(m);
        }
        return models;
      });
}

// ---- enhanced completion and region services ----

QStringList LlmClient::prepareCacheKeys(const QStringList& keys) {
  QStringList out;
  for (const QString& key : keys) {
    if (out.size() >= kMaxCacheKeys) break;
    const QString trimmed = key.trimmed();
    if (!trimmed.isEmpty()) out.append(trimmed);
  }
  return out;
}

namespace {

void putCacheKeys(Json& body, const QStringList& cacheKeys) {
  if (cacheKeys.isEmpty()) return;
  Json keys = Json::array();
  for (const QString& key : LlmClient::prepareCacheKeys(cacheKeys)) keys.push_back(toStd(key));
  body["region_boundary_cache_keys"] = std::move(keys);
}

// The "data" object of a region answer, read as one trace entry.
LlmToolTraceEntry regionData(const Json& map, const QString& emptyText) {
  const Json* data = member(map, "data");
  if (!data || !data->is_object()) throw LlmException(emptyText);
  return LlmToolTraceEntry::fromJson(*data);
}

}  // namespace

template <typename T>
QFuture<T> LlmClient::_requestWhole(const QString& path, std::function<Json()> makeBody,
                                    const QList<LlmMessage>& messages, const LlmModel& model,
                                    std::function<T(const Json&)> read) {
  if (_closed) {
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(
        LlmTransportError(LlmTransportError::Kind::closed, "the AI client was closed")));
  }
  auto* request = new WholeRequest<T>(this, std::move(read));
  QFuture<T> f = request->future();
  request->start([this, path, makeBody = std::move(makeBody), messages, model] {
    return _prepare(messages, model, makeBody, false, path);
  });
  return f;
}

QFuture<LlmCompletionResult> LlmClient::completeEnhanced(const QList<LlmMessage>& messages,
                                                         const LlmModel& model,
                                                         const QStringList& cacheKeys) {
  if (usesStandardService()) {
    return QtFuture::makeExceptionalFuture<LlmCompletionResult>(
        std::make_exception_ptr(LlmException(kStandardNoWebSearch)));
  }
  auto makeBody = [messages, model, cacheKeys] {
    Json body = requestBody(messages, model, model.temperature, model.maxTokens, false);
    body["web_search"] = true;
    putCacheKeys(body, cacheKeys);
    return body;
  };
  return _requestWhole<LlmCompletionResult>(
      kCompletionsPath, makeBody, messages, model, [](const Json& map) {
        LlmCompletionResult result;
        if (const Json* choices = member(map, "choices")) {
          if (!choices->is_array()) throw std::runtime_error("choices is not a list");
          if (!choices->empty())
            if (const Json* message = member(choices->front(), "message"))
              result.content = textMember(*message, "content").value_or(QString());
        }
        if (const Json* trace = member(map, "tool_trace"))
          result.toolTrace = parseLlmToolTrace(*trace);
        return result;
      });
}

QFuture<LlmToolTraceEntry> LlmClient::fetchRegionBoundaryPage(
    const std::optional<QString>& childLevel, const QString& cursor, std::optional<int> pageSize,
    const QString& parentName, const QStringList& cacheKeys) {
  auto makeBody = [=] {
    Json body = Json::object();
    body["app"] = "terrakit";
    body["parent_name"] = toStd(parentName);
    if (childLevel && !childLevel->trimmed().isEmpty())
      body["child_level"] = toStd(childLevel->trimmed());
    if (!cursor.trimmed().isEmpty()) body["cursor"] = toStd(cursor.trimmed());
    if (pageSize && *pageSize > 0) body["page_size"] = *pageSize;
    putCacheKeys(body, cacheKeys);
    return body;
  };
  return _requestWhole<LlmToolTraceEntry>(
      kRegionPagePath, makeBody, {}, LlmModel{},
      [](const Json& map) { return regionData(map, QStringLiteral("行政区边界分页结果为空。")); });
}

QFuture<LlmToolTraceEntry> LlmClient::locateRegionByPoint(
    const std::optional<QList<double>>& bounds, const QString& boundaryMode,
    const QStringList& cacheKeys, double lat, double lng) {
  auto makeBody = [=] {
    Json body = Json::object();
    body["app"] = "terrakit";
    body["lng"] = lng;
    body["lat"] = lat;
    if (bounds && bounds->size() >= 4)
      body["bbox"] = Json::array({(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]});
    if (!boundaryMode.trimmed().isEmpty()) body["boundary_mode"] = toStd(boundaryMode.trimmed());
    putCacheKeys(body, cacheKeys);
    return body;
  };
  return _requestWhole<LlmToolTraceEntry>(
      kRegionLocatePath, makeBody, {}, LlmModel{},
      [](const Json& map) { return regionData(map, QStringLiteral("行政区定位结果为空。")); });
}

Json LlmClient::_decodeBodyMap(const QByteArray& bytes, const QByteArray& contentType) {
  if (bytes.isEmpty()) return Json::object();
  if (mimeTypeOf(contentType) == kMivoType) return MivoCodec::decodeMap(bytes);
  Json value;
  try {
    value = parseBoundedJson(std::string_view(bytes.constData(), size_t(bytes.size())));
  } catch (const JsonLimitError& e) {
    throw LlmTransportError(LlmTransportError::Kind::format, e.what());
  } catch (const std::exception& e) {
    throw LlmTransportError(LlmTransportError::Kind::format, "回复不是 JSON");
  }
  if (!value.is_object())
    throw LlmTransportError(LlmTransportError::Kind::format, "回复不是 JSON 对象");
  return value;
}

QString LlmClient::_decodeBodyText(const QByteArray& bytes, const QByteArray& contentType) {
  if (bytes.isEmpty()) return {};
  if (mimeTypeOf(contentType) == kMivoType) return fromStd(MivoCodec::decodeMap(bytes).dump());
  return strictUtf8(bytes);
}

LlmException LlmClient::_exceptionFromErrorBody(int status, const QByteArray& body,
                                                const QByteArray& contentType) {
  QString message = genericStatusMessage(status);
  try {
    const Json map = _decodeBodyMap(body, contentType);
    auto it = map.find("message");
    if (it == map.end()) it = map.find("error");
    if (it != map.end() && it->is_string()) {
      const QString text = fromStd(it->get<std::string>());
      if (!text.trimmed().isEmpty()) message = text;
    }
  } catch (const std::exception&) {
  }
  QString text;
  try {
    text = _decodeBodyText(body, contentType);
  } catch (const std::exception&) {
    // An error answer that cannot be read still reports its status.
    text = QString::fromUtf8(body);
  }
  return LlmException(message, status, text, false);
}

}  // namespace terrakit
