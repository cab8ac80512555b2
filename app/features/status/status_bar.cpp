/*
 * Shows the map's state as one row of chips and texts that scrolls sideways when it is too narrow.
 * The constructor builds the row, connects each notifier of the arguments to its own refresh
 * method, then runs every refresh once, because a notifier reports only later changes. Clicks
 * travel the other way, through the callbacks or by writing the marker notifier. Any notifier or
 * callback may be absent; each is tested before use.
 */
#include "features/status/status_bar.h"

#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "features/map/map_stats.h"
#include "features/status/status_chips.h"
#include "features/status/status_icons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace terrakit {

StatusBar::StatusBar(StatusBarArgs args, QWidget* parent, MapPreferences* prefs)
    : QWidget(parent), _args(std::move(args)), _prefs(prefs ? *prefs : MapPreferences::instance()) {
  setObjectName(QStringLiteral("statusBar"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 1, 0, 0);  // the divider line along the top edge
  outer->setSpacing(0);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the content grow to the viewport's width, so the stretch at the end of the row has space
  // to fill; when the row needs more, the horizontal bar appears.
  _scroll->setWidgetResizable(true);
  // The viewport and the content stay unfilled so that the surface drawn in paintEvent() shows
  // behind the chips.
  _scroll->viewport()->setAutoFillBackground(false);
  _scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  outer->addWidget(_scroll);

  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  _row = new QHBoxLayout(content);
  _row->setSpacing(10);

  _ready = new StatChip(StatusIcons::check(), QStringLiteral("就绪"), StatusColor::success);
  _crs = new StatusText;
  // The coordinate system's name is the longest text of the bar and gives way first.
  _crs->setYields(true);
  _counts = new StatusText;
  _vectorArea = new AreaChip(_prefs);
  _areaMode = new AreaModeChip(_prefs);
  _rasterArea = new AreaChip(_prefs);
  _cursor = new StatusText(true);
  _scaleText = new StatusText;
  _render = new StatChip(StatusIcons::chip(), QString(), StatusColor::primary);
  _fitAll = new ToggleChip(StatusIcons::fit(), QStringLiteral("缩放全部"));
  _marker = new ToggleChip(StatusIcons::pin(), QStringLiteral("标记"));
  _background = new ColorChip(QStringLiteral("底色"));

  // The mouse hint and the frame rate share this one container, so refreshStats() shows or hides
  // both together.
  _hint = new QWidget;
  auto* hintRow = new QHBoxLayout(_hint);
  hintRow->setContentsMargins(0, 0, 0, 0);
  hintRow->setSpacing(4);
  _hintIcon = new AppIcon(StatusIcons::hint(), 14);
  _hintText = new StatusText;
  _hintText->setText(QStringLiteral("拖拽平移 · 滚轮缩放 · 右键菜单"));
  auto* fpsBox = new QWidget;
  // 54 wide, or as wide as the bar's font needs: a box held at 54 cuts "FPS" at the bar's
  // right end in a wider font.
  fpsBox->setMinimumWidth(54);
  auto* fpsRow = new QHBoxLayout(fpsBox);
  fpsRow->setContentsMargins(0, 0, 0, 0);
  fpsRow->setSpacing(2);
  _fpsIcon = new AppIcon(StatusIcons::lightning(), 14);
  _fps = new StatusText;
  fpsRow->addWidget(_fpsIcon);
  fpsRow->addWidget(_fps, 1);
  hintRow->addWidget(_hintIcon);
  hintRow->addWidget(_hintText);
  hintRow->addSpacing(6);
  hintRow->addWidget(fpsBox);

  _row->addWidget(_ready);
  _row->addWidget(new StatusSep);
  _row->addWidget(_crs);
  _row->addWidget(new StatusSep);
  _row->addWidget(_counts);
  _row->addWidget(_vectorArea);
  _row->addWidget(_areaMode);
  _row->addWidget(_rasterArea);
  _row->addWidget(new StatusSep);
  _row->addWidget(_cursor);
  _row->addWidget(new StatusSep);
  _row->addWidget(_scaleText);
  _row->addWidget(new StatusSep);
  _row->addWidget(_render);
  _row->addWidget(_fitAll);
  _row->addWidget(_marker);
  _row->addWidget(_background);
  _row->addWidget(_hint);
  _row->addStretch(1);
  // The scroll area takes ownership of the content here, and with it the widgets laid out in the
  // row.
  _scroll->setWidget(content);

  connect(_fitAll, &QAbstractButton::clicked, this, [this] {
    if (_args.onFitAll) _args.onFitAll();
  });
  connect(_marker, &QAbstractButton::clicked, this, [this] {
    // Writes only the opposite of the shown state; the chip itself is set by refreshMarker() when
    // the notifier reports the change, so changes made elsewhere follow the same path.
    if (_args.markerMode) _args.markerMode->setValue(!_marker->active());
  });
  connect(_background, &QAbstractButton::clicked, this, [this] {
    if (_args.onPickBackground) _args.onPickBackground();
  });
  if (_args.stats) connect(_args.stats, &NotifierBase::changed, this, &StatusBar::refreshStats);
  if (_args.gpuOn) connect(_args.gpuOn, &NotifierBase::changed, this, &StatusBar::refreshRender);
  if (_args.markerMode) {
    connect(_args.markerMode, &NotifierBase::changed, this, &StatusBar::refreshMarker);
  }
  if (_args.mapBgColor) {
    connect(_args.mapBgColor, &NotifierBase::changed, this, &StatusBar::refreshBackground);
  }
  onAppUiChanged(this, [this] { relayout(); });
  // The first pass sets margins and height, then the refreshes fill in texts and colours before
  // any notifier has fired.
  relayout();
  refreshStats();
  refreshRender();
  refreshMarker();
  refreshBackground();
}

QSize StatusBar::sizeHint() const { return {200, int(uiMetrics(this).statusBarHeight)}; }

QString StatusBar::_fmtScale(double x) {
  const long long n = std::llround(x);  // halves away from zero
  // The sign is split off before grouping; left among the digits, -123456 would come out as
  // "-,123,456".
  const QString digits = QString::number(n < 0 ? -n : n);
  QString out;
  for (int i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one
    // with 6 left and one with 3 left, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char(',');
    out += digits[i];
  }
  return n < 0 ? QLatin1Char('-') + out : out;
}

// Unit 1 is hectares, 2 is square metres, and any other value falls through to mu. For 5000 m² the
// results are 0.50 公顷, 5000.0 ㎡ and 7.50 亩.
QString StatusBar::_fmtAreaUnit(int unit, double m2) {
  if (unit == 1) return QString::number(m2 / 10000.0, 'f', 2) + QStringLiteral(" 公顷");
  if (unit == 2) return QString::number(m2, 'f', 1) + QStringLiteral(" ㎡");
  return QString::number(m2 / 666.6666666667, 'f', 2) + QStringLiteral(" 亩");
}

void StatusBar::relayout() {
  const AppUiMetrics m = uiMetrics(this);
  const int inset = m.density == AppUiDensity::compact ? 12 : 20;
  _row->setContentsMargins(inset, 0, inset, 0);
  // The height is fixed from the metrics, so it has to be set again on each change of the
  // interface settings.
  setFixedHeight(qRound(m.statusBarHeight));
  updateGeometry();
  update();
}

void StatusBar::refreshStats() {
  // Without a stats notifier a default MapStats is shown, so the texts below need their fallbacks
  // for missing values.
  const MapStats s = _args.stats ? _args.stats->value() : MapStats{};
  _crs->setText(QStringLiteral("坐标系：") + (s.crsLabel && !s.crsLabel->isEmpty()
                                                  ? *s.crsLabel
                                                  : QStringLiteral("WGS84 / CGCS2000")));
  _counts->setText(QStringLiteral("图层 %1 · 要素 %2").arg(s.layerCount).arg(s.totalFeatures));

  // An area that is missing or zero hides its chips, and the chips keep their old values while
  // hidden.
  const bool showVector = s.vectorAreaM2 && *s.vectorAreaM2 > 0;
  if (showVector) {
    // With nothing selected the label is plain "面积"; with three features selected it reads "已选 3 个
    // · 面积".
    const QString label = s.selectedFeatureCount < 1
                              ? QStringLiteral("面积")
                              : QStringLiteral("已选 %1 个 · 面积").arg(s.selectedFeatureCount);
    _vectorArea->setValues(label, *s.vectorAreaM2, s.planarAreaM2, s.planarApproximate,
                           StatusColor::success);
    _areaMode->setValues(s.planarAreaM2.has_value(), s.planarApproximate);
  }
  _vectorArea->setVisible(showVector);
  _areaMode->setVisible(showVector);

  const bool showRaster = s.rasterAreaM2 && *s.rasterAreaM2 > 0;
  if (showRaster) {
    // Rasters carry no planar area here, so the chip gets none and is not marked approximate.
    _rasterArea->setValues(QStringLiteral("影像"), *s.rasterAreaM2, std::nullopt, false,
                           StatusColor::warning);
  }
  _rasterArea->setVisible(showRaster);

  // Tests whether both values are present, not whether they are non-zero, so a cursor at 0°, 0° is
  // still shown.
  if (s.cursorLng && s.cursorLat) {
    _cursor->setText(
        QStringLiteral("坐标 %1°, %2°")
            .arg(QString::number(*s.cursorLng, 'f', 6), QString::number(*s.cursorLat, 'f', 6)));
  } else {
    _cursor->setText(QStringLiteral("坐标 -- , --"));
  }
  _scaleText->setText(s.scaleDenominator
                          ? QStringLiteral("比例尺 1:") + _fmtScale(*s.scaleDenominator)
                          : QStringLiteral("比例尺 --"));
  // The hint gives its room to the area chips, and the frame rate disappears with it as long as
  // either area is visible.
  _hint->setVisible(!showVector && !showRaster);
  // Runs even while the hint is hidden, so the number and colour are current when it returns.
  refreshFps(s.fps);
}

void StatusBar::refreshFps(double fps) {
  // The colour follows the unrounded rate: 49.6 is shown as "50 FPS" yet keeps the warning colour,
  // and anything below 25 gets the danger colour.
  const StatusColor role = fps >= 50   ? StatusColor::success
                           : fps >= 25 ? StatusColor::warning
                                       : StatusColor::danger;
  _fps->setText(QString::number(fps, 'f', 0) + QStringLiteral(" FPS"));
  _fps->setProperty("statusColor", int(role));
  QPalette pal = _fps->palette();
  pal.setColor(QPalette::WindowText, statusColor(this, role));
  _fps->setPalette(pal);
  _fpsIcon->setColor(statusColor(this, role));
  // The hint's own colours do not depend on the rate; they are looked up again here so that each
  // stats refresh applies the present theme.
  _hintIcon->setColor(statusColor(this, StatusColor::textMuted));
  QPalette hintPal = _hintText->palette();
  hintPal.setColor(QPalette::WindowText, statusColor(this, StatusColor::textMuted));
  _hintText->setPalette(hintPal);
}

void StatusBar::refreshRender() {
  // A missing notifier counts as off and shows the CPU text in the warning colour.
  const bool gpu = _args.gpuOn && _args.gpuOn->value();
  _render->set(StatusIcons::chip(), gpu ? QStringLiteral("GPU 渲染") : QStringLiteral("CPU 回退"),
               gpu ? StatusColor::primary : StatusColor::warning);
}

void StatusBar::refreshMarker() {
  _marker->setActive(_args.markerMode && _args.markerMode->value());
}

void StatusBar::refreshBackground() {
  // Without a notifier the chip keeps the colour it was created with.
  if (_args.mapBgColor) _background->setColor(_args.mapBgColor->value());
}

void StatusBar::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.surface);
  // Drawn after the surface, on the top pixel row that the layout's 1 px margin keeps free of the
  // scroll area.
  p.fillRect(QRect(0, 0, width(), 1), theme.divider);
}

}  // namespace terrakit
