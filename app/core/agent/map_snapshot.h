#pragma once
// The open map as the assistant sees it: a read-only picture of one moment (layers, visible
// area, feature selection, base maps, background, active and selected layers, markers) and its
// JSON for the model, the tool results and the checks of a tool's effect. Every list and map is
// the snapshot's own copy; nothing refers back into the map.
#include "core/json.h"
#include "core/typed_arrays.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace terrakit {

// [west, south, east, north] in WGS 84 degrees.
using BoundsWgs84 = std::array<double, 4>;

// One entry of the layer list: a vector layer, a raster, or a tile source in the list.
struct LayerSummary {
  QString id;
  QString name;
  QString geometryType;
  int featureCount = 0;
  std::optional<int> totalFeatureCount;
  bool truncated = false;
  bool visible = true;
  int epsg = 3857;
  QStringList fieldNames;
  QString color;  // "#RRGGBB"; empty for rasters and tiles
  std::optional<BoundsWgs84> boundsWgs84;
  std::optional<int> visibleFeatureCount;
  std::optional<QString> classifiedBy;
  double opacity = 1.0;
  std::optional<QString> borderColor;
  std::optional<double> lineWidth;
  std::optional<QList<double>> lineDash;
  std::optional<QString> labelTemplate;
  std::optional<QString> styleMode;
  std::optional<int> styleVersion;
  std::optional<int> featureColorCount;
  Json metadata;  // object or null
  bool active = false;
  bool selected = false;

  // Keys in field order; optional ones only where they say something (see the .cpp).
  Json toJson() const;
};

struct SelectionInfo {
  QString layerId;
  QList<int> featureIndices;  // ascending
  std::optional<AttrMap> attributes;
  std::optional<BoundsWgs84> boundsWgs84;

  // "layerId", "featureIndices", "featureCount", then "attributes" and "boundsWgs84" when set.
  Json toJson() const;
};

struct ViewportInfo {
  double centerLng = 0;
  double centerLat = 0;
  BoundsWgs84 boundsWgs84{0, 0, 0, 0};

  // "center": [lng, lat], "boundsWgs84".
  Json toJson() const;
};

struct BaseMapInfo {
  QString name;
  bool visible = false;

  Json toJson() const;
};

struct MapSnapshot {
  QList<LayerSummary> layers;            // layer-panel order, first = top
  std::optional<ViewportInfo> viewport;  // none before the first layout
  std::optional<SelectionInfo> selection;
  QList<BaseMapInfo> baseMaps;
  std::optional<QString> backgroundColor;
  std::optional<QString> activeLayerId;
  QStringList selectedLayerIds;  // selection order
  std::vector<Json> markers;

  Json toJson() const;

  // One marker as the snapshot lists it: "id", "lng" and "lat" to 6 decimals, "icon", then
  // "label" when the marker has one (an empty label too).
  static Json markerJson(const QString& id, double lng, double lat, const QString& icon,
                         const std::optional<QString>& label);
};

// `value` written with `decimals` fraction digits and read back, so the JSON carries no more.
double roundedForJson(double value, int decimals);

}  // namespace terrakit
