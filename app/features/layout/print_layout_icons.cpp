/*
 * Builds each icon afresh from literal SVG shapes: circles, rectangles and path data. Icons made
 * of paths alone go through the local paths() helper, mixed ones hand their shapes straight to
 * appStrokedIcon, so both routes end in that call. The functions share no state and can be called
 * in any order. itemType() turns a layout item's type into a picture and borrows ruler() and
 * cross() from the set.
 */
#include "features/layout/print_layout_icons.h"

#include "core/widgets/app_icon.h"

namespace terrakit::PrintLayoutIcons {

namespace {

AppIconDescription paths(std::initializer_list<const char*> ds) {
  AppIconDescription icon;
  for (const char* d : ds) icon.append(appSvgPath(d));
  return appStrokedIcon(icon);
}

}  // namespace

AppIconDescription zoomIn() {
  return appStrokedIcon({appSvgCircle("11", "11", "6.5"), appSvgPath("M16 16l4.5 4.5"),
                         appSvgPath("M8 11h6"), appSvgPath("M11 8v6")});
}

AppIconDescription zoomOut() {
  return appStrokedIcon(
      {appSvgCircle("11", "11", "6.5"), appSvgPath("M16 16l4.5 4.5"), appSvgPath("M8 11h6")});
}

AppIconDescription fitPage() {
  return paths({"M4 9V4h5", "M15 4h5v5", "M20 15v5h-5", "M9 20H4v-5"});
}

AppIconDescription lock() {
  return appStrokedIcon(
      {appSvgRect("5", "11", "14", "9", "2"), appSvgPath("M8 11V8a4 4 0 0 1 8 0v3")});
}

// Same body as lock(), but the shackle's arc ends at (15.5, 6) and has no stroke back down to the
// body's top edge at y = 11, so it reads as open.
AppIconDescription unlock() {
  return appStrokedIcon(
      {appSvgRect("5", "11", "14", "9", "2"), appSvgPath("M8 11V8a4 4 0 0 1 7.5-2")});
}

AppIconDescription chevronUp() { return paths({"M6 15l6-6 6 6"}); }

AppIconDescription chevronDown() { return paths({"M6 9l6 6 6-6"}); }

AppIconDescription bin() {
  return paths({"M4 7h16", "M9 7V4.5h6V7", "M6.5 7l1 13h9l1-13", "M10 11v5", "M14 11v5"});
}

// The last two paths are the first two turned by 180° about (12, 12): (19, 8) becomes (5, 16).
// Edit them in pairs to keep the symmetry.
AppIconDescription sync() {
  return paths({"M19 8a7.5 7.5 0 0 0-13.5-1.5", "M5 4v3.5h3.5", "M5 16a7.5 7.5 0 0 0 13.5 1.5",
                "M19 20v-3.5h-3.5"});
}

AppIconDescription stackedLayers() {
  return paths({"M12 4l8 4-8 4-8-4z", "M4 12l8 4 8-4", "M4 16l8 4 8-4"});
}

AppIconDescription ruler() {
  return appStrokedIcon({appSvgRect("3", "8", "18", "8", "1.5"), appSvgPath("M7 8v3"),
                         appSvgPath("M11 8v4"), appSvgPath("M15 8v3"), appSvgPath("M19 8v3")});
}

AppIconDescription compass() {
  return appStrokedIcon({appSvgCircle("12", "12", "8"), appSvgCircle("12", "12", "2"),
                         appSvgPath("M12 2v3"), appSvgPath("M12 19v3"), appSvgPath("M2 12h3"),
                         appSvgPath("M19 12h3")});
}

AppIconDescription gear() {
  // The eight teeth are one path; its two string literals join without a separator because the
  // second starts with a new M command. Each tooth ends on the ring of radius 6.5, the top one at
  // y = 12 - 6.5 = 5.5.
  return appStrokedIcon(
      {appSvgCircle("12", "12", "3"),
       appSvgPath("M12 3v2.5M12 18.5V21M3 12h2.5M18.5 12H21M5.6 5.6l1.8 1.8M16.6 16.6l1.8 1.8"
                  "M5.6 18.4l1.8-1.8M16.6 7.4l1.8-1.8"),
       appSvgCircle("12", "12", "6.5")});
}

AppIconDescription circularArrow() { return paths({"M4 12a8 8 0 1 0 2.3-5.6", "M4 4v4h4"}); }

AppIconDescription trayArrow() { return paths({"M12 4v10", "M8 10l4 4 4-4", "M4 15v4h16v-4"}); }

AppIconDescription cross() { return paths({"M6 6l12 12", "M18 6L6 18"}); }

AppIconDescription itemType(MapDecorationType type) {
  switch (type) {
    case MapDecorationType::mapFrame:
      return appStrokedIcon(
          {appSvgRect("3.5", "5", "17", "14", "1.5"), appSvgPath("M3.5 15l5-5 4 4 3-3 5 5")});
    case MapDecorationType::title:
    case MapDecorationType::remark:
      return paths({"M5 6h14", "M12 6v13", "M9 19h6"});
    case MapDecorationType::legend:
      return appStrokedIcon({appSvgRect("4", "5", "5", "4", "0.8"),
                             appSvgRect("4", "13", "5", "4", "0.8"), appSvgPath("M12 7h8"),
                             appSvgPath("M12 15h8")});
    case MapDecorationType::scaleBar:
      return ruler();
    case MapDecorationType::northArrow:
      return paths({"M12 3l5 16-5-4-5 4z"});
    case MapDecorationType::neatline:
      return appStrokedIcon(
          {appSvgRect("3.5", "3.5", "17", "17", "1"), appSvgRect("6.5", "6.5", "11", "11", "0.5")});
    case MapDecorationType::grid:
      return paths({"M4 4h16v16H4z", "M9.5 4v16", "M14.5 4v16", "M4 9.5h16", "M4 14.5h16"});
    case MapDecorationType::metadata:
      return appStrokedIcon({appSvgRect("3.5", "6", "17", "12", "1.5"), appSvgPath("M3.5 12h17"),
                             appSvgPath("M10 12v6")});
  }
  // Reached only by a value outside the cases above. With no default label, a compiler that checks
  // enum switches can point out a newly added type.
  return cross();
}

}  // namespace terrakit::PrintLayoutIcons
