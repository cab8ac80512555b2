/* A stand-in for libmivo_render, built in variants (see tests/app/core/engine/extra.cmake), for
   the bindings' contract tests. Every call is written to a text log, one line per call:
   the function name followed by "key=value" words; arrays are written as comma-separated values.
   The fake_* functions let a test read and reset the log and choose answers. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the API visible to a dynamic lookup even if the library is built with hidden symbols; the
   static helpers stay internal. */
#define EXPORT __attribute__((visibility("default")))

/* An engine with neither layer buffers nor styled lines. */
#ifdef MIVOR_FAKE_WHOLE_ENGINE_PLAIN
#define MIVOR_FAKE_NO_LAYER_ORDER
#define MIVOR_FAKE_NO_STYLED_LINES
#endif

/* One log serves every engine in the process, without a lock, so calls must not overlap. `log_len`
   leaves out the terminating zero, and once the buffer exists `log_len + 1` never exceeds
   `log_cap`. */
static char* log_text = NULL;
static size_t log_len = 0, log_cap = 0;
/* These starting values are repeated in fake_reset(); change both together, or the first test
   would run with other answers than those after a reset. */
static int32_t answer_render = 0;   /* mivor_engine_render / mivor_terrain_render */
static int32_t answer_software = 0; /* is_software */
static int32_t answer_atlas = 1;    /* mivor_engine_set_point_symbol_atlas */
static int32_t answer_pending = 0;  /* mivor_engine_feed_pending */
static int32_t answer_pick = 0;     /* mivor_terrain_pick */
/* mivor_engine_feed_pending: pending for this many more calls (a feed prepared on a worker) */
static int32_t pending_countdown = 0;

/* Adds one formatted piece to the log, without a line end of its own: callers put "\n" in the last
   piece of each call. A piece holds at most 511 characters, so arrays go in value by value and
   their length is bounded only by memory. */
static void append(const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  /* vsnprintf returns the length the full text would have had. For a text of 600 characters that
     is 600, while `line` holds 511 and a zero; without the clamp the copy would read past `line`. */
  if ((size_t)n >= sizeof line) n = (int)sizeof line - 1;
  if (log_len + (size_t)n + 1 > log_cap) {
    /* The first buffer has 4096 bytes and later ones double. With 4090 bytes logged, a piece of 10
       needs 4101 with its zero, so the buffer grows to 8192. */
    size_t cap = log_cap ? log_cap * 2 : 4096;
    while (cap < log_len + (size_t)n + 1) cap *= 2;
    /* The result goes to `p` first because a failed realloc leaves the old block valid: the piece
       is dropped and the log so far stays readable. */
    char* p = realloc(log_text, cap);
    if (!p) return;
    log_text = p;
    log_cap = cap;
  }
  memcpy(log_text + log_len, line, (size_t)n);
  log_len += (size_t)n;
  log_text[log_len] = '\0';
}

/* Writes " key=" and the values with commas between them, so 1.5 and 2 under "xy" give "
   xy=1.5,2". With `n` of 0 the array is not touched and the key stands with nothing after it. %g
   keeps six significant digits, which expected texts must allow for. */
static void append_floats(const char* key, const float* v, intptr_t n) {
  append(" %s=", key);
  for (intptr_t i = 0; i < n; ++i) append(i ? ",%g" : "%g", (double)v[i]);
}

static void append_u32(const char* key, const uint32_t* v, intptr_t n) {
  append(" %s=", key);
  for (intptr_t i = 0; i < n; ++i) append(i ? ",%u" : "%u", v[i]);
}

/* Marked unused because its one caller, mivor_engine_set_layer_order, is left out of some
   variants. */
__attribute__((unused)) static void append_u64(const char* key, const uint64_t* v, intptr_t n) {
  append(" %s=", key);
  for (intptr_t i = 0; i < n; ++i) append(i ? ",%llu" : "%llu", (unsigned long long)v[i]);
}

/* Returns the live buffer, not a copy. The next logged call may move it and a reset empties it, so
   a test should copy the text before calling on. Before anything is logged the answer is an empty
   string. */
EXPORT const char* fake_log(void) { return log_text ? log_text : ""; }

/* Empties the log but keeps its memory for reuse, and puts the answers back to their starting
   values. Engines that already exist are untouched, including the render count in their first
   pixel byte. */
EXPORT void fake_reset(void) {
  log_len = 0;
  if (log_text) log_text[0] = '\0';
  answer_render = 0;
  answer_software = 0;
  answer_atlas = 1;
  answer_pending = 0;
  answer_pick = 0;
  pending_countdown = 0;
}

/* The value stays in force for all engines until it is set again or reset. An unknown key is
   ignored without a sign, so a misspelt one leaves the default answer in place. */
EXPORT void fake_set(const char* key, int32_t value) {
  if (strcmp(key, "render") == 0)
    answer_render = value;
  else if (strcmp(key, "software") == 0)
    answer_software = value;
  else if (strcmp(key, "atlas") == 0)
    answer_atlas = value;
  else if (strcmp(key, "pending") == 0)
    answer_pending = value;
  else if (strcmp(key, "pick") == 0)
    answer_pick = value;
  else if (strcmp(key, "pending_countdown") == 0)
    pending_countdown = value;
}

/* --- 2D engine ------------------------------------------------------------------------------- */

typedef struct {
  /* Serves as both the 2D and the terrain engine. It owns `pixels`, four bytes per pixel, and
     nothing else that is fed to an engine is kept. */
  uint32_t width, height;
  uint8_t* pixels;
} FakeEngine;

__attribute__((unused)) static FakeEngine* make_engine(uint32_t w, uint32_t h) {
  FakeEngine* e = calloc(1, sizeof *e);
  if (!e) return NULL;
  e->width = w;
  e->height = h;
  /* The four extra bytes give an engine of 0 × 0 pixels a first byte for frame_render() to count
     in. The size is widened to size_t before multiplying, and calloc makes the count start at 0. */
  e->pixels = calloc((size_t)w * h * 4 + 4, 1);
  return e;
}

/* The frame calls the map and terrain engines share; `name` is the call logged. */
__attribute__((unused)) static int32_t frame_render(const char* name, void* engine) {
  /* Logs before anything else and counts the render even when the chosen answer is nonzero. The
     count is one byte, so it goes from 255 back to 0. */
  append("%s\n", name);
  FakeEngine* e = engine;
  /* A recognisable frame: the first byte counts renders. */
  e->pixels[0] = (uint8_t)(e->pixels[0] + 1);
  return answer_render;
}

/* The pointer belongs to the engine and holds until the next resize or destroy; rendering writes
   into the same block. */
__attribute__((unused)) static uint8_t* frame_buffer_ptr(const char* name, void* engine) {
  append("%s\n", name);
  return ((FakeEngine*)engine)->pixels;
}

__attribute__((unused)) static intptr_t frame_buffer_len(const char* name, void* engine) {
  append("%s\n", name);
#ifdef MIVOR_FAKE_EMPTY_BUFFER
  (void)engine;
  /* In this variant the buffer pointer is still real while its length reads 0, so a binding has to
     check the length apart from the pointer. */
  return 0;
#else
  FakeEngine* e = engine;
  /* Leaves out the four spare bytes: an engine of 4 × 2 pixels reports 32 although 36 are
     allocated. */
  return (intptr_t)e->width * e->height * 4;
#endif
}

__attribute__((unused)) static int32_t frame_is_software(const char* name, void* engine) {
  (void)engine;
  append("%s\n", name);
  return answer_software;
}

#ifndef MIVOR_FAKE_NO_CAPABILITIES
/* Three builds are possible: the symbol is missing altogether, it answers 0, or it answers 1.
   Together they cover a binding's lookup of the symbol and its reading of the value. */
EXPORT uint32_t mivor_capabilities(void) {
  append("mivor_capabilities\n");
#ifdef MIVOR_FAKE_CAPABILITIES_ZERO
  return 0;
#else
  return 1;
#endif
}
#endif

EXPORT void* mivor_engine_create(uint32_t w, uint32_t h) {
  append("mivor_engine_create width=%u height=%u\n", w, h);
#ifdef MIVOR_FAKE_NULL_CREATE
  /* The call is logged before it fails, so a test can still see that creation was tried. */
  return NULL;
#else
  return make_engine(w, h);
#endif
}

/* Accepts null, which is what the variant with failing creation hands out. The pixels go before
   the struct that holds their address. */
EXPORT void mivor_engine_destroy(void* engine) {
  append("mivor_engine_destroy\n");
  FakeEngine* e = engine;
  if (e) free(e->pixels);
  free(e);
}

/* Replaces the buffer with a zeroed one, even at an unchanged size. Pointers fetched earlier
   become invalid and the render count starts again from 0. Unlike destroy, it needs a real engine. */
EXPORT void mivor_engine_resize(void* engine, uint32_t w, uint32_t h) {
  append("mivor_engine_resize width=%u height=%u\n", w, h);
  FakeEngine* e = engine;
  free(e->pixels);
  e->width = w;
  e->height = h;
  e->pixels = calloc((size_t)w * h * 4 + 4, 1);
}

EXPORT void mivor_engine_set_view(void* engine, double cx, double cy, float scale, float rot) {
  (void)engine;
  /* 17 significant digits are enough to read a double back exactly, so a centre that lost
     precision on its way through a binding shows in the log. The float arguments are logged with
     six digits. */
  append("mivor_engine_set_view cx=%.17g cy=%.17g scale=%g rotation=%g\n", cx, cy, (double)scale,
         (double)rot);
}

EXPORT void mivor_engine_set_pixel_ratio(void* engine, float ratio) {
  (void)engine;
  append("mivor_engine_set_pixel_ratio ratio=%g\n", (double)ratio);
}

#ifndef MIVOR_FAKE_NO_RENDER
/* Can be left out of the build, so that a binding meets a library without this required-looking
   symbol while the rest of the engine is present. */
EXPORT int32_t mivor_engine_render(void* engine) {
  return frame_render("mivor_engine_render", engine);
}
#endif

EXPORT uint8_t* mivor_engine_buffer_ptr(void* engine) {
  return frame_buffer_ptr("mivor_engine_buffer_ptr", engine);
}

EXPORT intptr_t mivor_engine_buffer_len(void* engine) {
  return frame_buffer_len("mivor_engine_buffer_len", engine);
}

EXPORT int32_t mivor_engine_is_software(void* engine) {
  return frame_is_software("mivor_engine_is_software", engine);
}

#ifndef MIVOR_FAKE_NO_FEED_PENDING
EXPORT int32_t mivor_engine_feed_pending(void* engine) {
  (void)engine;
  append("mivor_engine_feed_pending\n");
  /* The countdown comes before the fixed answer. With "pending_countdown" set to 2 and "pending"
     to 0, three calls return 1, 1 and 0. Both values are shared, so polling one engine uses up the
     countdown of another. */
  if (pending_countdown > 0) {
    --pending_countdown;
    return 1;
  }
  return answer_pending;
}
#endif

EXPORT void mivor_engine_clear(void* engine) {
  (void)engine;
  append("mivor_engine_clear\n");
}

/* Shared by the calls with and without a layer: a null `layer` leaves out the "layer=" word. `n`
   counts points, so `xy` must hold 2n floats, while `counts` and `holes` hold one value per ring.
   A triangle in one ring logs " n=3 xy=0,0,1,0,0,1 rings=1 counts=3 holes=0" and then its colours. */
static void log_polygons(const char* name, const uint64_t* layer, const float* xy, intptr_t n,
                         const uint32_t* counts, const uint32_t* holes, intptr_t rings,
                         uint32_t fill, uint32_t stroke) {
  append("%s", name);
  if (layer) append(" layer=%llu", (unsigned long long)*layer);
  append(" n=%ld", (long)n);
  append_floats("xy", xy, 2 * n);
  append(" rings=%ld", (long)rings);
  append_u32("counts", counts, rings);
  append_u32("holes", holes, rings);
  append(" fill=%u stroke=%u\n", fill, stroke);
}

/* `counts` holds one value per part. `style` is null for plain lines, or else three floats in the
   order width, on, off; plain lines log no style words at all, so a test can tell the two kinds of
   call apart by more than the name. */
static void log_lines(const char* name, const uint64_t* layer, const float* xy, intptr_t n,
                      const uint32_t* counts, intptr_t parts, uint32_t color, const float* style) {
  append("%s", name);
  if (layer) append(" layer=%llu", (unsigned long long)*layer);
  append(" n=%ld", (long)n);
  append_floats("xy", xy, 2 * n);
  append(" parts=%ld", (long)parts);
  append_u32("counts", counts, parts);
  append(" color=%u", color);
  if (style) append(" width=%g on=%g off=%g", (double)style[0], (double)style[1], (double)style[2]);
  append("\n");
}

static void log_points(const char* name, const uint64_t* layer, const float* xy, intptr_t n,
                       uint32_t color, float size) {
  append("%s", name);
  if (layer) append(" layer=%llu", (unsigned long long)*layer);
  append(" n=%ld", (long)n);
  append_floats("xy", xy, 2 * n);
  append(" color=%u size=%g\n", color, (double)size);
}

EXPORT void mivor_engine_add_polygons(void* engine, const float* xy, intptr_t n,
                                      const uint32_t* counts, const uint32_t* holes, intptr_t rings,
                                      uint32_t fill, uint32_t stroke) {
  (void)engine;
  log_polygons("mivor_engine_add_polygons", NULL, xy, n, counts, holes, rings, fill, stroke);
}

EXPORT void mivor_engine_add_lines(void* engine, const float* xy, intptr_t n,
                                   const uint32_t* counts, intptr_t parts, uint32_t color) {
  (void)engine;
  log_lines("mivor_engine_add_lines", NULL, xy, n, counts, parts, color, NULL);
}

#ifndef MIVOR_FAKE_NO_STYLED_LINES
/* Left out of some variants, where a binding finds only the plain line call among those that take
   no layer. */
EXPORT void mivor_engine_add_styled_lines(void* engine, const float* xy, intptr_t n,
                                          const uint32_t* counts, intptr_t parts, uint32_t color,
                                          float width, float on, float off) {
  (void)engine;
  const float style[3] = {width, on, off};
  log_lines("mivor_engine_add_styled_lines", NULL, xy, n, counts, parts, color, style);
}
#endif

EXPORT void mivor_engine_add_points(void* engine, const float* xy, intptr_t n, uint32_t color,
                                    float size) {
  (void)engine;
  log_points("mivor_engine_add_points", NULL, xy, n, color, size);
}

EXPORT void mivor_engine_clear_layer(void* engine, uint64_t id) {
  (void)engine;
  append("mivor_engine_clear_layer layer=%llu\n", (unsigned long long)id);
}

EXPORT void mivor_engine_remove_layer(void* engine, uint64_t id) {
  (void)engine;
  append("mivor_engine_remove_layer layer=%llu\n", (unsigned long long)id);
}

EXPORT void mivor_engine_set_layer_visible(void* engine, uint64_t id, int32_t visible) {
  (void)engine;
  /* `visible` is logged as the number that arrived, so a binding that passes something other than
     0 or 1 shows up. */
  append("mivor_engine_set_layer_visible layer=%llu visible=%d\n", (unsigned long long)id, visible);
}

#ifndef MIVOR_FAKE_NO_LAYER_ORDER
/* Logs the ids in the order given, since that order is the content of the call. An empty list
   gives "count=0 ids=". */
EXPORT void mivor_engine_set_layer_order(void* engine, const uint64_t* ids, intptr_t count) {
  (void)engine;
  append("mivor_engine_set_layer_order count=%ld", (long)count);
  append_u64("ids", ids, count);
  append("\n");
}
#endif

EXPORT void mivor_engine_add_polygons_to_layer(void* engine, uint64_t id, const float* xy,
                                               intptr_t n, const uint32_t* counts,
                                               const uint32_t* holes, intptr_t rings, uint32_t fill,
                                               uint32_t stroke) {
  (void)engine;
  /* The address of the parameter is enough here, because the helper reads the id only during the
     call. */
  log_polygons("mivor_engine_add_polygons_to_layer", &id, xy, n, counts, holes, rings, fill,
               stroke);
}

EXPORT void mivor_engine_add_lines_to_layer(void* engine, uint64_t id, const float* xy, intptr_t n,
                                            const uint32_t* counts, intptr_t parts,
                                            uint32_t color) {
  (void)engine;
  log_lines("mivor_engine_add_lines_to_layer", &id, xy, n, counts, parts, color, NULL);
}

/* Not covered by MIVOR_FAKE_NO_STYLED_LINES, which removes just the call without a layer. */
EXPORT void mivor_engine_add_styled_lines_to_layer(void* engine, uint64_t id, const float* xy,
                                                   intptr_t n, const uint32_t* counts,
                                                   intptr_t parts, uint32_t color, float width,
                                                   float on, float off) {
  (void)engine;
  const float style[3] = {width, on, off};
  log_lines("mivor_engine_add_styled_lines_to_layer", &id, xy, n, counts, parts, color, style);
}

EXPORT void mivor_engine_add_points_to_layer(void* engine, uint64_t id, const float* xy, intptr_t n,
                                             uint32_t color, float size) {
  (void)engine;
  log_points("mivor_engine_add_points_to_layer", &id, xy, n, color, size);
}

#ifndef MIVOR_FAKE_NO_SYMBOLS
EXPORT int32_t mivor_engine_set_point_symbol_atlas(void* engine, const uint8_t* rgba, uint32_t w,
                                                   uint32_t h) {
  (void)engine;
  /* The sum stands in the log for the pixel bytes, which would be too long to write out. Two
     opaque white pixels give 8 × 255 = 2040. It shows missing or changed bytes but not their
     order, and it wraps as unsigned arithmetic does. */
  unsigned sum = 0;
  for (uint32_t i = 0; i < w * h * 4; ++i) sum += rgba[i];
  append("mivor_engine_set_point_symbol_atlas width=%u height=%u sum=%u\n", w, h, sum);
  return answer_atlas;
}

EXPORT void mivor_engine_add_symbol_points_to_layer(void* engine, uint64_t id, const float* xy,
                                                    intptr_t n, uint32_t color, float size,
                                                    float u0, float v0, float u1, float v1,
                                                    float ax, float ay) {
  (void)engine;
  /* The line is built from three pieces, as the coordinates are appended one by one; only the last
     piece ends the line. */
  append("mivor_engine_add_symbol_points_to_layer layer=%llu n=%ld", (unsigned long long)id,
         (long)n);
  append_floats("xy", xy, 2 * n);
  append(" color=%u size=%g uv=%g,%g,%g,%g anchor=%g,%g\n", color, (double)size, (double)u0,
         (double)v0, (double)u1, (double)v1, (double)ax, (double)ay);
}
#endif

/* --- 3D terrain engine ----------------------------------------------------------------------- */

EXPORT void* mivor_terrain_create(uint32_t w, uint32_t h) {
  append("mivor_terrain_create width=%u height=%u\n", w, h);
#ifdef MIVOR_FAKE_NULL_CREATE
  return NULL;
#else
  /* The same struct as the 2D engine, so the shared frame helpers work on either kind. */
  return make_engine(w, h);
#endif
}

EXPORT void mivor_terrain_destroy(void* engine) {
  append("mivor_terrain_destroy\n");
  FakeEngine* e = engine;
  if (e) free(e->pixels);
  free(e);
}

/* As with the 2D engine, the new buffer is zeroed and earlier pixel pointers are no longer valid. */
EXPORT void mivor_terrain_resize(void* engine, uint32_t w, uint32_t h) {
  append("mivor_terrain_resize width=%u height=%u\n", w, h);
  FakeEngine* e = engine;
  free(e->pixels);
  e->width = w;
  e->height = h;
  e->pixels = calloc((size_t)w * h * 4 + 4, 1);
}

EXPORT void mivor_terrain_set_camera(void* engine, float yaw, float pitch, float distance,
                                     double tx, double ty, float tz) {
  (void)engine;
  /* The target's x and y arrive as doubles and are logged with 17 digits; the other values are
     floats and get six. */
  append("mivor_terrain_set_camera yaw=%g pitch=%g distance=%g x=%.17g y=%.17g z=%g\n", (double)yaw,
         (double)pitch, (double)distance, tx, ty, (double)tz);
}

EXPORT void mivor_terrain_set_light(void* engine, float azimuth, float altitude) {
  (void)engine;
  append("mivor_terrain_set_light azimuth=%g altitude=%g\n", (double)azimuth, (double)altitude);
}

EXPORT void mivor_terrain_set_ramp(void* engine, uint32_t ramp) {
  (void)engine;
  append("mivor_terrain_set_ramp ramp=%u\n", ramp);
}

EXPORT void mivor_terrain_set_exaggeration(void* engine, float factor) {
  (void)engine;
  append("mivor_terrain_set_exaggeration factor=%g\n", (double)factor);
}

EXPORT void mivor_terrain_set_elevation_range(void* engine, float lo, float hi) {
  (void)engine;
  append("mivor_terrain_set_elevation_range min=%g max=%g\n", (double)lo, (double)hi);
}

EXPORT void mivor_terrain_feed_tile(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                    const float* heights, uint32_t w, uint32_t h, double ox,
                                    double oy, float cw, float ch, int32_t flag, float nodata) {
  (void)engine;
  append("mivor_terrain_feed_tile key=%u,%u,%u width=%u height=%u", level, x, y, w, h);
  /* Reads w × h floats in memory order, so a 2 × 2 tile logs four heights. One factor is widened
     first, which keeps the product from being computed in 32 bits. */
  append_floats("heights", heights, (intptr_t)w * h);
  /* The origin is logged with full double precision, and `flag` and `nodata` just as they came: no
     height is skipped or replaced on account of them. */
  append(" origin=%.17g,%.17g cell=%g,%g flag=%d nodata=%g\n", ox, oy, (double)cw, (double)ch, flag,
         (double)nodata);
}

/* Both texture calls take four bytes per pixel and log a byte sum in place of the content, as the
   symbol atlas does; the name alone tells raster and overlay apart. */
static void log_texture(const char* name, uint32_t level, uint32_t x, uint32_t y,
                        const uint8_t* rgba, uint32_t w, uint32_t h) {
  unsigned sum = 0;
  for (size_t i = 0; i < (size_t)w * h * 4; ++i) sum += rgba[i];
  append("%s key=%u,%u,%u width=%u height=%u sum=%u\n", name, level, x, y, w, h, sum);
}

EXPORT void mivor_terrain_feed_tile_raster(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                           const uint8_t* rgba, uint32_t w, uint32_t h) {
  (void)engine;
  log_texture("mivor_terrain_feed_tile_raster", level, x, y, rgba, w, h);
}

EXPORT void mivor_terrain_feed_tile_overlay(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                            const uint8_t* rgba, uint32_t w, uint32_t h) {
  (void)engine;
  log_texture("mivor_terrain_feed_tile_overlay", level, x, y, rgba, w, h);
}

EXPORT void mivor_terrain_remove_tile(void* engine, uint32_t level, uint32_t x, uint32_t y) {
  (void)engine;
  append("mivor_terrain_remove_tile key=%u,%u,%u\n", level, x, y);
}

EXPORT void mivor_terrain_clear_tiles(void* engine) {
  (void)engine;
  append("mivor_terrain_clear_tiles\n");
}

EXPORT int32_t mivor_terrain_render(void* engine) {
  return frame_render("mivor_terrain_render", engine);
}

EXPORT uint8_t* mivor_terrain_buffer_ptr(void* engine) {
  return frame_buffer_ptr("mivor_terrain_buffer_ptr", engine);
}

EXPORT intptr_t mivor_terrain_buffer_len(void* engine) {
  return frame_buffer_len("mivor_terrain_buffer_len", engine);
}

EXPORT uint64_t mivor_terrain_shared_handle(void* engine) {
  (void)engine;
  append("mivor_terrain_shared_handle\n");
  return 0;
}

EXPORT int32_t mivor_terrain_is_software(void* engine) {
  return frame_is_software("mivor_terrain_is_software", engine);
}

EXPORT int32_t mivor_terrain_pick(void* engine, float px, float py, double* ox, double* oy,
                                  float* oz) {
  (void)engine;
  append("mivor_terrain_pick px=%g py=%g\n", (double)px, (double)py);
  /* A nonzero answer returns before the outputs are written, so the caller's variables keep their
     old values. On success the point is fixed at (1000.5, -2000.25, 42.5) whatever the pixel;
     these numbers are exact in binary, so tests can compare them for equality. */
  if (answer_pick != 0) return answer_pick;
  *ox = 1000.5;
  *oy = -2000.25;
  *oz = 42.5f;
  return 0;
}

/* --- MBTiles --------------------------------------------------------------------------------- */

EXPORT uint8_t* mivor_mbtiles_read_tile(const char* path, uint32_t z, uint32_t x, uint32_t y,
                                        uint32_t* out_len) {
  /* Logs the address as passed, without opening the file, and then reports no tile: null with a
     length of 0. */
  append("mivor_mbtiles_read_tile path=%s z=%u x=%u y=%u\n", path, z, x, y);
  *out_len = 0;
  return NULL;
}

EXPORT void mivor_mbtiles_free(uint8_t* buffer, uint32_t len) {
  (void)len;
  /* `len` is part of the signature but free() doesn't need it. A null buffer, the only result the
     read above gives, is accepted. */
  free(buffer);
}

EXPORT char* mivor_mbtiles_meta(const char* path) {
  /* Returns null for any path, so a binding's handling of absent metadata is what gets exercised. */
  append("mivor_mbtiles_meta path=%s\n", path);
  return NULL;
}

/* Adds nothing to the log, unlike most calls here, and accepts null. */
EXPORT void mivor_free_cstring(char* text) { free(text); }
