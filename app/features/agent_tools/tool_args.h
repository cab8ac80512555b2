#pragma once
// What the map tools share: defensive readers of the model's arguments, the colour names and
// notations several tools accept, the lookup of a layer in a snapshot and the standard texts of
// their failures.
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"
#include "core/async/coro_task.h"
#include "core/error.h"
#include "core/json.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <initializer_list>
#include <optional>

namespace terrakit {

// An argument of another type than the tool declares; the registry reports it as a tool error.
class ToolArgumentError : public ErrorOf<ToolArgumentError> {
public:
  explicit ToolArgumentError(QString message)
      : ErrorOf(std::move(message), ErrorKind::invalidInput) {}
};

namespace tool_args {

// A text argument: none when the key is absent or null; another type throws ToolArgumentError.
std::optional<QString> optionalText(const Json& args, const char* key);
// A text argument where an id is expected: absent becomes the empty text.
QString text(const Json& args, const char* key);
// A numeric argument: none when absent or null; another type throws ToolArgumentError.
std::optional<double> optionalNumber(const Json& args, const char* key);
// An integer argument, truncated toward zero and clamped to the int range; `fallback` when
// absent.
int integer(const Json& args, const char* key, int fallback);
// A real boolean, else none (the tool decides what a non-boolean means).
std::optional<bool> strictBool(const Json& args, const char* key);
// Feature indices: numbers truncated to integers, other entries skipped, duplicates kept.
QList<int> indexList(const Json& args, const char* key);

// What a write card shows of a text: "大小：1,234 字节，共 40 行", "内容（前 5 行）：" and the
// first lines (each cut at 80 characters, marked "│ "), "……" when more follow.
QStringList contentPreviewLines(const QString& content, int maxLines = 5);

// A path argument in the sandbox's canonical text; empty when blank or unusable.
QString pathArg(const Json& args, const char* key);
// The verdict of a tool that only reads the file its "path" names: the path normalised, a read
// without approval that needs the read grant of that file.
ToolPreflight readPathPreflight(const Json& args, const QString& summary);
// The "path" of such a tool checked before reading: the path as given, the checked canonical
// path to read instead, and the failure to answer with when it is empty ("未提供路径。") or
// names no file or folder ("文件不存在：" + path). The sandbox's refusal raises, as
// ToolContext::requirePathPermission does.
struct ReadPathCheck {
  QString path;
  QString checked;
  std::optional<ToolResult> failure;
};
ReadPathCheck checkReadPath(const Json& args, const ToolContext& context);
// A path to save to as the model gave it: trimmed, `suffix` (".png") added unless it already
// ends so in any case, then normalised; empty when blank.
QString savePathWithSuffix(const QString& given, const QString& suffix);
// True when writing the file `path` (normalised; empty for none) would replace an existing
// one: what makes a call of a tool that saves a file destructive.
bool overwritesFile(const QString& path);
// The verdict of a tool that saves one file, `path` (normalised) under its `key` argument, with
// `permission` (createFile or overwriteFile): an overwrite is a high-risk change, a new file a
// medium one, each with its summary; the file is the target, named `shownPath` on the approval
// card, and the grant to write it is required. Whether approval is asked is the caller's.
ToolPreflight writeFilePreflight(const Json& args, const char* key, const QString& path,
                                 PathPermission permission, const QString& shownPath,
                                 const QString& overwriteSummary, const QString& newSummary);

// A tool's answer already at hand.
QFuture<ToolResult> ready(ToolResult result);
// Runs a coroutine tool call on the UI thread's event loop; its exception fails the future, as
// a throwing execute() would.
QFuture<ToolResult> startCall(Task<ToolResult> call);

// A vector layer's field names and its records, one per feature in feature order.
struct LayerTable {
  QStringList fields;
  QList<AttrMap> rows;
};
// The layer's table once the map has read every record it had not read yet (a big layer opens
// without them); none for an id that names no vector layer.
Task<std::optional<LayerTable>> readLayerTable(AgentMapBridge* map, QString layerId);
// Pieces of the JSON schema of a tool's parameters: a property of a type, a text property
// limited to `values`, and the object of the properties with its required names.
Json property(const char* type, const char* description);
Json enumProperty(std::initializer_list<const char*> values, const char* description);
Json schema(Json properties, std::initializer_list<const char*> required);

}  // namespace tool_args

namespace map_state_tools {

// The colour of one of the 20 colour names (trimmed, lower-cased), else none. 0xAARRGGBB.
std::optional<quint32> _namedColorArgb(const QString& text);
// A colour name, or #RGB, #RRGGBB, #AARRGGBB with or without "#".
std::optional<quint32> _parseHexColor(const QString& text);
// The layer of the snapshot with exactly this id (first match).
const LayerSummary* _layerById(const MapSnapshot& snapshot, const QString& id);

}  // namespace map_state_tools

namespace basemap_tools {

// #RGB, #RRGGBB, #AARRGGBB with or without "#"; no colour names.
std::optional<quint32> _parseHexColor(const QString& text);
// "#RRGGBB" of the low 24 bits, upper case, alpha dropped.
QString _rgbHexFromArgb(quint32 argb);
// Equal after trimming and upper-casing.
bool _sameHex(const QString& a, const QString& b);

}  // namespace basemap_tools

namespace label_tools {

// The hexadecimal forms of basemap_tools::_parseHexColor; none for none.
std::optional<quint32> _parseHexArgb(const std::optional<QString>& text);

}  // namespace label_tools

// The failure texts the map tools share.
namespace tool_texts {

// "当前没有打开的地图，无法执行该操作。" is ToolContext::requireBridge's.
QString layerNotFound(const QString& id);
QString vectorLayerNotFound(const QString& id);
QString labelVectorLayerNotFound(const QString& id);
QString baseMapNotFound(const QString& name);
QString schemeNotFound(const QString& name);
// "字段不存在：a, b。可用字段：x, y"
QString fieldsMissing(const QStringList& missing, const QStringList& available);
QString layerBeingEdited();
// "已发起" + operation + "，但未能确认" + state + "。"
QString unverified(const QString& operation, const QString& state);

}  // namespace tool_texts

}  // namespace terrakit
