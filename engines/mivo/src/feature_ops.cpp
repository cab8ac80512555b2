// Operations on GeoJSON feature collections: clip, erase, split and merge by polygons, splitting
// a polygon along a line, and the polygon outlines of a vector file.
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cancel.h"
#include "compact_record.h"
#include "engine.h"
#include "geometry.h"
#include "geos_util.h"
#include "large_buffer.h"
#include "mivo.h"
#include "polygon_scan.h"
#include "progress.h"
#include "source_open.h"
#include "tile_union.h"
#include "topology_layer.h"

namespace mivo {
namespace {

using Json = nlohmann::ordered_json;

// The features of a FeatureCollection (a lone Feature counts as a collection of one), the
// whole text parsed in one go.
std::vector<Json> readFeaturesWhole(const char* text) {
  Json doc = Json::parse(text);
  if (!doc.is_object()) throw std::invalid_argument("not an object");
  const auto type = doc.value("type", std::string());
  if (type == "Feature") return {std::move(doc)};
  if (type != "FeatureCollection") throw std::invalid_argument("not a feature collection");
  auto it = doc.find("features");
  if (it == doc.end() || !it->is_array()) throw std::invalid_argument("no features");
  std::vector<Json> out;
  out.reserve(it->size());
  for (auto& f : *it) {
    if (!f.is_object()) throw std::invalid_argument("feature is not an object");
    out.push_back(std::move(f));
  }
  return out;
}

// --- the text of a collection cut into its features, so that they parse on several threads ---

constexpr size_t kNone = std::string_view::npos;

size_t skipSpace(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// The first position from i on that holds one of the bytes `match` picks, or t.size(). Sixteen
// bytes at a time where the processor allows: layer texts run to hundreds of megabytes, mostly
// digits between the few bytes that matter here.
template <typename Match, typename MatchBlock>
size_t findFirst(std::string_view t, size_t i, Match match, MatchBlock block) {
#ifdef __SSE2__
  while (i + 16 <= t.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + i));
    const int hits = _mm_movemask_epi8(block(v));
    if (hits) return i + size_t(__builtin_ctz(unsigned(hits)));
    i += 16;
  }
#else
  (void)block;
#endif
  while (i < t.size() && !match(t[i])) ++i;
  return i;
}

#ifdef __SSE2__
using Block = __m128i;
#else
using Block = int;
#endif

// The next quote or backslash.
size_t nextQuoteOrEscape(std::string_view t, size_t i) {
  return findFirst(
      t, i, [](char c) { return c == '"' || c == '\\'; },
      [](Block v) {
#ifdef __SSE2__
        return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                            _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
#else
        return v;
#endif
      });
}

// The next quote, brace or bracket. ORing 0x20 turns '[' into '{' and ']' into '}' and no
// other byte into either.
size_t nextStructural(std::string_view t, size_t i) {
  return findFirst(
      t, i,
      [](char c) {
        const char folded = char(c | 0x20);
        return c == '"' || folded == '{' || folded == '}';
      },
      [](Block v) {
#ifdef __SSE2__
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                            _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                         _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))));
#else
        return v;
#endif
      });
}

// The end of the string that starts at t[i] == '"', or kNone.
size_t skipString(std::string_view t, size_t i) {
  for (i = nextQuoteOrEscape(t, i + 1); i < t.size(); i = nextQuoteOrEscape(t, i)) {
    if (t[i] == '"') return i + 1;
    i += 2;  // the backslash and the character it escapes
  }
  return kNone;
}

// The end of the value that starts at t[i], or kNone. Only finds the end: the parser checks it.
size_t skipValue(std::string_view t, size_t i) {
  if (i >= t.size()) return kNone;
  if (t[i] == '"') return skipString(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (i = nextStructural(t, i); i < t.size(); i = nextStructural(t, i)) {
      const char c = t[i];
      if (c == '"') {
        i = skipString(t, i);
        if (i == kNone) return kNone;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (--depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return kNone;
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

// The collection without its features, and the text of each feature.
struct CutCollection {
  std::string rest;
  std::vector<std::string_view> features;
};

// Null when the text is not an object with a plain "features" array (it is then parsed whole).
std::unique_ptr<CutCollection> cutCollection(std::string_view t) {
  size_t i = skipSpace(t, 0);
  if (i >= t.size() || t[i] != '{') return nullptr;
  size_t arrayBegin = kNone, arrayEnd = kNone;
  auto cut = std::make_unique<CutCollection>();
  i = skipSpace(t, i + 1);
  if (i < t.size() && t[i] != '}') {
    for (;;) {
      if (i >= t.size() || t[i] != '"') return nullptr;
      const size_t keyEnd = skipString(t, i);
      if (keyEnd == kNone) return nullptr;
      const std::string_view key = t.substr(i + 1, keyEnd - i - 2);
      i = skipSpace(t, keyEnd);
      if (i >= t.size() || t[i] != ':') return nullptr;
      i = skipSpace(t, i + 1);
      size_t valueEnd = kNone;
      if (key == "features") {
        // The features are found on the one way through the list (the text is layer-sized).
        if (i >= t.size() || t[i] != '[') return nullptr;
        cut->features.clear();
        size_t j = skipSpace(t, i + 1);
        if (j < t.size() && t[j] == ']') {
          valueEnd = j + 1;
        } else {
          for (;;) {
            const size_t end = skipValue(t, j);
            if (end == kNone) return nullptr;
            cut->features.push_back(t.substr(j, end - j));
            j = skipSpace(t, end);
            if (j < t.size() && t[j] == ',') {
              j = skipSpace(t, j + 1);
              continue;
            }
            if (j >= t.size() || t[j] != ']') return nullptr;
            valueEnd = j + 1;
            break;
          }
        }
        arrayBegin = i;
        arrayEnd = valueEnd;
      } else {
        valueEnd = skipValue(t, i);
        if (valueEnd == kNone) return nullptr;
      }
      i = skipSpace(t, valueEnd);
      if (i < t.size() && t[i] == ',') {
        i = skipSpace(t, i + 1);
        continue;
      }
      break;
    }
  }
  if (arrayBegin == kNone) return nullptr;
  cut->rest.reserve(t.size() - (arrayEnd - arrayBegin) + 2);
  cut->rest.append(t.substr(0, arrayBegin)).append("[]").append(t.substr(arrayEnd));
  return cut;
}

// The features of a FeatureCollection (a lone Feature counts as a collection of one). The
// features of a collection are parsed one at a time when asked for, so that workers share the
// parsing and only the features being worked on are held parsed; the text, which stays the
// caller's, is valid exactly when the collection without them and each of them are.
class FeatureTexts {
public:
  // `plainOnly`: only a FeatureCollection with a plain "features" list is taken; anything else
  // leaves the features empty and `plain()` false.
  explicit FeatureTexts(const char* text, bool plainOnly = false) {
    if (!text) throw std::invalid_argument("no collection");
    _cut = cutCollection(text);
    if (_cut) {
      // Each feature sits two levels down; its own nesting is checked as it is parsed.
      if (!nestingWithin(_cut->rest)) throw std::invalid_argument("nested too deep");
      const Json rest = Json::parse(_cut->rest);
      if (!rest.is_object() || rest.value("type", std::string()) != "FeatureCollection")
        _cut.reset();
    }
    if (!_cut && !plainOnly) {
      if (!nestingWithin(text)) throw std::invalid_argument("nested too deep");
      _whole = readFeaturesWhole(text);
    }
  }
  bool plain() const { return _cut != nullptr; }
  size_t size() const { return _cut ? _cut->features.size() : _whole.size(); }
  // The text of feature i of a plain collection, its nesting checked as `at` checks it.
  std::string_view checkedText(size_t i) const {
    if (!nestingWithin(_cut->features[i], kMaxTextNesting - 2))
      throw std::invalid_argument("nested too deep");
    return _cut->features[i];
  }
  // The same text, unchecked.
  std::string_view text(size_t i) const { return _cut->features[i]; }
  Json at(size_t i) const {
    if (!_cut) return _whole[i];
    Json f = Json::parse(checkedText(i));
    if (!f.is_object()) throw std::invalid_argument("feature is not an object");
    return f;
  }

private:
  std::unique_ptr<CutCollection> _cut;
  std::vector<Json> _whole;
};

// All features parsed, on worker threads.
std::vector<Json> readFeatures(const char* text) {
  const FeatureTexts texts(text);
  std::vector<Json> out(texts.size());
  topo::parallelChunks(out.size(), 256, [&](size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) out[k] = texts.at(k);
  });
  return out;
}

bool hasGeometry(const Json& feature) {
  auto it = feature.find("geometry");
  return it != feature.end() && !it->is_null();
}

// The feature's geometry, or null when it has none; unreadable geometry fails the operation
// instead of silently dropping the feature.
// A ring of two-number positions, at least four and closed; null for anything else.
GEOSGeometry* directRing(const Json& ring) {
  if (!ring.is_array() || ring.size() < 4) return nullptr;
  std::vector<double> xy;
  xy.reserve(ring.size() * 2);
  for (const auto& p : ring) {
    if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number()) return nullptr;
    const double x = p[0].get<double>(), y = p[1].get<double>();
    if (!inCoordinateRange(x) || !inCoordinateRange(y)) return nullptr;
    xy.push_back(x);
    xy.push_back(y);
  }
  if (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1]) return nullptr;
  GEOSContextHandle_t h = geosContext();
  GEOSCoordSequence* seq =
      GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), ring.size(), /*hasZ=*/0, /*hasM=*/0);
  return seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr;
}

GeomPtr directPolygon(const Json& rings) {
  if (!rings.is_array() || rings.empty()) return nullptr;
  std::vector<GeomPtr> made;
  for (const auto& r : rings) {
    GeomPtr ring = own(directRing(r));
    if (!ring) return nullptr;
    made.push_back(std::move(ring));
  }
  std::vector<GEOSGeometry*> holes;
  for (size_t k = 1; k < made.size(); ++k) holes.push_back(made[k].release());
  return own(GEOSGeom_createPolygon_r(geosContext(), made[0].release(), holes.data(),
                                      unsigned(holes.size())));
}

// Polygons and multipolygons of plain closed rings of x, y positions are built straight from
// the parsed numbers (the very same coordinates the GeoJSON reader would give); null for
// anything else, which goes through the reader.
GeomPtr directPolygonal(const Json& geometry) {
  if (!geometry.is_object()) return nullptr;
  const auto type = geometry.find("type");
  const auto coords = geometry.find("coordinates");
  if (type == geometry.end() || coords == geometry.end() || !type->is_string()) return nullptr;
  if (*type == "Polygon") return directPolygon(*coords);
  if (*type != "MultiPolygon" || !coords->is_array() || coords->empty()) return nullptr;
  std::vector<GeomPtr> polys;
  for (const auto& p : *coords) {
    GeomPtr poly = directPolygon(p);
    if (!poly) return nullptr;
    polys.push_back(std::move(poly));
  }
  return collect(GEOS_MULTIPOLYGON, std::move(polys));
}

// A geometry with a position that is not two or three finite numbers within the engine's range
// (see positionsWorkable): it fails every operation, which never leaves such a feature out.
struct UnworkablePositions : std::invalid_argument {
  UnworkablePositions() : std::invalid_argument("position out of range or malformed") {}
};

GeomPtr featureGeometry(const Json& feature) {
  if (!hasGeometry(feature)) return nullptr;
  if (GeomPtr direct = directPolygonal(feature["geometry"])) return direct;
  if (!positionsWorkable(feature["geometry"])) throw UnworkablePositions();
  GeomPtr g = readGeoJsonValue(feature["geometry"]);
  if (!g) throw std::invalid_argument("unreadable geometry");
  return g;
}

Json geometryJson(const GEOSGeometry* g) { return Json::parse(writeGeoJson(g)); }

// A multi-geometry of one part is handed back as that part.
GeomPtr simplest(GeomPtr g) {
  GEOSContextHandle_t h = geosContext();
  if (g && GEOSGeomTypeId_r(h, g.get()) >= GEOS_MULTIPOINT &&
      GEOSGetNumGeometries_r(h, g.get()) == 1)
    return clone(GEOSGetGeometryN_r(h, g.get(), 0));
  return g;
}

Json withGeometry(const Json& feature, const GEOSGeometry* g) {
  Json out = feature;
  out["geometry"] = geometryJson(g);
  out.erase("bbox");  // it described the old geometry
  return out;
}

Json newFeature(const GEOSGeometry* g) {
  return Json{{"type", "Feature"}, {"properties", Json::object()}, {"geometry", geometryJson(g)}};
}

std::string featureText(const Json& feature) {
  return feature.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A collection of the given feature texts, empty ones left out: the same text as writing the
// collection in one go. The texts are copied into place and released on worker threads: on
// layer-sized results the copy is as much work as anything else.
char* joinedResult(std::vector<std::string>& texts) {
  static constexpr std::string_view head = R"({"type":"FeatureCollection","features":[)";
  static constexpr std::string_view tail = "]}";
  std::vector<size_t> at(texts.size() + 1);
  size_t size = head.size();
  bool first = true;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i].empty()) {
      if (!first) ++size;  // the comma before it
      first = false;
    }
    at[i] = size;
    size += texts[i].size();
  }
  at[texts.size()] = size;
  auto* out = static_cast<char*>(std::malloc(size + tail.size() + 1));
  if (!out) throw std::bad_alloc();
  std::copy(head.begin(), head.end(), out);
  topo::parallelChunks(texts.size(), 1024, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (texts[i].empty()) continue;
      if (at[i] > head.size()) out[at[i] - 1] = ',';
      std::copy(texts[i].begin(), texts[i].end(), out + at[i]);
      std::string().swap(texts[i]);
    }
  });
  char* rest = std::copy(tail.begin(), tail.end(), out + size);
  *rest = '\0';
  return out;
}

// The features are written on worker threads and joined.
char* collectionResult(Json features) {
  std::vector<std::string> texts(features.size());
  topo::parallelChunks(texts.size(), 256, [&](size_t, size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) texts[k] = featureText(features[k]);
  });
  return joinedResult(texts);
}

int dimensionOf(const GEOSGeometry* g) { return GEOSGeom_getDimensions_r(geosContext(), g); }

// The geometries of the features, read on worker threads; null where a feature has none.
std::vector<GeomPtr> featureGeometries(const FeatureTexts& features) {
  std::vector<GeomPtr> out(features.size());
  topo::parallelChunks(features.size(), 256, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) out[i] = featureGeometry(features.at(i));
  });
  return out;
}

// Every polygon of the features as its own part, in feature order.
std::vector<GeomPtr> polygonsOf(const FeatureTexts& features) {
  std::vector<GeomPtr> polys;
  for (auto& g : featureGeometries(features)) {
    if (!g) continue;
    if (GeomPtr p = polygonalPart(g.get()))
      for (auto& part : parts(p.get())) polys.push_back(std::move(part));
  }
  return polys;
}

// The union of polygons (taken over); null when there are none.
GeomPtr unionOf(std::vector<GeomPtr> polys) {
  if (polys.empty()) return nullptr;
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(polys));
  if (!all) throw std::runtime_error("collect failed");
  GeomPtr merged = robustUnion(all.get());
  if (!merged) throw std::runtime_error("union failed");
  return merged;
}

// The mask polygons indexed by extent. Built on the calling thread; afterwards any number of
// threads may ask for the mask near a target, each getting its own copies to work with.
class MaskIndex {
public:
  explicit MaskIndex(std::vector<GeomPtr> polys) : _polys(std::move(polys)) {
    GEOSContextHandle_t h = geosContext();
    _tree = GEOSSTRtree_create_r(h, 10);
    if (!_tree) throw std::runtime_error("index failed");
    // Inserting computes each polygon's extent here, so that later readers only read.
    for (size_t i = 0; i < _polys.size(); ++i)
      GEOSSTRtree_insert_r(h, _tree, _polys[i].get(), reinterpret_cast<void*>(i));
    // The tree is packed on its first query; do that before the workers share it.
    if (!_polys.empty()) (void)hits(_polys.front().get());
  }
  ~MaskIndex() {
    if (_tree) GEOSSTRtree_destroy_r(geosContext(), _tree);
  }
  MaskIndex(const MaskIndex&) = delete;
  MaskIndex& operator=(const MaskIndex&) = delete;

  // The union of the mask polygons whose extent meets the target's: within the target's extent
  // it is the whole mask. Null when none is near.
  GeomPtr near(const GEOSGeometry* target) const {
    std::vector<GeomPtr> copies;
    for (size_t i : hits(target)) copies.push_back(clone(_polys[i].get()));
    return unionOf(std::move(copies));
  }

private:
  std::vector<size_t> hits(const GEOSGeometry* target) const {
    std::vector<size_t> ids;
    if (_polys.empty()) return ids;
    GEOSContextHandle_t h = geosContext();
    GeomPtr envelope = own(GEOSEnvelope_r(h, target));
    if (!envelope) throw std::runtime_error("envelope failed");
    GEOSSTRtree_query_r(
        h, _tree, envelope.get(),
        [](void* item, void* userdata) {
          static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
        },
        &ids);
    // The same union whatever order the tree gives.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<GeomPtr> _polys;
  GEOSSTRtree* _tree = nullptr;
};

// Keeps each target feature's properties: the overlay of its geometry with the mask, kept only
// in the target's own dimension. Each target meets only the mask polygons near it; targets are
// worked on in parallel and come out in their input order.
enum class Mask { Clip, Erase };

// What a target's geometry becomes under the mask: kept as it is, dropped, or replaced.
struct MaskOutcome {
  enum Kind { kKeep, kDrop, kReplace };
  Kind kind = kDrop;
  GeomPtr geometry;  // kReplace only
};

MaskOutcome maskOutcome(const GEOSGeometry* g, const MaskIndex& mask, Mask mode) {
  GEOSContextHandle_t h = geosContext();
  const bool erase = mode == Mask::Erase;
  const auto keepIf = [](bool keep) {
    return MaskOutcome{keep ? MaskOutcome::kKeep : MaskOutcome::kDrop, nullptr};
  };
  const auto replaced = [](GeomPtr r) {
    return r ? MaskOutcome{MaskOutcome::kReplace, std::move(r)}
             : MaskOutcome{MaskOutcome::kDrop, nullptr};
  };
  const GeomPtr near = mask.near(g);
  PreparedPtr prepared(near ? GEOSPrepare_r(h, near.get()) : nullptr);
  if (near && !prepared) throw std::runtime_error("prepare failed");
  const bool touches = prepared && GEOSPreparedIntersects_r(h, prepared.get(), g) == 1;
  if (!touches) return keepIf(erase);
  // Fully covered targets keep their exact vertices.
  if (GEOSPreparedCovers_r(h, prepared.get(), g) == 1) return keepIf(!erase);
  const auto plain = [&] {
    GeomPtr r =
        own(erase ? GEOSDifference_r(h, g, near.get()) : GEOSIntersection_r(h, g, near.get()));
    if (!r) throw std::runtime_error("overlay failed");
    return r;
  };
  if (dimensionOf(g) != 2)
    return replaced(simplest(partsOfDimension(plain().get(), dimensionOf(g))));
  // Polygons overlay on the fine grid: where the mask runs along the outline within rounding
  // (a cut drawn onto a neighbour's edge) the plain overlay leaves hair-thin gaps, holes or
  // crossings, the grid one closes them and gives the vertices back exactly.
  GeomPtr r =
      overlayOnGrid(g, near.get(), erase ? GridOverlay::difference : GridOverlay::intersection);
  if (!r) r = plain();
  // A polygon the mask only runs along is not touched: what it would lose or keep is rounding,
  // and its vertices stay its own. Slivers of that kind are never handed back as pieces either.
  double area = 0, left = 0;
  GEOSArea_r(h, g, &area);
  GeomPtr kept = polygonsAbove(r.get(), negligibleAreaFor(area));
  if (kept) GEOSArea_r(h, kept.get(), &left);
  const double overlap = erase ? area - left : left;
  if (overlap <= negligibleAreaFor(area)) return keepIf(erase);
  return replaced(simplest(std::move(kept)));
}

// The text of what a target becomes: itself, a changed copy, or nothing (empty).
std::string overlaid(const Json& f, const MaskIndex& mask, Mask mode) {
  GeomPtr g = featureGeometry(f);
  // Nothing to clip; erasing leaves an attribute-only feature as it is.
  if (!g) return mode == Mask::Erase ? featureText(f) : std::string();
  const MaskOutcome o = maskOutcome(g.get(), mask, mode);
  if (o.kind == MaskOutcome::kKeep) return featureText(f);
  if (o.kind == MaskOutcome::kDrop) return std::string();
  return featureText(withGeometry(f, o.geometry.get()));
}

char* overlayByMask(const char* targetFc, const char* maskFc, Mask mode) {
  const FeatureTexts targets(targetFc);
  const MaskIndex mask(polygonsOf(FeatureTexts(maskFc)));
  std::vector<std::string> result(targets.size());
  topo::parallelChunks(targets.size(), 16, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) result[i] = overlaid(targets.at(i), mask, mode);
  });
  return joinedResult(result);
}

// Pieces of a line cut where it crosses or runs along the cut lines.
std::vector<GeomPtr> splitLineByLines(const GEOSGeometry* line, const GEOSGeometry* cuts) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> pieces;
  GeomPtr outside = own(GEOSDifference_r(h, line, cuts));
  GeomPtr along = own(GEOSIntersection_r(h, line, cuts));
  if (!outside || !along) throw std::runtime_error("line split failed");
  for (const GeomPtr* part : {&outside, &along}) {
    if (GeomPtr lines = partsOfDimension(part->get(), 1))
      for (auto& p : parts(lines.get())) pieces.push_back(std::move(p));
  }
  return pieces;
}

// The outlines of the splitter polygons, one line per ring, indexed by extent so that each
// target is cut only by the lines near it.
class CutLines {
public:
  explicit CutLines(const std::vector<Json>& splitters) {
    GEOSContextHandle_t h = geosContext();
    for (const auto& f : splitters) {
      GeomPtr g = featureGeometry(f);
      if (!g) continue;
      GeomPtr polys = polygonalPart(g.get());
      if (!polys) continue;
      GeomPtr lines = linework(polys.get());
      if (!lines) continue;
      for (auto& line : parts(lines.get())) _lines.push_back(std::move(line));
    }
    _tree = GEOSSTRtree_create_r(h, 10);
    if (!_tree) throw std::runtime_error("index failed");
    // Inserting computes each line's extent here, and the first query packs the tree, so that
    // the workers sharing it afterwards only read.
    for (size_t i = 0; i < _lines.size(); ++i)
      GEOSSTRtree_insert_r(h, _tree, _lines[i].get(), reinterpret_cast<void*>(i));
    if (!_lines.empty()) (void)near(_lines.front().get());
  }
  ~CutLines() {
    if (_tree) GEOSSTRtree_destroy_r(geosContext(), _tree);
  }
  CutLines(const CutLines&) = delete;
  CutLines& operator=(const CutLines&) = delete;

  // The lines whose extent meets the target's, as one MultiLineString; null when none.
  GeomPtr near(const GEOSGeometry* target) const {
    if (_lines.empty()) return nullptr;
    GEOSContextHandle_t h = geosContext();
    GeomPtr envelope = own(GEOSEnvelope_r(h, target));
    if (!envelope) throw std::runtime_error("envelope failed");
    std::vector<size_t> hits;
    GEOSSTRtree_query_r(
        h, _tree, envelope.get(),
        [](void* item, void* userdata) {
          static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
        },
        &hits);
    if (hits.empty()) return nullptr;
    std::sort(hits.begin(), hits.end());
    std::vector<GeomPtr> lines;
    for (size_t i : hits) lines.push_back(clone(_lines[i].get()));
    return collect(GEOS_MULTILINESTRING, std::move(lines));
  }

private:
  std::vector<GeomPtr> _lines;
  GEOSSTRtree* _tree = nullptr;
};

// Targets are cut on worker threads; the pieces come out in input order.
char* splitByPolygons(const char* targetFc, const char* splitterFc) {
  const std::vector<Json> targets = readFeatures(targetFc);
  const CutLines cutLines(readFeatures(splitterFc));
  // The pieces of each target; none when it stays whole.
  std::vector<std::vector<Json>> pieceLists(targets.size());
  topo::parallelChunks(targets.size(), 16, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t h = geosContext();
    for (size_t i = begin; i < end; ++i) {
      const Json& f = targets[i];
      GeomPtr g = featureGeometry(f);
      GeomPtr cuts = g ? cutLines.near(g.get()) : nullptr;
      if (!cuts || GEOSIntersects_r(h, g.get(), cuts.get()) != 1) continue;
      std::vector<GeomPtr> pieces;
      const int dim = dimensionOf(g.get());
      if (dim == 2) {
        GeomPtr polys = polygonalPart(g.get());
        if (polys) pieces = splitPolygonByLines(polys.get(), cuts.get());
      } else if (dim == 1) {
        pieces = splitLineByLines(g.get(), cuts.get());
      }
      if (pieces.size() < 2) continue;
      for (const auto& p : pieces) pieceLists[i].push_back(withGeometry(f, p.get()));
    }
  });
  Json out = Json::array();
  for (size_t i = 0; i < targets.size(); ++i) {
    if (pieceLists[i].empty()) {
      out.push_back(targets[i]);
      continue;
    }
    for (auto& p : pieceLists[i]) out.push_back(std::move(p));
  }
  return collectionResult(std::move(out));
}

using Extent = GeosExtent;

bool meets(const Extent& a, const Extent& b) {
  return !(b.minX > a.maxX || b.maxX < a.minX || b.minY > a.maxY || b.maxY < a.minY);
}

GeomPtr ringCopy(const GEOSGeometry* ring) {
  GEOSContextHandle_t h = geosContext();
  GEOSCoordSequence* seq = GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, ring));
  return seq ? own(GEOSGeom_createLinearRing_r(h, seq)) : nullptr;
}

GeomPtr polygonOf(const GEOSGeometry* shell, std::vector<GeomPtr> holes) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr outer = ringCopy(shell);
  if (!outer) throw std::runtime_error("ring failed");
  std::vector<GEOSGeometry*> inner;
  for (auto& r : holes) inner.push_back(r.release());
  GEOSGeometry* p =
      GEOSGeom_createPolygon_r(h, outer.release(), inner.data(), unsigned(inner.size()));
  if (!p) throw std::runtime_error("polygon failed");
  return own(p);
}

// Puts each hole of `apart` back into the piece of `pieces` that covers it: the candidates are
// found through an index of the pieces' extents, and where more than one extent holds the hole,
// each is tested prepared (its segments and point locator indexed once). Each hole lay inside
// the polygon it came from and nothing else reached it, so exactly one piece covers it.
void putHolesBack(std::vector<GeomPtr>& pieces, std::vector<GeomPtr> apart) {
  if (apart.empty()) return;
  GEOSContextHandle_t h = geosContext();
  ExtentTree tree;
  std::vector<Extent> pieceBox;
  for (size_t i = 0; i < pieces.size(); ++i) {
    pieceBox.push_back(extentOf(pieces[i].get()));
    tree.insert(pieces[i].get(), i);
  }
  std::vector<std::vector<GeomPtr>> extraHoles(pieces.size());
  std::vector<PreparedPtr> prepared(pieces.size());
  std::vector<size_t> candidates;
  for (auto& hole : apart) {
    throwIfCancelled();
    const Extent e = extentOf(hole.get());
    candidates.clear();
    for (const size_t i : tree.hits(hole.get()))
      if (pieceBox[i].minX <= e.minX && pieceBox[i].maxX >= e.maxX && pieceBox[i].minY <= e.minY &&
          pieceBox[i].maxY >= e.maxY)
        candidates.push_back(i);
    size_t owner = candidates.size() == 1 ? candidates[0] : pieces.size();
    for (size_t c = 0; c < candidates.size() && owner == pieces.size(); ++c) {
      const size_t i = candidates[c];
      if (!prepared[i]) {
        prepared[i].reset(GEOSPrepare_r(h, pieces[i].get()));
        if (!prepared[i]) throw std::runtime_error("prepare failed");
      }
      if (GEOSPreparedCovers_r(h, prepared[i].get(), hole.get()) == 1) owner = i;
    }
    if (owner == pieces.size()) throw std::runtime_error("hole without a polygon");
    extraHoles[owner].push_back(std::move(hole));
  }
  prepared.clear();
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (extraHoles[i].empty()) continue;
    std::vector<GeomPtr> holes;
    const int n = GEOSGetNumInteriorRings_r(h, pieces[i].get());
    for (int k = 0; k < n; ++k)
      holes.push_back(ringCopy(GEOSGetInteriorRingN_r(h, pieces[i].get(), k)));
    for (auto& r : extraHoles[i]) holes.push_back(std::move(r));
    pieces[i] = polygonOf(GEOSGetExteriorRing_r(h, pieces[i].get()), std::move(holes));
  }
}

// The non-empty polygons of `g` in the order polygonalPart takes them, not copied.
void polygonsIn(const GEOSGeometry* g, std::vector<const GEOSGeometry*>& out) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type >= GEOS_MULTIPOINT) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) polygonsIn(GEOSGetGeometryN_r(h, g, i), out);
    return;
  }
  if (type == GEOS_POLYGON && GEOSisEmpty_r(h, g) != 1) out.push_back(g);
}

// The polygon parts of a geometry (taken over); none for null. Each part is copied once (a
// lone polygon not at all): the union of a layer's large parts is as large as the layer.
std::vector<GeomPtr> polygonPieces(GeomPtr g) {
  if (!g) return {};
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> out;
  if (GEOSGeomTypeId_r(h, g.get()) == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g.get()) != 1) out.push_back(std::move(g));
    return out;
  }
  std::vector<const GEOSGeometry*> polygons;
  polygonsIn(g.get(), polygons);
  for (const GEOSGeometry* p : polygons) {
    GeomPtr copy = clone(p);
    if (!copy) throw std::runtime_error("clone failed");
    out.push_back(std::move(copy));
  }
  return out;
}

// Polygons as one geometry: null, the polygon itself or a MultiPolygon (taken over).
GeomPtr gathered(std::vector<GeomPtr> polys) {
  if (polys.empty()) return nullptr;
  if (polys.size() == 1) return std::move(polys[0]);
  GeomPtr out = collect(GEOS_MULTIPOLYGON, std::move(polys));
  if (!out) throw std::runtime_error("collect failed");
  return out;
}

// Whether polygon `self` of `near` leaves the area of its hole `ring` (of extent `e`) alone in a
// union: no other polygon meets it. The rings of the polygons are indexed by extent, so only the
// outlines near the hole are tested, each prepared once (its segments indexed); where no outline
// meets the hole's, another polygon meets it only from inside the hole (its vertex in the hole's
// area) or around it (the hole's vertex in that polygon, through its indexed locator).
class HoleReach {
public:
  explicit HoleReach(const std::vector<GEOSGeometry*>& near) : _near(near) {
    GEOSContextHandle_t h = geosContext();
    for (size_t i = 0; i < near.size(); ++i) {
      _box.push_back(extentOf(near[i]));
      _pieces.insert(near[i], i);
      const auto add = [&](const GEOSGeometry* ring) {
        _ringTree.insert(ring, _rings.size());
        _rings.push_back({ring, i});
      };
      add(GEOSGetExteriorRing_r(h, near[i]));
      const int holes = GEOSGetNumInteriorRings_r(h, near[i]);
      for (int k = 0; k < holes; ++k) add(GEOSGetInteriorRingN_r(h, near[i], k));
    }
    _ringPrepared.resize(_rings.size());
    _piecePrepared.resize(near.size());
  }

  bool reached(size_t self, const GEOSGeometry* ring, const Extent& e) {
    GEOSContextHandle_t h = geosContext();
    for (const size_t r : _ringTree.hits(ring)) {
      if (_rings[r].piece == self) continue;
      if (!_ringPrepared[r]) {
        _ringPrepared[r].reset(GEOSPrepare_r(h, _rings[r].ring));
        if (!_ringPrepared[r]) throw std::runtime_error("prepare failed");
      }
      const char meets = GEOSPreparedIntersects_r(h, _ringPrepared[r].get(), ring);
      if (meets == 2) throw std::runtime_error("intersects failed");
      if (meets == 1) return true;
    }
    GeomPtr area;
    PreparedPtr areaPrepared;
    for (const size_t o : _pieces.hits(ring)) {
      if (o == self) continue;
      const Extent& b = _box[o];
      const bool inside =
          b.minX >= e.minX && b.maxX <= e.maxX && b.minY >= e.minY && b.maxY <= e.maxY;
      const bool around =
          b.minX <= e.minX && b.maxX >= e.maxX && b.minY <= e.minY && b.maxY >= e.maxY;
      if (inside) {
        if (!area) {
          area = own(GEOSGeom_createPolygon_r(h, ringCopy(ring).release(), nullptr, 0));
          if (!area) throw std::runtime_error("polygon failed");
          areaPrepared.reset(GEOSPrepare_r(h, area.get()));
          if (!areaPrepared) throw std::runtime_error("prepare failed");
        }
        const GeomPtr vertex = firstVertex(GEOSGetExteriorRing_r(h, _near[o]));
        if (GEOSPreparedIntersects_r(h, areaPrepared.get(), vertex.get()) == 1) return true;
      }
      if (around) {
        if (!_piecePrepared[o]) {
          _piecePrepared[o].reset(GEOSPrepare_r(h, _near[o]));
          if (!_piecePrepared[o]) throw std::runtime_error("prepare failed");
        }
        if (GEOSPreparedIntersects_r(h, _piecePrepared[o].get(), firstVertex(ring).get()) == 1)
          return true;
      }
    }
    return false;
  }

private:
  static GeomPtr firstVertex(const GEOSGeometry* ring) {
    GEOSContextHandle_t h = geosContext();
    double x = 0, y = 0;
    if (!GEOSCoordSeq_getXY_r(h, GEOSGeom_getCoordSeq_r(h, ring), 0, &x, &y))
      throw std::runtime_error("vertex failed");
    GeomPtr p = own(GEOSGeom_createPointFromXY_r(h, x, y));
    if (!p) throw std::runtime_error("point failed");
    return p;
  }

  struct Ring {
    const GEOSGeometry* ring;
    size_t piece;
  };
  const std::vector<GEOSGeometry*>& _near;
  std::vector<Extent> _box;
  ExtentTree _pieces, _ringTree;
  std::vector<Ring> _rings;
  std::vector<PreparedPtr> _ringPrepared, _piecePrepared;
};

// The polygons (taken over) with the holes that no other of them reaches (HoleReach) moved out
// into `apart`; a polygon that keeps all its holes is handed on itself, not a copy.
std::vector<GeomPtr> holesSetApart(std::vector<GeomPtr> polys, std::vector<GeomPtr>& apart) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GEOSGeometry*> all;
  for (auto& p : polys) all.push_back(p.get());
  std::vector<GeomPtr> filled;
  HoleReach reach(all);
  for (size_t i = 0; i < all.size(); ++i) {
    throwIfCancelled();
    std::vector<GeomPtr> kept;
    const int n = GEOSGetNumInteriorRings_r(h, all[i]);
    for (int k = 0; k < n; ++k) {
      const GEOSGeometry* ring = GEOSGetInteriorRingN_r(h, all[i], k);
      GeomPtr copy = ringCopy(ring);
      if (!copy) throw std::runtime_error("ring failed");
      (reach.reached(i, ring, extentOf(ring)) ? kept : apart).push_back(std::move(copy));
    }
    // The polygon moved on stays where `all` points for the polygons after it.
    filled.push_back(size_t(n) == kept.size()
                         ? std::move(polys[i])
                         : polygonOf(GEOSGetExteriorRing_r(h, all[i]), std::move(kept)));
  }
  return filled;
}

// The union of valid polygons, with the holes that no other polygon reaches (HoleReach) set
// aside during the union and put back into the polygon of the union that covers them: the
// overlay then places only the holes the union makes or changes, rather than every lake of a
// layer against every shell near it.
GeomPtr uniteApart(std::vector<GeomPtr> polys) {
  GEOSContextHandle_t h = geosContext();
  size_t holes = 0;
  for (const auto& p : polys)
    if (GEOSGeomTypeId_r(h, p.get()) == GEOS_POLYGON)
      holes += size_t(std::max(GEOSGetNumInteriorRings_r(h, p.get()), 0));
    else
      return unionOf(std::move(polys));
  constexpr size_t kFewHoles = 16;
  if (polys.size() < 2 || holes < kFewHoles) return unionOf(std::move(polys));
  std::vector<GeomPtr> apart;
  std::vector<GeomPtr> filled = holesSetApart(std::move(polys), apart);
  std::vector<GeomPtr> pieces = polygonPieces(unionOf(std::move(filled)));
  putHolesBack(pieces, std::move(apart));
  return gathered(std::move(pieces));
}

// The union of polygons: with `valid` ones (repaired for a dissolve), holes no other polygon
// reaches are set aside during it (uniteApart); any others go the repairing way of unionOf.
GeomPtr unite(std::vector<GeomPtr> polys, bool valid) {
  return valid ? uniteApart(std::move(polys)) : unionOf(std::move(polys));
}

// The union of the united blocks. Polygons whose extent meets no other block are already final;
// only those along the seams are united again.
GeomPtr uniteBlocks(std::vector<GeomPtr> blocks, bool valid) {
  std::vector<Extent> box;
  for (const auto& b : blocks) box.push_back(extentOf(b.get()));
  std::vector<GeomPtr> seam;
  // The parts of one block's union meet at most in points.
  std::vector<GeomPtr> settled;
  for (size_t b = 0; b < blocks.size(); ++b) {
    GeomPtr polys = polygonalPart(blocks[b].get());
    blocks[b].reset();
    if (!polys) continue;
    for (auto& p : parts(polys.get())) {
      const Extent pe = extentOf(p.get());
      bool meetsOther = false;
      for (size_t o = 0; o < blocks.size() && !meetsOther; ++o)
        if (o != b && meets(pe, box[o])) meetsOther = true;
      (meetsOther ? seam : settled).push_back(std::move(p));
    }
  }
  GeomPtr merged = unite(std::move(seam), valid);
  if (settled.empty()) return merged;
  // The seam union and the settled polygons are interior-disjoint: put them side by side.
  std::vector<GeomPtr> all = std::move(settled);
  for (auto& p : polygonPieces(std::move(merged))) all.push_back(std::move(p));
  return gathered(std::move(all));
}

size_t vertexCount(const GEOSGeometry* g) {
  const int n = GEOSGetNumCoordinates_r(geosContext(), g);
  return n > 0 ? size_t(n) : 0;
}

// The union of many polygons of `vertices` vertices in all: they are grouped into spatial blocks
// (strips by x, cut by y), each block is united on a worker, then the blocks are united. A few
// polygons of many vertices are worth blocks as much as many polygons are. With `report`, each
// block's union weighs its vertices on the progress report and the union of the blocks all.
GeomPtr spatialBlockUnion(std::vector<GeomPtr> polys, size_t vertices, bool report, bool valid) {
  constexpr size_t kMinPerBlock = 256;
  constexpr size_t kMinVerticesPerBlock = 65536;
  const size_t units = std::max(polys.size() / kMinPerBlock, vertices / kMinVerticesPerBlock);
  const size_t workers = polys.size() < 32 ? 1 : topo::workerCount(units, 1);
  if (workers <= 1) {
    ProgressSteps steps(vertices, report);
    GeomPtr out = unite(std::move(polys), valid);
    steps.add(vertices);
    return out;
  }
  ProgressSteps steps(2 * uint64_t(vertices), report);
  const size_t side = workers <= 2 ? 2 : 4;  // blocks per strip and strips
  std::vector<std::pair<double, double>> centre(polys.size());
  for (size_t i = 0; i < polys.size(); ++i) {
    const Extent e = extentOf(polys[i].get());
    centre[i] = {(e.minX + e.maxX) / 2, (e.minY + e.maxY) / 2};
  }
  std::vector<size_t> order(polys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return centre[a].first < centre[b].first; });
  const size_t blocks = side * side;
  std::vector<std::vector<GeomPtr>> members(blocks);
  std::vector<uint64_t> blockVertices(blocks, 0);
  for (size_t s = 0; s < side; ++s) {
    const auto first = order.begin() + ptrdiff_t(order.size() * s / side);
    const auto last = order.begin() + ptrdiff_t(order.size() * (s + 1) / side);
    std::sort(first, last, [&](size_t a, size_t b) { return centre[a].second < centre[b].second; });
    const size_t n = size_t(last - first);
    for (size_t k = 0; k < n; ++k) {
      GeomPtr& p = polys[*(first + ptrdiff_t(k))];
      if (report) blockVertices[s * side + k * side / n] += vertexCount(p.get());
      members[s * side + k * side / n].push_back(std::move(p));
    }
  }
  std::vector<GeomPtr> united(blocks);
  topo::parallelChunks(blocks, 1, [&](size_t, size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b) {
      united[b] = unite(std::move(members[b]), valid);
      steps.add(blockVertices[b]);
    }
  });
  std::vector<GeomPtr> some;
  for (auto& u : united)
    if (u) some.push_back(std::move(u));
  GeomPtr out = uniteBlocks(std::move(some), valid);
  steps.add(vertices);
  return out;
}

// Parts with more vertices than this (a country's coastline) make a layer's union go the
// pairwise way below: in one cascaded union they would be noded again at every level, and every
// hole of the growing union would be placed again against their long shells, each placement a
// scan of the whole shell.
constexpr size_t kLargePartVertices = 100000;
// Leaves of the pairwise union: runs of small parts united in one go.
constexpr size_t kLeafParts = 64;
constexpr size_t kLeafVertices = 65536;
// Unions of two items of more vertices than this between them run one at a time.
constexpr uint64_t kHeavyUnionVertices = 2000000;

// The union of two sets of polygons, each set interior-disjoint (the pieces of earlier unions).
// Pieces whose extent meets none of the other set's pass through as they are (found through an
// index of that set's extents). Holes that nothing else reaches (no other piece meets them) are
// set aside during the overlay and put back into the polygon of the union that covers them, so
// the overlay places only the holes it makes itself.
std::vector<GeomPtr> unitePieces(std::vector<GeomPtr> a, std::vector<GeomPtr> b,
                                 bool heavy = false) {
  GEOSContextHandle_t h = geosContext();
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<GeomPtr> out;
  std::vector<GeomPtr> nearA, nearB;
  {
    ExtentTree bTree;
    for (size_t k = 0; k < b.size(); ++k) bTree.insert(b[k].get(), k);
    std::vector<char> bNear(b.size(), 0);
    for (auto& p : a) {
      const std::vector<size_t>& hits = bTree.hits(p.get());
      for (const size_t k : hits) bNear[k] = 1;
      (hits.empty() ? out : nearA).push_back(std::move(p));
    }
    for (size_t k = 0; k < b.size(); ++k) (bNear[k] ? nearB : out).push_back(std::move(b[k]));
  }
  if (nearA.empty() || nearB.empty()) {
    for (auto& p : nearA) out.push_back(std::move(p));
    for (auto& p : nearB) out.push_back(std::move(p));
    return out;
  }
  const size_t countA = nearA.size();
  std::vector<GeomPtr> near = std::move(nearA);
  for (auto& p : nearB) near.push_back(std::move(p));
  nearB.clear();
  std::vector<GeomPtr> apart;
  std::vector<GeomPtr> filledA = holesSetApart(std::move(near), apart);
  std::vector<GeomPtr> filledB;
  for (size_t i = countA; i < filledA.size(); ++i) filledB.push_back(std::move(filledA[i]));
  filledA.resize(countA);
  GeomPtr left = gathered(std::move(filledA));
  GeomPtr right = gathered(std::move(filledB));
  // The indexes of the pieces above are gone; the overlay of a heavy pair starts from what
  // the union really holds.
  if (heavy) releaseFreedPages();
  GeomPtr merged = own(GEOSUnion_r(h, left.get(), right.get()));
  if (!merged) {
    // What the overlay cannot node goes the repairing way of the one-go union.
    throwIfCancelled();
    std::vector<GeomPtr> both;
    both.push_back(std::move(left));
    both.push_back(std::move(right));
    merged = unionOf(std::move(both));
  }
  left.reset();
  right.reset();
  std::vector<GeomPtr> pieces = polygonPieces(std::move(merged));
  putHolesBack(pieces, std::move(apart));
  for (auto& p : pieces) out.push_back(std::move(p));
  return out;
}

// A key along the Z-order curve of a point in a box, so that neighbours in the order are mostly
// neighbours on the map.
uint64_t zOrder(double x, double y, const Extent& all) {
  const auto cell = [](double v, double lo, double hi) -> uint64_t {
    const double t = hi > lo ? (v - lo) / (hi - lo) : 0;
    return uint64_t(std::clamp(t, 0.0, 1.0) * 65535.0);
  };
  const uint64_t cx = cell(x, all.minX, all.maxX), cy = cell(y, all.minY, all.maxY);
  uint64_t key = 0;
  for (int bit = 15; bit >= 0; --bit)
    key = (key << 2) | (((cx >> bit) & 1) << 1) | ((cy >> bit) & 1);
  return key;
}

// The weight of uniting items of `sums` vertices two at a time, level by level, as
// pairwiseUnion does: each union weighs the vertices of the input under it.
uint64_t pairingWeight(std::vector<uint64_t> sums) {
  uint64_t weight = 0;
  while (sums.size() > 1) {
    std::vector<uint64_t> next((sums.size() + 1) / 2);
    for (size_t k = 0; k < sums.size() / 2; ++k) {
      next[k] = sums[2 * k] + sums[2 * k + 1];
      weight += next[k];
    }
    if (sums.size() % 2 == 1) next.back() = sums.back();
    sums = std::move(next);
  }
  return weight;
}

// The union of polygons of which some have very many vertices: the parts in Z order are cut
// into leaves (a large part alone, or a run of small ones united in one go), and the leaves are
// united two at a time, level by level, the pairs of a level on workers. With `report`, each
// leaf's union and each union of two weigh on the progress report the vertices of the input
// under them: the late unions with the large parts, which take longest, weigh most.
GeomPtr pairwiseUnion(std::vector<GeomPtr> polys, bool report, bool valid) {
  if (polys.empty()) return nullptr;
  std::vector<size_t> vertices(polys.size());
  std::vector<uint64_t> key(polys.size());
  {
    std::vector<Extent> box;
    Extent all{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < polys.size(); ++i) {
      vertices[i] = vertexCount(polys[i].get());
      box.push_back(extentOf(polys[i].get()));
      all.minX = std::min(all.minX, box[i].minX);
      all.minY = std::min(all.minY, box[i].minY);
      all.maxX = std::max(all.maxX, box[i].maxX);
      all.maxY = std::max(all.maxY, box[i].maxY);
    }
    for (size_t i = 0; i < polys.size(); ++i)
      key[i] = zOrder((box[i].minX + box[i].maxX) / 2, (box[i].minY + box[i].maxY) / 2, all);
  }
  std::vector<size_t> order(polys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return key[x] < key[y]; });
  // Large parts join last, so that each is noded in a few overlays rather than at every level.
  std::vector<std::vector<GeomPtr>> leafMembers;
  std::vector<std::vector<GeomPtr>> largeLeaves;
  std::vector<uint64_t> leafVertices, largeVertices;
  size_t runVertices = 0;
  for (size_t i : order) {
    if (vertices[i] > kLargePartVertices) {
      largeLeaves.emplace_back();
      largeLeaves.back().push_back(std::move(polys[i]));
      largeVertices.push_back(vertices[i]);
      continue;
    }
    if (leafMembers.empty() || leafMembers.back().size() >= kLeafParts ||
        runVertices >= kLeafVertices) {
      leafMembers.emplace_back();
      leafVertices.push_back(0);
      runVertices = 0;
    }
    runVertices += vertices[i];
    leafVertices.back() += vertices[i];
    leafMembers.back().push_back(std::move(polys[i]));
  }
  polys.clear();
  uint64_t smallVertices = 0;
  for (const uint64_t v : leafVertices) smallVertices += v;
  std::vector<uint64_t> lastLevel;
  if (!leafVertices.empty()) lastLevel.push_back(smallVertices);
  lastLevel.insert(lastLevel.end(), largeVertices.begin(), largeVertices.end());
  ProgressSteps steps(smallVertices + pairingWeight(leafVertices) + pairingWeight(lastLevel),
                      report);
  std::vector<std::vector<GeomPtr>> level(leafMembers.size());
  topo::parallelChunks(leafMembers.size(), 1, [&](size_t, size_t begin, size_t end) {
    for (size_t l = begin; l < end; ++l) {
      level[l] = polygonPieces(unite(std::move(leafMembers[l]), valid));
      steps.add(leafVertices[l]);
    }
  });
  // Each item of a level goes with the vertices of the input under it.
  const auto unitePairs = [&steps](std::vector<std::vector<GeomPtr>>& lv,
                                   std::vector<uint64_t>& sums) {
    while (lv.size() > 1) {
      throwIfCancelled();
      std::vector<std::vector<GeomPtr>> next((lv.size() + 1) / 2);
      std::vector<uint64_t> nextSums(next.size());
      const size_t pairs = lv.size() / 2;
      const auto unite = [&](size_t k, bool heavy) {
        next[k] = unitePieces(std::move(lv[2 * k]), std::move(lv[2 * k + 1]), heavy);
        nextSums[k] = sums[2 * k] + sums[2 * k + 1];
        steps.add(nextSums[k]);
      };
      // An overlay holds several times its input while it works: the unions of millions of
      // vertices run one after the other, the others side by side on workers before them.
      std::vector<size_t> light, heavy;
      for (size_t k = 0; k < pairs; ++k)
        (sums[2 * k] + sums[2 * k + 1] > kHeavyUnionVertices ? heavy : light).push_back(k);
      topo::parallelChunks(light.size(), 1, [&](size_t, size_t begin, size_t end) {
        for (size_t j = begin; j < end; ++j) unite(light[j], false);
      });
      // What the workers freed goes back before the heavy pairs, which run on this thread.
      if (!heavy.empty()) releaseFreedPages();
      for (const size_t k : heavy) {
        throwIfCancelled();
        unite(k, true);
      }
      if (lv.size() % 2 == 1) {
        next.back() = std::move(lv.back());
        nextSums.back() = sums.back();
      }
      lv = std::move(next);
      sums = std::move(nextSums);
    }
  };
  std::vector<uint64_t> levelVertices = leafVertices;
  unitePairs(level, levelVertices);
  for (auto& leaf : largeLeaves) level.push_back(std::move(leaf));
  levelVertices.insert(levelVertices.end(), largeVertices.begin(), largeVertices.end());
  unitePairs(level, levelVertices);
  return level.empty() ? nullptr : gathered(std::move(level[0]));
}

// The union of polygons: a layer with parts of very many vertices goes the pairwise way, any
// other in spatial blocks. With `report`, the union reports its progress (see ProgressSteps).
GeomPtr blockUnion(std::vector<GeomPtr> polys, bool report = false, bool valid = false) {
  size_t total = 0;
  bool large = false;
  for (const auto& p : polys) {
    const size_t n = vertexCount(p.get());
    total += n;
    large = large || n > kLargePartVertices;
  }
  if (large && polys.size() > 1) return pairwiseUnion(std::move(polys), report, valid);
  return spatialBlockUnion(std::move(polys), total, report, valid);
}

// The polygons, each made valid where it is not (evenOddPolygons: every ring that crosses or
// touches itself read by the even-odd rule, once), on workers; valid ones pass as they are. Each
// polygon weighs its vertices and, for the work of its holes, 16 per ring on the progress report.
std::vector<GeomPtr> validPolygons(std::vector<GeomPtr> polys, bool report) {
  GEOSContextHandle_t h = geosContext();
  std::vector<uint64_t> weight(polys.size());
  uint64_t total = 0, vertices = 0;
  for (size_t i = 0; i < polys.size(); ++i) {
    const uint64_t v = vertexCount(polys[i].get());
    const int holes = GEOSGetNumInteriorRings_r(h, polys[i].get());
    weight[i] = v + 16 * (1 + uint64_t(std::max(holes, 0)));
    total += weight[i];
    vertices += v;
  }
  ProgressSteps steps(total, report);
  std::vector<std::vector<GeomPtr>> made(polys.size());
  const size_t chunk =
      std::clamp<size_t>(size_t(polys.size() * 65536 / std::max<uint64_t>(vertices, 1)), 1, 256);
  topo::parallelChunks(polys.size(), chunk, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      uint64_t heard = 0;
      const std::function<void(uint64_t)> hear = [&](uint64_t w) {
        w = std::min(w, weight[i] - heard);
        heard += w;
        if (w) steps.add(w);
      };
      made[i] = evenOddPolygons(std::move(polys[i]), hear);
      steps.add(weight[i] - heard);
    }
  });
  std::vector<GeomPtr> out;
  out.reserve(polys.size());
  for (auto& list : made)
    for (auto& p : list) out.push_back(std::move(p));
  return out;
}

// The repair, which reads each vertex a few times, weighs a fifth of a dissolve's progress and
// the union the rest.
constexpr double kRepairShare = 0.2;

// The union of valid polygons, a layer of many vertices tile by tile (tiledUnion), reported as
// the part of a dissolve's progress after its repair. The union comes as geometries whose
// polygons are its pieces (each a piece, or the union of a small layer as one geometry), so that
// they can be let go of one by one.
std::vector<GeomPtr> unitedValid(std::vector<GeomPtr> polys, bool report, double end = 1) {
  releaseFreedPages();
  ProgressWindow window(report ? kRepairShare : 0, end);
  size_t vertices = 0;
  for (const auto& p : polys) vertices += vertexCount(p.get());
  if (!worthTiles(vertices)) {
    std::vector<GeomPtr> out;
    if (GeomPtr u = blockUnion(std::move(polys), report, true)) out.push_back(std::move(u));
    return out;
  }
  return tiledUnion(std::move(polys), vertices, uniteApart, report);
}

// The dissolve of polygons: each made valid, then all united (unitedValid).
std::vector<GeomPtr> dissolvedPolygons(std::vector<GeomPtr> polys, bool report) {
  {
    ProgressWindow window(0, report ? kRepairShare : 1);
    polys = validPolygons(std::move(polys), report);
  }
  return unitedValid(std::move(polys), report);
}

char* mergePolygons(const char* fc) {
  std::vector<GeomPtr> pieces;
  for (auto& merged : dissolvedPolygons(polygonsOf(FeatureTexts(fc)), true)) {
    GeomPtr polys = polygonalPart(merged.get());
    merged.reset();
    if (polys)
      for (auto& p : parts(polys.get())) pieces.push_back(std::move(p));
  }
  // Each piece a feature without properties, written straight from its coordinates.
  std::vector<std::string> texts(pieces.size());
  topo::parallelChunks(pieces.size(), 64, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      std::string& t = texts[i];
      t = R"({"type":"Feature","properties":{},"geometry":)";
      appendGeoJson(t, pieces[i].get());
      t += '}';
      pieces[i].reset();
    }
  });
  return joinedResult(texts);
}

// --- every feature buffered in metres ------------------------------------------------------------

// The bounding box of the positions under a GeoJSON geometry's "coordinates" (items 0 and 1 of
// every list that starts with two numbers) and under the members of a collection.
struct PositionBox {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();
  void add(double x, double y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  void add(const PositionBox& o) {
    minX = std::min(minX, o.minX);
    minY = std::min(minY, o.minY);
    maxX = std::max(maxX, o.maxX);
    maxY = std::max(maxY, o.maxY);
  }
};

void addPositions(PositionBox& box, const Json& coords) {
  if (!coords.is_array()) return;
  if (coords.size() >= 2 && coords[0].is_number() && coords[1].is_number()) {
    box.add(coords[0].get<double>(), coords[1].get<double>());
    return;
  }
  for (const Json& item : coords) addPositions(box, item);
}

void addGeometryPositions(PositionBox& box, const Json& g) {
  if (!g.is_object()) return;
  if (const auto coords = g.find("coordinates"); coords != g.end()) addPositions(box, *coords);
  if (const auto members = g.find("geometries"); members != g.end() && members->is_array())
    for (const Json& member : *members) addGeometryPositions(box, member);
}

// The UTM zone (WGS 84, north or south) of a position.
int utmEpsg(double longitude, double latitude) {
  // Clamped as a double first: a longitude far out of range (or NaN) would not fit an int.
  const double band = std::floor((longitude + 180.0) / 6.0) + 1.0;
  const int zone = band >= 1.0 && band <= 60.0 ? int(band) : band > 60.0 ? 60 : 1;
  return (latitude >= 0 ? 32600 : 32700) + zone;
}

// A projected geometry whose coordinates all still fit longitude and latitude was not really
// projected (no projection data): the caller then works in its local frame instead.
bool stillLooksGeographic(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSGeomTypeId_r(h, g) == GEOS_GEOMETRYCOLLECTION || GEOSisEmpty_r(h, g) != 0) return false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (!GEOSGeom_getXMin_r(h, g, &minX) || !GEOSGeom_getYMin_r(h, g, &minY) ||
      !GEOSGeom_getXMax_r(h, g, &maxX) || !GEOSGeom_getYMax_r(h, g, &maxY))
    return false;
  return minX >= -180 && maxX <= 180 && minY >= -90 && maxY <= 90;
}

// How a feature is read for buffering.
enum class BufferRead : uint8_t {
  kNone,     // no geometry: left out
  kPlain,    // a plain polygon, read straight from its text (again when it is buffered)
  kGeneral,  // read through the JSON library into a BufferInput
};

// A feature read through the JSON library: its geometry (null when it cannot be read) and its
// properties.
struct BufferInput {
  GeomPtr geometry;
  Json properties;
};

struct BufferStyle {
  double distance;
  int32_t cap, join, quadrantSegments;
  double mitreLimit;
};

// The properties of a feature with a geometry: an object, or none.
Json bufferProperties(Json p) {
  if (p.is_null()) return Json::object();
  if (!p.is_object()) throw std::invalid_argument("properties are not an object");
  return p;
}

// The polygons of the scanned rings, each its own geometry, into `out`; false when one cannot be
// made.
bool polygonsOfCoords(const PolygonalCoords& c, std::vector<GeomPtr>& out) {
  GEOSContextHandle_t h = geosContext();
  size_t ring = 0;
  for (const uint32_t polygonEnd : c.polygonEnds) {
    std::vector<GeomPtr> rings;
    for (; ring < polygonEnd; ++ring) {
      const uint32_t begin = ring ? c.ringEnds[ring - 1] : 0;
      GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(
          h, c.xy.data() + 2 * size_t(begin), c.ringEnds[ring] - begin, /*hasZ=*/0, /*hasM=*/0);
      GeomPtr made = own(seq ? GEOSGeom_createLinearRing_r(h, seq) : nullptr);
      if (!made) return false;
      rings.push_back(std::move(made));
    }
    std::vector<GEOSGeometry*> holes;
    for (size_t k = 1; k < rings.size(); ++k) holes.push_back(rings[k].release());
    GeomPtr polygon =
        own(GEOSGeom_createPolygon_r(h, rings[0].release(), holes.data(), unsigned(holes.size())));
    if (!polygon) return false;
    out.push_back(std::move(polygon));
  }
  return true;
}

// A polygon or multipolygon of the scanned rings.
GeomPtr polygonalOf(const PolygonalCoords& c) {
  std::vector<GeomPtr> polygons;
  if (!polygonsOfCoords(c, polygons)) return nullptr;
  if (!c.multi) return std::move(polygons[0]);
  return collect(GEOS_MULTIPOLYGON, std::move(polygons));
}

enum class Written { kDone, kNotFinite, kOther };

// A ring reprojected by `pj` and written as [[x,y],...].
Written appendRingBack(std::string& out, const GEOSGeometry* ring, PJ* pj,
                       std::vector<double>& xy) {
  GEOSContextHandle_t h = geosContext();
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned int size = 0;
  if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0) return Written::kOther;
  xy.resize(2 * size_t(size));
  if (!GEOSCoordSeq_copyToBuffer_r(h, seq, xy.data(), /*hasZ=*/0, /*hasM=*/0))
    return Written::kOther;
  if (!transformXYInPlace(xy.data(), size, pj)) return Written::kNotFinite;
  out += '[';
  for (unsigned int i = 0; i < size; ++i) {
    if (i) out += ',';
    out += '[';
    appendJsonNumber(out, xy[2 * size_t(i)]);
    out += ',';
    appendJsonNumber(out, xy[2 * size_t(i) + 1]);
    out += ']';
  }
  out += ']';
  return Written::kDone;
}

Written appendPolygonBack(std::string& out, const GEOSGeometry* polygon, PJ* pj,
                          std::vector<double>& xy) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSisEmpty_r(h, polygon) != 0) return Written::kOther;
  out += '[';
  Written w = appendRingBack(out, GEOSGetExteriorRing_r(h, polygon), pj, xy);
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  for (int k = 0; k < holes && w == Written::kDone; ++k) {
    out += ',';
    w = appendRingBack(out, GEOSGetInteriorRingN_r(h, polygon, k), pj, xy);
  }
  out += ']';
  return w;
}

// A polygon or multipolygon reprojected by `pj` and written as GeoJSON, the text that
// transformXY and appendGeoJson give. kNotFinite when a position does not reproject, kOther
// for other shapes; `out` is then partly written.
Written appendPolygonalBack(std::string& out, const GEOSGeometry* g, PJ* pj,
                            std::vector<double>& xy) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    out += R"({"type":"Polygon","coordinates":)";
    const Written w = appendPolygonBack(out, g, pj, xy);
    out += '}';
    return w;
  }
  if (type != GEOS_MULTIPOLYGON) return Written::kOther;
  const int n = GEOSGetNumGeometries_r(h, g);
  if (n <= 0) return Written::kOther;
  out += R"({"type":"MultiPolygon","coordinates":[)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    const Written w = appendPolygonBack(out, GEOSGetGeometryN_r(h, g, i), pj, xy);
    if (w != Written::kDone) return w;
  }
  out += "]}";
  return Written::kDone;
}

// Appends the feature of a buffered geometry brought back by `back`, unless a position does not
// come back as finite numbers.
void appendBufferedFeature(std::string& out, const GEOSGeometry* buffered, Json& properties,
                           double distance, PJ* back, std::vector<double>& xy) {
  const size_t start = out.size();
  if (start) out += ',';
  properties["buffer_m"] = distance;
  out += R"({"type":"Feature","properties":)";
  out += properties.dump();
  out += R"(,"geometry":)";
  const size_t geometryAt = out.size();
  switch (appendPolygonalBack(out, buffered, back, xy)) {
    case Written::kDone:
      out += '}';
      return;
    case Written::kNotFinite:
      out.resize(start);
      return;
    case Written::kOther:
      break;
  }
  out.resize(geometryAt);
  GeomPtr lngLat = transformXY(buffered, back);
  if (!lngLat) {
    out.resize(start);
    return;
  }
  appendGeoJson(out, lngLat.get());
  out += '}';
}

// A FeatureCollection text written in feature order from runs of features that workers finish
// in any order: a run gets its place once every run before it has one, and runs that finish
// early wait their turn. Runs are copied into place outside the lock that orders them. The text
// lives in its own mapping, reserved generously up front (nothing is committed until written)
// with huge pages asked for, so it seldom moves and its first touches are few; only the result
// itself is ever written to fresh memory.
class OrderedCollection {
public:
  explicit OrderedCollection(size_t capacity) {
    grow(std::max(capacity, _headEnd + 3));
    std::memcpy(_text, kHead.data(), _headEnd);
    _size = _headEnd;
  }
  ~OrderedCollection() {
    if (_text) munmap(_text, _capacity);
  }
  OrderedCollection(const OrderedCollection&) = delete;
  OrderedCollection& operator=(const OrderedCollection&) = delete;

  // The text of run k: its features separated by commas (empty when it has none). Taken over;
  // `run` comes back empty with room reserved, a recycled buffer, so that the workers' run
  // texts are not allocated afresh (and their pages touched anew) for every run.
  void add(size_t k, std::string& run) {
    std::vector<std::pair<size_t, std::string>> placed;  // where each goes, and the text
    {
      const std::lock_guard<std::mutex> lock(_order);
      if (k != _next) {
        _waiting.emplace(k, std::move(run));
        run = takeSpare();
        return;
      }
      place(run, placed);
      for (auto it = _waiting.begin(); it != _waiting.end() && it->first == _next;
           it = _waiting.erase(it))
        place(it->second, placed);
      if (_size + 3 > _capacity) {
        const std::unique_lock<std::shared_mutex> growing(_growth);
        grow(std::max(_capacity * 2, _size + 3));
      }
    }
    {
      const std::shared_lock<std::shared_mutex> copying(_growth);
      for (const auto& [at, text] : placed) {
        if (at > _headEnd) _text[at - 1] = ',';
        std::memcpy(_text + at, text.data(), text.size());
      }
    }
    const std::lock_guard<std::mutex> lock(_order);
    for (auto& entry : placed) {
      entry.second.clear();
      _spare.push_back(std::move(entry.second));
    }
    if (run.capacity() < kRunReserve) run = takeSpare();
  }

  // The whole text, for the caller to free, once every run is in.
  char* release() {
    std::memcpy(_text + _size, "]}", 3);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t used = (_size + 3 + page - 1) / page * page;
    if (used < _capacity) munmap(_text + used, _capacity - used);
    _capacity = std::min(used, _capacity);
    return adoptMappedString(_text, _capacity, std::exchange(_text, nullptr));
  }

private:
  // An empty buffer with room for a usual run (under the order lock).
  std::string takeSpare() {
    std::string s;
    if (!_spare.empty()) {
      s = std::move(_spare.back());
      _spare.pop_back();
    }
    s.reserve(kRunReserve);
    return s;
  }
  // Run `_next` gets its place; the text is moved into `placed` (under the order lock).
  void place(std::string& run, std::vector<std::pair<size_t, std::string>>& placed) {
    ++_next;
    if (run.empty()) {
      _spare.push_back(std::move(run));
      return;
    }
    if (_size > _headEnd) ++_size;  // the comma before it
    placed.emplace_back(_size, std::move(run));
    _size += placed.back().second.size();
  }
  void grow(size_t capacity) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    capacity = (capacity + page - 1) / page * page;
    void* grown = _text ? mremap(_text, _capacity, capacity, MREMAP_MAYMOVE)
                        : mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    _text = static_cast<char*>(grown);
    adviseHugePages(_text, capacity);
    _capacity = capacity;
  }

  static constexpr size_t kRunReserve = size_t(1) << 19;
  static constexpr std::string_view kHead = R"({"type":"FeatureCollection","features":[)";
  static constexpr size_t _headEnd = kHead.size();
  std::mutex _order;
  std::shared_mutex _growth;  // held shared while copying, exclusively while growing
  char* _text = nullptr;
  size_t _size = 0, _capacity = 0;
  size_t _next = 0;
  std::map<size_t, std::string> _waiting;
  std::vector<std::string> _spare;  // emptied run buffers, kept for reuse
};

// Every feature's geometry buffered in the UTM zone of the collection's centre and brought
// back to longitude/latitude, with its properties and "buffer_m". Features without geometry,
// or whose geometry cannot be read, buffered or brought back, are left out. "" when the
// collection has no plain feature list or no feature, or when a geometry does not reproject
// into metres: the caller then takes its general path.
//
// Plain polygon features, the bulk of real layers, are read straight from their text, once for
// the box of all positions and again when they are buffered, which costs less than holding
// them all; the others go through the JSON library and are held as geometries.
char* bufferLayer(const char* fc, const BufferStyle& style) {
  const FeatureTexts features(fc, /*plainOnly=*/true);
  if (!features.plain() || features.size() == 0) return makeString(std::string());
  const size_t n = features.size();

  // The features count as they are read (the first tenth of the progress), then as they are
  // buffered and written.
  constexpr double kBufferReadShare = 0.1;
  std::optional<ProgressWindow> window(std::in_place, 0, kBufferReadShare);
  std::optional<ProgressSteps> steps(std::in_place, n, true);

  // Read every feature, and the box of all positions for the zone.
  std::vector<BufferRead> how(n, BufferRead::kNone);
  std::vector<std::unique_ptr<BufferInput>> general(n);
  std::vector<PositionBox> boxes(topo::workerCount(n, 256));
  topo::parallelChunks(n, 256, [&](size_t worker, size_t begin, size_t end) {
    FeatureScan scan;
    PolygonalCoords coords;
    PositionBox& box = boxes[worker];
    for (size_t i = begin; i < end; ++i) {
      if (scanPolygonalFeature(features.checkedText(i), scan, coords)) {
        Json properties = scan.properties.empty() ? Json() : Json::parse(scan.properties);
        if (!scan.hasGeometry) continue;
        (void)bufferProperties(std::move(properties));
        for (size_t k = 0; k < coords.xy.size(); k += 2) box.add(coords.xy[k], coords.xy[k + 1]);
        how[i] = BufferRead::kPlain;
        continue;
      }
      Json f = features.at(i);
      const auto g = f.find("geometry");
      if (g != f.end()) addGeometryPositions(box, *g);
      if (g == f.end() || g->is_null()) continue;
      auto in = std::make_unique<BufferInput>();
      const auto p = f.find("properties");
      in->properties = bufferProperties(p == f.end() ? Json() : std::move(*p));
      in->geometry = directPolygonal(*g);
      if (!in->geometry && !positionsWorkable(*g)) throw UnworkablePositions();
      if (!in->geometry) in->geometry = readGeoJsonValue(*g);
      how[i] = BufferRead::kGeneral;
      general[i] = std::move(in);
    }
    steps->add(end - begin);
  });
  window.emplace(kBufferReadShare, 1);
  steps.emplace(n, true);
  PositionBox all;
  for (const auto& b : boxes) all.add(b);
  double cx = 0, cy = 0;
  if (!std::isinf(all.minX) && !std::isnan(all.minX)) {
    cx = (all.minX + all.maxX) / 2;
    cy = (all.minY + all.maxY) / 2;
  }
  const int epsg = utmEpsg(cx, cy);

  // Features are buffered in runs of kRun, each run written on its worker and then added to
  // the result.
  constexpr size_t kRun = 64;
  std::atomic<bool> needsLocal{false};
  // Buffered rings have more positions than their sources: room for three times the input.
  OrderedCollection result(3 * std::strlen(fc) + (size_t(64) << 20));
  std::vector<std::string> scratch(topo::workerCount(n, kRun));
  topo::parallelChunks(n, kRun, [&](size_t worker, size_t begin, size_t end) {
    PJ* toMetric = transformFor(4326, epsg);
    PJ* back = transformFor(epsg, 4326);
    std::string& out = scratch[worker];
    out.clear();
    FeatureScan scan;
    PolygonalCoords coords;
    std::vector<double> xy;
    for (size_t i = begin; i < end && !needsLocal.load(std::memory_order_relaxed); ++i) {
      GeomPtr projected;
      Json properties;
      if (how[i] == BufferRead::kPlain) {
        if (!scanPolygonalFeature(features.text(i), scan, coords))
          throw std::logic_error("feature read differently");
        properties =
            bufferProperties(scan.properties.empty() ? Json() : Json::parse(scan.properties));
        if (!toMetric || !transformXYInPlace(coords.xy.data(), coords.xy.size() / 2, toMetric)) {
          needsLocal = true;
          return;
        }
        projected = polygonalOf(coords);
      } else if (how[i] == BufferRead::kGeneral) {
        const std::unique_ptr<BufferInput> in = std::move(general[i]);
        if (!in->geometry) continue;
        projected = toMetric ? transformXY(in->geometry.get(), toMetric) : nullptr;
        if (!projected) {
          needsLocal = true;
          return;
        }
        properties = std::move(in->properties);
      } else {
        continue;
      }
      if (!projected) continue;
      if (stillLooksGeographic(projected.get())) {
        needsLocal = true;
        return;
      }
      GeomPtr buffered = styledBuffer(projected.get(), style.distance, style.cap, style.join,
                                      style.quadrantSegments, style.mitreLimit);
      if (!buffered || !back) continue;
      appendBufferedFeature(out, buffered.get(), properties, style.distance, back, xy);
    }
    result.add(begin / kRun, out);
    steps->add(end - begin);
  });
  if (needsLocal.load()) return makeString(std::string());
  return result.release();
}

// --- the buffer of a layer given as arrays ------------------------------------------------------

// What a worker made of its run of features, in feature order.
struct BufferedRun {
  std::vector<double> xy;
  std::vector<uint32_t> ringCounts;
  std::vector<uint32_t> featureRings;  // rings of each result feature
  std::vector<int64_t> source;         // input feature of each result feature
};

// The arrays' own checks: offsets rising within the rings, counts within the vertices, and no
// position that GEOS cannot work with (see kMaxCoordinate; NaN and infinities have their own
// handling further on).
bool arraysFit(const MivoLayerArraysC& l) {
  if (!l.feature_ring_offsets || (l.ring_count && !l.ring_counts) || (l.vertex_count && !l.xy))
    return false;
  uint64_t vertices = 0;
  for (uint64_t r = 0; r < l.ring_count; ++r) vertices += l.ring_counts[r];
  if (vertices > l.vertex_count) return false;
  if (!finiteValuesInRange(l.xy, 2 * vertices)) return false;
  if (l.feature_ring_offsets[0] > l.ring_count) return false;
  for (uint64_t f = 0; f < l.feature_count; ++f)
    if (l.feature_ring_offsets[f + 1] < l.feature_ring_offsets[f] ||
        l.feature_ring_offsets[f + 1] > l.ring_count)
      return false;
  return true;
}

// Feature f's rings as the GeoJSON writer of the App lays them out: parts of a shell and the
// holes after it (a hole before any shell starts a part), rings closed. False when the feature
// has a ring that the plain text reading would not take (fewer than four positions once closed,
// a position that is not finite): such layers take the GeoJSON entry.
bool featureCoords(const MivoLayerArraysC& l, const std::vector<uint64_t>& ringStart, uint64_t f,
                   PolygonalCoords& c) {
  c.clear();
  const uint32_t first = l.feature_ring_offsets[f];
  const uint32_t end = l.feature_ring_offsets[f + 1];
  size_t parts = 0;
  for (uint32_t r = first; r < end; ++r) {
    const bool hole = l.ring_holes ? l.ring_holes[r] != 0 : r > first;
    if (r > first && !hole) c.polygonEnds.push_back(uint32_t(c.ringEnds.size()));
    if (r == first || !hole) ++parts;
    const double* v = l.xy + 2 * ringStart[r];
    const uint64_t n = l.ring_counts[r];
    for (uint64_t k = 0; k < 2 * n; ++k)
      if (!std::isfinite(v[k])) return false;
    c.xy.insert(c.xy.end(), v, v + 2 * n);
    uint64_t closed = n;
    if (n >= 3 && (v[0] != v[2 * (n - 1)] || v[1] != v[2 * (n - 1) + 1])) {
      c.xy.push_back(v[0]);
      c.xy.push_back(v[1]);
      ++closed;
    }
    if (closed < 4) return false;
    c.ringEnds.push_back(uint32_t(c.xy.size() / 2));
  }
  c.polygonEnds.push_back(uint32_t(c.ringEnds.size()));
  c.multi = parts > 1;
  return true;
}

// The polygons of a buffered geometry brought back by `back` into `run`, one result feature
// each. Written::kNotFinite leaves the feature out, as the GeoJSON entry does; kOther marks a
// shape that entry writes its general way.
Written appendBufferedPolygons(BufferedRun& run, const GEOSGeometry* g, PJ* back, int64_t source) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type != GEOS_POLYGON && type != GEOS_MULTIPOLYGON) return Written::kOther;
  const int n = type == GEOS_POLYGON ? 1 : GEOSGetNumGeometries_r(h, g);
  if (n <= 0) return Written::kOther;
  const size_t xy0 = run.xy.size(), rings0 = run.ringCounts.size(),
               features0 = run.featureRings.size();
  const auto undo = [&](Written w) {
    run.xy.resize(xy0);
    run.ringCounts.resize(rings0);
    run.featureRings.resize(features0);
    run.source.resize(features0);
    return w;
  };
  const auto ring = [&](const GEOSGeometry* r) {
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, r);
    unsigned int size = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0) return Written::kOther;
    const size_t at = run.xy.size();
    run.xy.resize(at + 2 * size_t(size));
    if (!GEOSCoordSeq_copyToBuffer_r(h, seq, run.xy.data() + at, /*hasZ=*/0, /*hasM=*/0))
      return Written::kOther;
    if (!transformXYInPlace(run.xy.data() + at, size, back)) return Written::kNotFinite;
    run.ringCounts.push_back(size);
    return Written::kDone;
  };
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* polygon = type == GEOS_POLYGON ? g : GEOSGetGeometryN_r(h, g, i);
    if (GEOSisEmpty_r(h, polygon) != 0) return undo(Written::kOther);
    Written w = ring(GEOSGetExteriorRing_r(h, polygon));
    const int holes = GEOSGetNumInteriorRings_r(h, polygon);
    for (int k = 0; k < holes && w == Written::kDone; ++k)
      w = ring(GEOSGetInteriorRingN_r(h, polygon, k));
    if (w != Written::kDone) return undo(w);
    run.featureRings.push_back(uint32_t(1 + holes));
    run.source.push_back(source);
  }
  return Written::kDone;
}

// The rings of a polygon that is not empty, shell first, each handed to put(sequence, size):
// how many there are, or 0 for another shape, an empty ring or a ring `put` refuses.
template <typename Put>
int forPlainRings(const GEOSGeometry* polygon, Put&& put) {
  GEOSContextHandle_t h = geosContext();
  if (GEOSGeomTypeId_r(h, polygon) != GEOS_POLYGON || GEOSisEmpty_r(h, polygon) != 0) return 0;
  const int holes = GEOSGetNumInteriorRings_r(h, polygon);
  for (int k = -1; k < holes; ++k) {
    const GEOSGeometry* ring =
        k < 0 ? GEOSGetExteriorRing_r(h, polygon) : GEOSGetInteriorRingN_r(h, polygon, k);
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
    unsigned int size = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0 || !put(seq, size)) return 0;
  }
  return 1 + holes;
}

// A ring's `size` positions copied to `at`; false when one is not finite.
bool copyFinite(const GEOSCoordSequence* seq, double* at, unsigned size) {
  if (!GEOSCoordSeq_copyToBuffer_r(geosContext(), seq, at, 0, 0)) return false;
  for (size_t i = 0; i < 2 * size_t(size); ++i)
    if (!std::isfinite(at[i])) return false;
  return true;
}

// A record written in place: its arrays made for the sizes given, then filled run by run or
// polygon by polygon (a polygon a feature of no source).
class RecordWriter {
public:
  RecordWriter(uint64_t vertices, uint64_t rings, uint64_t features, int32_t kind = 2)
      : _owned(static_cast<OwnedRecord*>(std::calloc(1, sizeof(OwnedRecord)))), _kind(kind) {
    if (rings > UINT32_MAX) throw std::length_error("too many rings");
    if (!_owned) throw std::bad_alloc();
    _rec = &_owned->pub;
    const auto alloc = [](size_t bytes) {
      void* p = std::malloc(std::max<size_t>(bytes, 1));
      if (!p) throw std::bad_alloc();
      return p;
    };
    _rec->xy = static_cast<double*>(alloc(sizeof(double) * 2 * vertices));
    _rec->ring_counts = static_cast<uint32_t*>(alloc(sizeof(uint32_t) * rings));
    _rec->ring_holes = static_cast<uint32_t*>(alloc(sizeof(uint32_t) * rings));
    _rec->feature_ring_offsets = static_cast<uint32_t*>(alloc(sizeof(uint32_t) * (features + 1)));
    _rec->src_fid = static_cast<int64_t*>(alloc(sizeof(int64_t) * features));
    _rec->vertex_count = vertices;
    _rec->ring_count = rings;
    _rec->feature_count = features;
    _rec->total_feature_count = features;
    _rec->geometry_kind = kind;
    _rec->epsg = 4326;
    _rec->recommended_area_mode = 0;
  }

  // A run's arrays appended; the run is released.
  void addRun(BufferedRun& r) {
    if (!r.xy.empty())
      std::memcpy(_rec->xy + 2 * _vertex, r.xy.data(), sizeof(double) * r.xy.size());
    _vertex += r.xy.size() / 2;
    if (!r.ringCounts.empty())
      std::memcpy(_rec->ring_counts + _ring, r.ringCounts.data(),
                  sizeof(uint32_t) * r.ringCounts.size());
    for (size_t f = 0; f < r.featureRings.size(); ++f) addFeature(r.featureRings[f], r.source[f]);
    r = BufferedRun();
  }

  // From now on each ring added with addPlainPolygon weighs its positions on `steps`, and each
  // polygon one, handed on in batches: a country with its lakes is millions of positions.
  void reportTo(ProgressSteps& steps) {
    _report = [&steps](uint64_t weight) { steps.add(weight); };
    _copied.emplace(_report);
  }

  // A polygon with finite coordinates appended as a feature; false for anything else or when
  // it does not fit the sizes given.
  bool addPlainPolygon(const GEOSGeometry* polygon) {
    if (_feature >= _rec->feature_count) return false;
    const uint64_t firstRing = _ring;
    const int rings = forPlainRings(polygon, [&](const GEOSCoordSequence* seq, unsigned size) {
      if (_vertex + size > _rec->vertex_count || _ring >= _rec->ring_count ||
          !copyFinite(seq, _rec->xy + 2 * _vertex, size))
        return false;
      _vertex += size;
      _rec->ring_counts[_ring++] = size;
      if (_copied) _copied->add(size);
      return true;
    });
    _ring = firstRing;
    if (rings == 0) return false;
    addFeature(uint32_t(rings), -1);
    if (_copied) _copied->add(1);
    return true;
  }

  // The record, its extent worked out.
  MivoCompactVectorC* finished() {
    if (_copied) _copied->flush();
    _rec->feature_ring_offsets[_feature] = uint32_t(_ring);
    PositionBox box;
    for (uint64_t v = 0; v < _vertex; ++v) box.add(_rec->xy[2 * v], _rec->xy[2 * v + 1]);
    if (_vertex) {
      _rec->bounds[0] = box.minX;
      _rec->bounds[1] = box.minY;
      _rec->bounds[2] = box.maxX;
      _rec->bounds[3] = box.maxY;
    }
    return &_owned.release()->pub;
  }

private:
  void addFeature(uint32_t rings, int64_t source) {
    _rec->feature_ring_offsets[_feature] = uint32_t(_ring);
    _rec->src_fid[_feature] = source;
    for (uint32_t k = 0; k < rings; ++k) _rec->ring_holes[_ring + k] = k && _kind == 2 ? 1 : 0;
    _ring += rings;
    ++_feature;
  }

  std::unique_ptr<OwnedRecord, RecordDeleter> _owned;
  MivoCompactVectorC* _rec = nullptr;
  int32_t _kind;
  uint64_t _vertex = 0, _ring = 0, _feature = 0;
  std::function<void(uint64_t)> _report;
  std::optional<Tally> _copied;
};

// The runs joined into one record of polygons (kind 2: the first ring of each feature its shell,
// the others its holes) or lines (kind 1: every ring one part).
MivoCompactVectorC* recordOfRuns(std::vector<BufferedRun>& runs, int32_t kind = 2) {
  uint64_t vertices = 0, rings = 0, features = 0;
  for (const BufferedRun& r : runs) {
    vertices += r.xy.size() / 2;
    rings += r.ringCounts.size();
    features += r.featureRings.size();
  }
  RecordWriter record(vertices, rings, features, kind);
  for (BufferedRun& r : runs) record.addRun(r);  // released as it is copied
  return record.finished();
}

// The share of an array entry's progress after which its result is copied out into the record:
// the caller's count goes on to its end while the copy runs, rather than stand at the end.
constexpr double kCopyOutFrom = 0.95;
// The share up to which an array entry reads its layers into GEOS, each feature weighing its
// vertices: the count moves from the start rather than after the reading.
constexpr double kReadShare = 0.1;

// recordOfRuns with the copy reported as the last part of the progress (from kCopyOutFrom).
MivoCompactVectorC* reportedRecordOfRuns(std::vector<BufferedRun>& runs) {
  ProgressWindow window(kCopyOutFrom, 1);
  uint64_t vertices = 0, rings = 0, features = 0;
  for (const BufferedRun& r : runs) {
    vertices += r.xy.size() / 2;
    rings += r.ringCounts.size();
    features += r.featureRings.size();
  }
  ProgressSteps steps(vertices + runs.size(), true);
  RecordWriter record(vertices, rings, features, 2);
  for (BufferedRun& r : runs) {
    const uint64_t weight = r.xy.size() / 2 + 1;
    record.addRun(r);
    steps.add(weight);
  }
  return record.finished();
}

// bufferLayer over a layer held as arrays: the same zone, the same geometries, the same
// buffers brought back the same way, without a text in either direction.
MivoCompactVectorC* bufferLayerArrays(const MivoLayerArraysC& l, const BufferStyle& style,
                                      int32_t& status) {
  status = MIVO_ARRAYS_FAILED;
  if (!arraysFit(l) || l.geometry_kind != 2) return nullptr;
  const size_t n = l.feature_count;
  std::vector<uint64_t> ringStart(l.ring_count + 1, 0);
  for (uint64_t r = 0; r < l.ring_count; ++r) ringStart[r + 1] = ringStart[r] + l.ring_counts[r];

  // Every feature with rings must read as the plain text reading would; the box of their
  // positions gives the zone.
  std::atomic<bool> general{false};
  std::vector<PositionBox> boxes(topo::workerCount(n, 256));
  topo::parallelChunks(n, 256, [&](size_t worker, size_t begin, size_t end) {
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !general.load(std::memory_order_relaxed); ++f) {
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords)) {
        general = true;
        return;
      }
      for (size_t k = 0; k < coords.xy.size(); k += 2)
        boxes[worker].add(coords.xy[k], coords.xy[k + 1]);
    }
  });
  if (general.load()) {
    status = MIVO_ARRAYS_USE_GEOJSON;
    return nullptr;
  }
  PositionBox all;
  for (const auto& b : boxes) all.add(b);
  double cx = 0, cy = 0;
  if (!std::isinf(all.minX) && !std::isnan(all.minX)) {
    cx = (all.minX + all.maxX) / 2;
    cy = (all.minY + all.maxY) / 2;
  }
  const int epsg = utmEpsg(cx, cy);

  // The features count as they are buffered, each weighing its positions and 16 a ring (as
  // the reading of polygons does) and one of its own; the copy into the record ends the count.
  const auto weightOf = [&](size_t begin, size_t end) {
    const uint32_t r0 = l.feature_ring_offsets[begin], r1 = l.feature_ring_offsets[end];
    return ringStart[r1] - ringStart[r0] + 16 * uint64_t(r1 - r0) + (end - begin);
  };
  std::optional<ProgressWindow> window(std::in_place, 0, kCopyOutFrom);
  ProgressSteps steps(weightOf(0, n), true);

  constexpr size_t kRun = 64;
  std::atomic<bool> needsGeneral{false};
  std::vector<BufferedRun> runs((n + kRun - 1) / kRun);
  topo::parallelChunks(n, kRun, [&](size_t, size_t begin, size_t end) {
    PJ* toMetric = transformFor(4326, epsg);
    PJ* back = transformFor(epsg, 4326);
    BufferedRun& run = runs[begin / kRun];
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords)) throw std::logic_error("read differently");
      if (!toMetric || !transformXYInPlace(coords.xy.data(), coords.xy.size() / 2, toMetric)) {
        needsGeneral = true;
        return;
      }
      GeomPtr projected = polygonalOf(coords);
      if (!projected) continue;
      if (stillLooksGeographic(projected.get())) {
        needsGeneral = true;
        return;
      }
      GeomPtr buffered = styledBuffer(projected.get(), style.distance, style.cap, style.join,
                                      style.quadrantSegments, style.mitreLimit);
      if (!buffered || !back) continue;
      if (appendBufferedPolygons(run, buffered.get(), back, int64_t(f)) == Written::kOther) {
        needsGeneral = true;
        return;
      }
    }
    steps.add(weightOf(begin, end));
  });
  if (needsGeneral.load()) {
    status = MIVO_ARRAYS_USE_GEOJSON;
    return nullptr;
  }
  window.reset();
  MivoCompactVectorC* rec = reportedRecordOfRuns(runs);
  status = MIVO_ARRAYS_DONE;
  return rec;
}

// --- per-feature lengths of a layer given as arrays -----------------------------------------

// Feature f as a line or multiline of its rings, each ring as it stands (not closed); false
// for a ring of fewer than two positions or a position that is not finite.
GeomPtr lineOf(const MivoLayerArraysC& l, const std::vector<uint64_t>& ringStart, uint64_t f,
               std::vector<double>& xy, PJ* toMetric, bool& general) {
  GEOSContextHandle_t h = geosContext();
  const uint32_t first = l.feature_ring_offsets[f];
  const uint32_t end = l.feature_ring_offsets[f + 1];
  std::vector<GeomPtr> lines;
  for (uint32_t r = first; r < end; ++r) {
    const uint64_t n = l.ring_counts[r];
    const double* v = l.xy + 2 * ringStart[r];
    if (n < 2) return general = true, nullptr;
    xy.assign(v, v + 2 * n);
    for (double c : xy)
      if (!std::isfinite(c)) return general = true, nullptr;
    if (!toMetric || !transformXYInPlace(xy.data(), n, toMetric)) return general = true, nullptr;
    GEOSCoordSequence* seq =
        GEOSCoordSeq_copyFromBuffer_r(h, xy.data(), unsigned(n), /*hasZ=*/0, /*hasM=*/0);
    GeomPtr line = own(seq ? GEOSGeom_createLineString_r(h, seq) : nullptr);
    if (!line) return general = true, nullptr;
    lines.push_back(std::move(line));
  }
  if (lines.size() == 1) return std::move(lines[0]);
  return collect(GEOS_MULTILINESTRING, std::move(lines));
}

// Every feature's length in metres as the GeoJSON measure of that feature alone gives it: in
// the UTM zone of the centre of its own box, a polygon's outline with its holes, a point 0, a
// feature without rings 0. NaN where that measure takes its general way (a local metric frame,
// shapes its text reading refuses): the caller measures those features so.
void featureLengths(const MivoLayerArraysC& l, double* out) {
  if (!arraysFit(l)) throw std::invalid_argument("arrays do not fit together");
  const size_t n = l.feature_count;
  std::vector<uint64_t> ringStart(l.ring_count + 1, 0);
  for (uint64_t r = 0; r < l.ring_count; ++r) ringStart[r + 1] = ringStart[r] + l.ring_counts[r];
  constexpr double kGeneral = std::numeric_limits<double>::quiet_NaN();
  topo::parallelChunks(n, 256, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t h = geosContext();
    PolygonalCoords coords;
    std::vector<double> xy;
    for (size_t f = begin; f < end; ++f) {
      out[f] = 0;
      const uint32_t r0 = l.feature_ring_offsets[f], r1 = l.feature_ring_offsets[f + 1];
      if (r0 == r1 || l.geometry_kind == 0) continue;
      PositionBox box;
      for (uint64_t v = ringStart[r0]; v < ringStart[r1]; ++v)
        box.add(l.xy[2 * v], l.xy[2 * v + 1]);
      if (std::isinf(box.minX) || std::isnan(box.minX) || std::isnan(box.minY)) {
        out[f] = kGeneral;
        continue;
      }
      const int epsg = utmEpsg((box.minX + box.maxX) / 2, (box.minY + box.maxY) / 2);
      PJ* toMetric = transformFor(4326, epsg);
      GeomPtr metric;
      bool general = false;
      if (l.geometry_kind == 2) {
        if (!featureCoords(l, ringStart, f, coords) || !toMetric ||
            !transformXYInPlace(coords.xy.data(), coords.xy.size() / 2, toMetric)) {
          out[f] = kGeneral;
          continue;
        }
        metric = polygonalOf(coords);
      } else {
        metric = lineOf(l, ringStart, f, xy, toMetric, general);
      }
      double length = 0;
      if (general || !metric || stillLooksGeographic(metric.get()) ||
          !GEOSLength_r(h, metric.get(), &length) || !(length >= 0)) {
        out[f] = kGeneral;
        continue;
      }
      out[f] = length;
    }
  });
}

// --- spatial join of two layers given as arrays ------------------------------------------------

struct PlainBox {
  double minX, minY, maxX, maxY;
};

bool boxesMeet(const PlainBox& a, const PlainBox& b) {
  return a.minX <= b.maxX && a.maxX >= b.minX && a.minY <= b.maxY && a.maxY >= b.minY;
}

// A box grown by a billionth of its coordinates: the margin the App's box index gives.
PlainBox widenedBox(const PlainBox& b) {
  const auto pad = [](double v) { return 1e-9 * std::max(1.0, std::fabs(v)); };
  return {b.minX - pad(b.minX), b.minY - pad(b.minY), b.maxX + pad(b.maxX), b.maxY + pad(b.maxY)};
}

PlainBox featureBox(const MivoLayerArraysC& l, const std::vector<uint64_t>& ringStart, uint64_t f) {
  PositionBox box;
  for (uint64_t v = ringStart[l.feature_ring_offsets[f]];
       v < ringStart[l.feature_ring_offsets[f + 1]]; ++v)
    box.add(l.xy[2 * v], l.xy[2 * v + 1]);
  return {box.minX, box.minY, box.maxX, box.maxY};
}

// Boxes in a uniform grid, built once and then queried from any thread: the items whose box
// meets a query box, ascending.
class BoxGrid {
public:
  explicit BoxGrid(std::vector<std::pair<size_t, PlainBox>> items) : _items(std::move(items)) {
    if (_items.empty()) return;
    PlainBox all = _items[0].second;
    for (const auto& [id, b] : _items)
      all = {std::min(all.minX, b.minX), std::min(all.minY, b.minY), std::max(all.maxX, b.maxX),
             std::max(all.maxY, b.maxY)};
    _all = all;
    _side = std::clamp<size_t>(size_t(std::sqrt(double(_items.size()))), 1, 2048);
    _cw = std::max((all.maxX - all.minX) / double(_side), 1e-12);
    _ch = std::max((all.maxY - all.minY) / double(_side), 1e-12);
    _cells.resize(_side * _side);
    for (size_t k = 0; k < _items.size(); ++k) {
      const auto [x0, y0, x1, y1] = cellsOf(_items[k].second);
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > 64) {  // a large box is checked by every query
        _large.push_back(uint32_t(k));
        continue;
      }
      for (size_t y = y0; y <= y1; ++y)
        for (size_t x = x0; x <= x1; ++x) _cells[y * _side + x].push_back(uint32_t(k));
    }
  }

  // `seen` is the caller's scratch, one entry per item, kept between its queries.
  void query(const PlainBox& q, std::vector<size_t>& out, std::vector<uint32_t>& seen,
             uint32_t& stamp) const {
    out.clear();
    if (_items.empty() || !boxesMeet(q, _all)) return;
    if (seen.size() != _items.size()) {
      seen.assign(_items.size(), 0);
      stamp = 0;
    }
    ++stamp;
    const auto take = [&](uint32_t k) {
      if (seen[k] == stamp) return;
      seen[k] = stamp;
      if (boxesMeet(_items[k].second, q)) out.push_back(_items[k].first);
    };
    const auto [x0, y0, x1, y1] = cellsOf(q);
    for (size_t y = y0; y <= y1; ++y)
      for (size_t x = x0; x <= x1; ++x)
        for (uint32_t k : _cells[y * _side + x]) take(k);
    for (uint32_t k : _large) take(k);
    std::sort(out.begin(), out.end());
  }

private:
  std::array<size_t, 4> cellsOf(const PlainBox& b) const {
    const auto cell = [&](double v, double origin, double size) {
      const double c = std::floor((v - origin) / size);
      return size_t(std::clamp(c, 0.0, double(_side - 1)));
    };
    return {cell(b.minX, _all.minX, _cw), cell(b.minY, _all.minY, _ch),
            cell(b.maxX, _all.minX, _cw), cell(b.maxY, _all.minY, _ch)};
  }

  std::vector<std::pair<size_t, PlainBox>> _items;  // id and box
  PlainBox _all{0, 0, 0, 0};
  size_t _side = 1;
  double _cw = 1, _ch = 1;
  std::vector<std::vector<uint32_t>> _cells;
  std::vector<uint32_t> _large;
};

enum class Predicate {
  kIntersects,
  kContains,
  kWithin,
  kTouches,
  kCrosses,
  kOverlaps,
  kEquals,
  kDisjoint,
  kCovers,
  kCoveredBy,
  kUnknown
};

Predicate predicateNamed(std::string_view name) {
  static const std::pair<std::string_view, Predicate> names[] = {
      {"intersects", Predicate::kIntersects}, {"contains", Predicate::kContains},
      {"within", Predicate::kWithin},         {"touches", Predicate::kTouches},
      {"crosses", Predicate::kCrosses},       {"overlaps", Predicate::kOverlaps},
      {"equals", Predicate::kEquals},         {"disjoint", Predicate::kDisjoint},
      {"covers", Predicate::kCovers},         {"covered_by", Predicate::kCoveredBy}};
  for (const auto& [n, p] : names)
    if (n == name) return p;
  return Predicate::kUnknown;
}

// Whether `p` holds between a (prepared as `pa`) and b; a GEOS failure holds nothing, as the
// single predicates answer it.
bool holds(Predicate p, const GEOSPreparedGeometry* pa, const GEOSGeometry* a,
           const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  char r = 2;
  switch (p) {
    case Predicate::kIntersects:
      r = GEOSPreparedIntersects_r(h, pa, b);
      break;
    case Predicate::kContains:
      r = GEOSPreparedContains_r(h, pa, b);
      break;
    case Predicate::kWithin:
      r = GEOSPreparedWithin_r(h, pa, b);
      break;
    case Predicate::kTouches:
      r = GEOSPreparedTouches_r(h, pa, b);
      break;
    case Predicate::kCrosses:
      r = GEOSPreparedCrosses_r(h, pa, b);
      break;
    case Predicate::kOverlaps:
      r = GEOSPreparedOverlaps_r(h, pa, b);
      break;
    case Predicate::kEquals:
      r = GEOSEquals_r(h, a, b);
      break;
    case Predicate::kDisjoint:
      r = GEOSPreparedDisjoint_r(h, pa, b);
      break;
    case Predicate::kCovers:
      r = GEOSPreparedCovers_r(h, pa, b);
      break;
    case Predicate::kCoveredBy:
      r = GEOSPreparedCoveredBy_r(h, pa, b);
      break;
    case Predicate::kUnknown:
      break;
  }
  return r == 1;
}

// Every feature of a polygon layer whose rings read plainly, built once (null: no rings), or
// false when a feature's rings do not. With `steps`, the features read weigh their vertices on
// it.
bool plainPolygons(const MivoLayerArraysC& l, const std::vector<uint64_t>& ringStart,
                   std::vector<GeomPtr>& out, ProgressSteps* steps = nullptr) {
  out.resize(l.feature_count);
  std::atomic<bool> general{false};
  // Chunks of about 64 Ki vertices, at most 256 features: a layer of a few features of very
  // many vertices (countries with detailed coastlines) is read on workers too.
  const size_t chunk = std::clamp<size_t>(
      size_t(l.feature_count * 65536 / std::max<uint64_t>(l.vertex_count, 1)), 1, 256);
  topo::parallelChunks(l.feature_count, chunk, [&](size_t, size_t begin, size_t end) {
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !general.load(std::memory_order_relaxed); ++f) {
      throwIfCancelled();
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords) || !(out[f] = polygonalOf(coords)))
        general = true;
    }
    if (steps)
      steps->add(ringStart[l.feature_ring_offsets[end]] - ringStart[l.feature_ring_offsets[begin]]);
  });
  return !general.load();
}

std::vector<uint64_t> ringStarts(const MivoLayerArraysC& l) {
  std::vector<uint64_t> start(l.ring_count + 1, 0);
  for (uint64_t r = 0; r < l.ring_count; ++r) start[r + 1] = start[r] + l.ring_counts[r];
  return start;
}

// For every feature of a, the first feature of b in b's order that the predicate holds between
// (a first), or -1: the GeoJSON join's pairing. The candidates of b are those whose box, grown as
// the App's index grows it, meets a's box; for "disjoint" every b feature, boxes apart holding
// without GEOS. Each a feature is prepared once for its candidates.
bool joinLayers(const MivoLayerArraysC& a, const MivoLayerArraysC& b, Predicate p, int64_t* first) {
  if (!arraysFit(a) || !arraysFit(b)) throw std::invalid_argument("arrays do not fit together");
  if (a.geometry_kind != 2 || b.geometry_kind != 2) return false;
  const std::vector<uint64_t> aStart = ringStarts(a), bStart = ringStarts(b);
  std::vector<GeomPtr> bGeoms;
  if (!plainPolygons(b, bStart, bGeoms)) return false;
  std::vector<PlainBox> bBoxes(b.feature_count);
  std::vector<std::pair<size_t, PlainBox>> items;
  for (size_t k = 0; k < b.feature_count; ++k) {
    if (!bGeoms[k]) continue;
    bBoxes[k] = featureBox(b, bStart, k);
    items.emplace_back(k, widenedBox(bBoxes[k]));
  }
  // Checked before any answer, so that a layer left to the GeoJSON path is left whole.
  std::atomic<bool> general{false};
  topo::parallelChunks(a.feature_count, 1024, [&](size_t, size_t begin, size_t end) {
    PolygonalCoords coords;
    for (size_t f = begin; f < end; ++f)
      if (a.feature_ring_offsets[f] != a.feature_ring_offsets[f + 1] &&
          !featureCoords(a, aStart, f, coords))
        general = true;
  });
  if (general.load()) return false;
  const BoxGrid grid(std::move(items));
  topo::parallelChunks(a.feature_count, 64, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t h = geosContext();
    PolygonalCoords coords;
    std::vector<size_t> near;
    thread_local std::vector<uint32_t> seen;
    thread_local uint32_t stamp = 0;
    for (size_t f = begin; f < end; ++f) {
      first[f] = -1;
      if (p == Predicate::kUnknown || a.feature_ring_offsets[f] == a.feature_ring_offsets[f + 1])
        continue;
      if (!featureCoords(a, aStart, f, coords)) throw std::logic_error("read differently");
      GeomPtr g = polygonalOf(coords);
      if (!g) continue;
      PreparedPtr prepared(GEOSPrepare_r(h, g.get()));
      if (!prepared) continue;
      const PlainBox box = featureBox(a, aStart, f);
      if (p == Predicate::kDisjoint) {
        for (size_t k = 0; k < b.feature_count; ++k) {
          if (!bGeoms[k]) continue;
          if (!boxesMeet(box, bBoxes[k]) || holds(p, prepared.get(), g.get(), bGeoms[k].get())) {
            first[f] = int64_t(k);
            break;
          }
        }
        continue;
      }
      grid.query(box, near, seen, stamp);
      for (size_t k : near) {
        if (holds(p, prepared.get(), g.get(), bGeoms[k].get())) {
          first[f] = int64_t(k);
          break;
        }
      }
    }
  });
  return true;
}

// --- spatial relate of a layer against another given as arrays ----------------------------------

// The union of geometries as the App's union of their texts makes it: one alone as it is,
// several by one cascaded union of their collection, or, where that fails, folded pair by pair.
GeomPtr unionInOrder(const std::vector<const GEOSGeometry*>& geoms) {
  if (geoms.size() == 1) return clone(geoms[0]);
  GEOSContextHandle_t h = geosContext();
  {
    std::vector<GeomPtr> members;
    for (const GEOSGeometry* g : geoms) members.push_back(clone(g));
    GeomPtr bag = collect(GEOS_GEOMETRYCOLLECTION, std::move(members));
    try {
      if (GeomPtr u = bag ? robustUnion(bag.get()) : nullptr) return u;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
    }
  }
  GeomPtr acc = clone(geoms[0]);
  for (size_t i = 1; i < geoms.size(); ++i)
    if (GeomPtr next = own(GEOSUnion_r(h, acc.get(), geoms[i]))) acc = std::move(next);
  return acc;
}

// Whether `p` holds between a and b, as the single predicates answer it (a failure holds not).
bool holdsPlain(Predicate p, const GEOSGeometry* a, const GEOSGeometry* b) {
  GEOSContextHandle_t h = geosContext();
  char r = 2;
  switch (p) {
    case Predicate::kIntersects:
      r = GEOSIntersects_r(h, a, b);
      break;
    case Predicate::kContains:
      r = GEOSContains_r(h, a, b);
      break;
    case Predicate::kWithin:
      r = GEOSWithin_r(h, a, b);
      break;
    case Predicate::kTouches:
      r = GEOSTouches_r(h, a, b);
      break;
    case Predicate::kCrosses:
      r = GEOSCrosses_r(h, a, b);
      break;
    case Predicate::kOverlaps:
      r = GEOSOverlaps_r(h, a, b);
      break;
    case Predicate::kEquals:
      r = GEOSEquals_r(h, a, b);
      break;
    case Predicate::kDisjoint:
      r = GEOSDisjoint_r(h, a, b);
      break;
    case Predicate::kCovers:
      r = GEOSCovers_r(h, a, b);
      break;
    case Predicate::kCoveredBy:
      r = GEOSCoveredBy_r(h, a, b);
      break;
    case Predicate::kUnknown:
      break;
  }
  return r == 1;
}

// For every feature of a, whether the predicate holds between it and the union of b, as the
// GeoJSON relate answers it: predicates that only look near a feature take the union of the b
// features whose grown boxes meet its box (the one such feature itself), the others the whole
// union, built once; boxes meeting nothing hold only "disjoint". Every geometry is built once.
bool relateLayers(const MivoLayerArraysC& a, const MivoLayerArraysC& b, Predicate p,
                  uint8_t* matched) {
  if (!arraysFit(a) || !arraysFit(b)) throw std::invalid_argument("arrays do not fit together");
  if (a.geometry_kind != 2 || b.geometry_kind != 2) return false;
  const std::vector<uint64_t> aStart = ringStarts(a), bStart = ringStarts(b);
  std::vector<GeomPtr> bGeoms;
  if (!plainPolygons(b, bStart, bGeoms)) return false;
  std::vector<std::pair<size_t, PlainBox>> items;
  std::vector<const GEOSGeometry*> all;
  for (size_t k = 0; k < b.feature_count; ++k) {
    if (!bGeoms[k]) continue;
    items.emplace_back(k, widenedBox(featureBox(b, bStart, k)));
    all.push_back(bGeoms[k].get());
  }
  std::atomic<bool> general{false};
  topo::parallelChunks(a.feature_count, 1024, [&](size_t, size_t begin, size_t end) {
    PolygonalCoords coords;
    for (size_t f = begin; f < end; ++f)
      if (a.feature_ring_offsets[f] != a.feature_ring_offsets[f + 1] &&
          !featureCoords(a, aStart, f, coords))
        general = true;
  });
  if (general.load()) return false;
  const bool local = p == Predicate::kIntersects || p == Predicate::kDisjoint ||
                     p == Predicate::kWithin || p == Predicate::kCoveredBy ||
                     p == Predicate::kTouches;
  GeomPtr whole;
  if (p != Predicate::kUnknown && !local && !all.empty()) whole = unionInOrder(all);
  const BoxGrid grid(std::move(items));
  topo::parallelChunks(a.feature_count, 16, [&](size_t, size_t begin, size_t end) {
    PolygonalCoords coords;
    std::vector<size_t> near;
    thread_local std::vector<uint32_t> seen;
    thread_local uint32_t stamp = 0;
    for (size_t f = begin; f < end; ++f) {
      matched[f] = 0;
      if (p == Predicate::kUnknown || a.feature_ring_offsets[f] == a.feature_ring_offsets[f + 1])
        continue;
      if (!featureCoords(a, aStart, f, coords)) throw std::logic_error("read differently");
      GeomPtr g = polygonalOf(coords);
      if (!g) continue;
      grid.query(featureBox(a, aStart, f), near, seen, stamp);
      if (near.empty()) {
        matched[f] = p == Predicate::kDisjoint;
        continue;
      }
      GeomPtr united;
      const GEOSGeometry* other = whole.get();
      if (!local) {
        if (!other) continue;
      } else if (near.size() == 1) {
        other = bGeoms[near.front()].get();
      } else {
        std::vector<const GEOSGeometry*> parts;
        for (size_t k : near) parts.push_back(bGeoms[k].get());
        united = unionInOrder(parts);
        other = united.get();
      }
      matched[f] = other && holdsPlain(p, g.get(), other);
    }
  });
  return true;
}

// a ∩ b or a − b, where a is polygonal: the parts of a are grouped into spatial blocks and
// each block is overlaid with b on a worker. The parts of a union meet at most in points, so
// the blocks' results together are the overlay of the whole.
GeomPtr blockOverlay(const GEOSGeometry* a, const GEOSGeometry* b, bool intersection) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> pieces = parts(a);
  const size_t workers = topo::workerCount(pieces.size(), 64);
  if (workers <= 1) {
    return own(intersection ? GEOSIntersection_r(h, a, b) : GEOSDifference_r(h, a, b));
  }
  // b is only read by the workers; its extent is worked out here first.
  (void)extentOf(b);
  std::vector<std::pair<double, double>> centre(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Extent e = extentOf(pieces[i].get());
    centre[i] = {(e.minX + e.maxX) / 2, (e.minY + e.maxY) / 2};
  }
  std::vector<size_t> order(pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t x, size_t y) { return centre[x].first < centre[y].first; });
  const size_t side = 2 * workers;  // strips, each cut into as many blocks
  std::vector<std::vector<GeomPtr>> members(side * side);
  for (size_t s = 0; s < side; ++s) {
    const auto first = order.begin() + ptrdiff_t(order.size() * s / side);
    const auto last = order.begin() + ptrdiff_t(order.size() * (s + 1) / side);
    std::sort(first, last, [&](size_t x, size_t y) { return centre[x].second < centre[y].second; });
    const size_t n = size_t(last - first);
    for (size_t k = 0; k < n; ++k)
      members[s * side + k * side / n].push_back(std::move(pieces[*(first + ptrdiff_t(k))]));
  }
  std::vector<GeomPtr> results(members.size());
  topo::parallelChunks(members.size(), 1, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t th = geosContext();
    for (size_t k = begin; k < end; ++k) {
      if (members[k].empty()) continue;
      GeomPtr block = collect(GEOS_MULTIPOLYGON, std::move(members[k]));
      if (!block) throw std::runtime_error("collect failed");
      results[k] = own(intersection ? GEOSIntersection_r(th, block.get(), b)
                                    : GEOSDifference_r(th, block.get(), b));
      if (!results[k]) throw std::runtime_error("overlay failed");
    }
  });
  std::vector<GeomPtr> polys, others;
  for (auto& r : results) {
    if (!r) continue;
    for (auto& p : parts(r.get())) {
      if (GEOSisEmpty_r(h, p.get()) == 1) continue;
      (GEOSGeomTypeId_r(h, p.get()) == GEOS_POLYGON ? polys : others).push_back(std::move(p));
    }
  }
  if (others.empty()) {
    if (polys.empty()) return own(GEOSGeom_createEmptyPolygon_r(h));
    return topo::polygonsToGeometry(std::move(polys));
  }
  for (auto& p : polys) others.push_back(std::move(p));
  return collect(GEOS_GEOMETRYCOLLECTION, std::move(others));
}

// A layer's geometries, and whether they are all polygons. Features without geometry, or
// whose geometry cannot be read, are left out.
struct LayerGeometries {
  std::vector<GeomPtr> geometries;
  bool polygonal = true;
};

// The extents of a geometry and of its parts and rings are worked out once, here, so that
// threads that later share the geometry only ever read it.
void settleExtents(const GEOSGeometry* g) {
  GEOSContextHandle_t h = geosContext();
  double v = 0;
  GEOSGeom_getXMin_r(h, g, &v);
  const int type = GEOSGeomTypeId_r(h, g);
  if (type >= GEOS_MULTIPOINT) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) settleExtents(GEOSGetGeometryN_r(h, g, i));
  } else if (type == GEOS_POLYGON && GEOSisEmpty_r(h, g) == 0) {
    GEOSGeom_getXMin_r(h, GEOSGetExteriorRing_r(h, g), &v);
    const int holes = GEOSGetNumInteriorRings_r(h, g);
    for (int k = 0; k < holes; ++k) GEOSGeom_getXMin_r(h, GEOSGetInteriorRingN_r(h, g, k), &v);
  }
}

LayerGeometries layerGeometries(const char* fc) {
  const FeatureTexts features(fc);
  std::vector<GeomPtr> geoms(features.size());
  topo::parallelChunks(features.size(), 256, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      // A feature that is no JSON, or has a position the engine refuses, fails the call: left
      // out, it would change the answer without a word.
      const Json feature = features.at(i);
      try {
        geoms[i] = featureGeometry(feature);
      } catch (const UnworkablePositions&) {
        throw;
      } catch (const std::exception&) {
        geoms[i] = nullptr;
      }
      if (geoms[i] && GEOSisEmpty_r(geosContext(), geoms[i].get()) == 0)
        settleExtents(geoms[i].get());
    }
  });
  GEOSContextHandle_t h = geosContext();
  LayerGeometries out;
  for (auto& g : geoms) {
    if (!g) continue;
    const int type = GEOSGeomTypeId_r(h, g.get());
    if (type != GEOS_POLYGON && type != GEOS_MULTIPOLYGON) out.polygonal = false;
    out.geometries.push_back(std::move(g));
  }
  return out;
}

// The union of a layer's geometries, and whether they are all polygons. Null when nothing is
// left.
struct LayerUnion {
  GeomPtr geometry;
  bool polygonal = true;
};

LayerUnion layerUnion(LayerGeometries layer) {
  LayerUnion out;
  out.polygonal = layer.polygonal;
  if (layer.geometries.empty()) return out;
  if (out.polygonal) {
    std::vector<GeomPtr> polys;
    for (auto& g : layer.geometries)
      for (auto& p : parts(g.get())) polys.push_back(std::move(p));
    out.geometry = blockUnion(std::move(polys));
    return out;
  }
  GeomPtr all = collect(GEOS_GEOMETRYCOLLECTION, std::move(layer.geometries));
  if (!all) throw std::runtime_error("collect failed");
  out.geometry = robustUnion(all.get());
  if (!out.geometry) throw std::runtime_error("union failed");
  return out;
}

// Every polygon of the geometries as its own part, extents settled.
std::vector<GeomPtr> polygonParts(std::vector<GeomPtr> geometries) {
  GEOSContextHandle_t h = geosContext();
  std::vector<GeomPtr> polys;
  for (auto& g : geometries) {
    if (GEOSisEmpty_r(h, g.get()) != 0) continue;  // adds nothing to a union
    if (GEOSGeomTypeId_r(h, g.get()) == GEOS_POLYGON) {
      polys.push_back(std::move(g));
      continue;
    }
    for (auto& p : parts(g.get())) {
      if (GEOSisEmpty_r(h, p.get()) != 0) continue;
      settleExtents(p.get());
      polys.push_back(std::move(p));
    }
  }
  return polys;
}

// The polygons indexed by extent; queries from several threads once built.
class ExtentIndex {
public:
  explicit ExtentIndex(const std::vector<GeomPtr>& polys) : _polys(polys) {
    GEOSContextHandle_t h = geosContext();
    _tree = GEOSSTRtree_create_r(h, 10);
    if (!_tree) throw std::runtime_error("index failed");
    for (size_t i = 0; i < polys.size(); ++i)
      GEOSSTRtree_insert_r(h, _tree, polys[i].get(), reinterpret_cast<void*>(i));
    // The tree is packed on its first query; do that before the workers share it.
    if (!polys.empty()) (void)near(polys.front().get());
  }
  ~ExtentIndex() {
    if (_tree) GEOSSTRtree_destroy_r(geosContext(), _tree);
  }
  ExtentIndex(const ExtentIndex&) = delete;
  ExtentIndex& operator=(const ExtentIndex&) = delete;

  // The polygons whose extent meets g's, ascending.
  std::vector<size_t> near(const GEOSGeometry* g) const {
    std::vector<size_t> ids;
    GEOSContextHandle_t h = geosContext();
    GeomPtr envelope = own(GEOSEnvelope_r(h, g));
    if (!envelope) throw std::runtime_error("envelope failed");
    GEOSSTRtree_query_r(
        h, _tree, envelope.get(),
        [](void* item, void* userdata) {
          static_cast<std::vector<size_t>*>(userdata)->push_back(reinterpret_cast<size_t>(item));
        },
        &ids);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

private:
  const std::vector<GeomPtr>& _polys;
  GEOSSTRtree* _tree = nullptr;
};

size_t findRoot(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// The union of polygons handed over, for a few as one unary union; a lone valid polygon is
// already its own union.
GeomPtr smallUnion(std::vector<GeomPtr> polys) {
  if (polys.size() == 1 && GEOSisValid_r(geosContext(), polys[0].get()) == 1)
    return std::move(polys[0]);
  return unionOf(std::move(polys));
}

// ∪A ∩ ∪B or ∪A − ∪B of two polygon layers, group by group. Polygons of A that share a point,
// directly or through others, form a group; different groups share no point, so the union of
// A is the groups' unions side by side and the overlay splits by group. A group meets only
// the B polygons whose extent meets its own: within that extent they are all of ∪B. Groups
// are worked on in parallel; each holds only its own polygons and the B polygons near it.
struct OverlayParts {
  std::vector<GeomPtr> polygons;
  std::vector<GeomPtr> others;
};

OverlayParts groupOverlay(std::vector<GeomPtr> aPolys, const std::vector<GeomPtr>& bPolys,
                          bool intersection) {
  GEOSContextHandle_t h = geosContext();
  const size_t n = aPolys.size();
  // Each polygon of A weighs one on the progress report as its links are found, and one more
  // as its group's overlay ends.
  ProgressSteps steps(2 * uint64_t(n), true);
  // Groups: pairs whose extents meet and that share a point.
  std::vector<std::vector<std::pair<size_t, size_t>>> links(topo::workerCount(n, 256));
  {
    const ExtentIndex aIndex(aPolys);
    topo::parallelChunks(n, 256, [&](size_t worker, size_t begin, size_t end) {
      GEOSContextHandle_t th = geosContext();
      for (size_t i = begin; i < end; ++i)
        for (size_t j : aIndex.near(aPolys[i].get()))
          if (j > i && GEOSIntersects_r(th, aPolys[i].get(), aPolys[j].get()) != 0)
            links[worker].emplace_back(i, j);
      steps.add(end - begin);
    });
  }
  std::vector<size_t> parent(n);
  for (size_t i = 0; i < n; ++i) parent[i] = i;
  for (const auto& list : links)
    for (const auto& [i, j] : list) {
      const size_t ri = findRoot(parent, i), rj = findRoot(parent, j);
      if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
    }
  std::vector<std::vector<GeomPtr>> groups;
  std::vector<size_t> groupOf(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t root = findRoot(parent, i);
    if (root == i) {
      groupOf[i] = groups.size();
      groups.emplace_back();
    } else {
      groupOf[i] = groupOf[root];
    }
    groups[groupOf[i]].push_back(std::move(aPolys[i]));
  }

  const ExtentIndex bIndex(bPolys);
  const auto overlayGroup = [&](std::vector<GeomPtr> members, bool large) -> GeomPtr {
    GEOSContextHandle_t th = geosContext();
    GeomPtr u = large ? blockUnion(std::move(members)) : smallUnion(std::move(members));
    if (!u) throw std::runtime_error("union failed");
    const std::vector<size_t> near = bIndex.near(u.get());
    if (near.empty()) return intersection ? nullptr : std::move(u);
    std::vector<GeomPtr> nearB;
    if (large || near.size() == 1) {
      for (size_t k : near) nearB.push_back(clone(bPolys[k].get()));
    } else {
      // Only the B polygons' parts over the group matter: they are cut to a box a little
      // wider than the group's, whose edges thus stay clear of it, before they are united.
      Extent e = extentOf(u.get());
      const double mx = std::max((e.maxX - e.minX) * 0.01, 1e-9 * (1 + std::fabs(e.maxX)));
      const double my = std::max((e.maxY - e.minY) * 0.01, 1e-9 * (1 + std::fabs(e.maxY)));
      e = {e.minX - mx, e.minY - my, e.maxX + mx, e.maxY + my};
      for (size_t k : near) {
        const GEOSGeometry* bk = bPolys[k].get();
        const Extent be = extentOf(bk);
        GeomPtr part =
            be.minX >= e.minX && be.maxX <= e.maxX && be.minY >= e.minY && be.maxY <= e.maxY
                ? clone(bk)
                : own(GEOSClipByRect_r(th, bk, e.minX, e.minY, e.maxX, e.maxY));
        // A polygon the cut cannot take (an invalid one) goes into the union whole.
        if (!part) part = clone(bk);
        if (!part) throw std::runtime_error("copy failed");
        if (GEOSisEmpty_r(th, part.get()) == 0) nearB.push_back(std::move(part));
      }
      if (nearB.empty()) return intersection ? nullptr : std::move(u);
    }
    GeomPtr b = large ? blockUnion(std::move(nearB)) : smallUnion(std::move(nearB));
    if (!b) throw std::runtime_error("union failed");
    if (large) {
      settleExtents(b.get());
      return blockOverlay(u.get(), b.get(), intersection);
    }
    GeomPtr r = own(intersection ? GEOSIntersection_r(th, u.get(), b.get())
                                 : GEOSDifference_r(th, u.get(), b.get()));
    if (!r) throw std::runtime_error("overlay failed");
    return r;
  };
  // Groups of many polygons are united and overlaid block by block on all workers, one after
  // the other; the rest share the workers.
  constexpr size_t kLargeGroup = 1024;
  std::vector<GeomPtr> results(groups.size());
  topo::parallelChunks(groups.size(), 16, [&](size_t, size_t begin, size_t end) {
    uint64_t done = 0;
    for (size_t g = begin; g < end; ++g)
      if (groups[g].size() <= kLargeGroup) {
        done += groups[g].size();
        results[g] = overlayGroup(std::move(groups[g]), false);
      }
    steps.add(done);
  });
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].size() > kLargeGroup) {
      const uint64_t weight = groups[g].size();
      results[g] = overlayGroup(std::move(groups[g]), true);
      steps.add(weight);
    }
  OverlayParts out;
  for (auto& r : results) {
    if (!r || GEOSisEmpty_r(h, r.get()) == 1) continue;
    if (GEOSGeomTypeId_r(h, r.get()) == GEOS_POLYGON) {
      out.polygons.push_back(std::move(r));
      continue;
    }
    for (auto& p : parts(r.get())) {
      if (GEOSisEmpty_r(h, p.get()) == 1) continue;
      (GEOSGeomTypeId_r(h, p.get()) == GEOS_POLYGON ? out.polygons : out.others)
          .push_back(std::move(p));
    }
  }
  return out;
}

// The GeoJSON text of the parts as one geometry: a polygon, a multipolygon, or a collection of
// the other parts followed by the polygons; an empty polygon when there is nothing. The parts
// are written on worker threads.
char* overlayPartsResult(OverlayParts parts) {
  static constexpr std::string_view emptyPolygon = R"({"type":"Polygon","coordinates":[[]]})";
  const bool collection = !parts.others.empty();
  std::vector<GeomPtr> all = std::move(parts.others);
  for (auto& p : parts.polygons) all.push_back(std::move(p));
  if (all.empty()) return makeString(emptyPolygon);
  if (!collection && all.size() == 1) {
    std::string text;
    appendGeoJson(text, all[0].get());
    return makeString(text);
  }
  // Each polygon of a multipolygon is written as its coordinates only: the text of the polygon
  // without its head and tail.
  static constexpr std::string_view polygonHead = R"({"type":"Polygon","coordinates":)";
  std::vector<std::string> texts(all.size());
  topo::parallelChunks(all.size(), 256, [&](size_t, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      appendGeoJson(texts[i], all[i].get());
      all[i].reset();
      if (collection) continue;
      if (texts[i].compare(0, polygonHead.size(), polygonHead) != 0)
        throw std::runtime_error("not a polygon");
      texts[i].erase(0, polygonHead.size());
      texts[i].pop_back();
    }
  });
  const std::string_view head = collection ? R"({"type":"GeometryCollection","geometries":[)"
                                           : R"({"type":"MultiPolygon","coordinates":[)";
  static constexpr std::string_view tail = "]}";
  size_t size = head.size() + tail.size() + texts.size() + 1;
  for (const auto& t : texts) size += t.size();
  auto* out = static_cast<char*>(std::malloc(size));
  if (!out) throw std::bad_alloc();
  char* at = std::copy(head.begin(), head.end(), out);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) *at++ = ',';
    at = std::copy(texts[i].begin(), texts[i].end(), at);
    std::string().swap(texts[i]);
  }
  at = std::copy(tail.begin(), tail.end(), at);
  *at = '\0';
  return out;
}

bool knownOverlay(const std::string& name) {
  return name == "intersection" || name == "difference" || name == "union" ||
         name == "sym_difference";
}

// What the overlay of two layers gives: nothing (either layer without geometry), the parts of a
// grouped intersection or difference, or one geometry (null on failure).
struct Overlaid {
  enum Kind { kEmptyInput, kParts, kOne } kind = kEmptyInput;
  OverlayParts parts;
  GeomPtr one;
};

Overlaid overlayOf(LayerGeometries aLayer, LayerGeometries bLayer, const std::string& name) {
  const bool isIntersection = name == "intersection";
  const bool isDifference = name == "difference";
  Overlaid out;
  if (aLayer.geometries.empty() || bLayer.geometries.empty()) return out;
  if ((isIntersection || isDifference) && aLayer.polygonal && bLayer.polygonal) {
    const std::vector<GeomPtr> bPolys = polygonParts(std::move(bLayer.geometries));
    out.parts = groupOverlay(polygonParts(std::move(aLayer.geometries)), bPolys, isIntersection);
    // Where the layers have area in common (or left over), the lines and points where their
    // edges merely touch elsewhere are dropped, as the clip drops them: the answer stays the
    // polygons, not a collection that no polygon layer reads. Layers that only touch keep
    // their touching lines.
    if (!out.parts.polygons.empty()) out.parts.others.clear();
    out.kind = Overlaid::kParts;
    return out;
  }
  LayerUnion a = layerUnion(std::move(aLayer));
  LayerUnion b = layerUnion(std::move(bLayer));
  if (!a.geometry || !b.geometry) return out;
  out.kind = Overlaid::kOne;
  GeomPtr& result = out.one;
  GEOSContextHandle_t h = geosContext();
  if ((isIntersection || isDifference) && a.polygonal) {
    result = blockOverlay(a.geometry.get(), b.geometry.get(), isIntersection);
  } else if (isIntersection) {
    result = own(GEOSIntersection_r(h, a.geometry.get(), b.geometry.get()));
  } else if (isDifference) {
    result = own(GEOSDifference_r(h, a.geometry.get(), b.geometry.get()));
  } else if (name == "union" && a.polygonal && b.polygonal) {
    std::vector<GeomPtr> polys = parts(a.geometry.get());
    for (auto& p : parts(b.geometry.get())) polys.push_back(std::move(p));
    result = blockUnion(std::move(polys));
  } else if (name == "union") {
    result = own(GEOSUnion_r(h, a.geometry.get(), b.geometry.get()));
  } else {
    result = own(GEOSSymDifference_r(h, a.geometry.get(), b.geometry.get()));
  }
  return out;
}

// The overlay of two layers' unions as a GeoJSON geometry; "" when either layer has no
// geometry; null for an unknown operation or a failure.
char* overlayLayers(const char* aFc, const char* bFc, const char* op) {
  const std::string name = op ? op : "";
  if (!knownOverlay(name)) return nullptr;
  Overlaid o = overlayOf(layerGeometries(aFc), layerGeometries(bFc), name);
  if (o.kind == Overlaid::kEmptyInput) return makeString(std::string());
  if (o.kind == Overlaid::kParts) return overlayPartsResult(std::move(o.parts));
  if (!o.one) return nullptr;
  std::string text;
  appendGeoJson(text, o.one.get());
  return makeString(text);
}

// A polygon layer's geometries as layerGeometries reads its GeoJSON; false when a feature's
// rings are not plain.
bool layerGeometriesOf(const MivoLayerArraysC& l, LayerGeometries& out, ProgressSteps& steps) {
  if (l.geometry_kind != 2) return false;
  std::vector<GeomPtr> geoms;
  if (!plainPolygons(l, ringStarts(l), geoms, &steps)) return false;
  for (auto& g : geoms) {
    if (!g) continue;
    if (GEOSisEmpty_r(geosContext(), g.get()) == 0) settleExtents(g.get());
    out.geometries.push_back(std::move(g));
  }
  return true;
}

// Polygons written into a run as the GeoJSON writer writes them (one result feature each);
// false for an empty polygon or a position that is not finite, which that writer writes its
// general way.
bool appendPlainPolygon(BufferedRun& run, const GEOSGeometry* polygon) {
  const int rings = forPlainRings(polygon, [&](const GEOSCoordSequence* seq, unsigned size) {
    const size_t at = run.xy.size();
    run.xy.resize(at + 2 * size_t(size));
    if (!copyFinite(seq, run.xy.data() + at, size)) return false;
    run.ringCounts.push_back(size);
    return true;
  });
  if (rings == 0) return false;
  run.featureRings.push_back(uint32_t(rings));
  run.source.push_back(-1);
  return true;
}

// mivo_overlay_layers_geojson over two polygon layers held as arrays, its answer as polygons
// (one result feature each); null with `general` set for what that entry answers otherwise
// (an empty input, no polygon, other kinds of geometry, the GeoJSON writer's general way).
MivoCompactVectorC* overlayLayersArrays(const MivoLayerArraysC& a, const MivoLayerArraysC& b,
                                        const std::string& name, bool& general) {
  general = true;
  if (!arraysFit(a) || !arraysFit(b)) throw std::invalid_argument("arrays do not fit together");
  if (!knownOverlay(name)) return nullptr;
  LayerGeometries aLayer, bLayer;
  {
    // Reading both layers into GEOS, the first part of the progress.
    ProgressWindow reading(0, kReadShare);
    ProgressSteps steps(a.vertex_count + b.vertex_count, true);
    if (!layerGeometriesOf(a, aLayer, steps) || !layerGeometriesOf(b, bLayer, steps))
      return nullptr;
  }
  std::optional<ProgressWindow> window(std::in_place, kReadShare, kCopyOutFrom);
  Overlaid o = overlayOf(std::move(aLayer), std::move(bLayer), name);
  window.reset();
  std::vector<BufferedRun> runs(1);
  GEOSContextHandle_t h = geosContext();
  if (o.kind == Overlaid::kParts) {
    if (!o.parts.others.empty() || o.parts.polygons.empty()) return nullptr;
    // The pieces written straight into a record made for their sizes, each let go of once
    // written: no growing copy of the result beside GEOS's, and none joined again afterwards.
    uint64_t vertices = 0, rings = 0;
    for (const GeomPtr& p : o.parts.polygons) {
      vertices += uint64_t(std::max(GEOSGetNumCoordinates_r(h, p.get()), 0));
      rings += 1 + uint64_t(std::max(GEOSGetNumInteriorRings_r(h, p.get()), 0));
    }
    RecordWriter record(vertices, rings, o.parts.polygons.size());
    // The copy out of GEOS, the last part of the progress, each piece weighing its vertices.
    ProgressWindow copying(kCopyOutFrom, 1);
    ProgressSteps steps(vertices + o.parts.polygons.size(), true);
    record.reportTo(steps);
    for (GeomPtr& p : o.parts.polygons) {
      if (!record.addPlainPolygon(p.get())) return nullptr;
      p.reset();
    }
    general = false;
    return record.finished();
  } else if (o.kind == Overlaid::kOne) {
    if (!o.one) throw std::runtime_error("overlay failed");
    const int type = GEOSGeomTypeId_r(h, o.one.get());
    if (type == GEOS_POLYGON) {
      if (!appendPlainPolygon(runs[0], o.one.get())) return nullptr;
    } else if (type == GEOS_MULTIPOLYGON) {
      const int n = GEOSGetNumGeometries_r(h, o.one.get());
      if (n <= 0) return nullptr;
      for (int i = 0; i < n; ++i)
        if (!appendPlainPolygon(runs[0], GEOSGetGeometryN_r(h, o.one.get(), i))) return nullptr;
    } else {
      return nullptr;
    }
  } else {
    return nullptr;
  }
  general = false;
  return recordOfRuns(runs);
}

// --- merge of a layer given as arrays --------------------------------------------------------

// The polygons of a polygon layer's features, each part its own polygon and made valid where it
// is not (evenOddPolygons), in the features' order; false when a feature's rings do not read
// plainly. Each feature is read and repaired on the same worker, so that its unrepaired copy
// lives only while it is repaired. Each feature weighs its vertices and 16 per ring on the
// progress report.
bool validPlainParts(const MivoLayerArraysC& l, std::vector<GeomPtr>& out) {
  const std::vector<uint64_t> ringStart = ringStarts(l);
  std::vector<uint64_t> weight(l.feature_count);
  uint64_t total = 0;
  for (size_t f = 0; f < l.feature_count; ++f) {
    const uint32_t first = l.feature_ring_offsets[f], end = l.feature_ring_offsets[f + 1];
    weight[f] = ringStart[end] - ringStart[first] + 16 * uint64_t(end - first);
    total += weight[f];
  }
  ProgressSteps steps(total, true);
  std::vector<std::vector<GeomPtr>> made(l.feature_count);
  std::atomic<bool> general{false};
  // Chunks of about 64 Ki vertices, at most 256 features, as the plain reading takes them.
  const size_t chunk = std::clamp<size_t>(
      size_t(l.feature_count * 65536 / std::max<uint64_t>(l.vertex_count, 1)), 1, 256);
  topo::parallelChunks(l.feature_count, chunk, [&](size_t, size_t begin, size_t end) {
    PolygonalCoords coords;
    std::vector<GeomPtr> read;
    for (size_t f = begin; f < end && !general.load(std::memory_order_relaxed); ++f) {
      throwIfCancelled();
      if (l.feature_ring_offsets[f] != l.feature_ring_offsets[f + 1]) {
        read.clear();
        if (!featureCoords(l, ringStart, f, coords) || !polygonsOfCoords(coords, read)) {
          general = true;
          break;
        }
        // A country's positions are not kept beside its polygons while they are repaired.
        if (coords.xy.capacity() > (size_t(1) << 20)) coords = {};
        // The repair of a country of many holes reports as its rings are done.
        uint64_t heard = 0;
        const std::function<void(uint64_t)> hear = [&](uint64_t w) {
          w = std::min(w, weight[f] - heard);
          heard += w;
          if (w) steps.add(w);
        };
        for (auto& p : read)
          for (auto& v : evenOddPolygons(std::move(p), hear)) made[f].push_back(std::move(v));
        steps.add(weight[f] - heard);
        continue;
      }
      steps.add(weight[f]);
    }
  });
  if (general.load()) return false;
  for (auto& list : made)
    for (auto& p : list) out.push_back(std::move(p));
  return true;
}

// mergePolygons over a polygon layer held as arrays: the same union of the same polygons, each
// polygon of it one result feature; null with `general` set for what the GeoJSON entry reads or
// writes its general way.
MivoCompactVectorC* mergeArrays(const MivoLayerArraysC& l, bool& general) {
  general = true;
  if (!arraysFit(l)) throw std::invalid_argument("arrays do not fit together");
  if (l.geometry_kind != 2) return nullptr;
  std::vector<GeomPtr> polys;
  {
    ProgressWindow window(0, kRepairShare);
    if (!validPlainParts(l, polys)) return nullptr;
  }
  std::vector<GeomPtr> merged = unitedValid(std::move(polys), true, kCopyOutFrom);
  GEOSContextHandle_t h = geosContext();
  // The union's polygons, as polygonalPart lists them, written straight from them into the
  // record rather than from copies of a result as large as the layer, each piece of the union
  // let go of once written.
  size_t vertices = 0, rings = 0, features = 0;
  std::vector<const GEOSGeometry*> polygons;
  for (const auto& m : merged) {
    polygons.clear();
    polygonsIn(m.get(), polygons);
    for (const GEOSGeometry* p : polygons) {
      vertices += size_t(std::max(GEOSGetNumCoordinates_r(h, p), 0));
      rings += 1 + size_t(std::max(GEOSGetNumInteriorRings_r(h, p), 0));
    }
    features += polygons.size();
  }
  RecordWriter record(vertices, rings, features);
  // The copy out of GEOS (a second or more for a country layer) is the last part of the
  // progress, each ring weighing its vertices.
  ProgressWindow copying(kCopyOutFrom, 1);
  ProgressSteps steps(vertices + features, true);
  record.reportTo(steps);
  for (auto& m : merged) {
    polygons.clear();
    polygonsIn(m.get(), polygons);
    for (const GEOSGeometry* p : polygons)
      if (!record.addPlainPolygon(p)) return nullptr;
    m.reset();
  }
  // What the union of a large layer held goes back before the caller builds its layer from the
  // record and draws it.
  if (worthTiles(l.vertex_count)) releaseFreedPages();
  general = false;
  return record.finished();
}

// --- clip and erase of a layer given as arrays -----------------------------------------------

// overlayByMask over polygon layers held as arrays: what each target becomes, each polygon of it
// one result feature whose src_fid is the target's index, targets in order; null with `general`
// set for what that entry reads or writes its general way (a target kept without geometry, a
// result the GeoJSON writer writes otherwise).
MivoCompactVectorC* maskArrays(const MivoLayerArraysC& t, const MivoLayerArraysC& m, Mask mode,
                               bool& general) {
  general = true;
  if (!arraysFit(t) || !arraysFit(m)) throw std::invalid_argument("arrays do not fit together");
  if (t.geometry_kind != 2 || m.geometry_kind != 2) return nullptr;
  std::vector<GeomPtr> targets, masks;
  {
    // Reading both layers into GEOS, the first part of the progress.
    ProgressWindow reading(0, kReadShare);
    ProgressSteps steps(t.vertex_count + m.vertex_count, true);
    if (!plainPolygons(t, ringStarts(t), targets, &steps) ||
        !plainPolygons(m, ringStarts(m), masks, &steps))
      return nullptr;
  }
  if (mode == Mask::Erase)
    for (const GeomPtr& g : targets)
      if (!g) return nullptr;
  std::vector<GeomPtr> polys;
  for (auto& g : masks) {
    if (!g) continue;
    if (GeomPtr p = polygonalPart(g.get()))
      for (auto& part : parts(p.get())) polys.push_back(std::move(part));
  }
  const MaskIndex mask(std::move(polys));
  GEOSContextHandle_t h = geosContext();
  constexpr size_t kRun = 16;
  const size_t n = t.feature_count;
  std::vector<BufferedRun> runs((n + kRun - 1) / kRun);
  std::atomic<bool> needsGeneral{false};
  // Each target weighs its vertices and one on the progress report, up to the copy-out.
  std::optional<ProgressWindow> window(std::in_place, kReadShare, kCopyOutFrom);
  const std::vector<uint64_t> ringStart = ringStarts(t);
  ProgressSteps steps(t.vertex_count + n, true);
  topo::parallelChunks(n, kRun, [&](size_t, size_t begin, size_t end) {
    BufferedRun& run = runs[begin / kRun];
    const auto counted = [&] {
      steps.add(ringStart[t.feature_ring_offsets[end]] - ringStart[t.feature_ring_offsets[begin]] +
                (end - begin));
    };
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      if (!targets[f]) continue;
      const MaskOutcome o = maskOutcome(targets[f].get(), mask, mode);
      const GEOSGeometry* g = o.kind == MaskOutcome::kKeep      ? targets[f].get()
                              : o.kind == MaskOutcome::kReplace ? o.geometry.get()
                                                                : nullptr;
      if (!g) continue;
      const int type = GEOSGeomTypeId_r(h, g);
      const int count = type == GEOS_POLYGON        ? 1
                        : type == GEOS_MULTIPOLYGON ? GEOSGetNumGeometries_r(h, g)
                                                    : 0;
      bool plain = count > 0;
      for (int i = 0; i < count && plain; ++i) {
        plain = appendPlainPolygon(run, type == GEOS_POLYGON ? g : GEOSGetGeometryN_r(h, g, i));
        if (plain) run.source.back() = int64_t(f);
      }
      if (!plain) {
        needsGeneral = true;
        return;
      }
    }
    counted();
  });
  if (needsGeneral.load()) return nullptr;
  window.reset();
  general = false;
  return reportedRecordOfRuns(runs);
}

// --- check and repair of a layer given as arrays ---------------------------------------------

// Appends the polygons of a polygon or multipolygon to `run`, each one result feature of
// `source`; false for other shapes or what appendPlainPolygon leaves to the general way.
bool appendPolygonsOf(BufferedRun& run, const GEOSGeometry* g, int64_t source) {
  GEOSContextHandle_t h = geosContext();
  const int type = GEOSGeomTypeId_r(h, g);
  const int count = type == GEOS_POLYGON        ? 1
                    : type == GEOS_MULTIPOLYGON ? GEOSGetNumGeometries_r(h, g)
                                                : 0;
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (!appendPlainPolygon(run, type == GEOS_POLYGON ? g : GEOSGetGeometryN_r(h, g, i)))
      return false;
    run.source.back() = source;
  }
  return true;
}

// mivo_is_valid, then mivo_make_valid and mivo_is_valid on its repair, over every feature of a
// polygon layer held as arrays: the geometry each feature leaves with and the outcome of its
// check; null with `general` set for a feature without geometry or a shape the GeoJSON writer
// writes its general way.
MivoCompactVectorC* makeValidArrays(const MivoLayerArraysC& l, uint8_t* outcome, bool& general) {
  general = true;
  if (!arraysFit(l) || !outcome) throw std::invalid_argument("arrays do not fit together");
  if (l.geometry_kind != 2) return nullptr;
  std::vector<GeomPtr> geoms;
  {
    // Reading the layer into GEOS, the first part of the progress.
    ProgressWindow reading(0, kReadShare);
    ProgressSteps steps(l.vertex_count, true);
    if (!plainPolygons(l, ringStarts(l), geoms, &steps)) return nullptr;
  }
  for (const GeomPtr& g : geoms)
    if (!g) return nullptr;
  constexpr size_t kRun = 64;
  const size_t n = l.feature_count;
  std::vector<BufferedRun> runs((n + kRun - 1) / kRun);
  std::atomic<bool> needsGeneral{false};
  // Each feature weighs its vertices and one on the progress report, up to the copy-out.
  std::optional<ProgressWindow> window(std::in_place, kReadShare, kCopyOutFrom);
  const std::vector<uint64_t> ringStart = ringStarts(l);
  ProgressSteps steps(l.vertex_count + n, true);
  topo::parallelChunks(n, kRun, [&](size_t, size_t begin, size_t end) {
    GEOSContextHandle_t h = geosContext();
    BufferedRun& run = runs[begin / kRun];
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      const GEOSGeometry* g = geoms[f].get();
      const char valid = GEOSisValid_r(h, g);
      GeomPtr repaired;
      uint8_t o = valid == 1 ? MIVO_VALID_KEPT : MIVO_VALID_FAILED;
      if (valid == 0) {
        o = MIVO_VALID_UNREPAIRED;
        repaired = makeValid(g);
        if (repaired && GEOSisValid_r(h, repaired.get()) == 1)
          o = MIVO_VALID_REPAIRED;
        else
          repaired.reset();
      }
      outcome[f] = o;
      if (!appendPolygonsOf(run, repaired ? repaired.get() : g, int64_t(f))) {
        needsGeneral = true;
        return;
      }
    }
    steps.add(ringStart[l.feature_ring_offsets[end]] - ringStart[l.feature_ring_offsets[begin]] +
              (end - begin));
  });
  if (needsGeneral.load()) return nullptr;
  window.reset();
  general = false;
  return reportedRecordOfRuns(runs);
}

// --- outlines of a layer given as arrays ------------------------------------------------------

// A ring's signed area by the shoelace sum over its positions, the closing one included.
double ringSignedArea(const double* v, size_t n) {
  if (n < 3) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t k = (i + 1) % n;
    sum += v[2 * i] * v[2 * k + 1] - v[2 * k] * v[2 * i + 1];
  }
  return sum / 2;
}

// Inside the ring or on its boundary (within 1e-9 in coordinate units).
bool inOrOnRing(const double* v, size_t n, double x, double y) {
  if (n < 3) return false;
  constexpr double eps = 1e-9;
  bool inside = false;
  size_t j = n - 1;
  for (size_t i = 0; i < n; j = i++) {
    const double xi = v[2 * i], yi = v[2 * i + 1], xj = v[2 * j], yj = v[2 * j + 1];
    const double cross = (x - xi) * (yj - yi) - (y - yi) * (xj - xi);
    if (std::fabs(cross) <= eps) {
      const double dot = (x - xi) * (xj - xi) + (y - yi) * (yj - yi);
      const double len2 = (xj - xi) * (xj - xi) + (yj - yi) * (yj - yi);
      if (dot >= -eps && dot <= len2 + eps) return true;
    }
    if ((y < yi) != (y < yj) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

struct ShellRing {
  const double* v;
  size_t n;
  double area;
  PlainBox box;
};

// The shells of a feature that lie inside no strictly larger shell, in order: a shell goes only
// when every one of its positions is inside or on a larger one.
void appendOuterShells(BufferedRun& run, const PolygonalCoords& c) {
  std::vector<ShellRing> shells;
  size_t ring = 0;
  for (const uint32_t polygonEnd : c.polygonEnds) {
    const uint32_t begin = ring ? c.ringEnds[ring - 1] : 0;
    ShellRing s{c.xy.data() + 2 * size_t(begin), c.ringEnds[ring] - begin, 0, {}};
    s.area = std::fabs(ringSignedArea(s.v, s.n));
    s.box = {s.v[0], s.v[1], s.v[0], s.v[1]};
    for (size_t k = 0; k < s.n; ++k)
      s.box = {std::min(s.box.minX, s.v[2 * k]), std::min(s.box.minY, s.v[2 * k + 1]),
               std::max(s.box.maxX, s.v[2 * k]), std::max(s.box.maxY, s.v[2 * k + 1])};
    shells.push_back(s);
    ring = polygonEnd;
  }
  uint32_t kept = 0;
  for (const ShellRing& r : shells) {
    bool contained = false;
    for (const ShellRing& other : shells) {
      if (&other == &r || !(other.area > r.area)) continue;
      const PlainBox& o = other.box;
      if (r.box.minX < o.minX - 1e-9 || r.box.maxX > o.maxX + 1e-9 || r.box.minY < o.minY - 1e-9 ||
          r.box.maxY > o.maxY + 1e-9)
        continue;
      bool allIn = true;
      for (size_t k = 0; k < r.n && allIn; ++k)
        allIn = inOrOnRing(other.v, other.n, r.v[2 * k], r.v[2 * k + 1]);
      if (allIn) {
        contained = true;
        break;
      }
    }
    if (contained) continue;
    run.xy.insert(run.xy.end(), r.v, r.v + 2 * r.n);
    run.ringCounts.push_back(uint32_t(r.n));
    ++kept;
  }
  run.featureRings.push_back(kept);
}

// The lines of GEOS's boundary of a polygon or multipolygon as one feature's parts; false when
// the boundary is no line or lines of plain positions.
bool appendBoundaryLines(BufferedRun& run, const GEOSGeometry* polygonal) {
  GEOSContextHandle_t h = geosContext();
  GeomPtr lines = own(GEOSBoundary_r(h, polygonal));
  if (!lines || GEOSisEmpty_r(h, lines.get()) != 0) return false;
  const int type = GEOSGeomTypeId_r(h, lines.get());
  if (type != GEOS_LINESTRING && type != GEOS_MULTILINESTRING) return false;
  const int n = type == GEOS_LINESTRING ? 1 : GEOSGetNumGeometries_r(h, lines.get());
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* line =
        type == GEOS_LINESTRING ? lines.get() : GEOSGetGeometryN_r(h, lines.get(), i);
    const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, line);
    unsigned int size = 0;
    if (!seq || !GEOSCoordSeq_getSize_r(h, seq, &size) || size == 0) return false;
    const size_t at = run.xy.size();
    run.xy.resize(at + 2 * size_t(size));
    if (!GEOSCoordSeq_copyToBuffer_r(h, seq, run.xy.data() + at, 0, 0)) return false;
    for (size_t k = at; k < run.xy.size(); ++k)
      if (!std::isfinite(run.xy[k])) return false;
    run.ringCounts.push_back(size);
  }
  run.featureRings.push_back(uint32_t(n));
  return true;
}

// The outline lines of every feature of a polygon layer held as arrays, as the App makes them
// from the layer's GeoJSON: with `exteriorOnly` the shells that lie inside no larger shell of
// their feature, else GEOS's boundary of the feature (shells and holes). One line feature per
// feature with rings, src_fid its index; null with `general` set for rings the GeoJSON reading
// takes its general way (or refuses), or a boundary of other shapes.
MivoCompactVectorC* outlineArrays(const MivoLayerArraysC& l, bool exteriorOnly, bool& general) {
  general = true;
  if (!arraysFit(l)) throw std::invalid_argument("arrays do not fit together");
  if (l.geometry_kind != 2) return nullptr;
  const std::vector<uint64_t> ringStart = ringStarts(l);
  constexpr size_t kRun = 256;
  const size_t n = l.feature_count;
  std::vector<BufferedRun> runs((n + kRun - 1) / kRun);
  std::atomic<bool> needsGeneral{false};
  topo::parallelChunks(n, kRun, [&](size_t, size_t begin, size_t end) {
    BufferedRun& run = runs[begin / kRun];
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      throwIfCancelled();
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords)) {
        needsGeneral = true;
        return;
      }
      if (exteriorOnly) {
        appendOuterShells(run, coords);
      } else {
        const GeomPtr g = polygonalOf(coords);
        if (!g || !appendBoundaryLines(run, g.get())) {
          needsGeneral = true;
          return;
        }
      }
      run.source.push_back(int64_t(f));
    }
  });
  if (needsGeneral.load()) return nullptr;
  general = false;
  return recordOfRuns(runs, 1);
}

// --- elimination of slivers of a layer given as arrays -----------------------------------------

// A geometry as reading its WKT text back gives it: the form the App's sliver elimination holds
// its grown polygons in between steps.
GeomPtr asReadBack(const GEOSGeometry* g) {
  const std::string text = writeWkt(g);
  return readWkt(text.c_str());
}

// The App's elimination of slivers (polygons under `maxArea` square metres, measured in the UTM
// zone of the layer's centre, merged one after the other into the large polygon they share the
// longest border with) over a polygon layer held as arrays: the large polygons in order, then
// the slivers left, each polygon one result feature whose src_fid is its feature's index, and
// the number of slivers merged. Null with `general` set where the App measures or writes its
// general way: rings it reads otherwise, a layer in its local metric frame (no projection data),
// a position that does not reproject, a result of other shapes.
MivoCompactVectorC* eliminateArrays(const MivoLayerArraysC& l, double maxArea, int64_t& merged,
                                    bool& general) {
  general = true;
  merged = 0;
  if (!arraysFit(l)) throw std::invalid_argument("arrays do not fit together");
  if (l.geometry_kind != 2 || l.feature_count == 0) return nullptr;
  const size_t n = l.feature_count;
  const std::vector<uint64_t> ringStart = ringStarts(l);
  GEOSContextHandle_t h = geosContext();

  // The zone of the centre of every position's box.
  std::atomic<bool> needsGeneral{false};
  std::vector<PositionBox> boxes(topo::workerCount(n, 256));
  topo::parallelChunks(n, 256, [&](size_t worker, size_t begin, size_t end) {
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords)) {
        needsGeneral = true;
        return;
      }
      for (size_t k = 0; k < coords.xy.size(); k += 2)
        boxes[worker].add(coords.xy[k], coords.xy[k + 1]);
    }
  });
  if (needsGeneral.load()) return nullptr;
  PositionBox all;
  for (const auto& b : boxes) all.add(b);
  double cx = 0, cy = 0;
  if (!std::isinf(all.minX) && !std::isnan(all.minX)) {
    cx = (all.minX + all.maxX) / 2;
    cy = (all.minY + all.maxY) / 2;
  }
  const int epsg = utmEpsg(cx, cy);

  // Every feature in metres, its area and its box.
  std::vector<GeomPtr> metric(n);
  std::vector<double> area(n, 0);
  std::vector<PlainBox> box(n);
  topo::parallelChunks(n, 64, [&](size_t, size_t begin, size_t end) {
    PJ* toMetric = transformFor(4326, epsg);
    GEOSContextHandle_t th = geosContext();
    PolygonalCoords coords;
    for (size_t f = begin; f < end && !needsGeneral.load(std::memory_order_relaxed); ++f) {
      if (l.feature_ring_offsets[f] == l.feature_ring_offsets[f + 1]) continue;
      if (!featureCoords(l, ringStart, f, coords)) throw std::logic_error("read differently");
      if (!toMetric || !transformXYInPlace(coords.xy.data(), coords.xy.size() / 2, toMetric) ||
          !(metric[f] = polygonalOf(coords))) {
        needsGeneral = true;
        return;
      }
      double a = 0;
      area[f] = GEOSArea_r(th, metric[f].get(), &a) == 1 ? a : std::nan("");
      PositionBox b;
      for (size_t k = 0; k < coords.xy.size(); k += 2) b.add(coords.xy[k], coords.xy[k + 1]);
      box[f] = {b.minX, b.minY, b.maxX, b.maxY};
    }
  });
  if (needsGeneral.load()) return nullptr;
  // A reprojection that left the first feature in degrees did not happen: the App then works in
  // its local frame.
  for (size_t f = 0; f < n; ++f) {
    if (!metric[f]) continue;
    if (stillLooksGeographic(metric[f].get())) return nullptr;
    break;
  }

  std::vector<size_t> small, large;
  for (size_t f = 0; f < n; ++f) {
    if (!metric[f]) continue;
    (area[f] < maxArea ? small : large).push_back(f);
  }
  std::vector<std::pair<size_t, PlainBox>> largeItems, smallItems;
  for (size_t k = 0; k < large.size(); ++k) largeItems.push_back({k, widenedBox(box[large[k]])});
  for (size_t k = 0; k < small.size(); ++k) smallItems.push_back({k, widenedBox(box[small[k]])});
  const BoxGrid largeIndex(std::move(largeItems));
  const BoxGrid smallIndex(std::move(smallItems));
  std::vector<uint32_t> largeSeen, smallSeen;
  uint32_t largeStamp = 0, smallStamp = 0;
  std::vector<size_t> near, others;

  // A large polygon grows by the slivers it takes, so a later sliver meets it when it meets its
  // own box or the box of a sliver it took.
  std::vector<GeomPtr> grown(n);
  std::vector<int64_t> takenBy(small.size(), -1);  // position in `large`
  std::vector<char> eliminated(n, 0);
  for (size_t k = 0; k < small.size(); ++k) {
    throwIfCancelled();
    const size_t s = small[k];
    const GEOSGeometry* sliver = metric[s].get();
    largeIndex.query(box[s], near, largeSeen, largeStamp);
    smallIndex.query(box[s], others, smallSeen, smallStamp);
    for (const size_t other : others)
      if (takenBy[other] >= 0) near.push_back(size_t(takenBy[other]));
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    int64_t best = -1;
    double bestLength = 0;
    for (const size_t pos : near) {
      const size_t j = large[pos];
      const GEOSGeometry* g = grown[j] ? grown[j].get() : metric[j].get();
      if (GEOSIntersects_r(h, sliver, g) != 1) continue;
      const GeomPtr shared = sharedPathsOf(sliver, g);
      double length = 0;
      if (shared && GEOSLength_r(h, shared.get(), &length) != 1) length = std::nan("");
      if (length > bestLength) {
        best = int64_t(pos);
        bestLength = length;
      }
    }
    if (best < 0) continue;
    const size_t j = large[size_t(best)];
    // A failed union keeps the sliver as it was: removing it would lose its area.
    GeomPtr together = own(GEOSUnion_r(h, grown[j] ? grown[j].get() : metric[j].get(), sliver));
    if (!together) continue;
    GeomPtr kept = asReadBack(together.get());
    if (!kept) return nullptr;
    grown[j] = std::move(kept);
    takenBy[k] = best;
    eliminated[s] = 1;
    ++merged;
  }

  // Back in longitude/latitude: the large polygons, then the slivers left.
  std::vector<size_t> order = large;
  for (const size_t s : small)
    if (!eliminated[s]) order.push_back(s);
  constexpr size_t kRun = 64;
  std::vector<BufferedRun> runs((order.size() + kRun - 1) / kRun);
  topo::parallelChunks(order.size(), kRun, [&](size_t, size_t begin, size_t end) {
    PJ* back = transformFor(epsg, 4326);
    BufferedRun& run = runs[begin / kRun];
    for (size_t k = begin; k < end && !needsGeneral.load(std::memory_order_relaxed); ++k) {
      const size_t f = order[k];
      const GeomPtr lngLat =
          back ? transformXY(grown[f] ? grown[f].get() : metric[f].get(), back) : nullptr;
      if (!lngLat || !appendPolygonsOf(run, lngLat.get(), int64_t(f))) {
        needsGeneral = true;
        return;
      }
    }
  });
  if (needsGeneral.load()) return nullptr;
  general = false;
  return recordOfRuns(runs);
}

char* splitPolygon(const char* polygonWkt, const char* cutterWkt) {
  GeomPtr g = readWkt(polygonWkt);
  GeomPtr cutter = readWkt(cutterWkt);
  if (!g || !cutter) return nullptr;
  GeomPtr polys = polygonalPart(g.get());
  GeomPtr lines = linework(cutter.get());
  if (!polys || !lines) return nullptr;
  std::vector<GeomPtr> pieces = splitPolygonByLines(polys.get(), lines.get());
  Json out = Json::array();
  if (pieces.size() < 2) {
    // An uncut polygon comes back whole, with its own vertices.
    out.push_back(newFeature(g.get()));
  } else {
    for (const auto& p : pieces) out.push_back(newFeature(p.get()));
  }
  return collectionResult(std::move(out));
}

// --- outlines of a vector file -------------------------------------------------------------------

struct FeatureDeleter {
  void operator()(OGRFeatureH f) const noexcept {
    if (f) OGR_F_Destroy(f);
  }
};
struct TransformDeleter {
  void operator()(OGRCoordinateTransformationH t) const noexcept {
    if (t) OCTDestroyCoordinateTransformation(t);
  }
};
struct SrsDeleter {
  void operator()(OGRSpatialReferenceH s) const noexcept {
    if (s) OSRDestroySpatialReference(s);
  }
};

Json fieldValue(OGRFeatureH f, int i) {
  if (!OGR_F_IsFieldSetAndNotNull(f, i)) return nullptr;
  OGRFieldDefnH defn = OGR_F_GetFieldDefnRef(f, i);
  switch (OGR_Fld_GetType(defn)) {
    case OFTInteger:
      if (OGR_Fld_GetSubType(defn) == OFSTBoolean) return OGR_F_GetFieldAsInteger(f, i) != 0;
      return OGR_F_GetFieldAsInteger(f, i);
    case OFTInteger64:
      return static_cast<int64_t>(OGR_F_GetFieldAsInteger64(f, i));
    case OFTReal:
      return OGR_F_GetFieldAsDouble(f, i);
    default:
      return std::string(OGR_F_GetFieldAsString(f, i));
  }
}

// The polygons of a geometry in WGS 84 longitude/latitude, holes dropped when `exteriorOnly`.
GeomPtr outlinePolygons(OGRGeometryH geom, OGRCoordinateTransformationH toWgs84,
                        bool exteriorOnly) {
  OGRGeometryH linear = OGR_G_HasCurveGeometry(geom, 1) ? OGR_G_GetLinearGeometry(geom, 0, nullptr)
                                                        : OGR_G_Clone(geom);
  if (!linear) return nullptr;
  struct GeomFree {
    OGRGeometryH g;
    ~GeomFree() { OGR_G_DestroyGeometry(g); }
  } guard{linear};
  if (toWgs84 && OGR_G_Transform(linear, toWgs84) != OGRERR_NONE) return nullptr;
  std::vector<unsigned char> wkb(static_cast<size_t>(OGR_G_WkbSize(linear)));
  if (OGR_G_ExportToIsoWkb(linear, wkbNDR, wkb.data()) != OGRERR_NONE) return nullptr;
  GEOSContextHandle_t h = geosContext();
  GEOSWKBReader* reader = GEOSWKBReader_create_r(h);
  GeomPtr g = own(GEOSWKBReader_read_r(h, reader, wkb.data(), wkb.size()));
  GEOSWKBReader_destroy_r(h, reader);
  if (!g) return nullptr;
  GeomPtr polys = polygonalPart(g.get());
  if (!polys || !exteriorOnly) return simplest(std::move(polys));
  std::vector<GeomPtr> shells;
  for (auto& p : parts(polys.get())) {
    GEOSCoordSequence* seq =
        GEOSCoordSeq_clone_r(h, GEOSGeom_getCoordSeq_r(h, GEOSGetExteriorRing_r(h, p.get())));
    GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);
    if (!ring) return nullptr;
    GEOSGeometry* shell = GEOSGeom_createPolygon_r(h, ring, nullptr, 0);
    if (!shell) return nullptr;
    shells.push_back(own(shell));
  }
  return simplest(collect(GEOS_MULTIPOLYGON, std::move(shells)));
}

char* extractBoundary(const char* path, int32_t mode) {
  const auto local = localSourcePath(path);
  if (!local) return nullptr;
  ensureGdal();
  QuietErrors quiet;
  SourceScope scope;
  Dataset ds = openVectorSource(*local);
  if (!ds || GDALDatasetGetLayerCount(ds.get()) < 1) return nullptr;
  OGRLayerH layer = GDALDatasetGetLayer(ds.get(), 0);
  std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsDeleter> wgs84;
  std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, TransformDeleter> toWgs84;
  if (OGRSpatialReferenceH src = OGR_L_GetSpatialRef(layer)) {
    wgs84.reset(OSRNewSpatialReference(nullptr));
    OSRImportFromEPSG(wgs84.get(), 4326);
    OSRSetAxisMappingStrategy(wgs84.get(), OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsDeleter> source(OSRClone(src));
    OSRSetAxisMappingStrategy(source.get(), OAMS_TRADITIONAL_GIS_ORDER);
    if (!OSRIsSame(source.get(), wgs84.get())) {
      toWgs84.reset(OCTNewCoordinateTransformation(source.get(), wgs84.get()));
      if (!toWgs84) return nullptr;
    }
  }
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(layer);
  const int fieldCount = OGR_FD_GetFieldCount(defn);
  Json out = Json::array();
  OGR_L_ResetReading(layer);
  while (true) {
    throwIfCancelled();
    std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDeleter> f(
        OGR_L_GetNextFeature(layer));
    if (!f) break;
    OGRGeometryH geom = OGR_F_GetGeometryRef(f.get());
    if (!geom || OGR_G_IsEmpty(geom)) continue;
    GeomPtr polys = outlinePolygons(geom, toWgs84.get(), mode == 1);
    if (!polys) continue;
    Json props = Json::object();
    for (int i = 0; i < fieldCount; ++i)
      props[OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(defn, i))] = fieldValue(f.get(), i);
    out.push_back(Json{{"type", "Feature"},
                       {"properties", std::move(props)},
                       {"geometry", geometryJson(polys.get())}});
  }
  return collectionResult(std::move(out));
}

}  // namespace
}  // namespace mivo

using namespace mivo;

char* mivo_clip_by_polygon_geojson(const char* target_fc, const char* clip_fc) {
  return guarded<char*>(nullptr, [&] { return overlayByMask(target_fc, clip_fc, Mask::Clip); });
}

char* mivo_erase_by_polygon_geojson(const char* target_fc, const char* eraser_fc) {
  return guarded<char*>(nullptr, [&] { return overlayByMask(target_fc, eraser_fc, Mask::Erase); });
}

char* mivo_split_by_polygon_geojson(const char* target_fc, const char* splitter_fc) {
  return guarded<char*>(nullptr, [&] { return splitByPolygons(target_fc, splitter_fc); });
}

char* mivo_merge_polygons_geojson(const char* fc) {
  return guarded<char*>(nullptr, [&] { return mergePolygons(fc); });
}

char* mivo_overlay_layers_geojson(const char* a_fc, const char* b_fc, const char* op) {
  return guarded<char*>(nullptr, [&] { return overlayLayers(a_fc, b_fc, op); });
}

char* mivo_buffer_layer_geojson(const char* fc, double distance, int32_t cap_style,
                                int32_t join_style, int32_t quadrant_segments, double mitre_limit) {
  if (!inCoordinateRange(distance) || !inCoordinateRange(mitre_limit)) return nullptr;
  return guarded<char*>(nullptr, [&] {
    return bufferLayer(fc, {distance, cap_style, join_style, quadrant_segments, mitre_limit});
  });
}

MivoCompactVectorC* mivo_buffer_layer_f64(const MivoLayerArraysC* layer, double distance,
                                          int32_t cap_style, int32_t join_style,
                                          int32_t quadrant_segments, double mitre_limit,
                                          int32_t* status) {
  int32_t local = MIVO_ARRAYS_FAILED;
  int32_t& out = status ? *status : local;
  out = MIVO_ARRAYS_FAILED;
  if (!layer || !inCoordinateRange(distance) || !inCoordinateRange(mitre_limit)) return nullptr;
  MivoCompactVectorC* rec = guarded<MivoCompactVectorC*>(nullptr, [&] {
    return bufferLayerArrays(
        *layer, {distance, cap_style, join_style, quadrant_segments, mitre_limit}, out);
  });
  if (!rec && out == MIVO_ARRAYS_DONE) out = MIVO_ARRAYS_FAILED;
  return rec;
}

int32_t mivo_feature_lengths_f64(const MivoLayerArraysC* layer, double* out) {
  if (!layer || !out) return 0;
  return guarded<int32_t>(0, [&] {
    featureLengths(*layer, out);
    return 1;
  });
}

int32_t mivo_join_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                             const char* predicate, int64_t* first_match, int32_t* status) {
  int32_t local = MIVO_ARRAYS_FAILED;
  int32_t& out = status ? *status : local;
  out = MIVO_ARRAYS_FAILED;
  if (!a || !b || !predicate || !first_match) return 0;
  return guarded<int32_t>(0, [&] {
    if (!joinLayers(*a, *b, predicateNamed(predicate), first_match)) {
      out = MIVO_ARRAYS_USE_GEOJSON;
      return 0;
    }
    out = MIVO_ARRAYS_DONE;
    return 1;
  });
}

int32_t mivo_relate_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                               const char* predicate, uint8_t* matched, int32_t* status) {
  int32_t local = MIVO_ARRAYS_FAILED;
  int32_t& out = status ? *status : local;
  out = MIVO_ARRAYS_FAILED;
  if (!a || !b || !predicate || !matched) return 0;
  return guarded<int32_t>(0, [&] {
    if (!relateLayers(*a, *b, predicateNamed(predicate), matched)) {
      out = MIVO_ARRAYS_USE_GEOJSON;
      return 0;
    }
    out = MIVO_ARRAYS_DONE;
    return 1;
  });
}

namespace {

// An array entry that answers a compact record: sets `status` (done, use the GeoJSON path, or
// failed) from what `work` answered and whether it asked for the general path.
template <class Work>
MivoCompactVectorC* recordEntry(int32_t* status, bool inputsPresent, Work work) {
  int32_t local = MIVO_ARRAYS_FAILED;
  int32_t& out = status ? *status : local;
  out = MIVO_ARRAYS_FAILED;
  if (!inputsPresent) return nullptr;
  return guarded<MivoCompactVectorC*>(nullptr, [&]() -> MivoCompactVectorC* {
    bool general = false;
    MivoCompactVectorC* rec = work(general);
    out = rec ? MIVO_ARRAYS_DONE : general ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
    return rec;
  });
}

}  // namespace

MivoCompactVectorC* mivo_overlay_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                                            const char* op, int32_t* status) {
  return recordEntry(status, a && b && op,
                     [&](bool& general) { return overlayLayersArrays(*a, *b, op, general); });
}

namespace {

MivoCompactVectorC* maskEntry(const MivoLayerArraysC* targets, const MivoLayerArraysC* mask,
                              Mask mode, int32_t* status) {
  return recordEntry(status, targets && mask,
                     [&](bool& general) { return maskArrays(*targets, *mask, mode, general); });
}

}  // namespace

MivoCompactVectorC* mivo_clip_by_polygon_f64(const MivoLayerArraysC* targets,
                                             const MivoLayerArraysC* clip, int32_t* status) {
  return maskEntry(targets, clip, Mask::Clip, status);
}

MivoCompactVectorC* mivo_erase_by_polygon_f64(const MivoLayerArraysC* targets,
                                              const MivoLayerArraysC* eraser, int32_t* status) {
  return maskEntry(targets, eraser, Mask::Erase, status);
}

MivoCompactVectorC* mivo_make_valid_f64(const MivoLayerArraysC* layer, uint8_t* outcome,
                                        int32_t* status) {
  return recordEntry(status, layer != nullptr,
                     [&](bool& general) { return makeValidArrays(*layer, outcome, general); });
}

MivoCompactVectorC* mivo_merge_polygons_f64(const MivoLayerArraysC* layer, int32_t* status) {
  return recordEntry(status, layer != nullptr,
                     [&](bool& general) { return mergeArrays(*layer, general); });
}

char* mivo_geos_split_polygon(const char* polygon_wkt, const char* cutter_wkt) {
  return guarded<char*>(nullptr, [&] { return splitPolygon(polygon_wkt, cutter_wkt); });
}

char* mivo_extract_boundary_ex(const char* source_path, int32_t mode) {
  return guarded<char*>(nullptr, [&] { return extractBoundary(source_path, mode); });
}

MivoCompactVectorC* mivo_eliminate_f64(const MivoLayerArraysC* layer, double max_area_m2,
                                       int64_t* eliminated, int32_t* status) {
  int64_t local = 0;
  int64_t& count = eliminated ? *eliminated : local;
  count = 0;
  return recordEntry(status, layer != nullptr, [&](bool& general) {
    return eliminateArrays(*layer, max_area_m2, count, general);
  });
}

MivoCompactVectorC* mivo_extract_boundary_f64(const MivoLayerArraysC* layer, int32_t mode,
                                              int32_t* status) {
  return recordEntry(status, layer != nullptr && (mode == 0 || mode == 1),
                     [&](bool& general) { return outlineArrays(*layer, mode == 1, general); });
}
