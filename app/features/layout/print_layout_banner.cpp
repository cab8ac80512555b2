/*
 * Builds and paints the card that carries the zoom controls and page actions of print layout. The
 * constructor lays out the row once and gives each button a wrapper that reads `_actions` at the
 * moment of the click, so setActions may come after construction or replace the set later, and a
 * press whose action is unset does nothing. The zoom buttons only report a factor or ask for a
 * reset; the percentage on the card changes when setZoom is called. Nothing here watches the
 * surrounding area, so placeIn has to be called again after it is resized.
 */
#include "features/layout/print_layout_banner.h"

#include "core/theme/app_ui_scope.h"
#include "core/widgets/layer_panel_controls.h"
#include "features/layout/map_decoration_overlay.h"
#include "features/layout/print_layout_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace terrakit {

// Rounding to an integer first keeps decimals out of the label: one step out from 1 is 0.8333,
// which gives 83.33 and shows as "83%"; two steps in give 1.44 and "144%".
QString printLayoutZoomLabel(double zoom) {
  return QString::number(std::llround(zoom * 100)) + u'%';
}

namespace {

// The button is also the connection's context object, so the stored action is released together
// with the button.
QPushButton* textButton(const QString& text, const QString& name, std::function<void()> action,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

}  // namespace

// Leaves the object name empty; callers that need to find the button set it on the returned
// pointer.
QToolButton* PrintLayoutBanner::_printLayoutZoomButton(const AppIconDescription& icon,
                                                       std::function<void()> action,
                                                       const QString& tooltip, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFixedSize(30, 30);
  button->setIconSize(QSize(16, 16));
  button->setIcon(appQIcon(icon, 16, QColor(0x33, 0x41, 0x55)));
  button->setToolTip(tooltip);
  button->setCursor(Qt::PointingHandCursor);
  QObject::connect(button, &QToolButton::clicked, button, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

PrintLayoutBanner::PrintLayoutBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("print_layout_banner"));
  // Keeps Qt from filling the widget's rectangle, so what lies behind shows through outside the
  // rounded corners that paintEvent draws.
  setAttribute(Qt::WA_TranslucentBackground);
  const AppUiMetrics metrics = uiMetrics(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 8, 6);
  row->setSpacing(6);
  row->addWidget(
      new AppIcon(LayerPanelIcons::picture(), 18, QColor::fromRgba(kPrintLayoutAccentColor)));
  auto* title = new QLabel(QStringLiteral("制图布局"), this);
  title->setObjectName(QStringLiteral("print_layout_banner_title"));
  QFont font = title->font();
  font.setPixelSize(int(metrics.bodyFontSize));
  font.setBold(true);
  title->setFont(font);
  row->addWidget(title);
  // This call also creates `_zoomLabel`, which setZoom uses without a null check.
  row->addWidget(_buildPrintLayoutZoomControls());
  QToolButton* refresh = _printLayoutZoomButton(
      AppIcons::refresh(),
      [this] {
        if (_actions.refreshPreview) _actions.refreshPreview();
      },
      QStringLiteral("刷新预览"), this);
  refresh->setObjectName(QStringLiteral("print_layout_refresh"));
  row->addWidget(refresh);
  row->addWidget(textButton(
      QStringLiteral("页面设置"), QStringLiteral("print_layout_page_settings"),
      [this] {
        if (_actions.pageSettings) _actions.pageSettings();
      },
      this));
  row->addWidget(textButton(
      QStringLiteral("导出"), QStringLiteral("print_layout_export"),
      [this] {
        if (_actions.exportPage) _actions.exportPage();
      },
      this));
  QToolButton* close = _printLayoutZoomButton(
      PrintLayoutIcons::cross(),
      [this] {
        if (_actions.exit) _actions.exit();
      },
      QStringLiteral("退出布局"), this);
  close->setObjectName(QStringLiteral("print_layout_exit"));
  row->addWidget(close);
  adjustSize();
}

QWidget* PrintLayoutBanner::_buildPrintLayoutZoomControls() {
  auto* pill = new QWidget(this);
  pill->setObjectName(QStringLiteral("print_layout_zoom_controls"));
  // The selector matches the object name set above, so the buttons and the label inside do not
  // take on the background. With 30 px buttons and no vertical margins, a radius of 15 px gives
  // half-round ends.
  pill->setStyleSheet(
      QStringLiteral("#print_layout_zoom_controls { background: #EAF3FF; border-radius: 15px; }"));
  pill->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(0);
  QToolButton* out = _printLayoutZoomButton(
      PrintLayoutIcons::zoomOut(),
      [this] {
        // The reciprocal of the zoom-in factor, so one press of each button multiplies to 1 and
        // returns to the same zoom.
        if (_actions.zoomBy) _actions.zoomBy(1.0 / kPrintLayoutZoomButtonStep);
      },
      QStringLiteral("缩小"), pill);
  out->setObjectName(QStringLiteral("print_layout_zoom_out"));
  row->addWidget(out);
  _zoomLabel = new QLabel(printLayoutZoomLabel(1), pill);
  _zoomLabel->setObjectName(QStringLiteral("print_layout_zoom_label"));
  _zoomLabel->setAlignment(Qt::AlignCenter);
  // A fixed width keeps the buttons beside the label from shifting when the text goes from "83%"
  // to "120%".
  _zoomLabel->setFixedWidth(46);
  QFont font = _zoomLabel->font();
  font.setPixelSize(int(uiMetrics(this).labelFontSize));
  font.setBold(true);
  _zoomLabel->setFont(font);
  row->addWidget(_zoomLabel);
  QToolButton* in = _printLayoutZoomButton(
      PrintLayoutIcons::zoomIn(),
      [this] {
        if (_actions.zoomBy) _actions.zoomBy(kPrintLayoutZoomButtonStep);
      },
      QStringLiteral("放大"), pill);
  in->setObjectName(QStringLiteral("print_layout_zoom_in"));
  row->addWidget(in);
  QToolButton* fit = _printLayoutZoomButton(
      PrintLayoutIcons::fitPage(),
      [this] {
        if (_actions.resetView) _actions.resetView();
      },
      QStringLiteral("适合窗口"), pill);
  fit->setObjectName(QStringLiteral("print_layout_zoom_fit"));
  row->addWidget(fit);
  return pill;
}

// Changes the text only and calls no action, so it can be called from a zoomBy handler without a
// loop.
void PrintLayoutBanner::setZoom(double zoom) { _zoomLabel->setText(printLayoutZoomLabel(zoom)); }

// The size is settled first because the x position depends on the card's own width: in an area
// 1000 px wide, a card of 500 px lands at x = 1000 - 18 - 500 = 482.
void PrintLayoutBanner::placeIn(QSize area) {
  adjustSize();
  move(area.width() - 18 - width(), 14);
}

void PrintLayoutBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The inset leaves room for the outline and the shadow. In a widget 50 px high the card spans y
  // 1 to 48, and the shadow, 1.5 px lower, ends at 49.5, still inside the widget. The shadow is
  // painted first so that the card covers all but its lower rim.
  const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 20));
  p.drawRoundedRect(card.translated(0, 1.5), 12, 12);
  p.setBrush(QColor(255, 255, 255, int(0.94 * 255)));
  p.setPen(QPen(QColor(0xDD, 0xE6, 0xF3), 1));
  p.drawRoundedRect(card, 12, 12);
}

}  // namespace terrakit
