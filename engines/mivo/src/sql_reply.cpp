// Reply text of read-only spatial SQL. Geometry blobs are read here by a walker that checks each
// count against the bytes that are left before it reads anything, so a blob from a query (a
// literal, a slice of another blob) can at worst come back as hex.
#include "sql_reply.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace mivo::sql {
namespace {

// Walks UTF-8 text, handing `emit` each piece of the JSON string body.
template <typename Emit>
void escapeUtf8(std::string_view text, Emit&& emit) {
  static const char hexDigits[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  // Each pass consumes at least one byte, so the walk ends on malformed text too. Appending and
  // sizing both run through this loop, which keeps the measured size equal to what is written.
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          emit("\\\"", 2);
          break;
        case '\\':
          emit("\\\\", 2);
          break;
        case '\n':
          emit("\\n", 2);
          break;
        case '\r':
          emit("\\r", 2);
          break;
        case '\t':
          emit("\\t", 2);
          break;
        case '\b':
          emit("\\b", 2);
          break;
        case '\f':
          emit("\\f", 2);
          break;
        default:
          if (c < 0x20) {
            const char esc[6] = {'\\', 'u', '0', '0', hexDigits[c >> 4], hexDigits[c & 15]};
            emit(esc, 6);
          } else {
            emit(reinterpret_cast<const char*>(s + i), 1);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: shortest form only, no surrogates, nothing past U+10FFFF.
    size_t len = 0;
    uint32_t cp = 0;
    // Bytes that cannot start a sequence match no branch and keep len at 0: stray continuation
    // bytes 80 to BF, C0 and C1 (overlong by nature), and F5 upwards.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length test comes first, so a sequence cut off by the end of the text is refused before
    // s[i + k] could read past it.
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) {
        valid = false;
      } else {
        cp = (cp << 6) | (s[i + k] & 0x3F);
      }
    }
    if (valid) {
      // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives the
      // surrogate D800; F4 90 80 80 gives 0x110000, past the last code point.
      valid = !(len == 3 && cp < 0x800) && !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) &&
              !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      emit(reinterpret_cast<const char*>(s + i), len);
      i += len;
    } else {
      // Just one byte is skipped, so a good character right after a bad byte is kept. E2 82 at the
      // end of the text yields two U+FFFD, one for each byte.
      emit("\xEF\xBF\xBD", 3);
      ++i;
    }
  }
}

// --- SpatiaLite geometry blobs -------------------------------------------------------------------

constexpr unsigned char kMarkStart = 0x00;
constexpr unsigned char kMarkMbr = 0x7C;
// Stands before the class of each member in a multi geometry or collection.
constexpr unsigned char kMarkEntity = 0x69;
constexpr unsigned char kMarkEnd = 0xFE;
// 1 + 1 + 4 + 32 + 1 + 4 bytes, which puts the MBR mark at offset 38 and the class at 39 to 42.
constexpr size_t kHeaderSize = 43;  // start, endian, SRID, MBR, MBR mark, class

// The values matter: they index the names in body(), and each multi type is its single type plus
// 3.
enum Base {
  kPoint = 1,
  kLine = 2,
  kPolygon = 3,
  kMultiPoint = 4,
  kMultiLine = 5,
  kMultiPolygon = 6,
  kCollection = 7
};

// A cursor over borrowed bytes that appends to the caller's string. The readers return false at
// the first problem and leave partial text in _out, so the caller must discard it after a failure.
class BlobWalker {
public:
  BlobWalker(const unsigned char* p, size_t n, bool little, std::string& out, size_t limit)
      : _p(p), _n(n), _little(little), _out(out), _limit(limit) {}

  // Reads the geometry of the class at the current position and writes its GeoJSON.
  bool geometry(uint32_t cls) {
    int base = 0;
    if (!split(cls, base, _dims, _hasZ)) return false;
    return body(base, true);
  }

  bool consumedAll() const { return _pos == _n; }

  // Not checked: pos must not exceed _n, or left() would wrap around.
  void seek(size_t pos) { _pos = pos; }

private:
  // The thousands give the dimensions, the rest the type. 3006 is a MultiPolygon with four values
  // per position, Z included; 2001 is a Point with three values, the third being M and not Z.
  // 1000002 gives kind 1000 and is refused.
  static bool split(uint32_t cls, int& base, int& dims, bool& hasZ) {
    const uint32_t kind = cls / 1000;
    base = static_cast<int>(cls % 1000);
    if (kind > 3 || base < kPoint || base > kCollection) return false;
    hasZ = kind == 1 || kind == 3;
    dims = kind == 0 ? 2 : (kind == 3 ? 4 : 3);
    return true;
  }

  size_t left() const { return _n - _pos; }

  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    unsigned char b[4];
    std::memcpy(b, _p + _pos, 4);
    v = _little
            ? (uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24)
            : (uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24);
    _pos += 4;
    return true;
  }

  bool f64(double& v) {
    if (left() < 8) return false;
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) {
      // Byte k is always the k-th least significant one, so the result does not depend on the
      // host's byte order.
      const uint64_t byte = _p[_pos + (_little ? k : 7 - k)];
      bits |= byte << (8 * k);
    }
    std::memcpy(&v, &bits, 8);
    _pos += 8;
    return true;
  }

  // Asked after text has been appended, so _out may overshoot before the walk stops;
  // geometryBlobToGeoJson compares the final size again.
  bool room() const { return _out.size() <= _limit; }

  // Every dimension is read to keep the cursor aligned, but M is not written: an XYM position
  // takes 24 bytes and yields two numbers.
  bool coordinate() {
    double v[4];
    for (int k = 0; k < _dims; ++k)
      if (!f64(v[k])) return false;
    _out += '[';
    appendJsonReal(_out, v[0]);
    _out += ',';
    appendJsonReal(_out, v[1]);
    if (_hasZ) {
      _out += ',';
      appendJsonReal(_out, v[2]);
    }
    _out += ']';
    return room();
  }

  // A counted sequence of coordinates; the count must fit the bytes that are left.
  bool points() {
    uint32_t count = 0;
    if (!u32(count)) return false;
    // Dividing avoids the overflow that multiplying the count could bring. With 40 bytes left and
    // two dimensions, 40 / 16 allows 2 positions, and a count of 3 fails before the loop.
    if (count > left() / (8 * static_cast<size_t>(_dims))) return false;
    _out += '[';
    for (uint32_t i = 0; i < count; ++i) {
      if (i) _out += ',';
      if (!coordinate()) return false;
    }
    _out += ']';
    return true;
  }

  bool rings() {
    uint32_t count = 0;
    if (!u32(count)) return false;
    // Even an empty ring needs its 4-byte count; points() then checks each ring's own positions.
    if (count > left() / 4) return false;
    _out += '[';
    for (uint32_t i = 0; i < count; ++i) {
      if (i) _out += ',';
      if (!points()) return false;
    }
    _out += ']';
    return true;
  }

  bool coordinatesOf(int base) {
    switch (base) {
      case kPoint:
        return coordinate();
      case kLine:
        return points();
      case kPolygon:
        return rings();
      default:
        return false;
    }
  }

  bool body(int base, bool top) {
    static const char* const names[] = {
        "",           "Point",           "LineString",   "Polygon",
        "MultiPoint", "MultiLineString", "MultiPolygon", "GeometryCollection"};
    _out += "{\"type\":\"";
    _out += names[base];
    if (base <= kPolygon) {
      _out += "\",\"coordinates\":";
      if (!coordinatesOf(base)) return false;
      _out += '}';
      return room();
    }
    if (!top) return false;  // collections do not nest
    const bool isCollection = base == kCollection;
    _out += isCollection ? "\",\"geometries\":[" : "\",\"coordinates\":[";
    uint32_t count = 0;
    if (!u32(count)) return false;
    // A member takes at least 5 bytes: its mark and its class.
    if (count > left() / 5) return false;
    const int dims = _dims;
    const bool hasZ = _hasZ;
    for (uint32_t i = 0; i < count; ++i) {
      if (i) _out += ',';
      uint32_t cls = 0;
      if (left() < 1 || _p[_pos] != kMarkEntity) return false;
      ++_pos;
      if (!u32(cls)) return false;
      int partBase = 0;
      int partDims = 0;
      bool partZ = false;
      // Members must share the outer dimensions, because coordinate() reads them with the _dims
      // and _hasZ set from the blob's class.
      if (!split(cls, partBase, partDims, partZ) || partDims != dims || partZ != hasZ) return false;
      if (isCollection) {
        if (partBase > kPolygon || !body(partBase, false)) return false;
      } else {
        // Members of a multi type add bare coordinates, while those of a collection are whole
        // objects: MultiPolygon 6 accepts only Polygon 3.
        if (partBase != base - 3 || !coordinatesOf(partBase)) return false;
      }
      if (!room()) return false;
    }
    _out += "]}";
    return room();
  }

  const unsigned char* _p;
  size_t _n;
  size_t _pos = 0;
  bool _little;
  int _dims = 2;
  bool _hasZ = false;
  std::string& _out;
  size_t _limit;
};

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  escapeUtf8(text, [&](const char* p, size_t n) { out.append(p, n); });
  out += '"';
}

// Starts at 2 for the quotes: a letter followed by a newline measures 2 + 1 + 2 = 5.
size_t jsonStringSize(std::string_view text) {
  size_t n = 2;
  escapeUtf8(text, [&](const char*, size_t k) { n += k; });
  return n;
}

void appendJsonReal(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out += text;
  // 3 comes out as "3" and becomes "3.0"; "1e+30" already reads as a real and stays.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void appendJsonInteger(std::string& out, int64_t value) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(res.ptr - buf));
}

std::optional<std::string> geometryBlobToGeoJson(const unsigned char* p, size_t n, size_t limit) {
  // At least 44 bytes are required before any fixed offset is read, so the end mark cannot overlap
  // the class field.
  if (!p || n < kHeaderSize + 1 || p[0] != kMarkStart || p[38] != kMarkMbr || p[n - 1] != kMarkEnd)
    return std::nullopt;
  if (p[1] != 0x00 && p[1] != 0x01) return std::nullopt;
  const bool little = p[1] == 0x01;
  const uint32_t cls =
      little
          ? (uint32_t{p[39]} | uint32_t{p[40]} << 8 | uint32_t{p[41]} << 16 | uint32_t{p[42]} << 24)
          : (uint32_t{p[42]} | uint32_t{p[41]} << 8 | uint32_t{p[40]} << 16 |
             uint32_t{p[39]} << 24);
  std::string out;
  // The end mark is not part of the body, and the body must use up every byte before it.
  BlobWalker walker(p, n - 1, little, out, limit);
  walker.seek(kHeaderSize);
  if (!walker.geometry(cls) || !walker.consumedAll() || out.size() > limit) return std::nullopt;
  return out;
}

bool appendBlobValue(std::string& out, const unsigned char* p, size_t n, size_t limit) {
  const size_t before = out.size();
  // Keeps limit - before from wrapping below.
  if (before >= limit) return false;
  if (auto geojson = geometryBlobToGeoJson(p, n, limit - before)) {
    // The GeoJSON fitted unescaped, but each of its quotes grows to two bytes inside a JSON
    // string, so the escaped size is checked before anything is appended.
    if (before + jsonStringSize(*geojson) > limit) return false;
    appendJsonString(out, *geojson);
    return true;
  }
  // Two quotes and two digits per byte: 10 bytes need 22. An empty blob becomes an empty string,
  // without p being read.
  if (before + 2 + 2 * n > limit) return false;
  static const char digits[] = "0123456789abcdef";
  out.reserve(before + 2 + 2 * n);
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  out += '"';
  return true;
}

bool appendTextValue(std::string& out, std::string_view text, size_t limit) {
  if (out.size() + jsonStringSize(text) > limit) return false;
  appendJsonString(out, text);
  return true;
}

// Brackets are counted without matching their kinds, and a closer at depth 0 is ignored.
// [[1],{"a":"["}] gives 2, as the bracket in the string does not count.
int jsonNestingDepth(std::string_view text, int stopAbove) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string,
      // and a doubled backslash does not escape the quote after it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        // Depth grows by one at a time, so for a non-negative stopAbove this returns stopAbove +
        // 1, not the full depth.
        if (deepest > stopAbove) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace mivo::sql
