#pragma once
// Line icons of the title bar, its window buttons and the account menu (24 × 24 grid).
#include "core/widgets/app_icon.h"

namespace terrakit::TitleBarIcons {

AppIconDescription windowClose();      // a cross
AppIconDescription windowMinimize();   // a bar
AppIconDescription windowMaximize();   // two corners pointing outwards
AppIconDescription settings();         // a gear
AppIconDescription screenshot();       // a camera
AppIconDescription printLayout();      // a framed map sheet
AppIconDescription assistant();        // a sparkle
AppIconDescription login();            // an arrow into a door
AppIconDescription accountInfo();      // a person
AppIconDescription feedback();         // a speech bubble
AppIconDescription feedbackHistory();  // a list with a clock
AppIconDescription signOut();          // an arrow out of a door

}  // namespace terrakit::TitleBarIcons
