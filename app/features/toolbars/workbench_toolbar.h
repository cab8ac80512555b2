#pragma once
// The workbench toolbar, the title-bar toolbar shown while no layer is selected, and its line
// icons (24 × 24, current colour).
#include "core/widgets/app_icon.h"

#include <QString>

#include <memory>

class QWidget;

namespace terrakit {

class MapLayer;
class MapViewState;

// The toolbar shown with nothing selected ("toolbar_workbench") and its signature.
QWidget* buildWorkbenchToolbarContent(MapViewState& map);
QString workbenchToolbarPublishSig(MapViewState& map);
// The layer "面积口径" measures: the active vector layer, else the only visible vector layer,
// else the only vector layer; else none.
std::shared_ptr<MapLayer> workbenchMeasureTarget(MapViewState& map);
// The measurement-CRS dialog of the target; a toast when there is none.
void measureFromWorkbenchToolbar(MapViewState& map);

}  // namespace terrakit

namespace terrakit::WorkbenchToolbarIcons {

AppIconDescription openFolder();     // an open folder with a curved arrow: "打开"
AppIconDescription ruler();          // "面积口径"
AppIconDescription pinPlus();        // a map pin with a plus: "标记"
AppIconDescription framedPicture();  // a picture inside viewfinder corners: "截图"
AppIconDescription printer();        // "出图"
AppIconDescription sliders();        // "视图"
AppIconDescription pipette();        // "地图底色"

}  // namespace terrakit::WorkbenchToolbarIcons
