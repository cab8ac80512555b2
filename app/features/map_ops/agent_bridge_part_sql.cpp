// The bridge's spatial SQL over map layers for the assistant: handed to the hub's
// IndustryOpsPart.
#include "features/map_ops/agent_bridge_part.h"

#include "features/map/map_view_state.h"
#include "features/map_ops/industry_ops_part.h"

namespace terrakit {

Json AgentBridgePart::sqlSchema() { return _map.industryOps().sqlSchema(); }

QFuture<Json> AgentBridgePart::runLayerSqlCancellable(const QString& sql,
                                                      const AgentCancellationToken& token,
                                                      bool wantGeometry,
                                                      const QStringList& extraTables) {
  return _map.industryOps().runLayerSqlCancellable(sql, token, wantGeometry, extraTables);
}

}  // namespace terrakit
