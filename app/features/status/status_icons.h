#pragma once
// Line icons of the status bar and the map's quick controls.
#include "core/widgets/app_icon.h"

namespace terrakit::StatusIcons {

AppIconDescription check();      // check mark
AppIconDescription chip();       // processor chip
AppIconDescription fit();        // four corner brackets
AppIconDescription pin();        // map pin
AppIconDescription circle();     // small dot
AppIconDescription area();       // square with a corner handle
AppIconDescription hint();       // pointer hand
AppIconDescription lightning();  // lightning bolt
AppIconDescription plus();
AppIconDescription minus();
AppIconDescription compass();  // north needle in a circle
AppIconDescription lockClosed();
AppIconDescription lockOpen();
AppIconDescription folder();
AppIconDescription documentClock();

}  // namespace terrakit::StatusIcons
