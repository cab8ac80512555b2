/*
 * Builds the vector icons for the edit modes and the toolbar commands from small lists of SVG
 * paths, circles and rectangles. Two switches map a mode to its drawing: the feature-level one
 * passes modes it doesn't know to the geometry one, which ends in the toolbox. Some commands reuse
 * drawings from LayerActionIcons instead of having their own. A static table at the end registers
 * the builders by name, so a new drawing needs an entry there as well as a function.
 */
#include "features/editing/edit_mode_icons.h"

#include "core/widgets/app_icon_registry.h"
#include "core/widgets/layer_action_icons.h"

namespace terrakit {

namespace {

// Short names for the shared element builders, to keep the drawings readable. Arguments follow SVG
// order: a circle takes centre x, centre y and radius, a rectangle takes x, y, width, height and
// corner radius.
constexpr auto path = &appSvgPath;
constexpr auto circle = &appSvgCircle;
constexpr auto rect = &appSvgRect;

// The drawings made here pass through this one function, so they all get the shared stroke style
// from appStrokedIcon.
AppIconDescription icon(AppIconDescription elements) { return appStrokedIcon(std::move(elements)); }

// The plus is centred on (12, 10.25), in the round head of the pin: its upright runs from y 7 to
// 13.5 and its bar from x 8.75 to 15.25.
AppIconDescription pinPlus() {
  return icon({path("M12 21s-6.5-5.8-6.5-10.8a6.5 6.5 0 0 1 13 0C18.5 15.2 12 21 12 21Z"),
               path("M12 7v6.5"), path("M8.75 10.25h6.5")});
}
// A label with the letters L, I, N and E drawn as strokes.
AppIconDescription lineLabel() {
  // Strokes need no font, so the letters scale with the icon. They span y 9.5 to 14.5, inside a
  // frame that spans 6.5 to 17.5.
  return icon({rect("2", "6.5", "20", "11", "2.5"), path("M5 9.5v5h2.2"), path("M9.2 9.5v5"),
               path("M11.4 14.5v-5l3.2 5v-5"), path("M19.2 9.5h-2.4v5h2.4"), path("M16.8 12h2")});
}
// Symmetric about x = 12: the side corners lie at 3.5 and 20.5, the base corners at 6.7 and 17.3.
AppIconDescription pentagon() { return icon({path("M12 3.5l8.5 6.2-3.2 10.3H6.7L3.5 9.7Z")}); }
AppIconDescription squareCurve() {
  return icon(
      {rect("3.5", "3.5", "17", "17", "2.5"), path("M7 16.5c2.5-.5 2.5-5 5-5s2.5-4 5-4.5")});
}
// Each small square is centred on a corner of the polyline: the one at (3.5, 15.5) with side 3 has
// its centre at (5, 17), where the line starts. Move a corner and its square together.
AppIconDescription nodesPen() {
  return icon({path("M5 17 8.5 6.5l6 2.5"), rect("3.5", "15.5", "3", "3", "0.6"),
               rect("7", "5", "3", "3", "0.6"), rect("13", "7.5", "3", "3", "0.6"),
               path("M13.5 20.5l.8-3.3 5-5 2.5 2.5-5 5Z")});
}
AppIconDescription eraser() {
  return icon(
      {path("M8.5 19.5 3.8 14.8a1.5 1.5 0 0 1 0-2.1l8.9-8.9a1.5 1.5 0 0 1 2.1 0l5.4 5.4a1.5 "
            "1.5 0 0 1 0 2.1L12 19.5Z"),
       path("M8 8.5l7.5 7.5"), path("M12 19.5h8.5")});
}
// Two overlapping rounded squares: the second inside the first's corner (shrink) or the pair
// stepping out of each other (expand).
AppIconDescription squaresShrink() {
  return icon({rect("3.5", "3.5", "13", "13", "2.5"), rect("10", "10", "10.5", "10.5", "2.5")});
}
AppIconDescription squaresExpand() {
  return icon({rect("3.5", "9.5", "11", "11", "2.5"), rect("8.5", "3.5", "12", "12", "2.5")});
}
// Two L-shaped strokes that cross at (7, 7) and (17, 17), which leaves a square of side 10 between
// them.
AppIconDescription cropMarks() { return icon({path("M7 3v14h14"), path("M3 7h14v14")}); }
// The hatch lines end on or just inside the circle of radius 8.5, because nothing clips them to
// it.
AppIconDescription hatchedCircle() {
  return icon({circle("12", "12", "8.5"), path("M6 18 18 6"), path("M5 13.5l8.5-8.5"),
               path("M10.5 19l8.5-8.5")});
}
AppIconDescription twoSquaresSplit() {
  return icon(
      {rect("3", "4.5", "11", "11", "1"), rect("10", "8.5", "11", "11", "1"), path("M10 8.5v7h4")});
}
// The cut passes through the square's centre (12, 12) and sticks out 2 units on either side, so it
// reads as a line across and not as a diagonal.
AppIconDescription squareCut() {
  return icon({rect("4.5", "4.5", "15", "15", "2"), path("M2.5 17.5 21.5 6.5")});
}
AppIconDescription bucketDrop() {
  return icon(
      {path("M4.2 11.3 11 4.5l7 7-6.3 6.3a1.8 1.8 0 0 1-2.6 0l-4.9-4.9a1.1 1.1 0 0 1 0-1.6Z"),
       path("M4 11.5h14"),
       path("M20 14.5s-1.6 2.1-1.6 3.2a1.6 1.6 0 0 0 3.2 0c0-1.1-1.6-3.2-1.6-3.2Z")});
}
AppIconDescription penNib() {
  return icon({path("M12 3.5l6 6-2.5 8.5h-7L6 9.5Z"), circle("12", "12.5", "1.5"),
               path("M12 3.5V11"), path("M8.5 18v2.5h7V18")});
}
AppIconDescription circleShape() { return icon({circle("12", "12", "8.5"), path("M12 8l4 7H8Z")}); }

}  // namespace

// A mode without a case here goes on to geometryModeIcon: EditMode::none, for example, passes
// through both switches and ends as the toolbox.
AppIconDescription editModeIcon(EditMode mode) {
  switch (mode) {
    case EditMode::select:
      return LayerActionIcons::cursor();
    case EditMode::createPoint:
      return pinPlus();
    case EditMode::createLine:
      return lineLabel();
    case EditMode::createPolygon:
      return pentagon();
    case EditMode::vertex:
      return nodesPen();
    case EditMode::move:
      return LayerActionIcons::move();
    default:
      return geometryModeIcon(mode);
  }
}

// Knows only the geometry modes, so a feature-level mode such as vertex, passed here directly,
// gets the toolbox and not its own icon. Callers with an arbitrary mode need editModeIcon.
AppIconDescription geometryModeIcon(EditMode mode) {
  switch (mode) {
    case EditMode::bufferDrawLine:
      return squareCurve();
    case EditMode::cutHole:
      return eraser();
    case EditMode::cutShrink:
      return squaresShrink();
    case EditMode::cutExpand:
      return squaresExpand();
    case EditMode::cutClip:
      return cropMarks();
    case EditMode::cutLayerClip:
      return hatchedCircle();
    case EditMode::cutSplitPoly:
      return twoSquaresSplit();
    case EditMode::cutSplitLine:
      return squareCut();
    case EditMode::fillHoles:
      return bucketDrop();
    case EditMode::reshapeBoundary:
      return penNib();
    case EditMode::bufferAssist:
      return circleShape();
    // Also catches a mode newly added to the enum until it gets a case of its own.
    default:
      return EditToolIcons::toolbox();
  }
}

namespace EditToolIcons {

AppIconDescription trash() { return LayerActionIcons::wasteBin(); }
AppIconDescription table() { return LayerActionIcons::tableGrid(); }
AppIconDescription copy() { return LayerActionIcons::twoSquares(); }
AppIconDescription paste() {
  return icon({rect("4", "4", "16", "16", "2.5"), path("M12 8.5v7"), path("M8.5 12h7")});
}
// The ticks start on the upper left edge, where x + y = 19, and follow each other in steps of (3,
// -3), so they stay evenly spaced along it.
AppIconDescription ruler() {
  return icon({path("M3.5 15.5 15.5 3.5l5 5-12 12Z"), path("M7.3 11.7l1.8 1.8"),
               path("M10.3 8.7l1.8 1.8"), path("M13.3 5.7l1.8 1.8")});
}
// The same node motif as nodesPen with a cross in place of the pen, kept to the lower right so
// that it clears the nodes.
AppIconDescription nodeCross() {
  return icon({path("M5 17 8.5 6.5l5 2"), rect("3.5", "15.5", "3", "3", "0.6"),
               rect("7", "5", "3", "3", "0.6"), rect("13", "7", "3", "3", "0.6"),
               path("M15.5 14.5l5 5"), path("M20.5 14.5l-5 5")});
}
AppIconDescription tickCircle() {
  return icon({circle("12", "12", "8.5"), path("M8.5 12.2l2.4 2.4 4.8-5")});
}
// The tracks stop at the knobs' rims, since the knobs are outlines and a line running through
// would show: the upper track breaks from x 13 to 17 around a knob at 15 with radius 2.
AppIconDescription sliders() {
  return icon({path("M4 7h9"), path("M17 7h3"), circle("15", "7", "2"), path("M4 17h3"),
               path("M11 17h9"), circle("9", "17", "2")});
}
AppIconDescription info() { return LayerActionIcons::infoCircle(); }
// The page outline is left open at its lower right corner, from (18, 10) round to (12.5, 20.5), to
// make room for the clock.
AppIconDescription historyDoc() {
  return icon({path("M12.5 20.5H6A1.5 1.5 0 0 1 4.5 19V5A1.5 1.5 0 0 1 6 3.5h8l4 4V10"),
               path("M8 8h5"), path("M8 11.5h3"), circle("17", "17", "4"),
               path("M17 15v2l1.3 1.3")});
}
AppIconDescription undo() {
  return icon({path("M9 6.5 5 10.5l4 4"), path("M5 10.5h9.5a4.5 4.5 0 0 1 0 9H11")});
}
// The mirror image of undo about x = 12: 5 becomes 19, 9 becomes 15, and the arc's sweep flag
// flips from 1 to 0. Change the two together.
AppIconDescription redo() {
  return icon({path("M15 6.5l4 4-4 4"), path("M19 10.5H9.5a4.5 4.5 0 0 0 0 9H13")});
}
AppIconDescription floppy() { return LayerActionIcons::save(); }
AppIconDescription cross() { return icon({path("M6 6l12 12"), path("M18 6 6 18")}); }
AppIconDescription snapDish() {
  return icon({path("M4.5 9.5a10 10 0 0 0 10 10Z"), path("M9.5 14.5l3-3"),
               path("M14.5 4a5.5 5.5 0 0 1 5.5 5.5"), path("M14.5 7.5a2 2 0 0 1 2 2"),
               path("M6 21h6")});
}
AppIconDescription snapOff() {
  return icon({circle("12", "12", "7.5"), circle("12", "12", "3"), path("M4 4l16 16")});
}
AppIconDescription linkedNodes() {
  return icon({circle("5", "12", "2.5"), circle("19", "12", "2.5"), path("M8 9.5h8"),
               path("M14 7.5l2 2-2 2"), path("M16 14.5H8"), path("M10 12.5l-2 2 2 2")});
}
// The second link is the first turned half round about (12, 12), for example (10, 14) to (14, 10).
AppIconDescription chainLink() {
  return icon({path("M10 14a3.5 3.5 0 0 0 5 0l3-3a3.5 3.5 0 0 0-5-5l-1 1"),
               path("M14 10a3.5 3.5 0 0 0-5 0l-3 3a3.5 3.5 0 0 0 5 5l1-1")});
}
// Three identical rows, 6 units apart at y 6.5, 12.5 and 18.5.
AppIconDescription checkList() {
  return icon({path("M4 6.5l1.5 1.5 3-3"), path("M11 6.5h9"), path("M4 12.5l1.5 1.5 3-3"),
               path("M11 12.5h9"), path("M4 18.5l1.5 1.5 3-3"), path("M11 18.5h9")});
}
AppIconDescription emptyBox() { return icon({rect("4.5", "4.5", "15", "15", "2.5")}); }
// The handle's feet end at y 8, on the top edge of the body, and the latch straddles the lid line
// at y 13.
AppIconDescription toolbox() {
  return icon({rect("3.5", "8", "17", "11.5", "1.5"),
               path("M9 8V6a1.5 1.5 0 0 1 1.5-1.5h3A1.5 1.5 0 0 1 15 6v2"), path("M3.5 13h17"),
               path("M10.5 12v2.5h3V12")});
}

}  // namespace EditToolIcons

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// A namespace-scope object, so the registration happens during static initialisation, without a
// call from elsewhere. The EditToolIcons entries carry their namespace in the key, which tells
// them apart from this file's private drawings. The cursor and move icons that editModeIcon
// borrows are not listed here.
const AppIconRegistration kRegisteredIcons(
    "edit_mode_icons", {{"pinPlus", &pinPlus},
                        {"lineLabel", &lineLabel},
                        {"pentagon", &pentagon},
                        {"squareCurve", &squareCurve},
                        {"nodesPen", &nodesPen},
                        {"eraser", &eraser},
                        {"squaresShrink", &squaresShrink},
                        {"squaresExpand", &squaresExpand},
                        {"cropMarks", &cropMarks},
                        {"hatchedCircle", &hatchedCircle},
                        {"twoSquaresSplit", &twoSquaresSplit},
                        {"squareCut", &squareCut},
                        {"bucketDrop", &bucketDrop},
                        {"penNib", &penNib},
                        {"circleShape", &circleShape},
                        {"EditToolIcons::trash", &EditToolIcons::trash},
                        {"EditToolIcons::table", &EditToolIcons::table},
                        {"EditToolIcons::copy", &EditToolIcons::copy},
                        {"EditToolIcons::paste", &EditToolIcons::paste},
                        {"EditToolIcons::ruler", &EditToolIcons::ruler},
                        {"EditToolIcons::nodeCross", &EditToolIcons::nodeCross},
                        {"EditToolIcons::tickCircle", &EditToolIcons::tickCircle},
                        {"EditToolIcons::sliders", &EditToolIcons::sliders},
                        {"EditToolIcons::info", &EditToolIcons::info},
                        {"EditToolIcons::historyDoc", &EditToolIcons::historyDoc},
                        {"EditToolIcons::undo", &EditToolIcons::undo},
                        {"EditToolIcons::redo", &EditToolIcons::redo},
                        {"EditToolIcons::floppy", &EditToolIcons::floppy},
                        {"EditToolIcons::cross", &EditToolIcons::cross},
                        {"EditToolIcons::snapDish", &EditToolIcons::snapDish},
                        {"EditToolIcons::snapOff", &EditToolIcons::snapOff},
                        {"EditToolIcons::linkedNodes", &EditToolIcons::linkedNodes},
                        {"EditToolIcons::chainLink", &EditToolIcons::chainLink},
                        {"EditToolIcons::checkList", &EditToolIcons::checkList},
                        {"EditToolIcons::emptyBox", &EditToolIcons::emptyBox},
                        {"EditToolIcons::toolbox", &EditToolIcons::toolbox}});
}  // namespace

}  // namespace terrakit
