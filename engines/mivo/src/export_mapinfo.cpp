#include "export_mapinfo.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dir_entries.h"

namespace mivo {
namespace {

namespace fs = std::filesystem;

// A header holds the field block within this many bytes.
constexpr size_t kMaxHeaderBytes = size_t(16) << 20;

// A converter from UTF-8 to CP936, closed with its holder. Not shared between threads.
class Cp936Converter {
public:
  Cp936Converter() : _cd(::iconv_open("CP936", "UTF-8")) {}
  ~Cp936Converter() {
    if (ok()) ::iconv_close(_cd);
  }
  Cp936Converter(const Cp936Converter&) = delete;
  Cp936Converter& operator=(const Cp936Converter&) = delete;
  bool ok() const { return _cd != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> convert(std::string_view utf8) const {
    if (!ok()) return std::nullopt;
    ::iconv(_cd, nullptr, nullptr, nullptr, nullptr);
    // CP936 never takes more bytes than UTF-8 for the same character.
    std::string out(utf8.size() + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t toLeft = out.size();
    if (::iconv(_cd, &in, &inLeft, &to, &toLeft) == size_t(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - toLeft);
    return out;
  }

private:
  iconv_t _cd;
};

// The bytes of the UTF-8 character starting at `at` (1 for a byte that starts none).
size_t charLength(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  n = std::min(n, text.size() - at);
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return k;
  return n;
}

// The first character of the text that CP936 cannot hold; empty for none.
std::string firstUnheld(const Cp936Converter& cp936, std::string_view utf8) {
  for (size_t at = 0; at < utf8.size();) {
    const size_t n = charLength(utf8, at);
    if (!cp936.convert(utf8.substr(at, n))) return std::string(utf8.substr(at, n));
    at += n;
  }
  return {};
}

std::string problemOf(const Cp936Converter& cp936, std::string_view text) {
  const std::optional<std::string> bytes = cp936.convert(text);
  if (!bytes) {
    std::string c = firstUnheld(cp936, text);
    // A byte that is no UTF-8 is named by its value.
    if (c.size() == 1 && static_cast<unsigned char>(c[0]) >= 0x80) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c[0]));
      c = hex;
    }
    return "含有 MapInfo 文件的简体中文字符集（WindowsSimpChinese）无法保存的字符「" + c + "」";
  }
  if (bytes->size() > kMapInfoTextBytes)
    return "长 " + std::to_string(bytes->size()) + " 字节，超过 MapInfo 文件文本字段能存的 " +
           std::to_string(kMapInfoTextBytes) + " 字节";
  return {};
}

// --- the staged files ------------------------------------------------------------------------

// An open descriptor, closed with its holder.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool readAt(int fd, uint64_t at, char* out, size_t n) {
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::pread(fd, out + got, n - got, off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

bool writeAt(int fd, uint64_t at, const char* data, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(fd, data + done, n - done, off_t(at + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

// Copies `n` bytes of `from` from `at` on to the end of `to` (at `toAt`).
bool copyRest(int from, uint64_t at, int to, uint64_t toAt, uint64_t n) {
  loff_t in = loff_t(at);
  loff_t out = loff_t(toAt);
  while (n > 0) {
    const ssize_t c =
        ::copy_file_range(from, &in, to, &out, size_t(std::min<uint64_t>(n, 1 << 30)), 0);
    if (c < 0 && errno == EINTR) continue;
    if (c <= 0) break;
    n -= uint64_t(c);
  }
  // A file system that does not copy in the kernel: by hand.
  std::vector<char> buf(1 << 20);
  while (n > 0) {
    const size_t chunk = size_t(std::min<uint64_t>(n, buf.size()));
    if (!readAt(from, uint64_t(in), buf.data(), chunk) ||
        !writeAt(to, uint64_t(out), buf.data(), chunk))
      return false;
    in += loff_t(chunk);
    out += loff_t(chunk);
    n -= chunk;
  }
  return true;
}

// The whitespace-separated words of a line.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    const size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

bool sameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The header `head` with the names of the field block after the line "<keyword> <n>" put in
// place of the placeholders, and the bytes of `head` it replaces; nothing when the block is not
// whole within `head` or names other fields.
struct NewHead {
  std::string text;
  size_t replaces = 0;
};
std::optional<NewHead> renameFieldLines(std::string_view head, std::string_view keyword,
                                        const std::vector<std::string>& placeholders,
                                        const std::vector<std::string>& encoded) {
  NewHead out;
  size_t at = 0;
  size_t field = 0;
  bool inBlock = false;
  while (at < head.size()) {
    const size_t end = head.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // a line cut off: read more
    const std::string_view line = head.substr(at, end + 1 - at);
    std::string_view copy = line;
    std::string renamed;
    if (inBlock) {
      const size_t start = line.find_first_not_of(" \t");
      const size_t stop = line.find_first_of(" \t\r\n", start);
      if (start == std::string_view::npos || stop == std::string_view::npos ||
          line.substr(start, stop - start) != placeholders[field])
        return std::nullopt;
      renamed =
          std::string(line.substr(0, start)) + encoded[field] + std::string(line.substr(stop));
      copy = renamed;
      ++field;
    } else {
      const std::vector<std::string_view> words = wordsOf(line);
      if (words.size() == 2 && sameNoCase(words[0], keyword)) {
        if (words[1] != std::to_string(placeholders.size())) return std::nullopt;
        inBlock = true;
      }
    }
    out.text += copy;
    at = end + 1;
    if (inBlock && field == placeholders.size()) {
      out.replaces = at;
      return out;
    }
  }
  return std::nullopt;
}

// Rewrites the header of the text file `name` in the folder `dir` with the field names given.
bool renameInHeader(int dir, const std::string& name, std::string_view keyword,
                    const std::vector<std::string>& placeholders,
                    const std::vector<std::string>& encoded) {
  const Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = uint64_t(st.st_size);
  std::string head;
  std::optional<NewHead> renamed;
  for (size_t want = 64 << 10; !renamed; want *= 4) {
    head.resize(size_t(std::min<uint64_t>({size, want, kMaxHeaderBytes})));
    if (!readAt(file.fd, 0, head.data(), head.size())) return false;
    renamed = renameFieldLines(head, keyword, placeholders, encoded);
    if (!renamed && (head.size() == size || head.size() == kMaxHeaderBytes)) return false;
  }
  // Written beside the file and put in its place: the names may change the header's length.
  const std::string temporary = name + ".names";
  const Fd out(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return false;
  // With the permissions the writer gave the file, as it gives the table's other files.
  const bool written =
      ::fchmod(out.fd, st.st_mode & 07777) == 0 &&
      writeAt(out.fd, 0, renamed->text.data(), renamed->text.size()) &&
      copyRest(file.fd, renamed->replaces, out.fd, renamed->text.size(), size - renamed->replaces);
  if (!written || ::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return false;
  }
  return true;
}

// Puts the names (CP936, cut to the ten bytes a dBase field name holds) in the field
// descriptors of the table's .dat, which hold the placeholders.
bool renameInDat(int dir, const std::string& name, const std::vector<std::string>& placeholders,
                 const std::vector<std::string>& names) {
  const Fd file(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char top[32];
  if (!readAt(file.fd, 0, top, sizeof top)) return false;
  const size_t headerBytes =
      size_t(static_cast<unsigned char>(top[8])) | size_t(static_cast<unsigned char>(top[9])) << 8;
  if (headerBytes != 32 + 32 * placeholders.size() + 1) return false;
  std::string descriptors(32 * placeholders.size(), '\0');
  if (!readAt(file.fd, 32, descriptors.data(), descriptors.size())) return false;
  for (size_t i = 0; i < placeholders.size(); ++i) {
    char* slot = descriptors.data() + 32 * i;
    if (std::string_view(slot, ::strnlen(slot, 11)) != placeholders[i]) return false;
    const std::optional<std::string> bytes = toCp936(cp936Prefix(names[i], 10));
    if (!bytes) return false;
    std::memset(slot, 0, 11);
    std::memcpy(slot, bytes->data(), std::min<size_t>(bytes->size(), 10));
  }
  return writeAt(file.fd, 32, descriptors.data(), descriptors.size());
}

}  // namespace

std::optional<std::string> toCp936(std::string_view utf8) {
  const Cp936Converter cp936;
  return cp936.convert(utf8);
}

size_t cp936Size(std::string_view utf8) {
  const Cp936Converter cp936;
  size_t out = 0;
  for (size_t at = 0; at < utf8.size();) {
    const size_t n = charLength(utf8, at);
    const std::optional<std::string> bytes = cp936.convert(utf8.substr(at, n));
    out += bytes ? bytes->size() : 2;
    at += n;
  }
  return out;
}

std::string_view cp936Prefix(std::string_view utf8, size_t bytes) {
  const Cp936Converter cp936;
  size_t used = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    const size_t n = charLength(utf8, at);
    const std::optional<std::string> c = cp936.convert(utf8.substr(at, n));
    const size_t size = c ? c->size() : 2;
    if (used + size > bytes) break;
    used += size;
    at += n;
  }
  return utf8.substr(0, at);
}

std::string mapInfoFieldCharacters(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != '_') c = '_';
  }
  return out;
}

std::string mapInfoTextProblem(std::string_view text) {
  const Cp936Converter cp936;
  return problemOf(cp936, text);
}

std::string MapInfoValueCheck::problem(const OGRFeature& feature, uint64_t number) const {
  thread_local const Cp936Converter cp936;
  const OGRFeatureDefn* defn = feature.GetDefnRef();
  for (int i = 0; i < defn->GetFieldCount(); ++i) {
    const OGRFieldType type = defn->GetFieldDefn(i)->GetType();
    if ((type != OFTString && type != OFTStringList) || !feature.IsFieldSetAndNotNull(i)) continue;
    const char* value = const_cast<OGRFeature&>(feature).GetFieldAsString(i);
    const std::string why = problemOf(cp936, value);
    if (why.empty()) continue;
    const std::string_view shown = cp936Prefix(value, 40);
    return "第 " + std::to_string(number + 1) + " 个要素的字段「" +
           defn->GetFieldDefn(i)->GetNameRef() + "」的值「" + std::string(shown) +
           (shown.size() < std::strlen(value) ? "…" : "") + "」" + why;
  }
  return {};
}

bool restoreMapInfoFieldNames(const fs::path& staged, const std::string& fileName,
                              const std::vector<std::string>& placeholders,
                              const std::vector<std::string>& names) {
  if (placeholders.size() != names.size()) return false;
  if (names.empty()) return true;
  std::vector<std::string> encoded;
  for (const std::string& n : names) {
    std::optional<std::string> bytes = toCp936(n);
    if (!bytes || bytes->empty() || bytes->size() > kMapInfoNameBytes) return false;
    encoded.push_back(std::move(*bytes));
  }
  const Fd dir(::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return false;
  const fs::path target(fileName);
  const std::string ext = target.extension().string();
  if (sameNoCase(ext, ".mif"))
    return renameInHeader(dir.fd, fileName, "Columns", placeholders, encoded);
  if (!sameNoCase(ext, ".tab")) return false;
  // The table's .dat, spelled as the writer spelled it.
  const auto entries = entriesOf(dir.fd);
  if (!entries) return false;
  std::string dat;
  for (const std::string& e : *entries) {
    const fs::path p(e);
    if (p.stem() == target.stem() && sameNoCase(p.extension().string(), ".dat")) dat = e;
  }
  return !dat.empty() && renameInDat(dir.fd, dat, placeholders, names) &&
         renameInHeader(dir.fd, fileName, "Fields", placeholders, encoded);
}

}  // namespace mivo
