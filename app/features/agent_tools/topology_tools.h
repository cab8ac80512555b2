#pragma once
// The assistant's topology tools for polygon data: checking a loaded layer for gaps, overlaps,
// spikes and slivers, and kinks, repairing one class of them, gathering a quality report, and
// counting the issues of a file on disk on a background worker without loading it. A check that
// did not see every feature never says the data passed.
#include "core/agent/agent_tool.h"
#include "core/agent/agent_worker.h"
#include "core/json.h"

#include <QString>

namespace terrakit {

namespace topology_tools {

// The result with "checked_count", "total_count" and "complete" settled: complete only when
// every feature of the data set was checked.
Json normalizeTopologyCompleteness(const Json& result);

// The number of issues in one detector answer (a GeoJSON FeatureCollection) that pass the
// thresholds (0 = no filter); throws a format error when the answer has no "features" list.
int countTopologyIssues(const QString& geojson, double minAreaM2 = 0, double minWidthM = 0);

// What the file check is given.
struct TopologyFileJob {
  QString path;
  int layerIndex = 0;
  double gapToleranceM = 0.5;
  double spikeAngleDeg = 1.0;
  double spikeMinLenM = 0.5;
  double gapMinAreaM2 = 0;
  double gapMinWidthM = 0;
  double overlapMinAreaM2 = 0;
};

// The file check's worker body: loads the layer (WGS 84), runs the four detectors one after the
// other and answers the counts, or {"ok": false, "error"}. A stop reaches the engine's load and
// is honoured between detectors.
void detectTopologyFileWorker(const AgentWorkerChannel& send, const TopologyFileJob& job);

}  // namespace topology_tools

// Registers detect_topology, fix_topology, generate_qc_report and detect_topology_file.
void provideTopologyTools();

}  // namespace terrakit
