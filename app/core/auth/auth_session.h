#pragma once
// The signed-in user and the login tokens, with the JSON the account service and the session
// store use.
#include "core/json.h"

#include <QString>

namespace terrakit {

struct AuthUser {
  qint64 id = 0;
  QString phone;
  QString nickname;
  QString avatarUrl;  // "face": the avatar image's URL; empty when none

  Json toJson() const;
  // "nickname", else "name", else "用户"; a numeric id is taken by its integer part.
  static AuthUser fromJson(const Json& json);
  bool operator==(const AuthUser&) const = default;
};

struct AuthSession {
  QString accessToken;
  QString refreshToken;
  AuthUser user;

  // Both tokens present.
  bool isValid() const { return !accessToken.isEmpty() && !refreshToken.isEmpty(); }
  bool hasTokens() const { return isValid(); }

  Json toJson() const;
  static AuthSession fromJson(const Json& json);
  bool operator==(const AuthSession&) const = default;
};

}  // namespace terrakit
