/*
 * Builds new field-name lists by case-insensitive substring search, by moving one entry or by
 * dropping a set; names that are not moved keep their relative order.
 */
#include "features/attributes/field_manager.h"

#include <algorithm>

namespace terrakit {

QStringList filterFieldNames(const QStringList& fieldNames, const QString& search) {
  const QString needle = search.trimmed().toLower();
  if (needle.isEmpty()) return fieldNames;
  QStringList out;
  for (const QString& name : fieldNames)
    if (name.toLower().contains(needle)) out << name;
  return out;
}

QStringList reorderFieldNames(const QStringList& fieldNames, int from, int to) {
  QStringList out = fieldNames;
  if (from < 0 || from >= out.size()) return out;
  const QString moved = out.takeAt(from);
  // The size is read after takeAt: moving index 0 of A, B, C to 5 clamps to 2, giving B, C, A.
  out.insert(std::clamp(to, 0, int(out.size())), moved);
  return out;
}

QStringList removeFieldNames(const QStringList& fieldNames, const QSet<QString>& remove) {
  if (remove.isEmpty()) return fieldNames;
  QStringList out;
  for (const QString& name : fieldNames)
    if (!remove.contains(name)) out << name;
  return out;
}

}  // namespace terrakit
