#pragma once
// C interface of libmivo, the geometry and data engine. The App library loads it at run time
// and binds every function below by name; it is never linked directly.
//
// Ownership: every char* result is allocated by the engine and released by the caller with
// mivo_free_string; a null char* means failure. Text arguments are NUL-terminated UTF-8 and
// stay owned by the caller. Integer statuses are 0 on success unless a function says otherwise.
#include <stdint.h>

#ifdef __cplusplus
#define MIVO_EXTERN extern "C"
#else
#define MIVO_EXTERN
#endif
#define MIVO_API MIVO_EXTERN __attribute__((visibility("default")))

// The compact vector record returned by mivo_load_vector_compact_ex and released with
// mivo_compact_vector_free. The layout is fixed (64-bit little-endian offsets in comments).
typedef struct MivoCompactVectorC {
  double* xy;                      // 0: 2 * vertex_count doubles, (x, y) in the target CRS
  uint64_t vertex_count;           // 8
  uint32_t* ring_counts;           // 16: ring_count entries
  uint32_t* ring_holes;            // 24: ring_count entries, 1 = hole
  uint64_t ring_count;             // 32
  uint32_t* feature_ring_offsets;  // 40: feature_count + 1 entries
  uint64_t feature_count;          // 48
  uint64_t total_feature_count;    // 56
  int32_t truncated;               // 64
  int32_t geometry_kind;           // 68: 0 point, 1 polyline, else polygon
  int32_t epsg;                    // 72: < 1 when the source names no CRS
  int32_t reserved0;               // 76
  double bounds[4];                // 80
  char* attrs_json;                // 112: {"field_names": [...], "attrs": [...]} or null
  int64_t* src_fid;                // 120: feature_count entries
  double geodesic_area_m2;         // 128
  double planar_area_m2;           // 136
  int32_t source_is_projected;     // 144
  int32_t reserved1;               // 148
  char* crs_name;                  // 152: or null
  int32_t recommended_area_mode;   // 160: 1 planar, 0 ellipsoidal
  int32_t reserved2;               // 164
  // 168: features whose geometry could not be read (truncated or corrupt shapes, geometry
  // collections nested too deep); they are delivered without geometry, in their place.
  uint64_t unreadable_feature_count;
} MivoCompactVectorC;

// Progress of a long engine call: `done` from 0 to 1; answer 0 to cancel the call.
typedef int32_t (*MivoProgressFn)(double done, void* user_data);

// --- set-up and strings -------------------------------------------------------------------
MIVO_API void mivo_init(void);
MIVO_API void mivo_init_with_path(const char* proj_dir);
MIVO_API char* mivo_load_shapefile_json(const char* path, int32_t limit);
MIVO_API void mivo_free_string(char* s);

// --- rasters and DEMs ----------------------------------------------------------------------
MIVO_API char* mivo_get_raster_info(const char* path);
MIVO_API void* mivo_open(const char* path);
MIVO_API void mivo_close(void* raster);
MIVO_API int32_t mivo_get_width(void* raster);
MIVO_API int32_t mivo_get_height(void* raster);
MIVO_API int32_t mivo_read_rgba_resample(void* raster, uint8_t* out, int32_t width, int32_t height);
MIVO_API int32_t mivo_read_rgba_window(void* raster, int32_t src_x, int32_t src_y,
                                       int32_t src_width, int32_t src_height, int32_t out_width,
                                       int32_t out_height, uint8_t* out);
MIVO_API int32_t mivo_raster_overview_count(void* raster);
MIVO_API int32_t mivo_raster_build_overviews(const char* path, void* callback, void* user_data);
MIVO_API int32_t mivo_dem_hillshade(const char* input, const char* output, double z_factor,
                                    double azimuth, double altitude);
MIVO_API int32_t mivo_dem_process(const char* input, const char* output, const char* mode,
                                  double z_factor, double azimuth, double altitude,
                                  const char* options);
MIVO_API int32_t mivo_dem_contour(const char* input, const char* output, double interval,
                                  double base, const char* attribute_name);
MIVO_API int32_t mivo_read_band_f64(void* raster, int32_t band, int32_t src_x, int32_t src_y,
                                    int32_t src_width, int32_t src_height, int32_t out_width,
                                    int32_t out_height, double* out);
MIVO_API int32_t mivo_get_band_nodata(void* raster, int32_t band, int32_t* has_nodata,
                                      double* value);
MIVO_API int32_t mivo_raster_last_percent(void);

// --- topology checks and repairs -------------------------------------------------------------
// The *_f64 functions take a polygon layer as flat arrays: xy holds longitude/latitude pairs,
// ring_counts the vertex count of each ring, feature_ring_offsets feature_count + 1 prefix
// offsets into the rings.
MIVO_API char* mivo_detect_gaps_geojson(const char* geojson, double tolerance);
MIVO_API char* mivo_fix_gaps_geojson(const char* geojson, const char* options_json);
MIVO_API char* mivo_detect_overlaps_geojson(const char* geojson);
MIVO_API char* mivo_fix_overlaps_geojson(const char* geojson);
MIVO_API char* mivo_detect_gaps_f64(const double* xy, const uint32_t* ring_counts,
                                    const uint32_t* feature_ring_offsets, uint32_t feature_count,
                                    uint32_t ring_count, double tolerance);
MIVO_API char* mivo_fix_gaps_f64(const double* xy, const uint32_t* ring_counts,
                                 const uint32_t* feature_ring_offsets, uint32_t feature_count,
                                 uint32_t ring_count, const char* options_json);
MIVO_API char* mivo_detect_overlaps_f64(const double* xy, const uint32_t* ring_counts,
                                        const uint32_t* feature_ring_offsets,
                                        uint32_t feature_count, uint32_t ring_count);
MIVO_API char* mivo_fix_overlaps_f64(const double* xy, const uint32_t* ring_counts,
                                     const uint32_t* feature_ring_offsets, uint32_t feature_count,
                                     uint32_t ring_count);
MIVO_API char* mivo_detect_spikes_f64(const double* xy, const uint32_t* ring_counts,
                                      const uint32_t* feature_ring_offsets, uint32_t feature_count,
                                      uint32_t ring_count, double angle_deg, double min_length_m);
MIVO_API char* mivo_detect_kinks_f64(const double* xy, const uint32_t* ring_counts,
                                     const uint32_t* feature_ring_offsets, uint32_t feature_count,
                                     uint32_t ring_count);
// Per-feature areas; these two return non-zero on success and 0 on failure.
MIVO_API int32_t mivo_feature_planar_areas_f64_v1(const double* xy, const uint32_t* ring_counts,
                                                  const uint32_t* feature_ring_offsets,
                                                  uint32_t feature_count, uint32_t ring_count,
                                                  int32_t epsg, double* out);
MIVO_API int32_t mivo_feature_geodesic_areas_f64_v1(const double* xy, const uint32_t* ring_counts,
                                                    const uint32_t* feature_ring_offsets,
                                                    uint32_t feature_count, uint32_t ring_count,
                                                    double* out);
MIVO_API char* mivo_fix_spikes_geojson(const char* geojson, const char* options_json);
MIVO_API char* mivo_fix_kinks_geojson(const char* geojson, const char* options_json);

// --- vector loading and attribute reads ------------------------------------------------------
MIVO_API void mivo_compact_vector_free(MivoCompactVectorC* record);
MIVO_API char* mivo_list_layers(const char* path);
// `assumed_source_epsg`: the EPSG code the layer's coordinates are read in when the source
// names no coordinate system (a CSV of projected numbers, say); 0 reads them as they are.
MIVO_API MivoCompactVectorC* mivo_load_vector_compact_ex(const char* path, int32_t layer_index,
                                                         int32_t target_epsg, uint64_t reserved0,
                                                         uint64_t assumed_source_epsg,
                                                         uint64_t attr_limit);
MIVO_API char* mivo_load_attrs_by_fid_ex(const char* path, int32_t layer_index, const int64_t* fids,
                                         intptr_t fid_count);
MIVO_API char* mivo_load_field_columns_ex(const char* path, int32_t layer_index,
                                          const char* field_names_json);
// Optional. Sets the calling thread's load cancel flag (null clears it). A
// mivo_load_vector_compact_ex running on this thread, its worker threads included, reads *flag
// between batches and, once it is non-zero, stops within about half a second and returns null.
// The flag must stay valid until the load returns or the flag is cleared.
MIVO_API void mivo_set_load_cancel_flag(const volatile int32_t* flag);
// Optional. Sets the calling thread's cancel flag for long work (null clears it). The layer
// operations (merge, overlay, clip, erase, split, buffer, outlines and the other collection
// calls) running on this thread, their worker threads included, read *flag between steps and
// at the interrupt points of GEOS; once it is non-zero they stop and return their failure
// value. The flag must stay valid until it is cleared.
MIVO_API void mivo_set_cancel_flag(const volatile int32_t* flag);
// Optional. Sets the calling thread's progress report for long work (null clears it). The merge
// of polygons (mivo_merge_polygons_f64, mivo_merge_polygons_geojson) running on this thread
// calls `progress` with its done share, from 0 at its start up to 1 when the union is done,
// never falling, from this thread or one of its worker threads but never from two at once.
// Answering 0 stops the work as a raised cancel flag does. `user_data` is handed back as it is;
// both must stay valid until the report is cleared.
MIVO_API void mivo_set_progress_fn(MivoProgressFn progress, void* user_data);

// --- spatial SQL (first part) ----------------------------------------------------------------
MIVO_API char* mivo_spatial_sql(const char* sql);
MIVO_API char* mivo_spatial_sql_scalar(const char* sql);

// --- geometry operations on WKT / GeoJSON ----------------------------------------------------
MIVO_API char* mivo_buffer(const char* wkt, double distance);
MIVO_API char* mivo_buffer_with_style(const char* wkt, double distance, int32_t join_style,
                                      int32_t quadrant_segments, double mitre_limit);
MIVO_API char* mivo_buffer_with_style_ex(const char* wkt, double distance, int32_t join_style,
                                         int32_t cap_style, int32_t quadrant_segments,
                                         double mitre_limit);
MIVO_API char* mivo_intersection(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_union(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_difference(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_sym_difference(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_unary_union(const char* wkt);
MIVO_API char* mivo_convex_hull(const char* wkt);
MIVO_API char* mivo_boundary(const char* wkt);
MIVO_API char* mivo_extract_boundary(const char* wkt);
MIVO_API char* mivo_extract_boundary_ex(const char* source_path, int32_t mode);
MIVO_API char* mivo_envelope(const char* wkt);
MIVO_API char* mivo_centroid(const char* wkt);
MIVO_API char* mivo_point_on_surface(const char* wkt);
MIVO_API char* mivo_make_valid(const char* wkt);
MIVO_API char* mivo_simplify_preserve_topology(const char* wkt, double tolerance);
MIVO_API char* mivo_clip_by_box(const char* wkt, double min_x, double min_y, double max_x,
                                double max_y);
MIVO_API char* mivo_as_geojson(const char* wkt);
MIVO_API char* mivo_geom_from_geojson(const char* geojson);
MIVO_API char* mivo_geometry_type(const char* wkt);
MIVO_API double mivo_area(const char* wkt);
MIVO_API double mivo_geodesic_area(const char* wkt);
MIVO_API double mivo_length(const char* wkt);
MIVO_API int32_t mivo_is_valid(const char* wkt);
MIVO_API int32_t mivo_npoints(const char* wkt);
MIVO_API double mivo_distance(const char* wkt_a, const char* wkt_b);
// Predicates: 1 = holds, 0 = does not hold, anything else = failure.
MIVO_API int32_t mivo_intersects(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_contains(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_within(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_touches(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_crosses(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_overlaps(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_equals(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_disjoint(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_covers(const char* wkt_a, const char* wkt_b);
MIVO_API int32_t mivo_covered_by(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_transform(const char* wkt, int32_t source_epsg, int32_t target_epsg);
MIVO_API char* mivo_clip_by_polygon_geojson(const char* target_fc, const char* clip_fc);
MIVO_API char* mivo_erase_by_polygon_geojson(const char* target_fc, const char* eraser_fc);
MIVO_API char* mivo_merge_polygons_geojson(const char* fc);

// --- export ------------------------------------------------------------------------------------
// crs is "EPSG:<code>"; driver is one of the fixed export drivers. Statuses as
// mivo_export_vector_layer.
//
// An export replaces only the files of the data set at output_path (the file itself and the
// files its format keeps beside it), and only where none of them belongs to another data set
// of the folder: a CSV's .prj beside a shapefile of the same stem is the shapefile's, and a CSV
// export there is refused with -5 before anything is written. mivo_export_plan tells which.
//
// Every position of every feature is checked first, as the geometry operations check them: a
// feature with a position that is not two or three finite numbers within ±1e100 at the depth its
// type gives refuses the whole export with -6 before anything is written (mivo_export_last_error
// names the feature); a null geometry is written as one. -2 for text that is no JSON, or a
// collection with a member that is no object.
//
// -7 refuses, before anything is written, what the format cannot hold: a FlatGeobuf file
// features without geometry; a MapInfo file (written in the Simplified Chinese charset,
// WindowsSimpChinese) a field name or text value with a character that charset lacks, or a text
// longer than its 254 bytes. A link, a folder or another entry that is no regular file where
// the export would replace a file is refused with -1. mivo_export_last_error says why.
MIVO_API int32_t mivo_export_vector_str(const char* fc, const char* output_path, const char* driver,
                                        const char* crs);
// Optional. Why the calling thread's last export was refused, as text for the user (the feature
// whose position the export refused with -6, by its number from 1; the files of other data sets
// of a -5; what the format cannot hold of a -7; the entry in the way of a -1); null when it was
// not refused for such a reason.
MIVO_API char* mivo_export_last_error(void);

// One layer's features to export, in the compact record's layout (see MivoCompactVectorC), with
// their attribute values as text and, optionally, the data set they were loaded from.
typedef struct MivoExportLayerC {
  const double* xy;  // longitude/latitude pairs in WGS 84, 2 * vertex_count doubles
  uint64_t vertex_count;
  const uint32_t* ring_counts;  // ring_count entries
  const uint32_t* ring_holes;   // ring_count entries (1 = hole), or null
  uint64_t ring_count;
  const uint32_t* feature_ring_offsets;  // feature_count + 1 entries
  uint64_t feature_count;
  int32_t geometry_kind;  // 0 point, 1 line, 2 polygon
  int32_t field_count;
  const char* const* field_names;  // field_count UTF-8 names
  // Values: feature_count * field_count offsets, feature by feature, into value_text, which
  // holds every value as NUL-terminated UTF-8; UINT64_MAX marks a null value.
  const char* value_text;
  uint64_t value_text_size;  // bytes at value_text, terminating NULs included
  const uint64_t* value_offsets;
  // A value equal to this text (may be null) is a null value, unless the feature came from
  // the source below and its field there holds this very text.
  const char* null_text;
  // The data set and layer the features were loaded from (source_path null: none), with each
  // feature's id there (null, or < 0 for features made since). Fields take the source's type,
  // width and precision; a feature whose vertices are still exactly as loaded is written with
  // the source's own coordinates, so nothing moves by a reprojection round trip.
  const char* source_path;
  int32_t source_layer;
  const int64_t* source_fids;
} MivoExportLayerC;

// Writes the layer with the driver to output_path in crs ("EPSG:<code>"), reprojecting only
// what is not already in that CRS. Statuses: 0 written, -1 refused (driver, CRS, path), -2 the
// input arrays do not fit together, -3 the write failed, -4 cancelled through `progress`
// (which may be null), -5 refused because a file it would write or remove belongs to another
// data set (see mivo_export_plan), -6 refused because a feature has a vertex that is not finite
// or lies beyond ±1e100 (mivo_export_last_error names it), -7 as for mivo_export_vector_str.
// As with mivo_export_vector_str, the target changes only on success.
MIVO_API int32_t mivo_export_vector_layer(const MivoExportLayerC* layer, const char* output_path,
                                          const char* driver, const char* crs,
                                          MivoProgressFn progress, void* user_data);

// What an export to output_path with the driver would do, before it runs, as JSON:
//   {"replaces": [names of the existing files of the target's own data set it replaces],
//    "clashes": [{"file": name, "data_set": main file of the other data set it belongs to}],
//    "renamed_fields": [{"name": field name, "written": the shorter name the file gets}],
//    "in_the_way": [{"file": name, "what": "是一个链接" | "是一个文件夹" | …}]}
// Names are of files in output_path's folder. An export with clashes is refused (-5), one with
// an entry of its set that is no regular file (left out of "replaces") with -1.
// field_names_json (may be null) is a JSON array of the layer's field names; a name longer than
// the format stores is cut at a character boundary and kept unique, as the export writes it (a
// MapInfo name also loses ASCII other than letters, digits and "_").
// Null when the export would be refused outright (driver, path, a folder that is not there).
MIVO_API char* mivo_export_plan(const char* output_path, const char* driver,
                                const char* field_names_json);

// Undoes, in `folder`, the exports that a killed process left half-way through swapping a data
// set's files in (the old files return, the new ones go), and removes what ended exports left
// behind there. Exports still running are left alone. 0 done, -1 not a local folder.
MIVO_API int32_t mivo_recover_exports(const char* folder);

// --- more geometry operations ------------------------------------------------------------------
MIVO_API char* mivo_shared_paths(const char* wkt_a, const char* wkt_b);
MIVO_API char* mivo_geos_split_polygon(const char* polygon_wkt, const char* cutter_wkt);
MIVO_API char* mivo_split_by_polygon_geojson(const char* target_fc, const char* splitter_fc);
// The union of every geometry of a_fc combined with the union of b_fc by op ("intersection",
// "union", "difference" or "sym_difference"), as a GeoJSON geometry object; "" when either
// collection has no readable geometry; null for another op or on failure. A feature with a
// position that is not two or three finite numbers within ±1e100 (at the depth its type gives)
// fails the call; other features whose geometry cannot be read are left out of their union.
MIVO_API char* mivo_overlay_layers_geojson(const char* a_fc, const char* b_fc, const char* op);
// Every feature of fc buffered by distance metres (styles as mivo_buffer_with_style_ex) in the
// UTM zone of the centre of the collection's bounding box, back in longitude/latitude: one
// feature per buffered feature, in input order, its properties with "buffer_m" set to the
// distance. Features without geometry, or whose geometry cannot be read, buffered or brought
// back, are left out. "" when fc is no plain FeatureCollection with features, or when a
// geometry does not reproject into metres (no projection data); null on malformed input, a
// position that is not two or three finite numbers within ±1e100 included.
MIVO_API char* mivo_buffer_layer_geojson(const char* fc, double distance, int32_t cap_style,
                                         int32_t join_style, int32_t quadrant_segments,
                                         double mitre_limit);

// --- whole layers as arrays --------------------------------------------------------------------
// Optional entries beside the GeoJSON ones above: a layer crosses as the float64 arrays it is
// held in, and results come back as a compact record (see MivoCompactVectorC) whose `src_fid`
// holds, for every result feature, the index of the input feature it came from. Attributes stay
// with the caller, who pairs them through these indices.

// A layer in the compact record's layout, longitude/latitude in WGS 84.
typedef struct MivoLayerArraysC {
  const double* xy;  // 2 * vertex_count doubles
  uint64_t vertex_count;
  const uint32_t* ring_counts;  // ring_count entries
  const uint32_t* ring_holes;   // ring_count entries (1 = hole), or null: every ring of a
                                // feature after its first is a hole
  uint64_t ring_count;
  const uint32_t* feature_ring_offsets;  // feature_count + 1 entries
  uint64_t feature_count;
  int32_t geometry_kind;  // 0 point, 1 line, 2 polygon
  int32_t reserved;
} MivoLayerArraysC;

// Statuses of the array entries, through their `status` argument.
#define MIVO_ARRAYS_DONE 0
// The layer needs what only the GeoJSON entry does (shapes it reads its general way, a local
// metric frame): the caller runs that entry instead. Null is returned.
#define MIVO_ARRAYS_USE_GEOJSON 1
// Malformed arrays, failure or cancel (mivo_set_cancel_flag). Null is returned.
#define MIVO_ARRAYS_FAILED (-1)

// mivo_buffer_layer_geojson on a polygon layer: the same buffers in the same order, each
// polygon of a buffered feature one result feature (kind 2, EPSG 4326), rings closed, the first
// ring of each result feature its shell and the others its holes. "buffer_m" is the caller's.
MIVO_API MivoCompactVectorC* mivo_buffer_layer_f64(const MivoLayerArraysC* layer, double distance,
                                                   int32_t cap_style, int32_t join_style,
                                                   int32_t quadrant_segments, double mitre_limit,
                                                   int32_t* status);

// Every feature's length in metres (feature_count doubles into `out`) as measuring that feature
// alone as GeoJSON gives it: in the UTM zone of the centre of its own box, a polygon's outline
// with its holes, points and features without rings 0. NaN for a feature that such a measure
// takes its general way (a local metric frame, shapes it reads no other way): the caller
// measures those itself. Non-zero on success, 0 on malformed arrays, failure or cancel.
MIVO_API int32_t mivo_feature_lengths_f64(const MivoLayerArraysC* layer, double* out);

// For every feature of polygon layer a, the index of the first feature of polygon layer b, in
// b's order, that `predicate` ("intersects", "contains", "within", "touches", "crosses",
// "overlaps", "equals", "disjoint", "covers", "covered_by"; any other name matches nothing)
// holds between, a first, or -1 (a.feature_count entries into `first_match`): the pairing of the
// GeoJSON spatial join. Non-zero with MIVO_ARRAYS_DONE; 0 with MIVO_ARRAYS_USE_GEOJSON for
// layers that join reads its general way, or with MIVO_ARRAYS_FAILED.
MIVO_API int32_t mivo_join_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                                      const char* predicate, int64_t* first_match, int32_t* status);

// For every feature of polygon layer a, 1 when `predicate` (names as mivo_join_layers_f64) holds
// between it and the union of polygon layer b, else 0 (a.feature_count bytes into `matched`):
// the answers of the GeoJSON relate. Statuses as mivo_join_layers_f64.
MIVO_API int32_t mivo_relate_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                                        const char* predicate, uint8_t* matched, int32_t* status);

// mivo_overlay_layers_geojson on two polygon layers: the same geometry, each of its polygons one
// result feature (kind 2, EPSG 4326, src_fid -1). MIVO_ARRAYS_USE_GEOJSON (null) for what that
// entry answers otherwise: an unknown op, a layer without geometry, an answer that is no
// polygon or multipolygon of plain rings.
MIVO_API MivoCompactVectorC* mivo_overlay_layers_f64(const MivoLayerArraysC* a,
                                                     const MivoLayerArraysC* b, const char* op,
                                                     int32_t* status);

// mivo_merge_polygons_geojson on a polygon layer: the same merged polygons, each one result
// feature (kind 2, EPSG 4326, src_fid -1). MIVO_ARRAYS_USE_GEOJSON (null) for layers or answers
// that entry reads or writes its general way.
MIVO_API MivoCompactVectorC* mivo_merge_polygons_f64(const MivoLayerArraysC* layer,
                                                     int32_t* status);

// mivo_clip_by_polygon_geojson / mivo_erase_by_polygon_geojson on polygon layers: what each
// target becomes, each polygon of it one result feature (kind 2, EPSG 4326) whose src_fid is the
// index of its target, targets in order; the caller copies the targets' attributes.
// MIVO_ARRAYS_USE_GEOJSON (null) for what those entries read or write their general way (an
// erase target without geometry, a result of other shapes).
MIVO_API MivoCompactVectorC* mivo_clip_by_polygon_f64(const MivoLayerArraysC* targets,
                                                      const MivoLayerArraysC* clip,
                                                      int32_t* status);
MIVO_API MivoCompactVectorC* mivo_erase_by_polygon_f64(const MivoLayerArraysC* targets,
                                                       const MivoLayerArraysC* eraser,
                                                       int32_t* status);

// Checking and repairing a polygon layer feature by feature as mivo_is_valid and
// mivo_make_valid do on each feature's WKT: every feature's polygons, each one result feature
// (kind 2, EPSG 4326) whose src_fid is its feature's index, features in order; a repaired
// feature's polygons are its repair's, any other feature's its own. `outcome` takes
// feature_count bytes: MIVO_VALID_*. MIVO_ARRAYS_USE_GEOJSON (null) for a feature without
// geometry or a repair of other shapes.
#define MIVO_VALID_KEPT 1
#define MIVO_VALID_REPAIRED 2
#define MIVO_VALID_UNREPAIRED 3
#define MIVO_VALID_FAILED 4
MIVO_API MivoCompactVectorC* mivo_make_valid_f64(const MivoLayerArraysC* layer, uint8_t* outcome,
                                                 int32_t* status);

// The outlines of a polygon layer as lines, as the App draws them from the layer's GeoJSON:
// mode 1 the shells of each feature that lie inside no larger shell of it, mode 0 each feature's
// boundary (shells and holes). One line feature (kind 1, EPSG 4326) per feature with rings, its
// src_fid the feature's index, features in order. MIVO_ARRAYS_USE_GEOJSON (null) for rings that
// reading takes its general way (fewer than four positions once closed, a position that is not
// finite) or a boundary of other shapes.
MIVO_API MivoCompactVectorC* mivo_extract_boundary_f64(const MivoLayerArraysC* layer, int32_t mode,
                                                       int32_t* status);

// The App's elimination of slivers on a polygon layer: every polygon under `max_area_m2` square
// metres (measured in the UTM zone of the centre of the layer's box) merged, one after the other
// in layer order, into the polygon of at least that area it shares the longest border with.
// The large polygons in order, then the slivers left, back in longitude/latitude, each polygon
// one result feature (kind 2, EPSG 4326) whose src_fid is its feature's index; the number of
// slivers merged into `eliminated`. MIVO_ARRAYS_USE_GEOJSON (null) for layers the App measures
// its general way (rings read otherwise, no projection data, positions that do not reproject)
// and results of other shapes.
MIVO_API MivoCompactVectorC* mivo_eliminate_f64(const MivoLayerArraysC* layer, double max_area_m2,
                                                int64_t* eliminated, int32_t* status);

// --- spatial SQL -------------------------------------------------------------------------------
MIVO_API int32_t mivo_sql_register(const char* table_name, const char* fc);
// Optional beside mivo_sql_register: the same table for the FeatureCollection that writing the
// layer below as GeoJSON gives, taken from its arrays. Geometry as that text has it (polygon
// rings closed where their ends differ, grouped into parts by hole flag; several lines a
// MultiLineString; a point feature's vertices a Point or MultiPoint; a feature without rings
// or vertices a null geom); properties are the columns, in the order the features' properties
// would first name them, each one's values as one type (MIVO_SQL_*) or null. A column without
// any value is left out, as a property no feature has. Statuses as mivo_sql_register: 0
// registered, -1 a name that may not be used, -2 arrays that do not fit together, -3 failure.
#define MIVO_SQL_TEXT 0
#define MIVO_SQL_INTEGER 1
#define MIVO_SQL_REAL 2
typedef struct MivoSqlColumnC {
  const char* name;  // UTF-8, name_size bytes; names are distinct
  uint64_t name_size;
  int32_t type;  // MIVO_SQL_*
  int32_t reserved;
  const uint8_t* present;   // feature_count bytes (0 = null), or null: every value present
  const int64_t* integers;  // MIVO_SQL_INTEGER: feature_count values
  const double* reals;      // MIVO_SQL_REAL: feature_count finite values
  // MIVO_SQL_TEXT: value i is text[text_offsets[i], text_offsets[i + 1]), UTF-8.
  const char* text;
  uint64_t text_size;
  const uint64_t* text_offsets;  // feature_count + 1 entries, the first 0
} MivoSqlColumnC;

typedef struct MivoSqlTableC {
  MivoLayerArraysC layer;
  const MivoSqlColumnC* columns;
  int32_t column_count;
  int32_t reserved;
} MivoSqlTableC;

MIVO_API int32_t mivo_sql_register_arrays(const char* table_name, const MivoSqlTableC* table);
MIVO_API char* mivo_sql_query(const char* sql);
MIVO_API char* mivo_sql_query_readonly(const char* sql, int32_t row_limit, int32_t time_limit_ms);
// The same query, whose statement may read only the tables named in `tables_json`, a JSON array
// of names compared without regard to ASCII case (an empty array: no table at all). Reading
// any other table is refused before the query runs.
MIVO_API char* mivo_sql_query_readonly_tables(const char* sql, int32_t row_limit,
                                              int32_t time_limit_ms, const char* tables_json);
MIVO_API void mivo_sql_cancel(void);
MIVO_API int32_t mivo_sql_reset(void);
