/*
 * Builds the line icons as lists of SVG path elements, which stroked() turns into icon
 * descriptions; size, colour and stroke width are given later by whoever renders them. The
 * functions keep no state and build a new description on each call. The drawings share one
 * coordinate range, about 3 to 21 on both axes around a centre at 12, so they sit alike when
 * swapped. The table at the end registers the functions by name.
 */
#include "features/status/status_icons.h"

#include "core/widgets/app_icon_registry.h"

namespace terrakit::StatusIcons {
namespace {

using A = QPair<QString, QString>;

const auto& el = appSvgElement;
const auto& path = appSvgPath;

AppIconDescription stroked(AppIconDescription elements) {
  return appStrokedIcon(std::move(elements));
}

}  // namespace

AppIconDescription check() { return stroked({path("M5 12.5l4.5 4.5L19 7.5")}); }
AppIconDescription chip() {
  // The pins are 4 long and end on the edge of the outer square, 3 to 7 on one side and 17 to 21
  // on the other.
  return stroked({path("M7 7h10v10H7z"), path("M10 10h4v4h-4z"),
                  path("M9 3v4M15 3v4M9 17v4M15 17v4M3 9h4M3 15h4M17 9h4M17 15h4")});
}
AppIconDescription fit() {
  return stroked({path("M4 9V4h5"), path("M15 4h5v5"), path("M20 15v5h-5"), path("M9 20H4v-5")});
}
AppIconDescription pin() {
  // The head of the pin and the ring inside it share the centre 12,10, with radii 6 and 2.5.
  return stroked({path("M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11z"),
                  path("M12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z")});
}
// Two half arcs, because an SVG arc that ends where it starts draws nothing. They run from 12,16
// to 12,8 and back, a radius of 4.
AppIconDescription circle() { return stroked({path("M12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z")}); }
AppIconDescription area() {
  return stroked({path("M4 4h12v12H4z"), path("M16 16l4 4"), path("M8 8h4v4H8z")});
}
AppIconDescription hint() {
  return stroked({path("M9 11V5a1.5 1.5 0 0 1 3 0v5"), path("M12 10V9a1.5 1.5 0 0 1 3 0v2"),
                  path("M15 11a1.5 1.5 0 0 1 3 0v3a6 6 0 0 1-6 6h-1a6 6 0 0 1-5-2.7L4 15"
                       "a1.5 1.5 0 0 1 2.5-1.7L9 16")});
}
AppIconDescription lightning() { return stroked({path("M13 3L5 13.5h6L10 21l8-10.5h-6z")}); }
AppIconDescription plus() { return stroked({path("M12 5v14M5 12h14")}); }
// The same horizontal stroke as in plus().
AppIconDescription minus() { return stroked({path("M5 12h14")}); }
AppIconDescription compass() {
  // The upper needle is a closed triangle; the lower one is left open, since its base from 9,12 to
  // 15,12 is already drawn.
  return stroked({path("M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18z"), path("M12 6l3 6h-6z"),
                  path("M9 12l3 6 3-6")});
}
AppIconDescription lockClosed() {
  return stroked({path("M6 11h12v9H6z"), path("M8.5 11V8a3.5 3.5 0 0 1 7 0v3")});
}
AppIconDescription lockOpen() {
  // Same body as lockClosed(), but the shackle stops at 15.3,6.8 and does not come down to the
  // body at y = 11.
  return stroked({path("M6 11h12v9H6z"), path("M8.5 11V8a3.5 3.5 0 0 1 6.8-1.2")});
}
AppIconDescription folder() {
  return stroked(
      {path("M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z")});
}
AppIconDescription documentClock() {
  // The page outline ends at 11,21 to leave room for the clock, whose circle around 17,17 begins
  // at x = 13.
  return stroked({path("M13 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h4"), path("M13 3l5 5v2"),
                  path("M17 21a4 4 0 1 0 0-8 4 4 0 0 0 0 8z"), path("M17 15.5V17l1 1")});
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Kept by hand: a new icon function joins the registry only when its pair is added here.
const AppIconRegistration kRegisteredIcons("status_icons", {{"check", &check},
                                                            {"chip", &chip},
                                                            {"fit", &fit},
                                                            {"pin", &pin},
                                                            {"circle", &circle},
                                                            {"area", &area},
                                                            {"hint", &hint},
                                                            {"lightning", &lightning},
                                                            {"plus", &plus},
                                                            {"minus", &minus},
                                                            {"compass", &compass},
                                                            {"lockClosed", &lockClosed},
                                                            {"lockOpen", &lockOpen},
                                                            {"folder", &folder},
                                                            {"documentClock", &documentClock}});
}  // namespace

}  // namespace terrakit::StatusIcons
