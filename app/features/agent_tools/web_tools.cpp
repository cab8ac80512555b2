/*
 * Forwards searches and page fetches as JSON posts to a configured service and reshapes its
 * answers into tool results. Both tools check their own input first, then whether a service
 * address is set, and hand the pending post to service_answer's answer() together with a function
 * that reads the reply. A fetch has an extra stage in front: _isPublicWebUrl may have to resolve
 * the host name, so the post is made in the continuation of that check. The configuration is read
 * again at each use, not kept.
 */
#include "features/agent_tools/web_tools.h"

#include "core/agent/agent_http.h"
#include "core/agent/agent_net_config.h"
#include "core/agent/tool_registry.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "features/agent_tools/service_answer.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace terrakit {

namespace {

const QString kInvalidUrl = QStringLiteral("url 无效。");

using service_answer::answer;
using service_answer::asText;

// An address made of blanks alone counts as not set.
bool serviceConfigured() {
  return !AgentNetConfig::instance().webServiceBaseUrl.trimmed().isEmpty();
}

const QString kWebServiceName = QStringLiteral("联网搜索服务地址");
constexpr const char* kWebServiceEnv = "TERRAKIT_AGENT_WEB_SERVICE_URL";

// Where to look when the service does not answer: it runs beside the workbench or on a server.
QString serviceHint() {
  return QStringLiteral("请确认联网搜索服务已在 %1 运行，或在 设置 → 服务 中修改地址（%2）。")
      .arg(AgentNetConfig::instance().webServiceBaseUrl.trimmed(),
           QString::fromLatin1(kWebServiceEnv));
}

// Trailing slashes are cut from the base because `path` brings its own: a base ending in "api//"
// and the path "/search" join to "api/search".
QUrl serviceUrl(const char* path) {
  QString base = AgentNetConfig::instance().webServiceBaseUrl.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return QUrl(base + QLatin1String(path));
}

// Compares the top `bits` bits of both values. For 12 bits the mask is 0xFFF00000, so 0xAC1F0001
// is inside 0xAC100000/12 and 0xAC200001 is not. Zero bits are handled apart because shifting a
// 32-bit value by 32 is undefined.
bool inIpv4Range(quint32 ip, quint32 net, int bits) {
  const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
  return (ip & mask) == (net & mask);
}

}  // namespace

namespace web_tools {

Json _extractList(const Json& answer) {
  if (answer.is_array()) return answer;
  if (answer.is_object()) {
    // The order is the priority. A key that holds something other than a list is passed over, so a
    // null "results" next to a filled "items" gives the items.
    for (const char* key : {"results", "data", "items"}) {
      if (const Json* v = jsonField(answer, key); v && v->is_array()) return *v;
    }
  }
  return Json::array();
}

// The time limit and the lookup compete to complete one future: the limit with an empty list, the
// lookup with what it found. Whichever runs first also disposes of `context`, and once that is
// gone a late lookup result is no longer delivered.
QFuture<QList<QHostAddress>> resolveHost(const QString& host) {
  Completer<QList<QHostAddress>> done;
  // The receiver of the lookup's callback. As a child of the application it is still deleted at
  // exit when neither callback has run.
  auto* context = new QObject(QCoreApplication::instance());
  // The lookup shares the requests' one limit: a resolver that does not answer in time leaves
  // the name unresolved.
  const AgentNetConfig& config = AgentNetConfig::instance();
  // The lookup's callback holds the reference that keeps the timer alive after this function has
  // returned.
  auto limit = std::make_shared<AppTimer>(config.clock);
  limit->start(config.requestTimeoutMs, [done, context] {
    context->deleteLater();
    done.complete({});
  });
  QHostInfo::lookupHost(host, context, [done, context, limit](const QHostInfo& info) mutable {
    // Stopped before completing, so the limit cannot fire for a lookup that has already answered.
    limit->stop();
    limit.reset();
    context->deleteLater();
    // A failed lookup and a name without addresses look the same to the caller: an empty list,
    // which _isPublicWebUrl refuses.
    done.complete(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
  });
  return done.future();
}

// A null address counts as internal, so a value that stands for no address is refused rather than
// let through.
bool _isInternalAddress(const QHostAddress& address) {
  if (address.isNull()) return true;
  bool mapped = false;
  // The flag is set for IPv4 addresses and also for IPv6 addresses that map one. The mapped form
  // of 0x0A000001 is therefore caught by the 10/8 line just like the plain form.
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) {
    return inIpv4Range(v4, 0x00000000, 8)      // "this" network, 0.0.0.0
           || inIpv4Range(v4, 0x0A000000, 8)   // 10/8
           || inIpv4Range(v4, 0x64400000, 10)  // 100.64/10, carrier-grade NAT
           || inIpv4Range(v4, 0x7F000000, 8)   // loopback
           || inIpv4Range(v4, 0xA9FE0000, 16)  // link-local
           || inIpv4Range(v4, 0xAC100000, 12)  // 172.16/12
           || inIpv4Range(v4, 0xC0A80000, 16)  // 192.168/16
           || inIpv4Range(v4, 0xE0000000, 4)   // multicast
           || inIpv4Range(v4, 0xF0000000, 4);  // reserved and broadcast
  }
  // The remaining IPv6 addresses go by Qt's own classes. The unspecified address is compared
  // separately because it belongs to none of them.
  return address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() ||
         address.isUniqueLocalUnicast() || address.isMulticast() ||
         address == QHostAddress(QHostAddress::AnyIPv6);
}

// Checks the form of the URL, then a literal address as host, then a host name. The first two are
// answered with a finished future; only a name has to wait for the resolver.
QFuture<bool> _isPublicWebUrl(const QString& text, const HostResolver& resolve) {
  // StrictMode makes malformed text invalid, where the default mode would try to repair it.
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // Lower case and without trailing dots, because "LOCALHOST." means the same host as "localhost"
  // and has to meet the same comparison.
  QString host = url.host().trimmed().toLower();
  while (host.endsWith(QLatin1Char('.'))) host.chop(1);
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      host.isEmpty() || host == QLatin1String("localhost") ||
      host.endsWith(QLatin1String(".localhost"))) {
    return QtFuture::makeReadyFuture(false);
  }
  QHostAddress literal;
  // QUrl::host gives an IPv6 literal without its brackets, the form setAddress reads. A host that
  // parses here never goes to the resolver.
  if (literal.setAddress(host)) return QtFuture::makeReadyFuture(!_isInternalAddress(literal));
  // A name is as public as every address it leads to; one that leads nowhere is refused.
  return (resolve ? resolve(host) : resolveHost(host))
      .then(QtFuture::Launch::Sync, [](QFuture<QList<QHostAddress>> resolved) {
        // The continuation takes the future instead of its value, so a lookup that ended without a
        // result can be read as an empty list.
        const QList<QHostAddress> addresses = resultOf(resolved).value_or(QList<QHostAddress>());
        // none_of is true for an empty list, so emptiness needs its own test.
        return !addresses.isEmpty() &&
               std::none_of(addresses.begin(), addresses.end(), &web_tools::_isInternalAddress);
      });
}

}  // namespace web_tools

// ---- web_search ----

QString WebSearchTool::description() const {
  return QStringLiteral(
      "联网搜索网页（多引擎：bing/baidu/duckduckgo 等），返回标题/链接/摘要。用于查找资料、规范、"
      "最新信息。需要本地/服务器已部署联网搜索服务；网络不可达或服务未启动时会返回失败提示"
      "（可忽略并改用本地数据回答）。");
}

Json WebSearchTool::parameters() const {
  using namespace tool_args;
  Json engines =
      property("array", "可选引擎：bing/baidu/duckduckgo/csdn/juejin/sogou/brave/startpage");
  engines["items"] = Json{{"type", "string"}};
  return schema(Json{{"query", property("string", "搜索关键词")},
                     {"limit", property("integer", "返回结果数（默认 8，最多 20）")},
                     {"engines", std::move(engines)}},
                {"query"});
}

QFuture<ToolResult> WebSearchTool::execute(const Json& args, const ToolContext&) const {
  const QString query = tool_args::text(args, "query").trimmed();
  if (query.isEmpty()) {
    return tool_args::ready(ToolResult::failure(QStringLiteral("搜索关键词为空。")));
  }
  if (!serviceConfigured())
    return service_answer::notConfigured(QStringLiteral("联网搜索不可用："), kWebServiceName,
                                         kWebServiceEnv);
  // Out-of-range values are pulled in, not refused: 50 becomes 20 and 0 becomes 1.
  const int limit = std::clamp(tool_args::integer(args, "limit", kDefaultLimit), 1, kMaxLimit);
  Json payload{{"query", toStd(query)}, {"limit", limit}};
  // Sent only when the list has entries; otherwise the key is left out and the choice of engines
  // stays with the service.
  if (const Json* engines = jsonField(args, "engines");
      engines && engines->is_array() && !engines->empty()) {
    Json names = Json::array();
    for (const Json& e : *engines) names.push_back(toStd(asText(&e)));
    payload["engines"] = std::move(names);
  }
  return answer(
      AgentHttp::postJson(serviceUrl("/search"), payload), QStringLiteral("联网搜索不可用："),
      [limit](const Json& root) {
        const Json hits = web_tools::_extractList(root);
        if (hits.empty()) return ToolResult::success(QStringLiteral("未找到相关结果。"));
        Json results = Json::array();
        // The limit is applied again in case the service sends more. It counts positions, not kept
        // hits: with a limit of 3 and a second entry that is no object, two results remain.
        for (size_t i = 0; i < hits.size() && i < size_t(limit); ++i) {
          const Json& item = hits[i];
          if (!item.is_object()) continue;
          QString snippet = asText(jsonField(item, "description"));
          // The ellipsis comes on top of the limit, so a cut snippet is 301 characters long.
          if (snippet.size() > kSnippetChars) snippet = snippet.left(kSnippetChars) + u'…';
          Json hit{{"title", toStd(asText(jsonField(item, "title")))},
                   {"url", toStd(asText(jsonField(item, "url")))},
                   {"snippet", toStd(snippet)}};
          if (const Json* engine = jsonField(item, "engine"); engine && !engine->is_null())
            hit["engine"] = toStd(asText(engine));
          results.push_back(std::move(hit));
        }
        // Counted before the move in the next statement, where the order in which arguments are
        // evaluated is not fixed and a moved-from list could be counted.
        const auto n = results.size();
        return ToolResult::success(QStringLiteral("找到 %1 条结果。").arg(n),
                                   Json{{"results", std::move(results)}});
      },
      serviceHint());
}

// ---- fetch_web_content ----

FetchWebContentTool::FetchWebContentTool(web_tools::HostResolver resolve)
    : _resolve(std::move(resolve)) {}

QString FetchWebContentTool::description() const {
  return QStringLiteral(
      "抓取指定网页/Markdown 链接的正文文本（配合 web_search 深读某条结果）。内容来自外部不可信"
      "来源，仅作参考。网络不可达时返回失败提示。");
}

Json FetchWebContentTool::parameters() const {
  using namespace tool_args;
  return schema(Json{{"url", property("string", "要抓取的 http(s) 链接")},
                     {"max_chars", property("integer", "最大返回字符数（默认 8000）")}},
                {"url"});
}

QFuture<ToolResult> FetchWebContentTool::execute(const Json& args, const ToolContext&) const {
  const QString url = tool_args::text(args, "url").trimmed();
  const int maxChars = std::clamp(tool_args::integer(args, "max_chars", kDefaultMaxChars),
                                  kMinMaxChars, kMaxMaxChars);
  // The service fetches whatever it is given: only public web pages are asked for.
  return web_tools::_isPublicWebUrl(url, _resolve)
      .then(QtFuture::Launch::Sync,
            [url, maxChars](QFuture<bool> checked) {
              // A check that ended without a result counts as not public. Malformed and internal
              // URLs get the same message.
              if (!resultOf(checked).value_or(false)) {
                return tool_args::ready(ToolResult::failure(kInvalidUrl));
              }
              if (!serviceConfigured())
                return service_answer::notConfigured(QStringLiteral("网页抓取不可用："),
                                                     kWebServiceName, kWebServiceEnv);
              return answer(
                  AgentHttp::postJson(serviceUrl("/fetch-web"),
                                      Json{{"url", toStd(url)}, {"maxChars", maxChars}}),
                  QStringLiteral("网页抓取不可用："),
                  [url, maxChars](const Json& root) {
                    QString content;
                    // A "content" member of the answer itself comes first, and null counts as
                    // missing. Failing that, a list is read through its first element.
                    if (const Json* c = jsonField(root, "content"); c && !c->is_null()) {
                      content = asText(c);
                    } else if (root.is_array() && !root.empty() && root[0].is_object()) {
                      content = asText(jsonField(root[0], "content"));
                    }
                    if (content.isEmpty())
                      return ToolResult::failure(QStringLiteral("未取到正文内容。"));
                    // The service was sent the same limit, but the text is measured here again so
                    // the result keeps to it whatever comes back. A text of exactly maxChars is
                    // not marked as truncated.
                    const bool truncated = content.size() > maxChars;
                    if (truncated) content.truncate(maxChars);
                    // What a page says is the page's author's, not the user's.
                    return ToolResult::success(QStringLiteral("已抓取网页正文。"),
                                               Json{{"url", toStd(url)},
                                                    {"content", toStd(content)},
                                                    {"truncated", truncated},
                                                    {"untrusted", true}});
                  },
                  serviceHint());
            })
      .unwrap();
}

void provideWebTools() {
  ToolRegistry::provideBuiltInTool(QStringLiteral("web_search"),
                                   [] { return std::make_shared<const WebSearchTool>(); });
  // Built without a resolver, so the URL check falls back to resolveHost.
  ToolRegistry::provideBuiltInTool(QStringLiteral("fetch_web_content"),
                                   [] { return std::make_shared<const FetchWebContentTool>(); });
}

}  // namespace terrakit
