#pragma once
// Shared internals of the engine: result strings, the C-boundary guard and the per-thread
// GEOS and PROJ contexts. Nothing here is exported.
#include <geos_c.h>
#include <proj.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mivo {

// A result string in the C heap, released by the caller with mivo_free_string.
char* makeString(std::string_view text);
// Hands over a result text that lives in its own memory mapping (`length` bytes at `mapping`,
// the text anywhere inside it); mivo_free_string then unmaps it.
char* adoptMappedString(void* mapping, size_t length, char* text);

// GDAL drivers are registered once per process; every entry point that touches GDAL calls this
// first, so functions work even when the caller skipped mivo_init.
void ensureGdal();

// This thread's GEOS and PROJ contexts, created on first use and destroyed with the thread.
// The PROJ context uses the projection folder given to mivo_init_with_path, if any.
GEOSContextHandle_t geosContext();
PJ_CONTEXT* projContext();

// The projection folder last given to mivo_init_with_path ("" = the system's PROJ data).
std::string projDataDir();

// Runs `body` and turns any exception into the function's failure value: nothing may be thrown
// across the C boundary.
template <typename R, typename F>
R guarded(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

template <typename F>
void guardedVoid(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace mivo
