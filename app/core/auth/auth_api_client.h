#pragma once
// Client of the maker's account service: public key, SMS code, login, registration, token
// refresh and the AI model list. Bodies are MIVO-encoded; answers are MIVO or JSON. Every failure
// is an AuthException whose message the screens show unchanged (a public key that is not Base64
// fails as PhoneCipherFormatError).
#include "core/app_clock.h"
#include "core/auth/auth_exception.h"
#include "core/auth/auth_session.h"
#include "core/json.h"
#include "core/llm/llm_model.h"
#include "core/msg_api/msg_api_config.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace terrakit {

struct AuthLoginResponse {
  bool needRegister = false;
  std::optional<AuthSession> session;  // when signed in
  std::optional<QString> message;      // the service's message with needRegister

  static AuthLoginResponse signedIn(AuthSession session);
  static AuthLoginResponse needRegisterWith(std::optional<QString> message);
};

struct AuthAvatar {
  // Exactly <public file base URL>/face/<1..130>.png.
  static bool isSystemAvatar(const QString& url);
  static bool isSystemAvatar(const QString& url, const QString& publicFileBaseUrl);
};

class AuthApiClient {
public:
  // `clock` runs the connect and head time limits (nullptr: the current app clock).
  explicit AuthApiClient(MsgApiConfig config, AppClock* clock = nullptr);
  static AuthApiClient fromPrefs();

  static constexpr const char* appId = "terrakit";

  QFuture<void> sendSms(const QString& phone) const;
  QFuture<AuthLoginResponse> login(const QString& code, const QString& phone,
                                   const QString& uuid) const;
  // Registration ("register" is a C++ keyword).
  QFuture<AuthSession> registerAccount(const QString& code, const QString& face,
                                       const QString& nickname, const QString& phone,
                                       const QString& uuid) const;
  QFuture<AuthSession> refresh(const QString& refreshToken, const AuthUser& currentUser) const;
  QFuture<QList<LlmModel>> fetchModels(const QString& accessToken) const;

  const MsgApiConfig& config() const { return _config; }

  // The answer envelope shared by the maker's services.
  static Json _decodeResponse(const QByteArray& body, const QByteArray& contentType);
  static const Json& _dataMap(const Json& answer);
  static std::optional<QString> _message(const Json& answer);
  static std::optional<QString> _businessCode(const Json& answer);
  static AuthSession _sessionFromLoginBody(const Json& answer);

private:
  using Headers = QList<QPair<QByteArray, QByteArray>>;

  QFuture<QString> _fetchPublicKey() const;
  QFuture<Json> _getJson(const QString& path, const Headers& headers = {}) const;
  QFuture<Json> _postJson(const QString& path, const Json& body,
                          bool allowBusinessFailure = false) const;
  QFuture<Json> _sendJson(const QByteArray& method, const QString& path, const Headers& headers,
                          const QByteArray& payload, bool allowBusinessFailure) const;
  // Fetches the key, encrypts the phone, posts `body` with "encryptedPhone" first.
  QFuture<Json> _postWithPhone(const QString& path, const QString& phone, Json fields,
                               bool allowBusinessFailure = false) const;

  MsgApiConfig _config;
  AppClock* _clock;
};

}  // namespace terrakit
