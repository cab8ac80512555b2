// A process that ends while exporting leaves its hidden staging folder beside the target. The
// next run that looks at the folder (opening a data set of it, exporting into it, the recovery
// at start) removes such a folder once the export that made it no longer runs, and only a folder
// that is surely one: the engine's marker naming its owner, and nothing in it but the record of
// a swap, the old files moved aside and files of the target's set. Everything else is left as
// it is, whatever its name or age. (Swaps cut short are in export_kill_test.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFileInfo>

#include <ctime>
#include <functional>
#include <map>

#include "export_sweep.h"
#include "inputs_test_util.h"

namespace terrakit::test {
namespace {

using Tree = std::map<QString, QByteArray>;

const std::string kOnePoint =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
    R"("geometry":{"type":"Point","coordinates":[116.4,39.9]}}]})";

// Sets the modification time of `path` and of everything in it to `ageSeconds` ago, links
// themselves rather than what they point to.
void setAge(const QString& path, long ageSeconds) {
  const timespec when{std::time(nullptr) - ageSeconds, 0};
  const timespec times[2] = {when, when};
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) ::utimensat(AT_FDCWD, str(it.next()).c_str(), times, AT_SYMLINK_NOFOLLOW);
  ::utimensat(AT_FDCWD, str(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The folder's entries (hidden ones too, links not followed) with their contents; folders,
// links and FIFOs show as "<dir>", "<link>" and "<other>".
Tree tree(const QString& folder) {
  Tree out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    const QFileInfo info(p);
    const QString rel = QDir(folder).relativeFilePath(p);
    if (info.isSymLink())
      out[rel] = "<link>";
    else if (info.isDir())
      out[rel] = "<dir>";
    else if (!info.isFile())
      out[rel] = "<other>";
    else
      out[rel] = readAll(p);
  }
  return out;
}

QByteArray ownStartTime() {
  const QByteArray stat = readAll(QStringLiteral("/proc/self/stat"));
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  return fields.value(22 - 3);
}

QByteArray bootId() { return readAll(QStringLiteral("/proc/sys/kernel/random/boot_id")).trimmed(); }

// The owner named in a staging folder's marker.
struct Owner {
  const char* name;
  std::function<QByteArray()> pid, start, boot;
};

const Owner kThisProcess{"this process", [] { return QByteArray::number(::getpid()); },
                         ownStartTime, bootId};
const Owner kEndedOwners[] = {
    {"an earlier process of this number", [] { return QByteArray::number(::getpid()); },
     [] { return QByteArray::number(ownStartTime().toULongLong() + 1); }, bootId},
    {"a process of an earlier boot", [] { return QByteArray::number(::getpid()); }, ownStartTime,
     [] { return QByteArray("00000000-0000-0000-0000-000000000000"); }},
    {"a process that ended", [] { return QByteArray::number(1 << 22); },
     [] { return QByteArray("1"); }, bootId},
};

QByteArray marker(const Owner& o, const QByteArray& target,
                  const QByteArray& magic = "mivo export staging 1") {
  return magic + "\npid " + o.pid() + "\nstart " + o.start() + "\nboot " + o.boot() + "\ntarget " +
         target.toHex() + "\n";
}

struct Trigger {
  const char* name;
  std::function<void(const QTemporaryDir&)> run;
};

const Trigger kTriggers[] = {
    {"opening the data set",
     [](const QTemporaryDir& dir) {
       mivo_free_string(mivo_list_layers(str(dir.filePath(QStringLiteral("out.shp"))).c_str()));
     }},
    {"an export into the folder",
     [](const QTemporaryDir& dir) {
       const QString other = dir.filePath(QStringLiteral("other.geojson"));
       ASSERT_EQ(
           mivo_export_vector_str(kOnePoint.c_str(), str(other).c_str(), "GeoJSON", "EPSG:4326"),
           0);
     }},
    {"the recovery at start",
     [](const QTemporaryDir& dir) { ASSERT_EQ(mivo_recover_exports(str(dir.path()).c_str()), 0); }},
};

// The user's data set beside the leftovers, and other files of the user's; none of it ever
// changes.
const Tree kBeside = {{"out.shp", "new shp"}, {"out.shx", "new shx"},     {"out.dbf", "new dbf"},
                      {"out.pdf", "the map"}, {"thesis.docx", "chapter"}, {"notes.txt", "mine"}};

// A record of a swap that names `name` in the folder as moved in, with that file's true
// identity (device, inode, size, modification time, hash of the bytes).
QByteArray recordNaming(const QString& folder, const QByteArray& name) {
  const QString path = folder + u'/' + QString::fromUtf8(name);
  struct stat st {};
  if (::lstat(str(path).c_str(), &st) != 0) return {};
  uint64_t h = 1469598103934665603ull;
  for (const char c : readAll(path)) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return "mivo export swap 1\nnew " + name.toHex() + ' ' + QByteArray::number(quint64(st.st_dev)) +
         ' ' + QByteArray::number(quint64(st.st_ino)) + ' ' +
         QByteArray::number(qint64(st.st_size)) + ' ' +
         QByteArray::number(qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) + ' ' +
         QByteArray::number(quint64(h | 1)) + "\nend\n";
}

// A record of a swap that names every file in `names` as moved in, with the files' true
// identities.
QByteArray recordNamingEach(const QString& folder, const QList<QByteArray>& names) {
  QByteArray lines;
  for (const QByteArray& name : names) {
    const QByteArray one = recordNaming(folder, name);
    lines += one.mid(one.indexOf('\n') + 1, one.indexOf("\nend") - one.indexOf('\n'));
  }
  return "mivo export swap 1\n" + lines + "end\n";
}

// What becomes of a leftover once its owner has ended: it goes, it stays as it is, or it is
// kept under a visible name ("导出中断-保留的文件-" and its six characters) with a note beside
// its files.
enum class Fate { goes, stays, keptVisibly };

struct Leftover {
  const char* what;
  const char* name;
  // Relative to the leftover; "<marker>" is the marker (of the target out.shp), "<marker of X>"
  // one of the target X, "<fifo>" a FIFO, "<record naming X Y …>" a record of a swap that moved
  // in the user's files X, Y, … (see recordNaming).
  Tree files;
  Fate fate;
};

void makeLeftover(const QTemporaryDir& dir, const QString& base, const Owner& owner,
                  const Tree& files) {
  for (const auto& [rel, bytes] : files) {
    const QString path = base + u'/' + rel;
    QDir().mkpath(QFileInfo(path).path());
    if (bytes == "<fifo>") {
      ASSERT_EQ(::mkfifo(str(path).c_str(), 0600), 0);
    } else if (bytes.startsWith("<record naming ")) {
      writeText(path, recordNamingEach(dir.path(), bytes.mid(15).chopped(1).split(' ')));
    } else if (bytes.startsWith("<marker of ")) {
      writeText(path, marker(owner, bytes.mid(11).chopped(1)));
    } else {
      writeText(path, bytes == "<marker>" ? marker(owner, "out.shp") : bytes);
    }
  }
}

void runLeftovers(const Owner& owner, const std::vector<Leftover>& cases, bool ownerEnded) {
  for (const Trigger& trigger : kTriggers) {
    for (const Leftover& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", made by " + owner.name + ", then " + trigger.name);
      QTemporaryDir dir;
      for (const auto& [name, bytes] : kBeside) writeText(dir.filePath(name), bytes);
      const QString name = QString::fromUtf8(c.name);
      const QString base = dir.filePath(name);
      ASSERT_TRUE(QDir().mkpath(base));
      makeLeftover(dir, base, owner, c.files);
      setAge(base, 2 * 3600);
      const Tree before = tree(dir.path());
      trigger.run(dir);
      Tree expected;
      const QString kept = QStringLiteral("导出中断-保留的文件-") + name.mid(13);
      for (const auto& [rel, bytes] : before) {
        const bool inside = rel == name || rel.startsWith(name + u'/');
        if (!inside || !ownerEnded || c.fate == Fate::stays)
          expected[rel] = bytes;
        else if (c.fate == Fate::keptVisibly)
          expected[kept + rel.mid(name.size())] = bytes;
      }
      Tree now = tree(dir.path());
      now.erase(QStringLiteral("other.geojson"));
      if (c.fate == Fate::keptVisibly && ownerEnded) {
        EXPECT_TRUE(now.erase(kept + QStringLiteral("/说明.txt")));
      }
      EXPECT_EQ(now, expected);
    }
  }
}

// What ended exports leave, with the engine's marker: all of it goes once its owner has ended,
// and none of it while the owner runs. No age is involved.
const std::vector<Leftover> kLeftovers = {
    {"the marker alone", ".mivo-export-a1B2c3", {{".owner", "<marker>"}}, Fate::goes},
    {"a half-written new set",
     ".mivo-export-d4E5f6",
     {{".owner", "<marker>"}, {"out.shp", "half"}, {"out.dbf", "half"}},
     Fate::goes},
    {"the old set of a finished swap",
     ".mivo-export-g7H8i9",
     {{".owner", "<marker>"}, {".replaced/out.shp", "old shp"}, {".replaced/out.dbf", "old dbf"}},
     Fate::goes},
    {"a record cut short before anything moved",
     ".mivo-export-j0K1l2",
     {{".owner", "<marker>"}, {".incoming", "mivo export swap 1\nold 6f75"}, {"out.shp", "new"}},
     Fate::goes},
};

TEST(ExportSweep, LeftoversOfEndedExportsGoAndThoseOfRunningOnesStay) {
  for (const Owner& owner : kEndedOwners) runLeftovers(owner, kLeftovers, true);
  runLeftovers(kThisProcess, kLeftovers, false);
}

// Folders that look like a staging folder but are not surely one stay untouched, whatever their
// name and age, and so does everything beside them.
TEST(ExportSweep, LookAlikeFoldersAreLeftAlone) {
  const std::vector<Leftover> lookAlikes = {
      {"a folder of the user's with a name of that form",
       ".mivo-export-backup",
       {{"notes.txt", "mine"}, {"sub/keep.shp", "mine too"}},
       Fate::stays},
      {"a record and a .replaced folder without the marker",
       ".mivo-export-Ab12Cd",
       {{".incoming", "out.dbf\n"}, {".replaced/x", "y"}},
       Fate::stays},
      {"the marker beside a file of another name",
       ".mivo-export-m3N4o5",
       {{".owner", "<marker>"}, {"notes.txt", "mine"}},
       Fate::stays},
      {"the marker beside a folder",
       ".mivo-export-p6Q7r8",
       {{".owner", "<marker>"}, {"sub/out.shp", "mine"}},
       Fate::stays},
      {"the marker and another file in .replaced",
       ".mivo-export-s9T0u1",
       {{".owner", "<marker>"}, {".replaced/report.pdf", "mine"}},
       Fate::stays},
      {"a marker of another form",
       ".mivo-export-v2W3x4",
       {{".owner", "staging\npid 1\n"}, {"out.shp", "mine"}},
       Fate::stays},
      {"a name of another length",
       ".mivo-export-keepme1",
       {{".owner", "<marker>"}, {"out.shp", "mine"}},
       Fate::stays},
      {"a name with other characters",
       ".mivo-export-ke.pme",
       {{".owner", "<marker>"}, {"out.shp", "mine"}},
       Fate::stays},
      // A FIFO (an archive keeps them) is never opened so that the run would wait on it.
      {"a marker that is a FIFO", ".mivo-export-F1f0aa", {{".owner", "<fifo>"}}, Fate::stays},
      {"a record that is a FIFO",
       ".mivo-export-F1f0bb",
       {{".owner", "<marker>"}, {".incoming", "<fifo>"}, {"out.shp", "half"}},
       Fate::stays},
      // A record naming a file of the user's outside the target's set is not one of ours:
      // nothing moves on its word, and the folder is kept in sight.
      {"a record naming a file of the user's that is not of the target's set",
       ".mivo-export-R3c0rd",
       {{".owner", "<marker>"}, {".incoming", "<record naming notes.txt>"}},
       Fate::keptVisibly},
      // The target's stem with another extension is not of its set either.
      {"a record naming the user's out.pdf beside out.shp",
       ".mivo-export-R3cPdf",
       {{".owner", "<marker>"}, {".incoming", "<record naming out.pdf>"}},
       Fate::keptVisibly},
      {"a record naming the user's out.pdf with the whole set",
       ".mivo-export-R3cAll",
       {{".owner", "<marker>"}, {".incoming", "<record naming out.shp out.shx out.dbf out.pdf>"}},
       Fate::keptVisibly},
      // No export writes a .docx: a marker naming one is not of this engine.
      {"a marker naming the user's thesis.docx as the target",
       ".mivo-export-D0cxTg",
       {{".owner", "<marker of thesis.docx>"}, {".incoming", "<record naming thesis.docx>"}},
       Fate::stays},
      // An export moves in the whole set it made; undoing a part of one would leave the user's
      // .shx and .dbf without their .shp.
      {"a record naming only the user's out.shp",
       ".mivo-export-0nlySh",
       {{".owner", "<marker>"}, {".incoming", "<record naming out.shp>"}},
       Fate::keptVisibly},
  };
  runLeftovers(kEndedOwners[2], lookAlikes, true);

  // Links and files with a staging folder's name, and a marker that is a link.
  QTemporaryDir dir;
  QTemporaryDir elsewhere;
  writeText(elsewhere.filePath(QStringLiteral(".owner")), marker(kEndedOwners[2], "out.shp"));
  writeText(elsewhere.filePath(QStringLiteral("out.shp")), "keep");
  ASSERT_EQ(::symlink(str(elsewhere.path()).c_str(),
                      str(dir.filePath(QStringLiteral(".mivo-export-L1nkEd"))).c_str()),
            0);
  writeText(dir.filePath(QStringLiteral(".mivo-export-F1leAb")), "a file");
  const QString linked = dir.filePath(QStringLiteral(".mivo-export-L1nkMk"));
  QDir().mkpath(linked);
  ASSERT_EQ(::symlink(str(elsewhere.filePath(QStringLiteral(".owner"))).c_str(),
                      str(linked + QStringLiteral("/.owner")).c_str()),
            0);
  const Tree before = tree(dir.path());
  const Tree elsewhereBefore = tree(elsewhere.path());
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    trigger.run(dir);
    Tree now = tree(dir.path());
    now.erase(QStringLiteral("other.geojson"));
    EXPECT_EQ(now, before);
    EXPECT_EQ(tree(elsewhere.path()), elsewhereBefore);
  }
}

// Empty folders of a staging folder's name hold nothing to put right: opening a data set of
// their folder looks into only a few of them, so that many of them cannot hold up the opening,
// while a folder of a swap that may be under way is always looked into; the recovery at start
// removes them all. (The engine's own sweep is counted here through its source built into the
// test; bench/engines/mivo/export_sweep_bench times an opening beside 20,000 of them.)
TEST(ExportSweep, OpeningLooksIntoOnlyAFewEmptyStagingFolders) {
  QTemporaryDir dir;
  for (const auto& [name, bytes] : kBeside) writeText(dir.filePath(name), bytes);
  const int made = 300;
  for (int i = 0; i < made; ++i)
    ASSERT_TRUE(
        QDir().mkdir(dir.filePath(QStringLiteral(".mivo-export-e%1").arg(i, 5, 10, QChar(u'0')))));
  // The old set of a finished swap, among them wherever the listing puts it.
  const QString swapped = dir.filePath(QStringLiteral(".mivo-export-Sw4pEd"));
  makeLeftover(dir, swapped, kEndedOwners[2],
               {{".owner", "<marker>"}, {".replaced/out.shp", "old shp"}});
  const auto left = [&] {
    return QDir(dir.path())
        .entryList({QStringLiteral(".mivo-export-*")}, QDir::Dirs | QDir::Hidden)
        .size();
  };
  const mivo::RecoveryWork before = mivo::recoveryWork();
  mivo::recoverInterruptedExports(str(dir.path()), mivo::Sweep::opening);
  const mivo::RecoveryWork after = mivo::recoveryWork();
  EXPECT_LE(after.foldersExamined - before.foldersExamined, 17u);
  EXPECT_FALSE(QFileInfo::exists(swapped));
  EXPECT_GE(left(), made - 16);
  EXPECT_LT(left(), made);
  // The opening through the engine does the same.
  kTriggers[0].run(dir);
  EXPECT_GE(left(), made - 32);
  kTriggers[2].run(dir);
  EXPECT_EQ(left(), 0);
  for (const auto& [name, bytes] : kBeside) EXPECT_EQ(readAll(dir.filePath(name)), bytes);
}

// A record that names one file of 1 MiB 36,157 times is not one this engine writes (it names
// every file once): it is kept in sight at once, without reading the file's bytes line by line.
TEST(ExportSweep, ALongRecordNamingOneFileOverAndOverIsKeptWithoutReadingIt) {
  QTemporaryDir dir;
  for (const auto& [name, bytes] : kBeside) writeText(dir.filePath(name), bytes);
  writeText(dir.filePath(QStringLiteral("out.shp")), QByteArray(1 << 20, 's'));
  const Tree before = tree(dir.path());
  const QString base = dir.filePath(QStringLiteral(".mivo-export-L0ngRc"));
  ASSERT_TRUE(QDir().mkpath(base));
  writeText(base + QStringLiteral("/.owner"), marker(kEndedOwners[2], "out.shp"));
  // Short lines (no identity given), so that the whole record stays under the size the engine
  // reads at all.
  QByteArray record = "mivo export swap 1\n";
  for (int i = 0; i < 36157; ++i) record += "new " + QByteArray("out.shp").toHex() + " 0 0 0 0 0\n";
  writeText(base + QStringLiteral("/.incoming"), record + "end\n");
  const mivo::RecoveryWork start = mivo::recoveryWork();
  mivo::recoverInterruptedExports(str(dir.path()), mivo::Sweep::opening);
  EXPECT_EQ(mivo::recoveryWork().filesHashed - start.filesHashed, 0u);
  Tree now = tree(dir.path());
  for (const auto& [rel, bytes] : before) {
    SCOPED_TRACE(str(rel));
    EXPECT_EQ(now[rel], bytes);
  }
  EXPECT_TRUE(now.count(QStringLiteral("导出中断-保留的文件-L0ngRc/说明.txt")));
}

// A staging folder held under its lock belongs to a running export even when its marker names
// a process that ended: it stays until the lock goes.
TEST(ExportSweep, ALockedStagingFolderStays) {
  QTemporaryDir dir;
  const QString staging = dir.filePath(QStringLiteral(".mivo-export-Sw4pKd"));
  QDir().mkpath(staging);
  writeText(staging + QStringLiteral("/.owner"), marker(kEndedOwners[2], "out.shp"));
  writeText(staging + QStringLiteral("/out.shp"), "being written");
  const int held = ::open(str(staging).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const Trigger& trigger : kTriggers) {
    SCOPED_TRACE(trigger.name);
    trigger.run(dir);
    EXPECT_EQ(readAll(staging + QStringLiteral("/out.shp")), "being written");
  }
  ::close(held);
  ASSERT_EQ(mivo_recover_exports(str(dir.path()).c_str()), 0);
  EXPECT_FALSE(QFileInfo::exists(staging));
  EXPECT_EQ(mivo_recover_exports(str(dir.filePath(QStringLiteral("missing"))).c_str()), -1);
}

}  // namespace
}  // namespace terrakit::test
