/*
 * Fixes the JSON form of AuthUser and AuthSession: the keys they read, the defaults for missing or
 * mistyped values, and the exact text they write. Stored sessions use this form, so a change here
 * affects reading them back.
 */
#include "core/auth/auth_session.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(AuthSessionJson, UserReadsItsFieldsAndFallbacks) {
  struct Case {
    const char* json;
    qint64 id;
    const char* phone;
    const char* nickname;
    const char* face;
  };
  // A "nickname" wins over "name", and 12.9 is cut to 12. Values of the wrong type are treated as
  // missing, not converted: the text "5" gives id 0.
  const Case cases[] = {
      {R"({"id":12,"phone":"138","nickname":"林","face":"f.png"})", 12, "138", "林", "f.png"},
      {R"({"id":12.9,"name":"名"})", 12, "", "名", ""},
      {R"({"nickname":"昵称","name":"名"})", 0, "", "昵称", ""},
      {R"({"id":"5","phone":7,"nickname":null})", 0, "", "用户", ""},
      {R"({})", 0, "", "用户", ""},
  };
  for (const auto& c : cases) {
    const AuthUser u = AuthUser::fromJson(Json::parse(c.json));
    EXPECT_EQ(u.id, c.id) << c.json;
    EXPECT_EQ(u.phone, QString::fromUtf8(c.phone)) << c.json;
    EXPECT_EQ(u.nickname, QString::fromUtf8(c.nickname)) << c.json;
    EXPECT_EQ(u.avatarUrl, QString::fromUtf8(c.face)) << c.json;
  }
}

TEST(AuthSessionJson, WritesInOrderAndReadsBack) {
  AuthSession s;
  s.accessToken = QStringLiteral("a");
  s.refreshToken = QStringLiteral("r");
  s.user.id = 4;
  s.user.phone = QStringLiteral("13800138000");
  s.user.nickname = QStringLiteral("林");
  // No "face" is written while the avatar is empty.
  EXPECT_EQ(
      s.toJson().dump(),
      R"({"accessToken":"a","refreshToken":"r","user":{"id":4,"phone":"13800138000","nickname":"林"}})");
  s.user.avatarUrl = QStringLiteral("https://f/face/1.png");
  EXPECT_EQ(s.toJson()["user"]["face"], "https://f/face/1.png");
  EXPECT_EQ(AuthSession::fromJson(s.toJson()), s);
  EXPECT_TRUE(s.isValid());

  const AuthSession partial = AuthSession::fromJson(Json::parse(R"({"accessToken":"a"})"));
  EXPECT_FALSE(partial.isValid());
  EXPECT_EQ(partial.user.nickname, QStringLiteral("用户"));
  // An array instead of an object gives an invalid session and no exception.
  EXPECT_FALSE(AuthSession::fromJson(Json::parse("[1]")).isValid());
}
