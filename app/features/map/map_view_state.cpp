// The hub's own bookkeeping: where features tell the user how things went, the GPU switch, the
// unsaved-work summary and the kept temporary files, the recent-layers record, the loads under
// way with their cancel, new layer ids, and the base maps (the user-defined sources kept in the
// preferences, tile metadata, MBTiles files opened as tile entries). The hub's assembly with its
// concrete parts is in the workbench.
#include "features/map/map_view_state.h"

#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/async/when_finished.h"
#include "core/engine/mbtiles_reader.h"
#include "core/engine/render_engine_error.h"
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_editing.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/map/unsaved_work.h"
#include "features/raster/raster_overlay.h"

#include <QDateTime>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace terrakit {

namespace {

// The Mercator box of one entry; none for an entry without a known extent.
std::optional<std::array<double, 4>> entryBox(const LRef& entry) {
  std::optional<std::array<double, 4>> box;
  if (entry.isVector()) {
    const auto& data = entry.layer() ? entry.layer()->data : nullptr;
    // A layer without vertices has no extent, whatever its bounds hold.
    if (data && data->vertexCount() > 0) {
      box =
          std::array<double, 4>{data->bounds[0], data->bounds[1], data->bounds[2], data->bounds[3]};
    }
  } else if (entry.isRaster()) {
    const auto& b = entry.overlay() ? entry.overlay()->mercBounds : std::vector<double>{};
    if (b.size() >= 4) box = std::array<double, 4>{b[0], b[1], b[2], b[3]};
  } else if (entry.isTile() && entry.source()) {
    if (const std::optional<Json> meta = MapViewState::_tileMeta(*entry.source())) {
      box = tileMercatorBoundsFromMeta(*meta);
    }
  }
  if (box && !std::all_of(box->begin(), box->end(), [](double v) { return std::isfinite(v); }))
    box.reset();
  return box;
}

}  // namespace

UserMessages& MapViewState::messages() { return *_panels; }

EditSession* MapViewState::editSession() const {
  return _editing ? _editing->openSession() : nullptr;
}

bool MapViewState::_gpuOn() const { return _params.gpuOn && _params.gpuOn->value(); }

// ---- Unsaved work and the recent-layers record -------------------------------------------

void MapViewState::_syncUnsavedWork() {
  UnsavedWorkState s;
  // The run's temporary folder goes with the program: what lives only there is asked about.
  PathProviderService* paths = PlatformServices::instance().pathProvider();
  const QString temp = paths ? paths->temporaryDirectory() : QString();
  const auto temporary = [&](const QString& name, const QString& file) {
    ++s.temporaryLayerCount;
    s.temporaryLayerNames << name;
    s.temporaryFiles << file;
  };
  for (const auto& ref : std::as_const(layers())) {
    if (ref->isRaster() && ref->overlay()) {
      if (isInsideFolder(ref->overlay()->path, temp))
        temporary(ref->overlay()->name, ref->overlay()->path);
      continue;
    }
    if (!ref->isVector()) continue;
    const MapLayer& layer = *ref->layer();
    if (!layer.sourcePath) {
      ++s.newLayerCount;
      s.newLayerNames << layer.name;
    } else if (layers().isEditedNotExported(layer.id)) {
      ++s.editedLayerCount;
      s.editedLayerNames << layer.name;
    } else if (isInsideFolder(*layer.sourcePath, temp)) {
      temporary(layer.name, *layer.sourcePath);
    }
  }
  s.editSessionOpen = editSession() != nullptr;
  if (_params.unsavedWork) _params.unsavedWork->publish(s);
}

QFuture<KeptTemporaryFiles> MapViewState::_keepTemporaryLayers(const QString& folder) {
  QStringList files;
  PathProviderService* paths = PlatformServices::instance().pathProvider();
  const QString temp = paths ? paths->temporaryDirectory() : QString();
  for (const auto& ref : std::as_const(layers())) {
    std::optional<QString> file;
    if (ref->isRaster() && ref->overlay()) file = ref->overlay()->path;
    if (ref->isVector() && ref->layer() && !layers().isEditedNotExported(ref->layer()->id))
      file = ref->layer()->sourcePath;
    if (file && isInsideFolder(*file, temp) && !files.contains(*file)) files << *file;
  }
  Completer<KeptTemporaryFiles> done;
  const QPointer<MapViewState> self(this);
  whenFinished(keepTemporaryFilesAsync(files, folder), this,
               [self, done](const QFuture<KeptTemporaryFiles>& f) {
                 const KeptTemporaryFiles kept = resultOf(f).value_or(KeptTemporaryFiles{});
                 if (self) {
                   // The layers now read from the kept copies, which outlive the run.
                   self->setState([&] {
                     for (const auto& [from, to] : kept.copied) {
                       for (const auto& ref : std::as_const(self->layers())) {
                         if (ref->isRaster() && ref->overlay() && ref->overlay()->path == from)
                           ref->overlay()->path = to;
                         if (ref->isVector() && ref->layer() && ref->layer()->sourcePath == from)
                           ref->layer()->sourcePath = to;
                       }
                     }
                   });
                   self->_syncUnsavedWork();
                   self->_scheduleRecentLayersPersist();
                 }
                 done.complete(kept);
               });
  return done.future();
}

void MapViewState::_markLayerChanged(const MapLayer& layer) {
  layers().markEditedNotExported(layer.id);
  _syncUnsavedWork();
}

void MapViewState::_scheduleRecentLayersPersist() {
  _recentLayersPersistTimer.start(300, [this] {
    if (_mounted) _persistRecentLayers();
  });
}

void MapViewState::_persistRecentLayers() {
  QList<RecentLayerEntry> entries;
  for (int i = 0; i < layers().size(); ++i) {
    if (auto e = _recentEntryForRef(*layers()[i], i)) entries.append(*e);
  }
  RecentLayersStore::instance().save(entries);
}

std::optional<RecentLayerEntry> MapViewState::_recentEntryForRef(const LRef& ref, int position) {
  RecentLayerEntry e;
  switch (ref.kind()) {
    case LKind::vector: {
      const MapLayer& layer = *ref.layer();
      if (!layer.sourcePath || layer.sourcePath->trimmed().isEmpty()) return std::nullopt;
      e.path = *layer.sourcePath;
      e.layerIndex = layer.layerIndex;
      e.kind = RecentLayerKind::vector;
      break;
    }
    case LKind::raster:
      if (ref.overlay()->path.trimmed().isEmpty()) return std::nullopt;
      e.path = ref.overlay()->path;
      e.kind = RecentLayerKind::raster;
      break;
    case LKind::tile: {
      const auto& path = ref.source()->mbtilesPath;
      if (!path || path->trimmed().isEmpty()) return std::nullopt;
      e.path = *path;
      e.kind = RecentLayerKind::mbtiles;
      break;
    }
  }
  e.name = ref.name();
  e.visible = ref.visible();
  e.order = position;
  e.lastOpenedAt = QDateTime::currentDateTimeUtc();
  e.exists = true;
  return e;
}

// ---- Loads under way ---------------------------------------------------------------------

FileLoadTicketPtr MapViewState::_beginFileLoading(const QString& path, bool cancelable) {
  FileLoadTicketPtr ticket;
  setState([&] {
    setErrorText(std::nullopt);
    ticket = _loadQueue.begin(_fileNameFromPath(path), clock()->nowMs(), cancelable);
  });
  return ticket;
}

void MapViewState::_finishFileLoading(const FileLoadTicketPtr& ticket) {
  if (!_loadQueue.running().contains(ticket)) return;
  setState([&] { _loadQueue.finish(ticket); });
}

void MapViewState::_cancelCurrentLoad() {
  if (!_loadQueue.shownCancelable()) return;
  if (const FileLoadTicketPtr shown = _loadQueue.shown()) _cancelLoad(shown->id);
}

bool MapViewState::_cancelLoad(quint64 ticketId) {
  if (!_loadQueue.canCancel(ticketId)) return false;
  // The worker stops at its next check; whatever it still returns is dropped.
  setState([&] { _loadQueue.cancel(ticketId); });
  messages().toast(QStringLiteral("已取消加载，正在收尾…"));
  return true;
}

FileLoadingState MapViewState::_fileLoadingState() const { return _loadQueue.state(); }

QString MapViewState::_newLayerId() const {
  using namespace std::chrono;
  qint64 id = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Two loads within one microsecond (or a clock set back) must not share an id.
  while (_layerList.byId(QString::number(id))) ++id;
  return QString::number(id);
}

// ---- Base maps ---------------------------------------------------------------------------

QFuture<void> MapViewState::_loadCustomBasemaps() {
  Completer<void> done;
  whenFinished(AppPrefs::instance().load(), this, [this, done](const QFuture<void>&) {
    done.complete();
    std::optional<QString> text;
    try {
      text = AppPrefs::instance().getString(QString::fromLatin1(PrefKeys::customBasemaps));
    } catch (...) {
      return;  // a stored value that is not text
    }
    if (!text || text->isEmpty()) return;
    const QByteArray utf8 = text->toUtf8();
    const Json list = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr,
                                  /*allow_exceptions=*/false);
    if (!list.is_array()) return;
    // A bad element costs only itself: the readable ones are restored, and everything that
    // did not become a source is kept to be written back unchanged.
    QList<std::shared_ptr<BaseMapSource>> kept;
    Json unread = Json::array();
    for (const Json& element : list) {
      try {
        if (!element.is_object()) throw std::invalid_argument("not an object");
        auto source = std::make_shared<BaseMapSource>(BaseMapSource::fromJson(element));
        if (source->name.isEmpty() || source->url.isEmpty())
          throw std::invalid_argument("no name or url");
        kept << source;
      } catch (const std::exception&) {
        unread.push_back(element);
      }
    }
    if (!_mounted) return;
    _layerList.setUnreadCustomBasemaps(std::move(unread));
    if (kept.isEmpty()) return;
    bool anyVisible = false;
    setState([&] {
      for (const auto& s : kept) {
        _layerList.appendBaseMap(s);
        anyVisible = anyVisible || s->visible;
      }
    });
    if (anyVisible) _render->_scheduleGpu();
  });
  return done.future();
}

void MapViewState::_persistCustomBasemaps() {
  Json list = Json::array();
  for (const auto& s : std::as_const(layers().baseMaps()))
    if (s && s->userDefined && !s->isMbtiles()) list.push_back(s->toJson());
  for (const Json& element : _layerList.unreadCustomBasemaps()) list.push_back(element);
  AppPrefs::instance().set(QString::fromLatin1(PrefKeys::customBasemaps), Json(list.dump()));
}

namespace {

// The metadata of an MBTiles file read now, on the caller's thread; none on any failure.
std::optional<Json> readTileMeta(const QString& path) {
  try {
    return MbtilesReader::instance().meta(path);
  } catch (...) {
    return std::nullopt;
  }
}

// The metadata read once per source (by its id), with the file it was read from; the UI thread
// alone uses it. An opened file's is read on a worker when it opens, so fitting, the info card
// and the assistant never read the file again.
struct CachedTileMeta {
  QString path;
  std::optional<Json> meta;
};
QHash<QString, CachedTileMeta>& tileMetaCache() {
  static QHash<QString, CachedTileMeta> cache;
  return cache;
}

}  // namespace

std::optional<Json> MapViewState::_tileMeta(const BaseMapSource& source) {
  if (!source.mbtilesPath) return std::nullopt;
  auto it = tileMetaCache().find(source.id);
  if (it == tileMetaCache().end() || it->path != *source.mbtilesPath)
    it =
        tileMetaCache().insert(source.id, {*source.mbtilesPath, readTileMeta(*source.mbtilesPath)});
  return it->meta;
}

QFuture<void> MapViewState::_loadMbtilesPath(const QString& path) {
  const FileLoadTicketPtr ticket = _beginFileLoading(path, /*cancelable=*/false);
  Completer<void> done;
  // The file's metadata is read once, off the UI thread: a crafted table takes its bounded time
  // there, and fitting and the info card use this copy later.
  whenFinished(
      QtConcurrent::run(&workPool(), [path] { return readTileMeta(path); }), this,
      [this, path, ticket, done](const QFuture<std::optional<Json>>& f) {
        const std::optional<Json> meta = resultOf(f).value_or(std::nullopt);
        bool added = false;
        try {
          int maxZoom = 18;
          if (meta && meta->contains("max_zoom")) {
            const Json& z = (*meta)["max_zoom"];
            if (!z.is_number()) throw std::invalid_argument("MBTiles 元数据 max_zoom 不是数字");
            maxZoom = int(std::trunc(std::clamp(z.get<double>(), -1e9, 1e9)));
          }
          auto source = std::make_shared<BaseMapSource>();
          source->name = _fileNameFromPath(path);
          source->maxZoom = maxZoom;
          source->visible = true;
          source->mbtilesPath = path;
          tileMetaCache().insert(source->id, {path, meta});
          const LRefPtr entry = LRef::tile(source);
          setState([&] { _layerList.insertOnTop(entry); });
          added = true;
          _finishFileLoading(ticket);
          _scheduleRecentLayersPersist();
          _syncUnsavedWork();

          if (meta && meta->contains("bounds")) {
            const Json& b = (*meta)["bounds"];
            if (b.is_array() && b.size() == 4 &&
                std::all_of(b.begin(), b.end(), [](const Json& v) { return v.is_number(); })) {
              const QPointF sw = lngLatToMercator(b[0].get<double>(), b[1].get<double>());
              const QPointF ne = lngLatToMercator(b[2].get<double>(), b[3].get<double>());
              const double box[4] = {sw.x(), sw.y(), ne.x(), ne.y()};
              _fitOpened(box);
            }
          }
        } catch (...) {
          const QString text = terrakit::errorText(std::current_exception());
          if (!added) _finishFileLoading(ticket);
          setState([&] { setErrorText(text); });
        }
        done.complete();
      });
  return done.future();
}

// ---- Fitting the view to entries -----------------------------------------------------------

void MapViewState::_fitEntries(const QList<LRefPtr>& selection) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double joint[4] = {inf, inf, -inf, -inf};
  bool found = false;
  for (const LRefPtr& e : selection) {
    if (!e) continue;
    const auto box = entryBox(*e);
    if (!box) continue;
    const auto& b = *box;
    joint[0] = std::min({joint[0], b[0], b[2]});
    joint[1] = std::min({joint[1], b[1], b[3]});
    joint[2] = std::max({joint[2], b[0], b[2]});
    joint[3] = std::max({joint[3], b[1], b[3]});
    found = true;
  }
  if (!found) {
    messages().toast(QStringLiteral("选中的图层没有可定位范围"));
    return;
  }
  _fitBounds(joint);
}

}  // namespace terrakit
