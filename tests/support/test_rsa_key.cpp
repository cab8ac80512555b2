/*
 * Generates an RSA key pair through OpenSSL, exports the public half as DER and as big-endian
 * integers, and decrypts with the private half. The constructor fills the byte fields once, and
 * the PEM getters wrap those stored bytes on each call. OpenSSL failures surface as empty byte
 * arrays.
 */
#include "support/test_rsa_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace terrakit::test {

namespace {

QByteArray bnParam(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  // With bn null, OpenSSL allocates the number, so it must be freed here. BN_num_bytes gives the
  // minimal length: 65537 becomes the three bytes 01 00 01.
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) <= 0) return {};
  QByteArray out(BN_num_bytes(bn), Qt::Uninitialized);
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

template <typename Fn>
QByteArray der(Fn encode) {
  // A null buffer makes the i2d encoder allocate one, which is released after copying.
  unsigned char* buf = nullptr;
  const int len = encode(&buf);
  if (len <= 0) return {};
  QByteArray out(reinterpret_cast<const char*>(buf), len);
  OPENSSL_free(buf);
  return out;
}

}  // namespace

QString pemWrap(const QByteArray& derBytes, const QString& label) {
  const QByteArray b64 = derBytes.toBase64();
  QString out = QStringLiteral("-----BEGIN %1-----\n").arg(label);
  // The last line may be shorter: 100 base64 characters give lines of 64 and 36.
  for (qsizetype i = 0; i < b64.size(); i += 64)
    out += QString::fromLatin1(b64.mid(i, 64)) + QLatin1Char('\n');
  out += QStringLiteral("-----END %1-----\n").arg(label);
  return out;
}

const TestRsaKey& TestRsaKey::shared() {
  static const TestRsaKey key;
  return key;
}

TestRsaKey::TestRsaKey() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
  _pkey = pkey;
  if (!pkey) return;
  spkiDer = der([&](unsigned char** b) { return i2d_PUBKEY(pkey, b); });
  pkcs1Der = der([&](unsigned char** b) { return i2d_PublicKey(pkey, b); });
  n = bnParam(pkey, OSSL_PKEY_PARAM_RSA_N);
  e = bnParam(pkey, OSSL_PKEY_PARAM_RSA_E);
}

// EVP_PKEY_free accepts null, so a failed key generation needs no check.
TestRsaKey::~TestRsaKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(_pkey)); }

QString TestRsaKey::spkiPem() const { return pemWrap(spkiDer, QStringLiteral("PUBLIC KEY")); }
QString TestRsaKey::pkcs1Pem() const { return pemWrap(pkcs1Der, QStringLiteral("RSA PUBLIC KEY")); }

QByteArray TestRsaKey::decrypt(const QByteArray& cipher) const {
  auto* pkey = static_cast<EVP_PKEY*>(_pkey);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr);
  QByteArray out;
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.constData());
  if (ctx && EVP_PKEY_decrypt_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 &&
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0 &&
      EVP_PKEY_decrypt(ctx, nullptr, &len, in, size_t(cipher.size())) > 0) {
    // The null-output call reports only an upper bound, 256 bytes for a 2048-bit key; the second
    // call sets the real length, hence the truncation.
    out.resize(qsizetype(len));
    if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, in,
                         size_t(cipher.size())) > 0)
      out.truncate(qsizetype(len));
    else
      out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace terrakit::test
