#include "core/json.h"

namespace terrakit {

QString jsonString(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  const auto hex = [&out](char16_t c) {
    out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    switch (c) {
      case u'"':
        out += QStringLiteral("\\\"");
        // Continues the for loop; falling through to the checks below would append the character
        // twice.
        continue;
      case u'\\':
        out += QStringLiteral("\\\\");
        continue;
      case u'\b':
        out += QStringLiteral("\\b");
        continue;
      case u'\f':
        out += QStringLiteral("\\f");
        continue;
      case u'\n':
        out += QStringLiteral("\\n");
        continue;
      case u'\r':
        out += QStringLiteral("\\r");
        continue;
      case u'\t':
        out += QStringLiteral("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      hex(c);
    } else if (QChar::isHighSurrogate(c)) {
      // The bounds test comes first, so a high half ending the text is escaped without reading
      // past it.
      if (i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        out += text[i];
        // Advancing here consumes the low half; otherwise the next pass would escape it as a lone
        // one.
        out += text[++i];
      } else {
        hex(c);
      }
    } else if (QChar::isLowSurrogate(c)) {
      hex(c);
    } else {
      out += text[i];
    }
  }
  out += u'"';
  return out;
}

}  // namespace terrakit
