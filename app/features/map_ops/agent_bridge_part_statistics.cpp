// The bridge's land statistics: handed to the hub's IndustryOpsPart.
#include "features/map_ops/agent_bridge_part.h"

#include "features/map/map_view_state.h"
#include "features/map_ops/industry_ops_part.h"

namespace terrakit {

// Each statistic is a plain pass-through: the arguments go on unchanged and the returned future is
// the part's own, so no check, state or error handling is added at this level, and the conditions
// a request must meet have to be looked up behind the call.
QFuture<std::optional<TabularResult>> AgentBridgePart::overlayAnalysis(
    const QString& targetId, const QStringList& overlayIds, bool exportCsv,
    const std::optional<QString>& groupField) {
  return _map.industryOps().overlayAnalysis(targetId, overlayIds, exportCsv, groupField);
}

// The order of the two ids matters: rows run from the earlier layer's class to the later layer's,
// and the later layer also sets the area basis. The answer is empty when either one is not a
// polygon layer or lacks classField.
QFuture<std::optional<TabularResult>> AgentBridgePart::changeDetection(const QString& earlierId,
                                                                       const QString& laterId,
                                                                       const QString& classField,
                                                                       bool dropUnchanged,
                                                                       bool exportCsv) {
  return _map.industryOps().changeDetection(earlierId, laterId, classField, dropUnchanged,
                                            exportCsv);
}

// Only polygonId has to name a polygon layer; lineIds may name any vector layers that have data,
// and an empty list gives an empty answer. bufferM is one distance used for all of them.
QFuture<std::optional<TabularResult>> AgentBridgePart::netArea(const QString& polygonId,
                                                               const QStringList& lineIds,
                                                               bool exportCsv, double bufferM) {
  return _map.industryOps().netArea(polygonId, lineIds, exportCsv, bufferM);
}

QFuture<std::optional<TabularResult>> AgentBridgePart::groupSummary(const QString& layerId,
                                                                    const QStringList& fields,
                                                                    bool exportCsv,
                                                                    const QString& scope) {
  return _map.industryOps().groupSummary(layerId, fields, exportCsv, scope);
}

QFuture<std::optional<TabularResult>> AgentBridgePart::regionSummary(const QString& targetId,
                                                                     const QString& adminId,
                                                                     const QString& regionField,
                                                                     bool exportCsv) {
  return _map.industryOps().regionSummary(targetId, adminId, regionField, exportCsv);
}

}  // namespace terrakit
