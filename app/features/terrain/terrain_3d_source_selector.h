#pragma once
// Which terrain the 3D map shows: a local DEM raster, the visible online service, or none.
#include <QString>
#include <QStringList>

#include <optional>

namespace terrakit {

enum class Terrain3DSourceKind { none, localDem, onlineTerrain };

// "none", "localDem" or "onlineTerrain": written into toolbar signatures and diagnostics.
QString terrain3DSourceKindName(Terrain3DSourceKind kind);

struct Terrain3DSourceChoice {
  Terrain3DSourceKind kind = Terrain3DSourceKind::none;
  std::optional<QString> id;  // the raster id, the online service id, or none
  bool operator==(const Terrain3DSourceChoice&) const = default;
};

// An online id wins; else the preferred id when it is among the visible ones; none without
// visible ids; else the first visible id.
Terrain3DSourceChoice chooseTerrain3DSource(const std::optional<QString>& preferredLocalId,
                                            const QStringList& visibleLocalIds,
                                            const std::optional<QString>& onlineId);

}  // namespace terrakit
