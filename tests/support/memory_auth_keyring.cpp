/*
 * Keeps secrets in a hash and answers each call with a future that is already finished, so callers
 * need not wait for a service. One shared instance serves the test run and is reset between uses.
 */
#include "support/memory_auth_keyring.h"

#include <memory>

namespace terrakit::test {

QFuture<AuthKeyring::Outcome> MemoryAuthKeyring::write(const QString& item, const QString& secret) {
  // Counts attempts, including those refused as unavailable.
  ++writes;
  if (!available) return QtFuture::makeReadyFuture(Outcome::unavailable);
  items.insert(item, secret);
  return QtFuture::makeReadyFuture(Outcome::ok);
}

QFuture<AuthKeyring::ReadResult> MemoryAuthKeyring::read(const QString& item) {
  ReadResult r;
  if (!available)
    r.outcome = Outcome::unavailable;
  else if (!items.contains(item))
    r.outcome = Outcome::notFound;
  else
    r = {Outcome::ok, items.value(item)};
  return QtFuture::makeReadyFuture(r);
}

QFuture<AuthKeyring::Outcome> MemoryAuthKeyring::remove(const QString& item) {
  ++removes;
  if (!available) return QtFuture::makeReadyFuture(Outcome::unavailable);
  return QtFuture::makeReadyFuture(items.remove(item) ? Outcome::ok : Outcome::notFound);
}

namespace {
// Created on first use and then kept for the life of the process.
std::shared_ptr<MemoryAuthKeyring>& keyringSlot() {
  static auto keyring = std::make_shared<MemoryAuthKeyring>();
  return keyring;
}
}  // namespace

MemoryAuthKeyring& testKeyring() { return *keyringSlot(); }

// Resets the fields in place, so holders of the keyring keep a valid object.
void resetTestKeyring() {
  auto& k = testKeyring();
  k.available = true;
  k.items.clear();
  k.writes = 0;
  k.removes = 0;
}

}  // namespace terrakit::test
