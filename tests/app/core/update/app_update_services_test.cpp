#include "core/update/app_update_services.h"

#include <gtest/gtest.h>

using namespace terrakit;

TEST(UpdateServices, EveryServiceIsInertOnThisPlatform) {
  AppPrefs& prefs = AppPrefs::instance();
  WindowsUpdateService windows{AppUpdateStore(prefs)};
  AndroidUpdateService android{AppUpdateStore(prefs)};
  LinuxUpdateService lin{AppUpdateStore(prefs)};
  const AppUpdateInfo info{"9.9.9", "https://127.0.0.1/x"};

  auto check = [&](auto& service) {
    QFuture<void> start = service.startUp();
    EXPECT_TRUE(start.isFinished());  // never delays the window
    EXPECT_FALSE(service.checkLatestUpdate().result().has_value());
    EXPECT_FALSE(service.downloadUpdate(info).result().has_value());
    EXPECT_FALSE(service.checkAndDownloadInBackground().result().has_value());
    EXPECT_EQ(&service.store().prefs(), &prefs);
  };
  check(windows);
  check(android);
  check(lin);
  for (const QString& path : {QString(), QStringLiteral("/tmp/setup.exe")})
    EXPECT_FALSE(windows.runDownloadedUpdateNow(PendingWindowsUpdate{path, "9.9.9"}).result());
}
