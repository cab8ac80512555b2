#pragma once
// The online terrain-RGB services the workbench knows: the built-in one first, then the user's
// own in the order they were added, at most one of them switched on. Values only; the store
// that keeps them and writes them to the preferences is online_terrain_store.
#include <QList>
#include <QString>

#include <optional>

#include "core/error.h"
#include "core/json.h"

namespace terrakit {

enum class OnlineTerrainEncoding { terrainRgb };

QString onlineTerrainEncodingName(OnlineTerrainEncoding encoding);

// A stored source whose "maxZoom" is neither a number nor null.
class OnlineTerrainFormatError : public ErrorOf<OnlineTerrainFormatError> {
public:
  using ErrorOf::ErrorOf;
};

struct OnlineTerrainSource {
  QString id;
  QString name;
  QString tileJsonUrl;
  bool visible = false;
  bool builtin = false;
  bool editable = true;
  bool removable = true;
  OnlineTerrainEncoding encoding = OnlineTerrainEncoding::terrainRgb;
  int maxZoom = 14;

  static constexpr const char* kBuiltinId = "builtin_maptiler_terrain_rgb_v2";

  // The built-in service. Its host and key are settings of the build; without them its URL is
  // empty and opening it fails without a request.
  static OnlineTerrainSource builtinSource();

  struct Changes {
    std::optional<QString> name = std::nullopt;
    std::optional<QString> tileJsonUrl = std::nullopt;
    std::optional<bool> visible = std::nullopt;
    std::optional<bool> builtin = std::nullopt;
    std::optional<bool> editable = std::nullopt;
    std::optional<bool> removable = std::nullopt;
    std::optional<OnlineTerrainEncoding> encoding = std::nullopt;
    std::optional<int> maxZoom = std::nullopt;
  };
  // A copy with the given fields changed; `id` never changes.
  OnlineTerrainSource copyWith(const Changes& changes) const;

  // One element of "customSources"; throws OnlineTerrainFormatError for a "maxZoom" that is not
  // a number.
  static OnlineTerrainSource fromJson(const Json& map);
  Json toJson() const;

  bool operator==(const OnlineTerrainSource&) const = default;
};

// Each source's `visible` becomes true exactly when `visibleId` is given and equals its id.
QList<OnlineTerrainSource> ensureSingleOnlineTerrainVisible(
    const QList<OnlineTerrainSource>& sources, const std::optional<QString>& visibleId);

// The list of services: the built-in source first. Every operation returns a new state.
class OnlineTerrainState {
public:
  explicit OnlineTerrainState(QList<OnlineTerrainSource> sources = {builtinList()})
      : _sources(std::move(sources)) {}

  static OnlineTerrainState initial() { return OnlineTerrainState(); }
  // Throws OnlineTerrainFormatError for a stored "maxZoom" that is not a number.
  static OnlineTerrainState fromJson(const Json& map);
  // {"visibleId": id or null, "customSources": [the user's sources]}; the built-in source is
  // never written.
  Json toJson() const;

  const QList<OnlineTerrainSource>& sources() const { return _sources; }
  std::optional<OnlineTerrainSource> visibleSource() const;

  OnlineTerrainState update(const OnlineTerrainSource& source) const;
  OnlineTerrainState remove(const QString& id) const;
  OnlineTerrainState addCustom(const OnlineTerrainSource& source) const;
  OnlineTerrainState setVisible(const QString& id, bool visible) const;

  bool operator==(const OnlineTerrainState&) const = default;

private:
  static QList<OnlineTerrainSource> builtinList() { return {OnlineTerrainSource::builtinSource()}; }
  QList<OnlineTerrainSource> _sources;
};

}  // namespace terrakit
