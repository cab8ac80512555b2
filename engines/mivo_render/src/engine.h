#pragma once
// The 2D render engine: an offscreen target of the requested size on its own OpenGL ES 3 context,
// the whole-engine buffer and the layer buffers of fed geometry, and the RGBA read-back buffer.
#include <GLES3/gl3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "egl_context.h"
#include "feed.h"
#include "feed_worker.h"
#include "gl_programs.h"

namespace mivor {

class Engine {
public:
  // Null when no context, programs or target of that size can be made.
  static std::unique_ptr<Engine> create(uint32_t width, uint32_t height);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void resize(uint32_t width, uint32_t height);
  void setView(double cx, double cy, float scale, float rotation);
  void setPixelRatio(float ratio);
  int render();  // 0 = success
  uint8_t* bufferPtr() { return _pixels.empty() ? nullptr : _pixels.data(); }
  intptr_t bufferLen() const { return intptr_t(_pixels.size()); }
  bool isSoftware() const;
  int feedPending() const;

  void clear();
  // Layer id 0 with `toLayer` false is the whole-engine buffer.
  void add(bool toLayer, uint64_t layerId, std::shared_ptr<Batch> batch);
  void clearLayer(uint64_t id);
  void removeLayer(uint64_t id);
  void setLayerVisible(uint64_t id, bool visible);
  void setLayerOrder(const uint64_t* ids, intptr_t count);
  bool setAtlas(const uint8_t* rgba, uint32_t width, uint32_t height);

private:
  struct Layer {
    bool visible = true;
    uint64_t created = 0;  // creation order, for drawing before any order is set
    std::vector<std::shared_ptr<Batch>> batches;
  };

  Engine() = default;
  bool makeTarget(uint32_t width, uint32_t height);
  void releaseTarget();
  void drop(std::vector<std::shared_ptr<Batch>>& batches);
  void release(Batch& batch);
  void upload(Batch& batch);
  void draw(const Batch& batch);
  void drawLines(const Batch& batch, const Rgba& color, float width, float dashOn, float dashOff);
  template <typename Program>
  void useView(const Program& program, const Batch& batch, const Rgba& color);
  Layer& layer(uint64_t id);

  std::unique_ptr<EglContext> _egl;
  Programs _programs;
  uint32_t _width = 0, _height = 0;
  bool _targetOk = false;
  GLuint _msFbo = 0, _msColor = 0, _msDepthStencil = 0;
  GLuint _fbo = 0, _color = 0, _depthStencil = 0;
  GLuint _atlas = 0;
  GLsizei _samples = 0;

  double _cx = 0, _cy = 0;
  float _scale = 1, _rotation = 0, _pixelRatio = 1;
  int _pass = 0;  // draw passes of the current frame, for its depth values

  std::vector<std::shared_ptr<Batch>> _whole;
  std::map<uint64_t, Layer> _layers;
  uint64_t _layersCreated = 0;
  bool _orderSet = false;
  std::vector<uint64_t> _order;

  std::vector<uint8_t> _pixels;
  FeedWorker _worker;  // declared last: joined first, before the batches it may touch go
};

}  // namespace mivor
