/*
 * Keeps a set of child widgets on the host in step with a list of markers. Each update() stores
 * the new parameters and runs layout(), which projects every marker, reuses or creates its symbol
 * and label by id, stacks them in list order and drops those no longer wanted. Symbols turn mouse
 * input into tap and drag callbacks that carry the marker id; they do not move themselves, so a
 * dragged marker follows the pointer only when the owner calls update() with its new position.
 * Painting a symbol is also what asks the picture cache for its image.
 */
#include "features/map/markers/marker_overlay.h"

#include "features/map/markers/marker_icon.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace terrakit {

namespace {

constexpr double kSelectionGrow = 8;
// Room around the symbol and label boxes for their shadows. Widget geometry includes it, so
// layout() subtracts it from positions and adds it twice to sizes.
constexpr int kShadowMargin = 4;
// A press that stays within this many pixels of its start is a tap; beyond it, a drag.
constexpr double kDragSlop = 2;
constexpr QRgb kSelectBlue = 0xFF0B61F4;
constexpr double kLabelMaxWidth = 160;

// One marker's symbol: shadow, optional selection circle, the symbol. Takes taps and drags on
// the element's box; presses beside it (on the shadow margin) go on to the map.
class MarkerElement : public QWidget {
public:
  MarkerElement(MarkerPictureCache* cache, QWidget* parent) : QWidget(parent), _cache(cache) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
  }

  void set(const MapMarker& marker, bool selected, std::function<void(const QString&)> onTap,
           std::function<void(const QString&, QPointF)> onDrag) {
    _marker = marker;
    _selected = selected;
    _onTap = std::move(onTap);
    _onDrag = std::move(onDrag);
    QWidget::update();
  }
  // Side of the box that takes the pointer. Size 32 gives 32, or 40 when selected, which leaves 4
  // on each side of the symbol for the circle.
  double side() const { return _marker.size + (_selected ? kSelectionGrow : 0); }
  QRectF box() const { return QRectF(kShadowMargin, kShadowMargin, side(), side()); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF element = box();
    QRectF symbol(0, 0, _marker.size, _marker.size);
    symbol.moveCenter(element.center());
    p.setPen(Qt::NoPen);
    if (_selected) {
      QColor fill = QColor::fromRgba(kSelectBlue);
      fill.setAlphaF(0.15);
      QColor rim = QColor::fromRgba(kSelectBlue);
      rim.setAlphaF(0.7);
      p.setBrush(fill);
      p.setPen(QPen(rim, 2));
      p.drawEllipse(element.adjusted(1, 1, -1, -1));
    }
    const QImage icon = buildMarkerIcon(_marker, devicePixelRatioF(), _cache);
    // A soft shadow (0x55000000, offset 0, 1, blur 3) of the symbol's own shape: the square
    // around a pin or a picture with clear parts stays clear, so the map shows through it.
    QImage shadow = icon;
    {
      QPainter s(&shadow);
      s.setCompositionMode(QPainter::CompositionMode_SourceIn);
      // The rectangle is in device pixels while the painter uses logical units, so at a ratio
      // above 1 it overshoots the image and is clipped. SourceIn keeps the symbol's alpha and
      // replaces its colour.
      s.fillRect(shadow.rect(), QColor::fromRgba(0x55000000));
    }
    static constexpr QPointF kBlur[] = {{0, 1}, {-1, 1}, {1, 1}, {0, 0}, {0, 2}};
    // Five shifted copies stand in for a blur. Each has alpha 1/3 × 1/3 = 1/9, so where all
    // overlap under an opaque symbol the shadow reaches 1 − (8/9)^5, about 0.44, and it fades at
    // the edges.
    p.setOpacity(1.0 / 3);
    for (const QPointF& d : kBlur) p.drawImage(symbol.topLeft() + d, shadow);
    p.setOpacity(1);
    p.drawImage(symbol.topLeft(), icon);
  }

  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !box().contains(e->position())) {
      e->ignore();
      return;
    }
    _pressed = true;
    _dragging = false;
    // Global positions are used because layout() can move this widget during a drag, which would
    // shift local coordinates under a still pointer.
    _press = e->globalPosition();
    _last = _press;
    e->accept();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!_pressed) {
      e->ignore();
      return;
    }
    const QPointF g = e->globalPosition();
    if (!_dragging && std::hypot(g.x() - _press.x(), g.y() - _press.y()) > kDragSlop) {
      _dragging = true;
    }
    if (_dragging) {
      // The delta is measured from the last reported point, which starts at the press, so the slop
      // is not lost: moves to 1 and then 3 pixels give no call, then one with 3.
      const QPointF delta = g - _last;
      _last = g;
      if (_onDrag) _onDrag(_marker.id, delta);
    }
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (!_pressed) {
      e->ignore();
      return;
    }
    _pressed = false;
    // Once a drag has begun the release is never a tap, even if the pointer came back to its
    // start. The press state is cleared before the callback runs.
    const bool tap = !_dragging;
    _dragging = false;
    e->accept();
    if (tap && _onTap) _onTap(_marker.id);
  }

private:
  MarkerPictureCache* _cache;
  MapMarker _marker;
  bool _selected = false;
  std::function<void(const QString&)> _onTap;
  std::function<void(const QString&, QPointF)> _onDrag;
  bool _pressed = false;
  bool _dragging = false;
  QPointF _press;
  QPointF _last;
};

// The label under a marker; the pointer goes through it.
class MarkerLabel : public QWidget {
public:
  explicit MarkerLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    _font.setPixelSize(11);
    _font.setWeight(QFont::DemiBold);
  }
  void setText(const QString& text) {
    const QFontMetricsF fm(_font);
    // The 12 is the horizontal padding, 6 a side, so text is cut at 148 and the box stays within
    // 160. text() returns this shortened form.
    _text = fm.elidedText(text, Qt::ElideRight, kLabelMaxWidth - 12);
    const QSizeF inner(fm.horizontalAdvance(_text), fm.height());
    // Resizes at once, because layout() reads the label's width right afterwards to centre it.
    resize(int(std::ceil(inner.width() + 12)) + 2 * kShadowMargin,
           int(std::ceil(inner.height() + 4)) + 2 * kShadowMargin);
    QWidget::update();
  }
  QString text() const { return _text; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box =
        QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x33000000));
    p.drawRoundedRect(box.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5), 6, 6);
    QColor white(Qt::white);
    white.setAlphaF(0.92);
    p.setBrush(white);
    p.setPen(QPen(QColor::fromRgba(0xFFB9D3FF), 1));
    // The half-pixel inset puts the 1-wide rim on whole pixels, so it stays crisp at ratio 1.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setFont(_font);
    p.setPen(QColor::fromRgba(0xFF1D2939));
    p.drawText(box, Qt::AlignCenter, _text);
  }

private:
  QFont _font;
  QString _text;
};

}  // namespace

MarkerOverlay::MarkerOverlay(QWidget* host, MarkerPictureCache* cache)
    : QObject(host), _host(host), _cache(cache ? cache : &MarkerPictureCache::instance()) {
  // The signal does not say which picture changed, so every symbol repaints. No new layout is
  // needed, since a marker's box depends on its own size, not on the picture's.
  connect(_cache, &MarkerPictureCache::pictureChanged, this, [this] {
    for (const auto& e : std::as_const(_elements))
      if (e) e->update();
  });
}

MarkerOverlay::~MarkerOverlay() {
  // The widgets belong to the host, which may live on after the overlay. If the host has already
  // deleted them the pointers are null, and deleting null does nothing.
  for (const auto& e : std::as_const(_elements)) delete e.data();
  for (const auto& l : std::as_const(_labels)) delete l.data();
}

void MarkerOverlay::update(Params params) {
  _params = std::move(params);
  layout();
}

QWidget* MarkerOverlay::elementFor(const QString& id) const { return _elements.value(id).data(); }
QWidget* MarkerOverlay::labelFor(const QString& id) const { return _labels.value(id).data(); }
QStringList MarkerOverlay::drawnIds() const { return _order; }

void MarkerOverlay::layout() {
  if (!_host) return;
  QSet<QString> keep;
  QStringList order;
  const double w = _params.viewportSize.width();
  const double h = _params.viewportSize.height();
  for (const MapMarker& m : std::as_const(_params.markers)) {
    // Without a projection nothing can be placed; keep stays empty, so the loops below remove all
    // existing elements and labels.
    if (!_params.toScreen) break;
    const QPointF p = _params.toScreen(m.lng, m.lat);
    // Must come before the range test: comparisons with NaN are false, so such a point would pass
    // as visible and reach lround().
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) continue;
    if (p.x() < -kCullMargin || p.y() < -kCullMargin || p.x() > w + kCullMargin ||
        p.y() > h + kCullMargin)
      continue;
    // Tested after culling, so the first visible marker with an id wins, not simply the first in
    // the list.
    if (keep.contains(m.id)) continue;  // one element per id
    keep.insert(m.id);
    order << m.id;

    auto* element = static_cast<MarkerElement*>(_elements.value(m.id).data());
    // Null for a new id, and also when the widget was destroyed elsewhere and its guarded pointer
    // cleared.
    if (!element) {
      element = new MarkerElement(_cache, _host);
      _elements.insert(m.id, element);
    }
    const bool selected = _params.selectedId && *_params.selectedId == m.id;
    element->set(m, selected, _params.onTap, _params.onDrag);
    const double side = element->side();
    const bool bottom = markerAnchorsBottom(m);
    // For an unselected size 32 at (100, 200), the box starts at (84, 168) when bottom-anchored
    // and at (84, 184) when centred.
    const QPointF topLeft(p.x() - 0.5 * side, p.y() - (bottom ? side : 0.5 * side));
    element->setGeometry(int(std::lround(topLeft.x())) - kShadowMargin,
                         int(std::lround(topLeft.y())) - kShadowMargin,
                         int(std::ceil(side)) + 2 * kShadowMargin,
                         int(std::ceil(side)) + 2 * kShadowMargin);
    element->show();
    // Raising in list order puts later markers on top; each label then goes above its own symbol
    // but below the next marker.
    element->raise();

    if (m.label) {
      auto* label = static_cast<MarkerLabel*>(_labels.value(m.id).data());
      if (!label) {
        label = new MarkerLabel(_host);
        _labels.insert(m.id, label);
      }
      label->setText(*m.label);
      // Uses the marker's size, not side(), so selecting a marker does not shift its label. A
      // centred size 32 at y 200 puts the label box at 218 and the widget at 214.
      const double top = bottom ? p.y() + 2 : p.y() + m.size / 2 + 2;
      label->move(int(std::lround(p.x() - label->width() / 2.0)),
                  int(std::lround(top)) - kShadowMargin);
      label->show();
      label->raise();
    } else if (QWidget* old = _labels.take(m.id)) {
      old->deleteLater();
    }
  }
  for (auto it = _elements.begin(); it != _elements.end();) {
    if (!keep.contains(it.key())) {
      if (it.value()) {
        // The element may be inside its own mouse handler (a drag that moved it away).
        it.value()->hide();
        // Deletion waits for the event loop, so the hide above is what takes the symbol off the
        // map now.
        it.value()->deleteLater();
      }
      it = _elements.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = _labels.begin(); it != _labels.end();) {
    if (!keep.contains(it.key()) || !it.value()) {
      if (it.value()) it.value()->deleteLater();
      it = _labels.erase(it);
    } else {
      ++it;
    }
  }
  _order = order;
  // Must come last, since the raise() calls above put markers over everything else in the host.
  if (_keepBelow) _keepBelow->raise();
}

}  // namespace terrakit
