#pragma once
// The topology quality-check workbench on the map: the four issue lists of the last check and
// the layer they belong to, the six check parameters, the busy state, the choice of the layer
// the commands act on, the detection commands and the issue markers over the map.
//
// Everything here runs on the UI thread. Each engine check runs on a worker of its own, and its
// answer is read into issue records on a worker too; only the finished lists come back here.
// `_topoBusy` keeps a second command from starting while one runs.
//
// The part is built in screen/topology/, which also holds the workbench
// panel, the floating issue lists and the topology toolbar.
#include "core/async/task_feedback.h"
#include "core/typed_arrays.h"
#include "features/layers/geojson_writer.h"
#include "features/map/map_topology.h"
#include "features/topology/topology_detect_dialogs.h"
#include "features/topology/topology_issues.h"
#include "features/topology/topology_parameters_dialog.h"
#include "features/topology/topology_repair.h"
#include "features/topology/topology_workbench_state.h"

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;
class TopologyMarkerLayer;
class TopologyBusyLayer;

// The engine's four checks as the workbench calls them (the binding's asynchronous calls;
// tests put their own answers here). Each takes longitude/latitude pairs, ring vertex counts
// and feature-to-ring offsets and answers the engine's FeatureCollection text.
struct TopologyDetectors {
  using Arrays =
      std::function<QFuture<QString>(const Float64Array&, const Uint32Array&, const Uint32Array&)>;
  std::function<QFuture<QString>(const Float64Array&, const Uint32Array&, const Uint32Array&,
                                 double toleranceDeg)>
      gaps;
  Arrays overlaps;
  std::function<QFuture<QString>(const Float64Array&, const Uint32Array&, const Uint32Array&,
                                 double angleDeg, double minLengthM)>
      spikes;
  Arrays kinks;

  // The engine binding's detectGapsAsync … detectKinksAsync.
  static TopologyDetectors engine();
};

// The engine's four repairs as the workbench calls them: each takes the layer as a GeoJSON
// FeatureCollection and the options text ("" for overlaps) and answers the repaired layer.
struct TopologyRepairers {
  using Repair =
      std::function<QFuture<QString>(const QString& featureCollection, const QString& optionsJson)>;
  Repair gaps, overlaps, spikes, kinks;

  // The engine binding's fixGapsAsync … fixOverlapsAsync.
  static TopologyRepairers engine();
  const Repair& of(TopologyIssueKind kind) const;
};

// The feature counts of a layer before and after a repair.
struct TopologyRepairCounts {
  int before = 0;
  int after = 0;
};

class MapTopologyPart : public MapTopology {
public:
  explicit MapTopologyPart(MapViewState& map);
  ~MapTopologyPart() override;
  MapTopologyPart(const MapTopologyPart&) = delete;
  MapTopologyPart& operator=(const MapTopologyPart&) = delete;

  // ---- State -----------------------------------------------------------------------------
  QList<GapInfo> _topoGaps;  // largest area first
  std::optional<int> _topoSelectedGap;
  std::optional<QPointF> _topoGapPanelOffset;
  QList<OverlapInfo> _topoOverlaps;  // largest area first
  std::optional<int> _topoSelectedOverlap;
  std::optional<QPointF> _topoOverlapPanelOffset;
  QList<PointIssueInfo> _topoSpikes;  // longest first
  std::optional<int> _topoSelectedSpike;
  std::optional<QPointF> _topoSpikePanelOffset;
  QList<PointIssueInfo> _topoKinks;  // in the engine's order
  std::optional<int> _topoSelectedKink;
  std::optional<QPointF> _topoKinkPanelOffset;
  // The layer the listed results belong to. Not owning: a layer taken off the map is not kept
  // alive by its results (and no longer counts as their layer anyway).
  std::weak_ptr<MapLayer> _topoFixLayer;
  int _topoMarkerRevision = 0;  // grows whenever the markers must be painted anew
  bool _topoBusy = false;
  QString _topoBusyMessage;
  bool _topologyWorkbenchActive = false;
  // The running check or repair, listed among the running tasks (so closing the window asks
  // about it), counted on the busy card and stopped by its "取消"; null when none runs.
  TaskFeedbackPtr _topoTask;
  // The last full check stopped before all four detectors had ended: the lists hold only what
  // was found until then.
  bool _topoCheckIncomplete = false;
  // By kind index, the layer data that kind's list was found on. A kind counts as checked only
  // while its results' layer still holds that data: an emptied list, or a repair that replaced
  // the data, leaves it unchecked until it is checked again.
  std::array<std::weak_ptr<const LayerData>, 4> _topoCheckedOn;

  // The check parameters; they belong to the map view, not to a layer.
  std::optional<double> _topoGapTolerance;  // metres; 0.5 where a value is needed and none set
  double _topoGapMinArea = 0;               // m², 0: no limit
  double _topoGapMinWidthMm = 0;            // mm, 0: no limit
  double _topoOverlapMinArea = 0.01;        // m², 0: no limit
  double _topoSpikeAngle = 1.0;             // degrees
  double _topoSpikeMinLength = 0.5;         // metres

  // The engine calls of the checks and the repairs.
  TopologyDetectors _detectors;
  TopologyRepairers _repairers;
  // Writes the layer a repair hands to the engine (AttributeLoader::_analysisGeoJson; tests
  // look at its progress here). Runs on a worker.
  std::function<QString(const MapLayer&, const GeoJsonProgress&)> _writeRepairInput;

  // ---- Target layer and guards -----------------------------------------------------------
  bool _topologyHasResults() const;
  // `_topoFixLayer` while it is still one of the map's vector layers.
  std::shared_ptr<MapLayer> _topoFixTarget() const;
  // The layer the commands act on: the results' layer, the active polygon entry, the layer of
  // the feature selected on the map when it is a polygon layer, the first visible polygon
  // layer from the top; else none.
  std::shared_ptr<MapLayer> _topologyTargetLayer() const;
  // Polygon data, else the warning "拓扑质检仅支持面图层。" and false.
  bool _ensurePolygonTopology(const std::shared_ptr<MapLayer>& layer);
  // The polygon guard, then all features loaded (else an error toast and false).
  bool _ensureFixableTopology(const std::shared_ptr<MapLayer>& layer);
  // Empties the four lists and their selections (the active entry changed); the results'
  // layer, the workbench flag and the parameters stay. Runs inside the caller's state change.
  void _emptyTopologyLists() override;
  bool topologyBusy() const override { return _topoBusy; }
  // Whether the kind's list holds a finished check of the results' layer as it now is.
  bool _topologyKindChecked(TopologyIssueKind kind) const;

  // ---- Commands --------------------------------------------------------------------------
  // Each returns at once while busy or for a non-polygon layer; otherwise asks its parameters
  // (gaps, overlaps, spikes), checks the layer with only its own list kept, and tells the
  // outcome in a toast. The future completes when all is done.
  QFuture<void> _runGapDetect(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runOverlapDetect(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runSpikeDetect(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runKinkDetect(const std::shared_ptr<MapLayer>& layer);
  // The full check: all four kinds in turn with the stored parameters, the workbench shown.
  QFuture<void> _runTopologyWorkbench(const std::shared_ptr<MapLayer>& layer);
  // Asks the running check or repair to stop; it ends with "已取消…" and leaves the lists (and
  // a layer not yet repaired) as a failure would. Nothing happens when none runs.
  void _cancelTopologyCheck();

  QFuture<std::optional<GapDetectParams>> _showDetectGapsDialog();
  QFuture<std::optional<double>> _showDetectOverlapsDialog();
  QFuture<std::optional<SpikeDetectParams>> _showDetectSpikesDialog();

  // Check the layer and store what passes into the kind's list (and the results' layer, the
  // workbench shown); with `clearOtherTypes` the other three lists are emptied in the same
  // change. Answer the number listed; an engine failure or an unreadable answer fails the
  // future and leaves the lists as they were.
  QFuture<int> _computeGaps(const std::shared_ptr<MapLayer>& layer, double toleranceM,
                            double minAreaM2, double minWidthMm, bool clearOtherTypes = true);
  QFuture<int> _computeOverlaps(const std::shared_ptr<MapLayer>& layer, double minAreaM2,
                                bool clearOtherTypes = true);
  QFuture<int> _computeSpikes(const std::shared_ptr<MapLayer>& layer, double angleDeg,
                              double minLengthM, bool clearOtherTypes = true);
  QFuture<int> _computeKinks(const std::shared_ptr<MapLayer>& layer, bool clearOtherTypes = true);
  static QList<PointIssueInfo> _parsePointIssues(const QString& answer);

  // ---- Repairs ---------------------------------------------------------------------------
  // Each returns at once while busy, for a non-polygon or partly loaded layer and while the
  // layer is being edited; otherwise asks its options (gaps, kinks) and a confirmation, repairs
  // the layer, checks it again and tells the outcome in a toast. Completes when all is done.
  QFuture<void> _runGapFix(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runOverlapFix(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runSpikeFix(const std::shared_ptr<MapLayer>& layer);
  QFuture<void> _runKinkFix(const std::shared_ptr<MapLayer>& layer);
  QFuture<std::optional<FixGapsParams>> _showFixGapsDialog();
  QFuture<std::optional<bool>> _showFixKinksDialog();
  // The danger confirmation of a repair of `count` listed issues; true only on "开始修复".
  QFuture<bool> _confirmTopologyRepair(int count, TopologyIssueKind kind, const MapLayer& layer);
  // "候选问题 3 处 · 最大宽度 0.5m" and its sisters, from the kind's list and parameters.
  QString _topologyRepairImpactLabel(TopologyIssueKind kind) const;
  // Gaps after a spike or kink repair, with the chosen gap parameters (0.5 m, 0.01 m², 0 mm
  // while none were chosen); 0 when the check fails.
  QFuture<int> _scanGapsAfterFix(const std::shared_ptr<MapLayer>& layer);

  // One whole-layer repair, shared with the assistant's repairs: reads every record of the
  // layer, writes it as GeoJSON on a worker, hands it and `optionsJson` to the kind's engine
  // repair and installs the answer (_installRepairedData). Under a task current at the call
  // (TaskFeedbackScope) the writing counts the features written on the task's current step,
  // the engine then counts the kind's listed issues on a step of its own, and a cancel stops
  // either before the layer is touched. Fails, leaving the layer as it was, when a record cannot be
  // read, the engine fails or its answer is no repaired layer, or the layer was changed or
  // taken off the map meanwhile.
  QFuture<TopologyRepairCounts> _repairLayerData(const std::shared_ptr<MapLayer>& layer,
                                                 TopologyIssueKind kind,
                                                 const QString& optionsJson);
  // Puts repaired data in place of the layer's in one state change: the filter and the
  // classification go, the kind's list is emptied, and the GPU feed hands every layer to the
  // engine again; then a redraw and new status statistics. `kind` none: no list is emptied.
  void _installRepairedData(const std::shared_ptr<MapLayer>& layer, std::shared_ptr<LayerData> data,
                            std::optional<TopologyIssueKind> kind = std::nullopt);

  // ---- Report ----------------------------------------------------------------------------
  // Writes the report of the listed results where the user says. The report is about the
  // layer the results belong to (`_topoFixTarget`); without one, "请先运行拓扑质检。".
  QFuture<void> _exportTopologyReport();
  QString _topologyReportMarkdown(const MapLayer& layer) const;

  // ---- Workbench panel and issue lists ---------------------------------------------------
  // Select the issue, show its marker and move the map to it; an index outside the list does
  // nothing.
  void _locateGap(int index);
  void _locateOverlap(int index);
  void _locateSpike(int index);
  void _locateKink(int index);
  void _locateIssue(TopologyIssueKind kind, int index);
  void _fitPointIssue(const PointIssueInfo& issue);
  // Flips the marker of one listed issue.
  void _toggleIssueVisible(TopologyIssueKind kind, int index);
  // Closes the workbench and drops every result.
  void _clearTopologyResults();
  // The close button of a floating list: empties that kind's list alone.
  void _closeIssueList(TopologyIssueKind kind);
  // A floating list's header was dragged by `delta` from `from` (its place when not yet moved).
  void _moveIssueList(TopologyIssueKind kind, QPointF from, QPointF delta);
  std::optional<QPointF> _issueListOffset(TopologyIssueKind kind) const;
  int _issueCount(TopologyIssueKind kind) const;
  std::optional<int> _selectedIssue(TopologyIssueKind kind) const;
  // The kind's repair on `layer`.
  QFuture<void> _runFix(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer);
  // The layer the panel and the lists repair: the results' layer while it is on the map and
  // no edit session is open; else none (their repair buttons are off).
  std::shared_ptr<MapLayer> _topologyRepairTarget() const;

  // ---- Toolbar and check parameters ------------------------------------------------------
  // "topology:<id>:<name>:<open>:<busy>:<gaps>:<overlaps>:<spikes>:<kinks>:" then the six
  // parameters ("0.50:0.0000:0.00:0.0100:1.00:0.50" at the start).
  QString _topologyWorkbenchPublishSig(const MapLayer& target) const;
  // The title-bar toolbar "toolbar_topology" for the target layer (the caller owns it).
  QWidget* _buildTopologyToolbarContent(const std::shared_ptr<MapLayer>& target);
  // The polygon guard, then "检测参数"; applies what it answers, opens the workbench and, on
  // "开始质检", starts the full check (not awaited).
  QFuture<void> _showTopologyParametersDialog(const std::shared_ptr<MapLayer>& layer);
  TopologyCheckParameters _topologyParameters() const;

  // ---- Summary ---------------------------------------------------------------------------
  // The current results whichever layer is given, with the gap parameters.
  TopologyWorkbenchSummary _topologySummary(const std::shared_ptr<MapLayer>& target) const;

  // ---- Over the map ----------------------------------------------------------------------
  // Lays the issue markers (over the map picture, under the crosshair and the panels) and the
  // busy layer (over everything) on the map area; they follow every state change from then on.
  void _attachTopologyOverlays(QWidget* canvas, QWidget* crosshair);
  TopologyMarkerLayer* markerLayer() const;
  TopologyBusyLayer* busyLayer() const;

private:
  void _setBusy(bool busy, const QString& message = {});
  // Starts a check as a running task under `title`: the steps run with its feedback current, so
  // their engine calls stop when it is cancelled. `finish` gets the first failure.
  using CheckStep = std::function<QFuture<int>()>;
  void _runCheckTask(const QString& title, QList<CheckStep> steps,
                     std::function<void(std::exception_ptr)> finish);
  // One detection command after its dialog: busy, compute, toast, not busy.
  void _runDetection(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                     std::function<QFuture<int>()> compute, std::function<void()> done);
  void _emptyList(TopologyIssueKind kind);
  // Stores a finished list (while the map is shown) in one state change.
  // `checkedOn` is the data the check read.
  template <typename T>
  void _store(TopologyIssueKind kind, QList<T> items, const std::shared_ptr<MapLayer>& layer,
              const std::shared_ptr<const LayerData>& checkedOn, bool clearOtherTypes);
  void _syncOverlays();
  // The frame of the four repair commands: guards, options, confirmation, busy, repair, check
  // again, not busy. `askOptions` answers the engine's options text, or none to stop.
  QFuture<void> _runRepairCommand(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                                  std::function<QFuture<std::optional<QString>>()> askOptions);
  // The repair after its confirmation, as a task: the busy card with its count and "取消" is up
  // when this returns, before any of the work; the checks that follow run under the same task.
  void _runRepairTask(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                      const QString& options, std::function<void()> finished);
  void _recheckAfterRepair(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                           TopologyRepairCounts counts, const TaskFeedbackPtr& task,
                           std::function<void()> finish);

  MapViewState& _map;
  QPointer<QWidget> _canvas;
  QPointer<QWidget> _crosshair;
  QPointer<TopologyMarkerLayer> _markerLayer;
  QPointer<TopologyBusyLayer> _busyLayer;
};

}  // namespace terrakit
