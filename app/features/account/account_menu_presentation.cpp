/*
 * Turns a session into the texts and avatar address the account menu shows, masking the phone
 * number on the way.
 */
#include "features/account/account_menu_presentation.h"

namespace terrakit {

QString maskPhoneNumber(const QString& phone) {
  const QString p = phone.trimmed();
  // Keeps the star count below from going negative; at exactly 7 characters it is zero and the
  // number comes back whole.
  if (p.size() < 7) return p;
  return p.left(3) + QString(p.size() - 7, QLatin1Char('*')) + p.right(4);
}

P2AccountMenuPresentation P2AccountMenuPresentation::fromSession(
    const std::optional<AuthSession>& session) {
  if (!session || !session->hasTokens()) {
    return {QStringLiteral("未登录"), QStringLiteral("点击登录帐号"), std::nullopt};
  }
  const QString nick = session->user.nickname.trimmed();
  P2AccountMenuPresentation p;
  p.name = nick.isEmpty() ? QStringLiteral("用户") : nick;
  p.subtitle = maskPhoneNumber(session->user.phone);
  if (!session->user.avatarUrl.isEmpty()) p.avatarUrl = session->user.avatarUrl;
  return p;
}

}  // namespace terrakit
