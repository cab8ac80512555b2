#pragma once
// The groups of the edit modes, written once: which modes sketch, which cut, which belong to the
// geometry tools panel and how many sketch points finish them. The toolbar, the card, the panel
// and the map's edit tools all read this table.
#include "features/editing/edit_session.h"

namespace terrakit {

inline constexpr int kEditModeCount = int(EditMode::bufferDrawLine) + 1;

struct EditModeGroups {
  // Taps add sketch points; a right click or the end of a long press finishes the sketch.
  bool sketch = false;
  // The sketch cuts the polygons it meets.
  bool cut = false;
  // A tile of the geometry tools panel.
  bool geometryPanel = false;
  // Sketch points the finished sketch needs.
  int minSketchPoints = 3;
};

const EditModeGroups& editModeGroups(EditMode mode);

}  // namespace terrakit
