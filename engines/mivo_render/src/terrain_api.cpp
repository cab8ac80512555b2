// The C interface of the 3D terrain engine. Nothing thrown inside crosses it: a failing call does
// nothing, or returns its failure value.
#include <cmath>
#include <memory>

#include "mivo_render.h"
#include "terrain.h"

using mivor::TerrainCameraModel;
using mivor::TerrainEngine;

// Exposes the engine to C callers as an opaque void pointer: create hands one out, the other calls
// take it as their first argument, and destroy ends its life. Setters and tile feeds change the
// state held inside the engine, render draws from it, and the buffer calls then give access to the
// pixel rows. Void calls go through one shared wrapper that also accepts a null handle, while
// calls with a result do their own null check so that they can return a value for it.
#define MIVOR_EXPORT __attribute__((visibility("default")))

namespace {

// The cast is unchecked, so the handle must be a pointer that create returned and destroy has not
// yet taken.
TerrainEngine* asTerrain(void* engine) { return static_cast<TerrainEngine*>(engine); }

// Runs f on the engine behind the handle. Being a template, it takes each capturing lambda
// directly, without a std::function.
template <typename F>
void guard(void* engine, F&& f) noexcept {
  if (!engine) return;
  try {
    f(*asTerrain(engine));
  } catch (...) {
  }
}

}  // namespace

extern "C" {

MIVOR_EXPORT void* mivor_terrain_create(uint32_t width, uint32_t height) {
  try {
    // release() gives ownership to the caller, who must pass the pointer to destroy. When the
    // factory yields null, the caller gets null as well.
    return TerrainEngine::create(width, height).release();
  } catch (...) {
    return nullptr;
  }
}

MIVOR_EXPORT void mivor_terrain_destroy(void* engine) {
  try {
    // Deleting null has no effect, so a handle from a failed create can be passed here.
    delete asTerrain(engine);
  } catch (...) {
  }
}

MIVOR_EXPORT void mivor_terrain_resize(void* engine, uint32_t width, uint32_t height) {
  guard(engine, [&](TerrainEngine& e) { e.resize(width, height); });
}

MIVOR_EXPORT void mivor_terrain_set_camera(void* engine, float yaw, float pitch, float distance,
                                           double target_x, double target_y, float target_z) {
  // One bad value rejects the whole call, and the previous camera stays in force. The distance
  // must be above zero because the eye would otherwise coincide with the target or lie on its
  // opposite side.
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(distance) || distance <= 0 ||
      !std::isfinite(target_x) || !std::isfinite(target_y) || !std::isfinite(target_z))
    return;
  guard(engine, [&](TerrainEngine& e) {
    TerrainCameraModel c;
    c.yaw = yaw;
    c.pitch = pitch;
    c.distance = distance;
    c.targetX = target_x;
    c.targetY = target_y;
    c.targetZ = target_z;
    e.setCamera(c);
  });
}

MIVOR_EXPORT void mivor_terrain_set_light(void* engine, float azimuth, float altitude) {
  guard(engine, [&](TerrainEngine& e) { e.setLight(azimuth, altitude); });
}

MIVOR_EXPORT void mivor_terrain_set_ramp(void* engine, uint32_t ramp) {
  // Indices 0 to 3 are kept and larger ones select ramp 0, so 3 stays 3 but 4 becomes 0.
  guard(engine, [&](TerrainEngine& e) { e.setRamp(ramp); });
}

MIVOR_EXPORT void mivor_terrain_set_exaggeration(void* engine, float factor) {
  guard(engine, [&](TerrainEngine& e) { e.setExaggeration(factor); });
}

MIVOR_EXPORT void mivor_terrain_set_elevation_range(void* engine, float minimum, float maximum) {
  guard(engine, [&](TerrainEngine& e) { e.setElevationRange(minimum, maximum); });
}

MIVOR_EXPORT void mivor_terrain_feed_tile(void* engine, uint32_t level, uint32_t x, uint32_t y,
                                          const float* heights, uint32_t width, uint32_t height,
                                          double origin_x, double origin_y, float cell_width,
                                          float cell_height, int32_t nodata_flag,
                                          float nodata_value) {
  guard(engine, [&](TerrainEngine& e) {
    e.feedTile(level, x, y, heights, width, height, origin_x, origin_y, cell_width, cell_height,
               nodata_flag != 0, nodata_value);
  });
}

MIVOR_EXPORT void mivor_terrain_feed_tile_raster(void* engine, uint32_t level, uint32_t x,
                                                 uint32_t y, const uint8_t* rgba, uint32_t width,
                                                 uint32_t height) {
  // The false selects the base texture; the overlay call below differs only in passing true.
  guard(engine, [&](TerrainEngine& e) { e.feedTexture(level, x, y, false, rgba, width, height); });
}

MIVOR_EXPORT void mivor_terrain_feed_tile_overlay(void* engine, uint32_t level, uint32_t x,
                                                  uint32_t y, const uint8_t* rgba, uint32_t width,
                                                  uint32_t height) {
  guard(engine, [&](TerrainEngine& e) { e.feedTexture(level, x, y, true, rgba, width, height); });
}

MIVOR_EXPORT void mivor_terrain_remove_tile(void* engine, uint32_t level, uint32_t x, uint32_t y) {
  guard(engine, [&](TerrainEngine& e) { e.removeTile(level, x, y); });
}

MIVOR_EXPORT void mivor_terrain_clear_tiles(void* engine) {
  guard(engine, [&](TerrainEngine& e) { e.clearTiles(); });
}

MIVOR_EXPORT int32_t mivor_terrain_render(void* engine) {
  if (!engine) return -1;
  try {
    return asTerrain(engine)->render();
  } catch (...) {
    return -1;
  }
}

MIVOR_EXPORT uint8_t* mivor_terrain_buffer_ptr(void* engine) {
  // Points into the engine's own vector: the caller must not free it, and it dangles once that
  // vector reallocates or the engine is destroyed. It is null while the vector is empty.
  return engine ? asTerrain(engine)->bufferPtr() : nullptr;
}

MIVOR_EXPORT intptr_t mivor_terrain_buffer_len(void* engine) {
  return engine ? asTerrain(engine)->bufferLen() : 0;
}

// Frames leave the engine by read-back only; there is no texture to share with a host.
MIVOR_EXPORT uint64_t mivor_terrain_shared_handle(void*) { return 0; }

MIVOR_EXPORT int32_t mivor_terrain_is_software(void* engine) {
  if (!engine) return 0;
  try {
    return asTerrain(engine)->isSoftware() ? 1 : 0;
  } catch (...) {
    // Zero also stands for a null handle or a failed query, so it does not prove hardware
    // rendering.
    return 0;
  }
}

MIVOR_EXPORT int32_t mivor_terrain_pick(void* engine, float px, float py, double* out_x,
                                        double* out_y, float* out_elevation) {
  if (!engine || !out_x || !out_y || !out_elevation) return -1;
  try {
    const auto hit = asTerrain(engine)->pick(px, py);
    // A miss returns 1 and leaves the three outputs untouched, so callers should read them only
    // after a 0.
    if (!hit) return 1;
    *out_x = hit->x;
    *out_y = hit->y;
    *out_elevation = hit->elevation;
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
