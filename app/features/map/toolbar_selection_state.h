#pragma once
// What the toolbars are chosen from: the active item and the selected layer-list ids.
// An immutable value.
#include "features/map/active_selection.h"
#include "features/map/ordered_id_set.h"

#include <optional>

namespace terrakit {

// The kind of layer the toolbar offers its actions for.
enum class ToolbarLayerType {
  vector,
  rasterImagery,
  rasterElevation,
  tile,
  onlineSatellite,
  onlineTerrain,
};

class ToolbarSelectionState {
public:
  explicit ToolbarSelectionState(std::optional<ActiveSelection> active,
                                 OrderedIdSet selectedLayerIds = {})
      : _active(std::move(active)), _selectedLayerIds(std::move(selectedLayerIds)) {}

  const std::optional<ActiveSelection>& active() const { return _active; }
  const OrderedIdSet& selectedLayerIds() const { return _selectedLayerIds; }

  // A new state with that active item; the selected ids survive only for the layer group.
  ToolbarSelectionState setActive(const ActiveSelection& active) const {
    return ToolbarSelectionState(
        active, active.group == ActiveSelectionGroup::layer ? _selectedLayerIds : OrderedIdSet{});
  }

  bool operator==(const ToolbarSelectionState&) const = default;

private:
  std::optional<ActiveSelection> _active;
  OrderedIdSet _selectedLayerIds;
};

}  // namespace terrakit
