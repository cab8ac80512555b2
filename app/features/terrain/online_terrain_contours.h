#pragma once
// Contour lines of online terrain, one tile of heights at a time: the interval chosen from the
// relief, the segments of one grid, the worker entry that coarsens its stride until the tile
// fits its segment budget, and the coarsening of a view's tile level until its tiles fit the
// tile budget. Pure functions; the worker entry runs off the UI thread on copies.
#include <QFuture>
#include <QList>
#include <QPointF>

#include <functional>

#include "core/typed_arrays.h"

namespace terrakit {

struct ContourSegment {
  QPointF a;  // request coordinates (unit-sphere Mercator, x east, y north)
  QPointF b;
  bool operator==(const ContourSegment&) const = default;
};

struct ContourBuildRequest {
  Float64Array heights;  // row by row from the north-west corner
  int width = 0;
  int height = 0;
  double interval = 0;
  double originX = 0;     // x of sample (0, 0): the tile's west edge
  double originY = 0;     // y of sample (0, 0): the tile's north edge
  double cellWidth = 0;   // x step from one column to the next
  double cellHeight = 0;  // y step from one row to the next (negative when rows run south)
  int step = 1;
  int maxSegments = 0;
};

// 10 m for a relief up to 100 m, then 20, 100, 200 and 1000 m up to 250, 1000, 3000 and
// 10000 m; 2000 m beyond.
double chooseContourInterval(double minHeight, double maxHeight);

// The segments of a rows × columns grid: every multiple of `interval` above the lowest height
// and below the highest, cell by cell with stride `step`, cut off at `maxSegments`.
QList<ContourSegment> buildContourSegments(int rows, int maxSegments, int step,
                                           const Float64Array& heights, int columns,
                                           double cellWidth, double cellHeight, double interval,
                                           double originX, double originY);

// The worker's entry: doubles the stride while the result fills the budget and a coarser
// stride is left; the last result is returned even when it is cut off.
QList<ContourSegment> buildContourSegmentsForRequest(const ContourBuildRequest& request);

// Runs the worker's entry on the thread pool with a copy of the request.
QFuture<QList<ContourSegment>> buildContourSegmentsInBackground(ContourBuildRequest request);

// Visible tiles allowed at tile zoom `z`: 12 up to 8, 24 at 9–10, 40 at 11–12, 63 beyond.
int onlineContourTileBudget(int z);

// The first level from `level` (clamped to 0 … lastLevel) whose tiles, counted by
// `countTiles`, fit the budget of its zoom (lastLevel − level); lastLevel when none fits.
int coarsenOnlineContourLevel(int level, int lastLevel, const std::function<int(int)>& countTiles);

}  // namespace terrakit
