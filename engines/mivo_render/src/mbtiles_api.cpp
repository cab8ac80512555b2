// The C interface of the MBTiles reader; safe to call from several threads at once.
#include <cstdlib>
#include <cstring>

#include "mbtiles.h"
#include "mivo_render.h"

extern "C" {

// Returns a malloc copy that the caller owns and hands back to mivor_mbtiles_free. Null stands for
// bad arguments, an absent tile and any failure alike; out_len may be null and is zeroed first, so
// it never keeps an old length.
__attribute__((visibility("default"))) uint8_t* mivor_mbtiles_read_tile(const char* path,
                                                                        uint32_t z, uint32_t x,
                                                                        uint32_t y,
                                                                        uint32_t* out_len) {
  if (out_len) *out_len = 0;
  if (!path) return nullptr;
  // An exception must not cross the C boundary, so even a failed allocation ends as null.
  try {
    auto tile = mivor::mbtilesReadTile(path, z, x, y);
    if (!tile || tile->empty() || tile->size() > UINT32_MAX) return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(tile->size()));
    if (!buffer) return nullptr;
    std::memcpy(buffer, tile->data(), tile->size());
    if (out_len) *out_len = uint32_t(tile->size());
    return buffer;
  } catch (...) {
    return nullptr;
  }
}

// The length is not needed by free; a null buffer is fine.
__attribute__((visibility("default"))) void mivor_mbtiles_free(uint8_t* buffer, uint32_t len) {
  (void)len;
  std::free(buffer);
}

__attribute__((visibility("default"))) char* mivor_mbtiles_meta(const char* path) {
  if (!path) return nullptr;
  try {
    auto text = mivor::mbtilesMeta(path);
    if (!text) return nullptr;
    // One byte more than size(), for the terminating NUL that c_str() supplies; mivor_free_cstring
    // releases the result.
    char* out = static_cast<char*>(std::malloc(text->size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text->c_str(), text->size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) void mivor_free_cstring(char* text) { std::free(text); }

}  // extern "C"
