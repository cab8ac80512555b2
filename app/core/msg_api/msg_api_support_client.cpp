/*
 * Fetches a user's feedback records, submits new feedback and reports application log events. Each
 * operation checks its input or gathers the version and device id, then builds a Json object that
 * _post() encodes as MIVO. _send() is the common path: it resolves the configuration, sends the
 * request, decodes the answer and turns failures into MsgApiSupportException. Errors reach callers
 * through the returned future, including those found before anything is sent. Work that continues
 * after a loader finishes holds its own copy of the client.
 */
#include "core/msg_api/msg_api_support_client.h"

#include "core/auth/device_uuid.h"
#include "core/bounded_json.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"

#include <QStringDecoder>
#include <QSysInfo>
#include <QUrl>

#include <cmath>

namespace terrakit {

namespace {

const char* const kMivoType = "application/mivo";

// Returns an already failed future, so callers handle input errors in the same place as network
// errors.
template <typename T>
QFuture<T> failWith(const QString& message) {
  return QtFuture::makeExceptionalFuture<T>(
      std::make_exception_ptr(MsgApiSupportException(message)));
}

std::optional<qint64> integerPart(const Json& v) {
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) {
    // Drops the fraction toward zero: 42.9 gives 42 and -1.5 gives -1. NaN, infinities and
    // magnitudes from 9.2e18 up give no value, because converting a double outside the 64-bit
    // range is undefined. Numbers written as text are not accepted either.
    const double d = std::trunc(v.get<double>());
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return qint64(d);
  }
  return std::nullopt;
}

// A loader that is not set, or that fails, gives the empty text.
QFuture<QString> loadOrEmpty(const std::function<QFuture<QString>()>& loader) {
  if (!loader) return QtFuture::makeReadyFuture(QString());
  // A loader can fail in two ways: its future fails, which onFailed handles, or the call itself
  // throws, which the catch handles. Both end in empty text, so a missing version or id does not
  // stop the request.
  try {
    return loader().onFailed([] { return QString(); });
  } catch (...) {
    return QtFuture::makeReadyFuture(QString());
  }
}

}  // namespace

// ---- Values --------------------------------------------------------------------------------

QString feedbackTypeWireValue(FeedbackType type) {
  switch (type) {
    case FeedbackType::issue:
      return QStringLiteral("issue");
    case FeedbackType::suggestion:
      return QStringLiteral("suggestion");
    case FeedbackType::other:
      break;
  }
  return QStringLiteral("other");
}

QString feedbackTypeLabel(FeedbackType type) {
  switch (type) {
    case FeedbackType::issue:
      return QStringLiteral("问题反馈");
    case FeedbackType::suggestion:
      return QStringLiteral("功能建议");
    case FeedbackType::other:
      break;
  }
  return QStringLiteral("其他");
}

FeedbackRecord FeedbackRecord::fromJson(const Json& map) {
  FeedbackRecord r;
  r.type = jsonText(map, "type").value_or(QString());
  r.feedback = jsonText(map, "feedback").value_or(QString());
  // A null attachment is treated like a missing one.
  if (const Json* a = jsonField(map, "attachment"); a && !a->is_null()) r.attachment = *a;
  r.reply = jsonText(map, "reply");
  if (const Json* c = jsonField(map, "createdAt"))
    r.createdAt = MsgApiSupportClient::_parseDateTime(*c);
  return r;
}

QFuture<QString> loadDeviceUuidFromPrefs() { return loadDeviceUuid(); }

// ---- Client --------------------------------------------------------------------------------

MsgApiSupportClient::MsgApiSupportClient(MsgApiConfig config, VersionLoader versionLoader,
                                         DeviceIdLoader deviceIdLoader, AppClock* clock)
    : _config(std::move(config)),
      _versionLoader(std::move(versionLoader)),
      _deviceIdLoader(std::move(deviceIdLoader)),
      _clock(clock) {}

QString MsgApiSupportClient::osName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("macOS");
#elif defined(Q_OS_WIN)
  return QStringLiteral("Windows");
#else
  const QString kernel = QSysInfo::kernelType();
  // Other kernels are reported under the name Qt gives them.
  return kernel == u"linux" ? QStringLiteral("Linux") : kernel;
#endif
}

QString MsgApiSupportClient::osVersion() {
  const QString pretty = QSysInfo::prettyProductName().trimmed();
  return pretty.isEmpty() ? QSysInfo::kernelVersion() : pretty;
}

QString MsgApiSupportClient::deviceModel() { return osName() + QStringLiteral(" Desktop"); }

// Chooses the format in steps: an empty body is an empty object, a declared MIVO body is decoded
// as MIVO only, and anything else is tried as JSON text before falling back to MIVO.
Json MsgApiSupportClient::_decodeBody(const QByteArray& bytes, const QByteArray& contentType) {
  if (bytes.isEmpty()) return Json::object();
  // Parameters and letter case are ignored: "Application/MIVO; charset=utf-8" compares as
  // "application/mivo".
  const QByteArray media = contentType.split(';').value(0).trimmed().toLower();
  if (media == kMivoType) return MivoCodec::decodeMap(bytes);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString textBody = utf8.decode(bytes);
  if (!utf8.hasError()) {
    if (textBody.trimmed().isEmpty()) return Json::object();
    try {
      Json parsed = parseBoundedJson(textBody.toStdString());
      // JSON that is not an object falls through to the MIVO decoder. The text [1], for example,
      // starts with 0x5B, which reads as the integer 91, and the bytes after it are refused as
      // trailing data.
      if (parsed.is_object()) return parsed;
    } catch (const JsonLimitError&) {
      throw;  // JSON, but beyond the bounds
    } catch (const std::exception&) {
      // Not JSON: some answers carry MIVO under another content type.
    }
  }
  return MivoCodec::decodeMap(bytes);
}

// The first key in this order with non-blank text wins; the text is returned untrimmed.
std::optional<QString> MsgApiSupportClient::_message(const Json& answer) {
  for (const char* key : {"message", "error", "msg"}) {
    const auto t = jsonText(answer, key);
    if (t && !t->trimmed().isEmpty()) return t;
  }
  return std::nullopt;
}

std::optional<qint64> MsgApiSupportClient::_idFromResponse(const Json& answer) {
  const Json* data = jsonField(answer, "data");
  // When data is an object, only its own id counts, even if it is absent there. When data is
  // missing or of another type, the top-level id is used.
  const Json* id = data && data->is_object() ? jsonField(*data, "id") : jsonField(answer, "id");
  if (!id) return std::nullopt;
  return integerPart(*id);
}

// Drops the build part and caps the length: "1.4.2+37" gives "1.4.2". Text that starts with a plus
// gives an empty version, which the callers leave out.
QString MsgApiSupportClient::_pureVersion(const QString& version) {
  const qsizetype plus = version.indexOf(u'+');
  return (plus < 0 ? version : version.left(plus)).trimmed().left(20);
}

// Only blank text counts as empty; null, an empty object or an empty list does not.
bool MsgApiSupportClient::_isEmptyAttachment(const Json& attachment) {
  return attachment.is_string() && fromStd(attachment.get<std::string>()).trimmed().isEmpty();
}

std::optional<QDateTime> MsgApiSupportClient::_parseDateTime(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const QString t = fromStd(value.get<std::string>()).trimmed();
  if (t.isEmpty()) return std::nullopt;
  QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
  if (!d.isValid()) {
    // "2024-05-01 08:30:00": a space between date and time is common in answers.
    QString withT = t;
    // Index 10 is the place right after a yyyy-MM-dd date, and the size test keeps at(10) in
    // range. Other spaces stay as they are.
    if (withT.size() > 10 && withT.at(10) == u' ') withT[10] = u'T';
    d = QDateTime::fromString(withT, Qt::ISODateWithMs);
  }
  if (!d.isValid()) return std::nullopt;
  return d;
}

MsgApiSupportClient::Headers MsgApiSupportClient::_authHeaders(const QString& token) {
  return {{"authorization", "Bearer " + token.toUtf8()}};
}

QFuture<Json> MsgApiSupportClient::_send(const QByteArray& method, const QString& path,
                                         Headers headers, const QByteArray& payload) const {
  // Resolved once per request, so the address and the time limit come from the same settings.
  const MsgApiConfig config = _config.current();
  const QString base = config.baseUrl.trimmed();
  if (base.isEmpty()) return failWith<Json>(QStringLiteral("请先配置服务地址。"));
  QUrl url(base);
  // Replaces any path in the base address; it does not append to it.
  url.setPath(path);

  MsgApiHttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.payload = payload;
  req.timeoutMs = config.timeoutMs;
  req.clock = _clock;
  // Taking the future instead of its result makes the continuation run for failed requests too;
  // result() then rethrows the transport error inside the try, where it is translated.
  return MsgApiHttp::send(std::move(req)).then([](QFuture<MsgApiHttpResponse> f) -> Json {
    try {
      const MsgApiHttpResponse r = f.result();
      // Decoded before the status is examined, because an error answer may carry the message to
      // show.
      Json answer = _decodeBody(r.body, r.contentType);
      if (r.status == 401)
        throw MsgApiSupportException(QStringLiteral("登录状态已过期，请重新登录。"));
      if (r.status < 200 || r.status > 299) {
        throw MsgApiSupportException(
            _message(answer).value_or(QStringLiteral("请求失败：HTTP %1").arg(r.status)));
      }
      // Only an explicit false is a failure.
      const Json* success = jsonField(answer, "success");
      if (success && success->is_boolean() && !success->get<bool>())
        throw MsgApiSupportException(_message(answer).value_or(QStringLiteral("请求失败。")));
      return answer;
    } catch (const MsgApiSupportException&) {
      // Passed on unchanged; the handlers below would put other text in its place or in front of
      // it.
      throw;
    } catch (const MsgApiHttpError& e) {
      if (e.kind() == MsgApiHttpError::Kind::timeout)
        throw MsgApiSupportException(QStringLiteral("请求超时，请稍后重试。"));
      throw MsgApiSupportException(QStringLiteral("请求失败：") + QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
      throw MsgApiSupportException(QStringLiteral("请求失败：") + QString::fromUtf8(e.what()));
    } catch (...) {
      throw MsgApiSupportException(QStringLiteral("请求失败：未知错误"));
    }
  });
}

QFuture<Json> MsgApiSupportClient::_get(const QString& path, const Headers& headers) const {
  return _send("GET", path, headers, {});
}

QFuture<Json> MsgApiSupportClient::_post(const QString& path, const Headers& headers,
                                         const Json& body) const {
  QByteArray payload;
  try {
    // Encoding can throw, for example on nesting that is too deep, so it is guarded here and
    // becomes a failed future.
    payload = MivoCodec::encode(body);
  } catch (const std::exception& e) {
    return failWith<Json>(QStringLiteral("请求失败：") + QString::fromUtf8(e.what()));
  }
  Headers all{{"content-type", kMivoType}};
  all += headers;
  return _send("POST", path, std::move(all), payload);
}

// ---- Operations ----------------------------------------------------------------------------

QFuture<QList<FeedbackRecord>> MsgApiSupportClient::fetchFeedbacks(
    const QString& accessToken) const {
  const QString token = accessToken.trimmed();
  if (token.isEmpty())
    return failWith<QList<FeedbackRecord>>(QStringLiteral("请先登录后再查看反馈。"));
  return _get(QStringLiteral("/v1/feedback"), _authHeaders(token)).then([](const Json& answer) {
    const Json* list = jsonField(answer, "data");
    // The records may be data itself or sit one level down. The first non-null key is taken
    // whatever its type: with "list" null and "items" an array, the items are used.
    if (list && list->is_object()) {
      const Json* data = list;
      list = nullptr;
      for (const char* key : {"list", "items", "records"}) {
        const Json* v = jsonField(*data, key);
        if (v && !v->is_null()) {
          list = v;
          break;
        }
      }
    }
    QList<FeedbackRecord> records;
    // An answer without a recognisable list counts as no feedback, not as a failure.
    if (!list || !list->is_array()) return records;
    for (const Json& item : *list)
      if (item.is_object()) records.append(FeedbackRecord::fromJson(item));
    return records;
  });
}

QFuture<std::optional<qint64>> MsgApiSupportClient::submitFeedback(
    const QString& accessToken, const std::optional<Json>& attachment, const QString& contact,
    const QString& content, FeedbackType type) const {
  using Result = std::optional<qint64>;
  const QString token = accessToken.trimmed();
  if (token.isEmpty()) return failWith<Result>(QStringLiteral("请先登录后再提交反馈。"));
  const QString body = content.trimmed();
  if (body.isEmpty()) return failWith<Result>(QStringLiteral("请先填写反馈内容。"));
  // The size counts UTF-16 units after trimming, so exactly 500 passes and a character outside the
  // basic plane counts as two.
  if (body.size() > 500) return failWith<Result>(QStringLiteral("反馈内容不能超过 500 个字。"));
  const QString contactText = contact.trimmed();
  if (contactText.size() > 255)
    return failWith<Result>(QStringLiteral("联系方式不能超过 255 个字。"));

  const MsgApiSupportClient self = *this;  // the caller's client may be gone when it answers
  // The continuation returns another future, so the result is nested; unwrap() flattens it and
  // carries an inner failure to the caller.
  return loadOrEmpty(_versionLoader)
      .then([self, token, attachment, contactText, body, type](const QString& loaded) {
        const QString version = _pureVersion(loaded);
        Json fields = Json::object();
        fields["type"] = toStd(feedbackTypeWireValue(type));
        fields["feedback"] = toStd(body);
        // Contact, version and attachment are left out when empty instead of being sent blank.
        if (!contactText.isEmpty()) fields["contact"] = toStd(contactText);
        fields["app"] = appId;
        if (!version.isEmpty()) fields["version"] = toStd(version);
        fields["platform"] = platformCode;
        if (attachment && !_isEmptyAttachment(*attachment)) fields["attachment"] = *attachment;
        return self._post(QStringLiteral("/v1/feedback"), _authHeaders(token), fields)
            .then([](const Json& answer) { return _idFromResponse(answer); });
      })
      .unwrap();
}

QFuture<std::optional<qint64>> MsgApiSupportClient::reportAppLog(AppLogStatus status) {
  const MsgApiSupportClient self = *this;
  const DeviceIdLoader deviceIdLoader = _deviceIdLoader;
  return loadOrEmpty(_versionLoader)
      .then([self, deviceIdLoader, status](const QString& loaded) {
        // The device id is loaded only after the version is there, and the report is built once
        // both are known.
        return loadOrEmpty(deviceIdLoader)
            .then([self, status, loaded](const QString& uuid) {
              const QString version = _pureVersion(loaded);
              AppClock* clock = self._clock ? self._clock : AppClock::current();
              Json fields = Json::object();
              fields["app"] = appId;
              fields["platform"] = platformCode;
              if (!version.isEmpty()) fields["version"] = toStd(version);
              fields["os"] = toStd(osName());
              fields["os_version"] = toStd(osVersion());
              fields["device_model"] = toStd(deviceModel());
              if (!uuid.isEmpty()) fields["uuid"] = toStd(uuid);
              fields["status"] = int(status);
              // Read after both loaders have finished, so it is the time the report is built, not
              // the time of the call.
              fields["time"] = clock->nowMs();
              fields["success"] = true;
              // The header list is empty: this report carries no user token and needs no login.
              return self._post(QStringLiteral("/pub/logs"), {}, fields)
                  .then([](const Json& answer) { return _idFromResponse(answer); });
            })
            .unwrap();
      })
      .unwrap();
}

}  // namespace terrakit
