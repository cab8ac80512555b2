#pragma once
// An in-memory map whose vector layers carry attribute tables, for the attribute tools: rows and
// field names per layer, the attribute-table CSV export, and a filter that hides the features
// its mask leaves out (or, when told, is taken and not shown). A small built-in dictionary
// store that counts its lookups goes with it. The filter tools' map (filter_tool_map.h) builds
// on it.
#include "core/async/when_finished.h"
#include "features/attributes/forestry_dict_store.h"
#include "support/fake_map_bridge.h"

#include <QFuture>
#include <QHash>

#include <utility>

namespace terrakit::test {

class AttributeTableMap : public FakeMapBridge {
public:
  QHash<QString, QStringList> tableFields;
  QHash<QString, QList<AttrMap>> tableRows;
  QStringList csvExports;
  QHash<QString, Json> filters;  // the description each layer's filter was applied with
  bool ignoreFilter = false;     // applyFilter answers true but the map shows every feature
  int attributeReads = 0;

  // A vector layer with this table, its feature count the number of rows.
  LayerSummary& addTable(const QString& id, const QStringList& fields, const QList<AttrMap>& rows) {
    LayerSummary& l = addLayer(id, id);
    l.featureCount = int(rows.size());
    l.fieldNames = fields;
    tableFields[id] = fields;
    tableRows[id] = rows;
    return l;
  }

  std::optional<QList<AttrMap>> layerAttributes(const QString& id) override {
    ++attributeReads;
    if (!tableRows.contains(id)) return std::nullopt;
    return tableRows[id];
  }
  std::optional<QStringList> layerFields(const QString& id) override {
    if (!tableFields.contains(id)) return std::nullopt;
    return tableFields[id];
  }
  QFuture<bool> exportLayerCsv(const QString& id) override {
    if (!tableRows.contains(id)) return QtFuture::makeReadyFuture(false);
    csvExports << id;
    return QtFuture::makeReadyFuture(true);
  }
  bool applyFilter(const QString& id, const QList<bool>& mask, const Json& conditions) override {
    LayerSummary* l = layer(id);
    if (!l || !tableRows.contains(id) || mask.size() != tableRows[id].size()) return false;
    filters[id] = conditions;
    if (!ignoreFilter) l->visibleFeatureCount = int(mask.count(true));
    return true;
  }
};

// Resolves the column "QI_YUAN" to the dictionary "origin" with the codes 1 天然 and 2 人工.
class CountingDictStore : public ForestryDictStore {
public:
  int lookups = 0;
  // Lookups answer only when the test calls answerPending(), as a store still loading would.
  bool deferAnswers = false;
  // Answers the lookups asked so far; how many.
  int answerPending() {
    const auto pending = std::exchange(_pending, {});
    for (const auto& [done, entry] : pending) done.complete(entry);
    return int(pending.size());
  }
  std::optional<DictMeta> resolve(const QString& field) override {
    if (field == QLatin1String("QI_YUAN")) return DictMeta{QStringLiteral("origin")};
    return std::nullopt;
  }
  QFuture<std::optional<DictEntry>> lookupCode(const QString& key, const QString& code) override {
    ++lookups;
    std::optional<DictEntry> entry;
    if (key == QLatin1String("origin") && code == QLatin1String("1"))
      entry = DictEntry{code, QStringLiteral("天然")};
    if (key == QLatin1String("origin") && code == QLatin1String("2"))
      entry = DictEntry{code, QStringLiteral("人工")};
    if (!deferAnswers) return QtFuture::makeReadyFuture(entry);
    Completer<std::optional<DictEntry>> done;
    _pending.append({done, entry});
    return done.future();
  }

private:
  QList<std::pair<Completer<std::optional<DictEntry>>, std::optional<DictEntry>>> _pending;
};

}  // namespace terrakit::test
