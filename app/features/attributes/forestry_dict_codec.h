#pragma once
// The text form of the built-in forestry dictionaries. The bundle is one Base64 text: a gzip
// stream of the bundle's UTF-8 JSON, each byte XOR-ed with a fixed 16-byte key. The key ships
// with the bundle, so the XOR is obfuscation only; the content is public code standards.
#include "core/error.h"
#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <array>

namespace terrakit {

// A bundle that cannot be decoded: bad Base64, a broken gzip stream, bad UTF-8 or JSON, or a
// top value that is not an object.
class ForestryDictBundleError : public ErrorOf<ForestryDictBundleError> {
public:
  explicit ForestryDictBundleError(QString message)
      : ErrorOf(std::move(message), ErrorKind::format) {}
};

// The XOR key of the bundle's bytes (obfuscation only; see above).
inline constexpr std::array<unsigned char, 16> kForestryDictXorKey = {
    0x4d, 0x1f, 0xa3, 0x62, 0x0b, 0xc7, 0x35, 0x9e, 0x71, 0xe4, 0x28, 0x5a, 0xd6, 0x83, 0x17, 0xbc};

class ForestryDictCodec {
public:
  // The JSON text of a Base64 bundle text.
  static QString decodeFromBase64(const QByteArray& base64);
  // The JSON text of the Base64-decoded bundle bytes: XOR with the key, gunzip, UTF-8.
  static QString decode(const QByteArray& bytes);
  // The inverse: the Base64 bundle text of a JSON text (UTF-8, gzip, XOR, Base64).
  static QByteArray encodeToBase64(const QString& jsonText);
};

// The bundle's content (an object of member file name to parsed file) from its Base64 text. Runs
// on the warm-up's worker.
Json _decodeDictBundle(const QByteArray& base64);

// The bundle text compiled into the App (generated at build time from forestry_dicts/).
QByteArray _builtInDictBundle();
// What each dictionary of that bundle holds, counted when it was packed: a JSON object of member
// file name to {"entries": flattened entries, "depth": tree levels, "groups": distinct groups}.
QByteArray _builtInDictFacts();

}  // namespace terrakit
