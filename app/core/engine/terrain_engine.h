#pragma once
// The binding of one native 3D terrain engine of libmivo_render: height tiles with imagery and
// overlay textures, a colour ramp, a light and an orbit camera, rendered into an RGBA buffer.
// Every function is required and bound on its first use; arrays are copied into native memory
// for the one call. Used on the UI thread only.
#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>
#include <span>

#include "core/engine/render_engine_error.h"
#include "core/engine/render_library.h"
#include "mivo_render.h"

namespace terrakit {

// The surface under a pixel: Mercator metres and the height without exaggeration.
struct TerrainPick {
  double x = 0;
  double y = 0;
  double elevation = 0;
};

class TerrainEngine {
public:
  // A new engine, or null when the library cannot be opened, lacks `mivor_terrain_create` or
  // returns no engine.
  static std::unique_ptr<TerrainEngine> create(int width, int height);
  static std::unique_ptr<TerrainEngine> create(std::shared_ptr<RenderLibrary> library, int width,
                                               int height);

  ~TerrainEngine();  // disposes the engine if that was not done
  TerrainEngine(const TerrainEngine&) = delete;
  TerrainEngine& operator=(const TerrainEngine&) = delete;

  int width() const { return _width; }
  int height() const { return _height; }
  bool isDisposed() const { return _handle == nullptr; }

  void dispose();
  void resize(int width, int height);
  void setCamera(double yaw, double pitch, double distance, double targetX, double targetY,
                 double targetZ);
  void setLight(double azimuth, double altitude);
  void setRamp(int ramp);
  void setExaggeration(double factor);
  void setElevationRange(double minimum, double maximum);
  // Heights row by row from the south edge; nothing is passed when a size is not positive or
  // there are fewer than width x height values.
  void feedTile(quint32 level, quint32 x, quint32 y, std::span<const float> heights, int width,
                int height, double originX, double originY, double cellWidth, double cellHeight,
                std::optional<double> nodata = std::nullopt);
  void feedTile(quint32 level, quint32 x, quint32 y, std::span<const double> heights, int width,
                int height, double originX, double originY, double cellWidth, double cellHeight,
                std::optional<double> nodata = std::nullopt);
  void feedTile(quint32 level, quint32 x, quint32 y, const QList<float>& heights, int width,
                int height, double originX, double originY, double cellWidth, double cellHeight,
                std::optional<double> nodata = std::nullopt) {
    feedTile(level, x, y, std::span<const float>(heights.constData(), size_t(heights.size())),
             width, height, originX, originY, cellWidth, cellHeight, nodata);
  }
  // RGBA rows from the north edge; nothing is passed for fewer than width x height x 4 bytes.
  void feedTileRaster(quint32 level, quint32 x, quint32 y, const QByteArray& rgba, int width,
                      int height);
  void feedTileOverlay(quint32 level, quint32 x, quint32 y, const QByteArray& rgba, int width,
                       int height);
  void removeTile(quint32 level, quint32 x, quint32 y);
  void clearTiles();
  bool render();
  // The frame as a view over the engine's buffer, without a copy; null when rendering failed or
  // the buffer is empty.
  QByteArray renderView();
  quint64 sharedHandle();
  bool isSoftware();
  std::optional<TerrainPick> pick(double pixelX, double pixelY);

private:
  TerrainEngine(std::shared_ptr<RenderLibrary> library, void* handle, int width, int height);
  template <typename Fn>
  Fn fn(Fn& slot, const char* name);
  template <typename T>
  void feedHeights(quint32 level, quint32 x, quint32 y, std::span<const T> heights, int width,
                   int height, double originX, double originY, double cellWidth, double cellHeight,
                   std::optional<double> nodata);
  void feedTexture(decltype(&::mivor_terrain_feed_tile_raster)& slot, const char* name,
                   quint32 level, quint32 x, quint32 y, const QByteArray& rgba, int width,
                   int height);

  std::shared_ptr<RenderLibrary> _library;
  void* _handle;
  int _width, _height;

  decltype(&::mivor_terrain_resize) _resize = nullptr;
  decltype(&::mivor_terrain_set_camera) _setCamera = nullptr;
  decltype(&::mivor_terrain_render) _render = nullptr;
  decltype(&::mivor_terrain_buffer_ptr) _bufPtr = nullptr;
  decltype(&::mivor_terrain_buffer_len) _bufLen = nullptr;
  decltype(&::mivor_terrain_shared_handle) _sharedHandle = nullptr;
  decltype(&::mivor_terrain_is_software) _isSoftware = nullptr;
  decltype(&::mivor_terrain_feed_tile) _feedTile = nullptr;
  decltype(&::mivor_terrain_feed_tile_raster) _feedTileRaster = nullptr;
  decltype(&::mivor_terrain_feed_tile_overlay) _feedTileOverlay = nullptr;
  decltype(&::mivor_terrain_remove_tile) _removeTile = nullptr;
  decltype(&::mivor_terrain_clear_tiles) _clearTiles = nullptr;
  decltype(&::mivor_terrain_set_elevation_range) _setElevRange = nullptr;
  decltype(&::mivor_terrain_pick) _pick = nullptr;
  decltype(&::mivor_terrain_set_light) _setLight = nullptr;
  decltype(&::mivor_terrain_set_ramp) _setRamp = nullptr;
  decltype(&::mivor_terrain_set_exaggeration) _setExaggeration = nullptr;
};

}  // namespace terrakit
