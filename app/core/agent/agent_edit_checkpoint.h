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
struct LayerSummary;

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

  // What the layer looked like, so that an undo never writes the values into other features:
  // its content signature when the values were saved (`baseSignature`) and, once the write
  // succeeded and the checkpoint was kept, its signature, source file and feature count then.
  // None of them for a checkpoint from before they were recorded.
  const std::optional<QString>& baseSignature() const { return _baseSignature; }
  void setBaseSignature(std::optional<QString> signature) { _baseSignature = std::move(signature); }
  bool hasLayerState() const { return _layerFeatureCount.has_value(); }
  const std::optional<QString>& contentSignature() const { return _contentSignature; }
  const std::optional<QString>& sourcePath() const { return _sourcePath; }
  std::optional<int> layerFeatureCount() const { return _layerFeatureCount; }
  void recordLayerState(const LayerSummary& layer);
  void setContentSignature(std::optional<QString> signature) {
    _contentSignature = std::move(signature);
  }

  // The entry's "contentSignature" and "sourcePath" metadata, and its feature count (the total
  // one when given).
  static std::optional<QString> signatureOf(const LayerSummary& layer);
  static std::optional<QString> sourcePathOf(const LayerSummary& layer);
  static int featureCountOf(const LayerSummary& layer);

  // "layerId", "layerName", "toolName", "createdAt" (local, no zone), "oldValuesByField", then
  // "baseSignature", "contentSignature", "sourcePath" and "layerFeatureCount" where known.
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
  std::optional<QString> _baseSignature;
  std::optional<QString> _contentSignature;
  std::optional<QString> _sourcePath;
  std::optional<int> _layerFeatureCount;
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
  // After the newest write on `layerId` was undone: the newest remaining checkpoint of that
  // layer takes the layer's new signature when it was kept with `from`, the signature the
  // undone write started from, so nothing else changed the layer in between.
  void resealNewest(const QString& layerId, const QString& from, const QString& to);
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

  // Nothing for other tools, missing arguments, unreadable layers, empty or too large ones, and
  // layers with fewer rows in memory than features (the write reaches them all, the checkpoint
  // could not put them back).
  static std::optional<AgentEditCheckpoint> capture(const Json& args, AgentMapBridge& map,
                                                    const QString& toolName,
                                                    AppClock* clock = nullptr);
  // Records the layer's state after the successful write; false (keep nothing) when the layer
  // cannot be read.
  static bool keep(AgentEditCheckpoint& checkpoint, AgentMapBridge& map);
};

}  // namespace terrakit
