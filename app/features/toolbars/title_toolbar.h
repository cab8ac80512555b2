#pragma once
// The toolbars of the map's other modes as the title bar's choice sees them: each one's
// content and its change signature, whose first word names the toolbar so that switching
// toolbars always changes the signature.
//
// The 3D terrain controls, the print layout and the online terrain sources have no toolbar of
// their own yet: until they do, their content is none (the tray is cleared while they are in
// charge) and their signature is their word with the state the map already keeps. The topology
// workbench builds its toolbar itself (MapTopologyPart).
#include "features/map/layer_ref.h"

#include <QString>

#include <memory>

class QWidget;

namespace terrakit {

class MapViewState;
class MapLayer;

class TitleToolbars {
public:
  // ---- 3D (title_toolbar_3d.cpp) ----------------------------------------------------------
  // "3d_" + exaggeration (1 decimal) + ramp + light azimuth and altitude (whole degrees) +
  // the terrain choice's kind and id ("null" when none) + the drape label + whether draping is
  // on, "_" between them, then the source menu's entries.
  static QString _terrain3DPublishSig(MapViewState& map);
  // The terrain controls, keyed "toolbar_3d": source menu, exaggeration, colour ramp, light
  // direction, drape status, reset and exit.
  static QWidget* _build3DToolbarContent(MapViewState& map);
  // The entry's 3D actions alone, keyed "toolbar_3d_layer_" + entry id.
  static QWidget* _build3DLayerOnlyToolbarContent(MapViewState& map, const LRefPtr& entry);
  // The terrain controls, then the entry's 3D actions after a separator, keyed
  // "toolbar_3d_hybrid_" + entry id.
  static QWidget* _build3DHybridToolbarContent(MapViewState& map, const LRefPtr& entry);

  // ---- Print layout ------------------------------------------------------------------------
  static QString _printLayoutPublishSig(MapViewState& map);
  static QWidget* _buildPrintLayoutTitleToolbarContent(MapViewState& map);

  // ---- Online terrain source ---------------------------------------------------------------
  // "online_terrain_toolbar:<id>:<3D>:<visible source id>:<loading>".
  static QString _onlineTerrainPublishSig(MapViewState& map, const QString& sourceId);
  static QWidget* _buildOnlineTerrainToolbarContent(MapViewState& map, const QString& sourceId);

  // ---- Online base map ---------------------------------------------------------------------
  // "online_satellite_toolbar:<name>:<visible of that name>:<position of the first of that
  // name, -1 when none>".
  static QString _onlineSatellitePublishSig(MapViewState& map, const QString& name);
};

}  // namespace terrakit
