#pragma once
// An offscreen OpenGL ES 3 context on EGL: surfaceless where the display allows it, else bound to
// a 1 x 1 pbuffer (the engine draws into its own framebuffers either way).
#include <EGL/egl.h>

#include <memory>
#include <string>

namespace mivor {

class EglContext {
public:
  // Null when no EGL display or OpenGL ES 3 context can be had.
  static std::unique_ptr<EglContext> create();
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  EGLDisplay display() const { return _display; }
  EGLContext context() const { return _context; }
  EGLSurface surface() const { return _surface; }

  // The GL_RENDERER text, read once at creation.
  const std::string& renderer() const { return _renderer; }

private:
  EglContext() = default;
  EGLDisplay _display = EGL_NO_DISPLAY;
  EGLContext _context = EGL_NO_CONTEXT;
  EGLSurface _surface = EGL_NO_SURFACE;
  std::string _renderer;
};

// Makes a context current on this thread for a scope and puts back whatever EGL context the
// thread had before (a host toolkit may keep its own current).
class CurrentScope {
public:
  explicit CurrentScope(const EglContext& context);
  ~CurrentScope();
  CurrentScope(const CurrentScope&) = delete;
  CurrentScope& operator=(const CurrentScope&) = delete;
  bool ok() const { return _ok; }

private:
  bool _ok = false;
  bool _restore = false;
  EGLDisplay _prevDisplay = EGL_NO_DISPLAY;
  EGLContext _prevContext = EGL_NO_CONTEXT;
  EGLSurface _prevDraw = EGL_NO_SURFACE;
  EGLSurface _prevRead = EGL_NO_SURFACE;
  EGLenum _prevApi = EGL_OPENGL_ES_API;
};

// True when a GL_RENDERER text names a software rasteriser.
bool isSoftwareRenderer(const std::string& renderer);

}  // namespace mivor
