#include "core/page_handover.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/typed_arrays.h"

namespace terrakit {
namespace {

// Large enough to be taken over by its pages, with a tail that ends inside a page.
constexpr qsizetype kValues = qsizetype(kPageHandoverMinBytes / sizeof(double)) + 12345;
constexpr size_t kHuge = size_t(2) << 20;

double valueAt(qsizetype i) { return double(i) * 0.5 + 1; }

struct Source {
  const char* name;
  // Returns the block's values pointer (room for kValues doubles) and how to release it.
  std::function<double*(std::function<void()>& release)> make;
};

double* mapped(std::function<void()>& release, size_t offset, int flags) {
  const size_t length = kValues * sizeof(double) + offset + 2 * kHuge;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, flags | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  release = [base, length] { munmap(base, length); };
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
  madvise(reinterpret_cast<void*>(aligned), length - (aligned - uintptr_t(base)), MADV_HUGEPAGE);
  return reinterpret_cast<double*>(aligned + offset);
}

const Source kSources[] = {
    {"huge page aligned reservation",
     [](std::function<void()>& r) { return mapped(r, 0, MAP_PRIVATE | MAP_NORESERVE); }},
    {"reservation at an odd offset",
     [](std::function<void()>& r) { return mapped(r, 8, MAP_PRIVATE); }},
    {"reservation ending a page short",
     [](std::function<void()>& r) { return mapped(r, 4096 - 8, MAP_PRIVATE); }},
    {"heap block",
     [](std::function<void()>& r) {
       auto* p = static_cast<double*>(std::malloc(kValues * sizeof(double)));
       r = [p] { std::free(p); };
       return p;
     }},
    // Shared memory must be copied, never become the list's own.
    {"shared mapping", [](std::function<void()>& r) { return mapped(r, 0, MAP_SHARED); }},
};

// The list holds the source's values whichever way they came over; the source stays mapped for
// its owner to write and free; the list behaves as any other (grows, copies on write).
TEST(PageHandover, GivesTheSourceValuesAndLeavesTheSourceFreeable) {
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.name);
    std::function<void()> release;
    double* src = source.make(release);
    ASSERT_NE(src, nullptr);
    for (qsizetype i = 0; i < kValues; ++i) src[i] = valueAt(i);

    Float64Array list = takeOrCopyArray<double>(src, kValues);

    ASSERT_EQ(list.size(), kValues);
    qsizetype wrong = 0;
    for (qsizetype i = 0; i < kValues; ++i) wrong += list[i] != valueAt(i);
    EXPECT_EQ(wrong, 0);
    // The source's memory is still there for its owner.
    src[0] = -1;
    src[kValues / 2] = -1;
    src[kValues - 1] = -1;
    EXPECT_EQ(list[0], valueAt(0));
    EXPECT_EQ(list[kValues / 2], valueAt(kValues / 2));
    EXPECT_EQ(list[kValues - 1], valueAt(kValues - 1));
    if (std::string(source.name) == "shared mapping") {
      EXPECT_EQ(src[1], valueAt(1));
    }
    release();

    const Float64Array shared = list;
    list[1] = -2;
    list.append(7);
    EXPECT_EQ(shared[1], valueAt(1));
    EXPECT_EQ(shared.size(), kValues);
    EXPECT_EQ(list.size(), kValues + 1);
    EXPECT_EQ(list.last(), 7);
    EXPECT_EQ(list[kValues - 1], valueAt(kValues - 1));
  }
}

TEST(PageHandover, SmallArraysAreCopied) {
  std::vector<double> small{1.5, 2.5, 3.5};
  const Float64Array list = takeOrCopyArray<double>(small.data(), qsizetype(small.size()));
  EXPECT_EQ(list, (Float64Array{1.5, 2.5, 3.5}));
  EXPECT_EQ(small, (std::vector<double>{1.5, 2.5, 3.5}));
  EXPECT_TRUE(takeOrCopyArray<double>(small.data(), 0).isEmpty());
}

}  // namespace
}  // namespace terrakit
