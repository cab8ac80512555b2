#pragma once
// What the title bar's account entry shows for a session: the name, the second line and the
// avatar address.
#include "core/auth/auth_session.h"

#include <QString>

#include <optional>

namespace terrakit {

struct AccountMenuPresentation {
  QString name;
  QString subtitle;
  std::optional<QString> avatarUrl;

  // No session, or one without both tokens: "未登录" / "点击登录帐号" without avatar; otherwise
  // the trimmed nickname or "用户", the masked phone number and the avatar address.
  static AccountMenuPresentation fromSession(const std::optional<AuthSession>& session);
};

// Trimmed; exactly 11 characters become the first 3, "****" and the last 4 ("13812345678" →
// "138****5678"); any other text comes back trimmed.
QString maskAccountPhone(const QString& phone);

}  // namespace terrakit
