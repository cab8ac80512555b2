/*
 * Turns a Json tree into compact MessagePack bytes and back. Encoding walks the tree recursively
 * and appends to one buffer the shortest header that fits each integer, length or count. Decoding
 * walks the input with a single position and builds the tree as it goes, keeping running totals of
 * map entries and decoded bytes that nested values share. A count or length taken from the input
 * is checked against the bytes left and those totals before memory is reserved for it. Failures
 * leave by exception: argument errors when encoding, format errors when decoding.
 */
#include "core/msg_api/mivo_codec.h"

#include "core/bounded_json.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace terrakit {

namespace {

const char* const kIncomplete = "MIVO 数据不完整。";
const char* const kTrailing = "MIVO 响应包含多余数据。";
const char* const kNotMap = "MIVO 响应不是对象。";
// Used in both directions: the writer throws it as an argument error, the reader as a format
// error.
const char* const kTooDeep = "MIVO 数据嵌套过深。";
const char* const kBadUtf8 = "MIVO 文本不是有效的 UTF-8。";
const char* const kTooManyKeys = "MIVO 对象的键过多。";
const char* const kBadKey = "MIVO 对象的键类型不受支持。";
const char* const kTooLarge = "MIVO 数据解码后过大。";

// The largest count a 32-bit length field can carry.
constexpr quint64 kMaxLength = 0xFFFFFFFFull;
// A map entry as the decoded tree holds it (key, value slot) plus its place in the hashed index
// that the builder keeps for a large map.
constexpr size_t kEntryBytes = 128;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    // The lead byte fixes how many continuation bytes follow and the smallest code point that
    // needs this length. E4 BD A0, for example, has extra = 2 and builds 0x4, 0x13D, 0x4F60, which
    // is above min = 0x800. A stray continuation byte such as 0x80 matches no pattern and is
    // refused.
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    // The bytes left include the lead byte, so they must exceed extra; without this check the loop
    // below would read past the end of a cut-off sequence.
    if (n - i <= size_t(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const uint8_t cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The min test catches overlong forms: C0 80 decodes to 0, which is below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

// Collects the encoded bytes for one top value. After an exception the buffer may end in the
// middle of a value, so encode() keeps the writer local and never returns a partial result.
class MsgpackWriter {
public:
  void write(const Json& v, int depth = 0) {
    switch (v.type()) {
      case Json::value_t::null:
        _out.push_back(char(0xC0));
        return;
      case Json::value_t::boolean:
        _out.push_back(char(v.get<bool>() ? 0xC3 : 0xC2));
        return;
      case Json::value_t::number_integer:
        _writeInt(v.get<int64_t>());
        return;
      case Json::value_t::number_unsigned:
        _writeUnsigned(v.get<uint64_t>());
        return;
      case Json::value_t::number_float:
        _writeFloat64(v.get<double>());
        return;
      case Json::value_t::string:
        _writeString(v.get_ref<const std::string&>());
        return;
      case Json::value_t::binary:
        // Only the bytes are passed on; a subtype attached to the binary value is not written.
        _writeBin(v.get_binary());
        return;
      case Json::value_t::array:
        _enter(depth);
        _writeArrayHeader(v.size());
        // Only containers test the depth, so a scalar may sit one level below the deepest
        // permitted list or map.
        for (const auto& e : v) write(e, depth + 1);
        return;
      case Json::value_t::object:
        _enter(depth);
        _writeMapHeader(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
          _writeString(it.key());
          write(it.value(), depth + 1);
        }
        return;
      default:
        throw MivoArgumentError(std::string("不支持的 MIVO 类型：") + v.type_name());
    }
  }

  QByteArray take() { return QByteArray(_out.data(), qsizetype(_out.size())); }

private:
  static void _enter(int depth) {
    // The top container has depth 0, so with maxDepth = 64 the depths 0 to 63 are accepted and a
    // 65th nested container is refused.
    if (depth >= MivoCodec::maxDepth) throw MivoArgumentError(kTooDeep);
  }
  // Must run before a header is written: the casts to uint32_t in the string, binary, array and
  // map writers rely on it to lose no bits.
  static void _checkLength(size_t n) {
    if (quint64(n) > kMaxLength) throw MivoArgumentError("MIVO 数据过长，无法编码。");
  }

  void _byte(uint8_t b) { _out.push_back(char(b)); }
  // Multi-byte numbers go out with the high byte first, whatever the machine's own byte order: 300
  // becomes 01 2C.
  void _writeUint16(uint16_t v) {
    _byte(uint8_t(v >> 8));
    _byte(uint8_t(v));
  }
  void _writeUint32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) _byte(uint8_t(v >> s));
  }
  void _writeUint64(uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) _byte(uint8_t(v >> s));
  }
  void _writeInt16(int16_t v) { _writeUint16(uint16_t(v)); }
  void _writeInt32(int32_t v) { _writeUint32(uint32_t(v)); }

  // Picks the shortest form: 127 is the single byte 7F, 200 is CC C8 and 300 is CD 01 2C.
  void _writeUnsigned(uint64_t v) {
    if (v <= 0x7F) {
      _byte(uint8_t(v));
    } else if (v <= 0xFF) {
      _byte(0xCC);
      _byte(uint8_t(v));
    } else if (v <= 0xFFFF) {
      _byte(0xCD);
      _writeUint16(uint16_t(v));
    } else if (v <= 0xFFFFFFFFull) {
      _byte(0xCE);
      _writeUint32(uint32_t(v));
    } else {
      _byte(0xCF);
      _writeUint64(v);
    }
  }

  // Non-negative values share the unsigned forms, so the signed markers are used for negative
  // numbers only.
  void _writeInt(int64_t v) {
    if (v >= 0) {
      _writeUnsigned(uint64_t(v));
    } else if (v >= -32) {
      // Values from -32 to -1 fit in the marker itself: -1 gives 31 | 0xE0 = FF and -32 gives E0.
      // The next value, -33, needs two bytes, D0 DF.
      _byte(uint8_t(v + 32) | 0xE0);
    } else if (v >= -128) {
      _byte(0xD0);
      _byte(uint8_t(int8_t(v)));
    } else if (v >= -32768) {
      _byte(0xD1);
      _writeInt16(int16_t(v));
    } else if (v >= std::numeric_limits<int32_t>::min()) {
      _byte(0xD2);
      _writeInt32(int32_t(v));
    } else {
      _byte(0xD3);
      _writeUint64(uint64_t(v));
    }
  }

  void _writeFloat64(double v) {
    uint64_t bits;
    // Copies the bit pattern instead of converting the value, so -0.0 and NaN keep their bits.
    // Doubles are never narrowed to the 32-bit form.
    std::memcpy(&bits, &v, sizeof bits);
    _byte(0xCB);
    _writeUint64(bits);
  }

  void _writeString(const std::string& s) {
    const size_t n = s.size();
    _checkLength(n);
    // Up to 31 bytes the length shares the marker byte: 5 bytes give A5, while 32 bytes give D9
    // 20. The length counts bytes, not characters.
    if (n <= 31) {
      _byte(uint8_t(0xA0 | n));
    } else if (n <= 0xFF) {
      _byte(0xD9);
      _byte(uint8_t(n));
    } else if (n <= 0xFFFF) {
      _byte(0xDA);
      _writeUint16(uint16_t(n));
    } else {
      _byte(0xDB);
      _writeUint32(uint32_t(n));
    }
    _out.insert(_out.end(), s.begin(), s.end());
  }

  void _writeBin(const std::vector<uint8_t>& b) {
    const size_t n = b.size();
    _checkLength(n);
    // Binary data has no form with the length inside the marker, so even an empty array takes two
    // bytes, C4 00.
    if (n <= 0xFF) {
      _byte(0xC4);
      _byte(uint8_t(n));
    } else if (n <= 0xFFFF) {
      _byte(0xC5);
      _writeUint16(uint16_t(n));
    } else {
      _byte(0xC6);
      _writeUint32(uint32_t(n));
    }
    _out.insert(_out.end(), b.begin(), b.end());
  }

  void _writeArrayHeader(size_t n) {
    _checkLength(n);
    if (n <= 15) {
      _byte(uint8_t(0x90 | n));
    } else if (n <= 0xFFFF) {
      _byte(0xDC);
      _writeUint16(uint16_t(n));
    } else {
      _byte(0xDD);
      _writeUint32(uint32_t(n));
    }
  }

  // The count is of entries, not of keys plus values: two entries give 82, followed by four
  // encoded items.
  void _writeMapHeader(size_t n) {
    _checkLength(n);
    if (n <= 15) {
      _byte(uint8_t(0x80 | n));
    } else if (n <= 0xFFFF) {
      _byte(0xDE);
      _writeUint16(uint16_t(n));
    } else {
      _byte(0xDF);
      _writeUint32(uint32_t(n));
    }
  }

  std::vector<char> _out;
};

// Reads exactly one document; its totals are not reset. The subtractions in the checks rely on
// _pos <= _size, _decoded <= _budget and _keys <= maxKeysTotal. Each check therefore comes before
// the matching addition, or the unsigned difference could wrap and let everything through.
class MsgpackReader {
public:
  MsgpackReader(const uint8_t* data, size_t size)
      : _data(data), _size(size), _budget(MivoCodec::decodedSizeBudget(size)) {}

  Json readDocument() {
    Json v = read(0);
    // One value must use up the input; 01 02 is refused after the 1 because a byte is left over.
    if (_pos != _size) throw MivoFormatError(kTrailing);
    return v;
  }

  Json read(int depth) {
    const uint8_t t = _readByte();
    // Charged for every value, nil and keys included, before its content is read.
    _charge(sizeof(Json));
    if (t <= 0x7F) return Json(int64_t(t));
    // The small negative range: FF gives 255 - 256 = -1 and E0 gives -32.
    if (t >= 0xE0) return Json(int64_t(t) - 256);
    if (t >= 0x80 && t <= 0x8F) return _readMap(t & 0x0F, depth);
    if (t >= 0x90 && t <= 0x9F) return _readArray(t & 0x0F, depth);
    if (t >= 0xA0 && t <= 0xBF) return _readString(t & 0x1F);
    switch (t) {
      case 0xC0:
        return Json(nullptr);
      case 0xC2:
        return Json(false);
      case 0xC3:
        return Json(true);
      case 0xC4:
        return _readBin(_readByte());
      case 0xC5:
        return _readBin(_readUint16());
      case 0xC6:
        return _readBin(_readUint32());
      case 0xCA:
        return Json(double(_readFloat32()));
      case 0xCB:
        return Json(_readFloat64());
      case 0xCC:
        return Json(int64_t(_readByte()));
      case 0xCD:
        return Json(int64_t(_readUint16()));
      case 0xCE:
        return Json(int64_t(_readUint32()));
      case 0xCF:
        return Json(int64_t(_readUint64()));  // above INT64_MAX: the same bits, negative
      case 0xD0:
        return Json(int64_t(_readInt8()));
      case 0xD1:
        return Json(int64_t(_readInt16()));
      case 0xD2:
        return Json(int64_t(_readInt32()));
      case 0xD3:
        return Json(_readInt64());
      case 0xD9:
        return _readString(_readByte());
      case 0xDA:
        return _readString(_readUint16());
      case 0xDB:
        return _readString(_readUint32());
      case 0xDC:
        return _readArray(_readUint16(), depth);
      case 0xDD:
        return _readArray(_readUint32(), depth);
      case 0xDE:
        return _readMap(_readUint16(), depth);
      case 0xDF:
        return _readMap(_readUint32(), depth);
      // Reached by C1, the extension types (C7 to C9 and D4 to D8) and no other marker.
      default: {
        static const char* hex = "0123456789abcdef";
        std::string msg = "不支持的 MIVO 类型标记：0x";
        msg += hex[t >> 4];
        msg += hex[t & 0x0F];
        msg += "。";
        throw MivoFormatError(msg);
      }
    }
  }

private:
  size_t _remaining() const { return _size - _pos; }

  const uint8_t* _readBytes(size_t n) {
    // Compares with the bytes left rather than adding n to the position, so a huge n cannot
    // overflow the sum.
    if (n > _remaining()) throw MivoFormatError(kIncomplete);
    const uint8_t* p = _data + _pos;
    _pos += n;
    return p;
  }
  uint8_t _readByte() { return *_readBytes(1); }
  // Takes the high byte first: 01 2C gives (1 << 8) | 0x2C = 300. Callers pass at most 8, so no
  // bits are shifted out.
  uint64_t _readBigEndian(size_t n) {
    const uint8_t* p = _readBytes(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
  }
  uint16_t _readUint16() { return uint16_t(_readBigEndian(2)); }
  uint32_t _readUint32() { return uint32_t(_readBigEndian(4)); }
  uint64_t _readUint64() { return _readBigEndian(8); }
  // The signed readers reinterpret the unsigned bits: DF is 223 unsigned and -33 here.
  int8_t _readInt8() { return int8_t(_readByte()); }
  int16_t _readInt16() { return int16_t(_readUint16()); }
  int32_t _readInt32() { return int32_t(_readUint32()); }
  int64_t _readInt64() { return int64_t(_readUint64()); }
  float _readFloat32() {
    const uint32_t bits = _readUint32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  double _readFloat64() {
    const uint64_t bits = _readUint64();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

  std::string _readByteData(size_t n) {
    const uint8_t* p = _readBytes(n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  Json _readString(size_t n) {
    // Checked here as well as in _readBytes, because the UTF-8 test looks at all n bytes before
    // the position moves.
    if (n > _remaining()) throw MivoFormatError(kIncomplete);
    _charge(n);
    if (!isValidUtf8(_data + _pos, n)) throw MivoFormatError(kBadUtf8);
    return Json(_readByteData(n));
  }
  Json _readBin(size_t n) {
    const uint8_t* p = _readBytes(n);
    // Charged before the bytes are copied into the vector.
    _charge(n);
    return Json::binary(std::vector<uint8_t>(p, p + n));
  }

  static void _enter(int depth) {
    if (depth >= MivoCodec::maxDepth) throw MivoFormatError(kTooDeep);
  }

  // Counts bytes the decoded tree will hold against the budget the input's size allows.
  void _charge(size_t bytes) {
    if (bytes > _budget - _decoded) throw MivoFormatError(kTooLarge);
    _decoded += bytes;
  }

  // A list or map as a key would be made text by dumping it, and a key inside it that was
  // dumped already is quoted again: the text doubles with each level. Refused before it is read.
  void _refuseContainerKey() const {
    if (_pos >= _size) return;  // the read that follows reports the missing key
    const uint8_t t = _data[_pos];
    if ((t >= 0x80 && t <= 0x9F) || (t >= 0xDC && t <= 0xDF)) throw MivoFormatError(kBadKey);
  }

  // A count promises at least that many values; refuse it before reserving anything when the
  // bytes left cannot hold them.
  Json _readArray(size_t count, int depth) {
    _enter(depth);
    // An element takes at least one byte, so a count above the bytes left cannot be met.
    if (count > _remaining()) throw MivoFormatError(kIncomplete);
    // The room reserved here is charged now: lists inside lists could each promise the same
    // remaining bytes.
    _charge(count * sizeof(Json));
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>().reserve(count);
    // Each element is charged again by its own read(), which keeps the total an upper estimate.
    for (size_t i = 0; i < count; ++i) arr.push_back(read(depth + 1));
    return arr;
  }

  // The entry count is refused up front when it is beyond the bounds, before any entry is read.
  Json _readMap(size_t count, int depth) {
    _enter(depth);
    // An entry takes at least two bytes, one for the key and one for the value: with 5 bytes left,
    // 3 entries are refused.
    if (count > _remaining() / 2) throw MivoFormatError(kIncomplete);
    if (count > MivoCodec::maxKeysPerMap || count > MivoCodec::maxKeysTotal - _keys)
      throw MivoFormatError(kTooManyKeys);
    // Added before the entries are read, so maps nested inside this one already see the reduced
    // allowance.
    _keys += count;
    Json map = Json::object();
    OrderedObjectBuilder entries(map);
    for (size_t i = 0; i < count; ++i) {
      _refuseContainerKey();
      // Different keys can give the same text: the integer 1 and the text "1" share one slot, and
      // the later entry wins.
      std::string key = _keyText(read(depth + 1));
      // The entry, and the key's copy in the builder's index of a large map.
      _charge(kEntryBytes + 2 * key.size());
      Json value = read(depth + 1);
      // A later duplicate replaces the value and keeps the place.
      entries.slot(std::move(key)) = std::move(value);
    }
    return map;
  }

  // Maps are made text-keyed as they are read.
  static std::string _keyText(const Json& k) {
    switch (k.type()) {
      case Json::value_t::string:
        return k.get<std::string>();
      case Json::value_t::number_integer:
        return std::to_string(k.get<int64_t>());
      case Json::value_t::boolean:
        return k.get<bool>() ? "true" : "false";
      case Json::value_t::null:
        return "null";
      default:
        // Floating-point keys arrive here and take their JSON text, so 1.5 becomes "1.5".
        return k.dump();
    }
  }

  const uint8_t* _data;
  size_t _size;
  size_t _pos = 0;
  size_t _keys = 0;  // map entries announced so far in the document
  size_t _budget;
  size_t _decoded = 0;  // bytes charged so far
};

}  // namespace

QByteArray MivoCodec::encode(const Json& map) {
  // Only the top value has to be a map; inside it write() accepts every type it has a case for.
  if (!map.is_object())
    throw MivoArgumentError(std::string("不支持的 MIVO 类型：") + map.type_name());
  MsgpackWriter w;
  w.write(map);
  return w.take();
}

Json MivoCodec::decode(const QByteArray& bytes) {
  // QByteArray is an immutable value for the call: the reader walks it without a copy.
  MsgpackReader r(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
  return r.readDocument();
}

Json MivoCodec::decodeMap(const QByteArray& bytes) {
  Json v = decode(bytes);
  // The input is decoded completely first, so malformed bytes are reported as such before the top
  // type is looked at.
  if (!v.is_object()) throw MivoFormatError(kNotMap);
  return v;
}

}  // namespace terrakit
