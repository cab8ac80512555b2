#pragma once
// The process-wide list of online terrain services. Every change is written at once to the
// preference "onlineTerrainSources" (the store writes the file after its debounce); the list is
// read back once the preferences have loaded.
#include "core/app_prefs.h"
#include "core/value_notifier.h"
#include "features/terrain/online_terrain_source.h"

namespace terrakit {

class OnlineTerrainStore : public ValueNotifier<OnlineTerrainState> {
public:
  static OnlineTerrainStore& instance();

  // A private store over `prefs` (tests); the instance uses AppPrefs::instance().
  explicit OnlineTerrainStore(AppPrefs* prefs = nullptr);

  // Reads the preference: absent or blank changes nothing, a JSON object becomes the state,
  // any other JSON value changes nothing, unreadable text gives the initial state.
  void loadFromPrefs();

  void addCustom(const OnlineTerrainSource& source);
  void updateSource(const OnlineTerrainSource& source);
  void removeSource(const QString& id);
  void setVisible(const QString& id, bool visible);

  void _persist();

private:
  void _apply(OnlineTerrainState next);
  AppPrefs& _prefs() const;

  AppPrefs* _prefsOverride;
};

}  // namespace terrakit
