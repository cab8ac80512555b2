#pragma once
// The field expression language: arithmetic, text concatenation, literals, field references and
// sixteen functions, computing one value per feature from its attributes (and its measured area
// and length). Parsing builds a small syntax tree once; evaluation walks it against one row.
#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <string>
#include <variant>
#include "core/error.h"

namespace terrakit {

// null, an integer (64-bit, arithmetic wraps), a real, or a text.
using ExpressionValue = std::variant<std::monostate, qint64, double, QString>;
// Name -> value for one feature: its attributes as texts and, when the expression measures the
// feature, "area" (m²) and "length" (m) as numbers.
using ExpressionRow = QHash<QString, ExpressionValue>;

// Parse errors and the language's own evaluation errors. A function called with too few
// arguments, and a few other misuses, fail with a std::exception that is not this type; callers
// catch every failure per row.
class ExpressionError : public ErrorOf<ExpressionError> {
public:
  explicit ExpressionError(QString message);
  QString toString() const;  // "ExpressionError: " + message
  const char* what() const noexcept override { return _what.c_str(); }

private:
  std::string _what;
};

namespace detail {
class ExpressionNode;
}

class FieldExpression {
public:
  // Throws ExpressionError on any syntax error, including an empty or blank text and nesting
  // deeper than the parser allows.
  static FieldExpression parse(const QString& text);

  // Never changes the row. Throws on the failures described above.
  ExpressionValue eval(const ExpressionRow& row) const;

  // Every field name the text mentions, in first-mention order: bare identifiers that are not
  // called, and the trimmed contents of bracketed references ("$area" and "$length" as written).
  const QStringList& referencedNames() const { return _names; }

private:
  FieldExpression(std::shared_ptr<const detail::ExpressionNode> root, QStringList names);
  std::shared_ptr<const detail::ExpressionNode> _root;
  QStringList _names;
};

// The text form of a value, used inside the language and for the text written into a field:
// null -> "", integers in decimal, whole reals below 1e15 as integers ("2", "-0.0" -> "0"),
// other reals as the shortest text that reads back the same ("0.30000000000000004",
// "1000000000000000.0", "1e+21", "1e-7", "NaN", "Infinity").
QString _stringify(const ExpressionValue& value);

}  // namespace terrakit
