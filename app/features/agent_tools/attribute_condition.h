#pragma once
// The one rule by which every attribute condition of the assistant's tools (queries, filters,
// classifications, saved style schemes) tests a row; the tools differ only in how they read
// their conditions from the model's arguments.
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace terrakit {

// A text read as a number: after trimming, an optional sign and decimal digits, 0x/0X and hex
// digits, or a decimal real (digits with an optional point and fraction, or a point and
// fraction, with an optional exponent); "NaN" and "Infinity" too. Integers stay exact so that
// 10 equals 10.0 and 9007199254740993 differs from 9007199254740992.
using ParsedNumber = std::variant<qint64, double>;
std::optional<ParsedNumber> parseConditionNumber(const QString& text);

// One condition: field, operator and value. The operators are "=", "!=", ">", ">=", "<", "<="
// and "contains"; any other matches nothing.
struct AttributeCondition {
  QString field;
  QString op;
  QString value;

  // v is the row's text of the field ("" when absent). "="/"!=" compare numerically when both
  // sides read as numbers, else the texts exactly; the orderings need two numbers; "contains"
  // is a case-sensitive substring test on the texts as they are ("" is in every text).
  bool test(const AttrMap& row) const;
  bool testValue(const QString& v) const;
};

// The conditions of a list of maps: an element gives one when it holds "field", "op" and
// "value" (each written as text: 10 → "10", true → "true") and its field is not empty; other
// elements, and a value that is not a list, give none. Operators are not validated here.
QList<AttributeCondition> parseAttributeConditions(const Json& list);

// A JSON value as the text the conditions compare: strings as they are, numbers as JSON writes
// them (10, 10.5, 10.0), booleans "true"/"false", null "".
QString conditionText(const Json& value);

}  // namespace terrakit
