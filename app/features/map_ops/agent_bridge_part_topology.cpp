// The bridge's topology check of a polygon layer: the engine's four detectors, one after
// another, read into the assistant's issues. The repair is IndustryOpsPart's.
#include "features/map_ops/agent_bridge_part.h"

#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_tool.h"
#include "core/async/task_feedback.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/industry_ops_part.h"
#include "features/map_ops/industry_ops_support.h"
#include "features/topology/topology_input.h"

namespace terrakit {

namespace {

// Checks a polygon layer for gaps, overlaps, spikes and kinks and answers with one JSON result
// through a future. detectTopology validates the layer and the parameters, copies the facts the
// report needs and starts runDetection detached. That coroutine awaits the detectors strictly in
// turn, parses each text answer and completes the shared Completer only after the last one. A
// failure or a stop on the way leaves through the detached error handler, so the caller gets a
// whole result or an error, not a part of one.
Task<void> runDetection(MapViewState& map, AgentTopologyEngine engine, TopologyInput input,
                        AgentTopologyParams params, AgentTopologyLayerFacts facts,
                        AgentCancellationToken token, Completer<Json> done) {
  using industry_ops::Awaited;
  // All four are required up front, so that a missing detector fails the check before time is
  // spent on the others.
  if (!engine.detectGaps || !engine.detectOverlaps || !engine.detectSpikes || !engine.detectKinks)
    throw ToolStateError(QStringLiteral("拓扑检测不可用"));
  token.throwIfCancellationRequested();
  // Each engine call starts under a task that the run's stop cancels: the stop reaches inside
  // the check, not only between checks.
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // The listener holds its own copy of the feedback pointer, so it does not depend on this frame's
  // local.
  AgentCancellationRegistration stop =
      token.addCancellationListener([feedback] { feedback->cancel(); });
  // Only the start of a call lies inside the scope, which ends before the co_await; held across a
  // suspension it would also cover whatever else runs on the thread meanwhile.
  const auto started = [&feedback](auto call) {
    TaskFeedbackScope current(feedback);
    return call();
  };
  // The gap tolerance is given in metres but compared in degrees, hence the division: a tolerance
  // of kTopologyMetresPerDegree metres is passed as 1.
  Awaited<QString> gapAnswer(started([&] {
                               return engine.detectGaps(
                                   input.xy, input.ringCounts, input.featureRingOffsets,
                                   params.gapToleranceM / kTopologyMetresPerDegree);
                             }),
                             &map);
  const QList<AgentTopologyIssue> gaps = parseTopologyGaps(co_await gapAnswer, params);
  // Looked at again between detectors, so that a stop that arrives while an answer is parsed ends
  // the run before the next call starts.
  token.throwIfCancellationRequested();
  Awaited<QString> overlapAnswer(started([&] {
                                   return engine.detectOverlaps(input.xy, input.ringCounts,
                                                                input.featureRingOffsets);
                                 }),
                                 &map);
  const QList<AgentTopologyIssue> overlaps = parseTopologyOverlaps(co_await overlapAnswer, params);
  token.throwIfCancellationRequested();
  // Unlike the gap tolerance, the spike length goes to the engine in metres as it is.
  Awaited<QString> spikeAnswer(started([&] {
                                 return engine.detectSpikes(
                                     input.xy, input.ringCounts, input.featureRingOffsets,
                                     params.spikeAngleDeg, params.spikeMinLenM);
                               }),
                               &map);
  const QList<AgentTopologyIssue> spikes = parseTopologySpikes(co_await spikeAnswer);
  token.throwIfCancellationRequested();
  Awaited<QString> kinkAnswer(
      started(
          [&] { return engine.detectKinks(input.xy, input.ringCounts, input.featureRingOffsets); }),
      &map);
  const QList<AgentTopologyIssue> kinks = parseTopologyKinks(co_await kinkAnswer);
  stop.dispose();
  done.complete(topologyDetectionResult(facts, gaps, overlaps, spikes, kinks, params));
}

}  // namespace

QFuture<Json> AgentBridgePart::detectTopology(const QString& layerId,
                                              const AgentTopologyParams& params,
                                              AgentCancellationToken token) {
  Completer<Json> done;
  // The checks throw inside the try and end as a failed future, so callers meet one way of
  // failing.
  try {
    const std::shared_ptr<MapLayer> layer = _vectorById(layerId);
    if (!layer || !layer->data) throw ToolStateError(QStringLiteral("图层不存在：") + layerId);
    const LayerData& data = *layer->data;
    // A substring test on the lower-case name, so "MultiPolygon" passes as well as "Polygon".
    if (!data.geometryType.toLower().contains(QStringLiteral("polygon")))
      throw ToolStateError(QStringLiteral("拓扑检测仅支持多边形图层。"));
    // Zero is accepted; only negative limits are refused.
    if (params.maxItems < 0) throw ToolStateError(QStringLiteral("maxItems 不能为负数。"));
    AgentTopologyLayerFacts facts;
    facts.layerId = layerId;
    facts.layerName = layer->name;
    facts.featureCount = data.featureCount;
    facts.totalCount = data.totalFeatureCount;
    facts.truncated = data.truncated;
    // The arrays are shared with the workers as they are: layer data never change in place.
    startDetached(
        runDetection(_map, _topologyEngine, topologyInputOf(data), params, facts, token, done),
        [done, token](std::exception_ptr error) {
          // A check stopped by the run's stop fails as the stop.
          if (error && token.isCancellationRequested())
            error = std::make_exception_ptr(AgentCancelledException());
          // Without an error the coroutine has already completed done, and nothing is left to do.
          if (error) done.fail(error);
        });
  } catch (...) {
    done.fail(std::current_exception());
  }
  return done.future();
}

QFuture<std::optional<Json>> AgentBridgePart::fixTopology(const QString& layerId,
                                                          const QString& type,
                                                          const Json& options) {
  return _map.industryOps().fixTopology(layerId, type, options);
}

}  // namespace terrakit
