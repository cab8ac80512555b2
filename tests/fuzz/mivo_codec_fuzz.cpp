// The decoder of the services' MessagePack answers: any bytes give a value or a format error,
// the decoded tree stays within the budget its input allows, and a decoded map written out
// again reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/msg_api/mivo_codec.h"
#include "json_footprint.h"

namespace {

using terrakit::Json;

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  Json value;
  try {
    value = terrakit::MivoCodec::decode(bytes);
  } catch (const terrakit::MivoFormatError&) {
    return 0;
  }
  if (terrakit::test::jsonFootprint(value) > terrakit::MivoCodec::decodedSizeBudget(size))
    std::abort();
  if (!value.is_object()) return 0;
  const Json again = terrakit::MivoCodec::decodeMap(terrakit::MivoCodec::encode(value));
  if (text(again) != text(value)) std::abort();
  return 0;
}
