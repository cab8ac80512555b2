/*
 * Works out what a box adds to a selection, which features a vertex box covers, and the shape left
 * for snapping while vertices are dragged. The functions keep no state: they read their arguments
 * and return new values.
 */
#include "features/editing/edit_gestures.h"

#include <QSet>

namespace terrakit {

QList<int> featureBoxSelection(const QList<int>& hits, const QList<int>& current, int count) {
  QList<int> out = current;
  // The set also grows with each hit taken, so repeated hits are added once: hits 2, 5, 2 on
  // selection 5 with count 6 give 5, 2.
  QSet<int> seen(current.cbegin(), current.cend());
  for (int i : hits) {
    if (i < 0 || i >= count || seen.contains(i)) continue;
    seen.insert(i);
    out << i;
  }
  return out;
}

QList<int> vertexBoxFeatureScope(const QList<int>& candidates, const QList<int>& selected) {
  if (selected.isEmpty()) return candidates;
  const QSet<int> chosen(selected.cbegin(), selected.cend());
  QList<int> out;
  for (int i : candidates)
    if (chosen.contains(i)) out << i;
  return out;
}

EditableFeature _withoutDraggedVertices(const EditableFeature& feature,
                                        const QList<QPair<int, int>>& dragged) {
  EditableFeature out = feature;
  out.rings.clear();
  out.holes.clear();
  for (qsizetype r = 0; r < feature.rings.size(); ++r) {
    QSet<int> cut;
    for (const auto& [ring, vertex] : dragged)
      if (ring == r) cut.insert(vertex);
    if (cut.isEmpty()) {
      out.rings << feature.rings[r];
      out.holes << feature.holeAt(r);
      continue;
    }
    // The pieces between cut vertices become open rings of their own. None of them repeats its
    // first point at its end, so no closing segment reaches across a cut either.
    EditRing piece;
    // Empty pieces are dropped, so neighbouring cuts leave no empty ring. Five vertices cut at 2
    // give the pieces 0-1 and 3-4, the second by the flush after the loop.
    const auto flush = [&] {
      if (!piece.isEmpty()) {
        out.rings << piece;
        out.holes << feature.holeAt(r);
      }
      piece.clear();
    };
    const EditRing& ring = feature.rings[r];
    for (int v = 0; v < int(ring.size()); ++v) {
      if (cut.contains(v)) {
        flush();
        continue;
      }
      piece << ring[v];
    }
    flush();
  }
  return out;
}

}  // namespace terrakit
