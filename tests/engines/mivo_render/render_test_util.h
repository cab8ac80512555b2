#pragma once
// Helpers of the render engine tests: an engine of a given size whose view puts Mercator (0, 0)
// at the centre at one output pixel per unit, so that (x, y) lands at column W/2 + x and row
// H/2 - y; and read-back frames probed by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mivo_render.h"

namespace mivor_test {

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};

class Frame {
public:
  Frame() = default;
  Frame(const uint8_t* data, intptr_t len, int width, int height)
      : _bytes(data, data + len), _w(width), _h(height) {}
  bool valid() const { return !_bytes.empty() && int(_bytes.size()) == _w * _h * 4; }
  Pixel at(int col, int row) const {
    const uint8_t* p = &_bytes[size_t(row * _w + col) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  bool transparent(int col, int row) const { return at(col, row).a == 0; }
  // Pixels whose alpha is above half, along a column or a row.
  int opaqueInColumn(int col) const {
    int n = 0;
    for (int r = 0; r < _h; ++r) n += at(col, r).a > 127 ? 1 : 0;
    return n;
  }
  int opaqueCount() const {
    int n = 0;
    for (int r = 0; r < _h; ++r)
      for (int c = 0; c < _w; ++c) n += at(c, r).a > 127 ? 1 : 0;
    return n;
  }
  bool allTransparent() const {
    for (size_t i = 3; i < _bytes.size(); i += 4)
      if (_bytes[i] != 0) return false;
    return true;
  }
  int width() const { return _w; }
  int height() const { return _h; }

private:
  std::vector<uint8_t> _bytes;
  int _w = 0, _h = 0;
};

// An engine that is destroyed with the object.
class TestEngine {
public:
  explicit TestEngine(int width = 64, int height = 64) : _w(width), _h(height) {
    _e = mivor_engine_create(uint32_t(width), uint32_t(height));
    if (_e) mivor_engine_set_view(_e, 0, 0, 1.0f, 0.0f);
  }
  ~TestEngine() {
    if (_e) mivor_engine_destroy(_e);
  }
  TestEngine(const TestEngine&) = delete;
  TestEngine& operator=(const TestEngine&) = delete;
  void* get() const { return _e; }
  explicit operator bool() const { return _e != nullptr; }

  void resized(int width, int height) {
    _w = width;
    _h = height;
    mivor_engine_resize(_e, uint32_t(width), uint32_t(height));
  }
  Frame render() const {
    if (mivor_engine_render(_e) != 0) return {};
    const uint8_t* p = mivor_engine_buffer_ptr(_e);
    const intptr_t n = mivor_engine_buffer_len(_e);
    if (!p || n <= 0) return {};
    return Frame(p, n, _w, _h);
  }

private:
  void* _e = nullptr;
  int _w, _h;
};

// An axis-aligned square ring, counter-clockwise (or clockwise), closed.
inline std::vector<float> square(float x0, float y0, float x1, float y1, bool clockwise = false) {
  if (clockwise) return {x0, y0, x0, y1, x1, y1, x1, y0, x0, y0};
  return {x0, y0, x1, y0, x1, y1, x0, y1, x0, y0};
}

inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace mivor_test
