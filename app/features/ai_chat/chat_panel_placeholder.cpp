/*
 * Builds a header, an input row and a resize grip, and passes what the user does with them to the
 * callbacks held in `_args`. The constructor creates the child widgets and then calls `setArgs`,
 * the same path later inputs take, which follows the prompt notifier and ends in `refreshInputs`
 * to match the docked or floating look. Mouse events on the header and grip come through
 * `eventFilter` and leave as pointer deltas; the code here does not move or resize the panel
 * itself.
 */
#include "features/ai_chat/chat_panel_placeholder.h"

#include "core/theme/app_ui_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace terrakit {

ChatPanelPlaceholder::ChatPanelPlaceholder(AiChatPanelArgs args, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("aiChatPanel"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  _header = new QWidget(this);
  _header->setObjectName(QStringLiteral("aiChatHeader"));
  _header->installEventFilter(this);
  auto* head = new QHBoxLayout(_header);
  head->setContentsMargins(12, 8, 8, 8);
  auto* title = new QLabel(QStringLiteral("AI"), _header);
  title->setProperty("appText", QStringLiteral("titleSmall"));
  head->addWidget(title);
  head->addStretch(1);
  _dockToggle = new QToolButton(_header);
  _dockToggle->setObjectName(QStringLiteral("aiChatDockToggle"));
  _dockToggle->setProperty("appButton", QStringLiteral("text"));
  // `_args` is read at the click, so callbacks replaced by `setArgs` take effect without
  // reconnecting. The test is needed because calling an empty `std::function` throws.
  connect(_dockToggle, &QToolButton::clicked, this, [this] {
    if (_args.onToggleDock) _args.onToggleDock();
  });
  head->addWidget(_dockToggle);
  _close = new QToolButton(_header);
  _close->setObjectName(QStringLiteral("aiChatClose"));
  _close->setProperty("appButton", QStringLiteral("icon"));
  _close->setText(QStringLiteral("×"));
  _close->setToolTip(QStringLiteral("关闭对话框"));
  connect(_close, &QToolButton::clicked, this, [this] {
    if (_args.onClose) _args.onClose();
  });
  head->addWidget(_close);
  col->addWidget(_header);

  // The stretch takes the free height and so keeps the input row at the bottom edge.
  col->addStretch(1);
  auto* foot = new QHBoxLayout;
  foot->setContentsMargins(12, 8, 12, 12);
  _input = new QLineEdit(this);
  _input->setObjectName(QStringLiteral("aiChatInput"));
  foot->addWidget(_input);
  col->addLayout(foot);

  // Floating cards are resized from their bottom-right corner.
  _grip = new QWidget(this);
  // The grip belongs to no layout, so `refreshInputs` and `resizeEvent` place it by hand.
  _grip->setObjectName(QStringLiteral("aiChatResizeGrip"));
  _grip->setFixedSize(14, 14);
  _grip->setCursor(Qt::SizeFDiagCursor);
  _grip->installEventFilter(this);

  // Has to come last: `setArgs` uses the toggle, header, grip and input, which are null until
  // created above.
  setArgs(std::move(args));
}

void ChatPanelPlaceholder::setArgs(AiChatPanelArgs args) {
  // Compared before `_args` is overwritten. With the same notifier the prompt is not taken again,
  // so a mere change of placement keeps what the user has typed.
  const bool promptChanged = args.aiPrompt != _args.aiPrompt;
  _args = std::move(args);
  if (promptChanged) {
    // Without this the previous notifier would go on triggering `takePendingPrompt`. On the first
    // call the connection is still empty and nothing is disconnected.
    disconnect(_promptConnection);
    if (_args.aiPrompt) {
      _promptConnection =
          connect(_args.aiPrompt, &NotifierBase::changed, this, [this] { takePendingPrompt(); });
    }
    // A prompt set before the connection was made sends no further signal, so it is fetched once
    // here.
    takePendingPrompt();
  }
  refreshInputs();
}

void ChatPanelPlaceholder::refreshInputs() {
  _dockToggle->setText(_args.docked ? QStringLiteral("浮动窗口") : QStringLiteral("停靠到右侧"));
  _header->setCursor(_args.docked ? Qt::ArrowCursor : Qt::SizeAllCursor);
  _grip->setVisible(!_args.docked && _args.onResize);
  // Kept above its siblings, since the input row reaches into the same corner.
  _grip->raise();
  _grip->move(width() - _grip->width(), height() - _grip->height());
}

void ChatPanelPlaceholder::takePendingPrompt() {
  if (!_args.aiPrompt) return;
  const auto& prompt = _args.aiPrompt->value();
  // No value and an empty text both leave the input as it is.
  if (!prompt || prompt->isEmpty()) return;
  // The prompt is offered, not sent; the notifier keeps it.
  _input->setText(*prompt);
  _input->setCursorPosition(int(prompt->size()));
  _input->setFocus(Qt::OtherFocusReason);
}

bool ChatPanelPlaceholder::eventFilter(QObject* watched, QEvent* event) {
  const bool header = watched == _header && !_args.docked && _args.onMove;
  const bool grip = watched == _grip && !_args.docked && _args.onResize;
  if (!header && !grip) return QWidget::eventFilter(watched, event);
  // The cast comes before the type is known; `me` may be used only in the mouse cases below, where
  // the event really is a `QMouseEvent`.
  auto* me = static_cast<QMouseEvent*>(event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (me->button() != Qt::LeftButton) break;
      // Global coordinates, because the panel may move under the pointer during the drag and local
      // positions would shift with it.
      _dragLast = me->globalPosition();
      (header ? _dragging : _resizing) = true;
      return true;
    case QEvent::MouseMove: {
      if (!(header ? _dragging : _resizing)) break;
      const QPointF delta = me->globalPosition() - _dragLast;
      // Each move reports only the step since the previous one: pointer positions 100, 104 and 110
      // give deltas of 4 and 6.
      _dragLast = me->globalPosition();
      if (header) {
        _args.onMove(delta);
      } else {
        _args.onResize(delta);
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      _dragging = _resizing = false;
      return true;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void ChatPanelPlaceholder::paintEvent(QPaintEvent*) {
  const auto& theme = AppWorkbenchTheme::of(this);
  QPainter p(this);
  p.fillRect(rect(), theme.surface);
  // One pixel high, directly below the header.
  p.fillRect(QRect(0, _header->height(), width(), 1), theme.divider);
  if (_grip->isVisible()) {
    // Two short diagonal strokes mark the resize corner.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.textMuted, 1.4));
    // In a panel of 200 by 100, `c` is (197, 97): the outer stroke runs from (188, 97) to (197,
    // 88), the inner one from (192, 97) to (197, 92), both within the 14-pixel grip.
    const QPointF c = QPointF(width() - 3, height() - 3);
    p.drawLine(c + QPointF(-9, 0), c + QPointF(0, -9));
    p.drawLine(c + QPointF(-5, 0), c + QPointF(0, -5));
  }
}

void ChatPanelPlaceholder::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _grip->move(width() - _grip->width(), height() - _grip->height());
}

}  // namespace terrakit
