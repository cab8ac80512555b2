/*
 * Runs the account flow behind the screens. Login, registration and a renewed token all end in
 * _setSession, which holds the session in memory first and then has the store write it, while
 * sign-out drops it in the same order. Work that waits on the service or the store captures
 * _sessionGeneration beforehand and compares it afterwards, so an answer overtaken by a newer
 * change leaves that change alone. Model, feedback and upload calls use the token held at the
 * moment of the call and fail at once without one. The gates at the end only read the controller
 * and run the login callback when they refuse.
 */
#include "core/auth/auth_controller.h"

#include "core/app_version.h"
#include "core/async/when_finished.h"
#include "core/auth/device_uuid.h"

namespace terrakit {

namespace {

// Gives a future that has already failed, so a broken rule such as a missing token reaches the
// caller the same way as a failed request, not as a throw from the call itself.
template <typename T>
QFuture<T> failWith(const QString& message) {
  return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(AuthException(message)));
}

// The failure a finished future ended with, or none.
template <typename T>
std::exception_ptr failureOf(QFuture<T> f) {
  try {
    // Rethrows an exception stored in the future. It has to come before the isCanceled() test,
    // because Qt also marks a future with an exception as canceled and the real error would turn
    // into "cancelled".
    f.waitForFinished();
    if (f.isCanceled()) throw std::runtime_error("cancelled");
    if constexpr (!std::is_void_v<T>) {
      // A future can finish with neither an exception nor a value. Reporting that as a failure
      // lets the callers use f.result() freely once this function returns null.
      if (f.resultCount() < 1) throw std::runtime_error("no result");
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

// The support and upload clients read _client, not the parameter, which has been moved from by
// then. This relies on _client being declared before them in the class. The store is held by
// reference and must outlive the controller.
AuthController::AuthController(AuthApiClient client, AuthStore& store, QObject* parent)
    : QObject(parent),
      _client(std::move(client)),
      _store(store),
      _support(
          _client.config(), [] { return loadAppVersion(); }, [] { return loadDeviceUuid(); },
          nullptr),
      _upload(_client.config(), _client.config().publicFileBaseUrl,
              OssUploadClient::builtInBucket()) {}

bool AuthController::isSignedIn() const { return _session && _session->isValid(); }

// A base URL made of blanks counts as none. Both gates rely on this to let the user through where
// there is nobody to sign in to.
bool AuthController::hasService() const {
  return !_client.config().current().baseUrl.trimmed().isEmpty();
}

QString AuthController::_accessToken() const {
  return _session ? _session->accessToken : QString();
}

// Emits even when the status stays the same. A renewed session goes from signedIn to signedIn, and
// listeners still need to hear that the session behind it was replaced.
void AuthController::_setStatus(AuthStatus status) {
  _status = status;
  emit changed();
}

void AuthController::_settleAfterFailure() {
  _setStatus(_session ? AuthStatus::signedIn : AuthStatus::signedOut);
}

// The session is usable as soon as this returns, but signedIn is reported only after the store has
// ended its write.
QFuture<void> AuthController::_setSession(const AuthSession& session) {
  _session = session;
  ++_sessionGeneration;
  Completer<void> done;
  // Taken after the raise, so it stands for this very session. If the raise gave 5 and a sign-out
  // makes it 6 during the write, the callback sees 5 against 6 and leaves the status alone, yet
  // still completes its future.
  const quint64 generation = _sessionGeneration;
  whenFinished(_store.saveSession(session), this, [this, done, generation](const QFuture<void>&) {
    // A sign-out while the store was writing has the last word.
    if (generation == _sessionGeneration) _setStatus(AuthStatus::signedIn);
    done.complete();
  });
  return done.future();
}

// Memory is emptied before the store is asked, so a call made while the store is still clearing
// already finds no token. The signedOut status follows once the clearing has ended.
QFuture<void> AuthController::signOut() {
  _session.reset();
  ++_sessionGeneration;
  Completer<void> done;
  whenFinished(_store.clearSession(), this, [this, done](const QFuture<void>&) {
    _setStatus(AuthStatus::signedOut);
    done.complete();
  });
  return done.future();
}

// Runs three waits in order: the configuration, the stored session, then the refresh request. The
// returned future completes only after the refresh has been dealt with, so a caller that just
// needs the stored session should listen to changed() instead.
QFuture<void> AuthController::loadAndRefresh() {
  _setStatus(AuthStatus::initializing);
  Completer<void> done;
  const quint64 started = _sessionGeneration;
  whenFinished(MsgApiConfig::load(), this, [this, done, started](const QFuture<void>&) {
    whenFinished(_store.loadSession(), this,
                 [this, done, started](const QFuture<std::optional<AuthSession>>& f) {
                   if (started != _sessionGeneration) {
                     // A sign-in or sign-out while the store was read is newer than it.
                     _settleAfterFailure();
                     done.complete();
                     return;
                   }
                   // A read that gave no result and a store without a session both become an empty
                   // optional here, and both lead to signedOut.
                   const std::optional<AuthSession> loaded = resultOf(f).value_or(std::nullopt);
                   ++_sessionGeneration;
                   if (!loaded) {
                     _session.reset();
                     _setStatus(AuthStatus::signedOut);
                     done.complete();
                     return;
                   }
                   _session = *loaded;
                   // Reported before the refresh is sent, so the user can work with the stored
                   // session while the service is slow or out of reach.
                   _setStatus(AuthStatus::signedIn);
                   // Captured after the raise above. Starting from 0, the loaded session is 1; a
                   // sign-out during the refresh makes it 2, and the late answer is then dropped.
                   const quint64 generation = _sessionGeneration;
                   whenFinished(_client.refresh(loaded->refreshToken, loaded->user), this,
                                [this, done, generation](const QFuture<AuthSession>& rf) {
                                  if (generation != _sessionGeneration) {
                                    done.complete();  // signed out or in again meanwhile
                                    return;
                                  }
                                  // Together these two tell three endings apart: refused, renewed,
                                  // or no usable answer, where both keep their initial values.
                                  bool refused = false;
                                  std::optional<AuthSession> renewed;
                                  try {
                                    renewed = rf.result();
                                    // An answer without an access token refuses the login.
                                    refused = renewed->accessToken.isEmpty();
                                  } catch (const AuthException& e) {
                                    // A 401 drops the session. A 503, or status 0 for a time-out,
                                    // is no refusal and keeps it.
                                    refused = e.refusedByService();
                                  } catch (...) {
                                  }
                                  QFuture<void> next;
                                  // The refusal is tested first because an answer without an
                                  // access token also fills `renewed`, and that session must not
                                  // be installed.
                                  if (refused)
                                    next = signOut();
                                  else if (renewed)
                                    next = _setSession(*renewed);
                                  else
                                    next = QtFuture::makeReadyFuture();  // offline: keep it
                                  whenFinished(next, this,
                                               [done](const QFuture<void>&) { done.complete(); });
                                });
                 });
  });
  return done.future();
}

// Ends in one of four ways: an error, a session, a request to register, or an answer with neither.
// The last three all complete the future with the response, so the caller has to look into it.
QFuture<AuthLoginResponse> AuthController::login(const QString& code, const QString& phone,
                                                 const QString& uuid) {
  _setStatus(AuthStatus::busy);
  Completer<AuthLoginResponse> done;
  whenFinished(_client.login(code, phone, uuid), this,
               [this, done](const QFuture<AuthLoginResponse>& f) {
                 // Checked before f.result(), which would otherwise throw inside this callback and
                 // leave `done` unfinished and the status at busy.
                 if (auto error = failureOf(f)) {
                   _settleAfterFailure();
                   done.fail(error);
                   return;
                 }
                 const AuthLoginResponse r = f.result();
                 if (r.session) {
                   // The response is passed on only after _setSession has ended, so the caller
                   // does not continue while the store is still writing.
                   whenFinished(_setSession(*r.session), this,
                                [done, r](const QFuture<void>&) { done.complete(r); });
                   return;
                 }
                 if (r.needRegister)
                   _setStatus(AuthStatus::signedOut);
                 else
                   _settleAfterFailure();
                 done.complete(r);
               });
  return done.future();
}

// The service answers with a session directly, so success has a single path: install it, wait for
// the store, complete. After an error the status falls back to what the held session says.
QFuture<void> AuthController::registerAccount(const QString& code, const QString& face,
                                              const QString& nickname, const QString& phone,
                                              const QString& uuid) {
  _setStatus(AuthStatus::busy);
  Completer<void> done;
  whenFinished(_client.registerAccount(code, face, nickname, phone, uuid), this,
               [this, done](const QFuture<AuthSession>& f) {
                 if (auto error = failureOf(f)) {
                   _settleAfterFailure();
                   done.fail(error);
                   return;
                 }
                 whenFinished(_setSession(f.result()), this,
                              [done](const QFuture<void>&) { done.complete(); });
               });
  return done.future();
}

// Leaves the status alone: asking for a code neither starts nor ends a sign-in.
QFuture<void> AuthController::sendSms(const QString& phone) { return _client.sendSms(phone); }

QFuture<QList<LlmModel>> AuthController::fetchModels() {
  const QString token = _accessToken();
  if (token.isEmpty()) return failWith<QList<LlmModel>>(QStringLiteral("登录后可使用 AI 助手。"));
  return _client.fetchModels(token);
}

QFuture<void> AuthController::submitFeedback(const std::optional<Json>& attachment,
                                             const QString& contact, const QString& content,
                                             FeedbackType type) {
  const QString token = _accessToken();
  if (token.isEmpty()) return failWith<void>(QStringLiteral("请先登录后再提交反馈。"));
  // The result of the submission is dropped, as callers need only success or failure. Support
  // errors become AuthException with the same message but httpStatus 0, so refusedByService() is
  // false for them. Other exception types pass through unchanged.
  return _support.submitFeedback(token, attachment, contact, content, type)
      .then([](const std::optional<qint64>&) {})
      .onFailed([](const MsgApiSupportException& e) { throw AuthException(e.message()); });
}

QFuture<Json> AuthController::uploadFeedbackImage(const QByteArray& bytes, const QString& filename,
                                                  const QString& mediaType) {
  const QString token = _accessToken();
  if (token.isEmpty()) return failWith<Json>(QStringLiteral("请先登录后再上传图片。"));
  // The failure handler only throws, yet it must name Json as its return type because Qt requires
  // a handler to return the future's own type.
  return _upload.uploadBytes(token, bytes, filename, mediaType)
      .then([](const OssUploadResult& r) { return r.attachmentJson(); })
      .onFailed([](const OssUploadException& e) -> Json { throw AuthException(e.message()); });
}

QFuture<QList<FeedbackRecord>> AuthController::fetchFeedbacks() {
  const QString token = _accessToken();
  if (token.isEmpty())
    return failWith<QList<FeedbackRecord>>(QStringLiteral("请先登录后再查看反馈。"));
  return _support.fetchFeedbacks(token).onFailed(
      [](const MsgApiSupportException& e) -> QList<FeedbackRecord> {
        throw AuthException(e.message());
      });
}

// ---- Gates ---------------------------------------------------------------------------------

void showLoginRequiredDialog(const std::function<void()>& showLogin) {
  // An empty callback is allowed; the gates then just answer false.
  if (showLogin) showLogin();
}

bool requireSignedInForAi(const AuthController& auth, const std::function<void()>& showLogin) {
  const auto& s = auth.session();
  // Looks at the tokens and not at the status, so a user with a held session also passes while the
  // status is busy or the refresh is still running.
  if (s && !s->accessToken.isEmpty() && !s->refreshToken.isEmpty()) return true;
  // Nobody to sign in to: the panel opens for the local commands (and a standard AI service).
  if (!auth.hasService()) return true;
  showLoginRequiredDialog(showLogin);
  return false;
}

QFuture<bool> requireSignedInForExport(const AuthController& auth,
                                       const std::function<void()>& showLogin) {
  if (auth.isSignedIn() || !auth.hasService()) return QtFuture::makeReadyFuture(true);
  // The answer is ready at once and does not wait for the login that was just opened. The caller
  // has to ask again after the user has signed in.
  showLoginRequiredDialog(showLogin);
  return QtFuture::makeReadyFuture(false);
}

}  // namespace terrakit
