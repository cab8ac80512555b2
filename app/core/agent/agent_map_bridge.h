#pragma once
// The open map as the assistant's tools see it. Core declares it; the map's assistant operations
// (features/map_ops) implement it.
#include "core/agent/map_snapshot.h"
#include "core/typed_arrays.h"

#include <QList>
#include <QString>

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
};

}  // namespace terrakit
