// Edit gestures on the map: dragging features and vertices, the box selections and deleting
// the selection (part of MapEditPart).
#include <QGuiApplication>
#include <QRectF>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "features/editing/edit_commands.h"
#include "features/editing/edit_gestures.h"
#include "features/editing/edit_session.h"
#include "features/editing/edit_spatial_index.h"
#include "features/editing/shared_vertex_editing.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_topology.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"

namespace terrakit {

namespace {

// Grabbing a vertex, and deleting the vertex under a right click.
constexpr double kGrabPixels = 12;
// A box narrower or lower than this selects nothing.
constexpr double kMinBoxPixels = 3;
// A vertex box also takes vertices this close outside its edges.
constexpr double kVertexBoxMarginPixels = 2;

// One screen pixel in map units: how close shared vertices lie.
double pixelTolerance(double scale) { return scale > 0 ? 1 / scale : 1e-7; }

bool shiftHeld(const MapViewState& map) {
  return map.keyboardModifiers().testFlag(Qt::ShiftModifier);
}

// Each index is checked before it is used to reach the next level, so a reference to a feature,
// ring or vertex that no longer exists gives false instead of an out-of-range read. The drag code
// needs this because it holds references from one pointer event to the next.
bool validVertex(EditSession& s, const EditVertexRef& r) {
  if (r.feat < 0 || r.feat >= s.working.length()) return false;
  const EditableFeature& f = s.working[r.feat];
  return r.ring >= 0 && r.ring < f.rings.size() && r.vertex >= 0 &&
         r.vertex < f.rings[r.ring].size();
}

// Does no range check of its own: the caller must pass a reference that is valid for the current
// working features.
QPointF pointAt(EditSession& s, const EditVertexRef& r) {
  return s.working[r.feat].rings[r.ring][r.vertex].toPointF();
}

// The other end of a closed polygon ring when `vertex` is its first or its closing point.
std::optional<int> closingTwin(const EditableFeature& f, int ring, int vertex) {
  if (!f.isPolygon() || ring < 0 || ring >= f.rings.size()) return std::nullopt;
  const EditRing& r = f.rings[ring];
  const int n = int(r.size());
  if (n < 2 || !(r.first() == r.last())) return std::nullopt;
  // In a closed ring A B C D A, n is 5: vertex 0 gives 4, vertex 4 gives 0 and vertex 2 gives
  // nothing. The closed test compares the points as they are now, so the twin has to be looked up
  // before either end is moved.
  if (vertex == 0) return n - 1;
  if (vertex == n - 1) return 0;
  return std::nullopt;
}

// The screen rectangle a finished box drag selects with; none when no box was dragged or it is
// too thin to mean anything.
std::optional<QRectF> finishedBoxRect(const EditBoxState& box) {
  if (!box.active || !box.start || !box.current) return std::nullopt;
  // Normalizing lets the box be dragged in any direction, since a drag up or to the left would
  // otherwise have a negative size. Both sides must reach the minimum, so a box of 200 by 2 pixels
  // is rejected.
  const QRectF r = QRectF(*box.start, *box.current).normalized();
  if (r.width() < kMinBoxPixels || r.height() < kMinBoxPixels) return std::nullopt;
  return r;
}

}  // namespace

// ---- Drags ---------------------------------------------------------------------------------

bool MapEditPart::_tryBeginEditDrag(QPointF screen) {
  // A true result means a drag has started and _editDrag holds its start state. Move mode drags a
  // whole feature. Vertex mode tries a vertex first and then a segment, where it inserts a vertex
  // to drag.
  if (!_editSession || _editBusy) return false;
  EditSession& s = *_editSession;
  const QPointF p = _map.camera().screenToMercator(screen);
  const double scale = _map.camera().scale();
  const double tol = pixelTolerance(scale);

  if (s.mode == EditMode::move) {
    const std::optional<int> f = _pickWorkingFeature(p);
    if (!f) return false;
    _map.setState([&] {
      s.primary = *f;
      _editDrag = {};
      _editDrag.dragging = true;
      // This copy is the fixed reference for the whole drag: _updateEditDrag places the feature
      // relative to it, _endEditDrag compares with it and _cancelEditDrag puts it back. It must be
      // taken before the first move.
      _editDrag.beforeCopy = s.working[*f].clone();
      _editDrag.startPointer = p;
      _editDrag.lastPointer = p;
      s.coverWorkingFeaturesTransient({*f});
      _map.layers().markChanged(LayerChange::editSession);
    });
    _map.render()._scheduleGpu();
    return true;
  }
  if (s.mode != EditMode::vertex) return false;

  // The drag is built in a local and reaches _editDrag only at the end, so the early returns below
  // leave no half-filled drag state behind.
  EditDragState drag;
  std::optional<int> q;
  if (s.primary && *s.primary >= 0 && *s.primary < s.working.length()) q = s.primary;
  std::optional<RingVertexHit> v;
  const auto vertexOf = [&](int f) {
    return nearestVertexInRings(s.working[f].rings, p, scale, kGrabPixels);
  };

  // A vertex of the selection's features under the pointer comes first.
  if (!s.vertexSelection.isEmpty()) {
    // Features are tried in the order primary, selected, then owners of selected vertices, each
    // once. The first with a vertex in grab range wins, even if a later feature has a nearer one.
    QList<int> order;
    const auto add = [&](int f) {
      if (!order.contains(f)) order << f;
    };
    if (s.primary) add(*s.primary);
    for (int f : std::as_const(s.selected)) add(f);
    for (const EditVertexRef& r : std::as_const(s.vertexSelection)) add(r.feat);
    for (int f : std::as_const(order)) {
      if (f < 0 || f >= s.working.length()) continue;
      if (const std::optional<RingVertexHit> hit = vertexOf(f)) {
        q = f;
        v = hit;
        break;
      }
    }
  }
  // Reached without a feature only when there is no usable primary and the selection gave no hit.
  // A valid primary is kept without picking, so the gesture stays with it even when the pointer is
  // over another feature.
  if (!q) {
    q = _pickWorkingFeature(p);
    if (!q) return false;
    // The picked feature stays primary even when no drag starts from it.
    _map.setState([&] { s.primary = q; });
  }
  if (!v) v = vertexOf(*q);

  QList<int> cover;
  if (!v) {
    // A segment grabbed: a new vertex goes in there and is dragged.
    if (_map._multiSelectModifier() || _editMultiSelect) return false;
    // The new vertex goes in at segment + 1, between the two ends of the segment. If segment 2 is
    // hit, the points from index 3 on shift up by one and the new point becomes vertex 3.
    const std::optional<RingSegmentHit> seg = nearestSegmentInRings(s.working[*q].rings, p, scale);
    if (!seg) return false;
    if (_topologyLinking) {
      const TopologyVertexInsertResult inserted =
          insertTopologyVertexOnSegment(s, *q, seg->point, seg->ring, seg->segment, tol);
      if (inserted.isEmpty()) return false;
      // The insert has already changed the working features, so the shapes to restore on cancel
      // come from its result, which may span several features.
      cover = inserted.before.keys();
      drag.beforeCopy =
          inserted.before.contains(*q) ? inserted.before.value(*q) : s.working[*q].clone();
      drag.dragRing = seg->ring;
      drag.dragVertex = seg->segment + 1;
      // The insert reports where its vertices ended up. The first one in the picked feature and
      // ring replaces the assumed segment + 1, so the drag holds the vertex that was really added.
      for (const EditVertexRef& r : inserted.vertices) {
        if (r.feat == *q && r.ring == seg->ring) {
          drag.dragVertex = r.vertex;
          break;
        }
      }
      // With two or more inserted vertices they become targets and follow the pointer together.
      // batchOrigins stays unset, which makes _updateEditDrag put them all on one point. A single
      // vertex is dragged through dragRing and dragVertex instead.
      if (inserted.vertices.size() >= 2) {
        drag.targets = inserted.vertices;
        drag.beforeCopies = inserted.before;
      }
    } else {
      // Copied before the insert, so cancelling also removes the new vertex. It also means that
      // releasing without any movement still counts as a change, because the ring has one point
      // more than the copy.
      drag.beforeCopy = s.working[*q].clone();
      s.working[*q].rings[seg->ring].insert(seg->segment + 1, EditPoint(seg->point));
      drag.dragRing = seg->ring;
      drag.dragVertex = seg->segment + 1;
    }
  } else {
    drag.dragRing = v->ring;
    drag.dragVertex = v->vertex;
    const EditVertexRef grabbed{*q, v->ring, v->vertex};
    // A batch move needs several selected vertices with the grabbed one among them. Grabbing an
    // unselected vertex takes the other branch and leaves the rest of the selection where it is.
    if (s.vertexSelection.size() > 1 && s.vertexSelection.contains(grabbed)) {
      // The whole selection moves by the pointer's offset from the grabbed vertex.
      QList<EditVertexRef> targets =
          collectVertexDragTargets(s, _topologyLinking, s.vertexSelection, tol);
      // A closed polygon ring's first point and its closing copy move as one point.
      std::set<std::tuple<int, int, int>> have;
      for (const EditVertexRef& t : std::as_const(targets)) have.insert({t.feat, t.ring, t.vertex});
      // The count is fixed before the loop, so the twins appended below are not visited
      // themselves. The target is copied rather than referenced because appending can reallocate
      // the list. The set keeps a ring end from being listed twice when both ends are already
      // targets.
      for (qsizetype k = 0, n = targets.size(); k < n; ++k) {
        const EditVertexRef t = targets[k];
        if (const std::optional<int> twin = closingTwin(s.working[t.feat], t.ring, t.vertex)) {
          if (have.insert({t.feat, t.ring, *twin}).second)
            targets << EditVertexRef{t.feat, t.ring, *twin};
        }
      }
      QMap<int, EditableFeature> before;
      QList<QPointF> origins;
      // The origins are stored in the same order as the targets, because _updateEditDrag pairs
      // them by position. Each feature is cloned once, however many of its vertices move.
      for (const EditVertexRef& t : targets) {
        if (!before.contains(t.feat)) before.insert(t.feat, s.working[t.feat].clone());
        origins << pointAt(s, t);
      }
      drag.targets = targets;
      drag.batchOrigins = origins;
      // The anchor is the grabbed vertex's own position and not the pointer's, so the grabbed
      // vertex lands exactly on the snapped point however far off its centre it was grabbed.
      drag.anchor = pointAt(s, grabbed);
      drag.beforeCopy = before.contains(*q) ? before.value(*q) : s.working[*q].clone();
      drag.beforeCopies = before;
      cover = before.keys();
    } else {
      drag.beforeCopy = s.working[*q].clone();
      if (_topologyLinking) {
        const QList<EditVertexRef> shared = _findCoincidentVertices(pointAt(s, grabbed));
        // Fewer than two matches means nothing is shared at this point. The targets then stay
        // unset and the drag uses the single-vertex path, which takes care of the ring's closing
        // copy itself.
        if (shared.size() >= 2) {
          QMap<int, EditableFeature> before;
          for (const EditVertexRef& t : shared)
            if (!before.contains(t.feat)) before.insert(t.feat, s.working[t.feat].clone());
          drag.targets = shared;
          drag.beforeCopies = before;
          cover = before.keys();
        }
      }
    }
  }
  // Paths that did not collect a set of features cover just the one being dragged.
  if (cover.isEmpty()) cover = {*q};
  drag.dragging = true;
  _map.setState([&] {
    s.coverWorkingFeaturesTransient(cover);
    _map.layers().markChanged(LayerChange::editSession);
    // The single-vertex path in _updateEditDrag, and the end and cancel steps, find the dragged
    // feature through primary, so it must name the grabbed feature. The ring and vertex are read
    // from the local drag before it is moved from.
    s.primary = q;
    if (!s.selected.contains(*q)) s.selected << *q;
    s.selectedRing = drag.dragRing;
    s.selectedVertex = drag.dragVertex;
    _editDrag = std::move(drag);
  });
  _map.render()._scheduleGpu();
  return true;
}

// Writes the new positions straight into the working features and records nothing. The command is
// made once, in _endEditDrag, from the start copies and the final shapes.
void MapEditPart::_updateEditDrag(QPointF screen) {
  if (!_editSession || _editBusy || !_editDrag.dragging) return;
  EditSession& s = *_editSession;
  if (!s.primary || *s.primary < 0 || *s.primary >= s.working.length()) return;
  const QPointF p = _map.camera().screenToMercator(screen);
  EditDragState& d = _editDrag;

  if (s.mode == EditMode::move) {
    // The pointer is not snapped. The feature is placed at its start shape plus the pointer's
    // whole offset, so a drag back to its start lands exactly where it began.
    d.lastPointer = p;
    if (!d.beforeCopy || !d.startPointer) return;
    const QPointF offset = p - *d.startPointer;
    _map.setState([&] {
      ++_editLiveRevision;
      EditableFeature& f = s.working[*s.primary];
      const QList<EditRing>& from = d.beforeCopy->rings;
      for (qsizetype r = 0; r < f.rings.size() && r < from.size(); ++r)
        for (qsizetype v = 0; v < f.rings[r].size() && v < from[r].size(); ++v)
          f.rings[r][v].moveTo(from[r][v].toPointF() + offset);
    });
    return;
  }
  const QPointF q = _applySnap(p);
  _map.setState([&] {
    ++_editLiveRevision;
    // The order of the cases matters, because a batch or shared drag also has dragRing and
    // dragVertex set. In a batch, with the anchor at (10, 10) and the snapped pointer at (13, 11),
    // the offset is (3, 1), and a vertex that began at (20, 5) goes to (23, 6). Starting from
    // stored origins keeps offsets from adding up across events.
    if (d.targets && d.batchOrigins && d.anchor) {
      const QPointF offset = q - *d.anchor;
      for (qsizetype k = 0; k < d.targets->size() && k < d.batchOrigins->size(); ++k) {
        const EditVertexRef& t = (*d.targets)[k];
        if (validVertex(s, t))
          s.working[t.feat].rings[t.ring][t.vertex].moveTo((*d.batchOrigins)[k] + offset);
      }
    } else if (d.targets) {
      // Shared vertices all go to the same point, which also closes any gap of up to the tolerance
      // that lay between them.
      for (const EditVertexRef& t : std::as_const(*d.targets))
        if (validVertex(s, t)) s.working[t.feat].rings[t.ring][t.vertex].moveTo(q);
    } else if (d.dragRing && d.dragVertex) {
      const EditVertexRef t{*s.primary, *d.dragRing, *d.dragVertex};
      // This return leaves only the lambda, so the state update around it still completes.
      if (!validVertex(s, t)) return;
      EditableFeature& f = s.working[t.feat];
      // The first point of a closed polygon ring and its closing copy stay one point.
      const std::optional<int> twin = closingTwin(f, t.ring, t.vertex);
      // The twin is looked up above, before this move. Once one end has moved, the ring no longer
      // tests as closed and the other end would stay behind.
      f.rings[t.ring][t.vertex].moveTo(q);
      if (twin) f.rings[t.ring][*twin].moveTo(q);
    }
  });
}

// Turns the finished drag into one command, or cancels it if nothing changed. Drags with targets
// and start copies are compared feature by feature, and the others through primary and its single
// copy.
void MapEditPart::_endEditDrag() {
  if (!_editDrag.dragging) return;
  if (!_editSession || _editBusy) {
    // Nothing can be recorded now: the features go back to how they were.
    _cancelEditDrag();
    return;
  }
  EditSession& s = *_editSession;
  const EditDragState& d = _editDrag;
  std::unique_ptr<EditCommand> command;
  if (!d.targets || !d.beforeCopies) {
    const bool valid =
        d.beforeCopy && s.primary && *s.primary >= 0 && *s.primary < s.working.length();
    if (valid && s.working[*s.primary].rings != d.beforeCopy->rings) {
      command = std::make_unique<GeometryEditCmd>(
          *s.primary, *d.beforeCopy, s.working[*s.primary].clone(),
          s.mode == EditMode::move ? QStringLiteral("移动要素") : QStringLiteral("编辑顶点"));
    }
  } else {
    QMap<int, EditableFeature> after;
    bool changed = false;
    // One changed feature is enough to record the whole set, so the before and after maps cover
    // the same features, apart from indexes that are no longer in range.
    for (auto it = d.beforeCopies->cbegin(); it != d.beforeCopies->cend(); ++it) {
      if (it.key() < 0 || it.key() >= s.working.length()) continue;
      after.insert(it.key(), s.working[it.key()].clone());
      changed = changed || after[it.key()].rings != it.value().rings;
    }
    if (changed) {
      // Without batchOrigins this was a drag of vertices sharing one point. For a batch, the label
      // follows the linking setting at release, not the one in force when the drag began.
      const QString label = !d.batchOrigins    ? QStringLiteral("拓扑移点")
                            : _topologyLinking ? QStringLiteral("拓扑批量移动顶点")
                                               : QStringLiteral("批量移动顶点");
      command = std::make_unique<MultiGeometryEditCmd>(*d.beforeCopies, after, label);
    }
  }
  if (!command) {
    // Unchanged: the exact start copies go back, so no vertex loses its source coordinates.
    _cancelEditDrag();
    return;
  }
  // The command has to be built before this block, since its copies are read through d, which
  // refers to the _editDrag that is reset here.
  _map.setState([&] {
    s.apply(std::move(command));
    s.clearTransientCovers();
    _editDrag = {};
    _map.render()._hoverSnap.reset();
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

// Puts the start shapes back without recording a command, and does so even while the editor is
// busy, because _endEditDrag relies on it then. Without a session there is nothing to restore and
// only the drag state is cleared.
void MapEditPart::_cancelEditDrag() {
  if (!_editDrag.dragging) return;
  if (EditSession* s = _editSession.get()) {
    const EditDragState& d = _editDrag;
    const auto restore = [s](int i, const EditableFeature& before) {
      if (i >= 0 && i < s->working.length()) _replaceGeometry(s->working[i], before);
    };
    if (d.beforeCopies) {
      for (auto it = d.beforeCopies->cbegin(); it != d.beforeCopies->cend(); ++it)
        restore(it.key(), it.value());
    }
    // The primary's own copy is used only when the map of copies does not already hold that
    // feature, so no feature is restored twice. Move drags and single-vertex drags have no such
    // map and depend on this line.
    if (d.beforeCopy && s->primary && !(d.beforeCopies && d.beforeCopies->contains(*s->primary)))
      restore(*s->primary, *d.beforeCopy);
    s->clearTransientCovers();
  }
  _map.setState([&] {
    ++_editLiveRevision;
    _editDrag = {};
    _map.render()._hoverSnap.reset();
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

// Gives the dragged features, keyed by working index, as shapes without the vertices being
// dragged, so that those points need not count as snap targets for themselves. The result is empty
// outside a vertex drag.
QHash<int, EditableFeature> MapEditPart::_dragSnapShapes() {
  QHash<int, EditableFeature> out;
  EditSession* s = _editSession.get();
  if (!s || !_editDrag.dragging || s->mode != EditMode::vertex) return out;
  // Feature → its dragged (ring, vertex) pairs.
  QMap<int, QList<QPair<int, int>>> dragged;
  if (_editDrag.targets) {
    for (const EditVertexRef& t : std::as_const(*_editDrag.targets))
      dragged[t.feat] << qMakePair(t.ring, t.vertex);
  } else if (s->primary && _editDrag.dragRing && _editDrag.dragVertex) {
    const EditVertexRef t{*s->primary, *_editDrag.dragRing, *_editDrag.dragVertex};
    if (validVertex(*s, t)) {
      dragged[t.feat] << qMakePair(t.ring, t.vertex);
      // The closing copy is left out too, because _updateEditDrag moves it together with the
      // dragged end.
      if (const auto twin = closingTwin(s->working[t.feat], t.ring, t.vertex))
        dragged[t.feat] << qMakePair(t.ring, *twin);
    }
  }
  for (auto it = dragged.cbegin(); it != dragged.cend(); ++it)
    if (it.key() >= 0 && it.key() < s->working.length())
      out.insert(it.key(), _withoutDraggedVertices(s->working[it.key()], it.value()));
  return out;
}

QList<EditVertexRef> MapEditPart::_findCoincidentVertices(QPointF p) {
  if (!_editSession) return {};
  // The tolerance is one screen pixel and so depends on the zoom: at a scale of 0.5 it is 2 map
  // units, at a scale of 4 it is 0.25. Points that count as shared when zoomed out may be separate
  // when zoomed in.
  return findCoincidentVertices(*_editSession, p, pixelTolerance(_map.camera().scale()));
}

// ---- Box selections ------------------------------------------------------------------------

bool MapEditPart::_shouldBeginFeatureBoxSelect() const {
  return _editSession && !_editBusy && shiftHeld(_map) &&
         (_editSession->mode == EditMode::select || _editSession->mode == EditMode::move);
}

// This test and its two neighbours exclude each other by session and mode, so at most one kind of
// box can start at a time.
bool MapEditPart::_shouldBeginVertexBoxSelect() const {
  return _editSession && !_editBusy && _editSession->mode == EditMode::vertex &&
         (shiftHeld(_map) || _editMultiSelect);
}

bool MapEditPart::_shouldBeginViewFeatureBoxSelect() const {
  return !_editSession && _map._multiSelectModifier() && _activePolygonLayerForViewBoxSelect();
}

// Both corners start at the pointer, so a click without movement gives a box of zero size, which
// finishedBoxRect rejects. Corners are kept in screen pixels and converted to map units only on
// finishing. The same box state serves editing and plain viewing.
void MapEditPart::_beginFeatureBoxSelect(QPointF screen) {
  _map.setState([&] { _featureBox = {true, screen, screen}; });
}

void MapEditPart::_beginVertexBoxSelect(QPointF screen) {
  _map.setState([&] { _vertexBox = {true, screen, screen}; });
}

void MapEditPart::_updateFeatureBoxSelect(QPointF screen) {
  if (_featureBox.active) _map.setState([&] { _featureBox.current = screen; });
}

void MapEditPart::_updateVertexBoxSelect(QPointF screen) {
  if (_vertexBox.active) _map.setState([&] { _vertexBox.current = screen; });
}

void MapEditPart::_clearFeatureBoxSelectState() {
  _map.setState([this] { _featureBox = {}; });
}

void MapEditPart::_clearVertexBoxSelectState() {
  _map.setState([this] { _vertexBox = {}; });
}

void MapEditPart::_finishFeatureBoxSelect() {
  EditSession* s = _editSession.get();
  const std::optional<QRectF> box = finishedBoxRect(_featureBox);
  // A box that is too small only disappears and the selection stays. A proper box always sets the
  // selection, and primary becomes empty if nothing was chosen.
  if (!s || !box) {
    _clearFeatureBoxSelectState();
    return;
  }
  const QRectF rect = *box;
  const std::array<double, 4> b = _screenRectToMercatorBounds(rect);
  const QList<int> hits = s->workingCandidatesForBounds(b[0], b[1], b[2], b[3]);
  const QList<int> chosen = featureBoxSelection(hits, s->selected, s->working.length());
  _map.setState([&] {
    s->selected = chosen;
    s->primary = chosen.isEmpty() ? std::nullopt : std::optional<int>(chosen.last());
    // Vertices come before features in _editDeleteAction, so a leftover vertex selection would
    // make a delete act on those vertices instead of the features just boxed.
    s->clearVertexSelection();
    _featureBox = {};
  });
}

void MapEditPart::_finishViewFeatureBoxSelect() {
  // The layer is looked up again because the active layer or its visibility may have changed since
  // the box was started.
  const std::shared_ptr<MapLayer> layer = _activePolygonLayerForViewBoxSelect();
  const std::optional<QRectF> box = finishedBoxRect(_featureBox);
  if (!layer || !box) {
    _clearFeatureBoxSelectState();
    return;
  }
  const QRectF rect = *box;
  const QList<int> hits =
      _featureIndicesIntersectingBounds(*layer, _screenRectToMercatorBounds(rect));
  const QList<int> chosen =
      featureBoxSelection(hits, _map.selection().idsOn(*layer), layer->data->featureCount);
  _map.setState([&] {
    _featureBox = {};
    // Unlike the box in an edit session, an empty choice leaves the current selection alone and
    // only removes the box.
    if (chosen.isEmpty()) return;
    _map.selection().selectFeatures(layer, chosen);
    _map.layers().selectOnly(layer->id);
  });
  if (!chosen.isEmpty()) _map.render()._pushStats();
}

void MapEditPart::_finishVertexBoxSelect() {
  EditSession* s = _editSession.get();
  const std::optional<QRectF> box = finishedBoxRect(_vertexBox);
  if (!s || !box) {
    _clearVertexBoxSelectState();
    return;
  }
  const QRectF rect = *box;
  const std::array<double, 4> b = _screenRectToMercatorBounds(rect);
  const QList<int> features =
      vertexBoxFeatureScope(s->workingCandidatesForBounds(b[0], b[1], b[2], b[3]), s->selected);
  const double m = kVertexBoxMarginPixels;
  // The margin is in pixels, so vertices are tested on screen and not in map units. A box from x =
  // 100 to 140 takes vertices from 98 up to, but not including, 142.
  const QRectF hitRect = rect.adjusted(-m, -m, m, m);
  // Only ever adds: vertices already selected stay, new ones follow in feature, ring and
  // vertex order, and the last one added leads.
  QSet<QPair<int, QPair<int, int>>> have;
  for (const EditVertexRef& r : std::as_const(s->vertexSelection))
    have.insert({r.feat, {r.ring, r.vertex}});
  QList<EditVertexRef> added;
  for (int f : features) {
    const EditableFeature& feature = s->working[f];
    for (int r = 0; r < int(feature.rings.size()); ++r) {
      const EditRing& ring = feature.rings[r];
      for (int v = 0; v < int(ring.size()); ++v) {
        const QPointF sp = _map.camera().mercatorToScreen(ring[v].toPointF());
        if (sp.x() < hitRect.left() || sp.x() >= hitRect.right() || sp.y() < hitRect.top() ||
            sp.y() >= hitRect.bottom())
          continue;
        if (have.contains({f, {r, v}})) continue;
        have.insert({f, {r, v}});
        added << EditVertexRef{f, r, v};
      }
    }
  }
  _map.setState([&] {
    _vertexBox = {};
    // When nothing new was added, the selection stays as it was. Past this point vertexSelection
    // cannot be empty, which the call to last() below depends on.
    if (added.isEmpty()) return;
    s->vertexSelection << added;
    // The selected features are rebuilt from the vertices in order of first appearance: vertices
    // in features 4, 4, 2, 4 give 4, 2. Features without a selected vertex drop out.
    s->selected.clear();
    QSet<int> seen;
    for (const EditVertexRef& r : std::as_const(s->vertexSelection)) {
      if (!seen.contains(r.feat)) {
        seen.insert(r.feat);
        s->selected << r.feat;
      }
    }
    const EditVertexRef& last = s->vertexSelection.last();
    s->primary = last.feat;
    s->selectedRing = last.ring;
    s->selectedVertex = last.vertex;
  });
}

// Takes all four corners, so the result holds whichever way the screen axes run in map units.
// Corners at (0, 10), (4, 10), (4, 2) and (0, 2) give {0, 2, 4, 10}, that is least x, least y,
// greatest x, greatest y.
std::array<double, 4> MapEditPart::_screenRectToMercatorBounds(const QRectF& rect) const {
  const QPointF corners[] = {rect.topLeft(), rect.topRight(), rect.bottomRight(),
                             rect.bottomLeft()};
  std::array<double, 4> b{};
  bool first = true;
  for (const QPointF& c : corners) {
    const QPointF m = _map.camera().screenToMercator(c);
    if (first) {
      // The first corner seeds the bounds. Starting from zeros would stretch every box to include
      // the map origin.
      b = {m.x(), m.y(), m.x(), m.y()};
      first = false;
      continue;
    }
    b = {std::min(b[0], m.x()), std::min(b[1], m.y()), std::max(b[2], m.x()),
         std::max(b[3], m.y())};
  }
  return b;
}

std::shared_ptr<MapLayer> MapEditPart::_activePolygonLayerForViewBoxSelect() const {
  const LRefPtr& ref = _map.layers().active();
  if (!ref || !ref->isVector() || !ref->visible()) return nullptr;
  const std::shared_ptr<MapLayer>& layer = ref->layer();
  // A returned layer has polygon data, so callers may read layer->data without testing it.
  return layer && layer->data && layer->data->isPolygon() ? layer : nullptr;
}

QList<int> MapEditPart::_featureIndicesIntersectingBounds(const MapLayer& layer,
                                                          const std::array<double, 4>& box) {
  if (!layer.data) return {};
  const std::shared_ptr<const EditSpatialIndex> index = _snapIndexCache.indexFor(layer.data);
  return index ? index->queryBounds(box[0], box[1], box[2], box[3]) : QList<int>{};
}

// ---- Deletion ------------------------------------------------------------------------------

EditDeleteAction MapEditPart::_editDeleteAction() const {
  if (!_editSession) return EditDeleteAction::none;
  const EditSession& s = *_editSession;
  // Vertices take precedence over features. Starting a vertex drag sets selectedRing and
  // selectedVertex, so a delete right after it removes that vertex and not the whole feature.
  if (!s.vertexSelection.isEmpty() || (s.selectedRing && s.selectedVertex))
    return EditDeleteAction::deleteVertices;
  if (s.primary || !s.selected.isEmpty()) return EditDeleteAction::deleteFeature;
  return EditDeleteAction::none;
}

// True means the request was dealt with, even if that was only a message about being busy or
// having nothing selected. False is returned only when there is no edit session.
bool MapEditPart::_deleteSelectedEditTarget() {
  if (!_editSession) return false;
  if (_editBusy || _map.topologyView().topologyBusy()) {
    _map.messages().toast(QStringLiteral("正在处理编辑，请稍候"));
    return true;
  }
  switch (_editDeleteAction()) {
    case EditDeleteAction::none:
      _map.messages().toast(QStringLiteral("请先选中要删除的要素或顶点"));
      break;
    case EditDeleteAction::deleteVertices:
      _deleteSelectedVertex();
      break;
    case EditDeleteAction::deleteFeature:
      _deleteSelectedFeatures();
      break;
  }
  return true;
}

void MapEditPart::_deleteSelectedFeatures() {
  if (!_editSession) return;
  EditSession& s = *_editSession;
  QList<int> targets;
  const auto add = [&](int i) {
    if (i >= 0 && i < s.working.length() && !targets.contains(i)) targets << i;
  };
  for (int i : std::as_const(s.selected)) add(i);
  if (s.primary) add(*s.primary);
  if (targets.isEmpty()) {
    _map.messages().toast(QStringLiteral("请先选中要删除的要素"));
    return;
  }
  QMap<int, QList<EditableFeature>> gone;
  // An empty replacement list means the feature is replaced by nothing. All targets go into one
  // command, keyed by their index before the deletion.
  for (int i : std::as_const(targets)) gone.insert(i, {});
  const QString label =
      targets.size() == 1 ? QStringLiteral("删除要素") : QStringLiteral("删除多个要素");
  _map.setState([&] {
    s.apply(std::make_unique<ReplaceFeaturesCmd>(gone, label));
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

void MapEditPart::_deleteSelectedVertex() {
  if (!_editSession || !_editSession->primary) return;
  const EditSession& s = *_editSession;
  // The vertex selection wins over the single selected vertex, which is used only when that list
  // is empty and always belongs to the primary feature.
  if (s.vertexSelection.isEmpty()) {
    if (s.selectedRing && s.selectedVertex) _deleteVertexAt(*s.selectedRing, *s.selectedVertex);
    return;
  }
  _deleteVertices(s.vertexSelection);
}

void MapEditPart::_deleteVertexAt(int ring, int vertex) {
  if (!_editSession || !_editSession->primary) return;
  _deleteVertices({EditVertexRef{*_editSession->primary, ring, vertex}});
}

void MapEditPart::_deleteVertices(const QList<EditVertexRef>& refs) {
  if (!_editSession || refs.isEmpty()) return;
  EditSession& s = *_editSession;
  QList<TopologyVertexDeleteRequest> requests;
  for (const EditVertexRef& r : refs)
    requests << TopologyVertexDeleteRequest{r.feat, r.ring, r.vertex};
  // This already removes the vertices from the working features and returns the earlier shapes of
  // those it touched. An empty result means nothing was removed, so there is no command to record.
  const TopologyVertexDeleteResult result = deleteTopologyVerticesAt(
      s, _topologyLinking, requests, pixelTolerance(_map.camera().scale()));
  if (result.isEmpty()) {
    _map.messages().warning(QStringLiteral("顶点过少，无法删除"));
    return;
  }
  QMap<int, EditableFeature> after;
  // Cloned after the removal, so these are the shortened shapes that pair with result.before.
  for (auto it = result.before.cbegin(); it != result.before.cend(); ++it)
    after.insert(it.key(), s.working[it.key()].clone());
  const QString label =
      result.before.size() == 1 ? QStringLiteral("删除顶点") : QStringLiteral("拓扑删点");
  _map.setState([&] {
    s.apply(std::make_unique<MultiGeometryEditCmd>(result.before, after, label));
    // The selected indexes refer to the rings as they were before the deletion and could now point
    // at other vertices or past the end.
    s.clearVertexSelection();
    _map.layers().markChanged(LayerChange::editSession);
  });
  _map.render()._scheduleGpu();
}

// Removes the one vertex of the primary feature within grab range of the pointer, whatever
// vertices are selected. If none is near enough, nothing happens and no message is shown.
void MapEditPart::_onEditDeleteVertex(QPointF screen) {
  if (!_editSession || !_editSession->primary) return;
  if (_editBusy) {
    _busyRefusal();
    return;
  }
  EditSession& s = *_editSession;
  const int f = *s.primary;
  if (f < 0 || f >= s.working.length()) return;
  const std::optional<RingVertexHit> v =
      nearestVertexInRings(s.working[f].rings, _map.camera().screenToMercator(screen),
                           _map.camera().scale(), kGrabPixels);
  if (v) _deleteVertexAt(v->ring, v->vertex);
}

}  // namespace terrakit
