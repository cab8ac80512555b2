#pragma once
// A raster overlay at full resolution: the pyramid tiles of its GeoTiffSource over its preview
// (the shared machinery of RasterTileLayer). The map canvas keeps one per overlay with a tile
// source, under the stack key "tiff_" + the overlay's id, so decoded tiles survive redraws.
#include <QImage>

#include <memory>

#include "features/raster/raster_tile_layer.h"

namespace terrakit {

class GeoTiffSource;

class GeoTiffLayer : public RasterTileLayer {
  Q_OBJECT
public:
  explicit GeoTiffLayer(QObject* parent = nullptr);

  // The inputs of this redraw; a different source drops what was read from the old one.
  void setInputs(std::shared_ptr<GeoTiffSource> source, QImage preview);
  const std::shared_ptr<GeoTiffSource>& source() const { return _source; }

  // The image of a tile's RGBA bytes (w × h, 8 bits per channel, rows from the top); null when
  // the bytes do not make one.
  static QImage decodeTile(const QByteArray& rgba, int width, int height);

protected:
  Pyramid _pyramid() const override;
  QImage _preview() const override { return _previewImage; }
  QFuture<QImage> _readImage(const RasterTileJob& job) override;

private:
  std::shared_ptr<GeoTiffSource> _source;
  QImage _previewImage;
};

}  // namespace terrakit
