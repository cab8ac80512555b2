/*
 * Joins the print page view and its banner to the map's print part. User actions travel from the
 * two children through the callbacks bound in the constructor to print part commands; state
 * travels back through rebuild(), which hands the page view a complete set of inputs. The screen
 * itself stores no page, zoom or pan, so rebuild() has to run after each change to them.
 */
#include "features/workbench/print_layout_screen.h"

#include "features/layout/print_layout_banner.h"
#include "features/layout/print_layout_page_view.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"

namespace terrakit {

PrintLayoutScreen::PrintLayoutScreen(MapViewState& map, QWidget* parent)
    : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("print_layout_screen"));
  _page = new PrintLayoutPageView(this);
  _banner = new PrintLayoutBanner(this);
  MapViewState* m = &map;
  PrintLayoutItemActions items{
      .select =
          [m](const QString& id) {
            MapPrintPart& print = m->print();
            // Selecting the item that is already selected changes nothing, so it returns before
            // setState and causes no needless rebuild.
            if (!print._printLayoutPage || print._printLayoutPage->selectedItemId() == id) return;
            // `id` is captured by reference and belongs to the caller, so this relies on setState
            // running the function before it returns.
            m->setState([&print, &id] {
              print._replacePrintLayoutPage(print._printLayoutPage->selectItem(id));
            });
          },
      .move = [m](const QString& id, QPointF delta) { m->print()._moveDecoration(id, delta); },
      .resize = [m](const QString& id, DecorationResizeHandle handle,
                    QPointF delta) { m->print()._resizeDecoration(id, handle, delta); },
      .editLegend = [m] { m->print()._editPrintLegendDecoration(); },
      .remove = [m](const QString& id) { m->print()._deleteDecoration(id); },
      .hide = [m](const QString& id) { m->print()._hideDecoration(id); },
      .toggleLock = [m](const QString& id) { m->print()._toggleDecorationLock(id); },
      .bringToFront = [m](const QString& id) { m->print()._bringDecorationToFront(id); },
      .sendToBack = [m](const QString& id) { m->print()._sendDecorationToBack(id); }};
  _page->setActions(
      {.zoomAt = [m](QPointF anchor,
                     double factor) { m->print()._zoomPrintLayoutViewAt(anchor, factor); },
       .pan = [m](QPointF delta) { m->print()._panPrintLayoutView(delta); },
       .items = items});
  _banner->setActions({.zoomBy = [m](double factor) { m->print()._zoomPrintLayoutViewBy(factor); },
                       .resetView = [m] { m->print()._resetPrintLayoutView(); },
                       .refreshPreview = [m] { m->print()._refreshPrintLayoutMapPreview(); },
                       .pageSettings = [m] { m->print()._editPrintLayoutDecoration(); },
                       .exportPage = [m] { m->print()._exportPrintLayout(PrintExportFormat::png); },
                       .exit = [m] { m->print()._exitPrintLayoutMode(); }});
  hide();
}

void PrintLayoutScreen::rebuild() {
  MapPrintPart& print = _map.print();
  // The mode can be on without a page, and the page is dereferenced below, so both are required.
  const bool shown = print._printLayoutMode && print._printLayoutPage.has_value();
  if (parentWidget() && geometry() != parentWidget()->rect()) setGeometry(parentWidget()->rect());
  setVisible(shown);
  if (!shown) return;
  const PrintLayoutPage& page = *print._printLayoutPage;
  const bool capturing = _map.capturing();
  // A capture has to look the same wherever the user has zoomed or panned: it uses zoom 1.0 and
  // offset (0, 0) and turns interaction off. The print part's own zoom and pan stay untouched, so
  // the next rebuild after the capture restores the view.
  PrintLayoutPageViewInputs inputs{
      .page = page,
      .decorations = print._printLayoutDecorationInputs(),
      .mapFrame = print._printLayoutMapFramePainter(page),
      .mapFrameKey = print._mapFramePreviewGeneration,
      // During a capture the frame shows the live map, not the preview.
      .mapFramePreview = capturing ? QImage() : print._mapFramePreviewImage,
      .interactive = !capturing,
      .zoom = capturing ? 1.0 : print._printLayoutZoom,
      .offset = capturing ? QPointF(0, 0) : print._printLayoutPan};
  _page->setInputs(std::move(inputs));
  _banner->setVisible(!capturing);
  _banner->setZoom(print._printLayoutZoom);
  _banner->placeIn(size());
  // Keeps the banner above the page view, which fills the same area.
  _banner->raise();
}

// Covers size changes that arrive without a rebuild; the children are placed by hand, as there is
// no layout.
void PrintLayoutScreen::resizeEvent(QResizeEvent*) {
  _page->setGeometry(rect());
  _banner->placeIn(size());
}

}  // namespace terrakit
