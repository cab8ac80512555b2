#pragma once
// The worker that turns one layer of a file into a session's SQL table: it reads the layer
// through the engine and registers it under the table's physical name, as the layer's arrays
// (or, with an engine that does not take them, as GeoJSON text), in a phase that a stop no
// longer cuts off.
#include "core/agent/agent_worker.h"
#include "core/agent/headless_source_namespace.h"

#include <QString>

#include <functional>

namespace terrakit {

class MivoNative;

// Most features a file may have to become a table.
inline constexpr int kHeadlessMaxFeatures = 200000;

// Runs the engine's registration of the table, given as `registerTable` (status 0:
// registered), and answers its status.
using HeadlessTableRegistrar = std::function<int(const std::function<int()>& registerTable)>;

// The worker's body. Its result map: "ok", "feature_count", "geometry_type", "columns"
// ("ogc_fid", the layer's fields, "geom"), "truncated", and "error" when the engine refused the
// table; any failure before that is {"ok": false, "error": text}. `registrar` wraps the
// engine's registration (tests stop a run inside it); empty: the registration runs as it is.
void registerFileWorker(const AgentWorkerChannel& send, const HeadlessFileJob& job,
                        const HeadlessTableRegistrar& registrar = {});

// Makes registerFileWorker the body of every session's file registration.
void installHeadlessFileWorker();

}  // namespace terrakit
