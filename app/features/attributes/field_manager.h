#pragma once
// The field manager's list operations on a layer's ordered field names: search, move and
// remove. Each returns a new list and leaves its input alone.
#include <QSet>
#include <QString>
#include <QStringList>

namespace terrakit {

// The names whose lower-cased form contains the trimmed, lower-cased search text, in order;
// all of them for a blank search.
QStringList filterFieldNames(const QStringList& fieldNames, const QString& search);

// Moves the name at `from` to `to`, counted in the list without the moved name (the form a
// reorderable list reports); `to` is clamped into that list. An unchanged copy when `from` is
// out of range.
QStringList reorderFieldNames(const QStringList& fieldNames, int from, int to);

// The names not in `remove`, in order.
QStringList removeFieldNames(const QStringList& fieldNames, const QSet<QString>& remove);

}  // namespace terrakit
