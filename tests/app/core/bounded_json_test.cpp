/*
 * Compares parseBoundedJson with the library's own parser and probes its limits. Within the limits
 * both must give the same values in the same key order, and syntax errors must keep the library's
 * exception type. Beyond them, a JsonLimitError names either the depth or the number of keys.
 * OrderedObjectBuilder is also tested alone, for adding keys and replacing duplicates in an object
 * that already has entries.
 */
#include "core/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

using namespace terrakit;

namespace {

// `{"k0":0,"k1":0,...}` with `n` keys, the key "k<i % distinct>" at place i.
std::string objectWithKeys(int n, int distinct) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    // The value is the position, so duplicates differ: with 300 keys and 120 distinct names, k0 is
    // given 0, 120 and 240, and 240 must remain.
    out += "\"k" + std::to_string(i % distinct) + "\":" + std::to_string(i);
  }
  return out + "}";
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Turns the outcome into text, so that acceptance, a limit and any other failure can be told apart
// in one comparison.
std::string limitFailure(const std::string& text, const JsonLimits& limits = {}) {
  try {
    parseBoundedJson(text, limits);
  } catch (const JsonLimitError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("(other failure) ") + e.what();
  }
  return "(accepted)";
}

}  // namespace

TEST(BoundedJson, ReadsWhatTheLibraryReadsInTheSameOrder) {
  const std::string texts[] = {
      R"({"b":1,"a":[1,2.5,{"c":null,"d":true}],"e":"文字","f":-7,"g":18446744073709551615})",
      R"({"b":1,"a":2,"b":3})",  // a later duplicate replaces the value, keeps the place
      objectWithKeys(40, 40),
      objectWithKeys(300, 120),  // duplicates past the size where the keys are indexed
      R"([{"x":{"y":{"z":[[]]}}},{},[]])",
      "3",
      "\"text\"",
      " null ",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    const Json expected = Json::parse(text);
    const Json got = parseBoundedJson(text);
    EXPECT_EQ(got, expected);
    // The written text is compared too, because 1 and 1.0 are equal as JSON values but are dumped
    // differently.
    EXPECT_EQ(got.dump(), expected.dump());
  }
}

TEST(BoundedJson, SyntaxErrorsAreTheParsersOwn) {
  // The last text holds a byte that is not valid UTF-8.
  for (const char* text : {"", "{\"a\":}", "{\"a\":1", "{} x", "[1,]", "{\"a\":\"\xff\"}"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseBoundedJson(text), Json::parse_error);
  }
}

TEST(BoundedJson, DocumentsBeyondTheLimitsAreRefused) {
  // The three limits are nesting depth, keys in one object and keys in the whole document. With
  // {64, 10, 25} every object stays under 10 keys, yet 9 + 9 + 7 = 25 passes and 9 + 9 + 8 = 26
  // does not. Keys are counted as they are read, so a single name repeated 10,001 times is refused
  // although the object would end up with one entry.
  const struct {
    const char* name;
    std::string text;
    JsonLimits limits;
    std::string failure;
  } cases[] = {
      {"deepest nesting", nested(64), {}, "(accepted)"},
      {"one level deeper", nested(65), {}, "JSON 数据嵌套过深。"},
      {"very deep", nested(100000), {}, "JSON 数据嵌套过深。"},
      {"most keys", objectWithKeys(10'000, 10'000), {}, "(accepted)"},
      {"one key more", objectWithKeys(10'001, 10'001), {}, "JSON 对象的键过多。"},
      {"the same key too often", objectWithKeys(10'001, 1), {}, "JSON 对象的键过多。"},
      {"a hostile answer", objectWithKeys(200'000, 200'000), {}, "JSON 对象的键过多。"},
      {"keys of the document",
       "[" + objectWithKeys(9, 9) + "," + objectWithKeys(9, 9) + "," + objectWithKeys(7, 7) + "]",
       {64, 10, 25},
       "(accepted)"},
      {"one key over the document's",
       "[" + objectWithKeys(9, 9) + "," + objectWithKeys(9, 9) + "," + objectWithKeys(8, 8) + "]",
       {64, 10, 25},
       "JSON 对象的键过多。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(limitFailure(c.text, c.limits), c.failure);
  }
}

TEST(OrderedObjectBuilder, AddsAfterWhatTheObjectHeldAndReplacesDuplicatesInPlace) {
  Json object = {{"first", 1}, {"second", 2}};
  OrderedObjectBuilder builder(object);
  // Fifty new keys join the two already present, which makes the 52 checked below; the three
  // assignments after the loop add none.
  for (int i = 0; i < 50; ++i) builder.slot("k" + std::to_string(i)) = i;
  builder.slot("first") = "again";
  builder.slot("k3") = "later";
  builder.slot("k49") = "last";

  ASSERT_EQ(object.size(), 52u);
  auto it = object.begin();
  EXPECT_EQ(it.key(), "first");
  EXPECT_EQ(it.value(), "again");
  EXPECT_EQ((++it).key(), "second");
  EXPECT_EQ((++it).key(), "k0");
  EXPECT_EQ(object["k3"], "later");
  EXPECT_EQ(object["k49"], "last");
  // k49 was assigned twice and is still last, and "first" is still first: replacing a value does
  // not move its key.
  EXPECT_EQ(std::prev(object.end()).key(), "k49");
}
