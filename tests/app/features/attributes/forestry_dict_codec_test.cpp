/*
 * Checks the packing of dictionary bundles, in which JSON text is gzipped, XORed with a repeating
 * 16-byte key and written as Base64. The tests go through the layers both ways, peel off the XOR
 * by hand to look at the gzip stream, and break single layers to see that each failure surfaces as
 * the one bundle error type. The last test opens the bundle that is built into the program.
 */
#include "features/attributes/forestry_dict_codec.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// XOR is its own inverse, so the same pass would scramble or unscramble. Byte 16 meets key byte 0
// again.
QByteArray xorWithKey(QByteArray bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(static_cast<unsigned char>(bytes[i]) ^ kForestryDictXorKey[size_t(i % 16)]);
  return bytes;
}

TEST(ForestryDictCodec, RoundTripsUnicodeJsonThroughBase64) {
  const QString json = QStringLiteral(R"({"dict-slope.json":[{"code":"1","name":"平坡"}]})");
  const QByteArray text = ForestryDictCodec::encodeToBase64(json);
  EXPECT_EQ(ForestryDictCodec::decodeFromBase64(text), json);
  // Splitting off the Base64 step by hand must give the same text, as decode() takes the raw
  // scrambled bytes.
  EXPECT_EQ(ForestryDictCodec::decode(QByteArray::fromBase64(text)), json);
  const Json bundle = _decodeDictBundle(text);
  EXPECT_EQ(bundle["dict-slope.json"][0]["name"], "平坡");
}

TEST(ForestryDictCodec, TheXorKeyRepeatsOverTheWholeStream) {
  QString text;
  // Varied digits (0, 919, 838, …) keep gzip from shrinking the text to a few bytes, so the key
  // has to wrap.
  for (int i = 0; i < 200; ++i) text += QString::number(i * 7919 % 1000);
  const QByteArray scrambled = QByteArray::fromBase64(ForestryDictCodec::encodeToBase64(text));
  const QByteArray plain = xorWithKey(scrambled);
  ASSERT_GT(plain.size(), 32);
  // Undoing the XOR with the key repeated every 16 bytes leaves a plain gzip stream.
  EXPECT_EQ(quint8(plain[0]), 0x1f);
  EXPECT_EQ(quint8(plain[1]), 0x8b);
  EXPECT_EQ(ForestryDictCodec::decode(scrambled), text);
  // A gzip stream without the XOR step is no bundle.
  EXPECT_THROW(ForestryDictCodec::decode(plain), ForestryDictBundleError);
}

TEST(ForestryDictCodec, BrokenBundlesFailWithTheBundleError) {
  // These two unpack without trouble and fail only at the JSON stage: one is an array instead of
  // an object, the other does not parse.
  const QByteArray notObject = ForestryDictCodec::encodeToBase64(QStringLiteral("[1,2]"));
  const QByteArray notJson = ForestryDictCodec::encodeToBase64(QStringLiteral("{oops"));
  QByteArray truncated = ForestryDictCodec::encodeToBase64(QStringLiteral(R"({"a":1})"));
  // The cut is made in the binary data and encoded again, so the Base64 stays valid and only the
  // gzip stream is incomplete.
  truncated = QByteArray::fromBase64(truncated).left(10).toBase64();
  for (const QByteArray& text :
       {QByteArray("!!not base64!!"), QByteArray(), notObject, notJson, truncated}) {
    EXPECT_THROW(_decodeDictBundle(text), ForestryDictBundleError) << text.constData();
  }
}

TEST(ForestryDictCodec, TheBuiltInBundleHoldsEveryDictionaryAndTheFieldMapping) {
  const Json bundle = _decodeDictBundle(_builtInDictBundle());
  ASSERT_TRUE(bundle.is_object());
  EXPECT_TRUE(bundle["field-mapping.json"]["fields"].is_object());
  // The 28 dictionaries of the catalogue plus the field mapping.
  EXPECT_EQ(bundle.size(), 29u);
}

}  // namespace
