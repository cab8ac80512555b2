#pragma once
// A growable array for the compact record's arrays, handed over to the record when complete.
//
// Bulk loads write hundreds of megabytes of fresh memory, and first touches of fresh pages
// cost more than the writes themselves, the more so in virtual machines. A buffer may therefore
// reserve address space for its largest possible size up front (nothing is committed until
// written) and ask for transparent huge pages there, so it never moves while growing and takes
// one fault per 2 MiB instead of one per 4 KiB. Where the reservation is refused, it grows in the
// C heap with realloc instead.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace mivo {

// Asks for transparent huge pages on the 2 MiB-aligned interior of a large block that has not
// been written yet; smaller blocks are left alone.
inline void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  if (bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// How to release an array handed over by a LargeBuffer.
struct BufferRelease {
  void* mapping = nullptr;  // null: the array was malloc'd and is released with free
  size_t length = 0;

  void operator()(void* data) const {
    if (mapping) {
      munmap(mapping, length);
    } else {
      std::free(data);
    }
  }
};

template <typename T>
class LargeBuffer {
public:
  LargeBuffer() = default;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() {
    BufferRelease r = _release;
    r(_data);
  }

  // Reserves address space for up to `maxElements`; false (and nothing changed) when the
  // system refuses, in which case the buffer grows in the heap.
  bool reserve(size_t maxElements) {
    if (_data) return false;
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t length = (maxElements * sizeof(T) + 2 * kHuge - 1) / kHuge * kHuge;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return false;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
    adviseHugePages(reinterpret_cast<void*>(aligned),
                    length - (aligned - reinterpret_cast<uintptr_t>(base)));
    _data = reinterpret_cast<T*>(aligned);
    _capacity = (length - (aligned - reinterpret_cast<uintptr_t>(base))) / sizeof(T);
    _release = {base, length};
    return true;
  }

  size_t size() const { return _size; }
  // Whether the array sits in a reservation, so that it never moves while growing: parts of it
  // may then be written by several threads at once once they are committed.
  bool fixed() const { return _release.mapping != nullptr; }
  T* data() { return _data; }
  const T* data() const { return _data; }
  T& operator[](size_t i) { return _data[i]; }

  // Room for `extra` more elements; returns where they go. The caller writes them and then
  // calls commit(extra).
  T* grow(size_t extra) {
    if (_size + extra > _capacity) {
      if (_release.mapping) throw std::bad_alloc();  // past the largest size reserved for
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
  // Forgets the elements past the first `n`, keeping the memory.
  void truncate(size_t n) { _size = std::min(_size, n); }
  void append(const T* values, size_t count) {
    if (count == 0) return;
    std::memcpy(grow(count), values, count * sizeof(T));
    commit(count);
  }
  void push(const T& v) {
    *grow(1) = v;
    commit(1);
  }

  // Hands the array over (at least one element, so it is never null) with how to release it.
  // A reservation gives back the address space beyond what was written.
  T* release(BufferRelease& how) {
    if (!_data) grow(1);
    if (_release.mapping) {
      const size_t kPage = size_t(sysconf(_SC_PAGESIZE));
      const uintptr_t base = reinterpret_cast<uintptr_t>(_release.mapping);
      const uintptr_t used =
          (reinterpret_cast<uintptr_t>(_data + std::max<size_t>(_size, 1)) - base + kPage - 1) /
          kPage * kPage;
      if (used < _release.length) {
        munmap(reinterpret_cast<void*>(base + used), _release.length - used);
        _release.length = used;
      }
    }
    how = _release;
    T* p = _data;
    _data = nullptr;
    _size = _capacity = 0;
    _release = {};
    return p;
  }

private:
  T* _data = nullptr;
  size_t _size = 0;
  size_t _capacity = 0;
  BufferRelease _release;
};

}  // namespace mivo
