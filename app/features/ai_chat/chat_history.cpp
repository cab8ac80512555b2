/*
 * Turns chat messages into the text and images the model receives, and makes the shorter texts for
 * steps, stopped replies and bubbles. buildHistory and HistoryTextMemo both skip pending messages
 * and convert the rest through historyMessage, which sends replies to assistantHistoryTextForLlm
 * and a user's pictures to historyImage. A memory line can enter a history text just through a
 * step's memory field, because content, labels and summaries pass withoutMemoryLines first;
 * shownAssistantText uses the same filter for the bubble. The one state that changes between calls
 * is the memo's list of seen messages, guarded by its mutex.
 */
#include "features/ai_chat/chat_history.h"

#include "core/agent/agent_tool.h"
#include "core/agent/file_candidates.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QSet>

namespace terrakit {

namespace {

// Steps past this count are not described, just counted in one closing line.
constexpr int kMaxHistorySteps = 15;
// Counts the text before the ellipsis: cut() adds the "…" on top, so a shortened summary has 221
// units.
constexpr int kMaxSummaryChars = 220;
// Unlike the summary limit, this one includes the ellipsis.
constexpr int kMaxArtifactChars = 500;
constexpr int kMaxArtifacts = 12;
constexpr int kMaxArgChars = 300;

// Stands without the blank that ends kAgentMemoryPrefix, so a line counts as a memory line whether
// or not a blank follows the colon.
const QString kMemoryMarker = QStringLiteral("AGENT_MEMORY_JSON:");

// Built on the first call and shared afterwards, so callers may keep the reference. A label need
// not be unique: open_file and open_with_default read the same.
const QHash<QString, QString>& labels() {
  static const QHash<QString, QString> table = {
      {QStringLiteral("ask_user"), QStringLiteral("向你确认信息")},
      {QStringLiteral("read_workflow"), QStringLiteral("查阅作业流程")},
      {QStringLiteral("list_layers"), QStringLiteral("列出图层")},
      {QStringLiteral("get_layer_info"), QStringLiteral("查询图层详情")},
      {QStringLiteral("get_viewport"), QStringLiteral("获取视口")},
      {QStringLiteral("get_selected_feature"), QStringLiteral("获取选中要素")},
      {QStringLiteral("open_file"), QStringLiteral("打开文件")},
      {QStringLiteral("zoom_to"), QStringLiteral("定位地图")},
      {QStringLiteral("locate_place"), QStringLiteral("地名定位")},
      {QStringLiteral("set_layer_style"), QStringLiteral("设置图层样式")},
      {QStringLiteral("show_only_layer"), QStringLiteral("只显示图层")},
      {QStringLiteral("remove_layer"), QStringLiteral("移除图层")},
      {QStringLiteral("reorder_layer"), QStringLiteral("调整图层顺序")},
      {QStringLiteral("highlight_features"), QStringLiteral("高亮要素")},
      {QStringLiteral("query_attributes"), QStringLiteral("属性查询")},
      {QStringLiteral("summarize_field"), QStringLiteral("字段统计")},
      {QStringLiteral("export_table_csv"), QStringLiteral("导出属性表")},
      {QStringLiteral("filter_features"), QStringLiteral("筛选要素")},
      {QStringLiteral("clear_filter"), QStringLiteral("清除筛选")},
      {QStringLiteral("classify_render"), QStringLiteral("分类着色")},
      {QStringLiteral("clear_classification"), QStringLiteral("清除分类着色")},
      {QStringLiteral("set_feature_colors"), QStringLiteral("要素上色")},
      {QStringLiteral("advanced_query"), QStringLiteral("高级查询")},
      {QStringLiteral("export_filtered"), QStringLiteral("导出结果")},
      {QStringLiteral("save_style_filter"), QStringLiteral("保存方案")},
      {QStringLiteral("apply_style_filter"), QStringLiteral("套用方案")},
      {QStringLiteral("list_style_filters"), QStringLiteral("列出方案")},
      {QStringLiteral("fit_all"), QStringLiteral("全图")},
      {QStringLiteral("set_map_background"), QStringLiteral("设置底色")},
      {QStringLiteral("list_basemaps"), QStringLiteral("列出底图")},
      {QStringLiteral("set_basemap"), QStringLiteral("切换底图")},
      {QStringLiteral("reorder_basemap"), QStringLiteral("底图排序")},
      {QStringLiteral("list_forestry_dicts"), QStringLiteral("查询林业字典")},
      {QStringLiteral("lookup_forestry_code"), QStringLiteral("翻译代码")},
      {QStringLiteral("search_forestry_dict"), QStringLiteral("查询代码表")},
      {QStringLiteral("lookup_field_name"), QStringLiteral("解释字段名")},
      {QStringLiteral("detect_topology"), QStringLiteral("拓扑检查")},
      {QStringLiteral("fix_topology"), QStringLiteral("拓扑修复")},
      {QStringLiteral("generate_qc_report"), QStringLiteral("生成质检报告")},
      {QStringLiteral("measure"), QStringLiteral("量算面积长度")},
      {QStringLiteral("spatial_relate"), QStringLiteral("空间关系分析")},
      {QStringLiteral("buffer"), QStringLiteral("缓冲区分析")},
      {QStringLiteral("overlay"), QStringLiteral("叠加分析")},
      {QStringLiteral("clip"), QStringLiteral("裁剪")},
      {QStringLiteral("dissolve"), QStringLiteral("融合")},
      {QStringLiteral("simplify"), QStringLiteral("优化顶点")},
      {QStringLiteral("make_valid"), QStringLiteral("修复无效几何")},
      {QStringLiteral("convert_geometry"), QStringLiteral("要素转换")},
      {QStringLiteral("spatial_join"), QStringLiteral("空间连接")},
      {QStringLiteral("select_by_location"), QStringLiteral("按位置选择")},
      {QStringLiteral("eliminate"), QStringLiteral("碎斑消除")},
      {QStringLiteral("merge_split"), QStringLiteral("合并/分割")},
      {QStringLiteral("sql_list_tables"), QStringLiteral("准备数据")},
      {QStringLiteral("sql_query"), QStringLiteral("数据分析")},
      {QStringLiteral("sql_to_layer"), QStringLiteral("生成结果图层")},
      {QStringLiteral("sql_scalar"), QStringLiteral("快速计算")},
      {QStringLiteral("sql_register_file"), QStringLiteral("准备文件数据")},
      {QStringLiteral("detect_topology_file"), QStringLiteral("后台拓扑体检")},
      {QStringLiteral("transform_crs"), QStringLiteral("坐标转换")},
      {QStringLiteral("export_layer"), QStringLiteral("导出图层")},
      {QStringLiteral("convert_vector_file"), QStringLiteral("后台文件转换")},
      {QStringLiteral("overlay_analysis"), QStringLiteral("压占分析")},
      {QStringLiteral("change_detection"), QStringLiteral("两期对比")},
      {QStringLiteral("net_area"), QStringLiteral("净面积统计")},
      {QStringLiteral("group_summary"), QStringLiteral("分组汇总")},
      {QStringLiteral("region_summary"), QStringLiteral("行政区汇总")},
      {QStringLiteral("renumber_features"), QStringLiteral("图斑编号")},
      {QStringLiteral("identify_crs_zone"), QStringLiteral("坐标系识别")},
      {QStringLiteral("import_coordinate_table"), QStringLiteral("导入坐标表")},
      {QStringLiteral("web_search"), QStringLiteral("联网搜索")},
      {QStringLiteral("fetch_web_content"), QStringLiteral("读取网页")},
      {QStringLiteral("osm_geocode"), QStringLiteral("地名查坐标")},
      {QStringLiteral("osm_reverse_geocode"), QStringLiteral("坐标查地名")},
      {QStringLiteral("osm_overpass"), QStringLiteral("开放地图查询")},
      {QStringLiteral("scan_gis_files"), QStringLiteral("扫描数据文件")},
      {QStringLiteral("peek_datasource"), QStringLiteral("预览数据信息")},
      {QStringLiteral("read_text_file"), QStringLiteral("读取文本")},
      {QStringLiteral("write_file"), QStringLiteral("写入文件")},
      {QStringLiteral("manage_files"), QStringLiteral("整理文件")},
      {QStringLiteral("reveal_in_explorer"), QStringLiteral("定位文件")},
      {QStringLiteral("open_with_default"), QStringLiteral("打开文件")},
      {QStringLiteral("clipboard"), QStringLiteral("剪贴板")},
      {QStringLiteral("run_command"), QStringLiteral("执行命令")},
      {QStringLiteral("capture_map"), QStringLiteral("地图截图")},
      {QStringLiteral("add_marker"), QStringLiteral("放置标记")},
      {QStringLiteral("list_markers"), QStringLiteral("列出标记")},
      {QStringLiteral("update_marker"), QStringLiteral("修改标记")},
      {QStringLiteral("remove_marker"), QStringLiteral("删除标记")},
      {QStringLiteral("clear_markers"), QStringLiteral("清空标记")},
      {QStringLiteral("export_markers"), QStringLiteral("导出标记")},
      {QStringLiteral("set_layer_label"), QStringLiteral("图层标注")},
      {QStringLiteral("clear_layer_label"), QStringLiteral("关闭标注")},
  };
  return table;
}

// Text of exactly `max` UTF-16 units stays whole; longer text comes back with `max` + 1 units, the
// last being the ellipsis.
QString cut(const QString& text, int max) {
  return text.size() > max ? text.left(max) + QStringLiteral("…") : text;
}

// The content without the lines that hold the memory marker: reply text is the model's and the
// user's, and must not be able to name files for a later "open the second one".
QString withoutMemoryLines(const QString& content) {
  // The usual case hands back the same string without splitting it, so its data stays shared with
  // the message.
  if (!content.contains(kMemoryMarker)) return content;
  QStringList kept;
  // The marker may stand anywhere in a line and the whole line goes: "a\nsee AGENT_MEMORY_JSON:
  // {}\nb" becomes "a\nb".
  for (const QString& line : content.split(QLatin1Char('\n')))
    if (!line.contains(kMemoryMarker)) kept.append(line);
  return kept.join(QLatin1Char('\n'));
}

}  // namespace

// Finished marker lines go first, then the streaming case hides one that is half written. A
// finished reply is also rid of its trailing line breaks.
QString shownAssistantText(const QString& content, bool streaming) {
  QString shown = withoutMemoryLines(content);
  if (streaming) {
    // A marker line still being written would show until its colon arrives.
    const qsizetype start = shown.lastIndexOf(QLatin1Char('\n')) + 1;
    // With no line break yet, lastIndexOf gives -1 and `start` is 0, so the last line is the whole
    // text.
    const QString last = shown.mid(start).trimmed();
    // Six characters is the length of "AGENT_". "AGENT" is still shown, since it may be an
    // ordinary word, while "AGENT_MEM" is held back. If the line turns out differently, say
    // "AGENT_MEMBER", it no longer begins the marker and appears again on the next call.
    if (last.size() >= 6 && kMemoryMarker.startsWith(last)) shown.truncate(start);
  }
  // The lines around a removed one leave no trailing blank end. (A growing answer keeps them:
  // they only say its last line is finished, and cutting them would copy all of it.)
  if (!streaming) {
    qsizetype end = shown.size();
    while (end > 0 && shown.at(end - 1) == QLatin1Char('\n')) --end;
    if (end < shown.size()) shown.truncate(end);
  }
  return shown;
}

// The first three formats are known by their leading bytes alone and passed on undecoded, so a
// damaged PNG with a good signature still goes out as it came.
std::optional<LlmImage> historyImage(const QByteArray& bytes) {
  if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return LlmImage{bytes, QStringLiteral("image/png")};
  if (bytes.startsWith("\xff\xd8\xff")) return LlmImage{bytes, QStringLiteral("image/jpeg")};
  if (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a"))
    return LlmImage{bytes, QStringLiteral("image/gif")};
  // Any other format must be decoded by Qt; bytes it cannot read give a null image and so no
  // result.
  const QImage image = QImage::fromData(bytes);
  if (image.isNull()) return std::nullopt;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return std::nullopt;
  return LlmImage{png, QStringLiteral("image/png")};
}

namespace {

// An image that historyImage cannot read is left out and the message still goes, with its text and
// the other images.
LlmMessage historyMessage(const ChatMessage& m) {
  if (!m.isUser()) return LlmMessage::assistant(assistantHistoryTextForLlm(m));
  QList<LlmImage> images;
  for (const QByteArray& bytes : m.images())
    if (auto image = historyImage(bytes)) images.append(std::move(*image));
  return LlmMessage::user(m.content(), std::move(images));
}

// The same bytes: the very array is known without reading it.
template <typename Text>
bool sameData(const Text& a, const Text& b) {
  // Qt strings and byte arrays share their data when copied and detach before a write. While a
  // memo entry holds its copy, an equal address and size therefore mean equal content, and a long
  // text need not be compared.
  return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// Whatever historyMessage reads has to be compared here; a difference missed would make the memo
// hand out an outdated history message.
bool sameMessage(const ChatMessage& a, const ChatMessage& b) {
  if (a.role() != b.role() || a.images().size() != b.images().size() || a.tools() != b.tools())
    return false;
  for (qsizetype i = 0; i < a.images().size(); ++i)
    if (!sameData(a.images()[i], b.images()[i])) return false;
  return sameData(a.content(), b.content());
}

}  // namespace

// Converts each message afresh on every call; HistoryTextMemo gives the same list while reusing
// earlier work.
QList<LlmMessage> buildHistory(const QList<ChatMessage>& messages) {
  QList<LlmMessage> out;
  for (const ChatMessage& m : messages)
    if (!m.pending()) out.append(historyMessage(m));
  return out;
}

QList<LlmMessage> HistoryTextMemo::build(const QList<ChatMessage>& messages) {
  // The empty function never stops the reading, so the optional always holds a list here.
  return *buildAhead(messages, {});
}

std::optional<QList<LlmMessage>> HistoryTextMemo::buildAhead(const QList<ChatMessage>& messages,
                                                             const std::function<bool()>& goOn) {
  // Held for the whole run, the `goOn` calls included, so `goOn` must not call back into the same
  // memo: the mutex is not recursive.
  const std::lock_guard lock(_mutex);
  QList<LlmMessage> out;
  // Position among the messages that are not pending, which is how _seen is indexed; a pending
  // message does not move it.
  size_t at = 0;
  for (const ChatMessage& m : messages) {
    if (m.pending()) continue;
    // (The entries not compared yet stay for the next build.)
    if (goOn && !goOn()) return std::nullopt;
    // The first difference drops that entry and those after it. With A, B, C kept and A, X, C
    // given, B and C are erased, A is reused, and X and C are converted anew.
    if (at < _seen.size() && !sameMessage(_seen[at].message, m))
      _seen.erase(_seen.begin() + qsizetype(at), _seen.end());
    if (at == _seen.size()) _seen.push_back(Seen{m, historyMessage(m)});
    out.append(_seen[at++].history);
  }
  // Reached just when the whole conversation was read: entries left over belong to messages no
  // longer in it, for example after the last ones were deleted.
  _seen.erase(_seen.begin() + qsizetype(at), _seen.end());
  return out;
}

QString assistantHistoryTextForLlm(const ChatMessage& message) {
  const QString content = withoutMemoryLines(message.content());
  // A reply without steps keeps its content as it is, trailing blanks included; the trimming at
  // the end is for texts with an account.
  if (message.tools().isEmpty()) return content;

  QString text;
  if (!content.trimmed().isEmpty()) text += content + QStringLiteral("\n\n");
  text += QStringLiteral("上一轮操作摘要（用于理解上下文，不要作为正文输出）：\n");
  const QList<ToolTrace>& traces = message.tools();
  // With 18 steps, the first 15 get a line each and the closing line reports 3 left out.
  for (int i = 0; i < std::min<int>(int(traces.size()), kMaxHistorySteps); ++i) {
    const ToolTrace& t = traces[i];
    // Labels and summaries may quote data or web text: they lose marker lines like the content.
    QString label = withoutMemoryLines(t.label).trimmed();
    if (label.isEmpty()) label = QStringLiteral("一次操作");
    // The refusal is asked first because applyBlockedToolTrace also sets `ok` to false, and a
    // refused step would otherwise read as failed. Any other step not marked false reads as done.
    const QString outcome = t.blocked       ? QStringLiteral("已取消")
                            : t.ok == false ? QStringLiteral("失败")
                                            : QStringLiteral("完成");
    text += QStringLiteral("- ") + label + QStringLiteral("：") + outcome;
    const QString summary = withoutMemoryLines(t.summary).trimmed();
    // Shortened after the marker lines are gone, so the limit is spent on text that stays.
    if (!summary.isEmpty()) text += QStringLiteral("，") + cut(summary, kMaxSummaryChars);
    text += QLatin1Char('\n');
    // The memory is one line of compact JSON; a line break inside would start a line of its own.
    const QString memory = t.memory.trimmed();
    // A memory that holds a line break is dropped whole, not mended; the step's own line above it
    // remains.
    if (!memory.isEmpty() && !memory.contains(QLatin1Char('\n')) &&
        !memory.contains(QLatin1Char('\r')))
      text += kAgentMemoryPrefix + memory + QLatin1Char('\n');
  }
  if (traces.size() > kMaxHistorySteps)
    text += QStringLiteral("- 其余 %1 项操作已省略。\n").arg(traces.size() - kMaxHistorySteps);
  while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
  return text;
}

// Gives nothing unless the step succeeded, was one of the two listing tools and yielded at least
// one entry, so an empty listing leaves no memory.
std::optional<QString> toolMemoryForHistory(const QString& toolName, const ToolResult& result) {
  if (result.status != ToolExecutionStatus::success) return std::nullopt;
  if (toolName != QLatin1String("scan_gis_files") && toolName != QLatin1String("list_recent_files"))
    return std::nullopt;
  Json entries = fileCandidateEntries(result.data);
  if (entries.empty()) return std::nullopt;
  Json memory = Json::object();
  memory["type"] = "file_candidates";
  memory["source_tool"] = toStd(toolName);
  memory["files"] = std::move(entries);
  // dump() without an indent writes a single line and escapes line breaks inside strings, which
  // assistantHistoryTextForLlm requires of a memory.
  return fromStd(memory.dump());
}

QString formatAgentCancellationMarker(const QStringList& artifacts, bool partial) {
  // The artifacts are ignored here, even when there are some.
  if (!partial) return QStringLiteral("_（已停止）_");
  QStringList kept;
  QSet<QString> seen;
  for (const QString& raw : artifacts) {
    QString item = raw.trimmed();
    if (item.isEmpty()) continue;
    // 600 characters become the first 499 and the ellipsis, 500 in all.
    if (item.size() > kMaxArtifactChars)
      item = item.left(kMaxArtifactChars - 1) + QStringLiteral("…");
    // Compared after trimming and shortening, so two long entries that agree in their first 499
    // characters are listed once.
    if (seen.contains(item)) continue;
    seen.insert(item);
    kept.append(item);
    // Blank and repeated entries do not use up the limit; what follows the twelfth kept one is
    // left out without a note.
    if (kept.size() == kMaxArtifacts) break;
  }
  QString text = QStringLiteral("_（已停止，已完成的成果已保留）_");
  if (kept.isEmpty()) return text;
  QStringList lines{text};
  for (const QString& item : kept) lines.append(QStringLiteral("- 已保留：") + item);
  return lines.join(QLatin1Char('\n'));
}

void applyBlockedToolTrace(QList<ToolTrace>& traces, const Json& args, const QString& callId,
                           const QString& label, const QString& toolName) {
  // A step already recorded under this id keeps its name, label and arguments; just its outcome
  // and summary are replaced.
  auto it = std::find_if(traces.begin(), traces.end(),
                         [&](const ToolTrace& t) { return t.callId == callId; });
  if (it == traces.end()) {
    ToolTrace t;
    t.callId = callId;
    t.name = toolName;
    t.label = label;
    t.args = truncStepText(fromStd(args.dump()));
    traces.append(std::move(t));
    // Appending may move the list's storage, so the iterator is taken anew instead of reusing the
    // old end.
    it = std::prev(traces.end());
  }
  it->blocked = true;
  it->ok = false;
  it->summary = QStringLiteral("用户未确认，已取消");
}

// A tool outside the table still gets a readable step: list_recent_files, for one, has no entry
// and falls back to the general label.
QString toolStepLabel(const QString& toolName) {
  return labels().value(toolName, QStringLiteral("数据处理"));
}

int toolStepLabelCount() { return int(labels().size()); }

// A shortened text has 301 units, since cut() adds the ellipsis after the limit.
QString truncStepText(const QString& text) { return cut(text, kMaxArgChars); }

}  // namespace terrakit
