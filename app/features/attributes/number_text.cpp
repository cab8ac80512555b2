#include "features/attributes/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace terrakit {

bool isTrimSpace(char16_t c) {
  if (c >= 9 && c <= 13) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

QStringView trimSpace(QStringView s) {
  qsizetype b = 0, e = s.size();
  while (b < e && isTrimSpace(s[b].unicode())) ++b;
  while (e > b && isTrimSpace(s[e - 1].unicode())) --e;
  return s.mid(b, e - b);
}

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Magnitude of an unsigned digit run in base 10 or 16; false past 2^64 - 1.
bool accumulate(QStringView digits, int base, quint64& out) {
  if (digits.isEmpty()) return false;
  quint64 v = 0;
  for (QChar qc : digits) {
    const int d =
        base == 16 ? hexValue(qc.unicode()) : (isDigit(qc.unicode()) ? qc.unicode() - u'0' : -1);
    if (d < 0) return false;
    if (v > (std::numeric_limits<quint64>::max() - quint64(d)) / quint64(base)) return false;
    v = v * quint64(base) + quint64(d);
  }
  out = v;
  return true;
}

// Applies a sign to a magnitude if the result fits a signed 64-bit integer.
std::optional<qint64> signedFit(quint64 mag, bool negative) {
  constexpr quint64 kMaxPos = quint64(std::numeric_limits<qint64>::max());
  if (!negative) {
    if (mag > kMaxPos) return std::nullopt;
    return qint64(mag);
  }
  if (mag > kMaxPos + 1) return std::nullopt;
  return qint64(0ULL - mag);  // two's complement, no signed overflow
}

}  // namespace

std::optional<double> parseUnsignedDecimalReal(QStringView s) {
  // digits [ . digits ] [ e [sign] digits ], with digits on at least one side of the point.
  qsizetype i = 0;
  const qsizetype n = s.size();
  qsizetype intDigits = 0, fracDigits = 0;
  // Decimal order of magnitude of the first non-zero digit, before the exponent is applied.
  qsizetype order = 0;
  bool seenNonZero = false;
  while (i < n && isDigit(s[i].unicode())) {
    if (s[i] != u'0') seenNonZero = true;
    if (seenNonZero) ++order;
    ++i, ++intDigits;
  }
  if (i < n && s[i] == u'.') {
    ++i;
    while (i < n && isDigit(s[i].unicode())) {
      if (!seenNonZero) {
        if (s[i] != u'0')
          seenNonZero = true;
        else
          --order;
      }
      ++i, ++fracDigits;
    }
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  qint64 exponent = 0;
  if (i < n && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (s[i] == u'+' || s[i] == u'-')) expNegative = s[i++] == u'-';
    qsizetype expDigits = 0;
    while (i < n && isDigit(s[i].unicode())) {
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i].unicode() - u'0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return std::nullopt;
    if (expNegative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  // The text is plain ASCII now; from_chars does not depend on the C locale.
  std::string ascii;
  ascii.reserve(size_t(n));
  for (QChar c : s) ascii.push_back(char(c.unicode()));
  double v = 0;
  const auto [ptr, ec] =
      std::from_chars(ascii.data(), ascii.data() + ascii.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: overflow reads as infinity, underflow as zero.
    return order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc() || ptr != ascii.data() + ascii.size()) return std::nullopt;
  return v;
}

std::optional<ParsedNumber> parseNumberText(QStringView s, bool allowWords) {
  if (s.isEmpty()) return std::nullopt;
  bool negative = false;
  QStringView body = s;
  if (body[0] == u'+' || body[0] == u'-') {
    negative = body[0] == u'-';
    body = body.mid(1);
  }
  if (body.isEmpty()) return std::nullopt;
  ParsedNumber out;
  if (body.size() > 2 && body[0] == u'0' && (body[1] == u'x' || body[1] == u'X')) {
    quint64 mag = 0;
    if (!accumulate(body.mid(2), 16, mag)) return std::nullopt;
    const auto fit = signedFit(mag, negative);
    if (!fit) return std::nullopt;
    out.isInt = true;
    out.i = *fit;
    return out;
  }
  bool allDigits = true;
  for (QChar c : body) allDigits = allDigits && isDigit(c.unicode());
  if (allDigits) {
    quint64 mag = 0;
    if (accumulate(body, 10, mag)) {
      if (const auto fit = signedFit(mag, negative)) {
        out.isInt = true;
        out.i = *fit;
        return out;
      }
    }
    // Longer than 64 bits: read it as a real below.
  }
  if (allowWords) {
    if (body == u"NaN") {
      out.d = std::numeric_limits<double>::quiet_NaN();
      return out;
    }
    if (body == u"Infinity") {
      out.d = negative ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
      return out;
    }
  }
  const auto real = parseUnsignedDecimalReal(body);
  if (!real) return std::nullopt;
  out.d = negative ? -*real : *real;
  return out;
}

int compareNumbers(const ParsedNumber& a, const ParsedNumber& b) {
  if (a.isInt && b.isInt) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  // long double holds every 64-bit integer exactly on the platforms built here.
  const long double x = a.isInt ? static_cast<long double>(a.i) : static_cast<long double>(a.d);
  const long double y = b.isInt ? static_cast<long double>(b.i) : static_cast<long double>(b.d);
  if (x < y) return -1;
  if (x > y) return 1;
  if (x == y) return 0;
  return 2;
}

}  // namespace terrakit
