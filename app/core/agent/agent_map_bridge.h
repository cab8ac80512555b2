#pragma once
// The open map as the assistant's tools see it. Core declares it; the map's assistant operations
// (features/map_ops) implement it.
#include "core/agent/map_snapshot.h"
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

class AgentMapBridge {
public:
  virtual ~AgentMapBridge() = default;

  // A fresh picture of the map as it is now; synchronous, on the UI thread, never fails. A
  // bridge that holds no map answers an empty picture.
  virtual MapSnapshot snapshot() { return {}; }

  // The attribute rows of a vector layer, one field → text map per feature in feature order
  // (the edit session's working rows while that layer is edited); nothing for an id that names
  // no vector layer. The map side answers nothing until it reads its layers' tables.
  virtual std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) {
    (void)layerId;
    return std::nullopt;
  }

  // The field names of a vector layer in order (while edited, the session's: the layer's
  // fields, then new keys of changed features); nothing for an id that names no vector layer.
  virtual std::optional<QStringList> layerFields(const QString& layerId) {
    (void)layerId;
    return std::nullopt;
  }

  // True while an edit session is open on the layer with this id.
  virtual bool hasActiveEditSessionForLayer(const QString& layerId) {
    (void)layerId;
    return false;
  }

  // Writes the features of a scope ("all", "filtered", "selected") as "geojson" or "csv" (in any
  // letter case) where the user chooses: {"path", "feature_count", "bytes", "format", "scope"}.
  // Nothing for an unknown layer or format word, an empty scope, a refused export, a cancelled
  // dialog or a failed write (the map tells the user why).
  virtual QFuture<std::optional<Json>> exportFeatures(const QString& layerId, const QString& format,
                                                      const QString& scope) {
    (void)layerId;
    (void)format;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // Offers the whole attribute table of a vector layer as CSV; false for an unknown layer or a
  // refused export, true once the export ran (saved or not).
  virtual QFuture<bool> exportLayerCsv(const QString& layerId) {
    (void)layerId;
    return QtFuture::makeReadyFuture(false);
  }

  // Adds ("add"), renames ("rename", to `newName`) or deletes ("delete") a field of a vector
  // layer that is not being edited: {"layer_id", "op", "field", "new_name"?, "field_count",
  // "fields"}; nothing when the operation cannot be done, with the layer unchanged.
  virtual QFuture<std::optional<Json>> manageField(const QString& layerId, const QString& op,
                                                   const QString& field,
                                                   const std::optional<QString>& newName) {
    (void)layerId;
    (void)op;
    (void)field;
    (void)newName;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
};

}  // namespace terrakit
