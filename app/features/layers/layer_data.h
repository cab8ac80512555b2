#pragma once
// The map's coordinate convention (spherical Mercator on the unit sphere) and the columnar
// store of one vector layer's geometry and attributes.
#include <QHash>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "core/typed_arrays.h"

namespace terrakit {

// Latitudes are clamped here before projecting, so the world is the square [-pi, pi]^2.
inline constexpr double kMercatorMaxLat = 85.05112878;

// Longitude/latitude in degrees -> unit-sphere Mercator (x, y). Longitudes are not wrapped.
QPointF lngLatToMercator(double lon, double lat);
// Unit-sphere Mercator -> (longitude, latitude) in degrees; no clamping.
QPointF mercatorToLngLat(double x, double y);
inline QPointF mercatorToLngLat(const QPointF& p) { return mercatorToLngLat(p.x(), p.y()); }
// A Mercator box [minX, minY, maxX, maxY] as [west, south, east, north] in degrees.
std::array<double, 4> mercatorBoxToLngLat(const std::array<double, 4>& box);
// Converts every (x, y) pair of a Float32 Mercator array to (lon, lat) doubles.
Float64Array mercXYToLngLat(const Float32Array& xy);

// One simplified copy of a layer's geometry; rings keep the numbering of the full data.
struct LayerLod {
  double tolerance = 0;
  Float32Array xy;
  Uint32Array ringCounts;         // one per ring of the full data, 0 when nothing was kept
  Uint32Array ringVertexOffsets;  // ring count + 1
};

// The simplified levels of a layer's geometry. A loaded layer is shown before its levels are
// built, and painters on other threads read them meanwhile, so the levels are published whole:
// a reader takes them as they are at that moment and holds them while it draws from them.
class LayerLods {
public:
  LayerLods() = default;
  LayerLods(const LayerLods& other) : _levels(other._levels.load()) {}
  LayerLods& operator=(const LayerLods& other) {
    _levels.store(other._levels.load());
    return *this;
  }

  // The levels as they are now (never null; an empty list without levels). They never change
  // afterwards: new levels replace the list rather than edit it.
  std::shared_ptr<const QList<LayerLod>> get() const;
  void set(QList<LayerLod> levels);
  qsizetype size() const { return get()->size(); }
  bool isEmpty() const { return size() == 0; }

private:
  std::atomic<std::shared_ptr<const QList<LayerLod>>> _levels;  // null: no levels
};

// Optional constructor values of LayerData; unset ones take the defaults documented below.
struct LayerDataOptions {
  std::optional<int> totalFeatureCount;  // default: featureCount
  bool truncated = false;
  qint64 unreadableFeatureCount = 0;
  Int64Array srcFid;
  Float64Array featurePlanarAreaM2;
  double geodesicAreaM2 = 0;
  double planarAreaM2 = 0;
  bool sourceIsProjected = false;
  QString crsName;
  int recommendedAreaMode = 1;
  bool allowLocalPlanarFallback = false;
  std::optional<int> originalSourceEpsg;           // default: epsg
  std::optional<bool> originalSourceIsProjected;   // default: sourceIsProjected
  std::optional<QString> originalCrsName;          // default: crsName
  std::optional<double> originalPlanarAreaM2;      // default: planar total of a projected source
  std::optional<int> originalRecommendedAreaMode;  // default: recommendedAreaMode
  // Longitude/latitude in degrees of every vertex, parallel to xy (2 per vertex), for every
  // geometry kind: edits, areas, exports and engine calls use these, never the float32 xy.
  Float64Array srcXY;
};

// Geometry and attributes of one vector layer. Vertices are float32 unit-sphere Mercator for
// drawing and hit tests; `srcXY` keeps the float64 longitude/latitude the data was read with.
// Geometry arrays are treated as immutable: a change of geometry builds a new LayerData.
class LayerData {
public:
  // An empty layer: no features, offsets [0], bounds all 0.
  LayerData();
  LayerData(qint64 epsg, int featureCount, QString geometryType, QStringList fieldNames,
            Float32Array xy, Uint32Array ringCounts, Uint32Array ringHoles,
            std::array<double, 4> bounds, QList<AttrMap> attrs, Uint32Array featureRingOffsets,
            Uint32Array ringVertexOffsets, Float32Array featureBboxes,
            LayerDataOptions options = {});

  // The identity number of this data object: taken from a process-wide serial when the object
  // is made (a copy is a new object with a new number) and fixed for its lifetime. It never
  // depends on the content, so replacing a layer's data always shows as a new number.
  quint64 serial() const { return _serial.value; }

  qint64 epsg = 0;
  int featureCount = 0;
  int totalFeatureCount = 0;
  bool truncated = false;
  // Features the load delivered without geometry because the source's shape was unreadable.
  qint64 unreadableFeatureCount = 0;
  QString geometryType;
  QStringList fieldNames;
  Float32Array xy;
  Uint32Array ringCounts;
  Uint32Array ringHoles;
  std::array<double, 4> bounds{0, 0, 0, 0};
  QList<AttrMap> attrs;
  Uint32Array featureRingOffsets;
  Uint32Array ringVertexOffsets;
  Float32Array featureBboxes;
  Int64Array srcFid;
  Float64Array featurePlanarAreaM2;
  double geodesicAreaM2 = 0;
  double planarAreaM2 = 0;
  bool sourceIsProjected = false;
  QString crsName;
  int recommendedAreaMode = 1;
  bool allowLocalPlanarFallback = false;
  int originalSourceEpsg = 0;
  bool originalSourceIsProjected = false;
  QString originalCrsName;
  double originalPlanarAreaM2 = 0;
  int originalRecommendedAreaMode = 1;
  QHash<int, AttrMap> fetchedAttrs;
  // Raised by writes to the records or fields in place (the data object stays the same), so
  // what was computed from the records can tell they changed; reading records lazily keeps it.
  quint64 recordRevision = 0;
  LayerLods lods;
  Float64Array srcXY;

  int vertexCount() const { return int(xy.size() / 2); }
  int ringCount() const { return int(ringCounts.size()); }

  // Attributes of feature i: from `attrs`, else from `fetchedAttrs`; null until fetched.
  const AttrMap* attrsAt(int i) const;

  bool isPolygon() const;
  bool isLine() const;
  bool isPoint() const;

  // Float64 longitude/latitude of every vertex: `srcXY` when it matches the vertex count,
  // else the float32 Mercator vertices converted back.
  Float64Array lngLatXY() const;

private:
  struct Serial {
    Serial();
    Serial(const Serial&) : Serial() {}
    // Assigning content keeps the object's own number.
    Serial& operator=(const Serial&) { return *this; }
    quint64 value;
  };
  Serial _serial;
};

// True when the features take the rings in order from the first to the last, and the rings the
// positions of `lngLat` (two values each) from the first to the last: copying every feature ring
// after ring would give these very arrays, so whole-layer work can use them as they are.
bool ringsFollowEachOther(const LayerData& data, const Float64Array& lngLat);
// The same over the arrays themselves; `coordinates` counts two values per position.
bool ringsFollowEachOther(qsizetype features, const Uint32Array& featureRingOffsets,
                          const Uint32Array& ringCounts, const Uint32Array& ringVertexOffsets,
                          qsizetype coordinates);
// True when `indices` lists every feature of the layer once, in order.
bool listsEveryFeatureInOrder(const LayerData& data, const QList<int>& indices);

// Index of the polygon feature under the Mercator point (x, y), the last-drawn one winning;
// nothing when no feature is hit or the layer is not a polygon layer.
std::optional<int> pickFeature(const LayerData& data, double x, double y);

}  // namespace terrakit
