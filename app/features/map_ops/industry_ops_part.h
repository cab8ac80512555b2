#pragma once
// The land statistics of the open map for the assistant: overlay analysis (压占分析), two-period
// change detection (两期变更), net area (净面积), group summaries (分组汇总) and region summaries
// (行政区汇总). Owned by the map hub; the calls start on the UI thread, which only checks the
// layers, reads the records and collects the answers, while the features are written as text,
// grouped and measured on the work pool.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_topology.h"
#include "core/agent/industry_types.h"
#include "core/async/coro_task.h"
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace terrakit {

class MapViewState;
class MapLayer;
class LayerData;
struct EditableFeature;

class IndustryOpsPart {
public:
  explicit IndustryOpsPart(MapViewState& map);
  IndustryOpsPart(const IndustryOpsPart&) = delete;
  IndustryOpsPart& operator=(const IndustryOpsPart&) = delete;

  using Answer = std::optional<TabularResult>;

  // The property that carries an overlay piece's layer name, and the one that carries that
  // layer's position in the request: colours and legend counts go by position, so two overlay
  // layers of one name keep their own colour and count.
  static constexpr const char* kOverlaySourceField = "压占来源";
  static constexpr const char* kOverlayPositionField = "压占序号";
  static constexpr const char* kChangeTypeField = "变化类型";

  // The target's polygons clipped out of each overlay polygon layer, measured per layer (and
  // per value of `groupField`); the pieces become the layer "压占图斑". Null when the target or
  // an overlay is not a polygon layer or no overlay is named.
  QFuture<Answer> overlayAnalysis(const QString& targetId, const QStringList& overlayIds,
                                  bool exportCsv, const std::optional<QString>& groupField);
  // The overlaps of the two polygon layers grouped by (earlier class, later class); the
  // pieces become "变化图斑". Null when either layer is no polygon layer or lacks the field.
  QFuture<Answer> changeDetection(const QString& earlierId, const QString& laterId,
                                  const QString& classField, bool dropUnchanged, bool exportCsv);
  // Rows "扣除前" (the area the parcels cover, overlaps counted once), "扣除占地" and "净面积"
  // (the parcels less the lines' buffered footprint); the remaining polygons become "净面积".
  QFuture<Answer> netArea(const QString& polygonId, const QStringList& lineIds, bool exportCsv,
                          double bufferM);
  // Count and area per combination of the fields' values over the scope's features, with a
  // "<field>_label" column after each field that has a code dictionary.
  QFuture<Answer> groupSummary(const QString& layerId, const QStringList& fields, bool exportCsv,
                               const QString& scope);
  // Count and area per region: by the target's own field of that name when it has one, else
  // by the administrative polygon wholly containing each feature ("" for none).
  QFuture<Answer> regionSummary(const QString& targetId, const QString& adminId,
                                const QString& regionField, bool exportCsv);

  // The table as CSV text: a byte-order mark, the header, a line per row; values holding a
  // comma, quote, CR or LF quoted with inner quotes doubled; every line ends with LF.
  static QString _tabularCsvText(const QStringList& columns, const QList<Json>& rows);
  // Writes the table into the run's private temporary folder as "<title>_<ms>.csv", created
  // afresh (never replacing a file) once the assistant's sandbox allows it; the path, or none
  // when there is no such folder, the sandbox refuses or the write fails.
  std::optional<QString> _writeTabularCsv(const QString& title, const QStringList& columns,
                                          const QList<Json>& rows) const;
  // Colours the result layer by the "压占序号" of its features: overlay i takes palette colour
  // i % 8; features without a valid position are grey. The legend lists each overlay with
  // features under its name with its own count.
  void _classifyByOverlaySource(const QString& resultLayerId, const QStringList& overlayNames);
  // Colours the result layer by its "变化类型": the n-th key of `displayLabels` (table order)
  // takes palette colour n % 8, other features grey; the legend shows the display labels.
  void _classifyByChangeType(const QString& resultLayerId,
                             const QList<QPair<QString, QString>>& displayLabels);

  // The eight result colours, 0xAARRGGBB at alpha 0.8, and the grey of unmatched features.
  static quint32 _paletteColor(int i);
  static constexpr quint32 kUnmatchedColor = 0xCC9E9E9Eu;

private:
  MapViewState& _map;

  // ---- Geometry analysis for the assistant -------------------------------------------------
  // Each reads the layers' applied data (measureLayer alone the working features of an edit
  // session on its layer), runs the geometry work on the pool and answers a JSON object, or none
  // for a missing layer, an empty scope or an empty result. A result layer carries the result
  // metadata of its operation and arguments, the sources' identities taken as the call starts.
  // The toolbar's makeValidLayer, simplifyLayer, dissolveLayer, clipLayer and overlayLayers are
  // served by AgentBridgePart with the same metadata.
public:
  using JsonAnswer = std::optional<Json>;
  // The measure of the scope (of the session's working features when `layerId` is being
  // edited), then "layer_id" and "scope".
  QFuture<JsonAnswer> measureLayer(const QString& layerId, const QString& scope);
  // A's scope against all of B; "matched_indices" hold A's feature indices.
  QFuture<JsonAnswer> spatialRelateLayers(const QString& layerA, const QString& layerB,
                                          const QString& predicate, const QString& scope);
  QFuture<JsonAnswer> convertGeometry(const QString& layerId, const QString& mode);
  QFuture<JsonAnswer> spatialJoin(const QString& layerA, const QString& layerB,
                                  const QString& predicate, const QStringList& bFields);
  // The mask of every matching feature of A goes through applyFilter, not only the listed ones.
  QFuture<JsonAnswer> selectByLocation(const QString& layerA, const QString& layerB,
                                       const QString& predicate, bool applyAsFilter);
  // Fails with "碎图斑消除仅支持多边形图层。" for a layer of no polygons.
  QFuture<JsonAnswer> eliminateLayer(const QString& layerId, double maxAreaM2);
  QFuture<JsonAnswer> splitByLayer(const QString& layerId, const QString& cutterId);

  // ---- Feature edits: one-shot edits, attribute writes and geometry edits -------------------
  // Every edit of a layer's features outside the editor unpacks the whole layer (vertices from
  // their float64 longitudes/latitudes, so untouched ones stay exact), changes the list and packs
  // it into new data that replaces the layer's, keeping its CRS name, area mode and area totals.
  // An edit refuses (null) a layer that is being edited or was only partly loaded, reads every
  // record first (fails when one stays unread) and writes nothing when the layer's data or
  // records changed while it waited: what another change wrote is never overwritten.
public:
  // The layer's data and record revision an edit started from.
  struct EditBase {
    std::shared_ptr<MapLayer> layer;
    std::shared_ptr<LayerData> data;
    quint64 serial = 0;
    quint64 recordRevision = 0;
  };
  using FeatureChange = std::function<void(QList<EditableFeature>&)>;
  // Feature index → the features taking its place (an empty list deletes it).
  using FeatureReplacements = QMap<int, QList<EditableFeature>>;

  // Unpacks every feature, lets `change` change the list and commits it; the new feature count,
  // or null when refused.
  QFuture<std::optional<int>> _applyOneShotEdit(const QString& layerId, FeatureChange change,
                                                bool clearSelection = false);
  // The layer found, free of an edit session and complete, its records read: the base to edit
  // from; none when refused. Fails when records stay unread.
  Task<std::optional<EditBase>> _beginFeatureEdit(QString layerId);
  // The layer still holds the base's data object and record revision, is on the map, and no
  // session edits it.
  bool _editBaseCurrent(const EditBase& base) const;
  // Packs the complete new list with the base's area metadata recomputed and swaps it in; false,
  // with nothing changed, when the base is no longer current after one of the waits.
  Task<bool> _commitFeatsToLayer(EditBase base, QList<EditableFeature> features,
                                 bool clearSelection = false);
  // Every feature of the data in order, with its float64 source vertices and its record.
  static QList<EditableFeature> _unpackAllFeatures(const LayerData& data);
  // The same on the work pool, in parallel parts, from a copy of the data taken at the call (a
  // record written in place meanwhile does not reach it).
  Task<QList<EditableFeature>> _unpackAllFeaturesAsync(std::shared_ptr<LayerData> data);
  // The features at `indices` as a FeatureCollection with "_idx" among the properties.
  static QString _featsFcWithIdx(const QList<EditableFeature>& features, const QList<int>& indices);
  // [minX, minY, maxX, maxY] in Mercator over every position of the geometry; none without one.
  static std::optional<std::array<double, 4>> _geomBboxMerc(const Json& geometry);
  // Engine output pieces added to the list of their "_idx", in output order.
  static void _collectReplacementsList(const QString& collection, FeatureReplacements& out,
                                       const QString& geometryType);
  // Drops entries that would change nothing; true when an entry remains.
  static bool _removeUnchangedListReplacements(const QList<EditableFeature>& features,
                                               FeatureReplacements& replacements);
  static QList<EditableFeature> _rebuildWithReplacements(const QList<EditableFeature>& features,
                                                         const FeatureReplacements& replacements);

  // The new feature's index; null when the geometry does not fit the layer or the edit is
  // refused.
  QFuture<std::optional<int>> addFeatureToLayer(const QString& layerId, const Json& geometry,
                                                const AttrMap& attrs);
  // The number deleted (distinct indices within the layer); null when refused.
  QFuture<std::optional<int>> deleteFeatures(const QString& layerId, const QList<int>& indices);
  // Shifts every vertex of the feature by metres east and north at its latitude.
  QFuture<bool> moveFeatureByMeters(const QString& layerId, int index, double dxM, double dyM);
  // {"undo", "redo", "can_undo", "can_redo", "dirty"} of the session open on this layer.
  std::optional<Json> editHistory(const QString& layerId) const;
  // The editor's precise sketch point, without its toasts.
  bool addPreciseSketchPoint(double distanceM, double angleDeg);

  // Attribute writes, through AgentBridgePart::setFeatureFieldValues (records read first, no
  // write over a change made meanwhile). {"updated", "scope", "field"}; null for an unknown
  // layer, an empty field name, an empty scope or a refused write.
  QFuture<std::optional<Json>> batchAssignField(const QString& layerId, const QString& field,
                                                const QString& value, const QString& scope);
  // Numbers from `startFrom` in reading order of the features' box centres (spatialOrderByBounds;
  // rows cut at `rowToleranceM` metres, else 1 % of the centres' north-south span):
  // {"layer_id", "field", "written", "start_from", "end_at"}; null for a layer that is not a
  // polygon layer or a refused write.
  QFuture<std::optional<Json>> renumberFeatures(const QString& layerId, const QString& field,
                                                int startFrom, double rowToleranceM);

  // Geometry edits. Merging, cutting and hole filling are one-shot edits (their engine work on
  // workers, the commit refused when the layer changed meanwhile); part management records a
  // command in the open edit session; polygons from coordinates make a result layer.
  // {"merged_count", "new_feature_count"}: the union of the features (at least two valid
  // indices) replaces them at the end with the records of `keepAttrsOf` (else the first).
  // Null, with the layer untouched, when any input or the union fails to convert.
  QFuture<std::optional<Json>> mergeFeatures(const QString& layerId, const QList<int>& indices,
                                             std::optional<int> keepAttrsOf);
  // The cut words: "erase", "hole", "clip", "local_clip", "layer_clip", "split_poly",
  // "split_line", "expand", "shrink". {"affected", "result_count", "op"}; null for another word,
  // no target, or when nothing would change.
  QFuture<std::optional<Json>> geometryCut(const QString& layerId, const QString& op,
                                           const Json& cutter,
                                           const std::optional<QList<int>>& indices);
  // {"filled"}: the holes of the polygons (all without indices) dropped.
  QFuture<std::optional<Json>> fillHoles(const QString& layerId,
                                         const std::optional<QList<int>>& indices);
  // "explode_parts" or "delete_hole" of a working feature of the open session, one undo step.
  QFuture<std::optional<Json>> manageGeometryParts(const QString& layerId, const QString& action,
                                                   int featureIndex, std::optional<int> holeIndex);
  // Polygons from groups of [x, y] in `sourceEpsg` as the result layer "坐标导入":
  // {"new_layer_id", "polygon_count", "skipped"}.
  QFuture<std::optional<Json>> buildPolygonsFromCoords(const QList<QList<QList<double>>>& groups,
                                                       const QList<Json>& attrs, int sourceEpsg);
  // The union of every feature of a collection as one feature carrying `properties`; fails when
  // a feature has no geometry, one does not convert or a union step fails, so no input is
  // silently left out.
  static QFuture<QString> _strictUnionAsync(const QString& collection, const Json& properties);

private:
  Task<std::optional<Json>> _mergeTask(QString layerId, QList<int> indices,
                                       std::optional<int> keepAttrsOf);
  Task<std::optional<Json>> _cutTask(QString layerId, QString op, Json cutter,
                                     std::optional<QList<int>> indices);
  Task<std::optional<Json>> _fillHolesTask(QString layerId, std::optional<QList<int>> indices);
  Task<std::optional<Json>> _polygonsFromCoordsTask(QList<QList<QList<double>>> groups,
                                                    QList<Json> attrs, int sourceEpsg);

public:
  // ---- Topology repair for the assistant (industry_ops_part_topology.cpp) ------------------
  // Repairs one kind ("gaps", "overlaps", "spikes", "kinks"; `options` goes to the engine as
  // JSON, null as {}) on every feature of a polygon layer and swaps in the repaired data:
  // {"layer_id", "type", "feature_count_before", "feature_count_after"}. Every record is read
  // first and multi-part features go to the engine whole, so no part or value is lost. None for
  // an unknown id, while an edit session is open on the layer, or when the layer's data changed
  // while the engine worked. Fails (ToolStateError) for a layer that is not a polygon layer, a
  // partly loaded one, records that stay unread or an unknown type; a failed repair leaves the
  // layer as it was. The swap clears the filter, colours, classification, label caches, the
  // feature selection and highlight on the layer, and marks the layer as unsaved work.
  QFuture<std::optional<Json>> fixTopology(const QString& layerId, const QString& type,
                                           const Json& options);
  // The engine functions the repair calls (tests replace them).
  AgentTopologyEngine _topologyEngine = AgentTopologyEngine::native();

  // ---- Spatial SQL over map layers ----------------------------------------------------------
  // The vector layers of the map as read-only tables of the engine's spatial SQL. A layer is
  // registered under its table name once per state of its features and records; registration
  // and query run on the pool, one after the other, and a stop of the run cancels the query.
public:
  // Most features a layer may have to take part in a query, and most rows of an answer.
  static constexpr int kSqlMaxLayerFeatures = 200000;
  static constexpr int kSqlMaxAnswerRows = 100;
  // The table name a layer's display name gives: a trailing extension dropped, every character
  // but A-Z, a-z, 0-9, "_" and U+4E00..U+9FA5 turned into "_", and "t_" put in front of an empty
  // name or one beginning with a digit (2020年小班.shp → t_2020年小班).
  static QString _sqlTableName(const QString& layerName);
  // The vector layers in list order (top first) with their table names; a layer whose name
  // gives the table name of one above it takes the first free of "<name>_2", "<name>_3", ….
  struct SqlLayerTable {
    QString table;
    std::shared_ptr<MapLayer> layer;
  };
  QList<SqlLayerTable> _sqlLayerTables() const;
  // One object per vector layer, in list order: "table", "layer_id", "geometry_type",
  // "feature_count", "columns" ("ogc_fid", the fields, "geom").
  Json sqlSchema() const;
  // Registers the layers the text mentions (each again only once its features or records
  // changed) and runs the statement through the engine's read-only path: {"ok": false,
  // "error"} for an expected failure, the stopped answer when the run is stopped before the
  // query, else the engine's answer shaped for the tools; with `wantGeometry`, rows holding a
  // GeoJSON geometry become the result layer "SQL结果" ("new_layer_id"). Failures of the
  // workers fail the future. The statement may read only the tables it mentions and the
  // engine tables named in `extraTables` (the conversation's own file tables).
  QFuture<Json> runLayerSqlCancellable(const QString& sql, const AgentCancellationToken& token,
                                       bool wantGeometry, const QStringList& extraTables = {});
  // The signature of a layer's state as registered: "<count>:<data serial>:<record revision>",
  // so that an applied edit, a new data object or a field write registers the layer again.
  static QString _sqlLayerSignature(const MapLayer& layer);
  // Table name → signature of the layer last registered under it; lives as long as the map.
  QHash<QString, QString> _sqlTableSignatures;
  // The engine calls, run on the pool (the cancel on the UI thread); tests replace them.
  struct SqlEngine {
    std::function<int(const QString& table, const QByteArray& featureCollectionUtf8)> registerTable;
    // The statement may read only `tables`.
    std::function<QString(const QString& sql, const QStringList& tables)> queryReadonly;
    std::function<void()> cancel;
    // The same table from the layer's arrays, without writing its text; none when the engine
    // cannot take them, and the layer's text goes to registerTable instead.
    std::function<std::optional<int>(const QString& table, const LayerData& layer)> registerLayer;
  };
  SqlEngine _sqlEngine = defaultSqlEngine();
  static SqlEngine defaultSqlEngine();
};

}  // namespace terrakit
