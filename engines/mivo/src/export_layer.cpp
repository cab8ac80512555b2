#include "export_layer.h"

#include <cpl_error.h>
#include <ogr_api.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compact_batch.h"
#include "engine.h"
#include "geos_util.h"
#include "source_open.h"

namespace mivo {

bool ExportProgress::report(double done) {
  if (_cancelled) return false;
  const double share = _from + (_to - _from) * std::clamp(done, 0.0, 1.0);
  if (_fn && _fn(share, _user) == 0) _cancelled = true;
  return !_cancelled;
}

int CPL_STDCALL ExportProgress::gdalProgress(double done, const char*, void* self) {
  return static_cast<ExportProgress*>(self)->report(done) ? TRUE : FALSE;
}

namespace {

constexpr uint64_t kNullValue = UINT64_MAX;

using SrsPtr = std::unique_ptr<OGRSpatialReference, void (*)(OGRSpatialReference*)>;
using CtPtr = std::unique_ptr<OGRCoordinateTransformation>;
using OgrGeomPtr = std::unique_ptr<OGRGeometry>;

SrsPtr ownSrs(OGRSpatialReference* srs) {
  return SrsPtr(srs, [](OGRSpatialReference* s) {
    if (s) s->Release();
  });
}

SrsPtr wgs84() {
  SrsPtr srs = ownSrs(new OGRSpatialReference());
  srs->importFromEPSG(4326);
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

// ---- the caller's arrays ---------------------------------------------------------------------

// The input with its ring-to-vertex offsets, once every array is known to fit the others.
struct Input {
  const MivoExportLayerC& in;
  std::vector<uint64_t> ringStart;  // ring_count + 1 vertex offsets

  uint64_t features() const { return in.feature_count; }
  int fields() const { return in.field_count; }
  uint64_t firstRing(uint64_t f) const { return in.feature_ring_offsets[f]; }
  uint64_t endRing(uint64_t f) const { return in.feature_ring_offsets[f + 1]; }
  uint64_t firstVertex(uint64_t f) const { return ringStart[firstRing(f)]; }
  uint64_t endVertex(uint64_t f) const { return ringStart[endRing(f)]; }
  bool hole(uint64_t r) const { return in.ring_holes && in.ring_holes[r] != 0; }

  // The value's text, or null for a null value.
  const char* rawValue(uint64_t f, int field) const {
    const uint64_t at = in.value_offsets[f * uint64_t(in.field_count) + uint64_t(field)];
    return at == kNullValue ? nullptr : in.value_text + at;
  }
};

std::optional<Input> checkInput(const MivoExportLayerC& in) {
  if (in.geometry_kind < kPointKind || in.geometry_kind > kPolygonKind) return std::nullopt;
  if (in.feature_count > uint64_t(INT_MAX) || in.field_count < 0) return std::nullopt;
  if (in.vertex_count > (UINT64_MAX / 2) || (in.vertex_count > 0 && !in.xy)) return std::nullopt;
  if (in.ring_count > 0 && !in.ring_counts) return std::nullopt;
  if (!in.feature_ring_offsets) return std::nullopt;
  Input out{in, {}};
  out.ringStart.resize(in.ring_count + 1);
  uint64_t v = 0;
  for (uint64_t r = 0; r < in.ring_count; ++r) {
    out.ringStart[r] = v;
    v += in.ring_counts[r];
    if (v > in.vertex_count) return std::nullopt;
  }
  out.ringStart[in.ring_count] = v;
  if (in.feature_ring_offsets[0] != 0) return std::nullopt;
  for (uint64_t f = 0; f < in.feature_count; ++f) {
    if (in.feature_ring_offsets[f + 1] < in.feature_ring_offsets[f] ||
        in.feature_ring_offsets[f + 1] > in.ring_count)
      return std::nullopt;
  }
  if (in.field_count > 0) {
    if (!in.field_names) return std::nullopt;
    for (int i = 0; i < in.field_count; ++i)
      if (!in.field_names[i]) return std::nullopt;
  }
  const uint64_t values = in.feature_count * uint64_t(in.field_count);
  if (values > 0) {
    if (!in.value_offsets) return std::nullopt;
    // Every value ends inside the text: its last byte is a NUL.
    const bool text =
        in.value_text && in.value_text_size > 0 && in.value_text[in.value_text_size - 1] == '\0';
    for (uint64_t k = 0; k < values; ++k) {
      const uint64_t at = in.value_offsets[k];
      if (at != kNullValue && (!text || at >= in.value_text_size)) return std::nullopt;
    }
  }
  return out;
}

// ---- positions ---------------------------------------------------------------------------------

// The first feature with a vertex in the arrays that is not finite or lies beyond the engine's
// coordinate range. Readers and drivers take such a vertex as it comes: GeoJSON writes the
// feature without its geometry, most formats write "nan" or the far value, MapInfo and GML move
// it to a made-up place, and the export would still succeed.
std::optional<uint64_t> firstBadArrayFeature(const Input& in) {
  const double* xy = in.in.xy;
  for (uint64_t f = 0; f < in.features(); ++f)
    for (uint64_t v = in.firstVertex(f); v < in.endVertex(f); ++v)
      if (!inCoordinateRange(xy[2 * v]) || !inCoordinateRange(xy[2 * v + 1])) return f;
  return std::nullopt;
}

// Whether every vertex of a geometry has x, y and (where it has one) z finite and within the
// coordinate range.
class PositionsInRange : public OGRDefaultConstGeometryVisitor {
public:
  using OGRDefaultConstGeometryVisitor::visit;
  void visit(const OGRPoint* p) override {
    if (p->IsEmpty()) return;
    if (!inCoordinateRange(p->getX()) || !inCoordinateRange(p->getY()) ||
        (p->Is3D() && !inCoordinateRange(p->getZ())))
      ok = false;
  }
  bool ok = true;
};

bool geometryInRange(const OGRGeometry& g) {
  PositionsInRange check;
  g.accept(&check);
  return check.ok;
}

// ---- fields ------------------------------------------------------------------------------------

struct FieldPlan {
  std::string name;
  OGRFieldType type = OFTString;
  OGRFieldSubType subtype = OFSTNone;
  int width = 0;
  int precision = 0;
  int sourceIndex = -1;  // the same-named field of the source layer
};

template <typename T>
std::optional<T> parseWhole(const char* text) {
  const char* end = text + std::strlen(text);
  T v{};
  const auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end || ptr == text) return std::nullopt;
  return v;
}

std::optional<int64_t> parseBoolean(const char* text) {
  const std::string_view t(text);
  if (t == "true" || t == "1") return 1;
  if (t == "false" || t == "0") return 0;
  return std::nullopt;
}

bool isList(OGRFieldType t) {
  return t == OFTIntegerList || t == OFTInteger64List || t == OFTRealList || t == OFTStringList;
}

// Digits a whole number takes in a fixed-width column, sign included.
int digitsOf(int64_t v) {
  char buf[32];
  return std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
}

// ---- geometry from the flat arrays -------------------------------------------------------------

// Feature f built from the arrays, with `xy` holding its vertices (2 per vertex, from the
// feature's first vertex on) in the layer's CRS.
OgrGeomPtr flatGeometry(const Input& in, uint64_t f, const double* xy) {
  const uint64_t r0 = in.firstRing(f);
  const uint64_t r1 = in.endRing(f);
  if (r0 == r1) return nullptr;
  const uint64_t base = in.firstVertex(f);
  auto at = [&](uint64_t v, int k) { return xy[2 * (v - base) + uint64_t(k)]; };
  auto fill = [&](OGRSimpleCurve* curve, uint64_t r) {
    const uint64_t v0 = in.ringStart[r];
    const uint64_t n = in.ringStart[r + 1] - v0;
    curve->setNumPoints(int(n), FALSE);
    for (uint64_t k = 0; k < n; ++k) curve->setPoint(int(k), at(v0 + k, 0), at(v0 + k, 1));
  };
  switch (in.in.geometry_kind) {
    case kPointKind: {
      const uint64_t v0 = in.ringStart[r0];
      const uint64_t v1 = in.ringStart[r1];
      if (v1 == v0) return nullptr;
      if (v1 - v0 == 1) return OgrGeomPtr(new OGRPoint(at(v0, 0), at(v0, 1)));
      auto multi = std::make_unique<OGRMultiPoint>();
      for (uint64_t v = v0; v < v1; ++v)
        multi->addGeometryDirectly(new OGRPoint(at(v, 0), at(v, 1)));
      return multi;
    }
    case kLineKind: {
      auto part = [&](uint64_t r) {
        auto* line = new OGRLineString();
        fill(line, r);
        return line;
      };
      if (r1 - r0 == 1) return OgrGeomPtr(part(r0));
      auto multi = std::make_unique<OGRMultiLineString>();
      for (uint64_t r = r0; r < r1; ++r) multi->addGeometryDirectly(part(r));
      return multi;
    }
    default: {
      // A ring flagged as a hole joins the part before it; any other ring starts a part.
      std::vector<std::unique_ptr<OGRPolygon>> parts;
      for (uint64_t r = r0; r < r1; ++r) {
        if (parts.empty() || !in.hole(r)) parts.push_back(std::make_unique<OGRPolygon>());
        auto* ring = new OGRLinearRing();
        fill(ring, r);
        ring->closeRings();
        parts.back()->addRingDirectly(ring);
      }
      if (parts.size() == 1) return std::move(parts.front());
      auto multi = std::make_unique<OGRMultiPolygon>();
      for (auto& p : parts) multi->addGeometryDirectly(p.release());
      return multi;
    }
  }
}

bool isMultiType(OGRwkbGeometryType t) {
  switch (wkbFlatten(t)) {
    case wkbMultiPoint:
    case wkbMultiLineString:
    case wkbMultiPolygon:
    case wkbMultiCurve:
    case wkbMultiSurface:
      return true;
    default:
      return false;
  }
}

// Whether feature f, built from the arrays, has a geometry.
bool flatHasGeometry(const Input& in, uint64_t f) {
  if (in.in.geometry_kind == kPointKind) return in.endVertex(f) > in.firstVertex(f);
  return in.endRing(f) > in.firstRing(f);
}

// Whether feature f, built from the arrays, has several parts.
bool flatIsMulti(const Input& in, uint64_t f) {
  const uint64_t r0 = in.firstRing(f);
  const uint64_t r1 = in.endRing(f);
  if (in.in.geometry_kind == kPointKind) return in.ringStart[r1] - in.ringStart[r0] > 1;
  if (in.in.geometry_kind == kLineKind) return r1 - r0 > 1;
  for (uint64_t r = r0 + 1; r < r1; ++r)
    if (!in.hole(r)) return true;
  return false;
}

// The layer type of features built from the arrays: multi when any feature has several parts.
OGRwkbGeometryType flatLayerType(const Input& in) {
  bool multi = false;
  for (uint64_t f = 0; f < in.features() && !multi; ++f) multi = flatIsMulti(in, f);
  switch (in.in.geometry_kind) {
    case kPointKind:
      return multi ? wkbMultiPoint : wkbPoint;
    case kLineKind:
      return multi ? wkbMultiLineString : wkbLineString;
    default:
      return multi ? wkbMultiPolygon : wkbPolygon;
  }
}

// ---- the source the layer was loaded from
// --------------------------------------------------------

// A hash of one feature's vertices and ring sizes, as the loader laid them out.
size_t featureKey(const double* xy, uint64_t vertices, const uint32_t* rings, uint64_t ringCount) {
  const size_t a = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(xy), size_t(vertices) * 2 * sizeof(double)));
  const size_t b = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(rings), size_t(ringCount) * sizeof(uint32_t)));
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

// A longitude/latitude pair by its bits.
struct VertexKey {
  uint64_t x, y;
  bool operator==(const VertexKey&) const = default;
};
struct VertexKeyHash {
  size_t operator()(const VertexKey& k) const {
    return std::hash<uint64_t>{}(k.x * 0x9e3779b97f4a7c15ull ^ k.y);
  }
};
VertexKey vertexKey(const double* p) {
  VertexKey k;
  std::memcpy(&k.x, p, 8);
  std::memcpy(&k.y, p + 1, 8);
  return k;
}

// Vertices of changed features looked up in the source one by one, at most this many (about
// 64 bytes each); beyond it they are reprojected.
constexpr uint64_t kMaxVertexLookups = 8'000'000;

// What reading the source gave: field definitions, the source's CRS, the geometries of the
// features that are unchanged since loading, and the values that really hold the null text.
struct SourceFacts {
  bool linked = false;
  SrsPtr srs = ownSrs(nullptr);  // the source layer's CRS (null: none)
  OGRwkbGeometryType geometryType = wkbUnknown;
  std::string geometryColumn;  // its name, which text formats write as a column heading
  std::vector<std::unique_ptr<OGRFieldDefn>> fields;  // by the input's field order, or null
  // By input feature, null where not unchanged; empty where the arrays give every unchanged
  // feature's source geometry exactly (arraysHoldSourceGeometry) and all are built from them.
  std::vector<OgrGeomPtr> geometries;
  std::unordered_set<uint64_t> literalNullText;  // feature * field_count + field
  // For the vertices of the other features: the source's coordinates of each longitude/
  // latitude pair that loading gave, so that an edit moves only the vertices it moved.
  std::unordered_map<VertexKey, std::array<double, 2>, VertexKeyHash> vertices;
};

// The transformation the loader applies to the source's coordinates (load_compact.cpp): none
// when the source CRS is WGS 84 in longitude/latitude order, or when there is no CRS.
bool loaderTransform(const OGRSpatialReference* source, CtPtr& out) {
  out.reset();
  if (!source) return true;
  SrsPtr target = wgs84();
  const char* const sameOptions[] = {"IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=NO", nullptr};
  if (source->IsSame(target.get(), sameOptions)) return true;
  SrsPtr src = ownSrs(source->Clone());
  out.reset(OGRCreateCoordinateTransformation(src.get(), target.get()));
  return out != nullptr;
}

// Whether the arrays hold every unchanged feature's source geometry bit for bit, so that no
// geometry need be read from the source: loading took the source's coordinates as they are (no
// transformation), and the layer's type is a flat one of points, lines or polygons of the
// arrays' kind, which loading lays out vertex for vertex and ring for ring (no Z or M values
// dropped, no curves linearised, no collections), its polygons with the rings that are holes
// marked. (A lone part of a multi-part geometry comes back as that part alone; a layer of
// multi-part type writes it as a multi-part again.)
bool arraysHoldSourceGeometry(const Input& in, OGRwkbGeometryType type, bool transformed) {
  if (transformed) return false;
  switch (in.in.geometry_kind) {
    case kPointKind:
      return type == wkbPoint || type == wkbMultiPoint;
    case kLineKind:
      return type == wkbLineString || type == wkbMultiLineString;
    default:
      return (type == wkbPolygon || type == wkbMultiPolygon) && in.in.ring_holes;
  }
}

bool readSource(const Input& in, SourceFacts& facts, ExportProgress& progress) {
  const MivoExportLayerC& c = in.in;
  facts.fields.resize(size_t(c.field_count));
  if (!c.source_path) return true;
  const auto local = localSourcePath(c.source_path);
  if (!local) return true;
  SourceScope scope;
  Dataset ds = openVectorSource(*local);
  if (!ds || c.source_layer < 0 || c.source_layer >= GDALDatasetGetLayerCount(ds.get()))
    return true;
  OGRLayer* layer = OGRLayer::FromHandle(GDALDatasetGetLayer(ds.get(), c.source_layer));
  if (!layer) return true;

  OGRFeatureDefn* defn = layer->GetLayerDefn();
  for (int i = 0; i < c.field_count; ++i) {
    const int at = defn->GetFieldIndex(c.field_names[i]);
    if (at >= 0) facts.fields[size_t(i)] = std::make_unique<OGRFieldDefn>(defn->GetFieldDefn(at));
  }
  CtPtr toWgs84;
  if (!loaderTransform(layer->GetSpatialRef(), toWgs84)) return true;
  facts.linked = true;
  if (const OGRSpatialReference* srs = layer->GetSpatialRef()) facts.srs = ownSrs(srs->Clone());
  facts.geometryType = layer->GetGeomType();
  if (const char* column = layer->GetGeometryColumn()) facts.geometryColumn = column;

  // Values holding the null text, by the id of their source feature: the source tells whether
  // that text was a null or the very text.
  std::unordered_map<int64_t, std::vector<std::pair<uint64_t, int>>> nullTextByFid;
  if (c.null_text && c.source_fids) {
    for (uint64_t f = 0; f < in.features(); ++f) {
      if (c.source_fids[f] < 0) continue;
      for (int i = 0; i < c.field_count; ++i) {
        const char* v = in.rawValue(f, i);
        if (v && std::strcmp(v, c.null_text) == 0 && facts.fields[size_t(i)] &&
            facts.fields[size_t(i)]->GetType() == OFTString)
          nullTextByFid[c.source_fids[f]].emplace_back(f, i);
      }
    }
  }
  const auto noteNullText = [&](OGRFeature& feature) {
    const auto it = nullTextByFid.find(feature.GetFID());
    if (it == nullTextByFid.end()) return;
    for (const auto& [f, i] : it->second) {
      const int at = defn->GetFieldIndex(c.field_names[i]);
      if (at >= 0 && feature.IsFieldSetAndNotNull(at) &&
          std::strcmp(feature.GetFieldAsString(at), c.null_text) == 0)
        facts.literalNullText.insert(f * uint64_t(c.field_count) + uint64_t(i));
    }
  };

  if (arraysHoldSourceGeometry(in, facts.geometryType, toWgs84 != nullptr)) {
    // Nothing of the source's geometry is needed: only the few features holding the null text
    // are looked up, by their ids, without their geometry.
    if (nullTextByFid.empty()) return progress.report(1.0);
    std::vector<const char*> ignored = {"OGR_GEOMETRY", "OGR_STYLE", nullptr};
    layer->SetIgnoredFields(ignored.data());
    constexpr size_t kMaxLookups = 20'000;
    if (nullTextByFid.size() <= kMaxLookups && layer->TestCapability(OLCRandomRead)) {
      size_t done = 0;
      for (const auto& entry : nullTextByFid) {
        if ((++done & 255) == 0 && !progress.report(double(done) / double(nullTextByFid.size())))
          return false;
        std::unique_ptr<OGRFeature> feature(layer->GetFeature(GIntBig(entry.first)));
        if (feature) noteNullText(*feature);
      }
    } else {
      const GIntBig total = layer->GetFeatureCount(FALSE);
      GIntBig read = 0;
      layer->ResetReading();
      for (OGRFeature* raw; (raw = layer->GetNextFeature()) != nullptr;) {
        std::unique_ptr<OGRFeature> feature(raw);
        if ((++read & 1023) == 0 &&
            !progress.report(total > 0 ? double(read) / double(total) : 0.0))
          return false;
        noteNullText(*feature);
      }
    }
    return progress.report(1.0);
  }

  facts.geometries.resize(size_t(c.feature_count));
  // Input features by the key of their vertices; features without vertices are left as they are.
  std::unordered_map<size_t, std::vector<uint64_t>> byKey;
  for (uint64_t f = 0; f < in.features(); ++f) {
    const uint64_t v0 = in.firstVertex(f);
    const uint64_t v1 = in.endVertex(f);
    if (v1 == v0) continue;
    byKey[featureKey(c.xy + 2 * v0, v1 - v0, c.ring_counts + in.firstRing(f),
                     in.endRing(f) - in.firstRing(f))]
        .push_back(f);
  }
  if (nullTextByFid.empty()) {
    // Only the geometry is compared: the attributes need not be read.
    std::vector<const char*> ignored;
    for (int i = 0; i < defn->GetFieldCount(); ++i)
      ignored.push_back(defn->GetFieldDefn(i)->GetNameRef());
    ignored.push_back("OGR_STYLE");
    ignored.push_back(nullptr);
    layer->SetIgnoredFields(ignored.data());
  }

  // Reads every source feature; `each` gets it with its vertices as loading lays them out, in
  // `batch` (longitude/latitude) and `sourceXy` (the source's own coordinates).
  const GIntBig total = layer->GetFeatureCount(FALSE);
  Batch batch;
  std::vector<double> sourceXy;
  std::vector<uint8_t> wkb;
  const auto readAll = [&](double from, double to, const auto& each) {
    GIntBig read = 0;
    layer->ResetReading();
    for (OGRFeature* raw; (raw = layer->GetNextFeature()) != nullptr;) {
      std::unique_ptr<OGRFeature> feature(raw);
      if ((++read & 255) == 0 &&
          !progress.report(from + (to - from) * (total > 0 ? double(read) / double(total) : 0.0)))
        return false;
      batch.clear();
      sourceXy.clear();
      if (const OGRGeometry* g = feature->GetGeometryRef()) {
        wkb.resize(size_t(g->WkbSize()));
        if (g->exportToWkb(wkbNDR, wkb.data(), wkbVariantIso) == OGRERR_NONE) {
          appendWkbFeature(batch, wkb.data(), wkb.size(), false);
          sourceXy = batch.xy;
          transformBatch(batch, toWgs84.get());
        }
      }
      each(*feature);
    }
    return true;
  };

  // First pass: the features whose vertices are all still as loaded take the source's geometry.
  const bool finished = readAll(0.0, 0.5, [&](OGRFeature& feature) {
    noteNullText(feature);
    const uint64_t vertices = batch.xy.size() / 2;
    if (vertices == 0 || byKey.empty()) return;
    const auto it = byKey.find(
        featureKey(batch.xy.data(), vertices, batch.ringCounts.data(), batch.ringCounts.size()));
    if (it == byKey.end()) return;
    const OGRGeometry* taken = nullptr;
    for (const uint64_t f : it->second) {
      const uint64_t r0 = in.firstRing(f);
      const uint64_t v0 = in.firstVertex(f);
      const bool same =
          in.endRing(f) - r0 == batch.ringCounts.size() && in.endVertex(f) - v0 == vertices &&
          std::memcmp(c.ring_counts + r0, batch.ringCounts.data(),
                      batch.ringCounts.size() * sizeof(uint32_t)) == 0 &&
          std::memcmp(c.xy + 2 * v0, batch.xy.data(), vertices * 2 * sizeof(double)) == 0;
      if (!same) continue;
      // Two source features that load alike: the one with the feature's own id wins.
      const bool own = c.source_fids && c.source_fids[f] == feature.GetFID();
      if (facts.geometries[f] && !own) continue;
      // The feature's geometry is taken, not copied: each source feature is read once, and a
      // second feature that loads alike (rare) gets a copy.
      if (!taken) {
        facts.geometries[f].reset(feature.StealGeometry());
        taken = facts.geometries[f].get();
      } else {
        facts.geometries[f].reset(taken->clone());
      }
    }
  });
  if (!finished) return false;

  // Second pass, for the features an edit changed: each vertex still at a pair that loading
  // gave takes the source's coordinates of that pair, so only moved vertices are reprojected.
  uint64_t wanted = 0;
  for (uint64_t f = 0; f < in.features(); ++f)
    if (!facts.geometries[f]) wanted += in.endVertex(f) - in.firstVertex(f);
  if (wanted > 0 && wanted <= kMaxVertexLookups && toWgs84) {
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    facts.vertices.reserve(size_t(wanted));
    for (uint64_t f = 0; f < in.features(); ++f) {
      if (facts.geometries[f]) continue;
      for (uint64_t v = in.firstVertex(f); v < in.endVertex(f); ++v)
        facts.vertices.emplace(vertexKey(c.xy + 2 * v), std::array<double, 2>{kUnknown, kUnknown});
    }
    const bool done = readAll(0.5, 1.0, [&](OGRFeature&) {
      for (size_t k = 0; k < batch.xy.size() / 2; ++k) {
        const auto it = facts.vertices.find(vertexKey(batch.xy.data() + 2 * k));
        if (it != facts.vertices.end() && std::isnan(it->second[0]))
          it->second = {sourceXy[2 * k], sourceXy[2 * k + 1]};
      }
    });
    if (!done) return false;
  }
  return progress.report(1.0);
}

// ---- the layer GDALVectorTranslate reads
// ---------------------------------------------------------

class ExportLayer : public OGRLayer {
public:
  ExportLayer(Input input, SourceFacts facts, std::vector<FieldPlan> plan, SrsPtr srs,
              CtPtr fromWgs84, OGRwkbGeometryType type, const std::string& geometryColumn)
      : _in(std::move(input)),
        _facts(std::move(facts)),
        _plan(std::move(plan)),
        _srs(std::move(srs)),
        _fromWgs84(std::move(fromWgs84)),
        _type(type) {
    _fromSource.resize(_facts.geometries.size());
    for (uint64_t f = 0; f < _in.features(); ++f) {
      const bool kept = f < _facts.geometries.size() && _facts.geometries[f];
      if (kept) _fromSource[f] = true;
      if (kept || flatHasGeometry(_in, f)) ++_withGeometry;
    }
    _defn = new OGRFeatureDefn("layer");
    _defn->Reference();
    _defn->SetGeomType(type);
    if (_defn->GetGeomFieldCount() > 0) {
      _defn->GetGeomFieldDefn(0)->SetSpatialRef(_srs.get());
      _defn->GetGeomFieldDefn(0)->SetName(geometryColumn.c_str());
    }
    for (const FieldPlan& p : _plan) {
      OGRFieldDefn field(p.name.c_str(), p.type);
      field.SetSubType(p.subtype);
      field.SetWidth(p.width);
      field.SetPrecision(p.precision);
      _defn->AddFieldDefn(&field);
    }
    SetDescription(_defn->GetName());
  }
  ~ExportLayer() override { _defn->Release(); }

  void ResetReading() override { _next = 0; }
  OGRFeature* GetNextFeature() override {
    if (_failed || _next >= _in.features()) return nullptr;
    const uint64_t f = _next++;
    auto feature = std::make_unique<OGRFeature>(_defn);
    feature->SetFID(GIntBig(f));
    if (!setGeometry(*feature, f)) {
      _failed = true;
      return nullptr;
    }
    setValues(*feature, f);
    return feature.release();
  }
  OGRFeatureDefn* GetLayerDefn() override { return _defn; }
  OGRSpatialReference* GetSpatialRef() override { return _srs.get(); }
  GIntBig GetFeatureCount(int) override { return GIntBig(_in.features()); }
  int TestCapability(const char* cap) override { return EQUAL(cap, OLCFastFeatureCount); }

  const OGRSpatialReference* crs() const { return _srs.get(); }
  bool failed() const { return _failed; }
  uint64_t withGeometry() const { return _withGeometry; }

private:
  bool setGeometry(OGRFeature& feature, uint64_t f) {
    OgrGeomPtr g;
    if (!_facts.geometries.empty() && _fromSource[f]) {
      // The source's geometry goes to the writer as it is, once: the layer is read through
      // once. A second reading (none of the drivers does one) fails the export rather than
      // write the feature's geometry any other way.
      if (!_facts.geometries[f]) return false;
      g = std::move(_facts.geometries[f]);
    } else {
      if (!layerCoordinates(f)) return false;
      g = flatGeometry(_in, f, _xy.data());
      if (!g) return true;
    }
    if (isMultiType(_type) && !OGR_GT_IsSubClassOf(g->getGeometryType(), wkbGeometryCollection)) {
      OGRGeometry* multi = OGRGeometryFactory::forceTo(g.release(), wkbFlatten(_type));
      if (!multi) return false;
      g.reset(multi);
    }
    feature.SetGeometryDirectly(g.release());
    return true;
  }

  // Feature f's vertices in the layer's CRS into _xy: the source's own coordinates where the
  // vertex is still where loading put it, else its longitude/latitude reprojected.
  bool layerCoordinates(uint64_t f) {
    const uint64_t v0 = _in.firstVertex(f);
    const uint64_t n = _in.endVertex(f) - v0;
    _xy.assign(_in.in.xy + 2 * v0, _in.in.xy + 2 * (v0 + n));
    if (!_fromWgs84) return true;
    _xs.clear();
    _ys.clear();
    _at.clear();
    for (uint64_t k = 0; k < n; ++k) {
      const auto it = _facts.vertices.find(vertexKey(&_xy[2 * k]));
      if (it != _facts.vertices.end() && !std::isnan(it->second[0])) {
        _xy[2 * k] = it->second[0];
        _xy[2 * k + 1] = it->second[1];
      } else {
        _xs.push_back(_xy[2 * k]);
        _ys.push_back(_xy[2 * k + 1]);
        _at.push_back(k);
      }
    }
    if (_at.empty()) return true;
    std::vector<int> ok(_at.size(), 0);
    if (!_fromWgs84->Transform(_at.size(), _xs.data(), _ys.data(), nullptr, nullptr, ok.data()))
      return false;
    for (size_t i = 0; i < _at.size(); ++i) {
      if (!ok[i] || !std::isfinite(_xs[i]) || !std::isfinite(_ys[i])) return false;
      _xy[2 * _at[i]] = _xs[i];
      _xy[2 * _at[i] + 1] = _ys[i];
    }
    return true;
  }

  void setValues(OGRFeature& feature, uint64_t f) {
    for (int i = 0; i < _in.fields(); ++i) {
      const char* v = value(f, i);
      if (!v) {
        feature.SetFieldNull(i);
        continue;
      }
      const FieldPlan& p = _plan[size_t(i)];
      switch (p.type) {
        case OFTInteger:
          feature.SetField(
              i, int(p.subtype == OFSTBoolean ? *parseBoolean(v) : *parseWhole<int64_t>(v)));
          break;
        case OFTInteger64:
          feature.SetField(i, GIntBig(*parseWhole<int64_t>(v)));
          break;
        case OFTReal:
          // Parsed here rather than by GDAL: from_chars gives back the very double the text
          // was written from.
          feature.SetField(i, *parseWhole<double>(v));
          break;
        default:
          feature.SetField(i, v);
          break;
      }
    }
  }

public:
  // The value's text; null for a null value, and for the null text where the source does not
  // hold that very text.
  const char* value(uint64_t f, int i) const {
    const char* v = _in.rawValue(f, i);
    if (v && _in.in.null_text && std::strcmp(v, _in.in.null_text) == 0 &&
        !_facts.literalNullText.count(f * uint64_t(_in.fields()) + uint64_t(i)))
      return nullptr;
    return v;
  }

private:
  Input _in;
  SourceFacts _facts;
  std::vector<FieldPlan> _plan;
  SrsPtr _srs;
  CtPtr _fromWgs84;  // for features built from the arrays; null: already in the layer's CRS
  OGRwkbGeometryType _type;
  OGRFeatureDefn* _defn = nullptr;
  std::vector<bool> _fromSource;  // by feature: written with the source's geometry
  uint64_t _withGeometry = 0;
  uint64_t _next = 0;
  bool _failed = false;
  std::vector<double> _xy, _xs, _ys;  // scratch of layerCoordinates
  std::vector<uint64_t> _at;
};

// Whether every value of the field reads as its type (a date, say, or a whole number that fits
// the column); where one does not, the field is written as text rather than lose it.
bool valuesFit(const Input& in, const SourceFacts& facts, const FieldPlan& p, int i) {
  auto valueOf = [&](uint64_t f) -> const char* {
    const char* v = in.rawValue(f, i);
    if (v && in.in.null_text && std::strcmp(v, in.in.null_text) == 0 &&
        !facts.literalNullText.count(f * uint64_t(in.fields()) + uint64_t(i)))
      return nullptr;
    return v;
  };
  std::unique_ptr<OGRFeatureDefn, void (*)(OGRFeatureDefn*)> scratchDefn(
      nullptr, [](OGRFeatureDefn* d) { d->Release(); });
  std::unique_ptr<OGRFeature> scratch;
  for (uint64_t f = 0; f < in.features(); ++f) {
    const char* v = valueOf(f);
    if (!v) continue;
    switch (p.type) {
      case OFTString:
        if (p.width > 0 && std::strlen(v) > size_t(p.width)) return false;
        break;
      case OFTInteger: {
        if (p.subtype == OFSTBoolean) {
          if (!parseBoolean(v)) return false;
          break;
        }
        const auto n = parseWhole<int64_t>(v);
        if (!n || *n < INT_MIN || *n > INT_MAX) return false;
        if (p.subtype == OFSTInt16 && (*n < INT16_MIN || *n > INT16_MAX)) return false;
        if (p.width > 0 && digitsOf(*n) > p.width) return false;
        break;
      }
      case OFTInteger64: {
        const auto n = parseWhole<int64_t>(v);
        if (!n || (p.width > 0 && digitsOf(*n) > p.width)) return false;
        break;
      }
      case OFTReal: {
        const auto d = parseWhole<double>(v);
        if (!d || !std::isfinite(*d)) return false;
        if (p.width > 0) {
          char buf[512];
          const int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(p.precision, 0, 100), *d);
          if (n < 0 || n > p.width) return false;
        }
        break;
      }
      default: {
        // Dates, times and the like: GDAL's own reading of the text decides.
        if (!scratch) {
          auto* d = new OGRFeatureDefn("scratch");
          d->Reference();
          scratchDefn.reset(d);
          OGRFieldDefn field("v", p.type);
          field.SetSubType(p.subtype);
          d->AddFieldDefn(&field);
          scratch = std::make_unique<OGRFeature>(d);
        }
        CPLPushErrorHandler(CPLQuietErrorHandler);
        scratch->UnsetField(0);
        scratch->SetField(0, v);
        CPLPopErrorHandler();
        if (!scratch->IsFieldSetAndNotNull(0)) return false;
        break;
      }
    }
  }
  return true;
}

std::vector<FieldPlan> planFields(const Input& in, const SourceFacts& facts) {
  std::vector<FieldPlan> plan(size_t(in.fields()));
  for (int i = 0; i < in.fields(); ++i) {
    FieldPlan& p = plan[size_t(i)];
    p.name = in.in.field_names[i];
    if (const auto& source = facts.fields[size_t(i)]) {
      p.type = source->GetType();
      p.subtype = source->GetSubType();
      p.width = source->GetWidth();
      p.precision = source->GetPrecision();
      // Lists and blobs travel as the text the layer holds of them.
      if (isList(p.type) || p.type == OFTBinary) p = FieldPlan{p.name};
    }
    if (!valuesFit(in, facts, p, i)) {
      // A whole number or real too wide for its column widens the column; anything else that
      // does not read as its type stays text.
      FieldPlan wider = p;
      wider.width = 0;
      wider.precision = 0;
      p = wider.type != OFTString && valuesFit(in, facts, wider, i) ? wider : FieldPlan{p.name};
      if (p.type == OFTString && !valuesFit(in, facts, p, i)) p.width = 0;
    }
  }
  return plan;
}

}  // namespace

ExportLayerDataset::~ExportLayerDataset() = default;

OGRLayer* ExportLayerDataset::GetLayer(int index) { return index == 0 ? _layer.get() : nullptr; }

const OGRSpatialReference* ExportLayerDataset::crs() const {
  return static_cast<const ExportLayer*>(_layer.get())->crs();
}

bool ExportLayerDataset::failed() const {
  return static_cast<const ExportLayer*>(_layer.get())->failed();
}

uint64_t ExportLayerDataset::featuresWithGeometry() const {
  return static_cast<const ExportLayer*>(_layer.get())->withGeometry();
}

struct ExportLayerBuilder {
  static std::unique_ptr<ExportLayerDataset> make(std::unique_ptr<OGRLayer> layer) {
    std::unique_ptr<ExportLayerDataset> ds(new ExportLayerDataset());
    ds->_layer = std::move(layer);
    return ds;
  }
};

std::unique_ptr<ExportLayerDataset> makeExportLayerDataset(const MivoExportLayerC& layer,
                                                           ExportProgress& progress,
                                                           int32_t* status, uint64_t* badFeature) {
  std::optional<Input> in = checkInput(layer);
  if (!in) {
    *status = -2;
    return nullptr;
  }
  // Checked before the source is read: a bad vertex stops the export at once.
  std::optional<uint64_t> bad = firstBadArrayFeature(*in);
  if (bad) {
    *status = -6;
    *badFeature = *bad;
    return nullptr;
  }
  SourceFacts facts;
  if (!readSource(*in, facts, progress)) {
    *status = -4;
    return nullptr;
  }
  // The source's geometries go to the writer in place of the arrays, with their z values.
  for (uint64_t f = 0; f < facts.geometries.size(); ++f) {
    if (facts.geometries[f] && !geometryInRange(*facts.geometries[f])) {
      *status = -6;
      *badFeature = f;
      return nullptr;
    }
  }

  // Features keep the source's CRS; the rest come into it from WGS 84. Without a usable source
  // the layer stays in WGS 84, as the arrays are.
  SrsPtr srs = wgs84();
  CtPtr fromWgs84;
  OGRwkbGeometryType type = flatLayerType(*in);
  if (facts.linked) {
    if (facts.srs) {
      CtPtr toWgs84;
      loaderTransform(facts.srs.get(), toWgs84);
      if (toWgs84) {
        SrsPtr from = wgs84();
        fromWgs84.reset(OGRCreateCoordinateTransformation(from.get(), facts.srs.get()));
      }
      if (!toWgs84 || fromWgs84) {
        srs = ownSrs(facts.srs->Clone());
      } else {
        // The way back into the source's CRS is missing: nothing of the source's geometry
        // can be used either.
        for (auto& g : facts.geometries) g.reset();
      }
    }
    if (wkbFlatten(facts.geometryType) != wkbUnknown) type = facts.geometryType;
  }
  // A layer of single parts that holds a multi-part feature (a shapefile's polygons, say)
  // becomes a layer of multi-parts: stricter formats refuse a feature of another type.
  if (!isMultiType(type) && wkbFlatten(type) != wkbUnknown) {
    const OGRwkbGeometryType multi = OGR_GT_GetCollection(wkbFlatten(type));
    bool promote = false;
    for (uint64_t f = 0; f < in->features() && !promote; ++f) {
      const OGRGeometry* kept = f < facts.geometries.size() ? facts.geometries[f].get() : nullptr;
      promote = kept ? wkbFlatten(kept->getGeometryType()) == multi : flatIsMulti(*in, f);
    }
    if (promote && multi != wkbUnknown)
      type = OGR_GT_SetModifier(multi, OGR_GT_HasZ(type), OGR_GT_HasM(type));
  }
  std::vector<FieldPlan> plan = planFields(*in, facts);
  const std::string column = facts.linked ? facts.geometryColumn : std::string();
  *status = 0;
  return ExportLayerBuilder::make(
      std::make_unique<ExportLayer>(std::move(*in), std::move(facts), std::move(plan),
                                    std::move(srs), std::move(fromWgs84), type, column));
}

}  // namespace mivo
