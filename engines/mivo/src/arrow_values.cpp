/*
 * Turns one cell of an Arrow column into JSON text, choosing the writer by the column's format
 * string. appendArrowValueJson adds the array's offset to the row, checks the validity bitmap,
 * then decodes the raw buffers into the caller's string; for lists it calls itself on the child
 * column. Dates and times are first brought to days or milliseconds for the appendOgr functions,
 * while numbers and texts use the JSON writers of compact_batch. A format with no branch is
 * written as null.
 */
#include "arrow_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "compact_batch.h"

namespace mivo {

namespace {

// Expects i to include the array's offset already. A null_count of 0 or an absent bitmap means
// every slot is valid. Bits run from the lowest upwards: slot 10 is bit 2 of byte 1.
bool isValid(const ArrowArray& a, int64_t i) {
  if (a.null_count == 0 || a.n_buffers < 1 || !a.buffers[0]) return true;
  const auto* bits = static_cast<const uint8_t*>(a.buffers[0]);
  return (bits[i >> 3] >> (i & 7)) & 1;
}

template <typename T>
T at(const ArrowArray& a, int buffer, int64_t i) {
  // Copying the bytes keeps the read valid even where the buffer is not aligned for T.
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(a.buffers[buffer]) + sizeof(T) * size_t(i),
              sizeof(T));
  return v;
}

// Rounds towards minus infinity, where plain division rounds towards zero. Moments before 1970
// need it: -1 ms divided by 86400000 gives day -1, not day 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// "+08:00", "-03:30", "UTC" → minutes east of UTC; anything else is not an offset.
bool parseTz(std::string_view tz, int& minutes) {
  if (tz == "UTC" || tz == "Etc/UTC" || tz == "Z") {
    minutes = 0;
    return true;
  }
  if (tz.size() == 6 && (tz[0] == '+' || tz[0] == '-') && tz[3] == ':') {
    const int h = (tz[1] - '0') * 10 + (tz[2] - '0');
    const int m = (tz[4] - '0') * 10 + (tz[5] - '0');
    minutes = (h * 60 + m) * (tz[0] == '-' ? -1 : 1);
    return true;
  }
  return false;
}

void appendTimestamp(std::string& out, int64_t value, int64_t unitsPerSecond, std::string_view tz) {
  int offset = 0;
  // For a zone name that parseTz does not take, offset stays 0, so the UTC clock time is written
  // without a suffix.
  const bool hasTz = parseTz(tz, offset);
  // Arrow stores the instant in UTC; OGR shows the local time with its offset.
  int64_t millis = unitsPerSecond <= 1000 ? value * (1000 / unitsPerSecond)
                                          : floorDiv(value, unitsPerSecond / 1000);
  millis += int64_t(offset) * 60000;
  // Flooring keeps the rest within 0 to 86399999 for negative instants too: -1 ms becomes day -1
  // and 23:59:59.999.
  const int64_t days = floorDiv(millis, 86400000);
  appendOgrDate(out, days);
  out.push_back(' ');
  appendOgrTime(out, millis - days * 86400000);
  if (hasTz) appendOgrTzOffset(out, offset);
}

}  // namespace

void appendOgrDate(std::string& out, int64_t days) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // Works in eras of 400 years (146097 days) with years that begin on 1 March, so the leap day
  // falls last. Day 0 becomes 719468: era 4, day 135080 of it, year 369, day 306, which gives
  // 1970/01/01.
  const int64_t era = floorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so the calendar year is one
  // higher.
  if (m <= 2) ++y;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  out += buf;
}

void appendOgrTime(std::string& out, int64_t millis) {
  const int64_t ms = millis % 1000;
  const int64_t s = millis / 1000;
  char buf[64];
  if (ms != 0) {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                  static_cast<long long>(ms));
  } else {
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  }
  out += buf;
}

void appendOgrTzOffset(std::string& out, int minutes) {
  // The sign is taken apart from the hours because -30 / 60 is 0 and would lose it; -30 is written
  // as -0030.
  const char sign = minutes < 0 ? '-' : '+';
  const int a = minutes < 0 ? -minutes : minutes;
  char buf[16];
  if (a % 60 == 0) {
    std::snprintf(buf, sizeof buf, "%c%02d", sign, a / 60);
  } else {
    std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, a / 60, a % 60);
  }
  out += buf;
}

void appendHex(std::string& out, const uint8_t* data, size_t size) {
  static const char* kHex = "0123456789ABCDEF";
  // The quotes are part of the output, so the result is a complete JSON string.
  out.push_back('"');
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 15]);
  }
  out.push_back('"');
}

void appendArrowValueJson(std::string& out, const ArrowSchema& schema, const ArrowArray& array,
                          int64_t row) {
  // The reads below use i, not row, because a sliced array can start part-way into its buffers.
  const int64_t i = row + array.offset;
  if (!isValid(array, i)) {
    out += "null";
    return;
  }
  const std::string_view f = schema.format ? schema.format : "";
  if (f.size() == 1) {
    switch (f[0]) {
      case 'b': {
        const auto* bits = static_cast<const uint8_t*>(array.buffers[1]);
        out += ((bits[i >> 3] >> (i & 7)) & 1) ? "true" : "false";
        return;
      }
      case 'c':
        appendJsonInt(out, at<int8_t>(array, 1, i));
        return;
      case 'C':
        appendJsonInt(out, at<uint8_t>(array, 1, i));
        return;
      case 's':
        appendJsonInt(out, at<int16_t>(array, 1, i));
        return;
      case 'S':
        appendJsonInt(out, at<uint16_t>(array, 1, i));
        return;
      case 'i':
        appendJsonInt(out, at<int32_t>(array, 1, i));
        return;
      case 'I':
        appendJsonInt(out, at<uint32_t>(array, 1, i));
        return;
      case 'l':
        appendJsonInt(out, at<int64_t>(array, 1, i));
        return;
      case 'L': {
        const uint64_t v = at<uint64_t>(array, 1, i);
        // Values above INT64_MAX do not fit appendJsonInt and are written as the nearest double,
        // which can lose low digits.
        if (v <= uint64_t(INT64_MAX)) {
          appendJsonInt(out, int64_t(v));
        } else {
          appendJsonDouble(out, double(v));
        }
        return;
      }
      case 'f':
        appendJsonDouble(out, at<float>(array, 1, i));
        return;
      case 'g':
        appendJsonDouble(out, at<double>(array, 1, i));
        return;
      case 'u':
      case 'z': {
        // Offsets i and i + 1 bound the bytes in buffer 2, so the offsets buffer has one entry
        // more than there are slots. Equal offsets give an empty string.
        const int32_t b = at<int32_t>(array, 1, i);
        const int32_t e = at<int32_t>(array, 1, i + 1);
        const auto* data = static_cast<const uint8_t*>(array.buffers[2]) + b;
        if (f[0] == 'u') {
          appendJsonString(out,
                           std::string_view(reinterpret_cast<const char*>(data), size_t(e - b)));
        } else {
          appendHex(out, data, size_t(e - b));
        }
        return;
      }
      case 'U':
      case 'Z': {
        const int64_t b = at<int64_t>(array, 1, i);
        const int64_t e = at<int64_t>(array, 1, i + 1);
        const auto* data = static_cast<const uint8_t*>(array.buffers[2]) + b;
        if (f[0] == 'U') {
          appendJsonString(out,
                           std::string_view(reinterpret_cast<const char*>(data), size_t(e - b)));
        } else {
          appendHex(out, data, size_t(e - b));
        }
        return;
      }
      default:
        break;
    }
  }
  if (f == "tdD") {
    out.push_back('"');
    appendOgrDate(out, at<int32_t>(array, 1, i));
    out.push_back('"');
    return;
  }
  if (f == "tdm") {
    out.push_back('"');
    appendOgrDate(out, floorDiv(at<int64_t>(array, 1, i), 86400000));
    out.push_back('"');
    return;
  }
  if (f == "tts" || f == "ttm") {
    const int64_t v = at<int32_t>(array, 1, i);
    out.push_back('"');
    appendOgrTime(out, f == "tts" ? v * 1000 : v);
    out.push_back('"');
    return;
  }
  if (f == "ttu" || f == "ttn") {
    const int64_t v = at<int64_t>(array, 1, i);
    out.push_back('"');
    appendOgrTime(out, f == "ttu" ? v / 1000 : v / 1000000);
    out.push_back('"');
    return;
  }
  // The colon is there even without a zone ("tsu:"); substr(4) is then empty, which parseTz
  // rejects.
  if (f.size() >= 4 && f.substr(0, 2) == "ts" && f[3] == ':') {
    const int64_t v = at<int64_t>(array, 1, i);
    const int64_t perSecond = f[2] == 's'   ? 1
                              : f[2] == 'm' ? 1000
                              : f[2] == 'u' ? 1000000
                                            : 1000000000;
    out.push_back('"');
    appendTimestamp(out, v, perSecond, f.substr(4));
    out.push_back('"');
    return;
  }
  if ((f == "+l" || f == "+L" || f.substr(0, 3) == "+w:") && schema.n_children == 1 &&
      array.n_children == 1) {
    int64_t b = 0;
    int64_t e = 0;
    if (f == "+l") {
      // Offsets count child elements, not bytes; offsets 0, 2, 2 make row 1 an empty list.
      b = at<int32_t>(array, 1, i);
      e = at<int32_t>(array, 1, i + 1);
    } else if (f == "+L") {
      b = at<int64_t>(array, 1, i);
      e = at<int64_t>(array, 1, i + 1);
    } else {
      const int64_t width = std::atoll(std::string(f.substr(3)).c_str());
      // A fixed-size list has no offsets: with "+w:3", i = 2 covers child slots 6 to 8.
      b = i * width;
      e = b + width;
    }
    out.push_back('[');
    for (int64_t k = b; k < e; ++k) {
      if (k > b) out.push_back(',');
      // k leaves out the child's own offset, which the nested call adds; null elements come out as
      // null.
      appendArrowValueJson(out, *schema.children[0], *array.children[0], k);
    }
    out.push_back(']');
    return;
  }
  out += "null";
}

}  // namespace mivo
