#include "export_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dir_entries.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = ".mivo-export-";
constexpr size_t kSuffixLength = 6;  // mkdtemp's XXXXXX
// Names the owner and the target; a folder without it is never taken for a staging folder.
constexpr const char* kMarker = ".owner";
constexpr std::string_view kMarkerMagic = "mivo export staging 1";
// The record of a swap under way: every file that moves, written before the first one does.
constexpr const char* kRecord = ".incoming";
constexpr std::string_view kRecordMagic = "mivo export swap 1";
constexpr std::string_view kRecordEnd = "end";
// The target's old files while the new ones move in.
constexpr const char* kReplaced = ".replaced";
// Files up to this size are recognised by their bytes too, not only by inode, size and time.
constexpr uint64_t kHashedUpTo = uint64_t{1} << 20;
constexpr size_t kMaxMetaBytes = 1 << 20;

// Staging folders without a swap under way that one opening of a data set looks into; see
// Sweep.
constexpr int kOthersPerOpening = 16;

std::atomic<uint64_t> g_foldersExamined{0};
std::atomic<uint64_t> g_filesHashed{0};

std::string_view stemOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? fileName : fileName.substr(0, dot);
}

// The extension after the last dot, without it; empty for none.
std::string_view extensionOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : fileName.substr(dot + 1);
}

// --- small file-system helpers -------------------------------------------------------------------

bool isStagingName(const std::string& name) {
  if (name.size() != kPrefix.size() + kSuffixLength || name.compare(0, kPrefix.size(), kPrefix))
    return false;
  for (size_t i = kPrefix.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// An open descriptor, closed with its holder.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(Fd&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (_fd >= 0) ::close(_fd);
      _fd = std::exchange(o._fd, -1);
    }
    return *this;
  }
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }
  explicit operator bool() const { return _fd >= 0; }

private:
  int _fd = -1;
};

// What a name in the folder open as `dirFd` is, links not followed.
bool statAt(int dirFd, const std::string& name, struct stat& st) {
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Taken unless surely free: a name that cannot be looked up counts as taken.
bool nameTakenAt(int dirFd, const std::string& name) {
  struct stat st {};
  return statAt(dirFd, name, st) || errno != ENOENT;
}

bool isRegularAt(int dirFd, const std::string& name) {
  struct stat st {};
  return statAt(dirFd, name, st) && S_ISREG(st.st_mode);
}

// A folder in the folder open as `dirFd`, never through a link; -1 otherwise.
int openFolderAt(int dirFd, const std::string& name) {
  return ::openat(dirFd, name.c_str(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// A regular file in the folder open as `dirFd`, opened for reading without waiting on what a
// FIFO or a device would make the open wait for, never through a link; -1 otherwise.
int openFileAt(int dirFd, const std::string& name, struct stat& st) {
  const int fd =
      ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the name in the folder open as `dirFd` still is the folder (dev, ino).
bool isFolderAt(int dirFd, const std::string& name, dev_t dev, ino_t ino) {
  struct stat st {};
  return statAt(dirFd, name, st) && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// Removes the empty folder `name` of the folder open as `dirFd` when it still is (dev, ino):
// a name another account has given to something else since is left as it is.
void removeFolderAt(int dirFd, const std::string& name, dev_t dev, ino_t ino) {
  if (isFolderAt(dirFd, name, dev, ino)) ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

// A rename between two open folders that never replaces anything: the name it goes to must be
// free. Links are moved as links.
bool moveAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  if (nameTakenAt(toDir, to)) {
    errno = EEXIST;
    return false;
  }
  return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

// Writes a new file in the folder open as `dirFd` and makes it and its name durable.
bool writeDurably(int dirFd, const char* name, const std::string& text) {
  const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ::fsync(dirFd);
  return ok;
}

// The text of an open file, or nothing when it is too big or cannot be read.
std::optional<std::string> readAll(int fd) {
  std::string text;
  char buf[4096];
  while (text.size() <= kMaxMetaBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  if (text.size() > kMaxMetaBytes) return std::nullopt;
  return text;
}

// A small text file the system keeps (under /proc), or nothing.
std::optional<std::string> readSystemFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  auto text = readAll(fd);
  ::close(fd);
  return text;
}

// A small text file of this user's in the folder open as `dirFd`: nothing for a missing name,
// a link, a FIFO or anything else that is not a regular file, another account's file, or one
// too big.
std::optional<std::string> readOwnFileAt(int dirFd, const std::string& name) {
  struct stat st {};
  const int fd = openFileAt(dirFd, name, st);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  if (st.st_uid == ::geteuid()) text = readAll(fd);
  ::close(fd);
  return text;
}

bool isOwnRegularAt(int dirFd, const std::string& name) {
  struct stat st {};
  return statAt(dirFd, name, st) && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Names go into the marker and the record as hex, whatever bytes they hold.
std::string toHex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> fromHex(const std::string& hex) {
  if (hex.empty() || hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
  }
  // A plain name of the folder, never a path.
  if (out.find('/') != std::string::npos || out.find('\0') != std::string::npos || out == "." ||
      out == "..")
    return std::nullopt;
  return out;
}

// --- what a file is ------------------------------------------------------------------------------

// One file as the export saw it just before moving it; a file found later under a name is that
// file only when all of this still holds.
struct Identity {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t hash = 0;  // of the bytes, for files up to kHashedUpTo; 0 otherwise
  bool operator==(const Identity&) const = default;
};

std::optional<uint64_t> hashOf(int fd) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
  return h | 1;  // never 0, which stands for "not hashed"
}

// The identity of the regular file `name` in the folder open as `dirFd`; nothing for a missing
// name, a link, a folder or anything else.
std::optional<Identity> identityAt(int dirFd, const std::string& name) {
  struct stat st {};
  if (!statAt(dirFd, name, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  Identity id;
  id.dev = uint64_t(st.st_dev);
  id.ino = uint64_t(st.st_ino);
  id.size = uint64_t(st.st_size);
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (id.size <= kHashedUpTo) {
    struct stat opened {};
    Fd fd(openFileAt(dirFd, name, opened));
    // The bytes hashed are those of the file looked at, not of one put under its name since.
    if (!fd || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return std::nullopt;
    g_filesHashed.fetch_add(1, std::memory_order_relaxed);
    const auto h = hashOf(fd.get());
    if (!h) return std::nullopt;
    id.hash = *h;
  }
  return id;
}

// --- owners --------------------------------------------------------------------------------------

struct Owner {
  long pid = 0;
  unsigned long long start = 0;  // clock ticks after boot, from /proc/<pid>/stat
  std::string boot;
};

std::string bootId() {
  const auto text = readSystemFile("/proc/sys/kernel/random/boot_id");
  if (!text) return {};
  std::string id = *text;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::optional<unsigned long long> startTimeOf(long pid) {
  const auto text = readSystemFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
  if (!text) return std::nullopt;
  // "pid (name) state ppid …": the name may hold anything, so fields count from its end.
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return std::nullopt;
}

Owner thisProcess() {
  Owner o;
  o.pid = long(::getpid());
  o.start = startTimeOf(o.pid).value_or(0);
  o.boot = bootId();
  return o;
}

// Whether the process that made a staging folder still runs; one whose start cannot be told
// counts as running.
bool isRunning(const Owner& o) {
  if (o.boot.empty() || o.boot != bootId()) return false;
  if (o.pid <= 0) return false;
  const auto start = startTimeOf(o.pid);
  if (!start) return ::kill(pid_t(o.pid), 0) == 0 || errno == EPERM;
  return *start == o.start;
}

// --- marker and record ---------------------------------------------------------------------------

std::string markerText(const Owner& o, const std::string& target) {
  return std::string(kMarkerMagic) + "\npid " + std::to_string(o.pid) + "\nstart " +
         std::to_string(o.start) + "\nboot " + o.boot + "\ntarget " + toHex(target) + "\n";
}

struct Marker {
  Owner owner;
  std::string target;
};

std::optional<Marker> readMarker(int dirFd) {
  const auto text = readOwnFileAt(dirFd, kMarker);
  if (!text) return std::nullopt;
  const std::vector<std::string> ls = lines(*text);
  if (ls.size() != 5 || ls[0] != kMarkerMagic) return std::nullopt;
  Marker m;
  char boot[64] = {};
  char target[1024] = {};
  if (std::sscanf(ls[1].c_str(), "pid %ld", &m.owner.pid) != 1 ||
      std::sscanf(ls[2].c_str(), "start %llu", &m.owner.start) != 1 ||
      std::sscanf(ls[3].c_str(), "boot %63s", boot) != 1 ||
      std::sscanf(ls[4].c_str(), "target %1023s", target) != 1)
    return std::nullopt;
  m.owner.boot = boot;
  const auto name = fromHex(target);
  if (!name) return std::nullopt;
  m.target = *name;
  return m;
}

struct Moved {
  std::string name;
  Identity id;
};

struct Record {
  std::vector<Moved> old;       // moving aside into .replaced
  std::vector<Moved> incoming;  // moving into the user's folder
};

std::string recordText(const Record& r) {
  std::string text = std::string(kRecordMagic) + "\n";
  const auto add = [&](const char* kind, const Moved& m) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRIu64 "\n", m.id.dev,
                  m.id.ino, m.id.size, m.id.mtimeNs, m.id.hash);
    text += std::string(kind) + " " + toHex(m.name) + numbers;
  };
  for (const Moved& m : r.old) add("old", m);
  for (const Moved& m : r.incoming) add("new", m);
  return text + std::string(kRecordEnd) + "\n";
}

// A file the export of `target` itself makes: the target and its sidecars, and the working
// file its driver makes in the staging folder. Nothing for a target no export writes.
bool isExportsOwn(const std::string& name, const std::string& target) {
  const ExportFormat* format = exportFormatOfTarget(target);
  if (!format) return false;
  if (isOfTargetSet(name, target, *format)) return true;
  return !format->workingSuffix.empty() && name.size() > format->workingSuffix.size() &&
         std::string_view(name) == std::string(stemOf(target)) + std::string(format->workingSuffix);
}

// A record this engine writes: every name one of the target's set and none twice, the target
// itself and the sidecars its driver always writes among the files that move in (an export
// moves in the whole set it made). A record naming any other file of the user's, or only a
// part of a set, is not one of ours: undoing it would take files of the user's set away.
bool parseRecord(const std::vector<std::string>& ls, const std::string& target, Record& r) {
  const ExportFormat* format = exportFormatOfTarget(target);
  if (!format) return false;
  std::set<std::string> oldNames, newNames;
  for (size_t i = 1; i + 1 < ls.size(); ++i) {
    char kind[4] = {};
    char hex[1024] = {};
    Moved m;
    if (std::sscanf(ls[i].c_str(),
                    "%3s %1023s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNu64, kind,
                    hex, &m.id.dev, &m.id.ino, &m.id.size, &m.id.mtimeNs, &m.id.hash) != 7)
      return false;
    const auto name = fromHex(hex);
    if (!name || !isOfTargetSet(*name, target, *format)) return false;
    m.name = *name;
    const std::string_view k(kind);
    if (k == "old") {
      if (!oldNames.insert(m.name).second) return false;
      r.old.push_back(m);
    } else if (k == "new") {
      if (!newNames.insert(m.name).second) return false;
      r.incoming.push_back(m);
    } else {
      return false;
    }
  }
  if (!newNames.count(target)) return false;
  for (std::string_view ext : format->required) {
    bool found = false;
    for (const std::string& n : newNames)
      found = found || (n.size() == stemOf(target).size() + 1 + ext.size() &&
                        equalsNoCase(extensionOf(n), ext));
    if (!found) return false;
  }
  return true;
}

// What a staging folder's record says. A record cut short (no end line) was being written when
// its export ended, before anything moved; one that ends but cannot be read, or names a file
// outside the target's set, tells nothing, and nothing may be removed or moved on its word.
enum class Recorded { nothing, cutShort, whole, unreadable };

Recorded readRecord(int dirFd, const std::string& target, Record& r) {
  if (!nameTakenAt(dirFd, kRecord)) return Recorded::nothing;
  const auto text = readOwnFileAt(dirFd, kRecord);
  if (!text) return Recorded::unreadable;
  const std::vector<std::string> ls = lines(*text);
  if (ls.empty() || ls.back() != kRecordEnd) return Recorded::cutShort;
  return ls.front() == kRecordMagic && parseRecord(ls, target, r) ? Recorded::whole
                                                                  : Recorded::unreadable;
}

// --- staging folders as found --------------------------------------------------------------------

// One staging folder: its name in the user's folder, and both folders open. Everything inside
// it goes through `fd`; its name is used only to rename or remove it, and only while the name
// still is this folder (dev, ino).
struct Held {
  int folderFd = -1;
  fs::path folder;  // for the note of a kept folder only
  std::string name;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A staging folder of this engine: the marker, naming a target that an export writes, and
// nothing but the record, ".replaced" with files of the target's set, and files the export
// makes (its set and its driver's working file); marker and record are regular files of this
// user. Anything else is someone else's.
std::optional<Marker> inspect(int dirFd) {
  const auto marker = readMarker(dirFd);
  if (!marker || !isRegularAt(dirFd, kMarker)) return std::nullopt;
  const ExportFormat* format = exportFormatOfTarget(marker->target);
  if (!format) return std::nullopt;
  const auto entries = entriesOf(dirFd);
  if (!entries) return std::nullopt;
  for (const std::string& name : *entries) {
    if (name == kMarker) continue;
    if (name == kRecord) {
      if (!isOwnRegularAt(dirFd, name)) return std::nullopt;
    } else if (name == kReplaced) {
      struct stat st {
      }, opened{};
      if (!statAt(dirFd, name, st) || !S_ISDIR(st.st_mode)) return std::nullopt;
      Fd aside(openFolderAt(dirFd, name));
      if (!aside || ::fstat(aside.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
          opened.st_dev != st.st_dev)
        return std::nullopt;
      const auto names = entriesOf(aside.get());
      if (!names) return std::nullopt;
      for (const std::string& a : *names)
        if (!isOfTargetSet(a, marker->target, *format) || !isRegularAt(aside.get(), a))
          return std::nullopt;
    } else if (!isExportsOwn(name, marker->target) || !isRegularAt(dirFd, name)) {
      return std::nullopt;
    }
  }
  return marker;
}

// The folder `name` of the folder open as `folderFd`, of this user, locked for as long as the
// returned descriptor is open; -1 when it is not a real folder of ours (a link is never
// followed), or when a running export holds it.
int lockEnded(int folderFd, const std::string& name, struct stat& st) {
  const int fd = openFolderAt(folderFd, name);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Unlinks what the folder open as `dirFd` holds but `except`, never following a link, and
// `depth` levels of folders in it: a driver that could not write its target may have made one.
// Only for folders of this engine reached through their descriptor.
void emptyFolder(int dirFd, int depth, const char* except = nullptr) {
  const auto names = entriesOf(dirFd);
  if (!names) return;
  for (const std::string& name : *names) {
    struct stat st {};
    if ((except && name == except) || !statAt(dirFd, name, st)) continue;
    if (S_ISDIR(st.st_mode) && depth > 0) {
      Fd sub(openFolderAt(dirFd, name));
      struct stat opened {};
      if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_ino != st.st_ino) continue;
      emptyFolder(sub.get(), depth - 1);
      ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(dirFd, name.c_str(), 0);
    }
  }
}

// Empties and removes a staging folder that `inspect` accepted, the marker last, so that a
// folder cut short here still counts as staging and goes at the next run.
void removeStaging(const Held& h) {
  if (Fd aside{openFolderAt(h.fd, kReplaced)}) {
    if (const auto names = entriesOf(aside.get()))
      for (const std::string& name : *names) ::unlinkat(aside.get(), name.c_str(), 0);
    ::unlinkat(h.fd, kReplaced, AT_REMOVEDIR);
  }
  if (const auto names = entriesOf(h.fd))
    for (const std::string& name : *names)
      if (name != kMarker && isRegularAt(h.fd, name)) ::unlinkat(h.fd, name.c_str(), 0);
  ::unlinkat(h.fd, kMarker, 0);
  removeFolderAt(h.folderFd, h.name, h.dev, h.ino);
}

// A staging folder whose old set cannot be put back keeps everything: it takes a visible name
// in the user's folder, its old files a folder of their own, and a note says what is there.
// When its name no longer is this folder (another account renamed it), it is left where it is,
// whole.
void keep(const Held& h, const std::string& target) {
  const std::string suffix = h.name.substr(kPrefix.size());
  std::string kept;
  for (int n = 1; n < 100; ++n) {
    if (!isFolderAt(h.folderFd, h.name, h.dev, h.ino)) return;
    kept = "导出中断-保留的文件-" + suffix + (n > 1 ? "-" + std::to_string(n) : "");
    if (moveAt(h.folderFd, h.name, h.folderFd, kept)) break;
    if (errno != EEXIST) return;
    kept.clear();
  }
  if (kept.empty()) return;
  struct stat st {};
  if (statAt(h.fd, kReplaced, st) && S_ISDIR(st.st_mode)) moveAt(h.fd, kReplaced, h.fd, "原有文件");
  const std::string note =
      "导出“" + target + "”时被中断，原有的文件无法自动放回原处（同名的位置已有其他文件，" +
      "或文件无法移动）。为避免丢失数据，没有删除任何文件：\n" +
      "  “原有文件”文件夹：这次导出之前的原有文件；\n" +
      "  本文件夹中的其他文件：这次导出新写出的文件。\n" + "请核对“" + h.folder.string() +
      "”中的文件，把需要的文件移回原处后，再删除本文件夹“" + kept + "”。\n";
  writeDurably(h.fd, "说明.txt", note);
  ::fsync(h.folderFd);
}

// Undoes the recorded swap of the staging folder `h`: the new files that are still the ones
// moved in go back into it, the old ones return from ".replaced". Nothing moves unless the
// swap can be undone as a whole: every file of the target's set in the user's folder is one the
// record names, every new file is still the one the export made (moved in, or not yet moved),
// and the whole old set can return. Otherwise the folder is kept (see keep). True when undone.
bool undoSwap(const Held& h, const Record& r, const std::string& target) {
  const ExportFormat* format = exportFormatOfTarget(target);
  Fd aside(openFolderAt(h.fd, kReplaced));
  // Each file's identity is taken once (its bytes may be read for it).
  std::map<std::pair<int, std::string>, std::optional<Identity>> identities;
  const auto is = [&](int dirFd, const Moved& m) {
    auto [it, fresh] = identities.try_emplace({dirFd, m.name});
    if (fresh) it->second = identityAt(dirFd, m.name);
    return it->second && *it->second == m.id;
  };
  std::set<std::string> named;
  for (const Moved& m : r.old) named.insert(m.name);
  for (const Moved& m : r.incoming) named.insert(m.name);
  const auto inFolder = entriesOf(h.folderFd);
  bool whole = format && inFolder;
  if (whole)
    for (const std::string& name : *inFolder)
      if (isOfTargetSet(name, target, *format) && !named.count(name)) whole = false;
  std::vector<std::string> out, back;
  std::set<std::string> freed;
  for (const Moved& m : r.incoming) {
    if (!whole) break;
    if (is(h.folderFd, m)) {
      if (nameTakenAt(h.fd, m.name)) whole = false;
      out.push_back(m.name);
      freed.insert(m.name);
    } else if (!is(h.fd, m)) {
      // Neither moved in nor still here: what has its name now is the user's.
      whole = false;
    }
  }
  for (const Moved& m : r.old) {
    if (!whole) break;
    // Not aside: it never moved, or it is back.
    if (!aside || !nameTakenAt(aside.get(), m.name)) continue;
    if (!is(aside.get(), m) || (nameTakenAt(h.folderFd, m.name) && !freed.count(m.name))) {
      whole = false;
      continue;
    }
    back.push_back(m.name);
  }
  bool moved = whole;
  for (const std::string& name : out)
    if (moved) moved = moveAt(h.folderFd, name, h.fd, name);
  for (const std::string& name : back)
    if (moved) moved = moveAt(aside.get(), name, h.folderFd, name);
  if (!moved) {
    keep(h, target);
    return false;
  }
  ::fsync(h.folderFd);
  ::unlinkat(h.fd, kRecord, 0);
  ::fsync(h.fd);
  return true;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

const ExportFormat* exportFormat(std::string_view driver) {
  // The sidecars are every file a GIS program keeps beside a data set of the format (an old
  // .qix or .sbn would index the old shapes), so that a new export replaces all of them.
  static const std::vector<ExportFormat> formats = {
      {"GeoJSON", {{"geojson", {}, {}}, {"json", {}, {}}}, {}, {}},
      {"ESRI Shapefile",
       {{"shp",
         {"shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx", "fbn", "fbx", "ain", "aih", "atx", "ixs",
          "mxs", "qpj", "shp.xml", "ind", "idm"},
         {"shx", "dbf", "prj", "cpg"}}},
       {"shx", "dbf"},
       {}},
      {"GPKG", {{"gpkg", {"gpkg-wal", "gpkg-shm", "gpkg-journal"}, {}}}, {}, {}},
      {"KML", {{"kml", {}, {}}}, {}, {}},
      // The spatial index is built from a working copy of the features beside the target.
      {"FlatGeobuf", {{"fgb", {}, {}}}, {}, "_temp.fgb"},
      {"CSV", {{"csv", {"csvt", "prj"}, {"csvt", "prj"}}}, {}, {}},
      {"DXF", {{"dxf", {}, {}}}, {}, {}},
      {"GML", {{"gml", {"xsd", "gfs"}, {"xsd"}}}, {}, {}},
      // A table and an interchange file of one stem are two data sets: neither export touches
      // the other's files.
      {"MapInfo File",
       {{"tab", {"dat", "map", "id", "ind"}, {"dat", "map", "id"}}, {"mif", {"mid"}, {"mid"}}},
       {},
       {}},
  };
  for (const ExportFormat& f : formats)
    if (f.driver == driver) return &f;
  return nullptr;
}

namespace {

constexpr std::string_view kExportDrivers[] = {
    "GeoJSON", "ESRI Shapefile", "GPKG", "KML", "FlatGeobuf", "CSV", "DXF", "GML", "MapInfo File"};

// The kind of data set the file name is the main file of, among the format's; null for none.
const ExportTargetKind* kindOf(const ExportFormat& format, std::string_view fileName) {
  const std::string_view ext = extensionOf(fileName);
  if (ext.empty()) return nullptr;
  for (const ExportTargetKind& k : format.targets)
    if (equalsNoCase(ext, k.extension)) return &k;
  return nullptr;
}

// The extension of `name` after `stem` and a dot (several dots: "shp.xml"); empty when the
// name is not of that stem.
std::string_view extensionAfter(std::string_view name, std::string_view stem) {
  if (name.size() <= stem.size() + 1 || name.substr(0, stem.size()) != stem ||
      name[stem.size()] != '.')
    return {};
  return name.substr(stem.size() + 1);
}

// A data set of the folder that reads files beside its main file by stem.
struct StemDataSet {
  std::string name;                                 // its main file
  const std::vector<std::string_view>* extensions;  // those it reads beside it
  bool csv = false;
  bool reads(std::string_view ext) const {
    for (std::string_view e : *extensions)
      if (equalsNoCase(ext, e)) return true;
    return false;
  }
};

// Data sets that are no export's but read files of their stem all the same: a dBase table and
// its code page, grids that keep their CRS (and header) beside them, and a raster header (ENVI
// and its kin), which reads the data file of its stem: "out.hdr" makes "out.dat" a raster's
// pixels. A file that is a sidecar of an export's data set (a .dbf, a MapInfo table's .dat or
// .map) is a data set of its own only where the main file it would belong to is not there.
struct OtherKind {
  std::string_view extension;
  std::vector<std::string_view> reads;
  std::string_view sidecarOf = {};  // its own data set unless a file of this extension is here
};
const std::vector<OtherKind>& otherKinds() {
  static const std::vector<OtherKind> kinds = {
      {"dbf", {"cpg"}, "shp"}, {"dat", {}, "tab"},
      {"map", {}, "tab"},      {"hdr", {"dat", "img", "bin", "raw", "bil", "bip", "bsq", "flt"}},
      {"asc", {"prj"}},        {"grd", {"prj"}},
      {"bil", {"hdr", "prj"}}, {"bip", {"hdr", "prj"}},
      {"bsq", {"hdr", "prj"}}, {"flt", {"hdr", "prj"}},
  };
  return kinds;
}

// Files that say a file beside them is a raster's: "<file>.hdr" (an ENVI header named after
// its data file), "<file>.aux.xml" and "<file>.ovr" (statistics and overviews of a raster).
constexpr std::string_view kRasterMarks[] = {".hdr", ".aux.xml", ".ovr"};

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The raster mark among `names` that makes `file` a raster's data file (see kRasterMarks), in
// any case; empty for none.
std::string rasterOf(const std::vector<std::string>& names, std::string_view file) {
  for (const std::string& n : names) {
    if (n.size() <= file.size() || !equalsNoCase(std::string_view(n).substr(0, file.size()), file))
      continue;
    for (std::string_view mark : kRasterMarks)
      if (equalsNoCase(std::string_view(n).substr(file.size()), mark)) return n;
  }
  return {};
}

}  // namespace

const ExportFormat* exportFormatOfTarget(std::string_view fileName) {
  for (std::string_view driver : kExportDrivers) {
    const ExportFormat* f = exportFormat(driver);
    if (kindOf(*f, fileName)) return f;
  }
  return nullptr;
}

bool isOfTargetSet(std::string_view name, std::string_view target, const ExportFormat& format) {
  if (name == target) return true;
  const ExportTargetKind* kind = kindOf(format, target);
  const std::string_view ext = extensionAfter(name, stemOf(target));
  if (!kind || ext.empty()) return false;
  for (std::string_view e : kind->sidecars)
    if (equalsNoCase(ext, e)) return true;
  return false;
}

ExportPlan planExport(const std::vector<std::string>& names, const std::string& target) {
  ExportPlan plan;
  const ExportFormat* format = exportFormatOfTarget(target);
  const ExportTargetKind* kind = format ? kindOf(*format, target) : nullptr;
  if (!kind) return plan;
  const std::string_view stem = stemOf(target);
  bool targetExists = false;
  for (const std::string& n : names) targetExists = targetExists || n == target;

  // The other data sets of the stem, by their main files.
  std::vector<StemDataSet> present;
  // Files that are data sets of their own unless the main file they would belong to is here.
  std::vector<std::pair<std::string, const OtherKind*>> alone;
  std::set<std::string> mains;  // lower-case extensions of the stem's export data sets here
  if (targetExists) mains.insert(lowerAscii(kind->extension));
  for (const std::string& n : names) {
    const std::string_view ext = extensionAfter(n, stem);
    if (n == target || ext.empty()) continue;
    bool found = false;
    for (std::string_view driver : kExportDrivers) {
      for (const ExportTargetKind& k : exportFormat(driver)->targets) {
        if (found || !equalsNoCase(ext, k.extension)) continue;
        present.push_back({n, &k.sidecars, driver == "CSV"});
        mains.insert(lowerAscii(ext));
        found = true;
      }
    }
    for (const OtherKind& k : otherKinds()) {
      if (found || !equalsNoCase(ext, k.extension)) continue;
      if (!k.sidecarOf.empty())
        alone.emplace_back(n, &k);
      else
        present.push_back({n, &k.reads});
      found = true;
    }
  }
  for (const auto& [n, k] : alone)
    if (!mains.count(std::string(k->sidecarOf))) present.push_back({n, &k->reads});

  if (targetExists) plan.replaced.push_back(target);
  const std::string_view targetExt = extensionOf(target);
  const bool upper =
      !targetExt.empty() && std::none_of(targetExt.begin(), targetExt.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c));
      });
  for (std::string_view e : kind->sidecars) {
    // The data set a file of this extension belongs to, besides the target's: a CSV gives its
    // .prj up to any other data set that reads it, the target included when it is there.
    const StemDataSet* owner = nullptr;
    for (const StemDataSet& d : present) {
      if (!equalsNoCase(extensionAfter(d.name, stem), e) && !d.reads(e)) continue;
      if (d.csv) {
        bool sharedWith = targetExists;
        for (const StemDataSet& o : present) sharedWith = sharedWith || (&o != &d && o.reads(e));
        if (sharedWith) continue;
      }
      owner = &d;
      break;
    }
    bool exists = false;
    for (const std::string& n : names) {
      if (n == target || !equalsNoCase(extensionAfter(n, stem), e)) continue;
      exists = true;
      // A raster's data file is named by what marks it as one.
      if (const std::string raster = rasterOf(names, n); !raster.empty())
        plan.clashes.push_back({n, raster});
      else if (owner)
        plan.clashes.push_back({n, owner->name});
      else
        plan.replaced.push_back(n);
    }
    const bool writes = std::any_of(kind->written.begin(), kind->written.end(),
                                    [&](std::string_view w) { return w == e; });
    if (!exists && writes) {
      std::string ext(e);
      if (upper)
        for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
      const std::string file = std::string(stem) + "." + ext;
      if (const std::string raster = rasterOf(names, file); !raster.empty())
        plan.clashes.push_back({file, raster});
      else if (owner)
        plan.clashes.push_back({file, owner->name});
    }
  }
  return plan;
}

ExportStaging::ExportStaging(const fs::path& folder, const std::string& targetName)
    : _folder(folder), _target(targetName) {
  _folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (_folderFd < 0) return;
  const std::string marker = markerText(thisProcess(), targetName);
  // A run cleaning up the folder may take a new folder for a leftover while it is still empty;
  // the next name is tried then.
  for (int attempt = 0; attempt < 8 && _fd < 0; ++attempt) {
    std::string pattern = (folder / (std::string(kPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    _name = fs::path(pattern).filename().string();
    // The folder just made, as the held folder sees the name: never through a link, ours, and
    // empty (another account may have put a folder of its own under the name meanwhile).
    _fd = openFolderAt(_folderFd, _name);
    struct stat st {};
    const auto entries = _fd >= 0 ? entriesOf(_fd) : std::nullopt;
    const bool fresh = entries && entries->empty() && ::fstat(_fd, &st) == 0 &&
                       st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    if (fresh && ::flock(_fd, LOCK_EX) == 0 && writeDurably(_fd, kMarker, marker)) {
      _dev = st.st_dev;
      _ino = st.st_ino;
      continue;
    }
    if (_fd >= 0 && fresh) {
      ::unlinkat(_fd, kMarker, 0);
      removeFolderAt(_folderFd, _name, st.st_dev, st.st_ino);
    }
    if (_fd >= 0) ::close(_fd);
    _fd = -1;
  }
  if (_fd < 0) return;
  // The drivers write by path; this one reaches the folder through its descriptor.
  _path = fs::path("/proc/self/fd") / std::to_string(_fd);
  struct stat st {};
  if (::stat(_path.c_str(), &st) != 0 || st.st_dev != _dev || st.st_ino != _ino) {
    ::unlinkat(_fd, kMarker, 0);
    removeFolderAt(_folderFd, _name, _dev, _ino);
    ::close(_fd);
    _fd = -1;
    _path.clear();
  }
}

ExportStaging::~ExportStaging() {
  if (_fd >= 0) {
    // A record still here belongs to a swap this process could neither finish nor undo: it
    // waits for the recovery of a later run. Otherwise everything goes, whatever the driver made
    // (a folder, for a target it could not write), and the marker last.
    if (!_kept && !nameTakenAt(_fd, kRecord)) {
      if (Fd aside{openFolderAt(_fd, kReplaced)}) {
        emptyFolder(aside.get(), 0);
        ::unlinkat(_fd, kReplaced, AT_REMOVEDIR);
      }
      emptyFolder(_fd, 2, kMarker);
      ::unlinkat(_fd, kMarker, 0);
      removeFolderAt(_folderFd, _name, _dev, _ino);
    }
    ::close(_fd);
  }
  if (_folderFd >= 0) ::close(_folderFd);
}

bool ExportStaging::names(std::vector<std::string>& out) const {
  const auto names = entriesOf(_fd);
  if (!names) return false;
  for (const std::string& name : *names)
    if (name != kMarker) out.push_back(name);
  return true;
}

bool ExportStaging::rename(const std::string& from, const std::string& to) const {
  return moveAt(_fd, from, _fd, to);
}

bool ExportStaging::folderNames(std::vector<std::string>& out) const {
  const auto names = entriesOf(_folderFd);
  if (!names) return false;
  out = *names;
  return true;
}

bool ExportStaging::writtenFiles(std::vector<std::string>& made) const {
  std::vector<std::string> all;
  if (!names(all)) return false;
  for (const std::string& name : all) {
    if (!isRegularAt(_fd, name)) return false;
    made.push_back(name);
  }
  return !made.empty();
}

bool ExportStaging::swapIn(const std::vector<std::string>& made,
                           const std::vector<std::string>& old) {
  // The new files reach the disk before they replace anything.
  Record r;
  for (const std::string& name : made) {
    struct stat st {};
    Fd fd(openFileAt(_fd, name, st));
    const auto id = fd && ::fsync(fd.get()) == 0 ? identityAt(_fd, name) : std::nullopt;
    if (!id) return false;
    r.incoming.push_back({name, *id});
  }
  for (const std::string& name : old) {
    const auto id = identityAt(_folderFd, name);
    if (!id) return false;
    r.old.push_back({name, *id});
  }
  // Recorded first: a kill from here on is undone by the next run.
  if (!writeDurably(_fd, kRecord, recordText(r))) {
    ::unlinkat(_fd, kRecord, 0);
    return false;
  }
  // ".replaced" is made even for a target without files yet: a staging folder that holds a
  // folder is one whose swap may be under way, which an opening tells without looking inside.
  Fd aside;
  if (::mkdirat(_fd, kReplaced, 0700) == 0) aside = Fd(openFolderAt(_fd, kReplaced));
  bool moved = bool(aside);
  for (const std::string& name : old)
    if (moved) moved = moveAt(_folderFd, name, aside.get(), name);
  for (const std::string& name : made)
    if (moved) moved = moveAt(_fd, name, _folderFd, name);
  if (!moved || !commit()) return rollBackInProcess();
  return true;
}

// The swap has finished once the record is gone from the disk; only then does the old set go.
bool ExportStaging::commit() {
  ::fsync(_folderFd);
  if (::unlinkat(_fd, kRecord, 0) != 0) return false;
  ::fsync(_fd);
  if (Fd aside{openFolderAt(_fd, kReplaced)}) {
    emptyFolder(aside.get(), 0);
    ::unlinkat(_fd, kReplaced, AT_REMOVEDIR);
  }
  return true;
}

bool ExportStaging::rollBackInProcess() {
  Record r;
  const Held h{_folderFd, _folder, _name, _fd, _dev, _ino};
  if (readRecord(_fd, _target, r) == Recorded::whole && undoSwap(h, r, _target)) return false;
  // Kept, or with no record to go by: nothing here is removed.
  _kept = true;
  return false;
}

namespace {

// A staging folder whose only entry is an empty marker: its export ended between making the
// marker and writing it, before the driver wrote anything.
bool onlyAnEmptyMarker(int dirFd, const std::vector<std::string>& entries) {
  struct stat st {};
  return entries.size() == 1 && entries[0] == kMarker && statAt(dirFd, kMarker, st) &&
         S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size == 0;
}

}  // namespace

void recoverInterruptedExports(const fs::path& folder, Sweep sweep) {
  Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) return;
  const auto names = entriesOf(folderFd.get());
  if (!names) return;
  int othersLeft = sweep == Sweep::whole ? -1 : kOthersPerOpening;
  for (const std::string& name : *names) {
    if (!isStagingName(name)) continue;
    struct stat st {};
    if (!statAt(folderFd.get(), name, st) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    // A swap under way always has ".replaced" in its folder, so a folder of two links holds
    // none; a file system that does not count a folder's links (one link) tells nothing.
    const bool mayHoldASwap = st.st_nlink != 2;
    if (!mayHoldASwap && othersLeft == 0) continue;
    Fd lock(lockEnded(folderFd.get(), name, st));
    if (!lock) continue;
    g_foldersExamined.fetch_add(1, std::memory_order_relaxed);
    if (!mayHoldASwap && othersLeft > 0) --othersLeft;
    const Held h{folderFd.get(), folder, name, lock.get(), st.st_dev, st.st_ino};
    const auto entries = entriesOf(lock.get());
    if (entries && (entries->empty() || onlyAnEmptyMarker(lock.get(), *entries))) {
      // Made and not yet marked, marked but ended before the marker's text was written, or
      // emptied and not yet removed: nothing in it to lose.
      ::unlinkat(lock.get(), kMarker, 0);
      removeFolderAt(h.folderFd, h.name, h.dev, h.ino);
    } else if (const auto marker = inspect(lock.get()); marker && !isRunning(marker->owner)) {
      Record record;
      switch (readRecord(lock.get(), marker->target, record)) {
        case Recorded::nothing:
        case Recorded::cutShort:
          removeStaging(h);
          break;
        case Recorded::whole:
          if (undoSwap(h, record, marker->target)) removeStaging(h);
          break;
        case Recorded::unreadable:
          keep(h, marker->target);
          break;
      }
    }
  }
}

RecoveryWork recoveryWork() {
  return {g_foldersExamined.load(std::memory_order_relaxed),
          g_filesHashed.load(std::memory_order_relaxed)};
}

}  // namespace mivo
