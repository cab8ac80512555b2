#include "features/basemaps/tile_disk_cache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/async/parallel.h"
#include "core/platform/platform_services.h"

namespace terrakit {

namespace {

std::string native(const QString& path) { return QFile::encodeName(path).toStdString(); }

// `path` is a real folder (made when absent), not a link.
bool ensureRealDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRealDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<QByteArray> readTileFile(const std::string& levelDir, const std::string& file) {
  if (!isRealDir(levelDir)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray bytes;
  struct stat st {};
  // A file larger than any tile this cache writes is not one of its tiles.
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= TileDiskCache::kMaxTileBytes;
  if (ok) {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      bytes.append(buf, qsizetype(n));
      if (bytes.size() > TileDiskCache::kMaxTileBytes) {  // grown since the check
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

// Size of a regular file (not followed through a link), 0 when there is none.
qint64 regularFileSize(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
}

// The bytes held in one template's folder, shared by every cache instance of this process that
// writes there (the tile layer and the print layout's frames use the same folders), so that
// together they keep it within its limit.
struct FolderBudget {
  std::mutex mutex;
  std::optional<qint64> total;  // unknown until the folder was listed
};

std::shared_ptr<FolderBudget> budgetOf(const QString& folder) {
  static std::mutex registryMutex;
  static auto* registry = new std::map<QString, std::shared_ptr<FolderBudget>>();
  std::lock_guard<std::mutex> lock(registryMutex);
  auto& entry = (*registry)[folder];
  if (!entry) entry = std::make_shared<FolderBudget>();
  return entry;
}

// Deletes the oldest files of `folder` until at most `target` bytes remain; answers what is
// left, or -1 when the folder could not be listed.
qint64 trimFolder(const QString& folder, qint64 above, qint64 target) {
  namespace fs = std::filesystem;
  struct Entry {
    fs::path path;
    qint64 size;
    qint64 mtimeNs;
  };
  std::vector<Entry> files;
  qint64 total = 0;
  std::error_code ec;
  // Links are neither counted nor followed into.
  fs::recursive_directory_iterator it(native(folder), fs::directory_options::none, ec);
  if (ec) return -1;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return -1;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) continue;
    files.push_back({it->path(), qint64(st.st_size),
                     qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    total += qint64(st.st_size);
  }
  if (total <= above) return total;
  std::stable_sort(files.begin(), files.end(),
                   [](const Entry& a, const Entry& b) { return a.mtimeNs < b.mtimeNs; });
  for (const Entry& f : files) {
    if (total <= target) break;
    if (::unlink(f.path.c_str()) == 0) total -= f.size;
  }
  return total;
}

void writeTileFile(const std::string& levelDir, const std::string& file, const QByteArray& bytes) {
  if (!ensureRealDir(levelDir)) return;
  std::string temp = levelDir + "/.tile-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= n;
  }
  if (::close(fd) != 0) ok = false;
  // rename replaces whatever has the tile's name (a link included) without following it.
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

}  // namespace

TileDiskCache::TileDiskCache(const QString& urlTemplate, std::optional<QString> supportDir)
    : _key(_sanitize(urlTemplate)), _supportDir(std::move(supportDir)) {}

QString TileDiskCache::_sanitize(const QString& urlTemplate) {
  return QString::fromLatin1(
      QCryptographicHash::hash(urlTemplate.toUtf8(), QCryptographicHash::Md5).toHex().left(16));
}

QString TileDiskCache::tileRelativePath(int z, int x, int y) {
  return QString::number(z) + QLatin1Char('/') + QString::number(x) + QLatin1Char('_') +
         QString::number(y) + QStringLiteral(".bin");
}

QFuture<std::optional<QString>> TileDiskCache::_ensureDir() {
  if (_dir) return *_dir;
  QString support;
  if (_supportDir) {
    support = *_supportDir;
  } else if (auto* paths = PlatformServices::instance().pathProvider()) {
    support = paths->applicationSupportDirectory();
  }
  const QString key = _key;
  _dir = QtConcurrent::run(&workPool(), [support, key]() -> std::optional<QString> {
    if (support.isEmpty()) return std::nullopt;
    // The support folder itself is the platform's; everything below it is ours and real.
    std::error_code ec;
    std::filesystem::create_directories(native(support), ec);
    const QString root = support + QStringLiteral("/tile_cache");
    const QString folder = root + QLatin1Char('/') + key;
    if (!ensureRealDir(native(root)) || !ensureRealDir(native(folder))) return std::nullopt;
    {
      // What this process knew of the folder may be out of date (another process, or a time
      // before): the next write lists it afresh unless the sweep has done so first.
      const std::shared_ptr<FolderBudget> budget = budgetOf(folder);
      std::lock_guard<std::mutex> lock(budget->mutex);
      budget->total.reset();
    }
    _sweep(folder);  // not awaited
    return folder;
  });
  return *_dir;
}

namespace {

// The folder once its future has ended, on a worker; a folder task not yet started is run
// right here by the wait, so a full pool cannot stall on it.
std::optional<QString> folderOf(QFuture<std::optional<QString>> dir) {
  dir.waitForFinished();
  return dir.resultCount() > 0 ? dir.result() : std::nullopt;
}

}  // namespace

QFuture<std::optional<QByteArray>> TileDiskCache::read(int z, int x, int y) {
  return QtConcurrent::run(
      &workPool(), [dirFuture = _ensureDir(), z, x, y]() -> std::optional<QByteArray> {
        const std::optional<QString> dir = folderOf(dirFuture);
        if (!dir) return std::nullopt;
        const QString level = *dir + QLatin1Char('/') + QString::number(z);
        return readTileFile(native(level),
                            native(*dir + QLatin1Char('/') + tileRelativePath(z, x, y)));
      });
}

QFuture<void> TileDiskCache::write(int z, int x, int y, const QByteArray& bytes) {
  if (bytes.size() > kMaxTileBytes) return QtFuture::makeReadyFuture();
  return QtConcurrent::run(&workPool(), [dirFuture = _ensureDir(), z, x, y, bytes] {
    const std::optional<QString> dir = folderOf(dirFuture);
    if (!dir) return;
    const QString level = *dir + QLatin1Char('/') + QString::number(z);
    const std::string file = native(*dir + QLatin1Char('/') + tileRelativePath(z, x, y));
    // Room first: the folder stays within its limit after every write, whoever else writes to
    // it in this process.
    const std::shared_ptr<FolderBudget> budget = budgetOf(*dir);
    std::lock_guard<std::mutex> lock(budget->mutex);
    if (!budget->total) {
      const qint64 listed = trimFolder(*dir, kSweepAbove, kSweepTarget);
      if (listed < 0) return;
      budget->total = listed;
    }
    const qint64 replaced = regularFileSize(file);
    if (*budget->total - replaced + bytes.size() > kSweepAbove) {
      const qint64 left = trimFolder(*dir, kSweepTarget, kSweepTarget);
      if (left < 0) return;
      budget->total = left;
    }
    const qint64 before = regularFileSize(file);
    writeTileFile(native(level), file, bytes);
    budget->total = *budget->total - before + regularFileSize(file);
  });
}

QFuture<void> TileDiskCache::evict(int z, int x, int y) {
  return QtConcurrent::run(&workPool(), [dirFuture = _ensureDir(), z, x, y] {
    const std::optional<QString> dir = folderOf(dirFuture);
    if (!dir) return;
    const QString level = *dir + QLatin1Char('/') + QString::number(z);
    if (!isRealDir(native(level))) return;
    const std::string file = native(*dir + QLatin1Char('/') + tileRelativePath(z, x, y));
    const std::shared_ptr<FolderBudget> budget = budgetOf(*dir);
    std::lock_guard<std::mutex> lock(budget->mutex);
    const qint64 size = regularFileSize(file);
    if (::unlink(file.c_str()) == 0 && budget->total) budget->total = *budget->total - size;
  });
}

QFuture<void> TileDiskCache::_sweep(const QString& folder) {
  return QtConcurrent::run(&workPool(), [folder] { sweepNow(folder); });
}

qint64 TileDiskCache::sweepNow(const QString& folder) {
  const std::shared_ptr<FolderBudget> budget = budgetOf(folder);
  std::lock_guard<std::mutex> lock(budget->mutex);
  const qint64 left = trimFolder(folder, kSweepAbove, kSweepTarget);
  if (left >= 0)
    budget->total = left;
  else
    budget->total.reset();
  return left;
}

}  // namespace terrakit
