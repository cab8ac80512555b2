#include "core/update/app_update_services.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// The text of the failure a finished future holds; empty when it holds none.
template <typename T>
std::string failureOf(QFuture<T> f) {
  try {
    f.waitForFinished();
    if (f.resultCount() > 0) (void)f.result();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace

TEST(UpdateServices, EveryServiceIsInertOnThisPlatform) {
  AppPrefs& prefs = AppPrefs::instance();
  WindowsUpdateService windows{AppUpdateStore(prefs)};
  AndroidUpdateService android{AppUpdateStore(prefs)};
  LinuxUpdateService lin{AppUpdateStore(prefs)};
  const AppUpdateInfo info{"9.9.9", "https://127.0.0.1/x"};

  auto check = [&](auto& service) {
    QFuture<void> start = service.startUp();
    EXPECT_TRUE(start.isFinished());  // never delays the window
    // No update service is configured: a check says it could not find out, never "no update".
    EXPECT_EQ(failureOf(service.checkLatestUpdate()), kNoUpdateServiceText);
    EXPECT_EQ(failureOf(service.checkAndDownloadInBackground()), kNoUpdateServiceText);
    EXPECT_FALSE(service.downloadUpdate(info).result().has_value());
    EXPECT_EQ(&service.store().prefs(), &prefs);
  };
  check(windows);
  check(android);
  check(lin);
  for (const QString& path : {QString(), QStringLiteral("/tmp/setup.exe")})
    EXPECT_FALSE(windows.runDownloadedUpdateNow(PendingWindowsUpdate{path, "9.9.9"}).result());
}
