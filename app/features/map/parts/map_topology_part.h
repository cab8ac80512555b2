#pragma once
// The topology quality-check workbench on the map: the four issue lists of the last check and
// the layer they belong to, the six check parameters, the busy state, the choice of the layer
// the commands act on, the detection commands and the issue markers over the map.
//
// Everything here runs on the UI thread. Each engine check runs on a worker of its own, and its
// answer is read into issue records on a worker too; only the finished lists come back here.
// `_topoBusy` keeps a second command from starting while one runs.
#include "core/typed_arrays.h"
#include "features/topology/topology_detect_dialogs.h"
#include "features/topology/topology_issues.h"
#include "features/topology/topology_workbench_state.h"

#include <QFuture>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;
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

class MapTopologyPart {
public:
  explicit MapTopologyPart(MapViewState& map);
  ~MapTopologyPart();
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

  // The check parameters; they belong to the map view, not to a layer.
  std::optional<double> _topoGapTolerance;  // metres; 0.5 where a value is needed and none set
  double _topoGapMinArea = 0;               // m², 0: no limit
  double _topoGapMinWidthMm = 0;            // mm, 0: no limit
  double _topoOverlapMinArea = 0.01;        // m², 0: no limit
  double _topoSpikeAngle = 1.0;             // degrees
  double _topoSpikeMinLength = 0.5;         // metres

  // The engine calls of the checks.
  TopologyDetectors _detectors;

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
  void _emptyTopologyLists();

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
  // One detection command after its dialog: busy, compute, toast, not busy.
  void _runDetection(TopologyIssueKind kind, const std::shared_ptr<MapLayer>& layer,
                     std::function<QFuture<int>()> compute, std::function<void()> done);
  void _emptyList(TopologyIssueKind kind);
  // Stores a finished list (while the map is shown) in one state change.
  template <typename T>
  void _store(TopologyIssueKind kind, QList<T> items, const std::shared_ptr<MapLayer>& layer,
              bool clearOtherTypes);
  void _syncOverlays();

  MapViewState& _map;
  QPointer<QWidget> _canvas;
  QPointer<QWidget> _crosshair;
  QPointer<TopologyMarkerLayer> _markerLayer;
  QPointer<TopologyBusyLayer> _busyLayer;
};

}  // namespace terrakit
