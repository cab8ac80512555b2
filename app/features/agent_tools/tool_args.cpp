/*
 * Turns a tool call's JSON arguments into checked C++ values and builds the verdicts, file checks
 * and answer texts that tools return. The argument readers treat a missing or null key as absent;
 * some throw ToolArgumentError on a wrong type, while strictBool and indexList quietly drop what
 * they cannot use. Path arguments are normalised before a preflight turns them into a grant or
 * checkReadPath tests them, so both stages work on the same text. Coroutine calls become futures
 * through startCall, which routes a result or an exception to one Completer. Nothing here keeps
 * mutable state between calls.
 */
#include "features/agent_tools/tool_args.h"

#include "core/agent/agent_fs_config.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrakit {

namespace {

QString wrongType(const char* key, const char* expected) {
  return QStringLiteral("参数 %1 必须是%2。")
      .arg(QString::fromLatin1(key), QString::fromUtf8(expected));
}

// NaN must be caught first: its comparisons are all false, so it would reach the cast, which is
// undefined for it. Infinities and huge values end at the int limits: -2.7 gives -2, 1e12 gives
// the largest int.
int truncatedInt(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(t);
}

int clampedInt(qint64 v) {
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return int(v);
}

// Needed before toUInt, which in base 16 also takes a "0x" prefix, so "0x1234AB" would otherwise
// pass as eight digits. An empty text returns true; the caller's length test excludes it.
bool isHexDigits(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    if (!hex) return false;
  }
  return true;
}

// #RGB, #RRGGBB or #AARRGGBB after trimming, one leading "#" optional.
std::optional<quint32> parseHexForms(const QString& trimmed) {
  QString hex = trimmed.startsWith(u'#') ? trimmed.mid(1) : trimmed;
  // The short form doubles each digit and then falls through to the six-digit step, which adds
  // opaque alpha: "#F80" becomes "FF8800", then "FFFF8800". Eight digits keep their own alpha, and
  // any other length is refused.
  if (hex.size() == 3) {
    QString doubled;
    for (QChar c : hex) doubled += QString(2, c);
    hex = doubled;
  }
  if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
  if (hex.size() != 8 || !isHexDigits(hex)) return std::nullopt;
  bool ok = false;
  const quint32 value = hex.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

namespace tool_args {

QString pathArg(const Json& args, const char* key) {
  return AgentFsConfig::normalizePath(jsonText(args, key).value_or(QString()).trimmed());
}

ReadPathCheck checkReadPath(const Json& args, const ToolContext& context) {
  ReadPathCheck c;
  c.path = pathArg(args, "path");
  if (c.path.isEmpty()) {
    c.failure = ToolResult::failure(QStringLiteral("未提供路径。"));
    return c;
  }
  // The sandbox is asked before the disk, so a refused path raises without revealing whether the
  // file exists. The test below uses the checked path, while the message shows the normalised one.
  c.checked = context.requirePathPermission(c.path, PathPermission::readFile);
  const QFileInfo info(c.checked);
  // A folder passes too, so a caller that needs a regular file must test for that itself.
  // `checked` is already filled when this failure is set, so look at `failure` first.
  if (!info.isFile() && !info.isDir())
    c.failure = ToolResult::failure(QStringLiteral("文件不存在：") + c.path);
  return c;
}

ToolPreflight readPathPreflight(const Json& args, const QString& summary) {
  ToolPreflight p;
  // Arguments that are not an object are replaced by an empty one, because assigning a string key
  // on, say, a JSON array throws.
  p.args = args.is_object() ? args : Json::object();
  const QString path = pathArg(args, "path");
  // The normalised path is written back, so the arguments in the verdict name the same path as the
  // grant requested below.
  p.args["path"] = toStd(path);
  p.effectKind = ToolEffectKind::read;
  p.risk = ToolRiskLevel::none;
  p.summary = summary;
  p.requiresApproval = false;
  p.requiredPathGrants << RequiredPathGrant::of(path, PathPermission::readFile);
  return p;
}

QString savePathWithSuffix(const QString& given, const QString& suffix) {
  QString path = given.trimmed();
  // Blank must return before the suffix is added, otherwise no path at all would turn into a file
  // called ".png".
  if (path.isEmpty()) return path;
  if (!path.endsWith(suffix, Qt::CaseInsensitive)) path += suffix;
  return AgentFsConfig::normalizePath(path);
}

bool overwritesFile(const QString& path) {
  return !path.isEmpty() &&
         AgentFsConfig::permissionForWrite(path) == PathPermission::overwriteFile;
}

QStringList contentPreviewLines(const QString& content, int maxLines) {
  constexpr int kWidth = 80;
  const qsizetype bytes = content.toUtf8().size();
  QStringList lines = content.split(QLatin1Char('\n'));
  // A final newline ends the last line rather than starting another: "a\nb\n" splits into three
  // pieces and counts as 2 lines. Only one empty piece is dropped, so "a\n\n" also counts 2. Empty
  // content splits into one empty piece and ends up with none.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  QStringList out;
  out << QStringLiteral("大小：%1 字节，共 %2 行")
             .arg(QLocale::c().toString(bytes))
             .arg(lines.size());
  if (lines.isEmpty()) {
    out << QStringLiteral("内容：（空）");
    return out;
  }
  out << QStringLiteral("内容（前 %1 行）：").arg(std::min<qsizetype>(maxLines, lines.size()));
  for (qsizetype i = 0; i < lines.size() && i < maxLines; ++i) {
    QString line = lines[i];
    // The carriage return of a CRLF ending goes before the width is measured, so it neither uses
    // up one of the 80 places nor reaches the card.
    line.remove(QLatin1Char('\r'));
    if (line.size() > kWidth) line = line.left(kWidth) + QStringLiteral("…");
    out << QStringLiteral("│ ") + line;
  }
  if (lines.size() > maxLines) out << QStringLiteral("……");
  return out;
}

ToolPreflight writeFilePreflight(const Json& args, const char* key, const QString& path,
                                 PathPermission permission, const QString& shownPath,
                                 const QString& overwriteSummary, const QString& newSummary) {
  // Any permission other than overwriteFile is presented as a new file with medium risk, so the
  // caller has to determine beforehand whether the target exists.
  const bool overwrite = permission == PathPermission::overwriteFile;
  ToolPreflight p;
  p.args = args.is_object() ? args : Json::object();
  p.args[key] = toStd(path);
  p.effectKind = overwrite ? ToolEffectKind::overwriteFile : ToolEffectKind::writeFile;
  p.risk = overwrite ? ToolRiskLevel::high : ToolRiskLevel::medium;
  p.summary = overwrite ? overwriteSummary : newSummary;
  ToolTargetSummary target;
  target.kind = QStringLiteral("file");
  // `shownPath` is for display only; the arguments and the grant carry `path`, the one that will
  // really be written.
  target.path = shownPath;
  p.target = target;
  p.requiredPathGrants << RequiredPathGrant::of(path, permission);
  return p;
}

QFuture<ToolResult> ready(ToolResult result) {
  return QtFuture::makeReadyFuture(std::move(result));
}

namespace {
// Both parameters are taken by value so that the coroutine frame owns them after startCall has
// returned. If the awaited call throws, complete() is skipped and the exception leaves this
// coroutine.
Task<void> deliver(Task<ToolResult> call, Completer<ToolResult> done) {
  done.complete(co_await std::move(call));
}
}  // namespace

QFuture<ToolResult> startCall(Task<ToolResult> call) {
  Completer<ToolResult> done;
  // Success is reported inside deliver and failure in this callback, so a null `error` needs no
  // action. The callback holds its own copy of the Completer because the local one is gone by the
  // time a suspended call ends.
  startDetached(deliver(std::move(call), done), [done](std::exception_ptr error) {
    if (error) done.fail(error);
  });
  return done.future();
}

// The id is taken by value because a reference could dangle across the suspension. `map` is a bare
// pointer used again after the wait, so it must outlive the call.
Task<std::optional<LayerTable>> readLayerTable(AgentMapBridge* map, QString layerId) {
  auto reading = untilFinished(map->readLayerAttributes(layerId));
  co_await std::move(reading);
  // Fields and rows are fetched only after the wait, when the records have been read; if either is
  // missing the answer is none, never half a table.
  std::optional<QStringList> fields = map->layerFields(layerId);
  std::optional<QList<AttrMap>> rows = map->layerAttributes(layerId);
  if (!fields || !rows) co_return std::nullopt;
  co_return LayerTable{std::move(*fields), std::move(*rows)};
}

Json property(const char* type, const char* description) {
  return Json{{"type", type}, {"description", description}};
}

Json enumProperty(std::initializer_list<const char*> values, const char* description) {
  Json list = Json::array();
  for (const char* v : values) list.push_back(v);
  return Json{{"type", "string"}, {"enum", std::move(list)}, {"description", description}};
}

// Starting from Json::array() keeps "required" an empty list, not null, when no name is given.
// Adding names one by one also avoids brace initialisation, where nested pairs of strings can be
// read as an object.
Json schema(Json properties, std::initializer_list<const char*> required) {
  Json list = Json::array();
  for (const char* r : required) list.push_back(r);
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", list}};
}

// An empty string counts as present and is returned as such, so callers can tell "" from an absent
// key here, which text() does not allow.
std::optional<QString> optionalText(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ToolArgumentError(wrongType(key, "文本"));
  return fromStd(it->get<std::string>());
}

QString text(const Json& args, const char* key) {
  return optionalText(args, key).value_or(QString());
}

std::optional<double> optionalNumber(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw ToolArgumentError(wrongType(key, "数字"));
  return it->get<double>();
}

int integer(const Json& args, const char* key, int fallback) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return fallback;
  // Unsigned must be tested first, since is_number_integer() is true for it as well:
  // 18446744073709551615 read as a signed value would become -1 instead of the largest int.
  if (it->is_number_unsigned())
    return quint64(std::numeric_limits<int>::max()) < it->get<quint64>()
               ? std::numeric_limits<int>::max()
               : int(it->get<quint64>());
  if (it->is_number_integer()) return clampedInt(it->get<qint64>());
  if (it->is_number()) return truncatedInt(it->get<double>());
  throw ToolArgumentError(wrongType(key, "数字"));
}

// Never throws: 1, "true" and a missing key all give none, so a caller cannot tell them apart.
std::optional<bool> strictBool(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// For example [2, 2.9, "3", -1] gives 2, 2, -1. Negative values are kept, so callers must check
// the range against the layer. An argument that is no array gives the same empty list as an empty
// array.
QList<int> indexList(const Json& args, const char* key) {
  QList<int> out;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_array()) return out;
  for (const Json& item : *it) {
    if (item.is_number_unsigned()) {
      out << clampedInt(item.get<quint64>() > quint64(std::numeric_limits<qint64>::max())
                            ? std::numeric_limits<qint64>::max()
                            : qint64(item.get<quint64>()));
    } else if (item.is_number_integer()) {
      out << clampedInt(item.get<qint64>());
    } else if (item.is_number_float()) {
      const double d = item.get<double>();
      // Non-finite numbers are skipped here because truncatedInt would turn NaN into 0, which is a
      // valid feature index.
      if (std::isfinite(d)) out << truncatedInt(d);
    }
  }
  return out;
}

}  // namespace tool_args

namespace map_state_tools {

std::optional<quint32> _namedColorArgb(const QString& text) {
  struct Named {
    const char* key;
    quint32 argb;
  };
  static const Named kNames[] = {
      {"灰色", 0xFF808080}, {"灰", 0xFF808080}, {"gray", 0xFF808080}, {"grey", 0xFF808080},
      {"红色", 0xFFFF0000}, {"红", 0xFFFF0000}, {"蓝色", 0xFF2563EB}, {"蓝", 0xFF2563EB},
      {"绿色", 0xFF16A34A}, {"绿", 0xFF16A34A}, {"黄色", 0xFFEAB308}, {"黄", 0xFFEAB308},
      {"橙色", 0xFFF97316}, {"橙", 0xFFF97316}, {"紫色", 0xFF9333EA}, {"紫", 0xFF9333EA},
      {"黑色", 0xFF111827}, {"黑", 0xFF111827}, {"白色", 0xFFFFFFFF}, {"白", 0xFFFFFFFF},
  };
  // Lower-casing matters only for "gray" and "grey", the sole Latin names in the table. Each entry
  // has full alpha.
  const QString key = text.trimmed().toLower();
  for (const Named& n : kNames)
    if (key == QString::fromUtf8(n.key)) return n.argb;
  return std::nullopt;
}

// Trimming happens here because parseHexForms counts characters, and a stray space would make the
// length wrong.
std::optional<quint32> _parseHexColor(const QString& text) {
  const QString trimmed = text.trimmed();
  if (auto named = _namedColorArgb(trimmed)) return named;
  return parseHexForms(trimmed);
}

// The pointer leads into `snapshot.layers`, so it is valid only while that snapshot lives
// unchanged; do not pass a temporary and keep the result. Null means no such layer.
const LayerSummary* _layerById(const MapSnapshot& snapshot, const QString& id) {
  for (const LayerSummary& layer : snapshot.layers)
    if (layer.id == id) return &layer;
  return nullptr;
}

}  // namespace map_state_tools

namespace basemap_tools {

std::optional<quint32> _parseHexColor(const QString& text) { return parseHexForms(text.trimmed()); }

QString _rgbHexFromArgb(quint32 argb) {
  // Padding to six digits keeps leading zeros: 0xFF00000A gives "#00000A", not "#A".
  return u'#' + QStringLiteral("%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

// Compares text, not colours: "#ff0000" equals "#FF0000", but "#F00" and "FF0000" do not. Pass
// both in the _rgbHexFromArgb form to compare by value.
bool _sameHex(const QString& a, const QString& b) {
  return a.trimmed().toUpper() == b.trimmed().toUpper();
}

}  // namespace basemap_tools

namespace label_tools {

// An absent text and an unreadable one both give none; a caller that must report a bad colour has
// to check first whether text was given.
std::optional<quint32> _parseHexArgb(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return basemap_tools::_parseHexColor(*text);
}

}  // namespace label_tools

namespace tool_texts {

// These texts are joined with + rather than arg(), so an id or name containing "%1" appears
// unchanged.
QString layerNotFound(const QString& id) {
  return QStringLiteral("找不到 id 为 \"") + id + QStringLiteral("\" 的图层。");
}

QString vectorLayerNotFound(const QString& id) {
  return QStringLiteral("找不到 id 为 \"") + id + QStringLiteral("\" 的矢量图层。");
}

QString labelVectorLayerNotFound(const QString& id) {
  return QStringLiteral("找不到矢量图层 \"") + id + QStringLiteral("\"。");
}

QString baseMapNotFound(const QString& name) {
  return QStringLiteral("找不到名为「") + name + QStringLiteral("」的底图源。");
}

QString schemeNotFound(const QString& name) {
  return QStringLiteral("找不到名为「") + name + QStringLiteral("」的方案。");
}

QString fieldsMissing(const QStringList& missing, const QStringList& available) {
  return QStringLiteral("字段不存在：") + missing.join(QStringLiteral(", ")) +
         QStringLiteral("。可用字段：") + available.join(QStringLiteral(", "));
}

QString layerBeingEdited() {
  return QStringLiteral("该图层正在编辑中，请先应用或放弃当前编辑后再操作。");
}

QString unverified(const QString& operation, const QString& state) {
  return QStringLiteral("已发起") + operation + QStringLiteral("，但未能确认") + state +
         QStringLiteral("。");
}

}  // namespace tool_texts

}  // namespace terrakit
