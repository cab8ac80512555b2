#pragma once
// Merging selected polygons: which of them form one group of touching or overlapping polygons,
// how the merged feature's attributes are formed, and the texts of the merge dialogs.
//
// The geometric tests work on the features' Mercator coordinates with a fixed tolerance of
// 1e-7 (about 0.6 m on the ground at the equator); they only decide whether polygons may be
// merged, the union itself is the engine's.
#include <QList>
#include <QString>

#include "features/editing/editable_feature.h"

namespace terrakit {

// Tolerance of the merge tests, in Mercator units.
inline constexpr double kMergeEpsilon = 1e-7;

struct SelectedPolygonMergePlan {
  // Positions, ascending, of the polygons forming the one mergeable group; empty when there
  // is no single group.
  QList<int> indices;
  // Polygons touching no other examined polygon (all of them when the check gives up early).
  int skippedCount = 0;
  // Groups of two or more touching polygons (0 when the check gives up early).
  int groupCount = 0;

  bool operator==(const SelectedPolygonMergePlan&) const = default;
};

enum class MergeAttrPolicy { first, largestArea, nonEmptyFirst, empty };

// The policies in the order the dialog lists them.
QList<MergeAttrPolicy> mergeAttrPolicies();
QString mergeAttrPolicyTitle(MergeAttrPolicy policy);
QString mergeAttrPolicySubtitle(MergeAttrPolicy policy);

// Connected groups of touching or overlapping polygons among `features`. Any feature that is
// not a polygon or has no solid ring gives no group at all.
SelectedPolygonMergePlan selectedPolygonMergePlan(const QList<EditableFeature>& features);

// The attributes of the feature merged from `features` (in working-index order).
AttrMap mergeAttrsByPolicy(const QList<EditableFeature>& features, MergeAttrPolicy policy);

// The rings of a feature that are not holes and have at least 3 points.
QList<EditRing> _solidRings(const EditableFeature& feature);
// Whether two lists of solid rings share a boundary point or one lies inside the other.
bool _polygonRingsTouchOrOverlap(const QList<EditRing>& a, const QList<EditRing>& b);
// The feature with the largest area; ties keep the earlier one. Index into `features`, -1
// when it is empty.
int _largestAreaFeature(const QList<EditableFeature>& features);
// |Σ ±|ring area||, holes counted negative; Mercator plane, for comparisons only.
double _featureArea(const EditableFeature& feature);
// Signed shoelace area; 0 below 3 points.
double _ringArea(const EditRing& ring);

// The status line of the attribute dialog.
QString mergeDialogStatusText(int skippedCount, int mergeCount, int selectedCount);
// The confirm button of the attribute dialog.
QString mergeDialogConfirmLabel(int skippedCount, int mergeCount);
// The cancel button of the attribute dialog.
QString mergeDialogCancelLabel(int skippedCount);
// The refusal messages of a selection that is not one group.
QString mergeSeveralGroupsMessage(int selectedCount, int groupCount);
QString mergeNoGroupMessage(int selectedCount);

}  // namespace terrakit
