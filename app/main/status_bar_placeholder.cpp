/*
 * Shows a ready mark and the layer and feature counts on a themed strip. The counts are pulled
 * from the stats notifier by refresh, once during construction and again on its change signal,
 * because the signal alone would leave the first text empty.
 */
#include "main/status_bar_placeholder.h"

#include "core/theme/app_ui_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace terrakit {

StatusBarPlaceholder::StatusBarPlaceholder(StatusBarArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("statusBar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(12);
  auto* ready = new QLabel(QStringLiteral("就绪"), this);
  ready->setProperty("appColor", QStringLiteral("success"));
  row->addWidget(ready);
  _counts = new QLabel(this);
  _counts->setProperty("appColor", QStringLiteral("textSecondary"));
  row->addWidget(_counts);
  row->addStretch(1);
  if (_args.stats) connect(_args.stats, &NotifierBase::changed, this, [this] { refresh(); });
  // sizeHint reads its height from the UI metrics, so the layout has to ask for it again as well
  // as repaint.
  onAppUiChanged(this, [this] {
    updateGeometry();
    update();
  });
  refresh();
}

QSize StatusBarPlaceholder::sizeHint() const { return {200, int(uiMetrics(this).statusBarHeight)}; }

void StatusBarPlaceholder::refresh() {
  // Without a notifier the counts come from a default MapStats.
  const MapStats s = _args.stats ? _args.stats->value() : MapStats{};
  _counts->setText(QStringLiteral("图层 %1 · 要素 %2").arg(s.layerCount).arg(s.totalFeatures));
}

void StatusBarPlaceholder::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.surface);
  p.fillRect(QRect(0, 0, width(), 1), theme.divider);
}

}  // namespace terrakit
