#pragma once
// Keeps the account session's tokens out of the preference file. A protector turns the session
// JSON into the text stored under "auth.session.v1" ("auth-session-" + the form's name, a
// version and ":" + a payload) and back. On Linux the session JSON is an item of the user's
// keyring (Secret Service) and the stored text only names the item; without a keyring the
// session lives in memory for the run and nothing is stored.
#include <QFuture>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>
#include "core/error.h"

namespace terrakit {

// A protected value that cannot be read back (a missing or unreadable keyring item).
class AuthSessionProtectorError : public ErrorOf<AuthSessionProtectorError> {
public:
  explicit AuthSessionProtectorError(const std::string& message)
      : ErrorOf(message, ErrorKind::auth) {}
  explicit AuthSessionProtectorError(const char* message) : ErrorOf(message, ErrorKind::auth) {}
};

class AuthSessionProtector {
public:
  virtual ~AuthSessionProtector() = default;

  // The start of this protector's values ("auth-session-keyring-v1:"); empty when it protects
  // nothing.
  virtual QString prefix() const = 0;
  // The text to store for the session JSON, or none when it cannot be protected here (the
  // session then stays in memory only).
  virtual QFuture<std::optional<QString>> protect(const QString& json) = 0;
  // The session JSON of a value in this protector's form; fails with AuthSessionProtectorError.
  virtual QFuture<QString> unprotect(const QString& value) = 0;
  // Drops whatever it keeps for the session; never fails.
  virtual QFuture<void> clear() = 0;

  // The running platform's protector. Tests install their own before anything asks.
  static std::shared_ptr<AuthSessionProtector> platform();
  static void setPlatform(std::shared_ptr<AuthSessionProtector> protector);
};

// Protects nothing: no value is ever stored, and no stored value reads back.
class UnsupportedAuthSessionProtector : public AuthSessionProtector {
public:
  QString prefix() const override { return {}; }
  QFuture<std::optional<QString>> protect(const QString& json) override;
  QFuture<QString> unprotect(const QString& value) override;
  QFuture<void> clear() override;
};

// Secret storage by item name: the user's keyring, or a stand-in in tests.
class AuthKeyring {
public:
  enum class Outcome { ok, notFound, unavailable, failed };
  struct ReadResult {
    Outcome outcome = Outcome::failed;
    QString secret;
  };
  virtual ~AuthKeyring() = default;
  virtual QFuture<Outcome> write(const QString& item, const QString& secret) = 0;
  virtual QFuture<ReadResult> read(const QString& item) = 0;
  virtual QFuture<Outcome> remove(const QString& item) = 0;

  // The Secret Service keyring through QtKeychain (service "terrakit"); never falls back to a
  // plain-text file.
  static std::shared_ptr<AuthKeyring> system();
};

// Keeps the session JSON in a keyring item; the stored value is "auth-session-keyring-v1:"
// followed by the item's name.
class KeyringAuthSessionProtector : public AuthSessionProtector {
public:
  static constexpr const char* kPrefix = "auth-session-keyring-v1:";
  static constexpr const char* kItem = "account-session";

  explicit KeyringAuthSessionProtector(std::shared_ptr<AuthKeyring> keyring);

  QString prefix() const override { return QString::fromLatin1(kPrefix); }
  QFuture<std::optional<QString>> protect(const QString& json) override;
  QFuture<QString> unprotect(const QString& value) override;
  QFuture<void> clear() override;

private:
  std::shared_ptr<AuthKeyring> _keyring;
};

}  // namespace terrakit
