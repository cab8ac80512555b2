/*
 * Turns the list of terrain services into JSON and back, and works out each changed list as a new
 * value. Reading starts from the built-in entry, appends the stored custom ones with their flags
 * forced, and derives the visible flags from the one stored id; writing leaves the built-in entry
 * out. The change operations copy the held list, edit the copy and return a new state, so a change
 * has no effect until the caller takes the result over. The field readers are lenient, except for
 * a maxZoom of the wrong type.
 */
#include "features/terrain/online_terrain_source.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/deployment_settings.h"

namespace terrakit {

namespace {

// A value of another type is kept as its JSON text, so a stored id of 7 reads as "7". A missing or
// null field gives an empty string, which lets the list reader drop entries without an id or URL.
QString textOf(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  if (!v || v->is_null()) return QString();
  if (v->is_string()) return fromStd(v->get<std::string>());
  return fromStd(v->dump());
}

// Only a JSON true counts: the number 1, the string "true" and a missing field all read as false.
bool isTrue(const Json& map, const char* key) {
  const Json* v = jsonField(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

int maxZoomOf(const Json& map) {
  const Json* v = jsonField(map, "maxZoom");
  if (!v || v->is_null()) return 14;
  if (!v->is_number()) throw OnlineTerrainFormatError(QStringLiteral("maxZoom 不是数字"));
  if (v->is_number_integer()) {
    // An unsigned value is capped before it becomes a qint64, because one above the signed range
    // would turn negative there and end up at the wrong limit.
    const auto n = v->is_number_unsigned() ? qint64(std::min<quint64>(v->get<quint64>(), INT_MAX))
                                           : v->get<qint64>();
    return int(std::clamp<qint64>(n, INT_MIN, INT_MAX));
  }
  // Fractions are cut towards zero, so 12.9 reads as 12. NaN and infinity have to be caught before
  // the cast, since converting them to int is undefined; they give the default.
  const double d = std::trunc(v->get<double>());
  return std::isfinite(d) ? int(std::clamp(d, double(INT_MIN), double(INT_MAX))) : 14;
}

// Forces the flags of a user's entry whatever the argument says, so neither stored JSON nor a
// caller can make a custom source pass as built-in or lock it against removal.
OnlineTerrainSource asCustom(OnlineTerrainSource s) {
  s.builtin = false;
  s.editable = true;
  s.removable = true;
  return s;
}

}  // namespace

QString onlineTerrainEncodingName(OnlineTerrainEncoding) { return QStringLiteral("terrainRgb"); }

OnlineTerrainSource OnlineTerrainSource::builtinSource() {
  const DeploymentSettings& settings = DeploymentSettings::instance();
  const QString host = settings.value(DeploymentSetting::terrainRgbHost).trimmed();
  const QString key = settings.value(DeploymentSetting::terrainRgbKey).trimmed();
  OnlineTerrainSource s;
  s.id = QString::fromLatin1(kBuiltinId);
  s.name = QStringLiteral("MapTiler 地形");
  // Both settings are needed; with either one blank the URL stays empty instead of being half
  // built.
  if (!host.isEmpty() && !key.isEmpty())
    s.tileJsonUrl =
        QStringLiteral("https://%1/tiles/terrain-rgb-v2/tiles.json?key=%2").arg(host, key);
  s.visible = false;
  s.builtin = true;
  s.editable = false;
  s.removable = false;
  s.encoding = OnlineTerrainEncoding::terrainRgb;
  s.maxZoom = 14;
  return s;
}

OnlineTerrainSource OnlineTerrainSource::copyWith(const Changes& c) const {
  OnlineTerrainSource s = *this;
  if (c.name) s.name = *c.name;
  if (c.tileJsonUrl) s.tileJsonUrl = *c.tileJsonUrl;
  if (c.visible) s.visible = *c.visible;
  if (c.builtin) s.builtin = *c.builtin;
  if (c.editable) s.editable = *c.editable;
  if (c.removable) s.removable = *c.removable;
  if (c.encoding) s.encoding = *c.encoding;
  if (c.maxZoom) s.maxZoom = *c.maxZoom;
  return s;
}

OnlineTerrainSource OnlineTerrainSource::fromJson(const Json& map) {
  OnlineTerrainSource s;
  s.id = textOf(map, "id");
  s.name = textOf(map, "name");
  s.tileJsonUrl = textOf(map, "tileJsonUrl");
  s.visible = isTrue(map, "visible");
  s.builtin = isTrue(map, "builtin");
  s.editable = isTrue(map, "editable");
  s.removable = isTrue(map, "removable");
  s.encoding = OnlineTerrainEncoding::terrainRgb;  // the only encoding; any other name reads so
  s.maxZoom = maxZoomOf(map);
  return s;
}

Json OnlineTerrainSource::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["tileJsonUrl"] = toStd(tileJsonUrl);
  j["visible"] = visible;
  j["builtin"] = builtin;
  j["editable"] = editable;
  j["removable"] = removable;
  j["encoding"] = toStd(onlineTerrainEncodingName(encoding));
  j["maxZoom"] = maxZoom;
  return j;
}

QList<OnlineTerrainSource> ensureSingleOnlineTerrainVisible(
    const QList<OnlineTerrainSource>& sources, const std::optional<QString>& visibleId) {
  QList<OnlineTerrainSource> out;
  out.reserve(sources.size());
  for (OnlineTerrainSource s : sources) {
    // Recomputed for each source, so a call without an id switches all of them off.
    s.visible = visibleId && *visibleId == s.id;
    out.append(std::move(s));
  }
  return out;
}

OnlineTerrainState OnlineTerrainState::fromJson(const Json& map) {
  QList<OnlineTerrainSource> list = builtinList();
  if (const Json* custom = jsonField(map, "customSources"); custom && custom->is_array()) {
    for (const Json& element : *custom) {
      // Entries that are not objects or lack an id or URL are skipped one by one, but a bad
      // maxZoom throws out of the loop and ends the whole read.
      if (!element.is_object()) continue;
      const OnlineTerrainSource s = OnlineTerrainSource::fromJson(element);
      if (s.id.isEmpty() || s.tileJsonUrl.isEmpty()) continue;
      list.append(asCustom(s));
    }
  }
  std::optional<QString> visibleId;
  if (const Json* v = jsonField(map, "visibleId"); v && !v->is_null())
    visibleId = v->is_string() ? fromStd(v->get<std::string>()) : fromStd(v->dump());
  return OnlineTerrainState(ensureSingleOnlineTerrainVisible(list, visibleId));
}

Json OnlineTerrainState::toJson() const {
  Json j = Json::object();
  const auto visible = visibleSource();
  j["visibleId"] = visible ? Json(toStd(visible->id)) : Json(nullptr);
  Json custom = Json::array();
  for (const OnlineTerrainSource& s : _sources)
    if (!s.builtin) custom.push_back(s.toJson());
  j["customSources"] = std::move(custom);
  return j;
}

std::optional<OnlineTerrainSource> OnlineTerrainState::visibleSource() const {
  for (const OnlineTerrainSource& s : _sources)
    if (s.visible) return s;
  return std::nullopt;
}

OnlineTerrainState OnlineTerrainState::update(const OnlineTerrainSource& source) const {
  QList<OnlineTerrainSource> list = _sources;
  for (OnlineTerrainSource& s : list) {
    if (s.id != source.id) continue;
    // The built-in entry takes nothing but the visibility from the argument, so its name, URL and
    // zoom stay as the build defines them. An id that matches no entry gives an equal list.
    if (s.builtin) {
      s.visible = source.visible;
    } else {
      OnlineTerrainSource next = asCustom(source);
      s = next;
    }
  }
  return OnlineTerrainState(std::move(list));
}

// An entry that is not removable stays even when its id matches.
OnlineTerrainState OnlineTerrainState::remove(const QString& id) const {
  QList<OnlineTerrainSource> list;
  for (const OnlineTerrainSource& s : _sources)
    if (!(s.id == id && s.removable)) list.append(s);
  return OnlineTerrainState(std::move(list));
}

OnlineTerrainState OnlineTerrainState::addCustom(const OnlineTerrainSource& source) const {
  OnlineTerrainSource copy = asCustom(source);
  copy.encoding = OnlineTerrainEncoding::terrainRgb;
  QList<OnlineTerrainSource> list;
  // A custom source added again under the same id replaces the earlier one and moves to the end of
  // the list.
  for (const OnlineTerrainSource& s : _sources)
    if (s.id != copy.id) list.append(s);
  list.append(std::move(copy));
  return OnlineTerrainState(std::move(list));
}

OnlineTerrainState OnlineTerrainState::setVisible(const QString& id, bool visible) const {
  // Switching one on goes through the shared helper, which turns the others off in the same pass;
  // an id that is not in the list therefore leaves none visible.
  if (visible) return OnlineTerrainState(ensureSingleOnlineTerrainVisible(_sources, id));
  QList<OnlineTerrainSource> list = _sources;
  for (OnlineTerrainSource& s : list)
    if (s.id == id) s.visible = false;
  return OnlineTerrainState(std::move(list));
}

}  // namespace terrakit
