#pragma once
// A layer made from float64 longitude/latitude arrays, as engine results arrive: no text is
// read, and the layer comes out exactly as the GeoJSON reader makes it from the same features.
#include <QList>
#include <QString>
#include <QStringList>

#include "core/typed_arrays.h"
#include "features/layers/layer_data.h"

namespace terrakit {

// A layer in EPSG 4326 of `geometryType` ("Polygon", "Polyline" or "Point") whose feature i owns
// rings [featureRingOffsets[i], featureRingOffsets[i + 1]), ring vertices following each other in
// `lngLat`. Laid out as geoJsonToLayerDataAny lays out what it reads: float32 Mercator vertices,
// bounds and feature boxes from the same values, every ring of a polygon feature after its first
// a hole, `srcXY` the given array. The arrays must fit together (the caller has checked them).
LayerData layerDataFromLngLat(const QString& geometryType, Float64Array lngLat,
                              Uint32Array ringCounts, Uint32Array featureRingOffsets,
                              QStringList fieldNames, QList<AttrMap> attrs);

}  // namespace terrakit
