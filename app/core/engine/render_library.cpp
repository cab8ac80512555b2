#include "core/engine/render_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <unistd.h>

#include <map>

#include "core/engine/render_engine_error.h"

namespace terrakit {

namespace {

QMutex registryMutex;
QString searchDirOverride;

std::map<QString, std::shared_ptr<RenderLibrary>>& registry() {
  static auto* libraries = new std::map<QString, std::shared_ptr<RenderLibrary>>();
  return *libraries;
}

// The folder of the running executable by its real path; "" when it cannot be told.
QString executableDir() {
  {
    QMutexLocker lock(&registryMutex);
    if (!searchDirOverride.isEmpty()) return searchDirOverride;
  }
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return {};
  return QFileInfo(QString::fromLocal8Bit(buf, int(n))).absolutePath();
}

}  // namespace

QString RenderLibrary::resolveLibPath(const QString& exeDir) {
  // Only an absolute folder is searched: a relative one would resolve against the working
  // directory.
  if (!exeDir.isEmpty() && QDir::isAbsolutePath(exeDir)) {
    const QString candidate = QDir(exeDir).absoluteFilePath(QLatin1String(kFileName));
    if (QFileInfo(candidate).isFile()) return QDir::cleanPath(candidate);
  }
  // A bare name makes the system loader search its own paths, never the working directory.
  return QLatin1String(kFileName);
}

QString RenderLibrary::_resolveLibPath() { return resolveLibPath(executableDir()); }

void RenderLibrary::setSearchDirForTesting(const QString& exeDir) {
  QMutexLocker lock(&registryMutex);
  searchDirOverride = exeDir;
}

std::shared_ptr<RenderLibrary> RenderLibrary::open() { return openPath(_resolveLibPath()); }

std::shared_ptr<RenderLibrary> RenderLibrary::openPath(const QString& path) {
  QMutexLocker lock(&registryMutex);
  auto it = registry().find(path);
  if (it != registry().end()) return it->second;
  void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* err = ::dlerror();
    throw RenderEngineError(err ? QString::fromLocal8Bit(err)
                                : path + QStringLiteral(": cannot open shared object file"));
  }
  auto library = std::make_shared<RenderLibrary>(handle, path);
  registry().emplace(path, library);
  return library;
}

void* RenderLibrary::lookup(const char* name) {
  {
    QMutexLocker lock(&_mutex);
    ++_lookups[QByteArray(name)];
  }
  ::dlerror();
  return ::dlsym(_handle, name);
}

int RenderLibrary::lookupCount(const char* name) const {
  QMutexLocker lock(&_mutex);
  return _lookups.value(QByteArray(name));
}

}  // namespace terrakit
