#pragma once
// Markers: anchor points placed on the map by the user or the assistant, a coloured preset
// symbol or a picture, with an optional label. They live in the map view's state only.
#include "core/json.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace terrakit {

enum class MarkerIconKind { preset, url, file };

QString markerIconKindName(MarkerIconKind kind);
// "url" and "file" exactly; anything else is a preset.
MarkerIconKind markerIconKindFromName(const QString& name);

// Who put a marker's picture source there. Pictures from local files are read for the
// assistant only where its file grants allow reading.
enum class MarkerOrigin { user, assistant };

struct MapMarker {
  static constexpr double kMinSize = 8;
  static constexpr double kMaxSize = 128;
  static constexpr double kDefaultSize = 36;
  static constexpr QRgb kDefaultColor = 0xFFE53935;

  QString id;
  double lng = 0;
  double lat = 0;
  MarkerIconKind iconKind = MarkerIconKind::preset;
  QString icon = QStringLiteral("pin");
  QColor color = QColor::fromRgba(kDefaultColor);
  double size = kDefaultSize;
  std::optional<QString> label;  // never an empty text
  MarkerOrigin origin = MarkerOrigin::user;

  // "id", "lng", "lat", "icon_kind", "icon", "color" (#RRGGBB), "size", then "label" if any.
  Json toJson() const;
};

// A built-in symbol: one path in a 24 × 24 box, filled with the marker's colour.
struct MarkerPreset {
  QString key;
  QString label;
  QString svg;
  // The marker's point is the symbol's bottom centre (else its centre).
  bool anchorBottom = true;
};

const QList<MarkerPreset>& markerPresets();
// The preset of `key`, or none.
const MarkerPreset* markerPreset(const QString& key);
bool isMarkerPresetKey(const QString& key);

// Trimmed, one leading "#" dropped, six digits made opaque; exactly eight hexadecimal digits
// read as 0xAARRGGBB. Anything else gives none.
std::optional<QColor> markerHexToColor(const std::optional<QString>& text);
// "#RRGGBB", upper case, alpha dropped.
QString markerColorHex(const QColor& color);
double clampMarkerSize(double size);

// What the marker editor answers: the edited marker, or a deletion.
struct MarkerEditResult {
  std::optional<MapMarker> marker;
  bool remove = false;  // the marker is to be deleted (`delete` is a C++ keyword)
};

}  // namespace terrakit
