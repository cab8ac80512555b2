#pragma once
// Paints the labels of the last placement pass over the map: each at its anchor's screen
// point plus its offset, moved with the view between passes. A plate style fills a rounded
// rectangle behind the text; a halo style draws the stroked outline under it.
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <memory>

#include "features/labels/label_selector.h"

class QPainter;

namespace terrakit {

class LabelPainter {
public:
  LabelPainter(std::shared_ptr<const QList<PlacedLabel>> labels, QPointF focus, double scale,
               QSizeF viewport, int version, double bearing);

  // Later labels are drawn over earlier ones.
  void paint(QPainter& painter, QSizeF size) const;
  // False only for the same version, view and the very same list of labels.
  bool shouldRepaint(const LabelPainter& old) const;

private:
  std::shared_ptr<const QList<PlacedLabel>> _labels;
  QPointF _focus;
  double _scale;
  QSizeF _viewport;
  int _version;
  double _bearing;
};

}  // namespace terrakit
