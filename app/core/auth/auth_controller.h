#pragma once
// The account controller: who is signed in and the sign-in gates of the assistant and the
// exports. This is the local part of the account services; the service client (sign-in,
// refresh, protected session storage) plugs in behind the same interface.
#include "core/app_prefs.h"
#include "core/auth/auth_session.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

enum class AuthStatus { initializing, signedOut, signedIn, busy };

class AuthController : public QObject {
  Q_OBJECT
public:
  explicit AuthController(AppPrefs& prefs = AppPrefs::instance(), QObject* parent = nullptr);

  AuthStatus status() const { return _status; }
  const std::optional<AuthSession>& session() const { return _session; }
  // A session exists and carries both tokens.
  bool isSignedIn() const;

  // Initializing, then the stored session. No protected session store is attached yet, so
  // every start is signed out; nothing is sent anywhere.
  QFuture<void> loadAndRefresh();
  // Drops the session and stores the empty text under "auth.session.v1" at once.
  QFuture<void> signOut();
  // Installs the session that a sign-in produced, or drops it (none).
  void setSession(std::optional<AuthSession> session);

signals:
  void changed();

private:
  void setState(AuthStatus status, std::optional<AuthSession> session);

  AppPrefs& _prefs;
  AuthStatus _status = AuthStatus::initializing;
  std::optional<AuthSession> _session;
};

// The assistant's gate: true when a session with both tokens exists; otherwise `showLogin`
// runs and the answer is false.
bool requireSignedInForAi(const AuthController& auth, const std::function<void()>& showLogin);
// The gate of every export and capture: true when signed in; otherwise `showLogin` runs and
// the answer is false.
QFuture<bool> requireSignedInForExport(const AuthController& auth,
                                       const std::function<void()>& showLogin);

}  // namespace terrakit
