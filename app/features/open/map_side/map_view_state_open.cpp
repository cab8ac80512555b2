// Opening data sets: the open-file and geodatabase dialogs, the path loader that chooses a
// loader by extension, the vector opener with its sub-layer choice, the vector layer loader,
// and the recent-files record.
#include "core/agent/agent_fs_config.h"
#include "core/async/run_in_order.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "core/mivo/mivo_error.h"
#include "core/mivo/mivo_native.h"
#include "core/platform/platform_services.h"
#include "features/layers/layer_loading.h"
#include "features/layers/layer_source_reads.h"
#include "features/layers/map_crs.h"
#include "features/layers/map_crs_picker.h"
#include "features/layers/map_layer.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/open/large_file_dialog.h"
#include "features/open/large_file_warning.h"
#include "features/open/layer_picker_dialog.h"

#include <QDebug>
#include <QException>
#include <QFileInfo>
#include <QFutureWatcher>

#include <exception>

namespace terrakit {

// ---- Dialogs -----------------------------------------------------------------------------

QFuture<void> MapViewState::_openFile() {
  // Without a file picker service there is nothing to ask with, and the method ends as if no file
  // had been chosen.
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return QtFuture::makeReadyFuture();
  const QStringList paths =
      picker->pickFiles(QString(), {FileDialogFilter{QString(), supportedOpenFileExtensions()}},
                        /*allowMultiple=*/true);
  if (paths.isEmpty()) return QtFuture::makeReadyFuture();

  Completer<void> done;
  // A step's future completes only after its load has ended, questions to the user included,
  // whether the load went well or not.
  runInOrder(
      this, int(paths.size()),
      [this, paths](int i) {
        const QString path = paths[i];
        Completer<bool> opened;
        whenFinished(_loadPath(path), this, [path, opened](const QFuture<bool>& f) {
          const bool ok = resultOf(f).value_or(false);
          // Access is granted only for a path that did load. The recent-files record is not made
          // here because _loadPath() has made it already.
          if (ok) AgentFsConfig::instance().grantOpenedPath(path, PathGrantSource::userPicker);
          opened.complete(ok);
        });
        return opened.future();
      },
      [done](const QList<bool>&) { done.complete(); });
  return done.future();
}

QFuture<void> MapViewState::_openGdb() {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return QtFuture::makeReadyFuture();
  const std::optional<QString> folder = picker->pickDirectory(QString());
  if (!folder || folder->isEmpty()) return QtFuture::makeReadyFuture();
  // Compared in lower case, so "City.GDB" passes too. A folder with another ending gets a warning
  // and never reaches the opener.
  if (!folder->toLower().endsWith(QStringLiteral(".gdb"))) {
    messages().warning(QStringLiteral("请选择以 .gdb 结尾的文件夹"));
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  const QString path = *folder;
  // This goes straight to _openVector() and not through _loadPath(), so the recent-files record
  // has to be made here. As there, success takes both a true result and no error text on show.
  whenFinished(_openVector(path), this, [this, path, done](const QFuture<bool>& f) {
    if (resultOf(f).value_or(false) && !errorText()) {
      AgentFsConfig::instance().grantOpenedPath(path, PathGrantSource::userPicker);
      _recordRecentFile(path, RecentLayerKind::vector);
    }
    done.complete();
  });
  return done.future();
}

// ---- The path loader ---------------------------------------------------------------------

QFuture<bool> MapViewState::_loadPath(const QString& path) {
  Completer<bool> result;
  const QString ext = openPathExtension(path);
  // The question about size comes first. A refusal, or a question that itself failed, ends the
  // load before a loader is chosen.
  whenFinished(
      _confirmLargeOpenFile(path), this, [this, path, ext, result](const QFuture<bool>& f) {
        if (!resultOf(f).value_or(false)) {
          result.complete(false);
          return;
        }
        // Counted after the question is answered and before a loader starts, so layers that
        // arrived while the dialog stood open are not taken for this one. Going from 3 layers to 4
        // counts as success, staying at 3 does not.
        const qsizetype before = layers().size();
        // The list grew and no error shows: the tile loader reports no result of its own.
        auto judgeByList = [this, before, path, result](RecentLayerKind kind) {
          return [this, before, path, result, kind](const QFuture<void>&) {
            const bool ok = layers().size() > before && !errorText();
            if (ok) _recordRecentFile(path, kind);
            result.complete(ok);
          };
        };
        if (vectorOpenExtensions().contains(ext)) {
          whenFinished(_openVector(path), this, [this, path, result](const QFuture<bool>& v) {
            const bool ok = resultOf(v).value_or(false) && !errorText();
            if (ok) _recordRecentFile(path, RecentLayerKind::vector);
            result.complete(ok);
          });
        } else if (rasterOpenExtensions().contains(ext)) {
          // An ESRI grid is a folder; its .adf files stand for it.
          const QString target =
              ext == QStringLiteral("adf") ? QFileInfo(path).absolutePath() : path;
          // For "/data/dem/w001.adf" the loader gets "/data/dem", while the recent-files record
          // keeps the path that was asked for, the .adf file itself.
          whenFinished(_raster->_loadRasterPath(target), this,
                       [this, path, result](const QFuture<bool>& f) {
                         const bool ok = resultOf(f).value_or(false) && !errorText();
                         if (ok) _recordRecentFile(path, RecentLayerKind::raster);
                         result.complete(ok);
                       });
        } else if (ext == QStringLiteral("mbtiles")) {
          whenFinished(_loadMbtilesPath(path), this, judgeByList(RecentLayerKind::mbtiles));
        } else {
          setState([&] { setErrorText(QStringLiteral("不支持的文件类型: .") + ext); });
          result.complete(false);
        }
      });
  return result.future();
}

QFuture<bool> MapViewState::_confirmLargeOpenFile(const QString& path) {
  const std::optional<LargeFileWarning> warning =
      largeFileWarningForPath(path, MapPreferences::instance().largeFileOpenPolicy().value());
  // No warning means no question, and the load goes ahead at once. Otherwise the dialog needs a
  // mounted map; an unmounted one counts as a refusal.
  if (!warning) return QtFuture::makeReadyFuture(true);
  if (!_mounted) return QtFuture::makeReadyFuture(false);

  Completer<bool> result;
  whenFinished(
      showLargeFileDialog(_host, *warning, _fileNameFromPath(path)), this,
      [this, result](const QFuture<LargeFileDialogAnswer>& f) {
        const LargeFileDialogAnswer answer = resultOf(f).value_or(LargeFileDialogAnswer{});
        // The wish not to be reminded is stored only together with going ahead. Ticking it and
        // then cancelling leaves the policy as it was.
        if (answer.proceed && answer.dontRemindAgain) {
          MapPreferences& prefs = MapPreferences::instance();
          prefs.setLargeFileOpenPolicy(prefs.largeFileOpenPolicy().value().copyWith(false));
        }
        if (!answer.proceed) messages().toast(QStringLiteral("已取消加载大文件。"));
        result.complete(answer.proceed);
      });
  return result.future();
}

// ---- Vector data sets --------------------------------------------------------------------

QFuture<bool> MapViewState::_openVector(const QString& path) {
  // Formats in the direct list skip the listing of sub-layers and the picker.
  if (directVectorOpenExtensions().contains(openPathExtension(path))) {
    return _loadVectorLayer(path);
  }
  QFuture<QList<LayerMeta>> listing;
  try {
    listing = listLayersAsync(path);
  } catch (...) {
    // A listing that throws before it starts becomes an empty list, so it takes the same way as
    // one that fails later.
    listing = QtFuture::makeReadyFuture(QList<LayerMeta>());
  }
  Completer<bool> result;
  whenFinished(
      listing, this,
      [this, path, result](const QFuture<QList<LayerMeta>>& f) {
        // A source that cannot be listed is opened as its first layer, which reports its own
        // failure.
        const QList<LayerMeta> layers = resultOf(f).value_or(QList<LayerMeta>());
        // With fewer than two entries there is nothing to choose, so no picker is shown: an empty
        // listing tries index 0, a single entry its own index, which need not be 0.
        if (layers.size() < 2) {
          whenFinished(
              _loadVectorLayer(path, layers.isEmpty() ? 0 : layers.first().index), this,
              [result](const QFuture<bool>& v) { result.complete(resultOf(v).value_or(false)); });
          return;
        }
        if (!_mounted) {
          result.complete(false);
          return;
        }
        const QString fileName = _fileNameFromPath(path);
        whenFinished(
            showLayerPickerDialog(_host, fileName, layers), this,
            [this, path, fileName, result](const QFuture<std::optional<QList<LayerMeta>>>& d) {
              const QList<LayerMeta> chosen =
                  resultOf(d).value_or(std::nullopt).value_or(QList<LayerMeta>());
              // A dismissed picker, a picker that failed and a choice of nothing all become an
              // empty list here. The open then ends as false without setting an error text.
              if (chosen.isEmpty()) {
                result.complete(false);
                return;
              }
              // Each chosen sub-layer becomes a layer of its own, named after the file and the
              // sub-layer, such as "city.gdb › roads".
              runInOrder(
                  this, int(chosen.size()),
                  [this, path, fileName, chosen](int i) {
                    const LayerMeta& meta = chosen[i];
                    return _loadVectorLayer(path, meta.index,
                                            fileName + QStringLiteral(" \u203A ") + meta.name);
                  },
                  [result](const QList<bool>& loaded) {
                    // True only when each chosen sub-layer loaded. With two of three loaded the
                    // result is false, though the two stay in the layer list.
                    result.complete(!loaded.contains(false));
                  });
            });
      },
      Delivery::queued);
  return result.future();
}

QFuture<bool> MapViewState::_loadVectorLayer(const QString& path, int layerIndex,
                                             std::optional<QString> name, int assumedSourceEpsg) {
  // The ticket opened here has to be finished on every way out, or the queue would go on counting
  // this load as running. The failure helper, the cancelled and unanswered exits, the question for
  // a coordinate system and the success path each do so.
  const FileLoadTicketPtr ticket = _beginFileLoading(path, /*cancelable=*/true);
  Completer<bool> result;
  auto fail = [this, ticket, result](std::exception_ptr error) {
    const QString text = terrakit::errorText(error);
    // The end of the load and its error text go into one state change, so the two appear together.
    setState([&] {
      _loadQueue.finish(ticket);
      setErrorText(text);
    });
    result.complete(false);
  };

  QFuture<std::pair<LayerData, Float64Array>> loading;
  try {
    loading = loadLayerDataAsync(path, layerIndex, ticket->feedback, assumedSourceEpsg);
  } catch (...) {
    // A load that cannot even start ends like one that fails on the worker: ticket finished, error
    // shown, false in the future.
    fail(std::current_exception());
    return result.future();
  }

  // The callback can run after this method has returned, so it captures by value; `path`, a
  // reference parameter, is copied along with the rest.
  whenFinished(
      loading, this,
      [=, this](const QFuture<std::pair<LayerData, Float64Array>>& f) {
        // A cancelled load (or a map that has gone) drops what the worker read.
        if (ticket->cancelRequested() || !_mounted) {
          _finishFileLoading(ticket);
          result.complete(false);
          return;
        }
        try {
          // waitForFinished() is not const, so a copy of the future is asked; copies share one
          // state.
          QFuture<std::pair<LayerData, Float64Array>>(f).waitForFinished();  // rethrows a failure
          if (f.resultCount() < 1) {  // the worker went away without an answer
            _finishFileLoading(ticket);
            result.complete(false);
            return;
          }
          // result() needs a result to be there, which the count above has made sure of.
          auto [loaded, lngLat] = f.result();
          // Shared because the layer keeps this data while the levels of detail are built from it
          // further down.
          auto data = std::make_shared<LayerData>(std::move(loaded));
          if (data->srcXY.isEmpty() && !lngLat.isEmpty()) data->srcXY = std::move(lngLat);
          // A damaged source says so: with nothing readable it does not load at all, otherwise
          // its good features load and the rest are told.
          const QString unreadable = unreadableFeaturesText(*data);
          // Lands in the catch below, which finishes the ticket and shows this text as the error.
          if (nothingReadable(*data)) throw MivoError(unreadable);
          // Numbers that cannot be degrees (projected eastings and northings, say) placed as
          // WGS 84 would land nowhere and measure absurd areas: their system is asked for.
          if (assumedSourceEpsg < 1 && coordinatesCannotBeLngLat(*data)) {
            // This load ends before the question is put. The one that follows the answer begins a
            // ticket of its own, so the overlay does not count the time the user spends choosing.
            _finishFileLoading(ticket);
            whenFinished(
                _loadVectorLayerInAskedCrs(path, layerIndex, name, *data), this,
                [result](const QFuture<bool>& v) { result.complete(resultOf(v).value_or(false)); });
            return;
          }

          const QString layerName = name.value_or(_fileNameFromPath(path));
          // The sequence number is taken only once the data has proved usable, so a failed or
          // cancelled load does not use up a palette colour.
          const QColor color = vectorLayerPaletteColor(_layerList.takeLayerSeq());
          auto layer = std::make_shared<MapLayer>(_newLayerId(), layerName, color, data);
          layer->sourcePath = path;
          layer->loadedDataSerial = data->serial();
          layer->layerIndex = layerIndex;

          // The layer goes in and the load ends in one state change, so the loading overlay gives
          // way to a map that already has the layer. The steps below rely on the layer being in
          // the list.
          setState([&] {
            _layerList.insertOnTop(LRef::vector(layer));
            _loadQueue.finish(ticket);
          });
          _scheduleRecentLayersPersist();
          _syncUnsavedWork();
          layers().markChanged(LayerChange::added);
          if (data->isPolygon()) {
            MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
          }
          _render->_pushStats();
          _fitLayer(*layer);
          // The levels of detail follow on a worker; until then the layer draws in full.
          buildLodPyramidLater(data, this);
          // Coordinates of a source without a coordinate system are read as longitude and
          // latitude; a CSV or shapefile in a projected system then lands far off and measures
          // absurd areas, so every such source with geometry warns, as DXF does.
          if (data->epsg < 1 && data->vertexCount() > 0) {
            messages().warning(openPathExtension(path).toUpper() +
                               QStringLiteral(" 未携带坐标系，几何可能无法正确定位到地图。"
                                              "如需正确叠加，请先为其指定源坐标系。"));
          }
          if (!unreadable.isEmpty()) messages().warning(unreadable);
          // Completed last, when the layer is in the list and the warnings are out, since callers
          // look at the map's state as soon as they get this result.
          result.complete(true);
        } catch (...) {
          // Also catches a throw from the steps after the layer went in. Finishing the ticket a
          // second time does no harm: the queue no longer finds it and only returns false.
          fail(std::current_exception());
        }
      },
      Delivery::queued);
  return result.future();
}

QFuture<bool> MapViewState::_loadVectorLayerInAskedCrs(const QString& path, int layerIndex,
                                                       std::optional<QString> name,
                                                       const LayerData& read) {
  const QString fileName = name.value_or(_fileNameFromPath(path));
  // The picker opens over _host, so both are needed before anything is shown. `read` is used only
  // until this method returns and is not captured, so the caller's data need not outlive the call.
  if (!_mounted || !_host) return QtFuture::makeReadyFuture(false);
  messages().warning(fileName +
                     QStringLiteral(" 未携带坐标系，且坐标不是经纬度，请选择其坐标系。"));
  CrsPickerOptions options;
  options.title = QStringLiteral("选择数据的坐标系");
  // Eastings with a zone number in front name their CGCS2000 3° zone: offered first.
  if (const std::optional<int> zone = zonePrefixedEpsgOfEastings(read)) {
    // Zone codes follow 4488 + zone number, and a 3° zone has its central meridian at three times
    // its number. Code 4527 is zone 39, which gives 117° E as the longitude to centre on.
    const LayerCrsSpec guess = crsSpecForEpsg(*zone);
    options.currentCode = guess.epsg;
    options.pinnedSpecs = {guess};
    options.centerLng = (*zone - 4488) * 3.0;
  }
  Completer<bool> result;
  whenFinished(showCrsPickerDialog(_host, options), this,
               [this, path, layerIndex, name, fileName,
                result](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 const std::optional<LayerCrsSpec> crs = resultOf(f).value_or(std::nullopt);
                 // Covers a dismissed picker, a choice without a usable code and a map that went
                 // away meanwhile. The warning is given only while the map is still mounted.
                 if (!crs || crs->epsg < 1 || !_mounted) {
                   if (_mounted) {
                     messages().warning(
                         fileName + QStringLiteral(" 未选择坐标系，未加载（坐标不是经纬度）。"));
                   }
                   result.complete(false);
                   return;
                 }
                 // Reads the source again from the start, this time in the chosen system. The code
                 // is at least 1 here, which keeps the new load from asking once more.
                 whenFinished(_loadVectorLayer(path, layerIndex, name, crs->epsg), this,
                              [result](const QFuture<bool>& v) {
                                result.complete(resultOf(v).value_or(false));
                              });
               });
  return result.future();
}

// ---- Loading state -----------------------------------------------------------------------

// ---- Recent files and start-up paths -----------------------------------------------------

QFuture<void> MapViewState::_recordRecentFile(const QString& path, RecentLayerKind kind) {
  // Called only after a successful open, which is why the entry is marked as existing without a
  // look at the disk. The callers here do not wait for the returned future.
  RecentFileEntry entry;
  entry.path = path;
  entry.name = _fileNameFromPath(path);
  entry.kind = kind;
  entry.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(clock()->nowMs());
  entry.exists = true;
  return RecentLayersStore::instance().recordFile(entry);
}

}  // namespace terrakit
