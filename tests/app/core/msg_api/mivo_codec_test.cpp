/*
 * Pins the bytes MivoCodec writes for JSON values, in MessagePack's type markers, and what it
 * makes of bytes it reads. Encoding needs a map at the root, so single values are wrapped in one
 * and the wrapper is cut off before comparing; on the reading side decodeMap demands a map while
 * decode takes other values too. Bad bytes surface as MivoFormatError, compared by its full text,
 * and values that cannot be written as MivoArgumentError. The later tests assemble large or deeply
 * nested input by hand to hold the limits on depth, keys and decoded size in place.
 */
#include "core/msg_api/mivo_codec.h"
#include "fuzz/json_footprint.h"

#include <gtest/gtest.h>

#include <string>

using namespace terrakit;

namespace {

// Takes ints because markers such as 0xC0 do not fit a signed char and would be refused as
// narrowing in a list of char.
QByteArray bytes(std::initializer_list<int> list) {
  QByteArray b;
  for (int v : list) b.append(char(v));
  return b;
}

// The bytes that encode() writes for `value` as the single entry of a map under key "k".
QByteArray valueBytes(const Json& value) {
  const QByteArray all = MivoCodec::encode(Json{{"k", value}});
  return all.mid(3);  // 0x81, 0xA1 'k'
}

// Gives the refusal's text, or a fixed marker when decoding succeeds, so tables can list accepted
// input too. Only MivoFormatError is caught: another exception type fails the test.
std::string formatError(const QByteArray& b, bool asMap = false) {
  try {
    if (asMap)
      MivoCodec::decodeMap(b);
    else
      MivoCodec::decode(b);
  } catch (const MivoFormatError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(MivoCodec, EncodesEachValueInItsSmallestForm) {
  struct Case {
    Json value;
    QByteArray expected;
  };
  // 31 bytes is the longest text whose length fits in the marker itself, 0xA0 | 31 = 0xBF; 32
  // needs 0xD9 and a length byte.
  const std::string s31(31, 'a'), s32(32, 'a');
  // Integers stand in pairs on both sides of a width change, such as 127 and 128 or -32 and -33.
  // Wider ones are stored high byte first: -129 is 0xFF7F in 16 bits, hence 0xD1, 0xFF, 0x7F. A
  // double keeps its eight bytes even when it is whole, so 1.0 does not turn into the integer 1.
  const Case cases[] = {
      {Json(nullptr), bytes({0xC0})},
      {Json(true), bytes({0xC3})},
      {Json(false), bytes({0xC2})},
      {Json(0), bytes({0x00})},
      {Json(127), bytes({0x7F})},
      {Json(128), bytes({0xCC, 0x80})},
      {Json(255), bytes({0xCC, 0xFF})},
      {Json(256), bytes({0xCD, 0x01, 0x00})},
      {Json(65535), bytes({0xCD, 0xFF, 0xFF})},
      {Json(65536), bytes({0xCE, 0x00, 0x01, 0x00, 0x00})},
      {Json(int64_t(4294967296)), bytes({0xCF, 0, 0, 0, 1, 0, 0, 0, 0})},
      {Json(-1), bytes({0xFF})},
      {Json(-32), bytes({0xE0})},
      {Json(-33), bytes({0xD0, 0xDF})},
      {Json(-128), bytes({0xD0, 0x80})},
      {Json(-129), bytes({0xD1, 0xFF, 0x7F})},
      {Json(-32769), bytes({0xD2, 0xFF, 0xFF, 0x7F, 0xFF})},
      {Json(int64_t(-2147483649LL)), bytes({0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF})},
      {Json(1.0), bytes({0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0})},
      {Json(0.5), bytes({0xCB, 0x3F, 0xE0, 0, 0, 0, 0, 0, 0})},
      {Json(s31), QByteArray(1, char(0xBF)) + QByteArray(s31.c_str())},
      {Json(s32), bytes({0xD9, 32}) + QByteArray(s32.c_str())},
      // A Chinese character is three bytes: 11 of them need str 8.
      {Json("林林林林林林林林林林林"), bytes({0xD9, 33}) + QByteArray("林林林林林林林林林林林")},
      {Json("林林林林林林林林林林a"),
       QByteArray(1, char(0xBF)) + QByteArray("林林林林林林林林林林a")},
      {Json::binary({1, 2, 3}), bytes({0xC4, 0x03, 1, 2, 3})},
  };
  for (const auto& c : cases) EXPECT_EQ(valueBytes(c.value), c.expected) << c.value.dump();

  EXPECT_EQ(MivoCodec::encode(Json::object()), bytes({0x80}));
  EXPECT_EQ(MivoCodec::decodeMap(bytes({0x80})), Json::object());
}

TEST(MivoCodec, ListAndMapHeadersSwitchAtSixteen) {
  Json list15 = Json::array(), list16 = Json::array(), map15 = Json::object(),
       map16 = Json::object();
  for (int i = 0; i < 16; ++i) {
    if (i < 15) list15.push_back(i);
    list16.push_back(i);
    if (i < 15) map15[std::to_string(i)] = i;
    map16[std::to_string(i)] = i;
  }
  // Up to 15 the count sits in the low four bits, 0x90 | 15 for a list and 0x80 | 15 for a map.
  // From 16 on it follows the marker as two bytes, 0x00 0x10.
  EXPECT_EQ(valueBytes(list15).left(1), bytes({0x9F}));
  EXPECT_EQ(valueBytes(list16).left(3), bytes({0xDC, 0x00, 0x10}));
  EXPECT_EQ(valueBytes(map15).left(1), bytes({0x8F}));
  EXPECT_EQ(valueBytes(map16).left(3), bytes({0xDE, 0x00, 0x10}));
}

TEST(MivoCodec, RoundTripsADocumentInOrder) {
  Json doc = Json::object();
  // Goes in before "a", so a container that sorts its keys would show up in the check of the first
  // key.
  doc["z"] = "第一";
  doc["a"] = Json::array({1, -200, 70000, 2.5, nullptr, true, Json::binary({9, 8})});
  doc["m"] = Json::object({{"inner", Json::object({{"deep", "x"}})}});
  // Outside the 32-bit range, so this takes the 64-bit form both ways.
  doc["big"] = int64_t(-5000000000LL);
  const Json back = MivoCodec::decodeMap(MivoCodec::encode(doc));
  EXPECT_EQ(back, doc);
  EXPECT_EQ(back.begin().key(), "z");
}

TEST(MivoCodec, DecodesTheOtherFixedWidthForms) {
  // An unsigned 64-bit value with its top bit set is read as signed: all ones give -1. The 32-bit
  // all-ones value below stays positive.
  EXPECT_EQ(MivoCodec::decode(bytes({0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})),
            Json(-1));
  EXPECT_EQ(MivoCodec::decode(bytes({0xCA, 0x3F, 0xC0, 0x00, 0x00})), Json(1.5));
  EXPECT_EQ(MivoCodec::decode(bytes({0xCE, 0xFF, 0xFF, 0xFF, 0xFF})), Json(int64_t(4294967295)));
  EXPECT_EQ(MivoCodec::decode(bytes({0xD1, 0xFF, 0x7F})), Json(-129));
  // Lengths wider than needed are accepted on reading: one byte of text here has a two-byte length
  // that encode() would not write.
  EXPECT_EQ(MivoCodec::decode(bytes({0xDA, 0x00, 0x01, 'x'})), Json("x"));
  EXPECT_EQ(MivoCodec::decode(bytes({0xC5, 0x00, 0x01, 0x07})), Json::binary({7}));
  EXPECT_EQ(MivoCodec::decode(bytes({0xDD, 0, 0, 0, 1, 0x01})), Json::array({1}));
  // Keys of any kind come back as text; a later duplicate wins and keeps the first place.
  const Json m = MivoCodec::decodeMap(
      bytes({0x85, 0x01, 0xC3, 0xC3, 0x02, 0xC0, 0x03, 0xA1, 'a', 0x04, 0x01, 0x05}));
  // 0x85 announces five entries. Key 1 comes first with true and last with 5, so four keys remain
  // and "1" leads with 5.
  EXPECT_EQ(m.dump(), R"({"1":5,"true":2,"null":3,"a":4})");
  // The integer key is now text and is written as such, so decoding and encoding again need not
  // give back the same bytes.
  EXPECT_EQ(MivoCodec::encode(m).mid(1, 2), bytes({0xA1, '1'}));
}

TEST(MivoCodec, RefusesMalformedInputWithItsMessage) {
  struct Case {
    QByteArray input;
    std::string message;
    bool asMap;
  };
  // The inputs with 0xFF 0xFF 0xFF 0xFF promise over four billion elements or bytes with next to
  // nothing behind them; they must end as incomplete data, not as a huge allocation. The list 0x91
  // 0x01 is well formed and fails only because it goes through decodeMap.
  const Case cases[] = {
      {bytes({0xC0, 0xC0}), "MIVO 响应包含多余数据。", false},
      {bytes({0xA5, 0x61}), "MIVO 数据不完整。", false},
      {QByteArray(), "MIVO 数据不完整。", false},
      {bytes({0xCD, 0x01}), "MIVO 数据不完整。", false},
      {bytes({0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), "MIVO 数据不完整。", false},
      {bytes({0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x02}), "MIVO 数据不完整。", false},
      {bytes({0xC6, 0xFF, 0xFF, 0xFF, 0xFF}), "MIVO 数据不完整。", false},
      {bytes({0xD4, 0x00, 0x00}), "不支持的 MIVO 类型标记：0xd4。", false},
      {bytes({0xC1}), "不支持的 MIVO 类型标记：0xc1。", false},
      {bytes({0xC7, 0x00, 0x00}), "不支持的 MIVO 类型标记：0xc7。", false},
      {bytes({0x91, 0x01}), "MIVO 响应不是对象。", true},
      {bytes({0xA2, 0xC0, 0xAF}), "MIVO 文本不是有效的 UTF-8。", false},
      {bytes({0xA3, 0xED, 0xA0, 0x80}), "MIVO 文本不是有效的 UTF-8。", false},  // surrogate
      {bytes({0xA2, 0xC1, 0x81}), "MIVO 文本不是有效的 UTF-8。", false},        // overlong
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatError(c.input, c.asMap), c.message) << c.input.toHex().toStdString();
}

TEST(MivoCodec, DeepNestingIsAFormatErrorNotACrash) {
  // Each 0x91 opens a list of one element, so this is 100,000 levels around a single nil. The
  // depth limit has to stop the reader before the call stack runs out.
  QByteArray deep(100000, char(0x91));
  deep.append(char(0xC0));
  EXPECT_EQ(formatError(deep), "MIVO 数据嵌套过深。");

  // 64 levels are still read.
  QByteArray ok(MivoCodec::maxDepth, char(0x91));
  ok.append(char(0xC0));
  EXPECT_NO_THROW(MivoCodec::decode(ok));
  // One list more than the limit. The nil in the middle does not count as a level, as the accepted
  // input above shows.
  QByteArray over(MivoCodec::maxDepth + 1, char(0x91));
  over.append(char(0xC0));
  EXPECT_EQ(formatError(over), "MIVO 数据嵌套过深。");
}

TEST(MivoCodec, EncodingRefusesWhatTheSubsetCannotHold) {
  // A list at the root is refused, since only a map may be the outermost value.
  EXPECT_THROW(MivoCodec::encode(Json::array()), MivoArgumentError);
  try {
    // Discarded is the JSON library's mark for a value dropped in parsing; it has no byte form.
    MivoCodec::encode(Json{{"k", Json(Json::value_t::discarded)}});
    FAIL();
  } catch (const MivoArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), "不支持的 MIVO 类型：discarded");
  }
  Json deep = nullptr;
  // 200 lists around a null: the writer keeps a depth limit as well, and reports it as a bad
  // argument.
  for (int i = 0; i < 200; ++i) deep = Json::array({deep});
  EXPECT_THROW(MivoCodec::encode(Json{{"k", deep}}), MivoArgumentError);
}

namespace {

// A map of `count` entries "k<i % distinct>": <i % 100> as the codec writes it (0xDF header).
QByteArray mapWithKeys(uint32_t count, uint32_t distinct) {
  QByteArray b = bytes({0xDF, int(count >> 24) & 0xFF, int(count >> 16) & 0xFF,
                        int(count >> 8) & 0xFF, int(count) & 0xFF});
  for (uint32_t i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i % distinct);
    // The length shares a byte with the marker, which holds for keys up to 31 bytes; the longest
    // built here, "k199999", has 7.
    b.append(char(0xA0 | key.size()));
    b.append(key.data(), qsizetype(key.size()));
    // Below 100, so the value is a complete one-byte integer.
    b.append(char(i % 100));
  }
  return b;
}

QByteArray listOf(uint32_t count, const QByteArray& element) {
  // The count has two bytes, so it must not exceed 65,535.
  QByteArray b = bytes({0xDC, int(count >> 8) & 0xFF, int(count) & 0xFF});
  for (uint32_t i = 0; i < count; ++i) b.append(element);
  return b;
}

}  // namespace

TEST(MivoCodec, MapsBeyondTheKeyBoundsAreRefusedBeforeTheyAreRead) {
  // The bound counts entries, not different names: 10,001 times "k0" is refused too. A second
  // bound covers the whole document: 100 maps of 10,000 entries pass, and the 101st brings
  // 1,010,000 and is refused.
  const struct {
    const char* name;
    QByteArray input;
    std::string message;
  } cases[] = {
      {"most keys", mapWithKeys(10'000, 10'000), "(no error)"},
      {"one key more", mapWithKeys(10'001, 10'001), "MIVO 对象的键过多。"},
      {"the same key too often", mapWithKeys(10'001, 1), "MIVO 对象的键过多。"},
      {"a hostile answer", mapWithKeys(200'000, 200'000), "MIVO 对象的键过多。"},
      {"most keys of a document", listOf(100, mapWithKeys(10'000, 1)), "(no error)"},
      {"one map more", listOf(101, mapWithKeys(10'000, 1)), "MIVO 对象的键过多。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatError(c.input), c.message);
  }
}

TEST(MivoCodec, LargeMapsKeepTheirOrderAndDuplicatesTheirPlace) {
  // The names k0 to k3999 run in turn: the first 2,000 come three times and the rest twice, which
  // makes 10,000 entries for 4,000 keys.
  const Json map = MivoCodec::decodeMap(mapWithKeys(10'000, 4'000));
  ASSERT_EQ(map.size(), 4'000u);
  auto it = map.begin();
  for (int i = 0; i < 4'000; ++i, ++it) {
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
    // The last of the entries with this key: i + 4000 * 2 when that is below 10,000.
    const int last = i + 8'000 < 10'000 ? i + 8'000 : i + 4'000;
    ASSERT_EQ(it.value(), last % 100) << i;
  }
}

namespace {

// `levels` maps inside each other, each the only key of the next, around a text key `"`
// (fixmap 1, key, nil value per level): a key dumped as text is quoted again at every level.
QByteArray mapsAsKeys(int levels) {
  QByteArray b;
  // A key precedes its value, so all the openings come first and the nil values close the levels
  // from the inside out.
  for (int i = 0; i < levels; ++i) b.append(char(0x81));
  b.append(bytes({0xA1, '"', 0xC0}));
  // Starts at 1 because the innermost map already has its nil.
  for (int i = 1; i < levels; ++i) b.append(char(0xC0));
  return b;
}

// The same with one-element lists as keys.
QByteArray listsAsKeys(int levels) {
  QByteArray b;
  for (int i = 0; i < levels; ++i) b.append(bytes({0x81, 0x91}));
  b.append(bytes({0xA1, '"'}));
  // Starts at 0, unlike the maps above: the text is a list element here, and no value has been
  // written yet.
  for (int i = 0; i < levels; ++i) b.append(char(0xC0));
  return b;
}

}  // namespace

TEST(MivoCodec, ListsAndMapsAsKeysAreRefusedBeforeTheyGrow) {
  // None of these nests deeper than 40 levels, so the depth limit would not catch them; the key's
  // type has to. Even an empty map or list is refused as a key.
  const struct {
    const char* name;
    QByteArray input;
    std::string message;
  } cases[] = {
      // Each level of quoting doubles the key's text: 20 levels are a megabyte.
      {"maps as keys, 20 levels", mapsAsKeys(20), "MIVO 对象的键类型不受支持。"},
      {"the 62-byte answer", mapsAsKeys(30), "MIVO 对象的键类型不受支持。"},
      {"the 82-byte answer", mapsAsKeys(40), "MIVO 对象的键类型不受支持。"},
      {"lists as keys", listsAsKeys(20), "MIVO 对象的键类型不受支持。"},
      {"an empty map as a key", bytes({0x81, 0x80, 0xC0}), "MIVO 对象的键类型不受支持。"},
      {"a map 16 as a key", bytes({0x81, 0xDE, 0x00, 0x00, 0xC0}), "MIVO 对象的键类型不受支持。"},
      {"a list 32 as a key", bytes({0x81, 0xDD, 0, 0, 0, 0, 0xC0}), "MIVO 对象的键类型不受支持。"},
      {"a key missing", bytes({0x81}), "MIVO 数据不完整。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatError(c.input), c.message);
  }
  // Two bytes per level and two more for the quoted text: 2 * 30 + 2 = 62.
  EXPECT_EQ(mapsAsKeys(30).size(), 62);
  EXPECT_EQ(mapsAsKeys(40).size(), 82);

  // Other scalar keys still come back as their text.
  const Json m = MivoCodec::decodeMap(
      bytes({0x82, 0xCB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0x01, 0xC4, 0x01, 0x07, 0x02}));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.begin().key(), "1.5");
}

TEST(MivoCodec, DecodedTreesStayWithinTheBudgetOfTheirInput) {
  // The answers that hold the most per byte of input: empty values, empty keys, keys given as
  // numbers or byte arrays, duplicates.
  QByteArray emptyMaps = listOf(60'000, bytes({0x80}));
  QByteArray nils = listOf(60'000, bytes({0xC0}));
  // 0x2710 is 10,000, the most entries one map may have. All share the empty key, so a single one
  // remains.
  QByteArray emptyKeys = bytes({0xDE, 0x27, 0x10});  // 10,000 entries
  for (int i = 0; i < 10'000; ++i) emptyKeys.append(bytes({0xA0, 0xC0}));
  QByteArray floatKeys = bytes({0xDE, 0x27, 0x10});
  for (int i = 0; i < 10'000; ++i) {
    floatKeys.append(bytes({0xCB, 0x3F, 0xE0, 0, 0, 0, 0, 0}));
    // The eighth and lowest byte of the double: it gives 128 different keys at or just above 0.5,
    // nearly all with a long decimal text.
    floatKeys.append(char(i & 0x7F));
    floatKeys.append(char(0xC0));
  }
  QByteArray binKeys = bytes({0xDE, 0x00, 0x40});
  for (int i = 0; i < 64; ++i) {
    binKeys.append(bytes({0xC4, 0xFF}));
    // Each key is filled with its own number, so the 64 keys differ and none replaces another.
    binKeys.append(QByteArray(255, char(i)));
    binKeys.append(char(0xC0));
  }
  const struct {
    const char* name;
    QByteArray input;
  } cases[] = {
      {"empty maps", emptyMaps},  {"nils", nils},
      {"empty keys", emptyKeys},  {"numbers as keys", floatKeys},
      {"bytes as keys", binKeys}, {"duplicates", mapWithKeys(10'000, 1)},
      {"one nil", bytes({0xC0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json v = MivoCodec::decode(c.input);
    // The budget depends on the input's length alone. The single nil checks its lower end, where
    // one byte must still leave room for one value.
    EXPECT_LE(test::jsonFootprint(v), MivoCodec::decodedSizeBudget(size_t(c.input.size())));
  }
  EXPECT_EQ(MivoCodec::decode(binKeys).size(), 64u);

  // Lists inside lists each promising the same remaining bytes would reserve room for all of
  // them at every level: refused once that passes the budget.
  QByteArray nested;
  // 60 levels stay under the depth limit, and the 65,535 nils make each promised count believable
  // against the bytes that follow. Room for all of them would be 60 * 65,535, almost four million
  // values, from 65,715 bytes of input.
  for (int i = 0; i < 60; ++i) nested.append(bytes({0xDC, 0xFF, 0xFF}));
  nested.append(QByteArray(65'535, char(0xC0)));
  EXPECT_EQ(formatError(nested), "MIVO 数据解码后过大。");
}
