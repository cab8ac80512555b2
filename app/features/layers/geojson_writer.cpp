/*
 * Writes flat geometry arrays and attribute maps as one GeoJSON FeatureCollection. Both public
 * functions get their UTF-8 text from a Writer, which first checks the arrays and then appends
 * feature after feature to one string. Lookups go in three steps: a feature's offsets give its
 * range of rings, the prefix sums give a ring's range of vertices, and vertex v has its
 * coordinates at 2v and 2v + 1. The geometry methods do no bounds checks of their own, so the
 * check has to run before them.
 */
#include "features/layers/geojson_writer.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <nlohmann/detail/conversions/to_chars.hpp>
#include <vector>

namespace terrakit {

namespace {

void appendJsonString(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out.push_back('"');
  for (const char ch : utf8) {
    // Without the unsigned cast, bytes of multi-byte characters could be negative and land in the
    // control character branch; as it is, they pass through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Field names first, in their order, then whatever else the map holds.
void appendProperties(std::string& out, const AttrMap* attrs, const QStringList* fieldNames) {
  out.push_back('{');
  // A null or empty map gives {}. Values are written as JSON strings, even those that look like
  // numbers.
  if (attrs && !attrs->isEmpty()) {
    bool first = true;
    const auto put = [&](const QString& key, const QString& value) {
      if (!first) out.push_back(',');
      first = false;
      appendJsonString(out, key);
      out.push_back(':');
      appendJsonString(out, value);
    };
    QSet<QString> written;
    if (fieldNames) {
      for (const QString& name : *fieldNames) {
        auto it = attrs->constFind(name);
        // Skips a field this feature lacks and a name listed twice, since a repeated key would
        // make the object ambiguous.
        if (it == attrs->constEnd() || written.contains(name)) continue;
        put(name, it.value());
        written.insert(name);
      }
    }
    for (auto it = attrs->constBegin(); it != attrs->constEnd(); ++it)
      if (!written.contains(it.key())) put(it.key(), it.value());
  }
  out.push_back('}');
}

class Writer {
public:
  Writer(const FlatFeatureSource& s, std::string& out) : _s(s), _out(out) {}

  void position(quint64 v) {
    _out.push_back('[');
    appendGeoJsonNumber(_out, _s.lngLat[2 * v]);
    _out.push_back(',');
    appendGeoJsonNumber(_out, _s.lngLat[2 * v + 1]);
    _out.push_back(']');
  }

  // Polygon rings are closed on output: GeoJSON requires it, and layers built by editing may
  // leave the closing vertex implicit.
  void ring(quint32 r, bool close) {
    const quint64 begin = _start[r];
    const quint64 end = _start[r + 1];
    _out.push_back('[');
    for (quint64 v = begin; v < end; ++v) {
      if (v > begin) _out.push_back(',');
      position(v);
    }
    // A ring A B C is written as A B C A, while A B C A stays as it is. The comparison is exact,
    // and rings of fewer than three vertices are left alone. The size test comes first, so end - 1
    // cannot wrap around on an empty ring.
    if (close && end - begin >= 3 &&
        (_s.lngLat[2 * begin] != _s.lngLat[2 * (end - 1)] ||
         _s.lngLat[2 * begin + 1] != _s.lngLat[2 * (end - 1) + 1])) {
      _out.push_back(',');
      position(begin);
    }
    _out.push_back(']');
  }

  bool isHole(quint32 r, quint32 firstOfFeature) const {
    // Where the flag list is too short, the feature's first ring counts as the outer one and the
    // later ones as its holes.
    if (qsizetype(r) < _s.ringHoles->size()) return (*_s.ringHoles)[r] != 0;
    return r > firstOfFeature;
  }

  void polygonGeometry(quint32 first, quint32 end) {
    // Parts: an outer ring followed by its holes; a hole before any outer ring starts a part.
    std::vector<quint32> partStarts;
    // Rings 4, 5 and 6 with hole flags 0, 1, 0 give the starts 4 and 6; with the end 7 appended,
    // the parts are rings 4 to 5 and ring 6.
    for (quint32 r = first; r < end; ++r)
      if (partStarts.empty() || !isHole(r, first)) partStarts.push_back(r);
    // The closing entry lets part p always read its end from p + 1, and is why the number of parts
    // is one less than the size.
    partStarts.push_back(end);
    const auto part = [&](size_t p) {
      _out.push_back('[');
      for (quint32 r = partStarts[p]; r < partStarts[p + 1]; ++r) {
        if (r > partStarts[p]) _out.push_back(',');
        ring(r, true);
      }
      _out.push_back(']');
    };
    const size_t parts = partStarts.size() - 1;
    if (parts == 1) {
      _out += R"({"type":"Polygon","coordinates":)";
      part(0);
    } else {
      _out += R"({"type":"MultiPolygon","coordinates":[)";
      for (size_t p = 0; p < parts; ++p) {
        if (p) _out.push_back(',');
        part(p);
      }
      _out.push_back(']');
    }
    _out.push_back('}');
  }

  void lineGeometry(quint32 first, quint32 end) {
    // The range is never empty here; run() writes null for a feature without rings.
    if (end - first == 1) {
      _out += R"({"type":"LineString","coordinates":)";
      ring(first, false);
    } else {
      _out += R"({"type":"MultiLineString","coordinates":[)";
      for (quint32 r = first; r < end; ++r) {
        if (r > first) _out.push_back(',');
        ring(r, false);
      }
      _out.push_back(']');
    }
    _out.push_back('}');
  }

  void pointGeometry(quint32 first, quint32 end) {
    // Ring borders are ignored for points: the vertices of all the feature's rings form one list.
    // Rings that hold no vertices still lead to null.
    const quint64 begin = _start[first];
    const quint64 stop = _start[end];
    if (stop == begin) {
      _out += "null";
    } else if (stop - begin == 1) {
      _out += R"({"type":"Point","coordinates":)";
      position(begin);
      _out.push_back('}');
    } else {
      _out += R"({"type":"MultiPoint","coordinates":[)";
      for (quint64 v = begin; v < stop; ++v) {
        if (v > begin) _out.push_back(',');
        position(v);
      }
      _out += "]}";
    }
  }

  void run(const GeoJsonProgress& progress, int every) {
    // Keeps the remainder below from dividing by zero.
    every = std::max(every, 1);
    check();
    _out += R"({"type":"FeatureCollection","features":[)";
    const qsizetype attrCount = _s.attrs ? _s.attrs->size() : 0;
    for (int i = 0; i < _s.featureCount; ++i) {
      if (i) _out.push_back(',');
      _out += R"({"type":"Feature","properties":)";
      appendProperties(_out, i < attrCount ? &(*_s.attrs)[i] : nullptr, _s.fieldNames);
      _out += R"(,"geometry":)";
      const quint32 first = (*_s.featureRingOffsets)[i];
      const quint32 end = (*_s.featureRingOffsets)[i + 1];
      if (first == end) {
        _out += "null";
      } else if (_s.kind == GeoJsonGeometryKind::polygon) {
        polygonGeometry(first, end);
      } else if (_s.kind == GeoJsonGeometryKind::line) {
        lineGeometry(first, end);
      } else {
        pointGeometry(first, end);
      }
      _out.push_back('}');
      // Counts finished features: with a step of 50,000 and 120,000 features it reports at 50,000
      // and 100,000, with no closing call at the end.
      if (progress && (i + 1) % every == 0) progress(i + 1, _s.featureCount);
    }
    _out += "]}";
  }

private:
  // The writer reads only through these offsets, so they must describe the arrays it got.
  void check() {
    const auto fail = [] {
      throw GeoJsonError(QStringLiteral("图层几何数组不一致，无法写出 GeoJSON"));
    };
    if (!_s.ringCounts || !_s.ringHoles || !_s.featureRingOffsets || _s.featureCount < 0) fail();
    const Uint32Array& fro = *_s.featureRingOffsets;
    // One more offset than features is needed, because each feature's end is the next one's start.
    if (fro.size() < qsizetype(_s.featureCount) + 1) fail();
    const quint64 rings = quint64(_s.ringCounts->size());
    for (int i = 0; i <= _s.featureCount; ++i) {
      // Offsets that never fall and never pass the ring count make every feature's range valid.
      if (fro[i] > rings || (i > 0 && fro[i] < fro[i - 1])) fail();
    }
    _start.resize(size_t(rings) + 1);
    _start[0] = 0;
    // Counts 4 and 5 give the starts 0, 4 and 9. The sums are 64-bit, so large layers do not
    // overflow them.
    for (quint64 r = 0; r < rings; ++r) _start[r + 1] = _start[r] + (*_s.ringCounts)[qsizetype(r)];
    // Two numbers are needed per vertex. A null coordinate pointer is accepted only when the rings
    // hold no vertices.
    if (_start.back() > 0 && (!_s.lngLat || quint64(_s.lngLatSize) < 2 * _start.back())) fail();
  }

  // Source and output are held by reference, so both must outlive the writer.
  const FlatFeatureSource& _s;
  std::string& _out;
  std::vector<quint64> _start;  // first vertex of each ring, prefix sums of the counts
};

}  // namespace

void appendGeoJsonNumber(std::string& out, double value) {
  // JSON has no form for NaN or infinity, so null takes their place and the text stays parseable.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The same shortest round-trip form that the application's JSON library writes.
  char buf[64];
  // The function returns the end of the digits and adds no terminating zero, so the length comes
  // from that pointer. It belongs to the library's internal detail namespace and may change with
  // an update.
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, size_t(end - buf));
}

namespace {
std::string featureCollectionText(const FlatFeatureSource& source, const GeoJsonProgress& progress,
                                  int every) {
  std::string out;
  // Roughly 40 bytes per vertex; reserving avoids most regrowth on large layers.
  out.reserve(size_t(std::max<qsizetype>(0, source.lngLatSize)) * 20 + 64);
  Writer(source, out).run(progress, every);
  return out;
}
}  // namespace

QString writeFeatureCollection(const FlatFeatureSource& source, const GeoJsonProgress& progress,
                               int every) {
  const std::string out = featureCollectionText(source, progress, every);
  // Decoding makes a second copy in UTF-16, so both texts are in memory for a moment; the byte
  // variant avoids the wider copy.
  return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

QByteArray writeFeatureCollectionUtf8(const FlatFeatureSource& source,
                                      const GeoJsonProgress& progress, int every) {
  const std::string out = featureCollectionText(source, progress, every);
  return QByteArray(out.data(), qsizetype(out.size()));
}

}  // namespace terrakit
