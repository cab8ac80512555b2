#pragma once
// A raster or elevation layer shown on the map. Only what the layer list, the selection and
// the camera need lives here so far; the image sources and display settings grow with the
// raster subsystem.
#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace terrakit {

class ElevationSource;

struct RasterOverlay {
  QString id;  // microseconds since the epoch as decimal text
  QString name;
  QString path;  // the raster file it was read from
  bool visible = true;
  double opacity = 1.0;
  QImage image;                    // decoded preview
  std::vector<double> mercBounds;  // [minX, minY, maxX, maxY], Mercator; used for camera fits
  double brightness = 0;           // 0 neutral
  double contrast = 1;             // 1 neutral
  bool greyscale = false;
  bool elevationColoring = false;  // elevation colours blended with a hillshade
  // The elevation reader of a DEM/DSM overlay; none for an image.
  std::shared_ptr<ElevationSource> elevationSource;

  bool hasElevationSource() const { return elevationSource != nullptr; }

  // Releases what the overlay holds in memory (called when it leaves the map).
  void release() { image = QImage(); }
};

}  // namespace terrakit
