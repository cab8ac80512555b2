// A stand-in for libmivo used by the binding's contract tests. Built in variants:
//   MIVO_DOUBLE_NO_OPTIONAL   leaves out the optional functions
//   MIVO_DOUBLE_NO_NPOINTS    leaves out the required mivo_npoints
//   MIVO_DOUBLE_EMPTY_TEXT    text functions return "" instead of describing the call
// Text results describe the call ("name|arg|arg…"), so tests can see what reached the engine;
// calls are counted by name, and one call of a text function can be made to fail.
// Every string handed out is tracked; mivo_free_string counts releases and flags strangers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mivo.h"

// The engine functions do no geometry. Most of them write their arguments into `lastCall` and
// answer from shared globals, which the `mivo_double_` controls set and read back. Text answers go
// through `text()` and many status answers through `stat()`, while functions that fill caller
// buffers or write an outcome code do their own locking. A test sets the mode, status or reply,
// makes the call, then reads the recorded call and the counters. The settings stay as they are
// until a control changes them, so they carry over from one test to the next in the same process.
#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {

// Guards the globals below. It is not recursive, so code that holds it must not call `text()`,
// `stat()` or an exported function that locks it. `describe`, `give`, `countCall` and `flat` take
// no lock and can run under it.
std::mutex mu;
// Addresses given out by `give()` and not yet released. A pointer leaves the set when it is freed,
// so a second release of it finds no entry and counts as a bad free, unless malloc has handed the
// same address out again.
std::set<char*> live;
// Counts up and is never lowered. `allocated - freed` is the number of strings still held by
// callers, which equals the size of `live`.
int allocated = 0;
int freed = 0;
int badFrees = 0;
int initCalls = 0;
int initPathCalls = 0;
std::string lastProjDir;
// Holds just the latest recorded call. Some functions leave it alone, among them `mivo_area`,
// `mivo_length` and the raster size getters.
std::string lastCall;
#ifdef MIVO_DOUBLE_EMPTY_TEXT
// This is just the starting mode of the variant; `mivo_double_set_text_mode` and
// `mivo_double_set_reply` can still change it.
int textMode = 2;
#else
int textMode = 0;  // 0 describe the call, 1 null, 2 empty text, 3 the set reply
#endif
std::string reply;
// Returned unchanged by `stat()`, so it serves as an error code for some functions and as the
// plain answer for others, such as the spatial predicates. Functions that fill buffers treat 0 as
// success.
int status = 0;
// Calls per function name since the last reset, and the call of one function made to fail.
std::map<std::string, int> calls;
std::string failName;
// Counts start at 1, so 0 matches no call.
int failAt = 0;
// Names in the order they were registered, duplicates included. `mivo_sql_query_readonly` lists
// them in its description.
std::vector<std::string> tables;
// The default is well-formed JSON, so a raster can be inspected without any setup by the test.
std::string rasterInfo = R"({"transform_status":"ok","bounds_wgs84":[100,20,101,21]})";
int rasterW = 4, rasterH = 3;
int openHandles = 0;
int nodataFlag = 0;
double nodataValue = 0;

// A handle carries no size or pixels of its own. The size comes from `rasterW` and `rasterH`, so
// all open handles report the same one.
struct Raster {
  int magic = 0x5241;
};

// A null pointer becomes "(null)" and an empty string stays empty, so a test can tell the two
// apart. There is no overload for `std::string`, which is why callers pass `.c_str()`.
std::string arg(const char* s) { return s ? s : "(null)"; }
std::string arg(int32_t v) { return std::to_string(v); }
// 17 significant digits are enough to tell any two doubles apart. Whole values print short, 5.0 as
// "5", but 0.1 prints as "0.10000000000000001", and expected strings in tests must match that.
std::string arg(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// The fold over the comma operator appends the arguments from left to right, so
// `describe("mivo_buffer", "P", 2.0)` gives "mivo_buffer|P|2". Nothing is escaped: a "|" inside an
// argument looks like a separator. With no arguments the result is the bare name.
template <typename... A>
std::string describe(const char* name, A... a) {
  std::string out = name;
  ((out += "|" + arg(a)), ...);
  return out;
}

// Must be called with `mu` held, since it changes `live` and `allocated`. The memory comes from
// malloc because `mivo_free_string` releases it with free; the two have to stay paired.
char* give(const std::string& text) {
  auto* p = static_cast<char*>(std::malloc(text.size() + 1));
  // The extra byte copies the terminator that `data()` is guaranteed to have.
  std::memcpy(p, text.data(), text.size() + 1);
  live.insert(p);
  ++allocated;
  return p;
}

// Counts a call; true when it is the one made to fail. Called with `mu` held.
bool countCall(const char* name) {
  // Incrementing first makes the first call number 1. After
  // `mivo_double_reset_calls("mivo_buffer", 2)` the first call passes, the second fails, and the
  // third passes again because the test is for equality.
  const int n = ++calls[name];
  return n == failAt && failName == name;
}

// Shared path of the functions that return text. The call is recorded before the outcome is
// chosen, so a call that answers null can still be read back. The caller owns a non-null result
// and releases it through `mivo_free_string`.
template <typename... A>
char* text(const char* name, A... a) {
  std::lock_guard lock(mu);
  lastCall = describe(name, a...);
  // `countCall` stands first so that the call is counted in null mode too; with the operands
  // swapped, the short circuit would skip it.
  if (countCall(name) || textMode == 1) return nullptr;
  if (textMode == 3) return give(reply);
  // Any mode other than 1, 2 or 3 describes the call.
  return give(textMode == 2 ? std::string() : lastCall);
}

// Records the call but does not count it, so `mivo_double_calls` stays 0 for functions built on
// this and they cannot be failed by name. Their result is steered with `mivo_double_set_status`
// alone.
template <typename... A>
int32_t stat(const char* name, A... a) {
  std::lock_guard lock(mu);
  lastCall = describe(name, a...);
  return status;
}

// Shortens the flat geometry arrays to a checkable text. `rc` holds the vertex count of each of
// the `rn` rings, and `fo` needs `fc + 1` entries because `fo[fc]` is read. One feature with rings
// of 5 and 4 vertices, `fo` = {0, 2} and a first coordinate of 10 gives
// "fc=1,rc=2,v=9,last=2,xy0=10".
std::string flat(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                 uint32_t rn) {
  std::string out = "fc=" + std::to_string(fc) + ",rc=" + std::to_string(rn);
  uint32_t vertices = 0;
  for (uint32_t i = 0; i < rn; ++i) vertices += rc[i];
  out += ",v=" + std::to_string(vertices) + ",last=" + std::to_string(fo[fc]);
  // Without vertices the coordinate array may be empty or null, so it is not read.
  if (vertices) out += ",xy0=" + arg(xy[0]);
  return out;
}

}  // namespace

// --- controls for the tests ----------------------------------------------------------------------
DOUBLE_API int mivo_double_allocated() {
  std::lock_guard lock(mu);
  return allocated;
}
DOUBLE_API int mivo_double_freed() {
  std::lock_guard lock(mu);
  return freed;
}
// Above zero when a pointer was released twice or did not come from `give()`. Such releases are
// not included in the freed count.
DOUBLE_API int mivo_double_bad_frees() {
  std::lock_guard lock(mu);
  return badFrees;
}
// Counts `mivo_init` alone; starts with a path have their own counter, so a test can tell which of
// the two entries was used.
DOUBLE_API int mivo_double_init_calls() {
  std::lock_guard lock(mu);
  return initCalls;
}
DOUBLE_API int mivo_double_init_path_calls() {
  std::lock_guard lock(mu);
  return initPathCalls;
}
// `size` is the full capacity of `out`, terminator included; a longer text is cut to `size - 1`
// characters. It must not be negative, as the cast would turn it into a huge bound.
DOUBLE_API void mivo_double_last_proj_dir(char* out, int size) {
  std::lock_guard lock(mu);
  std::snprintf(out, size_t(size), "%s", lastProjDir.c_str());
}
// Cuts long text in the same way as `mivo_double_last_proj_dir`, so the buffer must have room for
// the whole description when a test compares it exactly.
DOUBLE_API void mivo_double_last_call(char* out, int size) {
  std::lock_guard lock(mu);
  std::snprintf(out, size_t(size), "%s", lastCall.c_str());
}
// Mode 3 answers with the last reply set, or with empty text if there was none. Mode 1 also makes
// `mivo_open` and `mivo_get_raster_info` answer null.
DOUBLE_API void mivo_double_set_text_mode(int mode) {
  std::lock_guard lock(mu);
  textMode = mode;
}
// `text` must not be null, as it is assigned to a `std::string`. The switch to mode 3 lasts until
// the mode is set again, and applies to every function that answers through `text()`.
DOUBLE_API void mivo_double_set_reply(const char* text) {
  std::lock_guard lock(mu);
  reply = text;
  textMode = 3;
}
DOUBLE_API void mivo_double_set_status(int value) {
  std::lock_guard lock(mu);
  status = value;
}
// A null `info` becomes empty text, so `mivo_get_raster_info` still returns a string rather than
// null. The new size also applies to handles that are already open.
DOUBLE_API void mivo_double_set_raster(const char* info, int w, int h) {
  std::lock_guard lock(mu);
  rasterInfo = info ? info : "";
  rasterW = w;
  rasterH = h;
}
DOUBLE_API void mivo_double_set_nodata(int flag, double value) {
  std::lock_guard lock(mu);
  nodataFlag = flag;
  nodataValue = value;
}
// Calls of the named function since the last reset.
DOUBLE_API int mivo_double_calls(const char* name) {
  std::lock_guard lock(mu);
  // `find` is used because `calls[name]` would add an entry just by asking.
  auto it = calls.find(name);
  return it == calls.end() ? 0 : it->second;
}
// Forgets the counts and makes the `nth` call (from 1) of the named text function from now on
// answer null, as a failing engine does; nth 0 fails nothing.
DOUBLE_API void mivo_double_reset_calls(const char* failFunction, int nth) {
  std::lock_guard lock(mu);
  calls.clear();
  // An empty name equals no function's name, so passing null turns the failure off whatever `nth`
  // is.
  failName = failFunction ? failFunction : "";
  failAt = nth;
}
DOUBLE_API int mivo_double_open_handles() {
  std::lock_guard lock(mu);
  return openHandles;
}

// --- the engine's functions
// ------------------------------------------------------------------------
void mivo_init(void) {
  std::lock_guard lock(mu);
  ++initCalls;
}
void mivo_init_with_path(const char* dir) {
  std::lock_guard lock(mu);
  ++initPathCalls;
  // `arg` records a null directory as "(null)"; building a `std::string` from the null pointer
  // directly would be undefined.
  lastProjDir = arg(dir);
}
char* mivo_load_shapefile_json(const char* p, int32_t n) {
  return text("mivo_load_shapefile_json", p, n);
}
// Null is accepted and counts neither as a release nor as a bad one.
void mivo_free_string(char* s) {
  std::lock_guard lock(mu);
  if (!s) return;
  // An unknown pointer is counted and left alone, because passing it to `free` would be undefined.
  // Erasing before the release also makes a later release of the same pointer show up here.
  if (live.erase(s) == 0) {
    ++badFrees;
    return;
  }
  ++freed;
  std::free(s);
}

// Does not go through `text()`, so modes 2 and 3 have no effect on it and it is not counted by
// name. The answer is always `rasterInfo`, whatever the path.
char* mivo_get_raster_info(const char* p) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_get_raster_info", p);
  if (textMode == 1) return nullptr;
  return give(rasterInfo);
}
void* mivo_open(const char* p) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_open", p);
  // Null text mode doubles as the way to make an open fail. It returns before the count is raised,
  // so a failed open needs no close.
  if (textMode == 1) return nullptr;
  ++openHandles;
  return new Raster;
}
void mivo_close(void* r) {
  std::lock_guard lock(mu);
  // A null handle must not lower the count, since a failed open never raised it.
  if (!r) return;
  --openHandles;
  delete static_cast<Raster*>(r);
}
int32_t mivo_get_width(void*) {
  std::lock_guard lock(mu);
  return rasterW;
}
int32_t mivo_get_height(void*) {
  std::lock_guard lock(mu);
  return rasterH;
}
int32_t mivo_read_rgba_resample(void*, uint8_t* out, int32_t w, int32_t h) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_read_rgba_resample", w, h);
  // Four bytes per pixel. The casts come before the product so that it is not computed in 32 bits:
  // 40000 by 40000 pixels need 6,400,000,000 bytes. With another status `out` is left untouched.
  if (status == 0) std::memset(out, 0x7f, size_t(w) * size_t(h) * 4);
  return status;
}
int32_t mivo_read_rgba_window(void*, int32_t sx, int32_t sy, int32_t sw, int32_t sh, int32_t ow,
                              int32_t oh, uint8_t* out) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_read_rgba_window", sx, sy, sw, sh, ow, oh);
  // The buffer is sized by the output `ow` by `oh`, not by the source window. The fill byte
  // differs from the one in `mivo_read_rgba_resample`, so the pixels show which function was
  // called.
  if (status == 0) std::memset(out, 0x11, size_t(ow) * size_t(oh) * 4);
  return status;
}
int32_t mivo_raster_overview_count(void*) { return stat("mivo_raster_overview_count"); }
int32_t mivo_raster_build_overviews(const char* p, void* cb, void* user) {
  // The pointers are recorded as 1 or 0, because their addresses change from run to run and could
  // not be compared. The callback is not called.
  return stat("mivo_raster_build_overviews", p, int32_t(cb != nullptr), int32_t(user != nullptr));
}
int32_t mivo_dem_hillshade(const char* in, const char* out, double z, double az, double alt) {
  return stat("mivo_dem_hillshade", in, out, z, az, alt);
}
int32_t mivo_dem_process(const char* in, const char* out, const char* mode, double z, double az,
                         double alt, const char* options) {
  return stat("mivo_dem_process", in, out, mode, z, az, alt, options);
}
int32_t mivo_dem_contour(const char* in, const char* out, double interval, double base,
                         const char* attr) {
  return stat("mivo_dem_contour", in, out, interval, base, attr);
}
int32_t mivo_read_band_f64(void*, int32_t band, int32_t sx, int32_t sy, int32_t sw, int32_t sh,
                           int32_t ow, int32_t oh, double* out) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_read_band_f64", band, sx, sy, sw, sh, ow, oh);
  // Values rise by a half per cell, so a swapped or shifted result is visible: a 2 by 2 output
  // reads 0, 0.5, 1, 1.5. Halves are exact in binary and can be compared with equality. A failing
  // status leaves `out` untouched.
  if (status == 0)
    for (int i = 0; i < ow * oh; ++i) out[i] = i * 0.5;
  return status;
}
int32_t mivo_get_band_nodata(void*, int32_t band, int32_t* has, double* value) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_get_band_nodata", band);
  // On failure neither `*has` nor `*value` is written, so the caller must check the result before
  // reading them.
  if (status != 0) return status;
  *has = nodataFlag;
  *value = nodataValue;
  return 0;
}
// The percentage is whatever `mivo_double_set_status` last set.
int32_t mivo_raster_last_percent(void) { return stat("mivo_raster_last_percent"); }

char* mivo_detect_gaps_geojson(const char* g, double t) {
  return text("mivo_detect_gaps_geojson", g, t);
}
char* mivo_fix_gaps_geojson(const char* g, const char* o) {
  return text("mivo_fix_gaps_geojson", g, o);
}
char* mivo_detect_overlaps_geojson(const char* g) {
  return text("mivo_detect_overlaps_geojson", g);
}
char* mivo_fix_overlaps_geojson(const char* g) { return text("mivo_fix_overlaps_geojson", g); }
char* mivo_detect_gaps_f64(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                           uint32_t rn, double tol) {
  // `flat` runs before `text()` takes the lock, which is fine as it reads nothing but the caller's
  // arrays. The temporary string behind `.c_str()` lives until the whole call has finished.
  return text("mivo_detect_gaps_f64", flat(xy, rc, fo, fc, rn).c_str(), tol);
}
char* mivo_fix_gaps_f64(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                        uint32_t rn, const char* o) {
  return text("mivo_fix_gaps_f64", flat(xy, rc, fo, fc, rn).c_str(), o);
}
char* mivo_detect_overlaps_f64(const double* xy, const uint32_t* rc, const uint32_t* fo,
                               uint32_t fc, uint32_t rn) {
  return text("mivo_detect_overlaps_f64", flat(xy, rc, fo, fc, rn).c_str());
}
char* mivo_fix_overlaps_f64(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                            uint32_t rn) {
  return text("mivo_fix_overlaps_f64", flat(xy, rc, fo, fc, rn).c_str());
}
char* mivo_detect_spikes_f64(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                             uint32_t rn, double angle, double minLen) {
  return text("mivo_detect_spikes_f64", flat(xy, rc, fo, fc, rn).c_str(), angle, minLen);
}
char* mivo_detect_kinks_f64(const double* xy, const uint32_t* rc, const uint32_t* fo, uint32_t fc,
                            uint32_t rn) {
  return text("mivo_detect_kinks_f64", flat(xy, rc, fo, fc, rn).c_str());
}
#ifndef MIVO_DOUBLE_NO_OPTIONAL
int32_t mivo_feature_planar_areas_f64_v1(const double* xy, const uint32_t* rc, const uint32_t* fo,
                                         uint32_t fc, uint32_t rn, int32_t epsg, double* out) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_feature_planar_areas_f64_v1", flat(xy, rc, fo, fc, rn).c_str(), epsg);
  // Writes one value per feature, so three features get 100, 101 and 102. `out` must have room for
  // `fc` doubles, and it is filled even when the status reports failure.
  for (uint32_t i = 0; i < fc; ++i) out[i] = 100.0 + i;
  // The convention is reversed here: 1 means success and 0 failure, while `status` uses 0 for
  // success.
  return status == 0 ? 1 : 0;
}
int32_t mivo_feature_geodesic_areas_f64_v1(const double* xy, const uint32_t* rc, const uint32_t* fo,
                                           uint32_t fc, uint32_t rn, double* out) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_feature_geodesic_areas_f64_v1", flat(xy, rc, fo, fc, rn).c_str());
  // Starts at 200 instead of 100, so a test can tell geodesic results from planar ones.
  for (uint32_t i = 0; i < fc; ++i) out[i] = 200.0 + i;
  return status == 0 ? 1 : 0;
}
#endif
char* mivo_fix_spikes_geojson(const char* g, const char* o) {
  return text("mivo_fix_spikes_geojson", g, o);
}
char* mivo_fix_kinks_geojson(const char* g, const char* o) {
  return text("mivo_fix_kinks_geojson", g, o);
}

// Has nothing to release, because each function here that returns a `MivoCompactVectorC*` returns
// null.
void mivo_compact_vector_free(MivoCompactVectorC*) {}
char* mivo_list_layers(const char* p) { return text("mivo_list_layers", p); }
// The calling thread's load cancel flag; a load notes whether it found it raised.
static thread_local const volatile int32_t* loadCancelFlag = nullptr;
MivoCompactVectorC* mivo_load_vector_compact_ex(const char* p, int32_t, int32_t, uint64_t, uint64_t,
                                                uint64_t) {
  // The flag's value is read at the time of the load, not when the pointer was set, so a flag
  // raised in between is seen. No lock is needed for the pointer because it belongs to the calling
  // thread.
  const bool cancelled = loadCancelFlag && *loadCancelFlag != 0;
  std::lock_guard lock(mu);
  // Cancelled or not, the load returns null; the difference shows only in the recorded text.
  lastCall = describe("mivo_load_vector_compact_ex", p, cancelled ? "cancelled" : "running");
  return nullptr;
}
#ifndef MIVO_DOUBLE_NO_OPTIONAL
void mivo_set_load_cancel_flag(const volatile int32_t* flag) {
  // Keeps the pointer, not the value, so the integer must stay alive until the same thread clears
  // or replaces it. Loads on other threads do not see this flag.
  loadCancelFlag = flag;
  std::lock_guard lock(mu);
  lastCall = flag ? "mivo_set_load_cancel_flag|set" : "mivo_set_load_cancel_flag|clear";
}
// Records whether a flag was given but does not keep it, so unlike the load flag it has no effect
// on later calls.
void mivo_set_cancel_flag(const volatile int32_t* flag) {
  std::lock_guard lock(mu);
  lastCall = flag ? "mivo_set_cancel_flag|set" : "mivo_set_cancel_flag|clear";
}
// The callback is not kept or called; `mivo_export_vector_layer` uses the one passed to it
// directly.
void mivo_set_progress_fn(MivoProgressFn progress, void*) {
  std::lock_guard lock(mu);
  lastCall = progress ? "mivo_set_progress_fn|set" : "mivo_set_progress_fn|clear";
}
#endif
char* mivo_load_attrs_by_fid_ex(const char* p, int32_t layer, const int64_t* fids, intptr_t count) {
  std::string ids;
  // Ids 7 and 9 become "7,9". A count of zero never touches `fids` and leaves the last field of
  // the description empty.
  for (intptr_t i = 0; i < count; ++i) ids += (i ? "," : "") + std::to_string(fids[i]);
  return text("mivo_load_attrs_by_fid_ex", p, layer, ids.c_str());
}
char* mivo_load_field_columns_ex(const char* p, int32_t layer, const char* fields) {
  return text("mivo_load_field_columns_ex", p, layer, fields);
}
char* mivo_spatial_sql(const char* s) { return text("mivo_spatial_sql", s); }
char* mivo_spatial_sql_scalar(const char* s) { return text("mivo_spatial_sql_scalar", s); }

char* mivo_buffer(const char* w, double d) { return text("mivo_buffer", w, d); }
#ifndef MIVO_DOUBLE_NO_OPTIONAL
char* mivo_buffer_with_style(const char* w, double d, int32_t join, int32_t segs, double mitre) {
  return text("mivo_buffer_with_style", w, d, join, segs, mitre);
}
char* mivo_buffer_with_style_ex(const char* w, double d, int32_t join, int32_t cap, int32_t segs,
                                double mitre) {
  return text("mivo_buffer_with_style_ex", w, d, join, cap, segs, mitre);
}
#endif
char* mivo_intersection(const char* a, const char* b) { return text("mivo_intersection", a, b); }
char* mivo_union(const char* a, const char* b) { return text("mivo_union", a, b); }
char* mivo_difference(const char* a, const char* b) { return text("mivo_difference", a, b); }
char* mivo_sym_difference(const char* a, const char* b) {
  return text("mivo_sym_difference", a, b);
}
char* mivo_unary_union(const char* a) { return text("mivo_unary_union", a); }
char* mivo_convex_hull(const char* a) { return text("mivo_convex_hull", a); }
char* mivo_boundary(const char* a) { return text("mivo_boundary", a); }
char* mivo_extract_boundary(const char* a) { return text("mivo_extract_boundary", a); }
char* mivo_extract_boundary_ex(const char* p, int32_t mode) {
  return text("mivo_extract_boundary_ex", p, mode);
}
char* mivo_envelope(const char* a) { return text("mivo_envelope", a); }
char* mivo_centroid(const char* a) { return text("mivo_centroid", a); }
char* mivo_point_on_surface(const char* a) { return text("mivo_point_on_surface", a); }
char* mivo_make_valid(const char* a) { return text("mivo_make_valid", a); }
char* mivo_simplify_preserve_topology(const char* a, double t) {
  return text("mivo_simplify_preserve_topology", a, t);
}
char* mivo_clip_by_box(const char* a, double x0, double y0, double x1, double y1) {
  return text("mivo_clip_by_box", a, x0, y0, x1, y1);
}
char* mivo_as_geojson(const char* a) { return text("mivo_as_geojson", a); }
char* mivo_geom_from_geojson(const char* a) { return text("mivo_geom_from_geojson", a); }
char* mivo_geometry_type(const char* a) { return text("mivo_geometry_type", a); }
// The answer is the length of the text, so it can be predicted without geometry: "POINT(1 2)" has
// 10 characters and gives 10. `a` must not be null. The result of `countCall` is dropped, so this
// can be counted but not made to fail.
double mivo_area(const char* a) {
  std::lock_guard lock(mu);
  countCall("mivo_area");
  return double(std::strlen(a));
}
#ifndef MIVO_DOUBLE_NO_OPTIONAL
double mivo_geodesic_area(const char* a) {
  std::lock_guard lock(mu);
  countCall("mivo_geodesic_area");
  // The added 1000 tells the two area functions apart: "POINT(1 2)" gives 1010 here and 10 from
  // `mivo_area`.
  return 1000.0 + double(std::strlen(a));
}
#endif
// Touches no shared state, so it needs no lock, and it is neither recorded nor counted.
double mivo_length(const char* a) { return 2.0 * double(std::strlen(a)); }
int32_t mivo_is_valid(const char* a) { return stat("mivo_is_valid", a); }
#ifndef MIVO_DOUBLE_NO_NPOINTS
int32_t mivo_npoints(const char* a) { return stat("mivo_npoints", a); }
#endif
double mivo_distance(const char*, const char*) { return 0.0; }
// This and the predicates after it do not compare the geometries. They return `status`, so a test
// picks the answer beforehand, and one setting applies to all of them.
int32_t mivo_intersects(const char* a, const char* b) { return stat("mivo_intersects", a, b); }
int32_t mivo_contains(const char* a, const char* b) { return stat("mivo_contains", a, b); }
int32_t mivo_within(const char* a, const char* b) { return stat("mivo_within", a, b); }
int32_t mivo_touches(const char* a, const char* b) { return stat("mivo_touches", a, b); }
int32_t mivo_crosses(const char* a, const char* b) { return stat("mivo_crosses", a, b); }
int32_t mivo_overlaps(const char* a, const char* b) { return stat("mivo_overlaps", a, b); }
int32_t mivo_equals(const char* a, const char* b) { return stat("mivo_equals", a, b); }
int32_t mivo_disjoint(const char* a, const char* b) { return stat("mivo_disjoint", a, b); }
int32_t mivo_covers(const char* a, const char* b) { return stat("mivo_covers", a, b); }
int32_t mivo_covered_by(const char* a, const char* b) { return stat("mivo_covered_by", a, b); }
char* mivo_transform(const char* w, int32_t s, int32_t t) {
  return text("mivo_transform", w, s, t);
}
char* mivo_clip_by_polygon_geojson(const char* a, const char* b) {
  return text("mivo_clip_by_polygon_geojson", a, b);
}
char* mivo_erase_by_polygon_geojson(const char* a, const char* b) {
  return text("mivo_erase_by_polygon_geojson", a, b);
}
char* mivo_merge_polygons_geojson(const char* a) { return text("mivo_merge_polygons_geojson", a); }
#ifndef MIVO_DOUBLE_NO_OPTIONAL
char* mivo_overlay_layers_geojson(const char* a, const char* b, const char* op) {
  return text("mivo_overlay_layers_geojson", a, b, op);
}
char* mivo_buffer_layer_geojson(const char* fc, double distance, int32_t cap, int32_t join,
                                int32_t segments, double mitre) {
  return text("mivo_buffer_layer_geojson", fc, distance, cap, join, segments, mitre);
}
// Describes the call and leaves every layer to the GeoJSON entry (or fails, with a status set).
MivoCompactVectorC* mivo_buffer_layer_f64(const MivoLayerArraysC* layer, double distance,
                                          int32_t cap, int32_t join, int32_t segments, double mitre,
                                          int32_t* out) {
  std::lock_guard lock(mu);
  // Counted, but the result is dropped, so naming this function in `mivo_double_reset_calls` does
  // not fail it; `status` decides. As null is returned either way, the caller has to read `*out`
  // to tell a fallback from a failure. The other array functions that return a vector work the
  // same way.
  countCall("mivo_buffer_layer_f64");
  lastCall = "mivo_buffer_layer_f64|f=" + std::to_string(layer->feature_count) +
             ",v=" + std::to_string(layer->vertex_count) + "|" + arg(distance) + "|" + arg(cap) +
             "|" + arg(join) + "|" + arg(segments) + "|" + arg(mitre);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Pairs feature i of a with feature i of b when b has one; "leave" leaves it to the GeoJSON join.
int32_t mivo_join_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                             const char* predicate, int64_t* first, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_join_layers_f64");
  lastCall = "mivo_join_layers_f64|a=" + std::to_string(a->feature_count) +
             ",b=" + std::to_string(b->feature_count) + "|" + arg(predicate);
  // A set status wins over "leave". On this path `first` is not written, so the caller must look
  // at `*out` before using it. `predicate` must not be null.
  if (status != 0 || std::string(predicate) == "leave") {
    *out = status != 0 ? MIVO_ARRAYS_FAILED : MIVO_ARRAYS_USE_GEOJSON;
    return 0;
  }
  // `first` needs one slot per feature of `a`. With 3 features in `a` and 2 in `b` it becomes 0,
  // 1, -1, where -1 stands for no match.
  for (uint64_t f = 0; f < a->feature_count; ++f) first[f] = f < b->feature_count ? int64_t(f) : -1;
  *out = MIVO_ARRAYS_DONE;
  return 1;
}
// Holds for the even features of a; "leave" leaves the layers to the GeoJSON relate.
int32_t mivo_relate_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                               const char* predicate, uint8_t* matched, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_relate_layers_f64");
  lastCall = "mivo_relate_layers_f64|a=" + std::to_string(a->feature_count) +
             ",b=" + std::to_string(b->feature_count) + "|" + arg(predicate);
  // `matched` stays unwritten when the work is left to the other path or fails, as with `first` in
  // the join.
  if (status != 0 || std::string(predicate) == "leave") {
    *out = status != 0 ? MIVO_ARRAYS_FAILED : MIVO_ARRAYS_USE_GEOJSON;
    return 0;
  }
  // Three features give 1, 0, 1, so both outcomes appear as soon as `a` has two features.
  for (uint64_t f = 0; f < a->feature_count; ++f) matched[f] = f % 2 == 0;
  *out = MIVO_ARRAYS_DONE;
  return 1;
}
// Leaves every overlay to the GeoJSON entry (or fails, with a status set).
MivoCompactVectorC* mivo_overlay_layers_f64(const MivoLayerArraysC* a, const MivoLayerArraysC* b,
                                            const char* op, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_overlay_layers_f64");
  lastCall = "mivo_overlay_layers_f64|a=" + std::to_string(a->feature_count) +
             ",b=" + std::to_string(b->feature_count) + "|" + arg(op);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Leaves every merge to the GeoJSON entry (or fails, with a status set).
MivoCompactVectorC* mivo_merge_polygons_f64(const MivoLayerArraysC* layer, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_merge_polygons_f64");
  lastCall = "mivo_merge_polygons_f64|f=" + std::to_string(layer->feature_count);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Leaves every clip and erase to the GeoJSON entries (or fails, with a status set).
MivoCompactVectorC* mivo_clip_by_polygon_f64(const MivoLayerArraysC* targets,
                                             const MivoLayerArraysC* clip, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_clip_by_polygon_f64");
  // "t" is the number of target features and "m" that of the clipping layer, so swapped arguments
  // show up when the two counts differ.
  lastCall = "mivo_clip_by_polygon_f64|t=" + std::to_string(targets->feature_count) +
             ",m=" + std::to_string(clip->feature_count);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
MivoCompactVectorC* mivo_erase_by_polygon_f64(const MivoLayerArraysC* targets,
                                              const MivoLayerArraysC* eraser, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_erase_by_polygon_f64");
  lastCall = "mivo_erase_by_polygon_f64|t=" + std::to_string(targets->feature_count) +
             ",m=" + std::to_string(eraser->feature_count);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Leaves every check and repair to the GeoJSON path (or fails, with a status set).
MivoCompactVectorC* mivo_make_valid_f64(const MivoLayerArraysC* layer, uint8_t*, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_make_valid_f64");
  // The `uint8_t*` argument is neither recorded nor written, so its contents are whatever the
  // caller put there.
  lastCall = "mivo_make_valid_f64|f=" + std::to_string(layer->feature_count);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Leaves every elimination to the GeoJSON path (or fails, with a status set).
MivoCompactVectorC* mivo_eliminate_f64(const MivoLayerArraysC* layer, double max_area_m2,
                                       int64_t* eliminated, int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_eliminate_f64");
  // `std::to_string` prints six decimals, so an area of 2.5 is recorded as "2.500000", not as the
  // "2.5" that `arg` would give.
  lastCall = "mivo_eliminate_f64|f=" + std::to_string(layer->feature_count) + "|" +
             std::to_string(max_area_m2);
  *eliminated = 0;
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Leaves every outline to the GeoJSON path (or fails, with a status set).
MivoCompactVectorC* mivo_extract_boundary_f64(const MivoLayerArraysC* layer, int32_t mode,
                                              int32_t* out) {
  std::lock_guard lock(mu);
  countCall("mivo_extract_boundary_f64");
  lastCall = "mivo_extract_boundary_f64|f=" + std::to_string(layer->feature_count) +
             "|mode=" + std::to_string(mode);
  *out = status == 0 ? MIVO_ARRAYS_USE_GEOJSON : MIVO_ARRAYS_FAILED;
  return nullptr;
}
// Answers 10 + the feature's index as its length, the second feature left to the caller.
int32_t mivo_feature_lengths_f64(const MivoLayerArraysC* layer, double* out) {
  std::lock_guard lock(mu);
  countCall("mivo_feature_lengths_f64");
  lastCall = "mivo_feature_lengths_f64|f=" + std::to_string(layer->feature_count) +
             ",k=" + std::to_string(layer->geometry_kind);
  // Three features give 10, NaN, 12. NaN compares unequal to everything, itself included, so the
  // gap has to be found with an isnan check. The values are written whatever the status is.
  for (uint64_t f = 0; f < layer->feature_count; ++f) out[f] = f == 1 ? NAN : 10.0 + double(f);
  return status == 0 ? 1 : 0;
}
#endif
int32_t mivo_export_vector_str(const char* fc, const char* out, const char* driver,
                               const char* crs) {
  return stat("mivo_export_vector_str", fc, out, driver, crs);
}
// Describes the layer as "f=<features>,k=<kind>,v=<vertices>,fields=a;b,values=x;(null);…,
// src=<path>#<layer>,fids=1;-1", then the output, driver and CRS. The progress callback is
// asked once, at half way; a refusal answers -4.
int32_t mivo_export_vector_layer(const MivoExportLayerC* l, const char* out, const char* driver,
                                 const char* crs, MivoProgressFn progress, void* user) {
  // The description is built without the lock, since it reads only the caller's layer; `stat()`
  // takes the lock later to store it.
  std::string d = "f=" + std::to_string(l->feature_count) +
                  ",k=" + std::to_string(l->geometry_kind) +
                  ",v=" + std::to_string(l->vertex_count) + ",fields=";
  for (int i = 0; i < l->field_count; ++i) d += (i ? ";" : "") + std::string(l->field_names[i]);
  d += ",values=";
  for (uint64_t k = 0; k < l->feature_count * uint64_t(l->field_count); ++k) {
    // Each offset points to a zero-terminated value inside `value_text`, and UINT64_MAX marks a
    // null. With "ab" and "c" stored one after the other, offsets 0, UINT64_MAX and 3 give
    // "ab;(null);c".
    const uint64_t at = l->value_offsets[k];
    d += (k ? ";" : "") + (at == UINT64_MAX ? std::string("(null)") : arg(l->value_text + at));
  }
  d += ",null=" + arg(l->null_text) + ",src=" + arg(l->source_path) + "#" +
       std::to_string(l->source_layer) + ",fids=";
  // `source_fids` may be null, which leaves the list empty; the check is part of the loop
  // condition so the array is never read then.
  for (uint64_t f = 0; l->source_fids && f < l->feature_count; ++f)
    d += (f ? ";" : "") + std::to_string(l->source_fids[f]);
  // The call is recorded before the callback is asked, so a refused export can still be read back.
  // `stat()` has released `mu` by the time it returns, so the callback can call into this library
  // without a deadlock.
  const int32_t answer = stat("mivo_export_vector_layer", d.c_str(), out, driver, crs);
  // A refusal takes precedence over `status`. Without a callback the status is returned as it is.
  if (progress && progress(0.5, user) == 0) return -4;
  return answer;
}
char* mivo_shared_paths(const char* a, const char* b) { return text("mivo_shared_paths", a, b); }
char* mivo_geos_split_polygon(const char* a, const char* b) {
  return text("mivo_geos_split_polygon", a, b);
}
char* mivo_split_by_polygon_geojson(const char* a, const char* b) {
  return text("mivo_split_by_polygon_geojson", a, b);
}
int32_t mivo_sql_register(const char* name, const char* fc) {
  std::lock_guard lock(mu);
  lastCall = describe("mivo_sql_register", name, fc);
  // The name is added whatever `status` says, so a registration that reports failure is listed
  // too.
  tables.push_back(arg(name));
  return status;
}
char* mivo_sql_query(const char* s) { return text("mivo_sql_query", s); }
#ifndef MIVO_DOUBLE_NO_OPTIONAL
char* mivo_sql_query_readonly(const char* s, int32_t rows, int32_t ms) {
  std::string names;
  {
    // The inner block ends the lock before `text()` takes it again; holding it across that call
    // would deadlock. The names go last in the description, so registering "a" and then "b" ends
    // it with "|a,b".
    std::lock_guard lock(mu);
    for (const auto& t : tables) names += (names.empty() ? "" : ",") + t;
  }
  return text("mivo_sql_query_readonly", s, rows, ms, names.c_str());
}
char* mivo_sql_query_readonly_tables(const char* s, int32_t rows, int32_t ms, const char* tables) {
  // The parameter hides the global `tables`, so the description shows the list the caller passed,
  // not the registered names.
  return text("mivo_sql_query_readonly_tables", s, rows, ms, tables);
}
int32_t mivo_sql_register_arrays(const char* name, const MivoSqlTableC* table) {
  std::lock_guard lock(mu);
  countCall("mivo_sql_register_arrays");
  // The counts follow the name after commas, not bars: a table "t" with 2 features and 3 columns
  // gives "mivo_sql_register_arrays|t,f=2,c=3".
  lastCall = "mivo_sql_register_arrays|" + arg(name) +
             ",f=" + std::to_string(table->layer.feature_count) +
             ",c=" + std::to_string(table->column_count);
  tables.push_back(arg(name));
  return status;
}
void mivo_sql_cancel(void) {
  // Just leaves a trace in `lastCall`; no query is interrupted, and the text functions do not look
  // for it.
  std::lock_guard lock(mu);
  lastCall = "mivo_sql_cancel";
}
int32_t mivo_recover_exports(const char* folder) { return stat("mivo_recover_exports", folder); }
char* mivo_export_plan(const char* path, const char* driver, const char* names) {
  return text("mivo_export_plan", path, driver, names);
}
char* mivo_export_last_error(void) { return text("mivo_export_last_error"); }
#endif
int32_t mivo_sql_reset(void) { return stat("mivo_sql_reset"); }
