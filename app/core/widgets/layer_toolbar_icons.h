#pragma once
// Line icons of the layer toolbar rows that the action buttons do not already have (24 × 24,
// current colour).
#include "core/widgets/app_icon.h"

namespace terrakit::LayerToolbarIcons {

AppIconDescription bulletList();    // quality check
AppIconDescription sliders();       // processing
AppIconDescription openSquare();    // output: a square with an open corner
AppIconDescription pipette();       // fill colour
AppIconDescription swatches();      // classification
AppIconDescription shieldCheck();   // full topology check
AppIconDescription tuning();        // detection parameters
AppIconDescription report();        // quality-check report
AppIconDescription ringWithHole();  // outlines that keep their holes
AppIconDescription penOverLine();   // rename
AppIconDescription mountain();      // 3D terrain
AppIconDescription halfSun();       // display enhancement
AppIconDescription pyramid();       // overview pyramid
AppIconDescription shadedHill();    // hillshade
AppIconDescription slope();         // slope
AppIconDescription compass();       // aspect
AppIconDescription gradientBar();   // elevation colouring
AppIconDescription contourLines();  // contours
AppIconDescription squaresGrid();   // tile information

}  // namespace terrakit::LayerToolbarIcons
