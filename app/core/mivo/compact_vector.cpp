#include "core/mivo/compact_vector.h"
#include "core/mivo/compact_vector_crs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/bulk_arrays.h"
#include "core/mivo/mivo_native.h"

namespace terrakit {

namespace {

[[noreturn]] void inconsistent() { throw MivoError(QStringLiteral("几何数组长度不一致")); }

template <typename Out, typename T>
QList<Out> copyArray(const T* data, quint64 count) {
  static_assert(sizeof(Out) == sizeof(T));
  if (count == 0) return {};
  if (!data || count > quint64(std::numeric_limits<qsizetype>::max() / qsizetype(sizeof(T))))
    inconsistent();
  return bulkCopy<Out>(data, qsizetype(count));
}

// The attribute text without building a document first: values go straight into the feature
// maps, and each field name is decoded once and shared by all maps. Several decoders may share
// one text: each reads all of it but keeps only the entries of its own blocks (blocks of
// kAttrBlock entries, every `stride`-th one from `first`), so the maps are built side by side.
// Values that are themselves arrays or objects are left to the document decoder.
constexpr qsizetype kAttrBlock = 4096;

class AttrSax : public nlohmann::json_sax<Json> {
public:
  AttrSax(CompactVector& cv, qsizetype first, qsizetype stride)
      : _cv(cv), _first(first), _stride(stride) {}
  bool nested = false;

  bool null() override { return wanted() ? value(QStringLiteral("null")) : skip(); }
  bool boolean(bool v) override {
    return wanted() ? value(v ? QStringLiteral("true") : QStringLiteral("false")) : skip();
  }
  bool number_integer(number_integer_t v) override {
    return wanted() ? value(QString::number(v)) : skip();
  }
  bool number_unsigned(number_unsigned_t v) override {
    return wanted() ? value(QString::number(v)) : skip();
  }
  bool number_float(number_float_t v, const string_t&) override {
    return wanted() ? value(mivoValueText(Json(v))) : skip();
  }
  bool string(string_t& v) override {
    return wanted() ? value(QString::fromUtf8(v.data(), qsizetype(v.size()))) : skip();
  }
  bool binary(binary_t&) override { return wanted() ? value(QStringLiteral("null")) : skip(); }

  bool start_object(std::size_t) override {
    ++_depth;
    if (_depth == 3 && _inList && _section == Section::attrs) {
      _collect = mine(_entry++);
      if (_collect) _cv.attrs.append(AttrMap{});
      return true;
    }
    if (_depth >= 4 || (_depth == 3 && _inList)) return nest();
    return true;
  }
  bool end_object() override {
    --_depth;
    if (_depth == 0) _section = Section::none;
    return true;
  }
  bool start_array(std::size_t) override {
    ++_depth;
    if (_depth == 2) _inList = true;
    if (_depth >= 3 && (_inList || _depth >= 4)) return nest();
    return true;
  }
  bool end_array() override {
    --_depth;
    if (_depth == 1) {
      _section = Section::none;
      _inList = false;
    }
    return true;
  }
  bool key(string_t& k) override {
    if (_depth == 1) {
      _section = k == "field_names" ? Section::names
                 : k == "attrs"     ? Section::attrs
                                    : Section::other;
    } else if (_depth == 3 && _inList && _section == Section::attrs && _collect) {
      auto it = _keys.find(k);
      if (it == _keys.end())
        it = _keys.emplace(k, QString::fromUtf8(k.data(), qsizetype(k.size()))).first;
      _key = it->second;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    _error = QString::fromUtf8(e.what());
    return false;
  }
  const QString& error() const { return _error; }

private:
  enum class Section { none, names, attrs, other };

  bool mine(qsizetype entry) const { return (entry / kAttrBlock) % _stride == _first; }
  bool wanted() const {
    if (!_inList) return false;
    if (_depth == 2) return _section == Section::names ? _first == 0 : _section == Section::attrs;
    return _depth == 3 && _section == Section::attrs && _collect;
  }
  bool skip() {
    // An entry of the attribute list that is not an object still takes its place.
    if (_inList && _depth == 2 && _section == Section::attrs) ++_entry;
    return true;
  }
  bool value(QString text) {
    if (_depth == 2 && _section == Section::names) {
      _cv.fieldNames.append(std::move(text));
    } else if (_depth == 2) {
      // An entry that is not an object has no attributes.
      if (mine(_entry++)) _cv.attrs.append(AttrMap{});
    } else {
      _cv.attrs.last().insert(_key, std::move(text));
    }
    return true;
  }
  bool nest() {
    nested = true;
    return false;
  }

  CompactVector& _cv;
  const qsizetype _first;
  const qsizetype _stride;
  int _depth = 0;
  Section _section = Section::none;
  bool _inList = false;   // inside the array of the current section
  bool _collect = false;  // the current attribute object is one of this decoder's
  qsizetype _entry = 0;
  QString _key;
  std::map<std::string, QString, std::less<>> _keys;
  QString _error;
};

void decodeAttributesDocument(const char* text, size_t size, CompactVector& cv) {
  Json json;
  try {
    json = Json::parse(text, text + size);
  } catch (const Json::exception& e) {
    throw MivoError(QStringLiteral("属性解析失败：") + QString::fromUtf8(e.what()));
  }
  if (!json.is_object()) throw MivoError(QStringLiteral("属性解析失败：不是对象"));
  if (const auto names = json.find("field_names"); names != json.end() && names->is_array()) {
    cv.fieldNames.reserve(qsizetype(names->size()));
    for (const Json& n : *names) cv.fieldNames << mivoValueText(n);
  }
  if (const auto attrs = json.find("attrs"); attrs != json.end() && attrs->is_array()) {
    cv.attrs.reserve(qsizetype(attrs->size()));
    for (const Json& obj : *attrs) {
      AttrMap map;
      if (obj.is_object()) {
        for (auto it = obj.begin(); it != obj.end(); ++it)
          map.insert(QString::fromStdString(it.key()), mivoValueText(it.value()));
      }
      cv.attrs << std::move(map);
    }
  }
}

void decodeAttributes(const char* text, CompactVector& cv) {
  const size_t size = std::strlen(text);
  // A reply that is not an object holding the two lists goes the document way, which reports it.
  const char* first = text;
  while (first < text + size && std::isspace(static_cast<unsigned char>(*first))) ++first;
  if (first < text + size && *first == '{') {
    // Large texts are shared by a few decoders; building the maps dominates, not reading.
    const qsizetype hw = std::max<qsizetype>(1, qsizetype(std::thread::hardware_concurrency()));
    const qsizetype decoders =
        std::clamp<qsizetype>(qsizetype(size >> 21), 1, std::min<qsizetype>(4, hw));
    std::vector<CompactVector> parts(static_cast<size_t>(decoders));
    std::vector<std::unique_ptr<AttrSax>> saxes;
    std::vector<bool> ok(static_cast<size_t>(decoders), false);
    for (qsizetype d = 0; d < decoders; ++d)
      saxes.push_back(std::make_unique<AttrSax>(parts[size_t(d)], d, decoders));
    parallelRanges(decoders, 1, [&](qsizetype b, qsizetype e) {
      for (qsizetype d = b; d < e; ++d)
        ok[size_t(d)] = Json::sax_parse(text, text + size, saxes[size_t(d)].get());
    });
    bool nested = false;
    for (qsizetype d = 0; d < decoders; ++d) {
      nested = nested || saxes[size_t(d)]->nested;
      if (!ok[size_t(d)] && !saxes[size_t(d)]->nested)
        throw MivoError(QStringLiteral("属性解析失败：") + saxes[size_t(d)]->error());
    }
    if (!nested) {
      cv.fieldNames = std::move(parts[0].fieldNames);
      qsizetype total = 0;
      for (const CompactVector& p : parts) total += p.attrs.size();
      cv.attrs.reserve(total);
      // Blocks in order: block k is block k / decoders of decoder k % decoders.
      for (qsizetype k = 0; cv.attrs.size() < total; ++k) {
        QList<AttrMap>& from = parts[size_t(k % decoders)].attrs;
        const qsizetype at = (k / decoders) * kAttrBlock;
        const qsizetype n = std::min<qsizetype>(kAttrBlock, from.size() - at);
        for (qsizetype i = 0; i < n; ++i) cv.attrs.append(std::move(from[at + i]));
      }
      return;
    }
  }
  cv.fieldNames.clear();
  cv.attrs.clear();
  decodeAttributesDocument(text, size, cv);
}

}  // namespace

QString compactGeometryType(int kind) {
  if (kind == 0) return QStringLiteral("Point");
  if (kind == 1) return QStringLiteral("Polyline");
  return QStringLiteral("Polygon");
}

CompactVector copyCompactRecord(const MivoCompactVectorC& rec) {
  CompactVector cv = copyCompactRecordDeferringAttributes(rec, nullptr);
  if (rec.attrs_json) decodeAttributes(rec.attrs_json, cv);
  return cv;
}

void decodeCompactAttributes(const QByteArray& text, CompactVector& cv) {
  if (!text.isNull()) decodeAttributes(text.constData(), cv);
}

CompactVector copyCompactRecordDeferringAttributes(const MivoCompactVectorC& rec,
                                                   QByteArray* attrsText) {
  if (rec.feature_count > quint64(std::numeric_limits<int>::max()) ||
      rec.total_feature_count > quint64(std::numeric_limits<int>::max()) ||
      rec.ring_count > quint64(std::numeric_limits<quint32>::max()) ||
      rec.vertex_count > quint64(std::numeric_limits<quint32>::max()))
    inconsistent();
  CompactVector cv;
  cv.xy = copyArray<double>(rec.xy, 2 * rec.vertex_count);
  cv.ringCounts = copyArray<quint32>(rec.ring_counts, rec.ring_count);
  cv.ringHoles = copyArray<quint32>(rec.ring_holes, rec.ring_count);
  cv.featureRingOffsets = copyArray<quint32>(rec.feature_ring_offsets, rec.feature_count + 1);
  // The offsets must index the rings and the ring counts must add up to the vertices, or the
  // arrays cannot be walked safely.
  quint32 previous = 0;
  for (quint32 o : cv.featureRingOffsets) {
    if (o < previous) inconsistent();
    previous = o;
  }
  if (cv.featureRingOffsets.first() != 0 || cv.featureRingOffsets.last() != rec.ring_count)
    inconsistent();
  quint64 vertices = 0;
  for (quint32 c : cv.ringCounts) vertices += c;
  if (vertices != rec.vertex_count) inconsistent();
  // The four bounds doubles are read and not used.
  [[maybe_unused]] const double bounds[4] = {rec.bounds[0], rec.bounds[1], rec.bounds[2],
                                             rec.bounds[3]};
  if (attrsText) *attrsText = rec.attrs_json ? QByteArray(rec.attrs_json) : QByteArray();
  cv.srcFid = copyArray<qint64>(rec.src_fid, rec.feature_count);
  cv.featureCount = int(rec.feature_count);
  cv.totalFeatureCount = int(rec.total_feature_count);
  cv.truncated = rec.truncated != 0;
  cv.unreadableFeatureCount = qint64(
      std::min<quint64>(rec.unreadable_feature_count, quint64(std::numeric_limits<qint64>::max())));
  cv.geometryType = compactGeometryType(rec.geometry_kind);
  cv.epsg = rec.epsg;
  cv.geodesicAreaM2 = rec.geodesic_area_m2;
  cv.planarAreaM2 = rec.planar_area_m2;
  cv.sourceIsProjected = rec.source_is_projected != 0;
  cv.crsName = rec.crs_name ? QString::fromUtf8(rec.crs_name) : QString();
  cv.recommendedAreaMode = rec.recommended_area_mode;
  return cv;
}

CompactVector MivoNative::loadVectorCompact(const QString& path, int layerIndex, int targetEpsg,
                                            quint64 attrLimit) {
  QByteArray attrs;
  CompactVector cv =
      loadVectorCompactDeferringAttributes(*this, path, layerIndex, targetEpsg, attrLimit, &attrs);
  decodeCompactAttributes(attrs, cv);
  return cv;
}

CompactVector loadVectorCompactDeferringAttributes(MivoNative& native, const QString& path,
                                                   int layerIndex, int targetEpsg,
                                                   quint64 attrLimit, QByteArray* attrsText) {
  return loadVectorCompactInAssumedCrs(native, path, layerIndex, targetEpsg, attrLimit, attrsText,
                                       0);
}

CompactVector loadVectorCompactInAssumedCrs(MivoNative& native, const QString& path, int layerIndex,
                                            int targetEpsg, quint64 attrLimit,
                                            QByteArray* attrsText, int assumedSourceEpsg) {
  const MivoNative::Api& api = native.api();
  const QByteArray utf8 = path.toUtf8();
  mivo_detail::CBuffer<char> cPath(utf8.size() + 1);
  std::memcpy(cPath.get(), utf8.constData(), size_t(utf8.size()) + 1);
  MivoCompactVectorC* rec =
      api.mivo_load_vector_compact_ex(cPath.get(), int32_t(layerIndex), int32_t(targetEpsg), 0,
                                      quint64(std::max(0, assumedSourceEpsg)), attrLimit);
  if (!rec)
    throw MivoError(QStringLiteral("加载失败（mivo_load_vector_compact 返回 NULL）：") + path);
  // The record is freed after its last field is copied, and also when a copy step fails.
  struct Release {
    const MivoNative::Api& api;
    MivoCompactVectorC* r;
    ~Release() { api.mivo_compact_vector_free(r); }
  } release{api, rec};
  CompactVector cv = copyCompactRecordDeferringAttributes(*rec, attrsText);
  cv.featurePlanarAreaM2 = native._featurePlanarAreasForCompact(
      cv.xy, cv.ringCounts, cv.featureRingOffsets, cv.featureCount, cv.epsg, cv.sourceIsProjected,
      targetEpsg);
  return cv;
}

}  // namespace terrakit
