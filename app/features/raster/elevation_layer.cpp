/*
 * Colours the heights of a source by two routes: once from its sample for a quick preview, and
 * tile by tile as the pyramid reads finish. Both routes copy the current inputs into an
 * ElevationStyle and end in renderHeights, which works from its arguments alone and can therefore
 * run on a pool thread. setInputs chooses between making the first preview and discarding what an
 * earlier style produced. Previews are numbered by an epoch, so a slow one cannot replace a newer
 * one.
 */
#include "features/raster/elevation_layer.h"

#include <QtConcurrent/QtConcurrent>

#include <cmath>

#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "features/raster/elevation_lut.h"
#include "features/raster/elevation_source.h"

namespace terrakit {

namespace {

// Everything a picture of heights needs, copied so that it can be made on any thread.
struct ElevationStyle {
  std::optional<ElevationStats> stats;
  std::optional<double> nodata;
  const ElevationRamp* ramp = nullptr;  // one of the constant ramps
  bool hillshade = true;
  double strength = kHillshadeStrength;
  std::pair<double, double> cell{0, 0};  // metres per full-resolution pixel
};

QImage renderHeights(const ElevationStyle& style, const Float64Array& heights, int width,
                     int height, int level) {
  // Without statistics there is no stretch, and with fewer than width × height values the image
  // below would read past the end of the buffer.
  if (!style.stats || width < 1 || height < 1 || heights.size() < qsizetype(width) * height)
    return {};
  QByteArray rgba = colorizeElevation(heights, style.nodata, *style.ramp, *style.stats);
  if (style.hillshade) {
    // A pixel of level 3 spans 8 full-resolution pixels; with unscaled cell sizes its gradients
    // would come out 8 times too steep.
    const double k = std::ldexp(1.0, level);
    const std::vector<double> shade = hillshadeFromElevation(
        heights, width, height, style.nodata, style.cell.first * k, style.cell.second * k);
    blendHillshade(rgba, shade, style.strength);
  }
  const QImage raw(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4,
                   QImage::Format_RGBA8888);
  // The QImage above only borrows the bytes of rgba; converting to another format makes a copy
  // that outlives this function.
  return raw.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

ElevationLayer::ElevationLayer(QObject* parent) : RasterTileLayer(parent) {}

void ElevationLayer::setInputs(std::shared_ptr<ElevationSource> source, const QString& ramp,
                               bool hillshade, double hillshadeStrength) {
  // Must be read before _source is overwritten. It stays true while no source has been held, so a
  // null source does not use up the first preview.
  const bool first = !_source;
  const bool changed = source != _source || ramp != _rampName || hillshade != _hillshade ||
                       hillshadeStrength != _strength;
  _source = std::move(source);
  _rampName = ramp;
  _hillshade = hillshade;
  _strength = hillshadeStrength;
  if (first) {
    _buildPreview();
  } else if (changed) {
    _resetStyle();
  }
}

const ElevationRamp& ElevationLayer::_ramp() const { return elevationRampByName(_rampName); }

RasterTileLayer::Pyramid ElevationLayer::_pyramid() const {
  if (!_source) return {};
  return {_source->width(), _source->height(), _source->overviewCount()};
}

int ElevationLayer::_sampleLevel() const {
  if (!_source || _source->sampleWidth() <= 0) return 0;
  const double ratio = double(_source->width()) / _source->sampleWidth();
  // A width of 10000 sampled to 512 gives a ratio of 19.53, whose log2 is 4.29, so the sample is
  // shaded as level 4.
  return ratio > 1 ? int(std::round(std::log2(ratio))) : 0;
}

QImage ElevationLayer::_renderTile(const Float64Array& heights, int width, int height,
                                   int level) const {
  if (!_source) return {};
  ElevationStyle style{_source->stats(), _source->nodata(), &_ramp(),
                       _hillshade,       _strength,         _source->cellSizeMeters()};
  return renderHeights(style, heights, width, height, level);
}

QFuture<QImage> ElevationLayer::_readImage(const RasterTileJob& job) {
  if (!_source) return QtFuture::makeReadyFuture(QImage());
  Completer<QImage> image;
  const int level = job.level;
  whenFinished(_source->readTile(job.level, job.tx, job.ty), this,
               [this, image, level](const QFuture<std::optional<ElevationTile>>& read) {
                 // A read that ended without a result counts as no tile and completes with a null
                 // image, so the job still finishes.
                 const std::optional<ElevationTile> tile =
                     resultOf(read).value_or(std::optional<ElevationTile>());
                 // Coloured with the style current when the heights arrive.
                 image.complete(tile ? _renderTile(tile->heights, tile->width, tile->height, level)
                                     : QImage());
               });
  return image.future();
}

void ElevationLayer::_resetStyle() {
  _resetTiles();
  _previewImage = QImage();
  _buildPreview();
  _markRepaint();
}

void ElevationLayer::_buildPreview() {
  // Raised before the early return, so that a preview still being made from the old inputs is
  // dropped even when no new one is started.
  const int epoch = ++_previewEpoch;
  if (!_source || !_source->sample() || !_source->stats() || _source->sampleWidth() <= 0) return;
  ElevationStyle style{_source->stats(), _source->nodata(), &_ramp(),
                       _hillshade,       _strength,         _source->cellSizeMeters()};
  // The sample is up to 512 × 512 heights: coloured and shaded off the UI thread.
  QFuture<QImage> made = QtConcurrent::run(
      &workPool(),
      [style, sample = *_source->sample(), w = _source->sampleWidth(), h = _source->sampleHeight(),
       level = _sampleLevel()] { return renderHeights(style, sample, w, h, level); });
  whenFinished(made, this, [this, epoch](const QFuture<QImage>& done) {
    // A later style (or a disposed layer) has no use for it.
    if (epoch != _previewEpoch || isDisposed()) return;
    _previewImage = resultOf(done).value_or(QImage());
    _markRepaint();
  });
}

}  // namespace terrakit
