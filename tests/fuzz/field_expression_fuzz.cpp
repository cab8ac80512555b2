// The field expression language: any text parses or fails with an error, and a parsed
// expression evaluates against a row or fails with one; nothing crashes or runs away.
#include <cstdint>
#include <exception>

#include <QString>

#include "features/attributes/field_expression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  static const terrakit::ExpressionRow row = {
      {QStringLiteral("name"), QStringLiteral("林班 12")},
      {QStringLiteral("area"), 1234.5},
      {QStringLiteral("length"), 88.0},
      {QStringLiteral("count"), qint64(7)},
      {QStringLiteral("big"), qint64(9'223'372'036'854'775'807LL)},
      {QStringLiteral("empty"), std::monostate{}},
      {QStringLiteral("num"), QStringLiteral("-3.5e2")},
  };
  try {
    const terrakit::FieldExpression e = terrakit::FieldExpression::parse(text);
    (void)e.referencedNames();
    try {
      const terrakit::ExpressionValue v = e.eval(row);
      (void)terrakit::_stringify(v);
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
