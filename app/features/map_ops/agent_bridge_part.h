#pragma once
// The map side of the assistant's bridge: builds the snapshot of the open map and holds the
// small conversions the other assistant operations share. Owned by the map hub; everything
// runs on the UI thread and reads the hub's fields directly. The operations on whole layers
// that the user starts too (repair, simplify, dissolve, clip, overlay, buffer, export, filter,
// classification, field calculation, result layers) are LayerOperations' and exportLayerToFile's
// (screen/geometry_ops/, screen/export/); the bridge only forwards the assistant's calls to them,
// and the user's toolbars, dialogs and panels call those directly.
#include "core/agent/agent_map_bridge.h"
#include "core/agent/map_snapshot.h"
#include "core/async/task_feedback.h"
#include "core/json.h"
#include "features/map/layer_ref.h"
#include "features/map/toolbar_selection_state.h"

#include <QColor>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;
struct EditSession;
struct RasterOverlay;
struct BaseMapSource;
struct VectorExportLayer;

class AgentBridgePart : public AgentMapBridge {
public:
  explicit AgentBridgePart(MapViewState& map);
  AgentBridgePart(const AgentBridgePart&) = delete;
  AgentBridgePart& operator=(const AgentBridgePart&) = delete;

  // One linear pass over the hub's state; missing parts become absent keys, never a failure.
  MapSnapshot snapshot() override;

  // Attributes of a single selected feature are cut to this many entries and characters.
  static constexpr int kMaxSnapshotAttributes = 50;
  static constexpr int kMaxSnapshotAttributeChars = 200;

  // "#RRGGBB", upper case; alpha is dropped.
  static QString _colorToHex(const QColor& color);
  // LayerOperations::_layerContentSignature.
  static QString _layerContentSignature(const MapLayer& layer, const EditSession* editSession);
  // "contentSignature", "editing" (only while edited), "sourcePath" and "sourceLayer" (only
  // with a source path), then the layer's own metadata entries.
  static Json _vectorLayerMetadata(const MapLayer& layer, const EditSession* editSession);
  // The box of every point of the working features at the valid `indices`; none when no point
  // was seen. Reading unpacks the features.
  static std::optional<BoundsWgs84> _editFeatureBoundsWgs84(EditSession& editSession,
                                                            const QList<int>& indices);
  // The first entry whose id is exactly `id`, from the top; null when none.
  LRefPtr _refById(const QString& id) const;
  // The layer of that entry when it is a vector entry, else null.
  std::shared_ptr<MapLayer> _vectorById(const QString& id) const;
  static ToolbarLayerType _layerTypeOf(const LRef& entry);
  // ---- Result layers (LayerOperations' identities) ----------------------------------------
  static Json _agentResultLayerMetadata(const QString& operation, const Json& args);
  static Json _agentLayerIdentity(const MapLayer& layer, const EditSession* editSession = nullptr);
  // {"layer_id", "feature_count": 0, "geometry_type": "Raster"} and "source_path" when known.
  static Json _agentRasterLayerIdentity(const RasterOverlay& raster);
  // The length of a JSON list, or of the "features" list of an object; 0 for anything else,
  // text that is not JSON included.
  static int _countResults(const QString& text);

  // ---- Attribute tables, feature export and fields ---------------------------------------
  // The records of a vector layer, loaded or read since, from the first feature up to the first
  // not read yet (`readLayerAttributes` reads those); while it is edited, copies of the
  // session's editable features' records.
  std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) override;
  std::optional<QStringList> layerFields(const QString& layerId) override;
  bool hasActiveEditSessionForLayer(const QString& layerId) override;
  // LayerOperations::_isLayerInEditSession.
  bool _isLayerInEditSession(const MapLayer& layer) const;
  // Writes the layer's applied data (never an edit session's working features), once every
  // record of the scope is read: a record that stays unread fails the export with the reason
  // rather than writing an empty row. Toasts tell the outcome. A whole-layer GeoJSON export
  // becomes the layer's source, so the layer no longer counts as unsaved work.
  QFuture<std::optional<Json>> exportFeatures(const QString& layerId, const QString& format,
                                              const QString& scope) override;
  QFuture<bool> exportLayerCsv(const QString& layerId) override;
  // Field names are trimmed; the field list is replaced by a new list, records change in place.
  // A field write leaves the layer unsaved work and changes its content signature.
  QFuture<std::optional<Json>> manageField(const QString& layerId, const QString& op,
                                           const QString& field,
                                           const std::optional<QString>& newName) override;
  // The features at `indices` as CSV: a byte-order mark, the header "#" and the field names,
  // then per feature its index and values; a cell holding a comma, quote, LF or CR is quoted
  // (quotes doubled); every row ends with LF. Indices must lie within the features.
  static QString _featuresToCsv(const MapLayer& layer, const QList<int>& indices);
  static QString _featuresToCsv(const LayerData& data, const QList<int>& indices);
  // _featuresToCsv once every record among the indices is read, written on a worker; fails as
  // _completeFeaturesGeoJson does.
  QFuture<QString> _completeFeaturesCsv(const std::shared_ptr<MapLayer>& layer,
                                        const QList<int>& indices,
                                        const TaskFeedbackPtr& feedback = {});

  // ---- Attribute values (LayerOperations does the work) -----------------------------------
  static QString _featuresToGeoJson(const MapLayer& layer, const QList<int>& indices);
  static QString _featuresToGeoJson(const LayerData& data, const QList<int>& indices);
  static VectorExportLayer _featuresForExport(const MapLayer& layer, const QList<int>& indices);
  QFuture<std::optional<int>> setFeatureFieldValues(const QString& layerId, const QString& field,
                                                    const QHash<int, QString>& values) override;
  QFuture<std::optional<Json>> calculateField(const QString& layerId, const QString& field,
                                              const QString& expression,
                                              const QString& scope) override;

  // ---- Layer operations (LayerOperations and exportLayerToFile do the work) ---------------
  QList<int> _selectScope(const MapLayer& layer, const QString& scope) const;
  std::optional<QString> _addResultLayer(const QString& name, const QString& geoJson,
                                         const Json& metadata = nullptr,
                                         const MapLayer* crsSource = nullptr);
  int _resultCount(const std::optional<QString>& id, int geoJsonFeatures) const;
  QFuture<QString> _completeFeaturesGeoJson(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices,
                                            const TaskFeedbackPtr& feedback = {});
  static int _missingRecordCount(const MapLayer& layer, const QList<int>& indices);
  std::optional<QString> _askExportPath(const QString& title, const QString& suggested,
                                        const QString& ext) const;
  QFuture<std::optional<Json>> makeValidLayer(const QString& layerId,
                                              const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> simplifyLayer(const QString& layerId, double toleranceM,
                                             const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> dissolveLayer(const QString& layerId,
                                             const std::optional<QString>& field,
                                             const QString& scope,
                                             const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> clipLayer(const QString& layerA, const QString& layerB,
                                         const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> overlayLayers(const QString& layerA, const QString& layerB,
                                             const QString& op,
                                             const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> exportLayerToFile(const QString& layerId, const QString& formatId,
                                                 const QString& scope, int targetEpsg,
                                                 TaskFeedbackPtr feedback = {}) override;

  // ---- Layers, the view and base maps ---------------------------------------------------
  // Each runs its follow-ups (repaint, labels, recent layers, drape, unsaved work, status)
  // after its one state change, as the change needs them.
  bool setActiveLayer(const QString& id) override;
  bool setLayerVisible(const QString& id, bool visible) override;
  void zoomToBounds(const QList<double>& bounds) override;
  bool zoomToLayer(const QString& id) override;
  // The one way files reach the map from outside the open dialog (drops, start-up files, the
  // assistant): an earlier load's error text is cleared first, so that it cannot make this
  // load look failed.
  QFuture<bool> openFile(const QString& path) override;
  bool removeLayer(const QString& id) override;
  bool reorderLayer(const QString& id, int index) override;
  bool renameLayer(const QString& id, const QString& newName) override;
  QFuture<std::optional<Json>> renameLayers(const QStringList& ids, const QString& prefix,
                                            int startIndex) override;
  // Every record is read before the copy is made; a record that stays unread fails the
  // future (ToolStateError) rather than copying an empty row.
  QFuture<std::optional<Json>> duplicateLayer(const QString& id) override;
  std::optional<QString> addGeoJsonLayer(const QString& name, const QString& geoJson,
                                         const Json& metadata) override;
  void setMapBackground(quint32 argb) override;
  QList<BaseMapInfo> baseMaps() override;
  bool setBaseMapVisible(const QString& name, bool visible) override;
  bool reorderBaseMap(const QString& name, int index) override;
  // The base map `name` refers to: trimmed, the first exact match, else the first whose name
  // contains the text or is contained in it; none for a blank text.
  std::shared_ptr<BaseMapSource> _baseByName(const QString& name) const;

  // ---- Style, filter and selection --------------------------------------------------------
  bool setLayerColor(const QString& id, quint32 argb) override;
  bool setLayerOpacity(const QString& id, double opacity) override;
  bool setLayerBorderColor(const QString& id, std::optional<quint32> argb) override;
  bool setLayerLineStyle(const QString& id, const std::optional<QList<double>>& dash,
                         std::optional<double> width) override;
  // The classification and filter are LayerOperations'.
  bool applyClassification(const QString& id, const QList<int>& colors, const QString& field,
                           const Json& classes) override;
  bool clearClassification(const QString& id) override;
  int setFeatureColors(const QString& id, const QMap<int, quint32>& colors) override;
  bool applyFilter(const QString& id, const QList<bool>& mask, const Json& conditions) override;
  bool clearFilter(const QString& id) override;
  bool highlightFeatures(const QString& id, const QList<int>& indices) override;
  int selectFeatures(const QString& id, const QList<int>& indices) override;
  int clearSelection() override;
  // Drops the feature selection when it is on `layer`; for callers inside their own state
  // change (it makes none).
  void _clearSelectionForLayer(const MapLayer& layer);
  Json layerStyleScheme(const QString& id) override;

  // ---- Feature centres, fitting the view, markers and labels (the hub's own operations) ----
  std::optional<std::array<double, 2>> featureCenter(const QString& layerId, int index) override;
  void fitWorkbenchLayers() override;
  Json markers() override;
  QString addMarker(const AgentNewMarker& marker) override;
  bool updateMarker(const QString& id, const AgentMarkerChange& change) override;
  bool removeMarker(const QString& id) override;
  int clearMarkers() override;
  bool zoomToMarker(const QString& id) override;
  QFuture<bool> setLayerLabel(const QString& id, const QString& tmpl, const QString& styleId,
                              const std::optional<QList<quint32>>& lineColors,
                              const std::optional<QList<Json>>& lineMaps) override;
  bool clearLayerLabel(const QString& id) override;

  // ---- Land statistics (IndustryOpsPart does the work) -------------------------------------
  QFuture<std::optional<TabularResult>> overlayAnalysis(
      const QString& targetId, const QStringList& overlayIds, bool exportCsv,
      const std::optional<QString>& groupField) override;
  QFuture<std::optional<TabularResult>> changeDetection(const QString& earlierId,
                                                        const QString& laterId,
                                                        const QString& classField,
                                                        bool dropUnchanged,
                                                        bool exportCsv) override;
  QFuture<std::optional<TabularResult>> netArea(const QString& polygonId,
                                                const QStringList& lineIds, bool exportCsv,
                                                double bufferM) override;
  QFuture<std::optional<TabularResult>> groupSummary(const QString& layerId,
                                                     const QStringList& fields, bool exportCsv,
                                                     const QString& scope) override;
  QFuture<std::optional<TabularResult>> regionSummary(const QString& targetId,
                                                      const QString& adminId,
                                                      const QString& regionField,
                                                      bool exportCsv) override;

  // ---- Geometry analysis for the assistant (IndustryOpsPart does the work) -----------------
  // makeValidLayer, simplifyLayer, dissolveLayer, clipLayer and overlayLayers are above.
  QFuture<std::optional<Json>> measureLayer(const QString& layerId, const QString& scope) override;
  QFuture<std::optional<Json>> spatialRelateLayers(const QString& layerA, const QString& layerB,
                                                   const QString& predicate,
                                                   const QString& scope) override;
  QFuture<std::optional<Json>> bufferLayer(const QString& layerId, bool dissolve,
                                           const QString& scope, double distanceM,
                                           const TaskFeedbackPtr& feedback = {}) override;
  QFuture<std::optional<Json>> convertGeometry(const QString& layerId,
                                               const QString& mode) override;
  QFuture<std::optional<Json>> spatialJoin(const QString& layerA, const QString& layerB,
                                           const QString& predicate,
                                           const QStringList& bFields) override;
  QFuture<std::optional<Json>> selectByLocation(const QString& layerA, const QString& layerB,
                                                const QString& predicate,
                                                bool applyAsFilter) override;
  QFuture<std::optional<Json>> eliminateLayer(const QString& layerId, double maxAreaM2) override;
  QFuture<std::optional<Json>> splitByLayer(const QString& layerId,
                                            const QString& cutterId) override;

private:
  LayerSummary vectorSummary(const MapLayer& layer, EditSession* editSession) const;
  std::optional<ViewportInfo> viewportInfo() const;
  std::optional<SelectionInfo> selectionInfo(EditSession* editSession) const;

  MapViewState& _map;

  // ---- Feature edits (IndustryOpsPart does the work) ----------------------------------------
public:
  QFuture<std::optional<int>> addFeatureToLayer(const QString& layerId, const Json& geometry,
                                                const AttrMap& attrs) override;
  QFuture<std::optional<int>> deleteFeatures(const QString& layerId,
                                             const QList<int>& indices) override;
  QFuture<bool> moveFeatureByMeters(const QString& layerId, int index, double dxM,
                                    double dyM) override;
  std::optional<Json> editHistory(const QString& layerId) override;
  bool addPreciseSketchPoint(double distanceM, double angleDeg) override;

  // ---- Attribute writes (IndustryOpsPart assigns and renumbers) ------------------------------
  QFuture<std::optional<Json>> batchAssignField(const QString& layerId, const QString& field,
                                                const QString& value,
                                                const QString& scope) override;
  QFuture<std::optional<Json>> renumberFeatures(const QString& layerId, const QString& field,
                                                int startFrom, double rowToleranceM) override;

  // ---- Geometry edits (IndustryOpsPart does the work) ---------------------------------------
  QFuture<std::optional<Json>> mergeFeatures(const QString& layerId, const QList<int>& indices,
                                             std::optional<int> keepAttrsOf) override;
  QFuture<std::optional<Json>> geometryCut(const QString& layerId, const QString& op,
                                           const Json& cutter,
                                           const std::optional<QList<int>>& indices) override;
  QFuture<std::optional<Json>> fillHoles(const QString& layerId,
                                         const std::optional<QList<int>>& indices) override;
  QFuture<std::optional<Json>> manageGeometryParts(const QString& layerId, const QString& action,
                                                   int featureIndex,
                                                   std::optional<int> holeIndex) override;
  QFuture<std::optional<Json>> buildPolygonsFromCoords(const QList<QList<QList<double>>>& groups,
                                                       const QList<Json>& attrs,
                                                       int sourceEpsg) override;

public:
  // ---- Topology checks and repairs (agent_bridge_part_topology.cpp) -----------------------
  // The four detectors on the layer's loaded features, one worker after another; the layer's
  // arrays are taken before the first starts. A cancelled token starts no further detector.
  QFuture<Json> detectTopology(const QString& layerId, const AgentTopologyParams& params,
                               AgentCancellationToken token = {}) override;
  // IndustryOpsPart repairs.
  QFuture<std::optional<Json>> fixTopology(const QString& layerId, const QString& type,
                                           const Json& options) override;
  // The engine functions the detection calls (tests replace them).
  AgentTopologyEngine _topologyEngine = AgentTopologyEngine::native();

  // ---- Spatial SQL over map layers (IndustryOpsPart does the work) --------------------------
public:
  Json sqlSchema() override;
  QFuture<Json> runLayerSqlCancellable(const QString& sql, const AgentCancellationToken& token,
                                       bool wantGeometry,
                                       const QStringList& extraTables = {}) override;

  // ---- Rasters and elevation (agent_bridge_part_raster.cpp) --------------------------------
  // No toasts of their own (contours reuse the map's contour command, which has them);
  // products land in the run's private temporary folder and open as new top layers.
public:
  QFuture<std::optional<Json>> setRasterDisplay(const QString& layerId,
                                                std::optional<double> brightness,
                                                std::optional<double> contrast,
                                                std::optional<bool> grayscale, bool reset) override;
  // The bar is cleared on every outcome; a failing build then fails the future.
  QFuture<std::optional<Json>> buildRasterOverviews(const QString& layerId) override;
  QFuture<std::optional<Json>> generateHillshade(const QString& layerId) override;
  QFuture<std::optional<Json>> terrainDerivative(const QString& layerId,
                                                 const QString& mode) override;
  QFuture<std::optional<Json>> generateContour(const QString& layerId, double base,
                                               double interval) override;
  QFuture<std::optional<Json>> setElevationColoring(const QString& layerId,
                                                    std::optional<bool> enabled,
                                                    std::optional<bool> hillshade,
                                                    std::optional<QString> ramp) override;
  // The raster entry of that id, none for any other kind.
  std::shared_ptr<RasterOverlay> _rasterById(const QString& id) const;
  // Writes a product of the raster under the loading overlay and opens it as a new top layer
  // with the result metadata; the answer's "new_layer_id" is the entry the load added (a load
  // that added nothing answers none, its reason in the error panel).
  QFuture<std::optional<Json>> _runAgentRasterProduct(
      const std::shared_ptr<RasterOverlay>& raster, const QString& kind,
      std::optional<QString> layerName, Json metadata, Json answer,
      const std::function<QFuture<QString>(const QString&, const QString&)>& job);

  // ---- Capture (agent_bridge_part.cpp) --------------------------------------------------------
public:
  // The panels part's capture of the map view.
  QFuture<std::optional<QByteArray>> captureViewportPng() override;

  // ---- Reading records (agent_bridge_part_attributes.cpp) -----------------------------------
  // Reads the records the layer opened without, through the panels part's cache.
  QFuture<void> readLayerAttributes(const QString& layerId) override;
};

}  // namespace terrakit
