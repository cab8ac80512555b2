/*
 * Checks the account entry from three sides: how a session becomes a name, subtitle and initials,
 * which menu entries the button offers in each sign-in state, and when an avatar shows a picture
 * instead of initials. A small session builder feeds the first two, while the avatar tests fill in
 * the account info themselves. Both avatar tests work through one process-wide image loader, so
 * they clear it first, and the fetching test ends by relying on what that loader has kept.
 */
#include "main/account_button.h"
#include "app/main/shell_test_support.h"
#include "core/auth/account_menu_presentation.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QSignalSpy>
#include <QToolButton>

using namespace terrakit;

namespace {

// The phone number is fixed, so a signed-in row can expect the same masked subtitle: 13812345678
// becomes 138****5678. An empty `access` gives a session that exists but lacks a token, which is a
// different input from std::nullopt.
std::optional<AuthSession> sessionWith(const QString& nickname, const QString& avatar = {},
                                       const QString& access = QStringLiteral("a")) {
  AuthSession s;
  s.accessToken = access;
  s.refreshToken = QStringLiteral("r");
  s.user.nickname = nickname;
  s.user.phone = QStringLiteral("13812345678");
  s.user.avatarUrl = avatar;
  return s;
}

// Encoding the picture at run time spares the test an image file. Plain red is used because it
// cannot be confused with the green circle painted behind initials.
QByteArray pngBytes() {
  QImage img(8, 8, QImage::Format_ARGB32);
  img.fill(Qt::red);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

}  // namespace

TEST(AccountInfo, NamesAndInitials) {
  const struct {
    std::optional<AuthSession> session;
    QString name;
    QString subtitle;
    QString initials;
  } cases[] = {
      {std::nullopt, "未登录", "点击登录帐号", "未"},
      {sessionWith("alice", {}, {}), "未登录", "点击登录帐号", "未"},  // a token missing
      {sessionWith("   "), "用户", "138****5678", "用"},
      {sessionWith("alice"), "alice", "138****5678", "A"},
      {sessionWith("  测绘员 "), "测绘员", "138****5678", "测"},
      {sessionWith(QString::fromUtf8("\xF0\x9F\x8C\xB2 林")),
       QString::fromUtf8("\xF0\x9F\x8C\xB2 林"), "138****5678",
       QString::fromUtf8("\xF0\x9F\x8C\xB2")},  // a whole code point
  };
  // The rows pin the order of the rules: the nickname is trimmed first, so three spaces count as
  // no name and fall back to "用户", and the initial is then taken from the result, upper-cased for
  // "alice".
  for (const auto& c : cases) {
    const AccountInfo info = accountInfoForSession(c.session);
    EXPECT_EQ(info.name, c.name);
    EXPECT_EQ(info.subtitle, c.subtitle);
    EXPECT_EQ(info.initials(), c.initials) << c.name.toStdString();
  }
  // Built by hand, a blank name skips the "用户" fallback of accountInfoForSession, so initials()
  // has to supply "未" itself.
  EXPECT_EQ((AccountInfo{QStringLiteral("  "), {}, {}}.initials()), "未");
  // Five digits are too few to mask and come back unchanged.
  EXPECT_EQ(maskAccountPhone(QStringLiteral("12345")), "12345");
}

TEST(AccountButton, MenuEntriesFollowTheSignInState) {
  int logins = 0, accounts = 0, feedback = 0, history = 0, signOuts = 0;
  AccountButtonOps ops{[&] { ++logins; }, [&] { ++accounts; }, [&] { ++feedback; },
                       [&] { ++history; }, [&] { ++signOuts; }};
  AccountButton button(ops);
  button.setAccount(accountInfoForSession(std::nullopt), false);
  button.show();
  EXPECT_EQ(button.toolTip(), "帐号");
  EXPECT_FALSE(button.avatar()->showsImage());
  EXPECT_EQ(button.avatar()->info().initials(), "未");

  button.toggleMenu();
  ASSERT_TRUE(button.menu());
  EXPECT_EQ(button.menu()->entryTexts(), QStringList{"登录帐号"});
  button.menu()->entries().first()->click();
  QApplication::processEvents();
  EXPECT_EQ(logins, 1);
  EXPECT_FALSE(button.menu());  // closed by the choice

  button.setAccount(accountInfoForSession(sessionWith("alice")), true);
  button.toggleMenu();
  ASSERT_TRUE(button.menu());
  EXPECT_EQ(button.menu()->entryTexts(),
            (QStringList{"账号信息", "意见反馈", "我的反馈", "退出登录"}));
  EXPECT_EQ(button.menu()->findChild<QWidget*>("accountMenuName")->toolTip(), "alice");
  EXPECT_EQ(button.menu()->avatar()->diameter(), 44);
  for (auto* e : button.menu()->entries()) {
    EXPECT_FALSE(e->icon().isNull()) << e->text().toStdString();
  }
  const auto entries = button.menu()->entries();
  for (int i = 0; i < entries.size(); ++i) {
    // The menu opened above serves the first entry, and toggling at i == 0 would close it. Each
    // choice closes the menu, so the entry is looked up again in the new menu; `entries` supplies
    // only the count.
    if (i > 0) button.toggleMenu();
    button.menu()->entries()[i]->click();
    QApplication::processEvents();
  }
  EXPECT_EQ(accounts, 1);
  EXPECT_EQ(feedback, 1);
  EXPECT_EQ(history, 1);
  EXPECT_EQ(signOuts, 1);

  // A second click closes an open menu.
  button.toggleMenu();
  ASSERT_TRUE(button.menu());
  button.toggleMenu();
  QApplication::processEvents();
  EXPECT_FALSE(button.menu());
}

TEST(AccountAvatar, FetchedImageOrInitialsWhenItCannotBeLoaded) {
  test::LoopbackHttpServer server;
  server.route("/ok.png", {200, "image/png", pngBytes()});
  server.route("/broken.png", {200, "image/png", QByteArray("not an image")});
  AvatarImageLoader::instance().clear();

  const struct {
    QString url;
    bool image;
  } cases[] = {
      {server.baseUrl() + "/missing.png", false},  // 404
      {server.baseUrl() + "/broken.png", false},   // undecodable
      {server.baseUrl() + "/ok.png", true},
  };
  for (const auto& c : cases) {
    AccountAvatar avatar(22);
    // The spy is attached before setInfo starts the load, so a result that settles early is still
    // recorded.
    QSignalSpy settled(&avatar, &AccountAvatar::imageSettled);
    avatar.setInfo({QStringLiteral("alice"), {}, c.url});
    EXPECT_FALSE(avatar.showsImage());  // initials while loading
    ASSERT_TRUE(settled.wait(test::kHangGuardMs)) << c.url.toStdString();
    EXPECT_EQ(avatar.showsImage(), c.image) << c.url.toStdString();
    // What is painted: the green circle with white initials, or the red test image.
    avatar.resize(22, 22);
    const QImage shot = avatar.grab().toImage();
    const QColor centre = shot.pixelColor(11, 11);
    // This point lies 7 pixels left of the centre: inside the circle of radius 11, but clear of
    // the initial painted in the middle.
    const QColor edge = shot.pixelColor(4, 11);
    if (c.image) {
      EXPECT_GT(edge.red(), 200);
      EXPECT_LT(edge.green(), 60);
    } else {
      EXPECT_EQ(edge.rgb(), QColor::fromRgba(0xFF10B981).rgb());
      (void)centre;
    }
  }
  const auto requests = server.requests().size();
  // A loaded image is kept: another avatar with the same address needs no request.
  AccountAvatar again(44);
  // No event runs between this call and the check, so the picture has to come straight from the
  // loader.
  again.setInfo({QStringLiteral("alice"), {}, server.baseUrl() + "/ok.png"});
  EXPECT_TRUE(again.showsImage());
  EXPECT_EQ(server.requests().size(), requests);
}

TEST(AccountAvatar, OnlyWebAddressesAreFetched) {
  AvatarImageLoader::instance().clear();
  for (const QString& url : {QStringLiteral("file:///etc/hostname"), QStringLiteral("ftp://x/y"),
                             QStringLiteral("not a url")}) {
    AccountAvatar avatar(22);
    avatar.setInfo({QStringLiteral("bob"), {}, url});
    // The refusal is read without waiting, so it has to be decided inside setInfo. It is kept as
    // `failed` under the address, whereas a blank address below leaves the state at `none`.
    EXPECT_EQ(AvatarImageLoader::instance().state(url), AvatarImageLoader::State::failed);
    EXPECT_FALSE(avatar.showsImage());
  }
  // Blank addresses are no address at all.
  AccountAvatar blank(22);
  blank.setInfo({QStringLiteral("bob"), {}, QStringLiteral("   ")});
  EXPECT_FALSE(blank.showsImage());
  EXPECT_EQ(AvatarImageLoader::instance().state(QString()), AvatarImageLoader::State::none);
}
