/*
 * Draws the loading card with its dimmed backdrop and the error banner over the map, and keeps
 * both in step with the map's state. Each state change runs the refreshes, which read the load
 * queue or the error text and show or hide their widget, and then places the strips again. Between
 * state changes the overlay's timer moves the elapsed seconds on, and the placer reacts when the
 * map widget is resized or shown.
 */
#include "screen/open/loading_overlay.h"

#include "features/open/native_dependency_issue.h"

#include "core/theme/app_theme.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_icon.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/raster_build_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

constexpr QRgb kBackdrop = 0x33000000;  // black at 20 %
constexpr int kBannerMargin = 12;

// Keeps the overlay over the whole map, and the raster job bar and the banner along its bottom
// edge.
class OverlayPlacer : public QObject {
public:
  OverlayPlacer(QWidget* mapWidget, MapLoadingOverlay* overlay, QWidget* jobBar,
                MapErrorBanner* banner)
      : QObject(mapWidget), _map(mapWidget), _overlay(overlay), _jobBar(jobBar), _banner(banner) {
    // Filtering the map widget's events lets the strips follow its size without the map widget
    // knowing of them. The first placement is made here, as no resize need follow soon.
    mapWidget->installEventFilter(this);
    place();
  }

  void place() {
    const QRect r = _map->rect();
    _overlay->setGeometry(r);
    // Clamped so that a map narrower than both margins gives width 0, not a negative one.
    const int w = std::max(0, r.width() - 2 * kBannerMargin);
    for (QWidget* strip : {_jobBar, static_cast<QWidget*>(_banner)}) {
      // Wrapped text needs the height for the actual width; heightForWidth gives -1 for a widget
      // without such a dependency, and the size hint serves then. In a map of 800 by 600, a strip
      // 40 high gets width 776 and its top edge at 600 - 40 - 12 = 548.
      const int h =
          strip->heightForWidth(w) > 0 ? strip->heightForWidth(w) : strip->sizeHint().height();
      strip->setGeometry(kBannerMargin, r.height() - h - kBannerMargin, w, h);
    }
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == _map && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
      place();
    }
    // False lets the map widget handle its own event as well.
    return false;
  }

private:
  QWidget* _map;
  MapLoadingOverlay* _overlay;
  QWidget* _jobBar;
  MapErrorBanner* _banner;
};

}  // namespace

// ---- Loading overlay ---------------------------------------------------------------------

MapLoadingOverlay::MapLoadingOverlay(MapViewState& map, QWidget* parent)
    : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("mapLoadingOverlay"));
  setAttribute(Qt::WA_NoSystemBackground);

  _card = new QWidget(this);
  _card->setObjectName(QStringLiteral("mapLoadingCard"));
  _card->setAttribute(Qt::WA_StyledBackground);
  setAppRole(_card, QStringLiteral("card"));
  _title = new QLabel(_card);
  _title->setTextFormat(Qt::PlainText);
  _title->setAlignment(Qt::AlignCenter);
  setAppTextStyle(_title, AppTextStyle::titleSmall);
  setAppTextColor(_title, AppColorRole::textPrimary);
  _elapsed = new QLabel(_card);
  _elapsed->setAlignment(Qt::AlignCenter);
  setAppTextStyle(_elapsed, AppTextStyle::bodySmall);
  setAppTextColor(_elapsed, AppColorRole::textMuted);
  _cancel = new QPushButton(QStringLiteral("取消加载"), _card);
  setAppButtonKind(_cancel, AppButtonKind::text);
  _cancel->setIcon(appQIcon(AppIcons::close(), 16, AppWorkbenchTheme::of(this).primary));
  connect(_cancel, &QPushButton::clicked, this, [this] {
    // The ticket is read at the click, so the button cancels the load shown at that moment;
    // between loads there is none and the click does nothing.
    if (_shownTicket) _map._cancelLoad(*_shownTicket);
  });

  auto* v = new QVBoxLayout(_card);
  v->setContentsMargins(24, 20, 24, 16);
  v->setSpacing(10);
  v->addWidget(new AppSpinner(28, 2.6, std::nullopt, _card), 0, Qt::AlignHCenter);
  v->addWidget(_title);
  v->addWidget(_elapsed);
  v->addWidget(_cancel, 0, Qt::AlignHCenter);

  auto* outer = new QVBoxLayout(this);
  outer->addStretch(1);
  outer->addWidget(_card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  hide();
}

void MapLoadingOverlay::refresh() {
  const LoadQueue& loads = _map.loads();
  if (!loads.loading()) {
    // Stopped and cleared together, so that neither a late tick nor a click can refer to the
    // finished load.
    _tick.stop();
    _shownTicket.reset();
    hide();
    return;
  }
  _shownTicket = loads.shown()->id;
  const FileLoadingState state = _map._fileLoadingState();
  _title->setText(loads.shownCancelRequested() ? QStringLiteral("正在取消加载…") : state.title());
  if (const std::optional<qint64> startedAt = loads.shownStartedAt()) {
    // A clock that was set back would give a negative time; it counts as 0.
    const qint64 elapsedMs = std::max<qint64>(0, _map.clock()->nowMs() - *startedAt);
    _elapsed->setText(QStringLiteral("已用时 ") + QString::number(elapsedMs / 1000) +
                      QStringLiteral("s"));
    _elapsed->show();
    // The next whole second of the load reads the state again.
    _tick.setClock(_map.clock());
    // At 2350 ms the label reads 2s and the timer is set for 650 ms, when the third second is
    // full. Counting from the start time at each tick keeps timer delays from adding up.
    _tick.start(1000 - elapsedMs % 1000, [this] { refresh(); });
  } else {
    // Without a start time there is nothing to count, so a timer left from an earlier load is
    // stopped too.
    _tick.stop();
    _elapsed->hide();
  }
  _cancel->setVisible(state.cancelable);
  show();
  raise();
}

void MapLoadingOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The system background is switched off, so this translucent fill leaves the map visible
  // underneath.
  p.fillRect(rect(), QColor::fromRgba(kBackdrop));
}

// ---- Error banner ------------------------------------------------------------------------

namespace {
constexpr QRgb kNativeIssueBackground = 0xFF101828;
}  // namespace

MapErrorBanner::MapErrorBanner(MapViewState& map, QWidget* parent) : QWidget(parent), _map(map) {
  setObjectName(QStringLiteral("mapErrorBanner"));
  setAttribute(Qt::WA_NoSystemBackground);
  _title = new QLabel(QStringLiteral("原生依赖缺失"), this);
  _title->setTextFormat(Qt::PlainText);
  setAppTextStyle(_title, AppTextStyle::bodyMedium);
  setAppTextColor(_title, AppColorRole::white);
  QFont bold = _title->font();
  bold.setBold(true);
  _title->setFont(bold);
  _title->hide();
  _text = new QLabel(this);
  _text->setTextFormat(Qt::PlainText);
  _text->setWordWrap(true);
  _text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppTextStyle(_text, AppTextStyle::bodyMedium);
  setAppTextColor(_text, AppColorRole::white);
  _close = new QPushButton(this);
  setAppButtonKind(_close, AppButtonKind::icon);
  _close->setIcon(appQIcon(AppIcons::close(), 18, Qt::white));
  _close->setToolTip(QStringLiteral("关闭"));
  // Closing only clears the map's error text; refresh() hides the banner once the state change is
  // announced.
  connect(_close, &QPushButton::clicked, this,
          [this] { _map.setState([this] { _map.setErrorText(std::nullopt); }); });

  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(14, 8, 8, 8);
  h->setSpacing(8);
  h->addWidget(
      new AppIcon(AppIcons::alertCircle(), 20, QColor(Qt::white), kAppIconStrokeWidth, this), 0,
      Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(2);
  texts->addWidget(_title);
  texts->addWidget(_text);
  h->addLayout(texts, 1);
  h->addWidget(_close, 0, Qt::AlignTop);
  hide();
}

void MapErrorBanner::refresh() {
  if (!_map.errorText()) {
    hide();
    return;
  }
  // Missing native files get their own wording on a dark banner; anything else shows as is.
  const auto issue = NativeDependencyIssue::fromMessage(*_map.errorText());
  // paintEvent picks its background by this flag, which is why a repaint is requested below.
  _nativeIssue = issue.has_value();
  _title->setVisible(_nativeIssue);
  _text->setText(issue ? issue->message() : *_map.errorText());
  update();
  show();
  raise();
}

void MapErrorBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 8, 8);
  p.fillPath(path, _nativeIssue ? QColor::fromRgba(kNativeIssueBackground)
                                : AppWorkbenchTheme::of(this).danger);
}

void attachMapLoadingOverlays(MapViewState& map, QWidget* mapWidget) {
  auto* overlay = new MapLoadingOverlay(map, mapWidget);
  // Stacked in this order: the loading overlay, the raster job bar, the error banner on top.
  RasterBuildBar* jobBar = map.raster()._buildRasterBuildBar(mapWidget);
  auto* banner = new MapErrorBanner(map, mapWidget);
  auto* placer = new OverlayPlacer(mapWidget, overlay, jobBar, banner);
  QObject::connect(&map, &MapViewState::changed, overlay, [overlay, jobBar, banner, placer] {
    // refresh() raises a visible overlay above its siblings, so the banner has to be refreshed
    // after it to come out on top again.
    overlay->refresh();
    jobBar->refresh();
    banner->refresh();
    placer->place();  // the banner's height follows its text
  });
}

}  // namespace terrakit
