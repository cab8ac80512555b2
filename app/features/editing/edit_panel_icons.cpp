#include "features/editing/edit_panel_icons.h"

namespace terrakit::EditPanelIcons {

namespace {

using A = QPair<QString, QString>;

AppSvgElement path(const char* d) { return appSvgPath(d); }

AppSvgElement circle(const char* cx, const char* cy, const char* r) {
  return appSvgElement("circle", {A("cx", cx), A("cy", cy), A("r", r)});
}

AppSvgElement rect(const char* x, const char* y, const char* w, const char* h, const char* rx) {
  return appSvgElement("rect", {A("x", x), A("y", y), A("width", w), A("height", h), A("rx", rx)});
}

}  // namespace

AppIconDescription undoArrow() {
  return appStrokedIcon({path("M9 14L4 9l5-5"), path("M4 9h10.5a5.5 5.5 0 0 1 0 11H11")});
}
AppIconDescription redoArrow() {
  return appStrokedIcon({path("M15 14l5-5-5-5"), path("M20 9H9.5a5.5 5.5 0 0 0 0 11H13")});
}
AppIconDescription historyPage() {
  return appStrokedIcon({path("M13 20H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h8l4 4v3"), path("M8 8h5"),
                         path("M8 12h3"), circle("17", "17", "4"), path("M17 15v2l1.3 1.3")});
}
AppIconDescription floppy() {
  return appStrokedIcon({path("M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1Z"), path("M8 4v5h7V4"),
                         rect("8", "13", "8", "7", "0.5")});
}
AppIconDescription cross() { return appStrokedIcon({path("M6 6l12 12"), path("M18 6L6 18")}); }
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
AppIconDescription bin() {
  return appStrokedIcon({path("M4 6.5h16"), path("M9.5 6.5V4.5h5v2"), path("M6.5 6.5l1 13h9l1-13"),
                         path("M10.5 10.5v5.5"), path("M13.5 10.5v5.5")});
}
AppIconDescription merge() {
  return appStrokedIcon({rect("3.5", "3.5", "10", "10", "1.5"),
                         rect("10.5", "10.5", "10", "10", "1.5"), path("M7 17h3.5"),
                         path("M17 7v3.5")});
}
AppIconDescription expandPanel() { return appStrokedIcon({path("M6 9l6 6 6-6")}); }
AppIconDescription collapsePanel() { return appStrokedIcon({path("M6 15l6-6 6 6")}); }
AppIconDescription info() {
  return appStrokedIcon({circle("12", "12", "9"), path("M12 11v5"), path("M12 8h.01")});
}

}  // namespace terrakit::EditPanelIcons
