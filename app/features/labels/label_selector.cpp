/*
 * Chooses which labels appear in a view and where. For each layer in turn it filters features by
 * visibility and size, orders them by box area, and tries up to nine positions around each anchor.
 * One collision grid serves the whole pass, so labels of earlier layers and larger features claim
 * space first. Laid-out paragraphs are cached across passes, and anchors moved into a polygon are
 * written back to the layer.
 */
#include "features/labels/label_selector.h"

#include <algorithm>
#include <cmath>

#include "features/labels/label_engine.h"
#include "features/layers/map_layer.h"

namespace terrakit {

namespace {

struct CellRange {
  int x0, x1, y0, y1;
};

CellRange cellsOf(const QRectF& r) {
  const double c = LabelCollisionGrid::kCell;
  // Flooring matters for labels partly off the screen: a left edge half a cell below zero belongs
  // to cell -1, where plain truncation would give 0.
  return {int(std::floor(r.left() / c)), int(std::floor(r.right() / c)),
          int(std::floor(r.top() / c)), int(std::floor(r.bottom() / c))};
}

bool overlaps(const QRectF& a, const QRectF& b) {
  // Boxes that only touch don't overlap.
  return !(a.right() <= b.left() || a.left() >= b.right() || a.bottom() <= b.top() ||
           a.top() >= b.bottom());
}

}  // namespace

// ---- Collision grid -----------------------------------------------------------------------

void LabelCollisionGrid::add(const QRectF& r) {
  // The box is stored in every cell it covers, so two overlapping boxes share at least one cell
  // and a lookup needs no neighbouring cells.
  const CellRange c = cellsOf(r);
  for (int ix = c.x0; ix <= c.x1; ++ix) {
    for (int iy = c.y0; iy <= c.y1; ++iy) _cells[cellKey(ix, iy)].append(r);
  }
}

bool LabelCollisionGrid::collides(const QRectF& r) const {
  const CellRange c = cellsOf(r);
  for (int ix = c.x0; ix <= c.x1; ++ix) {
    for (int iy = c.y0; iy <= c.y1; ++iy) {
      const auto it = _cells.constFind(cellKey(ix, iy));
      if (it == _cells.constEnd()) continue;
      for (const QRectF& other : *it) {
        if (overlaps(r, other)) return true;
      }
    }
  }
  return false;
}

// ---- Selector -----------------------------------------------------------------------------

std::array<QPointF, 9> LabelSelector::_candidateOffsets(QSizeF s) {
  // The steps match the padded box in `select`, leaving 4 pixels between neighbours. A 50 × 14
  // text has a 58 × 18 box and steps of 62 and 22. The order is the preference: centre, above,
  // below, right, left, then the corners.
  const double v = s.height() + 4 + 4;
  const double h = s.width() + 8 + 4;
  return {QPointF(0, 0),  QPointF(0, -v), QPointF(0, v),   QPointF(h, 0), QPointF(-h, 0),
          QPointF(h, -v), QPointF(h, v),  QPointF(-h, -v), QPointF(-h, v)};
}

const LabelParaEntry& LabelSelector::_paragraph(const QString& text, const LabelStyle& style) {
  const QString key = text + u'|' + style.visualHash();
  const auto it = _cache.constFind(key);
  if (it != _cache.constEnd()) return *it;
  // The whole cache is emptied at the limit. Labels already placed share ownership of their
  // paragraphs and stay valid, but a reference returned earlier does not, so use it before the
  // next call.
  if (_cache.size() >= kCacheLimit) _cache.clear();
  auto [para, halo] = LabelParagraph::layout(text, style);
  const QSizeF size = para->size();
  return *_cache.insert(key, LabelParaEntry{std::move(para), std::move(halo), size});
}

QList<PlacedLabel> LabelSelector::select(const MapViewport& view,
                                         const QList<std::shared_ptr<MapLayer>>& layers,
                                         const std::function<bool(const MapLayer&, int)>& shown) {
  QList<PlacedLabel> out;
  const double s = view.scale;
  // Writing the test as !(s > 0) also turns away a NaN scale.
  if ((view.size.width() == 0 && view.size.height() == 0) || !(s > 0)) return out;
  const double fx = view.focus.x(), fy = view.focus.y();
  const double cx = view.size.width() / 2, cy = view.size.height() / 2;
  const double c = std::cos(view.bearing), n = std::sin(view.bearing);
  // Half extents of the upright box around the rotated view. Half sizes of 200 × 150 map units
  // turned by 90° give hx = 150 and hy = 200; the margin is then 10.
  const double hx = (cx / s) * std::abs(c) + (cy / s) * std::abs(n);
  const double hy = (cx / s) * std::abs(n) + (cy / s) * std::abs(c);
  const double m = 0.05 * std::max(hx, hy);
  const double bx0 = fx - hx - m, bx1 = fx + hx + m;
  const double by0 = fy - hy - m, by1 = fy + hy + m;

  LabelCollisionGrid grid;
  for (const std::shared_ptr<MapLayer>& layer : layers) {
    if (!layer || !layer->labelConfig || !layer->labelAnchors || !layer->data) continue;
    const LayerData& d = *layer->data;
    const LabelStyle& style = layer->labelConfig->style;
    // This is a reference on purpose: the corrected anchors below must reach the layer.
    Float32Array& anchors = *layer->labelAnchors;
    const Float32Array& boxes = d.featureBboxes;
    const bool points = d.isPoint();
    const bool polygons = d.isPolygon();

    struct Candidate {
      int index;
      double area;
    };
    std::vector<Candidate> candidates;
    const int count = std::min<int>(d.featureCount, int(boxes.size() / 4));
    for (int j = 0; j < count; ++j) {
      // A mask shorter than the feature list hides the features past its end.
      if (layer->filterMask && (j >= layer->filterMask->size() || !layer->filterMask->at(j))) {
        continue;
      }
      if (shown && !shown(*layer, j)) continue;
      const double x0 = boxes[4 * j], y0 = boxes[4 * j + 1];
      const double x1 = boxes[4 * j + 2], y1 = boxes[4 * j + 3];
      if (bx0 > x1 || bx1 < x0 || by0 > y1 || by1 < y0) continue;
      // A point's box has no extent; points are labelled whatever their size on screen.
      if (!points && std::max((x1 - x0) * s, (y1 - y0) * s) < style.minFeatPx) continue;
      candidates.push_back({j, std::abs(x1 - x0) * std::abs(y1 - y0)});
    }
    // Larger features choose first. The stable sort keeps feature order for equal areas, such as
    // points with area 0, so their priority doesn't shift between passes.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.area > b.area; });

    const QStringList* texts = layer->labelTexts ? &*layer->labelTexts : nullptr;
    int placed = 0;
    for (const Candidate& cand : candidates) {
      // Only placed labels count towards the limit, not candidates that were skipped or found no
      // room.
      if (placed >= kLabelMaxPerLayer) break;
      const int j = cand.index;
      if (!texts || j >= texts->size() || texts->at(j).isEmpty()) continue;
      if (2 * j + 1 >= anchors.size()) continue;
      double ax = anchors[2 * j], ay = anchors[2 * j + 1];
      // Storing the moved point spares later passes the grid search once the anchor tests as
      // inside. If no sample lies inside, the original anchor is used.
      if (polygons && !_pointInFeature(d, j, ax, ay)) {
        if (const std::optional<QPointF> inner = _interiorPoint(d, j)) {
          ax = inner->x();
          ay = inner->y();
          anchors[2 * j] = float(ax);
          anchors[2 * j + 1] = float(ay);
        }
      }
      const QPointF p = view.toScreen(QPointF(ax, ay));
      const LabelParaEntry& para = _paragraph(texts->at(j), style);
      const double halfW = para.size.width() / 2 + 4;
      const double halfH = para.size.height() / 2 + 2;
      for (const QPointF& off : _candidateOffsets(para.size)) {
        const QRectF box(p.x() + off.x() - halfW, p.y() + off.y() - halfH, 2 * halfW, 2 * halfH);
        // The first free position wins; a label with all nine taken is left out of this pass.
        if (grid.collides(box)) continue;
        grid.add(box);
        // The map anchor and the pixel offset are kept apart so the painter can follow the view
        // without a new placement.
        out.append(PlacedLabel{ax, ay, para.text, para.halo, para.size, style, off});
        ++placed;
        break;
      }
    }
  }
  return out;
}

}  // namespace terrakit
