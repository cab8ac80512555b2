// Set-up of the engine and its result strings.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include <sys/mman.h>

#include "engine.h"
#include "mivo.h"

static_assert(offsetof(MivoCompactVectorC, vertex_count) == 8);
static_assert(offsetof(MivoCompactVectorC, ring_count) == 32);
static_assert(offsetof(MivoCompactVectorC, feature_count) == 48);
static_assert(offsetof(MivoCompactVectorC, truncated) == 64);
static_assert(offsetof(MivoCompactVectorC, epsg) == 72);
static_assert(offsetof(MivoCompactVectorC, bounds) == 80);
static_assert(offsetof(MivoCompactVectorC, attrs_json) == 112);
static_assert(offsetof(MivoCompactVectorC, src_fid) == 120);
static_assert(offsetof(MivoCompactVectorC, source_is_projected) == 144);
static_assert(offsetof(MivoCompactVectorC, crs_name) == 152);
static_assert(offsetof(MivoCompactVectorC, recommended_area_mode) == 160);
static_assert(offsetof(MivoCompactVectorC, unreadable_feature_count) == 168);

namespace mivo {
namespace {

std::once_flag gdalOnce;

// The projection folder is process-wide; each thread's PROJ context picks up a change the next
// time it is asked for.
std::shared_mutex projDirMutex;
std::string projDir;
uint64_t projDirGeneration = 0;

void geosMessage(const char*, void*) {}

struct GeosContext {
  GEOSContextHandle_t handle = nullptr;
  GeosContext() {
    handle = GEOS_init_r();
    GEOSContext_setNoticeMessageHandler_r(handle, geosMessage, nullptr);
    GEOSContext_setErrorMessageHandler_r(handle, geosMessage, nullptr);
  }
  ~GeosContext() {
    if (handle) GEOS_finish_r(handle);
  }
};

struct ProjContext {
  PJ_CONTEXT* ctx = nullptr;
  uint64_t generation = ~uint64_t{0};
  ~ProjContext() {
    if (ctx) proj_context_destroy(ctx);
  }
};

thread_local GeosContext tlsGeos;
thread_local ProjContext tlsProj;

void setProjDir(const char* dir) {
  std::string next = dir ? dir : "";
  {
    std::unique_lock lock(projDirMutex);
    if (next == projDir) return;
    projDir = next;
    ++projDirGeneration;
  }
  // GDAL keeps its own PROJ contexts; point them at the same folder (GDAL refreshes them
  // per thread).
  if (!next.empty()) {
    const char* paths[] = {next.c_str(), nullptr};
    OSRSetPROJSearchPaths(paths);
  }
}

void initThread() {
  ensureGdal();
  (void)geosContext();
  (void)projContext();
}

}  // namespace

namespace {
// The mapped result texts handed out, by text address: their mapping and its length.
// Every result is freed through mivo_free_string, most of them small and from many threads at
// once: while no mapped text is out, freeing takes no lock.
std::atomic<size_t> mappedOut{0};
std::mutex mappedMutex;
std::unordered_map<const char*, std::pair<void*, size_t>> mappedTexts;
}  // namespace

char* adoptMappedString(void* mapping, size_t length, char* text) {
  const std::lock_guard<std::mutex> lock(mappedMutex);
  mappedTexts.emplace(text, std::make_pair(mapping, length));
  mappedOut.fetch_add(1, std::memory_order_release);
  return text;
}

char* makeString(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

void ensureGdal() {
  std::call_once(gdalOnce, [] {
    GDALAllRegister();
    // Coordinates are handed over as longitude, latitude whatever the CRS's axis order.
    CPLSetConfigOption("OGR_CT_FORCE_TRADITIONAL_GIS_ORDER", "YES");
  });
}

GEOSContextHandle_t geosContext() { return tlsGeos.handle; }

PJ_CONTEXT* projContext() {
  std::string dir;
  uint64_t generation;
  {
    std::shared_lock lock(projDirMutex);
    dir = projDir;
    generation = projDirGeneration;
  }
  if (!tlsProj.ctx) {
    tlsProj.ctx = proj_context_create();
    // PROJ prints its complaints ("webmerc: Invalid longitude") to stderr; failures reach
    // callers as results, so the engine stays silent.
    if (tlsProj.ctx) proj_log_level(tlsProj.ctx, PJ_LOG_NONE);
  }
  if (tlsProj.ctx && tlsProj.generation != generation) {
    if (dir.empty()) {
      proj_context_set_search_paths(tlsProj.ctx, 0, nullptr);
    } else {
      const char* paths[] = {dir.c_str()};
      proj_context_set_search_paths(tlsProj.ctx, 1, paths);
    }
    tlsProj.generation = generation;
  }
  return tlsProj.ctx;
}

std::string projDataDir() {
  std::shared_lock lock(projDirMutex);
  return projDir;
}

}  // namespace mivo

void mivo_init(void) {
  mivo::guardedVoid([] { mivo::initThread(); });
}

void mivo_init_with_path(const char* proj_dir) {
  mivo::guardedVoid([&] {
    mivo::setProjDir(proj_dir);
    mivo::initThread();
  });
}

void mivo_free_string(char* s) {
  if (!s) return;
  if (mivo::mappedOut.load(std::memory_order_acquire) > 0) {
    const std::lock_guard<std::mutex> lock(mivo::mappedMutex);
    const auto it = mivo::mappedTexts.find(s);
    if (it != mivo::mappedTexts.end()) {
      const auto [mapping, length] = it->second;
      mivo::mappedTexts.erase(it);
      mivo::mappedOut.fetch_sub(1, std::memory_order_release);
      munmap(mapping, length);
      return;
    }
  }
  std::free(s);
}
