/*
 * Draws tiles of gridded heights as lit, colour-ramped terrain into an offscreen framebuffer, and
 * finds the ground point under a pixel. Feeding a tile keeps a CPU copy of its heights and builds
 * GL buffers from it; render() draws those buffers and reads the image back into _pixels, while
 * pick() walks the CPU copy without GL. Both use the same camera model and cell diagonal, so a
 * pick agrees with the picture. World positions stay in doubles and are made relative to the eye
 * before they become floats. The feeding, resizing and drawing methods make the context current
 * themselves; build(), makeTarget() and the release helpers rely on their caller for that.
 */
#include "terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace mivor {

namespace {

using Vec3 = std::array<double, 3>;
using Mat4 = std::array<double, 16>;  // row-major

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector comes back unchanged instead of being divided by zero.
Vec3 normalized(const Vec3& v) {
  const double n = std::sqrt(dot(v, v));
  return n > 0 ? Vec3{v[0] / n, v[1] / n, v[2] / n} : v;
}

// The colour ramps, by index: terrain, spectral, gray, blue-yellow. Stops (t, r, g, b).
struct Stop {
  // Position along the ramp, from 0 to 1; sampleRamp needs the stops of a ramp in ascending order.
  double t;
  int r, g, b;
};
// The index of a ramp is also its row in the lookup texture. The count of four is repeated in
// build() and in the row computation of render(), so a further ramp means changing all three.
const std::vector<Stop> kRamps[4] = {
    {{0.0, 51, 102, 153},
     {0.1, 68, 149, 106},
     {0.3, 139, 179, 95},
     {0.5, 222, 214, 163},
     {0.7, 184, 141, 90},
     {0.88, 130, 90, 60},
     {1.0, 245, 245, 245}},
    {{0.0, 50, 136, 189},
     {0.25, 153, 213, 148},
     {0.5, 255, 255, 191},
     {0.75, 252, 141, 89},
     {1.0, 213, 62, 79}},
    {{0.0, 20, 20, 20}, {1.0, 240, 240, 240}},
    {{0.0, 42, 72, 88}, {0.5, 106, 168, 156}, {1.0, 250, 230, 130}},
};
// The fragment shader has this size written into its 255/256 and 0.5/256 terms, so the two must
// change together.
constexpr int kRampSteps = 256;

// Finds the first stop at or above t and interpolates from the one before it. In the second ramp,
// 0.125 lies halfway between the stops at 0 and 0.25, so red is 50 + 103 * 0.5 = 101.5, rounded to
// 102. NaN takes the first colour, and values outside 0 to 1 take the end colours.
std::array<uint8_t, 3> sampleRamp(const std::vector<Stop>& stops, double x) {
  const double t = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
  for (size_t k = 1; k < stops.size(); ++k) {
    if (t > stops[k].t) continue;
    const Stop& a = stops[k - 1];
    const Stop& b = stops[k];
    const double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 0.0;
    return {uint8_t(std::lround(a.r + (b.r - a.r) * f)),
            uint8_t(std::lround(a.g + (b.g - a.g) * f)),
            uint8_t(std::lround(a.b + (b.b - a.b) * f))};
  }
  const Stop& last = stops.back();
  return {uint8_t(last.r), uint8_t(last.g), uint8_t(last.b)};
}

// The vertex stage stays lean (software rasterisers run it on one thread and shade fragments on
// all of them): ramp colour, light and textures are worked out per fragment, textures only for
// tiles that have them.
const char* kVertex = R"(#version 300 es
precision highp float;
precision highp int;
layout(location = 0) in float a_height;
layout(location = 1) in vec2 a_gradient;
uniform mat4 u_viewProj;
uniform vec3 u_offset;
uniform vec2 u_cell;
uniform int u_gridWidth;
uniform float u_exaggeration;
uniform vec2 u_range;
uniform vec2 u_uvScale;
out float v_t;
out vec3 v_normal;
out vec2 v_uv;
void main() {
  int j = gl_VertexID / u_gridWidth;
  int i = gl_VertexID - j * u_gridWidth;
  vec2 ij = vec2(float(i), float(j));
  gl_Position = u_viewProj * vec4(u_offset.xy + ij * u_cell, u_offset.z + a_height * u_exaggeration, 1.0);
  v_t = (a_height - u_range.x) * u_range.y;
  v_normal = vec3(-a_gradient * u_exaggeration, 1.0);
  v_uv = vec2(ij.x * u_uvScale.x, 1.0 - ij.y * u_uvScale.y);
}
)";

// The ramp coordinate is squeezed to texel centres: v_t 0 reads at 0.5/256 and v_t 1 at 255.5/256.
// Shading keeps 0.3 as ambient light, so slopes turned away from the light are not black. The base
// texture has straight alpha and is shaded with the ground; the overlay is added as premultiplied
// colour after shading, so the light does not change it.
const char* kFragment = R"(#version 300 es
precision highp float;
uniform sampler2D u_ramp;
uniform float u_rampRow;
uniform sampler2D u_base;
uniform sampler2D u_overlay;
uniform bool u_textured;
uniform vec3 u_light;
in float v_t;
in vec3 v_normal;
in vec2 v_uv;
out vec4 o_color;
void main() {
  float t = clamp(v_t, 0.0, 1.0) * (255.0 / 256.0) + 0.5 / 256.0;
  vec3 c = texture(u_ramp, vec2(t, u_rampRow)).rgb;
  float shade = 0.3 + 0.7 * max(dot(normalize(v_normal), u_light), 0.0);
  if (u_textured) {
    vec4 base = texture(u_base, v_uv);
    c = mix(c, base.rgb, base.a) * shade;
    vec4 over = texture(u_overlay, v_uv);
    c = c * (1.0 - over.a) + over.rgb;
  } else {
    c *= shade;
  }
  o_color = vec4(c, 1.0);
}
)";

// Returns 0 on failure, which build() tests before linking.
GLuint compileShader(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Leaves the new texture bound, and build() relies on that to change the filters of the ramp
// texture afterwards.
GLuint makeTexture(const uint8_t* rgba, uint32_t width, uint32_t height) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would make the
  // texture incomplete, so a filter has to be set.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return id;
}

// Resets the caller's id, so that a slot can be deleted twice or refilled.
void deleteTexture(GLuint& id) {
  if (id) glDeleteTextures(1, &id);
  id = 0;
}

// Clip-space position of a point relative to the eye.
std::array<double, 4> project(const Mat4& m, const Vec3& p) {
  // Row-major matrix times (p, 1). The result is not divided by w, because visible() compares
  // against w itself.
  std::array<double, 4> out{};
  for (int r = 0; r < 4; ++r)
    out[size_t(r)] = m[size_t(r * 4)] * p[0] + m[size_t(r * 4 + 1)] * p[1] +
                     m[size_t(r * 4 + 2)] * p[2] + m[size_t(r * 4 + 3)];
  return out;
}

// Ray against triangle (Moeller-Trumbore); the ray parameter of the hit, with the barycentric
// weights of b and c.
bool hitTriangle(const Vec3& o, const Vec3& d, const Vec3& a, const Vec3& b, const Vec3& c,
                 double& t, double& u, double& v) {
  // The hit point is (1 - u - v) * a + u * b + v * c, so the same weights interpolate the corner
  // heights in pick().
  const Vec3 e1 = sub(b, a), e2 = sub(c, a);
  const Vec3 p = cross(d, e2);
  const double det = dot(e1, p);
  // A determinant near zero means that the ray runs parallel to the triangle's plane. Taking the
  // absolute value accepts hits from both sides.
  if (std::abs(det) < 1e-18) return false;
  const double inv = 1.0 / det;
  const Vec3 s = sub(o, a);
  u = dot(s, p) * inv;
  // The small tolerance lets a ray along the edge shared by two triangles hit at least one of them
  // despite rounding.
  if (u < -1e-9 || u > 1 + 1e-9) return false;
  const Vec3 q = cross(s, e1);
  v = dot(d, q) * inv;
  if (v < -1e-9 || u + v > 1 + 1e-9) return false;
  t = dot(e2, q) * inv;
  // Triangles behind the ray's origin give a negative t and do not count.
  return t > 0;
}

}  // namespace

// Yaw and pitch say where the eye stands as seen from the target, not where it looks. Yaw 0 and
// pitch 0 put it at targetX + distance on the same level; a pitch of a quarter turn puts it
// straight above.
std::array<double, 3> TerrainCameraModel::eye() const {
  const double cp = std::cos(pitch);
  return {targetX + cp * std::cos(yaw) * distance, targetY + cp * std::sin(yaw) * distance,
          targetZ + std::sin(pitch) * distance};
}

// The exact opposite of the target-to-eye direction, and of unit length without normalising.
std::array<double, 3> TerrainCameraModel::forward() const {
  const double cp = std::cos(pitch);
  return {-cp * std::cos(yaw), -cp * std::sin(yaw), -std::sin(pitch)};
}

// Horizontal and to the right of the eye's heading; defined even when looking straight down.
std::array<double, 3> TerrainCameraModel::right() const {
  // At yaw 0 the eye looks along -x and this gives +y. Pitch plays no part, which is why the
  // vector does not collapse in a vertical view.
  return {-std::sin(yaw), std::cos(yaw), 0.0};
}

// The order of the factors matters: at yaw 0 and pitch 0, (0, 1, 0) x (-1, 0, 0) gives (0, 0, 1),
// and swapping them would turn up into down. Both are perpendicular unit vectors, so the result is
// one too.
std::array<double, 3> TerrainCameraModel::up() const { return cross(right(), forward()); }

// Unit direction through a pixel position, with py counted from the top. The middle of the image
// gives forward(). This has to stay the inverse of the projection in render(), or picks would miss
// what is drawn.
std::array<double, 3> TerrainCameraModel::ray(double px, double py, double width,
                                              double height) const {
  const double aspect = height > 0 ? width / height : 1.0;
  const double nx = width > 0 ? 2.0 * px / width - 1.0 : 0.0;
  const double ny = height > 0 ? 1.0 - 2.0 * py / height : 0.0;
  const Vec3 f = forward(), r = right(), u = up();
  Vec3 d;
  // kTanHalfFov belongs to the vertical half angle; the horizontal one follows from the aspect
  // ratio, as fx follows from fy in render().
  for (size_t i = 0; i < 3; ++i)
    d[i] = f[i] + nx * kTanHalfFov * aspect * r[i] + ny * kTanHalfFov * u[i];
  return normalized(d);
}

std::unique_ptr<TerrainEngine> TerrainEngine::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  auto egl = EglContext::create();
  if (!egl) return nullptr;
  std::unique_ptr<TerrainEngine> engine(new TerrainEngine());
  // The engine takes the context before anything is built, because its destructor needs it to free
  // a half-built engine. On an early return the scope below ends first, and the destructor then
  // opens its own.
  engine->_egl = std::move(egl);
  CurrentScope current(*engine->_egl);
  if (!current.ok() || !engine->build() || !engine->makeTarget(width, height)) return nullptr;
  return engine;
}

// Needs the context current. On false, _program is 0; the uniform locations and the two helper
// textures are set only after a successful link.
bool TerrainEngine::build() {
  GLuint vs = compileShader(GL_VERTEX_SHADER, kVertex);
  GLuint fs = compileShader(GL_FRAGMENT_SHADER, kFragment);
  if (vs && fs) {
    _program = glCreateProgram();
    glAttachShader(_program, vs);
    glAttachShader(_program, fs);
    glLinkProgram(_program);
    GLint ok = GL_FALSE;
    glGetProgramiv(_program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(_program);
      _program = 0;
    }
  }
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  if (!_program) return false;
  _u.viewProj = glGetUniformLocation(_program, "u_viewProj");
  _u.offset = glGetUniformLocation(_program, "u_offset");
  _u.cell = glGetUniformLocation(_program, "u_cell");
  _u.gridWidth = glGetUniformLocation(_program, "u_gridWidth");
  _u.exaggeration = glGetUniformLocation(_program, "u_exaggeration");
  _u.range = glGetUniformLocation(_program, "u_range");
  _u.uvScale = glGetUniformLocation(_program, "u_uvScale");
  _u.light = glGetUniformLocation(_program, "u_light");
  _u.ramp = glGetUniformLocation(_program, "u_ramp");
  _u.rampRow = glGetUniformLocation(_program, "u_rampRow");
  _u.base = glGetUniformLocation(_program, "u_base");
  _u.overlay = glGetUniformLocation(_program, "u_overlay");
  _u.textured = glGetUniformLocation(_program, "u_textured");

  // One row of 256 RGBA texels per ramp. Dividing by 255 below makes the first texel exactly t = 0
  // and the last exactly t = 1.
  std::vector<uint8_t> lut(size_t(kRampSteps) * 4 * 4);
  for (size_t r = 0; r < 4; ++r)
    for (int i = 0; i < kRampSteps; ++i) {
      const auto c = sampleRamp(kRamps[r], double(i) / (kRampSteps - 1));
      uint8_t* px = &lut[(r * kRampSteps + size_t(i)) * 4];
      px[0] = c[0];
      px[1] = c[1];
      px[2] = c[2];
      px[3] = 255;
    }
  _rampTexture = makeTexture(lut.data(), kRampSteps, 4);
  // Applies to the ramp texture that makeTexture left bound. Nearest filtering keeps neighbouring
  // rows, which are different ramps, from mixing.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const uint8_t clear[4] = {0, 0, 0, 0};
  _emptyTexture = makeTexture(clear, 1, 1);
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

TerrainEngine::~TerrainEngine() {
  if (!_egl) return;
  CurrentScope current(*_egl);
  if (!current.ok()) return;  // the context goes with its objects
  for (auto& [key, tile] : _tiles) releaseTile(tile);
  deleteTexture(_rampTexture);
  deleteTexture(_emptyTexture);
  if (_program) glDeleteProgram(_program);
  releaseTarget();
}

// Needs the context current. The old target and its pixels go first and the new size is recorded
// even when the target cannot be made; _targetOk then stays false and render() returns -1.
bool TerrainEngine::makeTarget(uint32_t width, uint32_t height) {
  releaseTarget();
  _width = width;
  _height = height;
  _pixels.clear();
  GLint maxSize = 0, maxViewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  // The image must fit both the renderbuffer and the viewport limits of the driver.
  const uint32_t limit = uint32_t(std::min({maxSize, maxViewport[0], maxViewport[1]}));
  if (width == 0 || height == 0 || width > limit || height > limit) return false;
  const auto makeRenderbuffer = [&](GLenum format) {
    GLuint id = 0;
    glGenRenderbuffers(1, &id);
    glBindRenderbuffer(GL_RENDERBUFFER, id);
    glRenderbufferStorage(GL_RENDERBUFFER, format, GLsizei(width), GLsizei(height));
    return id;
  };
  _color = makeRenderbuffer(GL_RGBA8);
  _depth = makeRenderbuffer(GL_DEPTH_COMPONENT24);
  glGenFramebuffers(1, &_fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _color);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, _depth);
  _targetOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!_targetOk) releaseTarget();
  return _targetOk;
}

// Can be called with no target or a partly made one, since ids of 0 are skipped. Clearing
// _targetOk stops render() from using the deleted framebuffer.
void TerrainEngine::releaseTarget() {
  if (_fbo) glDeleteFramebuffers(1, &_fbo);
  _fbo = 0;
  for (GLuint* rb : {&_color, &_depth}) {
    if (*rb) glDeleteRenderbuffers(1, rb);
    *rb = 0;
  }
  _targetOk = false;
}

void TerrainEngine::resize(uint32_t width, uint32_t height) {
  _pixels.clear();
  CurrentScope current(*_egl);
  // Without a current context nothing can be deleted, so the ids stay for a later makeTarget() or
  // the destructor, and only rendering is switched off.
  if (!current.ok()) {
    _targetOk = false;
    return;
  }
  makeTarget(width, height);
}

void TerrainEngine::setLight(float azimuth, float altitude) {
  if (!std::isfinite(azimuth) || !std::isfinite(altitude)) return;
  // Azimuth clockwise from north, altitude above the horizon.
  const double ca = std::cos(double(altitude));
  // Azimuth is measured from north, so its sine goes to x (east) and its cosine to y (north);
  // azimuth 0 at altitude 0 gives (0, 1, 0). The vector has unit length, and the shader uses it
  // without normalising.
  _light = {float(std::sin(double(azimuth)) * ca), float(std::cos(double(azimuth)) * ca),
            float(std::sin(double(altitude)))};
}

// Zero and negative factors are accepted, which is why the code that builds boxes from minH and
// maxH orders the two products itself.
void TerrainEngine::setExaggeration(float factor) {
  if (std::isfinite(factor)) _exaggeration = factor;
}

// A minimum above the maximum is kept as given and runs the ramp backwards; equal values are
// handled in render().
void TerrainEngine::setElevationRange(float minimum, float maximum) {
  if (!std::isfinite(minimum) || !std::isfinite(maximum)) return;
  _rangeMin = minimum;
  _rangeMax = maximum;
}

bool TerrainEngine::isSoftware() const {
  // Setting this variable to exactly "1" makes the engine report false even on a software
  // renderer.
  const char* allow = std::getenv("MIVOR_ALLOW_SOFTWARE");
  if (allow && std::strcmp(allow, "1") == 0) return false;
  return isSoftwareRenderer(_egl->renderer());
}

// Frees the buffers but leaves heights and textures alone, so feedTile() can replace a mesh
// without losing the tile's images. Needs the context current.
void TerrainEngine::releaseMesh(TerrainTile& tile) {
  if (tile.vao) glDeleteVertexArrays(1, &tile.vao);
  for (GLuint* b : {&tile.vbo, &tile.ibo})
    if (*b) glDeleteBuffers(1, b);
  tile.vao = tile.vbo = tile.ibo = 0;
  tile.indexCount = 0;
  tile.hasMesh = false;
}

void TerrainEngine::releaseTile(TerrainTile& tile) {
  releaseMesh(tile);
  deleteTexture(tile.baseTexture);
  deleteTexture(tile.overlayTexture);
}

// Replaces the tile's heights and mesh and keeps textures fed earlier under the same key. Unusable
// input returns before the record is touched, so an existing tile then stays as it was.
void TerrainEngine::feedTile(uint32_t level, uint32_t x, uint32_t y, const float* heights,
                             uint32_t width, uint32_t height, double originX, double originY,
                             float cellX, float cellY, bool hasNodata, float nodata) {
  if (!heights || width < 2 || height < 2 || !std::isfinite(originX) || !std::isfinite(originY))
    return;
  // Vertices are numbered 0 ... width x height - 1 in the shader; 2^24 keeps them exact in floats.
  if (uint64_t(width) * height > (1u << 24)) return;
  // A cell size that is not a positive finite number falls back to 1, since slopes and the cell
  // walk in pick() divide by it.
  if (!std::isfinite(cellX) || cellX <= 0) cellX = 1;
  if (!std::isfinite(cellY) || cellY <= 0) cellY = 1;
  CurrentScope current(*_egl);
  if (!current.ok()) return;

  TerrainTile& tile = _tiles[Key{level, x, y}];
  releaseMesh(tile);
  tile.width = width;
  tile.height = height;
  tile.originX = originX;
  tile.originY = originY;
  tile.cellX = cellX;
  tile.cellY = cellY;
  const size_t n = size_t(width) * height;
  tile.heights.assign(heights, heights + n);
  const auto isValid = [&](float v) {
    if (!std::isfinite(v)) return false;
    if (!hasNodata) return true;
    if (std::isnan(nodata)) return true;  // NaN is already invalid above
    // The tolerance is relative, to absorb rounding of the nodata value: for -9999 it is about
    // 0.01, so -9999.005 counts as missing. A nodata of 0 is matched exactly.
    return !(v == nodata || (nodata != 0 && std::abs(v - nodata) <= std::abs(nodata) * 1e-6f));
  };
  // The bounds start crossed, so a tile without a valid height ends with lo > hi and gets the
  // range 0 to 0.
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  for (float& v : tile.heights) {
    if (!isValid(v)) {
      // From here on a gap is always NaN, so the mesh code and pick() need a single test and no
      // nodata value.
      v = std::numeric_limits<float>::quiet_NaN();
      continue;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  tile.minH = lo <= hi ? lo : 0;
  tile.maxH = lo <= hi ? hi : 0;

  // Per vertex: height (0 where missing; such vertices belong to no triangle) and gradient.
  const auto h = [&](int64_t i, int64_t j) { return tile.heights[size_t(j) * width + size_t(i)]; };
  std::vector<float> vertices(n * 3);
  for (uint32_t j = 0; j < height; ++j) {
    for (uint32_t i = 0; i < width; ++i) {
      const float c = h(i, j);
      float* out = &vertices[(size_t(j) * width + i) * 3];
      out[0] = std::isnan(c) ? 0.0f : c;
      // Takes the central difference where both neighbours exist and a one-sided one at borders
      // and next to gaps. For heights 100, 104, 112 and a cell of 10, the middle gets (112 - 100)
      // / 20 = 0.6 and the first gets (104 - 100) / 10 = 0.4. Exaggeration is left out here and
      // applied in the shader, so changing it needs no new mesh.
      const auto slope = [&](int64_t di, int64_t dj, float cell, int64_t size, int64_t at) {
        const bool hasPrev = at > 0, hasNext = at + 1 < size;
        const float prev = hasPrev ? h(i - di, j - dj) : NAN;
        const float next = hasNext ? h(i + di, j + dj) : NAN;
        if (!std::isnan(prev) && !std::isnan(next)) return (next - prev) / (2 * cell);
        if (!std::isnan(next) && !std::isnan(c)) return (next - c) / cell;
        if (!std::isnan(prev) && !std::isnan(c)) return (c - prev) / cell;
        return 0.0f;
      };
      out[1] = slope(1, 0, cellX, width, i);
      out[2] = slope(0, 1, cellY, height, j);
    }
  }
  // Two triangles per cell whose four corners all have heights, split along the diagonal from
  // its north-west to its south-east corner; cells with a gap stay open. Each row of cells is
  // drawn as triangle strips over its runs of complete cells, which lets a rasteriser shade a
  // vertex about twice instead of six times; the all-ones index restarts a strip.
  const bool wide = n >= 65535;
  // The restart value must never be a vertex number. A 255 x 255 grid has 65025 vertices and fits
  // 16 bits; 256 x 256 has 65536, where 0xFFFF would be a real vertex, so it uses 32 bits.
  const uint32_t restart = wide ? 0xFFFFFFFFu : 0xFFFFu;
  // Reads the corners at i + 1 and j + 1, so callers must stay below the last column and row.
  const auto complete = [&](uint32_t i, uint32_t j) {
    return !std::isnan(h(i, j)) && !std::isnan(h(i + 1, j)) && !std::isnan(h(i + 1, j + 1)) &&
           !std::isnan(h(i, j + 1));
  };
  std::vector<uint32_t> indices;
  // A grid without gaps needs two indices per vertex column for each row of cells, plus a restart
  // between rows.
  indices.reserve(size_t(width) * (height - 1) * 2 + height);
  for (uint32_t j = 0; j + 1 < height; ++j) {
    uint32_t i = 0;
    while (i + 1 < width) {
      if (!complete(i, j)) {
        ++i;
        continue;
      }
      // Separates this run from the previous one, whether that ended at a gap or at the end of the
      // row before.
      if (!indices.empty()) indices.push_back(restart);
      const uint32_t row = j * width;
      // A run opens with the two vertices of its left edge, and each cell adds the two of its
      // right edge. In a grid 3 wide the first row gives 0, 3, 1, 4, 2, 5, whose triangles 0 3 1
      // and 3 1 4 share the diagonal 3-1 that pick() also uses.
      indices.push_back(row + i);
      indices.push_back(row + width + i);
      for (; i + 1 < width && complete(i, j); ++i) {
        indices.push_back(row + i + 1);
        indices.push_back(row + width + i + 1);
      }
    }
  }
  // With no complete cell the heights stay but hasMesh is false, and both render() and pick() pass
  // over the tile.
  if (indices.empty()) return;

  glGenVertexArrays(1, &tile.vao);
  glBindVertexArray(tile.vao);
  glGenBuffers(1, &tile.vbo);
  glBindBuffer(GL_ARRAY_BUFFER, tile.vbo);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
               GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Each vertex is three floats, 12 bytes: the height at offset 0 and the gradient at offset 4.
  // Positions are not stored, because the shader derives them from gl_VertexID and the grid width.
  glVertexAttribPointer(0, 1, GL_FLOAT, GL_FALSE, 12, nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(4));
  glGenBuffers(1, &tile.ibo);
  // The vertex array object records this binding, so it has to happen while the vao is bound and
  // must not be undone before the vao is unbound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.ibo);
  if (wide) {
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(),
                 GL_STATIC_DRAW);
    tile.indexType = GL_UNSIGNED_INT;
  } else {
    // The indices all fit here, and the restart value 0xFFFF is the one GL's fixed-index restart
    // expects for 16-bit indices.
    std::vector<uint16_t> small(indices.begin(), indices.end());
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(small.size() * 2), small.data(),
                 GL_STATIC_DRAW);
    tile.indexType = GL_UNSIGNED_SHORT;
  }
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  tile.indexCount = GLsizei(indices.size());
  tile.hasMesh = true;
}

// Replaces the base or the overlay image of a tile. Null, empty or oversized images are ignored
// and leave the earlier texture in place.
void TerrainEngine::feedTexture(uint32_t level, uint32_t x, uint32_t y, bool overlay,
                                const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!rgba || width == 0 || height == 0) return;
  CurrentScope current(*_egl);
  if (!current.ok()) return;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (width > uint32_t(maxSize) || height > uint32_t(maxSize)) return;
  // A texture may come before the heights; the record then waits for them.
  TerrainTile& tile = _tiles[Key{level, x, y}];
  GLuint& slot = overlay ? tile.overlayTexture : tile.baseTexture;
  deleteTexture(slot);
  slot = makeTexture(rgba, width, height);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Drops heights, mesh and both textures together; an unknown key does nothing.
void TerrainEngine::removeTile(uint32_t level, uint32_t x, uint32_t y) {
  const auto it = _tiles.find(Key{level, x, y});
  if (it == _tiles.end()) return;
  CurrentScope current(*_egl);
  if (current.ok()) releaseTile(it->second);
  _tiles.erase(it);
}

void TerrainEngine::clearTiles() {
  CurrentScope current(*_egl);
  if (current.ok())
    for (auto& [key, tile] : _tiles) releaseTile(tile);
  _tiles.clear();
}

// A conservative test on the tile's bounding box: it may keep a tile that is not seen, but false
// means the box lies wholly outside one clip plane. The corners are taken relative to the eye
// because viewProj contains no translation.
bool TerrainEngine::visible(const TerrainTile& tile, const Mat4& viewProj, const Vec3& eye) const {
  const double z0 = double(tile.minH) * _exaggeration, z1 = double(tile.maxH) * _exaggeration;
  const double xs[2] = {tile.originX - eye[0],
                        tile.originX + double(tile.cellX) * (tile.width - 1) - eye[0]};
  const double ys[2] = {tile.originY - eye[1],
                        tile.originY + double(tile.cellY) * (tile.height - 1) - eye[1]};
  const double zs[2] = {std::min(z0, z1) - eye[2], std::max(z0, z1) - eye[2]};
  // Outside when every corner lies beyond the same clip plane.
  int outside[6] = {0, 0, 0, 0, 0, 0};
  for (double px : xs)
    for (double py : ys)
      for (double pz : zs) {
        const auto c = project(viewProj, {px, py, pz});
        // Comparing with w instead of dividing by it keeps the test valid for corners behind the
        // eye, where w is negative.
        outside[0] += c[0] < -c[3];
        outside[1] += c[0] > c[3];
        outside[2] += c[1] < -c[3];
        outside[3] += c[1] > c[3];
        outside[4] += c[2] < -c[3];
        outside[5] += c[2] > c[3];
      }
  for (int o : outside)
    if (o == 8) return false;
  return true;
}

// Draws the tiles with the current camera and fills _pixels with RGBA rows from the top. Returns
// 0, or -1 without a usable target or context, or when GL reports an error.
int TerrainEngine::render() {
  if (!_targetOk) return -1;
  CurrentScope current(*_egl);
  if (!current.ok()) return -1;

  const TerrainCameraModel& cam = _camera;
  const Vec3 eye = cam.eye();
  const Vec3 f = cam.forward(), r = cam.right(), u = cam.up();
  // Depth range: from the clearance above the highest fed ground (when the eye is above it) to
  // the farthest tile corner.
  double farthest = 0, topZ = std::numeric_limits<double>::lowest();
  for (const auto& [key, tile] : _tiles) {
    if (!tile.hasMesh) continue;
    const double z0 = double(tile.minH) * _exaggeration, z1 = double(tile.maxH) * _exaggeration;
    topZ = std::max({topZ, z0, z1});
    for (double px : {tile.originX, tile.originX + double(tile.cellX) * (tile.width - 1)})
      for (double py : {tile.originY, tile.originY + double(tile.cellY) * (tile.height - 1)})
        for (double pz : {z0, z1}) {
          const Vec3 d = sub({px, py, pz}, eye);
          farthest = std::max(farthest, std::sqrt(dot(d, d)));
        }
  }
  const double distance = std::max(cam.distance, 1e-3);
  double nearPlane = distance * 0.002;
  const double clearance = eye[2] - topZ;
  // Moving the near plane out gives the depth buffer more precision. With distance 1000 and the
  // eye 500 above the highest ground it goes from 2 to 450; an eye below that height keeps 2.
  if (clearance > 0) nearPlane = std::max(nearPlane, std::min(clearance * 0.9, distance));
  nearPlane = std::max(nearPlane, 0.05);
  // The margin keeps the farthest corner inside. At least twice the near distance also holds when
  // nothing is fed, so the divisions by near minus far below cannot be by zero.
  const double farPlane = std::max(farthest * 1.02 + 1, nearPlane * 2);

  // Eye-relative world to clip space; the rows are flipped so that the first framebuffer row
  // is the top of the image and a plain read-back starts at the top.
  const double fy = 1.0 / kTanHalfFov, fx = fy * double(_height) / double(_width);
  const double a = (farPlane + nearPlane) / (nearPlane - farPlane);
  const double b = 2 * farPlane * nearPlane / (nearPlane - farPlane);
  // Maps the near plane to depth -1 and the far plane to 1. With near 1 and far 3, a is -2 and b
  // is -3: a point 1 ahead gets z = 2 - 3 = -1 with w = 1, and a point 3 ahead gets z = 6 - 3 = 3
  // with w = 3.
  const Mat4 viewProj = {fx * r[0],  fx * r[1],  fx * r[2],  0,   //
                         -fy * u[0], -fy * u[1], -fy * u[2], 0,   //
                         -a * f[0],  -a * f[1],  -a * f[2],  b,   // view z = -dot(p, forward)
                         f[0],       f[1],       f[2],       0};  // w = dot(p, forward)
  // GL takes matrices column by column, whereas Mat4 is stored by rows.
  float columnMajor[16];
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      columnMajor[col * 4 + row] = float(viewProj[size_t(row * 4 + col)]);

  glBindFramebuffer(GL_FRAMEBUFFER, _fbo);
  glViewport(0, 0, GLsizei(_width), GLsizei(_height));
  // Pixels that no tile covers stay fully transparent.
  glClearColor(0, 0, 0, 0);
  glClearDepthf(1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glDisable(GL_BLEND);
  // The flipped rows reverse the winding of the triangles, and the ground may be seen from below,
  // so both faces are drawn.
  glDisable(GL_CULL_FACE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  glUseProgram(_program);
  glUniformMatrix4fv(_u.viewProj, 1, GL_FALSE, columnMajor);
  glUniform1f(_u.exaggeration, _exaggeration);
  const float span = _rangeMax - _rangeMin;
  // The shader gets the minimum and the reciprocal of the span: for 0 to 2000, a height of 500
  // lands at 0.25. An empty range sends 0 instead of dividing by zero, which paints everything in
  // the ramp's first colour.
  glUniform2f(_u.range, _rangeMin, std::abs(span) > 1e-12f ? 1.0f / span : 0.0f);
  glUniform3f(_u.light, _light[0], _light[1], _light[2]);
  // Aims at the middle of the ramp's row: ramp 2 samples at 2.5 / 4 = 0.625.
  glUniform1f(_u.rampRow, (float(_ramp) + 0.5f) / 4.0f);
  glUniform1i(_u.ramp, 0);
  glUniform1i(_u.base, 1);
  glUniform1i(_u.overlay, 2);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, _rampTexture);
  for (const auto& [key, tile] : _tiles) {
    if (!tile.hasMesh || !visible(tile, viewProj, eye)) continue;
    // A coarser tile that still covers a hole sits a little behind its finer replacements.
    const float level = float(std::get<0>(key));
    // Positive offsets push depth away from the eye. Level 0 is not moved; level 2 gets factor 2
    // and 8 units, so it loses the GL_LESS test against finer ground at the same place.
    glPolygonOffset(level, level * 4);
    // The difference is taken in doubles before narrowing. A float near 5,000,000 has steps of
    // 0.5, so absolute coordinates would make the ground jitter. Heights are added in the shader,
    // which leaves only the eye's own height here.
    glUniform3f(_u.offset, float(tile.originX - eye[0]), float(tile.originY - eye[1]),
                float(-eye[2]));
    glUniform2f(_u.cell, tile.cellX, tile.cellY);
    glUniform1i(_u.gridWidth, GLint(tile.width));
    // Stretches the image over the whole grid, from first vertex to last; the divisors are at
    // least 1 because feedTile() refuses grids under 2 x 2.
    glUniform2f(_u.uvScale, 1.0f / float(tile.width - 1), 1.0f / float(tile.height - 1));
    glUniform1i(_u.textured, tile.baseTexture || tile.overlayTexture ? 1 : 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, tile.baseTexture ? tile.baseTexture : _emptyTexture);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, tile.overlayTexture ? tile.overlayTexture : _emptyTexture);
    glBindVertexArray(tile.vao);
    glDrawElements(GL_TRIANGLE_STRIP, tile.indexCount, tile.indexType, nullptr);
  }
  glBindVertexArray(0);
  glActiveTexture(GL_TEXTURE0);
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  glDisable(GL_DEPTH_TEST);

  _pixels.resize(size_t(_width) * _height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, GLsizei(_width), GLsizei(_height), GL_RGBA, GL_UNSIGNED_BYTE, _pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL keeps an error until it is read, so one raised by an earlier call in this context also
  // shows up as -1 here.
  return glGetError() == GL_NO_ERROR ? 0 : -1;
}

// Casts a ray through the pixel and returns the nearest drawn ground under it, or nothing. It
// needs neither the context nor a rendered image, only the size, the camera and the heights.
std::optional<TerrainHit> TerrainEngine::pick(float px, float py) const {
  if (_width == 0 || _height == 0 || !std::isfinite(px) || !std::isfinite(py)) return std::nullopt;
  const Vec3 eye = _camera.eye();
  const Vec3 dir = _camera.ray(px, py, _width, _height);
  double bestT = std::numeric_limits<double>::infinity();
  TerrainHit best;
  const double exag = _exaggeration;
  for (const auto& [key, tile] : _tiles) {
    if (!tile.hasMesh) continue;
    // Eye-relative box of the tile, clipped against the ray (slabs).
    const double x1 = double(tile.cellX) * (tile.width - 1),
                 y1 = double(tile.cellY) * (tile.height - 1);
    // Only shifts the origin, so that the tile's first vertex lies at 0, 0. The direction is
    // unchanged, and ray parameters stay comparable between tiles.
    const Vec3 o = {eye[0] - tile.originX, eye[1] - tile.originY, eye[2]};
    const double za = tile.minH * exag, zb = tile.maxH * exag;
    // The slight padding gives a perfectly flat tile a box with some thickness, so rounding cannot
    // make the ray miss it.
    const double lo[3] = {0, 0, std::min(za, zb) - 1e-6}, hi[3] = {x1, y1, std::max(za, zb) + 1e-6};
    // Starting at the best hit so far skips tiles that lie wholly behind it.
    double t0 = 0, t1 = bestT;
    bool miss = false;
    for (size_t k = 0; k < 3 && !miss; ++k) {
      // A ray parallel to this pair of sides never crosses them, so it either stays between them
      // throughout or misses the box.
      if (std::abs(dir[k]) < 1e-15) {
        if (o[k] < lo[k] || o[k] > hi[k]) miss = true;
        continue;
      }
      double ta = (lo[k] - o[k]) / dir[k], tb = (hi[k] - o[k]) / dir[k];
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
      if (t0 > t1) miss = true;
    }
    if (miss) continue;

    // Walk the cells under the ray from where it enters the box (grid units).
    const double gx0 = o[0] / tile.cellX, gy0 = o[1] / tile.cellY;
    const double gdx = dir[0] / tile.cellX, gdy = dir[1] / tile.cellY;
    // Cells are numbered by their lower corner, so the last one is at width - 2. The clamps below
    // pull back an entry point on the far edge, where floor gives width - 1.
    const int64_t maxI = int64_t(tile.width) - 2, maxJ = int64_t(tile.height) - 2;
    int64_t ci = std::clamp<int64_t>(int64_t(std::floor(gx0 + gdx * t0)), 0, maxI);
    int64_t cj = std::clamp<int64_t>(int64_t(std::floor(gy0 + gdy * t0)), 0, maxJ);
    const int64_t si = gdx > 0 ? 1 : -1, sj = gdy > 0 ? 1 : -1;
    const double inf = std::numeric_limits<double>::infinity();
    // Ray parameter at which the next column boundary is crossed. From gx0 = 2.25 in cell 2 with
    // gdx = 0.5, it is (3 - 2.25) / 0.5 = 1.5, and each further column adds dtx = 2. With gdx =
    // -0.5 the boundary is the cell's own lower side, at 0.5.
    double tMaxX = gdx != 0 ? (double(ci + (si > 0 ? 1 : 0)) - gx0) / gdx : inf;
    double tMaxY = gdy != 0 ? (double(cj + (sj > 0 ? 1 : 0)) - gy0) / gdy : inf;
    const double dtx = gdx != 0 ? std::abs(1.0 / gdx) : inf,
                 dty = gdy != 0 ? std::abs(1.0 / gdy) : inf;
    const auto vertex = [&](int64_t i, int64_t j) {
      const float hgt = tile.heights[size_t(j) * tile.width + size_t(i)];
      return Vec3{double(i) * tile.cellX, double(j) * tile.cellY, double(hgt) * exag};
    };
    const auto height = [&](int64_t i, int64_t j) {
      return tile.heights[size_t(j) * tile.width + size_t(i)];
    };
    for (int guard = 0; guard < 1 << 20; ++guard) {
      const float h00 = height(ci, cj), h10 = height(ci + 1, cj), h11 = height(ci + 1, cj + 1),
                  h01 = height(ci, cj + 1);
      // The same condition that decides in feedTile() whether a cell is drawn, so a gap in the
      // picture cannot be picked.
      if (!std::isnan(h00) && !std::isnan(h10) && !std::isnan(h11) && !std::isnan(h01)) {
        const Vec3 p00 = vertex(ci, cj), p10 = vertex(ci + 1, cj), p11 = vertex(ci + 1, cj + 1),
                   p01 = vertex(ci, cj + 1);
        double t, u, v;
        bool found = false;
        if (hitTriangle(o, dir, p00, p10, p01, t, u, v) && t < bestT) {
          bestT = t;
          // Interpolates the stored heights, so the elevation reported is free of the exaggeration
          // used for the intersection.
          best.elevation = float((1 - u - v) * h00 + u * h10 + v * h01);
          found = true;
        }
        if (hitTriangle(o, dir, p10, p11, p01, t, u, v) && t < bestT) {
          bestT = t;
          best.elevation = float((1 - u - v) * h10 + u * h11 + v * h01);
          found = true;
        }
        if (found) {
          best.x = eye[0] + dir[0] * bestT;
          best.y = eye[1] + dir[1] * bestT;
          break;  // cells are visited nearest first
        }
      }
      double tNext;
      // Steps into whichever neighbour the ray enters first; tNext is where it does so.
      if (tMaxX < tMaxY) {
        ci += si;
        tNext = tMaxX;
        tMaxX += dtx;
      } else {
        cj += sj;
        tNext = tMaxY;
        tMaxY += dty;
      }
      // Ends the walk when the ray leaves the grid, leaves the box or passes an earlier tile's
      // hit. A vertical ray has both crossings at infinity and stops after its single cell.
      if (ci < 0 || ci > maxI || cj < 0 || cj > maxJ || tNext > t1 || tNext >= inf) break;
    }
  }
  // bestT is still infinite when no triangle was hit in any tile.
  if (!std::isfinite(bestT)) return std::nullopt;
  return best;
}

}  // namespace mivor
