#include "local_path.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace mivo {

bool isLocalPath(const char* path) {
  if (!path || !*path) return false;
  const std::string_view p(path);
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  // /vsi… and \vsi… prefixes (GDAL accepts both slashes), with or without leading blanks.
  const size_t start = p.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  const std::string_view q = p.substr(start);
  if (q.size() >= 4 && (q[0] == '/' || q[0] == '\\') && lower(q[1]) == 'v' && lower(q[2]) == 's' &&
      lower(q[3]) == 'i')
    return false;
  if (p.find("://") != std::string_view::npos) return false;
  // "PG:dbname=…", "WFS:http…", "GPKG:file:layer", "MySQL:…": a word of two or more characters
  // before the first colon. A single drive letter ("C:\…") is still a path.
  const size_t colon = q.find(':');
  if (colon != std::string_view::npos && colon >= 2) {
    const std::string_view head = q.substr(0, colon);
    bool word = std::isalpha(static_cast<unsigned char>(head[0])) != 0;
    for (char c : head)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' &&
          c != '+')
        word = false;
    if (word) return false;
  }
  return true;
}

}  // namespace mivo
