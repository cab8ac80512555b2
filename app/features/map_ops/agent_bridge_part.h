#pragma once
// The map side of the assistant's bridge: builds the snapshot of the open map and holds the
// small conversions the other assistant operations share. Owned by the map hub; everything
// runs on the UI thread and reads the hub's fields directly.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/map_snapshot.h"
#include "core/json.h"
#include "features/map/layer_ref.h"
#include "features/map/toolbar_selection_state.h"

#include <QColor>
#include <QList>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;
struct EditSession;

class AgentBridgePart : public AgentMapBridge {
public:
  explicit AgentBridgePart(MapViewState& map);
  AgentBridgePart(const AgentBridgePart&) = delete;
  AgentBridgePart& operator=(const AgentBridgePart&) = delete;

  // One linear pass over the hub's state; missing parts become absent keys, never a failure.
  MapSnapshot snapshot() override;

  // Attributes of a single selected feature are cut to this many entries and characters.
  static constexpr int kMaxSnapshotAttributes = 50;
  static constexpr int kMaxSnapshotAttributeChars = 200;

  // [minX, minY, maxX, maxY] in Mercator → [west, south, east, north] in degrees.
  static BoundsWgs84 _mercBoundsToWgs84(const std::array<double, 4>& bounds);
  // "#RRGGBB", upper case; alpha is dropped.
  static QString _colorToHex(const QColor& color);
  // "<count>:<data serial>", or "<editable count>:<data serial>:edit:<session version>" while
  // `editSession` edits this layer. A new data object or an applied edit changes it.
  static QString _layerContentSignature(const MapLayer& layer, const EditSession* editSession);
  // "contentSignature", "editing" (only while edited), "sourcePath" and "sourceLayer" (only
  // with a source path), then the layer's own metadata entries.
  static Json _vectorLayerMetadata(const MapLayer& layer, const EditSession* editSession);
  // The box of every point of the working features at the valid `indices`; none when no point
  // was seen. Reading unpacks the features.
  static std::optional<BoundsWgs84> _editFeatureBoundsWgs84(EditSession& editSession,
                                                            const QList<int>& indices);
  // The first entry whose id is exactly `id`, from the top; null when none.
  LRefPtr _refById(const QString& id) const;
  // The layer of that entry when it is a vector entry, else null.
  std::shared_ptr<MapLayer> _vectorById(const QString& id) const;
  static ToolbarLayerType _layerTypeOf(const LRef& entry);
  // Removes a vector layer's filter (mask and specification) and redraws everything that
  // shows it; false for a missing or non-vector id.
  bool clearFilter(const QString& layerId);

private:
  LayerSummary vectorSummary(const MapLayer& layer, EditSession* editSession) const;
  std::optional<ViewportInfo> viewportInfo() const;
  std::optional<SelectionInfo> selectionInfo(EditSession* editSession) const;

  MapViewState& _map;
};

}  // namespace terrakit
