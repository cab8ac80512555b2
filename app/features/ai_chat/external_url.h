#pragma once
// Opening links of the assistant's answers in the system's browser. Only web links with a host
// are opened, and the program gets the parsed URL, never the text as written.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace terrakit {

// Trimmed, parsed, with a non-blank host and the scheme "http" or "https" (any case).
bool isSupportedExternalUrl(const QString& url);
// The system's open command for a supported URL ("xdg-open" and the parsed URL), else none.
std::optional<QStringList> externalUrlOpenCommand(const QString& url);
// Starts the open command detached through `start` (program, arguments); false when the URL
// is not supported or the program could not be started.
using DetachedStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
bool openExternalUrl(const QString& url, const DetachedStarter& start = {});

}  // namespace terrakit
