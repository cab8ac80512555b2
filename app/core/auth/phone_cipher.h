#pragma once
// Encrypts the user's phone number for the account service: RSAES-OAEP with SHA-256 and
// MGF1-SHA-256, empty label, under the service's public key (PEM or bare Base64,
// SubjectPublicKeyInfo or PKCS #1). Nothing is kept between calls.
#include <QByteArray>
#include <QString>

#include <stdexcept>
#include "core/error.h"

namespace terrakit {

// The key text is not Base64 (the one failure that is not an AuthException).
class PhoneCipherFormatError : public ErrorOf<PhoneCipherFormatError> {
public:
  explicit PhoneCipherFormatError(const std::string& message)
      : ErrorOf(message, ErrorKind::format) {}
  explicit PhoneCipherFormatError(const char* message) : ErrorOf(message, ErrorKind::format) {}
};

class PhoneCipher {
public:
  // Modulus and exponent as unsigned big-endian bytes without leading zeros.
  struct RsaPublicKey {
    QByteArray n;
    QByteArray e;
  };

  // Base64 of the k-byte ciphertext of "<phone>|<milliseconds since the epoch>".
  // Throws AuthException with the user-facing text, or PhoneCipherFormatError.
  static QString encryptPhone(const QString& phone, const QString& publicKey);

  // The steps, open for tests.
  static RsaPublicKey _parsePublicKey(const QString& text);
  static QByteArray _rsaOaepSha256Encrypt(const QByteArray& message, const RsaPublicKey& key);
};

}  // namespace terrakit
