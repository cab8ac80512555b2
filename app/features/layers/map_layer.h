#pragma once
// One vector layer of the map: identity, origin, display settings, its LayerData and the
// per-layer state that filters, classification and labels attach to it.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "core/json.h"
#include "core/typed_arrays.h"
#include "features/layers/label_style.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_data.h"

namespace terrakit {

// One class of a classification legend.
struct ClassEntry {
  QString label;
  QString colorText;
  // The field value the class matched when the label names it (a land-use or species code);
  // empty when the label is the value itself.
  QString code = {};

  bool operator==(const ClassEntry&) const = default;
};

// The legend of a layer's current classification.
struct LayerClassification {
  QString field;
  QList<ClassEntry> classes;

  bool operator==(const LayerClassification&) const = default;
};

// True for the metadata of an administrative boundary layer: "boundary_render" is
// "polygon_fill_v1", or "operation" is the text "region_boundary" or "region_children_boundary".
bool isAdministrativeBoundaryLayerMetadata(const Json& metadata);
// True only when "render_boundary_only" is the boolean true.
bool isBoundaryOnlyLayerMetadata(const Json& metadata);

class MapLayer {
public:
  // `metadata` is a JSON object or null.
  MapLayer(QString id, QString name, QColor color, std::shared_ptr<LayerData> data,
           Json metadata = nullptr);

  QString id;  // creators pass the current time in microseconds since the epoch
  QString name;
  std::optional<QString> sourcePath;  // the data set it was read from; none for new/result layers
  int layerIndex = 0;                 // sub-layer of that data set
  // The serial of the data object read from the source; another serial in `data` means the
  // layer was changed in memory since (an applied edit, say) and the file is out of date.
  std::optional<quint64> loadedDataSerial;
  Json metadata;  // object or null
  QColor color;
  double opacity = 1.0;
  std::optional<QColor> borderColor;  // none: outlines in defaultBorderColor(color)
  double lineWidth = 1.0;
  std::optional<QList<double>> lineDash;  // dash, gap, … in logical pixels; none/empty: solid
  bool visible = true;
  // Replaced as a whole when the geometry changes; never edited in place.
  std::shared_ptr<LayerData> data;
  std::optional<QList<bool>> filterMask;    // per feature: passes the attribute filter
  std::optional<QList<int>> featureColors;  // per feature 0xAARRGGBB from a classification
  std::optional<LayerClassification> classification;
  Json filterSpec;                           // the filter that produced `filterMask`, or null
  std::optional<LabelConfig> labelConfig;    // the layer's label settings
  std::optional<Float32Array> labelAnchors;  // x, y per feature (Mercator), for label placement
  std::optional<QStringList> labelTexts;     // per feature; null or empty: no label
  // The data object `cachedLocalAreaM2` was computed for. Not owning: a replaced data object
  // expires, so a new one at the same address never matches.
  mutable std::weak_ptr<const LayerData> areaCacheKey;
  mutable double cachedLocalAreaM2 = 0;

  // Float64 longitude/latitude of every vertex as read, parallel to `xy` of `data`. It lives
  // in the data object, so replacing `data` can never leave a stale array behind.
  const Float64Array& srcXY() const;

  void clearFilterAndClassify();
  int visibleFeatureCount() const;
  bool hasCustomLineStyle() const;
  // The outline colour of a polygon layer without a border colour of its own: the fill's red,
  // green and blue × 0.55, opaque. The style dialogs show it and both map renderers draw it.
  static QColor defaultBorderColor(const QColor& fill);
  bool preserveBoundaryGeometry() const { return isAdministrativeBoundaryLayerMetadata(metadata); }
  bool renderBoundaryOnly() const { return isBoundaryOnlyLayerMetadata(metadata); }

  // Ellipsoidal area in m²: the data's total when known, else the sum of the features' areas
  // (cached per data object).
  double polygonAreaM2() const;
  // Planar area in m² in the projected source CRS, with the fallbacks the data allows.
  double polygonPlanarAreaM2() const;

  // The area of every feature on `basis` (layerFeatureAreasM2), computed once per data object
  // and basis; empty for a non-polygon layer.
  const Float64Array& featureAreasM2(AreaBasis basis) const;
  // The sum of the finite positive areas of the listed features on `basis`; indices out of
  // range are ignored and repeats count again.
  double featuresAreaM2(const QList<int>& indices, AreaBasis basis) const;

private:
  struct FeatureAreaCache {
    std::weak_ptr<const LayerData> key;
    AreaBasis basis;
    Float64Array areas;
  };
  mutable QList<FeatureAreaCache> _featureAreaCache;
};

}  // namespace terrakit
