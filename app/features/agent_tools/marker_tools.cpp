/*
 * Turns the assistant's JSON arguments into calls on the map bridge taken from the tool context
 * and reports the outcome as a ToolResult. The four tools that change markers do not take the
 * bridge's answer as proof: they read the marker list again and say "verified" only when that list
 * bears the change out. An update is compared with values run through the stored... helpers at the
 * top, which mirror how the map view normalises kind, icon, colour and size, so they must change
 * together with it. Export reads the same list, but passes an export gate and a path permission
 * before it writes.
 */
#include "features/agent_tools/marker_tools.h"

#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"
#include "core/agent/map_snapshot.h"
#include "core/agent/tool_registry.h"
#include "core/error.h"
#include "features/agent_tools/tool_args.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <memory>

namespace terrakit {

namespace {

using tool_args::optionalNumber;
using tool_args::optionalText;
using tool_args::property;
using tool_args::ready;

// ---- What the map view keeps of a marker's values ---------------------------------------------

struct Preset {
  // Compared as Latin-1 and case-sensitively with the "icon" argument, so a key must stay plain
  // ASCII.
  const char* key;
  // UTF-8 text that add_marker puts behind the key in its description; it plays no part in
  // matching.
  const char* label;
};

// The map view's built-in symbols; any other preset key is stored as "pin".
constexpr Preset kPresets[] = {
    {"pin", "定位针"},  {"pin_outline", "空心针"}, {"alert", "警示针"}, {"check", "勾选针"},
    {"home", "居民点"}, {"flag", "旗帜"},          {"star", "五角星"},  {"camera", "拍照点"},
    {"tree", "松树"},   {"factory", "工厂"},
};

// Size limits in pixels. The "size" text in add_marker's parameters repeats these two numbers and
// the default as plain words, so change them together.
constexpr double kMinSize = 8;
constexpr double kMaxSize = 128;
// Used by add_marker when "size" is missing; update_marker has no default, so that it leaves the
// size alone.
constexpr double kDefaultSize = 36;

// An exact match: "Pin" or "pin " is not a key, so storedIcon turns either into "pin".
bool isPresetKey(const QString& key) {
  return std::any_of(std::begin(kPresets), std::end(kPresets),
                     [&](const Preset& p) { return key == QLatin1String(p.key); });
}

// The kind the map view stores for a kind name: "url" and "file" exactly, anything else preset.
QString storedKind(const QString& kind) {
  // Case matters here as well: "URL" ends up as "preset".
  if (kind == QStringLiteral("url") || kind == QStringLiteral("file")) return kind;
  return QStringLiteral("preset");
}

// The icon the map view stores for `icon` under the marker's kind.
QString storedIcon(const QString& icon, const QString& kind) {
  // The substitution is limited to presets, so a picture URL comes back unchanged. For example
  // "rocket" gives "pin" under "preset" but stays "rocket" under "url".
  return kind == QStringLiteral("preset") && !isPresetKey(icon) ? QStringLiteral("pin") : icon;
}

// The "#RRGGBB" the map view stores for a colour text: trimmed, one "#" dropped, six digits
// (opaque) or eight (AARRGGBB, the alpha not kept); none when it does not take the text.
std::optional<QString> storedColor(const QString& text) {
  // Worked example: " #80ff0000 " is trimmed and loses its "#", then its alpha "80", and comes
  // back as "#FF0000".
  QString hex = text.trimmed();
  if (hex.startsWith(u'#')) hex = hex.mid(1);
  // Alpha comes first in AARRGGBB, so the first two digits are the ones to drop.
  if (hex.size() == 8) hex = hex.mid(2);
  if (hex.size() != 6) return std::nullopt;
  // Compares against ASCII ranges because QChar's own digit test would also accept digits of other
  // scripts.
  for (QChar c : hex) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
      return std::nullopt;
  }
  return u'#' + hex.toUpper();
}

// The size the map view keeps: 200 becomes 128 and 4 becomes 8. NaN is handled first because
// std::clamp would hand it back unchanged, and a NaN is equal to nothing in _sameNum.
double storedSize(double size) {
  if (std::isnan(size)) return kMinSize;
  return std::clamp(size, kMinSize, kMaxSize);
}

// ---- Comparisons on a fresh marker list --------------------------------------------------------

QString asText(const Json& value) {
  // A string comes back without quotes, anything else as its JSON text: the number 7 gives "7" and
  // null gives "null".
  return value.is_string() ? fromStd(value.get<std::string>()) : fromStd(value.dump());
}

// Allows for rounding on the way through the map view: a difference below 0.000001 counts as
// equal, which for a latitude is about 0.1 m on the ground. A missing or non-numeric value does
// not match.
bool _sameNum(const Json* value, double expected) {
  return value && value->is_number() && std::abs(value->get<double>() - expected) < 1e-6;
}

// Goes through asText, so a stored number can equal a requested text.
bool _sameText(const Json* value, const QString& expected) {
  return value && asText(*value) == expected;
}

// For values that may be absent: an empty expectation is met by a missing field, a null or an
// empty text. Without this, an update that clears a label would be reported as failed.
bool _sameOptionalText(const Json* value, const QString& expected) {
  if (!expected.isEmpty()) return _sameText(value, expected);
  return !value || value->is_null() || asText(*value).isEmpty();
}

// Hex digits may be stored in either case, so "#e53935" equals "#E53935".
bool _sameColor(const Json* value, const QString& expected) {
  return value && asText(*value).toUpper() == expected.toUpper();
}

// The first marker of the list whose id, as text, is `id`.
std::optional<Json> _markerById(const Json& markers, const QString& id) {
  if (!markers.is_array()) return std::nullopt;
  for (const Json& m : markers) {
    // Ids are compared as text, so a numeric id 7 in the list is found by "7".
    const Json* mid = jsonField(m, "id");
    // Hands back a copy, not a pointer, because callers pass the temporary list straight from
    // map.markers(), and that is gone once the statement ends.
    if (mid && asText(*mid) == id) return m;
  }
  return std::nullopt;
}

// "icon_kind" left out or blank: "url" for an icon that starts with "http", else "preset".
QString inferredKind(const std::optional<QString>& icon) {
  // A case-sensitive prefix test that covers "https" too.
  return icon && icon->startsWith(QStringLiteral("http")) ? QStringLiteral("url")
                                                          : QStringLiteral("preset");
}

// A blank text comes back as an empty string rather than none, so callers have to test for both.
std::optional<QString> trimmedOptional(const Json& args, const char* key) {
  const std::optional<QString> v = optionalText(args, key);
  if (!v) return std::nullopt;
  return v->trimmed();
}

QString markerNotFound(const QString& id) {
  return QStringLiteral("找不到 id 为 \"") + id + QStringLiteral("\" 的标记。");
}

Json noArguments() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// ---- add_marker
// ----------------------------------------------------------------------------------

class AddMarkerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("add_marker"); }
  // The preset list is built from kPresets, so a new symbol reaches the model without a change to
  // this text.
  QString description() const override {
    QStringList presets;
    for (const Preset& p : kPresets)
      presets << QString::fromUtf8(p.key) + u'（' + QString::fromUtf8(p.label) + u'）';
    return QStringLiteral(
               "在地图上放置一个锚点标记（标注点，不是数据图层）。定位三选一：①直接给 lng/lat；"
               "②给 layer_id+feature_index 落在该要素中心。（地名定位请先用 "
               "osm_geocode/locate_place 取坐标再调本工具。）icon 取预设：") +
           presets.join(u'/') +
           QStringLiteral(
               "；也可给网络图片 URL。icon_kind 省略时自动判断（icon 以 http 开头视为图片 "
               "URL，否则为预设）。color 为 #RRGGBB（仅预设图标染色）。可加 label 文字、size "
               "像素。返回标记 id。");
  }
  Json parameters() const override {
    Json props = Json::object();
    props["lng"] = property("number", "经度（WGS84）");
    props["lat"] = property("number", "纬度（WGS84）");
    props["layer_id"] = property("string", "可选：要素中心定位的图层 id（配合 feature_index）");
    props["feature_index"] = property("integer", "可选：要素序号（0 起，配合 layer_id）");
    props["icon"] = property("string", "图标：预设 key 或网络图片 URL（默认 pin）");
    props["icon_kind"] = tool_args::enumProperty({"preset", "url"}, "图标来源（省略自动判断）");
    props["color"] = property("string", "图标颜色 #RRGGBB（仅预设图标，默认红 #E53935）");
    props["size"] = property("number", "图标像素大小（默认 36，范围 8~128）");
    props["label"] = property("string", "可选标签文字");
    return Json{{"type", "object"}, {"properties", std::move(props)}};
  }

  // Settles the position first, then the icon, adds the marker, looks it up again by the id the
  // bridge returned, and moves the view to it last.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    std::optional<double> lng = optionalNumber(args, "lng");
    std::optional<double> lat = optionalNumber(args, "lat");
    const QString layerId = tool_args::text(args, "layer_id").trimmed();
    std::optional<int> featureIndex;
    // Presence is tested apart from the value because 0 is a valid index: the fallback 0 of
    // integer() alone could not be told from a request for the first feature.
    if (optionalNumber(args, "feature_index"))
      featureIndex = tool_args::integer(args, "feature_index", 0);

    // A complete lng/lat pair wins over the feature. If one half is missing, the centre replaces
    // both: lng=102 with a layer and an index but no lat drops the 102.
    if ((!lng || !lat) && !layerId.isEmpty() && featureIndex) {
      const auto centre = map.featureCenter(layerId, *featureIndex);
      if (!centre) {
        return ready(ToolResult::failure(
            QStringLiteral("找不到图层 \"") + layerId +
            QStringLiteral("\" 的要素 #%1，无法取中心点。").arg(*featureIndex)));
      }
      // The centre is ordered longitude, then latitude.
      lng = (*centre)[0];
      lat = (*centre)[1];
    }
    // Reached when only one coordinate came, or a layer id without an index. From here on both
    // values are known to be set, which the dereferences below rely on.
    if (!lng || !lat) {
      return ready(ToolResult::failure(
          QStringLiteral("需要 lng/lat，或 layer_id+feature_index 之一来定位。")));
    }

    const std::optional<QString> icon = trimmedOptional(args, "icon");
    std::optional<QString> kind = trimmedOptional(args, "icon_kind");
    // A blank kind counts as left out.
    if (!kind || kind->isEmpty()) kind = inferredKind(icon);

    AgentNewMarker marker;
    marker.lng = *lng;
    marker.lat = *lat;
    // A missing or blank icon has already been inferred as "preset" above when no kind was given,
    // which fits the "pin" filled in here.
    marker.icon = icon && !icon->isEmpty() ? *icon : QStringLiteral("pin");
    marker.iconKind = *kind;
    marker.color = optionalText(args, "color");
    // The size is passed on as given, without clamping; the check below does not look at it.
    marker.size = optionalNumber(args, "size").value_or(kDefaultSize);
    marker.label = optionalText(args, "label");
    const QString id = map.addMarker(marker);

    // Only existence and position are compared. The map view may store another icon, colour or
    // size than the one asked for, and that does not make the placement fail.
    const std::optional<Json> placed = _markerById(map.markers(), id);
    if (!placed || !_sameNum(jsonField(*placed, "lng"), *lng) ||
        !_sameNum(jsonField(*placed, "lat"), *lat)) {
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("放置标记操作"), QStringLiteral("地图状态已更新")),
          Json{{"id", toStd(id)}, {"expected_lng", *lng}, {"expected_lat", *lat}}));
    }
    // The marker is already confirmed at this point, so a view that does not move is reported in
    // "zoomed" and does not turn the call into a failure.
    const bool zoomed = map.zoomToMarker(id);
    Json data = Json::object();
    data["verified"] = true;
    data["id"] = toStd(id);
    // The _sameNum checks have shown that both fields exist and hold numbers; the const operator[]
    // and get<double>() need that.
    data["lng"] = roundedForJson((*placed)["lng"].get<double>(), 6);
    data["lat"] = roundedForJson((*placed)["lat"].get<double>(), 6);
    data["zoomed"] = zoomed;
    return ready(ToolResult::success(QStringLiteral("已放置标记。"), std::move(data)));
  }
};

// ---- list_markers
// --------------------------------------------------------------------------------

class ListMarkersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("list_markers"); }
  QString description() const override {
    return QStringLiteral("列出当前地图上的全部标记（id/经纬度/图标/标签）。");
  }
  Json parameters() const override { return noArguments(); }
  QFuture<ToolResult> execute(const Json&, const ToolContext& context) const override {
    Json markers = context.requireBridge().markers();
    // Anything but an array is answered as an empty list, so "markers" in the reply is an array
    // and "count" matches it.
    if (!markers.is_array()) markers = Json::array();
    // Taken before the list is moved into the reply, where it could no longer be counted.
    const int count = int(markers.size());
    return ready(ToolResult::success(QStringLiteral("当前有 %1 个标记。").arg(count),
                                     Json{{"count", count}, {"markers", std::move(markers)}}));
  }
};

// ---- update_marker
// -------------------------------------------------------------------------------

class UpdateMarkerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("update_marker"); }
  QString description() const override {
    return QStringLiteral(
        "修改已有标记（按 id；只传需要改的字段）：lng/lat、icon、icon_kind、color、size、label。");
  }
  Json parameters() const override {
    Json props = Json::object();
    props["id"] = property("string", "标记 id");
    props["lng"] = Json{{"type", "number"}};
    props["lat"] = Json{{"type", "number"}};
    props["icon"] = property("string", "预设 key 或图片 URL");
    props["icon_kind"] = Json{{"type", "string"}, {"enum", Json::array({"preset", "url"})}};
    props["color"] = property("string", "#RRGGBB");
    props["size"] = Json{{"type", "number"}};
    props["label"] = Json{{"type", "string"}};
    return tool_args::schema(std::move(props), {"id"});
  }

  // Collects just the values that were given, applies them, then compares the marker from a fresh
  // list with the same change record.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "id").trimmed();
    if (id.isEmpty()) return ready(ToolResult::failure(QStringLiteral("未提供标记 id。")));
    const std::optional<QString> icon = trimmedOptional(args, "icon");
    std::optional<QString> kind = trimmedOptional(args, "icon_kind");
    // A blank kind is treated as not given, so it does not become part of the change.
    if (kind && kind->isEmpty()) kind.reset();
    // A new icon brings its kind along: giving a preset marker an "http..." icon also asks for the
    // kind "url". Without this the old kind would stay, and under "preset" the address would be
    // stored as "pin".
    if (!kind && icon && !icon->isEmpty()) kind = inferredKind(icon);

    AgentMapBridge& map = context.requireBridge();
    // Fields left at none are skipped by _matches, so what was not asked for cannot cause a
    // mismatch.
    AgentMarkerChange change;
    change.lng = optionalNumber(args, "lng");
    change.lat = optionalNumber(args, "lat");
    change.size = optionalNumber(args, "size");
    change.color = optionalText(args, "color");
    change.label = optionalText(args, "label");
    change.icon = icon;
    change.iconKind = kind;
    // A refusal by the bridge is reported as an unknown id.
    if (!map.updateMarker(id, change)) return ready(ToolResult::failure(markerNotFound(id)));

    const std::optional<Json> actual = _markerById(map.markers(), id);
    // The existence test must come first, since _matches dereferences the marker.
    if (!actual || !_matches(*actual, change)) {
      Json data{{"id", toStd(id)}};
      // Shows the model what the marker holds now, so that it can see which value did not take.
      if (actual) data["actual"] = *actual;
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("更新标记操作"), QStringLiteral("地图状态已更新")),
          std::move(data)));
    }
    return ready(
        ToolResult::success(QStringLiteral("已更新标记。"),
                            Json{{"verified", true}, {"id", toStd(id)}, {"marker", *actual}}));
  }

private:
  // Every given value against the marker, each as the map view stores it: the size clamped,
  // a preset key it does not know as "pin", a colour as "#RRGGBB". A colour it cannot read is
  // not applied, so it stays a mismatch.
  static bool _matches(const Json& m, const AgentMarkerChange& c) {
    // The pointer is null for a missing field; the _same... helpers accept that.
    const auto field = [&m](const char* key) { return jsonField(m, key); };
    if (c.lng && !_sameNum(field("lng"), *c.lng)) return false;
    if (c.lat && !_sameNum(field("lat"), *c.lat)) return false;
    // A request for 200 is met by a stored 128.
    if (c.size && !_sameNum(field("size"), storedSize(*c.size))) return false;
    // The icon check below depends on the kind, so it is settled first: the requested one as
    // stored, else the one the marker has now, else "preset" when the field is missing.
    const QString kindNow =
        c.iconKind ? storedKind(*c.iconKind)
                   : (field("icon_kind") ? asText(*field("icon_kind")) : QStringLiteral("preset"));
    if (c.iconKind && !_sameText(field("icon_kind"), kindNow)) return false;
    if (c.icon && !_sameText(field("icon"), storedIcon(*c.icon, kindNow))) return false;
    // "#80ff0000" is expected as "#FF0000". A text such as "red" yields no stored form and is
    // compared as it stands.
    if (c.color && !_sameColor(field("color"), storedColor(*c.color).value_or(*c.color)))
      return false;
    // An empty label is a request to clear it, which a missing or null field satisfies.
    if (c.label && !_sameOptionalText(field("label"), *c.label)) return false;
    return true;
  }
};

// ---- remove_marker
// -------------------------------------------------------------------------------

class RemoveMarkerTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("remove_marker"); }
  QString description() const override { return QStringLiteral("删除指定 id 的标记。"); }
  Json parameters() const override {
    return tool_args::schema(Json{{"id", property("string", "标记 id")}}, {"id"});
  }
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    const QString id = tool_args::text(args, "id").trimmed();
    AgentMapBridge& map = context.requireBridge();
    // False from the bridge gives the same "not found" text as in update_marker.
    if (!map.removeMarker(id)) return ready(ToolResult::failure(markerNotFound(id)));
    // An id still in the fresh list means the removal did not take effect, whatever the bridge
    // answered.
    if (_markerById(map.markers(), id)) {
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("删除标记操作"), QStringLiteral("地图状态已更新")),
          Json{{"id", toStd(id)}}));
    }
    return ready(ToolResult::success(QStringLiteral("已删除标记。"),
                                     Json{{"verified", true}, {"id", toStd(id)}}));
  }
};

// ---- clear_markers
// -------------------------------------------------------------------------------

class ClearMarkersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("clear_markers"); }
  QString description() const override {
    return QStringLiteral("清空地图上的全部标记（不可撤销，需确认）。");
  }
  Json parameters() const override { return noArguments(); }
  // Nothing brings the markers back, so no shortcut may run it unconfirmed.
  bool destructive() const override { return true; }
  QFuture<ToolResult> execute(const Json&, const ToolContext& context) const override {
    AgentMapBridge& map = context.requireBridge();
    // The bridge's own number, used for the report; whether the map is really empty is judged from
    // the list read afterwards.
    const int count = map.clearMarkers();
    const Json left = map.markers();
    const int remaining = left.is_array() ? int(left.size()) : 0;
    if (remaining > 0) {
      // Both numbers go back, so the model can tell a partly cleared map from an untouched one.
      return ready(ToolResult::failure(
          tool_texts::unverified(QStringLiteral("清空标记操作"), QStringLiteral("地图状态已更新")),
          Json{{"cleared_count", count}, {"remaining_count", remaining}}));
    }
    return ready(ToolResult::success(QStringLiteral("已清空 %1 个标记。").arg(count),
                                     Json{{"verified", true}, {"count", count}}));
  }
};

// ---- export_markers
// ------------------------------------------------------------------------------

// The GeoJSON of the markers: CRS84 points, properties id, icon, colour and the label if any.
QByteArray markersGeoJson(const Json& markers) {
  Json features = Json::array();
  for (const Json& m : markers) {
    // GeoJSON wants longitude before latitude, so the order of the keys in the loop matters.
    Json coordinates = Json::array();
    for (const char* key : {"lng", "lat"}) {
      const Json* v = jsonField(m, key);
      // A coordinate that is missing or not a number becomes 0.0, which keeps the position at two
      // numbers.
      coordinates.push_back(v && v->is_number() ? *v : Json(0.0));
    }
    Json properties = Json::object();
    for (const char* key : {"id", "icon", "color"}) {
      const Json* v = jsonField(m, key);
      // These three are written as text even when absent, so the features share the same columns;
      // a numeric id 7 becomes "7".
      properties[key] = v ? toStd(asText(*v)) : std::string();
    }
    // Unlike the three above, a null or empty label is left out altogether.
    if (const Json* label = jsonField(m, "label"); label && !label->is_null()) {
      const QString text = asText(*label);
      if (!text.isEmpty()) properties["label"] = toStd(text);
    }
    features.push_back(Json{{"type", "Feature"},
                            {"geometry", {{"type", "Point"}, {"coordinates", coordinates}}},
                            {"properties", std::move(properties)}});
  }
  // CRS84 is WGS84 in longitude, latitude order, which agrees with the coordinates written above.
  const Json collection{
      {"type", "FeatureCollection"},
      {"crs", {{"type", "name"}, {"properties", {{"name", "urn:ogc:def:crs:OGC:1.3:CRS84"}}}}},
      {"features", std::move(features)}};
  return QByteArray::fromStdString(
      collection.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace));
}

// The risk check, the preflight and the export itself each derive the file from _normalizedPath,
// so the file that is approved is the file that is written. Keep it that way when changing how the
// path is read.
class ExportMarkersTool : public AgentTool {
public:
  QString name() const override { return QStringLiteral("export_markers"); }
  QString description() const override {
    return QStringLiteral(
        "把全部标记导出为 GeoJSON 点文件（属性含 icon/color/label）。path 为 .geojson "
        "绝对路径，目录需在授权范围内；目标已存在需 overwrite=true。");
  }
  Json parameters() const override {
    Json props = Json::object();
    props["path"] = property("string", "导出的 .geojson 绝对路径");
    props["overwrite"] = property("boolean", "目标已存在时是否覆盖（默认 false）");
    return tool_args::schema(std::move(props), {"path"});
  }

  // "path" trimmed, ".geojson" added unless it already ends so (any case), then made canonical.
  static QString _normalizedPath(const Json& args) {
    return tool_args::savePathWithSuffix(jsonText(args, "path").value_or(QString()),
                                         QStringLiteral(".geojson"));
  }

  // The risk depends on the arguments here: a new file is harmless to existing data, replacing one
  // is not.
  bool destructiveFor(const Json& args) const override {
    return tool_args::overwritesFile(_normalizedPath(args));
  }

  QFuture<ToolPreflight> preflight(const Json& args, const ToolContext&) const override {
    const QString path = _normalizedPath(args);
    const PathPermission permission = AgentFsConfig::permissionForWrite(path);
    ToolPreflight p = tool_args::writeFilePreflight(args, "path", path, permission, path,
                                                    QStringLiteral("将覆盖现有标记文件。"),
                                                    QStringLiteral("将新建标记文件。"));
    // Set after writeFilePreflight so that it replaces the value from there: approval is asked for
    // when a file would be overwritten, not for a new one.
    p.requiresApproval = permission == PathPermission::overwriteFile;
    return QtFuture::makeReadyFuture(std::move(p));
  }

  // The continuation may run after the caller's arguments are gone, so the lambda holds its own
  // copies of args and context.
  QFuture<ToolResult> execute(const Json& args, const ToolContext& context) const override {
    // The map is touched on the UI thread only, whichever thread answered the gate.
    return context.exportDeniedReason().then(QCoreApplication::instance(),
                                             [args, context](std::optional<QString> denied) {
                                               // A reason from the gate ends the call before the
                                               // marker list is read or a path is looked at.
                                               if (denied) return ToolResult::failure(*denied);
                                               return _export(args, context);
                                             });
  }

private:
  // Goes from the cheap refusals to the costly steps: markers, path text, permission, existing
  // file, and only then the writing.
  static ToolResult _export(const Json& args, const ToolContext& context) {
    AgentMapBridge& map = context.requireBridge();
    const Json markers = map.markers();
    // Stops here so that no folder or empty collection is created for nothing.
    if (!markers.is_array() || markers.empty())
      return ToolResult::failure(QStringLiteral("当前没有标记可导出。"));
    // Kept apart from the normalised path for two reasons: a missing path gets its own message,
    // and the refusal below can quote what was given.
    const QString given = jsonText(args, "path").value_or(QString()).trimmed();
    if (given.isEmpty()) return ToolResult::failure(QStringLiteral("未提供导出路径。"));
    const QString path = _normalizedPath(args);
    if (path.isEmpty())
      return ToolResult::failure(QStringLiteral("路径尚未获得所需授权：") + given);
    // The permission is worked out anew because the file may have appeared or gone since the
    // preflight. This stands outside the try block, so an exception from it travels in the
    // returned future instead of becoming the "export failed" text.
    const QString checked =
        context.requirePathPermission(path, AgentFsConfig::permissionForWrite(path));
    // A missing "overwrite", or one that strictBool does not accept, counts as false, so an
    // existing file is kept unless true is stated.
    if (QFileInfo::exists(checked) && !tool_args::strictBool(args, "overwrite").value_or(false))
      return ToolResult::failure(QStringLiteral("文件已存在，需 overwrite=true 才能覆盖：") + path);
    try {
      const QString folder = QFileInfo(checked).absolutePath();
      // Also creates missing parent folders, and succeeds when the folder already exists.
      if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("无法创建目录：") + folder, ErrorKind::io);
      const QByteArray bytes = markersGeoJson(markers);
      // QSaveFile writes to a temporary file and renames it on commit, so a failure midway leaves
      // an existing export as it was.
      QSaveFile out(checked);
      // With the fallback on, Qt would write straight into the target where it cannot create a
      // temporary file, and that protection would be lost.
      out.setDirectWriteFallback(false);
      if (!out.open(QIODevice::WriteOnly)) throw Error(out.errorString(), ErrorKind::io);
      // A short write skips the commit, and the destructor then discards the temporary file.
      if (out.write(bytes) != bytes.size() || !out.commit())
        throw Error(out.errorString(), ErrorKind::io);
      // A new QFileInfo looks at the disk after the commit. Even the smallest collection has text
      // in it, so a size of 0 means the export did not arrive.
      const QFileInfo written(checked);
      if (!written.isFile() || written.size() <= 0)
        return ToolResult::failure(QStringLiteral("导出后未能确认文件已写入：") + path);
      const int count = int(markers.size());
      Json data = Json::object();
      data["path"] = toStd(path);
      data["count"] = count;
      data["bytes"] = written.size();
      data["verified"] = true;
      return ToolResult::success(QStringLiteral("已导出 %1 个标记到 %2。").arg(count).arg(path),
                                 std::move(data));
    } catch (...) {
      // Turns the errors thrown above, and those of the libraries, into a failure text for the
      // model.
      return ToolResult::failure(QStringLiteral("导出失败：") +
                                 errorText(std::current_exception()));
    }
  }
};

// Makes one instance of the tool and lets the factory return that same one on each call; it can be
// shared because it is const and holds no data. The registered name is taken from the tool, so the
// two cannot differ.
template <class T>
void provide() {
  const auto tool = std::make_shared<const T>();
  ToolRegistry::provideBuiltInTool(tool->name(), [tool] { return tool; });
}

}  // namespace

// A tool class above stays unknown to the registry until it has a line here.
void provideMarkerTools() {
  provide<AddMarkerTool>();
  provide<ListMarkersTool>();
  provide<UpdateMarkerTool>();
  provide<RemoveMarkerTool>();
  provide<ClearMarkersTool>();
  provide<ExportMarkersTool>();
}

}  // namespace terrakit
