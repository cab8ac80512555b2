/*
 * Works out which features the attribute table shows and words the result.
 * buildAttributeTableRows() applies the filter mask, then the search, and leaves visibleRows unset
 * when neither is active, which stands for all rows. statusText() reads the counts back from the
 * same struct.
 */
#include "features/attributes/attribute_table_state.h"

#include <algorithm>

#include "features/attributes/number_text.h"

namespace terrakit {

bool AttributeTableRows::hasSearch() const { return !isBlankText(searchText); }

QString AttributeTableRows::statusText() const {
  const bool search = hasSearch();
  if (filteredCount == totalCount && !search) return QStringLiteral("%1 条").arg(totalCount);
  QStringList parts;
  // With 100 features, 40 passing the filter and 7 of those found, the text is "筛选 40/100 · 搜索 7".
  if (filteredCount != totalCount)
    parts << QStringLiteral("筛选 %1/%2").arg(filteredCount).arg(totalCount);
  if (search) {
    const qsizetype shown = visibleRows ? visibleRows->size() : totalCount;
    parts << QStringLiteral("搜索 %1").arg(shown);
  }
  return parts.join(QStringLiteral(" · "));
}

// The query must arrive in lower case and not empty, since an empty one is contained in any text.
bool _matchesAttrs(const AttrMap* attrs, const QString& query) {
  if (!attrs || attrs->isEmpty()) return false;
  for (auto it = attrs->constBegin(); it != attrs->constEnd(); ++it) {
    if (it.key().toLower().contains(query)) return true;
    if (it.value().toLower().contains(query)) return true;
  }
  return false;
}

int _countFilterMatches(const QList<bool>& mask, int count) {
  // Entries beyond the feature count are ignored, and features beyond the mask's end count as
  // filtered out.
  const qsizetype n = std::min<qsizetype>(std::max(count, 0), mask.size());
  return int(std::count(mask.begin(), mask.begin() + n, true));
}

AttributeTableRows buildAttributeTableRows(const AttributeRowLookup& attrsAt, int count,
                                           const QStringList& fieldNames,
                                           const std::optional<QList<bool>>& filterMask,
                                           const QString& searchText) {
  count = std::max(count, 0);
  AttributeTableRows out;
  out.totalCount = count;
  out.searchText = searchText;
  const QString query = trimSpace(searchText).toString().toLower();
  if (query.isEmpty() && !filterMask) {
    out.filteredCount = count;
    return out;
  }
  out.filteredCount = filterMask ? _countFilterMatches(*filterMask, count) : count;
  // A hit in a field name holds for the whole table: searching "are" with a field "Area" keeps
  // every row that passes the filter.
  const bool fieldNameHit =
      !query.isEmpty() && std::any_of(fieldNames.begin(), fieldNames.end(), [&](const QString& f) {
        return f.toLower().contains(query);
      });
  QList<int> rows;
  for (int i = 0; i < count; ++i) {
    // Treats a short mask as _countFilterMatches() does, so the list and filteredCount agree.
    if (filterMask && (i >= filterMask->size() || !filterMask->at(i))) continue;
    // Records are looked up last, and not at all when the query is empty or a field name matched.
    // A null record counts as no match.
    if (query.isEmpty() || fieldNameHit || (attrsAt && _matchesAttrs(attrsAt(i), query))) rows << i;
  }
  out.visibleRows = std::move(rows);
  return out;
}

QString formatAttributeTableValue(const QString& value) {
  return value == u"null" ? QString() : value;
}

QString formatAttributeTableRowNumber(int index, int total) {
  // Widened before adding 1, so the largest int does not overflow.
  const QString number = QString::number(qint64(index) + 1);
  // Index 6 reads "007" of 50 and "00007" of 12345.
  const qsizetype width = total >= 1000 ? QString::number(total).size() : 3;
  return number.rightJustified(width, QLatin1Char('0'));
}

}  // namespace terrakit
