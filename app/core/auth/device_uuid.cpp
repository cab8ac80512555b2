#include "core/auth/device_uuid.h"

#include <openssl/rand.h>

#include <QByteArray>
#include <QRandomGenerator>

namespace terrakit {

QFuture<QString> loadDeviceUuid(AppPrefs& prefs) {
  prefs.load();
  const QString key = QString::fromLatin1(PrefKeys::authDeviceUuid);
  if (const auto stored = prefs.getString(key); stored && !stored->isEmpty())
    return QtFuture::makeReadyFuture(*stored);
  QByteArray bytes(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1) {
    // OpenSSL's generator failed to seed: the operating system's generator instead.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
  }
  const QString uuid = QString::fromLatin1(bytes.toHex());
  // A failed write keeps the id for this run; the next start makes a new one.
  prefs.setAndFlush(key, toStd(uuid)).onFailed([] {});
  return QtFuture::makeReadyFuture(uuid);
}

}  // namespace terrakit
