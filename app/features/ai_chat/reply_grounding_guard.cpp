/*
 * Compares what a chat reply claims to have done with the tools that succeeded, and replaces the
 * reply when the two do not fit. guardUngroundedActionReply is the entry: it strips progress
 * lines, decides from the user's text whether a map action was asked for, and returns the reply, a
 * summary built from tool results, or a fixed correction. The claim tests are keyword patterns
 * shared through patterns() and run on text without whitespace. The tests for state questions and
 * boundary follow-ups expect text already squeezed, while the other wording tests squeeze it
 * themselves.
 */
#include "features/ai_chat/reply_grounding_guard.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace terrakit {

namespace {

// The blanks and line ends that count as white space in every test: ASCII blanks, no-break
// spaces, the Unicode space separators, line and paragraph separators, the ideographic space
// U+3000 and the byte-order mark.
bool isBlank(QChar c) {
  switch (c.unicode()) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
  }
}

// Compiled once. Without the Unicode-properties option, \b and \w stay ASCII.
struct Patterns {
  // Searched anywhere in the user's text, so one verb is enough to make it a request unless
  // _looksLikeMapStateQuestion applies.
  QRegularExpression actionVerb{QStringLiteral(
      "打开|开启|关闭|叠加|显示|隐藏|加载|筛选|着色|定位|导出|清除|删除|移除|放大|缩放|设置|统计|"
      "检查|修复|切换|移动|移到|跳到|跳转|前往|飞到")};
  QRegularExpression questionWord{QStringLiteral("几个|多少|哪些|哪几个|有没有|是否|吗|么|\\?|？")};
  QRegularExpression stateNoun{QStringLiteral("图层|底图|文件|数据|要素|小班|选中")};
  QRegularExpression stateVerb{QStringLiteral("打开|开启|加载|显示|隐藏|可见|选中|当前")};
  QRegularExpression boundaryNoun{QStringLiteral("边界|范围|行政区|乡镇|街道")};
  QRegularExpression boundaryAsk{
      QStringLiteral("也要|也来|同样|一起|顺便|也加|再加|加上|加载|上图|叠加")};
  QRegularExpression selfDenial{
      QStringLiteral("没有实际执行地图操作|不能确认已完成|未能确认已完成|请重新发送")};
  // Progress phrases such as "正在打开" count as claims just like finished ones. The gap between
  // "正在执行" and "操作" stops at punctuation, so the two must stand in one clause.
  QRegularExpression completed{QStringLiteral(
      "已为您|已经|已将|已成功|成功(隐藏|关闭|移除|删除|打开|开启|加载|设置|筛选|定位|导出|叠加|"
      "切换)|"
      "正在(隐藏|关闭|移除|删除|打开|开启|加载|设置|筛选|定位|导出|叠加|切换|缩放|移动|操作)|"
      "正在执行[^，。；\\n]*操作|已打开|已开启|已关闭|已加载|已设置|已筛选|已定位|已导出|已删除|"
      "已移除|已叠加|已完成|已帮您|当前地图中?仅|地图中?仅|仅保留|只保留|仅显示|只显示")};
  QRegularExpression layerNoun{QStringLiteral("图层|影像|矢量|栅格|shp|tif|tiff")};
  QRegularExpression visibilityVerb{
      QStringLiteral("隐藏|关闭|移除|删除|仅保留|只保留|仅显示|只显示")};
  QRegularExpression basemapVerb{
      QStringLiteral("开启|打开|关闭|隐藏|显示|切换|叠加|置于|启用|禁用")};
  QRegularExpression viewNoun{QStringLiteral("视图|地图")};
  QRegularExpression viewVerb{QStringLiteral("定位|缩放|居中|飞到|范围|全图")};
  QRegularExpression openVerb{QStringLiteral("打开|加载|导入")};
  QRegularExpression openNoun{QStringLiteral("文件|图层|shp|tif|tiff|geojson|gpkg|kml")};
  QRegularExpression lingeringVerb{QStringLiteral(
      "执行|操作|关闭|隐藏|移除|删除|打开|开启|加载|设置|筛选|定位|导出|叠加|切换|缩放|移动")};
  // The squeezed line holds no line end, so the end of the subject is the only place left.
  QRegularExpression trailingStop{QStringLiteral("[。.!！…]+$")};
  // Takes three line ends or more with only blanks between them: "a\n\n\nb" becomes "a\n\nb",
  // while a single empty line stays.
  QRegularExpression blankLines{QStringLiteral("\\n[ \\t]*\\n[ \\t]*\\n+")};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool has(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

// A tool missing from this set and from informationTools still backs claims of no special kind,
// but its success does not let a summary replace a denial.
const QSet<QString>& actionTools() {
  static const QSet<QString> names{"show_only_layer",
                                   "set_layer_style",
                                   "remove_layer",
                                   "set_basemap",
                                   "reorder_basemap",
                                   "set_map_background",
                                   "zoom_to",
                                   "locate_place",
                                   "fit_all",
                                   "open_file",
                                   "open_recent_file",
                                   "sql_to_layer",
                                   "import_coordinate_table",
                                   "set_active_layer",
                                   "highlight_features",
                                   "select_features",
                                   "clear_selection",
                                   "filter_features",
                                   "clear_filter",
                                   "classify_render",
                                   "clear_classification",
                                   "set_feature_colors",
                                   "set_layer_label",
                                   "clear_layer_label",
                                   "add_marker",
                                   "update_marker",
                                   "remove_marker",
                                   "clear_markers",
                                   "rename_layer",
                                   "duplicate_layer",
                                   "batch_rename_layers",
                                   "set_raster_display",
                                   "build_raster_overviews",
                                   "generate_hillshade"};
  return names;
}

const QSet<QString>& informationTools() {
  static const QSet<QString> names{"list_recent_files", "scan_gis_files"};
  return names;
}

bool anyIn(const QStringList& names, const QSet<QString>& set) {
  for (const QString& name : names) {
    if (set.contains(name)) return true;
  }
  return false;
}

// A JSON value as text: strings as they are, numbers and truth values as written, null empty.
QString valueText(const Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return fromStd(value->get<std::string>());
  return fromStd(value->dump());
}

// Fractions are cut off toward zero: 3.7 and "3.7" both give 3. Text that is no number gives
// nothing, so the caller can number the item itself.
std::optional<long long> valueInteger(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) return static_cast<long long>(value->get<double>());
  if (value->is_string()) {
    bool ok = false;
    const double d = _trimWhitespace(fromStd(value->get<std::string>())).toDouble(&ok);
    if (ok) return static_cast<long long>(d);
  }
  return std::nullopt;
}

}  // namespace

// Removes whitespace inside the text too, since a pattern such as "图层" would miss "图 层".
QString _squeezeWhitespace(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (!isBlank(c)) out.append(c);
  }
  return out;
}

QString _trimWhitespace(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text.at(begin))) ++begin;
  while (end > begin && isBlank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// Needs all three kinds of word. "打开了几个图层" has them and is a question although it contains an
// action verb; "打开图层" lacks a question word and is not.
bool _looksLikeMapStateQuestion(const QString& squeezed) {
  const Patterns& p = patterns();
  return has(p.questionWord, squeezed) && has(p.stateNoun, squeezed) && has(p.stateVerb, squeezed);
}

// Catches follow-ups that hold no action verb, such as "乡镇边界也要".
bool _looksLikeBoundaryLoadFollowUp(const QString& squeezed) {
  const Patterns& p = patterns();
  return has(p.boundaryNoun, squeezed) && has(p.boundaryAsk, squeezed);
}

bool _looksLikeMapActionRequest(const QString& userText) {
  const QString squeezed = _squeezeWhitespace(userText);
  if (_looksLikeMapStateQuestion(squeezed)) return false;
  return _looksLikeBoundaryLoadFollowUp(squeezed) || has(patterns().actionVerb, squeezed);
}

bool _looksLikeActionSelfDenial(const QString& reply) {
  return has(patterns().selfDenial, _squeezeWhitespace(reply));
}

bool _claimsCompletedAction(const QString& text) {
  return has(patterns().completed, _squeezeWhitespace(text));
}

// Noun and verb may stand anywhere in the text and in either order, so this is a broad test;
// _hasSuccessfulGroundingForReply asks it first.
bool _claimsLayerVisibilityOrRemoval(const QString& text) {
  const QString s = _squeezeWhitespace(text);
  return has(patterns().layerNoun, s) && has(patterns().visibilityVerb, s);
}

bool _claimsBasemapChange(const QString& text) {
  const QString s = _squeezeWhitespace(text);
  return s.contains(QStringLiteral("底图")) && has(patterns().basemapVerb, s);
}

bool _claimsViewportChange(const QString& text) {
  const QString s = _squeezeWhitespace(text);
  return has(patterns().viewNoun, s) && has(patterns().viewVerb, s);
}

bool _claimsLayerOpenOrLoad(const QString& text) {
  const QString s = _squeezeWhitespace(text);
  return has(patterns().openVerb, s) && has(patterns().openNoun, s);
}

bool _hasSuccessfulActionTool(const QStringList& toolNames) {
  return anyIn(toolNames, actionTools());
}

bool _hasSuccessfulInformationTool(const QStringList& toolNames) {
  return anyIn(toolNames, informationTools());
}

// The first kind of claim that fits decides alone which tools can back it. "已隐藏图层并缩放地图" counts as
// a visibility claim, so zoom_to by itself does not back it. A claim of no listed kind is accepted
// as soon as some tool succeeded.
bool _hasSuccessfulGroundingForReply(const QString& text, const QStringList& toolNames) {
  if (toolNames.isEmpty()) return false;
  static const QSet<QString> visibility{"show_only_layer", "set_layer_style", "remove_layer"};
  static const QSet<QString> basemap{"set_basemap", "reorder_basemap", "set_map_background"};
  static const QSet<QString> viewport{"zoom_to", "locate_place", "fit_all"};
  static const QSet<QString> open{"open_file", "open_recent_file", "sql_to_layer",
                                  "import_coordinate_table"};
  if (_claimsLayerVisibilityOrRemoval(text)) return anyIn(toolNames, visibility);
  if (_claimsBasemapChange(text)) return anyIn(toolNames, basemap);
  if (_claimsViewportChange(text)) return anyIn(toolNames, viewport);
  if (_claimsLayerOpenOrLoad(text)) return anyIn(toolNames, open);
  return true;
}

// "正在处理……" loses its closing stops and equals an entry of the list; "正在加载图层…" is caught by its
// start and its verb. A line with "正在" only further in stays, and so does an empty one, which
// keeps paragraph breaks.
bool _isLingeringOperationLine(const QString& line) {
  if (line.isEmpty()) return false;
  QString s = _squeezeWhitespace(line);
  s.remove(patterns().trailingStop);
  static const QStringList exact{"正在操作", "正在处理", "正在思考", "正在整理结果"};
  if (exact.contains(s)) return true;
  return s.startsWith(QStringLiteral("正在")) && has(patterns().lingeringVerb, s);
}

// The trimmed line is used only for the test, so lines inside the text keep their indentation.
// Removed lines can leave runs of empty ones, which are then reduced.
QString _stripLingeringOperationWording(const QString& text) {
  QStringList kept;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (!_isLingeringOperationLine(_trimWhitespace(line))) kept.append(line);
  }
  QString joined = kept.join(QLatin1Char('\n'));
  joined.replace(patterns().blankLines, QStringLiteral("\n\n"));
  return _trimWhitespace(joined);
}

std::optional<Json> _tryDecodeJsonObject(const QString& text) {
  // Keys of a decoded JSON object are always text, so an object comes back as it is.
  Json value = Json::parse(toStd(text), nullptr, false);
  // Parsing runs with exceptions off, so broken text comes back as a discarded value.
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The first memory that yields at least one usable file wins. Only its first ten entries are
// looked at, and those without a path are not made up for by later ones.
std::optional<QString> _friendlyFileCandidatesSummary(const QStringList& memories) {
  for (const QString& memory : memories) {
    const std::optional<Json> object = _tryDecodeJsonObject(memory);
    if (!object || jsonText(*object, "type") != QStringLiteral("file_candidates")) continue;
    const Json* files = jsonField(*object, "files");
    if (!files || !files->is_array() || files->empty()) continue;
    QStringList lines{QStringLiteral("最近打开记录：")};
    const std::size_t count = std::min<std::size_t>(files->size(), 10);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& file = (*files)[i];
      if (!file.is_object()) continue;
      const QString path = _trimWhitespace(valueText(jsonField(file, "path")));
      if (path.isEmpty()) continue;
      // lines already holds the heading, so its size is the next number: 1 for the first file.
      const long long number =
          valueInteger(jsonField(file, "index")).value_or(static_cast<long long>(lines.size()));
      QString name = _trimWhitespace(valueText(jsonField(file, "name")));
      if (name.isEmpty()) {
        // The last component, whichever separator the path uses.
        QString normalized = path;
        normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
        name = QFileInfo(normalized).fileName();
        if (name.isEmpty()) name = path;
      }
      const QString kind = _trimWhitespace(valueText(jsonField(file, "kind")));
      const QString kindPart = kind.isEmpty() ? QString() : QStringLiteral("（%1）").arg(kind);
      // The three texts go in through one arg() call, so a "%3" inside a file name is not replaced
      // in turn.
      lines.append(QStringLiteral("%1. %2%3\n   %4").arg(number).arg(name, kindPart, path));
    }
    if (lines.size() > 1) return lines.join(QLatin1Char('\n'));
  }
  return std::nullopt;
}

// A file list takes the place of the summaries. Five summaries give the heading, three bullets and
// a line for the other 2; blank ones are dropped before counting.
QString _friendlySuccessfulToolSummary(const QStringList& summaries, const QStringList& memories) {
  if (std::optional<QString> files = _friendlyFileCandidatesSummary(memories)) return *files;
  QStringList done;
  for (const QString& summary : summaries) {
    const QString trimmed = _trimWhitespace(summary);
    if (!trimmed.isEmpty()) done.append(trimmed);
  }
  if (done.isEmpty()) return QStringLiteral("操作已完成。");
  if (done.size() == 1) return done.first();
  QStringList lines{QStringLiteral("已完成以下操作：")};
  for (qsizetype i = 0; i < std::min<qsizetype>(done.size(), 3); ++i) {
    lines.append(QStringLiteral("• ") + done.at(i));
  }
  if (done.size() > 3) {
    lines.append(QStringLiteral("• 其余 %1 项操作也已完成。").arg(done.size() - 3));
  }
  return lines.join(QLatin1Char('\n'));
}

// The order of the tests matters: a denial or an emptied reply gives way to the summary if a tool
// of either set succeeded, and only then are claims checked. Example: the user asks "打开图层", the
// reply is "正在打开图层…" and no tool succeeded. The line is stripped, changed is true, nothing backs
// it, and the correction is returned.
QString guardUngroundedActionReply(const QString& reply, const QStringList& successfulTools,
                                   const QString& userText,
                                   const QStringList& successfulToolSummaries,
                                   const QStringList& successfulToolMemories) {
  const QString stripped = _stripLingeringOperationWording(reply);
  // Both sides are trimmed, so blanks at the ends alone do not count as a change.
  const bool changed = stripped != _trimWhitespace(reply);
  const auto friendly = [&] {
    return _friendlySuccessfulToolSummary(successfulToolSummaries, successfulToolMemories);
  };
  // Other requests are never corrected; if stripping left nothing, the reply goes out as it came
  // rather than empty.
  if (!_looksLikeMapActionRequest(userText)) return stripped.isEmpty() ? reply : stripped;
  const bool action = _hasSuccessfulActionTool(successfulTools);
  const bool information = _hasSuccessfulInformationTool(successfulTools);
  if (_looksLikeActionSelfDenial(reply) && (action || information)) return friendly();
  if (stripped.isEmpty() && (action || information)) return friendly();
  // A stripped progress line is treated like a claim: the reply said something was under way, so
  // it still needs a tool to back it.
  if (!_claimsCompletedAction(stripped) && !changed) return stripped;
  if (!_hasSuccessfulGroundingForReply(stripped, successfulTools)) {
    return QString::fromUtf16(kUngroundedActionCorrection);
  }
  // Reached when a tool outside both sets succeeded and the whole reply was progress wording.
  if (stripped.isEmpty()) return friendly();
  return stripped;
}

}  // namespace terrakit
