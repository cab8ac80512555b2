#pragma once
// Number recognition in attribute texts, shared by the layer filter and the field expression
// language. Texts are QStrings, so every position and length counts UTF-16 code units.
#include <QString>
#include <QStringView>

#include <optional>

namespace terrakit {

// An integer (signed 64-bit) or a real parsed from a text.
struct ParsedNumber {
  bool isInt = false;
  qint64 i = 0;
  double d = 0;
  double toDouble() const { return isInt ? double(i) : d; }
};

// Unicode white space as attribute texts are trimmed: the ASCII controls 9-13, space, U+0085,
// no-break spaces, the U+2000 block, line/paragraph separators, the full-width space and the
// byte-order mark.
bool isTrimSpace(char16_t c);
QStringView trimSpace(QStringView s);
inline bool isBlankText(QStringView s) { return trimSpace(s).isEmpty(); }

// Parses an already trimmed text: optional sign, then a decimal or 0x-hexadecimal integer within
// the signed 64-bit range (an integer), else a decimal real with optional fraction and exponent
// (digits may be missing on one side of the point, not both). With `allowWords` the words NaN
// and Infinity (with an optional sign) are reals too. A decimal integer beyond 64 bits is a real.
std::optional<ParsedNumber> parseNumberText(QStringView s, bool allowWords = false);

// A decimal real without sign, as above; overflow gives infinity, underflow zero.
std::optional<double> parseUnsignedDecimalReal(QStringView s);

// Numbers compare by value; integers with each other exactly. NaN is unordered.
int compareNumbers(const ParsedNumber& a, const ParsedNumber& b);  // -1, 0, 1; 2 when unordered

}  // namespace terrakit
