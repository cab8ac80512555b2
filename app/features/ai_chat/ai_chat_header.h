#pragma once
// The top row of the chat panel: the assistant's name, the buttons for the history, a new
// conversation, the "更多" menu (content size and docking) and closing the panel.
#include "core/theme/app_ui_metrics.h"
#include "core/widgets/app_icon.h"

#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QLabel;
class QMenu;

namespace terrakit {

// The height of the header's row per density; its buttons are 4 less high.
int aiChatHeaderRowHeightForDensity(AppUiDensity density);

// The "更多" button and its menu. The factors apply to the scale given with setup().
class AiChatHeaderMoreMenu : public QToolButton {
  Q_OBJECT
public:
  explicit AiChatHeaderMoreMenu(QWidget* parent = nullptr);

  // `dockLabel` absent: no dock entry.
  void setup(double contentScale, std::function<void(double)> setContentScale,
             std::optional<QString> dockLabel, bool toDocked, std::function<void()> toggleDock);
  // Opens the menu 8 below the button, or closes it when it is open.
  void toggleMenu();

  QMenu* menu() const { return _menu; }
  QAction* scaleCaption() const { return _caption; }
  QAction* enlargeAction() const { return _enlarge; }
  QAction* shrinkAction() const { return _shrink; }
  QAction* resetAction() const { return _reset; }
  QAction* dockAction() const { return _dock; }  // hidden without a dock-toggle callback

private:
  QMenu* _menu;
  QAction* _caption;
  QAction* _enlarge;
  QAction* _shrink;
  QAction* _reset;
  QAction* _dockDivider;
  QAction* _dock;
  double _scale = 1.0;
  std::optional<bool> _iconToDocked;
  std::function<void(double)> _setScale;
  std::function<void()> _toggleDock;
};

class AiChatHeader : public QWidget {
  Q_OBJECT
public:
  struct Actions {
    std::function<void()> openHistory;
    std::function<void()> newConversation;
    std::function<void()> close;
  };

  AiChatHeader(Actions actions, QWidget* parent = nullptr);

  // `canStartNew`: the conversation has messages.
  void refresh(bool docked, bool canStartNew);
  void applyDensity(AppUiDensity density);

  QToolButton* historyButton() const { return _history; }
  QToolButton* newButton() const { return _new; }
  AiChatHeaderMoreMenu* moreMenu() const { return _more; }
  QToolButton* closeButton() const { return _close; }
  QWidget* dragHandle() const { return _drag; }

private:
  QToolButton* headerIconButton(const QString& tooltip, const char* objectName,
                                std::function<void()> action, bool active = false);
  void styleButtons();

  Actions _actions;
  AppUiDensity _density = AppUiDensity::standard;
  AppIcon* _drag = nullptr;
  QWidget* _logo = nullptr;
  QLabel* _title = nullptr;
  QToolButton* _history = nullptr;
  QToolButton* _new = nullptr;
  AiChatHeaderMoreMenu* _more = nullptr;
  QToolButton* _close = nullptr;
};

}  // namespace terrakit
