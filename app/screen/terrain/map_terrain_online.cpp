// The online terrain services on the map: the one open source, the services that failed to
// open, and the panel's and toolbar's actions.
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app_prefs.h"
#include "core/async/when_finished.h"
#include "core/user_messages.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_info_dialog.h"
#include "features/map/map_view_state.h"
#include "features/terrain/online_terrain_dialog.h"
#include "features/terrain/online_terrain_store.h"
#include "features/terrain/terrain_rgb_elevation_source.h"
#include "screen/terrain/map_terrain_3d_part.h"

namespace terrakit {

// The store reads the preferences only after their load has finished, and only if the map is still
// mounted by then. The map is the callback's context, so the wait ends with it.
void MapTerrain3DPart::_loadOnlineTerrainSources() {
  whenFinished(AppPrefs::instance().load(), &_map, [this](const QFuture<void>&) {
    if (_map.mounted()) _onlineTerrainStore.loadFromPrefs();
  });
}

// Returns a copy from the store's current list, or nothing when the id is no longer there. Callers
// use it to see today's visibility instead of trusting the source a panel handed them, which may
// be older than the store.
std::optional<OnlineTerrainSource> MapTerrain3DPart::_onlineTerrainSourceById(
    const QString& id) const {
  for (const auto& source : _onlineTerrainStore.value().sources()) {
    if (source.id == id) return source;
  }
  return std::nullopt;
}

// The open source counts only while it belongs to the visible service. With "a" open and "b" just
// made visible, the ids differ and the answer is null until "b" has opened, so no caller draws "b"
// with the heights of "a".
std::shared_ptr<TerrainRgbElevationSource> MapTerrain3DPart::_visibleOpenOnlineTerrain() const {
  const auto visible = _visibleOnlineTerrainSource();
  if (!visible || !_onlineTerrainElevation || _onlineTerrainElevationId != visible->id) {
    return nullptr;
  }
  return _onlineTerrainElevation;
}

// The pointer is shared with callers of _visibleOpenOnlineTerrain, so dropping it here might not
// end the source; dispose() is called first for that reason. Pointer and id are reset together,
// since other methods compare the id to tell what is open. With nothing open this does no harm.
void MapTerrain3DPart::_disposeOnlineTerrainElevation() {
  if (_onlineTerrainElevation) _onlineTerrainElevation->dispose();
  _onlineTerrainElevation.reset();
  _onlineTerrainElevationId.reset();
}

QFuture<void> MapTerrain3DPart::_syncOnlineTerrainSource() {
  // One open runs at a time. A call during it gets a finished future at once, not the running one;
  // whoever must wait for the running open uses _onlineTerrainOpen, as syncThen does.
  if (_onlineTerrainOpening) return QtFuture::makeReadyFuture();
  const auto visible = _visibleOnlineTerrainSource();
  if (!visible) {
    _disposeOnlineTerrainElevation();
    return QtFuture::makeReadyFuture();
  }
  // A service that failed is not tried again until its mark is removed, which showing, editing or
  // choosing it does. One already open under the same id is kept as it is.
  if (_failedOnlineTerrainIds.contains(visible->id) ||
      (_onlineTerrainElevation && _onlineTerrainElevationId == visible->id)) {
    return QtFuture::makeReadyFuture();
  }
  _onlineTerrainOpening = true;
  // Kept for the callback: the visible service may be another one by the time this open ends.
  const QString id = visible->id;
  QFuture<std::shared_ptr<TerrainRgbElevationSource>> opening;
  // A throw at the start becomes a failed future, so it takes the same path as a late failure.
  // Otherwise _onlineTerrainOpening would stay set and block each later sync.
  try {
    opening = _openOnlineTerrain(*visible);
  } catch (...) {
    opening = QtFuture::makeExceptionalFuture<std::shared_ptr<TerrainRgbElevationSource>>(
        std::current_exception());
  }
  Completer<void> done;
  _onlineTerrainOpen = done.future();
  auto* context = new QObject;  // outlives the map so that a late source is still disposed
  whenFinished(opening, context,
               [this, id, done, context, alive = QPointer<MapViewState>(&_map)](
                   const QFuture<std::shared_ptr<TerrainRgbElevationSource>>& f) {
                 context->deleteLater();
                 const auto source = resultOf(f).value_or(nullptr);
                 // The members may be touched only past this check. A source that arrives after
                 // the map went has no other owner to end it, so it is disposed right here.
                 if (!alive || alive->disposed()) {
                   if (source) source->dispose();
                   done.complete();
                   return;
                 }
                 // Cleared before the outcome is handled, so a sync started from here on is not
                 // turned away.
                 _onlineTerrainOpening = false;
                 if (source) {
                   const auto now = _visibleOnlineTerrainSource();
                   // The user may have hidden or switched the service while it was opening. A
                   // source for "a" is thrown away when "b" is the visible one now.
                   if (!_map.mounted() || !now || now->id != id) {
                     source->dispose();
                   } else {
                     // The old source is held until the new one is in place and disposed only
                     // then, so the state never points at a source that has already ended.
                     const auto previous = _onlineTerrainElevation;
                     _map.setState([&] {
                       _onlineTerrainElevation = source;
                       _onlineTerrainElevationId = id;
                       _terrain3DRaster.reset();
                     });
                     if (previous && previous != source) previous->dispose();
                   }
                 } else {
                   // The mark is set even on an unmounted map; only the warning and the repaint
                   // need a mounted one. The empty setState changes nothing itself, it lets views
                   // that read the mark show the service as unavailable.
                   _failedOnlineTerrainIds.insert(id);
                   if (_map.mounted()) {
                     _map.messages().warning(kOnlineUnavailableText);
                     _map.setState();
                   }
                 }
                 // Completed after success, failure and a discarded source alike. Those who wait
                 // must check for themselves whether something is open.
                 done.complete();
               });
  return done.future();
}

void MapTerrain3DPart::_onOnlineTerrainChanged() {
  const auto visible = _visibleOnlineTerrainSource();
  // An empty id never equals a real one, so this also runs with nothing open, where disposing has
  // no effect. It comes before the mounted check so that the source is released in either case.
  if (!visible || visible->id != _onlineTerrainElevationId) _disposeOnlineTerrainElevation();
  if (!_map.mounted()) return;
  _map.setState([this] { _map._reconcileActiveSelection(); });
  if (visible && !_failedOnlineTerrainIds.contains(visible->id)) {
    _afterFrame([this] { (void)_syncOnlineTerrainSource(); });
  }
}

// Showing removes the failure mark first, as the sync would otherwise skip the service. Hiding
// ends the open source before the store changes. The sync waits for a frame so that it sees the
// new visibility.
void MapTerrain3DPart::_setOnlineTerrainVisible(const OnlineTerrainSource& source, bool visible) {
  if (visible) {
    _failedOnlineTerrainIds.remove(source.id);
  } else if (_onlineTerrainElevationId == source.id) {
    _disposeOnlineTerrainElevation();
  }
  _onlineTerrainStore.setVisible(source.id, visible);
  if (visible) _afterFrame([this] { (void)_syncOnlineTerrainSource(); });
}

QFuture<void> MapTerrain3DPart::_addOnlineTerrainSource() {
  Completer<void> done;
  whenFinished(showOnlineTerrainSourceDialog(_map.host()), &_map,
               [this, done](const QFuture<std::optional<OnlineTerrainSourceDraft>>& f) {
                 // A failed dialog and a dismissed one both end up as no draft: nothing is added
                 // and the future still completes.
                 const auto draft = resultOf(f).value_or(std::nullopt);
                 if (draft && _map.mounted()) {
                   OnlineTerrainSource source;
                   // The id is the current time in milliseconds times 1000: 5000 ms gives
                   // "custom_terrain_5000000".
                   source.id = QStringLiteral("custom_terrain_") +
                               QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
                   source.name = draft->name;
                   source.tileJsonUrl = draft->tileJsonUrl;
                   source.maxZoom = draft->maxZoom;
                   // A new service starts hidden, so adding it opens nothing; showing it later
                   // goes through _setOnlineTerrainVisible.
                   source.visible = false;
                   source.builtin = false;
                   source.editable = true;
                   source.removable = true;
                   source.encoding = OnlineTerrainEncoding::terrainRgb;
                   _onlineTerrainStore.addCustom(source);
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<void> MapTerrain3DPart::_editOnlineTerrainSource(const OnlineTerrainSource& source) {
  if (!source.editable) return QtFuture::makeReadyFuture();
  Completer<void> done;
  whenFinished(showOnlineTerrainSourceDialog(_map.host(), source), &_map,
               [this, source, done](const QFuture<std::optional<OnlineTerrainSourceDraft>>& f) {
                 const auto draft = resultOf(f).value_or(std::nullopt);
                 if (draft && _map.mounted()) {
                   // The edit may have cured the failure, so the service gets another try. An open
                   // source must go too: the id stays the same, and the sync would take the one
                   // built from the old address for the current one.
                   _failedOnlineTerrainIds.remove(source.id);
                   if (_onlineTerrainElevationId == source.id) _disposeOnlineTerrainElevation();
                   OnlineTerrainSource::Changes changes;
                   changes.name = draft->name;
                   changes.tileJsonUrl = draft->tileJsonUrl;
                   changes.maxZoom = draft->maxZoom;
                   _onlineTerrainStore.updateSource(source.copyWith(changes));
                 }
                 done.complete();
               });
  return done.future();
}

QFuture<void> MapTerrain3DPart::_removeOnlineTerrainSource(const OnlineTerrainSource& source) {
  if (!source.removable) return QtFuture::makeReadyFuture();
  AppConfirmDialogOptions options;
  options.title = QStringLiteral("删除在线地形");
  options.message = QStringLiteral("确定删除「") + source.name + QStringLiteral("」吗？");
  options.confirmLabel = QStringLiteral("删除");
  options.tone = AppFeedbackTone::danger;
  Completer<void> done;
  whenFinished(showAppConfirmDialog(_map.host(), options), &_map,
               [this, source, done](const QFuture<bool>& f) {
                 if (futureBool(f) && _map.mounted()) {
                   // What is kept under this id goes before the store forgets the service, so no
                   // open source is left without an entry.
                   _failedOnlineTerrainIds.remove(source.id);
                   if (_onlineTerrainElevationId == source.id) _disposeOnlineTerrainElevation();
                   _onlineTerrainStore.removeSource(source.id);
                 }
                 done.complete();
               });
  return done.future();
}

namespace {

// Runs `then` once a sync of the visible source has finished: an open already running ends
// first, then the sync asked for opens the visible source.
void syncThen(MapTerrain3DPart& part, MapViewState& map, std::function<void()> then) {
  if (!map.mounted()) return;
  // The sync returns at once while an open is running, which would call `then` too early. So this
  // waits for that open and starts over, since by then the visible service may have changed.
  if (part._onlineTerrainOpening) {
    whenFinished(part._onlineTerrainOpen, &map,
                 [&part, &map, then](const QFuture<void>&) { syncThen(part, map, then); });
    return;
  }
  whenFinished(part._syncOnlineTerrainSource(), &map, [then](const QFuture<void>&) { then(); });
}

// The same after the next frame, when the store's change has been seen.
void afterSync(MapTerrain3DPart& part, MapViewState& map, std::function<void()> then) {
  // Queued on the map object, so the call is dropped if the map is destroyed before its turn
  // comes.
  QMetaObject::invokeMethod(
      &map, [&part, &map, then = std::move(then)] { syncThen(part, map, then); },
      Qt::QueuedConnection);
}

}  // namespace

QFuture<void> MapTerrain3DPart::_fitOnlineTerrainSource(const OnlineTerrainSource& source) {
  Completer<void> done;
  // May run long after the call, so it holds the id and looks at what is open at that moment. If
  // the service did not open, the camera shows the whole world instead.
  auto fit = [this, id = source.id, done] {
    if (_map.mounted()) {
      if (_onlineTerrainElevation && _onlineTerrainElevationId == id) {
        const auto box = _onlineTerrainMercBounds(*_onlineTerrainElevation);
        _map._fitBounds(box);
      } else {
        _map.camera().fitWorld();
      }
    }
    done.complete();
  };
  const auto current = _onlineTerrainSourceById(source.id);
  if (current && !current->visible) {
    _setOnlineTerrainVisible(*current, true);
    afterSync(*this, _map, fit);
  } else {
    fit();
  }
  return done.future();
}

QFuture<void> MapTerrain3DPart::_toggleOnlineTerrain3D(const OnlineTerrainSource& source) {
  Completer<void> done;
  auto toggle = [this, done] {
    if (!_map.mounted()) {
      done.complete();
      return;
    }
    whenFinished(_toggle3D(), &_map, [done](const QFuture<void>&) { done.complete(); });
  };
  const auto current = _onlineTerrainSourceById(source.id);
  // Turning 3D on needs heights, so a hidden service is shown and opened first. Turning it off
  // needs none and happens at once.
  if (!_terrain3DOn && current && !current->visible) {
    _setOnlineTerrainVisible(*current, true);
    afterSync(*this, _map, toggle);
  } else {
    toggle();
  }
  return done.future();
}

QFuture<void> MapTerrain3DPart::_showOnlineTerrainInfo(const OnlineTerrainSource& source) {
  auto* dialog = new AppDialog(_map.host());
  dialog->setObjectName(QStringLiteral("onlineTerrainInfoDialog"));
  auto* col = new QVBoxLayout(dialog);
  col->setContentsMargins(20, 20, 20, 16);
  col->setSpacing(12);
  auto* title = new QLabel(source.name, dialog);
  title->setObjectName(QStringLiteral("onlineTerrainInfoTitle"));
  QFont bold = title->font();
  bold.setWeight(QFont::DemiBold);
  title->setFont(bold);
  col->addWidget(title);
  col->addWidget(new AppInfoRow(QStringLiteral("类型"), source.builtin
                                                            ? QStringLiteral("内置在线地形")
                                                            : QStringLiteral("自定义在线地形")));
  col->addWidget(new AppInfoRow(QStringLiteral("用途"), QStringLiteral("2D 等高线 / 3D 地形")));
  col->addWidget(new AppInfoRow(QStringLiteral("状态"),
                                source.visible ? QStringLiteral("开启") : QStringLiteral("隐藏")));
  col->addWidget(new AppInfoRow(QStringLiteral("最大级别"), QString::number(source.maxZoom)));
  auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
  auto* foot = new QHBoxLayout;
  foot->addStretch(1);
  foot->addWidget(close);
  col->addLayout(foot);
  dialog->setMinimumWidth(320);
  Completer<void> done;
  // The answer is a fixed true that nobody reads; only the closing of the dialog matters, as it
  // completes the future.
  whenFinished(openAppModalForAnswer<bool>(
                   dialog, [](int) { return true; }, true),
               &_map, [done](const QFuture<bool>&) { done.complete(); });
  return done.future();
}

}  // namespace terrakit
