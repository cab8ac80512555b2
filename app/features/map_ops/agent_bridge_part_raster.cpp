// The assistant's raster operations: display settings, overviews, DEM products and elevation
// colouring. They answer with what is now in force and leave toasts to the map's own commands.
#include "features/map_ops/agent_bridge_part.h"

#include "core/agent/result_layer_identity.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/error.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/raster/elevation_source.h"
#include "features/raster/geotiff_source.h"
#include "features/raster/raster_overlay.h"
#include "features/raster/raster_source_reads.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

using Answer = std::optional<Json>;

// The shared refusal is a finished future with an empty optional. Callers can return it for an
// unknown layer or a bad argument without throwing.
QFuture<Answer> none() { return QtFuture::makeReadyFuture(Answer()); }

// The number its three-decimal text reads: 1.23456 → 1.235.
double threeDecimals(double value) { return QString::number(value, 'f', 3).toDouble(); }

// The set is a snapshot of the list taken before a load. The loads used below do not return the
// new entry's id, so it is found by comparing the list with this set.
QSet<QString> entryIds(const QList<LRefPtr>& layers) {
  QSet<QString> ids;
  for (const LRefPtr& ref : layers) ids.insert(ref->id());
  return ids;
}

// The entry a load added: the first one that was not in the list before. Empty when none was.
QString addedEntryId(const QList<LRefPtr>& layers, const QSet<QString>& before) {
  // Should several entries be new, the one nearest the front of the list is taken.
  for (const LRefPtr& ref : layers)
    if (!before.contains(ref->id())) return ref->id();
  return {};
}

}  // namespace

std::shared_ptr<RasterOverlay> AgentBridgePart::_rasterById(const QString& id) const {
  const LRefPtr ref = _refById(id);
  // An unknown id and an entry of another kind both give null. The shared pointer returned keeps
  // the overlay alive while asynchronous work still needs it.
  return ref && ref->isRaster() ? ref->overlay() : nullptr;
}

QFuture<Answer> AgentBridgePart::setRasterDisplay(const QString& layerId,
                                                  std::optional<double> brightness,
                                                  std::optional<double> contrast,
                                                  std::optional<bool> grayscale, bool reset) {
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  _map.setState([&] {
    // A reset outranks the other arguments: brightness 0, contrast 1 and no greyscale are set and
    // any values sent along are ignored. The return leaves only the lambda, so the answer below is
    // still built.
    if (reset) {
      raster->brightness = 0;
      raster->contrast = 1;
      raster->greyscale = false;
      return;
    }
    // Absent values leave the setting as it was. NaN and infinity are skipped first, since
    // clamping would let NaN through; finite values are then held in range, so a brightness of 3
    // is stored as 1.
    if (brightness && std::isfinite(*brightness))
      raster->brightness = std::clamp(*brightness, -1.0, 1.0);
    if (contrast && std::isfinite(*contrast)) raster->contrast = std::clamp(*contrast, 0.0, 2.0);
    if (grayscale) raster->greyscale = *grayscale;
  });
  // Only the answer is rounded. A stored brightness of 0.12345 is reported as 0.123 while the
  // overlay keeps the full value.
  return QtFuture::makeReadyFuture(Answer(Json{{"layer_id", toStd(raster->id)},
                                               {"brightness", threeDecimals(raster->brightness)},
                                               {"contrast", threeDecimals(raster->contrast)},
                                               {"grayscale", raster->greyscale}}));
}

QFuture<Answer> AgentBridgePart::buildRasterOverviews(const QString& layerId) {
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  const std::shared_ptr<GeoTiffSource> tiles = raster->tiles;
  if (!tiles)
    return QtFuture::makeReadyFuture(Answer(
        Json{{"layer_id", toStd(raster->id)}, {"built", false}, {"reason", "no_high_res_source"}}));
  MapViewState& map = _map;
  MapRasterPart& bar = map.raster();
  // The bar is set up before the build starts so that progress reports have something to update.
  // The mark of an earlier failed build is removed in the same step.
  map.setState([&] {
    bar._rasterBuildName = raster->name;
    bar._rasterBuildLabel = QString::fromUtf8(MapRasterPart::kBuildOverviewsLabel);
    bar._rasterBuildProgress = 0;
    bar._rasterBuildStart = map.clock()->nowMs();
    bar._rasterBuildFailedId.reset();
  });
  // Whatever the build's end, the bar goes; an error is then passed on.
  auto clearBar = [&map, &bar] {
    // Clearing progress and start ends the bar; name and label keep their old text until the next
    // build overwrites them.
    map.setState([&] {
      bar._rasterBuildProgress.reset();
      bar._rasterBuildStart.reset();
    });
  };
  Completer<Answer> done;
  QFuture<bool> build;
  try {
    // Progress may be reported after the map is destroyed. The QPointer turns null then, and bar,
    // which belongs to the map, is touched only once that test and mounted() have passed.
    const QPointer<MapViewState> guard(&map);
    build = tiles->ensureOverviews([guard, &bar](double percent) {
      if (guard && guard->mounted()) guard->setState([&] { bar._rasterBuildProgress = percent; });
    });
  } catch (...) {
    // A throw before the future exists would never reach the continuation below, so the bar has to
    // be cleared here as well.
    clearBar();
    return QtFuture::makeExceptionalFuture<Answer>(std::current_exception());
  }
  whenFinished(build, &map, [&map, raster, done, clearBar](const QFuture<bool>& f) mutable {
    // An unmounted map must not get a state change, yet the future still has to be completed or
    // the caller would wait for ever.
    if (!map.mounted()) {
      done.complete(Answer());
      return;
    }
    clearBar();
    bool built = false;
    try {
      QFuture<bool>(f).waitForFinished();  // rethrows the build's failure
      // A build that ended without a result counts as not built, and the count is tested first
      // because result() needs one to exist.
      built = f.resultCount() > 0 && f.result();
    } catch (...) {
      done.fail(std::current_exception());
      return;
    }
    map.setState([&] {
      // The metadata is copied, given one key and stored back, so the other keys survive: {"a": 1}
      // becomes {"a": 1, "overviewsBuilt": true}. Absent metadata, or metadata that is not an
      // object, is replaced by a new object.
      Json metadata =
          raster->metadata && raster->metadata->is_object() ? *raster->metadata : Json::object();
      metadata["overviewsBuilt"] = built;
      raster->metadata = std::move(metadata);
    });
    done.complete(Answer(Json{{"layer_id", toStd(raster->id)}, {"built", built}}));
  });
  return done.future();
}

QFuture<Answer> AgentBridgePart::_runAgentRasterProduct(
    const std::shared_ptr<RasterOverlay>& raster, const QString& kind,
    std::optional<QString> layerName, Json metadata, Json answer,
    const std::function<QFuture<QString>(const QString&, const QString&)>& job) {
  MapViewState& map = _map;
  // The check comes before the loading ticket is taken, so a refusal here leaves no overlay to
  // close.
  if (!map.mounted()) return none();
  Completer<Answer> done;
  // The loading overlay without a file name or cancel button; it clears the error panel.
  const FileLoadTicketPtr ticket = map._beginFileLoading(QString(), /*cancelable=*/false);
  // Each failure of the product ends here: the overlay is closed, then the error text is set on
  // the map. The caller gets an empty answer and not the exception, unlike buildRasterOverviews,
  // which passes its error on.
  auto fail = [&map, ticket, done](std::exception_ptr error) {
    if (map.mounted()) {
      const QString text = errorText(error);
      map._finishFileLoading(ticket);
      map.setState([&] { map.setErrorText(text); });
    }
    done.complete(Answer());
  };
  QFuture<QString> product;
  try {
    // The job receives the source path and an output path derived from the product's kind and that
    // source. It may throw at once or fail through its future; both ways lead to fail.
    product = job(raster->path,
                  MapRasterPart::_rasterProductPath(kind, raster->path, QStringLiteral(".tif")));
  } catch (...) {
    fail(std::current_exception());
    return done.future();
  }
  whenFinished(product, &map,
               [&map, ticket, layerName, metadata, answer, done, fail](const QFuture<QString>& f) {
                 if (!map.mounted()) {
                   done.complete(Answer());
                   return;
                 }
                 QString output;
                 try {
                   QFuture<QString>(f).waitForFinished();  // rethrows the worker's failure
                   // An empty outcome is thrown as an error so that it takes the same path as a
                   // failure of the worker.
                   if (f.resultCount() < 1) throw Error(QStringLiteral("生成结果为空"));
                   output = f.result();
                 } catch (...) {
                   fail(std::current_exception());
                   return;
                 }
                 map._finishFileLoading(ticket);
                 // The snapshot is taken after the product is ready and just before it is loaded.
                 // Layers added while the computation ran are thus already in the set and cannot
                 // be mistaken for the product.
                 const QSet<QString> before = entryIds(map.layers());
                 whenFinished(map.raster()._loadRasterPath(output, layerName, metadata), &map,
                              [&map, before, output, answer, done](const QFuture<bool>& added) {
                                // A load that failed, gave no result or answered false is treated
                                // alike. The mounted test comes first because the list is read
                                // next.
                                if (!map.mounted() || !resultOf(added).value_or(false)) {
                                  done.complete(Answer());  // the loader's reason is shown
                                  return;
                                }
                                const QString id = addedEntryId(map.layers(), before);
                                if (id.isEmpty()) {
                                  done.complete(Answer());
                                  return;
                                }
                                // The captured answer is const inside this lambda, so the keys are
                                // added to a copy. For a hillshade, source_layer_id is joined by
                                // new_layer_id and path.
                                Json out = answer;
                                out["new_layer_id"] = toStd(id);
                                out["path"] = toStd(output);
                                done.complete(Answer(std::move(out)));
                              });
               });
  return done.future();
}

QFuture<Answer> AgentBridgePart::generateHillshade(const QString& layerId) {
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  // The source's identity is recorded before the work begins, so it describes the raster the
  // product was requested from.
  const Json metadata = _agentResultLayerMetadata(
      QStringLiteral("generate_hillshade"), Json{{"layer", _agentRasterLayerIdentity(*raster)}});
  // The hillshade layer keeps its file's name.
  return _runAgentRasterProduct(raster, QStringLiteral("hillshade"), std::nullopt, metadata,
                                Json{{"source_layer_id", toStd(raster->id)}},
                                [](const QString& input, const QString& output) {
                                  return generateHillshadeAsync(input, output);
                                });
}

QFuture<Answer> AgentBridgePart::terrainDerivative(const QString& layerId, const QString& mode) {
  // The comparison is exact, so "Slope" is refused like any other unknown word. The label below
  // relies on this: whatever is not slope must be aspect.
  if (mode != QStringLiteral("slope") && mode != QStringLiteral("aspect")) return none();
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  const Json metadata = _agentResultLayerMetadata(
      QStringLiteral("terrain_derivative"),
      Json{{"layer", _agentRasterLayerIdentity(*raster)}, {"mode", toStd(mode)}});
  const QString label =
      mode == QStringLiteral("slope") ? QStringLiteral("坡度") : QStringLiteral("坡向");
  return _runAgentRasterProduct(
      raster, mode, label + QStringLiteral(" · ") + MapRasterPart::_rasterProductBase(raster->path),
      metadata, Json{{"source_layer_id", toStd(raster->id)}, {"mode", toStd(mode)}},
      [mode](const QString& input, const QString& output) {
        // The mode is captured by value, so the job owns its copy and does not depend on the
        // caller's string.
        return demProcessAsync(input, output, mode);
      });
}

QFuture<Answer> AgentBridgePart::generateContour(const QString& layerId, double base,
                                                 double interval) {
  // Writing the test as !(interval > 0) refuses NaN along with zero and negative steps; infinity
  // is caught by the second test. The base only has to be finite, so it may be zero or negative.
  if (!(interval > 0) || !std::isfinite(interval) || !std::isfinite(base)) return none();
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  MapViewState& map = _map;
  // Here the snapshot must come before the call, because generating the contours and adding their
  // layer happen in one step.
  const QSet<QString> before = entryIds(map.layers());
  Completer<Answer> done;
  whenFinished(map.raster()._generateContourFromPath(raster, raster->path, interval, base), &map,
               [&map, raster, interval, before, done](const QFuture<std::optional<QString>>& f) {
                 // The result is an optional inside an optional. value_or flattens them, so a
                 // failed run and a run without a path both give an empty path.
                 const std::optional<QString> path = resultOf(f).value_or(std::nullopt);
                 // The list is read only with a path and a mounted map. A non-empty id therefore
                 // implies a path, which is why *path is read below without another test.
                 const QString id =
                     path && map.mounted() ? addedEntryId(map.layers(), before) : QString();
                 if (id.isEmpty()) {
                   done.complete(Answer());
                   return;
                 }
                 done.complete(Answer(Json{{"source_layer_id", toStd(raster->id)},
                                           {"new_layer_id", toStd(id)},
                                           {"interval", interval},
                                           {"path", toStd(*path)}}));
               });
  return done.future();
}

QFuture<Answer> AgentBridgePart::setElevationColoring(const QString& layerId,
                                                      std::optional<bool> enabled,
                                                      std::optional<bool> hillshade,
                                                      std::optional<QString> ramp) {
  const std::shared_ptr<RasterOverlay> raster = _rasterById(layerId);
  if (!raster) return none();
  MapViewState& map = _map;
  // Without an explicit wish the call toggles: colouring that is on goes off, and the reverse.
  const bool wanted = enabled.value_or(!raster->elevationColoring);
  auto apply = [&map, raster, wanted, hillshade, ramp] {
    map.setState([&] {
      // Colouring can be on only with an elevation source attached, whatever was wanted. Ramp and
      // hillshade are stored even when colouring is turned off, and a blank ramp keeps the present
      // one.
      raster->elevationColoring = wanted && raster->elevationSource != nullptr;
      if (ramp && !ramp->trimmed().isEmpty()) raster->ramp = ramp->trimmed();
      if (hillshade) raster->hillshade = *hillshade;
    });
    // The answer is read back after the change, so it reports what the overlay now holds and not
    // what was asked for.
    return Answer(Json{{"layer_id", toStd(raster->id)},
                       {"enabled", raster->elevationColoring},
                       {"ramp", toStd(raster->ramp)},
                       {"hillshade", raster->hillshade}});
  };
  // Turning off needs no elevation, and a source already attached can be used at once. Only
  // turning on without a source has to open the raster's elevation first.
  if (!wanted || raster->elevationSource) return QtFuture::makeReadyFuture(apply());

  using Open = MapRasterPart::ElevationOpen;
  Completer<Answer> done;
  map.raster()._openRasterElevation(raster, [raster, apply, done](Open outcome, QString) {
    switch (outcome) {
      // The settings are applied only now because the source must be attached before colouring can
      // be turned on.
      case Open::attached:
        done.complete(apply());
        return;
      case Open::noElevation:
        // This answer names its reason so that a raster without usable elevation can be told from
        // an unknown layer. The requested ramp and hillshade are not stored in this case, since
        // apply is not run.
        done.complete(Answer(Json{{"layer_id", toStd(raster->id)},
                                  {"enabled", false},
                                  {"reason", "no_valid_elevation"}}));
        return;
      default:  // an open that failed (no message), or the map or the raster gone
        done.complete(Answer());
        return;
    }
  });
  return done.future();
}

}  // namespace terrakit
