/*
 * Builds toolbar line icons from SVG shapes on a 24 × 24 grid and passes each list through
 * stroked(), so they share one stroke treatment. The icon functions take no input and keep no
 * state: a call assembles a new AppIconDescription and returns it by value. At the end, a
 * registration object hands their names and addresses to the icon registry during static
 * initialization. That table is kept by hand, so a new icon needs its own row there.
 */
#include "core/widgets/layer_toolbar_icons.h"

#include "core/widgets/app_icon_registry.h"

namespace terrakit::LayerToolbarIcons {

namespace {

// Constant pointers, ready before any dynamic initialization, so the icon functions can be called
// even that early. A call through a pointer gets no default arguments, so each helper argument has
// to be written out below.
constexpr auto path = &appSvgPath;
constexpr auto circle = &appSvgCircle;
constexpr auto rect = &appSvgRect;

AppIconDescription stroked(AppIconDescription elements) {
  return appStrokedIcon(std::move(elements));
}

}  // namespace

// The bullets are lines only 0.01 long: the visible dot comes from the line caps, and with flat
// caps it would all but vanish.
AppIconDescription bulletList() {
  return stroked({path("M9 6h11"), path("M9 12h11"), path("M9 18h11"), path("M4.5 6h.01"),
                  path("M4.5 12h.01"), path("M4.5 18h.01")});
}
AppIconDescription sliders() {
  return stroked({path("M4 6h16"), path("M4 12h16"), path("M4 18h16"), circle("9", "6", "2"),
                  circle("15", "12", "2"), circle("7", "18", "2")});
}
// The outline ends at (11, 4.5) and (19.5, 13), which leaves the upper right corner open for the
// arrow. The shaft of the arrow runs from that corner to (11, 13), inside the square.
AppIconDescription openSquare() {
  return stroked({path("M11 4.5H6A1.5 1.5 0 0 0 4.5 6v12A1.5 1.5 0 0 0 6 19.5h12a1.5 1.5 0 0 0 "
                       "1.5-1.5v-5"),
                  path("M14.5 4.5h5v5"), path("M19.5 4.5 11 13")});
}
AppIconDescription pipette() {
  return stroked({path("M14.5 5.5l4 4"), path("M17 3.5a2.1 2.1 0 0 1 3 3l-2.5 2.5-3-3Z"),
                  path("M13.5 8.5 5.5 16.5 4.5 19.5 7.5 18.5 15.5 10.5")});
}
AppIconDescription swatches() {
  return stroked({rect("3.5", "3.5", "7", "7", "1.5"), rect("13.5", "3.5", "7", "7", "1.5"),
                  rect("3.5", "13.5", "7", "7", "1.5"), circle("17", "17", "3.5")});
}
AppIconDescription shieldCheck() {
  return stroked({path("M12 3.5 19.5 6.5v5c0 4.5-3.2 7.8-7.5 9-4.3-1.2-7.5-4.5-7.5-9v-5Z"),
                  path("M8.8 12.2l2.2 2.2 4.2-4.4")});
}
// Each track has a gap of 4 units with its crossbar in the middle: the first stops at y 9, resumes
// at 13 and has its bar at 11. Move a bar and both ends of its gap together.
AppIconDescription tuning() {
  return stroked({path("M6 4v5"), path("M6 13v7"), path("M12 4v9"), path("M12 17v3"),
                  path("M18 4v3"), path("M18 11v9"), path("M4 11h4"), path("M10 15h4"),
                  path("M16 9h4")});
}
AppIconDescription report() {
  return stroked({path("M14 3.5H6.5A1.5 1.5 0 0 0 5 5v14a1.5 1.5 0 0 0 1.5 1.5h11A1.5 1.5 0 0 0 "
                       "19 19V8.5Z"),
                  path("M14 3.5v5h5"), path("M8.5 13h7"), path("M8.5 16.5h5")});
}
AppIconDescription ringWithHole() {
  return stroked({rect("3.5", "3.5", "17", "17", "3"), rect("8.5", "8.5", "7", "7", "1.5")});
}
AppIconDescription penOverLine() {
  return stroked({path("M14.5 4.5l3 3L9 16H6v-3Z"), path("M4 20.5h16")});
}
AppIconDescription mountain() {
  return stroked({path("M3 19.5 9.5 8l4 6.5 2.5-3.5 5 8.5Z"), path("M8 10.7l1.5 1.3 1.5-1.3")});
}
AppIconDescription halfSun() {
  return stroked({circle("12", "12", "4"), path("M12 8v8"), path("M12 3v1.5"), path("M12 19.5V21"),
                  path("M3 12h1.5"), path("M19.5 12H21"), path("M5.6 5.6l1.1 1.1"),
                  path("M17.3 17.3l1.1 1.1"), path("M5.6 18.4l1.1-1.1"),
                  path("M17.3 6.7l1.1-1.1")});
}
// The inner lines must end on the sloping sides. At y 11.5, half of the height, the half width is
// 8.5 / 2 = 4.25, so the line runs from about 7.8 to 16.2.
AppIconDescription pyramid() {
  return stroked({path("M12 3.5 20.5 19.5h-17Z"), path("M7.8 11.5h8.4"), path("M5.6 15.5h12.8")});
}
AppIconDescription shadedHill() {
  return stroked({path("M3 19.5C6 13 9 9 12 9s6 4 9 10.5"), path("M12 9v10.5"),
                  path("M14.5 13l-2.5 2.5"), path("M17 16l-5 3.5"), circle("18.5", "5.5", "2")});
}
AppIconDescription slope() {
  return stroked({path("M3.5 19.5h17v-14Z"), path("M15.5 19.5a4 4 0 0 0-1.2-2.9")});
}
AppIconDescription compass() {
  return stroked({circle("12", "12", "8.5"), path("M14.8 9.2 13 13l-3.8 1.8L11 11Z")});
}
AppIconDescription gradientBar() {
  return stroked(
      {rect("3.5", "8", "17", "8", "1.5"), path("M8 8v8"), path("M12 8v8"), path("M16 8v8")});
}
// The lines are 17, 12 and 6 units wide from bottom to top, all centred on x 12. The s command
// mirrors the previous control point, so the two halves of a wave join without a kink.
AppIconDescription contourLines() {
  return stroked({path("M3.5 17c3-2 5-2 8.5 0s5.5 2 8.5 0"),
                  path("M6 12.5c2-1.4 3.8-1.4 6 0s4 1.4 6 0"),
                  path("M9 8c1.1-.8 2-.8 3 0s1.9.8 3 0")});
}
AppIconDescription squaresGrid() {
  return stroked({rect("3.5", "3.5", "7", "7", "1.5"), rect("13.5", "3.5", "7", "7", "1.5"),
                  rect("3.5", "13.5", "7", "7", "1.5"), rect("13.5", "13.5", "7", "7", "1.5")});
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// The strings are not checked against the functions by the compiler, so a renamed icon needs both
// halves of its row changed.
const AppIconRegistration kRegisteredIcons("layer_toolbar_icons", {{"bulletList", &bulletList},
                                                                   {"sliders", &sliders},
                                                                   {"openSquare", &openSquare},
                                                                   {"pipette", &pipette},
                                                                   {"swatches", &swatches},
                                                                   {"shieldCheck", &shieldCheck},
                                                                   {"tuning", &tuning},
                                                                   {"report", &report},
                                                                   {"ringWithHole", &ringWithHole},
                                                                   {"penOverLine", &penOverLine},
                                                                   {"mountain", &mountain},
                                                                   {"halfSun", &halfSun},
                                                                   {"pyramid", &pyramid},
                                                                   {"shadedHill", &shadedHill},
                                                                   {"slope", &slope},
                                                                   {"compass", &compass},
                                                                   {"gradientBar", &gradientBar},
                                                                   {"contourLines", &contourLines},
                                                                   {"squaresGrid", &squaresGrid}});
}  // namespace

}  // namespace terrakit::LayerToolbarIcons
