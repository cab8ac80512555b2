/*
 * Takes a path from a picker or a caller to a layer on the map. loadPath asks about large files,
 * then sends the path by its extension to the vector, raster or tile loader; openVector settles
 * which layers of a source to read, and loadVectorLayer reads one on a worker and inserts it.
 * Coordinates that cannot be degrees lead through a system picker and back into loadVectorLayer
 * with the chosen code. Failures end as the map's error text and a false result, and the steps are
 * chained by futures whose callbacks check that the map is still mounted before they open a
 * dialog.
 */
#include "screen/open/map_opening.h"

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

QFuture<void> openDataSetFiles(MapViewState& map) {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return QtFuture::makeReadyFuture();
  const QStringList paths =
      picker->pickFiles(QString(), {FileDialogFilter{QString(), supportedOpenFileExtensions()}},
                        /*allowMultiple=*/true);
  if (paths.isEmpty()) return QtFuture::makeReadyFuture();

  Completer<void> done;
  // loadPath judges success by the shared error text and, for tiles, by the length of the layer
  // list, so loads that overlap would be mistaken for one another; hence runInOrder and not a
  // plain loop.
  runInOrder(
      &map, int(paths.size()),
      [&map, paths](int i) {
        const QString path = paths[i];
        Completer<bool> opened;
        whenFinished(loadPath(map, path), &map, [path, opened](const QFuture<bool>& f) {
          // A future that failed or was cancelled has no value here and counts as not opened.
          const bool ok = resultOf(f).value_or(false);
          // Access for the agent is granted per file and only after that file has loaded, so a
          // picked file that fails gives no grant.
          if (ok) AgentFsConfig::instance().grantOpenedPath(path, PathGrantSource::userPicker);
          opened.complete(ok);
        });
        return opened.future();
      },
      [done](const QList<bool>&) { done.complete(); });
  // Completes once the whole selection has been gone through, whether or not the files opened.
  return done.future();
}

QFuture<void> openGdbFolder(MapViewState& map) {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  if (!picker) return QtFuture::makeReadyFuture();
  const std::optional<QString> folder = picker->pickDirectory(QString());
  if (!folder || folder->isEmpty()) return QtFuture::makeReadyFuture();
  // Lowered first, so that a folder named DATA.GDB passes too.
  if (!folder->toLower().endsWith(QStringLiteral(".gdb"))) {
    map.messages().warning(QStringLiteral("请选择以 .gdb 结尾的文件夹"));
    return QtFuture::makeReadyFuture();
  }
  Completer<void> done;
  const QString path = *folder;
  whenFinished(openVector(map, path), &map, [&map, path, done](const QFuture<bool>& f) {
    // An error text that is set keeps the folder out of both the grants and the recent list, even
    // when the load itself reported success.
    if (resultOf(f).value_or(false) && !map.errorText()) {
      AgentFsConfig::instance().grantOpenedPath(path, PathGrantSource::userPicker);
      recordRecentFile(map, path, RecentLayerKind::vector);
    }
    done.complete();
  });
  return done.future();
}

// ---- The path loader ---------------------------------------------------------------------

QFuture<bool> loadPath(MapViewState& map, const QString& path) {
  Completer<bool> result;
  const QString ext = openPathExtension(path);
  whenFinished(
      confirmLargeOpenFile(map, path), &map, [&map, path, ext, result](const QFuture<bool>& f) {
        // Declining the large-file question ends here, before any loader has started, and leaves
        // the error text untouched.
        if (!resultOf(f).value_or(false)) {
          result.complete(false);
          return;
        }
        // Counted after the question has been answered, so layers that arrive while the dialog is
        // open are not taken for this load's result.
        const qsizetype before = map.layers().size();
        // The list grew and no error shows: the tile loader reports no result of its own.
        auto judgeByList = [&map, before, path, result](RecentLayerKind kind) {
          return [&map, before, path, result, kind](const QFuture<void>&) {
            const bool ok = map.layers().size() > before && !map.errorText();
            if (ok) recordRecentFile(map, path, kind);
            result.complete(ok);
          };
        };
        if (vectorOpenExtensions().contains(ext)) {
          whenFinished(openVector(map, path), &map, [&map, path, result](const QFuture<bool>& v) {
            const bool ok = resultOf(v).value_or(false) && !map.errorText();
            if (ok) recordRecentFile(map, path, RecentLayerKind::vector);
            result.complete(ok);
          });
        } else if (rasterOpenExtensions().contains(ext)) {
          // An ESRI grid is a folder; its .adf files stand for it.
          const QString target =
              ext == QStringLiteral("adf") ? QFileInfo(path).absolutePath() : path;
          // Only the loader gets the folder: for dem/w001001.adf it is given dem, while the recent
          // entry keeps the picked file path, which takes this same branch when it is opened
          // again.
          whenFinished(map.raster()._loadRasterPath(target), &map,
                       [&map, path, result](const QFuture<bool>& f) {
                         const bool ok = resultOf(f).value_or(false) && !map.errorText();
                         if (ok) recordRecentFile(map, path, RecentLayerKind::raster);
                         result.complete(ok);
                       });
        } else if (ext == QStringLiteral("mbtiles")) {
          whenFinished(map._loadMbtilesPath(path), &map, judgeByList(RecentLayerKind::mbtiles));
        } else {
          // The extension comes without its dot, so the message puts one in front.
          map.setState([&] { map.setErrorText(QStringLiteral("不支持的文件类型: .") + ext); });
          result.complete(false);
        }
      });
  return result.future();
}

QFuture<bool> confirmLargeOpenFile(MapViewState& map, const QString& path) {
  const std::optional<LargeFileWarning> warning =
      largeFileWarningForPath(path, MapPreferences::instance().largeFileOpenPolicy().value());
  // No warning means that the policy lets this file through without a question.
  if (!warning) return QtFuture::makeReadyFuture(true);
  // The dialog needs the map's host widget, so without a mounted map the answer is no.
  if (!map.mounted()) return QtFuture::makeReadyFuture(false);

  Completer<bool> result;
  whenFinished(
      showLargeFileDialog(map.host(), *warning, map._fileNameFromPath(path)), &map,
      [&map, result](const QFuture<LargeFileDialogAnswer>& f) {
        // A dialog that ended without a result is read as a default-constructed answer.
        const LargeFileDialogAnswer answer = resultOf(f).value_or(LargeFileDialogAnswer{});
        // The wish not to be reminded is stored only along with a yes; ticking the box and then
        // cancelling leaves the policy as it was.
        if (answer.proceed && answer.dontRemindAgain) {
          MapPreferences& prefs = MapPreferences::instance();
          prefs.setLargeFileOpenPolicy(prefs.largeFileOpenPolicy().value().copyWith(false));
        }
        if (!answer.proceed) map.messages().toast(QStringLiteral("已取消加载大文件。"));
        result.complete(answer.proceed);
      });
  return result.future();
}

// ---- Vector data sets --------------------------------------------------------------------

QFuture<bool> openVector(MapViewState& map, const QString& path) {
  // These formats go straight to the loader, which saves listing their layers first.
  if (directVectorOpenExtensions().contains(openPathExtension(path))) {
    return loadVectorLayer(map, path);
  }
  QFuture<QList<LayerMeta>> listing;
  // A throw while the listing is being started is turned into an empty list, so it takes the same
  // way as a listing that fails later on the worker.
  try {
    listing = listLayersAsync(path);
  } catch (...) {
    listing = QtFuture::makeReadyFuture(QList<LayerMeta>());
  }
  Completer<bool> result;
  whenFinished(
      listing, &map,
      [&map, path, result](const QFuture<QList<LayerMeta>>& f) {
        // A source that cannot be listed is opened as its first layer, which reports its own
        // failure.
        const QList<LayerMeta> layers = resultOf(f).value_or(QList<LayerMeta>());
        // With one layer there is nothing to choose. Its own index is passed on, since the listing
        // does not promise that it is 0.
        if (layers.size() < 2) {
          whenFinished(
              loadVectorLayer(map, path, layers.isEmpty() ? 0 : layers.first().index), &map,
              [result](const QFuture<bool>& v) { result.complete(resultOf(v).value_or(false)); });
          return;
        }
        if (!map.mounted()) {
          result.complete(false);
          return;
        }
        const QString fileName = map._fileNameFromPath(path);
        whenFinished(
            showLayerPickerDialog(map.host(), fileName, layers), &map,
            [&map, path, fileName, result](const QFuture<std::optional<QList<LayerMeta>>>& d) {
              // The first fallback covers a dialog whose future failed, the second one that was
              // dismissed; both come out as an empty choice.
              const QList<LayerMeta> chosen =
                  resultOf(d).value_or(std::nullopt).value_or(QList<LayerMeta>());
              if (chosen.isEmpty()) {
                result.complete(false);
                return;
              }
              runInOrder(
                  &map, int(chosen.size()),
                  [&map, path, fileName, chosen](int i) {
                    const LayerMeta& meta = chosen[i];
                    // The source's name goes in front, so that layers of one data set can be told
                    // from those of another: "city.gdb › roads".
                    return loadVectorLayer(map, path, meta.index,
                                           fileName + QStringLiteral(" \u203A ") + meta.name);
                  },
                  [result](const QList<bool>& loaded) {
                    // True only if every chosen layer loaded. With three chosen and one failed the
                    // result is false, though the other two stay on the map.
                    result.complete(!loaded.contains(false));
                  });
            });
      },
      Delivery::queued);
  return result.future();
}

QFuture<bool> loadVectorLayer(MapViewState& map, const QString& path, int layerIndex,
                              std::optional<QString> name, int assumedSourceEpsg) {
  // Whoever begins the ticket must finish it: each way out of this function, cancelled and failed
  // ones included, passes through _finishFileLoading, or the load would go on being shown as
  // running.
  const FileLoadTicketPtr ticket = map._beginFileLoading(path, /*cancelable=*/true);
  Completer<bool> result;
  // Shared by errors thrown while the load is started and by those that surface in the callback.
  // The ticket is finished before the error text is set.
  auto fail = [&map, ticket, result](std::exception_ptr error) {
    const QString text = terrakit::errorText(error);
    map._finishFileLoading(ticket);
    map.setState([&] { map.setErrorText(text); });
    result.complete(false);
  };

  QFuture<std::pair<LayerData, Float64Array>> loading;
  try {
    loading = loadLayerDataAsync(path, layerIndex, ticket->feedback, assumedSourceEpsg);
  } catch (...) {
    fail(std::current_exception());
    return result.future();
  }

  whenFinished(
      loading, &map,
      [=, &map](const QFuture<std::pair<LayerData, Float64Array>>& f) {
        // A cancelled load (or a map that has gone) drops what the worker read.
        if (ticket->cancelRequested() || !map.mounted()) {
          map._finishFileLoading(ticket);
          result.complete(false);
          return;
        }
        try {
          // The wait is made on a copy because waitForFinished is not const; the copy shares the
          // same state, and as the future has already finished nothing blocks.
          QFuture<std::pair<LayerData, Float64Array>>(f).waitForFinished();  // rethrows a failure
          if (f.resultCount() < 1) {  // the worker went away without an answer
            map._finishFileLoading(ticket);
            result.complete(false);
            return;
          }
          auto [loaded, lngLat] = f.result();
          auto data = std::make_shared<LayerData>(std::move(loaded));
          // The separately returned coordinates serve only when the data brought no source
          // coordinates of its own.
          if (data->srcXY.isEmpty() && !lngLat.isEmpty()) data->srcXY = std::move(lngLat);
          // A damaged source says so: with nothing readable it does not load at all, otherwise
          // its good features load and the rest are told.
          const QString unreadable = unreadableFeaturesText(*data);
          // The throw is caught at the end of this callback, so the text reaches the user through
          // fail().
          if (nothingReadable(*data)) throw MivoError(unreadable);
          // Numbers that cannot be degrees (projected eastings and northings, say) placed as
          // WGS 84 would land nowhere and measure absurd areas: their system is asked for.
          if (assumedSourceEpsg < 1 && coordinatesCannotBeLngLat(*data)) {
            // This load is over before the picker opens; the reload after the choice begins a
            // ticket of its own.
            map._finishFileLoading(ticket);
            whenFinished(
                loadVectorLayerInAskedCrs(map, path, layerIndex, name, *data), &map,
                [result](const QFuture<bool>& v) { result.complete(resultOf(v).value_or(false)); });
            return;
          }

          const QString layerName = name.value_or(map._fileNameFromPath(path));
          // The counter is advanced only here, past the exits above, so cancelled and failed loads
          // use up no number or colour.
          const QColor color = vectorLayerPaletteColor(map.layers().takeLayerSeq());
          auto layer = std::make_shared<MapLayer>(map._newLayerId(), layerName, color, data);
          layer->sourcePath = path;
          layer->loadedDataSerial = data->serial();
          layer->layerIndex = layerIndex;

          map.setState([&] { map.layers().insertOnTop(LRef::vector(layer)); });
          map._finishFileLoading(ticket);
          map._scheduleRecentLayersPersist();
          map._syncUnsavedWork();
          map.layers().markChanged(LayerChange::added);
          // The area mode matters to polygons; opening points or lines leaves the user's setting
          // alone.
          if (data->isPolygon()) {
            MapPreferences::instance().applyRecommendedAreaMode(data->recommendedAreaMode);
          }
          map.render()._pushStats();
          map._fitOpened(data->bounds);
          // The levels of detail follow on a worker; until then the layer draws in full.
          buildLodPyramidLater(data, &map);
          // Coordinates of a source without a coordinate system are read as longitude and
          // latitude; a CSV or shapefile in a projected system then lands far off and measures
          // absurd areas, so every such source with geometry warns, as DXF does.
          if (data->epsg < 1 && data->vertexCount() > 0) {
            map.messages().warning(openPathExtension(path).toUpper() +
                                   QStringLiteral(" 未携带坐标系，几何可能无法正确定位到地图。"
                                                  "如需正确叠加，请先为其指定源坐标系。"));
          }
          // Something was readable if this point is reached, so the text tells of the features
          // left out of a layer that did load.
          if (!unreadable.isEmpty()) map.messages().warning(unreadable);
          result.complete(true);
        } catch (...) {
          fail(std::current_exception());
        }
      },
      Delivery::queued);
  return result.future();
}

QFuture<bool> loadVectorLayerInAskedCrs(MapViewState& map, const QString& path, int layerIndex,
                                        std::optional<QString> name, const LayerData& read) {
  const QString fileName = name.value_or(map._fileNameFromPath(path));
  // `read` is used only before this function returns and is not captured by the callback below,
  // because the caller's data need not outlive the call.
  if (!map.mounted() || !map.host()) return QtFuture::makeReadyFuture(false);
  map.messages().warning(fileName +
                         QStringLiteral(" 未携带坐标系，且坐标不是经纬度，请选择其坐标系。"));
  CrsPickerOptions options;
  options.title = QStringLiteral("选择数据的坐标系");
  // Eastings with a zone number in front name their CGCS2000 3° zone: offered first.
  if (const std::optional<int> zone = zonePrefixedEpsgOfEastings(read)) {
    const LayerCrsSpec guess = crsSpecForEpsg(*zone);
    options.currentCode = guess.epsg;
    options.pinnedSpecs = {guess};
    // Code 4488 + n stands for zone n, whose central meridian is 3n degrees. Eastings such as 39
    // 500 000 begin with zone 39, which is code 4527, and (4527 - 4488) * 3 gives 117° E.
    options.centerLng = (*zone - 4488) * 3.0;
  }
  Completer<bool> result;
  whenFinished(showCrsPickerDialog(map.host(), options), &map,
               [&map, path, layerIndex, name, fileName,
                result](const QFuture<std::optional<LayerCrsSpec>>& f) {
                 const std::optional<LayerCrsSpec> crs = resultOf(f).value_or(std::nullopt);
                 // A picked system without a positive code is refused like no choice at all:
                 // handed to loadVectorLayer it would count as not assumed and bring up the same
                 // question again.
                 if (!crs || crs->epsg < 1 || !map.mounted()) {
                   if (map.mounted()) {
                     map.messages().warning(
                         fileName + QStringLiteral(" 未选择坐标系，未加载（坐标不是经纬度）。"));
                   }
                   result.complete(false);
                   return;
                 }
                 // The file is read afresh with the picked code, under the name and layer index of
                 // the first attempt.
                 whenFinished(loadVectorLayer(map, path, layerIndex, name, crs->epsg), &map,
                              [result](const QFuture<bool>& v) {
                                result.complete(resultOf(v).value_or(false));
                              });
               });
  return result.future();
}

// ---- Loading state -----------------------------------------------------------------------

// ---- Recent files and start-up paths -----------------------------------------------------

QFuture<void> recordRecentFile(MapViewState& map, const QString& path, RecentLayerKind kind) {
  RecentFileEntry entry;
  entry.path = path;
  entry.name = map._fileNameFromPath(path);
  entry.kind = kind;
  // The time comes from the map's clock, the same one that measures the loads, and not from the
  // system directly.
  entry.lastOpenedAt = QDateTime::fromMSecsSinceEpoch(map.clock()->nowMs());
  entry.exists = true;
  // The callers above do not wait for this future, so their results do not depend on the list
  // being stored.
  return RecentLayersStore::instance().recordFile(entry);
}

}  // namespace terrakit
