// The land statistics' summary tables: per combination of attribute values and per
// administrative region. Neither adds a layer.
#include "features/map_ops/industry_ops_part.h"

#include "features/attributes/forestry_dict_store.h"
#include "features/geometry_ops/geom_ops.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_support.h"

#include <QHash>

namespace terrakit {

using namespace industry_ops;

namespace {

using LayerPtr = std::shared_ptr<MapLayer>;

// Features with equal values in every key field, in first-appearance order.
struct Groups {
  // One entry per group, its strings in the order of the key fields. `values[k]` and `indices[k]`
  // describe the same group, so both lists must grow together.
  QList<QStringList> values;
  QList<QList<int>> indices;
};

// Groups the features by their records' values (a missing value counts as "").
Groups groupByRecords(const LayerData& data, const QList<int>& indices, const QStringList& fields) {
  // The hash maps a tuple of values to its position in `out`. Records x, y, x in a single field
  // give values {x}, {y} and indices {0, 2}, {1}.
  Groups out;
  QHash<QStringList, int> index;
  // One buffer serves all features. The hash and the output keep implicitly shared copies, which
  // Qt detaches when the next feature writes into the buffer.
  QStringList values(fields.size());
  for (int i : indices) {
    const AttrMap* attrs = data.attrsAt(i);
    for (int f = 0; f < fields.size(); ++f) values[f] = attrs ? attrs->value(fields[f]) : QString();
    auto it = index.constFind(values);
    if (it == index.constEnd()) {
      // The position is the list's size before the append below, so it is the index the new group
      // is about to get. Appending first would leave it one too high.
      it = index.insert(values, int(out.values.size()));
      out.values << values;
      out.indices << QList<int>();
    }
    out.indices[*it] << i;
  }
  return out;
}

// The area of each group's features on the status bar's basis, measured on the pool.
QFuture<QList<double>> measureGroups(const LayerData& data, const QList<QList<int>>& groups) {
  // The closure holds its own copies of the data and the groups, because it can be called after
  // this function has returned its future. Areas are read back by group number, so the order of
  // `groups` must not change.
  return measureLayerGroupsAsync(
      data, groups,
      [data, groups](int k) { return AgentBridgePart::_featuresToGeoJson(data, groups[k]); },
      statusAreaBasis(data));
}

// The id, fields and scope are taken by value so that the coroutine still owns them after its
// first suspension. `map` and `part` are references and must outlive the run. A missing or
// non-polygon layer, an empty field list, an unknown field or an empty scope gives no table.
Task<Answer> runGroupSummary(MapViewState& map, IndustryOpsPart& part, QString layerId,
                             QStringList fields, bool exportCsv, QString scope) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr layer = bridge._vectorById(layerId);
  if (!layer || !layer->data || !layer->data->isPolygon() || fields.isEmpty())
    co_return std::nullopt;
  for (const QString& f : fields)
    if (!layer->data->fieldNames.contains(f)) co_return std::nullopt;
  const QList<int> indices = bridge._selectScope(*layer, scope);
  if (indices.isEmpty()) co_return std::nullopt;

  // Grouping reads every record of the scope: one left unread would group as "".
  Task<void> reading = ensureRecords(map, layer, indices);
  co_await std::move(reading);
  // The data as it is now: the copy shares the arrays and the records.
  const LayerData data = *layer->data;
  // The worker gets copies only, so grouping does not read the layer object while the UI thread
  // may be changing it.
  Awaited<Groups> grouping(
      onPool([data, indices, fields] { return groupByRecords(data, indices, fields); }), &map);
  const Groups groups = co_await grouping;

  // Runs parallel to `fields`, with nullopt where a field has no dictionary. For fields A (with
  // dictionary) and B (without), the columns are A, A_label, B, count and the three areas.
  QList<std::optional<QString>> dicts;
  QStringList columns;
  for (const QString& f : fields) {
    const std::optional<DictMeta> meta = ForestryDictStore::instance().resolve(f);
    dicts << (meta ? std::optional<QString>(meta->key) : std::nullopt);
    columns << f;
    if (meta) columns << f + QStringLiteral("_label");
  }
  columns << QStringLiteral("count") << QStringLiteral("area_m2") << QStringLiteral("area_mu")
          << QStringLiteral("area_ha");

  Awaited<QList<double>> measuring(measureGroups(data, groups.indices), &map);
  const QList<double> areas = co_await measuring;

  // Declared outside the loop so that the same object answers the lookups of all rows.
  LabelCache labels(&map);
  QList<Json> rows;
  rows.reserve(groups.values.size());
  for (int k = 0; k < groups.values.size(); ++k) {
    Json row = Json::object();
    for (int f = 0; f < fields.size(); ++f) {
      const QString& value = groups.values[k][f];
      row[fields[f].toStdString()] = value.toStdString();
      // The same test decided whether the label column was added above, so row keys and columns
      // agree. Lookups are awaited one at a time, which keeps rows in group order.
      if (dicts[f]) {
        Task<QString> lookup = labels.label(dicts[f], value);
        row[(fields[f] + QStringLiteral("_label")).toStdString()] =
            (co_await std::move(lookup)).toStdString();
      }
    }
    row["count"] = int(groups.indices[k].size());
    // `value(k)` yields 0 when the list has no entry for the group, where indexing would run past
    // its end.
    addAreas(row, areas.value(k));
    rows << std::move(row);
  }
  TabularResult t =
      finishTable(part, QStringLiteral("分组汇总"), columns, std::move(rows), exportCsv);
  // The basis comes from the same copy that was measured, so the text fits the figures even if the
  // layer has changed since.
  t.areaBasis = areaBasisText(statusAreaBasis(data));
  co_return t;
}

// The joined features grouped by their region property, each group written as a collection.
struct JoinedGroups {
  // The three lists are parallel: key, text and count at one position belong to the same region,
  // in order of first appearance.
  QStringList keys;
  QStringList texts;
  QList<int> counts;
};

// Parsing does not throw: text that is not JSON, or has no feature array, gives empty groups,
// which the caller turns into no answer. Counts are of joined features, so one that the join
// returns twice is counted twice.
JoinedGroups groupJoined(const QString& joined, const std::string& key) {
  JoinedGroups out;
  const Json doc = Json::parse(joined.toStdString(), nullptr, false);
  if (!doc.is_object() || !doc.contains("features") || !doc["features"].is_array()) return out;
  QHash<QString, int> index;
  QList<Json> groups;
  for (const Json& feature : doc["features"]) {
    if (!feature.is_object()) continue;
    const QString region = propertyText(feature.value("properties", Json()), key);
    auto it = index.constFind(region);
    if (it == index.constEnd()) {
      it = index.insert(region, int(out.keys.size()));
      out.keys << region;
      out.counts << 0;
      groups << Json::array();
    }
    ++out.counts[*it];
    groups[*it].push_back(feature);
  }
  // The arrays are moved into their collections, so `groups` is spent after this loop. Going
  // through them in order keeps `texts` aligned with `keys`.
  for (Json& g : groups) {
    Json c = Json::object();
    c["type"] = "FeatureCollection";
    c["features"] = std::move(g);
    out.texts << QString::fromStdString(c.dump());
  }
  return out;
}

// Takes one of two paths: a target that has the region field is grouped by its own records, any
// other is joined spatially to the admin layer. Both fill the same columns through `addRow`.
Task<Answer> runRegionSummary(MapViewState& map, IndustryOpsPart& part, QString targetId,
                              QString adminId, QString regionField, bool exportCsv) {
  AgentBridgePart& bridge = map.agentBridge();
  const LayerPtr target = bridge._vectorById(targetId);
  const LayerPtr admin = bridge._vectorById(adminId);
  if (!target || !target->data || !admin || !admin->data) co_return std::nullopt;
  // Checked for both paths: the admin layer must have the field even when the target's own values
  // are used and the admin geometry is never read.
  if (!admin->data->fieldNames.contains(regionField)) co_return std::nullopt;
  const QStringList columns{QStringLiteral("region"), QStringLiteral("count"),
                            QStringLiteral("area_m2"), QStringLiteral("area_mu"),
                            QStringLiteral("area_ha")};
  const AreaBasis basis = statusAreaBasis(*target->data);
  QList<Json> rows;
  // Capturing `rows` by reference holds across the awaits, since both live in the coroutine's
  // frame.
  const auto addRow = [&rows](const QString& region, int count, double m2) {
    Json row = Json::object();
    row["region"] = region.toStdString();
    row["count"] = count;
    addAreas(row, m2);
    rows << std::move(row);
  };

  if (target->data->fieldNames.contains(regionField)) {
    // The target names its regions itself: no spatial work.
    const QList<int> indices = allIndices(*target);
    if (indices.isEmpty()) co_return std::nullopt;
    Task<void> reading = ensureRecords(map, target, indices);
    co_await std::move(reading);
    const LayerData data = *target->data;
    Awaited<Groups> grouping(onPool([data, indices, regionField] {
                               return groupByRecords(data, indices, {regionField});
                             }),
                             &map);
    const Groups groups = co_await grouping;
    Awaited<QList<double>> measuring(measureGroups(data, groups.indices), &map);
    const QList<double> areas = co_await measuring;
    // The grouping had one key field, so `value(0)` is the region. Features without a value share
    // a row whose region is "".
    for (int k = 0; k < groups.values.size(); ++k)
      addRow(groups.values[k].value(0), int(groups.indices[k].size()), areas.value(k));
  } else {
    Awaited<QString> targetRead(bridge._completeFeaturesGeoJson(target, allIndices(*target)), &map);
    const QString targetText = co_await targetRead;
    Awaited<QString> adminRead(bridge._completeFeaturesGeoJson(admin, allIndices(*admin)), &map);
    const QString adminText = co_await adminRead;
    Awaited<QString> joining(
        spatialJoinGeoJsonAsync(targetText, adminText, QStringLiteral("within"), {regionField}),
        &map);
    const QString joined = co_await joining;
    // The region is read from the joined features under a "b_" prefix: for a field `county` the
    // key is `b_county`.
    const std::string key = "b_" + regionField.toStdString();
    Awaited<JoinedGroups> grouping(onPool([joined, key] { return groupJoined(joined, key); }),
                                   &map);
    const JoinedGroups groups = co_await grouping;
    if (groups.keys.isEmpty()) co_return std::nullopt;
    // Measures the joined features on the target layer's basis. The closure owns its copy of the
    // texts, as the workers may ask for them while this coroutine is suspended.
    Awaited<QList<double>> measuring(
        measureGeoJsonAreasAsync(
            int(groups.texts.size()), [texts = groups.texts](int k) { return texts[k]; }, basis),
        &map);
    const QList<double> areas = co_await measuring;
    for (int k = 0; k < groups.keys.size(); ++k)
      addRow(groups.keys[k], groups.counts[k], areas.value(k));
  }
  TabularResult t =
      finishTable(part, QStringLiteral("行政区汇总"), columns, std::move(rows), exportCsv);
  t.areaBasis = areaBasisText(basis);
  co_return t;
}

}  // namespace

// The arguments are copied into the coroutine, so the caller's may go at once, but this part and
// its map must live until the future finishes.
QFuture<IndustryOpsPart::Answer> IndustryOpsPart::groupSummary(const QString& layerId,
                                                               const QStringList& fields,
                                                               bool exportCsv,
                                                               const QString& scope) {
  return startTable(runGroupSummary(_map, *this, layerId, fields, exportCsv, scope));
}

QFuture<IndustryOpsPart::Answer> IndustryOpsPart::regionSummary(const QString& targetId,
                                                                const QString& adminId,
                                                                const QString& regionField,
                                                                bool exportCsv) {
  return startTable(runRegionSummary(_map, *this, targetId, adminId, regionField, exportCsv));
}

}  // namespace terrakit
