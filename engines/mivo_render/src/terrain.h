#pragma once
// The 3D terrain engine: height tiles meshed as grids in Mercator metres, coloured by a ramp over
// the elevation range (or by a base texture), lit by a sun, with a vector overlay texture on top,
// seen by an orbit camera and read back as RGBA rows from the top.
#include <GLES3/gl3.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "egl_context.h"

namespace mivor {

// The orbit eye: it lies `distance` metres from the target, at `pitch` above the target's
// horizontal plane and in the direction (cos yaw, sin yaw) from it; the vertical field of view
// is 45 degrees. Positions are Mercator metres, z the exaggerated height.
struct TerrainCameraModel {
  double yaw = -1.5707963267948966;
  double pitch = 1.5207963267948965;
  double distance = 1000;
  double targetX = 0, targetY = 0, targetZ = 0;

  std::array<double, 3> eye() const;
  std::array<double, 3> forward() const;  // unit vector from the eye towards the target
  std::array<double, 3> right() const;    // screen right, horizontal
  std::array<double, 3> up() const;       // screen up
  // The world direction (unit) of the ray through pixel (px, py) of a width x height frame,
  // pixels counted from the top-left corner.
  std::array<double, 3> ray(double px, double py, double width, double height) const;
};

// Tangent of half the vertical field of view (22.5 degrees).
inline constexpr double kTanHalfFov = 0.41421356237309503;

// One elevation tile: its grid (rows from the south edge), where it lies and what it draws.
struct TerrainTile {
  uint32_t width = 0, height = 0;
  double originX = 0, originY = 0;  // south-west corner, Mercator metres
  float cellX = 1, cellY = 1;
  std::vector<float> heights;  // width x height, rows south first; NaN where there is no data
  float minH = 0, maxH = 0;    // range of the valid heights
  bool hasMesh = false;
  GLuint vao = 0, vbo = 0, ibo = 0;
  GLsizei indexCount = 0;
  GLenum indexType = GL_UNSIGNED_SHORT;
  GLuint baseTexture = 0, overlayTexture = 0;
};

struct TerrainHit {
  double x = 0, y = 0;
  float elevation = 0;
};

class TerrainEngine {
public:
  // Null when no context, program or target of that size can be made.
  static std::unique_ptr<TerrainEngine> create(uint32_t width, uint32_t height);
  ~TerrainEngine();
  TerrainEngine(const TerrainEngine&) = delete;
  TerrainEngine& operator=(const TerrainEngine&) = delete;

  void resize(uint32_t width, uint32_t height);
  void setCamera(const TerrainCameraModel& camera) { _camera = camera; }
  void setLight(float azimuth, float altitude);
  void setRamp(uint32_t ramp) { _ramp = ramp < 4 ? ramp : 0; }
  void setExaggeration(float factor);
  void setElevationRange(float minimum, float maximum);
  void feedTile(uint32_t level, uint32_t x, uint32_t y, const float* heights, uint32_t width,
                uint32_t height, double originX, double originY, float cellX, float cellY,
                bool hasNodata, float nodata);
  void feedTexture(uint32_t level, uint32_t x, uint32_t y, bool overlay, const uint8_t* rgba,
                   uint32_t width, uint32_t height);
  void removeTile(uint32_t level, uint32_t x, uint32_t y);
  void clearTiles();
  int render();  // 0 = success
  uint8_t* bufferPtr() { return _pixels.empty() ? nullptr : _pixels.data(); }
  intptr_t bufferLen() const { return intptr_t(_pixels.size()); }
  bool isSoftware() const;
  std::optional<TerrainHit> pick(float px, float py) const;

private:
  using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

  TerrainEngine() = default;
  bool build();
  bool makeTarget(uint32_t width, uint32_t height);
  void releaseTarget();
  void releaseMesh(TerrainTile& tile);
  void releaseTile(TerrainTile& tile);
  bool visible(const TerrainTile& tile, const std::array<double, 16>& viewProj,
               const std::array<double, 3>& eye) const;

  std::unique_ptr<EglContext> _egl;
  GLuint _program = 0;
  struct {
    GLint viewProj = -1, offset = -1, cell = -1, gridWidth = -1, exaggeration = -1, range = -1,
          uvScale = -1, light = -1, ramp = -1, rampRow = -1, base = -1, overlay = -1, textured = -1;
  } _u;
  GLuint _rampTexture = 0, _emptyTexture = 0;
  uint32_t _width = 0, _height = 0;
  bool _targetOk = false;
  GLuint _fbo = 0, _color = 0, _depth = 0;

  TerrainCameraModel _camera;
  std::array<float, 3> _light{0.5f, 0.5f, 0.70710678f};
  uint32_t _ramp = 0;
  float _exaggeration = 1;
  float _rangeMin = 0, _rangeMax = 1;

  std::map<Key, TerrainTile> _tiles;
  std::vector<uint8_t> _pixels;
};

}  // namespace mivor
