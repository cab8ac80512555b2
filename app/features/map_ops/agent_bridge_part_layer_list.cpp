// The bridge's operations on the layer list and the view: the active entry, visibility,
// order, names, copies, removal, opening files, moving the view and the background colour.
#include "features/map_ops/agent_bridge_part.h"

#include "core/async/when_finished.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/map/map_view_params.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/raster/raster_overlay.h"
#include "screen/editing/map_edit_part.h"
#include "screen/open/map_opening.h"

#include <QFileInfo>

namespace terrakit {

namespace {

// Names the entry; when that changes its id, the panel selection follows it. Runs inside the
// caller's state change.
void renameEntry(MapViewState& map, const LRefPtr& ref, const QString& name) {
  // The id is read before setName because an entry's id can depend on its name. Read afterwards,
  // the old id would be gone and the selection could not be carried over.
  const QString oldId = ref->id();
  ref->setName(name);
  const QString newId = ref->id();
  map.layers().renameSelected(oldId, newId);
}

}  // namespace

bool AgentBridgePart::setActiveLayer(const QString& id) { return _map._activateLayerById(id); }

bool AgentBridgePart::setLayerVisible(const QString& id, bool visible) {
  // _refById finds tile, raster and vector entries alike, so visibility, order and names work for
  // each kind. An unknown id gives null, and the method answers false without touching the map.
  const LRefPtr ref = _refById(id);
  if (!ref) return false;
  _map._setLayerItemVisible(ref, visible);
  return true;
}

// The numbers are read as west, south, east, north in degrees. With {116, 39, 117, 40} the
// south-west corner comes from (116, 39) and the north-east one from (117, 40). A list shorter
// than four leaves the view as it is, and numbers after the fourth are ignored.
void AgentBridgePart::zoomToBounds(const QList<double>& bounds) {
  if (bounds.size() < 4) return;
  const QPointF sw = lngLatToMercator(bounds[0], bounds[1]);
  const QPointF ne = lngLatToMercator(bounds[2], bounds[3]);
  // _fitBounds takes Mercator units as minimum x, minimum y, maximum x, maximum y, so both corners
  // are projected first.
  const double box[4] = {sw.x(), sw.y(), ne.x(), ne.y()};
  _map._fitBounds(box);
}

bool AgentBridgePart::zoomToLayer(const QString& id) {
  const LRefPtr ref = _refById(id);
  if (!ref) return false;
  switch (ref->kind()) {
    case LKind::tile: {
      // Only an MBTiles file knows its extent; an online source covers the world.
      const std::optional<Json> meta = MapViewState::_tileMeta(*ref->source());
      const auto box = meta ? tileMercatorBoundsFromMeta(*meta) : std::nullopt;
      // Missing metadata and metadata without usable bounds both leave box empty. The short
      // circuit then answers false before box is dereferenced, and the view does not move.
      return box && _map._fitBounds(*box);
    }
    case LKind::raster:
      // mercBounds is passed on without the projection that zoomToBounds needs, since the overlay
      // already holds Mercator bounds.
      return _map._fitBounds(ref->overlay()->mercBounds);
    case LKind::vector:
      return _map._fitLayer(*ref->layer());
  }
  return false;
}

QFuture<bool> AgentBridgePart::openFile(const QString& path) {
  const QFileInfo info(path);
  // A directory is accepted as well as a file. A refused path gets a finished future holding
  // false, so the caller handles both outcomes in the same way.
  if (path.isEmpty() || !info.exists() || !(info.isFile() || info.isDir()))
    return QtFuture::makeReadyFuture(false);
  // The old error goes only once the path has passed the check and before loading starts, so a
  // refused path leaves the shown message alone and a new one from the load is not wiped.
  _map.setState([&] { _map.setErrorText(std::nullopt); });
  return loadPath(_map, path);
}

bool AgentBridgePart::removeLayer(const QString& id) {
  const LRefPtr ref = _refById(id);
  if (!ref) return false;
  // True says that the entry was found and handed to the panels part, which carries out the
  // removal.
  _map.panels()._removeItem(ref);
  return true;
}

bool AgentBridgePart::reorderLayer(const QString& id, int index) {
  const LRefPtr ref = _refById(id);
  if (!ref) return false;
  _map.setState([&] { _map.layers().moveEntry(ref, index); });
  // Drawing and saving are scheduled after the move, so both work from the new order.
  _map.render()._scheduleGpu();
  _map._scheduleRecentLayersPersist();
  return true;
}

bool AgentBridgePart::renameLayer(const QString& id, const QString& newName) {
  // Trimming comes before the empty test, so a name of blanks alone is refused and " Roads " is
  // stored as "Roads".
  const QString name = newName.trimmed();
  const LRefPtr ref = _refById(id);
  if (!ref || name.isEmpty()) return false;
  _map.setState([&] { renameEntry(_map, ref, name); });
  _map._scheduleRecentLayersPersist();
  return true;
}

QFuture<std::optional<Json>> AgentBridgePart::renameLayers(const QStringList& ids,
                                                           const QString& prefix, int startIndex) {
  const QString stem = prefix.trimmed();
  QList<LRefPtr> refs;
  if (!stem.isEmpty()) {
    // All ids are turned into entries before the first rename, because a rename can change an id
    // that is still to be looked up. Unknown ids are skipped, and a blank prefix skips the whole
    // loop, ending in the empty answer below.
    for (const QString& id : ids) {
      if (LRefPtr ref = _refById(id)) refs << std::move(ref);
    }
  }
  if (refs.isEmpty()) return QtFuture::makeReadyFuture(std::optional<Json>());
  Json names = Json::array();
  _map.setState([&] {
    // Only found entries use up a number: prefix "Plot", start 5 and three ids with the second
    // unknown give Plot5 and Plot6. The 64-bit counter keeps counting past the largest int without
    // overflow.
    qint64 n = startIndex;
    for (const LRefPtr& ref : refs) {
      const QString name = stem + QString::number(n++);
      renameEntry(_map, ref, name);
      names.push_back(toStd(name));
    }
  });
  Json out = Json::object();
  out["renamed"] = refs.size();
  out["names"] = std::move(names);
  return QtFuture::makeReadyFuture(std::optional<Json>(std::move(out)));
}

QFuture<std::optional<Json>> AgentBridgePart::duplicateLayer(const QString& id) {
  const std::shared_ptr<MapLayer> layer = _vectorById(id);
  if (!layer) return QtFuture::makeReadyFuture(std::optional<Json>());
  // Identity, metadata and indices are taken before the read starts, so they describe the layer as
  // it was when the copy was requested.
  Json args = Json::object();
  args["layer"] = _agentLayerIdentity(*layer, _map.edit()._editSession.get());
  const Json metadata = _agentResultLayerMetadata(QStringLiteral("duplicate_layer"), args);
  const QList<int> indices = _selectScope(*layer, QStringLiteral("all"));

  // The continuation runs only while the map lives; after its disposal nothing is added.
  Completer<std::optional<Json>> done;
  whenFinished(_completeFeaturesGeoJson(layer, indices), &_map,
               [this, layer, metadata, done](const QFuture<QString>& f) {
                 try {
                   QFuture<QString>(f).waitForFinished();  // rethrows the read's failure
                   // A future that ended without a result, such as a cancelled one, must be caught
                   // here because f.result() needs one to exist.
                   if (_map.disposed() || f.resultCount() < 1) {
                     done.complete(std::nullopt);
                     return;
                   }
                   // The name is read now, not at the call, so a rename during the read carries
                   // into the copy: "Roads" becomes "Roads_副本".
                   const QString name = layer->name + QStringLiteral("_副本");
                   const std::optional<QString> newId =
                       _addResultLayer(name, f.result(), metadata, layer.get());
                   // The new layer is looked up by its id so that the answer gives the name and
                   // feature count it really has.
                   const std::shared_ptr<MapLayer> copy = newId ? _vectorById(*newId) : nullptr;
                   if (!copy) {
                     done.complete(std::nullopt);
                     return;
                   }
                   Json out = Json::object();
                   out["layer_id"] = toStd(*newId);
                   out["name"] = toStd(copy->name);
                   out["feature_count"] = copy->data ? copy->data->featureCount : 0;
                   done.complete(std::move(out));
                 } catch (...) {
                   // Completing with the exception keeps the caller from waiting on a future that
                   // would otherwise stay open.
                   done.fail(std::current_exception());
                 }
               });
  return done.future();
}

std::optional<QString> AgentBridgePart::addGeoJsonLayer(const QString& name, const QString& geoJson,
                                                        const Json& metadata) {
  const QString trimmed = name.trimmed();
  return _addResultLayer(trimmed.isEmpty() ? QStringLiteral("临时图层") : trimmed, geoJson,
                         metadata);
}

// The value is read as 0xAARRGGBB, alpha included: 0x80FF0000 is a half-transparent red. Without a
// notifier in the map's parameters the call does nothing.
void AgentBridgePart::setMapBackground(quint32 argb) {
  // The map repaints through its own listener on the notifier.
  if (ValueNotifier<QColor>* background = _map.params().mapBgColor)
    background->setValue(QColor::fromRgba(argb));
}

}  // namespace terrakit
