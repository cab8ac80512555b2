#pragma once
// The one object that knows whether the user is signed in: it holds the session, moves through
// the account states, keeps the session across restarts (AuthStore) and is the way the screens
// reach the account, support and upload services. Listeners hear every status change. The
// account and feedback actions are virtual so that screens can be driven by a stand-in.
#include "core/auth/auth_api_client.h"
#include "core/auth/auth_session.h"
#include "core/auth/auth_store.h"
#include "core/json.h"
#include "core/llm/llm_model.h"
#include "core/msg_api/msg_api_support_client.h"
#include "core/oss/oss_upload_client.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

enum class AuthStatus { initializing, signedOut, signedIn, busy };

class AuthController : public QObject {
  Q_OBJECT
public:
  // The support and upload clients are made on the account client's configuration.
  AuthController(AuthApiClient client, AuthStore& store, QObject* parent = nullptr);
  ~AuthController() override = default;

  AuthStatus status() const { return _status; }
  const std::optional<AuthSession>& session() const { return _session; }
  // A session is held and carries both tokens.
  bool isSignedIn() const;

  // Initializing, then the stored session (signedIn, refreshed in the background) or
  // signedOut. The session is dropped only when the service refuses its token; without an
  // answer (offline, a time-out, a server fault) the user stays signed in.
  QFuture<void> loadAndRefresh();
  virtual QFuture<AuthLoginResponse> login(const QString& code, const QString& phone,
                                           const QString& uuid);
  // Registration ("register" is a C++ keyword).
  virtual QFuture<void> registerAccount(const QString& code, const QString& face,
                                        const QString& nickname, const QString& phone,
                                        const QString& uuid);
  virtual QFuture<void> sendSms(const QString& phone);
  virtual QFuture<void> signOut();
  QFuture<QList<LlmModel>> fetchModels();
  virtual QFuture<void> submitFeedback(const std::optional<Json>& attachment,
                                       const QString& contact, const QString& content,
                                       FeedbackType type);
  // The attachment map of the uploaded image.
  virtual QFuture<Json> uploadFeedbackImage(const QByteArray& bytes, const QString& filename,
                                            const QString& mediaType);
  virtual QFuture<QList<FeedbackRecord>> fetchFeedbacks();

  // Holds the session at once, stores it, then reports signedIn (sign-in, registration and
  // refresh; hosts and tests may install one directly).
  QFuture<void> _setSession(const AuthSession& session);

  const AuthApiClient& client() const { return _client; }
  AuthStore& store() const { return _store; }
  // Whether this installation names an account service at all (a base URL was configured).
  bool hasService() const;

signals:
  void changed();

private:
  void _setStatus(AuthStatus status);
  // Back to signedIn when a session is held, else signedOut.
  void _settleAfterFailure();
  QString _accessToken() const;

  AuthApiClient _client;
  AuthStore& _store;
  MsgApiSupportClient _support;
  OssUploadClient _upload;
  AuthStatus _status = AuthStatus::initializing;
  std::optional<AuthSession> _session;
  // Raised whenever the held session is replaced or dropped, so a late refresh answer never
  // overrides a sign-out or a newer sign-in.
  quint64 _sessionGeneration = 0;
};

// The assistant's gate, by the export gate's rule: true when a session with both tokens is held
// or when no account service is configured; otherwise `showLogin` runs and the answer is false.
bool requireSignedInForAi(const AuthController& auth, const std::function<void()>& showLogin);
// The gate of every export and capture: true when signed in; otherwise `showLogin` runs and
// the answer is false. An installation without an account service has nobody to sign in to:
// the gate then lets the user's own data out without asking.
QFuture<bool> requireSignedInForExport(const AuthController& auth,
                                       const std::function<void()>& showLogin);
// Calls the login callback (the shell's opens the account dialog unless one is open).
void showLoginRequiredDialog(const std::function<void()>& showLogin);

}  // namespace terrakit
