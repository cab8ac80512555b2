/*
 * Builds the main window's page from a title bar, an area with the map and the chat panel, and a
 * status bar, and links them through the notifiers and signals of one bus. Changes that affect the
 * layout set a member and call requestRebuild, which gathers them into one queued rebuild. Closing
 * from the title bar or the window system goes through the unsaved-work question, then the
 * running-tasks question, then closeWindow, each started when the future before it finishes. Many
 * callbacks hold the shell by QPointer, since it can be gone before their future finishes.
 */
#include "main/home_shell.h"

#include "core/agent/agent_fs_config.h"
#include "core/app_clock.h"
#include "core/app_prefs.h"
#include "core/async/running_tasks.h"
#include "core/async/when_finished.h"
#include "core/auth/auth_controller.h"
#include "core/platform/platform_services.h"
#include "core/theme/app_ui_scope.h"
#include "core/update/app_update_services.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "core/widgets/app_vertical_resize_handle.h"
#include "features/account/account_dialog.h"
#include "features/account/feedback_dialog.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/ai_chat_routes.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_stats.h"
#include "features/map/map_view_state.h"
#include "features/map_ops/map_agent_service.h"
#include "features/settings/settings_dialog.h"
#include "features/status/status_bar.h"
#include "features/workbench/map_view.h"
#include "main/account_button.h"
#include "main/chat_frame.h"
#include "main/process_exit.h"
#include "main/title_bar.h"
#include "main/unsaved_exit_dialog.h"
#include "main/window_chrome.h"
#include "main/window_drop_overlay.h"

#include <QApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace terrakit {
namespace {

// Held in a function's static, so it is built at first use and shared by all shells;
// setSettingsOpener can fill it before a shell exists. Until then it is empty and openSettings
// does nothing.
HomeShell::SettingsOpener& settingsOpener() {
  static HomeShell::SettingsOpener opener;
  return opener;
}

// The area above the status bar; the shell places the map and the chat panel in it by hand.
class ChatArea : public QWidget {
public:
  // Set after construction, so it can still be empty when a resize arrives. It runs after the base
  // handler and may read the area's new size.
  std::function<void()> onResize;
  using QWidget::QWidget;

protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// Runs one update service's background check and then `next`, whatever the check did.
template <typename Service>
void runUpdateStep(Service* service, QObject* context, std::function<void()> next) {
  // A service that was not given counts as a finished check, so the chain goes on.
  if (!service) {
    next();
    return;
  }
  try {
    whenFinished(service->checkAndDownloadInBackground(), context, [next](const auto&) { next(); });
  } catch (...) {
    // A throw from the call itself leaves no future to wait for, so the next step is started from
    // here.
    next();
  }
}

}  // namespace

void HomeShell::setSettingsOpener(SettingsOpener opener) { settingsOpener() = std::move(opener); }

// The widgets are made before the final rebuild because rebuild and layoutChatArea use both bars,
// the map view and the resize handle without a null check. The chat panel is not made here;
// ensureChatPanel makes it when it is first shown.
HomeShell::HomeShell(HomeShellArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("homeShell"));
  _auth = new AuthController(AuthApiClient::fromPrefs(), AuthStore::instance(), this);
  _supportClient = _args.supportClient;

  // Title bar, then the area of the map and the chat panel, then the status bar.
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  TitleBarArgs tb;
  tb.onClose = [this] { closeWithUnsavedPrompt(); };
  tb.onSettings = [this] { openSettings(); };
  tb.onScreenshot = [this] { captureOrPromptLogin(); };
  tb.onPrintLayout = [this] { raisePrintLayout(); };
  tb.onAi = [this] { openChatOrPromptLogin(); };
  tb.stats = &_bus.stats;
  tb.titleToolbar = &_bus.titleToolbar;
  tb.account.onLogin = [this] { showLoginDialog(); };
  tb.account.onAccount = [this] { showLoginDialog(); };
  tb.account.onFeedback = [this] { showFeedbackDialog(); };
  tb.account.onFeedbackHistory = [this] { showFeedbackHistoryDialog(); };
  tb.account.onSignOut = [this] { confirmSignOut(); };
  _titleBar = new TitleBar(std::move(tb), this);
  // The window's own minimum size rules; the bar never widens it.
  _titleBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  col->addWidget(_titleBar);

  auto* area = new ChatArea(this);
  area->setObjectName(QStringLiteral("chatPlacementArea"));
  area->onResize = [this] { layoutChatArea(); };
  _chatArea = area;
  col->addWidget(_chatArea, 1);

  _mapView = new MapView(mapViewParams(), _chatArea);

  _resizeHandle = new AppVerticalResizeHandle(_chatArea);
  _resizeHandle->setObjectName(QStringLiteral("chat_panel_resize_handle"));
  _resizeHandle->hide();
  // The handle reports steps, so they are summed in _resizeStartX and taken from the width at the
  // start of the drag. From 360, steps of −30 and −20 give 360 + 50 = 410. Because the unclamped
  // sum is kept, a pointer that ran past a limit has to come back to it before the panel follows
  // again.
  _resizeHandle->onDragStart = [this] {
    _resizeStartX = 0;
    _resizeStartWidth = _placement.panelWidth;
  };
  _resizeHandle->onDragUpdate = [this](double dx) {
    // Dragging to the left widens the panel.
    _resizeStartX += dx;
    setChatWidth(clampTo(_resizeStartWidth - _resizeStartX, kChatMinWidth, _placement.dockedLimit));
  };
  // Goes back to the metrics' width, but as a chosen and stored one: setChatWidth marks it as set,
  // so later changes of the metrics no longer move the requested width.
  _resizeHandle->onDoubleTap = [this] {
    setChatWidth(clampTo(uiMetrics(this).chatPanelWidth, kChatMinWidth, _placement.dockedLimit));
  };

  StatusBarArgs sb;
  sb.stats = &_bus.stats;
  sb.gpuOn = &_bus.gpuOn;
  sb.onFitAll = [this] { _bus.fitAllSignal.raise(); };
  sb.markerMode = &_bus.markerMode;
  sb.mapBgColor = &_bus.mapBgColor;
  sb.onPickBackground = [this] { _bus.pickBgSignal.raise(); };
  _statusBar = new StatusBar(std::move(sb), this);
  _statusBar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  col->addWidget(_statusBar);

  // Start-up, in order: listeners, the account refresh, the start-up usage record, the
  // update check after the first frame, the settings applied once, then the global
  // listeners.
  connect(_auth, &AuthController::changed, this, [this] { onAuthChanged(); });
  connect(&_bus.aiPrompt, &NotifierBase::changed, this, [this] { handleAiPrompt(); });
  // Runs after the listener above is connected, so a change signalled during the call is not
  // missed.
  _auth->loadAndRefresh();
  reportAppLog(AppLogStatus::startup);
  // The getters in applyStartPreferences need loaded preferences, so both steps wait for the load.
  whenFinished(AppPrefs::instance().load(), this, [this](const QFuture<void>&) {
    applyStartPreferences();
    recoverExportsInRecentFolders(RecentLayersStore::instance());
  });
  connect(&appWorkbenchTheme(), &AppWorkbenchThemeNotifier::changed, this,
          [this] { onWorkbenchThemeChanged(); });
  connect(&appUiPreferences(), &AppUiPreferences::resetRevisionChanged, this,
          [this] { onUiPreferencesReset(); });
  onAppUiChanged(this, [this] { requestRebuild(); });

  // The whole window takes file drops.
  setDropOverlay(new WindowDropOverlay(this));
  // Without a drop target service the page works as usual and takes no drops. Entering and leaving
  // only switch the overlay; a drop itself clears the drag state in openDroppedPaths.
  if (auto* drop = PlatformServices::instance().dropTarget()) {
    drop->setProperty("key", QStringLiteral("home-window-drop-target"));
    connect(drop, &DropTargetService::dragEntered, this, [this] { setWindowDragActive(true); });
    connect(drop, &DropTargetService::dragExited, this, [this] { setWindowDragActive(false); });
    connect(drop, &DropTargetService::filesDropped, this,
            [this](const QStringList& paths) { openDroppedPaths(paths); });
  }

  // Called directly, so the page is laid out when the constructor returns. It also clears the
  // request that setDropOverlay queued above, and that queued call then finds nothing to do.
  rebuild();
}

HomeShell::~HomeShell() {
  // The map view writes to the bus as it goes (it clears the title-bar toolbar), so it goes
  // first, while the bus is still there; children are deleted only after the members.
  delete _mapView;
  _mapView = nullptr;
  // The published toolbar and the chat panel go with their parents; the account controller
  // is a child too. Nothing else outlives the shell.
}

MapViewParams HomeShell::mapViewParams() {
  MapViewParams p = _bus.params();
  p.onPanelDrawerChanged = [this](bool open) { onPanelDrawerChanged(open); };
  p.requireExportPermission = [this] { return requireExportPermission(); };
  auto& prefs = MapPreferences::instance();
  // The map view gets a pointer to the stored default and reports a change through the callback
  // below, so the value is changed by MapPreferences' own setter.
  p.rotationLocked = &prefs.mapRotationLockedDefault();
  p.onRotationLockedChanged = [](bool locked) {
    MapPreferences::instance().setMapRotationLockedDefault(locked);
  };
  p.initialPaths = _args.initialPaths;
  return p;
}

// ---- Start-up ------------------------------------------------------------------------------

void HomeShell::applyStartPreferences() {
  loadAppThemeModePreference();
  loadAppWorkbenchThemePreference();
  // Called by hand, so the map background matches the loaded theme whether or not loading it
  // raised the changed signal.
  onWorkbenchThemeChanged();
  auto& map = MapPreferences::instance();
  map.loadMapRotationLockedDefaultPreference();
  map.loadMapCenterCrosshairPreference();
  map.loadNewLayerCrsPreference();
  map.loadLargeFileOpenPolicyPreference();
  // The configuration has to be filled from the preferences before the sweep, which works on its
  // grants.
  AgentFsConfig::instance().initFromPrefs();
  sweepWriteTemporariesOfGrants(AgentFsConfig::instance());
  if (const auto stored =
          AppPrefs::instance().getDouble(QString::fromLatin1(PrefKeys::chatWidth))) {
    // Only the fixed range 280..720 is applied here, since the area's size can still change. A
    // stored 900 becomes 720; in an 800 wide area resolveChatPlacement then allows 600 at most,
    // while _chatWidth stays 720 and comes back into play when the window grows. With nothing
    // stored, _chatWidthSet is left alone and the metrics can decide.
    _chatWidth = clampTo(*stored, kChatMinWidth, kChatMaxWidth);
    _chatWidthSet = true;
    requestRebuild();
  }
}

void HomeShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The window system's close of the main window (its shortcut, the task bar) asks like the
  // title bar's close control does.
  if (QWidget* w = window(); w != this && w != _watchedWindow) {
    // A shell moved into another top-level window takes its filter along, so the old window's
    // close events no longer reach it.
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = w;
    w->installEventFilter(this);
  }
  // A window can be hidden and shown many times; the update check belongs to the first show alone.
  // It is queued, so it starts from the event loop and not inside this handler.
  if (_firstFrameSeen) return;
  _firstFrameSeen = true;
  QMetaObject::invokeMethod(
      this, [this] { checkUpdatesInBackground(); }, Qt::QueuedConnection);
}

bool HomeShell::eventFilter(QObject* watched, QEvent* event) {
  // A spontaneous close comes from the window system; a close made by the program itself is let
  // through. _closing also lets system closes pass once the exit has been decided.
  if (watched == _watchedWindow && event->type() == QEvent::Close && event->spontaneous() &&
      !_closing) {
    event->ignore();
    // The answer to the prompt comes long after this event must be settled, so the close is
    // refused now and the question is queued. If the user agrees, closeWindow closes the window
    // anew.
    QMetaObject::invokeMethod(
        this, [this] { closeWithUnsavedPrompt(); }, Qt::QueuedConnection);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void HomeShell::checkUpdatesInBackground() {
  // Windows, then Android, then Linux; a step that fails ends silently and the next runs.
  // No service of this platform ever reports an update, so no update dialog exists.
  QPointer<HomeShell> self(this);
  runUpdateStep(_args.windowsUpdateService, this, [self] {
    if (!self) return;
    runUpdateStep(self->_args.androidUpdateService, self, [self] {
      if (self) runUpdateStep(self->_args.linuxUpdateService, self, [] {});
    });
  });
}

// The returned future completes when the record's call finishes or the time limit runs out,
// whichever is first. Without a support client, or when the call throws, it is complete at once,
// so callers can wait on it without handling errors.
QFuture<void> HomeShell::reportAppLog(AppLogStatus status) {
  if (!_supportClient) return QtFuture::makeReadyFuture();
  Completer<void> promise;
  // The timer and the answer each hold a copy of `finish`, so the flag is shared between the
  // copies and the promise is completed once.
  auto done = std::make_shared<bool>(false);
  auto finish = [promise, done] {
    if (*done) return;
    *done = true;
    promise.complete();
  };
  QFuture<std::optional<qint64>> sent;
  try {
    sent = _supportClient->reportAppLog(status);
  } catch (...) {
    finish();
    return promise.future();
  }
  // The record never holds the caller up for more than two seconds.
  AppClock* clock = AppClock::current();
  const quint64 limit = clock->schedule(kAppLogTimeLimitMs, finish);
  whenFinished(sent, this, [finish, clock, limit](const auto&) {
    // An answer within the limit takes the timer back; a late one finds `done` already set.
    clock->cancel(limit);
    finish();
  });
  return promise.future();
}

// ---- Listeners -----------------------------------------------------------------------------

void HomeShell::requestRebuild() {
  // Several calls in one round of the event loop give one rebuild: the first sets the flag and
  // queues the call, the others return here. The flag is tested again when the call runs, because
  // a direct rebuild in between has already done the work and cleared it.
  if (_rebuildPending) return;
  _rebuildPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (_rebuildPending) rebuild();
      },
      Qt::QueuedConnection);
}

void HomeShell::handleAiPrompt() {
  const auto& prompt = _bus.aiPrompt.value();
  // Clearing the prompt below changes the same notifier this method listens to; the empty value
  // then ends here.
  if (!prompt || prompt->isEmpty()) return;
  const auto& session = _auth->session();
  if (!session || !session->hasTokens()) {
    // Without a session that has tokens the prompt is dropped, so it does not wait in the notifier
    // and start a chat after a later sign-in.
    _bus.aiPrompt.setValue(std::nullopt);
    showLoginDialog();
    return;
  }
  // The prompt stays in the notifier for the chat panel.
  showChat();
}

// No session is passed on, because rebuild reads the current one for the title bar.
void HomeShell::onAuthChanged() { requestRebuild(); }

void HomeShell::onWorkbenchThemeChanged() {
  _bus.mapBgColor.setValue(AppWorkbenchTheme::forId(appWorkbenchTheme().value()).mapBackground);
}

void HomeShell::onUiPreferencesReset() {
  _chatWidth = kDefaultChatWidth;
  // Marked as set, so the fixed default is requested and not the metrics' width. This method
  // changes the members only and leaves the stored preference alone.
  _chatWidthSet = true;
  requestRebuild();
}

void HomeShell::onPanelDrawerChanged(bool open) {
  _layerPanelOpen = open;
  requestRebuild();
}

// ---- Gates and title-bar operations --------------------------------------------------------

void HomeShell::showChat() {
  _showChat = true;
  requestRebuild();
  _bus.closeLayerPanelSignal.raise();
}

void HomeShell::openChatOrPromptLogin() {
  if (requireSignedInForAi(*_auth, [this] { showLoginDialog(); })) showChat();
}

QFuture<bool> HomeShell::requireExportPermission() {
  return requireSignedInForExport(*_auth, [this] { showLoginDialog(); });
}

// The future also completes when permission is refused or the shell is gone, so its end does not
// mean that a capture was started. The signal is raised only after a granted permission.
QFuture<void> HomeShell::captureOrPromptLogin() {
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  whenFinished(requireExportPermission(), this, [self, promise](const QFuture<bool>& f) {
    if (self && futureBool(f)) self->_bus.captureSignal.raise();
    promise.complete();
  });
  return promise.future();
}

void HomeShell::openSettings() {
  if (settingsOpener()) settingsOpener()(this);
}

// Relies on the opener making the dialog a descendant of the shell and returning while it is open.
// Dialogs closed earlier may still be among the children, hence the test for visibility.
void HomeShell::openServiceSettings() {
  openSettings();
  for (SettingsDialog* dialog : findChildren<SettingsDialog*>())
    if (dialog->isVisible()) dialog->showServicesTab();
}

void HomeShell::raisePrintLayout() { _bus.printLayoutSignal.raise(); }

// Discarding goes on to the running-tasks question, keeping first copies the temporary layers, and
// the other answers leave the window open. The future ends when the chosen path has ended, which
// can also be with the window still there.
QFuture<void> HomeShell::closeWithUnsavedPrompt() {
  const UnsavedWorkState state = _bus.unsavedWork.value();
  if (!state.hasUnsavedWork()) return closeUnlessTasksKeepRunning();
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  whenFinished(showUnsavedExitDialog(this, state), this,
               [self, promise](const QFuture<UnsavedExitAction>& f) {
                 // Cancel is the starting value, so a dialog that ends without a result keeps the
                 // window and the work.
                 UnsavedExitAction action = UnsavedExitAction::cancel;
                 if (!f.isCanceled() && f.resultCount() > 0) action = f.result();
                 if (self && action == UnsavedExitAction::discard) {
                   whenFinished(self->closeUnlessTasksKeepRunning(), self.data(),
                                [promise](const QFuture<void>&) { promise.complete(); });
                   return;
                 }
                 if (self && action == UnsavedExitAction::keep) {
                   whenFinished(self->keepTemporaryLayersThenClose(), self.data(),
                                [promise](const QFuture<void>&) { promise.complete(); });
                   return;
                 }
                 // "保存" saves nothing by itself: the user exports or applies first.
                 if (self && action == UnsavedExitAction::save) {
                   AppToast::warning(
                       self, QStringLiteral("请先导出新建/编辑图层，或在编辑面板应用编辑。"));
                 }
                 promise.complete();
               });
  return promise.future();
}

QFuture<void> HomeShell::keepTemporaryLayersThenClose() {
  FilePickerService* picker = PlatformServices::instance().filePicker();
  MapViewState* map = MapAgentService::instance().map();
  // A missing picker or map gives the same empty answer as a cancelled choice, so the test below
  // covers all these cases and `map` is not null after it.
  const std::optional<QString> folder =
      picker && map ? picker->pickDirectory(QStringLiteral("选择保存临时结果的文件夹"))
                    : std::nullopt;
  if (!folder || folder->trimmed().isEmpty()) return QtFuture::makeReadyFuture();  // stays open
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  whenFinished(map->_keepTemporaryLayers(*folder), this,
               [self, promise, folder](const QFuture<KeptTemporaryFiles>& f) {
                 const KeptTemporaryFiles kept = resultOf(f).value_or(KeptTemporaryFiles{});
                 if (!self) {
                   promise.complete();
                   return;
                 }
                 if (!kept.failed.isEmpty()) {
                   // Something could not be copied: nothing closes, the user decides again.
                   AppToast::error(
                       self,
                       QStringLiteral("%1 个文件未能保存到 ").arg(kept.failed.size()) + *folder);
                   promise.complete();
                   return;
                 }
                 AppToast::success(
                     self, QStringLiteral("已保存 %1 个文件到 ").arg(kept.copied.size()) + *folder);
                 // What else is unsaved is asked about again; with nothing left, the window
                 // closes as asked.
                 whenFinished(self->closeWithUnsavedPrompt(), self.data(),
                              [promise](const QFuture<void>&) { promise.complete(); });
               });
  return promise.future();
}

// Does not look at unsaved work; callers settle that first. Its future also completes when the
// user chooses to stay.
QFuture<void> HomeShell::closeUnlessTasksKeepRunning() {
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  whenFinished(confirmStopRunningTasks(), this, [self, promise](const QFuture<bool>& f) {
    if (!self || !futureBool(f)) {  // "继续工作": the window and the work stay
      promise.complete();
      return;
    }
    whenFinished(self->closeWindow(), self.data(),
                 [promise](const QFuture<void>&) { promise.complete(); });
  });
  return promise.future();
}

QFuture<bool> HomeShell::confirmStopRunningTasks() {
  const QList<RunningTask>& tasks = RunningTasks::instance().tasks();
  // With nothing running, the answer is yes without a dialog.
  if (tasks.isEmpty()) return QtFuture::makeReadyFuture(true);
  QStringList titles;
  // The titles are copied before the dialog opens. The list is held by reference and can change
  // while the user thinks, so the dialog shows the tasks of this moment.
  for (const RunningTask& t : tasks) titles << t.title;
  AppConfirmDialogOptions o;
  o.title = QStringLiteral("任务进行中");
  o.message = QStringLiteral("仍有任务在运行，退出将停止这些任务。");
  o.impact = titles.join(QStringLiteral("、"));
  o.confirmLabel = QStringLiteral("停止并退出");
  o.cancelLabel = QStringLiteral("继续工作");
  o.tone = AppFeedbackTone::danger;
  o.barrierDismissible = false;
  return showAppConfirmDialog(this, o);
}

// The steps depend on their order. _closing is set first so that eventFilter no longer stops a
// close, and the tasks are cancelled before the wait for the exit record, which gives them that
// time to stop. The delayed end of the process captures nothing of the shell and so works after it
// is gone.
QFuture<void> HomeShell::closeWindow() {
  _closing = true;
  // Workers are never killed: each task stops at its next check and its result is dropped,
  // so that the process can end once the window has gone.
  RunningTasks::instance().cancelAll();
  Completer<void> promise;
  whenFinished(logAppExit(), this, [promise](const QFuture<void>&) {
    // Preference writes still waiting for their debounce go out before the window does.
    AppPrefs::instance().flush();
    WindowChrome::close();
    // The launcher lets the application end once its last window has closed; this ends the
    // process in case that has not happened by then.
    AppClock::current()->schedule(kProcessEndDelayMs, [] { terminateProcess(0); });
    promise.complete();
  });
  return promise.future();
}

QFuture<void> HomeShell::logAppExit() {
  // Both ways out, closeWindow and exitFromSettings, come through here; the flag keeps it to one
  // exit record per shell. A second caller gets a finished future and does not wait for the first
  // record.
  if (_appExitLogged) return QtFuture::makeReadyFuture();
  _appExitLogged = true;
  return reportAppLog(AppLogStatus::exit);
}

// Skips the questions about unsaved work and running tasks that the title bar's close asks, and
// ends the process once the exit record is finished or timed out.
QFuture<void> HomeShell::exitFromSettings() {
  Completer<void> promise;
  whenFinished(logAppExit(), this, [promise](const QFuture<void>&) {
    // Completed before the process is ended, since there is no later point at which it could be.
    promise.complete();
    terminateProcess(0);
  });
  return promise.future();
}

// ---- Dropped files -------------------------------------------------------------------------

void HomeShell::setWindowDragActive(bool active) {
  // Repeated reports of the same state cause no further rebuild.
  if (_windowDragActive == active) return;
  _windowDragActive = active;
  requestRebuild();
}

QString HomeShell::droppedFileMessage(const DroppedFileLoadResult& r) {
  // The empty case has to come first: with 0 loaded of 0, the test for all loaded would hold too
  // and report 0 loaded files. With 2 loaded of 3, every test fails and the last line names both
  // counts.
  if (r.total == 0) return QStringLiteral("没有可加载的文件。");
  if (r.loaded == r.total && r.loaded == 1) return QStringLiteral("已加载 1 个文件。");
  if (r.loaded == r.total) {
    return QStringLiteral("已加载 ") + QString::number(r.loaded) + QStringLiteral(" 个文件。");
  }
  if (r.loaded == 0) return QStringLiteral("文件加载失败，请确认格式受支持。");
  return QStringLiteral("已加载 ") + QString::number(r.loaded) + QStringLiteral(" 个文件，") +
         QString::number(r.failed) + QStringLiteral(" 个未能加载。");
}

QFuture<void> HomeShell::openDroppedPaths(const QStringList& paths) {
  if (!MapAgentService::instance().map()) {
    AppToast::warning(this, QStringLiteral("地图尚未准备好，请稍后再试。"));
    return QtFuture::makeReadyFuture();
  }
  const QStringList list = paths;
  // The drag state gives way to the loading state before the rebuild, and the overlay is visible
  // for either, so it stays up from the drag into the loading.
  _windowDragActive = false;
  _droppedLoading = true;
  _droppedCount = int(list.size());
  requestRebuild();

  // One path: the map's opener, and a file that opened is granted to the assistant (that file
  // and its same-stem sidecars only).
  const DroppedFileOpener open = [](const QString& path) {
    // QPromise can be moved but not copied, so the callback holds it through a shared pointer.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    // The application is the context here, not the shell, so a file that opens after the shell has
    // gone is still granted and the answer is still given.
    whenFinished(MapAgentService::instance().openFile(path), qApp,
                 [answer, path](const QFuture<bool>& f) {
                   const bool ok = futureBool(f);
                   if (ok)
                     AgentFsConfig::instance().grantOpenedPath(path, PathGrantSource::dragDrop);
                   answer->addResult(ok);
                   answer->finish();
                 });
    return answer->future();
  };
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  whenFinished(openDroppedFiles(list, open, this), this,
               [self, promise](const QFuture<DroppedFileLoadResult>& f) {
                 if (self) {
                   const DroppedFileLoadResult r =
                       f.resultCount() > 0 ? f.result() : DroppedFileLoadResult{};
                   // The first run to finish clears the overlay, also while another still runs.
                   self->_droppedLoading = false;
                   self->_droppedCount = 0;
                   self->requestRebuild();
                   // 3 loaded and 0 failed is a success, 2 loaded and 1 failed a warning. Nothing
                   // loaded is an error, which includes a run that ended without a result, as all
                   // its counts are taken from an empty DroppedFileLoadResult.
                   const AppToastKind kind = r.loaded > 0 && r.failed == 0 ? AppToastKind::success
                                             : r.loaded == 0               ? AppToastKind::error
                                                                           : AppToastKind::warning;
                   AppToast::show(self, droppedFileMessage(r), kind);
                 }
                 promise.complete();
               });
  return promise.future();
}

void HomeShell::showLoginDialog() {
  // The title bar, the chat prompt and the sign-in gates can all ask for this dialog; the flag
  // keeps a second one from opening over the first. It is cleared when the dialog's future
  // finishes.
  if (_loginDialogOpen) return;
  _loginDialogOpen = true;
  QPointer<HomeShell> self(this);
  whenFinished(showAccountDialog(this, *_auth), this, [self](const QFuture<void>&) {
    if (self) self->_loginDialogOpen = false;
  });
}

bool HomeShell::accountSignedIn() const {
  const auto& s = _auth->session();
  // A session without tokens counts as signed out, as it does in handleAiPrompt.
  return s && s->hasTokens();
}

AccountInfo HomeShell::accountInfo() const { return accountInfoForSession(_auth->session()); }

void HomeShell::showFeedbackDialog() {
  if (!accountSignedIn()) {
    showLoginDialog();
    return;
  }
  QPointer<HomeShell> self(this);
  // The qualified name picks the free function; the plain one would find this member.
  whenFinished(terrakit::showFeedbackDialog(this, *_auth), this,
               [self](const QFuture<std::optional<bool>>& f) {
                 if (!self || f.isCanceled() || f.resultCount() < 1) return;
                 std::optional<bool> sent;
                 try {
                   // QFuture::result rethrows an exception stored in the future, and letting it
                   // out of this callback would leave nobody to handle it. Without a result of
                   // true, no thanks are shown.
                   sent = f.result();
                 } catch (...) {
                   return;
                 }
                 if (sent.value_or(false))
                   AppToast::success(self, QStringLiteral("反馈已提交，谢谢。"));
               });
}

void HomeShell::showFeedbackHistoryDialog() {
  if (!accountSignedIn()) {
    showLoginDialog();
    return;
  }
  terrakit::showFeedbackHistoryDialog(this, *_auth);
}

QFuture<void> HomeShell::confirmSignOut() {
  Completer<void> promise;
  QPointer<HomeShell> self(this);
  AppConfirmDialogOptions confirm;
  confirm.title = QStringLiteral("退出登录");
  confirm.message = QStringLiteral("确定要退出当前账号吗？");
  confirm.confirmLabel = QStringLiteral("退出登录");
  confirm.tone = AppFeedbackTone::danger;
  whenFinished(showAppConfirmDialog(this, confirm), this, [self, promise](const QFuture<bool>& f) {
    if (!self || !futureBool(f)) {
      promise.complete();
      return;
    }
    whenFinished(self->_auth->signOut(), self,
                 [promise](const QFuture<void>&) { promise.complete(); });
  });
  return promise.future();
}

// ---- Chat placement ------------------------------------------------------------------------

void HomeShell::setChatWidth(double width) {
  _chatWidth = width;
  _chatWidthSet = true;
  // Stores the width as it was asked for, not as the area later narrows it. Writes are debounced,
  // so the many calls of one drag need not each reach the disk.
  AppPrefs::instance().set(QString::fromLatin1(PrefKeys::chatWidth), Json(width));
  requestRebuild();
}

// The panel is hidden and not deleted: layoutChatArea hides the frame, and the next showChat
// brings the same panel back.
void HomeShell::closeChat() {
  _showChat = false;
  requestRebuild();
}

void HomeShell::toggleChatDocked() {
  _chatDocked = !_chatDocked;
  requestRebuild();
}

// Needs _floatingRect from an earlier floating layout; chatPanelArgs hands this out for the
// floating mode alone. Until the first move there is no stored corner, so the move starts from the
// default one. In a 1000 wide area a 360 card starts at 1000 − 360 − 24 = 616; a step of 50 gives
// 666, which is held at 640.
void HomeShell::moveFloatingChat(QPointF delta) {
  const QSizeF area = _chatArea->size();
  const QSizeF card = _floatingRect.size();
  const QPointF from = _floatingChatOffset.value_or(floatingChatDefaultCorner(area, card));
  _floatingChatOffset = clampFloatingChatCorner(from + delta, area, card);
  requestRebuild();
}

// The corner is not changed here. A card at x = 600 in a 1000 wide area that grows from 400 to 450
// no longer fits, and floatingChatRect shifts it to 550 at the next layout.
void HomeShell::resizeFloatingChat(QPointF delta) {
  const QSizeF area = _chatArea->size();
  _floatingChatWidth = clampTo(_floatingChatWidth + delta.x(), kFloatingChatMinWidth, area.width());
  _floatingChatHeight =
      clampTo(_floatingChatHeight + delta.y(), kFloatingChatMinHeight, area.height());
  requestRebuild();
}

// Makes the frame and the panel together the first time the chat is shown and keeps them from then
// on, so a null _chatFrame means the chat has not been shown yet.
void HomeShell::ensureChatPanel(ChatPlacementMode mode) {
  if (_chatPanel) return;
  _chatFrame = new ChatFrame(_chatArea);
  // The panel's own routes (the active layer's region, web search) come before the assistant.
  AiChatPanelDeps deps;
  installAiChatRoutes(deps);
  _chatPanel = new AiChatPanel(chatPanelArgs(mode), _chatFrame, std::move(deps));
  // The frame sizes its children when it is itself resized, so a panel added later takes the
  // present size by hand.
  _chatPanel->setGeometry(_chatFrame->rect());
}

void HomeShell::updateChatPanelInputs(ChatPlacementMode mode) {
  _chatPanel->setArgs(chatPanelArgs(mode));
}

AiChatPanelArgs HomeShell::chatPanelArgs(ChatPlacementMode mode) {
  AiChatPanelArgs a;
  a.onClose = [this] { closeChat(); };
  a.onToggleDock = [this] { toggleChatDocked(); };
  // A panel laid over the map counts as docked here. Moving and resizing callbacks are given to a
  // floating panel alone, which is why the arguments must be made again when the mode changes.
  a.docked = mode != ChatPlacementMode::floating;
  if (!a.docked) {
    a.onMove = [this](QPointF d) { moveFloatingChat(d); };
    a.onResize = [this](QPointF d) { resizeFloatingChat(d); };
  }
  a.aiPrompt = &_bus.aiPrompt;
  a.requireExportPermission = [this] { return requireExportPermission(); };
  a.auth = _auth;
  a.onOpenServiceSettings = [this] { openServiceSettings(); };
  return a;
}

void HomeShell::applyChatFrameLook(ChatPlacementMode mode) {
  // The cast holds because ensureChatPanel puts a ChatFrame there.
  auto* frame = static_cast<ChatFrame*>(_chatFrame);
  const auto& theme = AppWorkbenchTheme::of(this);
  switch (mode) {
    case ChatPlacementMode::floating:
      frame->setObjectName(QStringLiteral("chat_panel_floating"));
      // Rounded corners belong to the floating card alone. ChatFrame::setLook doubles the depth
      // for the shadow and lowers it by 4 from depth 4 up: 8 gives 16 and 4, the docked depth of 1
      // gives 2 and 1.
      frame->setLook(10, 8, theme.shadow);
      break;
    case ChatPlacementMode::overlay:
      frame->setObjectName(QStringLiteral("chat_panel_overlay"));
      frame->setLook(0, 8, theme.shadow);
      break;
    default:
      frame->setObjectName(QStringLiteral("chat_panel_docked"));
      frame->setLook(0, 1, theme.shadow);
      break;
  }
}

// Runs from rebuild and also directly from ChatArea's resize, so the map and the chat follow the
// window without waiting for a queued rebuild.
void HomeShell::layoutChatArea() {
  ChatPlacementInput in;
  in.shown = chatShown();
  in.docked = _chatDocked;
  in.chatWidth = _chatWidth;
  in.chatWidthSet = _chatWidthSet;
  in.metrics = uiMetrics(this);
  in.area = _chatArea->size();
  // Kept as a member because the resize handle's callbacks take the start width and the docked
  // limit from the last layout.
  _placement = resolveChatPlacement(in);
  // toAlignedRect rounds outwards, so fractional edges leave no gap: a map ending at 629.5 is
  // drawn up to 630. Neighbours can overlap by a pixel, and raising the handle and the frame
  // decides which lies on top.
  _mapView->setGeometry(_placement.mapRect.toAlignedRect());

  const auto mode = _placement.mode;
  // Has to come before the test for a null frame below, which is meant for a chat that has not
  // been shown so far.
  if (mode != ChatPlacementMode::hidden) ensureChatPanel(mode);
  _resizeHandle->setVisible(mode == ChatPlacementMode::docked);
  if (mode == ChatPlacementMode::docked) {
    _resizeHandle->setGeometry(_placement.handleRect.toAlignedRect());
    _resizeHandle->raise();
  }
  if (!_chatFrame) return;
  if (mode == ChatPlacementMode::hidden) {
    _chatFrame->hide();
    return;
  }
  // New arguments are needed when the mode changes; a plain resize leaves the panel's callbacks as
  // they are.
  if (mode != _chatFrameMode) {
    _chatFrameMode = mode;
    updateChatPanelInputs(mode);
  }
  applyChatFrameLook(mode);
  if (mode == ChatPlacementMode::floating) {
    // The clamped rectangle is kept for moveFloatingChat, while the stored offset and size stay as
    // they are and apply again when the area grows.
    _floatingRect = terrakit::floatingChatRect(in.area, _floatingChatWidth, _floatingChatHeight,
                                               _floatingChatOffset);
    _chatFrame->setGeometry(_floatingRect.toAlignedRect());
  } else {
    _chatFrame->setGeometry(_placement.panelRect.toAlignedRect());
  }
  _chatFrame->show();
  _chatFrame->raise();
}

// ---- Building ------------------------------------------------------------------------------

void HomeShell::setDropOverlay(QWidget* overlay) {
  if (_dropOverlay == overlay) return;
  // Deleted from the event loop and not at once, so the old overlay may be replaced while one of
  // its own events is being handled.
  if (_dropOverlay) _dropOverlay->deleteLater();
  _dropOverlay = overlay;
  if (overlay) {
    overlay->setParent(this);
    // The overlay only shows; pointer events reach the page below.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  requestRebuild();
}

void HomeShell::rebuild() {
  // Cleared first, so a request raised while the page is being laid out queues another rebuild and
  // is not lost.
  _rebuildPending = false;
  const AppUiMetrics m = uiMetrics(this);
  _titleBar->setFixedHeight(qRound(m.titleBarHeight));
  _titleBar->setAccount(accountInfo(), accountSignedIn());
  _statusBar->setFixedHeight(qRound(m.statusBarHeight));
  // New bar heights reach the chat area when the column layout runs; if its size changes then, its
  // resize callback lays it out again.
  layoutChatArea();
  // setDropOverlay takes any widget, so the state is passed on only to one that knows it.
  if (auto* overlay = qobject_cast<WindowDropOverlay*>(_dropOverlay.data())) {
    overlay->setState(_droppedLoading, _droppedCount);
  }
  if (_dropOverlay) {
    _dropOverlay->setGeometry(rect());
    _dropOverlay->setVisible(_windowDragActive || _droppedLoading);
    _dropOverlay->raise();
  }
  update();
}

void HomeShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The overlay is outside the column layout and has to be fitted to the page by hand.
  if (_dropOverlay) _dropOverlay->setGeometry(rect());
}

void HomeShell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), AppWorkbenchTheme::of(this).background);
}

}  // namespace terrakit
