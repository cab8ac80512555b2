/*
 * Sorts the readings by score and accepts the top one only if it passes every test: the bar for
 * its risk, the lead over the runner-up, a named object and no missing arguments. Any other
 * outcome, an empty list included, carries no candidate and asks for clarification.
 */
#include "core/agent/intent/intent_resolution.h"

#include <algorithm>

namespace terrakit {

namespace {

double requiredScore(IntentRisk risk) {
  switch (risk) {
    case IntentRisk::low:
      return 0.85;
    case IntentRisk::medium:
      return 0.95;
    // High risk leaves the switch for the strictest bar, 0.97.
    case IntentRisk::high:
      break;
  }
  return 0.97;
}

bool namesItsObject(const Json& arguments) {
  return jsonField(arguments, "layer_id") || jsonField(arguments, "feature_id") ||
         jsonField(arguments, "path");
}

}  // namespace

IntentResolution IntentResolution::resolve(QList<IntentCandidate> candidates) {
  if (candidates.isEmpty()) return {std::nullopt, true};
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const IntentCandidate& a, const IntentCandidate& b) { return a.score > b.score; });
  const IntentCandidate& best = candidates.first();
  // A lone reading has no rival, so its lead counts as 1.0. With scores 0.96 and 0.80 the lead is
  // 0.16, and the user is asked even at low risk.
  const double margin = candidates.size() >= 2 ? best.score - candidates[1].score : 1.0;
  // A lead written as 0.2 must count as 0.2 after the subtraction (0.9 - 0.7 is just below).
  constexpr double kMinMargin = 0.2 - 1e-9;
  const bool accepted = best.score >= requiredScore(best.risk) && margin >= kMinMargin &&
                        namesItsObject(best.arguments) && best.missing.isEmpty();
  if (!accepted) return {std::nullopt, true};
  return {best, false};
}

}  // namespace terrakit
