#pragma once
// Administrative-region boundaries received from the AI service, kept on disk so that a
// geometry once received is drawn again without asking: one GeoJSON text file per boundary,
// named by the SHA-1 of its key, and a manifest of key, file, size and time of every entry.
// The newest entries win within 512 entries and 200 MiB. Every operation runs on one queue of
// its own, in call order, off the UI thread, so overlapping writes never lose each other's
// entries.
#include "core/llm/llm_tool_trace.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <functional>
#include <optional>

namespace terrakit {

class AppClock;

// How much the cache keeps: the newest entries that fit both.
struct RegionBoundaryCacheLimits {
  int maxEntries = 512;
  qint64 maxBytes = 200LL * 1024 * 1024;
};

class RegionBoundaryCache {
public:
  using Limits = RegionBoundaryCacheLimits;
  using DirectoryProvider = std::function<QString()>;

  // The shared cache in the application-support directory.
  static RegionBoundaryCache& instance();
  // "region-boundary-cache" in PathProviderService::applicationSupportDirectory; the empty
  // text when the platform has none (operations then fail).
  static DirectoryProvider defaultDirectoryProvider();

  explicit RegionBoundaryCache(DirectoryProvider directoryProvider = defaultDirectoryProvider(),
                               Limits limits = {}, AppClock* clock = nullptr);
  ~RegionBoundaryCache();
  RegionBoundaryCache(const RegionBoundaryCache&) = delete;
  RegionBoundaryCache& operator=(const RegionBoundaryCache&) = delete;

  // Asked on the calling thread at the start of every operation.
  DirectoryProvider directoryProvider;

  // The service's key trimmed, else a JSON text of the region's identity (never empty).
  static QString cacheKeyFor(const RegionTrace& region);
  // The lower-case hex SHA-1 of the key's UTF-8 bytes, then ".geojson".
  static QString fileNameFor(const QString& key);

  // The stored text for the region's key, or nothing. File-system failures fail the future.
  QFuture<std::optional<QString>> read(const RegionTrace& region);
  // Stores the text (a blank one is ignored), records it and prunes the cache.
  QFuture<void> write(const RegionTrace& region, const QString& boundary);
  // The keys of the newest entries (at most the entry limit), newest first.
  QFuture<QStringList> cachedKeys();

private:
  Limits _limits;
  AppClock* _clock;
  QThreadPool _queue;  // one thread: operations run one after another, in call order
};

}  // namespace terrakit
