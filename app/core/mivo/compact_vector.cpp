/*
 * Turns the engine's compact vector record into a CompactVector that owns its data, and loads one
 * layer of a file that way. copyRecord checks the counts, takes in the arrays and verifies that
 * offsets, ring counts and vertex count agree before anything walks them. Attribute text is
 * decoded apart from that: AttrScanner cuts it into blocks, one AttrBlockSax per block fills its
 * own slice of the attribute list, and the document decoder takes over when this quick path gives
 * up. The file loader keeps the record until it returns, after the planar areas have been measured
 * from the copied arrays.
 */
#include "core/mivo/compact_vector.h"
#include "core/mivo/compact_vector_crs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bulk_arrays.h"
#include "core/mivo/mivo_native.h"
#include "core/page_handover.h"

namespace terrakit {

namespace {

[[noreturn]] void inconsistent() { throw MivoError(QStringLiteral("几何数组长度不一致")); }

template <typename Out, typename T>
QList<Out> copyArray(const T* data, quint64 count) {
  static_assert(sizeof(Out) == sizeof(T));
  if (count == 0) return {};
  // Dividing the limit, rather than multiplying the count, keeps the test itself from overflowing.
  // Once it has passed, the cast to qsizetype below loses nothing.
  if (!data || count > quint64(std::numeric_limits<qsizetype>::max() / qsizetype(sizeof(T))))
    inconsistent();
  return bulkCopy<Out>(data, qsizetype(count));
}

// The attribute text, {"field_names": [...], "attrs": [{...}, ...]}, is decoded without
// building a document first: one pass that follows only strings and nesting finds the entries
// of the attribute list, in blocks of kAttrBlock, and the blocks are decoded side by side, values
// going straight into the feature maps. Texts of another shape, and entries holding arrays or
// objects, are left to the document decoder.
constexpr qsizetype kAttrBlock = 4096;

// The pointers lead into the scanned text, so a layout can be used only as long as that text
// lives.
struct AttrLayout {
  const char* names = nullptr;  // the text of the field name list's value, when present
  const char* namesEnd = nullptr;
  // Block k's entries lie in [blockBegin[k], blockEnd[k]): the text between two separators.
  std::vector<const char*> blockBegin, blockEnd;
  qsizetype entries = 0;
};

// Checks just enough to cut the text: brackets are balanced without comparing their kinds, and the
// list's values are not validated, since the block parsers read them again. A false answer means
// only that the document decoder has to try.
class AttrScanner {
public:
  AttrScanner(const char* text, size_t size) : _p(text), _end(text + size) {}

  // Walks the members of the top-level object once. An empty object succeeds with an empty layout.
  // A second list or a second set of field names gives up, because the layout has room for one of
  // each.
  bool scan(AttrLayout& out) {
    skipSpace();
    if (!take('{')) return false;
    bool sawNames = false, sawList = false;
    skipSpace();
    if (peek() == '}') return finish(_p + 1);
    for (;;) {
      skipSpace();
      const char* keyBegin = _p;
      if (!skipString()) return false;
      // The key is compared as raw text between its quotes. keyBegin is on the opening quote and
      // _p just past the closing one, hence the 2: "attrs" spans 7 characters and gives a key of
      // 5.
      const std::string_view key(keyBegin + 1, size_t(_p - keyBegin - 2));
      skipSpace();
      if (!take(':')) return false;
      skipSpace();
      const char* value = _p;
      if (key == "attrs" && peek() == '[') {
        if (sawList) return false;
        sawList = true;
        if (!scanList(out)) return false;
      } else {
        if (!skipValue()) return false;
        if (key == "field_names") {
          if (sawNames) return false;
          sawNames = true;
          out.names = value;
          out.namesEnd = _p;
        } else if (!Json::accept(value, _p)) {
          return false;  // the document decoder reports it
        }
      }
      skipSpace();
      if (take(',')) continue;
      if (peek() == '}') return finish(_p + 1);
      return false;
    }
  }

private:
  // The NUL answered at the end matches none of the characters asked for, so take() and the
  // comparisons need no bounds check of their own.
  char peek() const { return _p < _end ? *_p : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++_p;
    return true;
  }
  void skipSpace() {
    while (_p < _end && (*_p == ' ' || *_p == '\n' || *_p == '\r' || *_p == '\t')) ++_p;
  }
  bool finish(const char* after) {
    _p = after;
    skipSpace();
    return _p == _end;
  }
  // A string from its opening quote; leaves _p after the closing one.
  bool skipString() {
    if (!take('"')) return false;
    while (_p < _end) {
      const char c = *_p++;
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string.
      if (c == '\\') {
        if (_p == _end) return false;
        ++_p;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  // Any value; nested ones by their brackets, scalars up to the next separator.
  bool skipValue() {
    const char c = peek();
    if (c == '"') return skipString();
    if (c == '{' || c == '[') {
      // Strings are stepped over whole, so brackets inside them do not count. For {"a":[1]} the
      // depth runs 1, 2, 1, 0, and the scan stops just after the last brace.
      int depth = 0;
      while (_p < _end) {
        const char d = *_p;
        if (d == '"') {
          if (!skipString()) return false;
          continue;
        }
        ++_p;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const char* begin = _p;
    while (_p < _end && *_p != ',' && *_p != ']' && *_p != '}' && *_p != ' ' && *_p != '\n' &&
           *_p != '\r' && *_p != '\t')
      ++_p;
    return _p > begin;
  }
  bool scanList(AttrLayout& out) {
    ++_p;  // '['
    skipSpace();
    if (take(']')) return true;
    out.blockBegin.push_back(_p);
    for (;;) {
      skipSpace();
      if (!skipValue()) return false;
      ++out.entries;
      skipSpace();
      if (peek() == ']') {
        out.blockEnd.push_back(_p++);
        return true;
      }
      if (peek() != ',') return false;
      // The comma after a full block belongs to neither side, so each block becomes an array once
      // brackets are put round it. A list of exactly 4096 entries meets its closing bracket first
      // and stays one block. A comma without an entry after it fails in skipValue, so no block is
      // left empty.
      if (out.entries % kAttrBlock == 0) {
        out.blockEnd.push_back(_p);
        out.blockBegin.push_back(_p + 1);
      }
      ++_p;
    }
  }

  const char* _p;
  const char* const _end;
};

// The entries of one block, read as the array "[" + block + "]", into out[0..].
class AttrBlockSax : public nlohmann::json_sax<Json> {
public:
  explicit AttrBlockSax(AttrMap* out) : _out(out) {}
  // Set when the parse is stopped at a nested value, so that the caller can tell this from
  // malformed text; both make the parse answer false.
  bool nested = false;
  qsizetype count = 0;

  // Scalars are stored as the same texts that mivoValueText gives, so both decoders agree on every
  // value.
  bool null() override { return value(QStringLiteral("null")); }
  bool boolean(bool v) override {
    return value(v ? QStringLiteral("true") : QStringLiteral("false"));
  }
  bool number_integer(number_integer_t v) override { return value(QString::number(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(QString::number(v)); }
  bool number_float(number_float_t v, const string_t&) override {
    return value(mivoValueText(Json(v)));
  }
  bool string(string_t& v) override {
    return value(QString::fromUtf8(v.data(), qsizetype(v.size())));
  }
  bool binary(binary_t&) override { return value(QStringLiteral("null")); }

  bool start_object(std::size_t) override {
    if (_depth != 1) return nest();
    _depth = 2;
    _entry = &_out[count++];
    return true;
  }
  bool end_object() override {
    _depth = 1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (_depth != 0) return nest();
    _depth = 1;
    return true;
  }
  bool end_array() override {
    _depth = 0;
    return true;
  }
  // Field names repeat from entry to entry: each is converted once per block, and later entries
  // share the same QString data.
  bool key(string_t& k) override {
    auto it = _keys.find(k);
    if (it == _keys.end())
      it = _keys.emplace(k, QString::fromUtf8(k.data(), qsizetype(k.size()))).first;
    _key = it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    _error = QString::fromUtf8(e.what());
    return false;
  }
  const QString& error() const { return _error; }

private:
  bool value(QString text) {
    if (_depth == 1) {
      ++count;  // an entry that is not an object has no attributes
    } else {
      _entry->insert(_key, std::move(text));
    }
    return true;
  }
  bool nest() {
    nested = true;
    return false;
  }

  AttrMap* const _out;
  AttrMap* _entry = nullptr;
  // 0 outside the array, 1 between entries, 2 inside one. An object is taken only at depth 1 and a
  // list only at depth 0; anywhere else they count as nested.
  int _depth = 0;
  QString _key;
  std::map<std::string, QString, std::less<>> _keys;
  QString _error;
};

// Decodes a text the scanner could lay out; false when an entry holds a nested value.
bool decodeAttributeBlocks(const AttrLayout& layout, CompactVector& cv) {
  if (layout.names) {
    Json names;
    try {
      names = Json::parse(layout.names, layout.namesEnd);
    } catch (const Json::exception& e) {
      throw MivoError(QStringLiteral("属性解析失败：") + QString::fromUtf8(e.what()));
    }
    if (names.is_array()) {
      cv.fieldNames.reserve(qsizetype(names.size()));
      for (const Json& n : names) cv.fieldNames << mivoValueText(n);
    }
  }
  // All maps exist and the data pointer is taken before the threads start, so each block writes to
  // its own slice while the list neither grows nor detaches.
  cv.attrs.resize(layout.entries);
  AttrMap* out = cv.attrs.data();
  const qsizetype blocks = qsizetype(layout.blockBegin.size());
  std::vector<std::unique_ptr<AttrBlockSax>> saxes(static_cast<size_t>(blocks));
  // Bytes rather than vector<bool>, whose elements share storage and could not be written by
  // several threads at once.
  std::vector<char> ok(static_cast<size_t>(blocks), 0);
  parallelRanges(blocks, 1, [&](qsizetype b, qsizetype e) {
    std::string text;
    for (qsizetype k = b; k < e; ++k) {
      const char* from = layout.blockBegin[size_t(k)];
      const char* to = layout.blockEnd[size_t(k)];
      text.assign(1, '[');
      text.append(from, size_t(to - from));
      text.push_back(']');
      auto& sax = saxes[size_t(k)];
      sax = std::make_unique<AttrBlockSax>(out + k * kAttrBlock);
      ok[size_t(k)] = Json::sax_parse(text, sax.get()) ? 1 : 0;
      // One nested value sends the whole text to the document decoder, so the rest of this range
      // is skipped and its parsers stay null.
      if (sax->nested) return;
    }
  });
  // Has to come before the loop below: a range that stopped early leaves null parsers behind, and
  // that loop dereferences each one.
  for (const auto& sax : saxes)
    if (sax && sax->nested) return false;
  for (qsizetype k = 0; k < blocks; ++k) {
    if (!ok[size_t(k)])
      throw MivoError(QStringLiteral("属性解析失败：") + saxes[size_t(k)]->error());
    // The last block may be short: of 10,000 entries the third block holds min(4096, 10000 - 8192)
    // = 1808. A count that differs from the scanner's means the two read the text differently, and
    // the document decoder settles it.
    const qsizetype expected = std::min<qsizetype>(kAttrBlock, layout.entries - k * kAttrBlock);
    if (saxes[size_t(k)]->count != expected) return false;
  }
  return true;
}

// Builds the whole document, then copies it over. Names or attributes that are missing or not a
// list are left empty rather than refused. An entry that is not an object gives an empty map,
// which keeps the entries after it at their positions.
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
  AttrLayout layout;
  if (AttrScanner(text, size).scan(layout) && decodeAttributeBlocks(layout, cv)) return;
  // The quick path may have filled names and some maps before giving up; the document decoder
  // appends, so what is there has to go first.
  cv.fieldNames.clear();
  cv.attrs.clear();
  decodeAttributesDocument(text, size, cv);
}

CompactVector copyRecord(const MivoCompactVectorC& rec, QByteArray* attrsText, bool takeXY) {
  // These limits make the casts to int below lossless, fit ring and vertex numbers into 32 bits,
  // and keep 2 * vertex_count and feature_count + 1 from overflowing.
  if (rec.feature_count > quint64(std::numeric_limits<int>::max()) ||
      rec.total_feature_count > quint64(std::numeric_limits<int>::max()) ||
      rec.ring_count > quint64(std::numeric_limits<quint32>::max()) ||
      rec.vertex_count > quint64(std::numeric_limits<quint32>::max()))
    inconsistent();
  CompactVector cv;
  // A record about to be freed gives up its vertex pages rather than have them copied.
  cv.xy = takeXY && rec.xy ? takeOrCopyArray<double>(rec.xy, qsizetype(2 * rec.vertex_count))
                           : copyArray<double>(rec.xy, 2 * rec.vertex_count);
  cv.ringCounts = copyArray<quint32>(rec.ring_counts, rec.ring_count);
  cv.ringHoles = copyArray<quint32>(rec.ring_holes, rec.ring_count);
  // One more offset than features: feature f owns the rings from offset f up to, but not
  // including, offset f + 1. The extra one also makes first() and last() valid for a layer without
  // features.
  cv.featureRingOffsets = copyArray<quint32>(rec.feature_ring_offsets, rec.feature_count + 1);
  // The offsets must index the rings and the ring counts must add up to the vertices, or the
  // arrays cannot be walked safely.
  quint32 previous = 0;
  // Offsets may repeat, for a feature without rings, but not fall: with five rings 0, 2, 2, 5
  // passes and 0, 3, 2, 5 does not.
  for (quint32 o : cv.featureRingOffsets) {
    if (o < previous) inconsistent();
    previous = o;
  }
  if (cv.featureRingOffsets.first() != 0 || cv.featureRingOffsets.last() != rec.ring_count)
    inconsistent();
  // Summed in 64 bits, since a 32-bit sum could wrap round and match the vertex count by accident.
  quint64 vertices = 0;
  for (quint32 c : cv.ringCounts) vertices += c;
  if (vertices != rec.vertex_count) inconsistent();
  // The four bounds doubles are read and not used.
  [[maybe_unused]] const double bounds[4] = {rec.bounds[0], rec.bounds[1], rec.bounds[2],
                                             rec.bounds[3]};
  // A record without attribute text gives a null array, one with empty text an array that is empty
  // but not null; decodeCompactAttributes tells the two apart.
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

CompactVector takeCompactRecord(MivoCompactVectorC& rec) {
  CompactVector cv = copyRecord(rec, nullptr, /*takeXY=*/true);
  if (rec.attrs_json) decodeAttributes(rec.attrs_json, cv);
  return cv;
}

// Null text means there was none, and cv stays as it is. Text that is empty but not null is
// decoded, and fails as malformed JSON.
void decodeCompactAttributes(const QByteArray& text, CompactVector& cv) {
  if (!text.isNull()) decodeAttributes(text.constData(), cv);
}

CompactVector copyCompactRecordDeferringAttributes(const MivoCompactVectorC& rec,
                                                   QByteArray* attrsText) {
  return copyRecord(rec, attrsText, /*takeXY=*/false);
}

CompactVector MivoNative::loadVectorCompact(const QString& path, int layerIndex, int targetEpsg,
                                            quint64 attrLimit) {
  return loadVectorCompactDeferringAttributes(*this, path, layerIndex, targetEpsg, attrLimit,
                                              nullptr);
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
  // A negative assumed EPSG is passed on as 0, which means none is assumed.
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
  CompactVector cv = copyRecord(*rec, attrsText, /*takeXY=*/true);
  // Without a caller to decode the attribute text later, it is decoded from the record itself
  // rather than from a copy.
  if (!attrsText && rec->attrs_json) decodeAttributes(rec->attrs_json, cv);
  // Measured from cv's arrays, because the record's vertices may have been handed over by now. The
  // list stays empty unless the source is projected and the target is 4326.
  cv.featurePlanarAreaM2 = native._featurePlanarAreasForCompact(
      cv.xy, cv.ringCounts, cv.featureRingOffsets, cv.featureCount, cv.epsg, cv.sourceIsProjected,
      targetEpsg);
  return cv;
}

}  // namespace terrakit
