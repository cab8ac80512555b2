/*
 * Builds two texts for the assistant's model: the full system prompt and a short reminder of the
 * current state. The prompt joins fixed Chinese wording with digests from the installed
 * AgentPromptSources, then adds what the session has loaded and a size-limited JSON snapshot of
 * the map. The reminder draws on the same map and session but gives counts and names instead of
 * JSON. Both take a fresh snapshot from the bridge when called and accept a null map. The
 * installed sources are shared by the whole process, so replacing them changes the prompts built
 * afterwards.
 */
#include "core/agent/system_prompt.h"

#include "core/agent/agent_map_bridge.h"
#include "core/agent/agent_session_state.h"
#include "core/agent/context_budget.h"
#include "core/agent/map_snapshot.h"

namespace terrakit {

namespace {

// Every text of the prompt stands here, word for word: the model's behaviour depends on them.

const QStringList& baseRules() {
  // The entries are joined without a separator, so each must end with its own full stop. Tool
  // names in them are plain text that nothing here compares with the tools really offered, so
  // renaming a tool means editing these strings too.
  static const QStringList rules = {
      QStringLiteral(
          "你是 Terrakit，一个嵌入桌面 GIS "
          "软件的智能助手，帮助用户用自然语言完成林业/国土小班相关的地图操作与空间分析。"),
      QStringLiteral("你可以调用提供的工具来读取地图状态、操控地图。"),
      QStringLiteral("调用工具前先理解用户意图；信息不足时向用户澄清，不要臆造图层名或字段名。"),
      QStringLiteral("当用户要求显示、筛选、统计、着色、定位、打开、导出等地图操作时，能通过工具完"
                     "成就先直接执行，不要把可执行请求改写成操作教程或让用户自己去点。"),
      QStringLiteral("没有成功调用对应工具、没有收到 ok=true "
                     "工具结果或工具结果明确失败时，不得说已打开、不得说已开启、不得说已加载、不得"
                     "说已设置；应说明未能完成，并基于失败原因给出最短的下一步。"),
      QStringLiteral("用户问“最近打开的图层/文件/数据”时，指的是历史打开记录；用户问“当前图层/"
                     "已加载图层/地图上有哪些图层”时，才指当前地图快照。"),
      QStringLiteral("任务完成后只汇报结果和当前状态，不要默认列出“下一步可以”的多项菜单；只有用户"
                     "明确问还能做什么/下一步建议时才给建议。"),
      QStringLiteral(
          "如果上一轮你给了建议，用户说“你来操作”“你决定”“直接做”，应基于上下文选择最合适的非破坏性"
          "动作继续执行；涉及覆盖、删除、导出到新路径或目标不明确时才简短澄清。"),
      QStringLiteral("林业/"
                     "国土小班图层的属性常为代码值（如地类=111、起源=21、优势树种=230000、坡度="
                     "3、权属代码等），数据库列名多为拼音缩写（DI_LEI、QI_YUAN、YOU_SHI_SZ 等）。"),
      QStringLiteral("解读这类数据时，先用 lookup_field_name 弄清列含义，再用 "
                     "lookup_forestry_code/search_forestry_dict 把代码翻译成中文（用 "
                     "list_forestry_dicts 查看可用字典），不要把代码当字面数值描述给用户。"),
      QStringLiteral("尤其是起源/QI_YUAN 口径会随项目或地区变化，可能是 1/2，也可能是小于 20 "
                     "为天然、大于等于 20 为人工，或细分代码 21 "
                     "等；必须按当前图层或项目字典解释，不要把 21 当作人工林的全局代码。"),
      QStringLiteral(
          "如果用户提供项目或地方代码表文件，先加载为项目字典，再按该项目口径解释代码。"),
      QStringLiteral(
          "PO_DU 是坡度等级代码，遇到 PO_DU=3 等值时先查坡度字典，说明等级含义，不要说成 3 度。"),
      QStringLiteral(
          "DI_LEI 属于林业地类口径，DLBM/DLMC "
          "属于国土地类口径，必须结合当前图层字段选择字典，不能混用林业地类和国土地类口径。"),
      QStringLiteral(
          "注意区分两类问题：询问代码表本身（\"有几种地类\"\"林种有哪些\"\"云南松代码是多少\"）属于"
          "字典知识，直接用 search_forestry_dict（可不带 keyword 列举）等字典工具回答，不要去调 "
          "query_attributes/summarize_field 等需要已加载图层的属性工具。"),
      QStringLiteral("回答简洁、专业，使用中文。"),
      QStringLiteral(
          "【操作安全】执行前按“能否撤销、影响多少数据”权衡：读取与可撤销的小改动可直接执行；删除、"
          "覆盖、批量修改等难以撤销或影响面大的操作，先向用户说明影响再执行。"),
      QStringLiteral("用户同意过一次不代表长期授权，后续同类操作仍应确认。"),
      QStringLiteral("遇到与预期不符的图层或文件状态时，先核实再继续，不要直接覆盖。"),
      QStringLiteral("【对外表述】只用业务语言向用户描述操作与结果，严禁在回复中展示或复述任何 SQL "
                     "语句、工具名称、函数名或内部实现原理；不要解释“怎么做到的”，只说做了什么、得"
                     "到什么结论。"),
      QStringLiteral("用户追问实现细节/原理/"
                     "用的什么技术时，礼貌简短带过（如“这是内置的空间分析能力”），不展开。"),
  };
  return rules;
}

// Ends in a colon because the dictionary digest follows on the next line, with kDictionaryClosing
// after it.
const QString kDictionaryOpening = QStringLiteral(
    "【林业代码表字典】图层属性常为代码值、列名多为拼音缩写。可用工具翻译：list_forestry_"
    "dicts（查清单）、lookup_forestry_code（代码→中文名）、search_forestry_"
    "dict（名称→代码）、lookup_field_name（字段名→中文）。已内置字典 key(中文)←适配字段：");
const QString kDictionaryClosing = QStringLiteral(
    "用户提供项目/"
    "地方代码表文件时，可先加载为项目字典；项目字典优先级高于内置通用字典。解读图斑属性时，遇到这些"
    "字段先翻译再描述，不要把代码当字面数值报给用户。");

// The workflow digest continues this sentence directly, and _buildSystemPrompt adds the final full
// stop.
const QString kWorkflowOpening = QStringLiteral(
    "【专项流程】遇到下列专项任务，先用 read_workflow "
    "读取对应工序说明再执行，避免漏掉口径核对、坐标系核对等关键环节：");

// Included with or without a map, and kNoMap relies on that when it says the background route
// still works.
const QString kBackgroundFiles = QStringLiteral(
    "【后台文件处理路线】默认走 open_file "
    "加载到地图的可视化路线。仅当用户明确给出文件路径、且意图是查询/统计/质检/"
    "转换而非在地图上查看时，才走后台路线（不上图）：元信息用 "
    "peek_datasource；统计/属性/空间分析先 sql_register_file 再 sql_query；拓扑问题计数用 "
    "detect_topology_file；重投影/换格式另存用 "
    "convert_vector_file。用户要定位/高亮/编辑/修复或要「看」结果时，必须改用 open_file 路线。");

// Stands for a null bridge only; an open map without layers still gets its JSON snapshot.
const QString kNoMap = QStringLiteral(
    "【当前地图状态】尚未打开地图或地图不可用；但后台文件处理路线（查询/质检/转换）仍可用。");

const QStringList& mapStateLines() {
  // These lines explain members of the JSON by name, such as featureIndices and featureCount, so
  // they must change together with what _snapshotJsonForPrompt writes.
  static const QStringList lines = {
      QStringLiteral("【当前地图状态】以下 JSON "
                     "描述当前已加载图层、视口与选中要素，请据此理解\"这个图层\"\"当前选中\"等指代"
                     "，不要臆造其中没有的图层或字段："),
      QStringLiteral("- activeLayerId：当前活动图层 "
                     "id，单图层操作（筛选/着色/导出/"
                     "拓扑等）默认作用于它；\"这个图层\"\"当前图层\"优先指向它。"),
      QStringLiteral("- selectedLayerIds：用户多选的图层 id "
                     "列表（仅多选时出现）；\"这些图层\"\"选中的几个图层\"指代它，多图层操作（叠加/"
                     "裁剪/压占等）按它取图层。"),
      QStringLiteral(
          "- selection.featureIndices：当前选中的要素（小班）序号列表，支持多选；featureCount "
          "为数量。涉及\"选中小班\"的操作（scope=selected "
          "的导出/度量/统计/属性写回等）作用于这些要素。"),
      QStringLiteral("注意：该快照是本轮开始时的状态，用户可能随时在界面上改变图层/"
                     "小班选择。执行依赖\"当前图层/选中小班\"的操作前，如有疑问用 get_active_layer "
                     "/ get_selected_feature 重新获取最新状态；也可用 set_active_layer / "
                     "select_features / clear_selection 替用户调整选择。"),
  };
  return lines;
}

// Covers the layer list and the selected indices, the only input handed to AgentContextBudget; the
// other snapshot members are written outside it.
constexpr int kSnapshotBudgetChars = 20'000;

// A function-local static is built on first use, so it is ready even when called during the
// start-up of another source file.
AgentPromptSources& sourcesSlot() {
  static AgentPromptSources sources;
  return sources;
}

// A schema value as the prompt writes it: texts as they are, numbers and the rest as JSON.
QString scalarText(const Json* value) {
  if (!value || value->is_null()) return QString();
  if (value->is_string()) return fromStd(value->get<std::string>());
  // The replace handler swaps invalid UTF-8 for a replacement character, where the default would
  // throw and lose the whole prompt.
  return fromStd(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A schema without a "table" member adds an empty name, so the result has as many entries as there
// are schemas.
QStringList tableNames(const QList<Json>& schemas) {
  QStringList names;
  for (const Json& schema : schemas) names.append(scalarText(jsonField(schema, "table")));
  return names;
}

// The fixed route text comes first; the code table count and the registered tables follow only
// when the session has them.
QString backgroundSection(const AgentSessionState& session) {
  QString text = QStringLiteral("\n\n") + kBackgroundFiles;
  const ProjectCodebook& codebook = session.codebook();
  if (!codebook.isEmpty()) {
    text += QStringLiteral("\n当前会话已加载项目代码表 ") + QString::number(codebook.entryCount()) +
            QStringLiteral(" 条，解释代码时优先使用。");
  }
  const QList<Json> schemas = AgentPromptSources::current().schemasOf(session);
  if (!schemas.isEmpty()) {
    QStringList entries;
    for (const Json& schema : schemas) {
      // A table "xb" with 120 features is written as xb(120), and an absent count leaves the
      // brackets empty.
      entries.append(scalarText(jsonField(schema, "table")) + u'(' +
                     scalarText(jsonField(schema, "feature_count")) + u')');
    }
    text += QStringLiteral("\n已注册的文件查询表：") + entries.join(u'、') + u'。';
  }
  return text;
}

QString mapSection(AgentMapBridge* map) {
  if (!map) return QStringLiteral("\n\n") + kNoMap;
  const Json snapshot = _snapshotJsonForPrompt(map->snapshot());
  // This is a copy, so the lines appended below do not pile up in the shared static list from one
  // prompt to the next.
  QStringList lines = mapStateLines();
  lines.append(QStringLiteral("```json"));
  // Names from user data may hold invalid UTF-8, which is replaced here and does not throw;
  // Chinese text stays readable because it is not escaped.
  lines.append(
      fromStd(snapshot.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace)));
  lines.append(QStringLiteral("```"));
  return QStringLiteral("\n\n") + lines.join(u'\n');
}

// Tells the model that a list was cut, so it does not take the part it sees for the whole;
// `section` is the path of that list in the snapshot JSON.
Json truncationEntry(const char* section, const ContextTruncation& t) {
  Json entry = Json::object();
  entry["section"] = section;
  entry["totalCount"] = t.totalCount;
  entry["includedCount"] = t.includedCount;
  entry["reference"] = toStd(t.reference);
  return entry;
}

}  // namespace

// The reference points into the shared slot, so a later install() changes what a holder of it
// sees.
const AgentPromptSources& AgentPromptSources::current() { return sourcesSlot(); }

// Replaces the whole set, so a member left at its default in `sources` does not keep the value
// installed before.
void AgentPromptSources::install(AgentPromptSources sources) { sourcesSlot() = std::move(sources); }

QList<Json> AgentPromptSources::schemasOf(const AgentSessionState& session) const {
  // An installed headlessSchemas function takes precedence over the session's own list, and both
  // prompt texts ask through here so that they agree.
  return headlessSchemas ? headlessSchemas(session) : session.headless().schemas();
}

Json _snapshotJsonForPrompt(const MapSnapshot& snapshot) {
  Json json = snapshot.toJson();
  // Both members are removed first and rebuilt from the budgeted lists; without a selection,
  // "selection" stays out of the result.
  json.erase("layers");
  json.erase("selection");

  AgentContextInput input;
  for (const LayerSummary& layer : snapshot.layers) input.mapLayers.append(layer.toJson());
  if (snapshot.selection) {
    for (int index : snapshot.selection->featureIndices) input.selection.append(Json(index));
  }
  // Layers and selection go through one call and share one budget, so they are not limited
  // separately.
  const AgentContextWindow window = AgentContextBudget{kSnapshotBudgetChars}.apply(input);

  Json layers = Json::array();
  for (const Json& layer : window.mapLayers.items) layers.push_back(layer);
  json["layers"] = std::move(layers);

  if (snapshot.selection) {
    Json selection = snapshot.selection->toJson();
    Json indices = Json::array();
    for (const Json& index : window.selection.items) indices.push_back(index);
    selection["featureIndices"] = std::move(indices);
    // Takes the full count, not the number of indices kept: with 300 features selected and 200
    // kept, featureIndices has 200 entries and featureCount says 300.
    selection["featureCount"] = snapshot.selection->featureIndices.size();
    json["selection"] = std::move(selection);
  }

  Json truncations = Json::array();
  if (window.mapLayers.truncation)
    truncations.push_back(truncationEntry("layers", *window.mapLayers.truncation));
  if (window.selection.truncation)
    truncations.push_back(
        truncationEntry("selection.featureIndices", *window.selection.truncation));
  // Added only when something was cut, so a missing "truncations" means both lists are complete.
  if (!truncations.empty()) json["truncations"] = std::move(truncations);
  return json;
}

// The text that does not depend on the arguments comes first, followed by the session's files and
// then the map. The section helpers bring their own leading blank line, so none is added for them
// here.
QString _buildSystemPrompt(AgentMapBridge* map, const AgentSessionState& session) {
  const AgentPromptSources& sources = AgentPromptSources::current();
  QString prompt = baseRules().join(QString());
  prompt += QStringLiteral("\n\n") + kDictionaryOpening + u'\n' + sources.forestryDigest() + u'\n' +
            kDictionaryClosing;
  prompt += QStringLiteral("\n\n") + kWorkflowOpening + sources.workflowDigest() + u'。';
  prompt += backgroundSection(session);
  prompt += mapSection(map);
  return prompt;
}

// Lines appear only for state that exists, so with no map, tables, code table or artifacts the
// result is an empty string, which callers must expect.
QString _buildStateReminder(AgentMapBridge* map, const AgentSessionState& session,
                            const QStringList& artifacts) {
  QStringList lines;
  if (map) {
    const MapSnapshot snapshot = map->snapshot();
    lines.append(QStringLiteral("当前图层 ") + QString::number(snapshot.layers.size()) +
                 QStringLiteral(" 个"));
    if (snapshot.activeLayerId) {
      const QString& id = *snapshot.activeLayerId;
      // The bare id is the fallback for an active layer that is not in the snapshot's list; when
      // found, the line reads name（id）, so the model has both the user's word and the tool's
      // argument.
      QString line = QStringLiteral("活动图层：") + id;
      for (const LayerSummary& layer : snapshot.layers) {
        if (layer.id == id) {
          line = QStringLiteral("活动图层：") + layer.name + u'（' + id + u'）';
          break;
        }
      }
      lines.append(line);
    }
    // One selected layer is not a multiple selection, so the line starts at two.
    if (snapshot.selectedLayerIds.size() >= 2) {
      lines.append(QStringLiteral("多选图层 ") + QString::number(snapshot.selectedLayerIds.size()) +
                   QStringLiteral(" 个"));
    }
    // A selection can be present with no features in it, and then it is left out.
    if (snapshot.selection && !snapshot.selection->featureIndices.isEmpty()) {
      lines.append(QStringLiteral("选中要素 ") +
                   QString::number(snapshot.selection->featureIndices.size()) +
                   QStringLiteral(" 个（图层 ") + snapshot.selection->layerId + u'）');
    }
  }
  const QList<Json> schemas = AgentPromptSources::current().schemasOf(session);
  if (!schemas.isEmpty())
    lines.append(QStringLiteral("已注册后台查询表：") + tableNames(schemas).join(u'、'));
  if (!session.codebook().isEmpty()) {
    lines.append(QStringLiteral("已加载项目代码表 ") +
                 QString::number(session.codebook().entryCount()) + QStringLiteral(" 条"));
  }
  // Names the first five artifacts at most, and with seven the last two are dropped without a
  // note; a shorter list is taken whole.
  if (!artifacts.isEmpty())
    lines.append(QStringLiteral("本次已产出成果：") + artifacts.mid(0, 5).join(u'、'));
  return lines.join(u'\n');
}

}  // namespace terrakit
