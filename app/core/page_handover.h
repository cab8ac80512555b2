#pragma once
// Taking over a large array from a buffer that its owner frees right afterwards. Copying
// hundreds of megabytes into fresh memory costs mostly first touches of the new pages (the
// kernel zeroes each one) and then the copy; moving the source's whole pages to the new array
// costs neither and gives the same values.
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/bulk_arrays.h"

namespace terrakit {

// Arrays from this size on are taken over by moving their pages; smaller ones are copied.
inline constexpr size_t kPageHandoverMinBytes = size_t(64) << 20;

namespace detail {
// Moves the whole pages strictly inside [src, src + bytes) to the same offsets from dst and
// copies the partial pages at either end. The source stays mapped for its owner to free, its
// moved pages reading as zeros. Moves only private anonymous memory whose offset within a page
// equals dst's. `copy` when nothing was moved (dst is writable and holds no values yet);
// `targetLost` when a refused move left part of dst unmapped, so its block must be let go.
enum class PageMove { moved, copy, targetLost };
PageMove movePages(void* src, void* dst, size_t bytes);
// The distance from `at` to the next address that shares src's offset within a huge page.
inline size_t hugePageShift(const void* src, const void* at) {
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  return size_t((reinterpret_cast<uintptr_t>(src) - reinterpret_cast<uintptr_t>(at)) & (kHuge - 1));
}
}  // namespace detail

// The n values at `src` as a list. Large arrays take the source's pages instead of copying them,
// so the caller must own `src`, must not read it afterwards (it reads as zeros) and frees it as
// usual. Where the pages cannot be moved, a copy.
template <typename T, typename Src>
QList<T> takeOrCopyArray(Src* src, qsizetype n) {
  static_assert(sizeof(T) == sizeof(Src) && std::is_trivial_v<T> && std::is_trivial_v<Src>);
  const size_t bytes = sizeof(T) * size_t(std::max<qsizetype>(n, 0));
  if (bytes < kPageHandoverMinBytes || reinterpret_cast<uintptr_t>(src) % alignof(T) != 0)
    return bulkCopy<T>(src, n);
  // Room for one huge page more, so the values can start at the source's offset within a huge
  // page and whole (huge) pages line up; the unused room at the front is never touched.
  const qsizetype slack = qsizetype((size_t(2) << 20) / sizeof(T));
  auto [header, start] = QTypedArrayData<T>::allocate(n + slack);
  if (!header) throw std::bad_alloc();
  T* dst = start + detail::hugePageShift(src, start) / sizeof(T);
  const detail::PageMove move = detail::movePages(src, dst, bytes);
  if (move == detail::PageMove::targetLost) {
    QTypedArrayData<T>::deallocate(header);
    return bulkCopy<T>(src, n);
  }
  if (move == detail::PageMove::copy) {
    parallelRanges(n, qsizetype(1) << 20, [&](qsizetype b, qsizetype e) {
      std::memcpy(dst + b, src + b, sizeof(T) * size_t(e - b));
    });
  }
  return QList<T>(QArrayDataPointer<T>(header, dst, n));
}

}  // namespace terrakit
