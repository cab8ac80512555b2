#pragma once
// Update services of the Windows, Android and Linux variants. No update service is configured
// for this build, so none of them can find or install anything: a check fails with
// kNoUpdateServiceText rather than claiming that the installed version is the latest.
#include "core/app_prefs.h"

#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

struct AppUpdateInfo {
  QString version;
  QString url;
};
struct PendingWindowsUpdate {
  QString path;
  QString version;
};
struct PendingAndroidUpdate {
  QString path;
  QString version;
};
struct PendingLinuxUpdate {
  QString path;
  QString version;
};

class AppUpdateStore {
public:
  explicit AppUpdateStore(AppPrefs& prefs) : _prefs(prefs) {}
  AppPrefs& prefs() const { return _prefs; }

private:
  AppPrefs& _prefs;
};

// The about tab's line on updates for the platform of this build. Only the Windows and macOS
// variants name Windows; elsewhere the line names no platform.
QString updateAutoCheckNote();

// Why a check fails while no update service is configured.
inline const char* const kNoUpdateServiceText = "未配置更新服务，无法获取版本信息。";

template <typename Pending>
class InertUpdateService {
public:
  explicit InertUpdateService(AppUpdateStore store) : _store(store) {}
  QFuture<void> startUp();
  QFuture<std::optional<AppUpdateInfo>> checkLatestUpdate();
  QFuture<std::optional<Pending>> downloadUpdate(const AppUpdateInfo& info);
  QFuture<std::optional<Pending>> checkAndDownloadInBackground();
  const AppUpdateStore& store() const { return _store; }

private:
  AppUpdateStore _store;
};

class WindowsUpdateService : public InertUpdateService<PendingWindowsUpdate> {
public:
  using InertUpdateService::InertUpdateService;
  QFuture<bool> runDownloadedUpdateNow(const PendingWindowsUpdate& update);
};
class AndroidUpdateService : public InertUpdateService<PendingAndroidUpdate> {
public:
  using InertUpdateService::InertUpdateService;
};
class LinuxUpdateService : public InertUpdateService<PendingLinuxUpdate> {
public:
  using InertUpdateService::InertUpdateService;
};

}  // namespace terrakit
