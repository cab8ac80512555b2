/*
 * Keeps the session JSON in the user's keyring and hands the store a short text that names the
 * item. Each keyring request is a QtKeychain job that ends later and completes a future with its
 * outcome. The keyring protector builds on those futures: failed writes and removals are absorbed,
 * while a failed read reaches the caller as an error. One protector is shared through platform(),
 * chosen by operating system on first use unless setPlatform() installed another.
 */
#include "core/auth/auth_session_protector.h"

#include "core/async/when_finished.h"

#include <qt6keychain/keychain.h>

#include <QRegularExpression>

namespace terrakit {

namespace {

// A static inside the function is created on first use, so the slot is ready whatever the order in
// which other globals are set up.
std::shared_ptr<AuthSessionProtector>& platformSlot() {
  static std::shared_ptr<AuthSessionProtector> slot;
  return slot;
}

// ---- The Secret Service keyring ----

const char* const kKeyringService = "terrakit";

// Separates "there is no keyring here" from a keyring that answered with an error. Codes not
// listed, such as access denied by the user, count as failed.
AuthKeyring::Outcome outcomeOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError:
      return AuthKeyring::Outcome::ok;
    case QKeychain::EntryNotFound:
      return AuthKeyring::Outcome::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
      return AuthKeyring::Outcome::unavailable;
    default:
      return AuthKeyring::Outcome::failed;
  }
}

class QtKeychainKeyring : public AuthKeyring {
public:
  QFuture<Outcome> write(const QString& item, const QString& secret) override {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(item);
    job->setTextData(secret);
    return run<Outcome>(job, [](QKeychain::Job* j) { return outcomeOf(j->error()); });
  }

  QFuture<ReadResult> read(const QString& item) override {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(item);
    return run<ReadResult>(job, [](QKeychain::Job* j) {
      ReadResult r;
      r.outcome = outcomeOf(j->error());
      // The secret stays empty unless the read succeeded. The cast holds because the job given to
      // run() just above is a ReadPasswordJob.
      if (r.outcome == Outcome::ok)
        r.secret = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
      return r;
    });
  }

  QFuture<Outcome> remove(const QString& item) override {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(kKeyringService));
    job->setKey(item);
    return run<Outcome>(job, [](QKeychain::Job* j) { return outcomeOf(j->error()); });
  }

private:
  template <typename T, typename Read>
  static QFuture<T> run(QKeychain::Job* job, Read read) {
    // Never a plain-text settings file when no keyring answers.
    job->setInsecureFallback(false);
    // The job deletes itself after it has finished, so nobody here owns it, and `read` must take
    // what it needs from the job while the signal is being delivered.
    job->setAutoDelete(true);
    Completer<T> done;
    // Connected before start(), so that the end of the job cannot be missed. The lambda holds its
    // own copy of `done`, which keeps the future's state alive after run() has returned.
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [done, read](QKeychain::Job* j) { done.complete(read(j)); });
    job->start();
    return done.future();
  }
};

}  // namespace

std::shared_ptr<AuthSessionProtector> AuthSessionProtector::platform() {
  auto& slot = platformSlot();
  if (!slot) {
#if defined(Q_OS_LINUX)
    slot = std::make_shared<KeyringAuthSessionProtector>(AuthKeyring::system());
#else
    slot = std::make_shared<UnsupportedAuthSessionProtector>();
#endif
  }
  return slot;
}

// Affects later platform() calls only; whoever already took the pointer keeps the old protector.
// Passing null makes the next platform() call build the default one again.
void AuthSessionProtector::setPlatform(std::shared_ptr<AuthSessionProtector> protector) {
  platformSlot() = std::move(protector);
}

std::shared_ptr<AuthKeyring> AuthKeyring::system() {
  static const auto keyring = std::make_shared<QtKeychainKeyring>();
  return keyring;
}

// ---- Unsupported ----

QFuture<std::optional<QString>> UnsupportedAuthSessionProtector::protect(const QString&) {
  // An empty optional is a normal answer meaning "store nothing", not a failure.
  return QtFuture::makeReadyFuture(std::optional<QString>());
}

QFuture<QString> UnsupportedAuthSessionProtector::unprotect(const QString&) {
  return QtFuture::makeExceptionalFuture<QString>(
      std::make_exception_ptr(AuthSessionProtectorError("no session protection on this platform")));
}

QFuture<void> UnsupportedAuthSessionProtector::clear() { return QtFuture::makeReadyFuture(); }

// ---- Keyring ----

KeyringAuthSessionProtector::KeyringAuthSessionProtector(std::shared_ptr<AuthKeyring> keyring)
    : _keyring(std::move(keyring)) {}

// Each save writes to the same item, so the text returned on success is always
// "auth-session-keyring-v1:account-session". A bad outcome and an exception both turn into none.
QFuture<std::optional<QString>> KeyringAuthSessionProtector::protect(const QString& json) {
  const QString value = prefix() + QString::fromLatin1(kItem);
  return _keyring->write(QString::fromLatin1(kItem), json)
      .then([value](AuthKeyring::Outcome outcome) -> std::optional<QString> {
        if (outcome == AuthKeyring::Outcome::ok) return value;
        return std::nullopt;
      })
      .onFailed([] { return std::optional<QString>(); });
}

QFuture<QString> KeyringAuthSessionProtector::unprotect(const QString& value) {
  // Limits the name to 1 to 64 plain characters before the keyring is asked.
  // "auth-session-keyring-v1:account-session" yields "account-session" and passes; the prefix
  // alone yields an empty name and fails.
  static const QRegularExpression itemName(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
  const QString trimmed = value.trimmed();
  // Cut off before the prefix is verified, which does no harm because `item` is used for a read
  // only after startsWith() has held.
  const QString item = trimmed.mid(prefix().size());
  if (!trimmed.startsWith(prefix()) || !itemName.match(item).hasMatch()) {
    return QtFuture::makeExceptionalFuture<QString>(
        std::make_exception_ptr(AuthSessionProtectorError("not a keyring session value")));
  }
  // A missing item, an absent keyring and a failed read all end in the same error; the caller
  // cannot tell them apart.
  return _keyring->read(item).then([](const AuthKeyring::ReadResult& r) {
    if (r.outcome != AuthKeyring::Outcome::ok)
      throw AuthSessionProtectorError("the keyring item cannot be read");
    return r.secret;
  });
}

// The outcome is dropped, so an item that was already gone counts as cleared.
QFuture<void> KeyringAuthSessionProtector::clear() {
  return _keyring->remove(QString::fromLatin1(kItem))
      .then([](AuthKeyring::Outcome) {})
      .onFailed([] {});
}

}  // namespace terrakit
