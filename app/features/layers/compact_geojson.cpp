/*
 * Presents a compact vector record to the shared GeoJSON writer as text or UTF-8 bytes.
 */
#include "features/layers/compact_geojson.h"

namespace terrakit {

namespace {

// Copies no arrays: the result points into the record, which must outlive it.
FlatFeatureSource sourceOf(const CompactVector& cv) {
  FlatFeatureSource s;
  s.lngLat = cv.xy.constData();
  // Counts numbers, not vertices: two per vertex.
  s.lngLatSize = cv.xy.size();
  s.ringCounts = &cv.ringCounts;
  s.ringHoles = &cv.ringHoles;
  s.featureRingOffsets = &cv.featureRingOffsets;
  s.featureCount = cv.featureCount;
  // A type other than "Point" or "Polyline" is written as polygon.
  s.kind = cv.geometryType == u"Point"      ? GeoJsonGeometryKind::point
           : cv.geometryType == u"Polyline" ? GeoJsonGeometryKind::line
                                            : GeoJsonGeometryKind::polygon;
  s.attrs = &cv.attrs;
  s.fieldNames = &cv.fieldNames;
  return s;
}

}  // namespace

QString compactToGeoJson(const CompactVector& cv, const GeoJsonProgress& progress) {
  return writeFeatureCollection(sourceOf(cv), progress);
}

QByteArray compactToGeoJsonUtf8(const CompactVector& cv, const GeoJsonProgress& progress) {
  return writeFeatureCollectionUtf8(sourceOf(cv), progress);
}

}  // namespace terrakit
