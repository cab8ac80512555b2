#include "export_sweep.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mivo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".mivo-export-";
constexpr size_t kSuffixLength = 6;  // mkdtemp's XXXXXX
// The folder that holds the target's old files while the new ones move in.
constexpr const char* kReplaced = ".replaced";
// The names of the new files, written before the first of them moves in.
constexpr const char* kIncoming = ".incoming";

bool isStagingName(const std::string& name) {
  return name.size() == kPrefix.size() + kSuffixLength &&
         name.compare(0, kPrefix.size(), kPrefix) == 0;
}

// The latest change of the folder or anything in it (links are not followed); nothing when the
// folder cannot be read, which keeps it.
bool newestChange(const fs::path& dir, std::time_t& newest) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  newest = st.st_mtime;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
  if (ec) return false;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    if (st.st_mtime > newest) newest = st.st_mtime;
  }
  return !ec;
}

// Taken unless surely free: a name that cannot be looked up counts as taken.
bool nameTaken(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool isRegularFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A staging folder of this user, locked for as long as the returned descriptor is open; -1 when
// it is not one, or when a running export holds it.
int lockEnded(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> readIncoming(const fs::path& staging) {
  std::vector<std::string> names;
  std::ifstream in(staging / kIncoming);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.find('/') == std::string::npos && line != "." && line != "..")
      names.push_back(line);
  return names;
}

// Rolls a swap back: the new files that had moved into `folder` return to the staging folder
// (and go with it), then the old ones move back from where they waited.
void rollBack(const fs::path& staging, const fs::path& folder) {
  std::error_code ignore;
  for (const std::string& name : readIncoming(staging)) {
    const fs::path staged = staging / name;
    const fs::path placed = folder / name;
    if (!nameTaken(staged) && isRegularFile(placed)) fs::rename(placed, staged, ignore);
  }
  const fs::path aside = staging / kReplaced;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(aside, ec))) return;
  for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path to = folder / it->path().filename();
    if (!nameTaken(to)) fs::rename(it->path(), to, ignore);
  }
}

// A staging folder an earlier build left without the list of incoming names: old files are
// moved aside only after the new set was written and read back, and all of them before any new
// file moves in; so when every staged name is free the new set goes in (the kill came while it
// was moving in), and otherwise the old files go back where their names are free.
void finishUnlistedReplacement(const fs::path& staging, const fs::path& folder) {
  std::error_code ec;
  const fs::path aside = staging / kReplaced;
  if (!fs::is_directory(fs::symlink_status(aside, ec))) return;
  std::vector<fs::path> staged;
  bool allFree = true;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == kReplaced) continue;
    staged.push_back(it->path());
    allFree = allFree && !nameTaken(folder / it->path().filename());
  }
  if (ec || staged.empty()) return;
  std::error_code ignore;
  if (allFree) {
    for (const fs::path& p : staged) fs::rename(p, folder / p.filename(), ignore);
    return;
  }
  rollBack(staging, folder);
}

std::vector<fs::path> stagingFolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (isStagingName(it->path().filename().string())) out.push_back(it->path());
  return out;
}

}  // namespace

ExportStaging::ExportStaging(const fs::path& folder) {
  std::string pattern = (folder / (std::string(kPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return;
  _path = pattern;
  _fd = ::open(_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (_fd >= 0 && ::flock(_fd, LOCK_EX) != 0) {
    ::close(_fd);
    _fd = -1;
  }
  if (_fd < 0) {
    std::error_code ec;
    fs::remove_all(_path, ec);
  }
}

ExportStaging::~ExportStaging() {
  if (_fd < 0) return;
  std::error_code ec;
  fs::remove_all(_path, ec);
  ::close(_fd);
}

fs::path ExportStaging::replacedFolder() const { return _path / kReplaced; }

bool ExportStaging::noteIncoming(const std::vector<fs::path>& made) const {
  std::string text;
  for (const fs::path& p : made) text += p.filename().string() + "\n";
  const fs::path list = _path / kIncoming;
  const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The list must reach the disk before any file moves: the folder's entry as well.
  ok = ok && ::fsync(_fd) == 0;
  return ok;
}

void recoverInterruptedExports(const fs::path& folder) {
  for (const fs::path& dir : stagingFolders(folder)) {
    std::error_code ec;
    const bool listed = fs::exists(fs::symlink_status(dir / kIncoming, ec));
    const bool swapping = listed || fs::is_directory(fs::symlink_status(dir / kReplaced, ec));
    if (!swapping) continue;
    const int lock = lockEnded(dir);
    if (lock < 0) continue;
    if (listed) {
      rollBack(dir, folder);
    } else {
      finishUnlistedReplacement(dir, folder);
    }
    std::error_code ignore;
    fs::remove_all(dir, ignore);
    ::close(lock);
  }
}

void sweepStaleExportFolders(const fs::path& folder, std::chrono::seconds olderThan) {
  recoverInterruptedExports(folder);
  const std::time_t now = std::time(nullptr);
  for (const fs::path& dir : stagingFolders(folder)) {
    const int lock = lockEnded(dir);
    if (lock < 0) continue;
    std::time_t newest = 0;
    if (newestChange(dir, newest) && now - newest >= std::time_t(olderThan.count())) {
      std::error_code ignore;
      fs::remove_all(dir, ignore);
    }
    ::close(lock);
  }
}

}  // namespace mivo
