// The engine's GeoJSON feature-collection readers (clip, erase, split, merge, overlay, buffer
// and the topology checks and repairs) and the export: any text gives a collection, an error
// answer, the failure value or a status, never a crash. The input is used as the target
// collection and as the mask, and is exported as GeoJSON into a folder of the run's own.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "mivo.h"

namespace {

// out.geojson in a fresh folder, removed when the run ends.
const std::string& exportTarget() {
  static const std::string path = [] {
    char pattern[] = "/tmp/fuzz_export_XXXXXX";
    static std::string dir = mkdtemp(pattern) ? pattern : "";
    if (dir.empty()) return std::string();
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    return dir + "/out.geojson";
  }();
  return path;
}

const char* kMask =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
    R"("geometry":{"type":"Polygon","coordinates":[[[0,0],[2,0],[2,2],[0,2],[0,0]]]}}]})";

void run(char* result) { mivo_free_string(result); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* t = text.c_str();
  run(mivo_clip_by_polygon_geojson(t, kMask));
  run(mivo_erase_by_polygon_geojson(t, kMask));
  run(mivo_split_by_polygon_geojson(t, kMask));
  run(mivo_clip_by_polygon_geojson(kMask, t));
  run(mivo_merge_polygons_geojson(t));
  run(mivo_overlay_layers_geojson(t, kMask, "union"));
  run(mivo_overlay_layers_geojson(kMask, t, "difference"));
  run(mivo_buffer_layer_geojson(t, 10, 1, 1, 8, 5));
  run(mivo_detect_gaps_geojson(t, 1e-5));
  run(mivo_detect_overlaps_geojson(t));
  run(mivo_fix_gaps_geojson(t, R"({"tolerance":1})"));
  run(mivo_fix_overlaps_geojson(t));
  run(mivo_fix_spikes_geojson(t, "{}"));
  run(mivo_fix_kinks_geojson(t, "{}"));
  if (!exportTarget().empty()) {
    mivo_export_vector_str(t, exportTarget().c_str(), "GeoJSON", "EPSG:4326");
    run(mivo_export_last_error());
  }
  return 0;
}
