/*
 * Keeps one session in the preferences, with the codec deciding the form of the stored text.
 * Saves, loads and clears go through a queue, because encoding, decoding and clearing may end
 * later and must not overlap. Each step gets a `done` callback and has to call it once on every
 * path, or the steps behind it never run. Loading also tidies up: a plain session is rewritten in
 * the protected form, and a value without a usable session is cleared.
 */
#include "core/auth/auth_store.h"

#include "core/async/when_finished.h"

namespace terrakit {

namespace {

// The start shared by the protected forms, used to recognize one that belongs to a different
// protector.
const char* const kSessionPrefix = "auth-session-";

QString sessionKey() { return QString::fromLatin1(PrefKeys::authSession); }

// Runs `fn` with the future once it has ended, however it ended.
template <typename T, typename Fn>
void onFinished(QFuture<T> future, Fn fn) {
  // Taking the future itself as the parameter makes Qt run the continuation after a failure too.
  // `fn` must then expect result() to throw.
  future.then([fn = std::move(fn)](QFuture<T> f) { fn(f); });
}

}  // namespace

// ---- Codec ---------------------------------------------------------------------------------

AuthSessionStorageCodec::AuthSessionStorageCodec(std::shared_ptr<AuthSessionProtector> protector)
    : _protector(protector ? std::move(protector)
                           : std::make_shared<UnsupportedAuthSessionProtector>()) {}

AuthSessionStorageCodec AuthSessionStorageCodec::platform() {
  return AuthSessionStorageCodec(AuthSessionProtector::platform());
}

QFuture<std::optional<QString>> AuthSessionStorageCodec::encode(const AuthSession& session) const {
  const QString json = QString::fromStdString(session.toJson().dump());
  return _protector->protect(json);
}

bool AuthSessionStorageCodec::isProtectedValue(const QString& text) const {
  const QString prefix = _protector->prefix();
  // Every text starts with an empty prefix, so without the first test a protector that protects
  // nothing would claim every value as its own.
  return !prefix.isEmpty() && text.trimmed().startsWith(prefix);
}

QFuture<std::optional<AuthSession>> AuthSessionStorageCodec::decode(const QString& text) const {
  using Result = std::optional<AuthSession>;
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QtFuture::makeReadyFuture(Result());
  // Must come before the general prefix test below: "auth-session-keyring-v1:" also starts with
  // "auth-session-" and would be given up as foreign. A failing unprotect() fails the returned
  // future, which loadSession turns into no session.
  if (isProtectedValue(trimmed)) {
    return _protector->unprotect(trimmed).then(
        [](const QString& json) { return _decodePlaintext(json); });
  }
  // Another platform's protected form cannot be read here.
  if (trimmed.startsWith(QLatin1String(kSessionPrefix))) return QtFuture::makeReadyFuture(Result());
  return QtFuture::makeReadyFuture(_decodePlaintext(trimmed));
}

// Malformed text parses to a discarded value, which is no object, so it ends as none like a
// session that lacks either token.
std::optional<AuthSession> AuthSessionStorageCodec::_decodePlaintext(const QString& text) {
  const Json parsed = Json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  AuthSession s = AuthSession::fromJson(parsed);
  if (!s.isValid()) return std::nullopt;
  return s;
}

// ---- Store ---------------------------------------------------------------------------------

AuthStore::AuthStore(AppPrefs& prefs, AuthSessionStorageCodec codec)
    : _prefs(prefs), _codec(std::move(codec)) {}

AuthStore& AuthStore::instance() {
  // Never deleted, so callbacks that captured `this` stay valid until the process ends.
  static AuthStore* store =
      new AuthStore(AppPrefs::instance(), AuthSessionStorageCodec::platform());
  return *store;
}

// With nothing running, the step starts inside this call; otherwise it waits for the `done` of the
// step before it.
void AuthStore::_enqueue(Step step) {
  _queue.push_back(std::move(step));
  if (!_running) _runNext();
}

void AuthStore::_runNext() {
  if (_queue.empty()) {
    _running = false;
    return;
  }
  _running = true;
  // Taken off the queue before it runs. A step may call its callback right away and re-enter this
  // method, which would otherwise start the same step again.
  Step step = std::move(_queue.front());
  _queue.pop_front();
  step([this] { _runNext(); });
}

void AuthStore::_saveNow(const AuthSession& session, std::function<void()> done) {
  _prefs.load();
  onFinished(_codec.encode(session), [this, done](const QFuture<std::optional<QString>>& f) {
    QString text;  // nothing protected: the session stays in memory, the store says signed out
    try {
      if (f.resultCount() > 0) text = f.result().value_or(QString());
    } catch (...) {
    }
    // Written even when `text` is empty, so that an older stored session does not come back at the
    // next start in place of this one.
    _prefs.setAndFlush(sessionKey(), toStd(text));
    done();
  });
}

void AuthStore::_clearNow(std::function<void()> done) {
  _prefs.load();
  // The stored text goes first. Even if the keyring removal then fails, nothing in the preferences
  // leads to the item any more.
  _prefs.setAndFlush(sessionKey(), Json(""));
  onFinished(_codec.protector().clear(), [done](const QFuture<void>&) { done(); });
}

QFuture<void> AuthStore::saveSession(const AuthSession& session) {
  Completer<void> result;
  // Copies the session, since the step may run long after the caller's object is gone.
  _enqueue([this, session, result](std::function<void()> done) {
    _saveNow(session, [done, result] {
      result.complete();
      done();
    });
  });
  return result.future();
}

QFuture<void> AuthStore::clearSession() {
  Completer<void> result;
  _enqueue([this, result](std::function<void()> done) {
    _clearNow([done, result] {
      result.complete();
      done();
    });
  });
  return result.future();
}

QFuture<std::optional<AuthSession>> AuthStore::loadSession() {
  using Result = std::optional<AuthSession>;
  Completer<Result> result;
  // Queued like the writes, so a load sees the effect of the saves and clears requested before it.
  _enqueue([this, result](std::function<void()> done) {
    _prefs.load();
    const auto stored = _prefs.getString(sessionKey());
    if (!stored || stored->trimmed().isEmpty()) {
      result.complete(std::nullopt);
      done();
      return;
    }
    // Noted before decoding, because the decoded session no longer shows which form it came from.
    const bool wasProtected = _codec.isProtectedValue(*stored);
    onFinished(_codec.decode(*stored),
               [this, result, done, wasProtected](const QFuture<Result>& f) {
                 Result session;
                 try {
                   if (f.resultCount() > 0) session = f.result();
                 } catch (...) {
                   session.reset();  // an unreadable value counts as none
                 }
                 if (session && session->isValid()) {
                   if (wasProtected) {
                     result.complete(session);
                     done();
                     return;
                   }
                   // A plain session is replaced by the protected form before anyone uses it.
                   _saveNow(*session, [result, done, session] {
                     // The session is handed out even if no protected form could be made. The
                     // stored value is empty then, and the session lasts for this run only.
                     result.complete(session);
                     done();
                   });
                   return;
                 }
                 // Reached for bad JSON, a missing token, a foreign protected form and a value
                 // that failed to decode. All are removed, so the next load finds nothing stored.
                 _clearNow([result, done] {
                   result.complete(std::nullopt);
                   done();
                 });
               });
  });
  return result.future();
}

}  // namespace terrakit
