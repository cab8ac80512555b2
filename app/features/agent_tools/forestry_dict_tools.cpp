/*
 * Answers questions about forestry codes and column names from ForestryDictStore, and hands the
 * answering tools to the registry. A call reads its arguments leniently as text, resolves the
 * dictionary where one is needed, starts store lookups that return futures, and turns their
 * results into a Chinese summary plus a JSON payload in a continuation. Requests that can't be
 * served, such as an unknown dictionary or an empty code list, are answered at once with a failure
 * that tells the model what to supply. The tools hold no state of their own, so one instance of
 * each serves repeated calls. Registration also gives the system prompt a digest of the
 * dictionaries.
 */
#include "features/agent_tools/forestry_dict_tools.h"
#include "features/agent_tools/tool_args.h"

#include "core/agent/system_prompt.h"
#include "core/agent/tool_registry.h"
#include "features/attributes/forestry_dict_store.h"

#include <QFuture>

#include <cmath>

#include <memory>

namespace terrakit {

namespace {

// The dictionary tools read their arguments leniently: any scalar as text, absent as "".
QString looseText(const Json& args, const char* key) {
  // Numbers and booleans come back as their JSON text, so 111 reads as "111". A leading zero
  // survives only in a string argument, because a JSON number can't carry one.
  const Json* v = jsonField(args, key);
  if (!v || v->is_null()) return QString();
  if (v->is_string()) return fromStd(v->get<std::string>());
  return fromStd(v->dump());
}

// Each element of an array argument as text, empty ones dropped; anything else gives none.
QStringList looseTexts(const Json& args, const char* key) {
  // A null element becomes empty text and is dropped with the other empty ones, so ["0111", null,
  // 210] gives "0111" and "210". Positions in the result therefore need not match positions in the
  // argument; callers pair their results with this list, not with the raw JSON.
  QStringList out;
  const Json* v = jsonField(args, key);
  if (!v || !v->is_array()) return out;
  for (const Json& item : *v) {
    const QString text = item.is_null()     ? QString()
                         : item.is_string() ? fromStd(item.get<std::string>())
                                            : fromStd(item.dump());
    if (!text.isEmpty()) out << text;
  }
  return out;
}

using tool_args::ready;

// Echoes the text the caller gave, since nothing was resolved that could offer a proper label.
ToolResult dictNotFound(const QString& dict) {
  return ToolResult::failure(QStringLiteral("未找到代码表或字段「") + dict +
                             QStringLiteral("」。请先查看可用代码表。"));
}

// Starting from Json::array() makes an empty list serialise as [] and not as null, so "matches" is
// an array even when nothing was found.
Json entriesJson(const QList<DictEntry>& entries) {
  Json out = Json::array();
  for (const DictEntry& e : entries) out.push_back(e.toJson());
  return out;
}

Json stringProperty(const char* description) {
  return Json{{"type", "string"}, {"description", description}};
}

// The doubled braces around the element type make "items" an object with one key; single braces
// would build an array of two strings, which is no valid schema.
Json stringArrayProperty(const char* description) {
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// Reads only the static catalogue, so it neither needs the store instance nor waits for a lookup.
class ListForestryDictsTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("list_forestry_dicts"); }
  QString description() const override {
    return QStringLiteral(
        "列出全部内置林业代码表字典：每个字典的 key、中文名、适用的数据库字段名与简要说明。"
        "当图层属性是林业代码（地类、林种、起源、坡度、优势树种、权属等）时，先用本工具找到对应"
        "字典 key，再用 lookup_forestry_code 或 search_forestry_dict 翻译。");
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)args;
    (void)context;
    Json dicts = Json::array();
    for (const DictMeta& m : ForestryDictStore::catalog()) dicts.push_back(m.toJson());
    // The count is taken before the array is moved into the payload below; afterwards the array
    // could no longer be relied on for its size.
    const int count = int(dicts.size());
    return ready(ToolResult::success(QStringLiteral("共 %1 个林业代码表字典。").arg(count),
                                     Json{{"dicts", std::move(dicts)}}));
  }
};

// Translates a batch of codes against one dictionary. A code that isn't found is reported inside a
// successful result; only an unknown dictionary or an empty batch makes the tool answer with a
// failure.
class LookupForestryCodeTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("lookup_forestry_code"); }
  QString description() const override {
    return QStringLiteral(
        "把林业代码翻译成中文名称。dict 可填字典 key（如 land-type、origin、tree-species），"
        "也可直接填数据库字段名（如 DI_LEI、QI_YUAN、YOU_SHI_SZ，自动匹配对应字典）。支持一次翻译"
        "多个代码（codes 数组）。会自动容错前导零（0111 与 111、0210 与 210 等同），不必自己补零"
        "或去零。树形字典会一并返回所属层级路径与释义。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"dict", stringProperty("字典 key 或数据库字段名（用 list_forestry_dicts 查看可用值）")},
          {"codes", stringArrayProperty("要翻译的代码值列表（字符串，保留前导零）")}}},
        {"required", Json::array({"dict", "codes"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)context;
    const QString dict = looseText(args, "dict");
    ForestryDictStore& store = ForestryDictStore::instance();
    // The argument may be a dictionary key or a database field name. Everything after this line
    // uses the key from the resolved entry, not the text the caller wrote.
    const std::optional<DictMeta> meta = store.resolve(dict);
    if (!meta) return ready(dictNotFound(dict));
    const QStringList codes = looseTexts(args, "codes");
    // Stops here so that the totals below are at least 1. An empty batch would otherwise have no
    // misses and be reported as fully translated, with the ratio 0/0.
    if (codes.isEmpty())
      return ready(ToolResult::failure(QStringLiteral("请提供至少一个代码值。")));

    // One lookup per code, in the order of the codes, so the future at index i belongs to
    // codes[i]. A code given twice is looked up and counted twice.
    QList<QFuture<std::optional<DictEntry>>> lookups;
    for (const QString& code : codes) lookups << store.lookupCode(meta->key, code);
    // The lookups run side by side and the continuation starts once they have all finished. It
    // owns copies of the dictionary entry and the codes, because execute has returned by then and
    // its locals are gone.
    return QtFuture::whenAll(lookups.begin(), lookups.end())
        .then([meta = *meta, codes](const QList<QFuture<std::optional<DictEntry>>>& done) {
          Json results = Json::array();
          QStringList misses;
          int hits = 0;
          for (qsizetype i = 0; i < codes.size(); ++i) {
            const std::optional<DictEntry> entry = done[i].result();  // a failure propagates
            if (entry) {
              Json item{{"code", toStd(codes[i])},
                        {"matched", true},
                        {"translation_status", "translated"}};
              const Json found = entry->toJson();
              // The entry's fields are laid over the item last, so a field with the same name
              // replaces the value set above. If the entry has a "code", the result shows the
              // dictionary's spelling instead of the requested one.
              for (auto it = found.begin(); it != found.end(); ++it) item[it.key()] = *it;
              results.push_back(std::move(item));
              ++hits;
            } else {
              // A miss still gets its own element, which keeps the results as long as the codes
              // and in the same order. The name repeats the code, so a reader who shows only names
              // doesn't lose it.
              results.push_back(Json{
                  {"code", toStd(codes[i])},
                  {"name", toStd(QStringLiteral("未知（代码：") + codes[i] + QStringLiteral("）"))},
                  {"matched", false},
                  {"translation_status", "unknown"}});
              misses << codes[i];
            }
          }
          // With three codes of which two are found, the ratio is "2/3", the summary lists the
          // third as missed and the status below becomes "partial".
          const int total = int(codes.size());
          const QString ratio = QString::number(hits) + u'/' + QString::number(total);
          const QString summary =
              misses.isEmpty() ? QStringLiteral("「") + meta.label + QStringLiteral("」翻译 ") +
                                     ratio + QStringLiteral(" 个代码全部命中。")
                               : QStringLiteral("「") + meta.label + QStringLiteral("」翻译命中 ") +
                                     ratio + QStringLiteral("，未命中：") +
                                     misses.join(QStringLiteral(", ")) + QStringLiteral("。");
          // The batch isn't empty, so no misses means full success and no hits means that nothing
          // was translated; whatever lies between is partial.
          const char* status = misses.isEmpty() ? "complete" : hits == 0 ? "unknown" : "partial";
          // The processed count equals the total and the sampled and truncated flags are false
          // because each code in the batch was looked up.
          return ToolResult::success(summary, Json{{"dict", toStd(meta.key)},
                                                   {"label", toStd(meta.label)},
                                                   {"total_count", total},
                                                   {"processed_count", total},
                                                   {"sampled", false},
                                                   {"truncated", false},
                                                   {"null_count", 0},
                                                   {"dictionary_translation_status",
                                                    {{"status", status},
                                                     {"translated_count", hits},
                                                     {"unknown_count", int(misses.size())}}},
                                                   {"results", std::move(results)}});
        });
  }
};

// Works in two modes: with a keyword it returns matching entries, without one it returns the size
// of the dictionary and its first entries. Both cut the list at the same limit and report whether
// they did.
class SearchForestryDictTool : public AgentTool {
public:
  static constexpr int kDefaultLimit = 30;
  static constexpr int kMaxLimit = 100;

  QString name() const override { return QStringLiteral("search_forestry_dict"); }
  QString description() const override {
    return QStringLiteral(
        "在某个林业代码表里查询条目。带 keyword 时按中文名包含或代码前缀匹配（用于反查代码，如树种"
        "「云南松」→230000）；**keyword 省略/为空时列出该字典的条目总数与前若干条**（用于回答"
        "\"有哪些/有几种/列举某类别\"这类问题，如\"有几种地类\"）。结果会截断。dict 可填字典 key "
        "或数据库字段名。行政区字典(region-yunnan)条目极多，建议带关键词。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"dict", stringProperty("字典 key 或数据库字段名")},
          {"keyword", stringProperty("搜索关键词（中文名片段或代码片段）；省略则列举该字典条目")},
          {"limit", {{"type", "integer"}, {"description", "最多返回条数（默认 30，上限 100）"}}}}},
        {"required", Json::array({"dict"})}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)context;
    const QString dict = looseText(args, "dict");
    ForestryDictStore& store = ForestryDictStore::instance();
    const std::optional<DictMeta> meta = store.resolve(dict);
    if (!meta) return ready(dictNotFound(dict));
    const int limit = limitOf(args);
    const QString keyword = looseText(args, "keyword");
    const QString head = QStringLiteral("「") + meta->label + QStringLiteral("」");

    // Trimming is only for this test: a keyword of blanks counts as absent and leads to the
    // listing. The store receives the keyword as it was written.
    if (!keyword.trimmed().isEmpty()) {
      // Asks for one entry more than wanted in order to learn whether there are more without a
      // separate count. With a limit of 30, 31 entries found means truncated: the list is cut to
      // 30 and the summary says "30+".
      return store.search(meta->key, keyword, limit + 1)
          .then([meta = *meta, keyword, limit, head](QList<DictEntry> found) {
            const bool truncated = found.size() > limit;
            if (truncated) found.resize(limit);
            return ToolResult::success(head + QStringLiteral("中匹配「") + keyword +
                                           QStringLiteral("」") + QString::number(found.size()) +
                                           (truncated ? QStringLiteral("+") : QString()) +
                                           QStringLiteral(" 条。"),
                                       Json{{"dict", toStd(meta.key)},
                                            {"label", toStd(meta.label)},
                                            {"truncated", truncated},
                                            {"matches", entriesJson(found)}});
          });
    }
    const QString key = meta->key;
    // The total comes first and is carried along with the entries as a pair, since the summary
    // needs both. The first continuation returns a future itself, so unwrap() is needed to wait
    // for the inner list before the last step runs.
    return store.count(key)
        .then([key, limit](int total) {
          return ForestryDictStore::instance()
              .list(key, limit)
              .then([total](const QList<DictEntry>& entries) {
                return std::make_pair(total, entries);
              });
        })
        .unwrap()
        .then([meta = *meta, head](const std::pair<int, QList<DictEntry>>& step) {
          // The exact total is known here, so truncation is a plain comparison: 12 entries out of
          // 12 are complete, 30 out of 200 are not.
          const auto& [total, entries] = step;
          return ToolResult::success(head + QStringLiteral("共 ") + QString::number(total) +
                                         QStringLiteral(" 条，返回前 ") +
                                         QString::number(entries.size()) + QStringLiteral(" 条。"),
                                     Json{{"dict", toStd(meta.key)},
                                          {"label", toStd(meta.label)},
                                          {"total", total},
                                          {"truncated", entries.size() < total},
                                          {"matches", entriesJson(entries)}});
        });
  }

private:
  // Brings the limit into 1 to kMaxLimit. A missing or non-numeric value, and anything that
  // truncates below 1 such as 0.5 or -3, gives the default 30; 45.9 gives 45 and 250 gives 100.
  static int limitOf(const Json& args) {
    const Json* v = jsonField(args, "limit");
    if (!v || !v->is_number()) return kDefaultLimit;
    const double n = std::trunc(v->get<double>());
    // The negated comparison also catches a NaN. The upper bound is tested before the cast to int,
    // so a huge number never reaches a conversion that would overflow.
    if (!(n >= 1)) return kDefaultLimit;
    return n > kMaxLimit ? kMaxLimit : int(n);
  }
};

// Explains columns by name, or finds them by a Chinese keyword. When both arguments are given, the
// field names win and the keyword is not used.
class LookupFieldNameTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("lookup_field_name"); }
  QString description() const override {
    return QStringLiteral(
        "解释林业数据库的字段名：把英文字段名（如 DI_LEI、QI_YUAN、YU_BI_DU）翻译成中文名，并给出"
        "字段类型/长度。也可用 keyword 按中文名反查字段（如\"坡度\"→PO_DU）。解读陌生图层属性表时先"
        "用本工具弄清各列含义。");
  }
  // Nothing is listed as required, because either argument alone is enough; execute checks that at
  // least one of them is present.
  Json parameters() const override {
    return Json{{"type", "object"},
                {"properties",
                 {{"fields", stringArrayProperty("要翻译的英文字段名列表")},
                  {"keyword", stringProperty("按中文名/字段名反查（与 fields 二选一即可）")}}}};
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    (void)context;
    const QStringList fields = looseTexts(args, "fields");
    const QString keyword = looseText(args, "keyword");
    ForestryDictStore& store = ForestryDictStore::instance();
    if (fields.isEmpty() && keyword.trimmed().isEmpty()) {
      return ready(
          ToolResult::failure(QStringLiteral("请提供要解释的字段名，或用于反查的中文关键词。")));
    }
    if (fields.isEmpty()) {
      return store.searchField(keyword).then([keyword](const QList<Json>& found) {
        Json matches = Json::array();
        for (const Json& f : found) matches.push_back(f);
        return ToolResult::success(QStringLiteral("按「") + keyword + QStringLiteral("」反查到 ") +
                                       QString::number(found.size()) + QStringLiteral(" 个字段。"),
                                   Json{{"matches", std::move(matches)}});
      });
    }
    // Same pattern as the code translation: futures in the order of the names, gathered with
    // whenAll and paired again by index.
    QList<QFuture<std::optional<Json>>> lookups;
    for (const QString& f : fields) lookups << store.lookupField(f);
    return QtFuture::whenAll(lookups.begin(), lookups.end())
        .then([fields](const QList<QFuture<std::optional<Json>>>& done) {
          Json results = Json::array();
          QStringList misses;
          for (qsizetype i = 0; i < fields.size(); ++i) {
            const std::optional<Json> info = done[i].result();  // a failure propagates
            if (info) {
              Json item{{"matched", true}};
              for (auto it = info->begin(); it != info->end(); ++it) item[it.key()] = *it;
              results.push_back(std::move(item));
            } else {
              // An unknown column keeps its requested name and its place, so the model can tell
              // which one went unanswered.
              results.push_back(Json{{"field", toStd(fields[i])}, {"matched", false}});
              misses << fields[i];
            }
          }
          const int total = int(fields.size());
          const QString ratio =
              QString::number(total - misses.size()) + u'/' + QString::number(total);
          const QString summary =
              misses.isEmpty()
                  ? QStringLiteral("字段翻译 ") + ratio + QStringLiteral(" 全部命中。")
                  : QStringLiteral("字段翻译命中 ") + ratio + QStringLiteral("，未命中：") +
                        misses.join(QStringLiteral(", ")) + QStringLiteral("。");
          return ToolResult::success(summary, Json{{"results", std::move(results)}});
        });
  }
};

template <class T>
void provide() {
  // The instance is made once, to read its name, and the factory then hands out that same shared
  // object on each call. This suits tools whose methods are const and that keep nothing between
  // calls.
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideForestryDictTools() {
  provide<ListForestryDictsTool>();
  provide<LookupForestryCodeTool>();
  provide<SearchForestryDictTool>();
  provide<LookupFieldNameTool>();
  // The system prompt names the dictionaries the tools can read.
  AgentPromptSources sources = AgentPromptSources::current();
  // Only this source is set on a copy of the current ones, so those already installed are carried
  // over when the copy is installed.
  sources.forestryDictDigest = [] { return ForestryDictStore::catalogDigest(); };
  AgentPromptSources::install(std::move(sources));
}

}  // namespace terrakit
