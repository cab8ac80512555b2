/*
 * Paints and fills a rounded bar that shows either a running raster job or a failed overview
 * build. The constructor builds the child widgets once and leaves the bar hidden; from then on
 * refresh() reads the raster part's state and decides on visibility, texts and which controls
 * show. The full title is kept apart from the label, so every resize can shorten it anew. A click
 * on the retry button clears the failure in the map's state and then starts the build again.
 */
#include "features/map/raster_build_bar.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace terrakit {

namespace {
// One step is a tenth of a percent, so the thin bar can move between whole percents.
constexpr int kBarSteps = 1000;
}  // namespace

RasterBuildBar::RasterBuildBar(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("rasterBuildBar"));
  // Qt fills no background before paintEvent, which leaves the corners outside the rounded outline
  // unpainted.
  setAttribute(Qt::WA_NoSystemBackground);

  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("rasterBuildTitle"));
  // Keeps characters such as < or & in a title from being read as rich text.
  _title->setTextFormat(Qt::PlainText);
  _title->setMinimumWidth(0);
  // With the width hint ignored, a long title takes the space that is left instead of widening the
  // bar; elideTitle() then cuts the text to that width.
  _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setAppTextStyle(_title, AppTextStyle::bodyMedium);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _elapsed = new QLabel(this);
  _elapsed->setObjectName(QStringLiteral("rasterBuildElapsed"));
  setAppTextStyle(_elapsed, AppTextStyle::bodySmall);
  setAppTextColor(_elapsed, AppColorRole::textMuted);
  _progress = new QLabel(this);
  _progress->setObjectName(QStringLiteral("rasterBuildProgress"));
  setAppTextStyle(_progress, AppTextStyle::labelMedium);
  setAppTextColor(_progress, AppColorRole::textSecondary);

  _retry = new QPushButton(QStringLiteral("重试"), this);
  _retry->setObjectName(QStringLiteral("rasterBuildRetry"));
  setAppButtonKind(_retry, AppButtonKind::text);
  connect(_retry, &QPushButton::clicked, this, [this] {
    MapRasterPart& raster = _map.raster();
    // Copied before the state change below empties the field; the lookup after it still needs the
    // id.
    const std::optional<QString> id = raster._rasterBuildFailedId;
    _map.setState([&] { raster._rasterBuildFailedId.reset(); });
    const LRefPtr ref = id ? _map.layers().byId(*id) : nullptr;
    // When the id no longer leads to a raster layer with an overlay, nothing is started and the
    // click only dismisses the failure.
    if (ref && ref->isRaster() && ref->overlay()) (void)raster._runRebuildOverviews(ref->overlay());
  });
  _bar = new QProgressBar(this);
  _bar->setObjectName(QStringLiteral("rasterBuildProgressBar"));
  _bar->setRange(0, kBarSteps);
  _bar->setTextVisible(false);
  _bar->setFixedHeight(4);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(new AppSpinner(14, 2, std::nullopt, this), 0, Qt::AlignVCenter);
  row->addWidget(_title, 1);
  row->addWidget(_elapsed);
  row->addWidget(_progress);
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(0, 0, 0, 0);
  foot->addStretch(1);
  foot->addWidget(_retry);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 10);
  column->setSpacing(6);
  column->addLayout(row);
  column->addLayout(foot);
  column->addWidget(_bar);
  // Stays hidden until a refresh() finds a job or a failure to show.
  hide();
}

void RasterBuildBar::refresh() {
  const MapRasterPart& raster = _map.raster();
  if (!raster._rasterBuildProgress && !raster._rasterBuildFailedId) {
    hide();
    return;
  }
  // The elapsed time is the one at this change: the bar is rebuilt on every progress report.
  const P2RasterBuildState state = raster._rasterBuildState();
  _titleText = state.failed ? QStringLiteral("「") + state.name + QStringLiteral("」") +
                                  state.label + QStringLiteral("失败")
                            : state.title() + QStringLiteral("…");
  elideTitle();
  _title->setToolTip(_titleText);
  _elapsed->setText(state.elapsedLabel());
  _progress->setText(state.failed ? QStringLiteral("可重试") : state.progressLabel());
  // The button and the progress bar are never shown together: failure shows the button, a running
  // job the bar.
  _retry->setVisible(state.failed);
  _bar->setVisible(!state.failed);
  // Scales the percentage to the bar's steps, so 50 becomes 500 of 1000.
  _bar->setValue(int(std::lround(state.progress / 100 * kBarSteps)));
  show();
  // Puts the bar back above sibling widgets that were added or raised since the last refresh.
  raise();
}

void RasterBuildBar::elideTitle() {
  // Starts from the full text, not from the label's own, so a title that was cut comes back when
  // the bar grows.
  _title->setText(
      _title->fontMetrics().elidedText(_titleText, Qt::ElideRight, std::max(0, _title->width())));
}

void RasterBuildBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideTitle();
}

void RasterBuildBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainterPath path;
  // The half-pixel inset centres the 1-pixel border on whole pixels and keeps it inside the
  // widget.
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(path, theme.surface);
  p.setPen(QPen(theme.border, 1));
  p.drawPath(path);
}

}  // namespace terrakit
