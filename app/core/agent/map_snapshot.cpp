/*
 * Turns the snapshot structs into JSON. MapSnapshot::toJson is the entry: it calls the toJson of
 * each layer, the viewport, the selection and each base map, and copies the markers, which are
 * JSON already. A value that is unset, or that would only repeat another one, leaves its key out,
 * so a reader must take a missing key as "nothing to tell" and not as an error.
 */
#include "core/agent/map_snapshot.h"

namespace terrakit {

namespace {

Json boundsJson(const BoundsWgs84& b) { return Json::array({b[0], b[1], b[2], b[3]}); }

Json textList(const QStringList& texts) {
  Json out = Json::array();
  for (const QString& t : texts) out.push_back(toStd(t));
  return out;
}

}  // namespace

// The detour through text gives the double nearest to the rounded decimal: 0.33333 with 2 decimals
// becomes "0.33" and then 0.33.
double roundedForJson(double value, int decimals) {
  return QString::number(value, 'f', decimals).toDouble();
}

Json LayerSummary::toJson() const {
  Json j = Json::object();
  j["id"] = toStd(id);
  j["name"] = toStd(name);
  j["geometryType"] = toStd(geometryType);
  j["featureCount"] = featureCount;
  // Written only when it differs: 500 features out of 1200 give both counts, 500 out of 500 just
  // featureCount.
  if (totalFeatureCount && *totalFeatureCount != featureCount) {
    j["totalFeatureCount"] = *totalFeatureCount;
  }
  if (truncated) j["truncated"] = true;
  j["visible"] = visible;
  j["epsg"] = epsg;
  j["fieldNames"] = textList(fieldNames);
  if (!color.isEmpty()) j["color"] = toStd(color);
  if (boundsWgs84) j["boundsWgs84"] = boundsJson(*boundsWgs84);
  // A missing key therefore means unset or equal to featureCount.
  if (visibleFeatureCount && *visibleFeatureCount != featureCount) {
    j["visibleFeatureCount"] = *visibleFeatureCount;
  }
  if (classifiedBy) j["classifiedBy"] = toStd(*classifiedBy);
  j["opacity"] = roundedForJson(opacity, 2);
  if (borderColor) j["borderColor"] = toStd(*borderColor);
  if (lineWidth) j["lineWidth"] = *lineWidth;
  // An empty dash list is treated like an unset one.
  if (lineDash && !lineDash->isEmpty()) {
    Json dash = Json::array();
    for (double d : *lineDash) dash.push_back(d);
    j["lineDash"] = std::move(dash);
  }
  if (labelTemplate) j["labelTemplate"] = toStd(*labelTemplate);
  if (styleMode) j["styleMode"] = toStd(*styleMode);
  if (styleVersion) j["styleVersion"] = *styleVersion;
  if (featureColorCount) j["featureColorCount"] = *featureColorCount;
  // Metadata that is null, or of any kind but an object with entries, is left out.
  if (metadata.is_object() && !metadata.empty()) j["metadata"] = metadata;
  // Unlike visible, these two flags are written only when true.
  if (active) j["active"] = true;
  if (selected) j["selected"] = true;
  return j;
}

Json SelectionInfo::toJson() const {
  Json j = Json::object();
  j["layerId"] = toStd(layerId);
  Json indices = Json::array();
  for (int i : featureIndices) indices.push_back(i);
  j["featureIndices"] = std::move(indices);
  j["featureCount"] = featureIndices.size();
  // Attributes that are set but empty still give an empty object.
  if (attributes) {
    Json attrs = Json::object();
    for (auto it = attributes->cbegin(); it != attributes->cend(); ++it) {
      attrs[toStd(it.key())] = toStd(it.value());
    }
    j["attributes"] = std::move(attrs);
  }
  if (boundsWgs84) j["boundsWgs84"] = boundsJson(*boundsWgs84);
  return j;
}

Json ViewportInfo::toJson() const {
  Json j = Json::object();
  j["center"] = Json::array({centerLng, centerLat});
  j["boundsWgs84"] = boundsJson(boundsWgs84);
  return j;
}

Json BaseMapInfo::toJson() const {
  Json j = Json::object();
  j["name"] = toStd(name);
  j["visible"] = visible;
  return j;
}

Json MapSnapshot::toJson() const {
  Json j = Json::object();
  Json layerList = Json::array();
  for (const LayerSummary& l : layers) layerList.push_back(l.toJson());
  j["layers"] = std::move(layerList);
  if (viewport) j["viewport"] = viewport->toJson();
  if (selection) j["selection"] = selection->toJson();
  if (!baseMaps.isEmpty()) {
    Json maps = Json::array();
    for (const BaseMapInfo& b : baseMaps) maps.push_back(b.toJson());
    j["baseMaps"] = std::move(maps);
  }
  if (backgroundColor) j["backgroundColor"] = toStd(*backgroundColor);
  if (activeLayerId) j["activeLayerId"] = toStd(*activeLayerId);
  // One selected layer is already told by its entry's "selected".
  if (selectedLayerIds.size() >= 2) j["selectedLayerIds"] = textList(selectedLayerIds);
  if (!markers.empty()) j["markers"] = Json(markers);
  return j;
}

Json MapSnapshot::markerJson(const QString& id, double lng, double lat, const QString& icon,
                             const std::optional<QString>& label) {
  Json j = Json::object();
  j["id"] = toStd(id);
  // A position to be compared with a listed marker has to be rounded to 6 decimals first.
  j["lng"] = roundedForJson(lng, 6);
  j["lat"] = roundedForJson(lat, 6);
  j["icon"] = toStd(icon);
  if (label) j["label"] = toStd(*label);
  return j;
}

}  // namespace terrakit
