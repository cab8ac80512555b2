/*
 * Converts a dictionary between JSON text and its packed form. Decoding runs Base64, XOR with a
 * repeating 16-byte key, gunzip and a UTF-8 check, and _decodeDictBundle() then parses the result;
 * encoding runs the reverse steps. Input that fails a decoding step raises
 * ForestryDictBundleError.
 */
#include "features/attributes/forestry_dict_codec.h"

#include <zlib.h>

namespace terrakit {

namespace {

// XOR undoes itself, so both directions share this function. Byte 17 uses key byte 1.
QByteArray xorWithKey(QByteArray bytes) {
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(static_cast<unsigned char>(bytes[i]) ^ kForestryDictXorKey[size_t(i % 16)]);
  return bytes;
}

QByteArray gunzip(const QByteArray& in) {
  z_stream s{};
  // Adding 16 to the window bits selects the gzip format instead of zlib's.
  if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
    throw ForestryDictBundleError(QStringLiteral("字典数据包无法解压。"));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  s.avail_in = uInt(in.size());
  QByteArray out;
  char chunk[16384];
  int rc = Z_OK;
  do {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(chunk, qsizetype(sizeof chunk - s.avail_out));
  } while (rc != Z_STREAM_END && (s.avail_in > 0 || s.avail_out == 0));
  inflateEnd(&s);
  // Truncated or empty input leaves the loop without Z_STREAM_END and is rejected here, after
  // inflateEnd() has freed the state.
  if (rc != Z_STREAM_END) throw ForestryDictBundleError(QStringLiteral("字典数据包无法解压。"));
  return out;
}

QByteArray gzip(const QByteArray& in) {
  z_stream s{};
  if (deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw ForestryDictBundleError(QStringLiteral("字典数据包无法压缩。"));
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  s.avail_in = uInt(in.size());
  QByteArray out;
  char chunk[16384];
  int rc = Z_OK;
  do {
    s.next_out = reinterpret_cast<Bytef*>(chunk);
    s.avail_out = sizeof chunk;
    rc = deflate(&s, Z_FINISH);
    out.append(chunk, qsizetype(sizeof chunk - s.avail_out));
  } while (rc == Z_OK);
  // Z_OK means the chunk filled up: 40000 compressed bytes take three rounds, 16384 + 16384 +
  // 7232.
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw ForestryDictBundleError(QStringLiteral("字典数据包无法压缩。"));
  return out;
}

}  // namespace

QString ForestryDictCodec::decodeFromBase64(const QByteArray& base64) {
  // Strict decoding also rejects whitespace, hence the trim.
  const auto bytes = QByteArray::fromBase64Encoding(
      base64.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!bytes) throw ForestryDictBundleError(QStringLiteral("字典数据包不是有效的 Base64 文本。"));
  return decode(*bytes);
}

QString ForestryDictCodec::decode(const QByteArray& bytes) {
  const QByteArray utf8 = gunzip(xorWithKey(bytes));
  QString text = QString::fromUtf8(utf8);
  // fromUtf8() replaces malformed bytes instead of failing, so only the round trip reveals them.
  if (text.toUtf8() != utf8)
    throw ForestryDictBundleError(QStringLiteral("字典数据包不是有效的 UTF-8 文本。"));
  return text;
}

QByteArray ForestryDictCodec::encodeToBase64(const QString& jsonText) {
  return xorWithKey(gzip(jsonText.toUtf8())).toBase64();
}

Json _decodeDictBundle(const QByteArray& base64) {
  const std::string text = ForestryDictCodec::decodeFromBase64(base64).toStdString();
  // With false, a syntax error yields a discarded value instead of an exception.
  Json bundle = Json::parse(text, nullptr, false);
  if (bundle.is_discarded())
    throw ForestryDictBundleError(QStringLiteral("字典数据包不是有效的 JSON。"));
  if (!bundle.is_object())
    throw ForestryDictBundleError(QStringLiteral("字典数据包的内容不是 JSON 对象。"));
  return bundle;
}

}  // namespace terrakit
