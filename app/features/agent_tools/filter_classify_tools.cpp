/*
 * Lets the assistant change how a vector layer is shown: hide features by attribute conditions,
 * colour them by the values of a field, paint chosen features, and undo the filter or the
 * colouring. The filter and classify tools first read the layer's table in a coroutine, then build
 * one mask entry or colour per row, in row order, and hand the list to the map bridge. The
 * clearing tools and the painting tool need no table and finish within the call. After a change
 * the tools read the layer's summary back from the bridge and report failure if it does not show
 * the expected state. The one exception is a filter that matches every feature, which is not read
 * back. Legend labels come from the layer's own paired names, the project codebook and the
 * forestry dictionaries.
 */
#include "features/agent_tools/filter_classify_tools.h"

#include "core/agent/project_codebook.h"
#include "core/agent/tool_registry.h"
#include "core/async/coro_task.h"
#include "core/async/future_awaits.h"
#include "core/async/when_finished.h"
#include "features/agent_tools/attribute_condition.h"
#include "features/agent_tools/land_use_labeling.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/attributes/forestry_dict_store.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace terrakit {

namespace {

using tool_args::LayerTable;
using tool_args::ready;
using tool_args::startCall;
// The conditions of this file follow the one rule of the attribute tools.
using _Cond = AttributeCondition;

// Builds the schema of a list of field, operator and value objects. The value is declared as a
// string whatever the field holds, so a numeric bound is also asked for as text.
Json conditionsSchema(const char* description) {
  Json condition = Json{
      {"type", "object"},
      {"properties",
       {{"field", Json{{"type", "string"}}},
        {"op", Json{{"type", "string"}, {"enum", {"=", "!=", ">", ">=", "<", "<=", "contains"}}}},
        {"value", Json{{"type", "string"}}}}},
      {"required", {"field", "op", "value"}}};
  Json list = tool_args::property("array", description);
  list["items"] = std::move(condition);
  return list;
}

// Shared by the two clearing tools, which need nothing but the layer.
Json layerOnlySchema() {
  return tool_args::schema(Json{{"layer_id", tool_args::property("string", "目标图层 id")}},
                           {"layer_id"});
}

// The conditions' fields that the layer lacks, distinct, in the order of first mention.
QStringList missingFields(const QList<_Cond>& conditions, const QStringList& fields) {
  QStringList missing;
  for (const _Cond& c : conditions)
    if (!fields.contains(c.field) && !missing.contains(c.field)) missing << c.field;
  return missing;
}

// What the snapshot counts as shown: the visible count, else every feature.
int visibleCount(const LayerSummary& layer) {
  // A layer without a visible count is taken as fully shown, so a summary of 80 features and no
  // visible count yields 80.
  return layer.visibleFeatureCount.value_or(layer.featureCount);
}

// A JSON number cut toward zero into the int range.
int truncatedIndex(double value) {
  // NaN has no integer value and converting it is undefined, so it becomes -1, which is no valid
  // index because features count from 0.
  if (std::isnan(value)) return -1;
  const double t = std::trunc(value);
  // Both bounds are tested before the cast, because casting a double outside the int range is
  // undefined. Values inside it just lose their fraction: 2.9 becomes 2 and 1e12 becomes the
  // largest int.
  if (t <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (t >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(t);
}

// ---- filter_features -------------------------------------------------------------------------

class FilterFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("filter_features"); }
  QString description() const override {
    return QStringLiteral(
        "按属性条件筛选图层，地图上仅显示匹配的要素（如\"只显示乔木林小班\"）。多个条件之间为"
        "\"且(AND)\"。运算符：=、!=、>、>=、<、<=、contains。调用 clear_filter 可恢复全部显示。");
  }
  Json parameters() const override {
    return tool_args::schema(Json{{"layer_id", tool_args::property("string", "目标图层 id")},
                                  {"conditions", conditionsSchema("筛选条件（AND）")}},
                             {"layer_id", "conditions"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // The arguments are copied into the coroutine, but the bridge goes in as a plain pointer, so
    // it has to outlive the running task.
    return startCall(run(&context.requireBridge(), args));
  }

private:
  // Static and with args by value, so that nothing in the coroutine refers to the tool object or
  // to the caller's arguments once it has been suspended.
  static Task<ToolResult> run(AgentMapBridge* bridge, Json args) {
    AgentMapBridge& map = *bridge;
    const QString id = tool_args::text(args, "layer_id");
    Task<std::optional<LayerTable>> reading = tool_args::readLayerTable(bridge, id);
    const std::optional<LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    const auto& [fields, rows] = *table;

    const Json* given = jsonField(args, "conditions");
    const QList<_Cond> conditions = parseAttributeConditions(given ? *given : Json());
    // An empty list must stop here: all_of over no conditions is true, so every feature would
    // count as a match.
    if (conditions.isEmpty())
      co_return ToolResult::failure(QStringLiteral("未提供有效的筛选条件。"));
    // Fields are checked before any row is tested, so a misspelt name is reported along with the
    // fields that do exist instead of looking like a filter without matches.
    if (const QStringList missing = missingFields(conditions, fields); !missing.isEmpty())
      co_return ToolResult::failure(tool_texts::fieldsMissing(missing, fields));

    const int total = int(rows.size());
    // One entry per table row, in table order. The bridge gets no feature ids, so position alone
    // ties an entry to its feature; skipping or reordering rows here would hide the wrong ones.
    QList<bool> mask;
    mask.reserve(total);
    int matched = 0;
    for (const AttrMap& row : rows) {
      const bool pass = std::all_of(conditions.cbegin(), conditions.cend(),
                                    [&row](const _Cond& c) { return c.test(row); });
      mask << pass;
      matched += pass ? 1 : 0;
    }
    // No match is a success with a count of 0, not an error. An empty layer ends here too, so
    // below this point at least one feature matches.
    if (matched == 0) {
      // The layer keeps whatever it showed before.
      co_return ToolResult::success(QStringLiteral("没有要素满足条件，未改变显示。"),
                                    Json{{"matched", 0}, {"total", total}});
    }

    // Describes the filter from the parsed conditions rather than the raw argument, so what is
    // stored with the layer agrees with the test that made the mask.
    Json description = Json::array();
    for (const _Cond& c : conditions)
      description.push_back(
          Json{{"field", toStd(c.field)}, {"op", toStd(c.op)}, {"value", toStd(c.value)}});
    if (!map.applyFilter(id, mask, description)) {
      co_return ToolResult::failure(QStringLiteral("应用筛选失败：图层不存在或要素数不匹配。"));
    }
    // A filter that keeps every feature shows nothing new to compare.
    if (matched < total) {
      // Reads the layer back: with 30 of 100 rows matched, it must now show exactly 30. A layer
      // that can no longer be found fails as well, and the result then has no actual_visible.
      const std::optional<LayerSummary> layer = layerByIdFromBridge(map, id);
      if (!layer || visibleCount(*layer) != matched) {
        Json data{{"layer_id", toStd(id)}, {"expected_visible", matched}};
        if (layer) data["actual_visible"] = visibleCount(*layer);
        co_return ToolResult::failure(
            tool_texts::unverified(QStringLiteral("筛选操作"), QStringLiteral("地图显示已更新")),
            std::move(data));
      }
    }
    co_return ToolResult::success(
        QStringLiteral("已筛选：显示 %1 / %2 个要素。").arg(matched).arg(total),
        Json{{"matched", matched}, {"total", total}});
  }
};

// ---- clear_filter ----------------------------------------------------------------------------

class ClearFilterTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clear_filter"); }
  QString description() const override {
    return QStringLiteral("清除图层的属性筛选，恢复显示全部要素。");
  }
  Json parameters() const override { return layerOnlySchema(); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    // The bridge's refusal is reported as a layer that was not found.
    if (!map.clearFilter(id))
      return ready(ToolResult::failure(tool_texts::vectorLayerNotFound(id)));
    const std::optional<LayerSummary> layer = layerByIdFromBridge(map, id);
    // Cleared means that as many features are visible as the layer has. A summary without a
    // visible count passes, since visibleCount then falls back to the total.
    if (layer && visibleCount(*layer) == layer->featureCount)
      return ready(ToolResult::success(QStringLiteral("已清除筛选。")));
    // The counts are added only if the layer was found, so their absence tells the caller that the
    // layer itself is gone.
    Json data{{"layer_id", toStd(id)}};
    if (layer) {
      data["visible"] = visibleCount(*layer);
      data["total"] = layer->featureCount;
    }
    return ready(ToolResult::failure(tool_texts::unverified(QStringLiteral("清除筛选操作"),
                                                            QStringLiteral("地图已恢复全部显示")),
                                     std::move(data)));
  }
};

// ---- classify_render -------------------------------------------------------------------------

// One class: a value of the field and how many features carry it.
struct ClassValue {
  // The field's text exactly as the row holds it, neither trimmed nor translated; labels are
  // looked up from it later.
  QString value;
  int count = 0;
};

// Colours a layer by the values of one field. It counts the features per value, gives the largest
// groups a colour of their own and the rest a common one, then builds a legend from the same
// ranking, so that map and legend agree.
class ClassifyRenderTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("classify_render"); }
  QString description() const override {
    return QStringLiteral(
        "按某字段的取值对图层分类着色（如按地类/优势树种），每类一种颜色并生成图例。适合类别字段；"
        "唯一值过多时只取要素数最多的前若干类、其余归为\"其他\"。调用 clear_classification "
        "可恢复单色。");
  }
  Json parameters() const override {
    return tool_args::schema(
        Json{{"layer_id", tool_args::property("string", "目标图层 id")},
             {"field", tool_args::property("string", "用于分类的字段名")},
             {"max_classes",
              tool_args::property("integer", "最多分类数（默认 12，超出归为\"其他\"）")}},
        {"layer_id", "field"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    const QString id = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field");
    // A limit below 1 is raised to 1, so a request for 0 or -5 still yields one class, and a limit
    // above the maximum is lowered to it.
    const int maxClasses =
        std::clamp(tool_args::integer(args, "max_classes", filter_classify_tools::kDefaultClasses),
                   1, filter_classify_tools::kMaxClasses);
    return startCall(run(&map, context, id, field, maxClasses));
  }

private:
  // Takes the context and the texts by value because they are used again after the awaits, when
  // the caller's references may be gone.
  static Task<ToolResult> run(AgentMapBridge* map, ToolContext context, QString id, QString field,
                              int maxClasses) {
    using namespace filter_classify_tools;
    Task<std::optional<LayerTable>> reading = tool_args::readLayerTable(map, id);
    const std::optional<LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    const auto& [fields, rows] = *table;
    if (!fields.contains(field)) {
      co_return ToolResult::failure(QStringLiteral("字段不存在：\"") + field +
                                    QStringLiteral("\"。可用字段：") +
                                    fields.join(QStringLiteral(", ")));
    }
    // Past this check there is at least one row, hence at least one value and one class.
    if (rows.isEmpty()) co_return ToolResult::failure(QStringLiteral("该字段无可用取值。"));
    // Features per value, in first-seen order; a missing value counts as the empty text.
    QList<ClassValue> values;
    // Maps a value to its position in values, while rowSlot keeps that position for each row. Rows
    // A, B, A, C give values A (2), B (1), C (1) and rowSlot 0, 1, 0, 2.
    QHash<QString, int> slot;
    QList<int> rowSlot;
    rowSlot.reserve(rows.size());
    for (const AttrMap& row : rows) {
      const QString v = row.value(field);
      auto it = slot.find(v);
      if (it == slot.end()) {
        it = slot.insert(v, int(values.size()));
        values << ClassValue{v, 0};
      }
      ++values[*it].count;
      rowSlot << *it;
    }
    // Largest first; equal counts keep the order in which the values first appeared.
    QList<int> order(values.size());
    // Ranks positions instead of sorting values itself, because slot and rowSlot point into values
    // by position and would be wrong if its entries moved.
    for (int i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&values](int a, int b) { return values[a].count > values[b].count; });
    const int classCount = std::min(maxClasses, int(order.size()));
    // Both lists are indexed by position in values, not by rank, and start out as the common
    // colour and no class. With rows A, B, A, C and a limit of 2, A and B get colours 0 and 1
    // while C keeps the common one.
    QList<int> slotColor(values.size(), int(kOtherColor));
    QList<bool> isClass(values.size(), false);
    for (int j = 0; j < classCount; ++j) {
      // The cast stores the 32-bit ARGB value in a signed int, so a colour with its top bit set
      // becomes negative.
      slotColor[order[j]] = int(_classColor(j));
      isClass[order[j]] = true;
    }

    // Again one entry per row in table order, as the bridge gets only the list. The counter adds
    // up features, not values: two leftover values with 3 and 4 features give 7.
    QList<int> colors;
    colors.reserve(rows.size());
    int others = 0;
    for (int s : rowSlot) {
      colors << slotColor[s];
      others += isClass[s] ? 0 : 1;
    }

    // Only values with a class of their own are looked up in the codebook, since the others never
    // appear in the legend by name.
    QStringList classValues;
    for (int j = 0; j < classCount; ++j) classValues << values[order[j]].value;
    QHash<QString, QString> labels = LandUseLabeling::pairedLabels(field, fields, rows);
    if (context.session) {
      // The project's own names win over the names the layer pairs with its codes.
      for (const auto& [value, label] :
           context.session->codebook().labelsForField(field, classValues, id))
        labels.insert(value, label);
    }
    // Comes after the codebook names are merged in, so the warning judges the combined labels and
    // not just those paired in the layer.
    const std::optional<QString> warning = LandUseLabeling::warning(field, fields, labels);

    Json legend = Json::array();
    // Runs in rank order and waits for each label before the next, so the legend lists the largest
    // class first.
    for (int j = 0; j < classCount; ++j) {
      const ClassValue& c = values[order[j]];
      Task<QString> naming = _legendLabelForValue(field, c.value, labels);
      const QString label = co_await std::move(naming);
      Json entry{{"label", toStd(label)}};
      // The raw value is added only when the label hides it: a value 3 shown as "Pine" carries the
      // code 3, while a value shown as itself needs none. An empty value has no code to give.
      if (label != c.value && !c.value.isEmpty()) entry["code"] = toStd(c.value);
      // Must use the same rank j as the colouring above, or the legend would show a colour that
      // belongs to another class.
      entry["color"] = toStd(_argbToHex(_classColor(j)));
      entry["count"] = c.count;
      legend.push_back(std::move(entry));
    }
    // The collective entry exists only if some value got no class; with 12 values and a limit of
    // 12 it is left out.
    if (values.size() > classCount) {
      legend.push_back(
          Json{{"label", "其他"}, {"color", toStd(_argbToHex(kOtherColor))}, {"count", others}});
    }

    // The colours rest on rows read before the awaits, so the layer may have changed since. A
    // false answer is reported as a missing layer or a differing feature count.
    if (!map->applyClassification(id, colors, field, legend))
      co_return ToolResult::failure(
          QStringLiteral("应用分类着色失败（图层不存在或要素数不匹配）。"));
    const std::optional<LayerSummary> layer = layerByIdFromBridge(*map, id);
    // The layer has to name this very field as the one it is classified by; no field or another
    // one counts as unverified.
    if (!layer || layer->classifiedBy != field) {
      Json data{{"layer_id", toStd(id)}, {"expected_field", toStd(field)}};
      if (layer && layer->classifiedBy) data["actual_field"] = toStd(*layer->classifiedBy);
      co_return ToolResult::failure(
          tool_texts::unverified(QStringLiteral("分类着色操作"), QStringLiteral("图层着色已更新")),
          std::move(data));
    }
    // Counted before the legend is moved into the result. The collective entry is included, so 12
    // classes plus the rest are reported as 13.
    const int entries = int(legend.size());
    QString summary = QStringLiteral("已按「%1」分类着色，共 %2 类。").arg(field).arg(entries);
    if (warning) summary += *warning + QStringLiteral("。");
    Json data{{"field", toStd(field)}, {"classCount", entries}, {"legend", std::move(legend)}};
    if (warning) data["label_warning"] = toStd(*warning);
    co_return ToolResult::success(summary, std::move(data));
  }
};

// ---- clear_classification --------------------------------------------------------------------

class ClearClassificationTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clear_classification"); }
  QString description() const override {
    return QStringLiteral("清除图层的分类着色，恢复单一颜色显示。");
  }
  Json parameters() const override { return layerOnlySchema(); }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    if (!map.clearClassification(id))
      return ready(ToolResult::failure(tool_texts::vectorLayerNotFound(id)));
    const std::optional<LayerSummary> layer = layerByIdFromBridge(map, id);
    // A classifying field that is still set means the clearing did not take effect, and it is
    // returned so that the caller can see which one remains.
    if (layer && layer->classifiedBy) {
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("清除分类着色操作"),
                                 QStringLiteral("图层已恢复单色")),
          Json{{"layer_id", toStd(id)}, {"actual_field", toStd(*layer->classifiedBy)}}));
    }
    return ready(ToolResult::success(QStringLiteral("已清除分类着色。")));
  }
};

// Registers a tool under its own name. The factory hands out the same shared, const instance each
// time, so a tool registered this way must not keep state between calls.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// ---- set_feature_colors ----------------------------------------------------------------------

QString SetFeatureColorsTool::name() const { return QStringLiteral("set_feature_colors"); }

// Tells the model that colours add up over several calls and that clear_classification removes
// them, as this tool has no way to undo its own work.
QString SetFeatureColorsTool::description() const {
  return QStringLiteral(
      "给图层中指定的要素（小班）逐个设置填充颜色，可分组使用不同颜色与透明度。常用于"
      "\"把这几个小班标成不同颜色\"。未指定的要素保持原色，可多次叠加上色。清除请用 "
      "clear_classification。");
}

// Each group pairs one colour with many feature indices. Opacity is optional and replaces the
// alpha of the colour.
Json SetFeatureColorsTool::parameters() const {
  Json indices = tool_args::property("array", "该组要素序号（0 起）");
  indices["items"] = Json{{"type", "integer"}};
  Json group{
      {"type", "object"},
      {"properties",
       {{"feature_indices", std::move(indices)},
        {"color", tool_args::property("string", "颜色十六进制：'#RRGGBB' 或带透明度 '#AARRGGBB'")},
        {"opacity",
         tool_args::property("number", "透明度 0~1（1=不透明）；提供时覆盖 color 的 alpha")}}},
      {"required", {"feature_indices", "color"}}};
  Json assignments = tool_args::property("array", "上色分组列表，每组一种颜色，作用于一批要素序号");
  assignments["items"] = std::move(group);
  return tool_args::schema(Json{{"layer_id", tool_args::property("string", "目标图层 id")},
                                {"assignments", std::move(assignments)}},
                           {"layer_id", "assignments"});
}

// Turns a hex colour into a 32-bit ARGB value, or nothing if the text is not one. "#FF8000"
// becomes 0xFFFF8000; with an opacity of 0.5 the alpha is floor(127.5 + 0.5) = 128, giving
// 0x80FF8000.
std::optional<quint32> SetFeatureColorsTool::_parseArgb(const QString& text,
                                                        std::optional<double> opacity) {
  QString hex = text.trimmed();
  if (hex.startsWith(QLatin1Char('#'))) hex.remove(0, 1);
  // Runs after the '#' is removed, so both prefixes may be present. The length is checked only
  // once they are gone.
  if (hex.startsWith(QLatin1String("0x")) || hex.startsWith(QLatin1String("0X"))) hex.remove(0, 2);
  // Six digits are RGB and eight are ARGB. The limit also ensures that the shifts below never push
  // a digit out of the 32 bits.
  if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
  quint32 value = 0;
  for (const QChar ch : hex) {
    quint32 digit = 0;
    if (ch >= u'0' && ch <= u'9')
      digit = ch.unicode() - u'0';
    else if (ch >= u'a' && ch <= u'f')
      digit = ch.unicode() - u'a' + 10;
    else if (ch >= u'A' && ch <= u'F')
      digit = ch.unicode() - u'A' + 10;
    else
      return std::nullopt;
    value = (value << 4) | digit;
  }
  // Six digits leave the top byte at zero, which would be fully transparent, so it is set to
  // opaque.
  if (hex.size() == 6) value |= 0xFF000000u;
  // A NaN opacity is ignored and the colour keeps its own alpha: clamp would let NaN through, and
  // converting it to an integer is undefined. Other values are held to 0..1, so 3 means opaque.
  if (opacity && !std::isnan(*opacity)) {
    const quint32 alpha = quint32(std::floor(std::clamp(*opacity, 0.0, 1.0) * 255 + 0.5));
    value = (alpha << 24) | (value & 0x00FFFFFFu);
  }
  return value;
}

// Collects the colours of all groups first and calls the bridge once at the end, so a bad colour
// in the last group leaves the map untouched. Groups that are no object, or lack a colour or an
// index list, are skipped; a colour that cannot be parsed ends the whole call.
QFuture<ToolResult> SetFeatureColorsTool::execute(const Json& args,
                                                  const ToolContext& context) const {
  const QString id = tool_args::text(args, "layer_id");
  const Json* assignments = jsonField(args, "assignments");
  if (!assignments || !assignments->is_array() || assignments->empty())
    return ready(ToolResult::failure(QStringLiteral("assignments 为空或格式不正确。")));

  // Keyed by feature index, so each feature reaches the bridge once. Features 0 and 1 in red
  // followed by 1 in blue leave 0 red and 1 blue.
  QMap<int, quint32> colors;
  for (const Json& group : *assignments) {
    if (!group.is_object()) continue;
    const Json* color = jsonField(group, "color");
    if (!color) continue;
    const Json* opacityValue = jsonField(group, "opacity");
    std::optional<double> opacity;
    // Only a JSON number counts as opacity; a text such as "0.5" is ignored and the colour's own
    // alpha stays.
    if (opacityValue && opacityValue->is_number()) opacity = opacityValue->get<double>();
    const QString colorText = conditionText(*color);
    const std::optional<quint32> argb = _parseArgb(colorText, opacity);
    if (!argb) {
      return ready(ToolResult::failure(QStringLiteral("颜色格式无效：") + colorText +
                                       QStringLiteral("（用 #RRGGBB 或 #AARRGGBB）。")));
    }
    // Comes after the colour check, so an invalid colour is reported even in a group without
    // indices.
    const Json* indices = jsonField(group, "feature_indices");
    if (!indices || !indices->is_array()) continue;
    // A later group overrides an earlier one for the same feature.
    for (const Json& index : *indices)
      if (index.is_number()) colors.insert(truncatedIndex(index.get<double>()), *argb);
  }
  if (colors.isEmpty()) return ready(ToolResult::failure(QStringLiteral("没有有效的要素序号。")));

  AgentMapBridge& map = context.requireBridge();
  // Must be taken before the colours are set, since the verification below compares the layer with
  // this earlier state.
  const std::optional<LayerSummary> before = layerByIdFromBridge(map, id);
  // Indices are not checked against the layer here; the bridge answers how many features it
  // coloured, and that number, not the size of the request, is verified and reported.
  const int applied = map.setFeatureColors(id, colors);
  if (applied <= 0)
    return ready(ToolResult::failure(QStringLiteral("上色失败：图层不存在或序号越界。")));
  if (std::optional<ToolResult> failed = verifyLayerStyleChanged(map, applied, before, id))
    return ready(std::move(*failed));
  const std::optional<LayerSummary> after = layerByIdFromBridge(map, id);
  Json data{{"layer_id", toStd(id)}, {"applied", applied}, {"verified", true}};
  // A style mode or colour count that the layer does not report is passed on as null, so both keys
  // are present in every successful result.
  data["style_mode"] = after && after->styleMode ? Json(toStd(*after->styleMode)) : Json(nullptr);
  data["feature_color_count"] =
      after && after->featureColorCount ? Json(*after->featureColorCount) : Json(nullptr);
  return ready(
      ToolResult::success(QStringLiteral("已给 %1 个要素上色。").arg(applied), std::move(data)));
}

// ---- shared helpers --------------------------------------------------------------------------

namespace filter_classify_tools {

QString _argbToHex(quint32 argb) { return basemap_tools::_rgbHexFromArgb(argb); }

namespace {

// Picks the first name available: the marker for an empty value, the given label, the dictionary
// entry, and last the raw value. The dictionary is asked only if the layer and the codebook have
// no label.
Task<QString> legendLabel(QString field, QString value, QString label) {
  if (value.isEmpty()) co_return QStringLiteral("(空)");
  if (!label.isEmpty()) co_return label;
  ForestryDictStore& store = ForestryDictStore::instance();
  // A field that no dictionary belongs to is normal, and its values are shown as they are.
  const std::optional<DictMeta> dict = store.resolve(field);
  if (!dict) co_return value;
  auto looking = untilFinished(store.lookupCode(dict->key, value));
  const QFuture<std::optional<DictEntry>> found = co_await std::move(looking);
  // A dictionary that cannot answer leaves the value as it is.
  std::optional<DictEntry> entry;
  // Taking the result is what can throw, so it alone sits inside the try; one failed lookup then
  // costs a name and not the whole classification.
  try {
    entry = finishedValue(found);
  } catch (...) {
    co_return value;
  }
  co_return entry && !entry->name.isEmpty() ? entry->name : value;
}

}  // namespace

// Looks the label up here, outside the coroutine, so that legendLabel owns its three strings and
// never holds the reference to labels across a suspension. The exact value is tried first, then
// the trimmed one, so " 3" finds the label of "3".
Task<QString> _legendLabelForValue(QString field, QString value,
                                   const QHash<QString, QString>& labels) {
  QString label = labels.value(value);
  if (label.isEmpty()) label = labels.value(value.trimmed());
  return legendLabel(std::move(field), std::move(value), std::move(label));
}

}  // namespace filter_classify_tools

// Has to run before the registry can offer these tools, and a new tool of this group needs its own
// line here.
void provideFilterClassifyTools() {
  provide<FilterFeaturesTool>();
  provide<ClearFilterTool>();
  provide<ClassifyRenderTool>();
  provide<ClearClassificationTool>();
  provide<SetFeatureColorsTool>();
}

}  // namespace terrakit
