#pragma once
// What the 3D toolbar shows: what is draped over the terrain and the entries of its terrain-source
// menu. Values only; the map's 3D part fills them in.
#include <QList>
#include <QString>

#include <optional>

#include "features/terrain/terrain_3d_source_selector.h"

namespace terrakit {

enum class TerrainDrapeKind { orthophoto, mbtiles, onlineBasemap, none };

// 正射影像, MBTiles, 在线底图 or 无.
QString terrainDrapeKindText(TerrainDrapeKind kind);

struct TerrainDrapeStatus {
  TerrainDrapeKind kind = TerrainDrapeKind::none;
  std::optional<QString> name;  // the draped raster's or base map's name

  // "贴地影像：无" for no drape, else "贴地影像：" + the kind's text, then " · " + the trimmed
  // name when there is one.
  QString label() const;

  bool operator==(const TerrainDrapeStatus&) const = default;
};

// Nothing is draped.
inline const TerrainDrapeStatus kNoTerrainDrape{};

struct TerrainWorkbenchSummary {
  TerrainDrapeStatus drape;

  bool operator==(const TerrainWorkbenchSummary&) const = default;
};

// One entry of the terrain-source menu: an online service or a raster layer.
struct TerrainWorkbenchSourceEntry {
  QString id;  // the service's or the raster layer's id
  QString name;
  Terrain3DSourceKind kind = Terrain3DSourceKind::none;  // onlineTerrain or localDem
  bool active = false;  // the source the map's terrain choice names
  // Online: 不可用, 隐藏, 开启 or 加载中. Raster: 点击启用, 可用 or 隐藏.
  QString status;

  bool operator==(const TerrainWorkbenchSourceEntry&) const = default;
};

}  // namespace terrakit
