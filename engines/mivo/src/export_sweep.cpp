#include "export_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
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

// Finishes a replacement that a kill interrupted. Old files are moved aside (into ".replaced")
// only after the new set was written and read back, and all of them before any new file moves
// in; so when every staged name is free the new set goes in (the kill came while it was moving
// in), and otherwise the old files go back where their names are free (it came while they
// were moving out).
void finishInterruptedReplacement(const fs::path& staging, const fs::path& folder) {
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
  // Nothing staged is left: the new set is all in, and what was moved aside is the old set.
  if (ec || staged.empty()) return;
  std::error_code ignore;
  if (allFree) {
    for (const fs::path& p : staged) fs::rename(p, folder / p.filename(), ignore);
    return;
  }
  for (fs::directory_iterator it(aside, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path to = folder / it->path().filename();
    if (!nameTaken(to)) fs::rename(it->path(), to, ignore);
  }
}

}  // namespace

void sweepStaleExportFolders(const fs::path& folder, std::chrono::seconds olderThan) {
  std::error_code ec;
  std::vector<fs::path> stale;
  const std::time_t now = std::time(nullptr);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isStagingName(it->path().filename().string())) continue;
    struct stat st {};
    // Only real folders of this user: never a link to somewhere else, never another's files.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    std::time_t newest = 0;
    if (!newestChange(it->path(), newest)) continue;
    if (now - newest >= std::time_t(olderThan.count())) stale.push_back(it->path());
  }
  for (const fs::path& dir : stale) {
    finishInterruptedReplacement(dir, folder);
    std::error_code ignore;
    fs::remove_all(dir, ignore);
  }
}

}  // namespace mivo
