/*
 * Paints the print page across the whole parent widget from the state held by the map's print
 * part. rebuild() must run after that state changes: it fits the geometry, decides visibility and
 * schedules the repaint. Painting reads the page, transform and decorations afresh, so the widget
 * keeps no copy that could go stale.
 */
#include "features/workbench/print_layout_page_view.h"

#include "features/layout/print_layout_page_painter.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"

#include <QPainter>

namespace terrakit {

PrintLayoutPageView::PrintLayoutPageView(MapViewState& map, QWidget* parent)
    : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("print_layout_page_view"));
  // The items are drawn here; their input arrives with the page overlay, the page takes none.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void PrintLayoutPageView::rebuild() {
  const MapPrintPart& print = _map.print();
  const bool shown = print._printLayoutMode && print._printLayoutPage.has_value();
  if (parentWidget() && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
  setVisible(shown);
  if (shown) update();
}

void PrintLayoutPageView::paintEvent(QPaintEvent*) {
  MapPrintPart& print = _map.print();
  // The page can be cleared between a scheduled repaint and this call.
  if (!print._printLayoutPage) return;
  const PrintLayoutPage& page = *print._printLayoutPage;
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(kPrintLayoutDeskColor));
  p.setRenderHint(QPainter::Antialiasing);
  const PrintLayoutViewportTransform transform = print._printLayoutTransform(page);
  // A null image selects the live painter below, so a page capture draws the map layers instead of
  // an earlier preview.
  const QImage preview = _map._capturing ? QImage() : print._mapFramePreviewImage;
  PrintMapFramePainter frame;
  if (!preview.isNull()) {
    // The captured content, stretched to the frame whatever its aspect.
    frame = [preview](QPainter& painter, QSizeF size) {
      painter.drawImage(QRectF(QPointF(0, 0), size), preview);
    };
  } else {
    frame = print._printLayoutMapFramePainter(page);
  }
  const MapDecorationInputs decorations = print._printLayoutDecorationInputs();
  paintPrintLayoutSheet(p, page, transform, frame, true, &decorations);
}

}  // namespace terrakit
