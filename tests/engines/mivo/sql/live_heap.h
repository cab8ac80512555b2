// The bytes this program holds on the heap through operator new, counted as they are taken and
// given back, with the highest count since the last reset. The engine's own buffers are taken
// through operator new, so a test can bound what a call held at its peak by a count of bytes
// rather than by the process's resident size, which the allocator's earlier history moves.
#pragma once

#include <cstddef>

namespace terrakit::test {

// Makes the peak the bytes held now.
void resetHeapPeak();
// The bytes held now and the most held since the last reset.
size_t heapBytesHeld();
size_t heapPeakBytes();

}  // namespace terrakit::test
