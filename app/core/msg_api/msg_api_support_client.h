#pragma once
// Client of the maker's support service: the user's feedback (sent and listed with the
// service's replies) and the usage log sent when the application starts and exits. Bodies are
// MIVO-encoded; answers are MIVO or JSON (JSON that does not read falls back to MIVO). Every
// failure is a MsgApiSupportException whose message the screens show unchanged.
#include "core/app_clock.h"
#include "core/json.h"
#include "core/msg_api/msg_api_config.h"

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include "core/error.h"

namespace terrakit {

class MsgApiSupportException : public ErrorOf<MsgApiSupportException> {
public:
  explicit MsgApiSupportException(QString message)
      : ErrorOf(std::move(message), ErrorKind::network) {}
};

enum class FeedbackType { issue, suggestion, other };
// "issue", "suggestion", "other".
QString feedbackTypeWireValue(FeedbackType type);
// "问题反馈", "功能建议", "其他".
QString feedbackTypeLabel(FeedbackType type);

// The status code is the enumerator's value.
enum class AppLogStatus { startup = 0, exit = 10 };

// One earlier feedback as the service lists it.
struct FeedbackRecord {
  QString type;                    // the wire value of its FeedbackType; empty when absent
  QString feedback;                // empty when absent
  std::optional<Json> attachment;  // as it was sent: a map, a list of them or another value
  std::optional<QString> reply;    // the service's answer
  std::optional<QDateTime> createdAt;

  static FeedbackRecord fromJson(const Json& map);
};

// The device identifier as the usage log sends it (the account's device id).
QFuture<QString> loadDeviceUuidFromPrefs();

class MsgApiSupportClient {
public:
  using VersionLoader = std::function<QFuture<QString>()>;
  using DeviceIdLoader = std::function<QFuture<QString>()>;

  static constexpr const char* appId = "terrakit";
  static constexpr int platformCode = 7;

  // `clock` gives the log's time and runs the connect and head time limits (nullptr: the
  // current app clock).
  MsgApiSupportClient(MsgApiConfig config, VersionLoader versionLoader,
                      DeviceIdLoader deviceIdLoader, AppClock* clock);
  virtual ~MsgApiSupportClient() = default;

  QFuture<QList<FeedbackRecord>> fetchFeedbacks(const QString& accessToken) const;
  // The new record's id, or none.
  QFuture<std::optional<qint64>> submitFeedback(const QString& accessToken,
                                                const std::optional<Json>& attachment,
                                                const QString& contact, const QString& content,
                                                FeedbackType type) const;
  // The log record's id, or none.
  virtual QFuture<std::optional<qint64>> reportAppLog(AppLogStatus status);

  const MsgApiConfig& config() const { return _config; }

  // What "os", "os_version" and "device_model" of the usage log say about this machine.
  static QString osName();
  static QString osVersion();
  static QString deviceModel();

  // The answer body: empty → empty map; "application/mivo" → MIVO; otherwise strict UTF-8
  // JSON (blank → empty map), falling back to MIVO when that fails or is not an object.
  static Json _decodeBody(const QByteArray& bytes, const QByteArray& contentType);
  // "message", else "error", else "msg".
  static std::optional<QString> _message(const Json& answer);
  // "id" of a "data" map, else the answer's own "id"; numbers by their integer part.
  static std::optional<qint64> _idFromResponse(const Json& answer);
  // Before the first "+", trimmed, at most 20 characters.
  static QString _pureVersion(const QString& version);
  // Only a text that is blank after trimming.
  static bool _isEmptyAttachment(const Json& attachment);
  static std::optional<QDateTime> _parseDateTime(const Json& value);

protected:
  using Headers = QList<QPair<QByteArray, QByteArray>>;

  QFuture<Json> _get(const QString& path, const Headers& headers) const;
  QFuture<Json> _post(const QString& path, const Headers& headers, const Json& body) const;
  static Headers _authHeaders(const QString& token);

  MsgApiConfig _config;
  VersionLoader _versionLoader;
  DeviceIdLoader _deviceIdLoader;
  AppClock* _clock;

private:
  QFuture<Json> _send(const QByteArray& method, const QString& path, Headers headers,
                      const QByteArray& payload) const;
};

}  // namespace terrakit
