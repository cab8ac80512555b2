/*
 * Decides which tools the model is offered for a request. select turns keywords of the normalised
 * text into a short list of packs, and selectToolNames turns those packs into tool names, taking
 * from each pack in turn until the limit is reached. A few powerful tools pass only when the
 * request itself names the action, which _allowsHighCapability checks. Pack values serve as array
 * indices throughout, so the enum, the pack list and the tool table have to change together.
 */
#include "core/agent/tool_pack_router.h"

#include "core/agent/text_normalizer.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace terrakit {

namespace {

// Size of each array indexed by a pack's value. A new pack needs this raised, an entry in allPacks
// and a set in packTools; otherwise its index runs past the end.
constexpr int kPackCount = 9;

// A plain substring test without word boundaries. The words must be spelled as normalize leaves
// them, in lower case and without spaces, or they cannot match.
bool containsAny(const QString& text, std::initializer_list<const char16_t*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](const char16_t* w) { return text.contains(QString::fromUtf16(w)); });
}

}  // namespace

// The order matters: when too many packs are chosen, select keeps the earlier ones, and
// selectToolNames assigns a tool to the first pack here that lists it.
const QList<ToolPack>& ToolPackRouter::allPacks() {
  static const QList<ToolPack> packs = {
      ToolPack::mapState,   ToolPack::navigation, ToolPack::query,
      ToolPack::editing,    ToolPack::analysis,   ToolPack::file,
      ToolPack::dictionary, ToolPack::network,    ToolPack::system};
  return packs;
}

// The sets are found by position, so they must stand in the order of the enum's values. A
// registered tool listed in no set is not offered by selectToolNames; processToolCall can still
// enable it when the model calls it by name.
const QSet<QString>& ToolPackRouter::packTools(ToolPack pack) {
  static const std::array<QSet<QString>, kPackCount> tools = {
      QSet<QString>{"list_layers", "get_layer_info", "get_viewport", "get_selected_feature",
                    "get_active_layer", "ask_user"},
      QSet<QString>{"locate_place", "zoom_to", "fit_all", "highlight_features"},
      QSet<QString>{"query_attributes", "summarize_field", "filter_features", "clear_filter",
                    "classify_render", "clear_classification", "set_feature_colors",
                    "advanced_query", "save_style_filter", "list_style_filters",
                    "apply_style_filter", "sql_list_tables", "sql_query", "sql_scalar",
                    "get_edit_history", "list_basemaps", "list_markers"},
      QSet<QString>{"add_feature",
                    "delete_features",
                    "move_feature",
                    "edit_attributes",
                    "batch_assign_field",
                    "field_calculator",
                    "undo_agent_edit",
                    "manage_fields",
                    "merge_features",
                    "geometry_cut",
                    "fill_holes",
                    "manage_geometry_parts",
                    "add_precise_sketch_point",
                    "remove_layer",
                    "reorder_layer",
                    "rename_layer",
                    "duplicate_layer",
                    "batch_rename_layers",
                    "renumber_features",
                    "set_active_layer",
                    "show_only_layer",
                    "set_layers_visibility",
                    "select_features",
                    "clear_selection",
                    "set_layer_style",
                    "set_map_background",
                    "set_basemap",
                    "set_basemaps_visibility",
                    "reorder_basemap",
                    "add_marker",
                    "update_marker",
                    "remove_marker",
                    "clear_markers",
                    "set_layer_label",
                    "clear_layer_label",
                    "set_raster_display",
                    "set_elevation_coloring"},
      QSet<QString>{"measure",
                    "spatial_relate",
                    "buffer",
                    "overlay",
                    "clip",
                    "dissolve",
                    "simplify",
                    "make_valid",
                    "convert_geometry",
                    "spatial_join",
                    "select_by_location",
                    "eliminate",
                    "merge_split",
                    "detect_topology",
                    "fix_topology",
                    "generate_qc_report",
                    "overlay_analysis",
                    "change_detection",
                    "net_area",
                    "group_summary",
                    "region_summary",
                    "identify_crs_zone",
                    "read_workflow",
                    "generate_hillshade",
                    "terrain_analysis",
                    "generate_contours"},
      QSet<QString>{"open_file",
                    "export_table_csv",
                    "export_filtered",
                    "export_layer",
                    "convert_vector_file",
                    "transform_crs",
                    "scan_gis_files",
                    "peek_datasource",
                    "read_text_file",
                    "write_file",
                    "manage_files",
                    "list_recent_files",
                    "open_recent_file",
                    "detect_topology_file",
                    "sql_register_file",
                    "sql_to_layer",
                    "import_coordinate_table",
                    "export_markers",
                    "build_raster_overviews",
                    "reveal_in_explorer",
                    "open_with_default"},
      QSet<QString>{"list_forestry_dicts", "lookup_forestry_code", "search_forestry_dict",
                    "lookup_field_name", "load_project_codebook"},
      QSet<QString>{"web_search", "fetch_web_content", "osm_geocode", "osm_reverse_geocode",
                    "osm_overpass"},
      // No registered tool is named "run_command"; the entry keeps its capability rule in force.
      QSet<QString>{"clipboard", "capture_map", "run_command"},
  };
  return tools[size_t(pack)];
}

QList<ToolPack> ToolPackRouter::select(const QString& userText, const MapSnapshot& snapshot,
                                       const QStringList& rememberedNames) const {
  // The same form the keywords are written in: "OSM" is found as osm, and the typo 删出 as 删除.
  const QString t = TextNormalizer::normalize(userText);
  std::array<bool, kPackCount> chosen{};
  // Chosen whatever the request says, so a text without a keyword still gets the map state tools.
  // As the first entry of allPacks it is also the last to fall to the limit.
  chosen[size_t(ToolPack::mapState)] = true;
  auto add = [&](ToolPack pack) { chosen[size_t(pack)] = true; };

  // The tests are independent, not alternatives: 统计面积 turns on both query (统计) and analysis (面积).
  if (containsAny(t, {u"定位", u"跳转", u"缩放", u"视口", u"飞到", u"高亮", u"zoom", u"locate"}))
    add(ToolPack::navigation);
  if (containsAny(t, {u"查询", u"统计", u"筛选", u"属性", u"多少", u"汇总", u"query"}))
    add(ToolPack::query);
  if (containsAny(t, {u"编辑", u"修改", u"改成", u"删除", u"重命名", u"赋值", u"新增要素",
                      u"合并要素", u"撤销", u"还原", u"改回"}))
    add(ToolPack::editing);
  if (containsAny(
          t, {u"色", u"样式", u"图例", u"符号", u"渲染", u"标注", u"透明度", u"虚线", u"线宽"})) {
    // Styling tools are split between two packs: classify_render and set_feature_colors are in
    // query, set_layer_style and set_layer_label in editing. The single character 色 covers 颜色, 红色
    // and the like.
    add(ToolPack::query);
    add(ToolPack::editing);
  }
  if (containsAny(t, {u"分析", u"缓冲", u"叠加", u"裁剪", u"拓扑", u"相交", u"面积", u"质检",
                      u"变更", u"变化", u"压占"}))
    add(ToolPack::analysis);
  if (containsAny(t, {u"文件", u"打开", u"导出", u"保存", u"另存", u"路径", u".shp", u".geojson",
                      u".mivo"}))
    add(ToolPack::file);
  if (containsAny(t, {u"字典", u"代码表", u"代码是", u"字段含义", u"地类代码", u"树种代码"}))
    add(ToolPack::dictionary);
  if (containsAny(t, {u"联网", u"网页", u"网上", u"搜索", u"osm", u"互联网"}))
    add(ToolPack::network);
  if (containsAny(t, {u"命令行", u"终端", u"运行命令", u"剪贴板", u"截图", u"截屏"}))
    add(ToolPack::system);

  // A bare follow-up about the layer just handled ("它呢?") looks at it and asks about it.
  static const QRegularExpression kFollowUp(
      QStringLiteral("^(?:它|这个|该图层)(?:呢|怎么样)?[!,.]?$"),
      QRegularExpression::UseUnicodePropertiesOption);
  // Blank names do not count; without a remembered layer a word such as 它 has nothing to refer to.
  const bool remembersOne = std::any_of(rememberedNames.begin(), rememberedNames.end(),
                                        [](const QString& n) { return !n.trimmed().isEmpty(); });
  // The pattern spans the whole text, so 该图层的面积呢 is no bare follow-up. "它 呢？？" does match, because
  // normalize has made it 它呢!.
  if (remembersOne && kFollowUp.match(t).hasMatch()) {
    add(ToolPack::navigation);
    add(ToolPack::query);
  }
  // Has to follow the rules above, since the styling and follow-up rules can turn query on too.
  if (chosen[size_t(ToolPack::query)] && !snapshot.layers.isEmpty()) add(ToolPack::dictionary);

  QList<ToolPack> packs;
  // Past maxPacks the packs at the end of allPacks are dropped, system first, then network,
  // whatever the order of the words in the request.
  for (ToolPack pack : allPacks())
    if (chosen[size_t(pack)] && packs.size() < maxPacks) packs.append(pack);
  return packs;
}

// Groups the registered names by pack, then deals them out in rounds. Names come back trimmed, and
// the list is empty when no registered tool fits the packs.
QStringList ToolPackRouter::selectToolNames(const QStringList& registeredNames,
                                            const QList<ToolPack>& packs,
                                            const QString& userText) const {
  std::array<QStringList, kPackCount> byPack;
  for (const QString& raw : registeredNames) {
    const QString name = raw.trimmed();
    // The owning pack is found before the chosen packs are looked at, so a tool listed in two
    // packs would be left out whenever the first of them is not chosen.
    const auto pack = std::find_if(allPacks().begin(), allPacks().end(),
                                   [&](ToolPack p) { return packTools(p).contains(name); });
    if (pack == allPacks().end() || !packs.contains(*pack)) continue;
    // Checked before the names are dealt out, so a withheld tool takes up none of the maxTools
    // places.
    if (!_allowsHighCapability(name, userText)) continue;
    byPack[size_t(*pack)].append(name);
  }
  // Makes the result independent of the order of registration, including which names the limit
  // cuts off.
  for (QStringList& names : byPack) std::sort(names.begin(), names.end());

  QList<ToolPack> order;
  for (ToolPack pack : allPacks())
    if (pack != ToolPack::mapState && pack != ToolPack::system && packs.contains(pack))
      order.append(pack);
  // System and map state take their turn last in each round, so they are the first to miss a place
  // when the limit falls within it.
  for (ToolPack pack : {ToolPack::system, ToolPack::mapState})
    if (packs.contains(pack)) order.append(pack);
  order.removeIf([&](ToolPack p) { return byPack[size_t(p)].isEmpty(); });

  QStringList names;
  // Round n takes the nth name of each pack, so a long pack such as editing cannot crowd out the
  // others. With query a, b, c, editing d and map state x, y the result is a, d, x, b, y, c. A
  // round that adds nothing ends the loop.
  for (qsizetype round = 0;; ++round) {
    bool added = false;
    for (ToolPack pack : order) {
      const QStringList& list = byPack[size_t(pack)];
      if (round >= list.size()) continue;
      names.append(list[round]);
      added = true;
      if (names.size() >= maxTools) return names;
    }
    if (!added) return names;
  }
}

// A tool outside the table is always allowed; one inside needs at least one of its phrases in the
// request. 写入文件 opens write_file, while 保存文件 does not. processToolCall asks the same question
// before it enables a tool that was not offered, so both ways to a tool follow one rule.
bool ToolPackRouter::_allowsHighCapability(const QString& toolName, const QString& userText) {
  static const QHash<QString, QStringList> kRequired = {
      {"run_command", {"命令行", "终端", "运行命令"}},
      {"write_file", {"写文件", "写入文件", "创建文件", "生成文本文件"}},
      {"manage_files", {"管理文件", "删除文件", "移动文件", "复制文件", "重命名文件"}},
  };
  const auto it = kRequired.constFind(toolName);
  if (it == kRequired.constEnd()) return true;
  // Normalised here because both callers pass the user's raw text; 写 文件 then counts as 写文件.
  const QString t = TextNormalizer::normalize(userText);
  return std::any_of(it->begin(), it->end(), [&](const QString& w) { return t.contains(w); });
}

}  // namespace terrakit
