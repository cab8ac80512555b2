#pragma once
// The contract every assistant tool follows: what the model sees of it (name, description, JSON
// schema), the verdict before a call (preflight), the result record and the exact JSON text the
// model receives for it, and the context a call runs in.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_session_state.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include "core/error.h"

namespace terrakit {

class CompositeGeocoder;

enum class ToolExecutionStatus { success, failure, cancelled, partial };
QString toolExecutionStatusName(ToolExecutionStatus status);

enum class ToolEvidenceKind { table };

struct ToolEvidence {
  ToolEvidenceKind kind = ToolEvidenceKind::table;
  QString reference;
  Json metadata = Json::object();

  // "kind", "reference", then "metadata" when it is not empty.
  Json toJson() const;
};

struct ToolResult {
  ToolExecutionStatus status = ToolExecutionStatus::success;
  QString summary;
  Json data = Json::object();
  QList<ToolEvidence> evidence;
  QStringList artifactRefs;

  static ToolResult success(QString summary, Json data = Json::object(),
                            QList<ToolEvidence> evidence = {}, QStringList artifactRefs = {});
  static ToolResult partial(QString summary, Json data = Json::object(),
                            QList<ToolEvidence> evidence = {}, QStringList artifactRefs = {});
  static ToolResult failure(QString summary, Json data = Json::object());
  static ToolResult cancelled(QString summary, Json data = Json::object());

  static constexpr int kMaxModelChars = 12000;
  // The compact JSON the model receives, at most `maxChars` UTF-16 units: the whole result when
  // it fits, else a preview of it, else a clipped summary. Throws std::invalid_argument when even
  // {"status": …} does not fit.
  QString toModelJson(int maxChars = kMaxModelChars) const;
};

// The text clipped to m UTF-16 units, the last of them "…" when it had to be cut.
QString clipToolText(const QString& text, int m);

// An expected, user-facing failure of a tool; its message becomes the result's summary.
class ToolStateError : public ErrorOf<ToolStateError> {
public:
  explicit ToolStateError(QString message) : ErrorOf(std::move(message), ErrorKind::state) {}
};

enum class ToolEffectKind { read, updateLayer, removeLayer, writeFile, overwriteFile };
enum class ToolRiskLevel { none, medium, high };

struct ToolTargetSummary {
  QString kind;
  std::optional<QString> id;
  std::optional<QString> name;
  std::optional<QString> path;
  std::optional<int> count;
};

// A sandbox permission a file tool's call will need; the tool itself enforces it when it runs.
struct RequiredPathGrant {
  QString path;
  PathPermission permission = PathPermission::readFile;

  // The grant on the path the system would open (links resolved), which the approval card shows;
  // the normalised path when that cannot be told.
  static RequiredPathGrant of(const QString& path, PathPermission permission);
};

struct ToolPreflight {
  Json args = Json::object();
  ToolEffectKind effectKind = ToolEffectKind::read;
  ToolRiskLevel risk = ToolRiskLevel::none;
  QString summary;
  std::optional<ToolTargetSummary> target;
  QStringList details;
  bool requiresApproval = false;
  QList<RequiredPathGrant> requiredPathGrants;
};

struct LlmToolSpec {
  QString name;
  QString description;
  Json parameters = Json::object();
  // {"type":"function","function":{"name","description","parameters"}}
  Json toJson() const;
};

// One clarifying question put to the user on a card of the chat panel: the trimmed question,
// at most four distinct trimmed options in the order given, and whether a free answer may be
// typed.
struct AskUserRequest {
  QString question;
  QStringList options;
  bool allowCustomAnswer = true;
};

// Completes with the user's answer, or with nothing when the question was skipped, the run was
// stopped or the panel is gone.
using AskUserCallback = std::function<QFuture<std::optional<QString>>(const AskUserRequest&)>;

// The context of one preflight or execution.
struct ToolContext {
  AgentMapBridge* bridge = nullptr;
  CompositeGeocoder* geocoder = nullptr;  // the runner's place search
  std::function<void(const QString&)> onProgress;
  std::function<QFuture<bool>()> requireExportPermission;
  std::shared_ptr<AgentSessionState> session;
  AskUserCallback askUser;
  AgentCancellationToken cancellationToken;
  // The path grants of this one call's verdict that the user approved on its card; empty unless
  // the call asked for approval and got it.
  QList<RequiredPathGrant> approvedPathGrants;

  // The open map; ToolStateError "当前没有打开的地图，无法执行该操作。" without one.
  AgentMapBridge& requireBridge() const;
  // Passes the line on unless cancellation was requested or nobody listens.
  void progress(const QString& line) const;
  // Nothing when exporting is allowed, else "登录后可导出文件。".
  QFuture<std::optional<QString>> exportDeniedReason() const;
  void mergeCodebook(const ProjectCodebook& codebook) const;
  void throwIfCancellationRequested() const { cancellationToken.throwIfCancellationRequested(); }
  // The checked canonical path (links resolved) that the tool must hand on instead of the one it
  // was given; ToolStateError "路径尚未获得所需授权：" + the path as given when the sandbox
  // refuses it for this conversation and the user did not approve it for this call.
  QString requirePathPermission(const QString& path, PathPermission permission) const;
};

class AgentTool {
public:
  virtual ~AgentTool() = default;
  virtual QString name() const = 0;
  virtual QString description() const = 0;
  // The arguments' JSON schema; a tool without arguments: {"type":"object","properties":{}}.
  virtual Json parameters() const;
  virtual bool destructive() const { return false; }
  virtual bool destructiveFor(const Json& args) const {
    (void)args;
    return destructive();
  }
  // The verdict before a call, without changing anything: the policy table's for the tools that
  // change map data or write files, else the plain one. Fails when the arguments cannot be judged.
  virtual QFuture<ToolPreflight> preflight(const Json& args, const ToolContext& context) const;
  // Runs the call with the preflight's normalised arguments. Only the registry calls it.
  virtual QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const = 0;
  LlmToolSpec toSpec() const { return {name(), description(), parameters()}; }

  // The verdict of a tool without a policy of its own: reading, or for destructive calls a
  // high-risk change that needs approval.
  ToolPreflight plainPreflight(const Json& args) const;
};

}  // namespace terrakit
