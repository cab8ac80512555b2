#pragma once
// What the tools that ask an outside service share: reading a member of its answer as text and
// turning the finished request into the tool's answer.
#include "core/agent/agent_http.h"
#include "core/agent/agent_tool.h"
#include "core/bounded_json.h"
#include "core/json.h"

#include <QFuture>
#include <QString>

namespace terrakit::service_answer {

// A member as text: a string itself, a number or truth value as written, nothing as empty.
inline QString asText(const Json* v) {
  if (!v || v->is_null()) return {};
  if (v->is_string()) return fromStd(v->get<std::string>());
  return fromStd(v->dump());
}

// The tool's answer once the request ends: its own failure (`prefix` and the reason) for a
// network error, else `shape` of the decoded answer; an answer that is not JSON, or anything
// else that throws, is left to the registry as a tool error.
// `hint`, when given, follows the reason (where to look when the service is not reachable).
template <typename Shape>
QFuture<ToolResult> answer(QFuture<QString> request, QString prefix, Shape shape,
                           QString hint = {}) {
  return request.then(QtFuture::Launch::Sync,
                      [prefix, shape, hint](QFuture<QString> done) -> ToolResult {
                        QString body;
                        try {
                          body = done.result();
                        } catch (const AgentNetException& e) {
                          return ToolResult::failure(prefix + e.message() + hint);
                        }
                        return shape(parseBoundedJson(body.toStdString()));
                      });
}

// The failure of a tool whose service address is not set: it names the setting, not a failed
// connection.
inline QFuture<ToolResult> notConfigured(const QString& prefix, const QString& service,
                                         const char* envName) {
  return QtFuture::makeReadyFuture(ToolResult::failure(
      prefix + QStringLiteral("未配置%1（在 设置 → 服务 中填写，或设置环境变量 %2）。")
                   .arg(service, QString::fromLatin1(envName))));
}

}  // namespace terrakit::service_answer
