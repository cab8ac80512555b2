// The multi-selection rows of the layer toolbar and the batch display actions.
#include "features/panels/layer_toolbar_part.h"

#include <QFuture>

namespace terrakit {

// Filled in with the rows; until then the rows are empty.
QList<QWidget*> LayerToolbarPart::_vectorMultiActions(const QList<LRefPtr>&) { return {}; }
QList<QWidget*> LayerToolbarPart::_rasterMultiActions(const QList<LRefPtr>&) { return {}; }
QList<QWidget*> LayerToolbarPart::_tileMultiActions(const QList<LRefPtr>&) { return {}; }
QList<QWidget*> LayerToolbarPart::_mixedMultiActions(const QList<LRefPtr>&) { return {}; }
QWidget* LayerToolbarPart::_toolbarCountChip(int, const QString&) { return nullptr; }
double LayerToolbarPart::_selectionOpacity(const QList<LRefPtr>&) { return 1.0; }
void LayerToolbarPart::_applyOpacityToSelection(const QList<LRefPtr>&, double) {}
void LayerToolbarPart::_fitSelectionBounds(const QList<LRefPtr>&) {}
QFuture<void> LayerToolbarPart::_pickSelectionColor(const QList<LRefPtr>&) {
  return QtFuture::makeReadyFuture();
}
QFuture<void> LayerToolbarPart::_pickSelectionBorderColor(const QList<LRefPtr>&) {
  return QtFuture::makeReadyFuture();
}
QFuture<void> LayerToolbarPart::_confirmRemoveSelection(const QList<LRefPtr>&) {
  return QtFuture::makeReadyFuture();
}

}  // namespace terrakit
