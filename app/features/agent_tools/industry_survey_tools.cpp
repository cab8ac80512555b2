/*
 * Implements three agent tools that work on map layers, and the CSV reader one of them depends on.
 * The reader works in stages: find the header, resolve the columns, collect usable rows into
 * groups, sort each group, and leave out the groups that are too short. Each tool tests its
 * required arguments first and answers a bad one with a finished failure; map access then goes
 * through the AgentMapBridge taken from the context. The import changes threads: reading and
 * parsing run on the worker pool, and a continuation then looks for a reusable layer or has the
 * bridge build a new one.
 */
#include "features/agent_tools/industry_survey_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/agent/industry_types.h"
#include "core/agent/tool_registry.h"
#include "core/async/parallel.h"
#include "features/agent_tools/result_layer_helpers.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <variant>

namespace terrakit {

namespace industry_tools {

namespace {

// Accepted names of the X column. They are compared with a lower-cased header, so Latin entries
// must be in lower case here. Their order is their priority: a table with both "lng" and "x" takes
// "x", wherever the columns stand.
const QStringList& xCandidates() {
  // C++ initializes a local static once, even when parses on several workers arrive here together.
  static const QStringList names = {
      QStringLiteral("x"),         QStringLiteral("e"),       QStringLiteral("经度"),
      QStringLiteral("jd"),        QStringLiteral("lng"),     QStringLiteral("lon"),
      QStringLiteral("longitude"), QStringLiteral("dongzuo"), QStringLiteral("东坐标"),
      QStringLiteral("横坐标"),    QStringLiteral("easting")};
  return names;
}

// Same rules as xCandidates. The two lists are resolved independently, so a header "x,lat" gives X
// from column 0 and Y from column 1.
const QStringList& yCandidates() {
  static const QStringList names = {QStringLiteral("y"),      QStringLiteral("n"),
                                    QStringLiteral("纬度"),   QStringLiteral("wd"),
                                    QStringLiteral("lat"),    QStringLiteral("latitude"),
                                    QStringLiteral("beizuo"), QStringLiteral("北坐标"),
                                    QStringLiteral("纵坐标"), QStringLiteral("northing")};
  return names;
}

// A finite decimal number of the trimmed text, else none.
std::optional<double> decimalOf(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Lines at "\n", "\r\n" and lone "\r".
QStringList splitLines(const QString& text) {
  QStringList out;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != u'\n' && c != u'\r') continue;
    out << text.mid(start, i - start);
    // Takes the second half of "\r\n", which would otherwise add an empty line after each Windows
    // line.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // The rest after the last break is a line too: "a\n" gives "a" and "", and an empty text gives
  // one empty line, so the list always has an entry.
  out << text.mid(start);
  return out;
}

// Treats a blank name as absent, so it leads to detection or to no column instead of a search for
// "" in the header.
std::optional<QString> given(const std::optional<QString>& name) {
  if (!name || name->trimmed().isEmpty()) return std::nullopt;
  return name->trimmed();
}

// One usable row while its group is gathered and sorted. seq numbers the accepted rows across the
// table, not within the group; pointBefore needs just its relative size.
struct CoordPoint {
  double x = 0;
  double y = 0;
  QString order;
  int seq = 0;
};

// Order keys first, row order on ties. The key rule mixes numbers and text and so need not be
// transitive; the merge below stays within its ranges whatever the comparison answers.
bool pointBefore(const CoordPoint& a, const CoordPoint& b) {
  // The keys "9", "10" and "1a" show such a cycle: 9 < 10 as numbers, then "10" < "1a" and "1a" <
  // "9" as text. Two points of a table never share a seq, so equal keys are still decided.
  const int c = _compareOrderKey(a.order, b.order);
  return c != 0 ? c < 0 : a.seq < b.seq;
}

// Sorts items[lo, hi) top down; buffer is scratch space and must be at least as long as items.
// std::sort and std::stable_sort demand a strict weak ordering, which pointBefore does not give,
// so putting them here would be undefined behaviour.
void mergeSort(QList<CoordPoint>& items, QList<CoordPoint>& buffer, qsizetype lo, qsizetype hi) {
  if (hi - lo < 2) return;
  const qsizetype mid = lo + (hi - lo) / 2;
  mergeSort(items, buffer, lo, mid);
  mergeSort(items, buffer, mid, hi);
  // The right item goes first only when it is strictly before the left one, which keeps the merge
  // stable.
  qsizetype i = lo, j = mid, k = lo;
  while (i < mid && j < hi) buffer[k++] = pointBefore(items[j], items[i]) ? items[j++] : items[i++];
  while (i < mid) buffer[k++] = items[i++];
  while (j < hi) buffer[k++] = items[j++];
  // The merge one level up reads from items, so the merged range has to go back there.
  for (qsizetype m = lo; m < hi; ++m) items[m] = buffer[m];
}

}  // namespace

// A single pass with one flag. Quotes are dropped and switch the flag, so a,"b,c",d gives the
// three fields a and b,c and d.
QStringList _parseCsvLine(const QString& line) {
  QStringList fields;
  QString field;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == u'"') {
        // Looks one character ahead: inside quotes, a doubled quote adds one quote to the field,
        // and the second is stepped over so that it does not close the field.
        if (i + 1 < line.size() && line[i + 1] == u'"') {
          field += u'"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u',') {
      fields << field;
      field.clear();
    } else {
      field += c;
    }
  }
  // No comma follows the last field, so it is added here; an empty line thereby yields one empty
  // field.
  fields << field;
  return fields;
}

int _resolveCoordCol(const QStringList& header, const std::optional<QString>& name,
                     const QStringList& candidates) {
  // A given name is final: if the header lacks it, indexOf gives -1 and the candidates are not
  // tried, so a mistyped x_col is reported rather than replaced by a guess.
  if (const std::optional<QString> wanted = given(name))
    return int(header.indexOf(wanted->toLower()));
  // The candidates form the outer loop, so their order decides and not the column order: for the
  // header "lng,x" the X column is 1.
  for (const QString& candidate : candidates) {
    const qsizetype at = header.indexOf(candidate);
    if (at >= 0) return int(at);
  }
  return -1;
}

int _compareOrderKey(const QString& a, const QString& b) {
  const std::optional<double> na = decimalOf(a);
  const std::optional<double> nb = decimalOf(b);
  // Different spellings of one number, such as "2" and "2.0", give 0 and leave the decision to the
  // row order.
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  // Reached as soon as one key is not a number. An empty key therefore comes before any non-empty
  // one.
  const int c = QString::compare(a, b, Qt::CaseSensitive);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Works in two passes: rows are first sorted into groups, then each group is ordered and turned
// into a ring. A bad header throws, while an unusable data row is just passed over; skipped counts
// groups, not rows.
CoordCsvTable parseCoordCsv(const QString& text, const std::optional<QString>& groupCol,
                            const std::optional<QString>& orderCol,
                            const std::optional<QString>& xCol,
                            const std::optional<QString>& yCol) {
  QString body = text;
  // A leading byte order mark would become part of the first column name and keep it from
  // matching; trimming does not remove it.
  if (body.startsWith(QChar(0xFEFF))) body.remove(0, 1);
  const QStringList lines = splitLines(body);
  qsizetype headerAt = 0;
  while (headerAt < lines.size() && lines[headerAt].trimmed().isEmpty()) ++headerAt;
  // Reached for an empty text and for one made of blank lines alone.
  if (headerAt >= lines.size())
    throw CoordCsvFormatError(QStringLiteral("CSV 内容为空，找不到表头。"));

  // raw keeps the spelling of the file for the error text. header is the copy used for matching,
  // with the same indexes.
  const QStringList raw = _parseCsvLine(lines[headerAt]);
  QStringList header;
  for (const QString& name : raw) header << name.trimmed().toLower();

  const int xi = _resolveCoordCol(header, xCol, xCandidates());
  const int yi = _resolveCoordCol(header, yCol, yCandidates());
  // Both columns are looked up before anything is thrown, so one message can name both, each with
  // the requested name if there was one.
  if (xi < 0 || yi < 0) {
    QStringList missing;
    const auto describe = [](const QString& what, const std::optional<QString>& name) {
      const std::optional<QString> g = given(name);
      return g ? what + QStringLiteral("（") + *g + QStringLiteral("）") : what;
    };
    if (xi < 0) missing << describe(QStringLiteral("X 列"), xCol);
    if (yi < 0) missing << describe(QStringLiteral("Y 列"), yCol);
    throw CoordCsvFormatError(QStringLiteral("无法在表头中定位 ") +
                              missing.join(QStringLiteral("、")) + QStringLiteral("；表头为：") +
                              raw.join(u','));
  }
  // -1 stands for no group column: all rows then share the empty key and form one ring. A name
  // that is given but not found throws, as it would otherwise merge separate parcels.
  int gi = -1;
  if (const std::optional<QString> name = given(groupCol)) {
    gi = int(header.indexOf(name->toLower()));
    if (gi < 0)
      throw CoordCsvFormatError(QStringLiteral("无法在表头中定位分组列（") + *name +
                                QStringLiteral("）。"));
  }
  // Here -1 means that the row order stands.
  int oi = -1;
  if (const std::optional<QString> name = given(orderCol)) {
    oi = int(header.indexOf(name->toLower()));
    if (oi < 0)
      throw CoordCsvFormatError(QStringLiteral("无法在表头中定位排序列（") + *name +
                                QStringLiteral("）。"));
  }

  QStringList keys;  // in order of first appearance
  QHash<QString, QList<CoordPoint>> groups;
  // The highest index a row must reach. With X in column 1 and Y in column 3, a row of three
  // fields is dropped and one of four is used.
  const qsizetype needed = std::max(xi, yi);
  int accepted = 0;
  for (qsizetype l = headerAt + 1; l < lines.size(); ++l) {
    if (lines[l].trimmed().isEmpty()) continue;
    const QStringList fields = _parseCsvLine(lines[l]);
    if (fields.size() <= needed) continue;
    const std::optional<double> x = decimalOf(fields[xi]);
    const std::optional<double> y = decimalOf(fields[yi]);
    if (!x || !y) continue;
    // A row too short to reach the group column gets the empty key, like a row whose group cell is
    // blank.
    const QString key = gi >= 0 && gi < fields.size() ? fields[gi].trimmed() : QString();
    const QString order = oi >= 0 && oi < fields.size() ? fields[oi] : QString();
    // QHash iterates in no dependable order, so keys records the order in which the rings come
    // out.
    if (!groups.contains(key)) keys << key;
    groups[key] << CoordPoint{*x, *y, order, accepted++};
  }

  CoordCsvTable out;
  for (const QString& key : keys) {
    QList<CoordPoint>& points = groups[key];
    // Without an order column the points were appended in row order and need no sorting.
    if (oi >= 0) {
      QList<CoordPoint> buffer(points.size());
      mergeSort(points, buffer, 0, points.size());
    }
    // The limit applies to accepted rows: a group of four rows, two of them with unreadable
    // coordinates, has two points left and is skipped.
    if (points.size() < 3) {
      ++out.skipped;
      continue;
    }
    QList<QList<double>> ring;
    ring.reserve(points.size());
    for (const CoordPoint& p : points) ring << QList<double>{p.x, p.y};
    // rings and attrs must grow together, because entry i of one describes entry i of the other.
    out.rings << ring;
    out.attrs << (gi >= 0 ? Json{{"group", toStd(key)}} : Json::object());
  }
  return out;
}

// Built from the parsed points and not from the path, so a renamed or differently quoted file
// matches an earlier import. The order of the rings counts: swapping two groups in the file
// changes the result.
Json _coordinateImportFingerprintArgs(int sourceEpsg, const CoordCsvTable& table) {
  Json polygons = Json::array();
  for (const QList<QList<double>>& ring : table.rings) {
    Json points = Json::array();
    for (const QList<double>& p : ring)
      points.push_back(Json(std::vector<double>(p.begin(), p.end())));
    polygons.push_back(std::move(points));
  }
  Json attrs = Json::array();
  for (const Json& a : table.attrs) attrs.push_back(a);
  return Json{
      {"source_epsg", sourceEpsg}, {"polygons", std::move(polygons)}, {"attrs", std::move(attrs)}};
}

}  // namespace industry_tools

namespace {

using namespace industry_tools;
using tool_args::property;
using tool_args::ready;
using tool_args::schema;

// A missing or non-numeric field gives the fallback; a floating value such as 12.0 is converted by
// cutting off its fraction.
qint64 intOf(const Json& map, const char* key, qint64 fallback) {
  const Json* v = jsonField(map, key);
  if (!v || !v->is_number()) return fallback;
  return v->is_number_integer() ? v->get<qint64>() : qint64(v->get<double>());
}

// ---- renumber_features --------------------------------------------------------------------------

class RenumberFeaturesTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("renumber_features"); }
  QString description() const override {
    return QStringLiteral(
        "图斑编号（会修改图层属性）：按空间顺序（从左到右、从上到下）给多边形图层的图斑连续编号，"
        "并把序号写入指定字段。排序规则为先按行带分组（行带容差 row_tolerance_m "
        "米，0=按数据范围自动取值），行内再从左到右排列，逐行从上到下连续编号。入参：layer_id（目"
        "标多边形图层）、field（写入序号的字段名，不存在会自动新建）、row_tolerance_m（可选，行带"
        "分组容差，米，默认 0=自动）、start_from（可选，起始序号，默认 "
        "1）。注意：本操作会写回图层属性，属于破坏性操作，执行前需用户确认；其余字段保持不变，序号"
        "严格递增且无重复。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "目标多边形图层 id")},
                       {"field", property("string", "写入序号的字段名（不存在会自动新建）")},
                       {"row_tolerance_m",
                        property("number", "行带分组容差（米），0=按数据范围自动取值（默认 0）")},
                       {"start_from", property("integer", "起始序号（默认 1）")}},
                  {"layer_id", "field"});
  }
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id");
    const QString field = tool_args::text(args, "field").trimmed();
    if (layerId.isEmpty()) return ready(ToolResult::failure(QStringLiteral("layer_id 不能为空。")));
    if (field.isEmpty()) return ready(ToolResult::failure(QStringLiteral("field 不能为空。")));
    // An omitted tolerance becomes 0, which the description defines as automatic.
    const double tolerance = tool_args::optionalNumber(args, "row_tolerance_m").value_or(0.0);
    const int startFrom = tool_args::integer(args, "start_from", 1);
    AgentMapBridge& map = context.requireBridge();
    // The continuation may run after execute has returned, so it captures copies and neither args
    // nor the tool.
    return map.renumberFeatures(layerId, field, startFrom, tolerance)
        .then(QtFuture::Launch::Sync, [field, startFrom](std::optional<Json> out) {
          if (!out || !out->is_object())
            return ToolResult::failure(QStringLiteral("编号失败：图层不存在或非多边形。"));
          // No feature written counts as a failure, but the map's answer still goes along as data.
          if (intOf(*out, "written", 0) < 1)
            return ToolResult::failure(QStringLiteral("没有实际编号任何图斑。"), *out);
          const qint64 from = intOf(*out, "start_from", startFrom);
          // Without "end_at" the range ends one below its start, as in 1..0, the form of an empty
          // run.
          const qint64 endAt = intOf(*out, "end_at", from - 1);
          // One pass, so that a field name holding "%3" stays as it is.
          return ToolResult::success(
              QStringLiteral("已为 %1 个图斑按空间顺序编号（字段 %2，序号 %3..%4）。")
                  .arg(QString::number(intOf(*out, "written", 0)), field, QString::number(from),
                       QString::number(endAt)),
              *out);
        });
  }
};

// ---- identify_crs_zone --------------------------------------------------------------------------

class IdentifyCrsZoneTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("identify_crs_zone"); }
  QString description() const override {
    return QStringLiteral(
        "坐标系带号识别：根据数据所在经度推断 CGCS2000 3°带带号与建议 "
        "EPSG。读取目标图层的经纬度范围，取中心经度推断其对应的 3°带带号（常用 25..45 "
        "带）与高斯投影 EPSG：含带号前缀（东坐标前加带号，如 34 带东坐标约 34500000）的 "
        "4513..4533，以及不含带号前缀、按中央经线命名的 "
        "4534..4554。入参：layer_id（目标图层）。仅做识别与建议，不会自动修改坐标；若中心经度接近"
        "带界会提示人工确认带号；需要实际换带/重投影时，请使用坐标转换能力转到建议的 EPSG。");
  }
  Json parameters() const override {
    return schema(Json{{"layer_id", property("string", "目标图层 id")}}, {"layer_id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString layerId = tool_args::text(args, "layer_id").trimmed();
    if (layerId.isEmpty()) return ready(ToolResult::failure(QStringLiteral("layer_id 不能为空。")));
    AgentMapBridge& map = context.requireBridge();
    // Kept in a local while layer is in use, since _layerById returns a plain pointer that keeps
    // nothing alive.
    const MapSnapshot snapshot = map.snapshot();
    const LayerSummary* layer = map_state_tools::_layerById(snapshot, layerId);
    if (!layer)
      return ready(
          ToolResult::failure(QStringLiteral("找不到图层：") + layerId + QStringLiteral("。")));
    const std::optional<BoundsWgs84>& bounds = layer->boundsWgs84;
    // A NaN or infinite bound would carry over into the mean and from there into the zone guess.
    if (!bounds ||
        !std::all_of(bounds->begin(), bounds->end(), [](double v) { return std::isfinite(v); }))
      return ready(
          ToolResult::failure(QStringLiteral("该图层没有有效的经纬度范围，无法推断带号。")));
    // Entries 0 and 2 serve as the two longitudes: 101.2 and 102.6 give a centre of 101.9.
    const double centerLon = ((*bounds)[0] + (*bounds)[2]) / 2;
    const CrsZoneGuess guess = identifyCrsZone(centerLon);
    QString summary = QStringLiteral("数据中心经度约 %1°，疑似 CGCS2000 3°带 %2 带（EPSG:%3）。")
                          .arg(QString::number(centerLon, 'f', 1))
                          .arg(guess.zoneNumber)
                          .arg(guess.epsgWithZonePrefix);
    // These zones match the prefixed codes 4513..4533 one to one: zone 34 is 4513 + (34 - 25) =
    // 4522. Outside them the call still succeeds with the same data fields, but the text asks for
    // a check instead of suggesting a conversion.
    if (guess.zoneNumber >= 25 && guess.zoneNumber <= 45)
      summary += QStringLiteral("建议用坐标转换转到 EPSG:%1。").arg(guess.epsgWithZonePrefix);
    else
      summary += QStringLiteral("该带号超出常用范围（25..45 带），请核对数据经度是否正确。");
    if (!guess.confident) summary += QStringLiteral("经度接近带界，请人工确认带号。");
    Json data = Json::object();
    data["zone_number"] = guess.zoneNumber;
    data["epsg_with_zone_prefix"] = guess.epsgWithZonePrefix;
    data["epsg_cm_no_prefix"] = guess.epsgCmNoPrefix;
    data["center_lon"] = centerLon;
    data["confident"] = guess.confident;
    return ready(ToolResult::success(summary, std::move(data)));
  }
};

// ---- import_coordinate_table --------------------------------------------------------------------

const QString kNoRings =
    QStringLiteral("未能从坐标表解析出任何有效多边形（每个分组需至少 3 个可解析的坐标点）。");

using Parsed = std::variant<CoordCsvTable, ToolResult>;

// Reads and parses the checked file; the failures the user is told become the tool's failure.
Parsed readCoordinateTable(const QString& checked, const std::optional<QString>& xCol,
                           const std::optional<QString>& yCol,
                           const std::optional<QString>& groupCol,
                           const std::optional<QString>& orderCol) {
  // Runs on a worker, so it takes plain values, reports through its return value and leaves the
  // map alone.
  QFile file;
  if (!openCheckedFile(file, checked, QIODevice::ReadOnly))
    return ToolResult::failure(QStringLiteral("读取 CSV 失败：") + file.errorString());
  const QByteArray bytes = file.readAll();
  // readAll returns what it got before an error, so without this test a broken read would be
  // parsed as a shorter table.
  if (file.error() != QFileDevice::NoError)
    return ToolResult::failure(QStringLiteral("读取 CSV 失败：") + file.errorString());
  // Malformed sequences become replacement characters.
  const QString text = QString::fromUtf8(bytes);
  try {
    // The argument order changes here: this function takes x, y, group, order, while parseCoordCsv
    // takes group, order, x, y. All four have one type, so the compiler would accept a swap.
    return parseCoordCsv(text, groupCol, orderCol, xCol, yCol);
  } catch (const CoordCsvFormatError& e) {
    return ToolResult::failure(QStringLiteral("坐标表解析失败：") + e.message());
  }
}

std::optional<QString> optionalName(const Json& args, const char* key) {
  const std::optional<QString> text = tool_args::optionalText(args, key);
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text->trimmed();
}

class ImportCoordinateTableTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("import_coordinate_table"); }
  QString description() const override {
    return QStringLiteral(
        "坐标成果表导入：把界址点坐标成果表（CSV）导入为多边形图层（生成新图层，不改动原数据）。CSV"
        " "
        "第一行为表头：X 列与 Y "
        "列存放每个界址点的横/纵坐标（缺省自动识别 X/Y/经度/纬度/E/N/dongzuo "
        "等常见列名，也可用 x_col/y_col 显式指定）；group_col "
        "标识同一宗地/伐区的界址点（缺省时整表构成一个多边形）；order_col "
        "指定点的连接顺序（缺省按表中行序）。source_epsg 指定坐标表所用坐标系（默认 4326 "
        "经纬度；CGCS2000 投影坐标请填对应 EPSG：3°带东坐标含带号前缀时用 4513..4533，如 34 "
        "带（中央经线 102°）为 EPSG:4522；不含带号前缀时用按中央经线命名的 "
        "4534..4554，如中央经线 102° 为 "
        "EPSG:4543），系统内部统一转 WGS84 上图。入参：file_path（沙箱授权范围内的 CSV "
        "路径）、source_epsg、x_col、y_col、group_col、order_col。每个分组有序点列闭合为多边形；点"
        "数不足 3 的分组会被跳过并计数。");
  }
  Json parameters() const override {
    return schema(
        Json{{"file_path", property("string", "坐标成果表 CSV 文件路径（需在已授权目录内）")},
             {"source_epsg",
              property("integer",
                       "坐标表所用坐标系 EPSG（默认 4326 经纬度；CGCS2000 投影坐标填对应 "
                       "EPSG：东坐标含带号前缀用 4513..4533，不含用 4534..4554）")},
             {"x_col", property("string", "可选：X（横/东/经度）坐标列名；缺省按常见列名智能识别")},
             {"y_col", property("string", "可选：Y（纵/北/纬度）坐标列名；缺省按常见列名智能识别")},
             {"group_col",
              property("string", "可选：分组列名（标识同一宗地/伐区）；缺省整表为一个多边形")},
             {"order_col", property("string", "可选：点序列名（界址点连接顺序）；缺省按行序")}},
        {"file_path"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString path = tool_args::text(args, "file_path").trimmed();
    if (path.isEmpty()) return ready(ToolResult::failure(QStringLiteral("file_path 不能为空。")));
    // The file is read by the path that was checked, links resolved, never by the one given.
    QString checked;
    // Two refusals are told apart: with no authorized folder at all the user learns how to grant
    // one, otherwise just that this path lies outside.
    try {
      checked = context.requirePathPermission(path, PathPermission::readFile);
    } catch (const ToolStateError&) {
      if (AgentFsConfig::instance().hasNoAuthorizedRoots())
        return ready(ToolResult::failure(
            QStringLiteral("尚未授权任何目录。请先用 open_file 打开该 CSV "
                           "所在目录下的某个文件（打开即授权其目录），或在设置中授权该目录。")));
      return ready(ToolResult::failure(QStringLiteral("路径未在授权范围内：") + path));
    }
    // isFile turns down directories too. The message shows the path as it was given, not the
    // resolved one.
    if (!QFileInfo(checked).isFile())
      return ready(ToolResult::failure(QStringLiteral("文件不存在：") + path));
    const int sourceEpsg = tool_args::integer(args, "source_epsg", 4326);
    const std::optional<QString> xCol = optionalName(args, "x_col");
    const std::optional<QString> yCol = optionalName(args, "y_col");
    const std::optional<QString> groupCol = optionalName(args, "group_col");
    const std::optional<QString> orderCol = optionalName(args, "order_col");

    // Read and parsed on a worker; the map is touched on the UI thread only.
    const QString operation = name();
    // The application object as context is what brings the continuation back to its thread. The
    // continuation itself returns a future, so without unwrap the result would be a future inside
    // a future.
    return QtConcurrent::run(
               &workPool(),
               [=] { return readCoordinateTable(checked, xCol, yCol, groupCol, orderCol); })
        .then(QCoreApplication::instance(),
              [context, operation, sourceEpsg](const Parsed& parsed) -> QFuture<ToolResult> {
                if (const auto* failed = std::get_if<ToolResult>(&parsed)) return ready(*failed);
                const CoordCsvTable& table = std::get<CoordCsvTable>(parsed);
                if (table.rings.isEmpty()) return ready(ToolResult::failure(kNoRings));
                // Tried before anything is built, so repeating an import can answer with the layer
                // that is already there.
                if (auto reused = geometry_tools::_reuseIndustryResultLayer(
                        context, operation, _coordinateImportFingerprintArgs(sourceEpsg, table)))
                  return ready(*reused);
                AgentMapBridge& map = context.requireBridge();
                // The inner continuation holds this pointer, so the bridge must outlive the
                // pending build. The counts below are copied because table refers to the parse
                // result, which need not last that long.
                AgentMapBridge* bridge = &map;
                const int parsedRings = int(table.rings.size());
                const int parserSkipped = table.skipped;
                return map.buildPolygonsFromCoords(table.rings, table.attrs, sourceEpsg)
                    .then(QtFuture::Launch::Sync, [bridge, parsedRings,
                                                   parserSkipped](std::optional<Json> out) {
                      if (!out || !out->is_object())
                        return ToolResult::failure(QStringLiteral(
                            "坐标导入失败：未能由坐标构造有效多边形（请核对坐标系与坐标"
                            "值）。"));
                      if (auto missing = verifyResultLayerInSnapshot(
                              *bridge, *out,
                              QStringLiteral("已发起坐标导入，但未能确认结果图层已加入地图。")))
                        return *missing;
                      // Adds the skips of both stages: two groups dropped by the parser and one by
                      // the map show as 3. Without "polygon_count" the number of rings sent is
                      // shown.
                      return ToolResult::success(
                          QStringLiteral("已从坐标表导入 %1 个多边形（跳过 %2 "
                                         "个点数不足的分组）。")
                              .arg(intOf(*out, "polygon_count", parsedRings))
                              .arg(intOf(*out, "skipped", 0) + parserSkipped),
                          *out);
                    });
              })
        .unwrap();
  }
};

// Registers a factory that returns the same const instance at each call, so a tool must keep no
// state of a single call in its members.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

void provideIndustrySurveyTools() {
  provide<RenumberFeaturesTool>();
  provide<IdentifyCrsZoneTool>();
  provide<ImportCoordinateTableTool>();
}

}  // namespace terrakit
