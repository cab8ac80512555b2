#include "features/layers/compact_geojson.h"

namespace terrakit {

QString compactToGeoJson(const CompactVector& cv, const GeoJsonProgress& progress) {
  FlatFeatureSource s;
  s.lngLat = cv.xy.constData();
  s.lngLatSize = cv.xy.size();
  s.ringCounts = &cv.ringCounts;
  s.ringHoles = &cv.ringHoles;
  s.featureRingOffsets = &cv.featureRingOffsets;
  s.featureCount = cv.featureCount;
  s.kind = cv.geometryType == u"Point"      ? GeoJsonGeometryKind::point
           : cv.geometryType == u"Polyline" ? GeoJsonGeometryKind::line
                                            : GeoJsonGeometryKind::polygon;
  s.attrs = &cv.attrs;
  s.fieldNames = &cv.fieldNames;
  return writeFeatureCollection(s, progress);
}

}  // namespace terrakit
