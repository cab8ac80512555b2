/*
 * Encodes tool outcomes as length-limited JSON for the model and supplies the shared checks and
 * default preflight of a tool call. A ToolResult built by one of the four factories becomes text
 * in toModelJson, which gives up detail step by step until the text fits. ToolContext guards
 * access to the map, exports and paths: a missing map or path grant is thrown as ToolStateError,
 * while a refused export comes back as a reason text. Preflight reports its errors through the
 * future it returns.
 */
#include "core/agent/agent_tool.h"

#include "core/agent/tool_preflight_policy.h"
#include "core/json.h"

#include "core/async/when_finished.h"

#include <QtConcurrent/QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace terrakit {

namespace {

// JSON text of a value held by the JSON library; invalid UTF-8 is replaced, never thrown on.
QString dumpJson(const Json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// {"ok","status","summary"[,"data"][,"evidence"][,"artifact_refs"]} with `dataText` already JSON.
QString encodeResult(ToolExecutionStatus status, const QString& summary, const QString& dataText,
                     const QList<ToolEvidence>& evidence, const QStringList& refs) {
  // Joined by hand because the data is already JSON text and goes in verbatim; anything but valid
  // JSON there would break the whole result.
  QString out = QStringLiteral("{\"ok\":");
  // Only success counts as ok: a partial result says false here and is told from a failure by its
  // status.
  out += status == ToolExecutionStatus::success ? QStringLiteral("true") : QStringLiteral("false");
  out += QStringLiteral(",\"status\":") + jsonString(toolExecutionStatusName(status));
  out += QStringLiteral(",\"summary\":") + jsonString(summary);
  if (!dataText.isEmpty()) out += QStringLiteral(",\"data\":") + dataText;
  if (!evidence.isEmpty()) {
    Json list = Json::array();
    for (const ToolEvidence& e : evidence) list.push_back(e.toJson());
    out += QStringLiteral(",\"evidence\":") + dumpJson(list);
  }
  if (!refs.isEmpty()) {
    QStringList items;
    for (const QString& r : refs) items << jsonString(r);
    out += QStringLiteral(",\"artifact_refs\":[") + items.join(u',') + u']';
  }
  out += u'}';
  return out;
}

// An empty string makes encodeResult leave out the data key, so arrays, scalars and empty objects
// do not reach the model.
QString dataText(const Json& data) {
  return data.is_object() && !data.empty() ? dumpJson(data) : QString();
}

}  // namespace

QString toolExecutionStatusName(ToolExecutionStatus status) {
  switch (status) {
    case ToolExecutionStatus::success:
      return QStringLiteral("success");
    case ToolExecutionStatus::failure:
      return QStringLiteral("failure");
    case ToolExecutionStatus::cancelled:
      return QStringLiteral("cancelled");
    case ToolExecutionStatus::partial:
      return QStringLiteral("partial");
  }
  // Reached only by a value outside the enumerators; it then reads as a failure, not a success.
  return QStringLiteral("failure");
}

Json ToolEvidence::toJson() const {
  Json out = Json::object();
  out["kind"] = "table";
  out["reference"] = toStd(reference);
  if (metadata.is_object() && !metadata.empty()) out["metadata"] = metadata;
  return out;
}

ToolResult ToolResult::success(QString summary, Json data, QList<ToolEvidence> evidence,
                               QStringList artifactRefs) {
  return {ToolExecutionStatus::success, std::move(summary), std::move(data), std::move(evidence),
          std::move(artifactRefs)};
}

ToolResult ToolResult::partial(QString summary, Json data, QList<ToolEvidence> evidence,
                               QStringList artifactRefs) {
  return {ToolExecutionStatus::partial, std::move(summary), std::move(data), std::move(evidence),
          std::move(artifactRefs)};
}

// Evidence and artifact references stay empty here and in cancelled; a run that did produce some
// can report them through partial.
ToolResult ToolResult::failure(QString summary, Json data) {
  return {ToolExecutionStatus::failure, std::move(summary), std::move(data), {}, {}};
}

ToolResult ToolResult::cancelled(QString summary, Json data) {
  return {ToolExecutionStatus::cancelled, std::move(summary), std::move(data), {}, {}};
}

// The ellipsis counts towards the limit: 8 characters with m = 5 give 4 characters plus the
// ellipsis.
QString clipToolText(const QString& text, int m) {
  if (m >= text.size()) return text;
  if (m > 1) return text.left(m - 1) + QStringLiteral("…");
  return QStringLiteral("…");
}

// The result is at most maxChars long. The fallbacks run from the full text through a preview,
// then a clipped summary without evidence or references, down to the bare status; a budget too
// small even for that throws, for example below 20 for success.
QString ToolResult::toModelJson(int maxChars) const {
  const qsizetype budget = maxChars;
  const QString minimal =
      QStringLiteral("{\"status\":") + jsonString(toolExecutionStatusName(status)) + u'}';
  if (minimal.size() > budget) {
    throw std::invalid_argument(
        QStringLiteral("maxChars: 正数预算不得小于包含执行状态的最小 JSON（%1 字符）")
            .arg(minimal.size())
            .toStdString());
  }
  const QString full = encodeResult(status, summary, dataText(data), evidence, artifactRefs);
  if (full.size() <= budget) return full;

  const qsizetype n = full.size();
  const auto truncatedData = [n](const QString* preview) {
    QString d = QStringLiteral("{\"truncated\":true,\"original_chars\":%1").arg(n);
    if (preview) d += QStringLiteral(",\"preview\":") + jsonString(*preview);
    return d + u'}';
  };
  // The preview is cut from the whole encoded result, not from the data alone. With a budget of
  // 1000 and a summary of 100 characters it starts at 720.
  QString preview = full.left(std::clamp<qsizetype>(budget - summary.size() - 180, 0, n));
  for (;;) {
    const QString candidate =
        encodeResult(status, summary, truncatedData(&preview), evidence, artifactRefs);
    const qsizetype length = candidate.size();
    if (length <= budget) return candidate;
    if (preview.isEmpty()) break;
    // Quoting the preview escapes its quotes and lengthens it, so the real length is measured each
    // round. A candidate of 1050 against 1000 drops 58 characters; at least 9 go each time until
    // the preview is empty, so the loop ends.
    preview.truncate(std::max<qsizetype>(0, preview.size() - (length - budget) - 8));
  }
  QString candidate =
      encodeResult(status, clipToolText(summary, 80), truncatedData(nullptr), {}, {});
  if (candidate.size() <= budget) return candidate;
  candidate = encodeResult(status, clipToolText(summary, 20),
                           QStringLiteral("{\"truncated\":true}"), {}, {});
  return candidate.size() <= budget ? candidate : minimal;
}

Json LlmToolSpec::toJson() const {
  Json function = Json::object();
  function["name"] = toStd(name);
  function["description"] = toStd(description);
  function["parameters"] = parameters;
  Json out = Json::object();
  out["type"] = "function";
  out["function"] = std::move(function);
  return out;
}

AgentMapBridge& ToolContext::requireBridge() const {
  if (!bridge) throw ToolStateError(QStringLiteral("当前没有打开的地图，无法执行该操作。"));
  return *bridge;
}

// Lines arriving after a stop request are dropped.
void ToolContext::progress(const QString& line) const {
  if (cancellationToken.isCancellationRequested() || !onProgress) return;
  onProgress(line);
}

// No reason means the export may go on. Without a permission callback the answer is a refusal.
QFuture<std::optional<QString>> ToolContext::exportDeniedReason() const {
  const auto reason = [](bool allowed) -> std::optional<QString> {
    if (allowed) return std::nullopt;
    return QStringLiteral("登录后可导出文件。");
  };
  if (!requireExportPermission) return QtFuture::makeReadyFuture(reason(false));
  // The continuation takes the future rather than its value, so it also runs when the permission
  // check ended in an exception.
  return requireExportPermission().then(
      QtFuture::Launch::Sync, [reason](QFuture<bool> f) { return reason(futureBool(f)); });
}

// Without a session there is nowhere to keep the codebook, and it is dropped silently.
void ToolContext::mergeCodebook(const ProjectCodebook& codebook) const {
  if (session) session->mergeCodebook(codebook);
}

// Configured grants are asked first, then the approvals given for this call. Callers should open
// the returned path, since that is the one that was checked.
QString ToolContext::requirePathPermission(const QString& path, PathPermission permission) const {
  std::optional<QString> sessionId;
  if (session) sessionId = session->id();
  if (auto checked = AgentFsConfig::instance().checkedPath(path, permission, sessionId))
    return *checked;
  // The card showed the path the system would open; the approval holds for that path only.
  const RequiredPathGrant wanted = RequiredPathGrant::of(path, permission);
  // An empty path must not match an approval whose path is empty too.
  if (!wanted.path.isEmpty()) {
    for (const RequiredPathGrant& approved : approvedPathGrants)
      if (approved.permission == permission && approved.path == wanted.path) return wanted.path;
  }
  throw ToolStateError(QStringLiteral("路径尚未获得所需授权：") + path);
}

// Approvals are compared as text, so both sides need this same conversion; the normalized path
// stands in when there is no canonical one.
RequiredPathGrant RequiredPathGrant::of(const QString& path, PathPermission permission) {
  QString shown = AgentFsConfig::canonicalPath(path);
  if (shown.isEmpty()) shown = AgentFsConfig::normalizePath(path);
  return {shown, permission};
}

Json AgentTool::parameters() const {
  return Json{{"type", "object"}, {"properties", Json::object()}};
}

// The tool's own destructiveFor decides everything here: destructive arguments give a high-risk
// layer update that needs approval, others a read without risk.
ToolPreflight AgentTool::plainPreflight(const Json& args) const {
  const bool d = destructiveFor(args);
  ToolPreflight p;
  p.args = args;
  p.effectKind = d ? ToolEffectKind::updateLayer : ToolEffectKind::read;
  p.risk = d ? ToolRiskLevel::high : ToolRiskLevel::none;
  p.summary = d ? QStringLiteral("将修改现有数据。") : QStringLiteral("将读取数据。");
  p.requiresApproval = d;
  return p;
}

// A verdict from explicitLegacyPreflight takes precedence; the plain one applies only when there
// is none.
QFuture<ToolPreflight> AgentTool::preflight(const Json& args, const ToolContext& context) const {
  try {
    if (auto verdict = explicitLegacyPreflight(name(), args, context))
      return QtFuture::makeReadyFuture(std::move(*verdict));
    return QtFuture::makeReadyFuture(plainPreflight(args));
  } catch (...) {
    return QtFuture::makeExceptionalFuture<ToolPreflight>(std::current_exception());
  }
}

}  // namespace terrakit
