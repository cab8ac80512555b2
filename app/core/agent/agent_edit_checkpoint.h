#pragma once
// The old attribute values saved just before the assistant edits a layer's attributes, so that
// the undo tool can put them back; kept per conversation and saved inside the conversation file.
#include "core/app_clock.h"
#include "core/json.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <optional>

namespace terrakit {

class AgentMapBridge;

class AgentEditCheckpoint {
public:
  // Feature index → old value, per field, fields in the order they were saved.
  using FieldValues = QMap<qint64, QString>;
  using OldValues = QList<QPair<QString, FieldValues>>;

  // `createdAt` is local time; `createdAtMicros` (0–999) the microseconds beyond its
  // milliseconds. Without a time the clock's current time is taken.
  AgentEditCheckpoint(QString layerId, QString layerName, QString toolName, OldValues oldValues,
                      std::optional<QDateTime> createdAt = std::nullopt, int createdAtMicros = 0,
                      AppClock* clock = nullptr);

  const QString& layerId() const { return _layerId; }
  const QString& layerName() const { return _layerName; }
  const QString& toolName() const { return _toolName; }
  const QDateTime& createdAt() const { return _createdAt; }
  int createdAtMicros() const { return _createdAtMicros; }
  const OldValues& oldValuesByField() const { return _oldValues; }
  // The number of features the checkpoint restores: the most values saved for one field.
  int featureCount() const;

  // "layerId", "layerName", "toolName", "createdAt" (local, no zone), "oldValuesByField".
  Json toJson() const;
  // Nothing for anything malformed; a missing or unreadable time becomes the clock's time.
  static std::optional<AgentEditCheckpoint> fromJson(const Json& value, AppClock* clock = nullptr);

private:
  QString _layerId;
  QString _layerName;
  QString _toolName;
  QDateTime _createdAt;
  int _createdAtMicros = 0;
  OldValues _oldValues;
};

// The last attribute edits of a conversation that can still be undone, oldest first.
class AgentCheckpointStore {
public:
  static constexpr int kCapacity = 5;
  // Checkpoints restoring more features stay in memory but are not written out.
  static constexpr int kMaxWrittenFeatures = 5000;

  int capacity() const { return kCapacity; }
  int size() const { return int(_checkpoints.size()); }
  bool isEmpty() const { return _checkpoints.isEmpty(); }
  const QList<AgentEditCheckpoint>& checkpoints() const { return _checkpoints; }

  void push(AgentEditCheckpoint checkpoint);
  std::optional<AgentEditCheckpoint> pop();
  std::optional<AgentEditCheckpoint> last() const;
  void clear() { _checkpoints.clear(); }

  // The newest checkpoints up to the first too large to write, oldest first.
  Json toJson() const;
  // Replaces the contents with the last five readable entries of a stored list.
  void restore(const Json& value, AppClock* clock = nullptr);

private:
  QList<AgentEditCheckpoint> _checkpoints;
};

// Saves a field's values before an attribute-editing tool changes them.
class AttributeCheckpointCapture {
public:
  // Layers with more rows are not captured.
  static constexpr int kMaxRows = 50000;

  // Nothing for other tools, missing arguments, unreadable layers and empty or too large ones.
  static std::optional<AgentEditCheckpoint> capture(const Json& args, AgentMapBridge& map,
                                                    const QString& toolName,
                                                    AppClock* clock = nullptr);
};

}  // namespace terrakit
