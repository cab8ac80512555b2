/*
 * Checks PhoneCipher from key text to ciphertext. _parsePublicKey turns PEM or bare Base64 into a
 * modulus and exponent, _rsaOaepSha256Encrypt uses these to encrypt a short message, and
 * encryptPhone joins both steps and returns Base64. The shared test key holds the private half
 * too, so results are decrypted and compared instead of being matched with fixed ciphertext.
 * Broken keys are written as small hand-made DER byte strings, each breaking one rule.
 */
#include "core/auth/phone_cipher.h"
#include "core/auth/auth_exception.h"
#include "support/test_rsa_key.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>

using namespace terrakit;
using terrakit::test::TestRsaKey;

namespace {

// Returns the message of an AuthException, or a fixed text when nothing was thrown, so a call that
// wrongly succeeds shows up in the comparison. Other exception types pass through.
QString authError(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AuthException& e) {
    return e.message();
  }
  return QStringLiteral("(no AuthException)");
}

QByteArray hexBytes(const char* hex) { return QByteArray::fromHex(hex); }

}  // namespace

TEST(PhoneCipher, ReadsTheKeyInEveryFormTheServiceMaySend) {
  const auto& key = TestRsaKey::shared();
  // 256 bytes are 2048 bits: the modulus is kept without the zero byte that DER puts before a
  // number whose top bit is set.
  ASSERT_EQ(key.n.size(), 256);
  // The usual DER of a 2048-bit key: long-form lengths of two bytes, a modulus with a leading 0.
  ASSERT_EQ(quint8(key.spkiDer.at(1)), 0x82);

  const QString oneLine = QString::fromLatin1(key.spkiDer.toBase64());
  QString wrapped;
  // Breaks the Base64 every 40 characters with CRLF and an indent, so the parser has to drop
  // whitespace wherever it falls.
  for (qsizetype i = 0; i < oneLine.size(); i += 40) wrapped += oneLine.mid(i, 40) + "\r\n  ";
  const QString forms[] = {key.spkiPem(), oneLine, wrapped, key.pkcs1Pem(),
                           QStringLiteral("  ") + key.spkiPem().replace('\n', ' ')};
  for (const auto& text : forms) {
    const auto parsed = PhoneCipher::_parsePublicKey(text);
    EXPECT_EQ(parsed.n, key.n) << text.toStdString();
    EXPECT_EQ(parsed.e, key.e) << text.toStdString();
  }
}

TEST(PhoneCipher, RefusesBrokenKeysWithTheirMessages) {
  const auto& key = TestRsaKey::shared();
  const QString malformed = QStringLiteral("服务端公钥格式不正确。");
  struct Case {
    QString text;
    QString message;
  };
  // In DER a tag is followed by a length. 300a announces ten bytes where three follow; 3085
  // announces a length field of five bytes; 020100 is the integer 0 as exponent; in the BIT STRING
  // case the content starts with 01, meaning one unused bit, where a key needs 00.
  const Case cases[] = {
      {QString(), QStringLiteral("服务端公钥为空。")},
      {QStringLiteral(" \n\t"), QStringLiteral("服务端公钥为空。")},
      {QStringLiteral("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"),
       QStringLiteral("服务端公钥为空。")},
      // PKCS #1 bytes without their label are read as SubjectPublicKeyInfo.
      {QString::fromLatin1(key.pkcs1Der.toBase64()), malformed},
      // Indefinite length.
      {QString::fromLatin1(hexBytes("3080020105020103").toBase64()), malformed},
      // Length running past the end, and a five-byte length field.
      {test::pemWrap(hexBytes("300a020105"), QStringLiteral("RSA PUBLIC KEY")), malformed},
      {test::pemWrap(hexBytes("308500000000060201050201"), QStringLiteral("RSA PUBLIC KEY")),
       malformed},
      // Zero exponent; zero modulus.
      {test::pemWrap(hexBytes("3006020105020100"), QStringLiteral("RSA PUBLIC KEY")), malformed},
      {test::pemWrap(hexBytes("300702020000020103"), QStringLiteral("RSA PUBLIC KEY")), malformed},
      // BIT STRING with unused bits.
      {QString::fromLatin1(hexBytes("300d3003060100030601300302010101").toBase64()), malformed},
      {QString::fromLatin1(key.spkiDer.left(100).toBase64()), malformed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(authError([&] { PhoneCipher::_parsePublicKey(c.text); }), c.message)
        << c.text.toStdString();

  // Text that is not Base64 at all fails earlier, during decoding, and with its own exception type
  // rather than the malformed-key message.
  EXPECT_THROW(PhoneCipher::_parsePublicKey(QStringLiteral("not*base64!")), PhoneCipherFormatError);
}

TEST(PhoneCipher, LongForm0x82IsAcceptedWhereTheShortFormWouldDo) {
  // RSAPublicKey { n = 0x00c3..., e = 3 } with the integers' lengths written in long form.
  QByteArray n(64, char(0xC3));
  // The modulus takes 65 bytes, a leading 0 and 64 of 0xC3, so its length is written 82 00 41; the
  // exponent's length of 1 is written 81 01. Strict DER would use the short form for both.
  QByteArray inner = hexBytes("028200") + QByteArray(1, char(65)) + QByteArray(1, 0) + n +
                     hexBytes("0281") + QByteArray(1, 1) + QByteArray(1, 3);
  // The inner part is 4 + 65 + 4 = 73 bytes, which gives the outer length 82 00 49.
  const QByteArray der = hexBytes("3082") + QByteArray(1, char(inner.size() >> 8)) +
                         QByteArray(1, char(inner.size() & 0xFF)) + inner;
  const auto parsed =
      PhoneCipher::_parsePublicKey(test::pemWrap(der, QStringLiteral("RSA PUBLIC KEY")));
  EXPECT_EQ(parsed.n, n);
  EXPECT_EQ(parsed.e, QByteArray(1, 3));
}

// OAEP with SHA-256 takes two 32-byte hashes and two more bytes from the block: 256 - 66 = 190
// bytes remain for the message, and 191 is refused.
TEST(PhoneCipher, MessageLimitIsKMinus66) {
  const auto& key = TestRsaKey::shared();
  const PhoneCipher::RsaPublicKey pub{key.n, key.e};
  const QByteArray ok(190, 'x');
  const QByteArray cipher = PhoneCipher::_rsaOaepSha256Encrypt(ok, pub);
  EXPECT_EQ(cipher.size(), 256);
  EXPECT_EQ(key.decrypt(cipher), ok);
  EXPECT_EQ(authError([&] { PhoneCipher::_rsaOaepSha256Encrypt(QByteArray(191, 'x'), pub); }),
            QStringLiteral("手机号加密失败：密钥长度不足。"));
}

TEST(PhoneCipher, EncryptsNumberAndTimeFreshlyEachCall) {
  const auto& key = TestRsaKey::shared();
  const QString a = PhoneCipher::encryptPhone(QStringLiteral("13800138000"), key.spkiPem());
  const QString b = PhoneCipher::encryptPhone(QStringLiteral("13800138000"), key.spkiPem());
  // Both calls may fall within the same time value, so the difference has to come from OAEP's
  // random seed.
  EXPECT_NE(a, b);
  static const QRegularExpression plain(QStringLiteral("^13800138000\\|\\d{13}$"));
  for (const auto& text : {a, b}) {
    const QByteArray cipher = QByteArray::fromBase64(text.toLatin1());
    EXPECT_EQ(cipher.size(), 256);
    // 256 bytes make 86 groups of three, the last one padded, and 86 * 4 = 344 characters.
    EXPECT_EQ(text.size(), 344);  // padded standard Base64 of 256 bytes
    const QString decrypted = QString::fromUtf8(key.decrypt(cipher));
    EXPECT_TRUE(plain.match(decrypted).hasMatch()) << decrypted.toStdString();
  }
}
