#pragma once
// The opened render library libmivo_render: found beside the executable (by the executable's
// real path), else by its bare name through the system loader, never in the working directory.
// One library object per file, shared by every 2D engine, terrain engine and the MBTiles reader,
// and kept for the life of the process.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <memory>

namespace terrakit {

class RenderLibrary {
public:
  static constexpr char kFileName[] = "libmivo_render.so";

  // The library at `_resolveLibPath()`, opened on first use. Throws RenderEngineError with the
  // loader's message when it cannot be opened; the next call tries again.
  static std::shared_ptr<RenderLibrary> open();
  // The library at `path` (tests bind stand-ins this way).
  static std::shared_ptr<RenderLibrary> openPath(const QString& path);

  // The path text to open: the full path of the file beside the executable when it is there,
  // else the bare file name.
  static QString _resolveLibPath();
  static QString resolveLibPath(const QString& exeDir);
  // Makes `_resolveLibPath` search `exeDir` instead of the executable's folder (empty restores
  // it). For tests.
  static void setSearchDirForTesting(const QString& exeDir);

  // The symbol, or null when the library does not have it. Counted per name.
  void* lookup(const char* name);
  int lookupCount(const char* name) const;

  const QString& path() const { return _path; }
  void* handle() const { return _handle; }

  RenderLibrary(void* handle, QString path) : _handle(handle), _path(std::move(path)) {}
  RenderLibrary(const RenderLibrary&) = delete;
  RenderLibrary& operator=(const RenderLibrary&) = delete;

private:
  void* _handle;
  QString _path;
  mutable QMutex _mutex;
  QHash<QByteArray, int> _lookups;
};

}  // namespace terrakit
