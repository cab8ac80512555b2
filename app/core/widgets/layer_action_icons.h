#pragma once
// Line icons of the layer actions and of the help topics (24 × 24, current colour).
#include "core/widgets/app_icon.h"

namespace terrakit::LayerActionIcons {

AppIconDescription viewfinder();          // corners around a circle: locate
AppIconDescription tableGrid();           // attribute table
AppIconDescription drop();                // opacity
AppIconDescription paintRoller();         // fill colour
AppIconDescription borderSquare();        // rounded square with tick marks and a centre cross
AppIconDescription letterT();             // labels
AppIconDescription tags();                // classification
AppIconDescription circleCross();         // clear the classification
AppIconDescription funnel();              // filter
AppIconDescription funnelCross();         // clear the filter
AppIconDescription arithmetic();          // field calculator
AppIconDescription columnsGear();         // field manager
AppIconDescription branchingNodes();      // dissolve
AppIconDescription overlappingRounded();  // outline extraction
AppIconDescription speechBubble();        // vertex optimisation
AppIconDescription stamp();               // geometry repair
AppIconDescription trayDown();            // export
AppIconDescription pagePen();             // rename
AppIconDescription twoSquares();          // duplicate
AppIconDescription sparkles();            // the assistant
AppIconDescription wasteBin();            // remove
AppIconDescription pencil();              // edit and draw
AppIconDescription dashedCircle();        // gap detection
AppIconDescription wrench();              // gap repair
AppIconDescription stackedSquares();      // overlap detection
AppIconDescription mergedSquares();       // overlap repair
AppIconDescription warningTriangle();     // spike detection
AppIconDescription boxTreeCross();        // spike repair
AppIconDescription unpluggedConnector();  // kink detection
AppIconDescription dashedSquares();       // kink repair
AppIconDescription infoCircle();          // information
AppIconDescription threeDots();           // display actions without an icon of their own

// Help topics.
AppIconDescription eye();       // viewing
AppIconDescription picture();   // imagery
AppIconDescription layers();    // several layers
AppIconDescription cursor();    // selecting
AppIconDescription vertices();  // vertex editing
AppIconDescription move();      // moving
AppIconDescription scissors();  // geometry editing
AppIconDescription magnet();    // assistance switches
AppIconDescription save();      // applying the session

}  // namespace terrakit::LayerActionIcons
