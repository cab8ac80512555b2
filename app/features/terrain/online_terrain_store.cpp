/*
 * Holds the current list of services as an observable value and keeps the preference in step with
 * it. Each change asks the present state for a new one, publishes that and then writes it out.
 */
#include "features/terrain/online_terrain_store.h"

namespace terrakit {

OnlineTerrainStore& OnlineTerrainStore::instance() {
  static OnlineTerrainStore store;
  return store;
}

OnlineTerrainStore::OnlineTerrainStore(AppPrefs* prefs)
    : ValueNotifier<OnlineTerrainState>(OnlineTerrainState::initial()), _prefsOverride(prefs) {}

AppPrefs& OnlineTerrainStore::_prefs() const {
  return _prefsOverride ? *_prefsOverride : AppPrefs::instance();
}

void OnlineTerrainStore::loadFromPrefs() {
  const auto text = _prefs().getString(QString::fromLatin1(PrefKeys::onlineTerrainSources));
  if (!text || text->trimmed().isEmpty()) return;
  try {
    const Json decoded = Json::parse(toStd(*text));
    if (!decoded.is_object()) return;
    // Set directly and not through _apply, so a list that was just read is not written back.
    setValue(OnlineTerrainState::fromJson(decoded));
  } catch (...) {
    setValue(OnlineTerrainState::initial());
  }
}

void OnlineTerrainStore::_apply(OnlineTerrainState next) {
  // The new state has to be in place first, because _persist writes whatever value() holds.
  setValue(std::move(next));
  _persist();
}

void OnlineTerrainStore::addCustom(const OnlineTerrainSource& source) {
  _apply(value().addCustom(source));
}

void OnlineTerrainStore::updateSource(const OnlineTerrainSource& source) {
  _apply(value().update(source));
}

void OnlineTerrainStore::removeSource(const QString& id) { _apply(value().remove(id)); }

void OnlineTerrainStore::setVisible(const QString& id, bool visible) {
  _apply(value().setVisible(id, visible));
}

void OnlineTerrainStore::_persist() {
  // The state is stored as text inside a JSON string, which is what loadFromPrefs fetches with
  // getString and parses.
  _prefs().set(QString::fromLatin1(PrefKeys::onlineTerrainSources), Json(value().toJson().dump()));
}

}  // namespace terrakit
