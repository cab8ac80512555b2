#include "polygon_scan.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "geos_util.h"

namespace mivo {
namespace {

using Json = nlohmann::ordered_json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the text; every read step returns false on anything unexpected.
class Reader {
public:
  explicit Reader(std::string_view t) : _p(t.data()), _end(t.data() + t.size()) {}

  bool atEnd() const { return _p == _end; }
  void skipSpace() {
    while (_p != _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }
  // The next character after space, taken when it is `c`.
  bool take(char c) {
    skipSpace();
    if (_p == _end || *_p != c) return false;
    ++_p;
    return true;
  }
  char peek() {
    skipSpace();
    return _p == _end ? '\0' : *_p;
  }

  // A string of plain printable ASCII without escapes (keys and type names); its content.
  bool plainString(std::string_view& out) {
    if (!take('"')) return false;
    const char* begin = _p;
    while (_p != _end && *_p != '"') {
      const auto c = static_cast<unsigned char>(*_p);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++_p;
    }
    if (_p == _end) return false;
    out = std::string_view(begin, size_t(_p - begin));
    ++_p;
    return true;
  }

  // A JSON number, read to the value the JSON library gives: integers are read as integers and
  // then turned into doubles, so "-0" is 0.0; a number out of range is refused.
  bool number(double& v) {
    skipSpace();
    const char* begin = _p;
    const char* p = _p;
    if (p != _end && *p == '-') ++p;
    if (p == _end) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p != _end && isDigit(*p)) ++p;
    } else {
      return false;
    }
    bool integral = true;
    if (p != _end && *p == '.') {
      ++p;
      if (p == _end || !isDigit(*p)) return false;
      while (p != _end && isDigit(*p)) ++p;
      integral = false;
    }
    if (p != _end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != _end && (*p == '+' || *p == '-')) ++p;
      if (p == _end || !isDigit(*p)) return false;
      while (p != _end && isDigit(*p)) ++p;
      integral = false;
    }
    const auto [end, ec] = std::from_chars(begin, p, v);
    if (ec != std::errc() || end != p || !std::isfinite(v)) return false;
    if (integral && v == 0) v = 0.0;
    _p = p;
    return true;
  }

  // The text of the JSON value that starts here; only its end is found.
  bool skip(std::string_view& out) {
    skipSpace();
    const char* begin = _p;
    if (!skipValue()) return false;
    out = std::string_view(begin, size_t(_p - begin));
    return true;
  }
  // The same, checked by the JSON library.
  bool value(std::string_view& out) { return skip(out) && Json::accept(out.begin(), out.end()); }

  // `null`.
  bool null() {
    skipSpace();
    if (_end - _p < 4 || std::string_view(_p, 4) != "null") return false;
    _p += 4;
    return true;
  }

private:
  // Moves past the value that starts here (its end only; the JSON library checks it).
  bool skipValue() {
    if (_p == _end) return false;
    if (*_p == '"') return skipString();
    if (*_p == '{' || *_p == '[') {
      int depth = 0;
      while (_p != _end) {
        const char c = *_p;
        if (c == '"') {
          if (!skipString()) return false;
          continue;
        }
        if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          ++_p;
          return true;
        }
        ++_p;
      }
      return false;
    }
    const char* begin = _p;
    while (_p != _end && *_p != ',' && *_p != '}' && *_p != ']' && *_p != ' ' && *_p != '\t' &&
           *_p != '\n' && *_p != '\r')
      ++_p;
    return _p != begin;
  }
  bool skipString() {
    for (++_p; _p != _end; ++_p) {
      if (*_p == '\\') {
        if (++_p == _end) return false;
      } else if (*_p == '"') {
        ++_p;
        return true;
      }
    }
    return false;
  }

  const char* _p;
  const char* _end;
};

// A ring of at least four two-number positions whose last repeats its first.
bool readRing(Reader& r, PolygonalCoords& c) {
  if (!r.take('[')) return false;
  const size_t first = c.xy.size();
  do {
    double x = 0, y = 0;
    if (!r.take('[') || !r.number(x) || !r.take(',') || !r.number(y) || !r.take(']')) return false;
    if (!inCoordinateRange(x) || !inCoordinateRange(y)) return false;
    c.xy.push_back(x);
    c.xy.push_back(y);
  } while (r.take(','));
  if (!r.take(']')) return false;
  const size_t positions = (c.xy.size() - first) / 2;
  if (positions < 4 || c.xy[first] != c.xy[c.xy.size() - 2] ||
      c.xy[first + 1] != c.xy[c.xy.size() - 1])
    return false;
  c.ringEnds.push_back(uint32_t(c.xy.size() / 2));
  return true;
}

bool readPolygon(Reader& r, PolygonalCoords& c) {
  if (!r.take('[')) return false;
  do {
    if (!readRing(r, c)) return false;
  } while (r.take(','));
  if (!r.take(']')) return false;
  c.polygonEnds.push_back(uint32_t(c.ringEnds.size()));
  return true;
}

bool readCoordinates(Reader& r, bool multi, PolygonalCoords& c) {
  if (!multi) return readPolygon(r, c);
  if (!r.take('[')) return false;
  do {
    if (!readPolygon(r, c)) return false;
  } while (r.take(','));
  return r.take(']');
}

// {"type":"Polygon"|"MultiPolygon","coordinates":...}, with an optional "bbox".
bool readGeometry(Reader& r, PolygonalCoords& c) {
  if (!r.take('{')) return false;
  std::string_view type;
  bool haveType = false, haveBox = false;
  // Coordinates that come before the type are read once the object is through.
  enum { kNone, kRead, kLater } coordinates = kNone;
  Reader later = r;
  const auto typeKnown = [&] {
    if (type != "Polygon" && type != "MultiPolygon") return false;
    c.multi = type == "MultiPolygon";
    return true;
  };
  do {
    std::string_view key;
    if (!r.plainString(key) || !r.take(':')) return false;
    std::string_view skipped;
    if (key == "type") {
      if (haveType || !r.plainString(type) || !typeKnown()) return false;
      haveType = true;
    } else if (key == "coordinates") {
      if (coordinates != kNone) return false;
      if (haveType) {
        if (!readCoordinates(r, c.multi, c)) return false;
        coordinates = kRead;
      } else {
        later = r;
        if (!r.skip(skipped)) return false;
        coordinates = kLater;
      }
    } else if (key == "bbox") {
      if (haveBox || !r.value(skipped)) return false;
      haveBox = true;
    } else {
      return false;
    }
  } while (r.take(','));
  if (!r.take('}') || !haveType || coordinates == kNone) return false;
  return coordinates == kRead || readCoordinates(later, c.multi, c);
}

}  // namespace

bool scanPolygonalFeature(std::string_view text, FeatureScan& scan, PolygonalCoords& coords) {
  scan = FeatureScan();
  coords.clear();
  Reader r(text);
  if (!r.take('{')) return false;
  bool haveGeometry = false, haveProperties = false;
  if (r.peek() != '}') {
    do {
      std::string_view key;
      if (!r.plainString(key) || !r.take(':')) return false;
      std::string_view skipped;
      if (key == "geometry") {
        if (haveGeometry) return false;
        haveGeometry = true;
        if (r.peek() == 'n') {
          if (!r.null()) return false;
        } else {
          if (!readGeometry(r, coords)) return false;
          scan.hasGeometry = true;
        }
      } else if (key == "properties") {
        // The caller parses them, which checks them.
        if (haveProperties || !r.skip(scan.properties)) return false;
        haveProperties = true;
      } else if (!r.value(skipped)) {
        return false;
      }
    } while (r.take(','));
  }
  if (!r.take('}')) return false;
  r.skipSpace();
  return r.atEnd();
}

}  // namespace mivo
