/*
 * Strips quotes and filler words from a spoken folder name, step by step, and rewrites drive paths
 * with backslashes. The second function depends on that form when it decides whether the result
 * stands alone.
 */
#include "core/agent/agent_directory_path.h"

#include <QDir>
#include <QRegularExpression>

namespace terrakit {

namespace {

QRegularExpression unicodePattern(const QString& text) {
  return QRegularExpression(text, QRegularExpression::UseUnicodePropertiesOption);
}

}  // namespace

QString normalizeAgentDirectoryPath(const QString& text) {
  static const QRegularExpression leadingQuotes = unicodePattern(QStringLiteral("^[「『“”\"\\s]+"));
  static const QRegularExpression trailingQuotes =
      unicodePattern(QStringLiteral("[」』“”\"\\s]+$"));
  static const QRegularExpression driveWord =
      unicodePattern(QStringLiteral("^([A-Za-z])\\s*[盘盤]"));
  // The longer words come before "下", which would otherwise match first and leave "面" behind.
  static const QRegularExpression leadingConnectives =
      unicodePattern(QStringLiteral("^(目录下|文件夹下|下面|的|在|下)+"));
  static const QRegularExpression leadingSeparators = unicodePattern(QStringLiteral("^[:\\\\/]+"));
  static const QRegularExpression trailingFolderWord =
      unicodePattern(QStringLiteral("(目录下|文件夹下|下面|目录|文件夹|下)$"));
  static const QRegularExpression drivePath = unicodePattern(QStringLiteral("^[A-Za-z]:/"));

  QString t = text.trimmed();
  if (t.isEmpty()) return t;
  // Done first, so that a full-width colon typed after a drive letter still matches drivePath
  // below.
  t.replace(u'：', u':');
  t.remove(leadingQuotes);
  t.remove(trailingQuotes);

  // Traced for "E盘的/gis/dem文件夹": the drive is E:\, the rest loses "的", the leading slash and
  // "文件夹", and the result is E:\gis\dem.
  if (const QRegularExpressionMatch m = driveWord.match(t); m.hasMatch()) {
    const QString drive = m.captured(1) + QStringLiteral(":\\");
    QString rest = t.mid(m.capturedEnd()).trimmed();
    rest.remove(leadingConnectives);
    rest = rest.trimmed();
    // "D盘根目录" means the drive's root, so the rest is dropped.
    if (rest.startsWith(u'根')) return drive;
    rest.remove(leadingSeparators);
    rest.remove(trailingFolderWord);
    rest = rest.trimmed();
    rest.replace(u'/', u'\\');
    return drive + rest;
  }
  if (drivePath.match(t).hasMatch()) t.replace(u'/', u'\\');
  // The home folder as the shell writes it.
  if (t == u'~' || t.startsWith(QStringLiteral("~/"))) t = QDir::homePath() + t.mid(1);
  return t;
}

bool isWholeAgentDirectoryPath(const QString& path) {
  // Expects the backslash that normalizing puts in; "D:/x" taken straight from the user would not
  // match.
  static const QRegularExpression drivePath = unicodePattern(QStringLiteral("^[A-Za-z]:\\\\"));
  return path.startsWith(u'/') || drivePath.match(path).hasMatch();
}

}  // namespace terrakit
