/*
 * Keeps fed geometry as batches, in one whole-engine list and in layers, and draws them into an
 * offscreen target that is read back to memory. A batch is prepared on the calling thread or on
 * the worker, marked ready, uploaded by the next render and then drawn from its GL buffers. Within
 * a frame a growing pass counter gives successive draws nearer depths, so list order decides what
 * lies on top. Methods that touch GL objects first open a scope on the engine's context, while the
 * upload, draw and release helpers rely on their caller having done so.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace mivor {

namespace {

// Depth slots between two depth clears. On a 24-bit depth buffer each slot is 2^24 / 2^20 = 16
// units wide, so neighbouring passes stay distinct.
constexpr int kDepthSteps = 1 << 20;
// Frames up to this many pixels are drawn with 4x multisampling; larger ones without, so that a
// big target does not cost four times its memory.
constexpr uint64_t kMultisampleMaxPixels = 4096ull * 1024ull;
// Feeds of at least this many vertices are prepared on the worker.
constexpr size_t kWorkerThreshold = 1 << 16;

void deleteBuffer(GLuint& id) {
  if (id) glDeleteBuffers(1, &id);
  id = 0;
}

void deleteVertexArray(GLuint& id) {
  if (id) glDeleteVertexArrays(1, &id);
  id = 0;
}

// Leaves the new buffer bound to the target: the glVertexAttribPointer calls in upload take their
// source from that binding.
template <typename T>
GLuint makeBuffer(GLenum target, const std::vector<T>& data) {
  GLuint id = 0;
  glGenBuffers(1, &id);
  glBindBuffer(target, id);
  glBufferData(target, GLsizeiptr(data.size() * sizeof(T)), data.data(), GL_STATIC_DRAW);
  return id;
}

}  // namespace

std::unique_ptr<Engine> Engine::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return nullptr;
  auto egl = EglContext::create();
  if (!egl) return nullptr;
  std::unique_ptr<Engine> engine(new Engine());
  engine->_egl = std::move(egl);
  CurrentScope current(*engine->_egl);
  // The order matters: programs and target need the context to be current. On failure the scope
  // ends first, then the engine's destructor frees whatever was built.
  if (!current.ok() || !engine->_programs.build() || !engine->makeTarget(width, height))
    return nullptr;
  return engine;
}

Engine::~Engine() {
  if (!_egl) return;
  // Batches posted to the worker may still be waiting there, so they are marked before any GL
  // work, even if the context can no longer be made current.
  for (auto& b : _whole) b->dropped = true;
  for (auto& [id, l] : _layers)
    for (auto& b : l.batches) b->dropped = true;
  CurrentScope current(*_egl);
  if (!current.ok()) return;  // the context goes with its objects
  for (auto& b : _whole) release(*b);
  for (auto& [id, l] : _layers)
    for (auto& b : l.batches) release(*b);
  if (_atlas) glDeleteTextures(1, &_atlas);
  _programs.release();
  releaseTarget();
}

// Replaces the target and needs the context to be current. The old target is released first, so
// after a failure there is none, _targetOk is false and render returns 1. The new size is stored
// either way.
bool Engine::makeTarget(uint32_t width, uint32_t height) {
  releaseTarget();
  _width = width;
  _height = height;
  _pixels.clear();
  GLint maxSize = 0, maxViewport[2] = {0, 0}, maxSamples = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const uint32_t limit = uint32_t(std::min({maxSize, maxViewport[0], maxViewport[1]}));
  if (width == 0 || height == 0 || width > limit || height > limit) return false;

  const auto makeRenderbuffer = [&](GLenum format, GLsizei samples) {
    GLuint id = 0;
    glGenRenderbuffers(1, &id);
    glBindRenderbuffer(GL_RENDERBUFFER, id);
    if (samples > 0)
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, GLsizei(width),
                                       GLsizei(height));
    else
      glRenderbufferStorage(GL_RENDERBUFFER, format, GLsizei(width), GLsizei(height));
    return id;
  };
  const auto makeFbo = [](GLuint color, GLuint depthStencil) {
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    if (depthStencil)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depthStencil);
    return id;
  };

  // For example, 2560 x 1440 is 3,686,400 pixels and gets up to 4 samples; 3840 x 2160 is
  // 8,294,400, above the limit of 4,194,304, and gets none. The product is taken in 64 bits so
  // that it cannot wrap.
  _samples = uint64_t(width) * height <= kMultisampleMaxPixels ? std::min<GLint>(4, maxSamples) : 0;
  if (_samples > 0) {
    _msColor = makeRenderbuffer(GL_RGBA8, _samples);
    _msDepthStencil = makeRenderbuffer(GL_DEPTH24_STENCIL8, _samples);
    _msFbo = makeFbo(_msColor, _msDepthStencil);
    // A driver may refuse the multisampled target; drawing then goes straight to the plain one,
    // which gets its own depth and stencil because _samples is now 0.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      releaseTarget();
      _samples = 0;
    }
  }
  _color = makeRenderbuffer(GL_RGBA8, 0);
  // With multisampling the plain framebuffer only receives the resolved colours, so it needs no
  // depth or stencil.
  if (_samples == 0) _depthStencil = makeRenderbuffer(GL_DEPTH24_STENCIL8, 0);
  _fbo = makeFbo(_color, _depthStencil);
  _targetOk = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  if (!_targetOk) releaseTarget();
  return _targetOk;
}

void Engine::releaseTarget() {
  for (GLuint* fbo : {&_msFbo, &_fbo}) {
    if (*fbo) glDeleteFramebuffers(1, fbo);
    *fbo = 0;
  }
  for (GLuint* rb : {&_msColor, &_msDepthStencil, &_color, &_depthStencil}) {
    if (*rb) glDeleteRenderbuffers(1, rb);
    *rb = 0;
  }
  _targetOk = false;
}

void Engine::resize(uint32_t width, uint32_t height) {
  _pixels.clear();
  CurrentScope current(*_egl);
  if (!current.ok()) {
    // The old target no longer fits the requested size, so render is made to fail rather than
    // return a frame of the old size.
    _targetOk = false;
    return;
  }
  makeTarget(width, height);
}

void Engine::setView(double cx, double cy, float scale, float rotation) {
  _cx = cx;
  _cy = cy;
  _scale = scale;
  _rotation = rotation;
}

void Engine::setPixelRatio(float ratio) {
  if (std::isfinite(ratio) && ratio > 0) _pixelRatio = ratio;
}

bool Engine::isSoftware() const {
  const char* allow = std::getenv("MIVOR_ALLOW_SOFTWARE");
  if (allow && std::strcmp(allow, "1") == 0) return false;
  return isSoftwareRenderer(_egl->renderer());
}

// Counts by upload, not by readiness: a prepared batch, even a small one, stays pending until a
// render uploads it. Polling without rendering therefore does not bring the count to 0.
int Engine::feedPending() const {
  int pending = 0;
  for (const auto& b : _whole) pending += b->uploaded ? 0 : 1;
  for (const auto& [id, l] : _layers)
    for (const auto& b : l.batches) pending += b->uploaded ? 0 : 1;
  return pending;
}

// Finds or creates the layer. The creation number gives the drawing order for as long as no
// explicit order is set.
Engine::Layer& Engine::layer(uint64_t id) {
  auto it = _layers.find(id);
  if (it == _layers.end()) {
    it = _layers.emplace(id, Layer()).first;
    it->second.created = _layersCreated++;
  }
  return it->second;
}

void Engine::add(bool toLayer, uint64_t layerId, std::shared_ptr<Batch> batch) {
  if (batch->workSize() >= kWorkerThreshold) {
    // The batch joins its list below at once, prepared or not, so a large feed that finishes late
    // still appears beneath the batches fed after it.
    _worker.post(batch);
  } else {
    prepareBatch(*batch);
    // The release store pairs with the acquire load in render: whoever sees the flag set also sees
    // the finished prepared data.
    batch->ready.store(true, std::memory_order_release);
  }
  if (toLayer)
    layer(layerId).batches.push_back(std::move(batch));
  else
    _whole.push_back(std::move(batch));
}

// Needs the context to be current. Ids are reset to 0 as they go, so a batch that was never
// uploaded, or was released before, passes through without effect.
void Engine::release(Batch& b) {
  deleteVertexArray(b.fillVao);
  deleteVertexArray(b.lineVao);
  deleteVertexArray(b.pointVao);
  deleteBuffer(b.fillVbo);
  deleteBuffer(b.fillIbo);
  deleteBuffer(b.lineVbo);
  deleteBuffer(b.pointVbo);
}

void Engine::drop(std::vector<std::shared_ptr<Batch>>& batches) {
  for (auto& b : batches) b->dropped.store(true, std::memory_order_release);
  CurrentScope current(*_egl);
  if (current.ok())
    for (auto& b : batches) release(*b);
  batches.clear();
}

void Engine::clear() { drop(_whole); }

void Engine::clearLayer(uint64_t id) {
  auto it = _layers.find(id);
  // The layer itself stays, with its visibility and creation number; an unknown id does not create
  // one.
  if (it != _layers.end()) drop(it->second.batches);
}

void Engine::removeLayer(uint64_t id) {
  auto it = _layers.find(id);
  if (it == _layers.end()) return;
  drop(it->second.batches);
  // Feeding this id again makes a new, visible layer with a later creation number. A place in the
  // explicit order is kept by id, so it applies to the new layer too.
  _layers.erase(it);
}

// Goes through layer(), so a layer can be hidden before anything is fed to it.
void Engine::setLayerVisible(uint64_t id, bool visible) { layer(id).visible = visible; }

void Engine::setLayerOrder(const uint64_t* ids, intptr_t count) {
  // Set even for a null or empty list, after which only the whole-engine buffer is drawn. Of
  // repeated ids the first place counts: 3, 5, 3 becomes 3, 5.
  _orderSet = true;
  _order.clear();
  std::set<uint64_t> seen;
  for (intptr_t i = 0; ids && i < count; ++i)
    if (seen.insert(ids[i]).second) _order.push_back(ids[i]);
}

bool Engine::setAtlas(const uint8_t* rgba, uint32_t width, uint32_t height) {
  if (!rgba || width == 0 || height == 0 || width > 4096 || height > 4096) return false;
  CurrentScope current(*_egl);
  if (!current.ok()) return false;
  // The texture id is reused, so symbol batches fed earlier draw from the new image with their old
  // atlas coordinates.
  if (!_atlas) glGenTextures(1, &_atlas);
  glBindTexture(GL_TEXTURE_2D, _atlas);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0, GL_RGBA,
               GL_UNSIGNED_BYTE, rgba);
  // The default minifying filter expects mipmaps, and without them the texture would be
  // incomplete; the linear filter avoids that.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return glGetError() == GL_NO_ERROR;
}

// Moves a prepared batch into GL buffers. The vertex array is bound before its buffers are made,
// since it records the attribute sources and the index buffer.
void Engine::upload(Batch& b) {
  PreparedFeed& p = b.prepared;
  b.originX = p.originX;
  b.originY = p.originY;
  if (!p.fillIndex.empty()) {
    glGenVertexArrays(1, &b.fillVao);
    glBindVertexArray(b.fillVao);
    b.fillVbo = makeBuffer(GL_ARRAY_BUFFER, p.fillXY);
    glEnableVertexAttribArray(kAttrPos);
    glVertexAttribPointer(kAttrPos, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    b.fillIbo = makeBuffer(GL_ELEMENT_ARRAY_BUFFER, p.fillIndex);
    b.fillIndexCount = GLsizei(p.fillIndex.size());
  }
  // Vertices are three floats each and a segment needs two of them, hence at least 6 floats.
  if (p.lineXYD.size() >= 6) {
    glGenVertexArrays(1, &b.lineVao);
    glBindVertexArray(b.lineVao);
    b.lineVbo = makeBuffer(GL_ARRAY_BUFFER, p.lineXYD);
    const GLsizei stride = 3 * sizeof(float);
    glEnableVertexAttribArray(kAttrPos);
    glVertexAttribPointer(kAttrPos, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glVertexAttribDivisor(kAttrPos, 1);
    glEnableVertexAttribArray(kAttrNext);
    // The same buffer is read one vertex further on, so instance i gets vertices i and i + 1
    // without storing them twice. Five vertices (15 floats) give 15 / 3 - 1 = 4 segments.
    glVertexAttribPointer(kAttrNext, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(uintptr_t(stride)));
    glVertexAttribDivisor(kAttrNext, 1);
    b.lineSegments = GLsizei(p.lineXYD.size() / 3 - 1);
  }
  if (!p.pointXY.empty()) {
    glGenVertexArrays(1, &b.pointVao);
    glBindVertexArray(b.pointVao);
    b.pointVbo = makeBuffer(GL_ARRAY_BUFFER, p.pointXY);
    glEnableVertexAttribArray(kAttrPos);
    glVertexAttribPointer(kAttrPos, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glVertexAttribDivisor(kAttrPos, 1);
    b.pointCount = GLsizei(p.pointXY.size() / 2);
  }
  // The vertex array is unbound first, so that later buffer bindings cannot alter what it
  // recorded.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // GL holds the data now; the empty feed gives the memory back. The origin was copied to the
  // batch above because every draw needs it.
  p = PreparedFeed();
  b.uploaded = true;
}

template <typename Program>
void Engine::useView(const Program& program, const Batch& b, const Rgba& color) {
  glUseProgram(program.id);
  const ViewUniforms& u = program.view;
  // The offset is worked out in double: it carries the large part of every coordinate.
  glUniform2f(u.offsetPx, float((b.originX - _cx) * double(_scale)),
              float((b.originY - _cy) * double(_scale)));
  glUniform1f(u.scale, _scale);
  glUniform2f(u.rotation, std::cos(_rotation), std::sin(_rotation));
  glUniform2f(u.viewport, float(_width), float(_height));
  // When the slots run out, depth is cleared and counting starts again. What is already drawn
  // keeps its colours, and later passes still land on top of it.
  if (_pass >= kDepthSteps - 2) {
    glClear(GL_DEPTH_BUFFER_BIT);
    _pass = 0;
  }
  ++_pass;
  // Depth runs from just under 1 (far) towards -1 (near): pass 1 gets 1 - 2 / 1048576, and each
  // later pass is nearer by the same step.
  glUniform1f(u.depth, 1.0f - 2.0f * float(_pass) / float(kDepthSteps));
  // Colour is multiplied by alpha to suit the GL_ONE blend factor: red 1 at alpha 0.5 is sent as
  // (0.5, 0, 0, 0.5).
  glUniform4f(u.color, color.r * color.a, color.g * color.a, color.b * color.a, color.a);
}

void Engine::drawLines(const Batch& b, const Rgba& color, float width, float dashOn,
                       float dashOff) {
  if (!b.lineVao || b.lineSegments <= 0 || !color.visible()) return;
  useView(_programs.line, b, color);
  // Logical widths become target pixels here: width 3 at pixel ratio 2 gives a half width of 3.
  glUniform1f(_programs.line.halfWidth, 0.5f * width * _pixelRatio);
  glUniform2f(_programs.line.dash, dashOn * _pixelRatio, dashOff * _pixelRatio);
  glBindVertexArray(b.lineVao);
  glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, b.lineSegments);
}

void Engine::draw(const Batch& b) {
  const BatchStyle& s = b.style;
  switch (b.kind) {
    case BatchKind::polygons:
      if (b.fillVao && b.fillIndexCount > 0 && s.fill.visible()) {
        // Winding numbers into the stencil: outer rings count one way, holes the other.
        useView(_programs.fill, b, s.fill);
        glBindVertexArray(b.fillVao);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        // With the depth test off no depth is written, and the third stencil operation applies to
        // all fragments, whatever was drawn there before. Counts wrap, so order does not matter: a
        // hole first gives 255, then its outer ring brings it back to 0.
        glDisable(GL_DEPTH_TEST);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
        glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
        glDrawElements(GL_TRIANGLE_FAN, b.fillIndexCount, GL_UNSIGNED_INT, nullptr);
        // Cover: every pixel with a non-zero count once, resetting the count as it goes.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glEnable(GL_DEPTH_TEST);
        glStencilFunc(GL_NOTEQUAL, 0, 0xFF);
        // The count is zeroed whether the depth test passes or fails; a leftover would leak into
        // the next polygon batch. Later triangles over the same pixel find 0 and are rejected.
        glStencilOp(GL_KEEP, GL_ZERO, GL_ZERO);
        glDrawElements(GL_TRIANGLE_FAN, b.fillIndexCount, GL_UNSIGNED_INT, nullptr);
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      }
      // The outline is a pass of its own, nearer than the fill, so it lies on top even though both
      // come from one batch.
      drawLines(b, s.color, 1.0f, 0, 0);
      break;
    case BatchKind::lines:
      drawLines(b, s.color, s.width, s.dashOn, s.dashOff);
      break;
    case BatchKind::points:
      if (b.pointVao && b.pointCount > 0 && s.color.visible()) {
        const PointProgram& p = _programs.disc;
        useView(p, b, s.color);
        glUniform1f(p.sizePx, s.size * _pixelRatio);
        glUniform2f(p.anchor, 0.5f, 0.5f);
        glBindVertexArray(b.pointVao);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, b.pointCount);
      }
      break;
    case BatchKind::symbolPoints:
      if (b.pointVao && b.pointCount > 0 && s.color.visible() && _atlas) {
        // Soft symbols blend over each other like images; no once-per-pixel rule.
        const PointProgram& p = _programs.symbol;
        useView(p, b, s.color);
        glDisable(GL_DEPTH_TEST);
        glUniform1f(p.sizePx, s.size * _pixelRatio);
        glUniform2f(p.anchor, s.anchorX, s.anchorY);
        glUniform4f(p.uvRect, s.u0, s.v0, s.u1, s.v1);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, _atlas);
        glUniform1i(p.atlas, 0);
        glBindVertexArray(b.pointVao);
        glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, b.pointCount);
        // The following batches rely on the depth test for covering each pixel once, so it must be
        // back on.
        glEnable(GL_DEPTH_TEST);
      }
      break;
  }
}

int Engine::render() {
  // Emptied first, so a failed render leaves no earlier frame in the buffer. Results: 1 no context
  // or target, 2 a view value that is not finite, 3 no memory for the frame, 4 a GL error.
  _pixels.clear();
  if (!std::isfinite(_cx) || !std::isfinite(_cy) || !std::isfinite(_scale) ||
      !std::isfinite(_rotation))
    return 2;
  CurrentScope current(*_egl);
  if (!current.ok() || !_targetOk) return 1;
  // Old errors are drained so that the check at the end reports this frame's own. The bound keeps
  // a context that reports errors endlessly from hanging the loop.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }

  // Which batches this frame draws, bottom first.
  std::vector<const std::vector<std::shared_ptr<Batch>>*> lists{&_whole};
  if (_orderSet) {
    for (uint64_t id : _order) {
      // The order may name ids that have no layer; they are skipped, not created.
      auto it = _layers.find(id);
      if (it != _layers.end() && it->second.visible) lists.push_back(&it->second.batches);
    }
  } else {
    std::vector<const Layer*> byCreation;
    for (const auto& [id, l] : _layers)
      if (l.visible) byCreation.push_back(&l);
    std::sort(byCreation.begin(), byCreation.end(),
              [](const Layer* a, const Layer* b) { return a->created < b->created; });
    for (const Layer* l : byCreation) lists.push_back(&l->batches);
  }
  // Everything prepared so far is uploaded, hidden layers included, so that showing them later
  // costs nothing.
  const auto uploadReady = [this](std::vector<std::shared_ptr<Batch>>& batches) {
    for (auto& b : batches)
      if (!b->uploaded && b->ready.load(std::memory_order_acquire)) upload(*b);
  };
  uploadReady(_whole);
  for (auto& [id, l] : _layers) uploadReady(l.batches);

  glBindFramebuffer(GL_FRAMEBUFFER, _samples > 0 ? _msFbo : _fbo);
  glViewport(0, 0, GLsizei(_width), GLsizei(_height));
  // glClear obeys the scissor box and the write masks, so these are set before it.
  glDisable(GL_SCISSOR_TEST);
  // Fill triangles face both ways, and the winding count needs both.
  glDisable(GL_CULL_FACE);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  glStencilMask(0xFF);
  glClearColor(0, 0, 0, 0);
  glClearDepthf(1.0f);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  _pass = 0;

  // Premultiplied colours over a transparent target; each pass has its own depth, nearer than
  // every earlier one, so that a pass covers each pixel once even where its own shapes overlap.
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_STENCIL_TEST);
  glStencilFunc(GL_ALWAYS, 0, 0xFF);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  // Index 0xFFFFFFFF now ends one triangle fan and starts the next, so a single draw call can hold
  // many.
  glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);

  for (const auto* list : lists)
    for (const auto& b : *list)
      if (b->uploaded) draw(*b);

  glBindVertexArray(0);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  if (_samples > 0) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _msFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _fbo);
    // Resolves the samples into the plain framebuffer, because glReadPixels cannot read a
    // multisampled one. Both rectangles must be equal for such a blit.
    glBlitFramebuffer(0, 0, GLint(_width), GLint(_height), 0, 0, GLint(_width), GLint(_height),
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
  try {
    // Widened to size_t before multiplying, as large frames would overflow 32 bits. An 800 x 600
    // frame takes 1,920,000 bytes.
    _pixels.resize(size_t(_width) * _height * 4);
  } catch (const std::bad_alloc&) {
    _pixels = {};
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 3;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Rows are not flipped here: glReadPixels delivers the row at y = 0 first, so the image's top
  // row has to be drawn there.
  glReadPixels(0, 0, GLsizei(_width), GLsizei(_height), GL_RGBA, GL_UNSIGNED_BYTE, _pixels.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (glGetError() != GL_NO_ERROR) {
    _pixels.clear();
    return 4;
  }
  return 0;
}

}  // namespace mivor
