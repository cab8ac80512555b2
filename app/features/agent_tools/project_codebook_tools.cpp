/*
 * Turns a CSV, TXT or JSON code list into column, code and label entries and merges them into the
 * session's codebook. The tool's execute() checks the arguments and the read permission on the
 * calling thread, then hands the file to a worker, where readCodebook() decodes it and picks the
 * CSV or JSON parser. Both parsers feed a CodebookBuilder, which settles layers, duplicates and
 * incomplete rows in one place, so the formats follow the same rules. The finished import goes
 * back to the application's thread, which merges it and writes the summary. Format errors travel
 * as CodebookFormatError and end as a failed tool result, before anything is merged.
 */
#include "features/agent_tools/project_codebook_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/agent/project_codebook.h"
#include "core/agent/tool_registry.h"
#include "core/async/parallel.h"
#include "core/error.h"
#include "core/json.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace terrakit {

namespace project_codebook_tools {

QString _normalizeHeader(const QString& name) {
  static const QRegularExpression separators(QStringLiteral("[\\s_\\-]+"));
  QString out = name;
  // U+FEFF is blank neither to trimmed() nor to \s, so it has to be removed by itself; left in
  // place, a first header cell such as "code" would match no role.
  const qsizetype bom = out.indexOf(QChar(0xFEFF));
  if (bom >= 0) out.remove(bom, 1);
  return out.trimmed().toLower().remove(separators);
}

}  // namespace project_codebook_tools

using project_codebook_tools::_normalizeHeader;

namespace {

// A code list that does not follow its format; its message is the tool's summary.
class CodebookFormatError : public ErrorOf<CodebookFormatError> {
public:
  explicit CodebookFormatError(QString message) : ErrorOf(std::move(message), ErrorKind::format) {}
};

// The values index the role arrays, so they must stay contiguous from 0 with kRoleCount last. A
// new role also needs its list of names at the same position in hasRole().
enum Role { kColumn = 0, kCode, kLabel, kLayer, kRoleCount };

// Expects a name that already went through _normalizeHeader(): "Layer_ID" has to arrive as
// "layerid" to match the layer role.
bool hasRole(const QString& normalized, Role role) {
  static const std::array<QStringList, kRoleCount> names = [] {
    const std::array<QStringList, kRoleCount> raw = {
        QStringList{"field", "fieldname", "column", "字段", "字段名", "列名"},
        QStringList{"code", "value", "代码", "编码", "值"},
        QStringList{"name", "label", "text", "名称", "中文名", "含义"},
        QStringList{"layerid", "layer", "图层", "图层id"}};
    // The accepted names pass through the same normalization as the input, so an entry added above
    // with "_", a blank or capitals still matches.
    std::array<QStringList, kRoleCount> out;
    for (int r = 0; r < kRoleCount; ++r)
      for (const QString& n : raw[size_t(r)]) out[size_t(r)] << _normalizeHeader(n);
    return out;
  }();
  return names[size_t(role)].contains(normalized);
}

using FieldMaps = ProjectCodebook::FieldMaps;
using LayerMaps = ProjectCodebook::LayerMaps;

// Counts codes, not columns: one column with 3 codes and another with 2 give 5.
int countEntries(const FieldMaps& maps) {
  int n = 0;
  for (const auto& [column, codes] : maps) n += int(codes.size());
  return n;
}

// What one file gave.
struct CodebookImport {
  ProjectCodebook codebook;
  // Rows that met an existing entry with the same layer, column and code, even when the label was
  // the same too.
  int duplicates = 0;
  // Rows left out because column, code or label was blank.
  int skipped = 0;

  int globalEntryCount() const { return countEntries(codebook.fields()); }
  int layerEntryCount() const { return codebook.layerEntryCount(); }
  int entryCount() const { return codebook.entryCount(); }
  QStringList layerIds() const {
    QStringList ids;
    for (const auto& [id, maps] : codebook.layerFields()) ids << id;
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // A column that occurs both globally and under layers, or under several layers, is listed once,
  // so this can be shorter than the sum of the parts. Sorting makes the result independent of the
  // row order.
  QStringList fields() const {
    QStringList out;
    const auto collect = [&out](const FieldMaps& maps) {
      for (const auto& [column, codes] : maps)
        if (!out.contains(column)) out << column;
    };
    collect(codebook.fields());
    for (const auto& [id, maps] : codebook.layerFields()) collect(maps);
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Collects the rows of one file; column names are grouped by their exact spelling.
class CodebookBuilder {
public:
  explicit CodebookBuilder(std::optional<QString> defaultLayer)
      : _defaultLayer(std::move(defaultLayer)) {}

  void add(const QString& rawCode, const QString& rawColumn, const QString& rowLayer,
           const QString& rawLabel) {
    const QString column = rawColumn.trimmed(), code = rawCode.trimmed(),
                  label = rawLabel.trimmed();
    // The row's own layer wins over the default. When both are blank, the entry is global.
    const QString layer =
        !rowLayer.trimmed().isEmpty() ? rowLayer.trimmed() : _defaultLayer.value_or(QString());
    // Tested before any layer or column is looked up, so a skipped row leaves no empty group
    // behind. The texts are already trimmed, so a cell of blanks counts as empty.
    if (column.isEmpty() || code.isEmpty() || label.isEmpty()) {
      ++_skipped;
      return;
    }
    // Points into _global or into one element of _layers. A later append to _layers can move the
    // elements, so the pointer must not outlive this call.
    FieldMaps* target = &_global;
    if (!layer.isEmpty()) {
      auto it = std::find_if(_layers.begin(), _layers.end(),
                             [&](const auto& entry) { return entry.first == layer; });
      if (it == _layers.end()) {
        _layers.append({layer, {}});
        // The append can reallocate the list, so the iterator is taken anew instead of reusing the
        // one from the search.
        it = _layers.end() - 1;
      }
      target = &it->second;
    }
    auto columnIt = std::find_if(target->begin(), target->end(),
                                 [&](const auto& entry) { return entry.first == column; });
    if (columnIt == target->end()) {
      target->append({column, {}});
      columnIt = target->end() - 1;
    }
    ProjectCodebook::CodeMap& codes = columnIt->second;
    auto codeIt = std::find_if(codes.begin(), codes.end(),
                               [&](const auto& entry) { return entry.first == code; });
    // Rows 01→A and then 01→B for one column leave a single entry with B at its first position,
    // and add 1 to the duplicates.
    if (codeIt != codes.end()) {
      ++_duplicates;
      codeIt->second = label;  // the later row wins
    } else {
      codes.append({code, label});
    }
  }

  // One JSON object holding the roles as members.
  void addMapRow(const Json& row) {
    // A role without a member comes back as "", so add() counts an object without a code or label
    // as skipped, just like an incomplete CSV row.
    const std::array<QString, kRoleCount> cells = readByHeaders(row);
    add(cells[kCode], cells[kColumn], cells[kLayer], cells[kLabel]);
  }

  // {column: {code: label}}; members whose value is not an object are passed over.
  void addFieldMap(const Json& map, const QString& layer = {}) {
    // With no layer passed, add() falls back to the default layer, so a "global" section is bound
    // to that layer whenever the caller gave one.
    for (const auto& [column, codes] : map.items()) {
      if (!codes.is_object()) continue;
      for (const auto& [code, label] : codes.items())
        add(fromStd(code), fromStd(column), layer, textOf(label));
    }
  }

  // {layer id: {column: {code: label}}}.
  void addLayerFieldMap(const Json& map) {
    for (const auto& [layer, columns] : map.items())
      if (columns.is_object()) addFieldMap(columns, fromStd(layer));
  }

  // Copies the collected maps, so the builder itself stays unchanged.
  CodebookImport build() const {
    return {ProjectCodebook(_global, _layers), _duplicates, _skipped};
  }

  // A JSON value as a cell: a text as it is, null as "", another value as JSON.
  static QString textOf(const Json& v) {
    // Codes are often written as JSON numbers: 101 becomes "101". A null becomes "", which add()
    // then treats as a missing cell.
    if (v.is_null()) return {};
    return v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump());
  }

  // Per role the trimmed text of the object's first member that names it; "" when none.
  static std::array<QString, kRoleCount> readByHeaders(const Json& row) {
    std::array<QString, kRoleCount> out;
    // Kept apart from the text, because "" can also mean a member that was present but blank. In
    // {"code": null, "value": "5"} the role is taken by "code", and "value" is not read.
    std::array<bool, kRoleCount> found = {};
    for (const auto& [key, value] : row.items()) {
      const QString name = _normalizeHeader(fromStd(key));
      for (int r = 0; r < kRoleCount; ++r) {
        if (found[size_t(r)] || !hasRole(name, Role(r))) continue;
        found[size_t(r)] = true;
        out[size_t(r)] = textOf(value).trimmed();
      }
    }
    return out;
  }

private:
  std::optional<QString> _defaultLayer;
  FieldMaps _global;
  LayerMaps _layers;
  int _duplicates = 0;
  int _skipped = 0;
};

// The rows of a comma-separated text, quotes and line breaks inside quotes honoured.
QList<QStringList> parseCsvRows(const QString& text) {
  // A scan over single characters with one state, inside or outside quotes. Commas and line breaks
  // separate only outside; inside they are part of the cell.
  QList<QStringList> rows;
  QStringList row;
  QString cell;
  bool quoted = false;
  const auto endRow = [&] {
    row << cell;
    cell.clear();
    rows << row;
    row.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == u'"') {
        // A doubled quote inside quotes is one literal quote, and the extra step of i passes over
        // the second: "a ""b""" reads as a "b".
        if (i + 1 < text.size() && text[i + 1] == u'"') {
          cell += u'"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell += c;
      }
    } else if (c == u'"') {
      // Quotes need not enclose the whole cell. What stands before and after them joins the same
      // cell, so ab"c,d"e gives abc,de.
      quoted = true;
    } else if (c == u',') {
      row << cell;
      cell.clear();
    } else if (c == u'\n') {
      endRow();
    } else if (c == u'\r') {
      // CR LF is one row end, and a lone CR also ends a row. Without the skip, each CR LF would
      // add an empty row.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      endRow();
    } else {
      cell += c;
    }
  }
  // The last line may have no line break, so its cells are still pending here. After a closing
  // line break only one empty cell is pending, and the test drops it. Blank lines further up stay
  // in the result.
  row << cell;
  if (std::any_of(row.begin(), row.end(), [](const QString& s) { return !s.trimmed().isEmpty(); }))
    rows << row;
  return rows;
}

// True also for a row of bare commas such as ",,". The CSV parser passes over such rows before
// add() sees them, so they do not raise the skipped count.
bool blankRow(const QStringList& row) {
  return std::all_of(row.begin(), row.end(),
                     [](const QString& s) { return s.trimmed().isEmpty(); });
}

// The first row has to be the header; its columns may stand in any order. "code,name,field" puts
// the code at 0, the label at 1 and the column at 2, and leaves the layer at -1.
CodebookImport parseCsvCodebook(const QString& text, const std::optional<QString>& defaultLayer) {
  const QList<QStringList> rows = parseCsvRows(text);
  if (rows.isEmpty()) throw CodebookFormatError(QStringLiteral("CSV 代码表没有内容。"));
  // Per role the leftmost header cell that names it.
  std::array<qsizetype, kRoleCount> at;
  at.fill(-1);
  for (qsizetype i = 0; i < rows[0].size(); ++i) {
    const QString name = _normalizeHeader(rows[0][i]);
    for (int r = 0; r < kRoleCount; ++r)
      if (at[size_t(r)] < 0 && hasRole(name, Role(r))) at[size_t(r)] = i;
  }
  // The layer column is optional and so not tested here; without it, each row takes the default
  // layer or goes to the global entries.
  if (at[kColumn] < 0 || at[kCode] < 0 || at[kLabel] < 0)
    throw CodebookFormatError(QStringLiteral("代码表缺少必需列：field/code/name。"));
  CodebookBuilder builder(defaultLayer);
  for (qsizetype r = 1; r < rows.size(); ++r) {
    const QStringList& row = rows[r];
    if (blankRow(row)) continue;
    const auto cell = [&row](qsizetype i) {
      // Covers both a missing column (-1) and a row shorter than the header. Either reads as "",
      // so a short row is counted as skipped instead of being indexed past its end.
      return i >= 0 && i < row.size() ? row[i].trimmed() : QString();
    };
    builder.add(cell(at[kCode]), cell(at[kColumn]), cell(at[kLayer]), cell(at[kLabel]));
  }
  return builder.build();
}

// Tells a single row from a map of columns: all three required roles must have a text that is not
// blank.
bool isCodebookRow(const Json& object) {
  const std::array<QString, kRoleCount> cells = CodebookBuilder::readByHeaders(object);
  return !cells[kColumn].isEmpty() && !cells[kCode].isEmpty() && !cells[kLabel].isEmpty();
}

// The first of the members that is present and not null.
const Json* firstMember(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json* v = jsonField(object, key);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

// Accepts a list of row objects, a single row object, a plain {column: {code: label}} map, or an
// object with separate global and layer sections.
CodebookImport parseJsonCodebook(const QString& text, const std::optional<QString>& defaultLayer) {
  Json doc;
  try {
    doc = Json::parse(text.toStdString());
  } catch (const Json::parse_error& e) {
    // Turned into the format error that readCodebook() catches, so broken JSON becomes a failed
    // result with the parser's message.
    throw CodebookFormatError(QString::fromUtf8(e.what()));
  }
  CodebookBuilder builder(defaultLayer);
  if (doc.is_array()) {
    // List elements that are not objects are passed over without being counted as skipped.
    for (const Json& element : doc)
      if (element.is_object()) builder.addMapRow(element);
  } else if (doc.is_object() && isCodebookRow(doc)) {
    // Has to be tried before the map form: a row's plain values are not objects, so addFieldMap()
    // would drop them and lose the row.
    builder.addMapRow(doc);
  } else if (doc.is_object()) {
    static constexpr std::array<const char*, 5> kParts = {"fields", "global", "layer_fields",
                                                          "layerFields", "layers"};
    // Once one of these names is present, the document's own members are no longer read as
    // columns. Otherwise a file with just "layers" would yield a column "layers" whose codes are
    // the layer ids.
    const bool structured = std::any_of(kParts.begin(), kParts.end(),
                                        [&doc](const char* key) { return doc.contains(key); });
    const Json* global = firstMember(doc, {"fields", "global"});
    if (global && global->is_object())
      builder.addFieldMap(*global);
    else if (!structured)
      builder.addFieldMap(doc);
    // Read independently of the global section, so one file can fill both.
    const Json* layers = firstMember(doc, {"layer_fields", "layerFields", "layers"});
    if (layers && layers->is_object()) builder.addLayerFieldMap(*layers);
  } else {
    throw CodebookFormatError(QStringLiteral("JSON 代码表格式不正确。"));
  }
  return builder.build();
}

// Without any granted folder the message explains how to grant one; otherwise it names the path
// that lies outside the grants.
QString denyMsg(const QString& path) {
  if (AgentFsConfig::instance().hasNoAuthorizedRoots())
    return QStringLiteral(
        "该目录尚未授权访问。可先打开该目录下的任意文件完成授权，或授权目录后重试。");
  return QStringLiteral("路径未在授权范围内：") + path + QStringLiteral("。请授权该目录后重试。");
}

// Works on the file name alone, so a dot in a folder does not count: "/data.v2/codes" gives "",
// "Codes.CSV" gives ".csv".
QString lowerExtension(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot >= 0 ? name.mid(dot).toLower() : QString();
}

using tool_args::ready;

Json textArray(const QStringList& texts, int limit) {
  Json out = Json::array();
  for (qsizetype i = 0; i < texts.size() && i < limit; ++i) out.push_back(toStd(texts[i]));
  return out;
}

using Outcome = std::variant<CodebookImport, ToolResult>;

// Reads and parses the checked file; every expected failure becomes the tool's failure.
Outcome readCodebook(const QString& checked, const QString& path, bool json,
                     const std::optional<QString>& defaultLayer) {
  const Json pathData{{"path", toStd(path)}};
  QFile file;
  if (!openCheckedFile(file, checked, QIODevice::ReadOnly))
    return ToolResult::failure(QStringLiteral("读取代码表失败：") + file.errorString(), pathData);
  const QByteArray bytes = file.readAll();
  // readAll() returns whatever it got before an error, so a partial read shows up only in error().
  if (file.error() != QFileDevice::NoError)
    return ToolResult::failure(QStringLiteral("读取代码表失败：") + file.errorString(), pathData);
  file.close();
  QStringDecoder decode(QStringDecoder::Utf8);
  // Assigning to a QString runs the decoder, so hasError() says something only after this line.
  const QString text = decode(bytes);
  if (decode.hasError())
    return ToolResult::failure(QStringLiteral("代码表不是有效的 UTF-8 文本。"), pathData);
  try {
    return json ? parseJsonCodebook(text, defaultLayer) : parseCsvCodebook(text, defaultLayer);
  } catch (const CodebookFormatError& e) {
    return ToolResult::failure(e.message(), pathData);
  }
}

class LoadProjectCodebookTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("load_project_codebook"); }
  QString description() const override {
    return QStringLiteral(
        "加载项目或地方代码表文件，用于按当前项目口径解释字段代码。支持 CSV/JSON；CSV 至少包含 "
        "field/code/name 三列，可选 layer_id 列。JSON 可为行列表，字段同 CSV；也可为 "
        "{\"字段\":{\"代码\":\"名称\"}} 形式。仅加载解释字典，不修改图层数据。");
  }
  Json parameters() const override {
    return Json{
        {"type", "object"},
        {"properties",
         {{"path", {{"type", "string"}, {"description", "代码表文件路径，支持 .csv/.json/.txt。"}}},
          {"layer_id",
           {{"type", "string"},
            {"description", "可选：没有 layer_id 列时，默认绑定到该图层 id。"}}}}},
        {"required", Json::array({"path"})}};
  }

  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString path = tool_args::text(args, "path").trimmed();
    if (path.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供代码表文件路径。")));
    std::optional<QString> defaultLayer;
    // A blank layer_id ends as "", which the builder treats like no default at all.
    if (const auto layer = tool_args::optionalText(args, "layer_id"))
      defaultLayer = layer->trimmed();

    // The same grant check as the file tools; the file is then read by the path that was
    // checked, links resolved, never by the one the model gave.
    QString checked;
    try {
      checked = context.requirePathPermission(path, PathPermission::readFile);
    } catch (const ToolStateError&) {
      // needs_authorization sets a refused path apart from one that is missing or unreadable.
      return ready(ToolResult::failure(denyMsg(path),
                                       Json{{"path", toStd(path)}, {"needs_authorization", true}}));
    }
    // False for a folder too, not just for a missing path.
    if (!QFileInfo(checked).isFile())
      return ready(ToolResult::failure(QStringLiteral("代码表文件不存在：") + path,
                                       Json{{"path", toStd(path)}}));
    const QString extension = lowerExtension(path);
    if (extension != QStringLiteral(".csv") && extension != QStringLiteral(".json") &&
        extension != QStringLiteral(".txt"))
      return ready(
          ToolResult::failure(QStringLiteral("代码表格式暂不支持，请提供 CSV 或 JSON 文件。"),
                              Json{{"path", toStd(path)}, {"extension", toStd(extension)}}));
    // A .txt file is parsed as CSV, and the result's "format" says so.
    const bool json = extension == QStringLiteral(".json");

    // Read and parsed on a worker; merged on the UI thread, which owns the session.
    const ToolContext session = context;
    // execute() returns before the worker has finished, so the lambda holds its own copies rather
    // than references to the arguments.
    return QtConcurrent::run(&workPool(),
                             [checked, path, json, defaultLayer] {
                               return readCodebook(checked, path, json, defaultLayer);
                             })
        .then(QCoreApplication::instance(), [session, path, json](const Outcome& outcome) {
          if (const auto* failed = std::get_if<ToolResult>(&outcome)) return *failed;
          const CodebookImport& loaded = std::get<CodebookImport>(outcome);
          // Returning here, ahead of the merge, leaves the session's codebook as it was when a
          // file yields no entries.
          if (loaded.entryCount() == 0)
            return ToolResult::failure(
                QStringLiteral("代码表没有可用记录，请检查 field/code/name 列。"));
          session.mergeCodebook(loaded.codebook);
          const QStringList fields = loaded.fields();
          const QStringList layerIds = loaded.layerIds();
          QString summary = QStringLiteral("已加载项目代码表：%1 条代码，覆盖 %2 个字段")
                                .arg(loaded.entryCount())
                                .arg(fields.size());
          if (!layerIds.isEmpty())
            summary += QStringLiteral("，其中 %1 个图层使用专属口径").arg(layerIds.size());
          if (loaded.skipped > 0)
            summary += QStringLiteral("，跳过 %1 行空值记录").arg(loaded.skipped);
          if (loaded.duplicates > 0)
            summary += QStringLiteral("，覆盖 %1 条重复代码").arg(loaded.duplicates);
          summary += QStringLiteral("。");
          Json data = Json::object();
          data["path"] = toStd(path);
          data["format"] = json ? "json" : "csv";
          data["entry_count"] = loaded.entryCount();
          data["global_entry_count"] = loaded.globalEntryCount();
          data["layer_entry_count"] = loaded.layerEntryCount();
          data["field_count"] = fields.size();
          // The lists stop at 20 names, while field_count keeps the full number, so a shortened
          // list can be recognised.
          data["fields"] = textArray(fields, 20);
          data["layer_ids"] = textArray(layerIds, 20);
          data["duplicate_count"] = loaded.duplicates;
          data["skipped_rows"] = loaded.skipped;
          return ToolResult::success(summary, std::move(data));
        });
  }
};

}  // namespace

void provideProjectCodebookTools() {
  // One stateless tool serves each request; the factory lambda keeps it alive through its shared
  // pointer.
  const auto tool = std::make_shared<const LoadProjectCodebookTool>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace terrakit
