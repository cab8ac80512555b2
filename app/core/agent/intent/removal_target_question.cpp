/*
 * Decides whether a removal command has to be answered with a question about its layer, and
 * supplies that question. The local router reads the command, the resolver looks its target up in
 * the snapshot, and IntentResolution judges the outcome as a single high-risk candidate. Text that
 * is not a removal gives none.
 */
#include "core/agent/intent/removal_target_question.h"

#include "core/agent/intent/intent_resolution.h"
#include "core/agent/intent/layer_target_resolver.h"
#include "core/agent/intent/local_intent_router.h"

namespace terrakit {

std::optional<QString> removalTargetQuestion(const QString& userText, const MapSnapshot& snapshot,
                                             const ConversationEntityMemory& entityMemory) {
  const auto intent = LocalIntentRouter::parse(userText, &entityMemory);
  if (!intent || !intent->destructive) return std::nullopt;
  const LayerTargetResolution resolution =
      intent->target ? LayerTargetResolver::resolve(intent->target, snapshot)
                     : LayerTargetResolution{{}, QStringLiteral("没有提供明确的图层。"), false};
  IntentCandidate candidate;
  candidate.risk = IntentRisk::high;
  // Exactly one layer fills layer_id; otherwise the argument is marked missing and the router's
  // own confidence becomes the score.
  if (resolution.isResolved() && resolution.layerIds.size() == 1) {
    candidate.score = 0.99;
    candidate.arguments = Json{{"layer_id", toStd(resolution.layerIds.first())}};
  } else {
    candidate.score = intent->confidence;
    candidate.missing = {QStringLiteral("layer_id")};
  }
  if (!IntentResolution::resolve({candidate}).needsClarification) return std::nullopt;
  return resolution.message;
}

}  // namespace terrakit
