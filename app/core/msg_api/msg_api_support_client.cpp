#include "core/msg_api/msg_api_support_client.h"

#include "core/app_prefs.h"

#include <QFuture>
#include <QRandomGenerator>
#include <QRegularExpression>

namespace terrakit {

QFuture<QString> loadDeviceUuidFromPrefs() {
  auto& prefs = AppPrefs::instance();
  static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{32}$"));
  const auto stored = prefs.getString(PrefKeys::authDeviceUuid);
  if (stored && valid.match(*stored).hasMatch()) return QtFuture::makeReadyFuture(*stored);
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
  const QString uuid = QString::fromLatin1(bytes.toHex());
  prefs.setAndFlush(PrefKeys::authDeviceUuid, uuid.toStdString());
  return QtFuture::makeReadyFuture(uuid);
}

MsgApiSupportClient::MsgApiSupportClient(MsgApiConfig config, VersionLoader versionLoader,
                                         DeviceIdLoader deviceIdLoader, AppClock* clock)
    : _config(std::move(config)),
      _versionLoader(std::move(versionLoader)),
      _deviceIdLoader(std::move(deviceIdLoader)),
      _clock(clock) {}

QFuture<std::optional<QString>> MsgApiSupportClient::reportAppLog(AppLogStatus) {
  return QtFuture::makeReadyFuture(std::optional<QString>());
}

}  // namespace terrakit
