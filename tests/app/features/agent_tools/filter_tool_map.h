#pragma once
// The in-memory map with attribute tables and the display operations the filter,
// classification, colouring and export tools call: each records what it was given and shows its
// effect in the next snapshot the way the map view does (visible count, classified field, style
// mode and version, coloured features), unless a test tells it to ignore the call.
#include "attribute_table_map.h"

#include <QHash>
#include <QMap>

#include <algorithm>

namespace terrakit::test {

class FilterToolMap : public AttributeTableMap {
public:
  // ---- failure injection (and `ignoreFilter`: applyFilter/clearFilter show nothing) ----
  bool ignoreClassification = false;  // applyClassification/clearClassification likewise
  bool ignoreFeatureColors = false;   // setFeatureColors answers its count but shows nothing
  std::optional<Json> exportAnswer;   // what exportFeatures answers

  // ---- what was asked ----
  QList<bool> lastMask;
  Json lastFilter;
  QList<int> lastColors;
  QString lastClassField;
  Json lastLegend;
  QHash<QString, QList<quint32>> ownColors;  // per-feature colours now shown, by layer id
  QStringList exportCalls;                   // "id|format|scope"

  // A vector layer whose features are the rows, drawn in one colour.
  LayerSummary& addTable(const QString& id, const QStringList& fields, const QList<AttrMap>& rows) {
    LayerSummary& l = AttributeTableMap::addTable(id, fields, rows);
    l.styleMode = QStringLiteral("single");
    l.styleVersion = 0;
    return l;
  }

  bool applyFilter(const QString& id, const QList<bool>& mask, const Json& conditions) override {
    LayerSummary* l = table(id);
    if (!l) return false;
    lastMask = mask;
    lastFilter = conditions;
    if (ignoreFilter) return true;
    l->visibleFeatureCount = int(std::count(mask.cbegin(), mask.cend(), true));
    bump(*l);
    return true;
  }
  bool clearFilter(const QString& id) override {
    LayerSummary* l = table(id);
    if (!l) return false;
    if (ignoreFilter) return true;
    l->visibleFeatureCount.reset();
    bump(*l);
    return true;
  }
  bool applyClassification(const QString& id, const QList<int>& colors, const QString& field,
                           const Json& classes) override {
    LayerSummary* l = table(id);
    if (!l || colors.size() != l->featureCount) return false;
    lastColors = colors;
    lastClassField = field;
    lastLegend = classes;
    if (ignoreClassification) return true;
    l->classifiedBy = field;
    l->styleMode = QStringLiteral("classified");
    ownColors.insert(id, QList<quint32>(colors.cbegin(), colors.cend()));
    l->featureColorCount = int(colors.size());
    bump(*l);
    return true;
  }
  bool clearClassification(const QString& id) override {
    LayerSummary* l = table(id);
    if (!l) return false;
    if (ignoreClassification) return true;
    l->classifiedBy.reset();
    l->styleMode = QStringLiteral("single");
    l->featureColorCount.reset();
    ownColors.remove(id);
    bump(*l);
    return true;
  }
  int setFeatureColors(const QString& id, const QMap<int, quint32>& colors) override {
    LayerSummary* l = table(id);
    if (!l) return 0;
    const int n = l->featureCount;
    QList<quint32> next = ownColors.value(id);
    if (next.size() != n) next = QList<quint32>(n, 0xFF3388FF);
    int applied = 0;
    for (auto it = colors.cbegin(); it != colors.cend(); ++it) {
      if (it.key() < 0 || it.key() >= n) continue;
      next[it.key()] = it.value();
      ++applied;
    }
    if (applied == 0 || ignoreFeatureColors) return applied;
    ownColors.insert(id, next);
    l->classifiedBy.reset();
    l->styleMode = QStringLiteral("feature_colors");
    l->featureColorCount = n;
    bump(*l);
    return applied;
  }
  QFuture<std::optional<Json>> exportFeatures(const QString& id, const QString& format,
                                              const QString& scope) override {
    exportCalls << id + "|" + format + "|" + scope;
    return QtFuture::makeReadyFuture(exportAnswer);
  }

private:
  LayerSummary* table(const QString& id) { return tableRows.contains(id) ? layer(id) : nullptr; }
  static void bump(LayerSummary& l) { l.styleVersion = l.styleVersion.value_or(0) + 1; }
};

}  // namespace terrakit::test
