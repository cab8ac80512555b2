#pragma once
// Parts and holes of an editable polygon. Its rings sit in one list with a hole flag each, so a
// multipolygon is a run of outer rings, each followed by its holes. These functions read that
// run as parts and holes and build new features from it; the given feature never changes.
#include <QList>

#include <optional>

#include "features/editing/editable_feature.h"

namespace terrakit {

struct EditablePartInfo {
  int part = 0;       // 0, 1, … in ring order
  int outerRing = 0;  // ring index of the part's outer ring
  QList<int> holeRings;
};

struct EditableHoleInfo {
  int hole = 0;  // 0, 1, … over the whole feature, in ring order
  int ring = 0;
  int part = 0;
};

struct EditableGeometryParts {
  QList<EditablePartInfo> parts;
  QList<EditableHoleInfo> holes;
};

// The parts and holes of a polygon (nothing for other kinds). A ring starts a part unless it is
// flagged a hole after a part has started, so a leading hole ring counts as an outer ring.
EditableGeometryParts describeEditableParts(const EditableFeature& feature);
// One new feature per part (its outer ring, then its holes), attributes copied, no source index,
// the style source kept; empty only when the feature has no part.
QList<EditableFeature> explodeEditableParts(const EditableFeature& feature);
// The feature without hole `hole` (numbered as `describeEditableParts` does); none for a hole
// number out of range or when no ring would remain.
std::optional<EditableFeature> removeEditableHole(const EditableFeature& feature, int hole);

}  // namespace terrakit
