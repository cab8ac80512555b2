#pragma once
// What the chat panel benches start from: the application on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise (xvfb-run with QT_QPA_PLATFORM=xcb measures on an X display)
// with the workbench's theme, fonts and style sheet, preferences and a conversation store in a
// folder of their own, and the panel's dependencies without tools or a map.
#include <QApplication>
#include <QTemporaryDir>

#include "core/app_prefs.h"
#include "core/theme/app_theme.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/conversation_store.h"

namespace terrakit::bench {

class ChatBenchApp {
public:
  ChatBenchApp(int& argc, char** argv) : _platform(offscreenUnlessSet()), _app(argc, argv) {
    // The workbench's theme, fonts and style sheet, as the application installs them.
    applyAppToolkitTheme(AppTheme::forWorkbench(AppWorkbenchThemeId::a));
  }

  QString folder(const QString& name) const { return _dir.filePath(name); }
  AppPrefs& prefs() { return _prefs; }
  ConversationStore& store() { return _store; }

  // A panel on these preferences and this store, with no tools and no map.
  AiChatPanelDeps panelDeps() {
    AiChatPanelDeps deps;
    deps.prefs = &_prefs;
    deps.store = &_store;
    deps.registry = [] { return ToolRegistry(); };
    deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
    deps.runnerHooks.mapStateProvider = [] { return nullptr; };
    return deps;
  }

private:
  static bool offscreenUnlessSet() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
  }

  bool _platform;
  QApplication _app;
  QTemporaryDir _dir;
  AppPrefs _prefs{nullptr, _dir.filePath(QStringLiteral("prefs"))};
  ConversationStore _store{[this] { return _dir.filePath(QStringLiteral("conversations")); }};
};

}  // namespace terrakit::bench
