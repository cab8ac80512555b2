/*
 * Draws and lays out the card of an empty map and reports clicks on its three buttons as signals.
 * The constructor builds the widgets once; restyle gives them fonts, colours and icons and runs
 * again when the UI settings or the parent change. The widget is larger than the visible card by a
 * margin that holds the shadow, so the layout, placeIn and paintEvent must agree on kShadowMargin.
 * The owner calls placeIn with the map area's size, which also decides whether the card shows.
 */
#include "features/map/map_empty_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/theme/app_ui_metrics.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_icon_registry.h"

namespace terrakit {

namespace {

constexpr int kPadding = 22;
constexpr int kRadius = 10;
// Room around the card for its shadow (8 px down, 18 px blur).
constexpr int kShadowMargin = 18;

// Takes the attributes by value and adds the shared stroke settings. With currentColor the
// description fixes no colour, so the folder icon can be drawn in the primary colour on the card
// and in white on its button.
AppSvgElement svg(const char* tag, QList<QPair<QString, QString>> attrs) {
  attrs.append({QStringLiteral("stroke"), QStringLiteral("currentColor")});
  attrs.append({QStringLiteral("strokeLinecap"), QStringLiteral("round")});
  attrs.append({QStringLiteral("strokeLinejoin"), QStringLiteral("round")});
  return {QString::fromLatin1(tag), attrs};
}

using A = QPair<QString, QString>;

AppIconDescription folderIcon() {
  return {svg("path", {A("d",
                         "M3.5 7.5a2 2 0 0 1 2-2h4l2 2.2h7a2 2 0 0 1 2 2v7.8a2 2 0 0 1-2 "
                         "2h-13a2 2 0 0 1-2-2Z")})};
}

AppIconDescription plusIcon() {
  return {svg("path", {A("d", "M12 5v14")}), svg("path", {A("d", "M5 12h14")})};
}

AppIconDescription recentFileIcon() {
  return {svg("path", {A("d", "M13 20.5H6.5a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2h7l4.5 4.5v3")}),
          svg("circle", {A("cx", "17"), A("cy", "17"), A("r", "4")}),
          svg("path", {A("d", "M17 15.2V17l1.2 1")})};
}

}  // namespace

MapEmptyState MapEmptyState::noLayers() {
  return {QStringLiteral("还没有加载图层"),
          QStringLiteral("拖拽 SHP、GeoJSON、GPKG、TIF 或 MBTiles 到这里开始作业。"),
          QStringLiteral("选择文件"), QStringLiteral("新建图层"), QStringLiteral("最近文件")};
}

MapEmptyCard::MapEmptyCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mapEmptyCard"));
  setAttribute(Qt::WA_TranslucentBackground);
  const MapEmptyState texts = MapEmptyState::noLayers();

  auto* column = new QVBoxLayout(this);
  // The contents start inside the painted card: 18 px of shadow margin and then 22 px of padding,
  // 40 px on each side.
  column->setContentsMargins(kShadowMargin + kPadding, kShadowMargin + kPadding,
                             kShadowMargin + kPadding, kShadowMargin + kPadding);
  column->setSpacing(10);

  _icon = new QLabel(this);
  _icon->setFixedSize(48, 48);
  _icon->setAlignment(Qt::AlignCenter);
  column->addWidget(_icon, 0, Qt::AlignHCenter);

  _title = new QLabel(texts.title, this);
  _title->setAlignment(Qt::AlignCenter);
  column->addWidget(_title);

  _message = new QLabel(texts.message, this);
  _message->setAlignment(Qt::AlignCenter);
  _message->setWordWrap(true);
  column->addWidget(_message);

  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  // This stretch and the one after the buttons share the spare width and keep the row centred.
  row->addStretch();
  _openFile = new QPushButton(texts.openFileLabel, this);
  _newLayer = new QPushButton(texts.newLayerLabel, this);
  _recentFiles = new QPushButton(texts.recentFilesLabel, this);
  for (QPushButton* b : {_openFile, _newLayer, _recentFiles}) {
    b->setCursor(Qt::PointingHandCursor);
    row->addWidget(b);
  }
  row->addStretch();
  column->addLayout(row);

  connect(_openFile, &QPushButton::clicked, this, &MapEmptyCard::openFileRequested);
  connect(_newLayer, &QPushButton::clicked, this, &MapEmptyCard::newLayerRequested);
  // A lambda, because the signal carries the button as the menu's anchor, which clicked does not
  // supply.
  connect(_recentFiles, &QPushButton::clicked, this,
          [this] { emit recentFilesRequested(_recentFiles); });
  onAppUiChanged(this, [this] { restyle(); });
  // The widgets have no fonts, colours or icons until this first call.
  restyle();
}

// Colours are written into style sheet strings and icons are rendered to pixmaps, so neither
// follows a theme change by itself; the whole set is made again here.
void MapEmptyCard::restyle() {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  const AppUiMetrics metrics = uiMetrics(this);
  const double iconSize = metrics.iconSize;
  const qreal dpr = devicePixelRatioF();

  // Drawn at 25 in a 48 px label, which leaves room for the tile that paintEvent puts behind it.
  _icon->setPixmap(renderAppIcon(folderIcon(), 25, theme.primary, kAppIconStrokeWidth, dpr));
  QFont titleFont = font();
  titleFont.setPointSizeF(15);
  titleFont.setWeight(QFont::Black);
  _title->setFont(titleFont);
  // HexArgb keeps the colour's alpha; plain name() would drop it and make a translucent text
  // colour opaque.
  _title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textPrimary.name(QColor::HexArgb)));
  QFont messageFont = font();
  // The cast cuts the fraction off, so 13.6 gives 13 px. The title keeps its own fixed point size.
  messageFont.setPixelSize(int(metrics.labelFontSize));
  _message->setFont(messageFont);
  _message->setStyleSheet(
      QStringLiteral("color: %1;").arg(theme.textSecondary.name(QColor::HexArgb)));

  const QString filled = QStringLiteral(
                             "QPushButton { background: %1; color: white; border: none; "
                             "border-radius: 8px; padding: 6px 12px; }")
                             .arg(theme.primary.name());
  const QString outlined =
      QStringLiteral(
          "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
          "border-radius: 8px; padding: 6px 12px; }")
          .arg(theme.primary.name(), theme.border.name(QColor::HexArgb));
  _openFile->setStyleSheet(filled);
  _openFile->setIcon(appQIcon(folderIcon(), iconSize, Qt::white));
  _newLayer->setStyleSheet(outlined);
  _newLayer->setIcon(appQIcon(plusIcon(), iconSize, theme.primary));
  _recentFiles->setStyleSheet(outlined);
  _recentFiles->setIcon(appQIcon(recentFileIcon(), iconSize, theme.primary));
  // The panel, border, shadow and tile colours are read in paintEvent, so they need a repaint
  // rather than a style sheet.
  update();
}

void MapEmptyCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Theme and metrics are looked up for this widget, so a new parent can change the answer.
  if (event->type() == QEvent::ParentChange) restyle();
}

void MapEmptyCard::placeIn(QSize area) {
  if (area.width() < kMinAreaSide || area.height() < kMinAreaSide) {
    hide();
    return;
  }
  // kMaxWidth is the visible card, so the widget may be 360 + 2 * 18 = 396 wide. In an area 1000
  // wide it starts at x = 302; in one 300 wide it takes all 300 and the visible card shrinks to
  // 264.
  const int outer = kMaxWidth + 2 * kShadowMargin;
  const int width = std::min(outer, area.width());
  // The message wraps, so the height depends on the width just chosen; a narrower card is taller.
  // The position below is relative to the parent's origin.
  const int height =
      std::min(hasHeightForWidth() ? heightForWidth(width) : sizeHint().height(), area.height());
  setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
  show();
}

void MapEmptyCard::paintEvent(QPaintEvent*) {
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card =
      QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
  // A soft shadow: stacked translucent rounded rectangles, offset 8 px down.
  QColor shadow = theme.shadow;
  const double baseAlpha = shadow.alphaF();
  // Goes from the largest rectangle to the smallest. Each has the same faint alpha, and their
  // overlap darkens the shadow towards the card. The largest grows by 18, or 9 px a side, and with
  // the 8 px offset reaches 17 px below the card, inside the 18 px margin.
  for (int i = 6; i >= 1; --i) {
    const double grow = i * 3.0;
    shadow.setAlphaF(float(baseAlpha * 0.12));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawRoundedRect(card.translated(0, 8).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                      kRadius + grow / 2, kRadius + grow / 2);
  }
  // Painted after the shadow, so that the panel covers the part of it lying under the card.
  p.setBrush(theme.floatingPanel);
  p.setPen(QPen(theme.border, 1));
  // Half a pixel inwards centres the 1 px pen on a pixel: a left edge at 18 is drawn along 18.5
  // and fills 18 to 19 instead of blurring over two columns.
  p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  // The icon's tile.
  QColor tile = theme.primary;
  tile.setAlphaF(0.1f);
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  // Follows the label's geometry. Child widgets paint after their parent, so the icon ends up on
  // top.
  p.drawRoundedRect(QRectF(_icon->geometry()), 12, 12);
}

// Listed with every other icon of the workbench, so that each one is checked to draw.
namespace {
// Runs during static initialisation and stores function pointers, so no icon is built here. A new
// icon function in this source has to be added to the list by hand.
const AppIconRegistration kRegisteredIcons("map_empty_card", {{"folderIcon", &folderIcon},
                                                              {"plusIcon", &plusIcon},
                                                              {"recentFileIcon", &recentFileIcon}});
}  // namespace

}  // namespace terrakit
