/*
 * Builds small line drawings as lists of SVG elements for the app's icon renderer. The public
 * functions combine a few shape helpers, which all pass through el(), where the shared stroke
 * attributes are added. Coordinates are in the 24 × 24 box the header names, with y growing
 * downwards, and no colour is chosen here because the strokes use currentColor. The functions keep
 * no state and return a new description on each call. At start-up the table at the end hands their
 * names and addresses to the icon registry, so an added icon needs a row there as well as a
 * declaration in the header.
 */
#include "core/widgets/layer_action_icons.h"

#include "core/widgets/app_icon_registry.h"

namespace terrakit::LayerActionIcons {

namespace {

using A = QPair<QString, QString>;

// Takes attrs by value, so the three stroke attributes go onto its own copy. The round caps matter
// to the drawings: warningTriangle() relies on them to turn a very short stroke into a dot.
AppSvgElement el(const char* tag, QList<A> attrs) {
  attrs.append({QStringLiteral("stroke"), QStringLiteral("currentColor")});
  attrs.append({QStringLiteral("strokeLinecap"), QStringLiteral("round")});
  attrs.append({QStringLiteral("strokeLinejoin"), QStringLiteral("round")});
  return {QString::fromLatin1(tag), attrs};
}

// `d` is SVG path data: capital letters take absolute positions, small ones offsets from the
// current point. Latin-1 is enough, as path data is plain ASCII.
AppSvgElement path(const char* d) { return el("path", {A("d", QString::fromLatin1(d))}); }

AppSvgElement circle(const char* cx, const char* cy, const char* r) {
  return el("circle", {A("cx", cx), A("cy", cy), A("r", r)});
}

// Gives just `rx`; by the SVG rules a missing `ry` takes the same value, so the corners come out
// circular.
AppSvgElement rect(const char* x, const char* y, const char* w, const char* h, const char* rx) {
  return el("rect", {A("x", x), A("y", y), A("width", w), A("height", h), A("rx", rx)});
}

// Works on its own copy and returns it, so it can wrap the result of any shape helper. Dashes and
// gaps are both 2.5 units long, but the round caps from el() lengthen each dash and narrow the gap
// as seen.
AppSvgElement dashed(AppSvgElement e) {
  e.attributes.append({QStringLiteral("strokeDasharray"), QStringLiteral("2.5 2.5")});
  return e;
}

}  // namespace

// The four corners are one bracket turned by quarter turns. Each side runs from 4 to 20 and stays
// open between 8 and 16.
AppIconDescription viewfinder() {
  return {path("M4 8V5a1 1 0 0 1 1-1h3"), path("M16 4h3a1 1 0 0 1 1 1v3"),
          path("M20 16v3a1 1 0 0 1-1 1h-3"), path("M8 20H5a1 1 0 0 1-1-1v-3"),
          circle("12", "12", "3.5")};
}
// Rows are 5 units high, with lines at 9.5 and 14.5. The column line starts at 9.5, below the
// first row, which therefore reads as an undivided header.
AppIconDescription tableGrid() {
  return {rect("3.5", "4.5", "17", "15", "2"), path("M3.5 9.5h17"), path("M3.5 14.5h17"),
          path("M9.5 9.5v10")};
}
// The arc of radius 6 goes from (18, 14) round the bottom to (6, 14), so the lowest point is at y
// = 20.
AppIconDescription drop() {
  return {path("M12 3.5c3.5 4.2 6 7.6 6 10.5a6 6 0 0 1-12 0c0-2.9 2.5-6.3 6-10.5Z")};
}
// The bent arm ends at (12, 14), the middle of the handle's top edge; move the two together.
AppIconDescription paintRoller() {
  return {rect("4", "3.5", "14", "5", "1.5"), path("M18 6h2v5h-8v3"),
          rect("10.5", "14", "3", "6.5", "1")};
}
// The outer ticks run from 2 to 4 and from 20 to 22, so they touch the square's edges without
// entering it.
AppIconDescription borderSquare() {
  return {rect("4", "4", "16", "16", "3"),
          path("M12 2v2"),
          path("M12 20v2"),
          path("M2 12h2"),
          path("M20 12h2"),
          path("M12 9.5v5"),
          path("M9.5 12h5")};
}
AppIconDescription letterT() { return {path("M5 5h14"), path("M12 5v14"), path("M9 19h6")}; }
// The last path is open: it shows just the right-hand edges of a second tag, 3 units to the right
// of the first.
AppIconDescription tags() {
  return {path("M3.5 10.5V4.5h6l8 8-6 6Z"), circle("7.2", "8.2", "1.2"), path("M12.5 4.5l8 8-5 5")};
}
AppIconDescription circleCross() {
  return {circle("12", "12", "8.5"), path("M9 9l6 6"), path("M15 9l-6 6")};
}
AppIconDescription funnel() { return {path("M4 5h16l-6 7.5V19l-4-2v-4.5Z")}; }
// Narrower than funnel(), 14 units instead of 16 at the top, which leaves the lower right corner
// free for the cross.
AppIconDescription funnelCross() {
  return {path("M3.5 5h14l-5 6.5V18l-3.5-1.8v-4.7Z"), path("M16.5 14.5l4 4"),
          path("M20.5 14.5l-4 4")};
}
// One sign in each quarter: plus, minus, times and equals.
AppIconDescription arithmetic() {
  return {path("M7 4v6"),         path("M4 7h6"),   path("M14 7h6"),   path("M4.5 15.5l5 5"),
          path("M9.5 15.5l-5 5"), path("M14 16h6"), path("M14 19.5h6")};
}
// The second column stops at y = 12 to make room for the gear, whose top tooth starts at 13.3. The
// teeth are four separate strokes in one path, set just outside the circle of radius 2.2.
AppIconDescription columnsGear() {
  return {rect("3.5", "4", "5", "16", "1.2"), rect("10.5", "4", "5", "8", "1.2"),
          circle("16.5", "17", "2.2"),
          path("M16.5 13.3v1.3M16.5 19.5v1.2M20.2 17h-1.3M14.1 17h-1.3")};
}
// The connecting lines end on the rims of the circles and not at their centres: 6 + 2 = 8 and 18 -
// 2 = 16. A new radius needs new line ends.
AppIconDescription branchingNodes() {
  return {circle("6", "6", "2"), circle("6", "18", "2"), circle("18", "12", "2"), path("M6 8v8"),
          path("M6 12h10")};
}
AppIconDescription overlappingRounded() {
  return {rect("3.5", "3.5", "11", "11", "3"), rect("9.5", "9.5", "11", "11", "3")};
}
AppIconDescription speechBubble() {
  return {path("M4 5h16v11H9l-5 4Z"), path("M8 9h8"), path("M8 12.5h5")};
}
AppIconDescription stamp() {
  return {circle("12", "9", "5"), path("M9.8 9l1.5 1.5 3-3"), path("M8 14l-1 3h10l-1-3"),
          path("M5 20.5h14")};
}
// The shaft and the arrowhead meet at (12, 13.5), above the tray's rim at 14.5.
AppIconDescription trayDown() {
  return {path("M12 3.5v10"), path("M8 9.5l4 4 4-4"),
          path("M4 14.5v4a1.5 1.5 0 0 0 1.5 1.5h13a1.5 1.5 0 0 0 1.5-1.5v-4")};
}
// The page outline is left open between (17, 10) and (11, 20.5), so that its lines do not run
// through the pen.
AppIconDescription pagePen() {
  return {path("M13 3.5H6.5a1.5 1.5 0 0 0-1.5 1.5v14a1.5 1.5 0 0 0 1.5 1.5H11"),
          path("M13 3.5l4 4V10"), path("M18.5 12.5l2 2-6 6h-2v-2Z")};
}
// The rear square is an open path without the corner that the front one covers. Drawn as a full
// rectangle, its lines would show through, since these are outlines.
AppIconDescription twoSquares() {
  return {
      rect("8.5", "8.5", "12", "12", "2"),
      path("M15.5 5.5V5a1.5 1.5 0 0 0-1.5-1.5H5A1.5 1.5 0 0 0 3.5 5v9A1.5 1.5 0 0 0 5 15.5h.5")};
}
// Two four-pointed stars: one around (10, 10) reaching 6.5 units, one around (18, 17.5) reaching
// 3.
AppIconDescription sparkles() {
  return {path("M10 3.5l1.8 4.7 4.7 1.8-4.7 1.8L10 16.5l-1.8-4.7L3.5 10l4.7-1.8Z"),
          path("M18 14.5l.9 2.1 2.1.9-2.1.9-.9 2.1-.9-2.1-2.1-.9 2.1-.9Z")};
}
// The body is an open path; the lid line at y = 6.5 closes it.
AppIconDescription wasteBin() {
  return {path("M4 6.5h16"), path("M9.5 6.5V4.5h5v2"), path("M6.5 6.5l1 13h9l1-13"),
          path("M10.5 10.5v5.5"), path("M13.5 10.5v5.5")};
}
AppIconDescription pencil() { return {path("M15.5 4.5l4 4L8.5 19.5H4.5v-4Z"), path("M13 7l4 4")}; }
AppIconDescription dashedCircle() { return {dashed(circle("12", "12", "8.5"))}; }
// The two literals form one path string. The space at the end of the first is needed: without it,
// -3.5 and 3 would be read as the single number -3.53.
AppIconDescription wrench() {
  return {
      path("M14.5 4a5 5 0 0 0-4.6 6.8L4 16.7 7.3 20l5.9-5.9A5 5 0 0 0 20 9.5l-3 3-3.5-1-1-3.5 "
           "3-3A5 5 0 0 0 14.5 4Z")};
}
// Each square is shifted by 4 units, so the last one ends at 11.5 + 9 = 20.5, as far from the edge
// as the first.
AppIconDescription stackedSquares() {
  return {rect("3.5", "3.5", "9", "9", "1.5"), rect("7.5", "7.5", "9", "9", "1.5"),
          rect("11.5", "11.5", "9", "9", "1.5")};
}
// The single outline around two 10-unit squares, 4 to 14 and 10 to 20, with no lines left inside
// their common part.
AppIconDescription mergedSquares() { return {path("M4 4h10v6h6v10H10v-6H4Z")}; }
// In the first path, the pair after the M point is an implied line. The stroke of length .01 is
// the dot of the exclamation mark, made visible by the round caps.
AppIconDescription warningTriangle() {
  return {path("M12 4 21 19.5H3Z"), path("M12 10v4"), path("M12 17h.01")};
}
// The connector runs from the middle of the upper box's bottom edge to (6.5, 15), the middle of
// the lower box's top edge. The cross stands where a second lower box would be.
AppIconDescription boxTreeCross() {
  return {rect("9", "3.5", "6", "4.5", "1"), rect("3.5", "15", "6", "4.5", "1"),
          path("M12 8v3.5H6.5V15"), path("M14.5 15l5 5"), path("M19.5 15l-5 5")};
}
// The two halves are the same shape turned by 180° about (12, 12): a point (x, y) of one is (24 -
// x, 24 - y) in the other. Change both together.
AppIconDescription unpluggedConnector() {
  return {path("M4 20l3-3"), path("M7 17l-1.5-1.5 4-4 4.5 4.5-4 4Z"), path("M20 4l-3 3"),
          path("M17 7l1.5 1.5-4 4-4.5-4.5 4-4Z")};
}
AppIconDescription dashedSquares() {
  return {dashed(rect("3.5", "3.5", "11", "11", "1.5")),
          dashed(rect("9.5", "9.5", "11", "11", "1.5"))};
}
// Forwards to the shared drawing, so a change made there shows here too.
AppIconDescription infoCircle() { return AppIcons::infoCircle(); }
AppIconDescription threeDots() {
  return {circle("6", "12", "1"), circle("12", "12", "1"), circle("18", "12", "1")};
}

// The one S command carries four curves. S mirrors the control point before it, which keeps the
// lids smooth at top and bottom, while the corners at 2.5 and 21.5 stay pointed.
AppIconDescription eye() {
  return {path("M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"),
          circle("12", "12", "3")};
}
AppIconDescription picture() {
  return {rect("3.5", "4.5", "17", "15", "2"), circle("9", "9.5", "1.6"),
          path("M20.5 15.5 15.5 10.5 6 19.5")};
}
AppIconDescription layers() {
  return {path("M12 3.5 21 8l-9 4.5L3 8Z"), path("M3 12l9 4.5 9-4.5"), path("M3 16l9 4.5 9-4.5")};
}
AppIconDescription cursor() {
  return {path("M5 3.5l13 6.5-5.5 1.8L10 17.5Z"), path("M13 12.5l5 5")};
}
// Each 3-unit handle is centred on a corner of the shape, so its x and y are the corner's less
// 1.5: corner (6, 17) gives 4.5 and 15.5.
AppIconDescription vertices() {
  return {path("M6 17 9 6l9 3-3 9Z"), rect("4.5", "15.5", "3", "3", "0.5"),
          rect("7.5", "4.5", "3", "3", "0.5"), rect("16.5", "7.5", "3", "3", "0.5"),
          rect("13.5", "16.5", "3", "3", "0.5")};
}
AppIconDescription move() {
  return {path("M12 3v18"),
          path("M3 12h18"),
          path("M9.5 5.5 12 3l2.5 2.5"),
          path("M9.5 18.5 12 21l2.5-2.5"),
          path("M5.5 9.5 3 12l2.5 2.5"),
          path("M18.5 9.5 21 12l-2.5 2.5")};
}
// The blades start on the rims of the rings, about 2.5 units from their centres.
AppIconDescription scissors() {
  return {circle("6.5", "7", "2.5"), circle("6.5", "17", "2.5"), path("M8.6 8.4 20 17"),
          path("M8.6 15.6 20 7")};
}
// The outer radius 7 less the inner radius 3 equals the arms' width of 4, so the magnet stays
// equally thick round the bend.
AppIconDescription magnet() {
  return {path("M5 4v7a7 7 0 0 0 14 0V4h-4v7a3 3 0 0 1-6 0V4Z"), path("M5 8h4"), path("M15 8h4")};
}
AppIconDescription save() {
  return {path("M5 4h11l3 3v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1Z"), path("M8 4v5h7V4"),
          rect("8", "13", "8", "7", "0.5")};
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Constructed during static initialisation, for its effect on the registry. The compiler does not
// compare a name with the function beside it, so a renamed icon needs both changed.
const AppIconRegistration kRegisteredIcons("layer_action_icons",
                                           {{"viewfinder", &viewfinder},
                                            {"tableGrid", &tableGrid},
                                            {"drop", &drop},
                                            {"paintRoller", &paintRoller},
                                            {"borderSquare", &borderSquare},
                                            {"letterT", &letterT},
                                            {"tags", &tags},
                                            {"circleCross", &circleCross},
                                            {"funnel", &funnel},
                                            {"funnelCross", &funnelCross},
                                            {"arithmetic", &arithmetic},
                                            {"columnsGear", &columnsGear},
                                            {"branchingNodes", &branchingNodes},
                                            {"overlappingRounded", &overlappingRounded},
                                            {"speechBubble", &speechBubble},
                                            {"stamp", &stamp},
                                            {"trayDown", &trayDown},
                                            {"pagePen", &pagePen},
                                            {"twoSquares", &twoSquares},
                                            {"sparkles", &sparkles},
                                            {"wasteBin", &wasteBin},
                                            {"pencil", &pencil},
                                            {"dashedCircle", &dashedCircle},
                                            {"wrench", &wrench},
                                            {"stackedSquares", &stackedSquares},
                                            {"mergedSquares", &mergedSquares},
                                            {"warningTriangle", &warningTriangle},
                                            {"boxTreeCross", &boxTreeCross},
                                            {"unpluggedConnector", &unpluggedConnector},
                                            {"dashedSquares", &dashedSquares},
                                            {"infoCircle", &infoCircle},
                                            {"threeDots", &threeDots},
                                            {"eye", &eye},
                                            {"picture", &picture},
                                            {"layers", &layers},
                                            {"cursor", &cursor},
                                            {"vertices", &vertices},
                                            {"move", &move},
                                            {"scissors", &scissors},
                                            {"magnet", &magnet},
                                            {"save", &save}});
}  // namespace

}  // namespace terrakit::LayerActionIcons
