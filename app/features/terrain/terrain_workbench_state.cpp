/*
 * Builds the Chinese text that describes the terrain drape. The label starts from the kind's text
 * and adds the name only if trimming leaves something, so a blank name never leaves a dangling
 * separator.
 */
#include "features/terrain/terrain_workbench_state.h"

namespace terrakit {

QString terrainDrapeKindText(TerrainDrapeKind kind) {
  switch (kind) {
    case TerrainDrapeKind::orthophoto:
      return QStringLiteral("正射影像");
    case TerrainDrapeKind::mbtiles:
      return QStringLiteral("MBTiles");
    case TerrainDrapeKind::onlineBasemap:
      return QStringLiteral("在线底图");
    case TerrainDrapeKind::none:
      break;
  }
  return QStringLiteral("无");
}

QString TerrainDrapeStatus::label() const {
  if (kind == TerrainDrapeKind::none) return QStringLiteral("贴地影像：无");
  QString text = QStringLiteral("贴地影像：") + terrainDrapeKindText(kind);
  const QString trimmed = name.value_or(QString()).trimmed();
  if (!trimmed.isEmpty()) text += QStringLiteral(" · ") + trimmed;
  return text;
}

}  // namespace terrakit
