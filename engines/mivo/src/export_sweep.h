#pragma once
// Replacing a data set's files as a unit, and clearing up after exports that never finished.
//
// An export writes the new file set into a hidden staging folder beside the target; the folder
// holds a marker naming its owner (process id and start time) and the target. To swap the set
// in, the staging folder first records, durably, every file about to move: the old members that
// go aside into ".replaced" and the new ones that go into the user's folder, each with its
// device, inode, size, modification time and, for small files, a hash of its bytes. Only then do
// files move; once all of them have, the record is removed (and that removal made durable)
// before anything of the old set is deleted. So a staging folder found with a record belongs to
// a swap that had not finished, and one without a record to a swap that had not started or had
// finished: the user's folder needs nothing from it.
//
// A killed export is put right by the next run that looks at the folder (opening a data set of
// it, exporting into it, the recovery at start): a record is undone file by file, moving back
// only what still is the file the export moved; when the whole old set cannot be put back (a
// file of the user's now has one of its names) nothing in the user's folder is touched and the
// staging folder is kept under a visible name with a note that says what it holds.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

// The files an export driver writes for one target: the target itself, named with one of the
// format's own extensions, the sidecars beside it (its stem and another extension), and the
// working file some drivers make in the staging folder for themselves and remove again. These
// are the only files an export, its swap or its recovery ever takes for the export's own.
struct ExportTargetKind {
  std::string_view extension;              // of the target, lower case
  std::vector<std::string_view> sidecars;  // extensions beside it, lower case
  std::vector<std::string_view> written;   // those of the sidecars an export writes
};
struct ExportFormat {
  std::string_view driver;
  // A format may write two kinds of data set (MapInfo: a table or an interchange file), each
  // with sidecars of its own.
  std::vector<ExportTargetKind> targets;
  std::vector<std::string_view> required;  // sidecars every export of the driver writes
  std::string_view workingSuffix;          // "<stem><suffix>": the driver's own working file
};

// Whether two names (extensions, say) are the same but for the case of ASCII letters.
bool equalsNoCase(std::string_view a, std::string_view b);

// The format of a driver of the fixed list; null for any other name.
const ExportFormat* exportFormat(std::string_view driver);
// The format whose target extensions include the file name's (in any case); null for a name
// that no export writes. No two formats share a target extension.
const ExportFormat* exportFormatOfTarget(std::string_view fileName);
// Whether `name` is `target` or one of its sidecars (any case of the extension).
bool isOfTargetSet(std::string_view name, std::string_view target, const ExportFormat& format);

// A file an export would write or remove that belongs to another data set of the folder (a
// CSV export's .prj beside a shapefile of the same stem, say), with that data set's main file.
struct ExportClash {
  std::string file;     // as named in the folder, or as the export would name it
  std::string dataSet;  // the main file of the data set it belongs to
};

// What an export to `target` does in a folder holding `names`: the existing files of the
// target's own data set that it replaces or removes, and the files of other data sets of the
// target's stem that it would write (whether they are there yet or not) or remove. An export
// goes ahead only without clashes.
//
// A file belongs to every data set of its stem in the folder that reads it beside its main
// file (a shapefile its .dbf and .prj, a MapInfo table its .dat, an interchange file its
// .mid), with two exceptions: a CSV's .prj is the CSV's only where no other data set of the
// stem reads it, and a .dbf is a table of its own only where no shapefile of its stem is
// there. A sidecar of the target's stem that no data set of the folder reads is a leftover of
// the target's own set (a stale index) and goes with it.
struct ExportPlan {
  std::vector<std::string> replaced;
  std::vector<ExportClash> clashes;
};
ExportPlan planExport(const std::vector<std::string>& names, const std::string& target);

// The staging folder of one export in `folder`: ".mivo-export-" and six characters, held under
// an exclusive lock while the export runs.
//
// The user's folder may be shared with other accounts (group-writable, without the sticky bit):
// any of them can rename the staging folder's entry, or put a link in its place. So once made,
// the staging folder is only ever reached through the descriptor opened on it, and the user's
// folder through one opened at the start; files move between the two by those descriptors, and
// nothing is deleted by a path another account can change.
class ExportStaging {
public:
  ExportStaging(const std::filesystem::path& folder, const std::string& targetName);
  ~ExportStaging();
  ExportStaging(const ExportStaging&) = delete;
  ExportStaging& operator=(const ExportStaging&) = delete;

  bool ok() const { return _fd >= 0; }
  // A path the drivers write through: it names the open staging folder itself
  // (/proc/self/fd/<n>), whatever has become of its name in the user's folder since.
  const std::filesystem::path& path() const { return _path; }

  // The names directly in the staging folder, its marker left out; false when it cannot be read.
  bool names(std::vector<std::string>& out) const;
  // Renames a file of the staging folder within it; false when `to` is taken.
  bool rename(const std::string& from, const std::string& to) const;

  // The names in the user's folder, as the folder the export holds open sees them.
  bool folderNames(std::vector<std::string>& out) const;
  // The user's folder, held open since the start.
  int folderFd() const { return _folderFd; }

  // What the driver wrote into the staging folder; false unless that is one or more files and
  // nothing else.
  bool writtenFiles(std::vector<std::string>& made) const;

  // Puts the staged files `made` in place of the target's existing set `old` (names in the
  // user's folder), as a unit. False when it failed; the folder is then as it was, or, when even
  // that could not be done, the staging folder is kept under a visible name and nothing of the
  // old set is lost.
  bool swapIn(const std::vector<std::string>& made, const std::vector<std::string>& old);

private:
  bool commit();
  bool rollBackInProcess();

  std::filesystem::path _folder;
  std::string _name;  // of the staging folder in the user's folder
  std::filesystem::path _path;
  std::string _target;
  int _folderFd = -1;
  int _fd = -1;
  dev_t _dev = 0;
  ino_t _ino = 0;
  bool _kept = false;
};

// How much a recovery may do on the thread that calls it.
enum class Sweep {
  // All of it: at start, and before an export (which runs off the interface's thread).
  whole,
  // Before a data set of the folder is read: the staging folders of a swap under way (which may
  // have left the folder's data sets mixed), and only a few others (they hold nothing that a
  // data set of the folder needs; the next whole sweep takes the rest). Its cost follows what
  // it puts right, not how many staging folders there are.
  opening,
};

// Puts right, in `folder`, what exports that ended without finishing left behind: swaps that
// were cut short are undone (or their files kept, see above), and staging folders of ended
// exports go. Folders of exports still running, and anything that is not exactly a staging
// folder of this engine, are left alone. Runs before the folder's data sets are read or
// written. Never throws.
void recoverInterruptedExports(const std::filesystem::path& folder, Sweep sweep = Sweep::whole);

// What the recoveries of this process have done so far, for tests that bound their cost.
struct RecoveryWork {
  uint64_t foldersExamined = 0;  // staging folders opened and looked into
  uint64_t filesHashed = 0;      // files whose bytes were read to tell them apart
};
RecoveryWork recoveryWork();

}  // namespace mivo
