#pragma once
// A uniform grid over the packed per-feature bounding boxes of a layer, for finding the
// features near a point or box while editing. The grid grows with the feature count (a few
// features per cell), so a query near the pointer reads a handful of cells' worth of boxes
// whatever the size of the layer.
#include <QList>

#include <functional>
#include <vector>

#include "core/typed_arrays.h"

namespace terrakit {

class LayerData;

class EditSpatialIndex {
public:
  // The smallest grid, used for small layers.
  static constexpr int kMinCells = 11;

  static EditSpatialIndex build(const LayerData& data);

  // Packed indices, ascending and once each, whose bounding box meets the box (edges count).
  // `excluded` says which indices to leave out (may be empty). A non-finite box finds nothing.
  QList<int> queryBounds(double minX, double minY, double maxX, double maxY,
                         const std::function<bool(int)>& excluded = {}) const;

  int columns() const { return _columns; }
  int rows() const { return _rows; }
  // Cell listings in all: each feature counts once per cell its box spans.
  qsizetype listingCount() const { return qsizetype(_entries.size()); }
  // Boxes a query of this box reads (the listings of the cells it visits).
  qsizetype listingsInBounds(double minX, double minY, double maxX, double maxY) const;
  double originX() const { return _originX; }
  double originY() const { return _originY; }
  double cellWidth() const { return _cellWidth; }
  double cellHeight() const { return _cellHeight; }

private:
  int _cellX(double x) const;
  int _cellY(double y) const;
  bool boxOf(int i, double box[4]) const;

  Float32Array _bboxes;
  int _featureCount = 0;
  int _columns = kMinCells, _rows = kMinCells;
  double _originX = 0, _originY = 0;
  double _cellWidth = 1.0 / kMinCells, _cellHeight = 1.0 / kMinCells;
  // Cell key row·columns + column → its features: _entries[_cellStart[key] … _cellStart[key+1]).
  std::vector<quint32> _cellStart;
  std::vector<quint32> _entries;
};

}  // namespace terrakit
