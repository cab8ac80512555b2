#pragma once
// Native memory for one render library call: allocated in the C heap, filled from the caller's
// values and released when the call's scope ends, on every path.
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

namespace terrakit::engine_detail {

template <typename T>
class NativeBuffer {
public:
  explicit NativeBuffer(size_t count)
      : _count(count), _data(static_cast<T*>(std::malloc(sizeof(T) * (count > 0 ? count : 1)))) {
    if (!_data) throw std::bad_alloc();
  }
  // A copy of `values`: the same type is copied as a block, any other number type converted
  // value by value.
  template <typename U>
  static NativeBuffer copyOf(std::span<const U> values, size_t count) {
    NativeBuffer b(count);
    const size_t n = std::min(count, values.size());
    if constexpr (std::is_same_v<std::remove_cv_t<U>, T>) {
      if (n) std::memcpy(b._data, values.data(), n * sizeof(T));
    } else {
      for (size_t i = 0; i < n; ++i) b._data[i] = static_cast<T>(values[i]);
    }
    for (size_t i = n; i < count; ++i) b._data[i] = T();
    return b;
  }
  template <typename U>
  static NativeBuffer copyOf(std::span<const U> values) {
    return copyOf(values, values.size());
  }
  ~NativeBuffer() { std::free(_data); }
  NativeBuffer(NativeBuffer&& o) noexcept : _count(o._count), _data(o._data) { o._data = nullptr; }
  NativeBuffer(const NativeBuffer&) = delete;
  NativeBuffer& operator=(const NativeBuffer&) = delete;
  NativeBuffer& operator=(NativeBuffer&&) = delete;

  T* get() const { return _data; }
  size_t size() const { return _count; }

private:
  size_t _count;
  T* _data;
};

}  // namespace terrakit::engine_detail
