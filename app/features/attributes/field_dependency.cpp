/*
 * Searches a filter description and a label template for a field name, and rewrites both when that
 * field is renamed. The filter search recurses between objects and lists with a visitor whose true
 * answer ends the walk, while the rename builds a copy of the whole tree instead of changing its
 * input. Both compare names through the same text form, so a field value that the search matches
 * is also one that the rename replaces.
 */
#include "features/attributes/field_dependency.h"

#include <QRegularExpression>

#include <functional>

#include "features/layers/label_style.h"

namespace terrakit {

namespace {

// The text form of a "field" value: strings as they are, anything else as JSON.
QString textForm(const Json& v) {
  return v.is_string() ? fromStd(v.get<std::string>()) : fromStd(v.dump());
}

using RefVisitor = std::function<bool(const QString&)>;  // true stops the walk

// Declared ahead because lists and objects call each other: a list holds objects, which may hold
// further lists.
bool _walkFilterMap(const Json& map, const RefVisitor& visit);

// Items that are not objects are skipped, and a value that is not an array counts as having no
// references.
bool _walkFilterSpec(const Json& list, const RefVisitor& visit) {
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    if (item.is_object() && _walkFilterMap(item, visit)) return true;
  }
  return false;
}

// Visits this object's own field first, then "advanced", then the two lists, and passes a true
// answer straight up.
bool _walkFilterMap(const Json& map, const RefVisitor& visit) {
  const auto field = map.find("field");
  if (field != map.end() && !field->is_null() && visit(textForm(*field))) return true;
  const auto advanced = map.find("advanced");
  if (advanced != map.end() && advanced->is_object() && _walkFilterMap(*advanced, visit)) {
    return true;
  }
  for (const char* key : {"conditions", "groups"}) {
    const auto list = map.find(key);
    if (list != map.end() && list->is_array() && _walkFilterSpec(*list, visit)) return true;
  }
  return false;
}

Json _renameFieldInMap(const Json& map, const QString& oldName, const QString& newName);

// Objects are rebuilt, and so are arrays, but only their object elements are descended into; other
// elements and plain values are copied as they are.
Json renameInValue(const Json& v, const QString& oldName, const QString& newName) {
  if (v.is_object()) return _renameFieldInMap(v, oldName, newName);
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& e : v) {
      out.push_back(e.is_object() ? _renameFieldInMap(e, oldName, newName) : e);
    }
    return out;
  }
  return v;
}

Json _renameFieldInMap(const Json& map, const QString& oldName, const QString& newName) {
  Json out = Json::object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    // The replacement is written as a string even if the old value was not one: a numeric 5
    // matches the name "5".
    if (it.key() == "field" && !it.value().is_null() && textForm(it.value()) == oldName) {
      out[it.key()] = toStd(newName);
    } else {
      out[it.key()] = renameInValue(it.value(), oldName, newName);
    }
  }
  return out;
}

}  // namespace

QStringList FieldDependencyInfo::effectLabels() const {
  QStringList out;
  if (usedByLabels) out << QStringLiteral("标注");
  if (usedByClassification) out << QStringLiteral("分类着色");
  if (usedByFilter) out << QStringLiteral("筛选");
  return out;
}

FieldDependencyInfo collectFieldDependencies(const std::optional<QString>& classificationField,
                                             const QString& field, const Json& filterSpec,
                                             const std::optional<QString>& labelTemplate) {
  FieldDependencyInfo info;
  info.usedByLabels = labelTemplateUsesField(labelTemplate, field);
  info.usedByClassification = classificationField && *classificationField == field;
  info.usedByFilter = filterSpecUsesField(filterSpec, field);
  return info;
}

bool filterSpecUsesField(const Json& filterSpec, const QString& field) {
  if (filterSpec.is_null() || field.isEmpty()) return false;
  const RefVisitor hit = [&](const QString& ref) { return ref == field; };
  if (filterSpec.is_object()) return _walkFilterMap(filterSpec, hit);
  // A description that is a bare array is read as a list of condition objects.
  return _walkFilterSpec(filterSpec, hit);
}

bool labelTemplateUsesField(const std::optional<QString>& tmpl, const QString& field) {
  if (!tmpl || field.isEmpty()) return false;
  auto it = labelPlaceholderPattern().globalMatch(*tmpl);
  while (it.hasNext()) {
    if (it.next().captured(1) == field) return true;
  }
  return false;
}

Json renameFieldInFilterSpec(const Json& filterSpec, const QString& oldName,
                             const QString& newName) {
  if (filterSpec.is_null()) return nullptr;
  return renameInValue(filterSpec, oldName, newName);
}

QString renameFieldInLabelTemplate(const QString& tmpl, const QString& oldName,
                                   const QString& newName) {
  if (oldName.isEmpty() || oldName == newName) return tmpl;
  QString out;
  qsizetype pos = 0;
  auto it = labelPlaceholderPattern().globalMatch(tmpl);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    // Skipping leaves pos alone, so the passed-over placeholder is copied with the next stretch.
    // Renaming b to c in "{a}-{b}" skips {a}, then copies "{a}-" and appends "{c}".
    if (m.captured(1) != oldName) continue;
    out += QStringView(tmpl).mid(pos, m.capturedStart() - pos);
    out += u'{' + newName + u'}';
    pos = m.capturedEnd();
  }
  out += QStringView(tmpl).mid(pos);
  return out;
}

}  // namespace terrakit
