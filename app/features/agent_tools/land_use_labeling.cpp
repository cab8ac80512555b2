/*
 * Finds the land-use code and name fields in a layer's field list, pairs codes with names row by
 * row, and words a notice when no pair came out. Field matching goes through isNamed, so case and
 * outer blanks don't matter. pairedLabels runs first; its hash is what warning judges.
 */
#include "features/agent_tools/land_use_labeling.h"

namespace terrakit {

namespace {

bool isNamed(const QString& field, const QString& upper) {
  return field.trimmed().toUpper() == upper;
}

}  // namespace

bool LandUseLabeling::isCodeField(const QString& field) {
  return isNamed(field, QStringLiteral("DLBM"));
}

std::optional<QString> LandUseLabeling::firstCodeField(const QStringList& fields) {
  for (const QString& f : fields)
    if (isCodeField(f)) return f;
  return std::nullopt;
}

std::optional<QString> LandUseLabeling::findFieldIgnoreCase(const QStringList& fields) {
  for (const QString& f : fields)
    if (isNamed(f, QStringLiteral("DLMC"))) return f;
  return std::nullopt;
}

QHash<QString, QString> LandUseLabeling::pairedLabels(const QString& codeField,
                                                      const std::optional<QStringList>& fields,
                                                      const std::optional<QList<AttrMap>>& rows) {
  QHash<QString, QString> out;
  if (!isCodeField(codeField) || !fields || !rows) return out;
  const std::optional<QString> nameField = findFieldIgnoreCase(*fields);
  if (!nameField) return out;
  for (const AttrMap& row : *rows) {
    const QString code = row.value(codeField).trimmed();
    const QString name = row.value(*nameField).trimmed();
    // The first complete pair wins: rows (011, 水田) then (011, 旱地) leave 011 → 水田. A row with
    // either side blank is skipped, so a later row can still name that code.
    if (!code.isEmpty() && !name.isEmpty() && !out.contains(code)) out.insert(code, name);
  }
  return out;
}

std::optional<QString> LandUseLabeling::warning(const QString& codeField,
                                                const std::optional<QStringList>& fields,
                                                const QHash<QString, QString>& labels) {
  if (!isCodeField(codeField) || !labels.isEmpty()) return std::nullopt;
  // An absent field list gets the same text as a list without DLMC.
  if (fields && findFieldIgnoreCase(*fields))
    return QStringLiteral("当前图层的 DLMC 地类名称为空或无法匹配，结果暂按 DLBM 代码显示");
  return QStringLiteral("当前图层缺少 DLMC 地类名称字段，结果暂按 DLBM 代码显示");
}

}  // namespace terrakit
