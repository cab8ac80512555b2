#pragma once
// What the account menu shows for a session: the name, the subtitle and the avatar address.
#include "core/auth/auth_controller.h"

#include <QString>

#include <optional>

namespace terrakit {

struct P2AccountMenuPresentation {
  QString name;
  QString subtitle;
  std::optional<QString> avatarUrl;

  // A session with an empty token (or none) gives "未登录" / "点击登录帐号"; otherwise the
  // trimmed nickname or "用户", the masked phone number and the avatar address.
  static P2AccountMenuPresentation fromSession(const std::optional<AuthSession>& session);
};

// "13812345678" → "138****5678"; numbers too short to mask keep their digits.
QString maskPhoneNumber(const QString& phone);

}  // namespace terrakit
