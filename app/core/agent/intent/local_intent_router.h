#pragma once
// Reads a short Chinese command about the map's layers and base maps (hide, show, show only,
// switch the active layer, remove, zoom to, base map on or off) as one intent, without the
// model and without looking at the map. A bare 这个, 该 or 它 is read from the conversation's
// remembered layers. Holds no state.
#include "core/agent/intent/agent_intent.h"

#include <QString>

#include <optional>

namespace terrakit {

class ConversationEntityMemory;

class LocalIntentRouter {
public:
  // None when the text is not a command this router understands.
  static std::optional<ParsedAgentIntent> parse(const QString& text,
                                                const ConversationEntityMemory* entityMemory);

  // The normalised command, punctuation turned into single commas between the words.
  static QString _normalize(const QString& text);
  // "隐藏道路,不是道路,是河流" acts on 河流: a command that ends with "not A, but B" has A
  // replaced by B.
  static QString _applySingleCorrection(const QString& text);
};

}  // namespace terrakit
