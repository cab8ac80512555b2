/*
 * Turns a selection and its group into text, with toString() building on
 * activeSelectionGroupName().
 */
#include "features/map/active_selection.h"

namespace terrakit {

QString activeSelectionGroupName(ActiveSelectionGroup group) {
  switch (group) {
    case ActiveSelectionGroup::layer:
      return QStringLiteral("layer");
    case ActiveSelectionGroup::onlineTerrain:
      return QStringLiteral("onlineTerrain");
    case ActiveSelectionGroup::onlineSatellite:
      return QStringLiteral("onlineSatellite");
  }
  // Reached only by a value outside the three enumerators; the name is then a null string.
  return {};
}

QString ActiveSelection::toString() const {
  return QStringLiteral("ActiveSelection(") + activeSelectionGroupName(group) +
         QStringLiteral(", ") + id + QStringLiteral(")");
}

}  // namespace terrakit
