// Polygon topology checks (gaps, overlaps, spikes, kinks) and their repairs.
//
// Checks answer a GeoJSON FeatureCollection with one feature per fault; repairs answer the
// repaired layer as a FeatureCollection, or {"error": text} when the input or the options
// cannot be read. A null answer means the engine itself failed (bad array layout included).
#include <memory>
#include <stdexcept>
#include <string>

#include "engine.h"
#include "mivo.h"
#include "topology_detect.h"
#include "topology_json.h"
#include "topology_layer.h"
#include "topology_repair.h"

namespace {

using namespace mivo::topo;

// Callers turn a gap tolerance in metres into degrees with this factor; the checks work in
// metres again.
constexpr double kMetresPerDegree = 111320.0;

// The outer braces make the object and the inner pair its key and value, giving {"error":
// message}. dump throws on text that is not valid UTF-8, so call this inside guarded.
char* errorAnswer(const char* message) { return mivo::makeString(Json{{"error", message}}.dump()); }

// Options object of a repair; null or empty text counts as {}.
bool readOptions(const char* text, Json& out) {
  // Set before the early returns, so null or empty text leaves an object whose lookups all fall
  // back to their defaults.
  out = Json::object();
  if (!text || !*text) return true;
  // Nesting is measured on the raw text, ahead of the parse, so text nested too deeply is refused
  // before a tree is built from it.
  if (!mivo::nestingWithin(text)) return false;
  try {
    out = Json::parse(text);
  } catch (const Json::exception&) {
    return false;
  }
  // Text such as [1] or 3 parses but holds no keys to look up. In that case out keeps the parsed
  // value, so callers must not use it after a false answer.
  return out.is_object();
}

// A value of the wrong type counts as absent: {"angle": "5"} and {"angle": true} both give the
// fallback, since neither is a JSON number.
double number(const Json& options, const char* key, double fallback) {
  auto it = options.find(key);
  return it != options.end() && it->is_number() ? it->get<double>() : fallback;
}

// Takes numbers as well as booleans: 0 is false, 1 and 0.5 are true. A string or null gives the
// fallback, so "false" in quotes does not switch a flag off.
bool flag(const Json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  if (it == options.end()) return fallback;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return fallback;
}

// The cast drops the fraction of the method, so 1.9 selects 1. The tolerance is already in metres
// here and must not go through kMetresPerDegree, unlike the argument of the gap checks. With
// {"maxWidth": 2} the result is method 1, area 0, width 2 and tolerance 0.5.
GapRepairOptions gapOptions(const Json& o) {
  GapRepairOptions g;
  g.method = int(number(o, "method", 1));
  g.maxAreaM2 = number(o, "maxArea", 0);
  g.maxWidthM = number(o, "maxWidth", 0);
  g.toleranceM = number(o, "tolerance", 0.5);
  return g;
}

// Runs a repair over a GeoJSON layer: bad input and options give an error answer.
template <typename Repair>
char* repairGeoJson(const char* geojson, const char* optionsText, Repair&& repair) {
  return mivo::guarded<char*>(nullptr, [&]() -> char* {
    Json options;
    // Options are read before the layer is built, so when both are bad the answer names the
    // options.
    if (!readOptions(optionsText, options)) return errorAnswer("修复参数不是 JSON 对象");
    // Declared outside the try so that the layer outlives it. The repair then runs after the
    // handlers, and an invalid_argument thrown by it goes to guarded instead of being reported as
    // bad input.
    std::unique_ptr<RepairLayer> layer;
    try {
      layer = std::make_unique<RepairLayer>(geojson);
    } catch (const BadPositions& bad) {
      // The user sees this under the repair's failure title; the layer stays as it was.
      return errorAnswer(mivo::badPositionsMessage(bad.feature, "图层未作修改").c_str());
    } catch (const std::invalid_argument&) {
      return errorAnswer("输入不是 GeoJSON 要素集合");
    }
    repair(*layer, options);
    return mivo::makeString(layer->text());
  });
}

// The same over flat arrays; the answer's features carry only their index.
template <typename Repair>
char* repairFlat(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc, uint32_t rn,
                 const char* optionsText, Repair&& repair) {
  // Only the options can give an error answer here. An exception from reading the arrays or from
  // the repair is left to guarded, with null as its fallback.
  return mivo::guarded<char*>(nullptr, [&]() -> char* {
    Json options;
    if (!readOptions(optionsText, options)) return errorAnswer("修复参数不是 JSON 对象");
    const FlatLayer flat(xy, rc, fo, fc, rn);
    std::vector<mivo::GeomPtr> geoms;
    // One geometry is pushed per feature, in order, so a position in geoms equals the feature's
    // index. Skipping a feature here would shift the indexes in the answer.
    for (uint32_t f = 0; f < flat.featureCount(); ++f) geoms.push_back(flat.polygon(f));
    RepairLayer layer(std::move(geoms));
    repair(layer, options);
    return mivo::makeString(layer.text());
  });
}

// A check over a GeoJSON layer; null when the text is not a FeatureCollection.
template <typename Check>
char* checkGeoJson(const char* geojson, Check&& check) {
  // Unlike repairGeoJson, nothing is caught here, so bad positions lead to the null fallback and
  // not to an error object.
  return mivo::guarded<char*>(nullptr, [&]() -> char* {
    const RepairLayer layer(geojson);
    // Both check helpers end in a FlatLayer, which lets the same finders serve GeoJSON and arrays.
    // Being declared after layer, flat is also destroyed before it.
    const FlatLayer flat(layer.geometries());
    return mivo::makeString(check(flat));
  });
}

template <typename Check>
char* checkFlat(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc, uint32_t rn,
                Check&& check) {
  return mivo::guarded<char*>(nullptr, [&]() -> char* {
    const FlatLayer flat(xy, rc, fo, fc, rn);
    return mivo::makeString(check(flat));
  });
}

}  // namespace

// The tolerance comes in degrees: 0.00001 becomes 0.00001 * 111320 = 1.1132 metres for findGaps.
char* mivo_detect_gaps_geojson(const char* geojson, double tolerance) {
  return checkGeoJson(geojson, [&](const FlatLayer& l) {
    return gapsJson(findGaps(l, tolerance * kMetresPerDegree));
  });
}

char* mivo_fix_gaps_geojson(const char* geojson, const char* options_json) {
  return repairGeoJson(geojson, options_json,
                       [](RepairLayer& layer, const Json& o) { repairGaps(layer, gapOptions(o)); });
}

char* mivo_detect_overlaps_geojson(const char* geojson) {
  return checkGeoJson(geojson, [](const FlatLayer& l) { return overlapsJson(findOverlaps(l)); });
}

char* mivo_fix_overlaps_geojson(const char* geojson) {
  // Null options are read as {}, so the options error cannot occur and an error answer here always
  // concerns the layer.
  return repairGeoJson(geojson, nullptr,
                       [](RepairLayer& layer, const Json&) { repairOverlaps(layer); });
}

char* mivo_detect_gaps_f64(const double* xy, const uint32_t* ring_counts,
                           const uint32_t* feature_ring_offsets, uint32_t feature_count,
                           uint32_t ring_count, double tolerance) {
  // Uses the same factor as the GeoJSON check, so one tolerance means the same distance through
  // either entry.
  return checkFlat(
      xy, ring_counts, feature_ring_offsets, feature_count, ring_count,
      [&](const FlatLayer& l) { return gapsJson(findGaps(l, tolerance * kMetresPerDegree)); });
}

char* mivo_fix_gaps_f64(const double* xy, const uint32_t* ring_counts,
                        const uint32_t* feature_ring_offsets, uint32_t feature_count,
                        uint32_t ring_count, const char* options_json) {
  return repairFlat(xy, ring_counts, feature_ring_offsets, feature_count, ring_count, options_json,
                    [](RepairLayer& layer, const Json& o) { repairGaps(layer, gapOptions(o)); });
}

char* mivo_detect_overlaps_f64(const double* xy, const uint32_t* ring_counts,
                               const uint32_t* feature_ring_offsets, uint32_t feature_count,
                               uint32_t ring_count) {
  return checkFlat(xy, ring_counts, feature_ring_offsets, feature_count, ring_count,
                   [](const FlatLayer& l) { return overlapsJson(findOverlaps(l)); });
}

char* mivo_fix_overlaps_f64(const double* xy, const uint32_t* ring_counts,
                            const uint32_t* feature_ring_offsets, uint32_t feature_count,
                            uint32_t ring_count) {
  return repairFlat(xy, ring_counts, feature_ring_offsets, feature_count, ring_count, nullptr,
                    [](RepairLayer& layer, const Json&) { repairOverlaps(layer); });
}

char* mivo_detect_spikes_f64(const double* xy, const uint32_t* ring_counts,
                             const uint32_t* feature_ring_offsets, uint32_t feature_count,
                             uint32_t ring_count, double angle_deg, double min_length_m) {
  // The angle is passed on in degrees and the length in metres, without the conversion that the
  // gap tolerance needs.
  return checkFlat(
      xy, ring_counts, feature_ring_offsets, feature_count, ring_count,
      [&](const FlatLayer& l) { return pointIssuesJson(findSpikes(l, angle_deg, min_length_m)); });
}

char* mivo_detect_kinks_f64(const double* xy, const uint32_t* ring_counts,
                            const uint32_t* feature_ring_offsets, uint32_t feature_count,
                            uint32_t ring_count) {
  return checkFlat(xy, ring_counts, feature_ring_offsets, feature_count, ring_count,
                   [](const FlatLayer& l) { return pointIssuesJson(findKinks(l)); });
}

char* mivo_fix_spikes_geojson(const char* geojson, const char* options_json) {
  return repairGeoJson(geojson, options_json, [](RepairLayer& layer, const Json& o) {
    // These defaults apply to each key separately: {"angle": 5} keeps the minimum length at 0.5.
    repairSpikes(layer, number(o, "angle", 1.0), number(o, "minLen", 0.5));
  });
}

char* mivo_fix_kinks_geojson(const char* geojson, const char* options_json) {
  return repairGeoJson(geojson, options_json, [](RepairLayer& layer, const Json& o) {
    // Going through flag, the option may be given as true or 1; leaving it out means false.
    repairKinks(layer, flag(o, "keepLargest", false));
  });
}
