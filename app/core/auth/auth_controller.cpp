#include "core/auth/auth_controller.h"

namespace terrakit {

AuthController::AuthController(AppPrefs& prefs, QObject* parent) : QObject(parent), _prefs(prefs) {}

bool AuthController::isSignedIn() const { return _session && _session->hasTokens(); }

void AuthController::setState(AuthStatus status, std::optional<AuthSession> session) {
  if (status == _status && session == _session) return;
  _status = status;
  _session = std::move(session);
  emit changed();
}

QFuture<void> AuthController::loadAndRefresh() {
  setState(AuthStatus::initializing, _session);
  // A session installed meanwhile (a sign-in) wins over the empty store.
  if (_session) {
    setState(AuthStatus::signedIn, _session);
  } else {
    setState(AuthStatus::signedOut, std::nullopt);
  }
  return QtFuture::makeReadyFuture();
}

QFuture<void> AuthController::signOut() {
  setState(AuthStatus::signedOut, std::nullopt);
  return _prefs.setAndFlush(QString::fromLatin1(PrefKeys::authSession), Json(""));
}

void AuthController::setSession(std::optional<AuthSession> session) {
  const auto status = session ? AuthStatus::signedIn : AuthStatus::signedOut;
  setState(status, std::move(session));
}

bool requireSignedInForAi(const AuthController& auth, const std::function<void()>& showLogin) {
  const auto& s = auth.session();
  if (s && s->hasTokens()) return true;
  if (showLogin) showLogin();
  return false;
}

QFuture<bool> requireSignedInForExport(const AuthController& auth,
                                       const std::function<void()>& showLogin) {
  if (auth.isSignedIn()) return QtFuture::makeReadyFuture(true);
  if (showLogin) showLogin();
  return QtFuture::makeReadyFuture(false);
}

}  // namespace terrakit
