#pragma once
// Encoded tile bytes on disk, one folder per URL template ("tile_cache/<key>" in the
// application-support folder), one file per tile ("<z>/<x>_<y>.bin", the row counted from the
// top for every source). The first use of an instance sweeps its template's folder down to
// 192 MiB once it holds more than 256 MiB, oldest files first; after that every write keeps the
// folder within 256 MiB (cutting it to 192 MiB, oldest first, when a tile would not fit), and
// a tile above 4 MiB is neither written nor read back.
//
// All file work runs on worker threads and never blocks the caller; failures end as a tile
// that is not cached. Links inside the cache are never followed: a link where a folder or tile
// file belongs makes that tile uncached. Tiles are written to a temporary file and renamed, so
// a reader never meets half a tile.
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <optional>

namespace terrakit {

class TileDiskCache {
public:
  static constexpr qint64 kSweepAbove = 256LL * 1024 * 1024;
  static constexpr qint64 kSweepTarget = 192LL * 1024 * 1024;
  // Largest tile kept: no service sends larger ones, a hostile one could send any size.
  static constexpr qint64 kMaxTileBytes = 4LL * 1024 * 1024;

  // A cache for `urlTemplate`; nothing touches the disk yet. `supportDir` replaces the
  // platform's application-support folder (tests; an empty text means there is none).
  explicit TileDiskCache(const QString& urlTemplate,
                         std::optional<QString> supportDir = std::nullopt);

  const QString& key() const { return _key; }

  // The tile's bytes; none when it is not cached, the folder is unavailable or reading fails.
  QFuture<std::optional<QByteArray>> read(int z, int x, int y);
  // Stores the bytes in the background; the future (which callers may ignore) ends when done.
  QFuture<void> write(int z, int x, int y, const QByteArray& bytes);
  // Deletes the tile's file in the background; a missing file is fine.
  QFuture<void> evict(int z, int x, int y);

  // The template's folder, made on first call and kept (also when it could not be made: none).
  QFuture<std::optional<QString>> _ensureDir();
  // Deletes the oldest files of `folder` while it holds more than 256 MiB, down to 192 MiB.
  static QFuture<void> _sweep(const QString& folder);
  // The first 16 hex digits of the MD5 digest of the template's UTF-8 bytes.
  static QString _sanitize(const QString& urlTemplate);
  // "<z>/<x>_<y>.bin"
  static QString tileRelativePath(int z, int x, int y);

  // The sweep's pass over one folder, run on the caller's thread (the sweep's body); answers
  // the bytes left, or -1 when the folder could not be listed.
  static qint64 sweepNow(const QString& folder);

private:
  QString _key;
  std::optional<QString> _supportDir;
  std::optional<QFuture<std::optional<QString>>> _dir;
};

}  // namespace terrakit
