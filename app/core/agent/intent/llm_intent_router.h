#pragma once
// Reads the model's short classification of a map command (a JSON object, or an array of at most
// two) as intents. Anything unclear gives fewer intents: unknown kinds, low confidence, targets
// that cannot be read. Holds no state and never fails on what the model wrote.
#include "core/agent/intent/agent_intent.h"
#include "core/json.h"

#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

class LlmIntentRouter {
public:
  // At most two intents, in the answer's order.
  static QList<ParsedAgentIntent> parseIntentCandidates(const QString& answer);

  // The JSON part of the answer: a Markdown code fence removed, then the array or the object.
  static QString _extractJson(const QString& answer);
  // The objects of the JSON text: the object itself, or the first two objects of an array.
  static QList<Json> _decodeCandidates(const QString& json);
  // The intent of one decoded entry, or none when it does not survive.
  static std::optional<ParsedAgentIntent> _parseDecoded(const Json& entry);
  static std::optional<AgentIntentKind> _parseKind(const Json& value);
  static double _parseConfidence(const Json& value);
  // Null: no target.
  static AgentTargetPtr _parseTarget(AgentIntentKind kind, const Json& target);
  static AgentTargetPtr _parseLayerVisibilityTarget(const Json& target);
};

}  // namespace terrakit
