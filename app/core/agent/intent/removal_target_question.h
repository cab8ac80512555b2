#pragma once
// Before a layer removal goes anywhere, the user is asked which layer is meant unless the command
// names exactly one: the answer is the resolver's explanation ("找到多个可能的图层：…"), to which
// the runner adds "请明确要操作的图层。". A removal is never carried out on this path.
#include <QString>

#include <optional>

namespace terrakit {

class ConversationEntityMemory;
struct MapSnapshot;

// None when the text is no removal, or names exactly one layer of the snapshot.
std::optional<QString> removalTargetQuestion(const QString& userText, const MapSnapshot& snapshot,
                                             const ConversationEntityMemory& entityMemory);

}  // namespace terrakit
