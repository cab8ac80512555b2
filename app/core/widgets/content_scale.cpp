/*
 * Passes a scale on to the widgets below through a dynamic property and a font style sheet. A new
 * scale, a UI change or a new parent leads to refresh(), which derives both again from the
 * surroundings.
 */
#include "core/widgets/content_scale.h"

#include "core/theme/app_ui_scope.h"

#include <QEvent>
#include <QVBoxLayout>

#include <cmath>

namespace terrakit {

ContentScale::ContentScale(double scale, QWidget* child, QWidget* parent)
    : QWidget(parent), _scale(scale) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The child never paints outside the scaler's box.
  setAttribute(Qt::WA_StyledBackground, false);
  onAppUiChanged(this, [this] { refresh(); });
  if (child) setChild(child);
  refresh();
}

double ContentScale::effectiveScale() const {
  // A scale of 1.0005 counts as 1, and so do NaN, infinity, zero and negative values.
  return std::abs(_scale - 1.0) < 0.001 || !std::isfinite(_scale) || _scale <= 0 ? 1.0 : _scale;
}

void ContentScale::setScale(double scale) {
  if (_scale == scale) return;
  const double before = effectiveScale();
  _scale = scale;
  // Runs before the signal, so listeners already find the new property value.
  refresh();
  // Widgets below that size themselves from the metrics re-read them.
  if (effectiveScale() != before) emit AppUiChanges::instance().changed();
}

void ContentScale::setChild(QWidget* child) {
  if (_child == child) return;
  if (_child) {
    layout()->removeWidget(_child);
    _child->deleteLater();
  }
  _child = child;
  if (child) {
    child->setParent(this);
    layout()->addWidget(child);
  }
}

void ContentScale::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ParentChange) refresh();
}

void ContentScale::refresh() {
  const double s = effectiveScale();
  if (s == 1.0) {
    setProperty("appContentScale", QVariant());
  } else {
    setProperty("appContentScale", s);
  }
  QString sheet;
  if (s != 1.0) {
    // The metrics around the scaler (outer scalers included) times this scale.
    sheet = appFontStyleSheet(uiMetrics(parentWidget()), appTextScaleOf(this) * s);
  }
  // Setting a style sheet restyles the whole subtree, so an unchanged one is not set again.
  if (sheet != _appliedSheet) {
    _appliedSheet = sheet;
    setStyleSheet(sheet);
  }
}

}  // namespace terrakit
