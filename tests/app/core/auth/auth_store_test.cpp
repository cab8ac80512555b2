/*
 * Drives AuthStore against an in-memory keyring and an AppPrefs file in a temporary directory.
 * saveSession puts the session's JSON into the keyring item and leaves in the prefs a marker that
 * names it; loadSession follows the marker back, and clearSession removes both. Plain JSON found
 * in the prefs is still accepted once, then replaced by the marker, or removed when no keyring
 * answers. A keyring with held-back writes shows that a save and a later clear take effect in call
 * order. The last test covers the device identifier, which lives in the same kind of prefs file.
 */
#include "core/auth/auth_store.h"
#include "core/auth/device_uuid.h"
#include "support/memory_auth_keyring.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPromise>
#include <QRegularExpression>

#include <functional>
#include <vector>

using namespace terrakit;
using test::MemoryAuthKeyring;

namespace {

const QString kKey = QStringLiteral("auth.session.v1");
// The marker is a form prefix, a colon and the keyring item's name, so the token text is looked up
// under "account-session".
const QString kProtected = QStringLiteral("auth-session-keyring-v1:account-session");

// The user fields are fixed, so two sessions compare equal exactly when their tokens do.
AuthSession session(const QString& access, const QString& refresh) {
  AuthSession s;
  s.accessToken = access;
  s.refreshToken = refresh;
  s.user.id = 7;
  s.user.phone = QStringLiteral("13812345678");
  s.user.nickname = QStringLiteral("林");
  return s;
}

QString plainJson(const AuthSession& s) { return QString::fromStdString(s.toJson().dump()); }

// EXPECT_TRUE only records a failure; result() would then block until the future is answered, so
// an unfinished future shows up as a reported failure followed by a wait.
template <typename T>
T valueOf(QFuture<T> f) {
  EXPECT_TRUE(f.isFinished());  // the memory keyring answers at once
  return f.result();
}

// Members are built in declaration order: prefs needs the directory's path, and the store needs
// both prefs and keyring. Destruction runs backwards, so the directory outlives the objects that
// write into it.
class AuthStoreTest : public ::testing::Test {
protected:
  AuthStoreTest()
      : keyring(std::make_shared<MemoryAuthKeyring>()),
        prefs(nullptr, dir.path()),
        store(prefs,
              AuthSessionStorageCodec(std::make_shared<KeyringAuthSessionProtector>(keyring))) {
    prefs.load();
  }

  // Reads the bytes on disk rather than the values AppPrefs holds in memory. A file that cannot be
  // opened gives empty bytes, so a "does not contain" check also holds before the first write.
  QByteArray prefsFile() const {
    QFile f(prefs.filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  test::TempDir dir;
  std::shared_ptr<MemoryAuthKeyring> keyring;
  AppPrefs prefs;
  AuthStore store;
};

}  // namespace

TEST_F(AuthStoreTest, SessionGoesToTheKeyringAndThePrefsOnlyNameTheItem) {
  store.saveSession(session("ACCESS-1", "REFRESH-1")).waitForFinished();
  EXPECT_EQ(prefs.getString(kKey), kProtected);
  // The save's future finishes only after the marker has been flushed, so a restart straight after
  // it finds the marker on disk.
  EXPECT_FALSE(prefs.hasPendingWrite());
  EXPECT_FALSE(prefsFile().contains("ACCESS-1"));
  EXPECT_FALSE(prefsFile().contains("REFRESH-1"));
  EXPECT_TRUE(keyring->items.value("account-session").contains("REFRESH-1"));

  // A restart reads it back through the keyring.
  AppPrefs reread(nullptr, dir.path());
  // The second store shares just the directory and the keyring with the first, so the session can
  // only have come through those two.
  AuthStore again(reread,
                  AuthSessionStorageCodec(std::make_shared<KeyringAuthSessionProtector>(keyring)));
  EXPECT_EQ(valueOf(again.loadSession()), session("ACCESS-1", "REFRESH-1"));

  store.clearSession().waitForFinished();
  EXPECT_EQ(prefs.getString(kKey), QString());
  EXPECT_TRUE(keyring->items.isEmpty());
  EXPECT_FALSE(valueOf(store.loadSession()));
}

TEST_F(AuthStoreTest, WithoutAKeyringNothingIsStored) {
  keyring->available = false;
  store.saveSession(session("ACCESS-1", "REFRESH-1")).waitForFinished();
  EXPECT_EQ(prefs.getString(kKey), QString());
  EXPECT_FALSE(prefsFile().contains("ACCESS-1"));
  EXPECT_FALSE(valueOf(store.loadSession()));

  // The platform without protection behaves the same way.
  AuthStore bare(prefs,
                 AuthSessionStorageCodec(std::make_shared<UnsupportedAuthSessionProtector>()));
  bare.saveSession(session("a", "r")).waitForFinished();
  EXPECT_EQ(prefs.getString(kKey), QString());
}

// The older plain form is the session's JSON stored directly under the prefs key.
TEST_F(AuthStoreTest, APlainSessionIsReadOnceAndReplacedByTheProtectedForm) {
  prefs.setAndFlush(kKey, toStd(plainJson(session("ACCESS-1", "REFRESH-1"))));
  // Proves that the token really was on disk, so its absence after the load means it was removed.
  ASSERT_TRUE(prefsFile().contains("REFRESH-1"));
  EXPECT_EQ(valueOf(store.loadSession()), session("ACCESS-1", "REFRESH-1"));
  EXPECT_EQ(prefs.getString(kKey), kProtected);
  EXPECT_FALSE(prefsFile().contains("ACCESS-1"));
  EXPECT_FALSE(prefsFile().contains("REFRESH-1"));

  // With no keyring the plain text still goes: the session is used for this run only.
  keyring->available = false;
  prefs.setAndFlush(kKey, toStd(plainJson(session("ACCESS-2", "REFRESH-2"))));
  EXPECT_EQ(valueOf(store.loadSession()), session("ACCESS-2", "REFRESH-2"));
  EXPECT_EQ(prefs.getString(kKey), QString());
  EXPECT_FALSE(prefsFile().contains("REFRESH-2"));
}

TEST_F(AuthStoreTest, UnreadableValuesAreClearedAndReadAsNone) {
  // A readable session waits under the usual item name, so each case below has to fail because of
  // its own stored text and not because the keyring is empty.
  keyring->items.insert("account-session", plainJson(session("a", "r")));
  // In order: another protection's prefix, an empty refresh token, an empty access token, cut-off
  // JSON, JSON that is no object, and the right prefix with an unusable item name. Each gives no
  // session and also empties the prefs entry, so the next start does not meet the bad value again.
  const QString cases[] = {
      QStringLiteral("auth-session-dpapi-v1:AQAAANCMnd8BFdERjHoAwE"),
      plainJson(session("a", "")),
      plainJson(session("", "r")),
      QStringLiteral("{\"accessToken\": \"a\", "),
      QStringLiteral("[1, 2]"),
      QStringLiteral("auth-session-keyring-v1:../other item"),
  };
  for (const QString& stored : cases) {
    prefs.setAndFlush(kKey, toStd(stored));
    EXPECT_FALSE(valueOf(store.loadSession())) << stored.toStdString();
    EXPECT_EQ(prefs.getString(kKey), QString()) << stored.toStdString();
  }
  // A protected value whose keyring item is gone.
  keyring->items.clear();
  prefs.setAndFlush(kKey, toStd(kProtected));
  EXPECT_FALSE(valueOf(store.loadSession()));
  EXPECT_EQ(prefs.getString(kKey), QString());
  // Blank or absent: nothing, nothing written.
  prefs.setAndFlush(kKey, Json("  "));
  // Counted after the blank value is stored, so that a write made by loadSession itself would be
  // the only difference.
  const int writes = prefs.writeCount();
  EXPECT_FALSE(valueOf(store.loadSession()));
  EXPECT_EQ(prefs.writeCount(), writes);
}

TEST_F(AuthStoreTest, CodecKnowsItsOwnFormOnly) {
  const auto& codec = store.codec();
  // Spaces around the marker are tolerated; the prefix decides.
  EXPECT_TRUE(codec.isProtectedValue("  " + kProtected));
  EXPECT_FALSE(codec.isProtectedValue("auth-session-dpapi-v1:x"));
  EXPECT_FALSE(codec.isProtectedValue(plainJson(session("a", "r"))));
  AuthSessionStorageCodec bare(std::make_shared<UnsupportedAuthSessionProtector>());
  // Recognition belongs to the protector: the same marker means nothing to a codec whose protector
  // is unsupported. That codec also encodes nothing, yet it still decodes plain JSON, which needs
  // no protector.
  EXPECT_FALSE(bare.isProtectedValue(kProtected));
  EXPECT_FALSE(valueOf(bare.encode(session("a", "r"))));
  EXPECT_FALSE(valueOf(bare.decode(kProtected)));
  EXPECT_EQ(valueOf(bare.decode(plainJson(session("a", "r")))), session("a", "r"));
}

namespace {

// A keyring that answers writes only when told, as the Secret Service may.
class SlowKeyring : public MemoryAuthKeyring {
public:
  // The promise is held by shared_ptr because std::function needs a copyable callable and QPromise
  // can only be moved. The item reaches the keyring when the stored callback runs, not when
  // write() returns.
  QFuture<Outcome> write(const QString& item, const QString& secret) override {
    auto p = std::make_shared<QPromise<Outcome>>();
    p->start();
    pending.push_back([this, p, item, secret] {
      MemoryAuthKeyring::write(item, secret);
      p->addResult(Outcome::ok);
      p->finish();
    });
    return p->future();
  }
  std::vector<std::function<void()>> pending;
};

}  // namespace

// Had the clear run at once, the late write would have put the item back after it. The clear
// therefore has to wait for the save.
TEST(AuthStoreOrder, AClearAfterASlowSaveHasTheLastWord) {
  test::TempDir dir;
  AppPrefs prefs(nullptr, dir.path());
  prefs.load();
  auto keyring = std::make_shared<SlowKeyring>();
  AuthStore store(prefs,
                  AuthSessionStorageCodec(std::make_shared<KeyringAuthSessionProtector>(keyring)));
  auto saved = store.saveSession(session("a", "r"));
  auto cleared = store.clearSession();
  EXPECT_FALSE(cleared.isFinished());
  // Only the save has asked for a write; the check also guards the front() call below.
  ASSERT_EQ(keyring->pending.size(), 1u);
  // Answering the write completes the save and then the waiting clear inside this one call, since
  // the test runs no event loop.
  keyring->pending.front()();
  EXPECT_TRUE(saved.isFinished());
  EXPECT_TRUE(cleared.isFinished());
  EXPECT_EQ(prefs.getString(kKey), QString());
  EXPECT_TRUE(keyring->items.isEmpty());
}

TEST(DeviceUuid, ThirtyTwoLowerHexDigitsKeptAcrossRestarts) {
  test::TempDir dir;
  QString first;
  {
    // The inner scope ends this AppPrefs before the next one opens the same directory, as a
    // restart would.
    AppPrefs prefs(nullptr, dir.path());
    first = valueOf(loadDeviceUuid(prefs));
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first).hasMatch())
        << first.toStdString();
    EXPECT_EQ(valueOf(loadDeviceUuid(prefs)), first);
    EXPECT_FALSE(prefs.hasPendingWrite());
  }
  AppPrefs restarted(nullptr, dir.path());
  EXPECT_EQ(valueOf(loadDeviceUuid(restarted)), first);

  test::TempDir other;
  AppPrefs fresh(nullptr, other.path());
  // An empty directory gets a different value, so the identifier comes from what was stored there
  // and not from the machine.
  EXPECT_NE(valueOf(loadDeviceUuid(fresh)), first);
}
