#pragma once
// A keyring in memory for the account session's tests: the real protector runs over it, so no
// test ever reaches the user's Secret Service. The test main installs one as the platform's.
#include "core/auth/auth_session_protector.h"

#include <QHash>
#include <QString>

namespace terrakit::test {

class MemoryAuthKeyring : public AuthKeyring {
public:
  // Without a service every call answers unavailable.
  bool available = true;
  QHash<QString, QString> items;
  int writes = 0;
  int removes = 0;

  QFuture<Outcome> write(const QString& item, const QString& secret) override;
  QFuture<ReadResult> read(const QString& item) override;
  QFuture<Outcome> remove(const QString& item) override;
};

// The keyring behind the platform protector of this test run; emptied and made available by
// resetTestKeyring().
MemoryAuthKeyring& testKeyring();
void resetTestKeyring();

}  // namespace terrakit::test
