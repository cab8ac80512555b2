// The C interface of the 2D engine. Nothing thrown inside crosses it: a failing call does
// nothing, or returns its failure value.
#include <cmath>
#include <memory>
#include <new>

#include "engine.h"
#include "mivo_render.h"

using mivor::Batch;
using mivor::BatchKind;
using mivor::Engine;
using mivor::Rgba;

namespace {

// The cast checks nothing, so a handle must be a pointer that mivor_engine_create returned and
// that has not been destroyed yet. Null passes through unchanged, which is why the callers test
// for it first.
Engine* asEngine(void* engine) { return static_cast<Engine*>(engine); }

// Runs a call that has no result to return and swallows whatever it throws, so the caller gets no
// sign of the failure. It stops exceptions only: a null engine has to be turned away before
// anything uses it.
template <typename F>
void guard(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// Copies the caller's arrays into a new batch, so they may be freed or reused once the add call
// returns. The style keeps its defaults until the caller fills it in. With 10 points and counts
// {4, 5, 3}, the parts of 4 and 5 are kept, as 3 is more than the 1 point left, and 18 floats are
// copied.
std::shared_ptr<Batch> makeBatch(BatchKind kind, const float* xy, intptr_t pointCount,
                                 const uint32_t* counts, const uint32_t* holes,
                                 intptr_t countCount) {
  auto batch = std::make_shared<Batch>();
  batch->kind = kind;
  // Points of both kinds have no parts: with null counts copyFeedInput takes all the points
  // instead of only the counted ones. Hole flags are passed on for polygons alone.
  const bool parts = kind == BatchKind::polygons || kind == BatchKind::lines;
  batch->input = mivor::copyFeedInput(xy, pointCount, parts ? counts : nullptr,
                                      kind == BatchKind::polygons ? holes : nullptr, countCount);
  return batch;
}

// Keeps a width within 0.5 to 64, so 0 gives 0.5 and 100 gives 64. NaN and infinity are caught
// first and give 1; the clamp alone would turn NaN into 0.5 and infinity into 64.
float clampWidth(float width) {
  if (!std::isfinite(width)) return 1.0f;
  return std::fmin(64.0f, std::fmax(0.5f, width));
}

// Gives 0, meaning no dash, for a negative, zero, NaN or infinite length, and caps the rest at one
// million.
float dashLength(float v) { return std::isfinite(v) && v > 0 ? std::fmin(v, 1e6f) : 0.0f; }

// Keeps a point size within 1 to 256; NaN and infinity give 6, the same as the default in
// BatchStyle.
float pointSize(float size) {
  if (!std::isfinite(size)) return 6.0f;
  return std::fmin(256.0f, std::fmax(1.0f, size));
}

// Serves both the whole-engine and the layer call. Colours are packed with red in the top byte and
// alpha in the lowest, so 0xFF000080 is red with alpha 128/255, about 0.5. The outline colour goes
// into style.color, the field that lines and points use too.
void addPolygons(void* engine, bool toLayer, uint64_t id, const float* xy, intptr_t pointCount,
                 const uint32_t* ringCounts, const uint32_t* holes, intptr_t ringCount,
                 uint32_t fill, uint32_t stroke) {
  if (!engine) return;
  guard([&] {
    auto b = makeBatch(BatchKind::polygons, xy, pointCount, ringCounts, holes, ringCount);
    b->style.fill = Rgba::fromPacked(fill);
    b->style.color = Rgba::fromPacked(stroke);
    asEngine(engine)->add(toLayer, id, std::move(b));
  });
}

void addLines(void* engine, bool toLayer, uint64_t id, const float* xy, intptr_t pointCount,
              const uint32_t* partCounts, intptr_t partCount, uint32_t color, float width,
              float dashOn, float dashOff) {
  if (!engine) return;
  guard([&] {
    auto b = makeBatch(BatchKind::lines, xy, pointCount, partCounts, nullptr, partCount);
    b->style.color = Rgba::fromPacked(color);
    b->style.width = clampWidth(width);
    const float on = dashLength(dashOn), off = dashLength(dashOff);
    // A dash needs both lengths. If either is 0 after cleaning, both stay at their default of 0,
    // so 8 on and 0 off is stored just like a line without dashes.
    if (on > 0 && off > 0) {
      b->style.dashOn = on;
      b->style.dashOff = off;
    }
    asEngine(engine)->add(toLayer, id, std::move(b));
  });
}

void addPoints(void* engine, bool toLayer, uint64_t id, const float* xy, intptr_t pointCount,
               uint32_t color, float size) {
  if (!engine) return;
  guard([&] {
    auto b = makeBatch(BatchKind::points, xy, pointCount, nullptr, nullptr, 0);
    b->style.color = Rgba::fromPacked(color);
    b->style.size = pointSize(size);
    asEngine(engine)->add(toLayer, id, std::move(b));
  });
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t mivor_capabilities(void) {
  return MIVOR_CAP_READBACK;
}

__attribute__((visibility("default"))) void* mivor_engine_create(uint32_t width, uint32_t height) {
  try {
    // Ownership passes to the caller, who gives it back through mivor_engine_destroy. When create
    // fails, the empty unique_ptr releases null, the same result as after an exception.
    return Engine::create(width, height).release();
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) void mivor_engine_destroy(void* engine) {
  // Deleting null does nothing, so no check is needed here. The handle and any pointer from
  // mivor_engine_buffer_ptr are dead afterwards.
  guard([&] { delete asEngine(engine); });
}

__attribute__((visibility("default"))) void mivor_engine_resize(void* engine, uint32_t width,
                                                                uint32_t height) {
  if (engine) guard([&] { asEngine(engine)->resize(width, height); });
}

__attribute__((visibility("default"))) void mivor_engine_set_view(void* engine, double cx,
                                                                  double cy, float scale,
                                                                  float rotation) {
  if (engine) asEngine(engine)->setView(cx, cy, scale, rotation);
}

__attribute__((visibility("default"))) void mivor_engine_set_pixel_ratio(void* engine,
                                                                         float ratio) {
  if (engine) asEngine(engine)->setPixelRatio(ratio);
}

__attribute__((visibility("default"))) int32_t mivor_engine_render(void* engine) {
  // A null engine and an exception both give -1; otherwise the engine's own code is passed on,
  // with 0 for success.
  if (!engine) return -1;
  try {
    return asEngine(engine)->render();
  } catch (...) {
    return -1;
  }
}

__attribute__((visibility("default"))) uint8_t* mivor_engine_buffer_ptr(void* engine) {
  // The pointer leads into the engine's own pixel vector: the caller must not free it, and should
  // ask again after a call that may change that vector's size. It is null while the vector is
  // empty.
  return engine ? asEngine(engine)->bufferPtr() : nullptr;
}

__attribute__((visibility("default"))) intptr_t mivor_engine_buffer_len(void* engine) {
  // Counted in bytes; 0 goes together with a null buffer pointer.
  return engine ? asEngine(engine)->bufferLen() : 0;
}

__attribute__((visibility("default"))) int32_t mivor_engine_is_software(void* engine) {
  // The && binds tighter than the ?:, so a null engine gives 0.
  return engine && asEngine(engine)->isSoftware() ? 1 : 0;
}

__attribute__((visibility("default"))) int32_t mivor_engine_feed_pending(void* engine) {
  return engine ? asEngine(engine)->feedPending() : 0;
}

__attribute__((visibility("default"))) void mivor_engine_clear(void* engine) {
  if (engine) guard([&] { asEngine(engine)->clear(); });
}

__attribute__((visibility("default"))) void mivor_engine_add_polygons(
    void* engine, const float* xy, intptr_t point_count, const uint32_t* ring_counts,
    const uint32_t* ring_hole_flags, intptr_t ring_count, uint32_t fill, uint32_t stroke) {
  // The false flag selects the whole-engine buffer; the id of 0 is only a filler.
  addPolygons(engine, false, 0, xy, point_count, ring_counts, ring_hole_flags, ring_count, fill,
              stroke);
}

__attribute__((visibility("default"))) void mivor_engine_add_lines(void* engine, const float* xy,
                                                                   intptr_t point_count,
                                                                   const uint32_t* part_counts,
                                                                   intptr_t part_count,
                                                                   uint32_t color) {
  // Plain lines take the styled path with width 1 and no dash.
  addLines(engine, false, 0, xy, point_count, part_counts, part_count, color, 1.0f, 0, 0);
}

__attribute__((visibility("default"))) void mivor_engine_add_styled_lines(
    void* engine, const float* xy, intptr_t point_count, const uint32_t* part_counts,
    intptr_t part_count, uint32_t color, float width, float dash_on, float dash_off) {
  addLines(engine, false, 0, xy, point_count, part_counts, part_count, color, width, dash_on,
           dash_off);
}

__attribute__((visibility("default"))) void mivor_engine_add_points(void* engine, const float* xy,
                                                                    intptr_t point_count,
                                                                    uint32_t color, float size) {
  addPoints(engine, false, 0, xy, point_count, color, size);
}

__attribute__((visibility("default"))) void mivor_engine_clear_layer(void* engine,
                                                                     uint64_t layer_id) {
  if (engine) guard([&] { asEngine(engine)->clearLayer(layer_id); });
}

__attribute__((visibility("default"))) void mivor_engine_remove_layer(void* engine,
                                                                      uint64_t layer_id) {
  if (engine) guard([&] { asEngine(engine)->removeLayer(layer_id); });
}

__attribute__((visibility("default"))) void mivor_engine_set_layer_visible(void* engine,
                                                                           uint64_t layer_id,
                                                                           int32_t visible) {
  // Any non-zero value shows the layer, negative ones included.
  if (engine) guard([&] { asEngine(engine)->setLayerVisible(layer_id, visible != 0); });
}

__attribute__((visibility("default"))) void mivor_engine_set_layer_order(void* engine,
                                                                         const uint64_t* ids,
                                                                         intptr_t count) {
  if (engine) guard([&] { asEngine(engine)->setLayerOrder(ids, count); });
}

__attribute__((visibility("default"))) void mivor_engine_add_polygons_to_layer(
    void* engine, uint64_t layer_id, const float* xy, intptr_t point_count,
    const uint32_t* ring_counts, const uint32_t* ring_hole_flags, intptr_t ring_count,
    uint32_t fill, uint32_t stroke) {
  // The flag is true whatever the id, so layer 0 stays distinct from the whole-engine buffer.
  addPolygons(engine, true, layer_id, xy, point_count, ring_counts, ring_hole_flags, ring_count,
              fill, stroke);
}

__attribute__((visibility("default"))) void mivor_engine_add_lines_to_layer(
    void* engine, uint64_t layer_id, const float* xy, intptr_t point_count,
    const uint32_t* part_counts, intptr_t part_count, uint32_t color) {
  addLines(engine, true, layer_id, xy, point_count, part_counts, part_count, color, 1.0f, 0, 0);
}

__attribute__((visibility("default"))) void mivor_engine_add_styled_lines_to_layer(
    void* engine, uint64_t layer_id, const float* xy, intptr_t point_count,
    const uint32_t* part_counts, intptr_t part_count, uint32_t color, float width, float dash_on,
    float dash_off) {
  addLines(engine, true, layer_id, xy, point_count, part_counts, part_count, color, width, dash_on,
           dash_off);
}

__attribute__((visibility("default"))) void mivor_engine_add_points_to_layer(
    void* engine, uint64_t layer_id, const float* xy, intptr_t point_count, uint32_t color,
    float size) {
  addPoints(engine, true, layer_id, xy, point_count, color, size);
}

__attribute__((visibility("default"))) int32_t mivor_engine_set_point_symbol_atlas(
    void* engine, const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!engine) return 0;
  try {
    // 1 means the atlas was set; a null engine, a refusal by setAtlas and an exception all give 0.
    return asEngine(engine)->setAtlas(rgba, width, height) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

__attribute__((visibility("default"))) void mivor_engine_add_symbol_points_to_layer(
    void* engine, uint64_t layer_id, const float* xy, intptr_t point_count, uint32_t color,
    float size, float u0, float v0, float u1, float v1, float anchor_x, float anchor_y) {
  if (!engine) return;
  guard([&] {
    auto b = makeBatch(BatchKind::symbolPoints, xy, point_count, nullptr, nullptr, 0);
    b->style.color = Rgba::fromPacked(color);
    b->style.size = pointSize(size);
    // Replaces only NaN and infinity, value by value; finite numbers are not clamped, so a u1 of
    // 1.5 is stored as it is. The fallbacks select the whole atlas, 0 to 1 both ways, and an
    // anchor of 0.5, 0.5.
    const auto finite = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    b->style.u0 = finite(u0, 0);
    b->style.v0 = finite(v0, 0);
    b->style.u1 = finite(u1, 1);
    b->style.v1 = finite(v1, 1);
    b->style.anchorX = finite(anchor_x, 0.5f);
    b->style.anchorY = finite(anchor_y, 0.5f);
    asEngine(engine)->add(true, layer_id, std::move(b));
  });
}

}  // extern "C"
