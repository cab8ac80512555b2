/*
 * Reads a manifest's text line by line for its version entry and wraps the answer, or a fixed
 * fallback text, in an already finished future.
 */
#include "core/app_version.h"

#include <QFile>
#include <QFuture>

namespace terrakit {

std::optional<QString> parseManifestVersion(const QString& text) {
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (!line.startsWith(QStringLiteral("version:"))) continue;
    // Skips the 8 characters of "version:", so "version: 1.2.3+45" yields "1.2.3+45".
    const QString value = line.mid(8).trimmed();
    // An empty value ends the search; later lines are not tried.
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

QFuture<QString> loadAppVersion(const QString& resourcePath) {
  QFile f(resourcePath);
  if (!f.open(QIODevice::ReadOnly)) return QtFuture::makeReadyFuture(QStringLiteral("未知版本"));
  const auto v = parseManifestVersion(QString::fromUtf8(f.readAll()));
  return QtFuture::makeReadyFuture(v.value_or(QStringLiteral("未知版本")));
}

}  // namespace terrakit
