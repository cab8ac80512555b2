#pragma once
// Attribute values of an Arrow record batch written as JSON, in the same forms as the per-feature
// reader writes OGR field values: integers and reals as numbers, texts as strings, dates and
// times as OGR writes them ("2024/05/01", "2024/05/01 08:30:00+08"), binary as upper-case hex,
// lists as arrays, booleans as true/false.
#include <ogr_recordbatch.h>

#include <cstdint>
#include <string>

namespace mivo {

// Writes the value of `row` (counted from the start of the parent batch) of one column.
void appendArrowValueJson(std::string& out, const ArrowSchema& schema, const ArrowArray& array,
                          int64_t row);

// Civil date of a day count since 1970-01-01, written as OGR writes dates.
void appendOgrDate(std::string& out, int64_t days);
// Time of day from milliseconds since midnight, as OGR writes times ("08:30:00", "08:30:00.250").
void appendOgrTime(std::string& out, int64_t millis);
// OGR's time-zone suffix for an offset in minutes east of UTC ("+00", "+08", "-0330").
void appendOgrTzOffset(std::string& out, int minutes);

// Upper-case hex of binary data, as OGR writes binary fields.
void appendHex(std::string& out, const uint8_t* data, size_t size);

}  // namespace mivo
