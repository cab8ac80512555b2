#pragma once
// The only way the workbench talks to a language model: chat completions on the maker's AI
// service, sent as MessagePack bodies (or, to a standard service, as JSON with an API key) and
// answered either whole or as server-sent events. A
// streamed answer becomes a short sequence of chunks (text, then the assembled tool calls, then
// the finish reason); every failure becomes an LlmException, an LlmTransportError or the run's
// cancellation.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_tool.h"
#include "core/json.h"
#include "core/llm/llm_message.h"
#include "core/llm/llm_model.h"
#include "core/llm/llm_tool_trace.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include "core/error.h"

class QNetworkAccessManager;

namespace terrakit {

class AppClock;
struct MsgApiConfig;

// The answer to a request that needs a model where no AI service is configured.
inline const QString kLlmServiceAddressMissing = QStringLiteral("请先配置服务地址。");
// A standard AI service asked with no model of its own (its model list failed or was empty).
inline const QString kLlmModelMissing = QStringLiteral(
    "未选择 AI 服务的模型：请在 设置 → 服务 中填写 AI 模型（TERRAKIT_AI_MODEL），或检查 AI "
    "服务地址与密钥。");
// A standard AI service refused the key.
inline const QString kLlmKeyRefused = QStringLiteral(
    "AI 服务拒绝了密钥（HTTP 401）。请在 设置 → 服务 中检查 AI 服务密钥（TERRAKIT_AI_API_KEY）。");

// A failure with a Chinese text for the user. `retryable` marks the two stream failures that a
// new attempt may cure (a stalled or broken-off answer).
class LlmException : public ErrorOf<LlmException> {
public:
  explicit LlmException(QString message, std::optional<int> statusCode = std::nullopt,
                        std::optional<QString> body = std::nullopt, bool retryable = false);

  std::optional<int> statusCode() const { return _statusCode; }
  const std::optional<QString>& body() const { return _body; }
  bool retryable() const { return _retryable; }
  // "LlmException: " followed by the message.
  QString toString() const;
  const char* what() const noexcept override { return _utf8.c_str(); }

private:
  std::optional<int> _statusCode;
  std::optional<QString> _body;
  bool _retryable;
  std::string _utf8;
};

// A failure below HTTP: the connection, the TLS handshake, the HTTP exchange itself, a time
// limit, or bytes that are not what the protocol promises. The kind tells the run loop whether
// another attempt makes sense; the text is technical and never holds a header value.
class LlmTransportError : public ErrorOf<LlmTransportError> {
public:
  enum class Kind { socket, timeout, httpProtocol, tlsHandshake, format, closed };
  LlmTransportError(Kind kind, const std::string& message)
      : ErrorOf(message, kind == Kind::timeout  ? ErrorKind::timeout
                         : kind == Kind::format ? ErrorKind::format
                                                : ErrorKind::network),
        _kind(kind) {}
  // The transport's own kind (the base's `Error::kind()` gives the general one).
  Kind kind() const { return _kind; }

private:
  Kind _kind;
};

// The answer passed the client's bound on one answer (`LlmAnswerLimits::maxAnswerBytes`): what
// came before the bound was delivered, the rest was not read.
class LlmAnswerTooLong : public LlmTransportError {
public:
  explicit LlmAnswerTooLong(qint64 limit);
  qint64 limit() const { return _limit; }
  void raise() const override { throw *this; }
  Error* clone() const override { return new LlmAnswerTooLong(*this); }

private:
  qint64 _limit;
};

// The chunks of a streamed answer, in this order: text deltas, then at most one of the tool-call
// results, then at most one finish.
struct LlmTextDelta {
  QString content;  // never empty
};
struct LlmToolCallsReady {
  QList<LlmToolCall> calls;  // in ascending call index
};
struct LlmToolCallProtocolIssue {
  QString message;
};
struct LlmToolCallProtocolFailure {
  QList<LlmToolCallProtocolIssue> issues;
  // The issues' messages joined with "；".
  QString message() const;
};
struct LlmFinish {
  QString reason;  // the last non-empty "finish_reason"
};
using LlmChunk =
    std::variant<LlmTextDelta, LlmToolCallsReady, LlmToolCallProtocolFailure, LlmFinish>;

struct LlmToolCallAssemblySuccess {
  QList<LlmToolCall> calls;
};
struct LlmToolCallAssemblyFailure {
  QList<LlmToolCallProtocolIssue> issues;
};
using LlmToolCallAssemblyResult =
    std::variant<LlmToolCallAssemblySuccess, LlmToolCallAssemblyFailure>;

// What one streamed answer may make the client hold. A server that goes past them (by fault or
// on purpose) ends the answer with a format error instead of growing the process without end.
struct LlmAnswerLimits {
  qsizetype maxArgumentBytesPerCall = 16 * 1024 * 1024;  // UTF-8 bytes of one call's arguments
  qsizetype maxAnswerBytes = 64 * 1024 * 1024;           // the text and all arguments of one answer
  int maxToolCalls = 128;
};

// Gathers the tool-call fragments of one streamed answer by call index, and keeps the answer
// within its limits.
class ToolCallAccumulator {
public:
  explicit ToolCallAccumulator(LlmAnswerLimits limits = {}) : _limits(limits) {}

  // One element of a delta's "tool_calls". Throws LlmTransportError (format) when a call's
  // arguments or the number of calls would pass the limits (nothing of the element is kept
  // then), and another std::exception for values of the wrong type.
  void addDelta(const Json& element);
  bool isEmpty() const { return _calls.empty(); }
  LlmToolCallAssemblyResult finish() const;
  // The answer's text counts against the same limit as the arguments; throws LlmTransportError
  // (format) when `bytes` more would pass it.
  void countText(qsizetype bytes);
  // The argument bytes held so far, of all calls.
  qsizetype argumentBytes() const { return _argumentBytes; }

private:
  struct PartialCall {
    QString id;
    QString name;
    std::string arguments;  // UTF-8, as received
  };
  LlmAnswerLimits _limits;
  std::map<qint64, PartialCall> _calls;  // ascending index
  qsizetype _argumentBytes = 0;
  qsizetype _textBytes = 0;
};

// Splits the bytes of an event stream into lines at LF, CR or CRLF, also when a line ending or
// a UTF-8 sequence is cut between two reads. Lines are decoded as strict UTF-8.
class LlmEventLineReader {
public:
  explicit LlmEventLineReader(qsizetype maxLineBytes) : _maxLineBytes(maxLineBytes) {}
  // Hands each line completed by `bytes` to `onLine`, which answers whether to go on. Throws
  // LlmTransportError (format) at invalid UTF-8 or a line longer than the bound, after the
  // lines before it were handed on. Answers false when `onLine` stopped.
  bool feed(const QByteArray& bytes, const std::function<bool(const QString&)>& onLine);
  // The last line when the stream ended without a line ending.
  std::optional<QString> finish();
  // Bytes of the lines handed on so far, their endings included (while `onLine` runs: up to
  // the end of its line).
  qint64 consumedBytes() const { return _consumed; }

private:
  QString _decode(const QByteArray& line) const;

  qsizetype _maxLineBytes;
  QByteArray _pending;
  bool _afterCr = false;
  qint64 _consumed = 0;
};

namespace detail {
struct LlmStreamJob;
}

// One streamed answer. Nothing is sent until listen(); then `onChunk` gets the chunks and
// `onEnd` runs exactly once: with a null pointer after a clean end, else with the failure. A
// stream is listened to once. The stream keeps itself alive while it runs.
class LlmChunkStream {
public:
  using ChunkHandler = std::function<void(const LlmChunk&)>;
  using EndHandler = std::function<void(std::exception_ptr)>;

  LlmChunkStream() = default;
  explicit LlmChunkStream(std::shared_ptr<detail::LlmStreamJob> job) : _job(std::move(job)) {}

  void listen(ChunkHandler onChunk, EndHandler onEnd);
  // The listener gives up: the request is aborted and no further callback runs.
  void cancel();
  bool isListened() const;

private:
  std::shared_ptr<detail::LlmStreamJob> _job;
};

// The limits of one client. The clock drives the time limits (tests install a manual one).
struct LlmClientLimits {
  // From sending until the answer's status line and headers; for an answer read whole (every
  // answer of complete(), and refusals), until its last byte.
  qint64 headTimeoutMs = 60'000;
  qint64 idleTimeoutMs = 45'000;           // between two reads of a streamed answer
  qint64 streamTotalMs = 10 * 60'000;      // from sending until a streamed answer has ended
  qint64 maxBodyBytes = 16 * 1024 * 1024;  // a whole body, and one event line
  // How far the network may read ahead of the client: a server that floods the answer while
  // the client is busy fills this much and then waits, so every bound below holds within one
  // buffer of its limit.
  qint64 readBufferBytes = 1024 * 1024;
  // What one streamed answer may make the client hold; its answer bound counts the bytes
  // received, event framing included.
  LlmAnswerLimits answer;
  AppClock* clock = nullptr;  // nullptr: AppClock::current()
};

class LlmClient : public QObject {
  Q_OBJECT
public:
  using AccessTokenProvider = std::function<std::optional<QString>()>;
  using UnauthorizedHandler = std::function<QFuture<void>()>;

  // `config` must outlive the client (by default the process-wide configuration).
  LlmClient(AccessTokenProvider accessTokenProvider, UnauthorizedHandler onUnauthorized,
            const MsgApiConfig* config = nullptr, LlmClientLimits limits = {},
            QObject* parent = nullptr);
  ~LlmClient() override;

  LlmChunkStream streamCompletion(const QList<LlmMessage>& messages,
                                  const AgentCancellationToken& token, const LlmModel& model,
                                  std::optional<int> maxTokens = std::nullopt,
                                  std::optional<double> temperature = std::nullopt,
                                  const QList<LlmToolSpec>& tools = {});

  // One whole answer without tools: its text, or the empty text when it has none. A cancelled
  // token aborts the request.
  QFuture<QString> complete(const QList<LlmMessage>& messages, const LlmModel& model,
                            const AgentCancellationToken& token = {});

  // A whole answer in which the service may search the web: its text and the trace of the
  // service's own tool calls. `cacheKeys` lists the region boundaries held locally.
  QFuture<LlmCompletionResult> completeEnhanced(const QList<LlmMessage>& messages,
                                                const LlmModel& model,
                                                const QStringList& cacheKeys = {});
  // One page of the child regions of `parentName`, with their boundaries.
  QFuture<LlmToolTraceEntry> fetchRegionBoundaryPage(const std::optional<QString>& childLevel,
                                                     const QString& cursor,
                                                     std::optional<int> pageSize,
                                                     const QString& parentName,
                                                     const QStringList& cacheKeys = {});
  // The region that holds the point; `bounds` (its first four values) narrows the search.
  QFuture<LlmToolTraceEntry> locateRegionByPoint(const std::optional<QList<double>>& bounds,
                                                 const QString& boundaryMode,
                                                 const QStringList& cacheKeys, double lat,
                                                 double lng);
  // The keys sent as "region_boundary_cache_keys": trimmed, blanks dropped, the first 512.
  static QStringList prepareCacheKeys(const QStringList& keys);
  static constexpr int kMaxCacheKeys = 512;

  // Whether the AI service is a standard one (JSON chat completions with an API key); it has no
  // enhanced completion and no region services.
  bool usesStandardService() const;
  // The standard service's models: the one named in the settings, else "<base>/models".
  QFuture<QList<LlmModel>> fetchStandardModels() const;

  // Final: requests in flight are aborted, later ones fail with a closed-client error.
  void close();
  bool isClosed() const { return _closed; }

  // Answer bodies by content type: MessagePack for "application/mivo", else strict UTF-8 JSON
  // (an object) or text. Throw MivoFormatError / LlmTransportError (format) when undecodable.
  static Json _decodeBodyMap(const QByteArray& bytes, const QByteArray& contentType);
  static QString _decodeBodyText(const QByteArray& bytes, const QByteArray& contentType);
  // The exception for an answer with a status other than 200.
  static LlmException _exceptionFromErrorBody(int status, const QByteArray& body,
                                              const QByteArray& contentType);

  // What one request sends, after the checks that precede any traffic (internal).
  struct Prepared {
    QUrl url;
    QByteArray token;
    QByteArray payload;
    // Makes the payload of a large request on a worker (empty: the payload is made already).
    std::function<QByteArray()> encode;
    bool streaming = false;
    bool json = false;  // the common chat-completions form
  };
  const LlmClientLimits& limits() const { return _limits; }
  QNetworkAccessManager* network() const { return _nam; }
  // Answer bytes taken from the network by this client's requests so far.
  qint64 bytesRead() const { return _bytesRead; }
  void noteBytesRead(qint64 n) { _bytesRead += n; }
  QFuture<void> notifyUnauthorized() const;
  void registerRequest(QObject* request);
  void unregisterRequest(QObject* request);

private:
  // Token, service address and image checks; throws LlmException before any traffic. The body
  // is made by `makeBody` and encoded here, or later on a worker for a large request.
  Prepared _prepare(const QList<LlmMessage>& messages, const LlmModel& model,
                    std::function<Json()> makeBody, bool streaming, const QString& path) const;
  // A whole answer, read by `read` from the decoded body map.
  template <typename T>
  QFuture<T> _requestWhole(const QString& path, std::function<Json()> makeBody,
                           const QList<LlmMessage>& messages, const LlmModel& model,
                           std::function<T(const Json&)> read);

  AccessTokenProvider _accessTokenProvider;
  UnauthorizedHandler _onUnauthorized;
  const MsgApiConfig* _config;
  LlmClientLimits _limits;
  QNetworkAccessManager* _nam;
  bool _closed = false;
  qint64 _bytesRead = 0;
  std::set<QObject*> _live;  // the context objects of requests in flight
};

}  // namespace terrakit
