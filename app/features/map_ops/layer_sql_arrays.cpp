#include "features/map_ops/layer_sql_arrays.h"

#include "core/json.h"
#include "features/layers/layer_data.h"
#include "features/map_ops/agent_bridge_part.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

namespace terrakit {

namespace {

// Whether copying the features ring by ring, as the GeoJSON writer's input is made, gives these
// very arrays: one offset per feature and one more, every ring inside them, a hole flag for
// every ring, and each ring's vertices right after the ones before, all at hand.
bool writtenAsHeld(const LayerData& data, qsizetype xySize) {
  const qsizetype rings = data.ringCounts.size();
  if (data.featureCount < 0 || data.featureRingOffsets.size() != qsizetype(data.featureCount) + 1)
    return false;
  if (data.ringHoles.size() != rings || data.ringVertexOffsets.size() < rings) return false;
  quint64 vertices = 0;
  for (qsizetype r = 0; r < rings; ++r) {
    if (data.ringVertexOffsets[r] != vertices) return false;
    vertices += data.ringCounts[r];
  }
  if (2 * vertices > quint64(xySize)) return false;
  for (qsizetype i = 0; i <= data.featureCount; ++i) {
    const quint32 r = data.featureRingOffsets[i];
    if (r > quint64(rings) || (i > 0 && r < data.featureRingOffsets[i - 1])) return false;
  }
  return true;
}

// The record's keys as the writer puts them: the layer's fields first, in their order, then
// the rest of the record.
template <typename Visit>
void forEachKey(const AttrMap& record, const QStringList& fieldNames, Visit visit) {
  qsizetype listed = 0;
  for (const QString& name : fieldNames)
    if (record.contains(name)) {
      visit(name);
      ++listed;
    }
  if (listed == record.size()) return;
  for (auto it = record.constBegin(); it != record.constEnd(); ++it)
    if (!fieldNames.contains(it.key())) visit(it.key());
}

// The type the engine gives a column of the layer's arrays (see sqlTableArrays).
enum class Type { text, integer, real };

// A plain decimal number as the engine reads one: an optional "-", "0" or digits without a
// leading zero, an optional fraction and exponent. Whole numbers of at most 18 digits are
// integers; others with at most 15 significant digits reals; anything else (codes such as
// "0301", "+1", long identifiers) is text.
Type plainNumber(const QString& v, qint64& whole, double& real) {
  static const QRegularExpression plain(
      QStringLiteral("^-?(0|[1-9][0-9]*)(?:\\.([0-9]+))?([eE][-+]?[0-9]+)?$"));
  const QRegularExpressionMatch m = plain.match(v);
  if (!m.hasMatch()) return Type::text;
  const qsizetype intDigits = m.capturedLength(1);
  const bool fraction = m.capturedLength(2) > 0, exponent = m.capturedLength(3) > 0;
  bool ok = false;
  if (!fraction && !exponent && intDigits <= 18) {
    whole = v.toLongLong(&ok);
    real = double(whole);
    return ok ? Type::integer : Type::text;
  }
  if (intDigits + m.capturedLength(2) > 15) return Type::text;
  real = v.toDouble(&ok);
  return ok && std::isfinite(real) ? Type::real : Type::text;
}

// The type a column's values give it: integers when every value is a plain whole number, reals
// when every value is a plain number, text otherwise (or when it has no value at all). Empty
// values do not count: in a number column they are nulls.
template <typename Values>
Type typeOfValues(const Values& values) {
  bool allInteger = true, any = false;
  qint64 whole = 0;
  double real = 0;
  for (const QString& v : values) {
    if (v.isEmpty()) continue;
    any = true;
    const Type t = plainNumber(v, whole, real);
    if (t == Type::text) return Type::text;
    if (t == Type::real) allInteger = false;
  }
  if (!any) return Type::text;
  return allInteger ? Type::integer : Type::real;
}

}  // namespace

std::optional<MivoNative::SqlTableArrays> sqlTableArrays(const LayerData& data) {
  MivoNative::SqlTableArrays out;
  out.lngLat = data.lngLatXY();
  if (!writtenAsHeld(data, out.lngLat.size())) return std::nullopt;
  out.ringCounts = data.ringCounts;
  out.ringHoles = data.ringHoles;
  out.featureRingOffsets = data.featureRingOffsets;
  out.geometryKind = data.isLine() ? 1 : data.isPoint() ? 0 : 2;

  out.columns = sqlTextColumns(
      data.featureCount, [&](int i) { return data.attrsAt(i); }, data.fieldNames);
  return out;
}

QList<MivoNative::SqlTextColumn> sqlTextColumns(int count,
                                                const std::function<const AttrMap*(int)>& recordAt,
                                                const QStringList& fieldNames) {
  QStringList names;
  QHash<QString, int> columnOf;
  for (int i = 0; i < count; ++i)
    if (const AttrMap* record = recordAt(i))
      forEachKey(*record, fieldNames, [&](const QString& key) {
        if (columnOf.contains(key)) return;
        columnOf.insert(key, int(names.size()));
        names << key;
      });
  QList<MivoNative::SqlTextColumn> columns(names.size());
  for (qsizetype c = 0; c < names.size(); ++c) {
    columns[c].name = names[c].toUtf8();
    columns[c].present = QByteArray(count, '\0');
    columns[c].textOffsets.assign(size_t(count) + 1, 0);
  }
  for (int i = 0; i < count; ++i) {
    const AttrMap* record = recordAt(i);
    for (qsizetype c = 0; c < names.size(); ++c) {
      MivoNative::SqlTextColumn& column = columns[c];
      if (record) {
        const auto it = record->constFind(names[c]);
        if (it != record->constEnd()) {
          column.present[i] = 1;
          column.text += it->toUtf8();
        }
      }
      column.textOffsets[size_t(i) + 1] = quint64(column.text.size());
    }
  }
  return columns;
}

QHash<QString, int> sqlNumberColumns(const LayerData& data) {
  QHash<QString, QStringList> values;
  for (int i = 0; i < data.featureCount; ++i) {
    const AttrMap* record = data.attrsAt(i);
    if (!record) continue;
    for (auto it = record->constBegin(); it != record->constEnd(); ++it)
      values[it.key()] << it.value();
  }
  QHash<QString, int> out;
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    const Type t = typeOfValues(it.value());
    if (t != Type::text) out.insert(it.key(), t == Type::integer ? 1 : 2);
  }
  return out;
}

QByteArray sqlTableGeoJson(const LayerData& data, const QList<int>& indices) {
  const QByteArray text = AgentBridgePart::_featuresToGeoJson(data, indices).toUtf8();
  const QHash<QString, int> numbers = sqlNumberColumns(data);
  if (numbers.isEmpty()) return text;
  Json doc = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  if (!doc.is_object() || !doc.contains("features") || !doc["features"].is_array()) return text;
  for (Json& feature : doc["features"]) {
    if (!feature.is_object() || !feature.contains("properties")) continue;
    Json& properties = feature["properties"];
    if (!properties.is_object()) continue;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      if (!it.value().is_string()) continue;
      const int type = numbers.value(QString::fromStdString(it.key()), 0);
      if (type == 0) continue;
      const QString v = QString::fromStdString(it.value().get<std::string>());
      qint64 whole = 0;
      double real = 0;
      if (v.isEmpty()) {
        it.value() = nullptr;
        continue;
      }
      plainNumber(v, whole, real);
      if (type == 1)
        it.value() = whole;
      else
        it.value() = real;
    }
  }
  return QByteArray::fromStdString(doc.dump());
}

}  // namespace terrakit
