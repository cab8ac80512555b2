// The bounded reader of outside JSON: any text gives a document or a parse or limit error,
// never a crash; within the limits it reads what the JSON library's own parser reads.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/bounded_json.h"

namespace {

std::string text(const terrakit::Json& v) {
  return v.dump(-1, ' ', false, terrakit::Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  terrakit::JsonLimits limits;
  // Small limits, so that short inputs reach them too.
  if (size > 0 && data[0] % 2 == 1) limits = {8, 16, 64};
  terrakit::Json bounded;
  try {
    bounded = terrakit::parseBoundedJson(input, limits);
  } catch (const terrakit::JsonLimitError&) {
    return 0;
  } catch (const terrakit::Json::exception&) {
    // The library's parser refuses the same text.
    const terrakit::Json reference = terrakit::Json::parse(input, nullptr, false);
    if (!reference.is_discarded()) std::abort();
    return 0;
  }
  const terrakit::Json reference = terrakit::Json::parse(input, nullptr, false);
  if (reference.is_discarded() || text(reference) != text(bounded)) std::abort();
  return 0;
}
