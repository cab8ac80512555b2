/*
 * Turns an optional session into the account entry's texts, settling the signed-out case first and
 * masking the phone through maskAccountPhone().
 */
#include "core/auth/account_menu_presentation.h"

namespace terrakit {

QString maskAccountPhone(const QString& phone) {
  const QString p = phone.trimmed();
  // Length is the only test; the characters need not be digits.
  if (p.size() != 11) return p;
  return p.left(3) + QStringLiteral("****") + p.right(4);
}

AccountMenuPresentation AccountMenuPresentation::fromSession(
    const std::optional<AuthSession>& session) {
  if (!session || session->accessToken.isEmpty() || session->refreshToken.isEmpty())
    return {QStringLiteral("未登录"), QStringLiteral("点击登录帐号"), std::nullopt};
  const QString nick = session->user.nickname.trimmed();
  AccountMenuPresentation p;
  p.name = nick.isEmpty() ? QStringLiteral("用户") : nick;
  p.subtitle = maskAccountPhone(session->user.phone);
  // An empty address stays nullopt, so avatarUrl never holds an empty string.
  if (!session->user.avatarUrl.isEmpty()) p.avatarUrl = session->user.avatarUrl;
  return p;
}

}  // namespace terrakit
