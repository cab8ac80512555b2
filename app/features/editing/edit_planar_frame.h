#pragma once
// The plane a cut of a projected layer is worked out in.
//
// A layer read from a projected file (a Gauss-Krüger zone, say) has straight edges in that
// file's plane, not in degrees. A cut worked out in degrees puts the vertices where it crosses
// an edge on the degree chord, which lies up to a millimetre or so off the edge the file and
// its neighbour share on parcels a few hundred metres across: the exported parcel no longer
// meets its neighbour. Worked out in the file's own plane the new vertex lies on that edge.
//
// Collections go into the plane on the way to the geometry operations and come back in
// degrees; every position that went in comes back with its exact longitude/latitude, so only
// the vertices the cut made are ever converted.
#include <QHash>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

#include "core/json.h"
#include "features/editing/edit_geojson.h"

namespace terrakit {

class LayerData;

class EditPlanarFrame {
public:
  // The plane of a projected layer's source CRS; none for geographic data or without a code.
  static std::optional<EditPlanarFrame> forData(const LayerData& data);
  explicit EditPlanarFrame(int epsg);

  int epsg() const { return _epsg; }
  // A GeoJSON FeatureCollection (or Feature) text in WGS 84 degrees, its positions in the plane.
  // Throws MivoError when the engine cannot convert them.
  QString toPlane(const QString& collection) const;
  // A collection in the plane back in degrees: positions that went in through toPlane get
  // their very longitude/latitude back, the others are converted.
  QString fromPlane(const QString& collection) const;
  // A sketch's positions in the plane (closed when asked): a point snapped onto a side of a
  // feature lies on that side as the plane has it, a straight line between the side's ends,
  // so the cut meets the boundary it was drawn onto. Throws MivoError like toPlane.
  Json sketchCoordinates(const QList<EditSketchVertex>& sketch, bool close) const;

private:
  struct Key {
    quint64 x = 0, y = 0;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& k, size_t seed) noexcept { return qHashMulti(seed, k.x, k.y); }
  static Key keyOf(double x, double y);

  int _epsg = 0;
  // Plane position → the degrees it came from; shared by copies, so a frame copied into a
  // step still knows what went in through another copy.
  std::shared_ptr<QHash<Key, QPointF>> _cameFrom;
};

}  // namespace terrakit
