/*
 * Searches a failure text for known native files and builds one message from those found.
 * fromMessage() gathers names, repeats included, and fromMissing() drops the repeats, so the
 * searches may overlap.
 */
#include "features/open/native_dependency_issue.h"

#include <QRegularExpression>

namespace terrakit {

std::optional<NativeDependencyIssue> NativeDependencyIssue::fromMessage(const QString& errorText) {
  const QString text = errorText.toLower();
  QStringList names;
  // The loader names the very file it could not find, which may be a library ours needs.
  static const QRegularExpression loader(
      QStringLiteral(R"(([\w.+-]+\.so(?:\.[\w.]+)?)\s*:\s*cannot open shared object file)"),
      QRegularExpression::CaseInsensitiveOption);
  // Runs on the original text, not the lowered copy, so the file name keeps its case. "libmivo.so:
  // cannot open shared object file" is found here and again by the geometry pattern, yet is listed
  // once.
  for (auto it = loader.globalMatch(errorText); it.hasNext();) names << it.next().captured(1);
  static const QRegularExpression render(QStringLiteral(R"(libmivo_(?:render|map)|mivo_map\.dll)"));
  // The lookahead keeps "libmivo_render" from counting as the geometry engine, since an underscore
  // is a word character.
  static const QRegularExpression geometry(QStringLiteral(R"(libmivo(?![\w])|mivo\.dll)"));
  if (text.contains(render)) names << QStringLiteral("libmivo_render.so");
  if (text.contains(geometry)) names << QStringLiteral("libmivo.so");
  if (text.contains(u"proj.db")) names << QStringLiteral("proj.db");
  if (names.isEmpty()) return std::nullopt;
  return fromMissing(names);
}

NativeDependencyIssue NativeDependencyIssue::fromMissing(const QStringList& names) {
  NativeDependencyIssue issue;
  for (const QString& n : names) {
    if (!issue.missing.contains(n)) issue.missing << n;
  }
  return issue;
}

QString NativeDependencyIssue::message() const {
  return QStringLiteral("缺少 ") + missing.join(QStringLiteral("、")) +
         QStringLiteral("。请确认安装包完整，或重新安装后再打开数据。");
}

}  // namespace terrakit
