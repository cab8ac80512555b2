#ifndef MIVO_RENDER_H
#define MIVO_RENDER_H
/* libmivo_render: the 2D and 3D terrain render engines on OpenGL ES 3 over EGL, and the MBTiles
   tile reader.

   Conventions of every function:
   - Coordinates are unit-sphere Mercator (x = longitude in radians, y = ln tan(pi/4 + lat/2)).
   - Colours are 0xRRGGBBAA; a colour whose alpha is 0 draws nothing.
   - Widths, dash lengths and point sizes are logical pixels, drawn at the pixel ratio given by
     mivor_engine_set_pixel_ratio (1 until set).
   - Every array passed in is copied before the function returns; the caller may free it at once.
   - Frames are RGBA, 8 bits per channel, width * height * 4 bytes, rows from the top of the
     image. The colour channels are premultiplied by alpha (as blending over a transparent target
     leaves them); where nothing was drawn every byte is 0.
   - Engine functions are called on one thread at a time (the thread that owns the engine). The
     MBTiles functions may be called from any number of threads at once.
   - No function lets a C++ exception escape; failures are reported by the result. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MIVOR_CAP_READBACK 1u

/* Capability bits: bit 0 (MIVOR_CAP_READBACK) when frames can be read back as RGBA. */
uint32_t mivor_capabilities(void);

/* --- 2D engine ------------------------------------------------------------------------------- */

/* A new engine with its own offscreen target of width x height pixels (1 ... the GL limit);
   null when no EGL display or OpenGL ES 3 context can be had. */
void* mivor_engine_create(uint32_t width, uint32_t height);
void mivor_engine_destroy(void* engine);
void mivor_engine_resize(void* engine, uint32_t width, uint32_t height);
/* A Mercator point (x, y) is drawn at column W/2 + c cos r - d sin r, row H/2 + c sin r + d cos r,
   with c = (x - cx) * scale and d = -(y - cy) * scale. */
void mivor_engine_set_view(void* engine, double cx, double cy, float scale, float rotation);
void mivor_engine_set_pixel_ratio(void* engine, float ratio);
/* Draws the whole-engine buffer, then the visible layer buffers in the order last set. Geometry
   still being prepared (see mivor_engine_feed_pending) is left out. 0 = success. */
int32_t mivor_engine_render(void* engine);
uint8_t* mivor_engine_buffer_ptr(void* engine);
intptr_t mivor_engine_buffer_len(void* engine);
/* Non-zero when the GL renderer is a software rasteriser, unless the environment variable
   MIVOR_ALLOW_SOFTWARE is "1". */
int32_t mivor_engine_is_software(void* engine);
/* The number of fed batches that a render does not draw yet (large feeds are prepared on a
   worker thread of the library); 0 once everything fed is drawn. */
int32_t mivor_engine_feed_pending(void* engine);

/* Whole-engine buffer. Polygons: ring_counts[i] vertices per ring, ring_hole_flags[i] 1 for a
   hole of the nearest outer ring before it. Within one call the fill covers every pixel once
   (overlapping outer rings do not add up), then every ring is outlined. */
void mivor_engine_clear(void* engine);
void mivor_engine_add_polygons(void* engine, const float* xy, intptr_t point_count,
                               const uint32_t* ring_counts, const uint32_t* ring_hole_flags,
                               intptr_t ring_count, uint32_t fill, uint32_t stroke);
void mivor_engine_add_lines(void* engine, const float* xy, intptr_t point_count,
                            const uint32_t* part_counts, intptr_t part_count, uint32_t color);
/* Width 0.5 ... 64; dashed when both lengths are above 0. */
void mivor_engine_add_styled_lines(void* engine, const float* xy, intptr_t point_count,
                                   const uint32_t* part_counts, intptr_t part_count, uint32_t color,
                                   float width, float dash_on, float dash_off);
/* Discs of the given diameter. */
void mivor_engine_add_points(void* engine, const float* xy, intptr_t point_count, uint32_t color,
                             float size);

/* Layer buffers: a new id creates the layer (visible). Layers are drawn in the order of the last
   mivor_engine_set_layer_order, the first id lowest; a layer missing from that order is not
   drawn. Before any order is set, layers are drawn in the order they were created. */
void mivor_engine_clear_layer(void* engine, uint64_t layer_id);
void mivor_engine_remove_layer(void* engine, uint64_t layer_id);
void mivor_engine_set_layer_visible(void* engine, uint64_t layer_id, int32_t visible);
void mivor_engine_set_layer_order(void* engine, const uint64_t* ids, intptr_t count);
void mivor_engine_add_polygons_to_layer(void* engine, uint64_t layer_id, const float* xy,
                                        intptr_t point_count, const uint32_t* ring_counts,
                                        const uint32_t* ring_hole_flags, intptr_t ring_count,
                                        uint32_t fill, uint32_t stroke);
void mivor_engine_add_lines_to_layer(void* engine, uint64_t layer_id, const float* xy,
                                     intptr_t point_count, const uint32_t* part_counts,
                                     intptr_t part_count, uint32_t color);
void mivor_engine_add_styled_lines_to_layer(void* engine, uint64_t layer_id, const float* xy,
                                            intptr_t point_count, const uint32_t* part_counts,
                                            intptr_t part_count, uint32_t color, float width,
                                            float dash_on, float dash_off);
void mivor_engine_add_points_to_layer(void* engine, uint64_t layer_id, const float* xy,
                                      intptr_t point_count, uint32_t color, float size);

/* Point symbols: an RGBA atlas (rows from the top) kept by the engine; non-zero = accepted.
   Symbol points draw the atlas part (u0, v0)-(u1, v1) (atlas units 0 ... 1) as a square of
   `size` logical pixels, multiplied by the colour, with the atlas point (anchor_x, anchor_y) of
   the square on the point. */
int32_t mivor_engine_set_point_symbol_atlas(void* engine, const uint8_t* rgba, uint32_t width,
                                            uint32_t height);
void mivor_engine_add_symbol_points_to_layer(void* engine, uint64_t layer_id, const float* xy,
                                             intptr_t point_count, uint32_t color, float size,
                                             float u0, float v0, float u1, float v1, float anchor_x,
                                             float anchor_y);

/* --- 3D terrain engine ------------------------------------------------------------------------

   Positions are Mercator metres (unit-sphere Mercator x 6,378,137, y north); heights are metres.
   A tile (level, x, y) is a grid of heights, rows from the south edge, whose first sample lies on
   the south-west corner (origin) and whose samples are cell_width apart eastwards and
   cell_height apart northwards. Cells with a corner that is not finite or matches the nodata
   value are left open. Tiles are coloured by the ramp over the elevation range (0 terrain,
   1 spectral, 2 gray, 3 blue-yellow; any other index is the terrain ramp), or by their base
   texture where it is opaque, shaded by the light, with the overlay texture (premultiplied) on
   top; textures span the tile, rows from the north edge. Where no tile is drawn the frame is
   transparent.

   The camera orbits its target: the eye lies `distance` metres away, `pitch` radians above the
   target's horizontal plane, in the direction (cos yaw, sin yaw) from it; target_z is the
   exaggerated height. The vertical field of view is 45 degrees. */

/* Null when the size is 0 or no EGL display or OpenGL ES 3 context can be had. */
void* mivor_terrain_create(uint32_t width, uint32_t height);
void mivor_terrain_destroy(void* engine);
void mivor_terrain_resize(void* engine, uint32_t width, uint32_t height);
/* Ignored unless every value is finite and the distance positive. */
void mivor_terrain_set_camera(void* engine, float yaw, float pitch, float distance, double target_x,
                              double target_y, float target_z);
/* Sun azimuth clockwise from north and altitude above the horizon, radians. */
void mivor_terrain_set_light(void* engine, float azimuth, float altitude);
void mivor_terrain_set_ramp(void* engine, uint32_t ramp);
void mivor_terrain_set_exaggeration(void* engine, float factor);
/* The heights that the ramp's two ends stand for. */
void mivor_terrain_set_elevation_range(void* engine, float minimum, float maximum);
/* Replaces the heights of the tile (keeping its textures); grids under 2 x 2 or over 2^24 samples
   are ignored. */
void mivor_terrain_feed_tile(void* engine, uint32_t level, uint32_t x, uint32_t y,
                             const float* heights, uint32_t width, uint32_t height, double origin_x,
                             double origin_y, float cell_width, float cell_height,
                             int32_t nodata_flag, float nodata_value);
/* The tile's base texture; a texture whose alpha is 0 (such as 1 x 1 transparent) shows the
   ramp. A texture may be fed before the tile's heights. */
void mivor_terrain_feed_tile_raster(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                    const uint8_t* rgba, uint32_t width, uint32_t height);
void mivor_terrain_feed_tile_overlay(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                     const uint8_t* rgba, uint32_t width, uint32_t height);
/* Removes the tile with its textures. */
void mivor_terrain_remove_tile(void* engine, uint32_t level, uint32_t x, uint32_t y);
void mivor_terrain_clear_tiles(void* engine);
/* Renders into the read-back buffer. 0 = success. */
int32_t mivor_terrain_render(void* engine);
uint8_t* mivor_terrain_buffer_ptr(void* engine);
intptr_t mivor_terrain_buffer_len(void* engine);
/* Always 0: frames are read back, never shared as a texture. */
uint64_t mivor_terrain_shared_handle(void* engine);
/* As mivor_engine_is_software. */
int32_t mivor_terrain_is_software(void* engine);
/* The fed surface under pixel (px, py) of the frame (from the top-left corner), nearest the eye:
   Mercator metres and the height without exaggeration. 0 = hit, 1 = no surface there,
   -1 = bad arguments. */
int32_t mivor_terrain_pick(void* engine, float px, float py, double* out_x, double* out_y,
                           float* out_elevation);

/* --- MBTiles --------------------------------------------------------------------------------- */

/* The encoded tile at level z, column x and row y counted from the top (XYZ), or null when the
   file has no such tile or cannot be read; *out_len receives its length. Release the buffer with
   mivor_mbtiles_free. The file is opened read-only; open handles are kept per path. */
uint8_t* mivor_mbtiles_read_tile(const char* path, uint32_t z, uint32_t x, uint32_t y,
                                 uint32_t* out_len);
void mivor_mbtiles_free(uint8_t* buffer, uint32_t len);
/* A JSON object: "max_zoom" and "min_zoom" (numbers, from the maxzoom and minzoom rows),
   "bounds" (west, south, east, north), "format" and every other metadata row as text; null when
   the file cannot be read. Release it with mivor_free_cstring. */
char* mivor_mbtiles_meta(const char* path);
void mivor_free_cstring(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MIVO_RENDER_H */
