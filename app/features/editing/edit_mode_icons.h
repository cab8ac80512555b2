#pragma once
// Outline icons of the edit modes and of the edit toolbar's commands (24-unit stroke icons of
// the workbench's icon family, drawn in the current colour).
#include "core/widgets/app_icon.h"
#include "features/editing/edit_session.h"

namespace terrakit {

// The icon of a feature-level mode (select, the draw modes, vertex, move); every other mode is
// handed to geometryModeIcon.
AppIconDescription editModeIcon(EditMode mode);
// The icon of a geometry tool mode (the cut modes, fill holes, reshape, buffer assist, the
// buffer line); any other mode gets a toolbox.
AppIconDescription geometryModeIcon(EditMode mode);

namespace EditToolIcons {
AppIconDescription trash();        // delete
AppIconDescription table();        // attributes
AppIconDescription copy();         // two overlapping squares
AppIconDescription paste();        // a square with a plus
AppIconDescription ruler();        // precise sketch, measurement labels
AppIconDescription nodeCross();    // undo the last sketch point
AppIconDescription tickCircle();   // finish
AppIconDescription sliders();      // assist settings
AppIconDescription info();         // help
AppIconDescription historyDoc();   // a document with a clock
AppIconDescription undo();         // anticlockwise arrow
AppIconDescription redo();         // clockwise arrow
AppIconDescription floppy();       // apply
AppIconDescription cross();        // discard
AppIconDescription snapDish();     // snapping on: a dish with signal arcs
AppIconDescription snapOff();      // snapping off: a crossed-out target
AppIconDescription linkedNodes();  // topology linking
AppIconDescription chainLink();    // edge tracing
AppIconDescription checkList();    // multi-select on
AppIconDescription emptyBox();     // multi-select off
AppIconDescription toolbox();      // no mode
}  // namespace EditToolIcons

}  // namespace terrakit
