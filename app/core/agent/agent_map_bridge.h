#pragma once
// The open map as the assistant's tools see it. Core declares it; the map's assistant operations
// (features/map_ops) implement it.
#include "core/agent/agent_cancellation.h"
#include "core/agent/agent_topology.h"
#include "core/agent/industry_types.h"
#include "core/agent/map_snapshot.h"
#include "core/async/task_feedback.h"
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace terrakit {

// A marker the assistant places. Colour and icon texts as the marker list takes them.
struct AgentNewMarker {
  double lng = 0;
  double lat = 0;
  std::optional<QString> color;
  QString icon;
  QString iconKind = QStringLiteral("preset");
  std::optional<QString> label;
  std::optional<double> size;  // none: the default size
};

// The values a marker update changes; absent ones stay. An empty label removes it.
struct AgentMarkerChange {
  std::optional<QString> color;
  std::optional<QString> icon;
  std::optional<QString> iconKind;
  std::optional<QString> label;
  std::optional<double> lat;
  std::optional<double> lng;
  std::optional<double> size;
};

class AgentMapBridge {
public:
  virtual ~AgentMapBridge() = default;

  // A fresh picture of the map as it is now; synchronous, on the UI thread, never fails. A
  // bridge that holds no map answers an empty picture.
  virtual MapSnapshot snapshot() { return {}; }

  // The attribute rows of a vector layer, one field → text map per feature in feature order
  // (the edit session's working rows while that layer is edited); nothing for an id that names
  // no vector layer. A layer opened without its records answers those read so far, from the
  // first feature up to the first missing one: await `readLayerAttributes` first.
  virtual std::optional<QList<AttrMap>> layerAttributes(const QString& layerId) {
    (void)layerId;
    return std::nullopt;
  }

  // The field names of a vector layer in order (while edited, the session's: the layer's
  // fields, then new keys of changed features); nothing for an id that names no vector layer.
  virtual std::optional<QStringList> layerFields(const QString& layerId) {
    (void)layerId;
    return std::nullopt;
  }

  // True while an edit session is open on the layer with this id.
  virtual bool hasActiveEditSessionForLayer(const QString& layerId) {
    (void)layerId;
    return false;
  }

  // Writes the features of a scope ("all", "filtered", "selected") as "geojson" or "csv" (in any
  // letter case) where the user chooses: {"path", "feature_count", "bytes", "format", "scope"}.
  // Nothing for an unknown layer or format word, an empty scope, a refused export, a cancelled
  // dialog or a failed write (the map tells the user why).
  virtual QFuture<std::optional<Json>> exportFeatures(const QString& layerId, const QString& format,
                                                      const QString& scope) {
    (void)layerId;
    (void)format;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // Offers the whole attribute table of a vector layer as CSV; false for an unknown layer or a
  // refused export, true once the export ran (saved or not).
  virtual QFuture<bool> exportLayerCsv(const QString& layerId) {
    (void)layerId;
    return QtFuture::makeReadyFuture(false);
  }

  // Adds ("add"), renames ("rename", to `newName`) or deletes ("delete") a field of a vector
  // layer that is not being edited: {"layer_id", "op", "field", "new_name"?, "field_count",
  // "fields"}; nothing when the operation cannot be done, with the layer unchanged.
  virtual QFuture<std::optional<Json>> manageField(const QString& layerId, const QString& op,
                                                   const QString& field,
                                                   const std::optional<QString>& newName) {
    (void)layerId;
    (void)op;
    (void)field;
    (void)newName;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Layers, the view and base maps ----------------------------------------------------
  // Layers are named by id (a tile entry by its source's id); an unknown id, or a layer of a
  // kind the operation does not take, changes nothing and answers false, none or 0. None of
  // these operations throws for a bad id. Each change is one state change of the map.

  // Makes the entry active and the only selected one; another active entry than before empties
  // the topology issue lists.
  virtual bool setActiveLayer(const QString& id) {
    (void)id;
    return false;
  }
  virtual bool setLayerVisible(const QString& id, bool visible) {
    (void)id;
    (void)visible;
    return false;
  }
  // Moves the view to [west, south, east, north] in degrees; fewer than four numbers do
  // nothing. Whether the view moved is read from a fresh snapshot.
  virtual void zoomToBounds(const QList<double>& bounds) { (void)bounds; }
  // False for an online tile source or one without bounds, and before the map has a size.
  virtual bool zoomToLayer(const QString& id) {
    (void)id;
    return false;
  }
  // Loads a file or folder as the map's open dialog would: false, with no message, when
  // nothing exists at the path; true when the load put an entry on the map and left no error.
  virtual QFuture<bool> openFile(const QString& path) {
    (void)path;
    return QtFuture::makeReadyFuture(false);
  }
  // Takes the entry off the map; its file is untouched.
  virtual bool removeLayer(const QString& id) {
    (void)id;
    return false;
  }
  // Moves the entry to `index` (0 = top), clamped to the list.
  virtual bool reorderLayer(const QString& id, int index) {
    (void)id;
    (void)index;
    return false;
  }
  // The trimmed name; false for a blank one.
  virtual bool renameLayer(const QString& id, const QString& newName) {
    (void)id;
    (void)newName;
    return false;
  }
  // Names the entries <prefix><n>, <prefix><n+1>, … in the given order from `startIndex`;
  // unknown ids are skipped and take no number. {"renamed", "names"}; none for no ids, a
  // blank prefix or nothing renamed.
  virtual QFuture<std::optional<Json>> renameLayers(const QStringList& ids, const QString& prefix,
                                                    int startIndex) {
    (void)ids;
    (void)prefix;
    (void)startIndex;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // A copy of a vector layer "<name>_副本" on top: {"layer_id", "name", "feature_count"}; none
  // for another kind of entry or a layer without features.
  virtual QFuture<std::optional<Json>> duplicateLayer(const QString& id) {
    (void)id;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // A new layer from a FeatureCollection ("临时图层" for a blank name), on top, active and
  // the only selected one; none when it has no feature. Text that is not a FeatureCollection
  // throws.
  virtual std::optional<QString> addGeoJsonLayer(const QString& name, const QString& geoJson,
                                                 const Json& metadata) {
    (void)name;
    (void)geoJson;
    (void)metadata;
    return std::nullopt;
  }
  // 0xAARRGGBB.
  virtual void setMapBackground(quint32 argb) { (void)argb; }
  // The base maps in drawing order, first = drawn above the others.
  virtual QList<BaseMapInfo> baseMaps() { return {}; }
  // The base map of that name (exactly, else the first whose name contains the text or lies
  // within it); a blank name names none.
  virtual bool setBaseMapVisible(const QString& name, bool visible) {
    (void)name;
    (void)visible;
    return false;
  }
  virtual bool reorderBaseMap(const QString& name, int index) {
    (void)name;
    (void)index;
    return false;
  }

  // ---- Style, filter and selection of vector layers ----------------------------------------
  // Colours are 0xAARRGGBB. Out-of-range feature indices are skipped.

  virtual bool setLayerColor(const QString& id, quint32 argb) {
    (void)id;
    (void)argb;
    return false;
  }
  // Clamped to [0, 1]; vector, raster and tile entries.
  virtual bool setLayerOpacity(const QString& id, double opacity) {
    (void)id;
    (void)opacity;
    return false;
  }
  // None removes the border colour.
  virtual bool setLayerBorderColor(const QString& id, std::optional<quint32> argb) {
    (void)id;
    (void)argb;
    return false;
  }
  // Width clamped to [0.5, 12]; dash values that are finite and positive, each clamped to
  // [1, 80] (none left, or an empty list: solid). A missing argument keeps what the layer has.
  virtual bool setLayerLineStyle(const QString& id, const std::optional<QList<double>>& dash,
                                 std::optional<double> width) {
    (void)id;
    (void)dash;
    (void)width;
    return false;
  }
  // One colour per feature and the legend ("label", "color"; a "count" must be a number, or
  // the call throws). False when the colours do not match the feature count.
  virtual bool applyClassification(const QString& id, const QList<int>& colors,
                                   const QString& field, const Json& classes) {
    (void)id;
    (void)colors;
    (void)field;
    (void)classes;
    return false;
  }
  virtual bool clearClassification(const QString& id) {
    (void)id;
    return false;
  }
  // Sets the colours of the features named; the classification goes. The number applied.
  virtual int setFeatureColors(const QString& id, const QMap<int, quint32>& colors) {
    (void)id;
    (void)colors;
    return 0;
  }
  // One flag per feature (missing flags hide) and the filter that produced it, kept as given.
  virtual bool applyFilter(const QString& id, const QList<bool>& mask, const Json& conditions) {
    (void)id;
    (void)mask;
    (void)conditions;
    return false;
  }
  virtual bool clearFilter(const QString& id) {
    (void)id;
    return false;
  }
  // Highlights the features and moves the view to them; a single feature is also selected.
  virtual bool highlightFeatures(const QString& id, const QList<int>& indices) {
    (void)id;
    (void)indices;
    return false;
  }
  // Selects the features (the smallest index primary) and makes the layer the only one
  // selected in the panel; the number selected.
  virtual int selectFeatures(const QString& id, const QList<int>& indices) {
    (void)id;
    (void)indices;
    return 0;
  }
  // The number of features that were selected.
  virtual int clearSelection() { return 0; }
  // {"filter"?, "classify"?: {"field", "valueColors", "valueLabels"?}}: colours keyed by the
  // value each class matched (its legend "code", else its label), and value → label where they
  // differ; empty for an unknown or non-vector id.
  virtual Json layerStyleScheme(const QString& id) {
    (void)id;
    return Json::object();
  }

  // ---- Feature centres, fitting the view, markers and labels -------------------------------

  // [longitude, latitude] of the centre of the feature's bounding box; none for an id that
  // names no vector layer or an index outside the features.
  virtual std::optional<std::array<double, 2>> featureCenter(const QString& layerId, int index) {
    (void)layerId;
    (void)index;
    return std::nullopt;
  }
  // Fits the view to the visible entries (to all when none is visible); with nothing to fit
  // the map tells the user.
  virtual void fitWorkbenchLayers() {}
  // Every marker's JSON in list order (the snapshot's "markers" form).
  virtual Json markers() { return Json::array(); }
  // The new marker's id; empty when there is no map. Bad values fall back or are clamped.
  virtual QString addMarker(const AgentNewMarker& marker) {
    (void)marker;
    return {};
  }
  // False when no marker has the id.
  virtual bool updateMarker(const QString& id, const AgentMarkerChange& change) {
    (void)id;
    (void)change;
    return false;
  }
  virtual bool removeMarker(const QString& id) {
    (void)id;
    return false;
  }
  // The number removed.
  virtual int clearMarkers() { return 0; }
  virtual bool zoomToMarker(const QString& id) {
    (void)id;
    return false;
  }
  // Labels vector layer `id` from `tmpl` in the preset `styleId`; per-line maps ("color" ARGB,
  // "size", "bold", each optional) win over per-line colours (0xAARRGGBB). False for an id that
  // names no vector layer; true once the labels are applied.
  virtual QFuture<bool> setLayerLabel(const QString& id, const QString& tmpl,
                                      const QString& styleId,
                                      const std::optional<QList<quint32>>& lineColors,
                                      const std::optional<QList<Json>>& lineMaps) {
    (void)id;
    (void)tmpl;
    (void)styleId;
    (void)lineColors;
    (void)lineMaps;
    return QtFuture::makeReadyFuture(false);
  }
  // Switches the labels of vector layer `id` off; false for an id that names no vector layer.
  virtual bool clearLayerLabel(const QString& id) {
    (void)id;
    return false;
  }

  // ---- Land statistics ---------------------------------------------------------------------
  // Tables over vector layers of the map, read from their applied data (never an edit
  // session's working features); areas are planar square metres in the UTM zone of each
  // measured set, with 亩 and hectares. Rows go largest area first, cut to the first
  // TabularResult::kMaxRows; the CSV, when asked for and written, holds every row. None for
  // missing layers, wrong geometry types or missing fields; failures of the geometry work and
  // records that cannot be read fail the future.

  // 压占分析: the pieces of each overlay polygon layer inside the target polygons, per layer (and
  // per value of `groupField` when given); adds the layer "压占图斑".
  virtual QFuture<std::optional<TabularResult>> overlayAnalysis(
      const QString& targetId, const QStringList& overlayIds, bool exportCsv,
      const std::optional<QString>& groupField) {
    (void)targetId;
    (void)overlayIds;
    (void)exportCsv;
    (void)groupField;
    return QtFuture::makeReadyFuture(std::optional<TabularResult>());
  }
  // 两期变更: the class flow between an earlier and a later polygon layer; adds "变化图斑".
  virtual QFuture<std::optional<TabularResult>> changeDetection(const QString& earlierId,
                                                                const QString& laterId,
                                                                const QString& classField,
                                                                bool dropUnchanged,
                                                                bool exportCsv) {
    (void)earlierId;
    (void)laterId;
    (void)classField;
    (void)dropUnchanged;
    (void)exportCsv;
    return QtFuture::makeReadyFuture(std::optional<TabularResult>());
  }
  // 净面积: the polygons' area less the footprint of the line layers buffered by `bufferM`
  // metres; adds "净面积".
  virtual QFuture<std::optional<TabularResult>> netArea(const QString& polygonId,
                                                        const QStringList& lineIds, bool exportCsv,
                                                        double bufferM) {
    (void)polygonId;
    (void)lineIds;
    (void)exportCsv;
    (void)bufferM;
    return QtFuture::makeReadyFuture(std::optional<TabularResult>());
  }
  // 分组汇总: count and area per combination of the fields' values over a scope ("all",
  // "filtered", "selected").
  virtual QFuture<std::optional<TabularResult>> groupSummary(const QString& layerId,
                                                             const QStringList& fields,
                                                             bool exportCsv, const QString& scope) {
    (void)layerId;
    (void)fields;
    (void)exportCsv;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<TabularResult>());
  }
  // 行政区汇总: count and area of the target per region of the administrative layer.
  virtual QFuture<std::optional<TabularResult>> regionSummary(const QString& targetId,
                                                              const QString& adminId,
                                                              const QString& regionField,
                                                              bool exportCsv) {
    (void)targetId;
    (void)adminId;
    (void)regionField;
    (void)exportCsv;
    return QtFuture::makeReadyFuture(std::optional<TabularResult>());
  }

  // ---- Geometry analysis --------------------------------------------------------------------
  // Operations on one or two vector layers of the map, read from their applied data (an edit
  // session's working features only for measureLayer on the edited layer). Each answers a JSON
  // object or none: none for a missing layer, an empty scope or an empty result. Those that make
  // a result layer add it on top of the list with result metadata (operation and arguments, the
  // sources by identity) so that a repeated request can find it by fingerprint; "new_layer_id"
  // holds its id or null. Failures of the geometry work fail the future.

  // The measure of the scope ("count", "utm_epsg", "is_polygon", "is_line", "area_m2",
  // "area_ha", "area_mu", "length_m"), then "layer_id" and "scope".
  virtual QFuture<std::optional<Json>> measureLayer(const QString& layerId, const QString& scope) {
    (void)layerId;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // How many features of A's scope satisfy `predicate` against all of B: "matched", "total",
  // "predicate", "matched_indices" (feature indices of A, at most 200), "a_layer", "b_layer"
  // (the layers' names).
  virtual QFuture<std::optional<Json>> spatialRelateLayers(const QString& layerA,
                                                           const QString& layerB,
                                                           const QString& predicate,
                                                           const QString& scope) {
    (void)layerA;
    (void)layerB;
    (void)predicate;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // The scope grown by `distanceM` metres, merged when `dissolve`: "<name>_缓冲<d>m";
  // "new_layer_id", "result_feature_count", "distance_m", "dissolved". The work counts its
  // features on `feedback` and stops on its cancel.
  virtual QFuture<std::optional<Json>> bufferLayer(const QString& layerId, bool dissolve,
                                                   const QString& scope, double distanceM,
                                                   const TaskFeedbackPtr& feedback = {}) {
    (void)layerId;
    (void)dissolve;
    (void)scope;
    (void)distanceM;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Every feature's geometry replaced by its "boundary", "centroid", "point_on_surface" or
  // "convex_hull": "<name>_<mode>"; "new_layer_id", "result_feature_count", "mode".
  virtual QFuture<std::optional<Json>> convertGeometry(const QString& layerId,
                                                       const QString& mode) {
    (void)layerId;
    (void)mode;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Every feature of A with the fields of the first matching feature of B as "b_<field>" (all
  // of B's fields when `bFields` is empty): "<A>_join_<B>"; "new_layer_id", "matched",
  // "predicate".
  virtual QFuture<std::optional<Json>> spatialJoin(const QString& layerA, const QString& layerB,
                                                   const QString& predicate,
                                                   const QStringList& bFields) {
    (void)layerA;
    (void)layerB;
    (void)predicate;
    (void)bFields;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // The features of A satisfying `predicate` against all of B, applied as A's filter when
  // `applyAsFilter` and something matched: "matched", "total", "predicate", "applied_as_filter".
  virtual QFuture<std::optional<Json>> selectByLocation(const QString& layerA,
                                                        const QString& layerB,
                                                        const QString& predicate,
                                                        bool applyAsFilter) {
    (void)layerA;
    (void)layerB;
    (void)predicate;
    (void)applyAsFilter;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Polygons under `maxAreaM2` merged into their neighbours: "<name>_消除碎斑"; "new_layer_id",
  // "result_feature_count", "eliminated", "max_area_m2". Fails for a layer of no polygons.
  virtual QFuture<std::optional<Json>> eliminateLayer(const QString& layerId, double maxAreaM2) {
    (void)layerId;
    (void)maxAreaM2;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // The layer split by the cutter layer's polygons: "<name>_分割"; "new_layer_id",
  // "result_feature_count".
  virtual QFuture<std::optional<Json>> splitByLayer(const QString& layerId,
                                                    const QString& cutterId) {
    (void)layerId;
    (void)cutterId;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Served for the layer toolbar too, which follows them through `feedback`.
  virtual QFuture<std::optional<Json>> makeValidLayer(const QString& layerId,
                                                      const TaskFeedbackPtr& feedback = {}) {
    (void)layerId;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  virtual QFuture<std::optional<Json>> simplifyLayer(const QString& layerId, double toleranceM,
                                                     const TaskFeedbackPtr& feedback = {}) {
    (void)layerId;
    (void)toleranceM;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  virtual QFuture<std::optional<Json>> dissolveLayer(const QString& layerId,
                                                     const std::optional<QString>& field,
                                                     const QString& scope,
                                                     const TaskFeedbackPtr& feedback = {}) {
    (void)layerId;
    (void)field;
    (void)scope;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  virtual QFuture<std::optional<Json>> clipLayer(const QString& layerA, const QString& layerB,
                                                 const TaskFeedbackPtr& feedback = {}) {
    (void)layerA;
    (void)layerB;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  virtual QFuture<std::optional<Json>> overlayLayers(const QString& layerA, const QString& layerB,
                                                     const QString& op,
                                                     const TaskFeedbackPtr& feedback = {}) {
    (void)layerA;
    (void)layerB;
    (void)op;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Feature edits -----------------------------------------------------------------------
  // Changes of a vector layer's applied features without the editor: refused (null, false)
  // for an unknown id, a layer open in an edit session, a partly loaded layer, or when the
  // layer's data or records changed while the edit waited. A record that cannot be read fails
  // the future; nothing is written then.

  // Appends a feature from a GeoJSON geometry in degrees that fits the layer: its index.
  virtual QFuture<std::optional<int>> addFeatureToLayer(const QString& layerId,
                                                        const Json& geometry,
                                                        const AttrMap& attrs) {
    (void)layerId;
    (void)geometry;
    (void)attrs;
    return QtFuture::makeReadyFuture(std::optional<int>());
  }
  // The number of distinct valid indices deleted; the layer's selection is cleared.
  virtual QFuture<std::optional<int>> deleteFeatures(const QString& layerId,
                                                     const QList<int>& indices) {
    (void)layerId;
    (void)indices;
    return QtFuture::makeReadyFuture(std::optional<int>());
  }
  // Shifts the feature by metres east (dx) and north (dy).
  virtual QFuture<bool> moveFeatureByMeters(const QString& layerId, int index, double dxM,
                                            double dyM) {
    (void)layerId;
    (void)index;
    (void)dxM;
    (void)dyM;
    return QtFuture::makeReadyFuture(false);
  }
  // {"undo", "redo", "can_undo", "can_redo", "dirty"} of the edit session open on the layer.
  virtual std::optional<Json> editHistory(const QString& layerId) {
    (void)layerId;
    return std::nullopt;
  }
  // Appends the sketch point at a ground distance and angle (0 = east, counter-clockwise)
  // from the last one; false when none was added.
  virtual bool addPreciseSketchPoint(double distanceM, double angleDeg) {
    (void)distanceM;
    (void)angleDeg;
    return false;
  }

  // ---- Attribute writes --------------------------------------------------------------------
  // Written into the layer's records in place (no repack); refused (null) for an unknown id, a
  // layer open in an edit session, or one whose data or records changed while the write
  // waited. Records are read first; one that stays unread fails the future, nothing written.

  // The number of values written (index → text; indices outside the layer skipped); a new
  // field is added with "" on every record. 0 for an empty field name.
  virtual QFuture<std::optional<int>> setFeatureFieldValues(const QString& layerId,
                                                            const QString& field,
                                                            const QHash<int, QString>& values) {
    (void)layerId;
    (void)field;
    (void)values;
    return QtFuture::makeReadyFuture(std::optional<int>());
  }
  // One value into every feature of a scope ("all", "filtered", "selected"):
  // {"updated", "scope", "field"}; null for an empty field or scope.
  virtual QFuture<std::optional<Json>> batchAssignField(const QString& layerId,
                                                        const QString& field, const QString& value,
                                                        const QString& scope) {
    (void)layerId;
    (void)field;
    (void)value;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // The expression's value for every feature of a scope: {"updated", "scope", "field",
  // "errors"}, or {"error": "表达式错误：…"} for an expression that does not parse.
  virtual QFuture<std::optional<Json>> calculateField(const QString& layerId, const QString& field,
                                                      const QString& expression,
                                                      const QString& scope) {
    (void)layerId;
    (void)field;
    (void)expression;
    (void)scope;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Running numbers from `startFrom` in reading order (rows north to south, each west to east;
  // rows cut at `rowToleranceM` metres, 1 % of the span when 0) of a polygon layer:
  // {"layer_id", "field", "written", "start_from", "end_at"}.
  virtual QFuture<std::optional<Json>> renumberFeatures(const QString& layerId,
                                                        const QString& field, int startFrom,
                                                        double rowToleranceM) {
    (void)layerId;
    (void)field;
    (void)startFrom;
    (void)rowToleranceM;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Geometry edits ------------------------------------------------------------------------
  // Merging, cutting and hole filling change the applied features as the feature edits above
  // do; part management works inside the open edit session as one undo step.

  // The union of the features replaces them at the end, with the records of `keepAttrsOf`
  // (else the first index): {"merged_count", "new_feature_count"}; null when fewer than two
  // valid indices, or any input or the union fails to convert (nothing changes then).
  virtual QFuture<std::optional<Json>> mergeFeatures(const QString& layerId,
                                                     const QList<int>& indices,
                                                     std::optional<int> keepAttrsOf) {
    (void)layerId;
    (void)indices;
    (void)keepAttrsOf;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Cuts the polygons by a GeoJSON geometry in degrees with one of "erase", "hole", "clip",
  // "local_clip", "layer_clip", "split_poly", "split_line", "expand", "shrink" (the last two
  // need exactly one index); without indices the polygons whose boxes meet the cutter's:
  // {"affected", "result_count", "op"}; null for another word or when nothing would change.
  virtual QFuture<std::optional<Json>> geometryCut(const QString& layerId, const QString& op,
                                                   const Json& cutter,
                                                   const std::optional<QList<int>>& indices) {
    (void)layerId;
    (void)op;
    (void)cutter;
    (void)indices;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Drops the holes of the polygons (every polygon without indices): {"filled"}.
  virtual QFuture<std::optional<Json>> fillHoles(const QString& layerId,
                                                 const std::optional<QList<int>>& indices) {
    (void)layerId;
    (void)indices;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // In the edit session open on the layer: "explode_parts" ({"action", "updated",
  // "feature_index", "part_count", "feature_count"}) or "delete_hole" ({"action", "updated",
  // "feature_index", "hole_index", "feature_count"}) of a working polygon.
  virtual QFuture<std::optional<Json>> manageGeometryParts(const QString& layerId,
                                                           const QString& action, int featureIndex,
                                                           std::optional<int> holeIndex) {
    (void)layerId;
    (void)action;
    (void)featureIndex;
    (void)holeIndex;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Closed polygons from groups of [x, y] in `sourceEpsg`, each with the attributes at its
  // group's position, as the result layer "坐标导入": {"new_layer_id", "polygon_count",
  // "skipped"}; null when no polygon remains.
  virtual QFuture<std::optional<Json>> buildPolygonsFromCoords(
      const QList<QList<QList<double>>>& groups, const QList<Json>& attrs, int sourceEpsg) {
    (void)groups;
    (void)attrs;
    (void)sourceEpsg;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Topology checks and repairs of polygon layers ----------------------------------------
  // Runs the four detectors (gaps, overlaps, spikes, kinks) one after another on the layer's
  // loaded features and answers the counts (and with `returnList` the issues, largest first).
  // Fails with a ToolStateError for an unknown id ("图层不存在：<id>"), a layer that is not a
  // polygon layer or a negative maxItems; once `token` is cancelled no further detector starts
  // and the future fails with AgentCancelledException.
  virtual QFuture<Json> detectTopology(const QString& layerId, const AgentTopologyParams& params,
                                       AgentCancellationToken token = {}) {
    (void)params;
    (void)token;
    return QtFuture::makeExceptionalFuture<Json>(
        std::make_exception_ptr(Error(QStringLiteral("图层不存在：") + layerId, ErrorKind::state)));
  }
  // Repairs one kind ("gaps", "overlaps", "spikes", "kinks") on the whole layer and replaces
  // its data: {"layer_id", "type", "feature_count_before", "feature_count_after"}. None for an
  // unknown id or a layer the repair must not replace (an edit session is open on it, or it
  // changed while the engine worked); fails with a ToolStateError for a layer that is not a
  // polygon layer, one not fully loaded, records that stay unread or an unknown type.
  virtual QFuture<std::optional<Json>> fixTopology(const QString& layerId, const QString& type,
                                                   const Json& options) {
    (void)layerId;
    (void)type;
    (void)options;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Spatial SQL over map layers -----------------------------------------------------------
  // The vector layers as tables, one object per layer in list order: "table", "layer_id",
  // "geometry_type", "feature_count", "columns".
  virtual Json sqlSchema() { return Json::array(); }
  // Runs a read-only statement over the layers it names; the stop of `token` cancels it. The
  // answer is {"ok": false, "error"} or the shaped rows ("new_layer_id" when `wantGeometry`
  // made the result layer "SQL结果"). Besides those layers the statement may read only the
  // engine tables named in `extraTables`.
  virtual QFuture<Json> runLayerSqlCancellable(const QString& sql,
                                               const AgentCancellationToken& token,
                                               bool wantGeometry,
                                               const QStringList& extraTables = {}) {
    (void)sql;
    (void)token;
    (void)wantGeometry;
    (void)extraTables;
    return QtFuture::makeReadyFuture(
        Json{{"ok", false}, {"error", "当前没有打开的地图，无法执行该操作。"}});
  }

  // ---- Rasters and elevation ----------------------------------------------------------------
  // Each answers none for an id that names no raster layer. `reset` restores brightness 0,
  // contrast 1 and colour, ignoring the values; else each given value is set (brightness
  // clamped to −1..1, contrast to 0..2): "layer_id", "brightness", "contrast", "grayscale".
  virtual QFuture<std::optional<Json>> setRasterDisplay(const QString& layerId,
                                                        std::optional<double> brightness,
                                                        std::optional<double> contrast,
                                                        std::optional<bool> grayscale, bool reset) {
    (void)layerId;
    (void)brightness;
    (void)contrast;
    (void)grayscale;
    (void)reset;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Builds the missing overviews of the raster's full-resolution source: "layer_id", "built"
  // (with "reason" "no_high_res_source" when it has none). A failing build fails the future.
  virtual QFuture<std::optional<Json>> buildRasterOverviews(const QString& layerId) {
    (void)layerId;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // The DEM's hillshade as a new top layer: "source_layer_id", "new_layer_id", "path".
  virtual QFuture<std::optional<Json>> generateHillshade(const QString& layerId) {
    (void)layerId;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // `mode` "slope" or "aspect": "source_layer_id", "new_layer_id", "mode", "path".
  virtual QFuture<std::optional<Json>> terrainDerivative(const QString& layerId,
                                                         const QString& mode) {
    (void)layerId;
    (void)mode;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Contour lines every `interval` metres from `base`, as a new vector layer:
  // "source_layer_id", "new_layer_id", "interval", "path". None for an interval ≤ 0.
  virtual QFuture<std::optional<Json>> generateContour(const QString& layerId, double base,
                                                       double interval) {
    (void)layerId;
    (void)base;
    (void)interval;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }
  // Colours the DEM by height (`enabled` none: the opposite of now): "layer_id", "enabled",
  // "ramp", "hillshade"; for a raster without valid heights "layer_id", "enabled" false and
  // "reason" "no_valid_elevation".
  virtual QFuture<std::optional<Json>> setElevationColoring(const QString& layerId,
                                                            std::optional<bool> enabled,
                                                            std::optional<bool> hillshade,
                                                            std::optional<QString> ramp) {
    (void)layerId;
    (void)enabled;
    (void)hillshade;
    (void)ramp;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Capture ----------------------------------------------------------------------------
  // The map view as PNG bytes, as the user sees it (base map, layers, highlights, labels),
  // taken after the view has redrawn for it; none when there is no view to take.
  virtual QFuture<std::optional<QByteArray>> captureViewportPng() {
    return QtFuture::makeReadyFuture(std::optional<QByteArray>());
  }

  // ---- Layer export --------------------------------------------------------------------------
  // Asks the user for the output file (save dialog) and writes the scope's features ("all",
  // "filtered", "selected") of a vector layer in the format ("shp", "geojson", "kml", "gpkg",
  // "fgb", "csv", "dxf", "gml", "tab") and EPSG code: {"path", "feature_count", "bytes",
  // "format", "scope", "target_epsg"}. None for an unknown layer or format, an empty scope, a
  // refused export, a cancelled dialog or a failed write; a cancel of `feedback` stops the write.
  virtual QFuture<std::optional<Json>> exportLayerToFile(const QString& layerId,
                                                         const QString& formatId,
                                                         const QString& scope, int targetEpsg,
                                                         TaskFeedbackPtr feedback = {}) {
    (void)layerId;
    (void)formatId;
    (void)scope;
    (void)targetEpsg;
    (void)feedback;
    return QtFuture::makeReadyFuture(std::optional<Json>());
  }

  // ---- Reading records ---------------------------------------------------------------------
  // Reads every record of a vector layer not read yet (a big layer opens without them), so that
  // `layerAttributes` then answers one record per feature; ends at once for an unknown id, a
  // layer being edited or one whose records are all at hand. A record that cannot be read stays
  // missing (the rows then end before it); the future never fails. This default has nothing to
  // read.
  virtual QFuture<void> readLayerAttributes(const QString& layerId) {
    (void)layerId;
    return QtFuture::makeReadyFuture();
  }
};

}  // namespace terrakit
