/*
 * Keeps one constant row of traits for each edit mode and hands it out by the mode's enum value.
 * Combinations that recur are named rows above the table, while the two modes with a combination
 * of their own are written in place. Nothing here changes at run time, so callers share the rows
 * by reference.
 */
#include "features/editing/edit_mode_groups.h"

#include <array>

namespace terrakit {

namespace {

// Each field keeps its default, so a plain mode neither sketches nor cuts, yet still carries
// minSketchPoints 3.
constexpr EditModeGroups kPlain{};
constexpr EditModeGroups kSketch{.sketch = true};
constexpr EditModeGroups kLineSketch{.sketch = true, .minSketchPoints = 2};
constexpr EditModeGroups kCut{.sketch = true, .cut = true, .geometryPanel = true};
constexpr EditModeGroups kPanel{.geometryPanel = true};

// In the order of EditMode.
constexpr std::array<EditModeGroups, kEditModeCount> kGroups{{
    kPlain,                                                                      // none
    kPlain,                                                                      // select
    kPlain,                                                                      // createPoint
    kLineSketch,                                                                 // createLine
    kSketch,                                                                     // createPolygon
    kPlain,                                                                      // move
    kPlain,                                                                      // vertex
    kCut,                                                                        // cutHole
    kCut,                                                                        // cutShrink
    kCut,                                                                        // cutClip
    kCut,                                                                        // cutLayerClip
    kCut,                                                                        // cutExpand
    kCut,                                                                        // cutSplitPoly
    {.sketch = true, .cut = true, .geometryPanel = true, .minSketchPoints = 2},  // cutSplitLine
    kPanel,                                                                      // fillHoles
    {.sketch = true, .geometryPanel = true, .minSketchPoints = 2},               // reshapeBoundary
    kPanel,                                                                      // bufferAssist
    kLineSketch,                                                                 // bufferDrawLine
}};

}  // namespace

// The enum value is the index, so the rows must follow EditMode exactly: a row left out shifts the
// later modes onto a neighbour's traits, and the array still compiles with a default row at its
// end. Values outside the table, such as -1, get kPlain.
const EditModeGroups& editModeGroups(EditMode mode) {
  const int i = int(mode);
  return i >= 0 && i < kEditModeCount ? kGroups[std::size_t(i)] : kPlain;
}

}  // namespace terrakit
