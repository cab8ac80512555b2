#include "core/auth/auth_controller.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace terrakit;

namespace {

AuthSession session(const QString& access, const QString& refresh) {
  AuthSession s;
  s.accessToken = access;
  s.refreshToken = refresh;
  s.user.nickname = QStringLiteral("alice");
  return s;
}

}  // namespace

TEST(AuthController, StartsSignedOutWithoutAnyStoredSession) {
  test::TempDir dir;
  AppPrefs prefs(nullptr, dir.path());
  prefs.load();
  AuthController auth(prefs);
  EXPECT_EQ(auth.status(), AuthStatus::initializing);
  QSignalSpy changed(&auth, &AuthController::changed);
  auth.loadAndRefresh();
  EXPECT_EQ(auth.status(), AuthStatus::signedOut);
  EXPECT_FALSE(auth.session());
  EXPECT_FALSE(auth.isSignedIn());
  EXPECT_GE(changed.count(), 1);
}

TEST(AuthController, GatesAskForSignInOnlyWithoutACompleteSession) {
  test::TempDir dir;
  AppPrefs prefs(nullptr, dir.path());
  prefs.load();
  struct Case {
    std::optional<AuthSession> session;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {session("", "r"), false},
      {session("a", ""), false},
      {session("a", "r"), true},
  };
  for (const auto& c : cases) {
    AuthController auth(prefs);
    auth.setSession(c.session);
    int logins = 0;
    const auto showLogin = [&] { ++logins; };
    EXPECT_EQ(requireSignedInForAi(auth, showLogin), c.allowed);
    auto exportAllowed = requireSignedInForExport(auth, showLogin);
    ASSERT_TRUE(exportAllowed.isFinished());
    EXPECT_EQ(exportAllowed.result(), c.allowed);
    EXPECT_EQ(logins, c.allowed ? 0 : 2);
    EXPECT_EQ(auth.isSignedIn(), c.allowed);
  }
}

TEST(AuthController, SignOutDropsTheSessionAndStoresTheEmptyTextAtOnce) {
  test::TempDir dir;
  AppPrefs prefs(nullptr, dir.path());
  prefs.load();
  AuthController auth(prefs);
  auth.setSession(session("a", "r"));
  EXPECT_EQ(auth.status(), AuthStatus::signedIn);
  QSignalSpy changed(&auth, &AuthController::changed);
  auth.signOut().waitForFinished();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(auth.status(), AuthStatus::signedOut);
  EXPECT_FALSE(auth.session());
  EXPECT_EQ(prefs.getString(QStringLiteral("auth.session.v1")), QString());
  EXPECT_FALSE(prefs.hasPendingWrite());
  // Written to the file, not only in memory.
  AppPrefs reread(nullptr, dir.path());
  reread.load();
  EXPECT_EQ(reread.getString(QStringLiteral("auth.session.v1")), QString());
}
