/*
 * Answers questions about one layer from its metadata and LayerData: how its boundary is drawn,
 * how many features pass the filter, how large its polygons are. Feature areas are measured on
 * demand and kept in caches keyed by a weak pointer to the data object, so assigning a new object
 * to `data` is what makes them stale; changing one in place would leave old areas in use. The
 * ellipsoidal total sums those per-feature arrays when the data has no total, and the planar total
 * can fall back on the ellipsoidal one.
 */
#include "features/layers/map_layer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "features/layers/layer_areas.h"

namespace terrakit {

bool isAdministrativeBoundaryLayerMetadata(const Json& metadata) {
  if (!metadata.is_object()) return false;
  const auto render = metadata.find("boundary_render");
  if (render != metadata.end() && render->is_string() && *render == "polygon_fill_v1") return true;
  const auto op = metadata.find("operation");
  if (op == metadata.end() || !op->is_string()) return false;
  return *op == "region_boundary" || *op == "region_children_boundary";
}

bool isBoundaryOnlyLayerMetadata(const Json& metadata) {
  if (!metadata.is_object()) return false;
  const auto it = metadata.find("render_boundary_only");
  return it != metadata.end() && it->is_boolean() && it->get<bool>();
}

// A null `data_` becomes an empty LayerData, because srcXY() and the area totals dereference
// `data` without a check.
MapLayer::MapLayer(QString id_, QString name_, QColor color_, std::shared_ptr<LayerData> data_,
                   Json metadata_)
    : id(std::move(id_)),
      name(std::move(name_)),
      metadata(std::move(metadata_)),
      color(color_),
      data(data_ ? std::move(data_) : std::make_shared<LayerData>()) {}

const Float64Array& MapLayer::srcXY() const { return data->srcXY; }

// The mask and the spec that produced it go together, so neither outlives the other. Label
// settings, anchors and texts stay.
void MapLayer::clearFilterAndClassify() {
  filterMask.reset();
  featureColors.reset();
  classification.reset();
  filterSpec = nullptr;
}

int MapLayer::visibleFeatureCount() const {
  if (!filterMask) return data->featureCount;
  return int(filterMask->count(true));
}

QColor MapLayer::defaultBorderColor(const QColor& fill) {
  const auto darken = [](double component) {
    // A component of 200 becomes 110; 255 gives 140.25, rounded to 140.
    return int(std::lround(component * 255 * 0.55)) & 0xFF;
  };
  return QColor(darken(fill.redF()), darken(fill.greenF()), darken(fill.blueF()));
}

bool MapLayer::hasCustomLineStyle() const {
  return std::abs(lineWidth - 1.0) > 0.01 || (lineDash && !lineDash->isEmpty());
}

double MapLayer::polygonAreaM2() const {
  if (!data->isPolygon()) return 0;
  if (data->geodesicAreaM2 > 0) return data->geodesicAreaM2;
  // A layer without a total (a result or a new layer) sums its features' exact areas.
  if (areaCacheKey.lock() != data) {
    // The key is set after the sum is stored, so a measurement that throws leaves the cache
    // unmatched.
    cachedLocalAreaM2 = sumPositiveFinite(featureAreasM2(AreaBasis::ellipsoidal()));
    areaCacheKey = data;
  }
  return cachedLocalAreaM2;
}

// The reference points into `_featureAreaCache`, whose entries a later call may remove or move, so
// use it before asking for another basis.
const Float64Array& MapLayer::featureAreasM2(AreaBasis basis) const {
  static const Float64Array none;
  if (!data || !data->isPolygon()) return none;
  // Entries of replaced data objects go; one per basis stays for the current one.
  _featureAreaCache.removeIf([](const FeatureAreaCache& c) { return c.key.expired(); });
  for (const FeatureAreaCache& c : _featureAreaCache) {
    if (c.basis == basis && c.key.lock() == data) return c.areas;
  }
  QList<int> all(data->featureCount);
  std::iota(all.begin(), all.end(), 0);
  _featureAreaCache.append({data, basis, layerFeatureAreasM2(*data, all, basis)});
  return _featureAreaCache.last().areas;
}

double MapLayer::featuresAreaM2(const QList<int>& indices, AreaBasis basis) const {
  if (!data || !data->isPolygon()) return 0;
  const auto add = [](double sum, double a) { return std::isfinite(a) && a > 0 ? sum + a : sum; };
  const bool cached = std::any_of(
      _featureAreaCache.cbegin(), _featureAreaCache.cend(),
      [&](const FeatureAreaCache& c) { return c.basis == basis && c.key.lock() == data; });
  // A few features of a large layer are measured on their own rather than the whole layer
  // (a planar basis reprojects every vertex): the status bar asks on the UI thread.
  if (!cached && qsizetype(indices.size()) * 8 < data->featureCount) {
    // With 1000 features, 124 indices (992 < 1000) are measured here and not cached; 125 take the
    // path below, which measures and caches the whole layer.
    const Float64Array areas = layerFeatureAreasM2(*data, indices, basis);
    return std::accumulate(areas.cbegin(), areas.cend(), 0.0, add);
  }
  const Float64Array& areas = featureAreasM2(basis);
  double sum = 0;
  for (int i : indices) {
    if (i >= 0 && i < areas.size()) sum = add(sum, areas[i]);
  }
  return sum;
}

double MapLayer::polygonPlanarAreaM2() const {
  if (!data->isPolygon()) return 0;
  if (data->sourceIsProjected) {
    if (data->planarAreaM2 > 0) return data->planarAreaM2;
    // The per-feature values count only when there is one for each feature; a sum of 0 falls
    // through to the fallback.
    if (data->featurePlanarAreaM2.size() == data->featureCount) {
      const double sum = sumPositiveFinite(data->featurePlanarAreaM2);
      if (sum > 0) return sum;
    }
    return data->allowLocalPlanarFallback ? polygonAreaM2() : 0;
  }
  return data->allowLocalPlanarFallback || data->recommendedAreaMode == 1 ? polygonAreaM2() : 0;
}

}  // namespace terrakit
