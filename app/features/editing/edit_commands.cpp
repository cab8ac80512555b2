/*
 * Applies changes to the working list of an edit session and takes them back. Commands address
 * features by working index, so undo expects the list as its own redo left it, and steps must be
 * undone in reverse order. What undo needs is either recorded during redo or, for geometry edits,
 * handed to the constructor as `before`. Steps that replace, merge or reshape a feature also cover
 * its source, and their undo uncovers it again.
 */
#include "features/editing/edit_commands.h"

#include <algorithm>

namespace terrakit {

namespace {

bool inRange(int i, const EditSession& s) { return i >= 0 && i < s.working.length(); }

// A copy for the list that no longer stands for any source feature.
EditableFeature detached(const EditableFeature& f) {
  EditableFeature c = f.clone();
  c.srcIndex.reset();
  c.styleSrcIndex.reset();
  return c;
}

void clearSelection(EditSession& s) {
  s.primary.reset();
  s.selected.clear();
  s.selectedRing.reset();
  s.selectedVertex.reset();
  s.vertexSelection.clear();
}

void geometryRedo(EditSession& s, int index, const EditableFeature* before,
                  const EditableFeature& after) {
  if (!inRange(index, s)) return;
  EditableFeature& target = s.working[index];
  // Read before the reset below wipes it from the target. The index in `before` wins; the live one
  // serves when `before` is missing or has none. For a feature that was already reshaped both can
  // be empty.
  const std::optional<int> source = before && before->srcIndex ? before->srcIndex : target.srcIndex;
  s._coverSource(source);
  _replaceGeometry(target, after);
  // The style index stays, so the feature keeps the look of its source feature.
  target.srcIndex.reset();
}

// Puts back the geometry and both indices but not the attributes, so `before` may hold older
// attribute values without overwriting the current ones.
void geometryUndo(EditSession& s, int index, const EditableFeature& before) {
  if (!inRange(index, s)) return;
  EditableFeature& target = s.working[index];
  _replaceGeometry(target, before);
  target.srcIndex = before.srcIndex;
  target.styleSrcIndex = before.styleSrcIndex;
  s._uncoverSource(before.srcIndex);
}

}  // namespace

void _replaceGeometry(EditableFeature& target, const EditableFeature& source) {
  target.geometryType = source.geometryType;
  target.rings = source.rings;
  target.holes = source.holes;
}

void AddFeatureCmd::redo(EditSession& s) {
  savedSelection = _captureSelection(s);
  // The length before the add is the index the new feature gets: 3 in a list of three. It is taken
  // afresh on each redo, for undo to use.
  index = s.working.length();
  s.working.add(detached(feature));
  s.selectOnly(index);
}

void AddFeatureCmd::undo(EditSession& s) {
  // The feature goes before the selection returns, so the restored selection meets the list it was
  // captured from.
  if (inRange(index, s)) s.working.removeAt(index);
  _restoreSelection(s, savedSelection);
}

void AddFeaturesCmd::redo(EditSession& s) {
  savedSelection = _captureSelection(s);
  first = s.working.length();
  count = 0;
  for (const EditableFeature& f : features) {
    s.working.add(detached(f));
    ++count;
  }
  s.selected.clear();
  // With five features in the list and three added, 5, 6 and 7 are selected and 7 becomes primary.
  for (int i = first; i < first + count; ++i) s.selected << i;
  s.primary = count > 0 ? std::optional<int>(first + count - 1) : std::nullopt;
  s.selectedRing.reset();
  s.selectedVertex.reset();
  s.vertexSelection.clear();
}

void AddFeaturesCmd::undo(EditSession& s) {
  // `first` is -1 until redo has run. The range is half-open and its end is cut to the list
  // length.
  if (first >= 0) {
    const int end = std::min(first + count, s.working.length());
    if (first < end) s.working.removeRange(first, end);
  }
  _restoreSelection(s, savedSelection);
}

void ReplaceFeaturesCmd::redo(EditSession& s) {
  removed.clear();
  QList<int> keys;
  for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
    if (inRange(it.key(), s)) keys << it.key();
  // Highest key first, because a replacement can change the list length and shift what follows. If
  // index 2 became three features first, the feature at 5 would already sit at 7.
  std::sort(keys.begin(), keys.end(), std::greater<int>());
  for (int key : keys) {
    removed.insert(key, s.working[key]);
    s._coverSource(removed[key].srcIndex);
  }
  for (int key : keys) {
    const EditableFeature old = s.working.removeAt(key);
    // The pieces lose their source index, so its value is kept as their style index when the old
    // feature had no style index of its own.
    const std::optional<int> style = old.styleSrcIndex ? old.styleSrcIndex : old.srcIndex;
    QList<EditableFeature> made;
    for (const EditableFeature& f : replacements.value(key)) {
      EditableFeature c = f.clone();
      c.srcIndex.reset();
      c.styleSrcIndex = style;
      made << std::move(c);
    }
    s.working.insertAll(key, std::move(made));
  }
  // Indices behind a replacement may have shifted, so the old selection could point at other
  // features.
  clearSelection(s);
}

void ReplaceFeaturesCmd::undo(EditSession& s) {
  // Ascending: every lower key has already shrunk back to its one feature.
  for (auto it = removed.cbegin(); it != removed.cend(); ++it) {
    const int key = it.key();
    const qsizetype n = replacements.value(key).size();
    // Takes out the pieces, then puts the old feature in their place. With 2 replaced by three
    // features and 5 by one, removing the pieces at 2 and inserting the original brings the second
    // replacement from 7 back to 5. For a deletion `n` is 0 and only the insert happens.
    for (qsizetype k = 0; k < n && inRange(key, s); ++k) s.working.removeAt(key);
    if (key >= 0 && key <= s.working.length()) s.working.insert(key, it.value());
    s._uncoverSource(it.value().srcIndex);
  }
}

void MergeFeaturesCmd::redo(EditSession& s) {
  removed.clear();
  QList<int> valid;
  // A repeated index must go, or the removal below would run twice at that position and take a
  // neighbour too.
  for (int i : indices)
    if (inRange(i, s) && !valid.contains(i)) valid << i;
  std::sort(valid.begin(), valid.end());
  QList<EditableFeature> features;
  for (int i : valid) features << s.working[i];
  // Removed from the back, so the lower indices still to come stay valid; the copies were taken
  // beforehand.
  for (auto it = valid.crbegin(); it != valid.crend(); ++it) s.working.removeAt(*it);
  for (qsizetype k = 0; k < valid.size(); ++k) {
    removed << std::pair{valid[k], features[k]};
    s._coverSource(features[k].srcIndex);
  }
  // Merging 1 and 3 in a list of five leaves three features, so the merged one lands at 3.
  mergedIndex = s.working.length();
  s.working.add(detached(merged));
  s.selectOnly(mergedIndex);
}

void MergeFeaturesCmd::undo(EditSession& s) {
  if (inRange(mergedIndex, s)) s.working.removeAt(mergedIndex);
  // `removed` is ascending, so each insert finds the features below it already back and its
  // recorded index is right again. The merged feature has to be gone first.
  for (const auto& [i, f] : removed) {
    if (i >= 0 && i <= s.working.length()) s.working.insert(i, f);
    s._uncoverSource(f.srcIndex);
  }
  s.selected.clear();
  for (const auto& entry : removed) s.selected << entry.first;
  s.primary = removed.isEmpty() ? std::nullopt : std::optional<int>(removed.last().first);
}

void GeometryEditCmd::redo(EditSession& s) { geometryRedo(s, index, &before, after); }

void GeometryEditCmd::undo(EditSession& s) { geometryUndo(s, index, before); }

void MultiGeometryEditCmd::redo(EditSession& s) {
  for (auto it = after.cbegin(); it != after.cend(); ++it) {
    // An index without a `before` entry passes null, and geometryRedo then takes the source index
    // from the feature itself.
    const auto b = before.constFind(it.key());
    geometryRedo(s, it.key(), b == before.cend() ? nullptr : &b.value(), it.value());
  }
}

void MultiGeometryEditCmd::undo(EditSession& s) {
  for (auto it = before.cbegin(); it != before.cend(); ++it) geometryUndo(s, it.key(), it.value());
}

void AttrEditCmd::redo(EditSession& s) {
  if (!inRange(index, s)) return;
  AttrMap& attrs = s.working[index].attrs;
  // The old state is captured on each redo. `existed` tells a missing field from an empty one, so
  // undo can remove a field that this edit created instead of leaving it blank.
  const auto it = attrs.constFind(field);
  existed = it != attrs.cend();
  oldValue = existed ? std::optional<QString>(it.value()) : std::nullopt;
  attrs.insert(field, newValue);
}

void AttrEditCmd::undo(EditSession& s) {
  if (!inRange(index, s)) return;
  AttrMap& attrs = s.working[index].attrs;
  if (existed)
    attrs.insert(field, oldValue.value_or(QString()));
  else
    attrs.remove(field);
}

}  // namespace terrakit
