#pragma once
// A growable array in the C heap for the compact record's arrays: handed over to the record as
// a plain malloc'd pointer (released with free). Growing a large block with realloc remaps its
// pages instead of copying them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mivo {

template <typename T>
class LargeBuffer {
public:
  LargeBuffer() = default;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() { std::free(_data); }

  size_t size() const { return _size; }
  T* data() { return _data; }
  const T* data() const { return _data; }
  T& operator[](size_t i) { return _data[i]; }

  // Room for `extra` more elements; returns where they go. The caller writes them and then
  // calls commit(extra).
  T* grow(size_t extra) {
    if (_size + extra > _capacity) {
      size_t capacity = std::max<size_t>(_capacity + _capacity / 2, _size + extra);
      capacity = std::max<size_t>(capacity, 1024);
      void* p = std::realloc(_data, capacity * sizeof(T));
      if (!p) throw std::bad_alloc();
      _data = static_cast<T*>(p);
      _capacity = capacity;
    }
    return _data + _size;
  }
  void commit(size_t added) { _size += added; }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    std::memcpy(grow(count), values, count * sizeof(T));
    commit(count);
  }
  void push(const T& v) {
    *grow(1) = v;
    commit(1);
  }

  // Hands the array over to the record (at least one element, so it is never null).
  T* release() {
    if (!_data) grow(1);
    T* p = _data;
    _data = nullptr;
    _size = _capacity = 0;
    return p;
  }

private:
  T* _data = nullptr;
  size_t _size = 0;
  size_t _capacity = 0;
};

}  // namespace mivo
