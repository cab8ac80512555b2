#pragma once
// ask_user: one clarifying question put to the user on a card of the chat panel, with up to four
// suggested answers; the run waits for the answer.
#include "core/agent/agent_tool.h"

#include <QStringList>

namespace terrakit {

namespace ask_user_tool {

// The options of the call's "options" list: each item as text (a non-text item as its JSON),
// trimmed; empty and repeated ones skipped; at most four, in the order given.
QStringList _options(const Json& args);

}  // namespace ask_user_tool

// Hands ask_user to the tool registry.
void provideAskUserTool();

}  // namespace terrakit
