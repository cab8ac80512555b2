/*
 * Picks the terrain for the 3D map by fixed precedence from the ids it is given, and names the
 * kinds as text.
 */
#include "features/terrain/terrain_3d_source_selector.h"

namespace terrakit {

QString terrain3DSourceKindName(Terrain3DSourceKind kind) {
  switch (kind) {
    case Terrain3DSourceKind::localDem:
      return QStringLiteral("localDem");
    case Terrain3DSourceKind::onlineTerrain:
      return QStringLiteral("onlineTerrain");
    case Terrain3DSourceKind::none:
      break;
  }
  return QStringLiteral("none");
}

Terrain3DSourceChoice chooseTerrain3DSource(const std::optional<QString>& preferredLocalId,
                                            const QStringList& visibleLocalIds,
                                            const std::optional<QString>& onlineId) {
  if (onlineId) return {Terrain3DSourceKind::onlineTerrain, onlineId};
  // A preferred raster that is no longer visible is passed over: with "a" preferred and "b", "c"
  // visible, the choice is "b".
  if (preferredLocalId && visibleLocalIds.contains(*preferredLocalId)) {
    return {Terrain3DSourceKind::localDem, preferredLocalId};
  }
  if (visibleLocalIds.isEmpty()) return {};
  return {Terrain3DSourceKind::localDem, visibleLocalIds.first()};
}

}  // namespace terrakit
