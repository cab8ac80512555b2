#pragma once
// Helpers for filling large flat arrays: a QList of plain numbers whose elements are left
// unwritten for the caller to fill, and copies split over a few threads. Loading
// millions of vertices is dominated by first touches of fresh memory: a preliminary zero fill
// would double them, several threads take them in parallel, and huge pages make them rare.
#include "core/async/parallel.h"

#include <QList>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace terrakit {

// Asks for transparent huge pages on the 2 MiB-aligned interior of a large block that has not
// been written yet (large blocks come untouched from the kernel); smaller blocks are left alone.
inline void adviseHugePages(void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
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

// A list of n elements with unspecified values; every element must be written before use.
template <typename T>
QList<T> uninitializedArray(qsizetype n) {
  static_assert(std::is_trivial_v<T>);
  if (n <= 0) return {};
  auto [header, data] = QTypedArrayData<T>::allocate(n);
  if (!header) throw std::bad_alloc();
  adviseHugePages(data, sizeof(T) * size_t(n));
  return QList<T>(QArrayDataPointer<T>(header, data, n));
}

// A copy of n plain values, made by several threads when it is large.
template <typename T, typename Src>
QList<T> bulkCopy(const Src* src, qsizetype n) {
  static_assert(sizeof(T) == sizeof(Src) && std::is_trivial_v<T> && std::is_trivial_v<Src>);
  QList<T> out = uninitializedArray<T>(n);
  T* dst = out.data();
  parallelRanges(n, qsizetype(1) << 20, [&](qsizetype b, qsizetype e) {
    std::memcpy(dst + b, src + b, sizeof(T) * size_t(e - b));
  });
  return out;
}

}  // namespace terrakit
