/*
 * Keeps a short list under one hash key, newest last, and matches request text against it from the
 * newest end.
 */
#include "core/agent/conversation_entity_memory.h"

namespace terrakit {

namespace {
const QString kLayer = QStringLiteral("layer");
}

void ConversationEntityMemory::remember(const QString& id, const QString& name) {
  QList<ConversationEntity>& layers = _entities[kLayer];
  // Dropping the same id first keeps ids unique, so a renamed layer does not fill a second slot.
  layers.removeIf([&](const ConversationEntity& e) { return e.id == id; });
  layers.append({id, name});
  while (layers.size() > kCapacity) layers.removeFirst();
}

void ConversationEntityMemory::correct(const QString& id, const QString& name) {
  _entities[kLayer] = {ConversationEntity{id, name}};
}

std::optional<ConversationEntity> ConversationEntityMemory::resolve(const QString& text) const {
  const QList<ConversationEntity> layers = _entities.value(kLayer);
  if (layers.isEmpty()) return std::nullopt;
  const QString t = text.trimmed().toLower();
  for (auto it = layers.crbegin(); it != layers.crend(); ++it)
    if (t.contains(it->name.toLower()) || it->id == t) return *it;
  // Reached only when no name or id matched: with A and B remembered in that order, "它" gives B.
  if (t.isEmpty() || t.contains(u"这个") || t.contains(u"该") || t.contains(u"它"))
    return layers.last();
  // A single remembered layer is taken as meant even when the text does not point to it.
  if (layers.size() == 1) return layers.first();
  return std::nullopt;
}

QList<ConversationEntity> ConversationEntityMemory::candidates() const {
  return _entities.value(kLayer);
}

}  // namespace terrakit
