#pragma once
// The worker that turns one layer of a file into a session's SQL table: it reads the layer
// through the engine, writes it as GeoJSON and registers it under the table's physical name in
// a phase that a stop no longer cuts off.
#include "core/agent/agent_worker.h"
#include "core/agent/headless_source_namespace.h"

#include <QString>

#include <functional>

namespace terrakit {

class MivoNative;

// Most features a file may have to become a table.
inline constexpr int kHeadlessMaxFeatures = 200000;

// The engine's registration of a collection under a table name (status 0: registered).
using HeadlessTableRegistrar = std::function<int(MivoNative& engine, const QString& table,
                                                 const QByteArray& featureCollectionUtf8)>;

// The worker's body. Its result map: "ok", "feature_count", "geometry_type", "columns"
// ("ogc_fid", the layer's fields, "geom"), "truncated", and "error" when the engine refused the
// table; any failure before that is {"ok": false, "error": text}. `registrar` replaces the
// engine's registration (tests stop a run inside it); empty: MivoNative::sqlRegister.
void registerFileWorker(const AgentWorkerChannel& send, const HeadlessFileJob& job,
                        const HeadlessTableRegistrar& registrar = {});

// Makes registerFileWorker the body of every session's file registration.
void installHeadlessFileWorker();

}  // namespace terrakit
