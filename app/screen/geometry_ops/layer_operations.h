#pragma once
// The operations on whole layers that the user's toolbars, dialogs and panels and the
// assistant's bridge all start: repair, vertex optimisation, dissolve, clip, overlay, buffer,
// the filter and classification of a layer, field calculation, and the result layers these
// add. A small handle over the map hub, made where it is needed (`LayerOperations(map)`); it
// holds no state of its own, and everything runs on the UI thread.
#include "core/async/task_feedback.h"
#include "core/json.h"
#include "features/layers/layer_data.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

class QColor;
class QObject;

namespace terrakit {

class MapViewState;
class MapLayer;
struct EditSession;
struct VectorExportLayer;

class LayerOperations {
public:
  using Answer = std::optional<Json>;

  explicit LayerOperations(MapViewState& map) : _map(map) {}

  // ---- Layers and scopes -------------------------------------------------------------------
  // The vector layer of the entry whose id is exactly `id`; null for any other.
  std::shared_ptr<MapLayer> _vectorById(const QString& id) const;
  // The features a scope word names: "all" every loaded feature (those the filter hides
  // too), "filtered" those the filter passes (all without a filter), "selected" the valid
  // selected indices of this layer; empty for any other word.
  QList<int> _selectScope(const MapLayer& layer, const QString& scope) const;
  // An edit session is open and `layer` is its very layer object.
  bool _isLayerInEditSession(const MapLayer& layer) const;

  // "#RRGGBB", upper case; alpha is dropped (the colour texts of legends and snapshots).
  static QString _colorToHex(const QColor& color);

  // ---- Identities of result layers ----------------------------------------------------------
  // agentResultMetadata of the operation with the fingerprint of `args`.
  static Json _agentResultLayerMetadata(const QString& operation, const Json& args);
  // {"layer_id", "content_signature"} of a vector layer, the signature as the snapshot gives it
  // with `editSession` (the unedited form without one).
  static Json _agentLayerIdentity(const MapLayer& layer, const EditSession* editSession = nullptr);
  // "<count>:<data serial>", or "<editable count>:<data serial>:edit:<session version>" while
  // `editSession` edits this layer, followed by ":a<record revision>" once fields were written
  // in place. A new data object, an applied edit or a field write changes it.
  static QString _layerContentSignature(const MapLayer& layer, const EditSession* editSession);

  // ---- Result layers -------------------------------------------------------------------------
  // A result read into layer data, on a worker for large results: the data (null when the text
  // yields no feature, cannot be read, or was not asked for) and, when asked for, the number of
  // features of the collection text.
  struct ParsedResult {
    std::shared_ptr<LayerData> data;
    int collectionFeatureCount = 0;
  };
  static ParsedResult _parseResult(const QString& geoJson, bool withData = true,
                                   bool withCount = true);
  // Reads the GeoJSON into a new layer on top of the list (active and only selected, the next
  // colour of the layer palette at alpha 0.8, the camera fitted to it) and answers its id;
  // none, with nothing added, when the collection has no feature. Text that is not a
  // FeatureCollection or holds malformed features fails with GeoJsonError. A result made from
  // `crsSource` takes that layer's CRS, so that its export proposes the same system.
  std::optional<QString> _addResultLayer(const QString& name, const QString& geoJson,
                                         const Json& metadata = nullptr,
                                         const MapLayer* crsSource = nullptr) const;
  // _addResultLayer for a result read by _parseResult.
  std::optional<QString> _addParsedResultLayer(const QString& name, const ParsedResult& result,
                                               const Json& metadata = nullptr,
                                               const MapLayer* crsSource = nullptr) const;
  // The feature count of the result layer `id` (else `geoJsonFeatures`).
  int _resultCount(const std::optional<QString>& id, int geoJsonFeatures) const;

  // ---- Features of a layer as input ----------------------------------------------------------
  // How many of `indices` still lack their record in a layer read from a file.
  static int _missingRecordCount(const MapLayer& layer, const QList<int>& indices);
  // Throws ToolStateError naming the layer and the count when any of them does.
  static void _throwIfRecordsMissing(const MapLayer& layer, const QList<int>& indices);
  // The features at `indices` (out-of-range ones skipped) as a GeoJSON FeatureCollection in
  // WGS 84 with their records as properties.
  static QString _featuresToGeoJson(const MapLayer& layer, const QList<int>& indices);
  // The same from the layer's data alone (a copy taken for a worker, say).
  static QString _featuresToGeoJson(const LayerData& data, const QList<int>& indices);
  // The same features for the engine's layer export: their float64 geometry and records and,
  // for a layer read from a file, that file and each feature's id in it. All features in order
  // share the layer's arrays rather than copy them.
  static VectorExportLayer _featuresForExport(const MapLayer& layer, const QList<int>& indices);
  // The features at `indices` as GeoJSON once every record among them has been read; the text
  // is written on a worker from a copy of the layer's data. Fails with a ToolStateError naming
  // the layer when records of its file stay unread, so that no operation writes features with
  // empty attributes in their place, and with TaskCancelled once `feedback` is cancelled.
  QFuture<QString> _completeFeaturesGeoJson(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices,
                                            const TaskFeedbackPtr& feedback = {}) const;
  // The features for the layer export (_featuresForExport), once their records are read.
  QFuture<VectorExportLayer> _completeFeaturesForExport(const std::shared_ptr<MapLayer>& layer,
                                                        const QList<int>& indices) const;
  // The features at `indices` as a layer of their own (layerDataOfFeatures) once every record
  // among them is read, made on a worker; fails as _completeFeaturesGeoJson does.
  QFuture<LayerData> _completeFeaturesLayer(const std::shared_ptr<MapLayer>& layer,
                                            const QList<int>& indices,
                                            const TaskFeedbackPtr& feedback = {}) const;
  // The save dialog titled `title` with `suggested` filled in; the chosen path with ".ext"
  // added when missing. None without a picker, on cancel, or once the map left the screen.
  // `callerAsks`: the dialog asks nothing about an existing file; the caller does.
  std::optional<QString> _askExportPath(const QString& title, const QString& suggested,
                                        const QString& ext, bool callerAsks = false) const;

  // ---- Geometry operations on whole layers ---------------------------------------------------
  // Each answers none for a layer id not on the map or an empty result, fails (ToolStateError,
  // MivoError) when records cannot be read or the engine fails, and otherwise adds its result
  // as a new layer and answers its counts. Each reports to `feedback` when given: its steps'
  // progress, and a cancel stops it at the next check; it then fails with TaskCancelled and
  // adds no layer.
  // "new_layer_id" (null when nothing was repaired), "result_feature_count",
  // "input_feature_count", "invalid_feature_count", "repaired_feature_count",
  // "failed_feature_count"; the result "<name>_修复无效几何" only when something was repaired.
  QFuture<Answer> makeValidLayer(const QString& layerId,
                                 const TaskFeedbackPtr& feedback = {}) const;
  // "new_layer_id" (null when no vertex went), "result_feature_count", "tolerance_m",
  // "source_vertex_count", "result_vertex_count", "removed_vertex_count",
  // "changed_feature_count"; the result "<name>_优化顶点".
  QFuture<Answer> simplifyLayer(const QString& layerId, double toleranceM,
                                const TaskFeedbackPtr& feedback = {}) const;
  // Merges the scope's polygons, by the field's value when given. Fails with
  // "字段不存在：f（可用：a, b）" for a field the layer lacks. "new_layer_id",
  // "result_feature_count", "source_feature_count", "field", "scope"; the result
  // "<name>_融合" or "<name>_融合_<field>".
  QFuture<Answer> dissolveLayer(const QString& layerId, const std::optional<QString>& field,
                                const QString& scope, const TaskFeedbackPtr& feedback = {}) const;
  // All of A clipped by all of B: "new_layer_id", "result_feature_count"; "<A>_裁剪".
  QFuture<Answer> clipLayer(const QString& layerA, const QString& layerB,
                            const TaskFeedbackPtr& feedback = {}) const;
  // All of A combined with all of B by "intersection", "union" or "difference":
  // "new_layer_id", "result_feature_count", "op"; "<A>_<op>_<B>".
  QFuture<Answer> overlayLayers(const QString& layerA, const QString& layerB, const QString& op,
                                const TaskFeedbackPtr& feedback = {}) const;

  // The one buffer of a layer's features: the scope's features grown by `distanceM` metres,
  // merged into one when `dissolve`, as the new layer _bufferLayerName. None for a layer id
  // not on the map, an empty scope or an empty result; fails when records cannot be read or
  // the engine fails. "new_layer_id", "result_feature_count", "distance_m", "dissolved".
  // The work is the task of `feedback` (the one current at the call when none is given): the
  // engine counts the features on it as it buffers them, and its cancel stops the work.
  QFuture<Answer> bufferLayer(const QString& layerId, bool dissolve, const QString& scope,
                              double distanceM, TaskFeedbackPtr feedback = {}) const;
  // The buffer layer's name: the source's, "_缓冲", the distance in its shortest decimal form
  // with at least one decimal place, and "m" (道路_缓冲10.0m).
  static QString _bufferLayerName(const QString& source, double distanceM);
  // A polygon result's total area, the sum of its features' exact areas, measured in parts over
  // the pool rather than by the status bar on the UI thread once the layer is on the map; the
  // parts are put together in `context`'s thread. Ready at once for other results and for data
  // that has its total.
  static QFuture<void> _totalResultAreaAsync(std::shared_ptr<LayerData> data, QObject* context);

  // ---- Filter and classification ---------------------------------------------------------------
  // Features beyond the given flags stay hidden; extra flags are ignored. False for an id that
  // is no vector layer with data.
  bool applyFilter(const QString& layerId, const QList<bool>& mask, const Json& conditions) const;
  bool clearFilter(const QString& layerId) const;
  // Classes become legend entries (label and colour texts; a "count" is checked, not kept);
  // the filter stays. False unless there is one colour per feature.
  bool applyClassification(const QString& layerId, const QList<int>& colors, const QString& field,
                           const Json& classes) const;
  bool clearClassification(const QString& layerId) const;

  // ---- Field values ----------------------------------------------------------------------------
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
                                                    const QHash<int, QString>& values) const;
  // The write itself, at once: none while the layer is edited; a record of a file layer that
  // was never read is not written (none, nothing changed), as its stub would hide its values.
  std::optional<int> _writeFeatureFieldValues(const std::shared_ptr<MapLayer>& layer,
                                              const QString& field,
                                              const QHash<int, QString>& values) const;
  // Evaluates the expression for every feature of the scope ("all", "filtered", "selected")
  // and writes the results through setFeatureFieldValues. None for a missing layer, an empty
  // field or an empty scope; {"error": …} for an expression that does not parse or records
  // that could not be read; else "updated" (null when the write was refused), "scope",
  // "field", "errors" (features whose evaluation failed, left unwritten).
  QFuture<Answer> calculateField(const QString& layerId, const QString& field,
                                 const QString& expression, const QString& scope) const;

private:
  MapViewState& _map;
};

}  // namespace terrakit
