#pragma once
// The CPU painters of the map screen: the vector layers (when the GPU output cannot be used and
// for print frames), the feature selection, the assistant's highlight and the centre crosshair.
// Each painter is an immutable description of one frame; the screen makes a new one on every
// build and asks shouldRepaint() whether the previous picture can be kept.
#include <QColor>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QSet>
#include <QSizeF>

#include "core/async/task_feedback.h"

#include <atomic>
#include <memory>
#include <optional>

#include "core/json.h"
#include "features/layers/layer_data.h"
#include "features/viewport/map_view_transform.h"

class QPainter;
class QPainterPath;

namespace terrakit {

class MapLayer;

// Strokes `path` with `pen`, cutting every contour into dashes when `dashes` has entries that
// are finite and above 0: one entry d means [d, d], more are used in order; every contour
// starts the pattern anew with the pen down. No usable entry strokes the path solid.
void drawPathWithDash(QPainter& painter, const QPainterPath& path, const QPen& pen,
                      const std::optional<QList<double>>& dashes);

// The display values of one vector layer, copied when a painter is made so that a painter
// can draw on a worker while the UI thread goes on changing the layer. The geometry arrays
// are shared (QList copies share their buffers) and never written.
struct MapPaintLayer {
  const MapLayer* identity = nullptr;  // compared, never dereferenced
  std::shared_ptr<const LayerData> data;
  bool visible = true;
  bool preserve = false;     // administrative boundary: own alpha, exact shapes
  bool outlineOnly = false;  // polygon outlines only
  QColor color;
  std::optional<QColor> borderColor;
  double lineWidth = 1.0;
  std::optional<QList<double>> lineDash;
  double opacity = 1.0;
  std::optional<QList<bool>> filterMask;
  std::optional<QList<int>> featureColors;
  // Features left out: while an edit session is open on the layer, the ones it deleted,
  // reshaped or is dragging, which its overlay draws as they are now.
  QSet<int> hidden;

  static MapPaintLayer of(const MapLayer& layer);
  bool operator==(const MapPaintLayer& o) const;
};

// Draws a list of vector layers for one view. The painters below keep the view's focus, scale
// and bearing; they draw at the size paint() is given, so the view's own size is not used.
class MapPainter {
public:
  // `layers` are painted in list order (the first one lowest).
  MapPainter(const QList<std::shared_ptr<MapLayer>>& layers, const MapViewport& view, bool fill,
             int styleRevision);
  MapPainter(QList<MapPaintLayer> layers, const MapViewport& view, bool fill, int styleRevision);

  // Paints into any device (widgets, images, PDF pages) of logical size `size`.
  void paint(QPainter& painter, QSizeF size) const;

  // Paints into a new transparent ARGB image of `size` logical pixels at `dpr`, splitting the
  // image into bands drawn in parallel when the layers are large. The picture is the same as
  // paint()'s. When `cancel` is cancelled the work stops early and a null image is returned.
  QImage renderImage(QSize size, qreal dpr = 1.0, const TaskFeedback* cancel = nullptr) const;

  // False only when the view (focus, scale, bearing), the fill switch, the style revision and every
  // layer's display values and geometry are those of `old`.
  bool shouldRepaint(const MapPainter& old) const;

  // Rough amount of vertex work of one frame, to decide whether to draw off the UI thread.
  qint64 workEstimate(QSizeF size) const;

  const QList<MapPaintLayer>& layers() const { return _layers; }
  const MapViewport& viewport() const { return _view; }
  bool fill() const { return _fill; }
  int styleRevision() const { return _styleRevision; }

private:
  QList<MapPaintLayer> _layers;
  MapViewport _view;
  bool _fill;
  int _styleRevision;
};

// The selected features of one layer: filled 0x33FFEB3B, outlined 2.5 px in 0xFFFFC107;
// nothing while the layer is hidden.
class SelectionPainter {
public:
  SelectionPainter(std::shared_ptr<const MapLayer> layer, QList<int> indices,
                   const MapViewport& view);
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const SelectionPainter& old) const;

private:
  std::shared_ptr<const MapLayer> _layer;
  bool _visible;  // the layer's visibility when the painter was made
  QList<int> _indices;
  MapViewport _view;
};

// The features the assistant points at: dots for point layers, else outlined (and filled
// unless lines) in orange-red; nothing while the layer is hidden.
class HighlightPainter {
public:
  HighlightPainter(std::shared_ptr<const MapLayer> layer, QList<int> indices,
                   const MapViewport& view);
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const HighlightPainter& old) const;

private:
  std::shared_ptr<const MapLayer> _layer;
  bool _visible;  // the layer's visibility when the painter was made
  QList<int> _indices;
  MapViewport _view;
};

// The small cross at the viewport centre, with a white halo.
class CenterCrosshairPainter {
public:
  explicit CenterCrosshairPainter(QColor color) : _color(color) {}
  void paint(QPainter& painter, QSizeF size) const;
  bool shouldRepaint(const CenterCrosshairPainter& old) const { return old._color != _color; }
  QColor color() const { return _color; }

private:
  QColor _color;
};

}  // namespace terrakit
