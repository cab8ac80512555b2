/*
 * Builds the settings page with the version, the update controls, the legal documents and the
 * withdrawal of privacy consent. Updating runs in three steps, check, download and install, where
 * the download needs the update found by the check and the install needs the one downloaded. A
 * step sets its running flag, clears the old error, calls `sync()` and starts the service; its
 * finish handler stores a result or an error, and `sync()` redraws from those fields. Handlers
 * hold the tab through a QPointer, because it can be destroyed while an operation is still
 * running.
 */
#include "features/settings/settings_about_tab.h"

#include "core/app_version.h"
#include "core/async/when_finished.h"
#include "core/msg_api/public_doc_client.h"
#include "core/theme/app_workbench_theme.h"
#include "core/widgets/app_busy_indicator.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "features/legal/public_document_dialog.h"
#include "features/settings/settings_widgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace terrakit {

namespace {

// QRgb puts alpha in the top byte, so FF makes the red fully opaque.
constexpr QRgb kDangerRed = 0xFFE05243;

// The text of whatever a finished future failed with.
template <typename T>
QString failureText(QFuture<T> f) {
  try {
    // Waiting rethrows a stored exception, which is the only way to reach it for a void future, as
    // that has no result to ask for.
    f.waitForFinished();
    if constexpr (!std::is_void_v<T>) (void)f.result();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  // Reached when nothing was thrown or when the thrown object is not a std::exception, so the
  // caller's message still ends in some text.
  return QStringLiteral("未知错误");
}

template <typename T>
bool failed(QFuture<T> f) {
  // Turns the ways a future can go wrong into one bool, so handlers need no try block of their
  // own. It is called on finished futures, where the wait returns at once.
  try {
    f.waitForFinished();
    if constexpr (!std::is_void_v<T>) {
      // A cancelled or empty future has no value to read, so this test must come before
      // `result()`. Handlers rely on it: once `failed()` is false they read the result directly.
      if (f.isCanceled() || f.resultCount() < 1) return true;
      (void)f.result();
    }
    return f.isCanceled();
  } catch (...) {
    return true;
  }
}

// Runs `op` and hands back its future; a synchronous throw becomes a failed future.
template <typename T, typename Op>
QFuture<T> guarded(Op op) {
  try {
    return op();
  } catch (...) {
    // With the throw wrapped in a future, the finish handler is the one place that ends a step,
    // whether the operation failed at the call or later.
    return QtFuture::makeExceptionalFuture<T>(std::current_exception());
  }
}

QLabel* caption(const QString& text, SettingsColor role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(11);
  label->setFont(f);
  setSettingsColor(label, role);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  setSettingsColor(line, SettingsColor::divider);
  return line;
}

// A flat row button at least 44 px high with a layout of its own.
QPushButton* rowButton(QWidget* parent) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  b->setMinimumHeight(44);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return b;
}

}  // namespace

// Creates the widgets with their fixed texts and connections, then leaves everything that depends
// on state to `sync()`. That call comes last because it writes to the labels, buttons and spinners
// created here.
SettingsAboutTab::SettingsAboutTab(SettingsAboutArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
  setObjectName(QStringLiteral("settingsAboutTab"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(parent ? parent : this);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);

  auto* about = new SettingsGroup(SettingsIcons::letterCircle(), QStringLiteral("版权信息"),
                                  QStringLiteral("软件版权与使用说明。"), this);
  auto* name = new QLabel(QStringLiteral("Terrakit"), about);
  QFont nf = name->font();
  nf.setBold(true);
  name->setFont(nf);
  about->content()->addWidget(name);
  about->content()->addWidget(caption(QStringLiteral("版本号"), SettingsColor::textMuted, about));
  // The placeholder stays until the version read at the end of the constructor finishes.
  _version = new QLabel(QStringLiteral("读取中..."), about);
  _version->setObjectName(QStringLiteral("appVersionLabel"));
  about->content()->addWidget(_version);
  about->content()->addWidget(caption(QStringLiteral("更新"), SettingsColor::textMuted, about));
  about->content()->addWidget(
      settingsNote(updateAutoCheckNote(), SettingsColor::textSecondary, about));
  _latest = new QLabel(about);
  QFont lf = _latest->font();
  lf.setWeight(QFont::DemiBold);
  _latest->setFont(lf);
  about->content()->addWidget(_latest);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  // Hands the spinner back through the pointer argument, so a button and its spinner are set up
  // together. The spinner is a child of the button, outside any layout, which is why it is placed
  // by hand and starts hidden.
  auto makeButton = [&](const QString& text, const AppIconDescription& icon, AppSpinner** spinner,
                        bool filled) {
    auto* b = new QPushButton(appQIcon(icon, 16, filled ? theme.primary : theme.textSecondary),
                              text, about);
    if (filled) b->setObjectName(QStringLiteral("filledButton"));
    *spinner = new AppSpinner(14, 2, std::nullopt, b);
    (*spinner)->move(8, 8);
    (*spinner)->hide();
    buttons->addWidget(b);
    return b;
  };
  _check = makeButton(QStringLiteral("检查更新"), AppIcons::refresh(), &_checkSpinner, false);
  _download =
      makeButton(QStringLiteral("下载更新"), SettingsIcons::download(), &_downloadSpinner, true);
  _install = makeButton(QStringLiteral("立即安装"), SettingsIcons::check(), &_installSpinner, true);
  buttons->addStretch(1);
  connect(_check, &QPushButton::clicked, this, &SettingsAboutTab::checkForUpdates);
  connect(_download, &QPushButton::clicked, this, &SettingsAboutTab::downloadLatestUpdate);
  connect(_install, &QPushButton::clicked, this, &SettingsAboutTab::installPendingUpdate);
  about->content()->addLayout(buttons);
  _status = settingsNote(QString(), SettingsColor::textMuted, about);
  _status->setObjectName(QStringLiteral("updateStatusLabel"));
  about->content()->addWidget(_status);
  // Errors have a label of their own beside the status label, so `sync()` can show or hide each
  // independently.
  _error = settingsNote(QString(), QColor::fromRgba(kDangerRed), about);
  _error->setObjectName(QStringLiteral("updateErrorLabel"));
  about->content()->addWidget(_error);
  col->addWidget(about);

  auto* legal =
      new SettingsGroup(SettingsIcons::shield(), QStringLiteral("隐私与协议"),
                        QStringLiteral("查看本软件的服务条款、信息处理和权限说明。"), this);
  legal->content()->setSpacing(0);
  const QList<PublicDocumentType> docs = allPublicDocumentTypes();
  for (int i = 0; i < docs.size(); ++i) {
    const PublicDocumentType type = docs[i];
    // The divider goes before each row except the first, so three documents get two dividers; the
    // withdrawal row below adds its own.
    if (i > 0) legal->content()->addWidget(divider(legal));
    auto* row = rowButton(legal);
    row->setObjectName(QStringLiteral("publicDocumentRow"));
    row->setAccessibleName(publicDocumentTitle(type));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel(publicDocumentTitle(type), row), 1);
    line->addWidget(new AppIcon(SettingsIcons::chevronRight(), 16, theme.textMuted, 1.8, row));
    // The type is captured by value, since the loop variable is gone by the time a row is clicked.
    connect(row, &QPushButton::clicked, this,
            [this, type] { showPublicDocumentDialog(this, type); });
    _documentRows << row;
    legal->content()->addWidget(row);
  }
  legal->content()->addWidget(divider(legal));
  _withdraw = rowButton(legal);
  _withdraw->setObjectName(QStringLiteral("withdrawConsentRow"));
  _withdraw->setAccessibleName(QStringLiteral("撤回隐私同意"));
  auto* wline = new QHBoxLayout(_withdraw);
  wline->setContentsMargins(0, 4, 0, 4);
  auto* wtexts = new QVBoxLayout;
  wtexts->setSpacing(1);
  auto* wtitle = new QLabel(QStringLiteral("撤回隐私同意"), _withdraw);
  wtitle->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kDangerRed).name()));
  wtexts->addWidget(wtitle);
  wtexts->addWidget(caption(QStringLiteral("撤回后将退出应用，下次启动时重新确认。"),
                            SettingsColor::textMuted, _withdraw));
  wline->addLayout(wtexts, 1);
  wline->addWidget(
      new AppIcon(SettingsIcons::warning(), 18, QColor::fromRgba(kDangerRed), 1.8, _withdraw));
  // A push button takes its size hint from its own text and icon, not from a layout placed inside
  // it, so the two text lines could be cut off. The height is taken from the layout instead: a
  // hint of 52 gives 52, a hint of 30 gives 44.
  _withdraw->setMinimumHeight(std::max(44, wline->sizeHint().height()));
  connect(_withdraw, &QPushButton::clicked, this, &SettingsAboutTab::withdrawPrivacyConsent);
  legal->content()->addWidget(_withdraw);
  col->addWidget(legal);
  col->addStretch(1);

  // The version is read once per opening.
  _appVersion = loadAppVersion(_args.manifestPath);
  // The read may finish after the label is gone, so the handler checks a guarded pointer before
  // writing. A read without a value shows the unknown-version text.
  QPointer<QLabel> version = _version;
  whenFinished(_appVersion, this, [version](const QFuture<QString>& f) {
    if (version) version->setText(resultOf(f).value_or(QStringLiteral("未知版本")));
  });
  sync();
}

// Redraws the update controls from the fields alone and changes none of them. Code that changes an
// update field must call this afterwards, or the page keeps showing the old state.
void SettingsAboutTab::sync() {
  const bool busy = updateBusy();
  // A found update takes precedence over a downloaded one in this label. With neither, the text is
  // left as it was, since the label is hidden just below.
  if (_latestUpdate) {
    _latest->setText(QStringLiteral("最新版本：") + _latestUpdate->version);
  } else if (_pendingUpdate) {
    _latest->setText(QStringLiteral("已下载版本：") + _pendingUpdate->version);
  }
  _latest->setVisible(_latestUpdate || _pendingUpdate);

  _check->setText(_checkingUpdate ? QStringLiteral("检查中") : QStringLiteral("检查更新"));
  _download->setText(_downloadingUpdate ? QStringLiteral("下载中") : QStringLiteral("下载更新"));
  _install->setText(_installingUpdate ? QStringLiteral("启动中") : QStringLiteral("立即安装"));
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(this);
  // The busy state disables all three buttons together, while the spinner follows only the
  // button's own flag. A running button gives up its icon, as the spinner is drawn inside the same
  // button.
  auto look = [&](QPushButton* b, AppSpinner* s, bool running, const AppIconDescription& icon,
                  const QColor& color) {
    b->setEnabled(!busy);
    s->setVisible(running);
    b->setIcon(running ? QIcon() : appQIcon(icon, 16, color));
  };
  look(_check, _checkSpinner, _checkingUpdate, AppIcons::refresh(), theme.textSecondary);
  look(_download, _downloadSpinner, _downloadingUpdate, SettingsIcons::download(), theme.primary);
  look(_install, _installSpinner, _installingUpdate, SettingsIcons::check(), theme.primary);
  // Download and install are never offered together: a found update shows the download button
  // until a downloaded one is held, and then the install button replaces it.
  _download->setVisible(_latestUpdate && !_pendingUpdate);
  _install->setVisible(_pendingUpdate.has_value());

  _status->setText(_updateStatus.value_or(QString()));
  _status->setVisible(_updateStatus.has_value());
  _error->setText(_updateError.value_or(QString()));
  _error->setVisible(_updateError.has_value());
}

void SettingsAboutTab::checkForUpdates() {
  // A call during a running step, or without a service, returns before any field changes, so the
  // running step's texts stay intact.
  if (updateBusy() || !_args.updateService) return;
  _checkingUpdate = true;
  _updateError.reset();
  _updateStatus = QStringLiteral("正在检查更新...");
  sync();
  WindowsUpdateService* service = _args.updateService;
  QPointer<SettingsAboutTab> self(this);
  whenFinished(
      guarded<std::optional<AppUpdateInfo>>([service] { return service->checkLatestUpdate(); }),
      this,
      [self](const QFuture<std::optional<AppUpdateInfo>>& f) {
        if (!self) return;
        // A failed check replaces the progress text with the error but keeps an update found
        // earlier. A successful check overwrites it, also with nothing, which means the program is
        // current.
        if (failed(f)) {
          self->_updateError = QStringLiteral("检查更新失败：") + failureText(f);
          self->_updateStatus.reset();
        } else {
          self->_latestUpdate = f.result();
          self->_updateStatus = self->_latestUpdate
                                    ? QStringLiteral("发现新版本 ") + self->_latestUpdate->version +
                                          QStringLiteral("。")
                                    : QStringLiteral("当前已是最新版本。");
        }
        // Cleared after success and failure alike; otherwise the button would keep its running
        // text and spinner.
        self->_checkingUpdate = false;
        self->sync();
      },
      Delivery::queued);
}

void SettingsAboutTab::downloadLatestUpdate() {
  // Needs the result of an earlier check, as the optional is dereferenced for the status text and
  // the request.
  if (updateBusy() || !_latestUpdate || !_args.updateService) return;
  _downloadingUpdate = true;
  _updateError.reset();
  _updateStatus = QStringLiteral("正在下载版本 ") + _latestUpdate->version + QStringLiteral("...");
  sync();
  WindowsUpdateService* service = _args.updateService;
  // The request gets its own copy, so it does not depend on `_latestUpdate` or on the tab staying
  // alive.
  const AppUpdateInfo info = *_latestUpdate;
  QPointer<SettingsAboutTab> self(this);
  whenFinished(
      guarded<std::optional<PendingWindowsUpdate>>(
          [service, info] { return service->downloadUpdate(info); }),
      this,
      [self](const QFuture<std::optional<PendingWindowsUpdate>>& f) {
        if (!self) return;
        if (failed(f)) {
          self->_updateError = QStringLiteral("下载更新失败：") + failureText(f);
          self->_updateStatus.reset();
        } else {
          // A download can succeed without a value. That is reported as being up to date rather
          // than as an error, and no install is offered.
          self->_pendingUpdate = f.result();
          self->_updateStatus = self->_pendingUpdate
                                    ? QStringLiteral("版本 ") + self->_pendingUpdate->version +
                                          QStringLiteral(" 已下载完成。")
                                    : QStringLiteral("当前已是最新版本。");
        }
        self->_downloadingUpdate = false;
        self->sync();
      },
      Delivery::queued);
}

// Starts the downloaded installer and then asks the application to exit. The start has three
// outcomes: a failed future, an answer of false, and true, which alone leads to the exit.
void SettingsAboutTab::installPendingUpdate() {
  if (updateBusy() || !_pendingUpdate || !_args.updateService) return;
  _installingUpdate = true;
  _updateError.reset();
  _updateStatus = QStringLiteral("正在启动安装器...");
  sync();
  WindowsUpdateService* service = _args.updateService;
  const PendingWindowsUpdate pending = *_pendingUpdate;
  QPointer<SettingsAboutTab> self(this);
  whenFinished(
      guarded<bool>([service, pending] { return service->runDownloadedUpdateNow(pending); }), this,
      [self](const QFuture<bool>& f) {
        if (!self) return;
        if (failed(f)) {
          self->_updateError = QStringLiteral("安装器启动失败：") + failureText(f);
          self->_updateStatus.reset();
        } else if (!f.result()) {
          // The service answered without an exception, so there is no failure text to append and a
          // fixed message is used.
          self->_updateError = QStringLiteral("安装器启动失败，请稍后重试。");
          self->_updateStatus.reset();
        } else {
          // The installer runs: leave (the exit record goes first).
          auto exit = self->_args.onRequestExit;
          // Without an exit callback a ready future stands in, so the closing message below is
          // reached by the same path.
          QFuture<void> done = exit ? guarded<void>(exit) : QtFuture::makeReadyFuture();
          // The outcome of the exit request is not examined: the installer has already started, so
          // the user is asked to close the program by hand even if the request failed.
          whenFinished(done, self.data(), [self](const QFuture<void>&) {
            if (!self) return;
            self->_updateStatus = QStringLiteral("安装器已启动，请关闭本程序继续安装。");
            self->_installingUpdate = false;
            self->sync();
          });
          // Skips the common reset below, so the install button keeps showing its running state
          // until the exit request has answered.
          return;
        }
        self->_installingUpdate = false;
        self->sync();
      },
      Delivery::queued);
}

// Asks for confirmation first and calls the withdrawal callback only after a yes. The tab itself
// changes no consent state; it passes the request on and reports a failure.
void SettingsAboutTab::withdrawPrivacyConsent() {
  AppConfirmDialogOptions options;
  options.title = QStringLiteral("撤回隐私同意");
  options.message = QStringLiteral("撤回后应用将退出；下次启动需重新同意后才能继续使用。");
  options.impact = QStringLiteral("当前未保存的操作不会自动保存，请先确认已保存重要工作。");
  options.confirmLabel = QStringLiteral("撤回并退出");
  options.cancelLabel = QStringLiteral("取消");
  options.tone = AppFeedbackTone::danger;
  options.barrierDismissible = false;
  QPointer<SettingsAboutTab> self(this);
  whenFinished(showAppConfirmDialog(this, options), this, [self](const QFuture<bool>& answer) {
    // A tab destroyed while the dialog was open and a declined dialog both end here with nothing
    // changed.
    if (!self || !futureBool(answer)) return;
    // The callback is copied to a local because `_args` is destroyed with the tab, which may
    // happen while the callback is still running.
    auto withdraw = self->_args.onWithdrawPrivacyConsent;
    // A missing callback is reported like a failed withdrawal, so a confirmed request never ends
    // in silence.
    if (!withdraw) {
      AppToast::error(self, QStringLiteral("撤回失败，请重试。"));
      return;
    }
    // Withdrawing may take the window (and this tab) away before it answers.
    const QFuture<void> done = guarded<void>(withdraw);
    if (!self) return;
    // Only a failure is reported here; after a success the handler does nothing more.
    whenFinished(done, self.data(), [self](const QFuture<void>& f) {
      if (self && failed(f)) AppToast::error(self, QStringLiteral("撤回失败，请重试。"));
    });
  });
}

}  // namespace terrakit
