// Fuzz target of the SQL reply formatter: any bytes, taken as a blob value, a text value and
// JSON text. Whatever comes out must be JSON that reads back, and a geometry's GeoJSON must be
// an object with a type.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sql_reply.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

nlohmann::json parsed(const std::string& text) {
  auto v = nlohmann::json::parse(text, nullptr, false);
  require(!v.is_discarded());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivo::sql;
  constexpr size_t kLimit = size_t{1} << 20;

  std::string blob = "[";
  if (appendBlobValue(blob, data, size, kLimit)) {
    require(blob.size() <= kLimit);
    blob += ']';
    const auto value = parsed(blob);
    require(value.size() == 1 && value[0].is_string());
  }
  if (auto geojson = geometryBlobToGeoJson(data, size, kLimit)) {
    const auto g = parsed(*geojson);
    require(g.is_object() && g.contains("type"));
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  if (appendTextValue(quoted, text, kLimit)) {
    require(quoted.size() == jsonStringSize(text));
    require(parsed(quoted).is_string());
  }
  const int depth = jsonNestingDepth(text, 512);
  require(depth >= 0 && depth <= 513);
  return 0;
}
