#include "core/page_handover.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>

namespace terrakit::detail {

namespace {

#if defined(__linux__) && defined(MREMAP_DONTUNMAP)

// Whether [begin, end) lies wholly in private anonymous mappings that can be read and written:
// pages of a file or shared memory must not become a list's own memory.
bool privateAnonymous(uintptr_t begin, uintptr_t end) {
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return false;
  uintptr_t covered = begin;
  char line[512];
  while (covered < end && std::fgets(line, sizeof line, maps)) {
    unsigned long from = 0, to = 0, offset = 0, inode = 0;
    char perms[5] = {};
    char device[16] = {};
    int pathAt = 0;
    if (std::sscanf(line, "%lx-%lx %4s %lx %15s %lu %n", &from, &to, perms, &offset, device, &inode,
                    &pathAt) < 6)
      break;
    if (to <= covered) continue;
    if (from > covered) break;  // a gap
    const char* path = line + pathAt;
    const bool anonymous =
        inode == 0 && (path[0] == '\n' || path[0] == '\0' || std::strncmp(path, "[anon:", 6) == 0);
    if (std::strncmp(perms, "rw-p", 4) != 0 || !anonymous) break;
    covered = to;
  }
  std::fclose(maps);
  return covered >= end;
}

#endif

}  // namespace

PageMove movePages(void* src, void* dst, size_t bytes) {
#if defined(__linux__) && defined(MREMAP_DONTUNMAP)
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0 || bytes == 0) return PageMove::copy;
  const uintptr_t page = uintptr_t(pageSize);
  const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
  if ((s & (page - 1)) != (d & (page - 1))) return PageMove::copy;
  const uintptr_t first = (s + page - 1) & ~(page - 1), last = (s + bytes) & ~(page - 1);
  if (last <= first) return PageMove::copy;
  if (!privateAnonymous(first, last) || !privateAnonymous(d + (first - s), d + (last - s)))
    return PageMove::copy;
  void* target = reinterpret_cast<void*>(d + (first - s));
  const size_t length = last - first;
  // The source keeps its (now empty) mapping, so whoever owns it frees it as before.
  if (mremap(reinterpret_cast<void*>(first), length, length,
             MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, target) == MAP_FAILED) {
    // A refused move may already have unmapped the target: map it again, empty.
    const bool mapped = mmap(target, length, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
    return mapped ? PageMove::copy : PageMove::targetLost;
  }
  std::memcpy(dst, src, first - s);
  std::memcpy(reinterpret_cast<void*>(d + (last - s)), reinterpret_cast<void*>(last),
              s + bytes - last);
  return PageMove::moved;
#else
  (void)src;
  (void)dst;
  (void)bytes;
  return PageMove::copy;
#endif
}

}  // namespace terrakit::detail
