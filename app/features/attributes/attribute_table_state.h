#pragma once
// Which features the attribute table lists for a layer's filter mask and the table's search
// text, the table's status text and its row numbers. Pure computation on the values given.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

struct AttributeTableRows {
  int totalCount = 0;
  int filteredCount = 0;  // features passing the filter; the total without a filter
  QString searchText;     // exactly as typed
  // Feature indices to list, ascending; none when there is neither a filter nor a search.
  std::optional<QList<int>> visibleRows;

  bool hasSearch() const;      // the search text is not blank
  QString statusText() const;  // "250 条", "筛选 40/100 · 搜索 7", …
};

// Attributes of the feature with the given index, or nullptr when they are not at hand. The
// pointer only needs to stay valid until the next call.
using AttributeRowLookup = std::function<const AttrMap*(int)>;

AttributeTableRows buildAttributeTableRows(const AttributeRowLookup& attrsAt, int count,
                                           const QStringList& fieldNames,
                                           const std::optional<QList<bool>>& filterMask,
                                           const QString& searchText);

// The one-based row number, zero-padded to three digits, or to the digits of the total when
// the total is 1000 or more; never cut.
QString formatAttributeTableRowNumber(int index, int total);

// What a cell shows for an attribute value: a missing value (the loader writes it "null") is an
// empty cell.
QString formatAttributeTableValue(const QString& value);

// One feature's attributes against a lower-cased, trimmed, non-empty query.
bool _matchesAttrs(const AttrMap* attrs, const QString& query);
// Indices 0 … count − 1 that lie within the mask and are true.
int _countFilterMatches(const QList<bool>& mask, int count);

}  // namespace terrakit
