/*
 * Drives one native terrain engine through C functions looked up by name in the shared render
 * library. Both create overloads report an unopened library, an absent create function or no
 * engine as null, while a function missing later raises RenderEngineError. The operations share
 * _handle: once dispose clears it, they do nothing or return false, 0 or an empty result. Feeds
 * check their sizes, then copy the array into native memory for the call.
 */
#include "core/engine/terrain_engine.h"

#include <algorithm>
#include <limits>

#include "core/engine/native_buffer.h"

namespace terrakit {

using engine_detail::NativeBuffer;

namespace {

QString missingFunction(const char* name) {
  return QStringLiteral("渲染库缺少函数 %1").arg(QLatin1String(name));
}

// Clamps before the unsigned cast: -5 becomes 0, where a bare cast would give 4294967291.
quint32 dimension(int v) { return quint32(std::max(v, 0)); }

}  // namespace

std::unique_ptr<TerrainEngine> TerrainEngine::create(int width, int height) {
  std::shared_ptr<RenderLibrary> library;
  try {
    library = RenderLibrary::open();
  } catch (const RenderEngineError&) {
    return nullptr;
  }
  return create(std::move(library), width, height);
}

std::unique_ptr<TerrainEngine> TerrainEngine::create(std::shared_ptr<RenderLibrary> library,
                                                     int width, int height) {
  if (!library) return nullptr;
  auto fn =
      reinterpret_cast<decltype(&::mivor_terrain_create)>(library->lookup("mivor_terrain_create"));
  if (!fn) return nullptr;
  void* handle = fn(dimension(width), dimension(height));
  if (!handle) return nullptr;
  // The constructor is private, so make_unique cannot reach it. The new object takes over the
  // handle and shares ownership of the library.
  return std::unique_ptr<TerrainEngine>(
      new TerrainEngine(std::move(library), handle, width, height));
}

TerrainEngine::TerrainEngine(std::shared_ptr<RenderLibrary> library, void* handle, int width,
                             int height)
    : _library(std::move(library)), _handle(handle), _width(width), _height(height) {}

TerrainEngine::~TerrainEngine() {
  try {
    dispose();
  } catch (...) {
    // A library without mivor_terrain_destroy: the engine is left to the process end.
  }
}

template <typename Fn>
Fn TerrainEngine::fn(Fn& slot, const char* name) {
  // A found address stays in the slot, so later calls skip the lookup. A failed lookup leaves the
  // slot null, so the next call searches again.
  if (!slot) slot = reinterpret_cast<Fn>(_library->lookup(name));
  if (!slot) throw RenderEngineError(missingFunction(name));
  return slot;
}

void TerrainEngine::dispose() {
  if (!_handle) return;
  // Looked up before the handle is cleared, so when it is missing the engine still counts as not
  // disposed.
  auto destroy = reinterpret_cast<decltype(&::mivor_terrain_destroy)>(
      _library->lookup("mivor_terrain_destroy"));
  if (!destroy) throw RenderEngineError(missingFunction("mivor_terrain_destroy"));
  void* handle = _handle;
  // Cleared before the native call, so a second dispose returns at the top and the handle is
  // destroyed once.
  _handle = nullptr;
  destroy(handle);
}

void TerrainEngine::resize(int width, int height) {
  if (!_handle || (width == _width && height == _height)) return;
  _width = width;
  _height = height;
  fn(_resize, "mivor_terrain_resize")(_handle, dimension(width), dimension(height));
}

void TerrainEngine::setCamera(double yaw, double pitch, double distance, double targetX,
                              double targetY, double targetZ) {
  if (!_handle) return;
  // targetX and targetY stay double because a float above 16777216 steps by at least 2, too coarse
  // for large map coordinates.
  fn(_setCamera, "mivor_terrain_set_camera")(_handle, float(yaw), float(pitch), float(distance),
                                             targetX, targetY, float(targetZ));
}

void TerrainEngine::setLight(double azimuth, double altitude) {
  if (!_handle) return;
  fn(_setLight, "mivor_terrain_set_light")(_handle, float(azimuth), float(altitude));
}

void TerrainEngine::setRamp(int ramp) {
  if (!_handle) return;
  fn(_setRamp, "mivor_terrain_set_ramp")(_handle, quint32(std::max(ramp, 0)));
}

void TerrainEngine::setExaggeration(double factor) {
  if (!_handle) return;
  fn(_setExaggeration, "mivor_terrain_set_exaggeration")(_handle, float(factor));
}

void TerrainEngine::setElevationRange(double minimum, double maximum) {
  if (!_handle) return;
  fn(_setElevRange, "mivor_terrain_set_elevation_range")(_handle, float(minimum), float(maximum));
}

template <typename T>
void TerrainEngine::feedHeights(quint32 level, quint32 x, quint32 y, std::span<const T> heights,
                                int width, int height, double originX, double originY,
                                double cellWidth, double cellHeight, std::optional<double> nodata) {
  if (!_handle || width <= 0 || height <= 0) return;
  // Widened before multiplying, since 65536 x 65536 would overflow int. A 3 x 2 tile needs 6
  // heights: 5 are dropped silently, 7 pass the check.
  const size_t count = size_t(width) * size_t(height);
  if (heights.size() < count) return;
  auto feed = fn(_feedTile, "mivor_terrain_feed_tile");
  const auto native = NativeBuffer<float>::copyOf(heights, count);
  // The flag tells an absent nodata from a nodata of 0: the first sends 0 and 0.0, the second 1
  // and 0.0.
  feed(_handle, level, x, y, native.get(), quint32(width), quint32(height), originX, originY,
       float(cellWidth), float(cellHeight), nodata ? 1 : 0, nodata ? float(*nodata) : 0.0f);
}

void TerrainEngine::feedTile(quint32 level, quint32 x, quint32 y, std::span<const float> heights,
                             int width, int height, double originX, double originY,
                             double cellWidth, double cellHeight, std::optional<double> nodata) {
  feedHeights(level, x, y, heights, width, height, originX, originY, cellWidth, cellHeight, nodata);
}

void TerrainEngine::feedTile(quint32 level, quint32 x, quint32 y, std::span<const double> heights,
                             int width, int height, double originX, double originY,
                             double cellWidth, double cellHeight, std::optional<double> nodata) {
  // Double heights take the same path and reach the library as float, with float precision.
  feedHeights(level, x, y, heights, width, height, originX, originY, cellWidth, cellHeight, nodata);
}

// Shared by imagery and overlay, whose native functions have the same signature; slot and name
// choose between them.
void TerrainEngine::feedTexture(decltype(&::mivor_terrain_feed_tile_raster)& slot, const char* name,
                                quint32 level, quint32 x, quint32 y, const QByteArray& rgba,
                                int width, int height) {
  if (!_handle || width <= 0 || height <= 0) return;
  // The cast comes first so the whole product is 64-bit: 256 x 256 pixels need 262144 bytes, and
  // 32768 x 32768 need 4294967296, past the range of int.
  const qint64 bytes = qint64(width) * height * 4;
  if (rgba.size() < bytes) return;
  auto feed = fn(slot, name);
  const auto native = NativeBuffer<uchar>::copyOf(
      std::span<const uchar>(reinterpret_cast<const uchar*>(rgba.constData()), size_t(bytes)));
  feed(_handle, level, x, y, native.get(), quint32(width), quint32(height));
}

void TerrainEngine::feedTileRaster(quint32 level, quint32 x, quint32 y, const QByteArray& rgba,
                                   int width, int height) {
  feedTexture(_feedTileRaster, "mivor_terrain_feed_tile_raster", level, x, y, rgba, width, height);
}

void TerrainEngine::feedTileOverlay(quint32 level, quint32 x, quint32 y, const QByteArray& rgba,
                                    int width, int height) {
  feedTexture(_feedTileOverlay, "mivor_terrain_feed_tile_overlay", level, x, y, rgba, width,
              height);
}

void TerrainEngine::removeTile(quint32 level, quint32 x, quint32 y) {
  if (!_handle) return;
  fn(_removeTile, "mivor_terrain_remove_tile")(_handle, level, x, y);
}

void TerrainEngine::clearTiles() {
  if (!_handle) return;
  fn(_clearTiles, "mivor_terrain_clear_tiles")(_handle);
}

bool TerrainEngine::render() {
  if (!_handle) return false;
  return fn(_render, "mivor_terrain_render")(_handle) == 0;
}

QByteArray TerrainEngine::renderView() {
  // Rendering comes first so the buffer holds the current frame. It also returns false after
  // dispose, so _handle is not null below.
  if (!render()) return {};
  const uchar* ptr = fn(_bufPtr, "mivor_terrain_buffer_ptr")(_handle);
  const intptr_t len = fn(_bufLen, "mivor_terrain_buffer_len")(_handle);
  if (!ptr || len <= 0 || len > intptr_t(std::numeric_limits<qsizetype>::max())) return {};
  // fromRawData neither copies nor owns the bytes, so the result must not be used once the
  // engine's buffer is gone; a caller who keeps the frame needs a deep copy.
  return QByteArray::fromRawData(reinterpret_cast<const char*>(ptr), qsizetype(len));
}

quint64 TerrainEngine::sharedHandle() {
  if (!_handle) return 0;
  return fn(_sharedHandle, "mivor_terrain_shared_handle")(_handle);
}

bool TerrainEngine::isSoftware() {
  if (!_handle) return false;
  return fn(_isSoftware, "mivor_terrain_is_software")(_handle) != 0;
}

std::optional<TerrainPick> TerrainEngine::pick(double pixelX, double pixelY) {
  if (!_handle) return std::nullopt;
  auto pickFn = fn(_pick, "mivor_terrain_pick");
  // One-element native buffers receive the results, which are read only when the call returns 0.
  NativeBuffer<double> x(1), y(1);
  NativeBuffer<float> z(1);
  if (pickFn(_handle, float(pixelX), float(pixelY), x.get(), y.get(), z.get()) != 0)
    return std::nullopt;
  return TerrainPick{*x.get(), *y.get(), double(*z.get())};
}

}  // namespace terrakit
