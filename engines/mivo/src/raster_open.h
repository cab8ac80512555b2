#pragma once
// Opening rasters: which paths and formats may reach GDAL, where a raster lies in WGS 84, and
// the handle that mivo_open gives out.
#include <gdal.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "source_open.h"

namespace mivo {

// An existing local raster file that is safe to hand to GDAL: no virtual file systems, URLs or
// connection strings, and, for a VRT (by content, whatever its extension), every source it
// names is itself such a file. Nothing else is refused.
std::optional<std::string> localRasterPath(const char* path);

// Read-only raster open restricted to the drivers that read local files only (the network
// drivers are left out, so a local XML file cannot make GDAL fetch from a server).
Dataset openLocalRaster(const std::string& path);

// Where a raster lies, by its geotransform or else by its ground control points. `status` is
// "ok" when both WGS 84 boxes are known; otherwise "no_georeference" (neither, or control points
// without a coordinate system), "no_crs" (a geotransform without a coordinate system),
// "transform_failed" (the coordinate system cannot be converted to WGS 84) or "out_of_range"
// (the corners fall outside the Earth, or wholly beyond the Mercator latitude limits).
struct Georeference {
  std::string status;
  bool hasTransform = false;
  std::array<double, 6> transform{};
  std::string crsName;
  int epsg = 0;
  std::optional<std::array<double, 4>> bounds;       // native minX, minY, maxX, maxY
  std::optional<std::array<double, 4>> boundsWgs84;  // west, south, east, north of the footprint
  std::optional<std::array<double, 4>> renderWgs84;  // the box the served pixels fill exactly
  // When set, reads go through a view warped to Web Mercator over `mercatorBox` at this size, so
  // the pixels fill `renderWgs84` exactly on the map's Mercator plane.
  bool warp = false;
  std::array<double, 4> mercatorBox{};
  int warpWidth = 0;
  int warpHeight = 0;
};

Georeference georeference(GDALDatasetH ds);

// How the served bands become RGBA.
struct ColourPlan {
  enum Kind { kGrey, kRgb, kPalette } kind = kGrey;
  std::array<int, 3> bands{1, 1, 1};            // grey uses bands[0]
  std::vector<std::array<uint8_t, 4>> palette;  // colour table of a palette band
};

// A raster opened by mivo_open. Reads are served from `view` when the raster is warped to
// Mercator, else from `source`; overview counts come from the file itself.
struct RasterHandle {
  Dataset source;
  Dataset view;
  ColourPlan plan;
  // How `view` warps the source, for reads warped straight to their output size.
  std::vector<std::string> warpArgs;
  bool palette = false;
  // Per colour band (index into ColourPlan::bands) the value range mapped to 0..255; computed on
  // the first RGBA read, identity for 8-bit bands.
  bool stretchReady = false;
  std::array<std::array<double, 2>, 3> stretch{};

  GDALDatasetH reads() const { return view ? view.get() : source.get(); }
};

// Opens a raster for reading; null when the path is refused or the file cannot be opened.
RasterHandle* openRasterHandle(const char* path);

// The view's window (sx, sy, sw, sh) warped from the source straight to ow × oh pixels, in memory,
// with the view's bands. A shrinking read of the full-resolution view would warp every source
// pixel of the window first; this samples the source (or its overviews) once per output pixel
// footprint. Null without a view or on failure.
Dataset warpWindow(const RasterHandle& r, int sx, int sy, int sw, int sh, int ow, int oh);

}  // namespace mivo
