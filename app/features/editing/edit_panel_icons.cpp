/*
 * Builds each icon as a stroked line drawing from path, circle and rectangle primitives, and
 * registers all of them in one table under the name edit_panel_icons. The table holds function
 * addresses, so a new icon needs both its function and an entry there.
 */
#include "features/editing/edit_panel_icons.h"

#include "core/widgets/app_icon_registry.h"

namespace terrakit::EditPanelIcons {

namespace {

// Calls through these function pointers get no default arguments, so each call below must spell
// out all of its arguments, such as the corner radius of rect.
constexpr auto path = &appSvgPath;
constexpr auto circle = &appSvgCircle;
constexpr auto rect = &appSvgRect;

}  // namespace

AppIconDescription pen() {
  return appStrokedIcon({path("M15.5 4.5l4 4L8.5 19.5H4.5v-4Z"), path("M13 7l4 4")});
}
AppIconDescription shapes() {
  return appStrokedIcon({rect("3.5", "3.5", "8", "8", "1.5"), circle("16.5", "16.5", "4"),
                         path("M16.5 3.5l4 7h-8Z")});
}
AppIconDescription part() { return appStrokedIcon({path("M4 7l7-3.5 9 4-2 11-10 1.5L4 14Z")}); }
AppIconDescription hole() {
  return appStrokedIcon(
      {path("M3.5 6l8-2.5 9 3.5-1.5 11.5-10.5 2-5-5Z"), circle("12", "12", "3.2")});
}
AppIconDescription merge() {
  // The squares span 3.5 to 13.5 and 10.5 to 20.5, so they overlap by 3 units; the two short lines
  // end on the second square's left and top edges.
  return appStrokedIcon({rect("3.5", "3.5", "10", "10", "1.5"),
                         rect("10.5", "10.5", "10", "10", "1.5"), path("M7 17h3.5"),
                         path("M17 7v3.5")});
}
AppIconDescription expandPanel() { return appStrokedIcon({path("M6 9l6 6 6-6")}); }
AppIconDescription collapsePanel() { return appStrokedIcon({path("M6 15l6-6 6 6")}); }

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
const AppIconRegistration kRegisteredIcons("edit_panel_icons", {{"pen", &pen},
                                                                {"shapes", &shapes},
                                                                {"part", &part},
                                                                {"hole", &hole},
                                                                {"merge", &merge},
                                                                {"expandPanel", &expandPanel},
                                                                {"collapsePanel", &collapsePanel}});
}  // namespace

}  // namespace terrakit::EditPanelIcons
