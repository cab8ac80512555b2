/*
 * Puts raster files on the map as layers, builds overviews for them and derives hillshade, slope,
 * aspect and contour products from them. A load runs two reads side by side: the preview is
 * decoded and becomes the layer, and the tile source is attached to that layer once it has opened.
 * A product is written to a temporary path and then comes back through a normal loader,
 * _loadRasterPath() for rasters and the vector opener for contours. Overview builds and contour
 * jobs share the _rasterBuild fields, which describe one job at a time and feed
 * _rasterBuildState(). Continuations run with the map as their context and check mounted() before
 * they change it.
 */
#include "features/map/parts/map_raster_part.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "core/widgets/app_dialogs.h"
#include "features/map/layer_opener.h"
#include "features/map/map_terrain_3d.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_source_reads.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
    // A throw before any future exists becomes a ready null source, the same outcome as an open
    // that fails later, so callers have only null to test for.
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
  // A source that failed to open arrives here as null and leaves nothing to dispose. The wait is
  // needed because the open may still be running when the load ends.
  whenFinished(source, context, [](const SourceFuture& f) {
    if (auto opened = resultOf(f).value_or(nullptr)) opened->dispose();
  });
}

}  // namespace

// Only a reference is kept, so the map must outlive this part.
MapRasterPart::MapRasterPart(MapViewState& map) : _map(map) {}

// Waits twice, first for the preview bytes and then for their decoding into an image. Each way
// out, whether success, fail() or abandoned(), finishes the ticket and completes done, so the
// loading display ends and no caller is left waiting.
QFuture<bool> MapRasterPart::_loadRasterPath(const QString& path, std::optional<QString> name,
                                             std::optional<Json> metadata) {
  MapViewState& map = _map;
  // The tile source and the preview are read at the same time; the layer waits only for the
  // preview.
  const SourceFuture source = openSourceQuietly(&map, path, _rasterSourceOptions);
  const FileLoadTicketPtr ticket = map._beginFileLoading(path, /*cancelable=*/true);
  Completer<bool> done;

  // Ends the load with an error. The source is disposed here because no overlay will take it over.
  // There is no mounted() check inside: it is called either before the first wait or right after
  // abandoned() has returned false.
  auto fail = [&map, ticket, source, done](std::exception_ptr error) {
    disposeWhenOpened(&map, source);
    const QString text = errorText(error);
    map._finishFileLoading(ticket);
    map.setState([&] { map.setErrorText(text); });
    done.complete(false);
  };
  // A cancelled load, or a map that has gone, adds nothing.
  auto abandoned = [&map, ticket, source, done] {
    // Asked again after each of the two waits, since a cancel or the end of the map can fall into
    // either. When it returns true everything is already wound up and the caller must simply
    // return.
    if (!ticket->cancelRequested() && map.mounted()) return false;
    disposeWhenOpened(&map, source);
    map._finishFileLoading(ticket);
    done.complete(false);
    return true;
  };

  QFuture<RasterOverlayData> preview;
  // The reader can also throw before it returns a future. Without this catch the ticket would stay
  // open and the source opened above would have no owner.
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
          // waitForFinished() is not const, so it is called on a copy, which shares its state and
          // any stored exception with read.
          QFuture<RasterOverlayData>(read).waitForFinished();  // rethrows the reader's failure
          // A future that was cancelled or ended without a value throws nothing above, and
          // result() must not be called on it, hence the count check.
          if (read.resultCount() < 1) throw MivoError(QStringLiteral("读取栅格 RGBA 失败"));
          data = read.result();
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        // Bounds, CRS and grid are copied into the continuation because data ends with this block.
        // The raw RGBA bytes are not captured, so the continuation itself does not keep that
        // buffer alive.
        whenFinished(
            MapRenderPart::_decodeRaw(data.rgba, data.width, data.height), &map,
            [this, &map, path, name, metadata, ticket, source, done, fail, abandoned,
             bounds = data.bounds, crs = data.sourceCrs,
             grid = data.sourceGrid](const QFuture<QImage>& decoded) {
              if (abandoned()) return;
              try {
                const QImage image = resultOf(decoded).value_or(QImage());
                // A null image stands for both a failed decode and a future without a result,
                // since both fall back to QImage() in the line before.
                if (image.isNull()) throw MivoError(QStringLiteral("读取栅格 RGBA 失败"));
                auto overlay = std::make_shared<RasterOverlay>();
                overlay->id = map._newLayerId();
                overlay->name = name.value_or(MapViewState::_fileNameFromPath(path));
                overlay->path = path;
                overlay->image = image;
                overlay->mercBounds.assign(bounds.begin(), bounds.end());
                overlay->sourceCrs = crs;
                overlay->sourceGrid = grid;
                overlay->metadata = metadata;
                // The overlay is filled in completely before it enters the layer list, so nothing
                // that reads the list meets a layer without image or bounds.
                map.setState([&] { map.layers().insertOnTop(LRef::raster(overlay)); });
                map._finishFileLoading(ticket);
                map._scheduleRecentLayersPersist();
                map._syncUnsavedWork();
                map.render()._pushStats();  // the status bar's raster area counts it now
                map._fitOpened(overlay->mercBounds);
                // The returned future is not waited for: done reports true while the tile source
                // may still be opening or its overviews building. If the source never comes, the
                // layer stays with its preview.
                _attachTiffTiles(overlay, overlay->name, source);
                done.complete(true);
              } catch (...) {
                fail(std::current_exception());
              }
            },
            Delivery::queued);
      },
      Delivery::queued);
  return done.future();
}

// The returned future carries no outcome. It completes after the attachment, or after the overview
// build if one is started, and also when there is no source or the build fails.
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
    const LRefPtr ref = map.layers().byId(overlay->id);
    // Finding the id is not enough: the entry must hold this very overlay object. Otherwise the
    // source would be attached to an overlay that the list no longer shows.
    if (!map.mounted() || !ref || ref->overlay() != overlay) {
      tiles->dispose();
      done.complete();
      return;
    }
    map.setState([&] { overlay->tiles = tiles; });

    // The long side decides and the limit itself is still allowed: without overviews, 8192 × 8192
    // returns here, while 8193 × 100 goes on to a build. A single existing overview is enough to
    // skip it.
    if (tiles->overviewCount() > 0 ||
        std::max(tiles->width(), tiles->height()) <= kAutoOverviewSide) {
      done.complete();
      return;
    }
    const QString id = overlay->id;
    // Clearing the progress and setting the failed id go together: _rasterBuildState() reports a
    // failure only when the id is set and no progress is. The start time is left as it is.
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
      // The fields are set before ensureOverviews() is called, so progress reports find the job
      // already named and started. A throw from that call lands in the catch below, which takes
      // the progress away again.
      map.setState([&] {
        _rasterBuildName = name;
        _rasterBuildLabel = QString::fromUtf8(kBuildOverviewsLabel);
        _rasterBuildProgress = 0;
        _rasterBuildStart = map.clock()->nowMs();
      });
      // The build can outlast the map, so the progress callback holds a QPointer, which turns null
      // when the map is destroyed. The captured this is touched only after that test.
      const QPointer<MapViewState> guard(&map);
      QFuture<bool> build = tiles->ensureOverviews([this, guard](double percent) {
        if (guard && guard->mounted()) guard->setState([&] { _rasterBuildProgress = percent; });
      });
      // The outcome is shown through the job fields alone, without a toast, because this build was
      // started by the load and not by a request as in _runRebuildOverviews().
      whenFinished(build, &map, [this, &map, id, done, failed](const QFuture<bool>& b) {
        if (!map.mounted()) {
          done.complete();
          return;
        }
        bool built = false;
        try {
          // result() rethrows an exception stored by the build. A throw and a plain false
          // therefore both end with the raster's id in _rasterBuildFailedId.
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

// ---- The overview build ----------------------------------------------------------------

P2RasterBuildState::P2RasterBuildState(QString name_, QString label_, double progress_,
                                       qint64 elapsedMs_, bool failed_)
    : name(std::move(name_)),
      label(std::move(label_)),
      progress(std::isfinite(progress_) ? std::clamp(progress_, 0.0, 100.0) : 0.0),
      elapsedMs(std::max<qint64>(0, elapsedMs_)),
      failed(failed_) {}

QString P2RasterBuildState::title() const {
  return QStringLiteral("正在为「") + name + QStringLiteral("」") + label;
}

// Rounds to the nearest whole percent: 42.4 gives "42%", and 99.5 already gives "100%" although
// the job is still running.
QString P2RasterBuildState::progressLabel() const {
  return QString::number(qRound(progress)) + u'%';
}

// Part seconds are cut off and minutes are the largest unit: 59,999 ms gives "59秒", 125,000 ms is
// 125 s and gives "2分5秒", and 3,600,000 ms gives "60分钟".
QString P2RasterBuildState::elapsedLabel() const {
  const qint64 s = elapsedMs / 1000;
  if (s < 60) return QString::number(s) + QStringLiteral("秒");
  const qint64 m = s / 60;
  const qint64 r = s % 60;
  return r ? QString::number(m) + QStringLiteral("分") + QString::number(r) + QStringLiteral("秒")
           : QString::number(m) + QStringLiteral("分钟");
}

P2RasterBuildState MapRasterPart::_rasterBuildState() const {
  // A failed id from an earlier build is hidden while progress has a value, so starting a job need
  // not clear it.
  const bool failed = _rasterBuildFailedId.has_value() && !_rasterBuildProgress.has_value();
  // Without a start time the elapsed time is 0. A negative difference, should the clock step back,
  // is raised to 0 by the constructor.
  const qint64 elapsed = _rasterBuildStart ? _map.clock()->nowMs() - *_rasterBuildStart : 0;
  return P2RasterBuildState(_rasterBuildName, _rasterBuildLabel, _rasterBuildProgress.value_or(0),
                            elapsed, failed);
}

QFuture<void> MapRasterPart::_runRebuildOverviews(std::shared_ptr<RasterOverlay> raster) {
  MapViewState& map = _map;
  if (!raster || !map.mounted()) return QtFuture::makeReadyFuture();
  // The source is held by its own shared pointer, so it stays valid through this call even if the
  // overlay lets go of it.
  const std::shared_ptr<GeoTiffSource> tiles = raster->tiles;
  if (!tiles) {
    map.messages().toast(QStringLiteral("该影像无高清瓦片源，无需金字塔"));
    return QtFuture::makeReadyFuture();
  }
  map.setState([&] {
    _rasterBuildName = raster->name;
    _rasterBuildLabel = QString::fromUtf8(kBuildOverviewsLabel);
    _rasterBuildProgress = 0;
    _rasterBuildStart = map.clock()->nowMs();
  });
  const QString id = raster->id;
  Completer<void> done;
  // Shared ending for a build that could not start and one that finished. It changes the map
  // without checking it, so callers must know that the map is still mounted.
  auto report = [this, &map, id, done](bool built) {
    map.setState([&] {
      _rasterBuildProgress.reset();
      if (built) {
        _rasterBuildStart.reset();
        _rasterBuildFailedId.reset();
      } else {
        _rasterBuildFailedId = id;  // the start time stays
      }
    });
    if (built)
      map.messages().success(QStringLiteral("金字塔已就绪"));
    else
      map.messages().error(QStringLiteral("金字塔构建失败"));
    done.complete();
  };
  QFuture<bool> build;
  try {
    const QPointer<MapViewState> guard(&map);
    // A build of this raster already running is joined, not refused: its outcome is ours.
    build = tiles->ensureOverviews([this, guard](double percent) {
      if (guard && guard->mounted()) guard->setState([&] { _rasterBuildProgress = percent; });
    });
  } catch (...) {
    report(false);
    return done.future();
  }
  whenFinished(build, &map, [&map, done, report](const QFuture<bool>& b) {
    // With the map gone there is no bar or toast to update, but done must still complete for
    // whoever waits on it.
    if (!map.mounted()) {
      done.complete();
      return;
    }
    report(resultOf(b).value_or(false));  // a build that threw is a failure
  });
  return done.future();
}

// ---- Raster products ---------------------------------------------------------------------

QString MapRasterPart::_rasterProductBase(const QString& path) {
  // lastIndexOf() gives -1 when there is no separator, and mid(0) then takes the whole path. Both
  // separators count, so "D:\dem/hill.v2.tif" gives "hill.v2.tif".
  const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const QString file = path.mid(slash + 1);
  // The dot is looked for in the file name only, so one in a folder name cuts nothing off.
  // "hill.v2.tif" becomes "hill.v2", "dem" stays "dem", and ".tif" leaves an empty base.
  const qsizetype dot = file.lastIndexOf(u'.');
  return dot < 0 ? file : file.left(dot);
}

QString MapRasterPart::_rasterProductFile(const QString& dir, const QString& kind, qint64 micros,
                                          const QString& sourcePath, const QString& ext) {
  return dir + u'/' + kind + u'_' + QString::number(micros) + u'_' +
         _rasterProductBase(sourcePath) + ext;
}

QString MapRasterPart::_contourLayerName(double interval, const QString& base) {
  // 'g' with 15 digits writes 10 as "10" and 2.5 as "2.5".
  return QStringLiteral("等高线 ") + QString::number(interval, 'g', 15) + QStringLiteral("m · ") +
         base;
}

QString MapRasterPart::_rasterProductPath(const QString& kind, const QString& sourcePath,
                                          const QString& ext) {
  PathProviderService* paths = PlatformServices::instance().pathProvider();
  const QString dir = paths ? paths->temporaryDirectory() : QString();
  // A missing path service and a blank folder both end here. The callers build the path inside
  // their try blocks, so this throw is reported as a failed job.
  if (dir.trimmed().isEmpty()) throw MivoError(QStringLiteral("没有可写入结果的临时目录"));
  // The time in the name gives runs started at different microseconds different files, so a
  // repeated product does not write over one that a layer may still be using.
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  return _rasterProductFile(dir, kind, micros, sourcePath, ext);
}

QFuture<void> MapRasterPart::_runGenerateHillshade(std::shared_ptr<RasterOverlay> raster) {
  // No layer name is passed, so _loadRasterPath() names the layer after the product's file, unlike
  // the slope and aspect layers.
  return _runRasterProduct(raster, QStringLiteral("hillshade"), std::nullopt,
                           QStringLiteral("山体阴影已生成"), QStringLiteral("山体阴影生成失败"),
                           [](const QString& input, const QString& output) {
                             return generateHillshadeAsync(input, output);
                           });
}

QFuture<void> MapRasterPart::_runTerrainDerivative(std::shared_ptr<RasterOverlay> raster,
                                                   const QString& mode) {
  // A mode that matches none of the three below is shown by its own text. The untranslated mode
  // also goes into the file name and to the engine.
  QString label = mode;
  if (mode == QStringLiteral("slope")) label = QStringLiteral("坡度");
  if (mode == QStringLiteral("aspect")) label = QStringLiteral("坡向");
  if (mode == QStringLiteral("hillshade")) label = QStringLiteral("山体阴影");
  // The name is built before _runRasterProduct() tests the raster for null, so the test is needed
  // here as well.
  const QString name =
      raster ? label + QStringLiteral(" · ") + _rasterProductBase(raster->path) : QString();
  return _runRasterProduct(raster, mode, name, label + QStringLiteral("分析完成"),
                           label + QStringLiteral("分析失败"),
                           [mode](const QString& input, const QString& output) {
                             return demProcessAsync(input, output, mode);
                           });
}

QString MapRasterPart::_contourSizeNote(qint64 pixels) {
  if (pixels <= 16'777'216) return {};
  // The count is given in units of 亿, 100,000,000 pixels, with one decimal: 20,000 × 20,000 is
  // 400,000,000 pixels and reads "4.0", and 16,777,217, the first count with a note, reads "0.2".
  return QStringLiteral("该影像较大（约 ") + QString::number(double(pixels) / 1e8, 'f', 1) +
         QStringLiteral(" 亿像素），生成可能需要较长时间，将自动降低采样精度以保证速度。");
}

QFuture<std::optional<double>> MapRasterPart::_promptContourInterval(
    std::shared_ptr<RasterOverlay> raster) {
  using Result = std::optional<double>;
  // No raster or no host widget to open the dialog on gives the same answer as a cancelled dialog.
  if (!raster || !_map.host()) return QtFuture::makeReadyFuture(Result());
  // The width is widened before the multiplication: 50,000 × 50,000 is 2,500,000,000, more than a
  // 32-bit int holds. Without a tile source the full size is not known, so 0 is used and no note
  // appears.
  const qint64 pixels =
      raster->tiles ? qint64(raster->tiles->width()) * raster->tiles->height() : 0;
  auto* dialog = new QDialog(_map.host());
  dialog->setObjectName(QStringLiteral("contour_interval_dialog"));
  dialog->setWindowTitle(QStringLiteral("生成等高线"));
  auto* layout = new QVBoxLayout(dialog);
  layout->addWidget(new QLabel(QStringLiteral("等高距（米）"), dialog));
  auto* field = new QLineEdit(QStringLiteral("10"), dialog);
  field->setObjectName(QStringLiteral("contour_interval"));
  field->setPlaceholderText(QStringLiteral("如 10 表示每 10 米一条"));
  // This is only a hint for on-screen keyboards and rejects nothing. The check behind the generate
  // button is what validates the text.
  field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
  layout->addWidget(field);
  if (const QString note = _contourSizeNote(pixels); !note.isEmpty()) {
    auto* label = new QLabel(note, dialog);
    label->setObjectName(QStringLiteral("contour_size_note"));
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("取消"), dialog);
  auto* generate = new QPushButton(QStringLiteral("生成"), dialog);
  buttons->addWidget(cancel);
  buttons->addWidget(generate);
  layout->addLayout(buttons);
  // Shared by the click handler that writes it and the answer callback that reads it, because both
  // run after this function has returned.
  auto chosen = std::make_shared<Result>();
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QObject::connect(generate, &QPushButton::clicked, dialog, [dialog, field, chosen] {
    bool ok = false;
    const double value = field->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return;  // the dialog stays open
    *chosen = value;
    dialog->accept();
  });
  field->setFocus();
  // The value counts only when the dialog was accepted; closing it in another way gives none.
  return openAppModalForAnswer<Result>(
      dialog, [chosen](int code) { return code == QDialog::Accepted ? *chosen : Result(); },
      Result());
}

QFuture<void> MapRasterPart::_runGenerateContour(std::shared_ptr<RasterOverlay> raster) {
  MapViewState& map = _map;
  Completer<void> done;
  whenFinished(_promptContourInterval(raster), &map,
               [this, &map, raster, done](const QFuture<std::optional<double>>& f) {
                 const std::optional<double> interval = resultOf(f).value_or(std::nullopt);
                 // A prompt that failed counts as cancelled. A null raster never gets past this
                 // point, because the prompt answers none for it, so raster->path below is valid.
                 if (!interval || !map.mounted()) {
                   done.complete();
                   return;
                 }
                 whenFinished(_generateContourFromPath(raster, raster->path, *interval), &map,
                              [done](const QFuture<std::optional<QString>>&) { done.complete(); });
               });
  return done.future();
}

QFuture<std::optional<QString>> MapRasterPart::_generateContourFromPath(
    std::shared_ptr<RasterOverlay> raster, const QString& path, double interval, double base) {
  using Result = std::optional<QString>;
  MapViewState& map = _map;
  if (!raster || !map.mounted()) return QtFuture::makeReadyFuture(Result());
  Completer<Result> done;
  // Ends the job on the bar; with an error, the text goes to the error panel.
  auto endJob = [this, &map](std::optional<QString> error) {
    // A contour failure does not set _rasterBuildFailedId, which belongs to overview builds. It is
    // told through the error panel and a toast, and the start time is cleared either way.
    map.setState([&] {
      _rasterBuildProgress.reset();
      _rasterBuildStart.reset();
      if (error) map.setErrorText(*error);
    });
  };
  // An error text from an earlier action is cleared first, so what the panel shows afterwards
  // comes from this job or later.
  map.setState([&] {
    map.setErrorText(std::nullopt);
    _rasterBuildName = raster->name;
    _rasterBuildLabel = QStringLiteral("生成等高线");
    _rasterBuildProgress = 0;
    _rasterBuildStart = map.clock()->nowMs();
  });
  const QString layerName = _contourLayerName(interval, _rasterProductBase(path));

  QFuture<QString> contours;
  try {
    contours = demContourAsync(
        path, _rasterProductPath(QStringLiteral("contour"), path, QStringLiteral(".gpkg")), base,
        interval);
  } catch (...) {
    // Reached when the output path cannot be made or the job cannot be started. The polling timer
    // does not exist yet, so only the bar has to be ended.
    endJob(errorText(std::current_exception()));
    map.messages().error(QStringLiteral("等高线生成失败"));
    return QtFuture::makeReadyFuture(Result());
  }

  // The engine's progress counter, read every 500 ms while the job runs; it already counts
  // 0 … 100.
  auto timer = std::make_shared<AppTimer>();
  // The function has to name itself to run again, so it sits behind a shared pointer and captures
  // itself and the timer weakly. Strong captures would form a cycle that keeps both alive for
  // good.
  auto tick = std::make_shared<std::function<void()>>();
  const QPointer<MapViewState> guard(&map);
  *tick = [this, guard, weakTimer = std::weak_ptr<AppTimer>(timer),
           weakTick = std::weak_ptr<std::function<void()>>(tick)] {
    if (guard && guard->mounted()) {
      const int percent = MivoNative::instance().rasterLastPercent();
      guard->setState([&] { _rasterBuildProgress = std::clamp(percent, 0, 100); });
    }
    // Each tick arms the next one. Once the completion handler below has released the timer and
    // the function, a lock fails and the polling ends by itself.
    const auto t = weakTimer.lock();
    const auto next = weakTick.lock();
    if (t && next) t->start(500, *next);
  };
  timer->start(500, *tick);

  // tick is captured though the body does not use it: this handler holds the strong references
  // that keep the polling going until the job ends.
  whenFinished(contours, &map,
               [this, &map, layerName, done, endJob, timer, tick](const QFuture<QString>& f) {
                 // Stopped before anything else. A tick after endJob() would give
                 // _rasterBuildProgress a value again, and the bar would show a finished job as
                 // running.
                 timer->stop();
                 if (!map.mounted()) {
                   done.complete(Result());
                   return;
                 }
                 QString output;
                 try {
                   QFuture<QString>(f).waitForFinished();  // rethrows the worker's failure
                   if (f.resultCount() < 1) throw MivoError(QStringLiteral("等高线生成失败"));
                   output = f.result();
                 } catch (...) {
                   endJob(errorText(std::current_exception()));
                   map.messages().error(QStringLiteral("等高线生成失败"));
                   done.complete(Result());
                   return;
                 }
                 // The bar's job ends once the file is written. Opening it as a layer is a
                 // separate step, and its failure is reported by the toast below.
                 endJob(std::nullopt);
                 whenFinished(map.opener().openVectorLayer(output, 0, layerName), &map,
                              [&map, output, done](const QFuture<bool>& added) {
                                if (!map.mounted()) {
                                  done.complete(Result());
                                  return;
                                }
                                // A file the loader could not open is no success; its reason is in
                                // the error panel.
                                if (!resultOf(added).value_or(false)) {
                                  map.messages().error(QStringLiteral("等高线生成失败"));
                                  done.complete(Result());
                                  return;
                                }
                                map.terrain3DView()._bumpDrapeEpoch();
                                map.messages().success(QStringLiteral("等高线已生成"));
                                // The path is handed out only after the layer has been added, so a
                                // caller that receives one can count on both the file and the
                                // layer.
                                done.complete(output);
                              });
               });
  return done.future();
}

QFuture<void> MapRasterPart::_runRasterProduct(const std::shared_ptr<RasterOverlay>& raster,
                                               const QString& kind,
                                               std::optional<QString> layerName,
                                               const QString& succeeded, const QString& failed,
                                               const ProductJob& job) {
  MapViewState& map = _map;
  if (!raster || !map.mounted()) return QtFuture::makeReadyFuture();
  Completer<void> done;
  // The loading overlay without a file name or cancel button; it clears the error panel.
  const FileLoadTicketPtr ticket = map._beginFileLoading(QString(), /*cancelable=*/false);
  // Run only while the map is mounted: at once after a throw from the start of the job, or after
  // the mounted() check in the continuation.
  auto fail = [&map, ticket, failed, done](std::exception_ptr error) {
    const QString text = errorText(error);
    map._finishFileLoading(ticket);
    map.setState([&] { map.setErrorText(text); });
    map.messages().error(failed);
    done.complete();
  };

  QFuture<QString> product;
  try {
    // Both making the output path and starting the job can throw, and either ends in fail() with
    // the ticket finished.
    product = job(raster->path, _rasterProductPath(kind, raster->path, QStringLiteral(".tif")));
  } catch (...) {
    fail(std::current_exception());
    return done.future();
  }
  whenFinished(
      product, &map,
      [this, &map, ticket, layerName, succeeded, failed, done, fail](const QFuture<QString>& f) {
        if (!map.mounted()) {  // the result is dropped silently
          done.complete();
          return;
        }
        QString output;
        try {
          QFuture<QString>(f).waitForFinished();  // rethrows the worker's failure
          if (f.resultCount() < 1) throw MivoError(failed);
          output = f.result();
        } catch (...) {
          fail(std::current_exception());
          return;
        }
        // This ticket is finished first because _loadRasterPath() begins one of its own for the
        // product file.
        map._finishFileLoading(ticket);
        // A product the loader could not open is no success: the loader has put its
        // reason into the error panel.
        whenFinished(_loadRasterPath(output, layerName), &map,
                     [&map, succeeded, failed, done](const QFuture<bool>& added) {
                       // The map may have gone during the second load. Only the toasts depend on
                       // it; done completes regardless.
                       if (map.mounted()) {
                         if (resultOf(added).value_or(false))
                           map.messages().success(succeeded);
                         else
                           map.messages().error(failed);
                       }
                       done.complete();
                     });
      });
  return done.future();
}

}  // namespace terrakit
