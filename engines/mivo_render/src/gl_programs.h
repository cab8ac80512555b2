#pragma once
// The engine's shader programs: fills (stencil, then cover), lines as screen-space quads with
// width and dashes, discs and atlas symbols. Each maps unit-sphere Mercator to the output pixels
// of the view and rows from the top of the image to the first rows of the framebuffer, so that a
// plain read-back yields rows from the top.
#include <GLES3/gl3.h>

namespace mivor {

// Uniform locations shared by every program.
struct ViewUniforms {
  GLint offsetPx = -1;  // (origin - centre) * scale, with y growing north
  GLint scale = -1;
  GLint rotation = -1;  // cos r, sin r
  GLint viewport = -1;  // W, H
  GLint depth = -1;     // z of this pass in clip space
  GLint color = -1;     // premultiplied RGBA
};

struct FillProgram {
  GLuint id = 0;
  ViewUniforms view;
};

struct LineProgram {
  GLuint id = 0;
  ViewUniforms view;
  GLint halfWidth = -1;
  GLint dash = -1;  // on, off in output pixels
};

struct PointProgram {
  GLuint id = 0;
  ViewUniforms view;
  GLint sizePx = -1;
  GLint anchor = -1;
  GLint uvRect = -1;  // u0, v0, u1, v1
  GLint atlas = -1;   // symbol program only
};

struct Programs {
  FillProgram fill;
  LineProgram line;
  PointProgram disc;
  PointProgram symbol;
  bool build();  // false when a program fails to compile or link
  void release();
};

// Vertex attribute locations.
constexpr GLuint kAttrPos = 0;   // fills: vertex; lines: start (x, y, distance); points: centre
constexpr GLuint kAttrNext = 1;  // lines: end (x, y)

}  // namespace mivor
