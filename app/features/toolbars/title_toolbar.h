#pragma once
// The toolbars of the map's other modes as the title bar's choice sees them: each one's
// content and its change signature, whose first word names the toolbar so that switching
// toolbars always changes the signature.
//
// The 3D mode's toolbars are built in title_toolbar_3d.cpp; the topology workbench builds its
// toolbar itself (MapTopologyPart).
#include "features/map/layer_ref.h"

#include <QList>
#include <QString>

#include <memory>

class QWidget;

namespace terrakit {

class MapViewState;
class MapLayer;
class PrintLayoutSpec;
enum class ToolbarForm;

class TitleToolbars {
public:
  // A horizontal row of toolbar controls under `key` (null controls are left out).
  static QWidget* _toolbarRow(const QString& key, const QList<QWidget*>& controls);
  // ---- 3D (title_toolbar_3d.cpp) ----------------------------------------------------------
  // "3d_" + exaggeration (1 decimal) + ramp + light azimuth and altitude (whole degrees) +
  // the terrain choice's kind and id ("null" when none) + the drape label + whether draping is
  // on, "_" between them, then the source menu's entries.
  static QString _terrain3DPublishSig(MapViewState& map);
  // The terrain controls, keyed "toolbar_3d": source menu, exaggeration, colour ramp, light
  // direction, drape status, reset and exit.
  static QWidget* _build3DToolbarContent(MapViewState& map);
  // The entry's 3D actions alone, keyed "toolbar_3d_layer_" + entry id.
  static QWidget* _build3DLayerOnlyToolbarContent(const LRefPtr& entry,
                                                  const QList<QWidget*>& actions);
  // The terrain controls, then the entry's 3D actions after a separator, keyed
  // "toolbar_3d_hybrid_" + entry id.
  static QWidget* _build3DHybridToolbarContent(MapViewState& map, const LRefPtr& entry,
                                               const QList<QWidget*>& actions);

  // ---- Print layout ------------------------------------------------------------------------
  // "print_layout:" and, each after a ":", the settings' page size, orientation, range mode,
  // scale mode, scale denominator and export format, the page's map-frame extent (empty
  // without a page) and its items as id:visible:zIndex joined by "|". The title-block texts
  // are not part of it: the toolbar shows none of them.
  static QString _printLayoutPublishSig(MapViewState& map);
  // "toolbar_print_layout": the mode's chip, paper, range and scale, the restore buttons of
  // the legend, scale bar and north arrow, page settings, reset, export and exit.
  static QWidget* _buildPrintLayoutTitleToolbarContent(MapViewState& map);
  // "A4 纵向", "A3 横向".
  static QString _printLayoutPaperLabel(const PrintLayoutSpec& settings);
  // "1:10,000" for a fixed scale; "自动 1:25,000" with the scale the map frame prints at.
  static QString _printLayoutScaleStatusLabel(MapViewState& map);
  // A status text: grey, extra-bold, at the small label size, 6 px on either side.
  static QWidget* _printLayoutStatusChip(const QString& text);

  // ---- Online terrain source ---------------------------------------------------------------
  // "online_terrain_toolbar:<id>:<3D>:<visible source id>:<loading>".
  static QString _onlineTerrainPublishSig(MapViewState& map, const QString& sourceId);
  static QWidget* _buildOnlineTerrainToolbarContent(MapViewState& map, const QString& sourceId);

  // ---- Online base map ---------------------------------------------------------------------
  // "online_satellite_toolbar:<name>:<visible of that name>:<position of the first of that
  // name, -1 when none>".
  static QString _onlineSatellitePublishSig(MapViewState& map, const QString& name);
};

// ---- The layer toolbar of the selected entries ------------------------------------------
// One entry: its name; several: "<n> 个图层".
QString toolbarSelectionLabel(const QList<LRefPtr>& selection);
// "<form>:<table shown>:<edit preparing>:" then per entry "id:visible:opacity:name" (a raster
// adds ":<elevation colouring>"), joined by "|".
QString layerToolbarPublishSig(MapViewState& map, ToolbarForm form,
                               const QList<LRefPtr>& selection);
QList<QWidget*> layerToolbarActions(MapViewState& map, ToolbarForm form,
                                    const QList<LRefPtr>& selection);
// The layer toolbar of the selected entries: chip, the form's row, separator and "帮助".
QWidget* buildLayerToolbarContent(MapViewState& map, ToolbarForm form,
                                  const QList<LRefPtr>& selection);

}  // namespace terrakit
