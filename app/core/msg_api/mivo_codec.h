#pragma once
// The MessagePack subset that every request body to the maker's services is written in (content
// type "application/mivo"), and the decoder of their answers. One definition for all clients.
#include "core/json.h"

#include <QByteArray>

#include <cstddef>
#include <stdexcept>
#include <string>
#include "core/error.h"

namespace terrakit {

// A body that is not a well-formed value of the subset; the message is the user-facing text.
class MivoFormatError : public ErrorOf<MivoFormatError> {
public:
  explicit MivoFormatError(const std::string& message) : ErrorOf(message, ErrorKind::format) {}
  explicit MivoFormatError(const char* message) : ErrorOf(message, ErrorKind::format) {}
};

// A value the subset cannot express (encoding only).
class MivoArgumentError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

class MivoCodec {
public:
  // Deepest nesting of lists and maps either direction accepts; deeper input is refused
  // instead of recursing without bound.
  static constexpr int maxDepth = 64;
  // Entries of one map, and of all maps of one document, that the decoder accepts; a larger
  // answer is refused as malformed ("MIVO 对象的键过多。") before its entries are read.
  static constexpr std::size_t maxKeysPerMap = 10'000;
  static constexpr std::size_t maxKeysTotal = 1'000'000;
  // The decoded tree may hold at most this many bytes per byte of input (an upper estimate
  // counting every value, text, byte array and map entry), so no answer can ask for memory out
  // of proportion to its size ("MIVO 数据解码后过大。"). Keys must be text, numbers, booleans or
  // nil: a list or map as a key is refused ("MIVO 对象的键类型不受支持。"), since its text form
  // grows with every level that quotes it again.
  static constexpr std::size_t decodedBytesPerInputByte = 96;
  static constexpr std::size_t decodedBytesSlack = 4096;
  static constexpr std::size_t decodedSizeBudget(std::size_t inputBytes) {
    return inputBytes * decodedBytesPerInputByte + decodedBytesSlack;
  }

  // Writes the map as the top value. Throws MivoArgumentError for values outside the subset.
  static QByteArray encode(const Json& map);
  // The whole input must be one value. Maps come back with text keys (integers in decimal,
  // booleans as "true"/"false", nil as "null"); a later duplicate key replaces the earlier value.
  static Json decode(const QByteArray& bytes);
  // decode(), and the top value must be a map.
  static Json decodeMap(const QByteArray& bytes);
};

}  // namespace terrakit
