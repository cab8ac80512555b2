#pragma once
// Text of the replies of read-only spatial SQL: JSON strings and numbers, SpatiaLite geometry
// blobs as GeoJSON, everything under a byte budget. Nothing here trusts a blob: a geometry blob
// is walked and checked against its size before a single coordinate is read, and a blob that is
// not a well-formed geometry is shown as hex.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivo::sql {

// Most bytes a reply may take; rows past it are left out and the reply says "truncated".
constexpr size_t kReplyByteCap = size_t{16} << 20;
// Most bytes one value (text or blob) may take inside a query.
constexpr int kValueByteCap = 8 << 20;

// A JSON string literal of UTF-8 text; invalid sequences become U+FFFD.
void appendJsonString(std::string& out, std::string_view text);
// The size appendJsonString would add.
size_t jsonStringSize(std::string_view text);

// A real as JSON: shortest text that reads back to the same double, with ".0" on integral
// values; null for NaN and infinities, which JSON cannot hold.
void appendJsonReal(std::string& out, double value);
void appendJsonInteger(std::string& out, int64_t value);

// The GeoJSON geometry text of a SpatiaLite geometry blob, or nothing when the blob is not a
// well-formed geometry or its GeoJSON would be longer than `limit` bytes.
std::optional<std::string> geometryBlobToGeoJson(const unsigned char* p, size_t n, size_t limit);

// Appends a blob as a JSON string (GeoJSON text for a geometry, else hex digits). Returns false
// and leaves `out` as it was when the value would make `out` longer than `limit`.
bool appendBlobValue(std::string& out, const unsigned char* p, size_t n, size_t limit);

// Appends text as a JSON string; false (and `out` unchanged) past `limit`.
bool appendTextValue(std::string& out, std::string_view text, size_t limit);

// The depth of the deepest array or object nesting in JSON text (strings skipped), stopping
// early once it passes `stopAbove`. The text need not be valid JSON.
int jsonNestingDepth(std::string_view text, int stopAbove);

}  // namespace mivo::sql
