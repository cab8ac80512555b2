/*
 * Holds the GLSL sources of four shader programs and compiles, links and queries them. The vertex
 * bodies have no version line or view functions of their own, so link() joins a shared header and
 * kViewFunctions in front of them, whereas the fragment sources are complete. build() either
 * leaves four usable programs with their uniform locations or drops whatever was made and returns
 * false. Both build() and release() issue GL calls and therefore need the context to be current.
 */
#include "gl_programs.h"

#include <initializer_list>

namespace mivor {

namespace {

// Mercator y grows north but rows grow downwards, hence the negated m.y before the rotation. With
// an 800 x 600 viewport, no rotation and m = (10, 20), toPixel gives (410, 280), which is 20 rows
// above the centre. toClip then maps pixel (0, 0) to clip (-1, -1), the first framebuffer row,
// without the usual y flip.
const char* const kViewFunctions = R"(
uniform vec2 u_offsetPx;
uniform float u_scale;
uniform vec2 u_rotation;
uniform vec2 u_viewport;
uniform float u_depth;
// Output pixel (column, row from the top) of a vertex relative to the batch origin.
vec2 toPixel(vec2 p) {
  vec2 m = p * u_scale + u_offsetPx;
  float c = m.x;
  float d = -m.y;
  return vec2(0.5 * u_viewport.x + c * u_rotation.x - d * u_rotation.y,
              0.5 * u_viewport.y + c * u_rotation.y + d * u_rotation.x);
}
// Row 0 of the image is the first row of the framebuffer.
vec4 toClip(vec2 px) {
  return vec4(px / u_viewport * 2.0 - 1.0, u_depth, 1.0);
}
)";

// Not a complete shader: toPixel and toClip come from kViewFunctions, which link() puts in front.
const char* const kFillVertex = R"(
layout(location = 0) in vec2 a_pos;
void main() { gl_Position = toClip(toPixel(a_pos)); }
)";

const char* const kPlainFragment = R"(#version 300 es
precision highp float;
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

// One instance per segment: a quad around it, extended by half the width at both ends so that
// consecutive segments leave no notch. A start vertex with a negative distance ends its part.
const char* const kLineVertex = R"(
layout(location = 0) in vec3 a_start;
layout(location = 1) in vec2 a_end;
uniform float u_halfWidth;
out float v_along;
void main() {
  vec2 s0 = toPixel(a_start.xy);
  vec2 s1 = toPixel(a_end);
  vec2 dir = s1 - s0;
  float len = length(dir);
  if (a_start.z < 0.0 || !(len > 1e-4)) {
    gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
    v_along = 0.0;
    return;
  }
  dir /= len;
  vec2 normal = vec2(-dir.y, dir.x);
  bool atEnd = (gl_VertexID & 1) == 1;
  float side = (gl_VertexID & 2) == 2 ? 1.0 : -1.0;
  vec2 p = atEnd ? s1 + dir * u_halfWidth : s0 - dir * u_halfWidth;
  p += normal * side * u_halfWidth;
  v_along = a_start.z * u_scale + (atEnd ? len + u_halfWidth : -u_halfWidth);
  gl_Position = toClip(p);
}
)";

// With a dash of 6 on and 4 off, v_along 7 is discarded and 15 (remainder 5) is drawn. GLSL mod
// follows the sign of the divisor, so -1 in the start extension becomes 9 and falls in the gap. A
// zero in either part of u_dash draws a solid line.
const char* const kLineFragment = R"(#version 300 es
precision highp float;
uniform vec4 u_color;
uniform vec2 u_dash;
in float v_along;
out vec4 o_color;
void main() {
  if (u_dash.x > 0.0 && u_dash.y > 0.0 && mod(v_along, u_dash.x + u_dash.y) >= u_dash.x) discard;
  o_color = u_color;
}
)";

// One instance per point: a square of u_sizePx whose point (anchor) lies on the point.
const char* const kPointVertex = R"(
layout(location = 0) in vec2 a_pos;
uniform float u_sizePx;
uniform vec2 u_anchor;
out vec2 v_uv;
void main() {
  vec2 uv = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  v_uv = uv;
  gl_Position = toClip(toPixel(a_pos) + (uv - u_anchor) * u_sizePx);
}
)";

// v_uv runs from 0 to 1 over the square, so q runs from -1 to 1 and the test keeps the inscribed
// circle; a corner has dot 2 and is dropped.
const char* const kDiscFragment = R"(#version 300 es
precision highp float;
uniform vec4 u_color;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec2 q = v_uv * 2.0 - 1.0;
  if (dot(q, q) > 1.0) discard;
  o_color = u_color;
}
)";

// The atlas is straight RGBA; the output is premultiplied like every other pass.
const char* const kSymbolFragment = R"(#version 300 es
precision highp float;
uniform vec4 u_color;
uniform vec4 u_uvRect;
uniform sampler2D u_atlas;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec4 t = texture(u_atlas, mix(u_uvRect.xy, u_uvRect.zw, v_uv));
  float a = t.a * u_color.a;
  if (a <= 0.0) discard;
  o_color = vec4(t.rgb * (u_color.rgb / max(u_color.a, 1e-6)) * a, a);
}
)";

// GL joins the parts in order, and null lengths mean that each is NUL-terminated. The part with
// the #version line has to come first. Returns 0 on failure, with the shader object already
// deleted.
GLuint compile(GLenum type, const char* const* parts, GLsizei count) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, count, parts, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns 0 when a stage fails to compile or the program fails to link; nothing is left allocated
// in either case.
GLuint link(const char* vertexBody, const char* fragment) {
  const char* header = "#version 300 es\nprecision highp float;\n";
  const char* vertexParts[] = {header, kViewFunctions, vertexBody};
  GLuint vs = compile(GL_VERTEX_SHADER, vertexParts, 3);
  GLuint fs = compile(GL_FRAGMENT_SHADER, &fragment, 1);
  GLuint program = 0;
  if (vs && fs) {
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      glDeleteProgram(program);
      program = 0;
    }
  }
  // A shader attached to a program is only marked for deletion here and goes away with the
  // program. This also frees the one stage that compiled when the other did not.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  return program;
}

ViewUniforms viewUniforms(GLuint p) {
  ViewUniforms u;
  u.offsetPx = glGetUniformLocation(p, "u_offsetPx");
  u.scale = glGetUniformLocation(p, "u_scale");
  u.rotation = glGetUniformLocation(p, "u_rotation");
  u.viewport = glGetUniformLocation(p, "u_viewport");
  u.depth = glGetUniformLocation(p, "u_depth");
  u.color = glGetUniformLocation(p, "u_color");
  return u;
}

// Serves both point programs. The disc shader has no u_uvRect or u_atlas, so those locations come
// back as -1, which glUniform calls silently ignore.
void pointUniforms(PointProgram& p) {
  p.view = viewUniforms(p.id);
  p.sizePx = glGetUniformLocation(p.id, "u_sizePx");
  p.anchor = glGetUniformLocation(p.id, "u_anchor");
  p.uvRect = glGetUniformLocation(p.id, "u_uvRect");
  p.atlas = glGetUniformLocation(p.id, "u_atlas");
}

}  // namespace

// The ids are overwritten without deleting earlier programs, so release() has to come before a
// second build().
bool Programs::build() {
  fill.id = link(kFillVertex, kPlainFragment);
  line.id = link(kLineVertex, kLineFragment);
  disc.id = link(kPointVertex, kDiscFragment);
  symbol.id = link(kPointVertex, kSymbolFragment);
  if (!fill.id || !line.id || !disc.id || !symbol.id) {
    release();
    return false;
  }
  fill.view = viewUniforms(fill.id);
  line.view = viewUniforms(line.id);
  line.halfWidth = glGetUniformLocation(line.id, "u_halfWidth");
  line.dash = glGetUniformLocation(line.id, "u_dash");
  pointUniforms(disc);
  pointUniforms(symbol);
  return true;
}

// Zeroing the ids makes a repeated call harmless, also after a build() that failed halfway.
// Uniform locations keep their old values and mean nothing until the next build().
void Programs::release() {
  for (GLuint* id : {&fill.id, &line.id, &disc.id, &symbol.id}) {
    if (*id) glDeleteProgram(*id);
    *id = 0;
  }
}

}  // namespace mivor
