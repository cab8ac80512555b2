/*
 * Holds the table of built-in marker symbols and converts markers and their colours to and from
 * text. The symbols are built once as complete SVG documents and found by a linear search for
 * their key. The readers fall back instead of failing: an unknown kind name becomes a preset, an
 * unreadable colour gives none and a size that is not a number becomes the smallest. Colours are
 * read with their alpha but written without it.
 */
#include "features/map/markers/map_marker.h"

#include <algorithm>
#include <cmath>

namespace terrakit {

namespace {

// The even-odd rule turns a subpath inside the outline into a hole, which is how the pins get
// their see-through centres whatever direction the paths are drawn in.
QString presetSvg(const char* path) {
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
             "<path fill=\"#000000\" fill-rule=\"evenodd\" d=\"%1\"/></svg>")
      .arg(QLatin1String(path));
}

// The outline of a map pin whose tip is the bottom centre.
#define PIN_OUTER                                                                                 \
  "M12 2C7.6 2 4.5 5.2 4.5 9.2C4.5 14.6 12 22 12 22C12 22 19.5 14.6 19.5 9.2C19.5 5.2 16.4 2 12 " \
  "2Z"

}  // namespace

QString markerIconKindName(MarkerIconKind kind) {
  switch (kind) {
    case MarkerIconKind::url:
      return QStringLiteral("url");
    case MarkerIconKind::file:
      return QStringLiteral("file");
    case MarkerIconKind::preset:
      break;
  }
  return QStringLiteral("preset");
}

MarkerIconKind markerIconKindFromName(const QString& name) {
  if (name == QStringLiteral("url")) return MarkerIconKind::url;
  if (name == QStringLiteral("file")) return MarkerIconKind::file;
  return MarkerIconKind::preset;
}

// The origin is not written, so the JSON does not tell a user's marker from the assistant's.
Json MapMarker::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["lng"] = lng;
  j["lat"] = lat;
  j["icon_kind"] = toStd(markerIconKindName(iconKind));
  j["icon"] = toStd(icon);
  j["color"] = toStd(markerColorHex(color));
  j["size"] = size;
  // Without a label the key is absent, not null or empty.
  if (label) j["label"] = toStd(*label);
  return j;
}

const QList<MarkerPreset>& markerPresets() {
  // Built on the first call and never changed, so the pointers markerPreset() hands out stay
  // valid. The order here is the order of the tiles in the marker editor, and "pin" has to stay:
  // new markers and the editor's fallback use it.
  static const QList<MarkerPreset> presets = {
      {QStringLiteral("pin"), QStringLiteral("定位针"),
       presetSvg(PIN_OUTER "M12 6.2A3 3 0 1 0 12 12.2A3 3 0 1 0 12 6.2Z"), true},
      {QStringLiteral("pin_outline"), QStringLiteral("空心针"),
       presetSvg(PIN_OUTER
                 "M12 4C8.7 4 6.5 6.4 6.5 9.2C6.5 13.2 12 19.2 12 19.2C12 19.2 17.5 13.2 17.5 "
                 "9.2C17.5 6.4 15.3 4 12 4Z"
                 "M12 7.4A1.8 1.8 0 1 0 12 11A1.8 1.8 0 1 0 12 7.4Z"),
       true},
      {QStringLiteral("alert"), QStringLiteral("警示针"),
       presetSvg(PIN_OUTER
                 "M11 5H13V10.8H11Z M12 11.8A1.2 1.2 0 1 0 12 14.2A1.2 1.2 0 1 0 12 11.8Z"),
       true},
      {QStringLiteral("check"), QStringLiteral("勾选针"),
       presetSvg(PIN_OUTER "M8.4 9.2L10.9 11.7L15.6 7L16.8 8.2L10.9 14.1L7.2 10.4Z"), true},
      {QStringLiteral("home"), QStringLiteral("居民点"),
       presetSvg("M12 2.5L2 11H4.8V21.5H19.2V11H22Z"
                 "M12 10.5C10.2 10.5 8.9 11.8 8.9 13.6C8.9 15.9 12 19 12 19C12 19 15.1 15.9 15.1 "
                 "13.6C15.1 11.8 13.8 10.5 12 10.5Z"),
       true},
      {QStringLiteral("flag"), QStringLiteral("旗帜"),
       presetSvg("M5 2H7V22H5Z M7 3.2C10 1.6 12 4.6 15 4.1C17 3.8 18 3.1 19.5 2.5V12.6C18 13.2 "
                 "17 13.9 15 14.2C12 14.7 10 11.7 7 13.2Z"),
       false},
      {QStringLiteral("star"), QStringLiteral("五角星"),
       presetSvg("M12 2L14.9 8.6L22 9.3L16.6 14L18.2 21L12 17.3L5.8 21L7.4 14L2 9.3L9.1 8.6Z"),
       false},
      {QStringLiteral("camera"), QStringLiteral("拍照点"),
       presetSvg("M2.5 7H7.3L9 4.3H15L16.7 7H21.5V19.5H2.5Z"
                 "M12 8.8A4.2 4.2 0 1 0 12 17.2A4.2 4.2 0 1 0 12 8.8Z"),
       false},
      {QStringLiteral("tree"), QStringLiteral("松树"),
       presetSvg("M12 1.5L17.5 9H14.8L19.5 15.5H13.1V22H10.9V15.5H4.5L9.2 9H6.5Z"), true},
      {QStringLiteral("factory"), QStringLiteral("工厂"),
       presetSvg("M2 22V11L7 14.2V11L12 14.2V11L16.5 14V3H20.5V22Z"), true},
  };
  return presets;
}

const MarkerPreset* markerPreset(const QString& key) {
  for (const MarkerPreset& p : markerPresets())
    if (p.key == key) return &p;
  return nullptr;
}

bool isMarkerPresetKey(const QString& key) { return markerPreset(key) != nullptr; }

// " #E53935 " becomes "E53935", then "FFE53935", an opaque colour; "#80E53935" keeps its alpha of
// 0x80. The short form "#F00" has three digits and gives none.
std::optional<QColor> markerHexToColor(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString s = text->trimmed();
  if (s.startsWith(QLatin1Char('#'))) s = s.mid(1);
  if (s.size() == 6) s = QStringLiteral("FF") + s;
  if (s.size() != 8) return std::nullopt;
  // The digits are checked one by one because toUInt accepts a 0x prefix in base 16: "0xE53935"
  // has eight characters and would otherwise pass as a colour.
  for (QChar c : s) {
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                     (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                     (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!hex) return std::nullopt;
  }
  bool ok = false;
  const uint v = s.toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return QColor::fromRgba(v);
}

QString markerColorHex(const QColor& color) {
  auto channel = [](double v) {
    // The clamp keeps each channel at two digits even for an extended colour outside 0..1; a
    // channel of 5 is padded to "05".
    const int c = std::clamp(int(std::lround(v * 255)), 0, 255);
    return QStringLiteral("%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
  };
  return QStringLiteral("#") + channel(color.redF()) + channel(color.greenF()) +
         channel(color.blueF());
}

double clampMarkerSize(double size) {
  // std::clamp would hand a NaN back unchanged, since its comparisons with the limits are all
  // false. Infinity needs no such check and ends at a limit.
  if (std::isnan(size)) return MapMarker::kMinSize;
  return std::clamp(size, MapMarker::kMinSize, MapMarker::kMaxSize);
}

}  // namespace terrakit
