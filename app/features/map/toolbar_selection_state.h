#pragma once
// What the toolbars are chosen from: the active item of the layer panel and the selected
// layer-list ids, with the classifications of a selection that the toolbars switch on.
// Immutable values made during a toolbar rebuild; nothing here is stored.
#include "features/map/active_selection.h"
#include "features/map/ordered_id_set.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace terrakit {

enum class ViewMode { d2, d3 };

// How many entries are selected and whether they share one toolbar layer type.
enum class SelectionForm { none, single, multiSame, multiMixed };

// The kind of layer the toolbar offers its actions for.
enum class ToolbarLayerType {
  vector,
  rasterImagery,
  rasterElevation,
  tile,
  onlineSatellite,
  onlineTerrain,
};

// Which row set the 2D layer toolbar shows; decided by the layer-list kinds of the entries.
enum class ToolbarForm { none, vector1, raster1, tile1, vectorN, rasterN, tileN, mixed };

QString viewModeName(ViewMode mode);
QString selectionFormName(SelectionForm form);
QString toolbarLayerTypeName(ToolbarLayerType type);
QString toolbarFormName(ToolbarForm form);

// Order-free: the same ids in any order hash alike.
size_t qHash(const OrderedIdSet& ids, size_t seed = 0);

class ToolbarSelectionState {
public:
  // The ids are copied, so later changes of the caller's set never reach the state.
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

  // Equal active items and the same ids, whatever their order.
  bool operator==(const ToolbarSelectionState&) const = default;
  // "ToolbarSelectionState(active: …, selectedLayerIds: [a, b])"
  QString toString() const;

private:
  std::optional<ActiveSelection> _active;
  OrderedIdSet _selectedLayerIds;
};

size_t qHash(const ToolbarSelectionState& state, size_t seed = 0);

}  // namespace terrakit
