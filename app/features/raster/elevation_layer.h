#pragma once
// A DEM overlay drawn as coloured elevation: heights of its ElevationSource stretched onto a
// named ramp and, when asked, shaded. First a preview made from the source's sample, then
// pyramid tiles read and coloured as they arrive (the shared machinery of RasterTileLayer).
// The map canvas keeps one per overlay drawn as elevation, under "elev_" + the overlay's id.
#include <QImage>
#include <QString>

#include <memory>

#include "core/typed_arrays.h"
#include "features/raster/raster_tile_layer.h"

namespace terrakit {

class ElevationSource;
struct ElevationRamp;

class ElevationLayer : public RasterTileLayer {
  Q_OBJECT
public:
  explicit ElevationLayer(QObject* parent = nullptr);

  // The inputs of this redraw. A different source, ramp or hillshade flag resets the style:
  // the decoded tiles and the preview go, a new preview is made and every visible tile is
  // read again. The view alone resets nothing.
  void setInputs(std::shared_ptr<ElevationSource> source, const QString& ramp, bool hillshade,
                 double hillshadeStrength);
  const std::shared_ptr<ElevationSource>& source() const { return _source; }
  const ElevationRamp& _ramp() const;
  QImage preview() const { return _previewImage; }

  // The image of heights read at `level`: coloured with the current ramp over the source's
  // statistics and, with the hillshade on, shaded with cells 2^level times the source's. Null
  // without statistics or heights.
  QImage _renderTile(const Float64Array& heights, int width, int height, int level) const;
  // The level the sample stands for: log2(width / sample width) rounded; 0 when not smaller.
  int _sampleLevel() const;

protected:
  Pyramid _pyramid() const override;
  QImage _preview() const override { return isDisposed() ? QImage() : _previewImage; }
  QFuture<QImage> _readImage(const RasterTileJob& job) override;

private:
  void _resetStyle();
  void _buildPreview();

  std::shared_ptr<ElevationSource> _source;
  QString _rampName;
  bool _hillshade = true;
  double _strength = 0.85;
  QImage _previewImage;
  int _previewEpoch = 0;
};

}  // namespace terrakit
