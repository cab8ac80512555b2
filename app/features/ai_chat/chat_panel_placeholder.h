#pragma once
// Stands in for the assistant's chat panel until the assistant is built. It takes the inputs
// the real panel takes from the home shell, shows the panel's header (dock/float switch and
// close button) and an input field that receives the pending prompt. Nothing is sent.
#include "core/value_notifier.h"

#include <QFuture>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;

namespace terrakit {

class AuthController;

struct AiChatPanelArgs {
  std::function<void()> onClose;
  std::function<void(QPointF)> onMove;    // floating only
  std::function<void(QPointF)> onResize;  // floating only
  std::function<void()> onToggleDock;
  bool docked = true;  // docked and overlay: true; floating: false
  ValueNotifier<std::optional<QString>>* aiPrompt = nullptr;
  std::function<QFuture<bool>()> requireExportPermission;
  AuthController* auth = nullptr;
};

class ChatPanelPlaceholder : public QWidget {
  Q_OBJECT
public:
  explicit ChatPanelPlaceholder(AiChatPanelArgs args, QWidget* parent = nullptr);

  // The shell hands new inputs when the placement mode changes.
  void setArgs(AiChatPanelArgs args);
  const AiChatPanelArgs& args() const { return _args; }
  QLineEdit* input() const { return _input; }
  QToolButton* dockToggle() const { return _dockToggle; }
  QToolButton* closeButton() const { return _close; }
  QWidget* header() const { return _header; }
  QWidget* resizeGrip() const { return _grip; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void takePendingPrompt();
  void refreshInputs();

  AiChatPanelArgs _args;
  QWidget* _header = nullptr;
  QToolButton* _dockToggle = nullptr;
  QToolButton* _close = nullptr;
  QLineEdit* _input = nullptr;
  QWidget* _grip = nullptr;
  QMetaObject::Connection _promptConnection;
  QPointF _dragLast;
  bool _dragging = false;
  bool _resizing = false;
};

}  // namespace terrakit
