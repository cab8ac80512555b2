#pragma once
// The workbench's content once consent is given: the custom title bar, the map view with the
// status bar below it, the assistant's chat panel beside or over the map, and the drop
// overlay. The shell owns the account controller and the notifiers through which the title
// bar, the status bar, the map view and the chat panel talk, gates the assistant and every
// export behind sign-in, and loads the settings applied once at start.
#include "core/msg_api/msg_api_support_client.h"
#include "core/startup_files.h"
#include "features/map/map_view_params.h"
#include "main/chat_placement.h"

#include <QFuture>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace terrakit {

class WindowsUpdateService;
class AndroidUpdateService;
class LinuxUpdateService;
class AuthController;
class MapView;
class TitleBar;
class AiChatPanel;
struct AiChatPanelArgs;
class AppVerticalResizeHandle;
class StatusBar;
struct AccountInfo;

struct HomeShellArgs {
  QStringList initialPaths;
  WindowsUpdateService* windowsUpdateService = nullptr;
  AndroidUpdateService* androidUpdateService = nullptr;
  LinuxUpdateService* linuxUpdateService = nullptr;
  MsgApiSupportClient* supportClient = nullptr;
  std::function<QFuture<void>()> onWithdrawPrivacyConsent;
};

class HomeShell : public QWidget {
  Q_OBJECT
public:
  static constexpr double kDefaultChatWidth = 360;
  static constexpr double kDefaultFloatingChatWidth = 380;
  static constexpr double kDefaultFloatingChatHeight = 560;
  static constexpr int kAppLogTimeLimitMs = 2000;
  static constexpr int kProcessEndDelayMs = 1500;

  explicit HomeShell(HomeShellArgs args, QWidget* parent = nullptr);
  ~HomeShell() override;

  const HomeShellArgs& args() const { return _args; }
  MapViewBus& bus() { return _bus; }
  AuthController& auth() const { return *_auth; }

  // The 21 parameters the map view is built with.
  MapViewParams mapViewParams();

  MapView* mapView() const { return _mapView; }
  TitleBar* titleBar() const { return _titleBar; }
  StatusBar* statusBar() const { return _statusBar; }
  // Created when the panel is first shown.
  AiChatPanel* chatPanel() const { return _chatPanel; }
  // The box around the panel; its object name tells the placement ("chat_panel_docked",
  // "chat_panel_overlay", "chat_panel_floating").
  QWidget* chatFrame() const { return _chatFrame; }
  AppVerticalResizeHandle* chatResizeHandle() const { return _resizeHandle; }
  QWidget* chatArea() const { return _chatArea; }

  bool chatShown() const { return _showChat.value_or(false); }
  bool chatDocked() const { return _chatDocked; }
  double chatWidth() const { return _chatWidth; }
  bool chatWidthSet() const { return _chatWidthSet; }
  std::optional<QPointF> floatingChatOffset() const { return _floatingChatOffset; }
  double floatingChatWidth() const { return _floatingChatWidth; }
  double floatingChatHeight() const { return _floatingChatHeight; }
  bool loginDialogOpen() const { return _loginDialogOpen; }
  bool layerPanelOpen() const { return _layerPanelOpen; }
  // The placement of the last layout of the chat area.
  const ChatPlacement& chatPlacement() const { return _placement; }
  QRectF floatingChatRect() const { return _floatingRect; }

  // The account menu's name, subtitle and avatar for the current session.
  AccountInfo accountInfo() const;
  // A session with both tokens.
  bool accountSignedIn() const;

  // Title-bar operations.
  void openChatOrPromptLogin();
  QFuture<void> captureOrPromptLogin();
  void openSettings();
  // The settings dialog at its service addresses.
  void openServiceSettings();
  void raisePrintLayout();
  // The title bar's close control: asks first when work would be lost, then, while tasks
  // run, whether to stop them, then closes. A close of the window by the window system (its
  // close shortcut, the task bar) takes the same way.
  QFuture<void> closeWithUnsavedPrompt();
  // While tasks run: asks "任务进行中" whether to stop them and quit ("停止并退出", true) or
  // keep working ("继续工作", false); the tasks are not touched here. True at once when none
  // runs.
  QFuture<bool> confirmStopRunningTasks();
  // Asks every running task to stop, sends the exit record (once per process), closes the main
  // window and ends the process kProcessEndDelayMs later unless it has ended on its own by
  // then.
  QFuture<void> closeWindow();
  // The exit usage record, sent at most once; later calls return at once.
  QFuture<void> logAppExit();
  // The settings dialog's exit: the exit record, then the process ends at once, without the
  // unsaved-work prompt and without closing the window first.
  QFuture<void> exitFromSettings();
  bool appExitLogged() const { return _appExitLogged; }
  // Account-menu operations.
  void showLoginDialog();
  void showFeedbackDialog();
  void showFeedbackHistoryDialog();
  QFuture<void> confirmSignOut();

  // The sign-in gate of every export and capture.
  QFuture<bool> requireExportPermission();

  // Chat placement.
  void setChatWidth(double width);
  void closeChat();
  void toggleChatDocked();
  void moveFloatingChat(QPointF delta);
  void resizeFloatingChat(QPointF delta);

  // Sends one usage-log record, waiting at most two seconds; failures are swallowed.
  QFuture<void> reportAppLog(AppLogStatus status);

  // The overlay shown over the whole window while files are dragged over it or loaded.
  void setDropOverlay(QWidget* overlay);
  QWidget* dropOverlay() const { return _dropOverlay; }

  // Files dragged over the window: the drop target's enter and exit.
  void setWindowDragActive(bool active);
  // Opens dropped files one after another on the map and sums up the outcome in a toast.
  QFuture<void> openDroppedPaths(const QStringList& paths);
  static QString droppedFileMessage(const DroppedFileLoadResult& result);
  bool windowDragActive() const { return _windowDragActive; }
  bool droppedLoading() const { return _droppedLoading; }
  int droppedCount() const { return _droppedCount; }

  // The settings dialog's opener (set by the settings screen when it is wired in).
  using SettingsOpener = std::function<void(HomeShell* shell)>;
  static void setSettingsOpener(SettingsOpener opener);

  // Applies the shell's state to its widgets now. Listeners only request it; it then runs
  // once from the event loop.
  void rebuild();
  bool rebuildPending() const { return _rebuildPending; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  void requestRebuild();
  // The close once the unsaved work is settled: the running-tasks question, then closeWindow.
  QFuture<void> closeUnlessTasksKeepRunning();
  // The prompt's "保存到文件夹…": asks for a folder, saves the temporary layers' files there and
  // asks again about whatever else is unsaved (closing when nothing is left). A cancelled folder
  // choice, or a file that could not be copied, leaves the window open.
  QFuture<void> keepTemporaryLayersThenClose();
  void applyStartPreferences();
  void handleAiPrompt();
  void onAuthChanged();
  void onWorkbenchThemeChanged();
  void onUiPreferencesReset();
  void onPanelDrawerChanged(bool open);
  void showChat();
  void checkUpdatesInBackground();
  void layoutChatArea();
  void ensureChatPanel(ChatPlacementMode mode);
  AiChatPanelArgs chatPanelArgs(ChatPlacementMode mode);
  void updateChatPanelInputs(ChatPlacementMode mode);
  void applyChatFrameLook(ChatPlacementMode mode);

  HomeShellArgs _args;
  AuthController* _auth = nullptr;
  MsgApiSupportClient* _supportClient = nullptr;
  MapViewBus _bus;

  std::optional<bool> _showChat;
  bool _chatDocked = true;
  double _chatWidth = kDefaultChatWidth;
  bool _chatWidthSet = false;
  std::optional<QPointF> _floatingChatOffset;
  double _floatingChatWidth = kDefaultFloatingChatWidth;
  double _floatingChatHeight = kDefaultFloatingChatHeight;
  double _resizeStartX = 0;  // pointer travel since the handle's drag began
  double _resizeStartWidth = 0;
  bool _windowDragActive = false;
  bool _droppedLoading = false;
  int _droppedCount = 0;
  bool _appExitLogged = false;
  bool _loginDialogOpen = false;
  bool _layerPanelOpen = false;
  bool _rebuildPending = false;
  bool _firstFrameSeen = false;
  bool _closing = false;  // closeWindow has begun: the window's own close goes through
  QPointer<QWidget> _watchedWindow;

  TitleBar* _titleBar = nullptr;
  QWidget* _chatArea = nullptr;
  MapView* _mapView = nullptr;
  StatusBar* _statusBar = nullptr;
  AppVerticalResizeHandle* _resizeHandle = nullptr;
  QWidget* _chatFrame = nullptr;
  AiChatPanel* _chatPanel = nullptr;
  ChatPlacementMode _chatFrameMode = ChatPlacementMode::hidden;
  QPointer<QWidget> _dropOverlay;
  ChatPlacement _placement;
  QRectF _floatingRect;
};

}  // namespace terrakit
