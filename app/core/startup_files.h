#pragma once
// Which paths from outside the workbench reach the map's path loader: the data sets among the
// program's arguments, and files dropped on the window.
#include <QFuture>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace terrakit {

// The data-set paths among the program's arguments, in argument order.
QStringList collectStartupOpenPaths(const QStringList& arguments);
bool isStartupFileExtension(const QString& lowerExt);

// The outcome of one drop; loaded + failed = total.
struct DroppedFileLoadResult {
  int total = 0;   // non-empty paths after trimming
  int loaded = 0;  // paths whose open answered true
  int failed = 0;  // paths whose open answered false, nothing, or failed
};

// Opens one path; true when it put something on the map.
using DroppedFileOpener = std::function<QFuture<bool>(const QString& path)>;

// Opens the trimmed, non-empty paths strictly one after another and counts the outcome. An
// open that throws, fails or is cancelled counts as failed; the remaining paths are still
// opened. Each open starts in `context`'s thread (the application object when null), so the
// opener may touch the UI even when an earlier future finished on a worker.
QFuture<DroppedFileLoadResult> openDroppedFiles(const QStringList& paths, DroppedFileOpener open,
                                                QObject* context = nullptr);

}  // namespace terrakit
