/*
 * Sends the account service's requests and turns the answers into sessions, login results and
 * model lists. Calls with a phone number go through _postWithPhone(), which fetches the public
 * key, encrypts the number and passes the body to _postJson(). That and _getJson() both end in
 * _sendJson(), where transport and HTTP failures become AuthException. Continuations then read the
 * decoded answer with the static envelope helpers. The client stores nothing between calls: the
 * key is fetched again for each call that needs it.
 */
#include "core/auth/auth_api_client.h"

#include "core/auth/phone_cipher.h"
#include "core/bounded_json.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"

#include <QStringDecoder>
#include <QUrl>

#include <cmath>

namespace terrakit {

namespace {

const char* const kMivoType = "application/mivo";

// Reports an early refusal through the future, so callers handle it like a failed request instead
// of catching a throw.
template <typename T>
QFuture<T> failWith(const QString& message) {
  return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(AuthException(message)));
}

std::optional<QString> firstText(const Json& map, const char* a, const char* b) {
  if (auto t = jsonText(map, a)) return t;
  return jsonText(map, b);
}

// A value of another type is passed over: with a text under `a` and true under `b`, the answer is
// true.
std::optional<bool> firstBool(const Json& map, const char* a, const char* b) {
  for (const char* key : {a, b}) {
    const Json* v = jsonField(map, key);
    if (v && v->is_boolean()) return v->get<bool>();
  }
  return std::nullopt;
}

// `b` may be null for a field with a single name; the loop skips it.
std::optional<double> firstNumber(const Json& map, const char* a, const char* b = nullptr) {
  for (const char* key : {a, b}) {
    if (!key) continue;
    const Json* v = jsonField(map, key);
    if (v && v->is_number()) return v->get<double>();
  }
  return std::nullopt;
}

QString transportMessage(const MsgApiHttpError& e) {
  switch (e.kind()) {
    case MsgApiHttpError::Kind::timeout:
      return QStringLiteral("请求超时，请稍后重试。");
    case MsgApiHttpError::Kind::connection:
      return QStringLiteral("无法连接服务端，请检查服务地址或网络。");
    case MsgApiHttpError::Kind::other:
      break;
  }
  return QStringLiteral("请求失败：") + QString::fromUtf8(e.what());
}

}  // namespace

AuthLoginResponse AuthLoginResponse::signedIn(AuthSession session) {
  AuthLoginResponse r;
  r.session = std::move(session);
  return r;
}

AuthLoginResponse AuthLoginResponse::needRegisterWith(std::optional<QString> message) {
  AuthLoginResponse r;
  r.needRegister = true;
  r.message = std::move(message);
  return r;
}

bool AuthAvatar::isSystemAvatar(const QString& url) {
  return isSystemAvatar(url, MsgApiConfig::instance().publicFileBaseUrl);
}

bool AuthAvatar::isSystemAvatar(const QString& url, const QString& publicFileBaseUrl) {
  const QString prefix = publicFileBaseUrl + QStringLiteral("/face/");
  const QString suffix = QStringLiteral(".png");
  if (!url.startsWith(prefix) || !url.endsWith(suffix)) return false;
  // The prefix ends in "/" and the suffix contains none, so the two cannot overlap in `url` and
  // the length is never negative.
  const QString number = url.mid(prefix.size(), url.size() - prefix.size() - suffix.size());
  // At most three characters also keeps toInt() below far from overflow.
  if (number.isEmpty() || number.size() > 3) return false;
  // Digits are checked one by one because toInt() alone would also take a sign, as in "+12".
  for (QChar c : number)
    if (c < u'0' || c > u'9') return false;
  const int n = number.toInt();
  return n >= 1 && n <= 130;
}

AuthApiClient::AuthApiClient(MsgApiConfig config, AppClock* clock)
    : _config(std::move(config)), _clock(clock) {}

AuthApiClient AuthApiClient::fromPrefs() { return AuthApiClient(MsgApiConfig::instance()); }

// ---- The answer envelope ----

Json AuthApiClient::_decodeResponse(const QByteArray& body, const QByteArray& contentType) {
  // No body reads as an empty object, so callers look up fields without a special case.
  if (body.isEmpty()) return Json::object();
  // Drops parameters and case: "Application/JSON; charset=utf-8" becomes "application/json".
  const QByteArray media = contentType.split(';').value(0).trimmed().toLower();
  if (media == kMivoType) return MivoCodec::decodeMap(body);

  // Stateless makes a sequence cut off at the end of the body an error instead of keeping it for a
  // next call.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion runs when the result is assigned to the QString, so hasError() is meaningful
  // only after this line.
  const QString textBody = utf8.decode(body);
  if (utf8.hasError()) throw std::runtime_error("响应不是有效的 UTF-8 文本。");
  if (textBody.trimmed().isEmpty()) return Json::object();
  // Bounded: every later walk of the answer stays shallow, and an answer with very many keys
  // is refused instead of costing time in the square of its size.
  Json parsed = parseBoundedJson(textBody.toStdString());
  if (!parsed.is_object()) throw std::runtime_error("响应不是 JSON 对象。");
  return parsed;
}

// Finds the fields of both wrapped and flat answers: without an object under "data", the answer
// itself is used. The result refers into `answer`, which must outlive it.
const Json& AuthApiClient::_dataMap(const Json& answer) {
  const Json* data = jsonField(answer, "data");
  return data && data->is_object() ? *data : answer;
}

// "message" goes before "error", and a blank text counts as absent. The text comes back untrimmed.
std::optional<QString> AuthApiClient::_message(const Json& answer) {
  for (const char* key : {"message", "error"}) {
    const auto t = jsonText(answer, key);
    if (t && !t->trimmed().isEmpty()) return t;
  }
  return std::nullopt;
}

std::optional<QString> AuthApiClient::_businessCode(const Json& answer) {
  return firstText(answer, "code", "businessCode");
}

// A missing token becomes an empty string, not an exception;
// AccountMenuPresentation::fromSession() shows such a session as signed out.
AuthSession AuthApiClient::_sessionFromLoginBody(const Json& answer) {
  const Json& data = _dataMap(answer);
  AuthSession s;
  s.accessToken = jsonText(data, "accessToken").value_or(QString());
  s.refreshToken = jsonText(data, "refreshToken").value_or(QString());
  const Json* user = jsonField(data, "user");
  s.user = AuthUser::fromJson(user && user->is_object() ? *user : Json::object());
  return s;
}

// ---- One request ----

QFuture<Json> AuthApiClient::_sendJson(const QByteArray& method, const QString& path,
                                       const Headers& headers, const QByteArray& payload,
                                       bool allowBusinessFailure) const {
  const MsgApiConfig config = _config.current();
  const QString base = config.baseUrl.trimmed();
  if (base.isEmpty()) return failWith<Json>(QStringLiteral("请先配置服务地址。"));

  MsgApiHttpRequest req;
  req.method = method;
  // A path starting with "/" replaces the path of the base: a base ending in "/api" with
  // "/pub/sms" gives "/pub/sms" on that host.
  req.url = QUrl(base).resolved(QUrl(path));
  req.headers = headers;
  req.payload = payload;
  req.timeoutMs = config.timeoutMs;
  req.clock = _clock;
  // The continuation takes the future, not its value, so it also runs when sending failed and
  // f.result() rethrows inside the try. It captures only the flag, so the client need not outlive
  // the request.
  return MsgApiHttp::send(std::move(req))
      .then([allowBusinessFailure](QFuture<MsgApiHttpResponse> f) -> Json {
        try {
          const MsgApiHttpResponse r = f.result();
          // Decoded before the status is judged, because the branches below need the service's
          // message and code.
          Json answer = _decodeResponse(r.body, r.contentType);
          if (r.status == 401)
            throw AuthException(QStringLiteral("登录状态已过期，请重新登录。"), r.status);
          const auto message = _message(answer);
          if (r.status == 403 && message && message->contains(QStringLiteral("注册成为企业用户")))
            throw AuthException(QStringLiteral("服务端尚未启用 terrakit 登录策略。"), r.status);
          if (r.status < 200 || r.status > 299) {
            // Lets login() receive this code as an ordinary answer although the HTTP status
            // reports failure; other callers get an exception.
            if (allowBusinessFailure && _businessCode(answer) == QStringLiteral("NEED_REGISTER"))
              return answer;
            throw AuthException(message.value_or(QStringLiteral("服务返回 HTTP %1").arg(r.status)),
                                r.status);
          }
          return answer;
        } catch (const AuthException&) {
          // Without this handler one of those below would replace the message and drop the status.
          throw;
        } catch (const MsgApiHttpError& e) {
          throw AuthException(transportMessage(e));
        } catch (const std::exception& e) {
          throw AuthException(QStringLiteral("请求失败：") + QString::fromUtf8(e.what()));
        } catch (...) {
          throw AuthException(QStringLiteral("请求失败：未知错误"));
        }
      });
}

QFuture<Json> AuthApiClient::_getJson(const QString& path, const Headers& headers) const {
  return _sendJson("GET", path, headers, {}, false);
}

QFuture<Json> AuthApiClient::_postJson(const QString& path, const Json& body,
                                       bool allowBusinessFailure) const {
  QByteArray payload;
  try {
    // Encoding can throw before a future exists, so the error is turned into a failed one here.
    payload = MivoCodec::encode(body);
  } catch (const std::exception& e) {
    return failWith<Json>(QStringLiteral("请求失败：") + QString::fromUtf8(e.what()));
  }
  return _sendJson("POST", path, {{"content-type", kMivoType}}, payload, allowBusinessFailure);
}

QFuture<QString> AuthApiClient::_fetchPublicKey() const {
  return _getJson(QStringLiteral("/pub/public-key")).then([](const Json& answer) {
    const auto key = jsonText(answer, "publicKey");
    // Throwing here fails the chain, so nothing is encrypted or posted with a blank key.
    if (!key || key->trimmed().isEmpty())
      throw AuthException(QStringLiteral("获取服务端公钥失败。"));
    return *key;
  });
}

QFuture<Json> AuthApiClient::_postWithPhone(const QString& path, const QString& phone, Json fields,
                                            bool allowBusinessFailure) const {
  const AuthApiClient self = *this;  // the caller's client may be gone when the key arrives
  return _fetchPublicKey()
      .then([self, path, phone, fields = std::move(fields),
             allowBusinessFailure](const QString& key) {
        Json body = Json::object();
        body["encryptedPhone"] = toStd(PhoneCipher::encryptPhone(phone, key));
        // Copied after the phone, so `fields` must not have an "encryptedPhone" of its own, which
        // would overwrite it.
        for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
        // This returns a future, so the chain holds a future within a future until unwrap()
        // flattens it; a failure of either request reaches the caller the same way.
        return self._postJson(path, body, allowBusinessFailure);
      })
      .unwrap();
}

// ---- Operations ----

QFuture<void> AuthApiClient::sendSms(const QString& phone) const {
  // The last step only drops the answer; after a failure it is skipped and the exception stays in
  // the returned future.
  return _postWithPhone(QStringLiteral("/pub/sms"), phone, Json{{"app", appId}})
      .then([](const Json&) {});
}

QFuture<AuthLoginResponse> AuthApiClient::login(const QString& code, const QString& phone,
                                                const QString& uuid) const {
  Json fields = Json::object();
  fields["code"] = toStd(code);
  fields["uuid"] = toStd(uuid);
  fields["app"] = appId;
  fields["companyId"] = 0;
  // The final `true` lets NEED_REGISTER through _sendJson() when it comes with an error status.
  return _postWithPhone(QStringLiteral("/pub/login"), phone, std::move(fields), true)
      .then([](const Json& answer) {
        // Tested before "success", so an answer that carries this code and success = false leads
        // to registration, not to an exception.
        if (_businessCode(answer) == QStringLiteral("NEED_REGISTER"))
          return AuthLoginResponse::needRegisterWith(_message(answer));
        const Json* success = jsonField(answer, "success");
        // Only an explicit false is a failure; an absent or non-boolean "success" goes on to the
        // session.
        if (success && success->is_boolean() && !success->get<bool>())
          throw AuthException(_message(answer).value_or(QStringLiteral("登录失败。")));
        return AuthLoginResponse::signedIn(_sessionFromLoginBody(answer));
      });
}

QFuture<AuthSession> AuthApiClient::registerAccount(const QString& code, const QString& face,
                                                    const QString& nickname, const QString& phone,
                                                    const QString& uuid) const {
  // Refused before any request goes out, the key fetch included.
  if (!AuthAvatar::isSystemAvatar(face, _config.current().publicFileBaseUrl))
    return failWith<AuthSession>(QStringLiteral("请选择系统头像。"));
  Json fields = Json::object();
  fields["code"] = toStd(code);
  fields["uuid"] = toStd(uuid);
  fields["nickname"] = toStd(nickname);
  fields["face"] = toStd(face);
  fields["app"] = appId;
  return _postWithPhone(QStringLiteral("/pub/register"), phone, std::move(fields))
      .then([](const Json& answer) { return _sessionFromLoginBody(answer); });
}

QFuture<AuthSession> AuthApiClient::refresh(const QString& refreshToken,
                                            const AuthUser& currentUser) const {
  Json body = Json::object();
  body["refreshToken"] = toStd(refreshToken);
  body["app"] = appId;
  return _postJson(QStringLiteral("/pub/refresh-token"), body)
      .then([refreshToken, currentUser](const Json& answer) {
        const Json& data = _dataMap(answer);
        AuthSession s;
        const Json* user = jsonField(data, "user");
        // The service may leave the user out; the caller's copy then carries over, so a refresh
        // does not blank the profile.
        s.user = user && user->is_object() ? AuthUser::fromJson(*user) : currentUser;
        s.accessToken = jsonText(data, "accessToken").value_or(QString());
        const auto renewed = jsonText(data, "refreshToken");
        // An absent or empty new refresh token keeps the one just used, while the access token has
        // no such fallback and becomes empty.
        s.refreshToken = renewed && !renewed->isEmpty() ? *renewed : refreshToken;
        return s;
      });
}

QFuture<QList<LlmModel>> AuthApiClient::fetchModels(const QString& accessToken) const {
  const QString path = QStringLiteral("/ai/models?app=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(appId)));
  const Headers headers{{"authorization", "Bearer " + accessToken.toUtf8()}};
  return _getJson(path, headers).then([](const Json& answer) {
    const Json* list = jsonField(answer, "data");
    // "models" is tried only when no "data" field is found. Anything but an array gives an empty
    // list, not a failure.
    if (!list) list = jsonField(answer, "models");
    QList<LlmModel> models;
    if (!list || !list->is_array()) return models;
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      LlmModel m;
      m.id = firstText(item, "id", "model").value_or(QString());
      // An entry without an id is dropped; one without a label is kept with an empty label.
      if (m.id.isEmpty()) continue;
      m.label = firstText(item, "label", "name").value_or(QString());
      m.supportsVision = firstBool(item, "vision", "supportVision").value_or(false);
      m.temperature = firstNumber(item, "temperature").value_or(0.3);
      const double maxTokens = firstNumber(item, "maxTokens", "max_tokens").value_or(2048);
      // The range is checked before the cast, since converting a double that int cannot hold is
      // undefined. 4096.7 becomes 4096, while 3e9 falls back to 2048.
      m.maxTokens = std::isfinite(maxTokens) && std::fabs(maxTokens) < 2e9 ? int(maxTokens) : 2048;
      m.webSearch = firstBool(item, "webSearch", "web_search").value_or(false);
      models.append(m);
    }
    return models;
  });
}

}  // namespace terrakit
