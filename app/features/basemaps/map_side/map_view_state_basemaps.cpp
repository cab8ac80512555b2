// The map view's base maps: the user-defined sources kept in the preferences, the metadata of
// a tile source and MBTiles files opened as tile entries of the layer list.
#include "core/app_prefs.h"
#include "core/async/when_finished.h"
#include "core/engine/mbtiles_reader.h"
#include "core/engine/render_engine_error.h"
#include "core/error.h"
#include "features/basemaps/base_map_source.h"
#include "features/layers/layer_data.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_render_part.h"

#include <QHash>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace terrakit {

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
    _unreadCustomBasemaps = std::move(unread);
    if (kept.isEmpty()) return;
    bool anyVisible = false;
    setState([&] {
      for (const auto& s : kept) {
        _baseMaps << s;
        anyVisible = anyVisible || s->visible;
      }
    });
    if (anyVisible) _render->_scheduleGpu();
  });
  return done.future();
}

void MapViewState::_persistCustomBasemaps() {
  Json list = Json::array();
  for (const auto& s : std::as_const(_baseMaps))
    if (s && s->userDefined && !s->isMbtiles()) list.push_back(s->toJson());
  for (const Json& element : _unreadCustomBasemaps) list.push_back(element);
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
      QtConcurrent::run([path] { return readTileMeta(path); }), this,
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
          setState([&] { _insertEntryOnTop(entry); });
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
              _fitBounds(box);
            }
          }
        } catch (...) {
          const QString text = errorText(std::current_exception());
          if (!added) _finishFileLoading(ticket);
          setState([&] { _errorText = text; });
        }
        done.complete();
      });
  return done.future();
}

}  // namespace terrakit
