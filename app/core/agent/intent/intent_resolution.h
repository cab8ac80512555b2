#pragma once
// Decides whether the best reading of a command is sure enough to act on or the user must be
// asked: its score against a bar set by its risk, its lead over the next reading, and whether it
// names what it acts on.
#include "core/agent/intent/agent_intent.h"
#include "core/json.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace terrakit {

struct IntentCandidate {
  double score = 0;
  IntentRisk risk = IntentRisk::low;
  Json arguments = Json::object();
  QStringList missing;  // names of the arguments still missing
};

struct IntentResolution {
  std::optional<IntentCandidate> candidate;
  bool needsClarification = true;

  static IntentResolution resolve(QList<IntentCandidate> candidates);
};

}  // namespace terrakit
