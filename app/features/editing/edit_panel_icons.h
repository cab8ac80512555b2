#pragma once
// Line icons of the edit session's card, geometry panel and dialogs (24 × 24, current colour).
#include "core/widgets/app_icon.h"

namespace terrakit::EditPanelIcons {

AppIconDescription pen();            // the card's heading
AppIconDescription shapes();         // parts and holes
AppIconDescription part();           // one part of a polygon
AppIconDescription hole();           // a ring inside a ring
AppIconDescription merge();          // two shapes into one
AppIconDescription expandPanel();    // chevron pointing away from the panel's edge
AppIconDescription collapsePanel();  // chevron pointing back

}  // namespace terrakit::EditPanelIcons
