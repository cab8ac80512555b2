#include "export_sweep.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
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

// --- small file-system helpers -------------------------------------------------------------------

bool isStagingName(const std::string& name) {
  if (name.size() != kPrefix.size() + kSuffixLength || name.compare(0, kPrefix.size(), kPrefix))
    return false;
  for (size_t i = kPrefix.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// Taken unless surely free: a name that cannot be looked up counts as taken.
bool nameTaken(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// A rename that never replaces anything: the name it goes to must be free.
bool moveTo(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename.
  if (nameTaken(to)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Makes a folder's entries durable; file systems that cannot sync a folder are let be.
void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool syncFile(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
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

// A small text file of ours, or nothing (missing, a link, too big).
std::optional<std::string> readSmall(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  while (text.size() <= kMaxMetaBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  ::close(fd);
  if (text.size() > kMaxMetaBytes) return std::nullopt;
  return text;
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

std::optional<uint64_t> hashOf(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  char buf[65536];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return h | 1;  // never 0, which stands for "not hashed"
}

// The identity of the regular file at `p`; nothing for a missing name, a link, a folder.
std::optional<Identity> identityOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Identity id;
  id.dev = uint64_t(st.st_dev);
  id.ino = uint64_t(st.st_ino);
  id.size = uint64_t(st.st_size);
  id.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (id.size <= kHashedUpTo) {
    const auto h = hashOf(p);
    if (!h) return std::nullopt;
    id.hash = *h;
  }
  return id;
}

bool isFile(const fs::path& p, const Identity& id) {
  const auto now = identityOf(p);
  return now && *now == id;
}

// --- owners --------------------------------------------------------------------------------------

struct Owner {
  long pid = 0;
  unsigned long long start = 0;  // clock ticks after boot, from /proc/<pid>/stat
  std::string boot;
};

std::string bootId() {
  const auto text = readSmall("/proc/sys/kernel/random/boot_id");
  if (!text) return {};
  std::string id = *text;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

std::optional<unsigned long long> startTimeOf(long pid) {
  const auto text = readSmall("/proc/" + std::to_string(pid) + "/stat");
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

std::optional<Marker> readMarker(const fs::path& dir) {
  const auto text = readSmall(dir / kMarker);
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

bool parseRecord(const std::vector<std::string>& ls, Record& r) {
  for (size_t i = 1; i + 1 < ls.size(); ++i) {
    char kind[4] = {};
    char hex[1024] = {};
    Moved m;
    if (std::sscanf(ls[i].c_str(),
                    "%3s %1023s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNu64, kind,
                    hex, &m.id.dev, &m.id.ino, &m.id.size, &m.id.mtimeNs, &m.id.hash) != 7)
      return false;
    const auto name = fromHex(hex);
    if (!name) return false;
    m.name = *name;
    const std::string_view k(kind);
    if (k == "old") {
      r.old.push_back(m);
    } else if (k == "new") {
      r.incoming.push_back(m);
    } else {
      return false;
    }
  }
  return true;
}

// What a staging folder's record says. A record cut short (no end line) was being written when
// its export ended, before anything moved; one that ends but cannot be read tells nothing, and
// nothing may be removed on its word.
enum class Recorded { nothing, cutShort, whole, unreadable };

Recorded readRecord(const fs::path& dir, Record& r) {
  if (!nameTaken(dir / kRecord)) return Recorded::nothing;
  const auto text = readSmall(dir / kRecord);
  if (!text) return Recorded::unreadable;
  const std::vector<std::string> ls = lines(*text);
  if (ls.empty() || ls.back() != kRecordEnd) return Recorded::cutShort;
  return ls.front() == kRecordMagic && parseRecord(ls, r) ? Recorded::whole : Recorded::unreadable;
}

// --- staging folders as found --------------------------------------------------------------------

// A file of the target's set: the target's own name, or its stem and an extension.
bool isTargetNamed(const std::string& name, const std::string& target) {
  if (name == target) return true;
  const size_t dot = target.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? target : target.substr(0, dot);
  return name.size() > stem.size() + 1 && name.compare(0, stem.size(), stem) == 0 &&
         name[stem.size()] == '.';
}

bool isRegularFile(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isRealFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names directly in a folder; nothing when it cannot be read.
std::optional<std::vector<std::string>> entriesOf(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  if (ec) return std::nullopt;
  return out;
}

// A staging folder of this engine: the marker, and nothing but the record, ".replaced" with
// files of the target's set, and files of the target's set. Anything else is someone else's.
std::optional<Marker> inspect(const fs::path& dir) {
  const auto marker = readMarker(dir);
  if (!marker || !isRegularFile(dir / kMarker)) return std::nullopt;
  const auto entries = entriesOf(dir);
  if (!entries) return std::nullopt;
  for (const std::string& name : *entries) {
    const fs::path p = dir / name;
    if (name == kMarker) continue;
    if (name == kRecord) {
      if (!isRegularFile(p)) return std::nullopt;
    } else if (name == kReplaced) {
      const auto aside = entriesOf(p);
      if (!isRealFolder(p) || !aside) return std::nullopt;
      for (const std::string& a : *aside)
        if (!isTargetNamed(a, marker->target) || !isRegularFile(p / a)) return std::nullopt;
    } else if (!isTargetNamed(name, marker->target) || !isRegularFile(p)) {
      return std::nullopt;
    }
  }
  return marker;
}

// A folder of this user, locked for as long as the returned descriptor is open; -1 when it is
// not a real folder of ours, or when a running export holds it.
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

// Empties and removes a staging folder that `inspect` accepted, the marker last, so that a
// folder cut short here still counts as staging and goes at the next run.
void removeStaging(const fs::path& dir) {
  const fs::path aside = dir / kReplaced;
  if (const auto names = entriesOf(aside)) {
    for (const std::string& name : *names) ::unlink((aside / name).c_str());
    ::rmdir(aside.c_str());
  }
  if (const auto names = entriesOf(dir))
    for (const std::string& name : *names)
      if (name != kMarker && isRegularFile(dir / name)) ::unlink((dir / name).c_str());
  ::unlink((dir / kMarker).c_str());
  ::rmdir(dir.c_str());
}

// A staging folder whose old set cannot be put back keeps everything: it takes a visible name
// in the user's folder, its old files a folder of their own, and a note says what is there.
void keep(const fs::path& dir, const fs::path& folder, const std::string& target) {
  const std::string suffix = dir.filename().string().substr(kPrefix.size());
  fs::path kept;
  for (int n = 1; n < 100; ++n) {
    kept = folder / ("导出中断-保留的文件-" + suffix + (n > 1 ? "-" + std::to_string(n) : ""));
    if (moveTo(dir, kept)) break;
    if (errno != EEXIST) return;
    kept.clear();
  }
  if (kept.empty()) return;
  const fs::path oldFiles = kept / "原有文件";
  if (isRealFolder(kept / kReplaced)) moveTo(kept / kReplaced, oldFiles);
  const std::string note =
      "导出“" + target + "”时被中断，原有的文件无法自动放回原处（同名的位置已有其他文件，" +
      "或文件无法移动）。为避免丢失数据，没有删除任何文件：\n" +
      "  “原有文件”文件夹：这次导出之前的原有文件；\n" +
      "  本文件夹中的其他文件：这次导出新写出的文件。\n" + "请核对“" + folder.string() +
      "”中的文件，把需要的文件移回原处后，再删除本文件夹“" + kept.filename().string() + "”。\n";
  const int fd = ::open(kept.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    writeDurably(fd, "说明.txt", note);
    ::close(fd);
  }
  syncFolder(folder);
}

// Undoes the recorded swap of the staging folder `dir` in `folder`: the new files that are still
// the ones moved in go back into `dir`, the old ones return from ".replaced". Nothing moves
// unless the whole old set can return; otherwise `dir` is kept (see keep). True when undone.
bool undoSwap(const fs::path& dir, const fs::path& folder, const Record& r,
              const std::string& target) {
  struct Move {
    fs::path from, to;
  };
  std::vector<Move> out, back;
  std::set<std::string> freed;
  bool whole = true;
  for (const Moved& m : r.incoming) {
    if (!isFile(folder / m.name, m.id)) continue;  // not moved in, or the user's by now
    if (nameTaken(dir / m.name)) whole = false;
    out.push_back({folder / m.name, dir / m.name});
    freed.insert(m.name);
  }
  for (const Moved& m : r.old) {
    const fs::path aside = dir / kReplaced / m.name;
    // Not aside: it never moved (and what has the name now is the user's), or it is back.
    if (!nameTaken(aside)) continue;
    if (!isFile(aside, m.id) || (nameTaken(folder / m.name) && !freed.count(m.name))) {
      whole = false;
      continue;
    }
    back.push_back({aside, folder / m.name});
  }
  bool moved = whole;
  for (const Move& m : out)
    if (moved) moved = moveTo(m.from, m.to);
  for (const Move& m : back)
    if (moved) moved = moveTo(m.from, m.to);
  if (!moved) {
    keep(dir, folder, target);
    return false;
  }
  syncFolder(folder);
  ::unlink((dir / kRecord).c_str());
  syncFolder(dir);
  return true;
}

}  // namespace

ExportStaging::ExportStaging(const fs::path& folder, const std::string& targetName)
    : _folder(folder), _target(targetName) {
  const std::string marker = markerText(thisProcess(), targetName);
  // A run cleaning up the folder may take a new folder for a leftover while it is still empty;
  // the next name is tried then.
  for (int attempt = 0; attempt < 8 && _fd < 0; ++attempt) {
    std::string pattern = (folder / (std::string(kPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return;
    _path = pattern;
    _fd = ::open(_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (_fd >= 0 && (::flock(_fd, LOCK_EX) != 0 || !writeDurably(_fd, kMarker, marker))) {
      ::close(_fd);
      _fd = -1;
    }
    if (_fd < 0) {
      ::unlink((_path / kMarker).c_str());
      ::rmdir(_path.c_str());
    }
  }
  if (_fd < 0) _path.clear();
}

ExportStaging::~ExportStaging() {
  if (_fd < 0) return;
  // A record still here belongs to a swap this process could neither finish nor undo: it waits
  // for the recovery of a later run. Otherwise everything goes, whatever the driver made (a
  // folder, for a target it could not write), and the marker last.
  if (!_kept && !nameTaken(_path / kRecord)) {
    if (const auto names = entriesOf(_path)) {
      std::error_code ec;
      for (const std::string& name : *names)
        if (name != kMarker) fs::remove_all(_path / name, ec);
    }
    ::unlink((_path / kMarker).c_str());
    ::rmdir(_path.c_str());
  }
  ::close(_fd);
}

bool ExportStaging::writtenFiles(std::vector<fs::path>& made) const {
  const auto names = entriesOf(_path);
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name == kMarker) continue;
    if (!isRegularFile(_path / name)) return false;
    made.push_back(_path / name);
  }
  return !made.empty();
}

bool ExportStaging::swapIn(const std::vector<fs::path>& made, const std::vector<fs::path>& old) {
  // The new files reach the disk before they replace anything.
  Record r;
  for (const fs::path& p : made) {
    const auto id = syncFile(p) ? identityOf(p) : std::nullopt;
    if (!id) return false;
    r.incoming.push_back({p.filename().string(), *id});
  }
  for (const fs::path& p : old) {
    const auto id = identityOf(p);
    if (!id) return false;
    r.old.push_back({p.filename().string(), *id});
  }
  // Recorded first: a kill from here on is undone by the next run.
  if (!writeDurably(_fd, kRecord, recordText(r))) {
    ::unlink((_path / kRecord).c_str());
    return false;
  }
  const fs::path aside = _path / kReplaced;
  bool moved = old.empty() || ::mkdir(aside.c_str(), 0700) == 0;
  for (const fs::path& p : old)
    if (moved) moved = moveTo(p, aside / p.filename());
  for (const fs::path& p : made)
    if (moved) moved = moveTo(p, _folder / p.filename());
  if (!moved || !commit()) return rollBackInProcess();
  return true;
}

// The swap has finished once the record is gone from the disk; only then does the old set go.
bool ExportStaging::commit() {
  syncFolder(_folder);
  if (::unlinkat(_fd, kRecord, 0) != 0) return false;
  ::fsync(_fd);
  const fs::path aside = _path / kReplaced;
  if (const auto names = entriesOf(aside)) {
    for (const std::string& name : *names) ::unlink((aside / name).c_str());
    ::rmdir(aside.c_str());
  }
  return true;
}

bool ExportStaging::rollBackInProcess() {
  Record r;
  if (readRecord(_path, r) == Recorded::whole && undoSwap(_path, _folder, r, _target)) return false;
  // Kept, or with no record to go by: nothing here is removed.
  _kept = true;
  return false;
}

void recoverInterruptedExports(const fs::path& folder) {
  const auto names = entriesOf(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!isStagingName(name)) continue;
    const fs::path dir = folder / name;
    const int lock = lockEnded(dir);
    if (lock < 0) continue;
    const auto entries = entriesOf(dir);
    if (entries && entries->empty()) {
      // Made and not yet marked, or emptied and not yet removed: nothing in it to lose.
      ::rmdir(dir.c_str());
    } else if (const auto marker = inspect(dir); marker && !isRunning(marker->owner)) {
      Record record;
      switch (readRecord(dir, record)) {
        case Recorded::nothing:
        case Recorded::cutShort:
          removeStaging(dir);
          break;
        case Recorded::whole:
          if (undoSwap(dir, folder, record, marker->target)) removeStaging(dir);
          break;
        case Recorded::unreadable:
          keep(dir, folder, marker->target);
          break;
      }
    }
    ::close(lock);
  }
}

}  // namespace mivo
