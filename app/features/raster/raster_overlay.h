#pragma once
// A raster or elevation layer shown on the map: its preview stretched over its Mercator box,
// the tile source that serves it at full resolution once its worker has opened the file, and
// the DEM source opened for elevation colouring. The overlay owns all three; whoever takes it
// off the map calls release().
#include <QImage>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "core/json.h"

namespace terrakit {

class ElevationSource;
class GeoTiffSource;

// The raster's own coordinate system, as its file gives it, and its area measured there: planar
// in a projected system (its pixel grid's footprint in the system's unit, as metres), on the
// WGS 84 ellipsoid for a geographic one. Never the display projection's.
struct RasterSourceCrs {
  int epsg = 0;  // 0: no EPSG code known
  QString name;  // the system's name; empty without one
  bool projected = false;
  std::optional<double> areaM2;  // none when the file gives no grid to measure

  // What the status bar and the layer facts show: the name, else "EPSG:n"; none without either.
  std::optional<QString> label() const;
  bool operator==(const RasterSourceCrs&) const = default;
};

// The raster's own pixel grid as its file gives it: the size in pixels and the size of one
// pixel in its system (metres in a projected system, degrees in a geographic one). Zero when
// unknown.
struct RasterSourceGrid {
  int width = 0;
  int height = 0;
  double pixelWidth = 0;
  double pixelHeight = 0;
  bool degrees = false;  // the pixel sizes are degrees, not metres

  bool known() const { return width > 0 && height > 0; }
  // "2000 × 2000 像元"; empty when unknown.
  QString sizeText() const;
  // "10 m", "10 × 5 m", "0.0001°"; empty without a pixel size.
  QString resolutionText() const;
  bool operator==(const RasterSourceGrid&) const = default;
};

struct RasterOverlay {
  QString id;  // microseconds since the epoch as decimal text
  QString name;
  QString path;  // the raster file it was read from (for a folder-based raster, the folder)
  bool visible = true;
  double opacity = 1.0;
  QImage image;                    // decoded preview, long side at most 1024 px
  std::vector<double> mercBounds;  // [minX, minY, maxX, maxY], Mercator
  RasterSourceCrs sourceCrs;       // the file's own system; mercBounds are only for drawing
  RasterSourceGrid sourceGrid;     // the file's own pixels; `image` is only a preview of them
  // Full-resolution tiles; none until the worker has opened the file, or for ever when it could
  // not (the preview is drawn instead).
  std::shared_ptr<GeoTiffSource> tiles;
  // The elevation reader of a DEM/DSM overlay; none for an image.
  std::shared_ptr<ElevationSource> elevationSource;
  bool elevationColoring = false;  // draw coloured heights instead of the pixels
  QString ramp = QStringLiteral("terrain");
  bool hillshade = true;  // blend a hillshade into the elevation colours
  // Free-form facts (the assistant keeps provenance here, such as whether overviews were
  // built); none unless given.
  std::optional<Json> metadata;
  double brightness = 0;  // −1..1, 0 neutral
  double contrast = 1;    // 0..2, 1 neutral
  bool greyscale = false;

  bool hasElevationSource() const { return elevationSource != nullptr; }

  // Releases the preview and disposes both sources (called when the overlay leaves the map).
  void release();
};

// A 4 × 5 colour matrix, row-major: each row weights R, G, B, A and adds an offset in 0..255
// units.
using RasterColorMatrix = std::array<double, 20>;

// The raster is drawn through its colour matrix: brightness, contrast or greyscale is set.
bool rasterNeedsColorMatrix(const RasterOverlay& raster);
// With contrast c and brightness b, offset o = b × 255 + (1 − c) × 127.5: the colour rows scale
// each channel by c and add o; greyscale rows take the Rec. 709 luma of the scaled channels.
RasterColorMatrix rasterColorMatrix(const RasterOverlay& raster);
// Applies the matrix to every pixel of `image` (converted to premultiplied ARGB32 if needed).
void applyRasterColorMatrix(QImage& image, const RasterColorMatrix& m);

}  // namespace terrakit
