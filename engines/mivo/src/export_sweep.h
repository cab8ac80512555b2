#pragma once
// Clearing up after exports that never finished: a process killed while writing leaves its
// hidden staging folder beside the target, and nothing else would ever remove it; one killed
// while it swapped the new file set in leaves the data set without some of its files.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mivo {

// The staging folder of one export in `folder`: ".mivo-export-" and six characters, held under
// an exclusive lock while the export runs (the lock goes with the process, so a folder that can
// be locked belongs to an export that ended).
class ExportStaging {
public:
  explicit ExportStaging(const std::filesystem::path& folder);
  ~ExportStaging();
  ExportStaging(const ExportStaging&) = delete;
  ExportStaging& operator=(const ExportStaging&) = delete;

  bool ok() const { return _fd >= 0; }
  const std::filesystem::path& path() const { return _path; }
  // Where the target's old files wait while the new ones move in.
  std::filesystem::path replacedFolder() const;
  // Notes, durably, the names about to move into the target's folder, so that a run after a
  // kill can take back the ones that made it and put the old set back.
  bool noteIncoming(const std::vector<std::filesystem::path>& made) const;

private:
  std::filesystem::path _path;
  int _fd = -1;
};

// Puts back, in `folder`, every data set whose export was killed in the middle of swapping its
// files in: the new files that had moved in go, the old ones that had moved aside return, and
// the staging folder is removed. Staging folders of running exports (locked) are left alone.
// Runs before the folder's data sets are read or written. Never throws.
void recoverInterruptedExports(const std::filesystem::path& folder);

// recoverInterruptedExports, then removes the staging folders of exports that ended without
// swapping (owned by this user, not locked) in which nothing has changed for `olderThan`. Never
// throws; what cannot be removed stays for a later export.
void sweepStaleExportFolders(const std::filesystem::path& folder,
                             std::chrono::seconds olderThan = std::chrono::hours(1));

}  // namespace mivo
