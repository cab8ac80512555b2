#pragma once
// The account session kept across restarts: the text under "auth.session.v1" of the preference
// store, written at once, never holding a token in clear. The codec turns a session into that
// text and back through the platform's protector; a plain JSON session left by an older build
// is read once and replaced by the protected form at once.
#include "core/app_prefs.h"
#include "core/auth/auth_session.h"
#include "core/auth/auth_session_protector.h"

#include <QFuture>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class AuthSessionStorageCodec {
public:
  explicit AuthSessionStorageCodec(std::shared_ptr<AuthSessionProtector> protector);
  // On the running platform's protector.
  static AuthSessionStorageCodec platform();

  // The protected text of the session, or none when this platform cannot protect it.
  QFuture<std::optional<QString>> encode(const AuthSession& session) const;
  // Blank → none; this platform's protected form → its session; another "auth-session-" form
  // → none; anything else is read as plain session JSON. Fails when a protected value cannot
  // be read back.
  QFuture<std::optional<AuthSession>> decode(const QString& text) const;
  // The trimmed text starts with this platform's protected prefix.
  bool isProtectedValue(const QString& text) const;
  // A JSON object whose two tokens are both non-empty; anything else is none.
  static std::optional<AuthSession> _decodePlaintext(const QString& text);

  AuthSessionProtector& protector() const { return *_protector; }

private:
  std::shared_ptr<AuthSessionProtector> _protector;
};

class AuthStore {
public:
  AuthStore(AppPrefs& prefs, AuthSessionStorageCodec codec);
  // On the shared preference store and the platform's codec.
  static AuthStore& instance();

  // Stores the protected text, or the empty text when there is none.
  QFuture<void> saveSession(const AuthSession& session);
  // The stored session, or none; an unreadable, invalid or foreign value is cleared.
  QFuture<std::optional<AuthSession>> loadSession();
  // Stores the empty text and drops what the protector keeps.
  QFuture<void> clearSession();

  const AuthSessionStorageCodec& codec() const { return _codec; }

private:
  // Operations run one after another in the order they were asked for, so a save still
  // waiting on the keyring can never land after a later clear.
  using Step = std::function<void(std::function<void()> done)>;
  void _enqueue(Step step);
  void _runNext();
  void _saveNow(const AuthSession& session, std::function<void()> done);
  void _clearNow(std::function<void()> done);

  AppPrefs& _prefs;
  AuthSessionStorageCodec _codec;
  std::deque<Step> _queue;
  bool _running = false;
};

}  // namespace terrakit
