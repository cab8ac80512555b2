#pragma once
// Independent figures for area checks: PROJ's geodesic polygon area on WGS 84 and GDAL's planar
// area after its own transformation into a projected system. The workbench reaches both only
// through its engine; the tests ask the libraries directly.
#include <geodesic.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <QPointF>

#include <cmath>
#include <vector>

#include "features/layers/layer_data.h"
#include "support/gdal_fixtures.h"

namespace terrakit::test {

// Ellipsoidal area in m² of one ring of (longitude, latitude) degrees, a closing vertex or not.
inline double oracleGeodesicRingM2(std::vector<QPointF> ring) {
  if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  if (ring.size() < 3) return 0;
  geod_geodesic g;
  geod_init(&g, 6378137.0, 1 / 298.257223563);
  std::vector<double> lats, lons;
  for (const QPointF& p : ring) {
    lons.push_back(p.x());
    lats.push_back(p.y());
  }
  double area = 0, perimeter = 0;
  geod_polygonarea(&g, lats.data(), lons.data(), int(ring.size()), &area, &perimeter);
  return std::abs(area);
}

// Planar area in m² of one ring of (longitude, latitude) degrees in the projected `epsg`.
inline double oraclePlanarRingM2(const std::vector<QPointF>& ring, int epsg) {
  registerGdal();
  OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
  OGRSpatialReferenceH target = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs84, 4326);
  OSRImportFromEPSG(target, epsg);
  OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(target, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(wgs84, target);
  OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
  for (const QPointF& p : ring) OGR_G_AddPoint_2D(r, p.x(), p.y());
  OGR_G_AddPoint_2D(r, ring.front().x(), ring.front().y());
  OGRGeometryH poly = OGR_G_CreateGeometry(wkbPolygon);
  OGR_G_AddGeometryDirectly(poly, r);
  double area = std::nan("");
  if (ct && OGR_G_Transform(poly, ct) == OGRERR_NONE) area = OGR_G_Area(poly);
  OGR_G_DestroyGeometry(poly);
  if (ct) OCTDestroyCoordinateTransformation(ct);
  OSRDestroySpatialReference(wgs84);
  OSRDestroySpatialReference(target);
  return area;
}

// The rings of feature `i` of a layer, as (longitude, latitude) degrees, with their hole flags.
inline std::vector<std::pair<std::vector<QPointF>, bool>> featureRings(const LayerData& d, int i) {
  std::vector<std::pair<std::vector<QPointF>, bool>> out;
  const Float64Array ll = d.lngLatXY();
  for (quint32 r = d.featureRingOffsets[i]; r < d.featureRingOffsets[i + 1]; ++r) {
    std::vector<QPointF> ring;
    for (quint32 v = d.ringVertexOffsets[r]; v < d.ringVertexOffsets[r + 1]; ++v)
      ring.emplace_back(ll[2 * v], ll[2 * v + 1]);
    out.emplace_back(std::move(ring), r < quint32(d.ringHoles.size()) && d.ringHoles[r] == 1);
  }
  return out;
}

// The oracle's area of features of a layer: ellipsoidal, or planar in `epsg` when it is > 0.
inline double oracleFeaturesAreaM2(const LayerData& d, const std::vector<int>& indices,
                                   int epsg = 0) {
  double total = 0;
  for (int i : indices) {
    for (const auto& [ring, hole] : featureRings(d, i)) {
      const double a = epsg > 0 ? oraclePlanarRingM2(ring, epsg) : oracleGeodesicRingM2(ring);
      total += hole ? -a : a;
    }
  }
  return total;
}

}  // namespace terrakit::test
