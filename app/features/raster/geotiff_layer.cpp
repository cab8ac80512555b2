/*
 * Serves the shared tile machinery from one raster source. setInputs comes first on each redraw;
 * from then on the pyramid's shape comes from the source, and a tile job becomes a source read
 * whose RGBA bytes are turned into an image. Without a source the pyramid is empty and reads end
 * at once with a null image.
 */
#include "features/raster/geotiff_layer.h"

#include "core/async/when_finished.h"
#include "features/raster/geotiff_source.h"

namespace terrakit {

GeoTiffLayer::GeoTiffLayer(QObject* parent) : RasterTileLayer(parent) {}

void GeoTiffLayer::setInputs(std::shared_ptr<GeoTiffSource> source, QImage preview) {
  // Runs while the old source is still set; the first source has nothing to drop.
  if (_source && source != _source) _resetTiles();
  _source = std::move(source);
  _previewImage = std::move(preview);
}

RasterTileLayer::Pyramid GeoTiffLayer::_pyramid() const {
  if (!_source) return {};
  return {_source->width(), _source->height(), _source->overviewCount()};
}

QImage GeoTiffLayer::decodeTile(const QByteArray& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != qsizetype(width) * height * 4) return {};
  // `raw` only borrows the bytes; the conversion below makes a copy that owns its pixels.
  const QImage raw(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                   QImage::Format_RGBA8888);
  // Premultiplied once here, so every later paint of the tile is a plain blend.
  return raw.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QFuture<QImage> GeoTiffLayer::_readImage(const RasterTileJob& job) {
  if (!_source) return QtFuture::makeReadyFuture(QImage());
  Completer<QImage> image;
  whenFinished(_source->readTile(job.level, job.tx, job.ty), this,
               [image](const QFuture<std::optional<GeoTiffTile>>& read) {
                 const std::optional<GeoTiffTile> tile =
                     resultOf(read).value_or(std::optional<GeoTiffTile>());
                 // A failed read also completes, with a null image.
                 image.complete(tile ? decodeTile(tile->bytes, tile->w, tile->h) : QImage());
               });
  return image.future();
}

}  // namespace terrakit
