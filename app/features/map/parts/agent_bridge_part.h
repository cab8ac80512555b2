#pragma once
// The map side of the assistant's bridge: builds the snapshot of the open map and holds the
// small conversions the other assistant operations share. Owned by the map hub; everything
// runs on the UI thread and reads the hub's fields directly.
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

  // [minX, minY, maxX, maxY] in Mercator → [west, south, east, north] in degrees.
  static BoundsWgs84 _mercBoundsToWgs84(const std::array<double, 4>& bounds);
  // "#RRGGBB", upper case; alpha is dropped.
  static QString _colorToHex(const QColor& color);
  // "<count>:<data serial>", or "<editable count>:<data serial>:edit:<session version>" while
  // `editSession` edits this layer, followed by ":a<record revision>" once fields were written
  // in place. A new data object, an applied edit or a field write changes it.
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
  // ---- Result layers ---------------------------------------------------------------------
  // agentResultMetadata of the operation with the fingerprint of `args`.
  static Json _agentResultLayerMetadata(const QString& operation, const Json& args);
  // {"layer_id", "content_signature"} of a vector layer, the signature as the snapshot gives it
  // with `editSession` (the unedited form without one).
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
  // An edit session is open and `layer` is its very layer object.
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

  // ---- Attribute values ------------------------------------------------------------------
  // The features at `indices` (out-of-range ones skipped) as a GeoJSON FeatureCollection in
  // WGS 84 with their records as properties.
  static QString _featuresToGeoJson(const MapLayer& layer, const QList<int>& indices);
  // The same from the layer's data alone (a copy taken for a worker, say).
  static QString _featuresToGeoJson(const LayerData& data, const QList<int>& indices);
  // The same features for the engine's layer export: their float64 geometry and records and,
  // for a layer read from a file, that file and each feature's id in it. All features in order
  // share the layer's arrays rather than copy them.
  static VectorExportLayer _featuresForExport(const MapLayer& layer, const QList<int>& indices);
  // What field expressions read as `area` and `length` of each listed feature:
  // {"area_m2", "length_m"} per index. The area is the workbench's one area function on the
  // basis the status bar shows for the layer (planar in its projected measurement CRS, else
  // ellipsoidal), so 面积转亩 writes the figure the user reads; the length is measured only when
  // `length` is asked for (0 otherwise). A feature that cannot be measured gets 0. The results
  // are gathered in `context`'s thread.
  static QFuture<QHash<int, QMap<QString, double>>> _featureMeasuresAsync(const MapLayer& layer,
                                                                          QList<int> indices,
                                                                          bool length,
                                                                          QObject* context);
  // Writes the texts into the field of the features (a new field is appended with "" on every
  // record first) in one rebuild, once the records of those features are read. None for an
  // unknown or non-vector id, a layer open in an edit session (the session's records would
  // overwrite them on apply) or one whose data or records changed while its records were read;
  // 0 for an empty name; else the number of values written. A record that stays unread fails
  // the future and nothing is written.
  QFuture<std::optional<int>> setFeatureFieldValues(const QString& layerId, const QString& field,
                                                    const QHash<int, QString>& values) override;
  // The write itself, at once: none while the layer is edited; a record of a file layer that
  // was never read is not written (none, nothing changed), as its stub would hide its values.
  std::optional<int> _writeFeatureFieldValues(const std::shared_ptr<MapLayer>& layer,
                                              const QString& field,
                                              const QHash<int, QString>& values);
  // Evaluates the expression for every feature of the scope ("all", "filtered", "selected")
  // and writes the results through setFeatureFieldValues. None for a missing layer, an empty
  // field or an empty scope; {"error": …} for an expression that does not parse or records
  // that could not be read; else "updated" (null when the write was refused), "scope",
  // "field", "errors" (features whose evaluation failed, left unwritten).
  QFuture<std::optional<Json>> calculateField(const QString& layerId, const QString& field,
                                              const QString& expression,
                                              const QString& scope) override;

  // ---- Layer operations ------------------------------------------------------------------
  // The features a scope word names: "all" every loaded feature (those the filter hides
  // too), "filtered" those the filter passes (all without a filter), "selected" the valid
  // selected indices of this layer; empty for any other word.
  QList<int> _selectScope(const MapLayer& layer, const QString& scope) const;
  // Reads the GeoJSON into a new layer on top of the list (active and only selected, the next
  // colour of the layer palette at alpha 0.8, the camera fitted to it) and answers its id;
  // none, with nothing added, when the collection has no feature. Text that is not a
  // FeatureCollection or holds malformed features fails with GeoJsonError. A result made from
  // `crsSource` takes that layer's CRS, so that its export proposes the same system.
  std::optional<QString> _addResultLayer(const QString& name, const QString& geoJson,
                                         const Json& metadata = nullptr,
                                         const MapLayer* crsSource = nullptr);
  // The feature count of the result layer `id` (else `geoJsonFeatures`).
  int _resultCount(const std::optional<QString>& id, int geoJsonFeatures) const;
  // A result read into layer data, on a worker for large results: the data (null when the text
  // yields no feature, cannot be read, or was not asked for) and, when asked for, the number of
  // features of the collection text.
  struct ParsedResult {
    std::shared_ptr<LayerData> data;
    int collectionFeatureCount = 0;
  };
  static ParsedResult _parseResult(const QString& geoJson, bool withData = true,
                                   bool withCount = true);
  // _addResultLayer for a result read by _parseResult.
  std::optional<QString> _addParsedResultLayer(const QString& name, const ParsedResult& result,
                                               const Json& metadata = nullptr,
                                               const MapLayer* crsSource = nullptr);
  // The features at `indices` as GeoJSON once every record among them has been read; the text
  // is written on a worker from a copy of the layer's data. Fails with a ToolStateError naming
  // the layer when records of its file stay unread, so that no operation writes features with
  // empty attributes in their place, and with TaskCancelled once `feedback` is cancelled.
  QFuture<QString> _completeFeaturesGeoJson(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices,
                                            const TaskFeedbackPtr& feedback = {});
  // The features for the layer export (_featuresForExport), once their records are read.
  QFuture<VectorExportLayer> _completeFeaturesForExport(const std::shared_ptr<MapLayer>& layer,
                                                        const QList<int>& indices);
  // How many of `indices` still lack their record in a layer read from a file.
  static int _missingRecordCount(const MapLayer& layer, const QList<int>& indices);
  // The save dialog titled `title` with `suggested` filled in; the chosen path with ".ext"
  // added when missing. None without a picker, on cancel, or once the map left the screen.
  std::optional<QString> _askExportPath(const QString& title, const QString& suggested,
                                        const QString& ext) const;

  // The geometry operations on whole layers. Each answers none for a layer id not on the map
  // or an empty result, fails (ToolStateError, MivoError) when records cannot be read or the
  // engine fails, and otherwise adds its result as a new layer and answers its counts. Each
  // reports to `feedback` when given: its steps' progress, and a cancel stops it at the next
  // check; it then fails with TaskCancelled and adds no layer.
  // "new_layer_id" (null when nothing was repaired), "result_feature_count",
  // "input_feature_count", "invalid_feature_count", "repaired_feature_count",
  // "failed_feature_count"; the result "<name>_修复无效几何" only when something was repaired.
  QFuture<std::optional<Json>> makeValidLayer(const QString& layerId,
                                              const TaskFeedbackPtr& feedback = {}) override;
  // "new_layer_id" (null when no vertex went), "result_feature_count", "tolerance_m",
  // "source_vertex_count", "result_vertex_count", "removed_vertex_count",
  // "changed_feature_count"; the result "<name>_优化顶点".
  QFuture<std::optional<Json>> simplifyLayer(const QString& layerId, double toleranceM,
                                             const TaskFeedbackPtr& feedback = {}) override;
  // Merges the scope's polygons, by the field's value when given. Fails with
  // "字段不存在：f（可用：a, b）" for a field the layer lacks. "new_layer_id",
  // "result_feature_count", "source_feature_count", "field", "scope"; the result
  // "<name>_融合" or "<name>_融合_<field>".
  QFuture<std::optional<Json>> dissolveLayer(const QString& layerId,
                                             const std::optional<QString>& field,
                                             const QString& scope,
                                             const TaskFeedbackPtr& feedback = {}) override;
  // All of A clipped by all of B: "new_layer_id", "result_feature_count"; "<A>_裁剪".
  QFuture<std::optional<Json>> clipLayer(const QString& layerA, const QString& layerB,
                                         const TaskFeedbackPtr& feedback = {}) override;
  // All of A combined with all of B by "intersection", "union" or "difference":
  // "new_layer_id", "result_feature_count", "op"; "<A>_<op>_<B>".
  QFuture<std::optional<Json>> overlayLayers(const QString& layerA, const QString& layerB,
                                             const QString& op,
                                             const TaskFeedbackPtr& feedback = {}) override;
  // Asks for the output file and writes the scope's features ("all", "filtered", "selected")
  // in the format and EPSG code; every outcome is told in a toast. An id outside the catalogue
  // answers none at once, with no dialog and nothing written.
  // "path", "feature_count", "bytes", "format", "scope", "target_epsg" on success, else none.
  // The write's progress reaches `feedback`, whose cancel stops it ("已取消导出", none).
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
  // Classes become legend entries (label and colour texts; a "count" is checked, not kept);
  // the filter stays.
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
                                           const QString& scope, double distanceM) override;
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

  // ---- Whole-layer input of the array operations (agent_bridge_part_layer_ops.cpp) ----------
  // The features at `indices` as a layer of their own (layerDataOfFeatures) once every record
  // among them is read, made on a worker; fails as _completeFeaturesGeoJson does.
  QFuture<LayerData> _completeFeaturesLayer(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices,
                                            const TaskFeedbackPtr& feedback = {});

  // ---- Capture (agent_bridge_part.cpp) --------------------------------------------------------
public:
  // The panels part's capture of the map view.
  QFuture<std::optional<QByteArray>> captureViewportPng() override;

  // ---- Reading records (agent_bridge_part_attributes.cpp) -----------------------------------
  // Reads the records the layer opened without, through the panels part's cache.
  QFuture<void> readLayerAttributes(const QString& layerId) override;
};

}  // namespace terrakit
