#pragma once
// Paints the labels of the last placement pass over the map: each at its anchor's screen
// point plus its offset, moved with the view between passes. A plate style fills a rounded
// rectangle behind the text; a halo style draws the stroked outline under it.
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <memory>

#include "features/labels/label_selector.h"
#include "features/viewport/map_view_transform.h"

class QPainter;

namespace terrakit {

class LabelPainter {
public:
  LabelPainter(std::shared_ptr<const QList<PlacedLabel>> labels, const MapViewport& view,
               int version);

  // Later labels are drawn over earlier ones. Labels are placed for the view's own size (the
  // one the selector saw), not the paint size.
  void paint(QPainter& painter, QSizeF size) const;
  // False only for the same version, view and the very same list of labels.
  bool shouldRepaint(const LabelPainter& old) const;

private:
  std::shared_ptr<const QList<PlacedLabel>> _labels;
  MapViewport _view;
  int _version;
};

}  // namespace terrakit
