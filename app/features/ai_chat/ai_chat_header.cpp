/*
 * Builds the chat panel's header row and its "更多" menu from callbacks handed in by the owner. The
 * header's constructor creates the widgets once; applyDensity() then sets their sizes and ends in
 * styleButtons(), which gives the buttons their icons and colours. refresh() changes just what
 * depends on docking and on the conversation. The menu keeps no state of its own beyond what
 * setup() last gave it, so setup() must run again whenever the content scale or the docking
 * changes.
 */
#include "features/ai_chat/ai_chat_header.h"

#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_icon.h"
#include "features/ai_chat/ai_chat_icons.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace terrakit {

namespace {

// Built on the first call and kept until the program ends, as with the icons below, so
// styleButtons() may hold pointers to the returned descriptions.
const AppIconDescription& newIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgPath("M4 20h4L19 9l-4-4L4 16z"), appSvgPath("M13 7l4 4")});
  return icon;
}
const AppIconDescription& moreIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgCircle("5", "12", "1"), appSvgCircle("12", "12", "1"), appSvgCircle("19", "12", "1")});
  return icon;
}
const AppIconDescription& dragIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgCircle("9", "6", "1"), appSvgCircle("15", "6", "1"), appSvgCircle("9", "12", "1"),
       appSvgCircle("15", "12", "1"), appSvgCircle("9", "18", "1"), appSvgCircle("15", "18", "1")});
  return icon;
}
const AppIconDescription& floatIcon() {
  static const AppIconDescription icon = appStrokedIcon(
      {appSvgRect("3", "7", "14", "13", "2"), appSvgPath("M8 4h11a2 2 0 0 1 2 2v9")});
  return icon;
}
const AppIconDescription& dockIcon() {
  static const AppIconDescription icon =
      appStrokedIcon({appSvgRect("3", "4", "18", "16", "2"), appSvgPath("M15 4v16")});
  return icon;
}

// The assistant's logo: the accent gradient with a white "AI" mark.
class LogoTile : public QWidget {
public:
  using QWidget::QWidget;

protected:
  // Corner radius and letter size follow the tile's height, which applyDensity() sets: at 28 high
  // the radius is 7.84 and the font 11 pixels (11.76 cut off). The lower bound of 8 pixels takes
  // over in small tiles.
  void paintEvent(QPaintEvent*) override {
    const auto& theme = AppWorkbenchTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(rect().topLeft(), rect().bottomRight());
    fill.setColorAt(0, theme.accentStart);
    fill.setColorAt(1, theme.accentEnd);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), height() * 0.28, height() * 0.28);
    p.fillPath(tile, fill);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(std::max(8, int(height() * 0.42)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("AI"));
  }
};

}  // namespace

int aiChatHeaderRowHeightForDensity(AppUiDensity density) {
  return int(AppUiMetrics::preset(density).controlHeight);
}

// ---- the more menu ----

AiChatHeaderMoreMenu::AiChatHeaderMoreMenu(QWidget* parent) : QToolButton(parent) {
  setObjectName(QStringLiteral("aiChatMore"));
  setToolTip(QStringLiteral("更多"));
  _menu = new QMenu(this);
  _menu->setObjectName(QStringLiteral("aiChatMoreMenu"));
  // The caption is a disabled entry, so it shows the scale but can't be chosen. It has no text
  // until setup() has run.
  _caption = _menu->addAction(QString());
  _caption->setEnabled(false);
  _menu->addSeparator();
  // Multiplies the scale from the last setup() and passes the result on without storing it. From
  // 1.0, enlarging asks for 1.1; once setup() has brought that back, shrinking asks for 0.99, not
  // 1.0, which is why there is a separate entry for exactly 100%.
  const auto apply = [this](double factor) {
    if (_setScale) _setScale(_scale * factor);
  };
  _enlarge = _menu->addAction(QStringLiteral("放大"));
  connect(_enlarge, &QAction::triggered, this, [apply] { apply(1.1); });
  _shrink = _menu->addAction(QStringLiteral("缩小"));
  connect(_shrink, &QAction::triggered, this, [apply] { apply(0.9); });
  _reset = _menu->addAction(QStringLiteral("恢复 100%"));
  connect(_reset, &QAction::triggered, this, [this] {
    if (_setScale) _setScale(1.0);
  });
  _dockDivider = _menu->addSeparator();
  _dock = _menu->addAction(QString());
  _dock->setObjectName(QStringLiteral("aiChatDockToggle"));
  connect(_dock, &QAction::triggered, this, [this] {
    if (_toggleDock) _toggleDock();
  });
  connect(this, &QToolButton::clicked, this, [this] { toggleMenu(); });
}

void AiChatHeaderMoreMenu::setup(double contentScale, std::function<void(double)> setContentScale,
                                 std::optional<QString> dockLabel, bool toDocked,
                                 std::function<void()> toggleDock) {
  _scale = contentScale;
  _setScale = std::move(setContentScale);
  _toggleDock = std::move(toggleDock);
  // Rounds to the nearest whole percent, so 0.99 shows as 99% and 1.1 as 110%.
  _caption->setText(QStringLiteral("内容字号 %1%").arg(std::lround(contentScale * 100)));
  // A label alone is not enough: without a callback the entry would do nothing, so the entry and
  // its divider are both hidden.
  const bool dock = dockLabel.has_value() && _toggleDock;
  _dockDivider->setVisible(dock);
  _dock->setVisible(dock);
  _dock->setText(dockLabel.value_or(QString()));
  // The optional starts empty and an empty optional differs from both true and false, so the first
  // setup() sets an icon in either case. Later calls make a new one just when the direction
  // changes.
  if (_iconToDocked != toDocked) {
    _iconToDocked = toDocked;
    const auto& theme = AppWorkbenchTheme::of(this);
    _dock->setIcon(appQIcon(toDocked ? dockIcon() : floatIcon(), 16, theme.textSecondary));
  }
}

void AiChatHeaderMoreMenu::toggleMenu() {
  if (_menu->isVisible()) {
    _menu->close();
    return;
  }
  // popup() takes screen coordinates and returns at once, so the caller isn't held up while the
  // menu is open.
  _menu->popup(mapToGlobal(QPoint(0, height() + 8)));
}

// ---- the header ----

AiChatHeader::AiChatHeader(Actions actions, QWidget* parent)
    : QWidget(parent), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("aiChatHeader"));
  auto* row = new QHBoxLayout(this);
  row->setSpacing(6);
  _drag = new AppIcon(dragIcon(), 16, std::nullopt, kAppIconStrokeWidth, this);
  _drag->setObjectName(QStringLiteral("aiChatDragHandle"));
  row->addWidget(_drag);
  _logo = new LogoTile(this);
  _logo->setObjectName(QStringLiteral("aiChatLogo"));
  row->addWidget(_logo);
  _title = new QLabel(QStringLiteral("AI助手"), this);
  _title->setObjectName(QStringLiteral("aiChatTitle"));
  row->addWidget(_title);
  row->addStretch(1);
  // The lambda itself counts as an action, so the button is enabled even if openHistory is empty;
  // the check inside makes such a click do nothing. The other header buttons work the same way.
  _history = headerIconButton(QStringLiteral("历史对话"), "aiChatHistory", [this] {
    if (_actions.openHistory) _actions.openHistory();
  });
  row->addWidget(_history);
  _new = headerIconButton(
      QStringLiteral("新建对话"), "aiChatNew",
      [this] {
        if (_actions.newConversation) _actions.newConversation();
      },
      true);
  row->addWidget(_new);
  _more = new AiChatHeaderMoreMenu(this);
  row->addWidget(_more);
  _close = headerIconButton(QStringLiteral("关闭对话框"), "aiChatClose", [this] {
    if (_actions.close) _actions.close();
  });
  row->addWidget(_close);
  onAppUiChanged(this, [this] { styleButtons(); });
  // Comes last because it sizes and styles the buttons, logo and title created above, whose
  // pointers are null until then.
  applyDensity(_density);
}

QToolButton* AiChatHeader::headerIconButton(const QString& tooltip, const char* objectName,
                                            std::function<void()> action, bool active) {
  auto* button = new QToolButton(this);
  button->setObjectName(QString::fromLatin1(objectName));
  button->setToolTip(tooltip);
  button->setProperty("aiActive", active);
  // An empty function leaves the button disabled and unconnected, since calling an empty
  // std::function throws.
  button->setEnabled(action != nullptr);
  if (action) connect(button, &QToolButton::clicked, this, std::move(action));
  return button;
}

void AiChatHeader::styleButtons() {
  const auto& theme = AppWorkbenchTheme::of(this);
  const int icon = std::max(14, int(uiMetrics(this).iconSize) - 2);
  const QList<QPair<QToolButton*, const AppIconDescription*>> buttons = {
      {_history, &chatHistoryIcon()},
      {_new, &newIcon()},
      {_more, &moreIcon()},
      {_close, &chatCloseIcon()}};
  for (const auto& [button, description] : buttons) {
    // The "更多" button never gets this property; a missing property reads as false, so it is drawn
    // like the other inactive buttons.
    const bool active = button->property("aiActive").toBool();
    const QColor colour = active ? theme.primary : theme.textSecondary;
    button->setIcon(appQIcon(*description, icon, colour, theme.textMuted));
    button->setIconSize({icon, icon});
    // HexArgb keeps the alpha of the soft colours; the default form of name() would drop it and
    // paint them opaque.
    button->setStyleSheet(
        QStringLiteral("QToolButton{border:none;border-radius:7px;background:%1;}"
                       "QToolButton:hover{background:%2;}")
            .arg(active ? theme.primarySoft.name(QColor::HexArgb) : QStringLiteral("transparent"),
                 appColorAt(theme.textSecondary, 0.08).name(QColor::HexArgb)));
  }
  _title->setStyleSheet(
      QStringLiteral("color:%1;font-weight:800;").arg(theme.textPrimary.name(QColor::HexArgb)));
}

// With a control height of 32 and a padding of 8, the buttons are 28 high and the header is 32 + 2
// * 8 = 48. Buttons are square in the comfortable density and 4 wider than high in the others.
void AiChatHeader::applyDensity(AppUiDensity density) {
  _density = density;
  const int rowHeight = aiChatHeaderRowHeightForDensity(density);
  const int pad = int(AppUiMetrics::preset(density).panelPadding);
  layout()->setContentsMargins(pad, pad, pad, pad);
  const int side = rowHeight - 4;
  const int width = density == AppUiDensity::comfortable ? side : rowHeight;
  // The cast gives the braced list a single element type, without which the loop doesn't compile.
  for (QToolButton* b : {_history, _new, static_cast<QToolButton*>(_more), _close})
    b->setFixedSize(width, side);
  _logo->setFixedSize(side, side);
  setFixedHeight(rowHeight + 2 * pad);
  styleButtons();
}

// A floating panel shows the handle and the move cursor; a docked one shows neither. Buttons
// without a cursor of their own take over the one set here.
void AiChatHeader::refresh(bool docked, bool canStartNew) {
  _drag->setVisible(!docked);
  setCursor(docked ? Qt::ArrowCursor : Qt::SizeAllCursor);
  _new->setEnabled(canStartNew);
}

}  // namespace terrakit
