/*
 * Reads a polygon's flat ring list as parts with holes and builds new features from that reading.
 * describeEditableParts makes the single pass that hands out part and hole numbers, and the other
 * two functions rely on it, so the numbering agrees between them.
 */
#include "features/editing/parts_and_holes.h"

namespace terrakit {

EditableGeometryParts describeEditableParts(const EditableFeature& feature) {
  EditableGeometryParts out;
  if (!feature.isPolygon()) return out;
  for (int r = 0; r < int(feature.rings.size()); ++r) {
    // Rings flagged outer, hole, outer, hole give part 0 with ring 0 and hole ring 1, then part 1
    // with ring 2 and hole ring 3.
    if (!feature.holeAt(r) || out.parts.isEmpty()) {
      out.parts << EditablePartInfo{int(out.parts.size()), r, {}};
      continue;
    }
    EditablePartInfo& part = out.parts.last();
    part.holeRings << r;
    out.holes << EditableHoleInfo{int(out.holes.size()), r, part.part};
  }
  return out;
}

QList<EditableFeature> explodeEditableParts(const EditableFeature& feature) {
  QList<EditableFeature> out;
  for (const EditablePartInfo& part : describeEditableParts(feature).parts) {
    QList<EditRing> rings{feature.rings[part.outerRing]};
    QList<bool> holes{false};
    for (int r : part.holeRings) {
      rings << feature.rings[r];
      holes << true;
    }
    out << EditableFeature(feature.geometryType, rings, holes, feature.attrs, std::nullopt,
                           feature.styleSrcIndex);
  }
  return out;
}

std::optional<EditableFeature> removeEditableHole(const EditableFeature& feature, int hole) {
  const EditableGeometryParts parts = describeEditableParts(feature);
  if (hole < 0 || hole >= parts.holes.size()) return std::nullopt;
  // `hole` counts holes over the whole feature, so it has to be translated into a ring index
  // first.
  const int dropped = parts.holes[hole].ring;
  QList<EditRing> rings;
  QList<bool> holes;
  for (int r = 0; r < int(feature.rings.size()); ++r) {
    if (r == dropped) continue;
    rings << feature.rings[r];
    holes << feature.holeAt(r);
  }
  if (rings.isEmpty()) return std::nullopt;
  return EditableFeature(feature.geometryType, rings, holes, feature.attrs, std::nullopt,
                         feature.styleSrcIndex);
}

}  // namespace terrakit
