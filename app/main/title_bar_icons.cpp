/*
 * Builds the line drawings for the window buttons, the title bar's actions and the account menu.
 * Each public function assembles vector elements on a 24 × 24 grid and passes them through one
 * helper, which gives the whole set the same "1.8" setting. The functions hold no state and build
 * a new description on every call. At the end their addresses go into the icon registry under text
 * names.
 */
#include "main/title_bar_icons.h"

#include "core/widgets/app_icon_registry.h"

namespace terrakit::TitleBarIcons {
namespace {

using A = QPair<QString, QString>;

// References bound to functions: auto can deduce them only while the target names are not
// overloaded.
const auto& el = appSvgElement;
const auto& path = appSvgPath;

// Takes the elements by value, so the braced lists below become a temporary that is moved on.
AppIconDescription stroked(AppIconDescription elements) {
  return appStrokedIcon(std::move(elements), "1.8");
}

}  // namespace

AppIconDescription windowClose() { return stroked({path("M6 6l12 12"), path("M18 6L6 18")}); }

AppIconDescription windowMinimize() { return stroked({path("M5 12h14")}); }

// The lower half is the upper one turned by 180 degrees about (12, 12): the corner (19, 5) becomes
// (5, 19). Edit both halves together to keep that symmetry.
AppIconDescription windowMaximize() {
  return stroked({path("M14 5h5v5"), path("M19 5l-6 6"), path("M10 19H5v-5"), path("M5 19l6-6")});
}

// The string pieces join into one path, so the space at the end of a piece matters: without it,
// neighbouring numbers such as "0 " and "0" would run together.
AppIconDescription settings() {
  return stroked(
      {el("circle", {A("cx", "12"), A("cy", "12"), A("r", "3")}),
       path("M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 "
            "0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 "
            "1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 "
            "1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 "
            "0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 "
            "1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 "
            "0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 "
            "0 4h-.1a1.7 1.7 0 0 0-1.5 1z")});
}

// The top edge runs 1.8 + 1.4 + 4.6 + 1.4 + 1.8 = 11 units, from x 6.5 to 17.5, and h-11 brings
// the bottom edge back.
AppIconDescription screenshot() {
  return stroked({path("M4 8.5A2.5 2.5 0 0 1 6.5 6h1.8l1.4-2h4.6l1.4 2h1.8A2.5 2.5 0 0 1 20 "
                       "8.5v8a2.5 2.5 0 0 1-2.5 2.5h-11A2.5 2.5 0 0 1 4 16.5z"),
                  el("circle", {A("cx", "12"), A("cy", "12.5"), A("r", "3.5")})});
}

AppIconDescription printLayout() {
  return stroked(
      {el("rect", {A("x", "4"), A("y", "3.5"), A("width", "16"), A("height", "17"), A("rx", "2")}),
       path("M7.5 14l3-3.5 2.5 2.5 3.5-4"), path("M7.5 17.5h9")});
}

AppIconDescription assistant() {
  return stroked({path("M12 3.5l1.8 4.7 4.7 1.8-4.7 1.8L12 16.5l-1.8-4.7L5.5 10l4.7-1.8z"),
                  path("M18.5 15.5l.8 2 2 .8-2 .8-.8 2-.8-2-2-.8 2-.8z")});
}

// The arrow is the one in signOut moved 6 units left, and the door is mirrored.
AppIconDescription login() {
  return stroked({path("M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4"), path("M10 16l4-4-4-4"),
                  path("M14 12H4")});
}

// The shoulders span 15 units with radius 7.5, a half circle whose top at y 12.5 just clears the
// head ending at y 12.
AppIconDescription accountInfo() {
  return stroked({el("circle", {A("cx", "12"), A("cy", "8"), A("r", "4")}),
                  path("M4.5 20a7.5 7.5 0 0 1 15 0")});
}

AppIconDescription feedback() {
  return stroked({path("M20 12.5a7.5 7.5 0 0 1-11 6.6L4.5 20l1-4A7.5 7.5 0 1 1 20 12.5z"),
                  path("M9 11h6"), path("M9 14h4")});
}

// The lower rows stop at x 10 and 9 because the clock's left edge reaches x 12.
AppIconDescription feedbackHistory() {
  return stroked({path("M4 6h9"), path("M4 11h6"), path("M4 16h5"),
                  el("circle", {A("cx", "16.5"), A("cy", "15.5"), A("r", "4.5")}),
                  path("M16.5 13.5v2l1.5 1")});
}

AppIconDescription signOut() {
  return stroked({path("M10 20H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h4"), path("M16 16l4-4-4-4"),
                  path("M20 12H10")});
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Built during static initialisation. It stores function addresses, so a renamed or added icon
// needs its entry changed here by hand.
const AppIconRegistration kRegisteredIcons("title_bar_icons",
                                           {{"windowClose", &windowClose},
                                            {"windowMinimize", &windowMinimize},
                                            {"windowMaximize", &windowMaximize},
                                            {"settings", &settings},
                                            {"screenshot", &screenshot},
                                            {"printLayout", &printLayout},
                                            {"assistant", &assistant},
                                            {"login", &login},
                                            {"accountInfo", &accountInfo},
                                            {"feedback", &feedback},
                                            {"feedbackHistory", &feedbackHistory},
                                            {"signOut", &signOut}});
}  // namespace

}  // namespace terrakit::TitleBarIcons
