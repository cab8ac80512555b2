#pragma once
// Line icons of the workbench toolbar, the title-bar toolbar shown while no layer is selected
// (24 × 24, current colour).
#include "core/widgets/app_icon.h"

namespace terrakit::WorkbenchToolbarIcons {

AppIconDescription openFolder();     // an open folder with a curved arrow: "打开"
AppIconDescription ruler();          // "面积口径"
AppIconDescription pinPlus();        // a map pin with a plus: "标记"
AppIconDescription framedPicture();  // a picture inside viewfinder corners: "截图"
AppIconDescription printer();        // "出图"
AppIconDescription sliders();        // "视图"
AppIconDescription pipette();        // "地图底色"

}  // namespace terrakit::WorkbenchToolbarIcons
