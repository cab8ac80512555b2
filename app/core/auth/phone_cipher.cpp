/*
 * Turns a phone number and the service's key text into Base64 ciphertext. encryptPhone first has
 * the key text parsed into modulus and exponent bytes, then encrypts the number joined with the
 * current time. Parsing strips the PEM markers, decodes the Base64 and walks the DER structure
 * with a small reader; encryption rebuilds an OpenSSL key from the two numbers and runs OAEP with
 * it. Failures leave as exceptions, and only constant texts and compiled patterns outlive a call.
 */
#include "core/auth/phone_cipher.h"

#include "core/auth/auth_exception.h"

#include <QDateTime>
#include <QRegularExpression>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace terrakit {

namespace {

const QString kKeyMalformed = QStringLiteral("服务端公钥格式不正确。");

[[noreturn]] void malformed() { throw AuthException(kKeyMalformed); }

// Reads DER elements one after the other; every structural fault is a malformed key.
class DerReader {
public:
  // Each reader owns its bytes, so one made for a nested element does not depend on the reader it
  // came from.
  explicit DerReader(QByteArray bytes) : _bytes(std::move(bytes)) {}

  DerReader readSequence() { return DerReader(_readValue(0x30)); }

  // Unsigned big-endian, leading zero bytes removed while more than one byte remains.
  QByteArray readInteger() {
    QByteArray v = _readValue(0x02);
    // DER puts a zero byte before a number whose top bit is set: 00 C1 becomes C1, while a lone 00
    // stays.
    qsizetype i = 0;
    while (v.size() - i > 1 && v.at(i) == 0) ++i;
    return v.mid(i);
  }

  QByteArray readBitString() {
    const QByteArray v = _readValue(0x03);
    // The first content byte counts the unused bits at the end. A key is made of whole bytes, so
    // only 0 is accepted, and it is dropped.
    if (v.isEmpty() || v.at(0) != 0) malformed();
    return v.mid(1);
  }

  void skipAny() {
    // At the end this does nothing, so an empty algorithm sequence passes.
    if (_pos >= _bytes.size()) return;
    ++_pos;  // any tag
    const quint64 len = _readLength();
    if (len > quint64(_bytes.size() - _pos)) malformed();
    _pos += qsizetype(len);
  }

  bool hasMore() const { return _pos < _bytes.size(); }

private:
  QByteArray _readValue(quint8 tag) {
    if (_pos >= _bytes.size() || quint8(_bytes.at(_pos)) != tag) malformed();
    ++_pos;
    const quint64 len = _readLength();
    // Compared with what remains instead of added to _pos, so a large length cannot overflow the
    // position.
    if (len > quint64(_bytes.size() - _pos)) malformed();
    const QByteArray content = _bytes.mid(_pos, qsizetype(len));
    _pos += qsizetype(len);
    return content;
  }

  quint64 _readLength() {
    if (_pos >= _bytes.size()) malformed();
    const quint8 first = quint8(_bytes.at(_pos++));
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length
    // bytes that follow: 82 01 0A gives count 2 and (1 << 8) | 10 = 266.
    if (first < 0x80) return first;
    const int count = first & 0x7F;
    if (count == 0 || count > 4) malformed();  // indefinite form, or longer than 32 bits
    if (count > _bytes.size() - _pos) malformed();
    quint64 len = 0;
    for (int i = 0; i < count; ++i) len = (len << 8) | quint8(_bytes.at(_pos++));
    return len;
  }

  QByteArray _bytes;
  qsizetype _pos = 0;
};

// Also true for no bytes, so an INTEGER without content is refused like a zero.
bool isZero(const QByteArray& v) {
  for (char c : v)
    if (c != 0) return false;
  return true;
}

PhoneCipher::RsaPublicKey readRsaPublicKey(DerReader& reader) {
  DerReader seq = reader.readSequence();
  // Braces evaluate their elements left to right, which is what reads the modulus before the
  // exponent.
  PhoneCipher::RsaPublicKey key{seq.readInteger(), seq.readInteger()};
  // Read unsigned, so "zero or less" can only be zero.
  if (isZero(key.n) || isZero(key.e)) malformed();
  return key;
}

// These deleters release the OpenSSL objects on every path, including when malformed() throws
// halfway.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

BnPtr toBn(const QByteArray& bytes) {
  return BnPtr(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()),
                         int(bytes.size()), nullptr));
}

std::unique_ptr<EVP_PKEY, PkeyFree> makePublicKey(const BIGNUM* n, const BIGNUM* e) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> bld(OSSL_PARAM_BLD_new());
  // The builder refers to n and e until the parameters are made from it, so both must outlive that
  // step.
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e))
    malformed();
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
    malformed();
  return std::unique_ptr<EVP_PKEY, PkeyFree>(raw);
}

}  // namespace

PhoneCipher::RsaPublicKey PhoneCipher::_parsePublicKey(const QString& text) {
  static const QRegularExpression pemLine(QStringLiteral("-----(BEGIN|END)[^\\r\\n]*?-----"));
  static const QRegularExpression pkcs1Label(QStringLiteral("-----BEGIN RSA PUBLIC KEY-----"));
  static const QRegularExpression space(QStringLiteral("\\s+"));
  QString body = text;
  body.remove(pemLine);
  body.remove(space);
  if (body.isEmpty()) throw AuthException(QStringLiteral("服务端公钥为空。"));

  // Without the abort flag Qt would skip illegal characters and return bytes of a different key.
  const auto decoded =
      QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw PhoneCipherFormatError("服务端公钥不是有效的 Base64。");

  DerReader der(*decoded);
  // The label is looked for in the original text because body has already lost it. Text without
  // it, bare Base64 included, is read as SubjectPublicKeyInfo.
  if (pkcs1Label.match(text).hasMatch()) return readRsaPublicKey(der);

  // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { algorithm, parameters }, BIT STRING }. The
  // algorithm is not compared: the service only ever sends RSA keys.
  DerReader spki = der.readSequence();
  DerReader algorithm = spki.readSequence();
  algorithm.skipAny();
  if (algorithm.hasMore()) algorithm.skipAny();
  DerReader inner(spki.readBitString());
  return readRsaPublicKey(inner);
}

QByteArray PhoneCipher::_rsaOaepSha256Encrypt(const QByteArray& message, const RsaPublicKey& key) {
  BnPtr n = toBn(key.n), e = toBn(key.e);
  if (!n || !e) malformed();
  // Modulus length in whole bytes, rounded up: 2048 bits give 256. OAEP with SHA-256 takes 2 * 32
  // + 2 = 66 of them, leaving 190 for the message; with a tiny key the limit is negative and even
  // an empty message is refused.
  const int k = (BN_num_bits(n.get()) + 7) / 8;
  if (message.size() > k - 66)
    throw AuthException(QStringLiteral("手机号加密失败：密钥长度不足。"));

  // OAEP with SHA-256 for both the label hash and MGF1; the seed comes from OpenSSL's CSPRNG.
  auto pkey = makePublicKey(n.get(), e.get());
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0)
    malformed();
  const auto* in = reinterpret_cast<const unsigned char*>(message.constData());
  size_t outLen = 0;
  // The first call, without an output buffer, only asks for the size needed; the second encrypts
  // and sets outLen to the bytes written.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, in, size_t(message.size())) <= 0) malformed();
  QByteArray out(qsizetype(outLen), Qt::Uninitialized);
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &outLen, in,
                       size_t(message.size())) <= 0)
    malformed();
  out.truncate(qsizetype(outLen));
  // An RSA ciphertext is as long as the modulus.
  if (out.size() != k) throw AuthException(QStringLiteral("手机号加密失败：密文长度异常。"));
  return out;
}

QString PhoneCipher::encryptPhone(const QString& phone, const QString& publicKey) {
  const RsaPublicKey key = _parsePublicKey(publicKey);
  // An 11-digit number, the bar and 13 digits of milliseconds make 25 bytes.
  const QByteArray plain =
      phone.toUtf8() + '|' + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
  return QString::fromLatin1(_rsaOaepSha256Encrypt(plain, key).toBase64());
}

}  // namespace terrakit
