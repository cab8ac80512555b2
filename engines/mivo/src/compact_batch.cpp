/*
 * Builds the flat arrays of a Batch from WKB, one feature at a time, and holds the JSON scalar
 * writers. appendWkbFeature lets WkbReader append vertices and rings straight into the batch,
 * falls back to OGR for types the reader does not know, and rolls back when a feature fails.
 * transformBatch rewrites the vertices in place. finishBatch takes bounds and ellipsoidal area
 * from the coordinates as they then stand, so it belongs after the last feature; it adds to
 * geodesicArea, so a second call counts the rings twice.
 */
#include "compact_batch.h"

#include <ogr_api.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "ring_areas.h"

namespace mivo {

namespace {

// Raised inside the reader when the geometry needs OGR's linearisation.
struct NeedsOgr {};

constexpr int kMaxWkbNesting = 32;

// Writes into the batch while it reads, so an exception leaves a half-written feature behind that
// the caller must roll back. It does not own the bytes, which must outlive it.
class WkbReader {
public:
  WkbReader(Batch& batch, const uint8_t* data, size_t size, bool planar)
      : _b(batch), _p(data), _end(data + size), _planar(planar) {}

  // Reads one geometry; returns the kind of its deepest part, or -1 when it holds nothing.
  // Collections nest at most kMaxWkbNesting deep; deeper ones are unreadable, so a hostile
  // file cannot exhaust the stack.
  int geometry(int depth = 0) {
    if (depth > kMaxWkbNesting) throw std::runtime_error("WKB nested too deep");
    const bool le = byte() == 1;
    uint32_t type = u32(le);
    // Extended WKB flags: Z, M and an embedded SRID.
    bool hasZ = type & 0x80000000u;
    bool hasM = type & 0x40000000u;
    if (type & 0x20000000u) u32(le);
    type &= 0x0FFFFFFFu;
    // ISO WKB puts the dimensions in the thousands: 3003 is a polygon (3) with Z and M, so dims is
    // 4 and a vertex takes 32 bytes.
    const uint32_t dimGroup = type / 1000;
    type %= 1000;
    if (dimGroup == 1 || dimGroup == 3) hasZ = true;
    if (dimGroup == 2 || dimGroup == 3) hasM = true;
    const size_t dims = 2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0);
    switch (type) {
      case 1: {  // Point; an empty point is written with NaN coordinates
        const size_t before = _b.xy.size();
        const bool ok = vertices(le, dims, 1, /*skipNaN=*/true);
        if (!ok) return -1;
        if (_b.xy.size() > before) closeRing(1, kOpenRing);
        return kPointKind;
      }
      case 2: {  // LineString
        const uint32_t n = u32(le);
        if (n == 0) return -1;
        vertices(le, dims, n, false);
        closeRing(n, kOpenRing);
        return kLineKind;
      }
      case 3:   // Polygon
      case 17:  // Triangle
        return polygon(le, dims) ? kPolygonKind : -1;
      case 4: {  // MultiPoint: all points in one ring
        const uint32_t n = u32(le);
        uint32_t kept = 0;
        for (uint32_t i = 0; i < n; ++i) kept += point();
        if (kept == 0) return -1;
        closeRing(kept, kOpenRing);
        return kPointKind;
      }
      case 5:     // MultiLineString
      case 6:     // MultiPolygon
      case 7:     // GeometryCollection
      case 15:    // PolyhedralSurface
      case 16: {  // TIN
        const uint32_t n = u32(le);
        int kind = -1;
        // Empty parts give -1 and lose to the others, so a mixed collection gets the kind with the
        // highest value. A count larger than the data ends in the truncation error.
        for (uint32_t i = 0; i < n; ++i) kind = std::max(kind, geometry(depth + 1));
        return kind;
      }
      default:
        throw NeedsOgr{};
    }
  }

private:
  void need(size_t n) const {
    if (size_t(_end - _p) < n) throw std::runtime_error("WKB truncated");
  }
  uint8_t byte() {
    need(1);
    return *_p++;
  }
  uint32_t u32(bool le) {
    need(4);
    uint32_t v;
    std::memcpy(&v, _p, 4);
    _p += 4;
    return le ? v : __builtin_bswap32(v);
  }
  double f64(const uint8_t* at, bool le) const {
    uint64_t v;
    std::memcpy(&v, at, 8);
    if (!le) v = __builtin_bswap64(v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }

  // Appends n vertices; with skipNaN a vertex with a NaN coordinate (an empty point) is left
  // out. Returns false when nothing was appended for a single skipped point.
  bool vertices(bool le, size_t dims, uint32_t n, bool skipNaN) {
    const size_t stride = 8 * dims;
    if (n == 0) return !skipNaN;
    // Dividing keeps the check free of overflow, and doing it before the resize stops a false
    // count from reserving a huge amount of memory.
    if (n > size_t(_end - _p) / stride) throw std::runtime_error("WKB truncated");
    const size_t base = _b.xy.size();
    _b.xy.resize(base + 2 * size_t(n));
    double* out = _b.xy.data() + base;
    // Plain little-endian XY already has the layout of xy and is copied whole; other input goes
    // vertex by vertex, where stride passes over Z and M.
    if (le && dims == 2 && !skipNaN) {
      std::memcpy(out, _p, 16 * size_t(n));
      _p += 16 * size_t(n);
      return true;
    }
    size_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const double x = f64(_p, le);
      const double y = f64(_p + 8, le);
      _p += stride;
      if (skipNaN && (std::isnan(x) || std::isnan(y))) continue;
      out[2 * kept] = x;
      out[2 * kept + 1] = y;
      ++kept;
    }
    _b.xy.resize(base + 2 * kept);
    return kept > 0 || !skipNaN;
  }

  // One point of a MultiPoint (a full WKB point of its own); returns 1 when kept.
  uint32_t point() {
    const bool le = byte() == 1;
    uint32_t type = u32(le);
    bool hasZ = type & 0x80000000u;
    bool hasM = type & 0x40000000u;
    if (type & 0x20000000u) u32(le);
    type &= 0x0FFFFFFFu;
    const uint32_t dimGroup = type / 1000;
    if (dimGroup == 1 || dimGroup == 3) hasZ = true;
    if (dimGroup == 2 || dimGroup == 3) hasM = true;
    if (type % 1000 != 1) throw NeedsOgr{};
    const size_t before = _b.xy.size();
    vertices(le, 2 + (hasZ ? 1 : 0) + (hasM ? 1 : 0), 1, true);
    return _b.xy.size() > before ? 1 : 0;
  }

  bool polygon(bool le, size_t dims) {
    const uint32_t rings = u32(le);
    bool any = false;
    double part = 0;
    for (uint32_t r = 0; r < rings; ++r) {
      const uint32_t n = u32(le);
      // A vertex index, not a pointer: vertices() can move the storage of xy, so the address is
      // worked out afterwards.
      const size_t start = _b.xy.size() / 2;
      vertices(le, dims, n, false);
      if (n == 0) continue;
      // Rings after the first of a part are its holes.
      closeRing(n, r == 0 ? kOuterRing : kHoleRing);
      any = true;
      if (_planar) {
        size_t kept = n;
        const double* ring = finiteVertices(_b.xy.data() + 2 * start, kept, _scratch);
        // The absolute value makes the winding direction irrelevant; the ring's position decides
        // the sign. An outer ring of 100 with a hole of 10 adds 90.
        const double a = std::abs(planarRingSignedArea(ring, kept));
        part += r == 0 ? a : -a;
      }
    }
    _b.planarArea += part;
    return any;
  }

  // Call it after the ring's vertices are in xy. Counts and roles grow together, as finishBatch
  // reads both by the same index.
  void closeRing(uint32_t count, RingRole role) {
    _b.ringCounts.push_back(count);
    _b.ringRoles.push_back(role);
  }

  Batch& _b;
  const uint8_t* _p;
  const uint8_t* _end;
  bool _planar;
  std::vector<double> _scratch;
};

struct OgrGeomDeleter {
  void operator()(OGRGeometryH g) const { OGR_G_DestroyGeometry(g); }
};
using OgrGeom = std::unique_ptr<std::remove_pointer_t<OGRGeometryH>, OgrGeomDeleter>;

// Linearises a geometry with curves through OGR and returns its ISO WKB.
std::vector<uint8_t> linearisedWkb(const uint8_t* wkb, size_t size) {
  OGRGeometryH raw = nullptr;
  if (OGR_G_CreateFromWkbEx(wkb, nullptr, &raw, size) != OGRERR_NONE || !raw) return {};
  // geom takes ownership of raw, and the linear geometry is a separate object with its own owner.
  // Failures come back as an empty vector.
  OgrGeom geom(raw);
  OgrGeom linear(OGR_G_GetLinearGeometry(geom.get(), 0, nullptr));
  if (!linear) return {};
  OGR_G_FlattenTo2D(linear.get());
  std::vector<uint8_t> out(size_t(OGR_G_WkbSizeEx(linear.get())));
  if (OGR_G_ExportToIsoWkb(linear.get(), wkbNDR, out.data()) != OGRERR_NONE) return {};
  return out;
}

// Undoes all that a reader may have changed. featureRings and kindCounts need no undoing, as
// appendWkbFeature writes them last.
void rollback(Batch& b, size_t xy, size_t rings, double planar) {
  b.xy.resize(xy);
  b.ringCounts.resize(rings);
  b.ringRoles.resize(rings);
  b.planarArea = planar;
}

}  // namespace

// Adds exactly one featureRings entry unless it throws, so entries stay in step with features.
// Null or empty input gets 0 rings and is not counted as unreadable.
void appendWkbFeature(Batch& b, const uint8_t* wkb, size_t size, bool planar) {
  const size_t xy0 = b.xy.size();
  const size_t rings0 = b.ringCounts.size();
  const double planar0 = b.planarArea;
  int kind = -1;
  if (wkb && size > 0) {
    // A geometry that cannot be read (truncated, nested too deep, a type nothing flattens)
    // leaves its feature without rings and is counted; the rest of the layer still loads.
    bool unreadable = false;
    try {
      WkbReader reader(b, wkb, size, planar);
      kind = reader.geometry();
    } catch (const NeedsOgr&) {
      // A collection may have added some parts before it reached the unknown type; without this
      // they would be there twice after the second read.
      rollback(b, xy0, rings0, planar0);
      const std::vector<uint8_t> flat = linearisedWkb(wkb, size);
      unreadable = flat.empty();
      if (!flat.empty()) {
        WkbReader reader(b, flat.data(), flat.size(), planar);
        // Exceptions raised inside a handler are not caught by the handlers beside it, so the
        // second read needs its own. The catch-all also covers NeedsOgr, which is no
        // std::exception.
        try {
          kind = reader.geometry();
        } catch (const std::bad_alloc&) {
          rollback(b, xy0, rings0, planar0);
          throw;
        } catch (...) {
          unreadable = true;
        }
      }
    } catch (const std::bad_alloc&) {
      rollback(b, xy0, rings0, planar0);
      throw;
    } catch (const std::exception&) {
      unreadable = true;
    }
    if (unreadable) {
      rollback(b, xy0, rings0, planar0);
      kind = -1;
      ++b.unreadable;
    }
  }
  b.featureRings.push_back(uint32_t(b.ringCounts.size() - rings0));
  if (kind >= 0) ++b.kindCounts[kind];
}

void transformBatch(Batch& b, OGRCoordinateTransformation* ct) {
  // With no transformation the batch stays as it is. Otherwise only xy changes; planarArea keeps
  // the value computed from the coordinates as read.
  if (!ct) return;
  constexpr size_t kChunk = 4096;
  std::vector<double> xs(kChunk);
  std::vector<double> ys(kChunk);
  std::vector<int> ok(kChunk);
  const size_t n = b.xy.size() / 2;
  for (size_t start = 0; start < n; start += kChunk) {
    const size_t m = std::min(kChunk, n - start);
    double* p = b.xy.data() + 2 * start;
    for (size_t i = 0; i < m; ++i) {
      xs[i] = p[2 * i];
      ys[i] = p[2 * i + 1];
    }
    // Cleared for each chunk, so a flag from the chunk before cannot pass for success. The flags,
    // not Transform's return value, decide.
    std::fill(ok.begin(), ok.begin() + m, 0);
    ct->Transform(int(m), xs.data(), ys.data(), nullptr, nullptr, ok.data());
    for (size_t i = 0; i < m; ++i) {
      const bool good = ok[i] && std::isfinite(xs[i]) && std::isfinite(ys[i]);
      // A failed vertex becomes NaN instead of being removed, because ringCounts would no longer
      // match xy.
      p[2 * i] = good ? xs[i] : std::nan("");
      p[2 * i + 1] = good ? ys[i] : std::nan("");
    }
  }
}

void finishBatch(Batch& b, bool ellipsoidalArea) {
  const size_t n = b.xy.size() / 2;
  const double* p = b.xy.data();
  for (size_t i = 0; i < n; ++i) {
    const double x = p[2 * i];
    const double y = p[2 * i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    if (x < b.bounds[0]) b.bounds[0] = x;
    if (y < b.bounds[1]) b.bounds[1] = y;
    if (x > b.bounds[2]) b.bounds[2] = x;
    if (y > b.bounds[3]) b.bounds[3] = y;
  }
  if (!ellipsoidalArea) return;
  static const EllipsoidArea ellipsoid;
  size_t v = 0;
  double total = 0;
  std::vector<double> scratch;
  for (size_t r = 0; r < b.ringCounts.size(); ++r) {
    const uint32_t count = b.ringCounts[r];
    const uint8_t role = b.ringRoles[r];
    if (role != kOpenRing) {
      size_t kept = count;
      const double* ring = finiteVertices(p + 2 * v, kept, scratch);
      const double a = std::abs(ellipsoid.ringSigned(ring, kept));
      // A ring with a non-finite area is left out, as it would spoil the whole total.
      if (std::isfinite(a)) total += role == kHoleRing ? -a : a;
    }
    // Moves on by the stored count, not by kept, and for open rings too; counts 4 and 5 put the
    // second ring's start at vertex 4.
    v += count;
  }
  b.geodesicArea += total;
}

void appendJsonString(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(char(c));
      } else if (c < 0x20) {
        switch (c) {
          case '\n':
            out += "\\n";
            break;
          case '\r':
            out += "\\r";
            break;
          case '\t':
            out += "\\t";
            break;
          case '\b':
            out += "\\b";
            break;
          case '\f':
            out += "\\f";
            break;
          default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
      } else {
        out.push_back(char(c));
      }
      ++i;
      continue;
    }
    // Multi-byte sequence: copy it when it is valid UTF-8, else write U+FFFD for the byte, so
    // one badly encoded value cannot make the whole reply unreadable.
    size_t len = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // len stays 0 for a stray continuation byte, and a sequence cut off by the end of the text
    // fails too.
    bool valid = len > 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (valid) {
      // Rejects overlong forms and surrogates: C0 AF decodes to 0x2F, below the minimum of 0x80.
      const uint32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
      valid = cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is passed over, so a good character right after a bad byte is kept.
      ++i;
    }
  }
  out.push_back('"');
}

void appendJsonDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  // Gives the shortest text that reads back as the same double, independent of locale; 32
  // characters are enough for it.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, size_t(res.ptr - buf));
  out += text;
  // A whole number stays a real in the reply ("2.0"), as the field is one.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendJsonInt(std::string& out, int64_t v) {
  char buf[24];
  // to_chars writes no terminator, so the length comes from res.ptr; the longest value, INT64_MIN,
  // takes 20 characters.
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, size_t(res.ptr - buf));
}

}  // namespace mivo
