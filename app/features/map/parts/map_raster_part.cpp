#include "features/map/parts/map_raster_part.h"

#include <algorithm>

#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/mivo_error.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_source_reads.h"

namespace terrakit {

namespace {

using SourceFuture = QFuture<std::shared_ptr<GeoTiffSource>>;

// The source's open as a future that never fails: an open that fails is no source.
SourceFuture openSourceQuietly(QObject* context, const QString& path,
                               const RasterSourceOptions& options) {
  SourceFuture opening;
  try {
    opening = GeoTiffSource::open(path, options);
  } catch (...) {
    return QtFuture::makeReadyFuture(std::shared_ptr<GeoTiffSource>());
  }
  Completer<std::shared_ptr<GeoTiffSource>> source;
  // Without the map there is nobody to hand the source to: the continuation is dropped with
  // its context and the source with it.
  whenFinished(opening, context,
               [source](const SourceFuture& f) { source.complete(resultOf(f).value_or(nullptr)); });
  return source.future();
}

// Disposes the source once its open completes (a load that ended without a layer).
void disposeWhenOpened(QObject* context, const SourceFuture& source) {
  whenFinished(source, context, [](const SourceFuture& f) {
    if (auto opened = resultOf(f).value_or(nullptr)) opened->dispose();
  });
}

}  // namespace

MapRasterPart::MapRasterPart(MapViewState& map) : _map(map) {}

QFuture<void> MapRasterPart::_loadRasterPath(const QString& path, std::optional<QString> name,
                                             std::optional<Json> metadata) {
  MapViewState& map = _map;
  // The tile source and the preview are read at the same time; the layer waits only for the
  // preview.
  const SourceFuture source = openSourceQuietly(&map, path, _rasterSourceOptions);
  const FileLoadTicketPtr ticket = map._beginFileLoading(path, /*cancelable=*/true);
  Completer<void> done;

  auto fail = [&map, ticket, source, done](std::exception_ptr error) {
    disposeWhenOpened(&map, source);
    const QString text = errorText(error);
    map._finishFileLoading(ticket);
    map.setState([&] { map._errorText = text; });
    done.complete();
  };
  // A cancelled load, or a map that has gone, adds nothing.
  auto abandoned = [&map, ticket, source, done] {
    if (!ticket->cancelRequested() && map.mounted()) return false;
    disposeWhenOpened(&map, source);
    map._finishFileLoading(ticket);
    done.complete();
    return true;
  };

  QFuture<RasterOverlayData> preview;
  try {
    preview = loadRasterAsync(path);
  } catch (...) {
    fail(std::current_exception());
    return done.future();
  }

  whenFinished(
      preview, &map,
      [this, &map, path, name, metadata, ticket, source, done, fail,
       abandoned](const QFuture<RasterOverlayData>& read) {
        if (abandoned()) return;
        RasterOverlayData data;
        try {
          QFuture<RasterOverlayData>(read).waitForFinished();  // rethrows the reader's failure
          if (read.resultCount() < 1) throw MivoError(QStringLiteral("读取栅格 RGBA 失败"));
          data = read.result();
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        whenFinished(
            MapRenderPart::_decodeRaw(data.rgba, data.width, data.height), &map,
            [this, &map, path, name, metadata, ticket, source, done, fail, abandoned,
             bounds = data.bounds](const QFuture<QImage>& decoded) {
              if (abandoned()) return;
              try {
                const QImage image = resultOf(decoded).value_or(QImage());
                if (image.isNull()) throw MivoError(QStringLiteral("读取栅格 RGBA 失败"));
                auto overlay = std::make_shared<RasterOverlay>();
                overlay->id = map._newLayerId();
                overlay->name = name.value_or(MapViewState::_fileNameFromPath(path));
                overlay->path = path;
                overlay->image = image;
                overlay->mercBounds.assign(bounds.begin(), bounds.end());
                overlay->metadata = metadata;
                map.setState([&] { map._insertEntryOnTop(LRef::raster(overlay)); });
                map._finishFileLoading(ticket);
                map._scheduleRecentLayersPersist();
                map._syncUnsavedWork();
                map.render()._pushStats();  // the status bar's raster area counts it now
                map._fitBounds(overlay->mercBounds);
                _attachTiffTiles(overlay, overlay->name, source);
                done.complete();
              } catch (...) {
                fail(std::current_exception());
              }
            },
            Delivery::queued);
      },
      Delivery::queued);
  return done.future();
}

QFuture<void> MapRasterPart::_attachTiffTiles(std::shared_ptr<RasterOverlay> overlay,
                                              const QString& name, SourceFuture source) {
  MapViewState& map = _map;
  Completer<void> done;
  whenFinished(source, &map, [this, &map, overlay, name, done](const SourceFuture& f) {
    const std::shared_ptr<GeoTiffSource> tiles = resultOf(f).value_or(nullptr);
    if (!tiles) {  // the overlay stays preview-only
      done.complete();
      return;
    }
    // Nobody would dispose a source handed to a map that has gone or to an overlay already
    // taken off it: its worker would run on.
    const LRefPtr ref = map._refById(overlay->id);
    if (!map.mounted() || !ref || ref->overlay() != overlay) {
      tiles->dispose();
      done.complete();
      return;
    }
    map.setState([&] { overlay->tiles = tiles; });

    if (tiles->overviewCount() > 0 ||
        std::max(tiles->width(), tiles->height()) <= kAutoOverviewSide) {
      done.complete();
      return;
    }
    const QString id = overlay->id;
    auto failed = [this, &map, id, done] {
      if (map.mounted()) {
        map.setState([&] {
          _rasterBuildProgress.reset();
          _rasterBuildFailedId = id;
        });
      }
      done.complete();
    };
    try {
      map.setState([&] {
        _rasterBuildName = name;
        _rasterBuildLabel = QString::fromUtf8(kBuildOverviewsLabel);
        _rasterBuildProgress = 0;
        _rasterBuildStart = map.clock()->nowMs();
      });
      const QPointer<MapViewState> guard(&map);
      QFuture<bool> build = tiles->ensureOverviews([this, guard](double percent) {
        if (guard && guard->mounted()) guard->setState([&] { _rasterBuildProgress = percent; });
      });
      whenFinished(build, &map, [this, &map, id, done, failed](const QFuture<bool>& b) {
        if (!map.mounted()) {
          done.complete();
          return;
        }
        bool built = false;
        try {
          built = QFuture<bool>(b).result();
        } catch (...) {
          failed();
          return;
        }
        map.setState([&] {
          _rasterBuildProgress.reset();
          if (built) {
            _rasterBuildFailedId.reset();
            _rasterBuildStart.reset();
          } else {
            _rasterBuildFailedId = id;
          }
        });
        done.complete();
      });
    } catch (...) {
      failed();
    }
  });
  return done.future();
}

void MapRasterPart::_disposeRasterEntry(RasterOverlay& overlay) { overlay.release(); }

}  // namespace terrakit
