/*
 * Moves a layer's filter and class colours between the map and a store of named schemes. Saving
 * reads the layer's current style as JSON through the map bridge, turns it into a StyleScheme and
 * writes that to the store. Applying loads a scheme, reads the target layer's rows once, and works
 * out from them a visibility flag and a colour per row, which the bridge puts on the map. The
 * filter goes on before the colours, and after each step the layer is read back, so that success
 * is reported on what the map shows. Store calls are awaited in coroutines that own copies of
 * their input.
 */
#include "features/agent_tools/style_scheme_tools.h"

#include "core/agent/agent_tool.h"
#include "core/agent/style_scheme_store.h"
#include "core/agent/tool_registry.h"
#include "core/async/future_awaits.h"
#include "features/agent_tools/land_use_labeling.h"
#include "features/agent_tools/tool_args.h"
#include "features/agent_tools/tool_result_verifiers.h"
#include "features/attributes/forestry_dict_store.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace terrakit {

namespace {

// The colour of rows that no class claims and of colour text that cannot be read. Its alpha 0xCC
// is the one _hexToArgb gives to six-digit colours, so fallback and class colours are equally
// opaque.
constexpr quint32 kGrey = 0xCC9E9E9Eu;
// The root is depth 0, so nodes at depths 0 to 8 are parsed and one at depth 9 comes back empty.
// This bounds the recursion on nested stored JSON.
constexpr int kMaxDepth = 8;

// A JSON value as text: strings as they are, anything else as JSON.
QString text(const Json& v) {
  // dump() would leave the quotes on a string, so strings are taken raw; the number 12 becomes
  // "12" and true becomes "true".
  return v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump());
}

}  // namespace

namespace style_scheme_tools {

// An incomplete condition answers none and both callers leave it out, so the remaining conditions
// decide alone.
std::optional<AttributeCondition> _C::fromMap(const Json& map) {
  if (!map.is_object()) return std::nullopt;
  const Json* field = jsonField(map, "field");
  const Json* op = jsonField(map, "op");
  const Json* value = jsonField(map, "value");
  if (!field || field->is_null() || !op || op->is_null() || !value || value->is_null())
    return std::nullopt;
  return AttributeCondition{text(*field), text(*op), text(*value)};
}

_QueryNode _QueryNode::fromSpec(const QList<Json>& filter) {
  // The advanced form counts only as the sole element. In a longer list an item that holds just
  // "advanced" has no field, op or value, and fromMap drops it.
  if (filter.size() == 1) {
    const Json* advanced = jsonField(filter.first(), "advanced");
    if (advanced && advanced->is_object()) return _parseNode(*advanced);
  }
  _QueryNode node;
  for (const Json& item : filter) {
    if (auto c = _C::fromMap(item)) node.conditions << *c;
  }
  return node;
}

_QueryNode _QueryNode::_parseNode(const Json& value, int depth) {
  _QueryNode node;
  if (!value.is_object() || depth > kMaxDepth) return node;
  // Only "OR", in any letter case, switches the node: "or" gives OR, while a missing, null or
  // other value leaves the default AND.
  if (const Json* logic = jsonField(value, "logic"); logic && !logic->is_null())
    node.isAnd = text(*logic).toUpper() != QLatin1String("OR");
  if (const Json* conditions = jsonField(value, "conditions");
      conditions && conditions->is_array()) {
    for (const Json& item : *conditions) {
      if (auto c = _C::fromMap(item)) node.conditions << *c;
    }
  }
  // A group that parses to an empty node is still added and matches each row, which changes
  // nothing under AND but decides an OR.
  if (const Json* groups = jsonField(value, "groups"); groups && groups->is_array()) {
    for (const Json& item : *groups) node.groups << _parseNode(item, depth + 1);
  }
  return node;
}

// Stops at the first part that settles the answer: a miss under AND, a hit under OR. Reaching the
// end means no miss or no hit, so isAnd itself is the result; an OR of two misses ends in false.
bool _QueryNode::test(const AttrMap& row) const {
  // Without this an empty OR node would fall through to false and hide each row, where an empty
  // filter must show them all.
  if (conditions.isEmpty() && groups.isEmpty()) return true;
  for (const AttributeCondition& c : conditions) {
    const bool hit = c.test(row);
    if (isAnd && !hit) return false;
    if (!isAnd && hit) return true;
  }
  for (const _QueryNode& g : groups) {
    const bool hit = g.test(row);
    if (isAnd && !hit) return false;
    if (!isAnd && hit) return true;
  }
  return isAnd;
}

// Each field appears once however many conditions use it, so the apply tool can name a missing
// field a single time in its message.
QStringList _QueryNode::collectFields() const {
  QStringList out;
  for (const AttributeCondition& c : conditions) {
    if (!out.contains(c.field)) out << c.field;
  }
  for (const _QueryNode& g : groups) {
    for (const QString& f : g.collectFields()) {
      if (!out.contains(f)) out << f;
    }
  }
  return out;
}

// "#FF8800" becomes 0xCCFF8800, and "80FF8800" stays 0x80FF8800 because eight digits bring their
// own alpha. The leading # is optional and surrounding spaces are ignored.
quint32 _hexToArgb(const QString& colorText) {
  QString t = colorText.trimmed();
  if (t.startsWith(u'#')) t = t.mid(1);
  if (t.size() != 6 && t.size() != 8) return kGrey;
  for (const QChar c : t) {
    // toUInt in base 16 also takes a "0x" prefix, so the six characters "0x12AB" would pass as a
    // colour if the digits were not checked one by one.
    if (!isxdigit(c.unicode()) || c.unicode() > 0x7f) return kGrey;
  }
  bool ok = false;
  const quint32 v = t.toUInt(&ok, 16);
  if (!ok) return kGrey;
  return t.size() == 6 ? (0xCC000000u | v) : v;
}

}  // namespace style_scheme_tools

namespace {

using namespace style_scheme_tools;
using tool_args::ready;
using tool_args::startCall;

// A missing or null argument gives an empty string, so callers need a single isEmpty() test for
// absent, null and blank input.
QString trimmedArg(const Json& args, const char* key) {
  const Json* v = jsonField(args, key);
  if (!v || v->is_null()) return QString();
  return text(*v).trimmed();
}

// Keeps surrounding spaces, so that a layer id reaches the bridge exactly as it was given.
QString rawArg(const Json& args, const char* key) {
  const Json* v = jsonField(args, key);
  if (!v || v->is_null()) return QString();
  return text(*v);
}

// Keeps the object's iteration order, which matters because applying walks the colour map in order
// to build the legend. Values that are not strings are written as JSON text.
StyleValueMap textMap(const Json& object) {
  StyleValueMap out;
  if (!object.is_object()) return out;
  for (auto it = object.begin(); it != object.end(); ++it) {
    out.append({fromStd(it.key()), text(it.value())});
  }
  return out;
}

// Checks the name and reads the layer's style directly in execute; only the store's write runs as
// a coroutine. A layer with an empty style is refused before anything is stored.
class SaveStyleFilterTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("save_style_filter"); }
  QString description() const override {
    return QStringLiteral(
        "把图层当前的筛选条件与分类配色保存为命名方案，便于以后复用（如\"保存这套树种配色\"）。"
        "需要图层当前已有筛选或分类着色。");
  }
  Json parameters() const override {
    return tool_args::schema(Json{{"layer_id", tool_args::property("string", "目标图层 id")},
                                  {"name", tool_args::property("string", "方案名称")}},
                             {"layer_id", "name"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString schemeName = trimmedArg(args, "name");
    if (schemeName.isEmpty()) return ready(ToolResult::failure(QStringLiteral("请提供方案名称。")));
    AgentMapBridge& map = context.requireBridge();
    const Json current = map.layerStyleScheme(rawArg(args, "layer_id"));
    if (!current.is_object() || current.empty())
      return ready(ToolResult::failure(QStringLiteral("该图层当前没有筛选或分类着色可保存。")));

    StyleScheme scheme;
    scheme.name = schemeName;
    // scheme.filter stays unset when the layer has no filter and becomes a list, perhaps an empty
    // one, when it has. Array items that are not objects are dropped.
    if (const Json* filter = jsonField(current, "filter"); filter && !filter->is_null()) {
      QList<Json> items;
      if (filter->is_array()) {
        for (const Json& item : *filter) {
          if (item.is_object()) items << item;
        }
      } else if (filter->is_object()) {
        items << *filter;  // a lone query stands for a list of one
      }
      scheme.filter = items;
    }
    bool hasClassify = false;
    if (const Json* classify = jsonField(current, "classify"); classify && classify->is_object()) {
      if (const Json* field = jsonField(*classify, "field"); field && !field->is_null()) {
        scheme.classifyField = text(*field);
        hasClassify = true;
      }
      if (const Json* colors = jsonField(*classify, "valueColors"); colors && colors->is_object())
        scheme.valueColors = textMap(*colors);
      // Always written for a classification, so that applying knows the colours are keyed by
      // field values and not by legend labels.
      const Json* labels = jsonField(*classify, "valueLabels");
      scheme.valueLabels = labels ? textMap(*labels) : StyleValueMap{};
    }
    // An unset filter and an empty list both count as no filter, as they do when schemes are
    // listed and applied.
    const bool hasFilter = scheme.filter && !scheme.filter->isEmpty();
    return startCall(save(scheme, hasFilter, hasClassify));
  }

private:
  // Takes the scheme by value: execute has returned by the time the store finishes, and the
  // coroutine needs its own copy for the closing message.
  static Task<ToolResult> save(StyleScheme scheme, bool hasFilter, bool hasClassify) {
    // Named awaiters throughout: GCC 12 mishandles temporaries inside a co_await expression.
    auto saving = untilFinished(StyleSchemeStore::instance().save(scheme));
    QFuture<void> saved = co_await std::move(saving);
    saved.waitForFinished();  // rethrows the store's failure
    co_return ToolResult::success(
        QStringLiteral("已保存方案「") + scheme.name + QStringLiteral("」。"),
        Json{{"hasFilter", hasFilter}, {"hasClassify", hasClassify}});
  }
};

// Reports what each scheme holds without its colours or conditions, which is enough for the model
// to pick a name to apply.
class ListStyleFiltersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("list_style_filters"); }
  QString description() const override { return QStringLiteral("列出已保存的筛选+配色方案。"); }
  Json parameters() const override {
    return Json{{"type", "object"}, {"properties", Json::object()}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    (void)context;
    return startCall(run());
  }

private:
  static Task<ToolResult> run() {
    auto listing = untilFinished(StyleSchemeStore::instance().list());
    const QFuture<QList<StyleScheme>> listed = co_await std::move(listing);
    const QList<StyleScheme> schemes = finishedValue(listed);
    Json list = Json::array();
    for (const StyleScheme& s : schemes) {
      // classifyField is an explicit null when the scheme has no classification, so the key is
      // present in each entry.
      list.push_back(
          Json{{"name", toStd(s.name)},
               {"hasFilter", s.filter && !s.filter->isEmpty()},
               {"classifyField", s.classifyField ? Json(toStd(*s.classifyField)) : Json(nullptr)}});
    }
    co_return ToolResult::success(
        QStringLiteral("共 ") + QString::number(schemes.size()) + QStringLiteral(" 个已保存方案。"),
        Json{{"schemes", list}});
  }
};

// Puts a stored scheme on a layer. The checks against the layer's fields matter because the scheme
// may have been saved from another layer with a different table.
class ApplyStyleFilterTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("apply_style_filter"); }
  QString description() const override {
    return QStringLiteral(
        "把已保存的命名方案（筛选+配色）套用到指定图层（如\"用上次那套树种配色\"）。");
  }
  Json parameters() const override {
    return tool_args::schema(Json{{"name", tool_args::property("string", "方案名称")},
                                  {"layer_id", tool_args::property("string", "目标图层 id")}},
                             {"name", "layer_id"});
  }
  // The codebook is taken from the session here, or an empty one is used without a session, so the
  // coroutine never touches the context. The bridge travels as a plain pointer and must stay alive
  // until the returned future finishes.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    return startCall(run(&map, rawArg(args, "name"), rawArg(args, "layer_id"),
                         context.session ? context.session->codebook() : ProjectCodebook()));
  }

private:
  static Task<ToolResult> run(AgentMapBridge* map, QString schemeName, QString layerId,
                              ProjectCodebook codebook) {
    auto getting = untilFinished(StyleSchemeStore::instance().get(schemeName));
    const QFuture<std::optional<StyleScheme>> got = co_await std::move(getting);
    const std::optional<StyleScheme> found = finishedValue(got);
    if (!found) co_return ToolResult::failure(tool_texts::schemeNotFound(schemeName));
    const StyleScheme& scheme = *found;

    // One reading of the rows serves both steps. The mask and the colour list are positional, with
    // entry i belonging to row i, so their lengths must match the layer's features or the bridge
    // refuses them.
    Task<std::optional<tool_args::LayerTable>> reading = tool_args::readLayerTable(map, layerId);
    const std::optional<tool_args::LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(layerId));
    const auto& [fields, rows] = *table;

    QStringList parts;
    if (scheme.filter && !scheme.filter->isEmpty()) {
      const _QueryNode tree = _QueryNode::fromSpec(*scheme.filter);
      // All absent fields are gathered before the map is touched, so one failure names the full
      // list and leaves the layer as it was.
      QStringList missing;
      for (const QString& f : tree.collectFields()) {
        if (!fields.contains(f)) missing << f;
      }
      if (!missing.isEmpty()) {
        co_return ToolResult::failure(QStringLiteral("该图层缺少方案所需字段：") +
                                      missing.join(QStringLiteral(", ")));
      }
      QList<bool> mask;
      mask.reserve(rows.size());
      int matches = 0;
      for (const AttrMap& row : rows) {
        const bool hit = tree.test(row);
        mask << hit;
        matches += hit ? 1 : 0;
      }
      Json filterJson = Json::array();
      for (const Json& item : *scheme.filter) filterJson.push_back(item);
      if (!map->applyFilter(layerId, mask, filterJson)) {
        co_return ToolResult::failure(
            QStringLiteral("应用方案筛选失败：图层不存在或要素数不匹配。"));
      }
      // Reads the layer back when some rows should be hidden. With 120 rows and 45 matches the
      // layer must report 45 visible features, else the call fails with expected_visible 45.
      if (matches < rows.size()) {
        const std::optional<LayerSummary> layer = layerByIdFromBridge(*map, layerId);
        // A layer without a visible count is taken to show all its features. If the layer is gone
        // the value is empty, which differs from any number and so leads to the failure.
        const std::optional<int> visible =
            layer ? std::optional(layer->visibleFeatureCount.value_or(layer->featureCount))
                  : std::nullopt;
        if (visible != matches) {
          Json data{{"layer_id", toStd(layerId)}, {"expected_visible", matches}};
          if (visible) data["actual_visible"] = *visible;
          co_return ToolResult::failure(
              QStringLiteral("已发起方案筛选，但未能确认地图显示已更新。"), data);
        }
      }
      parts << QStringLiteral("筛选(") + QString::number(matches) + QStringLiteral(" 个)");
    }

    // The field and the colour map are dereferenced below without another test, so hasClassify()
    // has to imply that both are set.
    if (scheme.hasClassify()) {
      const QString field = *scheme.classifyField;
      if (!fields.contains(field)) {
        co_return ToolResult::failure(QStringLiteral("该图层没有分类字段「") + field +
                                      QStringLiteral("」。"));
      }
      const StyleValueMap& valueColors = *scheme.valueColors;
      // The hash serves the lookup per row, while valueColors keeps the order for the legend. If a
      // key occurs twice, the later colour is used for the rows.
      QHash<QString, QString> colorByKey;
      for (const auto& [key, color] : valueColors) colorByKey.insert(key, color);

      // Schemes saved before the values were kept beside the labels hold legend labels as keys:
      // for those, a value without a colour of its own is tried under its label.
      QHash<QString, QString> labelOf;
      // An unset valueLabels marks the older kind of scheme; an empty map means that the keys are
      // field values, and the label search is skipped.
      if (!scheme.valueLabels) {
        auto naming = _labelsOf(field, fields, rows, layerId, codebook, colorByKey);
        labelOf = co_await std::move(naming);
      }

      static const QString kEmpty = QStringLiteral("(空)");
      QList<int> colors;
      colors.reserve(rows.size());
      QHash<QString, int> countByKey;
      // A value is tried as it stands, then as the empty class if it is blank, then by its label.
      // In an older scheme keyed "Pine", a row holding "7" gets that colour when "7" is labelled
      // "Pine". Own colours come first so that a label can't override them.
      for (const AttrMap& row : rows) {
        const QString v = row.value(field);
        QString key;
        if (colorByKey.contains(v)) {
          key = v;
        } else if (v.isEmpty() && colorByKey.contains(kEmpty)) {
          key = kEmpty;
        } else if (const auto it = labelOf.constFind(v);
                   it != labelOf.constEnd() && colorByKey.contains(*it)) {
          key = *it;
        }
        // A null key means no class was found. An empty string can itself be a class key, so
        // isEmpty() would be the wrong test. Grey rows are in no legend count.
        if (key.isNull()) {
          colors << int(kGrey);
          continue;
        }
        // The list holds signed ints, so a colour with alpha 0xCC becomes a negative number with
        // the same 32 bits.
        colors << int(_hexToArgb(colorByKey.value(key)));
        ++countByKey[key];
      }
      // One entry per scheme class in scheme order, including classes that no row of this layer
      // uses, which get count 0.
      Json legend = Json::array();
      for (const auto& [key, color] : valueColors) {
        const std::optional<QString> label =
            scheme.valueLabels ? styleValueLookup(*scheme.valueLabels, key) : std::nullopt;
        Json entry{{"label", toStd(label.value_or(key))}};
        // The raw value is added only where the label hides it: key "7" labelled "Pine" gives
        // label "Pine" and code "7", while key "7" without a label shows just "7".
        if (label && *label != key && !key.isEmpty()) entry["code"] = toStd(key);
        entry["color"] = toStd(color);
        entry["count"] = countByKey.value(key);
        legend.push_back(entry);
      }
      if (!map->applyClassification(layerId, colors, field, legend)) {
        co_return ToolResult::failure(
            QStringLiteral("应用方案配色失败：图层不存在或要素数不匹配。"));
      }
      // The bridge accepting the colours is not taken as proof: the layer must now name this field
      // as the one it is classified by. A missing layer or an unset field also fails.
      const std::optional<LayerSummary> layer = layerByIdFromBridge(*map, layerId);
      const std::optional<QString> actual = layer ? layer->classifiedBy : std::nullopt;
      if (actual != field) {
        Json data{{"layer_id", toStd(layerId)}, {"expected_field", toStd(field)}};
        if (actual) data["actual_field"] = toStd(*actual);
        co_return ToolResult::failure(QStringLiteral("已发起方案配色，但未能确认图层着色已更新。"),
                                      data);
      }
      parts << QStringLiteral("配色(") + QString::number(valueColors.size()) +
                   QStringLiteral(" 类)");
    }

    // Reached with no parts when the scheme holds neither a filter nor a classification; success
    // would claim a change that was not made.
    if (parts.isEmpty()) {
      co_return ToolResult::failure(QStringLiteral("方案「") + schemeName +
                                    QStringLiteral("」内容为空。"));
    }
    co_return ToolResult::success(QStringLiteral("已套用方案「") + schemeName +
                                  QStringLiteral("」：") + parts.join(QStringLiteral("，")) +
                                  QStringLiteral("。"));
  }

  // The names the layer's distinct values go by, for the values without a colour of their own:
  // the project codebook first, then the paired land-use name field, then the built-in
  // forestry dictionary of the field.
  static Task<QHash<QString, QString>> _labelsOf(QString field, QStringList fields,
                                                 QList<AttrMap> rows, QString layerId,
                                                 ProjectCodebook codebook,
                                                 QHash<QString, QString> colorByKey) {
    // Distinct values in order of first appearance, without blanks and without those that already
    // have a colour, so each value is looked up once however many rows share it.
    QStringList values;
    QSet<QString> seen;
    for (const AttrMap& row : rows) {
      const QString v = row.value(field);
      if (v.isEmpty() || colorByKey.contains(v) || seen.contains(v)) continue;
      seen.insert(v);
      values << v;
    }
    QHash<QString, QString> labels;
    if (values.isEmpty()) co_return labels;
    for (const auto& [value, label] : codebook.labelsForField(field, values, layerId))
      labels.insert(value, label);
    const QHash<QString, QString> paired = LandUseLabeling::pairedLabels(field, fields, rows);
    ForestryDictStore& dict = ForestryDictStore::instance();
    const std::optional<DictMeta> meta = dict.resolve(field);
    for (const QString& v : std::as_const(values)) {
      // The codebook may answer under the trimmed text. The caller searches by the raw cell value,
      // so the label of "12" is copied to " 12" as well.
      if (labels.contains(v.trimmed())) {
        labels.insert(v, labels.value(v.trimmed()));
        continue;
      }
      // An empty paired name does not count as an answer and lets the dictionary try.
      if (const auto it = paired.constFind(v); it != paired.constEnd() && !it->isEmpty()) {
        labels.insert(v, *it);
        continue;
      }
      if (!meta) continue;
      auto looking = untilFinished(dict.lookupCode(meta->key, v));
      const QFuture<std::optional<DictEntry>> done = co_await std::move(looking);
      // The outer optional tells whether the lookup gave a result, the inner one whether the code
      // is known. Either being empty just leaves the value without a label, and its rows turn
      // grey.
      if (const std::optional<std::optional<DictEntry>> entry = resultOf(done);
          entry && *entry && !(*entry)->name.isEmpty())
        labels.insert(v, (*entry)->name);
    }
    co_return labels;
  }
};

// Builds one const instance and hands the same one out at each request. That works because these
// tools have no fields; one with per-call state would need a new object each time.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// The tool classes are local to this file, so this call is the only way they reach the registry.
void provideStyleSchemeTools() {
  provide<SaveStyleFilterTool>();
  provide<ListStyleFiltersTool>();
  provide<ApplyStyleFilterTool>();
}

}  // namespace terrakit
