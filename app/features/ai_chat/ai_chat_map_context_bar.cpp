/*
 * Turns an optional map snapshot into one line of text and shows it beside an icon. Two free
 * functions choose the active layer and word the line without touching a widget; the bar keeps the
 * full result in _text and gives the label an elided copy. A changed text and a resize both end in
 * elide(), which cuts from the full text, so widening the bar brings hidden words back.
 */
#include "features/ai_chat/ai_chat_map_context_bar.h"

#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

namespace terrakit {

namespace {

const AppIconDescription& sparkleIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M12 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z"), appSvgPath("M19 3v3"),
                      appSvgPath("M17.5 4.5h3")});
  return icon;
}

}  // namespace

std::optional<LayerSummary> activeLayerOf(const std::optional<MapSnapshot>& snapshot) {
  if (!snapshot) return std::nullopt;
  for (const LayerSummary& layer : snapshot->layers) {
    // The first layer in list order that meets either test wins, so a flagged layer ahead of the
    // one named by activeLayerId is taken instead of it.
    if (layer.active || (snapshot->activeLayerId && layer.id == *snapshot->activeLayerId))
      return layer;
  }
  if (!snapshot->layers.isEmpty()) return snapshot->layers.first();
  return std::nullopt;
}

QString mapContextText(const std::optional<MapSnapshot>& snapshot) {
  QStringList parts;
  if (!snapshot || snapshot->layers.isEmpty()) {
    parts << QStringLiteral("暂无图层");
  } else {
    parts << QString::number(snapshot->layers.size()) + QStringLiteral(" 个图层");
  }
  if (const std::optional<LayerSummary> active = activeLayerOf(snapshot))
    parts << QStringLiteral("活动：") + active->name;
  if (snapshot) {
    const auto selected = std::count_if(snapshot->layers.cbegin(), snapshot->layers.cend(),
                                        [](const LayerSummary& l) { return l.selected; });
    // One selected layer adds nothing; the count appears from two up, whereas a single selected
    // feature is already reported below.
    if (selected > 1)
      parts << QStringLiteral("已选 ") + QString::number(selected) + QStringLiteral(" 个图层");
    const qsizetype features = snapshot->selection ? snapshot->selection->featureIndices.size() : 0;
    if (features > 0)
      parts << QStringLiteral("已选 ") + QString::number(features) + QStringLiteral(" 个要素");
  }
  return parts.join(QStringLiteral(" · "));
}

AiChatMapContextBar::AiChatMapContextBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aiChatMapContextBar"));
  const auto& theme = AppWorkbenchTheme::of(parent);
  auto* row = new QHBoxLayout(this);
  row->setSpacing(4);
  _icon = new AppIcon(sparkleIcon(), 16, theme.primary, kAppIconStrokeWidth, this);
  row->addWidget(_icon);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("aiChatMapContextText"));
  _label->setMinimumWidth(1);
  // With the Ignored policy the text's own width does not set the label's size, so a long layer
  // name is cut instead of widening the bar.
  _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _label->setProperty("appText", QStringLiteral("label"));
  _label->setStyleSheet(
      QStringLiteral("color:%1;font-weight:600;").arg(theme.textSecondary.name()));
  row->addWidget(_label, 1);
  // Needs the layout and icon made above; setSnapshot then fills the label, since its text for no
  // layers differs from the still empty _text.
  applyDensity(AppUiDensity::standard);
  setSnapshot(std::nullopt);
}

void AiChatMapContextBar::applyDensity(AppUiDensity density) {
  const AppUiMetrics metrics = AppUiMetrics::preset(density);
  const int pad = int(metrics.panelPadding);
  layout()->setContentsMargins(pad, 4 + 1, pad, 4);  // 1 for the top border
  // Two pixels under the density's icon size, held within 14 to 18: 22 gives 18, 15 gives 14.
  _icon->setIconSize(std::clamp(int(metrics.iconSize) - 2, 14, 18));
}

void AiChatMapContextBar::setSnapshot(const std::optional<MapSnapshot>& snapshot) {
  const QString text = mapContextText(snapshot);
  if (text == _text) return;
  _text = text;
  elide();
}

void AiChatMapContextBar::elide() {
  _label->setText(
      _label->fontMetrics().elidedText(_text, Qt::ElideRight, std::max(1, _label->width())));
}

void AiChatMapContextBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elide();
}

void AiChatMapContextBar::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.surface);
  p.fillRect(QRect(0, 0, width(), 1), theme.border);
}

}  // namespace terrakit
