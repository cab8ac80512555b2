#include "dir_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace mivo {

std::optional<std::vector<std::string>> entriesOf(int dirFd) {
  // A description of its own, so that reading it moves no offset another reader shares.
  const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> out;
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") out.emplace_back(name);
  }
  const bool ok = errno == 0;
  ::closedir(dir);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace mivo
