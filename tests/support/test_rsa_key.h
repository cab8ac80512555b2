#pragma once
// An RSA-2048 key pair made once per test program, in the forms a key service hands out, and
// the matching OAEP-SHA-256 decryption.
#include <QByteArray>
#include <QString>

namespace terrakit::test {

class TestRsaKey {
public:
  static const TestRsaKey& shared();
  ~TestRsaKey();

  QByteArray spkiDer;   // SubjectPublicKeyInfo
  QByteArray pkcs1Der;  // RSAPublicKey
  QByteArray n;         // unsigned big-endian, no leading zeros
  QByteArray e;

  QString spkiPem() const;   // "-----BEGIN PUBLIC KEY-----", 64-column lines
  QString pkcs1Pem() const;  // "-----BEGIN RSA PUBLIC KEY-----"
  // RSAES-OAEP, SHA-256 and MGF1-SHA-256, empty label; empty on failure.
  QByteArray decrypt(const QByteArray& cipher) const;

private:
  TestRsaKey();
  void* _pkey = nullptr;
};

// PEM armour around DER bytes with the given label.
QString pemWrap(const QByteArray& der, const QString& label);

}  // namespace terrakit::test
