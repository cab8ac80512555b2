/*
 * Decides whether a row's text meets a condition, reading texts as numbers where both sides allow
 * it. parseAttributeConditions() turns the model's JSON into conditions of plain text through
 * conditionText(); test() fetches the row's text and testValue() judges it, calling
 * parseConditionNumber() on both sides. Integers and reals stay apart in ParsedNumber until
 * numericEqual() or numericOrder() compares them. No state is kept between calls, so both texts
 * are parsed anew for each row tested.
 */
#include "features/agent_tools/attribute_condition.h"

#include <QStringView>

#include <cmath>
#include <limits>

namespace terrakit {

namespace {

// QChar::isDigit() would also accept the digits of other scripts, hence the plain range check.
bool isAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

// [+-]? (digits (. digits*)? | . digits) ([eE] [+-]? digits)?, scanned by hand: the attribute
// tools test every row of big tables with it.
bool isDecimalReal(QStringView t) {
  const qsizetype n = t.size();
  qsizetype i = 0;
  if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
  qsizetype intDigits = 0, fracDigits = 0;
  while (i < n && isAsciiDigit(t[i])) ++i, ++intDigits;
  if (i < n && t[i] == u'.') {
    ++i;
    while (i < n && isAsciiDigit(t[i])) ++i, ++fracDigits;
  }
  // At least one digit is needed on either side of the point: "12." and ".5" pass, "." and "+" do
  // not.
  if (intDigits == 0 && fracDigits == 0) return false;
  if (i < n && (t[i] == u'e' || t[i] == u'E')) {
    ++i;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
    qsizetype expDigits = 0;
    while (i < n && isAsciiDigit(t[i])) ++i, ++expDigits;
    // An exponent mark must be followed by digits, so "1e" and "1e+" stay text.
    if (expDigits == 0) return false;
  }
  return i == n;
}

// Two integers are compared exactly; a mixed pair goes through double. So 9007199254740993 and
// 9007199254740992 differ, yet 9007199254740993 equals 9007199254740992.0, because the conversion
// rounds it. NaN equals nothing, itself included.
bool numericEqual(const ParsedNumber& a, const ParsedNumber& b) {
  if (std::holds_alternative<qint64>(a) && std::holds_alternative<qint64>(b))
    return std::get<qint64>(a) == std::get<qint64>(b);
  const auto asDouble = [](const ParsedNumber& n) {
    return std::holds_alternative<qint64>(n) ? double(std::get<qint64>(n)) : std::get<double>(n);
  };
  return asDouble(a) == asDouble(b);
}

// -1, 0, 1; nothing when unordered (a NaN on either side).
std::optional<int> numericOrder(const ParsedNumber& a, const ParsedNumber& b) {
  if (std::holds_alternative<qint64>(a) && std::holds_alternative<qint64>(b)) {
    const qint64 x = std::get<qint64>(a), y = std::get<qint64>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const auto asDouble = [](const ParsedNumber& n) {
    return std::holds_alternative<qint64>(n) ? double(std::get<qint64>(n)) : std::get<double>(n);
  };
  const double x = asDouble(a), y = asDouble(b);
  if (std::isnan(x) || std::isnan(y)) return std::nullopt;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// The order of the attempts matters: the named values and hex are taken first, since the decimal
// scan would reject them. Names are matched by exact case, so "infinity" is no number.
std::optional<ParsedNumber> parseConditionNumber(const QString& text) {
  QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool negative = false;
  QString body = t;
  if (body.startsWith(u'+') || body.startsWith(u'-')) {
    negative = body.startsWith(u'-');
    body = body.mid(1);
  }
  if (body == QLatin1String("NaN")) return std::numeric_limits<double>::quiet_NaN();
  if (body == QLatin1String("Infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (body.startsWith(QLatin1String("0x")) || body.startsWith(QLatin1String("0X"))) {
    const QString digits = body.mid(2);
    // A sign belongs before the prefix: "-0x1F" gives -31, while "0x-1F" is refused here before
    // toULongLong sees it.
    if (digits.isEmpty() || digits.startsWith(u'+') || digits.startsWith(u'-')) return std::nullopt;
    bool ok = false;
    const qulonglong v = digits.toULongLong(&ok, 16);
    if (!ok) return std::nullopt;
    // Hex above the signed 64-bit maximum becomes a double, except -0x8000000000000000, which is
    // exactly the smallest qint64. Negating that magnitude as a qint64 would overflow, so the
    // limit is returned directly.
    if (v > qulonglong(std::numeric_limits<qint64>::max())) {
      if (negative && v == qulonglong(std::numeric_limits<qint64>::max()) + 1)
        return std::numeric_limits<qint64>::min();
      return negative ? -double(v) : double(v);
    }
    return negative ? -qint64(v) : qint64(v);
  }
  if (!isDecimalReal(t)) return std::nullopt;
  bool allDigits = !body.isEmpty();
  for (const QChar c : body) {
    if (!c.isDigit() || c.unicode() > 0x7f) {
      allDigits = false;
      break;
    }
  }
  if (allDigits) {
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 10);
    // Digits too long for a qint64 fail here and fall through to the double below, losing
    // exactness but still comparing as a number.
    if (ok) return v;
  }
  bool ok = false;
  const double d = t.toDouble(&ok);
  if (!ok) return std::nullopt;
  return d;
}

bool AttributeCondition::test(const AttrMap& row) const { return testValue(row.value(field)); }

// An absent field arrives as "", which is no number: it fails every ordering but meets "!="
// against any value that is not empty. "007" equals "7" because both read as numbers, while "7a"
// and "7A" differ as texts.
bool AttributeCondition::testValue(const QString& v) const {
  if (op == QLatin1String("contains")) return v.contains(value, Qt::CaseSensitive);
  const bool isEq = op == QLatin1String("=");
  const bool isNe = op == QLatin1String("!=");
  const bool isOrder = op == QLatin1String(">") || op == QLatin1String(">=") ||
                       op == QLatin1String("<") || op == QLatin1String("<=");
  if (!isEq && !isNe && !isOrder) return false;
  const std::optional<ParsedNumber> a = parseConditionNumber(v);
  const std::optional<ParsedNumber> b = parseConditionNumber(value);
  if (isEq || isNe) {
    const bool equal = (a && b) ? numericEqual(*a, *b) : v == value;
    return isEq ? equal : !equal;
  }
  if (!a || !b) return false;
  const std::optional<int> order = numericOrder(*a, *b);
  // No order means a NaN is involved; returning here keeps ">=" and "<=" from holding for it.
  if (!order) return false;
  if (op == QLatin1String(">")) return *order > 0;
  if (op == QLatin1String(">=")) return *order >= 0;
  if (op == QLatin1String("<")) return *order < 0;
  return *order <= 0;
}

QString conditionText(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  if (value.is_null()) return QString();
  if (value.is_boolean())
    return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  return QString::fromStdString(value.dump());
}

QList<AttributeCondition> parseAttributeConditions(const Json& list) {
  QList<AttributeCondition> out;
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    // Checked before the reads below, because operator[] on a const object needs the key to exist.
    // A null value still counts as present and becomes "", so such a condition can look for empty
    // cells.
    if (!item.contains("field") || !item.contains("op") || !item.contains("value")) continue;
    AttributeCondition c{conditionText(item["field"]), conditionText(item["op"]),
                         conditionText(item["value"])};
    if (c.field.isEmpty()) continue;
    out.append(c);
  }
  return out;
}

}  // namespace terrakit
