#pragma once
// Client of the maker's support service. Until the account services are built, this holds
// the interface the shell uses; reportAppLog answers "no record" without any traffic.
#include "core/app_clock.h"
#include "core/msg_api/msg_api_config.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <optional>

namespace terrakit {

enum class AppLogStatus { startup = 1, exit = 2 };

// The device identifier: 32 lower-case hex digits, created from 16 secure random bytes on
// first need and written at once.
QFuture<QString> loadDeviceUuidFromPrefs();

class MsgApiSupportClient {
public:
  using VersionLoader = std::function<QFuture<QString>()>;
  using DeviceIdLoader = std::function<QFuture<QString>()>;

  MsgApiSupportClient(MsgApiConfig config, VersionLoader versionLoader,
                      DeviceIdLoader deviceIdLoader, AppClock* clock);
  virtual ~MsgApiSupportClient() = default;

  virtual QFuture<std::optional<QString>> reportAppLog(AppLogStatus status);

  const MsgApiConfig& config() const { return _config; }

protected:
  MsgApiConfig _config;
  VersionLoader _versionLoader;
  DeviceIdLoader _deviceIdLoader;
  AppClock* _clock;
};

}  // namespace terrakit
