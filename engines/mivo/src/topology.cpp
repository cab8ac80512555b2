// Polygon topology checks (gaps, overlaps, spikes, kinks) and their repairs.
#include "engine.h"
#include "mivo.h"

char* mivo_detect_gaps_geojson(const char*, double) { return nullptr; }
char* mivo_fix_gaps_geojson(const char*, const char*) { return nullptr; }
char* mivo_detect_overlaps_geojson(const char*) { return nullptr; }
char* mivo_fix_overlaps_geojson(const char*) { return nullptr; }
char* mivo_detect_gaps_f64(const double*, const uint32_t*, const uint32_t*, uint32_t, uint32_t,
                           double) {
  return nullptr;
}
char* mivo_fix_gaps_f64(const double*, const uint32_t*, const uint32_t*, uint32_t, uint32_t,
                        const char*) {
  return nullptr;
}
char* mivo_detect_overlaps_f64(const double*, const uint32_t*, const uint32_t*, uint32_t,
                               uint32_t) {
  return nullptr;
}
char* mivo_fix_overlaps_f64(const double*, const uint32_t*, const uint32_t*, uint32_t, uint32_t) {
  return nullptr;
}
char* mivo_detect_spikes_f64(const double*, const uint32_t*, const uint32_t*, uint32_t, uint32_t,
                             double, double) {
  return nullptr;
}
char* mivo_detect_kinks_f64(const double*, const uint32_t*, const uint32_t*, uint32_t, uint32_t) {
  return nullptr;
}
char* mivo_fix_spikes_geojson(const char*, const char*) { return nullptr; }
char* mivo_fix_kinks_geojson(const char*, const char*) { return nullptr; }
