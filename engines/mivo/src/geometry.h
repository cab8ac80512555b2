#pragma once
// Reprojection and buffering, shared by the single-geometry functions and the operations on
// whole feature collections so that both give the very same coordinates.
#include <proj.h>

#include <cstddef>
#include <cstdint>

#include "geos_util.h"

namespace mivo {

// This thread's transformation from one EPSG code to another, in longitude/latitude and
// easting/northing order; null when PROJ cannot build it.
PJ* transformFor(int source, int target);
// A copy of `g` with x and y reprojected by `pj` (z kept); null when a position does not come
// out as finite numbers.
GeomPtr transformXY(const GEOSGeometry* g, PJ* pj);
// `positions` x, y pairs reprojected in place, each exactly as transformXY moves it; false when
// one does not come out as finite numbers.
bool transformXYInPlace(double* xy, size_t positions, PJ* pj);

// GEOS codes: cap 1 round, 2 flat, 3 square; join 1 round, 2 mitre, 3 bevel. Null for another
// code or a failed buffer.
GeomPtr styledBuffer(const GEOSGeometry* g, double distance, int32_t cap, int32_t join,
                     int32_t quadrantSegments, double mitreLimit);

// The lines that the outlines of a and b share, as mivo_shared_paths answers them (an empty
// multilinestring for none); null on a GEOS failure.
GeomPtr sharedPathsOf(const GEOSGeometry* a, const GEOSGeometry* b);

}  // namespace mivo
