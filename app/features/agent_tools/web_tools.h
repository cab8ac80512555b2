#pragma once
// The assistant's web search and page fetch through the search-and-fetch service deployed with
// the workbench (AgentNetConfig's webServiceBaseUrl). A page is only asked for when its URL is
// a public web address: the service fetches what it is told, so a link to this machine or the
// local network would reach places the model must not reach.
#include "core/agent/agent_tool.h"

#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

namespace terrakit {

namespace web_tools {
// The hits of an answer: the answer itself when it is a list; for a map, the first of its
// members "results", "data", "items" that holds a list; otherwise an empty list.
Json _extractList(const Json& answer);

// The addresses a host name stands for; empty when it cannot be resolved.
using HostResolver = std::function<QFuture<QList<QHostAddress>>(const QString& host)>;
// The system's resolver (asynchronous, on the UI thread's event loop).
QFuture<QList<QHostAddress>> resolveHost(const QString& host);
// Loopback, private, link-local, unique-local, unspecified, multicast or broadcast.
bool _isInternalAddress(const QHostAddress& address);
// True when `url` (trimmed) is an http or https URL whose host is neither "localhost" nor an
// internal address, and, for a host name, resolves only to public addresses.
QFuture<bool> _isPublicWebUrl(const QString& url, const HostResolver& resolve);
}  // namespace web_tools

class WebSearchTool : public AgentTool {
public:
  static constexpr int kDefaultLimit = 8;
  static constexpr int kMaxLimit = 20;
  static constexpr int kSnippetChars = 300;
  QString name() const override { return QStringLiteral("web_search"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;
};

class FetchWebContentTool : public AgentTool {
public:
  static constexpr int kDefaultMaxChars = 8000;
  static constexpr int kMinMaxChars = 1000;
  static constexpr int kMaxMaxChars = 50000;
  // `resolve` checks where a page's host name leads; empty: the system's resolver.
  explicit FetchWebContentTool(web_tools::HostResolver resolve = {});
  QString name() const override { return QStringLiteral("fetch_web_content"); }
  QString description() const override;
  Json parameters() const override;
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override;

private:
  web_tools::HostResolver _resolve;
};

// Hands the web tools to the tool registry.
void provideWebTools();

}  // namespace terrakit
