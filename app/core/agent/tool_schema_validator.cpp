/*
 * Checks a JSON value against a schema by walking the two together, and gathers failures as texts
 * that each begin with the path of the offending value. validate() starts validateAt() at "$";
 * that function appends to one shared list and calls itself for array items and declared object
 * members, extending the path as it descends. A wrong type ends the check of that value, while
 * other failures add up, so one call can report several. Schema keywords of an unexpected JSON
 * kind are skipped, not reported.
 */
#include "core/agent/tool_schema_validator.h"

#include <QRegularExpression>

#include <cmath>

namespace terrakit {

namespace {

// NaN and the infinities do not count as numbers: they fail the type "number" and skip the range
// checks.
bool isFiniteNumber(const Json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A type name not listed here matches nothing, so the value is refused with the fallback label of
// typeLabel(). "integer" also takes a float without a fraction: 3.0 equals its truncation and
// passes, 3.5 does not.
bool matchesType(const std::string& type, const Json& v) {
  if (type == "object") return v.is_object();
  if (type == "string") return v.is_string();
  if (type == "number") return isFiniteNumber(v);
  if (type == "integer") {
    if (v.is_number_integer()) return true;
    if (!isFiniteNumber(v)) return false;
    const double d = v.get<double>();
    return d == std::trunc(d);
  }
  if (type == "boolean") return v.is_boolean();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  return false;
}

QString typeLabel(const std::string& type) {
  if (type == "object") return QStringLiteral("对象");
  if (type == "string") return QStringLiteral("文本");
  if (type == "number") return QStringLiteral("数字");
  if (type == "integer") return QStringLiteral("整数");
  if (type == "boolean") return QStringLiteral("布尔值");
  if (type == "array") return QStringLiteral("列表");
  if (type == "null") return QStringLiteral("空值");
  return QStringLiteral("受支持的类型");
}

// Lists by items in order, maps by keys whatever their order, numbers by value (1 == 1.0).
bool jsonEqual(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return a == b;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!jsonEqual(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // With equal sizes, finding each key of a in b proves that the key sets are the same, so b
    // needs no pass of its own.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !jsonEqual(it.value(), *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A bound written as the schema holds it: 3, 2.5, 3.0.
QString boundText(const Json& n) { return QString::fromStdString(n.dump()); }

// Skips UTF-8 continuation bytes (10xxxxxx), so the length limits count code points and not bytes:
// "小班" takes six bytes and counts as 2.
qsizetype codePoints(const std::string& utf8) {
  qsizetype n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Appends to errors without clearing it, so the recursion shares one list in document order. A
// schema that is not an object accepts any value. Apart from type and enum, a keyword applies just
// to values of its own kind: minLength says nothing about a number.
void validateAt(const Json& schema, const Json& value, const QString& path, QStringList& errors) {
  if (!schema.is_object()) return;
  if (auto t = schema.find("type"); t != schema.end() && t->is_string()) {
    const std::string type = t->get<std::string>();
    if (!matchesType(type, value)) {
      errors << path + QStringLiteral(": 类型应为") + typeLabel(type) + QStringLiteral("。");
      // Stops at the wrong type; going on would let an enum report the same value a second time.
      return;
    }
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    // Goes through jsonEqual(), so an enum of [1, 2] accepts 2.0. An empty enum refuses any value.
    for (const Json& item : *e) found = found || jsonEqual(item, value);
    if (!found) errors << path + QStringLiteral(": 值不在允许范围内。");
  }
  if (value.is_string()) {
    // Both limits are inclusive: with a maxLength of 5, five code points pass and six are
    // reported.
    const qsizetype length = codePoints(value.get_ref<const std::string&>());
    if (auto m = schema.find("minLength");
        m != schema.end() && m->is_number() && double(length) < m->get<double>())
      errors << path + QStringLiteral(": 文本长度不能少于 ") + boundText(*m) + QStringLiteral("。");
    if (auto m = schema.find("maxLength");
        m != schema.end() && m->is_number() && double(length) > m->get<double>())
      errors << path + QStringLiteral(": 文本长度不能超过 ") + boundText(*m) + QStringLiteral("。");
  }
  if (isFiniteNumber(value)) {
    const double v = value.get<double>();
    if (auto m = schema.find("minimum");
        m != schema.end() && m->is_number() && v < m->get<double>())
      errors << path + QStringLiteral(": 数值不能小于 ") + boundText(*m) + QStringLiteral("。");
    if (auto m = schema.find("maximum");
        m != schema.end() && m->is_number() && v > m->get<double>())
      errors << path + QStringLiteral(": 数值不能大于 ") + boundText(*m) + QStringLiteral("。");
  }
  if (value.is_array()) {
    const double count = double(value.size());
    if (auto m = schema.find("minItems");
        m != schema.end() && m->is_number() && count < m->get<double>())
      errors << path + QStringLiteral(": 列表项不能少于 ") + boundText(*m) +
                    QStringLiteral(" 个。");
    if (auto m = schema.find("maxItems");
        m != schema.end() && m->is_number() && count > m->get<double>())
      errors << path + QStringLiteral(": 列表项不能超过 ") + boundText(*m) +
                    QStringLiteral(" 个。");
    // Items are checked even when the count was already wrong. The third item of "$.ids" gets the
    // path "$.ids[2]".
    if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
      for (size_t i = 0; i < value.size(); ++i)
        validateAt(*items, value[i], path + QStringLiteral("[%1]").arg(i), errors);
    }
  }
  if (!value.is_object()) return;
  const Json* properties = nullptr;
  if (auto p = schema.find("properties"); p != schema.end() && p->is_object()) properties = &*p;
  if (auto r = schema.find("required"); r != schema.end() && r->is_array()) {
    for (const Json& name : *r) {
      if (!name.is_string()) continue;
      // Presence is what counts: a member set to null is not missing, and its type is checked
      // below if it is declared. The names need not appear under properties.
      if (!value.contains(name.get<std::string>()))
        errors << ToolSchemaValidator::childPath(path,
                                                 QString::fromStdString(name.get<std::string>())) +
                      QStringLiteral(": 缺少必填参数。");
    }
  }
  // Undeclared members are refused just when additionalProperties is literally false. If it is
  // absent, true or a schema object, they pass unchecked.
  const bool closed = [&] {
    auto a = schema.find("additionalProperties");
    return a != schema.end() && a->is_boolean() && !a->get<bool>();
  }();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const QString key = QString::fromStdString(it.key());
    const QString child = ToolSchemaValidator::childPath(path, key);
    if (properties) {
      if (auto ps = properties->find(it.key()); ps != properties->end() && ps->is_object()) {
        validateAt(*ps, it.value(), child, errors);
        // A declared member has been checked in full by its own schema and must not reach the test
        // for undeclared ones.
        continue;
      }
    }
    if (closed) errors << child + QStringLiteral(": 不允许使用此参数。");
  }
}

}  // namespace

QString ToolSchemaValidator::childPath(const QString& path, const QString& key) {
  static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  if (identifier.match(key).hasMatch()) return path + u'.' + key;
  QString escaped = key;
  // Backslashes have to be doubled before quotes are escaped; in the other order the backslash
  // added before a quote would itself be doubled.
  escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
  return path + QStringLiteral("[\"") + escaped + QStringLiteral("\"]");
}

QStringList ToolSchemaValidator::validate(const Json& schema, const Json& value) {
  QStringList errors;
  validateAt(schema, value, QStringLiteral("$"), errors);
  return errors;
}

}  // namespace terrakit
