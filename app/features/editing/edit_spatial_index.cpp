/*
 * Builds a uniform grid over the features' bounding boxes and answers box queries from it.
 * Building picks a cell count, then lists each usable feature in every cell its box spans, stored
 * as one array of start offsets and one of entries. A query walks the cells under its box, tests
 * the real boxes and returns sorted, distinct indices. Both sides map coordinates through the same
 * clamped cell functions, so anything outside the grid lands in an edge cell and is still found
 * there.
 */
#include "features/editing/edit_spatial_index.h"

#include <algorithm>
#include <cmath>

#include "features/layers/layer_data.h"

namespace terrakit {

namespace {

// About this many features share a cell on average.
constexpr double kFeaturesPerCell = 4.0;
// Upper bound of cells per axis; keeps the cell table small for huge layers.
constexpr int kMaxCells = 2048;
// A grid whose cell listings would exceed this many per feature (layers of large, overlapping
// boxes) is coarsened until they fit.
constexpr double kMaxListingsPerFeature = 16.0;

}  // namespace

// Returns false, leaving `box` untouched, for a negative index or one whose four values are not
// all in the array.
bool EditSpatialIndex::boxOf(int i, double box[4]) const {
  const qsizetype at = qsizetype(i) * 4;
  if (i < 0 || at + 3 >= _bboxes.size()) return false;
  for (int k = 0; k < 4; ++k) box[k] = _bboxes[at + k];
  return true;
}

// Clamping happens on the double, before the cast, so a far-off coordinate cannot overflow int.
// Callers must rule out NaN first. With origin 0, width 10 and 11 columns, -5 gives 0, 37 gives 3
// and 500 gives 10.
int EditSpatialIndex::_cellX(double x) const {
  return int(std::clamp(std::floor((x - _originX) / _cellWidth), 0.0, double(_columns - 1)));
}

int EditSpatialIndex::_cellY(double y) const {
  return int(std::clamp(std::floor((y - _originY) / _cellHeight), 0.0, double(_rows - 1)));
}

EditSpatialIndex EditSpatialIndex::build(const LayerData& data) {
  EditSpatialIndex idx;
  idx._bboxes = data.featureBboxes;
  idx._featureCount = std::max(0, data.featureCount);

  const auto& b = data.bounds;
  double minX = b[0], minY = b[1], maxX = b[2], maxY = b[3];
  auto axis = [](double& lo, double& hi) {
    // An axis of zero length would make the cell size zero and the division in the cell functions
    // meaningless, so it becomes 0 to 1.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) {
      lo = 0;
      hi = 1;
    }
  };
  axis(minX, maxX);
  axis(minY, maxY);
  idx._originX = minX;
  idx._originY = minY;

  // Features whose box is usable, with the box itself.
  std::vector<int> usable;
  usable.reserve(size_t(idx._featureCount));
  for (int i = 0; i < idx._featureCount; ++i) {
    double box[4];
    if (!idx.boxOf(i, box)) break;  // the array ends: no later feature has a box either
    // NaN must not reach the cell functions, and an inverted box would span a negative number of
    // cells. Features skipped here are never returned by a query.
    if (!std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) ||
        !std::isfinite(box[3]) || box[0] > box[2] || box[1] > box[3])
      continue;
    usable.push_back(i);
  }

  // 10000 usable features give sqrt(10000 / 4) = 50 cells per axis.
  int cells = std::clamp(int(std::ceil(std::sqrt(double(usable.size()) / kFeaturesPerCell))),
                         kMinCells, kMaxCells);
  // The floor of one million listings governs up to 62500 features; above that the per-feature
  // limit takes over.
  const double budget = std::max(1e6, double(usable.size()) * kMaxListingsPerFeature);
  for (;;) {
    idx._columns = idx._rows = cells;
    idx._cellWidth = (maxX - minX) / cells;
    idx._cellHeight = (maxY - minY) / cells;
    double listings = 0;
    for (int i : usable) {
      double box[4];
      idx.boxOf(i, box);
      // A box over 3 columns and 2 rows adds 6. The sum is only estimated here, before any table
      // is allocated, and an oversized grid halves: 50, 25, 12, then 11, where it stops
      // regardless.
      listings += double(idx._cellX(box[2]) - idx._cellX(box[0]) + 1) *
                  double(idx._cellY(box[3]) - idx._cellY(box[1]) + 1);
    }
    if (listings <= budget || cells == kMinCells) break;
    cells = std::max(kMinCells, cells / 2);
  }

  // Two passes: count per cell, then fill, so the table is two flat arrays.
  const size_t cellCount = size_t(idx._columns) * size_t(idx._rows);
  idx._cellStart.assign(cellCount + 1, 0);
  for (int i : usable) {
    double box[4];
    idx.boxOf(i, box);
    for (int r = idx._cellY(box[1]); r <= idx._cellY(box[3]); ++r)
      for (int c = idx._cellX(box[0]); c <= idx._cellX(box[2]); ++c)
        ++idx._cellStart[size_t(r) * size_t(idx._columns) + size_t(c) + 1];
  }
  // Counts were stored one slot late, so the running sum turns them into start offsets: counts 2,
  // 0, 3 become 0, 2, 2, 5, and the last value is the total.
  for (size_t k = 0; k < cellCount; ++k) idx._cellStart[k + 1] += idx._cellStart[k];
  idx._entries.resize(idx._cellStart[cellCount]);
  // A separate write cursor per cell, since advancing `_cellStart` itself would destroy the
  // offsets queries rely on.
  std::vector<quint32> fill(idx._cellStart.begin(), idx._cellStart.end() - 1);
  for (int i : usable) {
    double box[4];
    idx.boxOf(i, box);
    for (int r = idx._cellY(box[1]); r <= idx._cellY(box[3]); ++r)
      for (int c = idx._cellX(box[0]); c <= idx._cellX(box[2]); ++c)
        idx._entries[fill[size_t(r) * size_t(idx._columns) + size_t(c)]++] = quint32(i);
  }
  return idx;
}

QList<int> EditSpatialIndex::queryBounds(double minX, double minY, double maxX, double maxY,
                                         const std::function<bool(int)>& excluded) const {
  QList<int> out;
  if (!std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) || !std::isfinite(maxY))
    return out;
  if (minX > maxX) std::swap(minX, maxX);
  if (minY > maxY) std::swap(minY, maxY);
  // A default-constructed index has no table; the loops below would read past its end.
  if (_cellStart.empty()) return out;
  for (int r = _cellY(minY); r <= _cellY(maxY); ++r) {
    for (int c = _cellX(minX); c <= _cellX(maxX); ++c) {
      const size_t key = size_t(r) * size_t(_columns) + size_t(c);
      for (quint32 e = _cellStart[key]; e < _cellStart[key + 1]; ++e) {
        const int i = int(_entries[e]);
        // Runs once per listing, so the predicate may be asked about the same feature several
        // times in one query.
        if (excluded && excluded(i)) continue;
        double box[4];
        if (!boxOf(i, box)) continue;
        const double bx0 = std::min(box[0], box[2]), bx1 = std::max(box[0], box[2]);
        const double by0 = std::min(box[1], box[3]), by1 = std::max(box[1], box[3]);
        // Sharing a cell does not mean the boxes meet, so the exact test is needed; touching edges
        // pass.
        if (maxX >= bx0 && minX <= bx1 && maxY >= by0 && minY <= by1) out << i;
      }
    }
  }
  // A feature spanning several visited cells was added once for each, and unique() removes only
  // neighbouring duplicates, hence the sort first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Adds up offset differences without touching the entries. A feature listed in four visited cells
// counts four times, so this measures query work, not matches.
qsizetype EditSpatialIndex::listingsInBounds(double minX, double minY, double maxX,
                                             double maxY) const {
  if (_cellStart.empty() || !std::isfinite(minX) || !std::isfinite(minY) || !std::isfinite(maxX) ||
      !std::isfinite(maxY))
    return 0;
  qsizetype n = 0;
  for (int r = _cellY(std::min(minY, maxY)); r <= _cellY(std::max(minY, maxY)); ++r)
    for (int c = _cellX(std::min(minX, maxX)); c <= _cellX(std::max(minX, maxX)); ++c) {
      const size_t key = size_t(r) * size_t(_columns) + size_t(c);
      n += qsizetype(_cellStart[key + 1] - _cellStart[key]);
    }
  return n;
}

}  // namespace terrakit
