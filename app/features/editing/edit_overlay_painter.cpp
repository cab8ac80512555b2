/*
 * Draws the state of an edit session over the map: the working features, measurement labels, cut
 * preview, unfinished sketch and snap marker, in that order from bottom to top. Geometry is held
 * in Mercator units and turned into screen pixels just before drawing, so pen widths and handle
 * sizes stay the same at any zoom. Unselected features outside the visible box are skipped, while
 * selected ones are drawn regardless. Colours come from the layer and are multiplied by its
 * opacity, apart from the fixed selection, preview and snap colours. A separate small painter
 * draws the rubber band for selecting vertices.
 */
#include "features/editing/edit_overlay_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "features/editing/edit_session.h"
#include "features/editing/edit_toolbar_layout.h"
#include "features/layers/layer_data.h"
#include "features/layers/map_layer.h"

namespace terrakit {

namespace {

// In metres, so lengths and areas computed from it come out in metres and square metres.
constexpr double kEarthRadius = 6378137.0;
// 15 mu make one hectare, so one mu is 10000 / 15 square metres.
constexpr double kSquareMetresPerMu = 666.6666666667;
// Unselected outlines skip steps shorter than this (squared screen pixels).
constexpr double kMinStepSq = 0.36;

// NaN and infinity become 1, fully opaque: std::clamp would let NaN through, and it would end up
// in a colour's alpha.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0; }

// Boxes that only share an edge count as meeting. In a MercatorRect top is the smaller y and
// bottom the larger, as visibleBox builds it.
bool boxesMeet(double minX, double minY, double maxX, double maxY, const MercatorRect& b) {
  return minX <= b.right && maxX >= b.left && minY <= b.bottom && maxY >= b.top;
}

bool inBox(QPointF p, const MercatorRect& b) {
  return p.x() >= b.left && p.x() <= b.right && p.y() >= b.top && p.y() <= b.bottom;
}

QPen pen(const QColor& c, double width) {
  QPen p(c, width);
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

// Fills first and strokes second, so that the ring lies over the fill's edge. It leaves its own
// pen and an empty brush on the painter, so callers set theirs again before drawing on.
void ringCircle(QPainter& p, QPointF c, double r, const QColor& fill, const QColor& ring) {
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(c, r, r);
  p.setPen(pen(ring, 1.5));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r, r);
}

}  // namespace

EditOverlayPainter::EditOverlayPainter(EditSession& session, QList<QPointF> sketchPoints,
                                       std::optional<QPointF> hover, std::optional<SnapResult> snap,
                                       const MapViewport& view, QColor layerColor,
                                       bool measureLabels)
    : _session(session),
      _sketch(std::move(sketchPoints)),
      _hover(hover),
      _snap(snap),
      _view(view),
      _layerColor(layerColor),
      _measureLabels(measureLabels) {
  // The opacity is taken once, at construction. Without a layer the member keeps its initial
  // value.
  if (_session.layer) _opacity = clamp01(_session.layer->opacity);
}

// ---- Transform and culling ------------------------------------------------------------------

QPointF EditOverlayPainter::toScreen(QPointF m, QSizeF size) const {
  // Works on a copy with the size being painted, so the result fits the current surface whatever
  // size the stored viewport holds.
  MapViewport view = _view;
  view.size = size;
  return view.toScreen(m);
}

// Gives the upright Mercator box around the possibly rotated view. For 800 by 600 pixels at scale
// 1 and a bearing of 90 degrees the half extents 400 and 300 swap to hx 300 and hy 400; at angles
// between, the box is larger than the view, so culling keeps a little too much and never too
// little.
MercatorRect EditOverlayPainter::visibleBox(QSizeF size) const {
  const double c = std::abs(std::cos(_view.bearing));
  const double s = std::abs(std::sin(_view.bearing));
  const double hw = size.width() / 2 / _view.scale;
  const double hh = size.height() / 2 / _view.scale;
  const double hx = hw * c + hh * s;
  const double hy = hw * s + hh * c;
  const QPointF f = _view.focus;
  return {f.x() - hx, f.y() - hy, f.x() + hx, f.y() + hy};
}

bool EditOverlayPainter::_featureIntersectsViewport(int index, const MercatorRect& box) {
  const std::optional<int> src = _session.working.sourceIndexAt(index);
  const LayerData* data = _session.layer ? _session.layer->data.get() : nullptr;
  // Each source feature has four numbers in the flat box list: source 2 uses entries 8 to 11, so
  // the list needs at least 12. If they are missing, the box is worked out from the vertices
  // below.
  if (src && data && *src >= 0 && qsizetype(*src) * 4 + 4 <= data->featureBboxes.size()) {
    const qsizetype o = qsizetype(*src) * 4;
    const auto& b = data->featureBboxes;
    return boxesMeet(b[o], b[o + 1], b[o + 2], b[o + 3], box);
  }
  const EditableFeature& f = _session.working[index];
  // Stays false for a feature without vertices, which then counts as outside instead of as a point
  // at (0, 0).
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (const EditRing& ring : f.rings) {
    for (const EditPoint& pt : ring) {
      if (!any) {
        minX = maxX = pt.x();
        minY = maxY = pt.y();
        any = true;
        continue;
      }
      minX = std::min(minX, pt.x());
      maxX = std::max(maxX, pt.x());
      minY = std::min(minY, pt.y());
      maxY = std::max(maxY, pt.y());
    }
  }
  return any && boxesMeet(minX, minY, maxX, maxY, box);
}

// ---- Colours --------------------------------------------------------------------------------

QColor EditOverlayPainter::withLayerOpacity(QColor c) const {
  // Multiplies and doesn't replace: a colour with alpha 0.5 on a layer with opacity 0.5 ends at
  // 0.25.
  c.setAlphaF(float(clamp01(c.alphaF() * _opacity)));
  return c;
}

QColor EditOverlayPainter::baseColor() const { return withLayerOpacity(_layerColor); }

// Only polygons take a colour from the layer's per-feature list, and only while styleSrcIndex lies
// inside it. Lines, points and features without such an index get the layer colour.
QColor EditOverlayPainter::_featureFillColor(const EditableFeature& f) const {
  const MapLayer* layer = _session.layer.get();
  if (f.isPolygon() && f.styleSrcIndex && layer && layer->featureColors && *f.styleSrcIndex >= 0 &&
      *f.styleSrcIndex < layer->featureColors->size()) {
    return withLayerOpacity(QColor::fromRgba(QRgb(layer->featureColors->at(*f.styleSrcIndex))));
  }
  return baseColor();
}

// A border colour set on the layer wins for lines as well as polygons. Without one the outline
// matches the fill.
QColor EditOverlayPainter::_featureStrokeColor(const EditableFeature& f) const {
  const MapLayer* layer = _session.layer.get();
  if (layer && layer->borderColor) return withLayerOpacity(*layer->borderColor);
  return _featureFillColor(f);
}

// ---- Measurement ----------------------------------------------------------------------------

double EditOverlayPainter::_segMeters(QPointF a, QPointF b) {
  // The haversine formula on a sphere. It works on longitude and latitude because Mercator
  // distances stretch away from the equator.
  const QPointF la = mercatorToLngLat(a);
  const QPointF lb = mercatorToLngLat(b);
  const double rad = std::numbers::pi / 180;
  const double phi1 = la.y() * rad;
  const double phi2 = lb.y() * rad;
  const double dPhi = phi2 - phi1;
  const double dLam = (lb.x() - la.x()) * rad;
  const double h = std::sin(dPhi / 2) * std::sin(dPhi / 2) +
                   std::cos(phi1) * std::cos(phi2) * std::sin(dLam / 2) * std::sin(dLam / 2);
  // Rounding can lift the root slightly above 1 for points on opposite sides of the globe, and
  // asin would then give NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

// For example 250 gives "250.0m" and 1234 gives "1.23km".
QString EditOverlayPainter::_fmtLen(double m) {
  if (m >= 1000) return QString::number(m / 1000, 'f', 2) + QStringLiteral("km");
  return QString::number(m, 'f', 1) + QStringLiteral("m");
}

// Switches to mu from one mu upwards: 1000 square metres give "1.50亩", while 500 are only 0.75 mu
// and give "500.0㎡".
QString EditOverlayPainter::_fmtArea(double a) {
  const double mu = a / kSquareMetresPerMu;
  if (mu >= 1) return QString::number(mu, 'f', 2) + QStringLiteral("亩");
  return QString::number(a, 'f', 1) + QStringLiteral("㎡");
}

// The shoelace formula on a local flat projection: a degree of latitude counts k metres and a
// degree of longitude k times the cosine of the ring's mean latitude. Suited to small rings, where
// one cosine is near enough for all vertices. The modulo closes an open ring, a repeated closing
// vertex adds a side of zero area, and the absolute value makes the winding direction irrelevant.
double EditOverlayPainter::_ringAreaM2(const QList<QPointF>& ring) {
  if (ring.size() < 3) return 0;
  const double deg = 180 / std::numbers::pi;
  QList<QPointF> ll;
  ll.reserve(ring.size());
  double latSum = 0;
  for (const QPointF& p : ring) {
    const double lng = p.x() * deg;
    const double lat = (2 * std::atan(std::exp(p.y())) - std::numbers::pi / 2) * deg;
    ll << QPointF(lng, lat);
    latSum += lat;
  }
  const double k = kEarthRadius * std::numbers::pi / 180;
  const double cosMean = std::cos(latSum / ring.size() / deg);
  double twice = 0;
  for (qsizetype i = 0; i < ll.size(); ++i) {
    const QPointF& a = ll[i];
    const QPointF& b = ll[(i + 1) % ll.size()];
    twice += (a.x() * k * cosMean) * (b.y() * k) - (b.x() * k * cosMean) * (a.y() * k);
  }
  return std::abs(twice) / 2;
}

// Turns a NaN, infinite or negative result into 0, so that a label doesn't show it.
double EditOverlayPainter::_polyAreaM2(const EditableFeature& f, AreaBasis basis) {
  if (!f.isPolygon()) return 0;
  const double a = editableFeatureAreaM2(f, basis);
  return std::isfinite(a) && a > 0 ? a : 0;
}

// Centres a translucent white box on the anchor, with 4 pixels of padding left and right and 2
// above and below: text 40 wide and 14 high gets a box of 48 by 18. The font and pen stay changed
// afterwards; paint restores them at its end.
void EditOverlayPainter::drawLabel(QPainter& p, const QString& text, QPointF anchor) {
  QFont font = p.font();
  font.setPixelSize(11);
  font.setWeight(QFont::DemiBold);
  const QFontMetricsF fm(font);
  const double w = fm.horizontalAdvance(text);
  const double h = fm.height();
  const QRectF box(anchor.x() - (w + 8) / 2, anchor.y() - (h + 4) / 2, w + 8, h + 4);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 0xE6));
  p.drawRoundedRect(box, 4, 4);
  p.setFont(font);
  p.setPen(QColor::fromRgba(kLabelText));
  p.drawText(QRectF(box.topLeft() + QPointF(4, 2), QSizeF(w + 1, h)),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

QList<EditMeasureLabel> EditOverlayPainter::measureLabelsOf(const EditableFeature& f,
                                                            QSizeF size) const {
  QList<EditMeasureLabel> out;
  double total = 0;
  // Sides under half a metre get no label, to avoid clutter, but still count towards a line's
  // total.
  const auto segment = [&](const EditPoint& a, const EditPoint& b) {
    const double m = _segMeters(a.toPointF(), b.toPointF());
    total += m;
    if (m >= 0.5)
      out << EditMeasureLabel{_fmtLen(m), toScreen((a.toPointF() + b.toPointF()) / 2, size)};
  };
  const bool polygon = f.isPolygon();
  for (const EditRing& ring : f.rings) {
    for (qsizetype i = 0; i + 1 < ring.size(); ++i) segment(ring[i], ring[i + 1]);
    // A polygon ring drawn without its closing vertex still has the side back to its start.
    if (polygon && ring.size() >= 3 && !(ring.last() == ring.first()))
      segment(ring.last(), ring.first());
  }
  if (polygon) {
    // The area label sits at the mean of the outer ring's vertices, which is cheap but lies nearer
    // to where vertices are dense and can fall outside a concave shape.
    if (!f.rings.isEmpty() && !f.rings.first().isEmpty()) {
      QPointF mean;
      for (const EditPoint& pt : f.rings.first()) mean += pt.toPointF();
      mean /= double(f.rings.first().size());
      out << EditMeasureLabel{_fmtArea(_polyAreaM2(f, _areaBasis)), toScreen(mean, size)};
    }
  } else if (f.isLine()) {
    if (!f.rings.isEmpty() && !f.rings.last().isEmpty())
      out << EditMeasureLabel{QStringLiteral("Σ ") + _fmtLen(total),
                              toScreen(f.rings.last().last().toPointF(), size)};
  }
  return out;
}

void EditOverlayPainter::_drawMeasure(QPainter& p, const EditableFeature& f, QSizeF size) {
  for (const EditMeasureLabel& label : measureLabelsOf(f, size))
    drawLabel(p, label.text, label.anchor);
}

// ---- Painting -------------------------------------------------------------------------------

void EditOverlayPainter::paint(QPainter& p, QSizeF size) {
  // Written as a negated comparison so that a NaN scale is turned away too; visibleBox divides by
  // the scale.
  if (!(_view.scale > 0) || size.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const MercatorRect box = visibleBox(size);
  const int n = _session.working.length();
  _painted = 0;
  for (int i : _session.overlayFeatureIndices()) {
    // Selected features skip the viewport test and are painted even when off screen.
    const bool selected = _session.primary == i || _session.selected.contains(i);
    if (!selected && !_featureIntersectsViewport(i, box)) continue;
    paintFeature(p, i, selected, box, size);
    ++_painted;
  }
  // Labels come after the whole feature loop, so that no later fill covers them. The primary
  // feature goes first and isn't repeated if it is also in the selection; indices outside the
  // working list are passed over.
  if (_measureLabels) {
    QList<int> measured;
    if (_session.primary) measured << *_session.primary;
    for (int i : _session.selected)
      if (!measured.contains(i)) measured << i;
    for (int i : measured)
      if (i >= 0 && i < n) _drawMeasure(p, _session.working[i], size);
  }
  paintCutPreview(p, size);
  paintSketch(p, size);
  paintSnap(p, size);
  p.restore();
}

void EditOverlayPainter::paintCutPreview(QPainter& p, QSizeF size) {
  const QColor red = QColor::fromRgba(kCutPreviewRed);
  QPen dashed = pen(red, 2.5);
  dashed.setStyle(Qt::DashLine);
  for (int i : std::as_const(_cutPreview)) {
    if (i < 0 || i >= _session.working.length()) continue;
    const EditableFeature& f = _session.working[i];
    // All rings share one path with the odd-even rule, so the holes of a polygon stay unfilled.
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    for (const EditRing& ring : f.rings) {
      if (ring.isEmpty()) continue;
      path.moveTo(toScreen(ring.first().toPointF(), size));
      for (qsizetype k = 1; k < ring.size(); ++k) path.lineTo(toScreen(ring[k].toPointF(), size));
      if (f.isPolygon()) path.closeSubpath();
    }
    p.setPen(Qt::NoPen);
    p.fillPath(path, QColor::fromRgba(kCutPreviewFill));
    p.strokePath(path, dashed);
  }
}

// True for a feature the session counts as changed, or one whose source is in the covered set.
// paintFeature then adds the layer fill, which other polygons don't get here.
bool EditOverlayPainter::drawnInPlaceOfSource(int index) const {
  if (_session.isDeltaWorkingIndex(index)) return true;
  const std::optional<int> source = _session.working.sourceIndexAt(index);
  return source && _session.coveredSourceIndices().contains(*source);
}

void EditOverlayPainter::paintFeature(QPainter& p, int index, bool selected,
                                      const MercatorRect& box, QSizeF size) {
  const EditableFeature& f = _session.working[index];
  const QColor orange = QColor::fromRgba(kSelectionOrange);
  if (f.isPoint()) {
    const QColor fill = selected ? orange : _featureFillColor(f);
    // Radius in pixels, so a selected point stands out by size as well as by colour.
    const double r = selected ? 6 : 4;
    for (const EditRing& ring : f.rings)
      for (const EditPoint& pt : ring)
        ringCircle(p, toScreen(pt.toPointF(), size), r, fill, Qt::white);
    return;
  }
  const bool polygon = f.isPolygon();
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  for (const EditRing& ring : f.rings) {
    if (ring.isEmpty()) continue;
    QPointF last = toScreen(ring.first().toPointF(), size);
    path.moveTo(last);
    for (qsizetype i = 1; i < ring.size(); ++i) {
      const QPointF q = toScreen(ring[i].toPointF(), size);
      const QPointF d = q - last;
      // Compares with the last point kept, so short steps add up: after a skipped step of 0.5
      // pixels, another 0.5 the same way makes 1 and is drawn. The ring's last vertex is always
      // kept, so that a line ends where it should; selected features keep all their vertices, to
      // match their handles.
      if (!selected && i + 1 < ring.size() && d.x() * d.x() + d.y() * d.y() < kMinStepSq) continue;
      path.lineTo(q);
      last = q;
    }
    if (polygon) path.closeSubpath();
  }
  p.setPen(Qt::NoPen);
  // The map leaves out the source of a changed feature and of one being dragged: the overlay
  // fills it in its place.
  if (polygon && drawnInPlaceOfSource(index)) p.fillPath(path, _featureFillColor(f));
  if (shouldPaintEditSelectionFill(polygon, selected))
    p.fillPath(path, QColor::fromRgba(kSelectionFill));
  p.strokePath(path, selected ? pen(orange, 2.5) : pen(_featureStrokeColor(f), 1.5));

  // Vertex handles belong to vertex mode and to selected features only.
  if (_session.mode != EditMode::vertex || !selected) return;
  // Collected once as ring and vertex pairs, so that the loop below needn't search the whole
  // selection for each vertex.
  QSet<QPair<int, int>> highlighted;
  for (const EditVertexRef& v : _session.vertexSelection)
    if (v.feat == index) highlighted.insert({v.ring, v.vertex});
  for (qsizetype r = 0; r < f.rings.size(); ++r) {
    const EditRing& ring = f.rings[r];
    for (qsizetype v = 0; v < ring.size(); ++v) {
      // Tested in Mercator units before projecting, which saves work on features with many
      // vertices off screen.
      if (!inBox(ring[v].toPointF(), box)) continue;
      // A vertex is highlighted if it is in the multiple selection or is the session's single
      // selected vertex.
      const bool hot = highlighted.contains({int(r), int(v)}) ||
                       (_session.selectedRing == r && _session.selectedVertex == v);
      ringCircle(p, toScreen(ring[v].toPointF(), size), hot ? 6 : 4.5, hot ? orange : Qt::white,
                 orange);
    }
  }
}

void EditOverlayPainter::paintSketch(QPainter& p, QSizeF size) {
  if (_sketch.isEmpty()) return;
  const QColor base = baseColor();
  QPainterPath path;
  path.moveTo(toScreen(_sketch.first(), size));
  for (qsizetype i = 1; i < _sketch.size(); ++i) path.lineTo(toScreen(_sketch[i], size));
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(base, 2));
  p.drawPath(path);
  // The preview to the pointer uses half the alpha and a thinner pen than the placed part. A
  // polygon also shows its closing side, but only from two points on: with one, both lines would
  // coincide.
  if (_hover) {
    QColor half = base;
    half.setAlphaF(base.alphaF() / 2);
    p.setPen(pen(half, 1));
    const QPointF h = toScreen(*_hover, size);
    p.drawLine(toScreen(_sketch.last(), size), h);
    if (_session.mode == EditMode::createPolygon && _sketch.size() >= 2)
      p.drawLine(h, toScreen(_sketch.first(), size));
  }
  for (const QPointF& q : _sketch) ringCircle(p, toScreen(q, size), 4, base, Qt::white);
}

// The crosshair arms reach 9 pixels from the snap point, 2 beyond the circle. The colour tells a
// vertex snap from the other kinds.
void EditOverlayPainter::paintSnap(QPainter& p, QSizeF size) {
  if (!_snap) return;
  const QColor c =
      QColor::fromRgba(_snap->kind == SnapKind::vertex ? kVertexSnapGreen : kSegmentSnapBlue);
  const QPointF s = toScreen(_snap->point, size);
  p.setBrush(Qt::NoBrush);
  p.setPen(pen(c, 2));
  p.drawEllipse(s, 7, 7);
  p.setPen(pen(c, 1));
  p.drawLine(s + QPointF(-9, 0), s + QPointF(9, 0));
  p.drawLine(s + QPointF(0, -9), s + QPointF(0, 9));
}

void VertexBoxSelectPainter::paint(QPainter& p, QSizeF) const {
  // Normalised so that a drag in any direction gives a positive size. A press without movement, or
  // a purely straight drag, draws nothing.
  const QRectF r = QRectF(_start, _current).normalized();
  if (r.width() == 0 || r.height() == 0) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = QColor::fromRgba(kBlue);
  fill.setAlpha(0x33);
  p.setBrush(fill);
  p.setPen(pen(QColor::fromRgba(kBlue), 1.4));
  p.drawRect(r);
  p.restore();
}

}  // namespace terrakit
