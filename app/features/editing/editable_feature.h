#pragma once
// The editable form of one vector feature, and the small geometry tests every edit shares.
//
// Editing works in unit-sphere Mercator doubles. A vertex read from the layer's float64 source
// longitude/latitude keeps that exact pair beside its Mercator point until the vertex itself is
// moved, so an untouched vertex leaves an edit session with the very coordinates it was read with.
#include <QFuture>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/typed_arrays.h"
#include "features/layers/layer_areas.h"
#include "features/layers/layer_data.h"

namespace terrakit {

class EditWorkingList;
class MivoNative;

// One vertex: a Mercator point plus, while the vertex has not moved, its source longitude and
// latitude in degrees. Moving the vertex (any setter) drops the kept pair.
class EditPoint {
public:
  EditPoint() = default;
  EditPoint(double x, double y) : _x(x), _y(y) {}
  explicit EditPoint(QPointF p) : _x(p.x()), _y(p.y()) {}
  // The Mercator point of (lng, lat) in degrees, keeping the pair itself.
  static EditPoint fromLngLat(double lng, double lat);

  double x() const { return _x; }
  double y() const { return _y; }
  QPointF toPointF() const { return {_x, _y}; }

  void setX(double x) { moveTo(x, _y); }
  void setY(double y) { moveTo(_x, y); }
  void moveTo(double x, double y);
  void moveTo(QPointF p) { moveTo(p.x(), p.y()); }

  // Whether the exact source longitude/latitude is still known.
  bool hasLngLat() const { return _hasLngLat; }
  // Longitude/latitude in degrees: the kept pair, else converted from the Mercator point.
  QPointF lngLat() const;

  // Same position; the kept pair does not take part.
  bool operator==(const EditPoint& o) const { return _x == o._x && _y == o._y; }

private:
  double _x = 0, _y = 0;
  double _lng = 0, _lat = 0;
  bool _hasLngLat = false;
};

using EditRing = QList<EditPoint>;

// A feature being edited. Value type: copying it copies everything (`clone` also fills the
// style index).
struct EditableFeature {
  EditableFeature() = default;
  EditableFeature(QString geometryType, QList<EditRing> rings, QList<bool> holes, AttrMap attrs,
                  std::optional<int> srcIndex = std::nullopt,
                  std::optional<int> styleSrcIndex = std::nullopt);

  // Layer geometry-type text ("Polygon", "MultiLineString", ...).
  QString geometryType;
  // Rings in packed order: outer rings and holes of polygons, parts of lines, the point.
  QList<EditRing> rings;
  // One flag per ring; true for a polygon hole. Readers treat a missing flag as false.
  QList<bool> holes;
  AttrMap attrs;
  // The packed source feature this feature still equals; none for new or reshaped features.
  std::optional<int> srcIndex;
  // The source feature whose per-feature style is kept when drawn.
  std::optional<int> styleSrcIndex;

  EditableFeature clone() const;
  bool isPolygon() const;
  bool isLine() const;
  bool isPoint() const;
  bool holeAt(qsizetype ring) const { return ring < holes.size() && holes[ring]; }
  // Rings as (longitude, latitude) degrees; untouched vertices give their source pair exactly.
  QList<QList<QPointF>> toLngLatRings() const;
};

// Feature `index` of `data`. `attrs` replaces the packed attributes when given; `srcLngLat`
// (flat longitude/latitude pairs, one per packed vertex) is used only when its length matches
// the packed xy array, and then gives full-precision vertices that keep their source pair.
EditableFeature unpackFeature(const LayerData& data, int index, const AttrMap* attrs = nullptr,
                              const Float64Array* srcLngLat = nullptr);

// Local planar area in m² (equirectangular about each ring's mean latitude); holes subtract.
// 0 for a feature that is not a polygon.
double _editableFeatureLocalAreaM2(const EditableFeature& feature);
// Sum of the local areas of the given working indices; indices out of range are skipped.
double editableFeaturesLocalAreaM2(EditWorkingList& working, const QList<int>& indices);

// The area of a feature on `basis` through the workbench's one area function
// (polygonFeatureAreasM2) on its float64 longitudes/latitudes; holes subtract; 0 for a feature
// that is not a polygon. Without the engine an ellipsoidal figure falls back to the local area
// and a planar one is NaN.
double editableFeatureAreaM2(const EditableFeature& feature, AreaBasis basis);
// Sum of the finite positive areas of the given working indices on `basis`; indices out of
// range are skipped.
double editableFeaturesAreaM2(EditWorkingList& working, const QList<int>& indices, AreaBasis basis);

// Whether a feature fits a layer of the given geometry type (polygon, line, point; any other
// type accepts everything).
bool editableFeatureMatchesBaseGeometry(const EditableFeature& feature,
                                        const QString& layerGeometryType);
// Same ring structure and hole flags, every coordinate within 1e-6 in x and in y.
bool editableFeatureLooksSame(const EditableFeature& a, const EditableFeature& b);

// Even-odd test; a ring of fewer than 3 points holds nothing.
bool pointInRing(const EditRing& ring, QPointF point);
// Inside an outer ring and in no hole ring (a hole wins even when a later outer ring holds it).
bool pointInEditablePolygon(const EditableFeature& feature, QPointF point);

// ---- packing edited features into layer data

// Area facts that travel with packed data. Totals are m².
struct EditableLayerAreaMetadata {
  double geodesicAreaM2 = 0;
  double planarAreaM2 = 0;
  bool sourceIsProjected = false;
  QString crsName;
  int recommendedAreaMode = 1;  // 1 planar, 0 ellipsoidal

  bool operator==(const EditableLayerAreaMetadata&) const = default;
};

// The features packed into a new LayerData in list order: float32 Mercator xy for drawing, the
// float64 longitude/latitude of every vertex in `srcXY` (an untouched vertex keeps its source
// pair exactly), ring counts, hole flags (polygon layers only), offset tables, per-feature boxes,
// layer bounds and a copy of each feature's attributes. Without metadata the area fields are 0,
// 0, false, "" and 1. Pure: neither the features nor any old data change.
LayerData packEditableFeatures(const QList<EditableFeature>& features,
                               const QStringList& fieldNames, const QString& geometryType,
                               qint64 epsg,
                               const std::optional<EditableLayerAreaMetadata>& areaMetadata = {},
                               bool allowLocalPlanarFallback = false);
// The same packing on the calling (UI) thread, returning to the event loop after every 512th
// feature of each pass; also carries the per-feature planar areas given.
QFuture<LayerData> packEditableFeaturesAsync(QList<EditableFeature> features,
                                             QStringList fieldNames, QString geometryType,
                                             qint64 epsg, EditableLayerAreaMetadata areaMetadata,
                                             Float64Array featurePlanarAreaM2,
                                             bool allowLocalPlanarFallback);

// Geodesic and planar totals of the polygon features through the engine (`engine`, else this
// thread's binding). Totals are computed only for a polygon layer whose source is projected
// and whose effective EPSG is known; any engine failure gives both totals 0, never an error.
EditableLayerAreaMetadata computeEditableLayerAreaMetadata(
    const QList<EditableFeature>& features, const QString& crsName, const QString& geometryType,
    int recommendedAreaMode, int epsg, bool sourceIsProjected, MivoNative* engine = nullptr);
// The same on the calling (UI) thread, returning to the event loop after every
// `yieldInterval`-th feature (below 1 counts as 1). `engine` must outlive the task.
QFuture<EditableLayerAreaMetadata> computeEditableLayerAreaMetadataAsync(
    QList<EditableFeature> features, int yieldInterval, QString crsName, QString geometryType,
    int recommendedAreaMode, int epsg, bool sourceIsProjected, MivoNative* engine = nullptr);

// One "POLYGON(...)" text per part of a polygon feature, in longitude/latitude degrees; none
// for another kind or when no part has a ring of at least 4 points after closing.
std::optional<QStringList> _editableFeaturePolygonWkt(const EditableFeature& feature);
// The ring in degrees, with its first point appended when the last differs from it.
QList<QPointF> _closedRingLngLatCoords(const EditRing& ring);
// The given EPSG when above 0, else the one the CRS name names, else the one guessed from the
// name and the features' centre longitude (0 when none).
int _effectiveEditableSourceEpsg(const QList<EditableFeature>& features, int epsg,
                                 const QString& crsName);
// (min + max) / 2 of the finite longitudes of all points; none without one.
std::optional<double> _editableFeaturesCenterLng(const QList<EditableFeature>& features);

}  // namespace terrakit
