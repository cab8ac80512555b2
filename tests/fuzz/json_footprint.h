#pragma once
// Bytes a decoded tree holds at least: every value, its text or bytes, and per map entry its key
// and slot. Counted apart from the decoder's own accounting, so the decoder's budget can be
// checked against it (the codec's tests and its fuzz target).
#include <cstddef>
#include <string>

#include "core/json.h"

namespace terrakit::test {

inline size_t jsonFootprint(const Json& v) {
  size_t n = sizeof(Json);
  if (v.is_string()) n += v.get_ref<const std::string&>().size();
  if (v.is_binary()) n += v.get_binary().size();
  if (v.is_array())
    for (const Json& e : v) n += jsonFootprint(e);
  if (v.is_object())
    for (auto it = v.begin(); it != v.end(); ++it)
      n += sizeof(Json::object_t::value_type) + it.key().size() + jsonFootprint(it.value());
  return n;
}

}  // namespace terrakit::test
