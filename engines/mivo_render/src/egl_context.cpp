/*
 * Finds an EGL display that can give an OpenGL ES 3 context, and switches threads into and out of
 * that context. Creation walks the cached display list in order and keeps the first context that
 * becomes current and reports version 3; a candidate that fails is released by its own destructor.
 * GL work on a context needs a live scope object around it, whose end puts back the context the
 * thread had before.
 */
#include "egl_context.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace mivor {

namespace {

// A name counts only as a whole word of the space-separated list: "EGL_EXT_platform" is not found
// in "EGL_EXT_platform_device". A null list, which EGL gives when client extensions are
// unsupported, contains nothing.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[n] == '\0' || p[n] == ' ';
    if (startOk && endOk) return true;
  }
  return false;
}

bool initialise(EGLDisplay display) {
  if (display == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  return eglInitialize(display, &major, &minor) == EGL_TRUE;
}

// Candidate displays, best first: Mesa's surfaceless platform (no window system at all), then
// each EGL device, then the default display. Displays are initialised once per process and never
// terminated: a host toolkit may share the default display.
std::vector<EGLDisplay> candidateDisplays() {
  static std::once_flag once;
  static std::vector<EGLDisplay> displays;
  std::call_once(once, [] {
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // eglGetProcAddress may return an address even for an unsupported function, so the extension
    // list is tested as well.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay && hasExtension(client, "EGL_MESA_platform_surfaceless")) {
      EGLDisplay d =
          getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (initialise(d)) displays.push_back(d);
    }
    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (getPlatformDisplay && queryDevices && hasExtension(client, "EGL_EXT_platform_device")) {
      EGLDeviceEXT devices[8];
      EGLint count = 0;
      if (queryDevices(8, devices, &count)) {
        for (EGLint i = 0; i < count; ++i) {
          EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
          if (initialise(d)) displays.push_back(d);
        }
      }
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (initialise(d)) displays.push_back(d);
  });
  return displays;
}

}  // namespace

// Searches for substrings in lower case, because drivers surround the name with details such as
// versions.
bool isSoftwareRenderer(const std::string& renderer) {
  std::string lower = renderer;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  for (const char* name : {"llvmpipe", "softpipe", "swiftshader", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

std::unique_ptr<EglContext> EglContext::create() {
  const EGLenum previousApi = eglQueryAPI();
  std::unique_ptr<EglContext> result;
  for (EGLDisplay display : candidateDisplays()) {
    // The API binding belongs to the thread, not to a display, so a refusal here would repeat for
    // the other candidates.
    if (eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) break;
    const char* ext = eglQueryString(display, EGL_EXTENSIONS);
    const bool surfaceless = hasExtension(ext, "EGL_KHR_surfaceless_context");
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1) continue;
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) continue;
    EGLSurface surface = EGL_NO_SURFACE;
    // Without the surfaceless extension a context needs a surface to become current, so a 1 x 1
    // pbuffer stands in.
    if (!surfaceless) {
      const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
      if (surface == EGL_NO_SURFACE) {
        eglDestroyContext(display, context);
        continue;
      }
    }
    // From here the candidate owns the context and surface, so a later continue frees both through
    // its destructor.
    auto candidate = std::unique_ptr<EglContext>(new EglContext());
    candidate->_display = display;
    candidate->_context = context;
    candidate->_surface = surface;
    {
      // The inner block ends this scope before the candidate is moved or destroyed, so the
      // caller's context is back by then.
      CurrentScope current(*candidate);
      if (!current.ok()) continue;  // the destructor releases context and surface
      const GLubyte* renderer = glGetString(GL_RENDERER);
      const GLubyte* version = glGetString(GL_VERSION);
      // An ES 2 context handed out for a version 3 request is of no use to the engine.
      if (!version || std::strncmp(reinterpret_cast<const char*>(version), "OpenGL ES 3", 11) != 0)
        continue;
      candidate->_renderer = renderer ? reinterpret_cast<const char*>(renderer) : "";
    }
    result = std::move(candidate);
    break;
  }
  eglBindAPI(previousApi);
  return result;
}

EglContext::~EglContext() {
  if (_display == EGL_NO_DISPLAY) return;
  // EGL puts off destroying a context that is still current, so it is unbound first. It can still
  // be current when the thread had no other context to go back to.
  if (eglGetCurrentContext() == _context)
    eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (_context != EGL_NO_CONTEXT) eglDestroyContext(_display, _context);
  if (_surface != EGL_NO_SURFACE) eglDestroySurface(_display, _surface);
}

CurrentScope::CurrentScope(const EglContext& context) {
  _prevContext = eglGetCurrentContext();
  // A nested scope changes nothing and leaves _restore false, so its end does not take the context
  // away from the outer scope.
  if (_prevContext == context.context()) {
    _ok = true;
    return;
  }
  _prevApi = eglQueryAPI();
  _prevDisplay = eglGetCurrentDisplay();
  _prevDraw = eglGetCurrentSurface(EGL_DRAW);
  _prevRead = eglGetCurrentSurface(EGL_READ);
  // With no earlier context there is nothing to put back: this one stays current, and the thread's
  // next scope for it takes the short way out above.
  _restore = _prevContext != EGL_NO_CONTEXT;
  eglBindAPI(EGL_OPENGL_ES_API);
  _ok = eglMakeCurrent(context.display(), context.surface(), context.surface(),
                       context.context()) == EGL_TRUE;
}

CurrentScope::~CurrentScope() {
  if (!_restore) return;
  eglBindAPI(_prevApi);
  eglMakeCurrent(_prevDisplay, _prevDraw, _prevRead, _prevContext);
}

}  // namespace mivor
