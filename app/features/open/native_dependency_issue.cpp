#include "features/open/native_dependency_issue.h"

namespace terrakit {

std::optional<P2NativeDependencyIssue> P2NativeDependencyIssue::fromMessage(
    const QString& errorText) {
  const QString text = errorText.toLower();
  QStringList names;
  if (text.contains(u"mivo.dll") || text.contains(u"libmivo")) names << QStringLiteral("mivo.dll");
  if (text.contains(u"mivo_map.dll") || text.contains(u"libmivo_map"))
    names << QStringLiteral("mivo_map.dll");
  if (text.contains(u"proj.db")) names << QStringLiteral("proj.db");
  if (names.isEmpty()) return std::nullopt;
  return fromMissing(names);
}

P2NativeDependencyIssue P2NativeDependencyIssue::fromMissing(const QStringList& names) {
  P2NativeDependencyIssue issue;
  for (const QString& n : names) {
    if (!issue.missing.contains(n)) issue.missing << n;
  }
  return issue;
}

QString P2NativeDependencyIssue::message() const {
  return QStringLiteral("缺少 ") + missing.join(QStringLiteral("、")) +
         QStringLiteral("。请确认安装包完整，或重新安装后再打开数据。");
}

}  // namespace terrakit
