/*
 * Draws the chat's opening content and a scrollable row of prompt chips. Static lists supply
 * labels, icons and colours; the pills only display theirs, while suggestions and chips share
 * AiPromptControl, which fades a hover amount between 0 and 1, shows a delayed tooltip and passes
 * its prompt text to a fill callback on a left click. Enter and leave events go to setHovered(),
 * which runs the subclass's hoverChanged() and then step(); step() reschedules itself and requests
 * repaints in which the subclass blends its colours. The two scroll areas build their children
 * once in the constructor and keep pointers to them.
 */
#include "features/ai_chat/ai_chat_empty_state.h"

#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace terrakit {

namespace {

constexpr qint64 kFrameMs = 16;

const AppIconDescription& layersIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M12 3l9 5-9 5-9-5z"), appSvgPath("M3 13l9 5 9-5"),
                      appSvgPath("M3 17.5l9 5 9-5")});
  return icon;
}
const AppIconDescription& qualityIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgCircle("7", "12", "4"), appSvgCircle("17", "12", "4"),
                      appSvgPath("M9 5h6l-2-2"), appSvgPath("M15 19H9l2 2")});
  return icon;
}
const AppIconDescription& tableIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgRect("3", "4", "18", "16", "2"), appSvgPath("M3 10h18"),
                      appSvgPath("M3 15h18"), appSvgPath("M10 4v16")});
  return icon;
}
const AppIconDescription& tickIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgCircle("12", "12", "9"), appSvgPath("M8 12l3 3 5-6")});
  return icon;
}
const AppIconDescription& trayIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgPath("M12 3v11"), appSvgPath("M8 10l4 4 4-4"), appSvgPath("M4 14v5h16v-5")});
  return icon;
}
const AppIconDescription& penIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M4 20h4L19 9l-4-4L4 16z"), appSvgPath("M13 7l4 4")});
  return icon;
}

// Both strings serve the quick prompts and the suggestions, so a change of wording reaches both
// lists.
const QString kQualityText = QStringLiteral("检查当前图层的重叠、缝隙和突刺问题");
const QString kAreaText = QStringLiteral("统计当前图层各地类面积，并按面积降序列出");

// Linear in each channel, alpha included: alpha 0.24 towards 0.44 at t = 0.5 gives 0.24 + 0.20 ×
// 0.5 = 0.34. The callers' t is the hover amount, which step() keeps within 0 to 1.
QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                          float(a.greenF() + (b.greenF() - a.greenF()) * t),
                          float(a.blueF() + (b.blueF() - a.blueF()) * t),
                          float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// `text` in at most `lines` lines of `width`, the last one cut with an ellipsis.
QString elideToLines(const QString& text, const QFont& font, int width, int lines) {
  // A label not yet laid out may have no width; the text then passes through whole.
  if (width <= 0) return text;
  QTextLayout layout(text, font);
  layout.beginLayout();
  QStringList out;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const QString part = text.mid(line.textStart(), line.textLength());
    // Elides from the start of the last allowed line, not just the part that fitted. With lines =
    // 2 and 30 characters breaking after every 10, the second line starts at 10 and ends at 20 <
    // 30, so text.mid(10) is cut to the width and gets the ellipsis.
    if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
      out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
    } else {
      out << part.trimmed();
    }
  }
  layout.endLayout();
  return out.join(QLatin1Char('\n'));
}

// Children side by side that wrap onto further rows, `gap` apart both ways.
class WrapRow : public QWidget {
public:
  WrapRow(int gap, QWidget* parent) : QWidget(parent), _gap(gap) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Only records the widget; its place is set by the next resize, so add the children before the
  // row is first shown.
  void add(QWidget* w) {
    w->setParent(this);
    _items.append(w);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }
  QSize minimumSizeHint() const override { return {0, 0}; }

protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
  // One pass serves both measuring and placing, so the height reported and the rows laid out
  // agree. With gap 6, width 200 and three children of 90 × 28, the second ends at 186 and fits,
  // the third would end at 282 and wraps to y = 34, and the result is 34 + 28 = 62. No children
  // give 0.
  int place(int width, bool move) const {
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* w : _items) {
      const QSize s = w->sizeHint();
      // x > 0 keeps a child wider than the row on the row it starts, instead of leaving an empty
      // row above it.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += rowHeight + _gap;
        rowHeight = 0;
      }
      if (move) w->setGeometry(QRect(QPoint(x, y), s));
      x += s.width() + _gap;
      rowHeight = std::max(rowHeight, s.height());
    }
    return y + rowHeight;
  }
  int _gap;
  QList<QWidget*> _items;
};

// A capability pill: it only informs.
class Pill : public QWidget {
public:
  Pill(const AiCapabilityPill& pill, QWidget* parent) : QWidget(parent), _color(pill.color) {
    setObjectName(QStringLiteral("aiChatCapabilityPill"));
    const auto& theme = AppWorkbenchTheme::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(new AppIcon(pill.icon, 14, pill.color, kAppIconStrokeWidth, this));
    auto* label = new QLabel(pill.label, this);
    label->setStyleSheet(QStringLiteral("color:%1;font-weight:700;").arg(theme.textPrimary.name()));
    row->addWidget(label);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(appColorAt(_color, 0.2), 1));
    p.setBrush(AppWorkbenchTheme::of(this).fieldFill);
    // The half-pixel inset centres the 1 px pen on whole pixels inside the widget; on the bare
    // edge half of the line would be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }

private:
  QColor _color;
};

}  // namespace

const QList<AiQuickPrompt>& aiQuickPrompts() {
  static const QList<AiQuickPrompt> prompts = {
      {qualityIcon(), QStringLiteral("质检当前图层"), kQualityText},
      {tableIcon(), QStringLiteral("统计面积"), kAreaText},
      {trayIcon(), QStringLiteral("导出报告"), QStringLiteral("导出当前分析报告")},
  };
  return prompts;
}

const QList<AiCapabilityPill>& aiCapabilityPills() {
  static const QList<AiCapabilityPill> pills = {
      {QColor(0x0B61F4), layersIcon(), QStringLiteral("图层问答")},
      {QColor(0xD98C00), qualityIcon(), QStringLiteral("空间质检")},
      {QColor(0x0B63F6), tableIcon(), QStringLiteral("批量处理")},
      {QColor(0xE05243), tickIcon(), QStringLiteral("结果复核")},
  };
  return pills;
}

const QList<AiSuggestion>& aiEmptySuggestions() {
  static const QList<AiSuggestion> suggestions = {
      {qualityIcon(), QColor(0xD98C00), kQualityText},
      {tableIcon(), QColor(0x0B61F4), kAreaText},
  };
  return suggestions;
}

// ---- hover and press ----

AiPromptControl::AiPromptControl(QString text, AiFillInput fill, AppClock* clock, QWidget* parent)
    : QWidget(parent),
      _text(std::move(text)),
      _fill(std::move(fill)),
      _clock(clock ? clock : AppClock::current()),
      _animation(_clock),
      _tooltip(_clock) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void AiPromptControl::setHovered(bool hovered) {
  if (hovered == _hovered) return;
  _hovered = hovered;
  // A new fade starts from the current amount, so turning back halfway runs on from there without
  // a jump.
  _stepFrom = _clock->nowMs();
  _amountFrom = _amount;
  hoverChanged();
  step();
  if (hovered) {
    _tooltip.start(kTooltipMs, [this] {
      _tooltipShown = true;
      QToolTip::showText(mapToGlobal(QPoint(width() / 2, height())), kTooltip, this);
    });
  } else {
    _tooltip.stop();
    // QToolTip::hideText() closes whichever tip is open, so it is called only when this control
    // had shown one.
    if (_tooltipShown) QToolTip::hideText();
    _tooltipShown = false;
  }
}

// Recomputes the amount from the clock rather than adding per tick, so late ticks do not lengthen
// the fade. Starting at 0.4 towards 1.0, half of kHoverMs later it is 0.4 + 0.6 × 0.5 = 0.7.
void AiPromptControl::step() {
  const double target = _hovered ? 1.0 : 0.0;
  const qint64 elapsed = _clock->nowMs() - _stepFrom;
  const double t = std::clamp(double(elapsed) / kHoverMs, 0.0, 1.0);
  _amount = _amountFrom + (target - _amountFrom) * t;
  update();
  if (t < 1.0) {
    // The last wait is shortened to the time left: with 10 ms to go the tick is asked for after
    // 10, not 16, to land on t = 1.
    _animation.start(std::min(kFrameMs, kHoverMs - elapsed), [this] { step(); });
  } else {
    _animation.stop();
  }
}

void AiPromptControl::press() {
  // The full prompt goes out even when the widget shows a shortened text or a separate label.
  if (_fill) _fill(_text);
}

void AiPromptControl::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  setHovered(true);
}

void AiPromptControl::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  setHovered(false);
}

void AiPromptControl::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that took the press even when the pointer has left it, so
  // the rect check lets the user drag off to cancel.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

// ---- suggestion button ----

AiEmptySuggestionButton::AiEmptySuggestionButton(const AiSuggestion& suggestion, AiFillInput fill,
                                                 AppClock* clock, QWidget* parent)
    : AiPromptControl(suggestion.text, std::move(fill), clock, parent), _color(suggestion.color) {
  setObjectName(QStringLiteral("aiChatSuggestion"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(11, 9, 11, 9);
  row->setSpacing(0);
  auto* tile = new QWidget(this);
  tile->setFixedSize(26, 26);
  tile->setStyleSheet(QStringLiteral("background:%1;border-radius:7px;")
                          .arg(appColorAt(_color, 0.12).name(QColor::HexArgb)));
  auto* tileRow = new QHBoxLayout(tile);
  tileRow->setContentsMargins(0, 0, 0, 0);
  tileRow->addWidget(new AppIcon(suggestion.icon, 15, _color, kAppIconStrokeWidth, tile), 0,
                     Qt::AlignCenter);
  row->addWidget(tile, 0, Qt::AlignVCenter);
  row->addSpacing(9);
  _label = new QLabel(this);
  _label->setObjectName(QStringLiteral("aiChatSuggestionText"));
  _label->setMinimumWidth(1);
  // Ignored leaves the text's own width out of the layout, so replacing the text in resizeEvent()
  // does not change the width it was cut for.
  _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  _label->setStyleSheet(QStringLiteral("color:#333333;font-weight:600;"));
  _label->setText(suggestion.text);
  row->addWidget(_label, 1);
  row->addSpacing(8);
  _pen = new AppIcon(penIcon(), 14, QColor(0xB0B4BA), kAppIconStrokeWidth, this);
  row->addWidget(_pen, 0, Qt::AlignVCenter);
}

void AiEmptySuggestionButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Cuts from the full prompt each time, not from the label's current text, so widening the button
  // brings words back. The line breaks come from elideToLines(), as the label does not wrap by
  // itself.
  _label->setText(elideToLines(promptText(), _label->font(), _label->width(), 2));
}

void AiEmptySuggestionButton::hoverChanged() {
  _pen->setColor(hovered() ? _color : QColor(0xB0B4BA));
}

void AiEmptySuggestionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = hoverAmount();
  p.setPen(QPen(mix(appColorAt(_color, 0.24), appColorAt(_color, 0.44), t), 1));
  p.setBrush(mix(QColor(0xF5F8FF), appColorAt(_color, 0.12), t));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- quick-prompt chip ----

AiQuickPromptChip::AiQuickPromptChip(const AiQuickPrompt& prompt, AiFillInput fill, AppClock* clock,
                                     QWidget* parent)
    : AiPromptControl(prompt.text, std::move(fill), clock, parent), _labelText(prompt.label) {
  setObjectName(QStringLiteral("aiChatQuickPrompt"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(6);
  _icon =
      new AppIcon(prompt.icon, uiMetrics(parent).iconSize, std::nullopt, kAppIconStrokeWidth, this);
  row->addWidget(_icon);
  _label = new QLabel(prompt.label, this);
  row->addWidget(_label);
  // The icon is made without a colour and the label without a style; this first call sets both. In
  // a constructor the call resolves to this class's own override.
  hoverChanged();
}

void AiQuickPromptChip::hoverChanged() {
  const auto& theme = AppWorkbenchTheme::of(this);
  const QColor colour = hovered() ? theme.primary : theme.textSecondary;
  _icon->setColor(colour);
  _label->setStyleSheet(QStringLiteral("color:%1;font-weight:800;").arg(colour.name()));
  _label->setProperty("appText", QStringLiteral("label"));
}

void AiQuickPromptChip::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double t = hoverAmount();
  p.setPen(QPen(mix(theme.border, appColorAt(theme.primary, 0.28), t), 1));
  p.setBrush(mix(theme.fieldFill, theme.primarySoft, t));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// ---- empty state ----

AiChatEmptyState::AiChatEmptyState(AiFillInput fill, AppClock* clock, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("aiChatEmptyState"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 24, 24, 20);
  col->setSpacing(0);
  col->addWidget(_buildCapabilityStrip(content));
  col->addSpacing(20);
  auto* caption = new QLabel(QStringLiteral("试试这样问"), content);
  caption->setObjectName(QStringLiteral("aiChatSuggestionCaption"));
  caption->setStyleSheet(QStringLiteral("color:%1;font-weight:800;")
                             .arg(AppWorkbenchTheme::of(parent).textSecondary.name()));
  col->addWidget(caption);
  const QList<AiSuggestion>& suggestions = aiEmptySuggestions();
  for (int i = 0; i < suggestions.size(); ++i) {
    col->addSpacing(i == 0 ? 10 : 8);
    // fill is copied for every button; moving it here could leave the later ones without a
    // callback.
    auto* button = new AiEmptySuggestionButton(suggestions.at(i), fill, clock, content);
    col->addWidget(button);
    _suggestions.append(button);
  }
  col->addStretch(1);
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  // setWidget() switches the content's background fill on, so it is turned off only afterwards.
  content->setAutoFillBackground(false);
}

QWidget* AiChatEmptyState::_buildCapabilityStrip(QWidget* parent) {
  auto* strip = new WrapRow(6, parent);
  strip->setObjectName(QStringLiteral("aiChatCapabilityStrip"));
  for (const AiCapabilityPill& pill : aiCapabilityPills()) {
    auto* w = new Pill(pill, strip);
    strip->add(w);
    _pills.append(w);
  }
  return strip;
}

// ---- quick-prompt row ----

AiChatQuickPromptRow::AiChatQuickPromptRow(AiFillInput fill, AppClock* clock, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName(QStringLiteral("aiChatQuickPromptRow"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  for (const AiQuickPrompt& prompt : aiQuickPrompts()) {
    auto* chip = new AiQuickPromptChip(prompt, fill, clock, content);
    row->addWidget(chip);
    _chips.append(chip);
  }
  row->addStretch(1);
  setWidget(content);
  fitHeight();
}

// QScrollArea installs itself as a filter on its content widget, so the content's size and layout
// changes arrive here. The base runs first, and the height is then fitted to what it leaves.
bool AiChatQuickPromptRow::eventFilter(QObject* watched, QEvent* event) {
  const bool result = QScrollArea::eventFilter(watched, event);
  if (watched == widget() &&
      (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
    fitHeight();
  return result;
}

void AiChatQuickPromptRow::fitHeight() {
  if (!widget()) return;
  int h = widget()->sizeHint().height();
  // The scroll bar takes its height from the fixed height of the row, so that much is added when
  // the content is too wide. Content of 420 × 30 in a viewport 300 wide with a bar 12 high gives
  // 42; at 500 wide it gives 30. A viewport not yet sized counts as fitting.
  if (widget()->sizeHint().width() > viewport()->width() && viewport()->width() > 0)
    h += horizontalScrollBar()->sizeHint().height();
  // Setting the height resizes the area and can bring the same events back; skipping an equal
  // value ends the loop.
  if (h != height()) setFixedHeight(h);
}

}  // namespace terrakit
