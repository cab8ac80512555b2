#pragma once
// What editing draws over the map: the working features that changed or are being worked on,
// the selection, vertex handles, optional live length and area labels, the sketch with its
// rubber band to the pointer, the snap marker, and the rubber-band box of box selections.
// Painters are made afresh for every repaint from the current state and draw into any
// QPainter (the overlay widget, or an image in tests).
#include <QColor>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>

#include "features/editing/snapping.h"
#include "features/layers/layer_areas.h"
#include "features/viewport/map_view_transform.h"

class QPainter;
class QPainterPath;

namespace terrakit {

struct EditSession;
struct EditableFeature;

// One live measurement: its text and where it is centred on the canvas.
struct EditMeasureLabel {
  QString text;
  QPointF anchor;
  bool operator==(const EditMeasureLabel&) const = default;
};

class EditOverlayPainter {
public:
  static constexpr QRgb kSelectionOrange = 0xFFFF6D00;
  static constexpr QRgb kSelectionFill = 0x33FF6D00;
  static constexpr QRgb kVertexSnapGreen = 0xFF00C853;
  static constexpr QRgb kSegmentSnapBlue = 0xFF2962FF;
  static constexpr QRgb kLabelText = 0xFF1A237E;
  // The features a cut being sketched will change.
  static constexpr QRgb kCutPreviewRed = 0xFFE53935;
  static constexpr QRgb kCutPreviewFill = 0x47E53935;

  // `session` must outlive the painter; reading its working features may unpack them. The
  // painter keeps the view's focus, scale and bearing and draws at the size paint() is given;
  // the view's own size is not used.
  EditOverlayPainter(EditSession& session, QList<QPointF> sketchPoints,
                     std::optional<QPointF> hover, std::optional<SnapResult> snap,
                     const MapViewport& view, QColor layerColor, bool measureLabels);

  void paint(QPainter& painter, QSizeF size);
  bool shouldRepaint(const EditOverlayPainter&) const { return true; }
  // Features the last paint drew (after culling).
  int paintedFeatures() const { return _painted; }

  // Mercator → screen for a canvas of `size`.
  QPointF toScreen(QPointF merc, QSizeF size) const;
  // The Mercator box the rotated view covers.
  MercatorRect visibleBox(QSizeF size) const;
  // Whether working feature `index` may show in `box`: its packed box when it still stands
  // for a packed feature, else the box of its points (none: not shown).
  bool _featureIntersectsViewport(int index, const MercatorRect& box);

  // The labels `_drawMeasure` draws for a feature: every segment of at least 0.5 m, then the
  // area of a polygon (at the mean of its first ring) or "Σ " and the length of a line (at its
  // end).
  QList<EditMeasureLabel> measureLabelsOf(const EditableFeature& feature, QSizeF size) const;

  // Haversine length in metres between two Mercator points.
  static double _segMeters(QPointF a, QPointF b);
  // "1.50km" from 1,000 m on, else "999.9m".
  static QString _fmtLen(double metres);
  // "15.00亩" from one mu on, else "400.0㎡".
  static QString _fmtArea(double squareMetres);
  // The feature's area on `basis` (editableFeatureAreaM2), holes subtracted; never below 0.
  static double _polyAreaM2(const EditableFeature& feature,
                            AreaBasis basis = AreaBasis::ellipsoidal());
  // The basis of the area labels: the one the status bar shows for the layer. Ellipsoidal
  // unless set.
  void setAreaBasis(AreaBasis basis) { _areaBasis = basis; }
  // Working features to mark as about to change (a cut being sketched), drawn over the rest.
  void setCutPreview(QList<int> indices) { _cutPreview = std::move(indices); }
  const QList<int>& cutPreview() const { return _cutPreview; }
  static double _ringAreaM2(const QList<QPointF>& ring);

  // The layer colour with the layer opacity, and a feature's fill and stroke colours.
  QColor baseColor() const;
  QColor _featureFillColor(const EditableFeature& feature) const;
  QColor _featureStrokeColor(const EditableFeature& feature) const;

private:
  void paintFeature(QPainter& p, int index, bool selected, const MercatorRect& box, QSizeF size);
  // Whether the map leaves out the source feature of working feature `index`: it changed, or
  // it is being dragged.
  bool drawnInPlaceOfSource(int index) const;
  void _drawMeasure(QPainter& p, const EditableFeature& feature, QSizeF size);
  void drawLabel(QPainter& p, const QString& text, QPointF anchor);
  void paintSketch(QPainter& p, QSizeF size);
  void paintCutPreview(QPainter& p, QSizeF size);
  void paintSnap(QPainter& p, QSizeF size);
  QColor withLayerOpacity(QColor c) const;

  EditSession& _session;
  QList<QPointF> _sketch;
  std::optional<QPointF> _hover;
  std::optional<SnapResult> _snap;
  MapViewport _view;
  QColor _layerColor;
  bool _measureLabels;
  AreaBasis _areaBasis;
  QList<int> _cutPreview;
  double _opacity = 1;
  int _painted = 0;
};

// The rubber band of a box selection between two screen corners.
class VertexBoxSelectPainter {
public:
  static constexpr QRgb kBlue = 0xFF2965FF;

  VertexBoxSelectPainter(QPointF start, QPointF current) : _start(start), _current(current) {}
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const VertexBoxSelectPainter& old) const {
    return old._start != _start || old._current != _current;
  }

private:
  QPointF _start;
  QPointF _current;
};

}  // namespace terrakit
