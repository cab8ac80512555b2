#include "features/map_ops/layer_sql_arrays.h"

#include "features/layers/layer_data.h"

#include <QHash>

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

}  // namespace

std::optional<MivoNative::SqlTableArrays> sqlTableArrays(const LayerData& data) {
  MivoNative::SqlTableArrays out;
  out.lngLat = data.lngLatXY();
  if (!writtenAsHeld(data, out.lngLat.size())) return std::nullopt;
  out.ringCounts = data.ringCounts;
  out.ringHoles = data.ringHoles;
  out.featureRingOffsets = data.featureRingOffsets;
  out.geometryKind = data.isLine() ? 1 : data.isPoint() ? 0 : 2;

  const int n = data.featureCount;
  // The columns in the order the features first name them.
  QStringList columns;
  QHash<QString, int> columnOf;
  for (int i = 0; i < n; ++i) {
    const AttrMap* record = data.attrsAt(i);
    if (!record || record->isEmpty()) continue;
    forEachKey(*record, data.fieldNames, [&](const QString& key) {
      if (columnOf.contains(key)) return;
      columnOf.insert(key, int(columns.size()));
      columns << key;
    });
  }
  out.columns.resize(columns.size());
  for (qsizetype c = 0; c < columns.size(); ++c) {
    MivoNative::SqlTextColumn& column = out.columns[c];
    column.name = columns[c].toUtf8();
    column.present = QByteArray(n, '\0');
    column.textOffsets.assign(size_t(n) + 1, 0);
  }
  for (int i = 0; i < n; ++i) {
    const AttrMap* record = data.attrsAt(i);
    for (qsizetype c = 0; c < columns.size(); ++c) {
      MivoNative::SqlTextColumn& column = out.columns[c];
      if (record) {
        const auto it = record->constFind(columns[c]);
        if (it != record->constEnd()) {
          column.present[i] = 1;
          column.text += it->toUtf8();
        }
      }
      column.textOffsets[size_t(i) + 1] = quint64(column.text.size());
    }
  }
  return out;
}

}  // namespace terrakit
