#pragma once
// The system's own copy of the engine's compact vector record: one layer of a data set in flat
// arrays, reprojected to the requested CRS.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/typed_arrays.h"
#include "mivo.h"

namespace terrakit {

struct CompactVector {
  Float64Array xy;  // (x, y) pairs in the target CRS; longitude, latitude for EPSG 4326
  Uint32Array ringCounts;
  Uint32Array ringHoles;
  Uint32Array featureRingOffsets;  // feature count + 1
  int featureCount = 0;
  int totalFeatureCount = 0;
  bool truncated = false;
  // Features delivered without the geometry the engine failed to read (damaged shapes).
  qint64 unreadableFeatureCount = 0;
  QString geometryType;  // "Point", "Polyline" or "Polygon"
  int epsg = 0;          // source CRS; < 1 when the source names none
  QStringList fieldNames;
  QList<AttrMap> attrs;  // may be shorter than the feature list
  Int64Array srcFid;
  Float64Array featurePlanarAreaM2;
  double geodesicAreaM2 = 0;
  double planarAreaM2 = 0;
  bool sourceIsProjected = false;
  QString crsName;
  int recommendedAreaMode = 1;
};

// Copies a record into a CompactVector (everything but the per-feature planar areas, which the
// binding computes with the engine). Throws MivoError when the record's arrays do not fit
// together or its attribute text is not the expected JSON. The record is left to the caller.
CompactVector copyCompactRecord(const MivoCompactVectorC& record);
// The same from a record its caller frees right afterwards: large vertex arrays take over the
// record's pages rather than being copied (page_handover.h), so the record's vertices read as
// zeros once this returns.
CompactVector takeCompactRecord(MivoCompactVectorC& record);

// The same copy with the attribute text left as it stands (null when the record has none), for
// loaders that decode it alongside other work with decodeCompactAttributes.
CompactVector copyCompactRecordDeferringAttributes(const MivoCompactVectorC& record,
                                                   QByteArray* attrsText);
// Fills `fieldNames` and `attrs` of `cv` from attribute text; throws MivoError when it is not the
// expected JSON.
void decodeCompactAttributes(const QByteArray& text, CompactVector& cv);

class MivoNative;
// MivoNative::loadVectorCompact with the attribute text handed back undecoded; with no
// `attrsText` the attributes are decoded as the record is read.
CompactVector loadVectorCompactDeferringAttributes(MivoNative& native, const QString& path,
                                                   int layerIndex, int targetEpsg,
                                                   quint64 attrLimit, QByteArray* attrsText);

// The geometry type text of a record's kind: 0 "Point", 1 "Polyline", any other "Polygon".
QString compactGeometryType(int kind);

}  // namespace terrakit
