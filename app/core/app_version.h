#pragma once
#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

// The version value of a build manifest ("version: 1.2.3+45"), or nullopt.
std::optional<QString> parseManifestVersion(const QString& text);

// The application's version with its build suffix, or "未知版本". `resourcePath` names the
// manifest (the build's own by default).
QFuture<QString> loadAppVersion(const QString& resourcePath = QStringLiteral(":/manifest.yaml"));

}  // namespace terrakit
