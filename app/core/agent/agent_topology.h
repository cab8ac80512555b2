#pragma once
// The assistant's picture of a polygon layer's topology problems: the parameters of a check,
// one issue as the model reads it, and the engine's answers read into issues. The map side runs
// the engine's detectors; the counting, filtering, sorting and wording of the answer live here.
// (The quality-check workbench keeps its own issue records for its lists and markers.)
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QFuture>
#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <functional>
#include <optional>

namespace terrakit {

// The named parameters of a check, with their defaults.
struct AgentTopologyParams {
  double gapToleranceM = 0.5;
  double gapMinAreaM2 = 0;
  double gapMinWidthM = 0;
  double overlapMinAreaM2 = 0;
  double spikeAngleDeg = 1.0;
  double spikeMinLenM = 0.5;
  bool returnList = false;
  int maxItems = 50;  // must not be negative
};

// One problem found: "gap", "overlap", "spike" or "kink", where it lies (WGS 84 degrees) and
// its measures.
class AgentTopologyIssue {
public:
  QString type;
  std::optional<int> featureIndex;         // spikes and kinks, when the engine names the feature
  std::array<double, 4> bbox{0, 0, 0, 0};  // west, south, east, north
  std::array<double, 2> center{0, 0};      // longitude, latitude
  // gap: "area_m2", "width_m"; overlap: "area_m2"; spike: "angle_deg", "length_m"; kink: none.
  QList<QPair<QString, double>> metrics;

  // "area_m2" when present, else "length_m" when present, else 0.
  double severity() const;
  // "type", "feature_index" (when known), "bbox", "center", then the metrics in order.
  Json toJson() const;
};

// The engine's FeatureCollection answers read into issues. Text that is not JSON or has no
// "features" list gives none; features without a usable position are skipped.
QList<AgentTopologyIssue> parseTopologyGaps(const QString& answer,
                                            const AgentTopologyParams& params);
QList<AgentTopologyIssue> parseTopologyOverlaps(const QString& answer,
                                                const AgentTopologyParams& params);
QList<AgentTopologyIssue> parseTopologySpikes(const QString& answer);
QList<AgentTopologyIssue> parseTopologyKinks(const QString& answer);

// What a check reports of the layer besides its issues.
struct AgentTopologyLayerFacts {
  QString layerId;  // as the caller gave it
  QString layerName;
  int featureCount = 0;  // loaded features
  int totalCount = 0;
  bool truncated = false;
};

// "layer_id", "layer_name", "feature_count", "checked_count", "total_count", "complete",
// "truncated" (only when true), the four counts and "total_issues"; with `returnList` also the
// issues (largest first, at most `maxItems`), "issues_truncated" and the four totals.
Json topologyDetectionResult(const AgentTopologyLayerFacts& layer,
                             const QList<AgentTopologyIssue>& gaps,
                             const QList<AgentTopologyIssue>& overlaps,
                             const QList<AgentTopologyIssue>& spikes,
                             const QList<AgentTopologyIssue>& kinks,
                             const AgentTopologyParams& params);

// The engine's detectors and repairs as the assistant's operations call them, each on a worker
// of its own (native() binds the geometry engine; tests put their own in place). Detectors take
// longitude/latitude pairs, ring vertex counts and feature ring offsets and answer the engine's
// FeatureCollection of issues; repairs take the layer's FeatureCollection and answer the
// repaired one.
struct AgentTopologyEngine {
  using Detect =
      std::function<QFuture<QString>(const Float64Array& xy, const Uint32Array& ringCounts,
                                     const Uint32Array& featureRingOffsets)>;
  std::function<QFuture<QString>(const Float64Array&, const Uint32Array&, const Uint32Array&,
                                 double toleranceDeg)>
      detectGaps;
  Detect detectOverlaps;
  std::function<QFuture<QString>(const Float64Array&, const Uint32Array&, const Uint32Array&,
                                 double angleDeg, double minLengthM)>
      detectSpikes;
  Detect detectKinks;
  using Repair =
      std::function<QFuture<QString>(const QString& featureCollection, const QString& options)>;
  Repair fixGaps;
  Repair fixSpikes;
  Repair fixKinks;
  std::function<QFuture<QString>(const QString& featureCollection)> fixOverlaps;

  static AgentTopologyEngine native();
};

}  // namespace terrakit
