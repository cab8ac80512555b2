#pragma once
// Reading JSON that comes from outside (service answers, model output) with bounds: nesting,
// keys per object and keys in the whole document are limited, and objects are built in time
// linear in their size. Building an insertion-ordered object the plain way looks every key up
// in the keys before it, so an answer with n distinct keys costs n² and freezes the caller.
#include "core/json.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include "core/error.h"

namespace terrakit {

struct JsonLimits {
  int maxDepth = 64;                      // lists and objects inside each other
  std::size_t maxKeysPerObject = 10'000;  // keys written in one object, duplicates included
  std::size_t maxKeysTotal = 1'000'000;   // keys written in the whole document
};

// A document beyond the limits; the message is the user-facing text.
class JsonLimitError : public ErrorOf<JsonLimitError> {
public:
  explicit JsonLimitError(const std::string& message) : ErrorOf(message, ErrorKind::format) {}
  explicit JsonLimitError(const char* message) : ErrorOf(message, ErrorKind::format) {}
};

// Strict JSON text (one value, nothing after it) within `limits`. Syntax errors throw the
// parser's own exceptions (Json::parse_error); a document beyond the limits throws
// JsonLimitError ("JSON 数据嵌套过深。", "JSON 对象的键过多。"). A later duplicate key replaces
// the earlier value and keeps its place, as Json::parse does.
Json parseBoundedJson(std::string_view text, const JsonLimits& limits = {});

// Adds the entries of one insertion-ordered object in constant time each: small objects are
// searched directly, larger ones through a hashed index of their keys.
class OrderedObjectBuilder {
public:
  // `object` must be a Json object and stay in place while the builder is used.
  explicit OrderedObjectBuilder(Json& object);
  // The value under `key`: a new null at the end, or the existing value of a duplicate key.
  Json& slot(std::string key);
  // Keys compared or hashed by every builder on this thread so far: the work of building,
  // which tests bound by the number of keys.
  static std::size_t keyProbesOnThisThread();

private:
  static constexpr std::size_t kIndexFrom = 16;
  Json::object_t* _object;
  std::unordered_map<std::string, std::size_t> _index;
};

}  // namespace terrakit
