/*
 * Routes the program's operator new and delete through malloc and free, updating two shared atomic
 * counters that the test functions read and reset from any thread.
 */
#include "engines/mivo/sql/live_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

void* take(size_t size) {
  // malloc(0) may return null, which the next line would take for exhaustion.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // fetch_add returns the count before the addition, so the size is added again.
  const size_t now =
      held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen: with now 100 and another thread's peak of 120, the loop ends
  // and 120 stays.
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return p;
}

void giveBack(void* p) noexcept {
  if (!p) return;
  // The size must be read before free; it matches what take added.
  held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace terrakit::test {

void resetHeapPeak() { peak.store(held.load(std::memory_order_relaxed)); }
size_t heapBytesHeld() { return held.load(std::memory_order_relaxed); }
size_t heapPeakBytes() { return peak.load(std::memory_order_relaxed); }

}  // namespace terrakit::test

// The program's replacements of the global allocation functions; the nothrow forms of the
// standard library call these.
void* operator new(size_t size) { return take(size); }
void* operator new[](size_t size) { return take(size); }
void operator delete(void* p) noexcept { giveBack(p); }
void operator delete[](void* p) noexcept { giveBack(p); }
void operator delete(void* p, size_t) noexcept { giveBack(p); }
void operator delete[](void* p, size_t) noexcept { giveBack(p); }
