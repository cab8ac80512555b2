#pragma once
// Line icons of the print-layout screen: the banner, the item panel and the title toolbar.
#include "core/widgets/app_icon.h"
#include "features/layout/print_layout_enums.h"

namespace terrakit::PrintLayoutIcons {

AppIconDescription zoomIn();
AppIconDescription zoomOut();
AppIconDescription fitPage();
AppIconDescription lock();
AppIconDescription unlock();
AppIconDescription chevronUp();
AppIconDescription chevronDown();
AppIconDescription bin();
AppIconDescription sync();
AppIconDescription stackedLayers();
AppIconDescription ruler();
AppIconDescription compass();
AppIconDescription gear();
AppIconDescription circularArrow();
AppIconDescription trayArrow();
AppIconDescription cross();
// One icon per item type; the title and the remark share one.
AppIconDescription itemType(MapDecorationType type);

}  // namespace terrakit::PrintLayoutIcons
