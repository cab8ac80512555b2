/*
 * Gives the toolbar enums their text names and the selection types their hashes and printable
 * text. The names spell the enumerators out by hand, so renaming an enumerator leaves its old text
 * in place until the string is changed too. The hash of a state is built from the hash of its
 * active item and the order-free hash of its ids, in line with an equality that ignores id order.
 */
#include "features/map/toolbar_selection_state.h"

#include <QStringList>

namespace terrakit {

QString viewModeName(ViewMode mode) {
  return mode == ViewMode::d3 ? QStringLiteral("d3") : QStringLiteral("d2");
}

QString selectionFormName(SelectionForm form) {
  switch (form) {
    case SelectionForm::none:
      return QStringLiteral("none");
    case SelectionForm::single:
      return QStringLiteral("single");
    case SelectionForm::multiSame:
      return QStringLiteral("multiSame");
    case SelectionForm::multiMixed:
      return QStringLiteral("multiMixed");
  }
  // Reached only by a value outside the enumerators, such as a cast integer. Without a default
  // case, a compiler can warn when a new enumerator has no name.
  return {};
}

QString toolbarLayerTypeName(ToolbarLayerType type) {
  switch (type) {
    case ToolbarLayerType::vector:
      return QStringLiteral("vector");
    case ToolbarLayerType::rasterImagery:
      return QStringLiteral("rasterImagery");
    case ToolbarLayerType::rasterElevation:
      return QStringLiteral("rasterElevation");
    case ToolbarLayerType::tile:
      return QStringLiteral("tile");
    case ToolbarLayerType::onlineSatellite:
      return QStringLiteral("onlineSatellite");
    case ToolbarLayerType::onlineTerrain:
      return QStringLiteral("onlineTerrain");
  }
  return {};
}

QString toolbarFormName(ToolbarForm form) {
  switch (form) {
    case ToolbarForm::none:
      return QStringLiteral("none");
    case ToolbarForm::vector1:
      return QStringLiteral("vector1");
    case ToolbarForm::raster1:
      return QStringLiteral("raster1");
    case ToolbarForm::tile1:
      return QStringLiteral("tile1");
    case ToolbarForm::vectorN:
      return QStringLiteral("vectorN");
    case ToolbarForm::rasterN:
      return QStringLiteral("rasterN");
    case ToolbarForm::tileN:
      return QStringLiteral("tileN");
    case ToolbarForm::mixed:
      return QStringLiteral("mixed");
  }
  return {};
}

size_t qHash(const OrderedIdSet& ids, size_t seed) {
  // A sum of the members' hashes does not depend on their order.
  size_t sum = 0;
  // The caller's seed enters only in the final mix; unsigned overflow of the sum just wraps.
  for (const QString& id : ids) sum += qHash(id);
  return qHashMulti(seed, sum, ids.size());
}

QString ToolbarSelectionState::toString() const {
  return QStringLiteral("ToolbarSelectionState(active: ") +
         (_active ? _active->toString() : QStringLiteral("null")) +
         QStringLiteral(", selectedLayerIds: [") + _selectedLayerIds.values().join(", ") +
         QStringLiteral("])");
}

size_t qHash(const ToolbarSelectionState& state, size_t seed) {
  // No active item counts as 0, so such states differ by their ids alone.
  const size_t active = state.active() ? qHash(*state.active()) : 0;
  return qHashMulti(seed, active, state.selectedLayerIds());
}

}  // namespace terrakit
