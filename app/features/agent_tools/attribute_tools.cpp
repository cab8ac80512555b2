/*
 * Answers questions about a layer's attribute table: which rows meet some conditions, how one
 * field is distributed, and its export as CSV. The two reading tools load the table, scan it in
 * memory and pass coded values to a _Translator, which replaces codes by names from the project
 * codebook, the row's own land-use name or a built-in dictionary. The order is fixed: note() for
 * the values, then resolve() once, then translated() and tally(). _layerCompleteness() finally
 * decides whether the result may speak for the whole layer or must be marked partial.
 */
#include "features/agent_tools/attribute_tools.h"

#include "core/agent/agent_session_state.h"
#include "core/agent/tool_registry.h"
#include "core/async/future_awaits.h"
#include "features/agent_tools/land_use_labeling.h"
#include "features/agent_tools/map_state_tools.h"
#include "features/agent_tools/tool_args.h"
#include "features/attributes/forestry_dict_store.h"

#include <QSet>

#include <algorithm>
#include <limits>
#include <variant>

namespace terrakit {

namespace attribute_tools {

namespace {

QString unknownText(const QString& code) {
  return QStringLiteral("未知（代码：") + code + QStringLiteral("）");
}

Json details(const QString& code, const QString& label, const char* source, const char* status) {
  return Json{{"code", toStd(code)},
              {"label", toStd(label)},
              {"dictionary_source", source},
              {"translation_status", status}};
}

// Field names match regardless of case and outer spaces, so "dlbm " and "DLBM" are the same name.
bool sameName(const QString& a, const QString& b) {
  return a.trimmed().toUpper() == b.trimmed().toUpper();
}

bool mapsName(const ProjectCodebook::FieldMaps& maps, const QString& field) {
  return std::any_of(maps.cbegin(), maps.cend(),
                     [&](const auto& entry) { return sameName(entry.first, field); });
}

}  // namespace

bool _isLandUseCodeField(const QString& field) { return LandUseLabeling::isCodeField(field); }

// The first key that reads as DLMC decides: if its text is blank, the row has no name, and later
// keys are not tried.
std::optional<QString> _pairedLandUseLabel(const AttrMap& row, const QString& field) {
  if (!_isLandUseCodeField(field)) return std::nullopt;
  for (auto it = row.cbegin(); it != row.cend(); ++it) {
    if (it.key().trimmed().toUpper() != QLatin1String("DLMC")) continue;
    const QString name = it.value().trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
  }
  return std::nullopt;
}

// Says only that the codebook maps a field of this name, project-wide or for this very layer. A
// single code may still have no entry there, which resolve() finds out per value.
bool _projectDictionaryApplies(const ProjectCodebook& codebook, const QString& field,
                               const QString& layerId) {
  if (codebook.isEmpty()) return false;
  if (mapsName(codebook.fields(), field)) return true;
  for (const auto& [id, maps] : codebook.layerFields())
    if (id == layerId && mapsName(maps, field)) return true;
  return false;
}

// Conflicts outweigh the rest. With no conflict, 5 translated and 2 unknown give "partial", 0 and
// 2 give "unknown", 5 and 0 give "complete", and 0 and 0 give "not_applicable".
QString _TranslationTally::status() const {
  if (conflict > 0) return QStringLiteral("partial");
  if (unknown > 0) return translated > 0 ? QStringLiteral("partial") : QStringLiteral("unknown");
  return translated > 0 ? QStringLiteral("complete") : QStringLiteral("not_applicable");
}

Json _TranslationTally::toJson() const {
  Json out{
      {"status", toStd(status())}, {"translated_count", translated}, {"unknown_count", unknown}};
  if (conflict > 0) out["conflict_count"] = conflict;
  return out;
}

// The total is never below the rows already read, even if the summary says less. The second value
// is set just when the layer is marked truncated but its summary knows of no further rows: 1000
// rows with a total of 1000 gives {1000, true}, while a total of 5000 gives {5000, false}, where
// the gap itself shows the shortfall.
LayerCompleteness _layerCompleteness(AgentMapBridge& bridge, const QString& layerId, int rows) {
  const MapSnapshot snapshot = bridge.snapshot();
  const LayerSummary* layer = map_state_tools::_layerById(snapshot, layerId);
  if (!layer) return {rows, false};
  const int summaryTotal = layer->totalFeatureCount.value_or(layer->featureCount);
  return {std::max(rows, summaryTotal), layer->truncated && summaryTotal <= rows};
}

// Each field gets one kind, with land use before dictionary and dictionary before codebook-only.
// inCodebook is kept beside the kind because resolve() asks the codebook first and uses the kind
// as the fallback.
_Translator::_Translator(const ProjectCodebook& codebook, QString layerId,
                         const QStringList& fields)
    : _codebook(codebook), _layerId(std::move(layerId)) {
  ForestryDictStore& store = ForestryDictStore::instance();
  for (const QString& name : fields) {
    Field f;
    f.name = name;
    f.inCodebook = _projectDictionaryApplies(codebook, name, _layerId);
    if (_isLandUseCodeField(name)) {
      f.kind = Kind::landUse;
    } else if (const std::optional<DictMeta> meta = store.resolve(name)) {
      f.kind = Kind::dictionary;
      f.dictionary = meta->key;
    } else if (f.inCodebook) {
      f.kind = Kind::projectUnknown;
    }
    _fields << std::move(f);
  }
}

// Returns the slot that holds the translation of this value, or -1 for a field with nothing to
// translate. Equal values share a slot and add up their occurrences, so a code on 10000 rows is
// resolved once. A slot number stays valid because slots are only appended.
int _Translator::note(int field, const QString& code, const std::optional<QString>& pairedLabel,
                      qint64 occurrences, const QStringList& conflictingLabels) {
  Field& f = _fields[field];
  if (!f.inCodebook && f.kind == Kind::plain) return -1;
  // The land-use field is named by the row's own name, so that name is part of the value.
  QString key = code;
  // Code 0101 named "A" on one row and "B" on another must give two slots, or one row would show
  // the other's name. The letters c and p keep a conflict list apart from a paired name, and the
  // control characters separate the parts.
  if (f.kind == Kind::landUse) {
    key += QChar(0x1f);
    if (!conflictingLabels.isEmpty())
      key += u'c' + conflictingLabels.join(QChar(0x1e));
    else if (pairedLabel)
      key += u'p' + pairedLabel->trimmed();
  }
  auto it = f.slotOfKey.constFind(key);
  if (it == f.slotOfKey.constEnd()) {
    Slot s;
    s.field = field;
    s.code = code;
    s.pairedLabel = pairedLabel;
    s.conflictingLabels = conflictingLabels;
    _slots << std::move(s);
    it = f.slotOfKey.insert(key, int(_slots.size()) - 1);
  }
  _slots[*it].occurrences += occurrences;
  return *it;
}

// Runs in two passes: the first awaits the dictionary lookups, the second fills every slot's
// result without suspending. Call it once, after the last note(): the tally is added to, so a
// second run would count everything twice, and a note() during an await could move the slots this
// loop refers to.
Task<void> _Translator::resolve() {
  ForestryDictStore& store = ForestryDictStore::instance();
  // One lookup per distinct code of each dictionary, awaited in the order first noted.
  QHash<QString, std::optional<DictEntry>> entries;
  for (const Slot& s : _slots) {
    const Field& f = _fields[s.field];
    if (f.kind != Kind::dictionary) continue;
    // A code the codebook answers needs no dictionary lookup, as the project's label wins in the
    // second pass.
    if (f.inCodebook && _codebook.lookup(f.name, s.code.trimmed(), _layerId)) continue;
    // The separator keeps pairs distinct: dictionary "A" with code "B1" and dictionary "AB" with
    // code "1" would otherwise share a key.
    const QString key = f.dictionary + QChar(0x1f) + s.code;
    if (entries.contains(key)) continue;
    auto looking = untilFinished(store.lookupCode(f.dictionary, s.code));
    const QFuture<std::optional<DictEntry>> done = co_await std::move(looking);
    entries.insert(key, done.result());  // a failed lookup fails the call
  }

  for (Slot& s : _slots) {
    const Field& f = _fields[s.field];
    // The tally counts cells, not distinct codes: a code noted on 40 rows adds 40.
    const qint64 n = s.occurrences;
    if (f.inCodebook) {
      const std::optional<QString> label = _codebook.lookup(f.name, s.code.trimmed(), _layerId);
      if (label && !label->isEmpty()) {
        _tally.translated += n;
        s.result = {*label, details(s.code, *label, "project", "translated")};
        continue;
      }
    }
    switch (f.kind) {
      case Kind::landUse:
        // Differing names for one code are reported with all candidates instead of picking one.
        // Such labels come from summarize_field; query_attributes notes each row with its own
        // name.
        if (!s.conflictingLabels.isEmpty()) {
          _tally.conflict += n;
          Json d = details(s.code, QStringLiteral("名称冲突"), "paired_field_conflict", "conflict");
          Json candidates = Json::array();
          for (const QString& l : s.conflictingLabels) candidates.push_back(toStd(l));
          d["candidate_labels"] = std::move(candidates);
          s.result = {QStringLiteral("名称冲突（代码：") + s.code + QStringLiteral("）"), d};
        } else if (const QString name = s.pairedLabel.value_or(QString()).trimmed();
                   !name.isEmpty()) {
          _tally.translated += n;
          s.result = {name, details(s.code, name, "paired_field", "translated")};
        } else {
          _tally.unknown += n;
          s.result = {unknownText(s.code),
                      details(s.code, QStringLiteral("未知"), "missing", "unknown")};
        }
        break;
      case Kind::dictionary: {
        const std::optional<DictEntry>& entry = entries[f.dictionary + QChar(0x1f) + s.code];
        Json d = entry ? details(s.code, entry->name, "built_in", "translated")
                       : details(s.code, QStringLiteral("未知"), "built_in", "unknown");
        // "dictionary" goes before "translation_status".
        Json ordered = Json::object();
        for (auto it = d.begin(); it != d.end(); ++it) {
          if (it.key() == "translation_status") ordered["dictionary"] = toStd(f.dictionary);
          ordered[it.key()] = *it;
        }
        if (entry) {
          _tally.translated += n;
          s.result = {entry->name, std::move(ordered)};
        } else {
          _tally.unknown += n;
          s.result = {unknownText(s.code), std::move(ordered)};
        }
        break;
      }
      // The codebook maps this field but gave no label for the code, and no other source exists,
      // so the code is shown as unknown.
      case Kind::projectUnknown:
        _tally.unknown += n;
        s.result = {unknownText(s.code),
                    details(s.code, QStringLiteral("未知"), "project", "unknown")};
        break;
      case Kind::plain:
        s.result = {s.code, std::nullopt};
        break;
    }
  }
}

}  // namespace attribute_tools

namespace {

using attribute_tools::_Cond;
using attribute_tools::_Translator;
using attribute_tools::LayerCompleteness;
using tool_args::LayerTable;
using tool_args::ready;
using tool_args::startCall;

// Reads the values of a row's fields in one walk along the row's sorted keys, instead of a
// lookup per field: a big query reads every field of every match.
class RowReader {
public:
  // Pairs each name with its position in the caller's list before sorting, so results can be
  // written back in the caller's order.
  explicit RowReader(const QStringList& fields) {
    for (int i = 0; i < fields.size(); ++i) _sorted.append({fields[i], i});
    std::sort(_sorted.begin(), _sorted.end());
    _count = int(fields.size());
  }
  // The value of each field, by field position; null where the row has none.
  void read(const AttrMap& row, QList<const QString*>& out) const {
    // Resets every entry, because the caller reuses one list for all rows and a value left from
    // the row before would look like this row's.
    out.fill(nullptr, _count);
    auto it = row.cbegin();
    const auto end = row.cend();
    for (const auto& [name, index] : _sorted) {
      while (it != end && it.key() < name) ++it;
      if (it == end) break;
      // The iterator stays on the matched key, so a name listed twice gets its value twice. For
      // row keys A, C, D and fields C, A the sorted pairs are (A, 1), (C, 0), which fill out[1]
      // and then out[0]. The pointers lead into the row and hold only while it is unchanged.
      if (it.key() == name) out[index] = &it.value();
    }
  }

private:
  QList<std::pair<QString, int>> _sorted;
  int _count = 0;
};

// The empty codebook is static so that a reference to it outlives the call when there is no
// session.
const ProjectCodebook& codebookOf(const ToolContext& context) {
  static const ProjectCodebook kEmpty;
  return context.session ? context.session->codebook() : kEmpty;
}

Json layerIdProperty() { return tool_args::property("string", "目标图层 id"); }

// Finds the rows that meet all conditions, then passes over the matches twice: once to note every
// coded value, and after resolve() once more to write out the first kMaxFeatures of them.
class QueryAttributesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("query_attributes"); }
  QString description() const override {
    return QStringLiteral(
        "按属性条件过滤图层要素，返回匹配数量与前若干条匹配要素（含序号与属性）。多个条件之间为"
        "\"且(AND)\"关系。支持的运算符：=、!=、>、>=、<、<=、contains。数值字段会自动按数值比较。"
        "返回的要素序号可交给 highlight_features 高亮。");
  }
  Json parameters() const override {
    const Json condition{
        {"type", "object"},
        {"properties",
         {{"field", tool_args::property("string", "字段名")},
          {"op", tool_args::enumProperty({"=", "!=", ">", ">=", "<", "<=", "contains"}, "运算符")},
          {"value", tool_args::property("string", "比较值")}}},
        {"required", Json::array({"field", "op", "value"})}};
    return tool_args::schema(
        Json{{"layer_id", layerIdProperty()},
             {"conditions",
              {{"type", "array"}, {"description", "过滤条件列表（AND）"}, {"items", condition}}}},
        {"layer_id", "conditions"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    return startCall(run(&map, context, args));
  }

private:
  // The context and arguments are taken by value because the coroutine goes on after execute() has
  // returned and its references are gone. The bridge is a bare pointer and must outlive the call.
  static Task<ToolResult> run(AgentMapBridge* map, ToolContext context, Json args) {
    const QString id = tool_args::text(args, "layer_id");
    Task<std::optional<LayerTable>> reading = tool_args::readLayerTable(map, id);
    const std::optional<LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    const auto& [fields, rows] = *table;
    const QList<_Cond> conditions =
        parseAttributeConditions(args.contains("conditions") ? args["conditions"] : Json());
    if (conditions.isEmpty())
      co_return ToolResult::failure(QStringLiteral("未提供有效的过滤条件。"));
    // Unknown fields must fail the call here: they would read as "" in every row, so a misspelled
    // name with "!=" could match the whole layer. Each missing name is reported once.
    QStringList missing;
    for (const _Cond& c : conditions)
      if (!fields.contains(c.field) && !missing.contains(c.field)) missing << c.field;
    if (!missing.isEmpty())
      co_return ToolResult::failure(tool_texts::fieldsMissing(missing, fields));

    const int rowCount = int(rows.size());
    // Holds row positions in the loaded table, in rising order; they become the "index" of each
    // feature that the model can pass on for highlighting.
    QList<int> matches;
    for (int i = 0; i < rowCount; ++i) {
      const AttrMap& row = rows[i];
      if (std::all_of(conditions.cbegin(), conditions.cend(),
                      [&](const _Cond& c) { return c.test(row); }))
        matches << i;
    }

    // Every match is translated so that the tally covers all of them; only the first ones are
    // kept with their slots.
    _Translator translator(codebookOf(context), id, fields);
    const int fieldCount = int(fields.size());
    const int returned = int(std::min<qsizetype>(matches.size(), attribute_tools::kMaxFeatures));
    // A flat grid of returned rows by fields: with 3 fields, field 1 of match 2 sits at 2 * 3 + 1
    // = 7. The value -1 means the raw text is shown.
    QList<int> slotIds(qsizetype(returned) * fieldCount, -1);
    qint64 nullCount = 0;
    const RowReader reader(fields);
    QList<const QString*> values;
    for (int m = 0; m < matches.size(); ++m) {
      const AttrMap& row = rows[matches[m]];
      reader.read(row, values);
      for (int f = 0; f < fieldCount; ++f) {
        const QString* value = values[f];
        if (!value || value->isEmpty()) {
          // Counts empty or absent cells over all fields of all matches, not rows: 4 matches with
          // 2 empty cells each give 8.
          ++nullCount;
          continue;
        }
        // Tested before the paired name is looked up, since that lookup may walk the whole row.
        if (!translator.translates(f)) continue;
        const QString& field = fields[f];
        const int slot =
            translator.note(f, *value, attribute_tools::_pairedLandUseLabel(row, field));
        if (m < returned) slotIds[qsizetype(m) * fieldCount + f] = slot;
      }
    }
    // Slots have no results and the tally is still zero until this finishes, so everything that
    // reads them comes after it.
    co_await translator.resolve();

    Json features = Json::array();
    for (int m = 0; m < returned; ++m) {
      const AttrMap& row = rows[matches[m]];
      Json attributes = Json::object();
      Json details = Json::object();
      for (int f = 0; f < fieldCount; ++f) {
        const QString& field = fields[f];
        const int slot = slotIds[qsizetype(m) * fieldCount + f];
        // Covers empty, absent and untranslated cells alike; an absent field is written as "", so
        // every feature lists the same fields.
        if (slot < 0) {
          attributes[toStd(field)] = toStd(row.value(field));
          continue;
        }
        const attribute_tools::_TranslatedValue& t = translator.translated(slot);
        attributes[toStd(field)] = toStd(t.value);
        if (t.details) details[toStd(field)] = *t.details;
      }
      Json feature{{"index", matches[m]}, {"attributes", std::move(attributes)}};
      if (!details.empty()) feature["attribute_details"] = std::move(details);
      features.push_back(std::move(feature));
    }

    // The snapshot is taken now, after the awaits, while rowCount belongs to the table read at the
    // start.
    const LayerCompleteness c = attribute_tools::_layerCompleteness(*map, id, rowCount);
    const int matched = int(matches.size());
    const bool truncated = matched > returned;
    // Either cause makes the result partial: rows that were never loaded, or matches left out of
    // the list.
    const bool sampled = c.partlyLoaded(rowCount) || truncated;
    const bool complete = !sampled;
    const QString rowsText = QString::number(rowCount), matchedText = QString::number(matched);
    QString summary;
    // Comes first because in this case total equals rowCount, so the comparison in the next branch
    // could not notice the shortfall.
    if (c.sourceTruncated) {
      summary = QStringLiteral("图层加载不完整，仅检查当前已加载的 ") + rowsText +
                QStringLiteral(" 个要素，其中匹配 ") + matchedText +
                QStringLiteral(" 个；不能代表全部数据。");
    } else if (rowCount < c.total) {
      summary = QStringLiteral("仅检查已加载的 ") + rowsText + u'/' + QString::number(c.total) +
                QStringLiteral(" 个要素，其中匹配 ") + matchedText +
                QStringLiteral(" 个；不能代表全部数据。");
    } else {
      summary = QStringLiteral("匹配到 ") + matchedText + QStringLiteral(" 个要素");
      if (truncated)
        summary += QStringLiteral("，仅返回前 ") + QString::number(returned) + u' ' + u'个';
      summary += u'。';
    }
    Json data{{"total_count", c.total},   {"processed_count", rowCount},
              {"loadedCount", rowCount},  {"totalFeatureCount", c.total},
              {"matched_count", matched}, {"sampled", sampled},
              {"null_count", nullCount},  {"complete", complete}};
    if (c.sourceTruncated) data["source_truncated"] = true;
    data["dictionary_translation_status"] = translator.tally().toJson();
    // "total" is the number of matches, unlike "total_count" and "totalFeatureCount", which give
    // the size of the layer.
    data["total"] = matched;
    data["returned"] = returned;
    data["truncated"] = truncated;
    data["features"] = std::move(features);
    co_return complete ? ToolResult::success(summary, std::move(data))
                       : ToolResult::partial(summary, std::move(data));
  }
};

// Groups the field's values in one scan, then reports either numeric figures or the most frequent
// values. Codes are kept out of the numeric side even if they look like numbers.
class SummarizeFieldTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("summarize_field"); }
  QString description() const override {
    return QStringLiteral(
        "对图层某个字段做统计：要素总数、非空计数、唯一值数；数值字段额外给出求和/均值/最小/最大；"
        "非数值字段给出取值最多的前若干类别分布。");
  }
  Json parameters() const override {
    return tool_args::schema(Json{{"layer_id", layerIdProperty()},
                                  {"field", tool_args::property("string", "要统计的字段名")}},
                             {"layer_id", "field"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    return startCall(run(&map, context, args));
  }

private:
  struct Distinct {
    QString value;
    qint64 count = 0;
    std::optional<double> number;  // the value read as a number, once
  };

  static Task<ToolResult> run(AgentMapBridge* map, ToolContext context, Json args) {
    const QString id = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field");
    Task<std::optional<LayerTable>> reading = tool_args::readLayerTable(map, id);
    const std::optional<LayerTable> table = co_await std::move(reading);
    if (!table) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    const auto& [fields, rows] = *table;
    if (!fields.contains(field)) {
      co_return ToolResult::failure(tool_texts::fieldsMissing({u'"' + field + u'"'}, fields));
    }

    const bool landUse = attribute_tools::_isLandUseCodeField(field);
    QList<Distinct> distinct;
    QHash<QString, int> slotOf;
    // k counts cells that are not empty, and j those among them that read as numbers; the choice
    // between numbers and categories rests on their ratio.
    qint64 k = 0, j = 0;
    double sum = 0;
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    // Land-use pairing: the first name seen per code, and every name of a code in conflict.
    QHash<QString, QString> firstLabel;
    QHash<QString, QSet<QString>> conflicts;
    for (const AttrMap& row : rows) {
      const auto it = row.constFind(field);
      // Absent and empty cells both count as null: null_count is later rowCount - k.
      if (it == row.cend() || it->isEmpty()) continue;
      const QString& value = *it;
      ++k;
      auto slot = slotOf.constFind(value);
      if (slot == slotOf.constEnd()) {
        Distinct d;
        d.value = value;
        // Parsed when a value is first seen and kept in its slot, so repeated values cost a hash
        // lookup and no second parse.
        if (const std::optional<ParsedNumber> n = parseConditionNumber(value)) {
          d.number = std::holds_alternative<qint64>(*n) ? double(std::get<qint64>(*n))
                                                        : std::get<double>(*n);
        }
        distinct << std::move(d);
        slot = slotOf.insert(value, int(distinct.size()) - 1);
      }
      // Taken after the append above, which may move the list's elements and would leave an
      // earlier reference dangling.
      Distinct& d = distinct[*slot];
      ++d.count;
      if (d.number) {
        ++j;
        sum += *d.number;
        min = std::min(min, *d.number);
        max = std::max(max, *d.number);
      }
      if (landUse) {
        if (const std::optional<QString> label = attribute_tools::_pairedLandUseLabel(row, field)) {
          const auto first = firstLabel.constFind(value);
          if (first == firstLabel.constEnd()) {
            firstLabel.insert(value, *label);
          } else if (*first != *label) {
            // Names "A", "A", "B" for one code give the set {A, B}: the second A equals the first
            // name and adds nothing, B adds itself and the first. A code whose rows all agree
            // never enters this map.
            QSet<QString>& set = conflicts[value];
            set.insert(*first);
            set.insert(*label);
          }
        }
      }
    }

    const ProjectCodebook& codebook = codebookOf(context);
    // A sum or mean of codes means nothing, so a field with any translation source counts as a
    // code field.
    const bool codeField = landUse || ForestryDictStore::instance().resolve(field) ||
                           attribute_tools::_projectDictionaryApplies(codebook, field, id);
    const int rowCount = int(rows.size());
    const LayerCompleteness c = attribute_tools::_layerCompleteness(*map, id, rowCount);
    Json data{{"field", toStd(field)},           {"total_count", c.total},
              {"processed_count", rowCount},     {"loadedCount", rowCount},
              {"totalFeatureCount", c.total},    {"null_count", rowCount - k},
              {"featureCount", rowCount},        {"nonNullCount", k},
              {"distinctCount", distinct.size()}};
    // At least 80 percent of the filled cells must be numbers: 8 of 10 qualify, 7 of 10 do not.
    // With k at least 1 this also makes j at least 1, so the mean below never divides by zero.
    const bool numeric = !codeField && k >= 1 && double(j) >= 0.8 * double(k);
    _Translator translator(codebook, id, {field});
    if (numeric) {
      // The mean is taken over j, so cells that are not numbers neither lower it nor count in it.
      data["numeric"] = Json{{"sum", sum}, {"mean", sum / double(j)}, {"min", min}, {"max", max}};
    } else {
      // The sort must come before the slots are noted, because slotIds is read by position in this
      // order. Being stable, it leaves equally frequent values in the order first seen.
      std::stable_sort(distinct.begin(), distinct.end(),
                       [](const Distinct& a, const Distinct& b) { return a.count > b.count; });
      QList<int> slotIds;
      for (const Distinct& d : distinct) {
        QStringList conflicting;
        std::optional<QString> paired;
        if (const auto cs = conflicts.constFind(d.value); cs != conflicts.constEnd()) {
          conflicting = QStringList(cs->cbegin(), cs->cend());
          // A QSet has no fixed order; sorting makes the candidate list the same on each run.
          std::sort(conflicting.begin(), conflicting.end());
        } else if (const auto l = firstLabel.constFind(d.value); l != firstLabel.constEnd()) {
          paired = *l;
        }
        // All distinct values are noted, not just those listed, and each with its count, so the
        // tally covers every filled cell.
        slotIds << translator.note(0, d.value, paired, d.count, conflicting);
      }
      co_await translator.resolve();
      Json top = Json::array();
      for (int i = 0; i < std::min<int>(int(distinct.size()), attribute_tools::kMaxTopValues);
           ++i) {
        const Distinct& d = distinct[i];
        const attribute_tools::_TranslatedValue* t =
            slotIds[i] >= 0 ? &translator.translated(slotIds[i]) : nullptr;
        const QString shown = t ? t->value : d.value;
        Json item{{"value", toStd(shown)}};
        // The raw code is added only when a translation replaced it, so the model can still use it
        // in a condition.
        if (shown != d.value) item["code"] = toStd(d.value);
        item["count"] = d.count;
        if (t && t->details) item["dictionary_source"] = (*t->details)["dictionary_source"];
        top.push_back(std::move(item));
      }
      data["topValues"] = std::move(top);
    }

    const attribute_tools::_TranslationTally& tally = translator.tally();
    // Only the category list can be cut short; the numeric figures cover every loaded row.
    const bool truncated = !numeric && distinct.size() > attribute_tools::kMaxTopValues;
    const bool sampled = c.partlyLoaded(rowCount) || truncated;
    // A name conflict makes the result partial even if all rows were loaded and listed.
    const bool partial = sampled || tally.conflict > 0;
    data["sampled"] = sampled;
    data["truncated"] = truncated;
    data["complete"] = !partial;
    if (c.sourceTruncated) data["source_truncated"] = true;
    data["dictionary_translation_status"] = tally.toJson();

    const QString quoted = QStringLiteral("字段「") + field + QStringLiteral("」");
    QString summary;
    // One notice is chosen, with incomplete loading ahead of name conflicts; a conflict hidden by
    // it still shows in dictionary_translation_status.
    if (c.sourceTruncated) {
      summary = QStringLiteral("图层加载不完整，") + quoted +
                QStringLiteral("仅统计当前已加载的 ") + QString::number(rowCount) +
                QStringLiteral(" 个要素，不能代表全部数据。");
    } else if (rowCount < c.total) {
      summary = quoted + QStringLiteral("仅统计已加载的 ") + QString::number(rowCount) + u'/' +
                QString::number(c.total) + QStringLiteral(" 个要素，不能代表全部数据。");
    } else if (tally.conflict > 0) {
      summary = quoted + QStringLiteral("存在代码名称冲突，请核对同行名称。");
    } else {
      summary = quoted + QStringLiteral("统计完成");
      if (truncated) summary += QStringLiteral("，类别清单已截断");
      summary += u'。';
    }
    co_return partial ? ToolResult::partial(summary, std::move(data))
                      : ToolResult::success(summary, std::move(data));
  }
};

// Starts the CSV export of a layer through the map bridge. Success means the export was started,
// as its text says, and not that a file has been written.
class ExportTableCsvTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("export_table_csv"); }
  QString description() const override {
    return QStringLiteral("把图层的属性表导出为 CSV 文件（会弹出保存对话框让用户选择位置）。");
  }
  Json parameters() const override {
    return tool_args::schema(Json{{"layer_id", layerIdProperty()}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    return startCall(run(context, args));
  }

private:
  static Task<ToolResult> run(ToolContext context, Json args) {
    // The permission question is settled before the bridge is touched, so a denied export opens no
    // dialog; the reason itself becomes the failure text.
    auto asking = untilFinished(context.exportDeniedReason());
    const QFuture<std::optional<QString>> denied = co_await std::move(asking);
    if (const std::optional<QString> reason = denied.result())
      co_return ToolResult::failure(*reason);
    const QString id = tool_args::text(args, "layer_id");
    AgentMapBridge& map = context.requireBridge();
    auto exporting = untilFinished(map.exportLayerCsv(id));
    const QFuture<bool> started = co_await std::move(exporting);
    // A false result is reported to the model as a missing vector layer.
    if (!futureBool(started)) co_return ToolResult::failure(tool_texts::vectorLayerNotFound(id));
    co_return ToolResult::success(QStringLiteral("已发起导出（请在弹出的对话框中选择保存位置）。"));
  }
};

// Builds one instance and lets the factory return that same object every time. Sharing it works
// because the three tools have no data members: each call keeps its state in its own coroutine.
template <typename T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideAttributeTools() {
  provide<QueryAttributesTool>();
  provide<SummarizeFieldTool>();
  provide<ExportTableCsvTool>();
}

}  // namespace terrakit
