// The bridge's geometry analysis for the assistant: handed to the hub's IndustryOpsPart, the
// buffer to the layer operations.
#include "features/map_ops/agent_bridge_part.h"

#include "features/map/map_view_state.h"
#include "features/map_ops/industry_ops_part.h"
#include "screen/geometry_ops/layer_operations.h"

namespace terrakit {

using JsonAnswer = std::optional<Json>;

// The id and the scope go on exactly as they came, with no lookup or check at this level. The
// answer and its failures are whatever the future from industryOps carries.
QFuture<JsonAnswer> AgentBridgePart::measureLayer(const QString& layerId, const QString& scope) {
  return _map.industryOps().measureLayer(layerId, scope);
}

// Both layer ids are plain strings side by side, so swapping them would still compile. Keep A
// before B for any predicate that depends on direction.
QFuture<JsonAnswer> AgentBridgePart::spatialRelateLayers(const QString& layerA,
                                                         const QString& layerB,
                                                         const QString& predicate,
                                                         const QString& scope) {
  return _map.industryOps().spatialRelateLayers(layerA, layerB, predicate, scope);
}

QFuture<JsonAnswer> AgentBridgePart::bufferLayer(const QString& layerId, bool dissolve,
                                                 const QString& scope, double distanceM,
                                                 const TaskFeedbackPtr& feedback) {
  // The LayerOperations object is a temporary that is gone once this statement ends, while the
  // returned future may finish later. Work that bufferLayer leaves running must therefore not hold
  // on to the object itself.
  return LayerOperations(_map).bufferLayer(layerId, dissolve, scope, distanceM, feedback);
}

QFuture<JsonAnswer> AgentBridgePart::convertGeometry(const QString& layerId, const QString& mode) {
  return _map.industryOps().convertGeometry(layerId, mode);
}

QFuture<JsonAnswer> AgentBridgePart::spatialJoin(const QString& layerA, const QString& layerB,
                                                 const QString& predicate,
                                                 const QStringList& bFields) {
  return _map.industryOps().spatialJoin(layerA, layerB, predicate, bFields);
}

QFuture<JsonAnswer> AgentBridgePart::selectByLocation(const QString& layerA, const QString& layerB,
                                                      const QString& predicate,
                                                      bool applyAsFilter) {
  return _map.industryOps().selectByLocation(layerA, layerB, predicate, applyAsFilter);
}

// The area limit is handed on without conversion or range check.
QFuture<JsonAnswer> AgentBridgePart::eliminateLayer(const QString& layerId, double maxAreaM2) {
  return _map.industryOps().eliminateLayer(layerId, maxAreaM2);
}

// The layer to be cut comes first and the cutter second. Nothing here would notice the two being
// exchanged.
QFuture<JsonAnswer> AgentBridgePart::splitByLayer(const QString& layerId, const QString& cutterId) {
  return _map.industryOps().splitByLayer(layerId, cutterId);
}

}  // namespace terrakit
