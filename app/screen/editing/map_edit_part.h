#pragma once
// Feature editing on the map: entering, applying, discarding, undoing and redoing the edit
// session of one vector layer, the busy guard of its asynchronous operations, the tool (mode)
// switch and the summary the edit card and the attribute table show.
//
// At most one session is open. While applying, or while a geometry operation of the session
// runs, the busy flag is set and every other change to the session is refused with a toast
// rather than queued.
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "features/editing/buffer_assist.h"
#include "features/editing/edit_gestures.h"
#include "features/editing/edit_mode_groups.h"
#include "features/editing/editable_feature.h"
#include "features/editing/merge_features.h"
#include "features/editing/snapping.h"
#include "features/map/map_editing.h"

class QWidget;

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;
struct EditSession;
struct EditWorkbenchSummary;
enum class EditMode;
enum class EditExitChoiceKind;
enum class EditHistoryChoice;
struct EditHistoryView;
using EditHistoryStep = std::function<EditHistoryView(EditHistoryChoice)>;
enum class EditAssistSetting;
struct EditToolbarInputs;
struct EditToolDescriptor;
class EditToolbar;
struct HolePartManagerResult;
struct HolePartManagerView;
class EditAttrPanel;
class EditTool;

class MapEditPart : public MapEditing {
public:
  explicit MapEditPart(MapViewState& map);
  ~MapEditPart();
  MapEditPart(const MapEditPart&) = delete;
  MapEditPart& operator=(const MapEditPart&) = delete;

  MapViewState& map() const { return _map; }
  bool hasSession() const { return _editSession != nullptr; }
  EditSession* openSession() const override { return _editSession.get(); }
  // Delete key: false without a session; otherwise true after deleting the selection or
  // explaining that nothing is selected.
  bool _deleteSelectedEditTarget();

  // ---- Lifecycle -------------------------------------------------------------------------
  // Opens an edit session on the layer: refused while one is open or being prepared. Every
  // attribute record the layer's data lacks is read from its source first, so that applying
  // can never write a feature without its attributes; a record that cannot be read fails the
  // attempt ("进入编辑失败：…") and leaves no session behind.
  QFuture<void> _enterEdit(const std::shared_ptr<MapLayer>& layer);
  // Applies the session: the working list is packed into new layer data and checked first;
  // the new data replaces the layer's and the session ends in one step. On failure the layer
  // keeps its data and the session stays open with all its edits ("应用编辑失败：…").
  QFuture<void> _commitEdit();
  // Leaves the session: at once when nothing changed, else after the leave dialog.
  QFuture<void> _confirmDiscardEdit();
  // Drops the session and its edits; the layer's data was never touched.
  void _discardEdit();
  // The topology check before applying changed edits; it always agrees.
  QFuture<bool> _confirmEditTopologyBeforeApply();
  // Recomputes the area facts of freshly applied data in the background and republishes the
  // statistics; stops when the layer no longer holds `data` or the view went. Silent on failure.
  QFuture<void> _backfillCommittedArea(const std::shared_ptr<EditSession>& session,
                                       const std::shared_ptr<MapLayer>& layer,
                                       const std::shared_ptr<LayerData>& data);

  // ---- History and tools -----------------------------------------------------------------
  // Undo: in a sketch mode with sketch points, removes the last point instead.
  void _editUndo();
  void _editRedo();
  // Removes the last sketch point; nothing when the sketch is empty.
  void _undoVertex();
  // Switches the open session's tool: clears the vertex selection, the sketch and any drag and
  // hides the attribute panel; the feature selection stays.
  void _setEditMode(EditMode mode);
  // The tool of each mode (the browse tool for none), made once with the part.
  EditTool& _toolFor(EditMode mode) const;
  // Makes the tool of the session's mode the map's active tool, the browse tool without a
  // session. Whatever sets the mode or opens or closes the session calls it.
  void _syncActiveTool();

  // ---- Snapping --------------------------------------------------------------------------
  // The snap candidates for a pointer at `p` (Mercator): every visible vector layer from the
  // top of the map down; the edited layer by its working features near `p`, never by its
  // packed data.
  QList<SnapLayerCandidates> _snapLayerCandidates(QPointF p);
  // Snaps `p` with the view's settings and scale, keeps the result (or none) as the last snap
  // and answers the snapped point, or `p` itself when nothing is near.
  QPointF _applySnap(QPointF p);
  // Where `p` would snap, without keeping it (the hover marker).
  std::optional<SnapResult> _snapAt(QPointF p);

  // ---- Taps and the sketch ---------------------------------------------------------------
  // A tap at `p` (Mercator) while a session is open: true when editing took it (mode none
  // leaves it to the map's own pick).
  bool _onEditTap(QPointF p);
  // The working feature under `p`, the last listed first; none without a session.
  std::optional<int> _pickWorkingFeature(QPointF p);
  // Appends an (already snapped) point to the sketch.
  void _appendEditSketchPoint(QPointF q);
  // Appends the point of a finishing gesture unless it lies within 2 px of the last point.
  void _appendSketchFinishPoint(QPointF q);
  // Finishes the sketch (after appending `finishPoint` when given) as the mode's tool does it:
  // too few points keep it.
  void _finishEditSketch(std::optional<QPointF> finishPoint = std::nullopt);
  // The sketch as a new feature, one undo step: of the session's geometry type, or an auxiliary
  // line that only the overlay draws. The sketch is cleared.
  void _addSketchFeature(bool auxiliary);
  // Adds a feature of one ring holding `points` as one command ("新建要素").
  void _addNewFeature(const QList<QPointF>& points, const QString& geometryType);
  // A right click or the end of a long press at a screen point finishes the sketch there.
  void _finishSketchFromGesture(QPointF screen);
  // A session is open in a sketch mode: finishing gestures apply.
  bool _sketchGestureCanFinish() const;
  // The "定长定角" command: asks for a distance and an angle and appends that point.
  QFuture<void> _showPreciseSketchDialog();
  // Appends the point `distanceM` metres from the last sketch point at `angleDeg` (from east,
  // counter-clockwise); false, with a toast when `showToast`, when nothing was added.
  bool _appendPreciseSketchPoint(double distanceM, double angleDeg, bool showToast = true);

  // ---- Edit gestures (drags, boxes, deletion) -------------------------------------------
  // Drags. Move mode drags the feature under the pointer; vertex mode drags the vertex under
  // it (with its coincident neighbours while topology linking is on), the whole vertex
  // selection when one of its vertices is grabbed, or a vertex inserted into the segment under
  // the pointer. The working features change in place as the pointer moves; the end records
  // one command, or puts everything back when nothing can be recorded (busy).
  // True when a drag started at the screen point (the map then does not pan).
  bool _tryBeginEditDrag(QPointF screen);
  void _updateEditDrag(QPointF screen);
  void _endEditDrag();
  // Ends a running drag without a command: the dragged features return to their state at its
  // start and the covers go.
  void _cancelEditDrag();
  // The vertex references of every working feature within one pixel of `p` (Mercator).
  QList<EditVertexRef> _findCoincidentVertices(QPointF p);

  // Box selections, given screen points. A feature box in select or move mode with Shift
  // adds the working features whose box meets it; a vertex box in vertex mode (Shift, or
  // multi-select on) adds the vertices inside it; outside editing, Shift boxes select the
  // features of the active polygon layer.
  bool _shouldBeginFeatureBoxSelect() const;
  bool _shouldBeginVertexBoxSelect() const;
  bool _shouldBeginViewFeatureBoxSelect() const;
  void _beginFeatureBoxSelect(QPointF screen);
  void _beginVertexBoxSelect(QPointF screen);
  void _updateFeatureBoxSelect(QPointF screen);
  void _updateVertexBoxSelect(QPointF screen);
  void _finishFeatureBoxSelect();
  void _finishViewFeatureBoxSelect();
  void _finishVertexBoxSelect();
  void _clearFeatureBoxSelectState();
  void _clearVertexBoxSelectState();
  // [minX, minY, maxX, maxY] around the four corners of a screen rectangle (a turned view
  // gives the enclosing box).
  std::array<double, 4> _screenRectToMercatorBounds(const QRectF& rect) const;
  // The active entry when it is a visible polygon layer: where a box outside editing selects.
  std::shared_ptr<MapLayer> _activePolygonLayerForViewBoxSelect() const;
  // The packed features of a vector layer whose stored box meets the Mercator box
  // [minX, minY, maxX, maxY] (touching edges count), ascending. Read through the grid of the
  // layer's data, so only the features near the box are looked at.
  QList<int> _featureIndicesIntersectingBounds(const MapLayer& layer,
                                               const std::array<double, 4>& box);

  // Deletion: the Delete key and the toolbar delete the selected vertices, else the selected
  // features; a right click in vertex mode deletes the primary feature's vertex under it.
  EditDeleteAction _editDeleteAction() const;
  void _deleteSelectedFeatures();
  void _deleteSelectedVertex();
  void _deleteVertexAt(int ring, int vertex);
  void _deleteVertices(const QList<EditVertexRef>& refs);
  void _onEditDeleteVertex(QPointF screen);

  // The dragged features as snapping sees them during a vertex drag: cut open at the dragged
  // vertices, so the pointer cannot snap onto what it drags.
  QHash<int, EditableFeature> _dragSnapShapes();

  // The box selections running now (screen points).
  EditBoxState _featureBox;
  EditBoxState _vertexBox;

  // ---- The busy guard --------------------------------------------------------------------
  // The toast that refuses a change while an operation runs.
  void _busyRefusal();
  // False (after the busy toast) while another operation runs; else sets the busy flag.
  bool _beginEditAsyncOp();
  // Clears the busy flag when `session` is still the open one.
  void _endEditAsyncOp(const std::shared_ptr<EditSession>& session);

  // ---- Mode groups, words and the summary ------------------------------------------------
  static bool _isCutMode(EditMode mode);
  static bool _isSketchMode(EditMode mode);
  static bool _isGeometryEditGroupMode(EditMode mode);
  // "点", "线", "面" or "要素".
  static QString _editFeatureUnit(const EditSession& session);
  EditWorkbenchSummary _editWorkbenchSummary(const EditSession& session) const;

  // ---- Copy and paste, hole/part manager, edit history ------------------------------------
  // Copy: the session's selected features, else the features selected on a reference layer.
  void _copySelectedEditFeatures();
  // Paste: the clipboard's copies as new features, one undo step.
  void _pasteEditFeatures();
  // The map's feature selection lies on another layer whose features fit the session.
  bool _hasSelectedReferenceFeaturesForEdit(const EditSession& session) const;
  static bool _geometryTypesCompatibleForEdit(const QString& source, const QString& session);
  // The reference layer's selected features as new editable features; empty when none fit.
  QList<EditableFeature> _selectedReferenceFeaturesForEdit(const EditSession& session) const;
  // The identifier fields of the session's field order, emptied on paste.
  QSet<QString> _defaultPasteClearFields(EditSession& session) const;
  // The history dialog; its undo and redo run at once through _editUndo and _editRedo and
  // the dialog stays open on the new history. Finishes when it is closed.
  QFuture<void> _showEditHistoryDialog();
  // Set by copying from the session, cleared by copying from a reference layer.
  bool _pasteOffset = true;
  // Shows the history dialog (the dialog over the map unless replaced) with the step to run
  // for its undo and redo.
  std::function<QFuture<void>(const EditHistoryView&, EditHistoryStep)> _askEditHistory;
  // The hole and part manager of the one selected polygon (else the primary feature): delete
  // a hole or split the parts after the dialog closes, one undo step each.
  QFuture<void> _showHolePartManager();
  // The only selected valid working index; with none selected, a valid primary feature.
  std::optional<int> _singleSelectedEditFeatureIndex(const EditSession& session) const;
  QFuture<std::optional<HolePartManagerResult>> _showHolePartManagerDialog(
      int index, const EditableFeature& feature);
  // Shows the manager (the dialog over the map unless replaced).
  std::function<QFuture<std::optional<HolePartManagerResult>>(const HolePartManagerView&)>
      _askHolePartAction;
  // Where the geometry tools panel was dragged to (map-area pixels); kept across sessions.
  std::optional<QPointF> _geometryPanelOffset;

  // ---- Merging and buffer assist ---------------------------------------------------------
  // The merge tool: the selected polygons, when they form one group of touching or
  // overlapping polygons, become one feature with the attributes of the rule the user picks.
  QFuture<void> _mergeSelectedFeatures();
  // The attribute-rule dialog; none when cancelled.
  QFuture<std::optional<MergeAttrPolicy>> _showMergeAttrPolicyDialog(int skippedCount,
                                                                     int mergeCount,
                                                                     int selectedCount);
  // The refusal of a selection that is not one group; ends when it is closed.
  QFuture<void> _showMergeSelectionIssueDialog(const QString& message);
  // Buffer assist on one target: grows or shrinks it by the distance the user gives and, with
  // topology linking on, keeps the neighbouring polygons free of overlaps and gaps.
  QFuture<void> _runEditBufferAssist(const QList<int>& indices);
  // The one valid index of `indices`, else the one valid selected index; none otherwise.
  static std::optional<int> _editBufferTargetIndex(EditSession& session, const QList<int>& indices);
  QFuture<std::optional<EditBufferDialogResult>> _showEditBufferDialog(bool isLine);
  QFuture<bool> _confirmEditBufferTopologyBuffer(int neighbourCount, EditBufferShrinkPolicy policy,
                                                 double distanceM);
  // Replaces the target by the buffer result and adjusts the neighbours as one step; true when
  // something changed.
  QFuture<bool> _applyBufferBoundaryAdjust(const std::shared_ptr<EditSession>& session,
                                           const QString& bufferResult,
                                           const QList<int>& neighbours,
                                           EditBufferShrinkPolicy policy, int target,
                                           double distanceM);
  static void _collectBufferTargetReplacement(EditSession& session, const QString& bufferResult,
                                              int target,
                                              QMap<int, QList<EditableFeature>>& replacements);
  // Polygons other than the target whose box meets `box`, ascending, found through the
  // session's spatial lookup.
  static QList<int> _editBufferNeighborIndices(EditSession& session, const MercBox& box,
                                               int target);

  // ---- State -----------------------------------------------------------------------------
  std::shared_ptr<EditSession> _editSession;
  bool _editPreparing = false;
  bool _editBusy = false;
  QList<QPointF> _sketchPoints;  // Mercator
  QList<EditableFeature> _editClipboard;
  // The last snap result is the render part's hover snap; entering, applying and discarding
  // clear it.
  SnapConfig _snapConfig;
  // One spatial index per packed layer data, built when the data is first snapped to.
  SnapIndexCache _snapIndexCache;
  // Edit settings, switched in the edit toolbar and kept for the life of the map view.
  bool _topologyLinking = true;
  bool _edgeTracing = false;
  bool _editMultiSelect = false;
  bool _editAttrPanelShown = false;
  bool _geometryPanelExpanded = false;
  EditDragState _editDrag;
  // Raised whenever working features change shape in place outside a command (a drag under
  // way, a drag put back), so what shows their figures knows to read them again.
  quint64 _editLiveRevision = 0;
  // Raised on undo and redo so the attribute form shows the restored values.
  int _editAttrFormRevision = 0;

  // ---- Edit toolbar ----------------------------------------------------------------------
  // Edit setting: live length and area labels in the edit overlay (off at first).
  bool _editMeasureLabels = false;
  // What the toolbar reads of `session`, the sketch, the settings and the map.
  EditToolbarInputs _editToolbarInputs(const EditSession& session) const;
  // The toolbar's change signature for `session`.
  QString _editToolbarPublishSig(const EditSession& session) const;
  // The toolbar of the open session ("toolbar_edit"), made once per session and refreshed in
  // place; null without a session.
  EditToolbar* _buildEditToolbarContent();
  // While a session is open, refreshes its toolbar and posts it to the title bar when its
  // signature changed (true); otherwise takes a posted edit toolbar down (false).
  bool _syncEditTitleToolbar();
  // Opens the edit help; the vertex note follows whether session features are selected.
  QFuture<void> _showEditHelp();
  // What a toolbar control does.
  void _runEditTool(const EditToolDescriptor& control);
  // The assist menu: a switch flipped, the snapping tolerance set (px).
  void _toggleEditAssist(EditAssistSetting setting);
  void _setEditSnapTolerance(double px);
  QPointer<EditToolbar> _editToolbar;
  QString _editToolbarSig;  // of the last refresh
  int _editToolbarPublishes = 0;

  // ---- Edit overlay ----------------------------------------------------------------------
  // The screen corners (start, current) of the box selection being dragged; none otherwise.
  std::optional<std::pair<QPointF, QPointF>> _editBoxSelectCorners() const;

  // Packs an open session into new layer data (the session's own packing unless replaced).
  std::function<QFuture<LayerData>(EditSession&)> _packSession;
  // Asks the leave question (the leave dialog over the map unless replaced).
  std::function<QFuture<EditExitChoiceKind>()> _askEditExit;

private:
  // Reads every attribute record the layer's current data lacks from its source and stores
  // it; fails when the source cannot be read or a record stays missing.
  QFuture<void> _prefetchEditAttrs(const std::shared_ptr<MapLayer>& layer);
  // Steps after the attribute records: the session is made, begun and shown.
  void _openSession(const std::shared_ptr<MapLayer>& layer, int generation,
                    const std::function<void()>& finish);
  // Swaps in the new data (when given) and ends the session, as one state change.
  void _finishCommit(const std::shared_ptr<EditSession>& session,
                     const std::shared_ptr<LayerData>& data);
  // The state of no session (inside a state change).
  void _clearSessionState();
  bool _isOpen(const std::shared_ptr<EditSession>& session) const;

  MapViewState& _map;
  int _enterGeneration = 0;
  // Indexed by EditMode.
  std::array<std::unique_ptr<EditTool>, kEditModeCount> _tools;

public:
  // ---- Boundary tools, cutter operations, avoid-existing drawing, hole filling -------------
  // The snapping radius in map units (1e-7 when the view has no scale); the tolerance of
  // tracing and reshaping, also while snapping is off.
  double _editToleranceMerc() const;
  // With edge tracing on: appends the way along a ring from the last sketch point to `q`
  // (points within 2 px of the last one skipped); false when there is no such way.
  bool _appendTracedSketchPath(QPointF q);

  // The cut of `mode` (one of the seven cut modes) on the sketch, which is cleared at once: the
  // polygons it hits go to the engine and come back as one replacement step with the mode's
  // label. Refused while another operation runs; nothing changes when a call fails or the
  // session went meanwhile.
  QFuture<void> _applyCutterOp(EditMode mode);
  // The working features a cut of `mode` with `sketch` works on. With a selection the cut
  // stays inside it: only selected polygons are hit, cut or deleted, every other one keeps
  // its geometry.
  struct CutScope {
    // Polygons whose box meets the sketch's, ascending (within the selection when there is one).
    QList<int> hits;
    // Shrink and expand: the first hit holding the sketch's first point.
    std::optional<int> target;
    // Expand with a selection: the unselected polygons near the sketch, which the growth
    // leaves alone (it does not overlap them either).
    QList<int> keptOut;
    bool withinSelection = false;
  };
  CutScope _cutScope(EditMode mode, const QList<QPointF>& sketch);
  // The working features the current cut sketch (with the pointer as its next point) would
  // change, for the overlay to show before the cut is applied; empty outside the cut modes.
  QList<int> _cutPreviewIndices();
  // "擦除", "收边", "局部裁剪", "图层裁剪", "扩边", "面分割", "线分割"; empty for other modes.
  static QString _cutLabel(EditMode mode);
  // Replaces the stretch of boundary between the sketch's ends, on the primary feature or else
  // the feature with the boundary nearest the sketch's first point ("重塑边界"). Synchronous;
  // the sketch stays unless the reshape is applied.
  void _applyBoundaryReshape();
  // The polygon sketch (cleared at once) minus every polygon near it of the session and of the
  // other visible polygon layers, added as one feature per remaining piece.
  QFuture<void> _addPolygonAvoidingExisting();
  // Fills the holes of the selected features, or of the primary one.
  void _fillHolesSelected();
  // Drops every hole of the given polygons in one step ("填洞").
  void _fillHolesTargets(const QList<int>& targets,
                         const QString& noHoleMessage = QStringLiteral("选中要素没有洞"));

  // The geometry calls of these operations: the geometry operations unless replaced.
  struct EditGeometryCalls {
    std::function<QFuture<QString>(const QString&, const QString&)> erase;
    std::function<QFuture<QString>(const QString&, const QString&)> clip;
    std::function<QFuture<QString>(const QString&, const QString&, const QString&)> cutterOp;
    std::function<QFuture<QString>(const QString&, const QString&)> subtractExisting;
  };
  EditGeometryCalls _editGeometryCalls;

  // ---- Edit attribute form ----
  // Sets `field` of the primary feature to `value` as one "编辑属性" step and rebuilds the map;
  // false when nothing was applied (no session, no primary feature, an empty field name). While
  // a geometry operation or the apply runs it is refused with the busy toast, so no running cut
  // or merge writes over the change and no apply leaves it out.
  bool _editFeatureAttr(const QString& field, const QString& value);
  // Puts the "要素属性" panel on the map area, kept in step with every state change.
  void _attachEditAttrPanel(QWidget* mapArea);
  // Shows the panel while a session with a primary feature is open and the shown flag is set;
  // otherwise (or when the primary index is out of range) it is an empty, hidden place holder.
  EditAttrPanel* _buildEditAttrPanel();
  // A drag of the panel's header by `delta`: the stored place moves, clamped into the view.
  void _dragEditAttrPanel(QPointF delta);
  // The view the panel is placed in: the map area's size.
  QSizeF _editAttrViewSize() const;
  // Where the panel was dragged to; kept across sessions for the life of the map view.
  std::optional<QPointF> _editAttrPanelPos;
  QPointer<EditAttrPanel> _editAttrPanel;
  QPointer<QWidget> _editAttrArea;

private:
  QFuture<QString> _callErase(const QString& targets, const QString& cutter);
  QFuture<QString> _callClip(const QString& targets, const QString& cutter);
  QFuture<QString> _callCutterOp(const QString& targets, const QString& cutter,
                                 const QString& operation);
  QFuture<QString> _callSubtractExisting(const QString& fresh, const QString& existing);
};

}  // namespace terrakit
