#include "core/update/app_update_services.h"

#include <QFuture>
#include <QtGlobal>

#include <stdexcept>

namespace terrakit {

QString updateAutoCheckNote() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return QStringLiteral("启动时自动检查 Windows 更新；也可以手动检查并下载最新版本。");
#else
  return QStringLiteral("启动时自动检查更新；也可以手动检查并下载最新版本。");
#endif
}

template <typename Pending>
QFuture<void> InertUpdateService<Pending>::startUp() {
  return QtFuture::makeReadyFuture();
}

template <typename Pending>
QFuture<std::optional<AppUpdateInfo>> InertUpdateService<Pending>::checkLatestUpdate() {
  // Without a service nothing is known about newer versions; "no update" would be a guess.
  return QtFuture::makeExceptionalFuture<std::optional<AppUpdateInfo>>(
      std::make_exception_ptr(std::runtime_error(kNoUpdateServiceText)));
}

template <typename Pending>
QFuture<std::optional<Pending>> InertUpdateService<Pending>::downloadUpdate(const AppUpdateInfo&) {
  return QtFuture::makeReadyFuture(std::optional<Pending>());
}

template <typename Pending>
QFuture<std::optional<Pending>> InertUpdateService<Pending>::checkAndDownloadInBackground() {
  // Waits for the check without blocking the caller's thread; a failed check fails the result.
  return checkLatestUpdate()
      .then([this](std::optional<AppUpdateInfo> info) {
        if (!info) return QtFuture::makeReadyFuture(std::optional<Pending>());
        return downloadUpdate(*info);
      })
      .unwrap();
}

QFuture<bool> WindowsUpdateService::runDownloadedUpdateNow(const PendingWindowsUpdate&) {
  return QtFuture::makeReadyFuture(false);
}

template class InertUpdateService<PendingWindowsUpdate>;
template class InertUpdateService<PendingAndroidUpdate>;
template class InertUpdateService<PendingLinuxUpdate>;

}  // namespace terrakit
