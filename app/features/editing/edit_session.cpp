/*
 * Holds the state of editing one layer: selection, hidden source features, and the undo and redo
 * stacks. beginAsync fills the working list, after which changes run as commands through apply,
 * undo and redo; each of these drops the transient covers, marks the source mapping stale and
 * raises the version. Spatial queries combine the grid over the packed features with direct
 * geometry tests for those the grid cannot place. The mapping and the cover union are caches built
 * on demand, so code that changes their inputs must invalidate them.
 */
#include "features/editing/edit_session.h"

#include <QFuture>

#include <algorithm>

#include "features/editing/edit_commands.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

namespace terrakit {

namespace {

bool inRange(int i, int length) { return i >= 0 && i < length; }

// Whether the bounding box of all the feature's points meets the box, edges counting.
bool _editableIntersects(const EditableFeature& f, double minX, double minY, double maxX,
                         double maxY) {
  bool any = false;
  double fx0 = 0, fy0 = 0, fx1 = 0, fy1 = 0;
  for (const EditRing& ring : f.rings) {
    for (const EditPoint& p : ring) {
      // The first point seeds the box; growing it from the zeros above would stretch every box to
      // the origin. A feature without points intersects nothing.
      if (!any) {
        fx0 = fx1 = p.x();
        fy0 = fy1 = p.y();
        any = true;
        continue;
      }
      fx0 = std::min(fx0, p.x());
      fx1 = std::max(fx1, p.x());
      fy0 = std::min(fy0, p.y());
      fy1 = std::max(fy1, p.y());
    }
  }
  return any && maxX >= fx0 && minX <= fx1 && maxY >= fy0 && minY <= fy1;
}

// The list keeps the order of first appearance, while the set spares a search through the list for
// each index.
void appendOnce(QList<int>& list, QSet<int>& seen, int i) {
  if (!seen.contains(i)) {
    seen.insert(i);
    list << i;
  }
}

}  // namespace

EditSession::EditSession() = default;

// The working list is built from the member because editedLayer has already been moved from; this
// relies on layer being declared before working.
EditSession::EditSession(std::shared_ptr<MapLayer> editedLayer)
    : layer(std::move(editedLayer)), working(layer) {
  if (layer && layer->data) {
    geometryType = layer->data->geometryType;
    fieldNames = layer->data->fieldNames;
  }
}

// The destructor and moves are defaulted here, where EditCommand is a complete type, because the
// stacks own commands that the header only forward-declares.
EditSession::~EditSession() = default;
EditSession::EditSession(EditSession&&) noexcept = default;
EditSession& EditSession::operator=(EditSession&&) noexcept = default;

QFuture<void> EditSession::beginAsync() {
  if (!begun) {
    // Called only to build the index now, so that the first query does not have to.
    spatialIndex();
    working.initFromSource();
    _markWorkingIndexDirty();
    begun = true;
  }
  return QtFuture::makeReadyFuture();
}

// A substring test, so that multi-part types such as MultiPolygon match as well.
bool EditSession::isPolygon() const {
  return geometryType.contains(u"polygon", Qt::CaseInsensitive);
}

bool EditSession::isLine() const {
  return !isPolygon() && geometryType.contains(u"line", Qt::CaseInsensitive);
}

bool EditSession::isPoint() const { return geometryType.contains(u"point", Qt::CaseInsensitive); }

int EditSession::layerFeatureCount() const {
  return layer && layer->data ? std::max(0, layer->data->featureCount) : 0;
}

// ---- selection

void EditSession::selectOnly(std::optional<int> index) {
  primary = index;
  selected.clear();
  if (index) selected << *index;
  selectedRing.reset();
  selectedVertex.reset();
  vertexSelection.clear();
}

void EditSession::toggleSelect(int index) {
  if (selected.contains(index)) {
    selected.removeAll(index);
    // The most recently added of the remaining features becomes primary: removing 8 from 3, 5, 8
    // makes 5 primary, and removing 3 makes it 8.
    primary = selected.isEmpty() ? std::nullopt : std::optional<int>(selected.last());
  } else {
    selected << index;
    primary = index;
  }
  selectedRing.reset();
  selectedVertex.reset();
  vertexSelection.clear();
}

// Each bound can be read only once the index before it is known to be valid, hence feature, then
// ring, then vertex.
bool EditSession::_validVertexRef(int feature, int ring, int vertex) {
  if (!inRange(feature, working.length())) return false;
  const EditableFeature& f = working[feature];
  if (!inRange(ring, int(f.rings.size()))) return false;
  return inRange(vertex, int(f.rings[ring].size()));
}

void EditSession::selectOnlyVertex(int feature, int ring, int vertex) {
  if (!_validVertexRef(feature, ring, vertex)) return;
  primary = feature;
  selected = {feature};
  selectedRing = ring;
  selectedVertex = vertex;
  vertexSelection = {EditVertexRef{feature, ring, vertex}};
}

void EditSession::toggleVertexSelection(int feature, int ring, int vertex) {
  if (!_validVertexRef(feature, ring, vertex)) return;
  const EditVertexRef ref{feature, ring, vertex};
  if (vertexSelection.contains(ref))
    vertexSelection.removeAll(ref);
  else
    vertexSelection << ref;
  // The feature selection is rebuilt from the vertices, so a feature with no chosen vertex drops
  // out even if it was selected as a whole. Vertices of features 2, 5 and 2 again give the
  // selection 2, 5 with 2 as primary.
  selected.clear();
  for (const EditVertexRef& r : vertexSelection)
    if (!selected.contains(r.feat)) selected << r.feat;
  // Removing the last vertex leaves its feature selected, so the user can go on working on it.
  if (vertexSelection.isEmpty()) {
    primary = feature;
    if (!selected.contains(feature)) selected << feature;
    selectedRing.reset();
    selectedVertex.reset();
  } else {
    const EditVertexRef& last = vertexSelection.last();
    primary = last.feat;
    selectedRing = last.ring;
    selectedVertex = last.vertex;
  }
}

void EditSession::clearVertexSelection() {
  selectedRing.reset();
  selectedVertex.reset();
  vertexSelection.clear();
}

EditSession::SelectionSnapshot _captureSelection(const EditSession& s) {
  return {s.primary, s.selected, s.selectedRing, s.selectedVertex, s.vertexSelection};
}

// Without a snapshot the selection stays as it is. Indices are restored unchecked, so the working
// list must be laid out as it was at capture.
void _restoreSelection(EditSession& s,
                       const std::optional<EditSession::SelectionSnapshot>& snapshot) {
  if (!snapshot) return;
  s.primary = snapshot->primary;
  s.selected = snapshot->selected;
  s.selectedRing = snapshot->selectedRing;
  s.selectedVertex = snapshot->selectedVertex;
  s.vertexSelection = snapshot->vertexSelection;
}

// ---- covers

QSet<int> EditSession::coveredSourceIndices() const {
  // Every change to either cover set must reset this cache, or callers keep getting the old union.
  if (!_coveredCache) {
    QSet<int> all;
    all.reserve(qsizetype(permanentCovers.size() + transientCovers.size()));
    for (int i : permanentCovers) all.insert(i);
    for (int i : transientCovers) all.insert(i);
    _coveredCache = std::move(all);
  }
  return *_coveredCache;
}

void EditSession::_coverSource(std::optional<int> sourceIndex) {
  if (!sourceIndex || !inRange(*sourceIndex, layerFeatureCount())) return;
  // The cache is dropped only when the index is really new; covering a feature twice costs
  // nothing.
  if (permanentCovers.insert(*sourceIndex).second) _invalidateCoveredCache();
}

void EditSession::_uncoverSource(std::optional<int> sourceIndex) {
  if (!sourceIndex) return;
  // Needs no range check, since erasing an index that is not covered changes nothing.
  if (permanentCovers.erase(*sourceIndex) > 0) _invalidateCoveredCache();
}

void EditSession::coverWorkingFeaturesTransient(const QList<int>& workingIndices) {
  const int count = layerFeatureCount();
  for (int i : workingIndices) {
    if (!inRange(i, working.length())) continue;
    // Features without a source in the layer have nothing to hide and are passed over.
    const std::optional<int> src = working.sourceIndexAt(i);
    if (src && inRange(*src, count) && transientCovers.insert(*src).second)
      _invalidateCoveredCache();
  }
}

void EditSession::clearTransientCovers() {
  if (transientCovers.empty()) return;
  transientCovers.clear();
  _invalidateCoveredCache();
}

// ---- history

void EditSession::apply(std::unique_ptr<EditCommand> command) {
  if (!command) return;
  // The first run of a command is its redo. It is recorded only afterwards, so a command that
  // throws here does not enter the history.
  command->redo(*this);
  clearTransientCovers();
  undoStack.push_back(std::move(command));
  // The undone commands were made for a state that this change has replaced, so they can no longer
  // be replayed.
  redoStack.clear();
  _markWorkingIndexDirty();
  ++version;
}

bool EditSession::undo() {
  if (undoStack.empty()) return false;
  std::unique_ptr<EditCommand> command = std::move(undoStack.back());
  undoStack.pop_back();
  command->undo(*this);
  clearTransientCovers();
  redoStack.push_back(std::move(command));
  _markWorkingIndexDirty();
  // Undo raises the version too instead of winding it back, so an earlier number never returns for
  // a different state.
  ++version;
  return true;
}

bool EditSession::redo() {
  if (redoStack.empty()) return false;
  std::unique_ptr<EditCommand> command = std::move(redoStack.back());
  redoStack.pop_back();
  command->redo(*this);
  clearTransientCovers();
  undoStack.push_back(std::move(command));
  _markWorkingIndexDirty();
  ++version;
  return true;
}

QStringList EditSession::undoHistoryLabels() const {
  QStringList out;
  for (auto it = undoStack.rbegin(); it != undoStack.rend(); ++it) out << (*it)->label();
  return out;
}

QStringList EditSession::redoHistoryLabels() const {
  QStringList out;
  for (auto it = redoStack.rbegin(); it != redoStack.rend(); ++it) out << (*it)->label();
  return out;
}

// ---- queries

const EditSpatialIndex& EditSession::spatialIndex() {
  // Built once and kept across edits, because it describes the packed data, which the session
  // leaves untouched. Without a layer it is an index of empty data.
  if (!_spatialIndex) {
    _spatialIndex = std::make_unique<EditSpatialIndex>(layer && layer->data
                                                           ? EditSpatialIndex::build(*layer->data)
                                                           : EditSpatialIndex::build(LayerData()));
  }
  return *_spatialIndex;
}

// Must follow every change to the working list's order or source indices; both caches are then
// rebuilt together on the next read.
void EditSession::_markWorkingIndexDirty() {
  _sourceToWorkingCache.reset();
  _unindexedWorkingCache.clear();
}

void EditSession::buildSourceCaches() {
  if (_sourceToWorkingCache) return;
  const int count = layerFeatureCount();
  // Inverts the working list. With four packed features and working entries from sources 0, none
  // and 2, the map becomes 0, -1, 2, -1 and the unindexed list holds entry 1.
  std::vector<int> map(size_t(count), -1);
  QList<int> unindexed;
  for (int i = 0; i < working.length(); ++i) {
    const std::optional<int> src = working.sourceIndexAt(i);
    // A source index the packed data does not have is unknown to the grid: test it by geometry.
    if (src && inRange(*src, count))
      map[size_t(*src)] = i;
    else
      unindexed << i;
  }
  _sourceToWorkingCache = std::move(map);
  _unindexedWorkingCache = std::move(unindexed);
}

const std::vector<int>& EditSession::_sourceToWorking() {
  buildSourceCaches();
  return *_sourceToWorkingCache;
}

const QList<int>& EditSession::_unindexedWorking() {
  buildSourceCaches();
  return _unindexedWorkingCache;
}

QList<int> EditSession::workingCandidatesForBounds(double minX, double minY, double maxX,
                                                   double maxY) {
  const QSet<int> covered = coveredSourceIndices();
  const std::vector<int>& toWorking = _sourceToWorking();
  auto mapped = [&](int src) {
    return src >= 0 && size_t(src) < toWorking.size() ? toWorking[size_t(src)] : -1;
  };
  QList<int> out;
  // Covered features are left out of the grid query because the grid knows only their original
  // place, which may no longer be where they are.
  const QList<int> packed = spatialIndex().queryBounds(minX, minY, maxX, maxY,
                                                       [&](int i) { return covered.contains(i); });
  for (int src : packed)
    if (const int w = mapped(src); w >= 0) out << w;
  // A covered feature that still maps to a working entry is being dragged: test its geometry.
  for (int src : covered) {
    const int w = mapped(src);
    if (w >= 0 && _editableIntersects(working[w], minX, minY, maxX, maxY)) out << w;
  }
  // New features have no place in the grid, so each is tested by its own points.
  for (int w : _unindexedWorking()) {
    const EditableFeature* f = working.peek(w);
    if (f && _editableIntersects(*f, minX, minY, maxX, maxY)) out << w;
  }
  // The three passes append in their own orders; sorting gives the promised ascending order and
  // brings repeats together for removal.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Gathers changed features first, then covered ones, the primary and the selected; the first
// appearance fixes the position. With 4 changed and primary, 2 and 4 selected and no covers, the
// result is 4, 2.
QList<int> EditSession::overlayFeatureIndices() {
  QList<int> out;
  QSet<int> seen;
  const int n = working.length();
  for (int i : working.deltaIndices()) appendOnce(out, seen, i);
  // Without covers the source mapping is not needed, which avoids walking the whole working list
  // to build it.
  if (!permanentCovers.empty() || !transientCovers.empty()) {
    const std::vector<int>& toWorking = _sourceToWorking();
    auto add = [&](int src) {
      // A covered source may have no working entry left, for instance once it is deleted; its -1
      // then fails the range check below.
      if (src < 0 || size_t(src) >= toWorking.size()) return;
      const int w = toWorking[size_t(src)];
      if (inRange(w, n)) appendOnce(out, seen, w);
    };
    for (int src : permanentCovers) add(src);
    for (int src : transientCovers)
      if (!permanentCovers.count(src)) add(src);
  }
  if (primary && inRange(*primary, n)) appendOnce(out, seen, *primary);
  for (int i : selected)
    if (inRange(i, n)) appendOnce(out, seen, i);
  return out;
}

QList<EditableFeature> copyLayerFeaturesForEdit(const QList<int>& packedIndices,
                                                const MapLayer& layer,
                                                const QString& layerGeometryType) {
  QList<EditableFeature> out;
  if (!layer.data) return out;
  const LayerData& data = *layer.data;
  QList<int> indices;
  for (int i : packedIndices)
    if (inRange(i, data.featureCount)) indices << i;
  // Sorting before unique is required, as unique removes only neighbouring repeats: 7, 2, 7
  // becomes 2, 7.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  for (int i : indices) {
    // Packed attributes first, else the ones loaded on demand, else none.
    EditableFeature f = unpackFeature(data, i, data.attrsAt(i), &data.srcXY);
    // A copy is a feature of its own, so it must not point back to the packed one it was taken
    // from.
    f.srcIndex.reset();
    f.styleSrcIndex.reset();
    if (editableFeatureMatchesBaseGeometry(f, layerGeometryType)) out << std::move(f);
  }
  return out;
}

// A type that matches none of the three tests, such as an empty one from a session without a
// layer, gets the general word.
QString editFeatureUnit(const EditSession& session) {
  if (session.isPoint()) return QStringLiteral("点");
  if (session.isLine()) return QStringLiteral("线");
  if (session.isPolygon()) return QStringLiteral("面");
  return QStringLiteral("要素");
}

}  // namespace terrakit
