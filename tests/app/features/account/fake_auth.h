/*
 * Provides the controller that the account and feedback dialog tests run against. AuthParts builds
 * the store a FakeAuth needs, and a test then sets the fake's public fields to choose the next
 * answers. The overridden actions log themselves in calls before they decide how to answer, so
 * failed attempts are logged too. signIn() skips the login action and puts a session straight into
 * the base controller.
 */
#pragma once
// An AuthController whose account and feedback actions answer what the test says, on a
// private preference store and an in-memory keyring.
#include "core/app_prefs.h"
#include "core/auth/auth_controller.h"
#include "core/auth/auth_session_protector.h"
#include "support/loopback_http_server.h"
#include "support/memory_auth_keyring.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <QTest>

namespace terrakit::test {

// The order of the members matters: prefs takes its path from dir, and store is built on prefs.
// The preferences are loaded in the constructor body, once all three exist.
struct AuthParts {
  TempDir dir;
  AppPrefs prefs{nullptr, dir.path()};
  AuthStore store{prefs, AuthSessionStorageCodec(std::make_shared<KeyringAuthSessionProtector>(
                             std::make_shared<MemoryAuthKeyring>()))};
  AuthParts() { prefs.load(); }
};

inline MsgApiConfig fakeConfig() {
  MsgApiConfig c;
  // A non-empty address makes the dialog show its normal sign-in text instead of the one for an
  // unconfigured service.
  c.baseUrl = QStringLiteral("https://api.example.test");
  // Avatars load from a loopback port where nothing listens: nothing leaves the machine.
  c.publicFileBaseUrl =
      QStringLiteral("http://127.0.0.1:%1/files/").arg(LoopbackHttpServer::closedPort());
  return c;
}

class FakeAuth : public AuthController {
public:
  explicit FakeAuth(AuthStore& store, MsgApiConfig config = fakeConfig())
      : AuthController(AuthApiClient(config), store) {}

  QStringList calls;  // "sms <phone>", "login <code> <phone> <uuid>", ...
  // Used only while holdLogin is set; the test completes it when the login should finish.
  Completer<AuthLoginResponse> loginAnswer;
  bool holdLogin = false;
  AuthLoginResponse nextLogin = AuthLoginResponse::needRegisterWith(std::nullopt);
  std::optional<QString> failWith;  // every action fails with this AuthException
  QList<Json> uploads;              // the attachment maps answered, in order
  // Compared with uploads.size(), which grows only on success. With 1 and two images, the first
  // upload is answered and the second fails, and a further attempt would fail again because the
  // size is still 1. The default -1 matches no upload.
  int failUploadAt = -1;            // the upload (0-based) that fails
  std::optional<Json> sentAttachment;
  QString sentContact, sentContent;
  QList<FeedbackRecord> records;

  template <typename T>
  QFuture<T> failure() {
    // Dereferences failWith, so callers check that it is set first.
    return QtFuture::makeExceptionalFuture<T>(std::make_exception_ptr(AuthException(*failWith)));
  }

  QFuture<void> sendSms(const QString& phone) override {
    calls << "sms " + phone;
    if (failWith) return failure<void>();
    return QtFuture::makeReadyFuture();
  }
  QFuture<AuthLoginResponse> login(const QString& code, const QString& phone,
                                   const QString& uuid) override {
    calls << QStringLiteral("login %1 %2 %3").arg(code, phone, uuid);
    // Checked before holdLogin, so a configured failure is answered at once even when logins are
    // held.
    if (failWith) return failure<AuthLoginResponse>();
    if (holdLogin) return loginAnswer.future();
    return QtFuture::makeReadyFuture(nextLogin);
  }
  QFuture<void> registerAccount(const QString& code, const QString& face, const QString& nickname,
                                const QString& phone, const QString& uuid) override {
    calls << QStringLiteral("register %1 %2 %3 %4 %5").arg(code, face, nickname, phone, uuid);
    if (failWith) return failure<void>();
    return QtFuture::makeReadyFuture();
  }
  QFuture<void> signOut() override {
    calls << "signOut";
    // Runs the real sign-out, so isSignedIn() changes as it would in the application.
    return AuthController::signOut();
  }
  QFuture<Json> uploadFeedbackImage(const QByteArray& bytes, const QString& filename,
                                    const QString& mediaType) override {
    const int index = int(uploads.size());
    calls << QStringLiteral("upload %1 %2 %3").arg(filename, mediaType).arg(bytes.size());
    // Uploads do not look at failWith; failUploadAt alone decides whether one fails.
    if (index == failUploadAt)
      return QtFuture::makeExceptionalFuture<Json>(
          std::make_exception_ptr(AuthException(QStringLiteral("上传失败：HTTP 500"))));
    Json map = {{"name", toStd(filename)},
                {"url", "https://files.example.test/" + toStd(filename)}};
    uploads << map;
    return QtFuture::makeReadyFuture(map);
  }
  QFuture<void> submitFeedback(const std::optional<Json>& attachment, const QString& contact,
                               const QString& content, FeedbackType) override {
    calls << "submit";
    // Stored before the failure check, so a test can also see what a failed submit tried to send.
    sentAttachment = attachment;
    sentContact = contact;
    sentContent = content;
    if (failWith) return failure<void>();
    return QtFuture::makeReadyFuture();
  }
  QFuture<QList<FeedbackRecord>> fetchFeedbacks() override {
    calls << "fetch";
    if (failWith) return failure<QList<FeedbackRecord>>();
    return QtFuture::makeReadyFuture(records);
  }

  void signIn(const QString& nickname, const QString& phone, const QString& face = {}) {
    AuthSession s;
    s.accessToken = "a";
    s.refreshToken = "r";
    s.user.nickname = nickname;
    s.user.phone = phone;
    s.user.avatarUrl = face;
    // Storing the session is asynchronous. Waiting here means a dialog opened right after signIn()
    // already finds the user.
    auto f = _setSession(s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
};

}  // namespace terrakit::test
