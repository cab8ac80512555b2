/*
 * Checks that a link is a web URL, builds the xdg-open command from its parsed form and starts
 * that detached; both public checks rest on one parser, so they can't disagree.
 */
#include "features/ai_chat/external_url.h"

#include <QProcess>
#include <QUrl>

namespace terrakit {

namespace {

// Text without a scheme parses as a path with no host and is refused.
std::optional<QUrl> parsedWebUrl(const QString& url) {
  const QUrl parsed(url.trimmed());
  if (!parsed.isValid() || parsed.host().trimmed().isEmpty()) return std::nullopt;
  const QString scheme = parsed.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  return parsed;
}

}  // namespace

bool isSupportedExternalUrl(const QString& url) { return parsedWebUrl(url).has_value(); }

std::optional<QStringList> externalUrlOpenCommand(const QString& url) {
  const auto parsed = parsedWebUrl(url);
  if (!parsed) return std::nullopt;
  // The checked URL, re-encoded, so that what is opened is what was checked.
  return QStringList{QStringLiteral("xdg-open"), parsed->toString(QUrl::FullyEncoded)};
}

bool openExternalUrl(const QString& url, const DetachedStarter& start) {
  const auto command = externalUrlOpenCommand(url);
  if (!command || command->isEmpty()) return false;
  // Program and arguments stay separate strings, so QProcess starts them without a shell reading
  // the URL.
  const QString program = command->first();
  const QStringList arguments = command->mid(1);
  if (start) return start(program, arguments);
  return QProcess::startDetached(program, arguments);
}

}  // namespace terrakit
