// The bridge's feature edits, attribute writes and geometry edits: IndustryOpsPart does the work.
#include "features/map/map_view_state.h"
#include "features/map_ops/agent_bridge_part.h"
#include "features/map_ops/industry_ops_part.h"

namespace terrakit {

// Returns the very future IndustryOpsPart gives, so that part decides when it completes and when
// the result is empty. No layer is looked up, no state set and no redraw asked for on this side;
// the same holds for the other forwards below.
QFuture<std::optional<int>> AgentBridgePart::addFeatureToLayer(const QString& layerId,
                                                               const Json& geometry,
                                                               const AttrMap& attrs) {
  return _map.industryOps().addFeatureToLayer(layerId, geometry, attrs);
}

// The indices go on in the order given, with no sorting or removal of duplicates here.
QFuture<std::optional<int>> AgentBridgePart::deleteFeatures(const QString& layerId,
                                                            const QList<int>& indices) {
  return _map.industryOps().deleteFeatures(layerId, indices);
}

// Both offsets keep their sign and unit on the way through; nothing is converted to degrees here.
QFuture<bool> AgentBridgePart::moveFeatureByMeters(const QString& layerId, int index, double dxM,
                                                   double dyM) {
  return _map.industryOps().moveFeatureByMeters(layerId, index, dxM, dyM);
}

// Answers directly instead of through a future, so the caller has the result as soon as the call
// returns.
std::optional<Json> AgentBridgePart::editHistory(const QString& layerId) {
  return _map.industryOps().editHistory(layerId);
}

// Takes no layer id and, like editHistory, answers within the call. Distance and angle are passed
// on as given, without wrapping the angle.
bool AgentBridgePart::addPreciseSketchPoint(double distanceM, double angleDeg) {
  return _map.industryOps().addPreciseSketchPoint(distanceM, angleDeg);
}

// The scope word is passed on as text, so the words that are accepted are settled by
// IndustryOpsPart.
QFuture<std::optional<Json>> AgentBridgePart::batchAssignField(const QString& layerId,
                                                               const QString& field,
                                                               const QString& value,
                                                               const QString& scope) {
  return _map.industryOps().batchAssignField(layerId, field, value, scope);
}

// No default is filled in for the start number or the row tolerance: the caller has to supply
// both.
QFuture<std::optional<Json>> AgentBridgePart::renumberFeatures(const QString& layerId,
                                                               const QString& field, int startFrom,
                                                               double rowToleranceM) {
  return _map.industryOps().renumberFeatures(layerId, field, startFrom, rowToleranceM);
}

// An absent keepAttrsOf stays absent, which keeps it distinct from 0, a value naming an index.
QFuture<std::optional<Json>> AgentBridgePart::mergeFeatures(const QString& layerId,
                                                            const QList<int>& indices,
                                                            std::optional<int> keepAttrsOf) {
  return _map.industryOps().mergeFeatures(layerId, indices, keepAttrsOf);
}

// Absent indices and an empty list reach IndustryOpsPart as two different requests; keep them
// apart when changing this call.
QFuture<std::optional<Json>> AgentBridgePart::geometryCut(
    const QString& layerId, const QString& op, const Json& cutter,
    const std::optional<QList<int>>& indices) {
  return _map.industryOps().geometryCut(layerId, op, cutter, indices);
}

QFuture<std::optional<Json>> AgentBridgePart::fillHoles(const QString& layerId,
                                                        const std::optional<QList<int>>& indices) {
  return _map.industryOps().fillHoles(layerId, indices);
}

// The hole index is optional, so an action called without one arrives with no value rather than
// with 0.
QFuture<std::optional<Json>> AgentBridgePart::manageGeometryParts(const QString& layerId,
                                                                  const QString& action,
                                                                  int featureIndex,
                                                                  std::optional<int> holeIndex) {
  return _map.industryOps().manageGeometryParts(layerId, action, featureIndex, holeIndex);
}

// Takes no layer id. The coordinates are not reprojected here: they travel with sourceEpsg, and
// the two must stay together.
QFuture<std::optional<Json>> AgentBridgePart::buildPolygonsFromCoords(
    const QList<QList<QList<double>>>& groups, const QList<Json>& attrs, int sourceEpsg) {
  return _map.industryOps().buildPolygonsFromCoords(groups, attrs, sourceEpsg);
}

}  // namespace terrakit
