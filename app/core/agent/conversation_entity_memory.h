#pragma once
// The layers the assistant acted on last in one conversation, so that a later request can say
// "this layer" or "it", or name a layer only in part. Ids and names only; never reads the map.
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

struct ConversationEntity {
  QString id;    // the layer id
  QString name;  // the layer name when it was remembered

  friend bool operator==(const ConversationEntity&, const ConversationEntity&) = default;
};

class ConversationEntityMemory {
public:
  static constexpr int kCapacity = 4;

  // Moves the layer to the newest place; the oldest falls out beyond four.
  void remember(const QString& id, const QString& name);
  // The user corrected which layer was meant: only this one stays.
  void correct(const QString& id, const QString& name);
  // The remembered layer that `text` refers to, if any.
  std::optional<ConversationEntity> resolve(const QString& text) const;
  // The remembered layers, oldest first.
  QList<ConversationEntity> candidates() const;

private:
  QHash<QString, QList<ConversationEntity>> _entities;  // kind → entities, oldest first
};

}  // namespace terrakit
