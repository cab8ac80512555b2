/*
 * Turns the geometry engine's topology answers, read as JSON text with a "features" list, into
 * issue records, and builds the JSON report from them. Each parse function hands readIssues a
 * small reader, which takes a feature's measures from its properties and has areaIssue or
 * pointIssue work out the box and centre. Features that are filtered out or have no usable
 * position are dropped at that stage, so topologyDetectionResult counts, ranks and cuts only what
 * remains. The parsing and reporting code keeps no state between calls. A separate function binds
 * the engine's asynchronous detectors and repairs.
 */
#include "core/agent/agent_topology.h"

#include "core/mivo/topology_ops.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace terrakit {

namespace {

// Gives a single position a box with some extent: longitude 10 becomes 9.99999 to 10.00001.
constexpr double kPointHalfSize = 1e-5;  // degrees around a point issue

using Position = std::array<double, 2>;

// A null Json stands for an unusable answer, which readIssues recognises because null is not an
// array. An empty "features" list stays an array and simply yields no issues.
Json parseFeatures(const QString& answer) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value to
  // test for.
  Json root = Json::parse(toStd(answer), nullptr, false);
  if (root.is_discarded() || !root.is_object()) return Json();
  const auto it = root.find("features");
  if (it == root.end() || !it->is_array()) return Json();
  return std::move(*it);
}

// A list whose first two elements are numbers.
std::optional<Position> positionOf(const Json& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number())
    return std::nullopt;
  return Position{value[0].get<double>(), value[1].get<double>()};
}

// Nesting depth need not be known: descent stops at the first array that reads as a position.
// [[[0,0],[1,0]]] is entered twice and gives two positions. The depth limit bounds the recursion
// on deeply nested input.
void collectPositions(const Json& coords, std::vector<Position>& out, int depth = 0) {
  if (depth > 64 || !coords.is_array()) return;
  if (const auto p = positionOf(coords)) {
    out.push_back(*p);
    return;
  }
  for (const Json& e : coords) collectPositions(e, out, depth + 1);
}

// Follows "geometries" as well as "coordinates", so the members of a collection add to the same
// list. Positions keep document order, which pointIssue relies on when it picks the middle one.
void geometryPositions(const Json& geometry, std::vector<Position>& out, int depth = 0) {
  if (depth > 64 || !geometry.is_object()) return;
  if (const auto c = geometry.find("coordinates"); c != geometry.end()) collectPositions(*c, out);
  if (const auto g = geometry.find("geometries"); g != geometry.end() && g->is_array())
    for (const Json& member : *g) geometryPositions(member, out, depth + 1);
}

// A missing or non-numeric measure reads as 0, so a feature lacking it fails any minimum above 0.
double number(const Json& properties, const char* key) {
  const auto it = properties.find(key);
  return it != properties.end() && it->is_number() ? it->get<double>() : 0.0;
}

// Returns a reference into the feature, or to a static empty object, so it never dangles while the
// feature lives.
const Json& propertiesOf(const Json& feature) {
  static const Json empty = Json::object();
  const auto it = feature.find("properties");
  return it != feature.end() && it->is_object() ? *it : empty;
}

const Json& geometryOf(const Json& feature) {
  static const Json none;
  const auto it = feature.find("geometry");
  return it != feature.end() ? *it : none;
}

// An area issue (gap, overlap): its box over every position of the geometry.
std::optional<AgentTopologyIssue> areaIssue(const Json& feature, const QString& type) {
  std::vector<Position> points;
  geometryPositions(geometryOf(feature), points);
  if (points.empty()) return std::nullopt;
  AgentTopologyIssue issue;
  issue.type = type;
  double w = points[0][0], s = points[0][1], e = w, n = s;
  for (const Position& p : points) {
    w = std::min(w, p[0]);
    e = std::max(e, p[0]);
    s = std::min(s, p[1]);
    n = std::max(n, p[1]);
  }
  issue.bbox = {w, s, e, n};
  // This is the middle of the box, not a centroid, and may lie outside the shape. Positions (0,0),
  // (4,0) and (4,2) give the box 0,0,4,2 and the centre 2,1.
  issue.center = {(w + e) / 2, (s + n) / 2};
  return issue;
}

// A point issue (spike, kink): the "point" property, else the Point geometry, else the middle
// position of the geometry.
std::optional<AgentTopologyIssue> pointIssue(const Json& feature, const QString& type) {
  const Json& properties = propertiesOf(feature);
  std::optional<Position> at;
  if (const auto p = properties.find("point"); p != properties.end()) at = positionOf(*p);
  if (!at) {
    const Json& geometry = geometryOf(feature);
    const auto t = geometry.is_object() ? geometry.find("type") : geometry.end();
    if (geometry.is_object() && t != geometry.end() && t->is_string() &&
        t->get<std::string>() == "Point") {
      const auto c = geometry.find("coordinates");
      // A Point without usable coordinates ends the search here; the middle-position fallback
      // serves other geometries only.
      if (c == geometry.end()) return std::nullopt;
      at = positionOf(*c);
      if (!at) return std::nullopt;
    } else {
      std::vector<Position> points;
      geometryPositions(geometry, points);
      if (points.empty()) return std::nullopt;
      // Middle by order in the list, not by distance: of five positions it takes index 2.
      at = points[points.size() / 2];
    }
  }
  AgentTopologyIssue issue;
  issue.type = type;
  // The index is optional, and the issue is kept without it. A fraction is cut off, so 7.9 becomes
  // 7. The range test must come before the cast, because converting a double that does not fit an
  // int is undefined behaviour.
  if (const auto f = properties.find("feat_index"); f != properties.end() && f->is_number()) {
    const double v = std::trunc(f->get<double>());
    if (std::isfinite(v) && std::abs(v) < 2.0e9) issue.featureIndex = int(v);
  }
  issue.bbox = {(*at)[0] - kPointHalfSize, (*at)[1] - kPointHalfSize, (*at)[0] + kPointHalfSize,
                (*at)[1] + kPointHalfSize};
  issue.center = *at;
  return issue;
}

// Shared loop of the four parsers. The reader returns nothing to skip a feature; the others keep
// the engine's order.
QList<AgentTopologyIssue> readIssues(
    const QString& answer,
    const std::function<std::optional<AgentTopologyIssue>(const Json&, const Json&)>& read) {
  QList<AgentTopologyIssue> issues;
  // Must stay alive through the loop, since the reader receives references into it.
  const Json features = parseFeatures(answer);
  if (!features.is_array()) return issues;
  for (const Json& feature : features) {
    if (!feature.is_object()) continue;
    if (auto issue = read(feature, propertiesOf(feature))) issues.append(std::move(*issue));
  }
  return issues;
}

}  // namespace

// The outer loop runs over the keys, so an area wins over a length wherever each stands in the
// metrics.
double AgentTopologyIssue::severity() const {
  for (const char* key : {"area_m2", "length_m"})
    for (const auto& [name, value] : metrics)
      if (name == QLatin1String(key)) return value;
  return 0;
}

Json AgentTopologyIssue::toJson() const {
  Json out = Json::object();
  out["type"] = toStd(type);
  if (featureIndex) out["feature_index"] = *featureIndex;
  out["bbox"] = Json::array({bbox[0], bbox[1], bbox[2], bbox[3]});
  out["center"] = Json::array({center[0], center[1]});
  // Metrics land beside the fixed keys, so a metric named like one of them would overwrite it.
  for (const auto& [name, value] : metrics) out[toStd(name)] = value;
  return out;
}

QList<AgentTopologyIssue> parseTopologyGaps(const QString& answer,
                                            const AgentTopologyParams& params) {
  return readIssues(answer, [&](const Json& feature, const Json& properties) {
    const double area = number(properties, "area_m2");
    const double width = number(properties, "width_m");
    std::optional<AgentTopologyIssue> issue;
    // A minimum of 0 switches the filter off. With a minimum of 2, an area of 2 stays and 1.5
    // goes. Filtering comes first, so dropped features cost no walk through their geometry.
    if (params.gapMinAreaM2 > 0 && area < params.gapMinAreaM2) return issue;
    if (params.gapMinWidthM > 0 && width < params.gapMinWidthM) return issue;
    issue = areaIssue(feature, QStringLiteral("gap"));
    if (issue)
      issue->metrics = {{QStringLiteral("area_m2"), area}, {QStringLiteral("width_m"), width}};
    return issue;
  });
}

QList<AgentTopologyIssue> parseTopologyOverlaps(const QString& answer,
                                                const AgentTopologyParams& params) {
  return readIssues(answer, [&](const Json& feature, const Json& properties) {
    const double area = number(properties, "area_m2");
    std::optional<AgentTopologyIssue> issue;
    if (params.overlapMinAreaM2 > 0 && area < params.overlapMinAreaM2) return issue;
    issue = areaIssue(feature, QStringLiteral("overlap"));
    if (issue) issue->metrics = {{QStringLiteral("area_m2"), area}};
    return issue;
  });
}

// Nothing is filtered by angle or length here; the detector takes those limits as arguments.
QList<AgentTopologyIssue> parseTopologySpikes(const QString& answer) {
  return readIssues(answer, [](const Json& feature, const Json& properties) {
    auto issue = pointIssue(feature, QStringLiteral("spike"));
    if (issue)
      issue->metrics = {{QStringLiteral("angle_deg"), number(properties, "angle_deg")},
                        {QStringLiteral("length_m"), number(properties, "length_m")}};
    return issue;
  });
}

// Kinks carry no metrics, so their severity is 0 and they sort behind issues with a positive
// measure.
QList<AgentTopologyIssue> parseTopologyKinks(const QString& answer) {
  return readIssues(answer, [](const Json& feature, const Json&) {
    return pointIssue(feature, QStringLiteral("kink"));
  });
}

Json topologyDetectionResult(const AgentTopologyLayerFacts& layer,
                             const QList<AgentTopologyIssue>& gaps,
                             const QList<AgentTopologyIssue>& overlaps,
                             const QList<AgentTopologyIssue>& spikes,
                             const QList<AgentTopologyIssue>& kinks,
                             const AgentTopologyParams& params) {
  Json out = Json::object();
  out["layer_id"] = toStd(layer.layerId);
  out["layer_name"] = toStd(layer.layerName);
  out["feature_count"] = layer.featureCount;
  out["checked_count"] = layer.featureCount;
  out["total_count"] = layer.totalCount;
  out["complete"] = !layer.truncated;
  if (layer.truncated) out["truncated"] = true;
  out["gaps"] = gaps.size();
  out["overlaps"] = overlaps.size();
  out["spikes"] = spikes.size();
  out["kinks"] = kinks.size();
  // The lists arrive already filtered, so gaps and overlaps below the minimums are not counted.
  out["total_issues"] = gaps.size() + overlaps.size() + spikes.size() + kinks.size();
  if (!params.returnList) return out;
  // Severities are compared as bare numbers across types: a spike of length 5 comes before a gap
  // of area 3, and a kink follows both.
  QList<AgentTopologyIssue> all = gaps + overlaps + spikes + kinks;
  // Stable: equal severities keep the order gaps, overlaps, spikes, kinks.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.severity() > b.severity(); });
  const bool cut = params.maxItems < all.size();
  Json items = Json::array();
  // With 80 issues and a limit of 50, the 50 most severe are listed and the cut is flagged. A
  // negative limit lists none.
  const qsizetype kept = cut ? std::max(0, params.maxItems) : all.size();
  for (qsizetype i = 0; i < kept; ++i) items.push_back(all[i].toJson());
  out["issues"] = std::move(items);
  out["issues_truncated"] = cut;
  // The totals repeat the full counts, so they are unaffected by the cut.
  out["gaps_total"] = gaps.size();
  out["overlaps_total"] = overlaps.size();
  out["spikes_total"] = spikes.size();
  out["kinks_total"] = kinks.size();
  return out;
}

// Only stores the function pointers; no engine work starts until a member is called.
AgentTopologyEngine AgentTopologyEngine::native() {
  AgentTopologyEngine e;
  e.detectGaps = &detectGapsAsync;
  e.detectOverlaps = &detectOverlapsAsync;
  e.detectSpikes = &detectSpikesAsync;
  e.detectKinks = &detectKinksAsync;
  e.fixGaps = &fixGapsAsync;
  e.fixSpikes = &fixSpikesAsync;
  e.fixKinks = &fixKinksAsync;
  e.fixOverlaps = &fixOverlapsAsync;
  return e;
}

}  // namespace terrakit
