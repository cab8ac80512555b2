#pragma once
// The binding of the geometry and data engine libmivo: opens the library, binds its 110 C
// functions and converts values at the boundary. One binding per thread (`instance`).
#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "core/async/task_feedback.h"
#include "core/json.h"
#include "core/mivo/compact_vector.h"
#include "core/mivo/mivo_error.h"
#include "core/typed_arrays.h"
#include "mivo.h"

namespace terrakit {

// One layer's features for export: float64 longitude/latitude geometry in the compact record's
// layout, the attribute texts, and the data set the layer was read from, through which the
// engine keeps the source's field types and the exact source coordinates of unchanged features.
struct VectorExportLayer {
  Float64Array lngLat;
  Uint32Array ringCounts;
  Uint32Array ringHoles;           // one flag per ring, or empty
  Uint32Array featureRingOffsets;  // feature count + 1
  int geometryKind = 2;            // 0 point, 1 line, 2 polygon
  QStringList fieldNames;
  // One record per feature (missing ones have no values). A field missing from a record, a
  // null text and the text "null" that the reads give for a null value are written as nulls.
  QList<AttrMap> attrs;
  std::optional<QString> sourcePath;
  int sourceLayer = 0;
  Int64Array sourceFids;  // one per feature, < 0 for features made since; or empty

  int featureCount() const { return int(featureRingOffsets.size()) - 1; }
};

// What an export would do before it runs (mivo_export_plan): the existing files of the target's
// own data set it replaces, the files of other data sets it would write or remove (then the
// export is refused), and the field names the format cannot hold whole, with the names written.
struct ExportPlan {
  struct Clash {
    QString file;
    QString dataSet;  // the main file of the data set the file belongs to
    bool operator==(const Clash&) const = default;
  };
  struct RenamedField {
    QString name;
    QString written;
    bool operator==(const RenamedField&) const = default;
  };
  QStringList replaces;
  QList<Clash> clashes;
  QList<RenamedField> renamedFields;
};

// The engine's functions in lookup order: X(name, required). A required function missing from
// the library refuses the binding; an optional one leaves its slot empty.
#define TERRAKIT_MIVO_FUNCTIONS(X)             \
  X(mivo_init, true)                           \
  X(mivo_init_with_path, true)                 \
  X(mivo_load_shapefile_json, true)            \
  X(mivo_free_string, true)                    \
  X(mivo_get_raster_info, true)                \
  X(mivo_open, true)                           \
  X(mivo_close, true)                          \
  X(mivo_get_width, true)                      \
  X(mivo_get_height, true)                     \
  X(mivo_read_rgba_resample, true)             \
  X(mivo_read_rgba_window, true)               \
  X(mivo_raster_overview_count, true)          \
  X(mivo_raster_build_overviews, true)         \
  X(mivo_dem_hillshade, true)                  \
  X(mivo_dem_process, true)                    \
  X(mivo_dem_contour, true)                    \
  X(mivo_read_band_f64, true)                  \
  X(mivo_get_band_nodata, true)                \
  X(mivo_raster_last_percent, true)            \
  X(mivo_detect_gaps_geojson, true)            \
  X(mivo_fix_gaps_geojson, true)               \
  X(mivo_detect_overlaps_geojson, true)        \
  X(mivo_fix_overlaps_geojson, true)           \
  X(mivo_detect_gaps_f64, true)                \
  X(mivo_fix_gaps_f64, true)                   \
  X(mivo_detect_overlaps_f64, true)            \
  X(mivo_fix_overlaps_f64, true)               \
  X(mivo_detect_spikes_f64, true)              \
  X(mivo_detect_kinks_f64, true)               \
  X(mivo_feature_planar_areas_f64_v1, false)   \
  X(mivo_feature_geodesic_areas_f64_v1, false) \
  X(mivo_fix_spikes_geojson, true)             \
  X(mivo_fix_kinks_geojson, true)              \
  X(mivo_compact_vector_free, true)            \
  X(mivo_list_layers, true)                    \
  X(mivo_load_vector_compact_ex, true)         \
  X(mivo_set_load_cancel_flag, false)          \
  X(mivo_set_cancel_flag, false)               \
  X(mivo_set_progress_fn, false)               \
  X(mivo_load_attrs_by_fid_ex, true)           \
  X(mivo_load_field_columns_ex, true)          \
  X(mivo_spatial_sql, true)                    \
  X(mivo_spatial_sql_scalar, true)             \
  X(mivo_buffer, true)                         \
  X(mivo_buffer_with_style, false)             \
  X(mivo_buffer_with_style_ex, false)          \
  X(mivo_intersection, true)                   \
  X(mivo_union, true)                          \
  X(mivo_difference, true)                     \
  X(mivo_sym_difference, true)                 \
  X(mivo_unary_union, true)                    \
  X(mivo_convex_hull, true)                    \
  X(mivo_boundary, true)                       \
  X(mivo_extract_boundary, true)               \
  X(mivo_extract_boundary_ex, true)            \
  X(mivo_envelope, true)                       \
  X(mivo_centroid, true)                       \
  X(mivo_point_on_surface, true)               \
  X(mivo_make_valid, true)                     \
  X(mivo_simplify_preserve_topology, true)     \
  X(mivo_clip_by_box, true)                    \
  X(mivo_as_geojson, true)                     \
  X(mivo_geom_from_geojson, true)              \
  X(mivo_geometry_type, true)                  \
  X(mivo_area, true)                           \
  X(mivo_geodesic_area, false)                 \
  X(mivo_length, true)                         \
  X(mivo_is_valid, true)                       \
  X(mivo_npoints, true)                        \
  X(mivo_distance, true)                       \
  X(mivo_intersects, true)                     \
  X(mivo_contains, true)                       \
  X(mivo_within, true)                         \
  X(mivo_touches, true)                        \
  X(mivo_crosses, true)                        \
  X(mivo_overlaps, true)                       \
  X(mivo_equals, true)                         \
  X(mivo_disjoint, true)                       \
  X(mivo_covers, true)                         \
  X(mivo_covered_by, true)                     \
  X(mivo_transform, true)                      \
  X(mivo_clip_by_polygon_geojson, true)        \
  X(mivo_erase_by_polygon_geojson, true)       \
  X(mivo_merge_polygons_geojson, true)         \
  X(mivo_export_vector_str, true)              \
  X(mivo_export_vector_layer, true)            \
  X(mivo_recover_exports, false)               \
  X(mivo_export_plan, false)                   \
  X(mivo_export_last_error, false)             \
  X(mivo_shared_paths, true)                   \
  X(mivo_geos_split_polygon, true)             \
  X(mivo_split_by_polygon_geojson, true)       \
  X(mivo_overlay_layers_geojson, false)        \
  X(mivo_buffer_layer_geojson, false)          \
  X(mivo_buffer_layer_f64, false)              \
  X(mivo_feature_lengths_f64, false)           \
  X(mivo_join_layers_f64, false)               \
  X(mivo_relate_layers_f64, false)             \
  X(mivo_overlay_layers_f64, false)            \
  X(mivo_merge_polygons_f64, false)            \
  X(mivo_clip_by_polygon_f64, false)           \
  X(mivo_erase_by_polygon_f64, false)          \
  X(mivo_make_valid_f64, false)                \
  X(mivo_extract_boundary_f64, false)          \
  X(mivo_eliminate_f64, false)                 \
  X(mivo_sql_register, true)                   \
  X(mivo_sql_register_arrays, false)           \
  X(mivo_sql_query, true)                      \
  X(mivo_sql_query_readonly, false)            \
  X(mivo_sql_query_readonly_tables, false)     \
  X(mivo_sql_cancel, false)                    \
  X(mivo_sql_reset, true)

// One layer inside a data source, as the engine lists it.
struct LayerMeta {
  int index = 0;
  QString name;
  int geom = -1;  // 0 point, 1 line, 2 polygon, anything else not classified
  int count = 0;
  int epsg = 0;  // 0 when the layer has no coordinate system code
  QString crsName;
};

// A whole-raster preview: RGBA rows from the top, and the WGS 84 bounds of the metadata.
struct RasterPreview {
  QByteArray rgba;
  int width = 0;
  int height = 0;
  QList<double> bounds;
};

using RasterHandle = void*;

// The text form of an engine JSON value, as attribute maps and label texts show it: strings
// unchanged, integers in decimal, reals in their shortest form with a fraction or an exponent
// (2.0, 0.25, 1e-7, 1e+21), booleans as words, null as "null", arrays and objects bracketed
// ([1, 2], {a: 1}).
QString mivoValueText(const Json& value);

namespace mivo_detail {

// A buffer in the C heap for one engine call, released on every path.
template <typename T>
class CBuffer {
public:
  explicit CBuffer(qsizetype count)
      : _data(static_cast<T*>(std::malloc(sizeof(T) * size_t(count > 0 ? count : 1)))) {
    if (!_data) throw std::bad_alloc();
  }
  ~CBuffer() { std::free(_data); }
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
  T* get() const { return _data; }

private:
  T* _data;
};

// Throws unless the flat arrays of a polygon layer are consistent, so that the engine, which
// gets no lengths, never reads past them.
void checkFlatLayer(qsizetype xySize, const Uint32Array& ringCounts,
                    const Uint32Array& featureRingOffsets);

}  // namespace mivo_detail

class MivoNative {
public:
  // The engine's function slots, named as the C functions. Optional slots may be null.
  struct Api {
#define TERRAKIT_MIVO_SLOT(name, required) decltype(&::name) name = nullptr;
    TERRAKIT_MIVO_FUNCTIONS(TERRAKIT_MIVO_SLOT)
#undef TERRAKIT_MIVO_SLOT
  };

  static constexpr int kFunctionCount = 112;
  static constexpr int kOptionalCount = 28;

  // This thread's binding, opened and initialised on first use. Throws MivoError when the
  // library cannot be opened or lacks a required function; the next call tries again.
  static MivoNative& instance();

  // Start-up hook awaited before the engine is first used; nothing to prepare here.
  static QFuture<void> prepareBundledProjDb();

  // Opens the library at `libraryPath`, binds its functions and initialises the engine with
  // `projDir` (mivo_init when empty). Throws MivoError on failure. `instance` uses this with
  // the resolved paths; tests use it to bind a particular library file.
  explicit MivoNative(const QString& libraryPath, const QString& projDir = {});
  MivoNative(const MivoNative&) = delete;
  MivoNative& operator=(const MivoNative&) = delete;
  // The library stays loaded for the life of the process.
  ~MivoNative() = default;

  // The library to open and the projection folder, searched from the executable's folder.
  static QString _resolveLibPath();
  static std::optional<QString> _resolveProjDir();
  // The same searches from a given folder, standing for the executable's.
  static QString resolveLibPath(const QString& exeDir);
  static std::optional<QString> resolveProjDir(const QString& exeDir);
  // Makes `_resolveLibPath`/`_resolveProjDir` search from `exeDir` instead of the executable's
  // folder (empty restores it). For tests of the search and of `instance`.
  static void setSearchDirForTesting(const QString& exeDir);

  const Api& api() const { return _api; }
  bool hasFunction(const char* name) const;

  // --- geometry, predicates, conversions, SQL and export -------------------------------------
  QString wktToGeoJson(const QString& wkt);
  QString geoJsonToWkt(const QString& geoJson);
  QString transformWkt(const QString& wkt, int sourceEpsg, int targetEpsg);
  QString makeValid(const QString& wkt);
  QString unaryUnion(const QString& wkt);
  QString boundary(const QString& wkt);
  QString convexHull(const QString& wkt);
  QString pointOnSurface(const QString& wkt);
  QString centroid(const QString& wkt);
  QString buffer(const QString& wkt, double distance);
  QString bufferWithStyle(const QString& wkt, int capStyle, int joinStyle, double distance);
  QString union_(const QString& a, const QString& b);  // `union` is a C++ keyword
  QString intersection(const QString& a, const QString& b);
  QString difference(const QString& a, const QString& b);
  QString symDifference(const QString& a, const QString& b);
  QString sharedPaths(const QString& a, const QString& b);
  QString clipByPolygonGeoJson(const QString& targetFc, const QString& clipFc);
  QString eraseByPolygonGeoJson(const QString& targetFc, const QString& eraserFc);
  QString splitByPolygonGeoJson(const QString& targetFc, const QString& splitterFc);
  QString mergePolygonsGeoJson(const QString& fc);
  // The union of `a` combined with the union of `b` by `op` as one GeoJSON geometry ("" when
  // either has no geometry). Optional: check hasFunction("mivo_overlay_layers_geojson").
  QString overlayLayersGeoJson(const QString& a, const QString& b, const QString& op);
  // Every feature of `fc` buffered in the UTM zone of its centre, back in WGS 84, with its
  // properties and "buffer_m" ("" when the engine leaves the collection to the caller's
  // general path). Optional: check hasFunction("mivo_buffer_layer_geojson").
  QString bufferLayerGeoJson(const QString& fc, int capStyle, int joinStyle, double distance);
  // --- whole layers as arrays ------------------------------------------------------------------
  // A layer's geometry as it crosses to the engine: float64 longitude/latitude, the compact
  // record's layout. Results come back as a CompactVector whose `srcFid` names, for every result
  // feature, the input feature it came from.
  struct LayerArrays {
    const Float64Array* lngLat = nullptr;
    const Uint32Array* ringCounts = nullptr;
    const Uint32Array* ringHoles = nullptr;  // one per ring, or null
    const Uint32Array* featureRingOffsets = nullptr;
    int geometryKind = 2;  // 0 point, 1 line, 2 polygon
  };
  // Whether the engine has the array entry `name` and it is to be used. Without it the callers
  // take their GeoJSON path, which gives the same results.
  bool usesArrayEntry(const char* name) const;
  // Makes every binding answer false above until called with false (all threads), so tests run
  // the operations through their GeoJSON path too.
  static void forceGeoJsonPathForTesting(bool force);
  // mivo_buffer_layer_f64 (cap and join codes as bufferWithStyle): the buffered polygons, or
  // none when the engine leaves the layer to its GeoJSON entry. Throws MivoError on failure
  // (its cancel included) and without the entry.
  std::optional<CompactVector> bufferLayerArrays(const LayerArrays& layer, int capStyle,
                                                 int joinStyle, double distance);

  // mivo_feature_lengths_f64: one length in metres per feature, NaN for the features the engine
  // leaves to the caller. Throws MivoError on failure (its cancel included) and without it.
  Float64Array featureLengthsArrays(const LayerArrays& layer);

  // mivo_join_layers_f64: for every feature of `a` the first matching feature of `b`, or -1;
  // none when the engine leaves the layers to the GeoJSON join. Throws MivoError on failure
  // (its cancel included) and without it.
  std::optional<Int64Array> joinLayersArrays(const LayerArrays& a, const LayerArrays& b,
                                             const QString& predicate);

  // mivo_relate_layers_f64: for every feature of `a`, whether the predicate holds against the
  // union of `b`; none when the engine leaves the layers to the GeoJSON relate. Throws
  // MivoError on failure (its cancel included) and without it.
  std::optional<QList<bool>> relateLayersArrays(const LayerArrays& a, const LayerArrays& b,
                                                const QString& predicate);

  // mivo_overlay_layers_f64: the polygons of the overlay of two layers' unions by `op`, or none
  // when the engine leaves the layers to the GeoJSON overlay. Throws MivoError on failure (its
  // cancel included) and without it.
  std::optional<CompactVector> overlayLayersArrays(const LayerArrays& a, const LayerArrays& b,
                                                   const QString& op);

  // mivo_merge_polygons_f64: the merged polygons of a layer, or none when the engine leaves it
  // to the GeoJSON merge. Throws MivoError on failure (its cancel included) and without it.
  std::optional<CompactVector> mergePolygonsArrays(const LayerArrays& layer);

  // mivo_clip_by_polygon_f64 (or mivo_erase_by_polygon_f64 when `erase`): the polygons each
  // target becomes, src_fid its target's index, or none when the engine leaves the layers to
  // the GeoJSON entry. Throws MivoError on failure (its cancel included) and without it.
  std::optional<CompactVector> maskLayerArrays(const LayerArrays& targets, const LayerArrays& mask,
                                               bool erase);

  // mivo_make_valid_f64: every feature's polygons after its check and repair, src_fid its
  // feature's index, with each feature's outcome (ValidOutcome) in `outcome`; none when the
  // engine leaves the layer to the GeoJSON check. Throws MivoError on failure (its cancel
  // included) and without it.
  enum ValidOutcome : quint8 { validKept = 1, validRepaired, validUnrepaired, validFailed };
  std::optional<CompactVector> makeValidLayerArrays(const LayerArrays& layer,
                                                    std::vector<quint8>& outcome);

  // mivo_extract_boundary_f64: each feature's outline lines (only the outer shells when
  // `exteriorOnly`), src_fid its feature's index, or none when the engine leaves the layer to
  // the GeoJSON path. Throws MivoError on failure (its cancel included) and without it.
  std::optional<CompactVector> outlineLayerArrays(const LayerArrays& layer, bool exteriorOnly);

  // mivo_eliminate_f64: the polygons after the slivers under `maxAreaM2` were merged into their
  // neighbours, src_fid each polygon's feature, and the number merged in `eliminated`; none
  // when the engine leaves the layer to the GeoJSON path. Throws MivoError on failure (its
  // cancel included) and without it.
  std::optional<CompactVector> eliminateLayerArrays(const LayerArrays& layer, double maxAreaM2,
                                                    qint64& eliminated);

  QString splitPolygonByLine(const QString& polygonWkt, const QString& cutterWkt);
  QString extractBoundaryEx(const QString& sourcePath, int mode);
  double length(const QString& wkt);
  double area(const QString& wkt);
  double geodesicArea(const QString& wkt);
  int isValid(const QString& wkt);
  int intersects(const QString& a, const QString& b);
  int contains(const QString& a, const QString& b);
  int within(const QString& a, const QString& b);
  int touches(const QString& a, const QString& b);
  int crosses(const QString& a, const QString& b);
  int overlapsRel(const QString& a, const QString& b);
  int equalsRel(const QString& a, const QString& b);
  int disjoint(const QString& a, const QString& b);
  int covers(const QString& a, const QString& b);
  int coveredBy(const QString& a, const QString& b);
  // One of the predicates above by its name ("intersects" … "covered_by"); -1 for another name.
  int relate(const QString& name, const QString& a, const QString& b);
  int sqlRegister(const QString& tableName, const QString& fc);
  // The same with the collection already in UTF-8 (a large layer skips a conversion).
  int sqlRegister(const QString& tableName, const QByteArray& fcUtf8);
  // A layer to register as an SQL table from its arrays: the geometry as LayerArrays holds it
  // (ring holes one per ring) and one text column per property, in the order the layer's
  // GeoJSON would first name them.
  struct SqlTextColumn {
    QByteArray name;                    // UTF-8
    QByteArray present;                 // one byte per feature, 0 = the feature lacks it
    QByteArray text;                    // the values, UTF-8, one after the other
    std::vector<uint64_t> textOffsets;  // feature count + 1, the first 0
  };
  struct SqlTableArrays {
    Float64Array lngLat;
    Uint32Array ringCounts;
    Uint32Array ringHoles;
    Uint32Array featureRingOffsets;  // feature count + 1
    int geometryKind = 2;            // 0 point, 1 line, 2 polygon
    QList<SqlTextColumn> columns;
  };
  // mivo_sql_register_arrays: the table sqlRegister makes of the layer's GeoJSON, with the
  // same statuses. Optional: check usesArrayEntry("mivo_sql_register_arrays"). Throws
  // MivoError without it and for arrays that do not fit together.
  int sqlRegisterArrays(const QString& tableName, const SqlTableArrays& layer);
  QString sqlQueryReadonly(const QString& sql);
  // The same bounded query, allowed to read only `tables` (names without regard to case).
  QString sqlQueryReadonlyTables(const QString& sql, const QStringList& tables);
  void sqlCancel();
  int exportVectorStr(const QString& fc, const QString& outputPath, const QString& driver,
                      const QString& crs);
  // Why this thread's last export was refused (a feature whose position the engine refuses,
  // status -6), as text for the user; empty when it gave no reason or lacks the function.
  QString exportLastError();
  // Writes the layer (statuses as mivo_export_vector_layer: 0 written, -4 cancelled). The
  // feedback, when given, follows the progress and stops the write once cancelled.
  int exportVectorLayer(const VectorExportLayer& layer, const QString& outputPath,
                        const QString& driver, const QString& crs,
                        TaskFeedback* feedback = nullptr);

  // The plan of an export to `outputPath` with `driver` whose layer has `fieldNames`; none
  // without the engine function, or for a driver, path or folder the export refuses outright.
  std::optional<ExportPlan> exportPlan(const QString& outputPath, const QString& driver,
                                       const QStringList& fieldNames = {});

  // Undoes exports a killed run left half-way in `folder` (see mivo_recover_exports); false when
  // the engine has no such call or the folder is not one.
  bool recoverExports(const QString& folder);

  // --- data-source listing and attribute reads -------------------------------------------------
  QList<LayerMeta> listLayers(const QString& path);
  // One map per requested id, in request order; a reply of another length is a failure.
  QList<AttrMap> loadAttrsByFid(const QString& path, const Int64Array& fids, int layerIndex);
  QMap<QString, QStringList> loadFieldColumns(const QString& path, const QStringList& fields,
                                              int layerIndex);

  // --- rasters and DEMs ------------------------------------------------------------------------
  Json rasterInfo(const QString& path);
  RasterPreview loadRasterPreview(const QString& path);
  RasterHandle rasterOpen(const QString& path);
  void rasterClose(RasterHandle raster);
  int rasterWidth(RasterHandle raster);
  int rasterHeight(RasterHandle raster);
  int rasterOverviewCount(RasterHandle raster);
  QByteArray readRgbaWindow(RasterHandle raster, int sx, int sy, int sw, int sh, int ow, int oh);
  Float64Array readBandF64(RasterHandle raster, int sx, int sy, int sw, int sh, int ow, int oh);
  std::optional<double> bandNodata(RasterHandle raster);
  int rasterBuildOverviews(const QString& path);
  int rasterLastPercent();
  int demHillshade(const QString& input, const QString& output);
  int demProcess(const QString& input, const QString& output, const QString& mode);
  int demContour(const QString& input, const QString& output, double base, double interval);

  // --- topology checks and repairs -------------------------------------------------------------
  QString detectGapsF64(const Float64Array& xy, const Uint32Array& ringCounts,
                        const Uint32Array& featureRingOffsets, double toleranceDeg);
  QString detectOverlapsF64(const Float64Array& xy, const Uint32Array& ringCounts,
                            const Uint32Array& featureRingOffsets);
  QString detectSpikesF64(const Float64Array& xy, const Uint32Array& ringCounts,
                          const Uint32Array& featureRingOffsets, double angleDeg,
                          double minLengthM);
  QString detectKinksF64(const Float64Array& xy, const Uint32Array& ringCounts,
                         const Uint32Array& featureRingOffsets);
  QString fixGapsGeoJson(const QString& fc, const QString& optionsJson);
  QString fixSpikesGeoJson(const QString& fc, const QString& optionsJson);
  QString fixKinksGeoJson(const QString& fc, const QString& optionsJson);
  QString fixOverlapsGeoJson(const QString& fc);

  // --- compact vector load and per-feature areas ---------------------------------------------
  // Defined with the compact vector exchange.
  CompactVector loadVectorCompact(const QString& path, int layerIndex, int targetEpsg,
                                  quint64 attrLimit = 0);
  // Points this thread's vector loads at a cancel flag (null clears it): a load on this thread
  // stops soon after *flag turns non-zero and then fails. An engine without the function
  // ignores it and every load runs to its end.
  void setLoadCancelFlag(const volatile int32_t* flag);
  bool canCancelLoads() const { return _api.mivo_set_load_cancel_flag != nullptr; }
  // Points this thread's long engine work (the layer operations and everything they run on
  // the engine's own threads) at a cancel flag (null clears it): such work stops soon after
  // *flag turns non-zero and then fails. An engine without the function ignores it.
  void setCancelFlag(const volatile int32_t* flag);
  bool canCancelWork() const { return _api.mivo_set_cancel_flag != nullptr; }
  // Points the progress of this thread's long work (see mivo_set_progress_fn) at `progress`
  // (null clears it). An engine without the function ignores it and reports nothing.
  void setProgressFn(MivoProgressFn progress, void* userData);
  bool canReportProgress() const { return _api.mivo_set_progress_fn != nullptr; }
  Float64Array featurePlanarAreasF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                     const Uint32Array& featureRingOffsets, int epsg);
  Float64Array featureGeodesicAreasF64(const Float64Array& xy, const Uint32Array& ringCounts,
                                       const Uint32Array& featureRingOffsets);
  Float64Array _featurePlanarAreasForCompact(const Float64Array& xy, const Uint32Array& ringCounts,
                                             const Uint32Array& featureRingOffsets,
                                             int featureCount, int sourceEpsg,
                                             bool sourceIsProjected, int targetEpsg);

  // --- boundary helpers, public for the operations defined with other concepts ----------------
  // Converts one engine text result: null fails with "原生调用返回 NULL"; the engine's string is
  // released with mivo_free_string on every path.
  QString _callStr(char* result);
  using Fn1 = char* (*)(const char*);
  using Fn2 = char* (*)(const char*, const char*);
  using Rel2 = int32_t (*)(const char*, const char*);
  QString _wkt1(Fn1 fn, const QString& a);
  QString _wkt2(Fn2 fn, const QString& a, const QString& b);
  int _rel2(Rel2 fn, const QString& a, const QString& b);
  // Copies the three flat arrays of a polygon layer into C buffers and runs `call` with them
  // and the feature and ring counts; the text result goes through _callStr.
  template <typename Call>
  QString _callBinary(const Float64Array& xy, const Uint32Array& ringCounts,
                      const Uint32Array& featureRingOffsets, Call&& call);

private:
  void* _handle = nullptr;
  Api _api;
};

// Points this thread's engine work at `feedback`'s cancel flag until the scope ends, then gives
// the thread back the flag it had before (scopes nest). Nothing happens without a feedback.
class MivoCancelScope {
public:
  MivoCancelScope(MivoNative& engine, const TaskFeedback* feedback);
  // The same with a bare flag word (null: nothing happens), for work cancelled by other means.
  MivoCancelScope(MivoNative& engine, const volatile int32_t* flag);
  ~MivoCancelScope();
  MivoCancelScope(const MivoCancelScope&) = delete;
  MivoCancelScope& operator=(const MivoCancelScope&) = delete;

private:
  MivoNative* _engine = nullptr;
  const volatile int32_t* _previous = nullptr;
};

template <typename Call>
QString MivoNative::_callBinary(const Float64Array& xy, const Uint32Array& ringCounts,
                                const Uint32Array& featureRingOffsets, Call&& call) {
  mivo_detail::checkFlatLayer(xy.size(), ringCounts, featureRingOffsets);
  // The engine only reads the arrays: they are handed over where they lie.
  const auto featureCount = uint32_t(featureRingOffsets.size() - 1);
  const auto ringCount = uint32_t(ringCounts.size());
  return _callStr(call(xy.constData(), ringCounts.constData(), featureRingOffsets.constData(),
                       featureCount, ringCount));
}

}  // namespace terrakit
