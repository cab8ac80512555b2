/*
 * Builds Unicode-aware patterns and the compact form in which short commands and layer names are
 * compared.
 */
#include "core/agent/intent/command_text.h"

namespace terrakit::command_text {

QRegularExpression pattern(const QString& text, QRegularExpression::PatternOptions options) {
  return QRegularExpression(text, options | QRegularExpression::UseUnicodePropertiesOption);
}

QString compact(const QString& text) {
  static const QRegularExpression space = pattern(QStringLiteral("\\s+"));
  static const QString punctuation = QString::fromUtf16(kPunctuation);
  QString out = text.toLower();
  out.remove(space);
  // Full stops go as well, so "Roads.SHP！" comes out as "roadsshp".
  out.removeIf([](QChar c) { return punctuation.contains(c); });
  return out;
}

}  // namespace terrakit::command_text
