#pragma once
// Clearing up after exports that never finished: a process killed while writing leaves its
// hidden staging folder beside the target, and nothing else would ever remove it.
#include <chrono>
#include <filesystem>

namespace mivo {

// Removes from `folder` the staging folders of exports (".mivo-export-" and six characters,
// owned by this user) in which nothing has changed for `olderThan`; a younger one may belong to
// an export still running in another thread or process, and stays. Files that an interrupted
// replacement had moved aside go back to their place first when nothing has taken it, so a
// kill between moving the old files out and the new ones in loses nothing. Never throws;
// what cannot be removed stays for a later export.
void sweepStaleExportFolders(const std::filesystem::path& folder,
                             std::chrono::seconds olderThan = std::chrono::hours(1));

}  // namespace mivo
