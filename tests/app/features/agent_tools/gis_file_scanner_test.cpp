/*
 * Checks a directory walk that collects GIS files up to a cap, and the agent tool that runs this
 * walk for the model. The scanner takes two callbacks, one listing a folder into a sink and one
 * examining an entry, so the tests drive it over real folders or over a tree held in memory. The
 * scanner tests read counts, skipped folders and progress directly; the tool tests go through
 * preflight and execution and read the text and Json the model gets. For the tool a folder has to
 * be authorised in the sandbox scope first, or the call is refused.
 */
#include "features/agent_tools/gis_file_scanner.h"

#include "features/agent_tools/file_tools.h"

#include "file_tool_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <atomic>
#include <memory>

using namespace terrakit;

namespace {

// A tree on disk with the cases a walk must tell apart: a file geodatabase folder with a
// shapefile inside, two folders whose names differ only in letter case, files that are not GIS
// data and links to a folder and to a file.
struct ScanTree {
  test::TempDir dir;
  QString root;

  ScanTree() {
    root = test::canonical(dir.path());
    QDir d(root);
    d.mkpath("x.gdb");
    // Data and data need a file system that tells letter case apart; on another one both would be
    // the same folder and the counts in the tests would differ.
    d.mkpath("Data");
    d.mkpath("data");
    dir.write("a.shp", "shape");
    dir.write("a.dbf", "table");
    dir.write("notes.txt", "text");
    dir.write("x.gdb/inner.shp", "inside");
    dir.write("Data/b.tif", "tiff");
    dir.write("data/c.geojson", "{}");
    // QFile::link takes the target first and the new link second. Both targets exist, so a walk
    // that followed links would find b.tif and a.shp twice.
    QFile::link(root + "/Data", root + "/link_dir");
    QFile::link(root + "/a.shp", root + "/link.shp");
  }
  // The found files relative to the root, sorted: folders list in the system's own order.
  QStringList names(const GisFileScanResult& r) const {
    QStringList out;
    for (const GisScannedFile& f : r.files) out << QDir(root).relativeFilePath(f.path);
    out.sort();
    return out;
  }
};

// A lister over a tree held in memory: folder → entries, and folders whose listing fails after
// the entries given for them.
struct MemoryTree {
  QMap<QString, QList<GisFsEntry>> entries;
  QMap<QString, QString> failures;
  // The count of examined entries. scanner() copies the tree, and the shared pointer lets the
  // copies add to the one counter that the test reads.
  std::shared_ptr<std::atomic<int>> examined = std::make_shared<std::atomic<int>>(0);

  void file(const QString& dir, const QString& name) {
    entries[dir] << GisFsEntry{dir + "/" + name};
  }
  void folder(const QString& dir, const QString& path) { entries[dir] << GisFsEntry{path, true}; }

  GisFileScanner scanner() const {
    // The lister holds a copy, so the scanner may outlive the tree, and what is added to the tree
    // after this call is not seen by it.
    const auto tree = *this;
    return GisFileScanner(
        [tree](const QString& dir, const GisFileScanner::EntrySink& sink) {
          // A false from the sink means that no more entries are wanted, and the listing ends
          // without reaching the failure. A folder with no entry in the map lists as empty.
          for (const GisFsEntry& e : tree.entries.value(dir))
            if (!sink(e)) return;
          if (tree.failures.contains(dir)) throw Error(tree.failures.value(dir), ErrorKind::io);
        },
        [examined = examined](const GisFsEntry&) {
          ++*examined;
          return std::optional<GisFileStat>(GisFileStat{7, QDateTime::fromSecsSinceEpoch(1)});
        });
  }
};

GisScanOptions options(bool countAll = false, int cap = 300) {
  GisScanOptions o;
  o.countAll = countAll;
  o.cap = cap;
  return o;
}

}  // namespace

TEST(GisFileScannerTest, WalksTheTreeOnDiskWithoutLinksAndTakesGeodatabasesWhole) {
  ScanTree tree;
  const GisFileScanner scanner;

  GisFileScanResult all = scanner.scanNow(tree.root, options());
  // a.dbf and notes.txt are not taken, inner.shp stays inside x.gdb, which counts as one find, and
  // neither link adds a path.
  EXPECT_EQ(tree.names(all), (QStringList{"Data/b.tif", "a.shp", "data/c.geojson", "x.gdb"}));
  EXPECT_EQ(all.count, 4);
  EXPECT_TRUE(all.countComplete());
  // Root, Data and data: the geodatabase and the linked folder are never listed, and the two
  // folders that differ only in letter case are two folders.
  EXPECT_EQ(all.directoriesScanned, 3);
  // Six entries in the root, namely three files and three folders, plus one in Data and one in
  // data. The two links are not counted.
  EXPECT_EQ(all.entriesSeen, 8);
  QMap<QString, GisScannedFile> byName;
  for (const GisScannedFile& f : all.files) byName.insert(f.name, f);
  EXPECT_EQ(byName["x.gdb"].kind, QStringLiteral("gdb_dir"));
  EXPECT_EQ(byName["x.gdb"].ext, ".gdb");
  const GisScannedFile& a = byName["a.shp"];
  EXPECT_EQ(a.size, 5);
  ASSERT_TRUE(a.modified);
  const Json shp = a.toJson();
  EXPECT_FALSE(shp.contains("kind"));
  EXPECT_EQ(test::text(shp["path"]), tree.root + "/a.shp");
  EXPECT_EQ(test::text(shp["ext"]), ".shp");
  EXPECT_EQ(QDateTime::fromString(test::text(shp["modified"]), Qt::ISODateWithMs), *a.modified);

  GisScanOptions onlyShp = options();
  onlyShp.extensions = QStringList{"shp"};
  EXPECT_EQ(tree.names(scanner.scanNow(tree.root, onlyShp)), QStringList{"a.shp"});

  GisScanOptions flat = options();
  flat.recursive = false;
  const GisFileScanResult top = scanner.scanNow(tree.root, flat);
  EXPECT_EQ(tree.names(top), (QStringList{"a.shp", "x.gdb"}));
  EXPECT_EQ(top.directoriesScanned, 1);
  EXPECT_EQ(top.entriesSeen, 6);
}

TEST(GisFileScannerTest, CapStopsTheWalkUnlessEveryMatchIsCounted) {
  MemoryTree tree;
  for (int i = 0; i < 1000; ++i) tree.file("/r", QString("f%1.shp").arg(i));
  const GisFileScanner scanner = tree.scanner();

  const GisFileScanResult first = scanner.scanNow("/r", options(false));
  EXPECT_EQ(first.count, 300);
  EXPECT_EQ(first.files.size(), 300);
  EXPECT_TRUE(first.stoppedEarly);
  EXPECT_FALSE(first.countComplete());
  // The walk ends at the 300th match; the other 700 entries are never looked at, so the count is a
  // lower bound.
  EXPECT_EQ(first.entriesSeen, 300);

  *tree.examined = 0;
  const GisFileScanResult all = scanner.scanNow("/r", options(true));
  EXPECT_EQ(all.count, 1000);
  EXPECT_EQ(all.files.size(), 300);
  EXPECT_FALSE(all.stoppedEarly);
  EXPECT_TRUE(all.countComplete());
  // Counting beyond the cap lists without examining.
  EXPECT_EQ(tree.examined->load(), 300);
  EXPECT_EQ(all.files.last().size, 7);

  // A cap below one is raised to one: with -5 the walk stops after the first match.
  EXPECT_EQ(scanner.scanNow("/r", options(false, -5)).count, 1);
}

TEST(GisFileScannerTest, FailedListingsAreSkippedAndKeepWhatTheyGave) {
  MemoryTree tree;
  tree.failures["/r"] = "Permission denied: /r";
  // A failure of the root itself is not thrown to the caller. It becomes a skipped entry, and one
  // unlisted folder is enough to make the count incomplete.
  const GisFileScanResult denied = tree.scanner().scanNow("/r", options());
  EXPECT_EQ(denied.count, 0);
  ASSERT_EQ(denied.skipped.size(), 1);
  EXPECT_EQ(denied.skipped[0].path, "/r");
  EXPECT_EQ(denied.skipped[0].error, "Permission denied: /r");
  EXPECT_FALSE(denied.countComplete());

  MemoryTree midway;
  midway.folder("/r", "/r/sub");
  midway.file("/r", "top.gpkg");
  midway.file("/r/sub", "a.kml");
  midway.file("/r/sub", "b.kml");
  midway.failures["/r/sub"] = "Input/output error: /r/sub";
  const GisFileScanResult r = midway.scanner().scanNow("/r", options());
  // top.gpkg and the two kml files given before the error all count; the failure costs the rest of
  // that folder, not what was found.
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.skipped.size(), 1);
  EXPECT_EQ(r.skipped[0].toJson(),
            (Json{{"path", "/r/sub"}, {"error", "Input/output error: /r/sub"}}));
}

TEST(GisFileScannerTest, ErrorsOfTheSystemListerNameThePath) {
  const QString missing = test::TempDir().path() + "/gone";
  const GisFileScanResult r = GisFileScanner().scanNow(missing, options());
  ASSERT_EQ(r.skipped.size(), 1);
  EXPECT_TRUE(r.skipped[0].error.endsWith(": " + missing)) << r.skipped[0].error.toStdString();
}

TEST(GisFileScannerTest, AFolderReachedUnderTwoSpellingsIsListedOnce) {
  MemoryTree tree;
  tree.folder("/r", "/r/a");
  tree.folder("/r", "/r//a/.");
  tree.folder("/r", "/r/A");
  tree.file("/r/a", "x.shp");
  tree.file("/r/A", "y.shp");
  const GisFileScanResult r = tree.scanner().scanNow("/r", options());
  // These are /r, /r/a and /r/A, since "/r//a/." cleans to /r/a. MemoryTree would list the odd
  // spelling as an empty folder, so a second visit would show in this number and not in the count
  // of files.
  EXPECT_EQ(r.directoriesScanned, 3);
  EXPECT_EQ(r.count, 2);
}

TEST(GisFileScannerTest, ProgressIsThrottledAndEndsWithTheFinalReport) {
  MemoryTree tree;
  // Text files never match, so the cap can't end this walk before its 2500 entries.
  for (int i = 0; i < 2500; ++i) tree.file("/r", QString("f%1.txt").arg(i));
  GisScanOptions o = options();
  QList<GisScanProgress> reports;
  o.onProgress = [&](const GisScanProgress& p) { reports << p; };
  tree.scanner().scanNow("/r", o);
  // One report at each full thousand and a last one with done set: 1000, 2000, 2500. The ASSERT
  // guards the indexing that follows.
  ASSERT_EQ(reports.size(), 3);
  EXPECT_EQ(reports[0].entries, 1000);
  EXPECT_EQ(reports[1].entries, 2000);
  EXPECT_FALSE(reports[1].done);
  EXPECT_EQ(reports[2].entries, 2500);
  EXPECT_TRUE(reports[2].done);
}

TEST(GisFileScannerTest, AStoppedRunEndsTheWalkAtTheNextFolder) {
  AgentCancellationController stop;
  QStringList listed;
  const GisFileScanner scanner(
      [&](const QString& dir, const GisFileScanner::EntrySink& sink) {
        listed << dir;
        sink(GisFsEntry{dir + "/sub", true});
        // The subfolder has already been handed over when the stop comes; the walk then throws
        // before listing it, and no partial result is returned.
        stop.cancel();
      },
      GisFileScanner::_defaultStatEntry);
  GisScanOptions o = options();
  o.token = stop.token();
  EXPECT_THROW(scanner.scanNow("/r", o), AgentCancelledException);
  EXPECT_EQ(listed, QStringList{"/r"});
}

TEST(GisFileScannerTest, FiltersAndTheirLabels) {
  // An empty optional means no filter. Entries are trimmed, put in lower case, given a leading dot
  // and taken once each; commas and semicolons separate them in Chinese or Latin form. Values of
  // other types are ignored: in an array just that item, on their own the whole filter.
  const struct {
    Json value;
    std::optional<QStringList> filter;
  } cases[] = {
      {Json::array({"SHP", " .gpkg ", ""}), QStringList{".shp", ".gpkg"}},
      {"shp，gpkg；tif", QStringList{".shp", ".gpkg", ".tif"}},
      {"shp, shp;.SHP", QStringList{".shp"}},
      {"   ", std::nullopt},
      {Json::array({1, "kml"}), QStringList{".kml"}},
      {Json(3), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(_parseExtensionFilter(c.value), c.filter) << c.value.dump();

  EXPECT_EQ(_extensionLabel(std::nullopt), "GIS 文件");
  EXPECT_EQ(_extensionLabel(QStringList{".shp"}), ".shp 文件");
  EXPECT_EQ(_extensionLabel(QStringList{".shp", ".gpkg"}), ".shp/.gpkg 文件");
  EXPECT_EQ(_extensionLabel(QStringList{".a", ".b", ".c", ".d", ".e"}), ".a/.b/.c/.d 等 文件");

  // A filter only narrows the GIS extensions.
  MemoryTree tree;
  tree.file("/r", "readme.txt");
  tree.file("/r", "a.shp");
  GisScanOptions o = options();
  o.extensions = QStringList{".txt"};
  // readme.txt passes the filter but is no GIS file, and a.shp is a GIS file the filter leaves
  // out.
  EXPECT_EQ(tree.scanner().scanNow("/r", o).count, 0);
  // Adding or dropping a supported extension means changing this number.
  EXPECT_EQ(gisFileExtensions().size(), 44);
}

// ---- the scan tool --------------------------------------------------------------------------

TEST(ScanGisFilesToolTest, ScansAnAuthorisedTreeAndAnswersWithRealPaths) {
  ScanTree tree;
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(tree.root);
  // The folder is given with spaces around it and a slash at the end; the preflight's args below
  // must hold the plain root.
  const auto call = test::callTool(std::make_shared<ScanGisFilesTool>(),
                                   Json{{"dir", "  " + tree.root.toStdString() + "/ "}});
  ASSERT_TRUE(call.preflight);
  EXPECT_EQ(call.preflight->summary, "将扫描指定目录。");
  EXPECT_FALSE(call.preflight->requiresApproval);
  ASSERT_EQ(call.preflight->requiredPathGrants.size(), 1);
  EXPECT_EQ(call.preflight->requiredPathGrants[0].permission, PathPermission::listDirectory);
  EXPECT_EQ(test::text(call.preflight->args["dir"]), tree.root);

  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "找到 4 个GIS 文件。请只按列表中的真实路径继续操作。");
  const Json& d = call.result.data;
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // The keys are compared in order, so Json has to keep the order of insertion. "extensions" and
  // "skipped" are not in this list; other calls in these tests find them when a filter was given
  // and when a folder was skipped.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"count", "count_is_exact", "files", "returned", "truncated",
                                      "stopped_early", "scan_complete", "scanned_directories",
                                      "scanned_entries", "skipped_count", "guidance"}));
  EXPECT_EQ(d["count"], 4);
  EXPECT_EQ(d["count_is_exact"], true);
  QStringList paths;
  for (const Json& f : d["files"]) {
    paths << test::text(f["path"]);
    EXPECT_EQ(f.contains("kind"), test::text(f["name"]) == "x.gdb");
  }
  paths.sort();
  EXPECT_EQ(paths, (QStringList{tree.root + "/Data/b.tif", tree.root + "/a.shp",
                                tree.root + "/data/c.geojson", tree.root + "/x.gdb"}));
  ASSERT_FALSE(call.progress.isEmpty());
  EXPECT_EQ(call.progress.first(), QString("正在扫描 %1，查找 GIS 文件……").arg(tree.root));

  const auto shp = test::callTool(
      std::make_shared<ScanGisFilesTool>(),
      Json{{"dir", tree.root.toStdString()}, {"extensions", Json::array({"SHP", " .gpkg ", ""})}});
  EXPECT_EQ(shp.result.summary, "找到 1 个.shp/.gpkg 文件。请只按列表中的真实路径继续操作。");
  EXPECT_EQ(shp.result.data["extensions"], Json::array({".shp", ".gpkg"}));
}

TEST(ScanGisFilesToolTest, FirstMatchesComeFastAndAnExactCountOnRequest) {
  test::TempDir dir;
  for (int i = 0; i < 1000; ++i) dir.write(QString("f%1.geojson").arg(i, 4, 10, QChar('0')), "{}");
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(dir.path());
  sandbox.setScanMax(300);

  const auto first =
      test::callTool(std::make_shared<ScanGisFilesTool>(), Json{{"dir", dir.path().toStdString()}});
  EXPECT_EQ(first.result.summary,
            "至少找到 300 个GIS 文件，已返回前 300 个，如需精确数量可要求继续全量统计。"
            "请只按列表中的真实路径继续操作。");
  const Json& a = first.result.data;
  EXPECT_EQ(a["count"], 300);
  EXPECT_EQ(a["returned"], 300);
  // truncated compares what was counted with what was returned: 300 and 300 here, 1000 and 300 in
  // the second call. That the walk broke off is told by stopped_early instead.
  EXPECT_EQ(a["truncated"], false);
  EXPECT_EQ(a["stopped_early"], true);
  EXPECT_EQ(a["count_is_exact"], false);
  EXPECT_EQ(a["scan_complete"], false);

  const auto all = test::callTool(std::make_shared<ScanGisFilesTool>(),
                                  Json{{"dir", dir.path().toStdString()}, {"count_all", true}});
  EXPECT_EQ(all.result.summary,
            "找到 1000 个GIS 文件，已返回前 300 个。请只按列表中的真实路径继续操作。");
  const Json& b = all.result.data;
  EXPECT_EQ(b["count"], 1000);
  EXPECT_EQ(b["returned"], 300);
  EXPECT_EQ(b["truncated"], true);
  EXPECT_EQ(b["stopped_early"], false);
  EXPECT_EQ(b["count_is_exact"], true);
  // 1,000 entries seen: one throttled progress line after the opening one.
  ASSERT_EQ(all.progress.size(), 2);
  EXPECT_EQ(all.progress[1], "已查看 1 个目录、1000 项，找到 1000 个GIS 文件……");
}

TEST(ScanGisFilesToolTest, AnUnreadableRootIsASkippedFolderNotAFailure) {
  test::TempDir dir;
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(dir.path());
  // The tests run as root, whom no permission bit stops: the lister refuses instead.
  const GisFileScanner refusing(
      [](const QString& path, const GisFileScanner::EntrySink&) {
        throw Error("Permission denied: " + path, ErrorKind::io);
      },
      GisFileScanner::_defaultStatEntry);
  const auto call = test::callTool(std::make_shared<ScanGisFilesTool>(refusing),
                                   Json{{"dir", dir.path().toStdString()}});
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success);
  // No folder could be read, so zero is a lower bound, hence "至少", and the call still succeeds.
  EXPECT_EQ(call.result.summary,
            "至少找到 0 个GIS 文件，跳过 1 个无权访问或不可读目录，如需精确数量可要求继续全量统计。"
            "请只按列表中的真实路径继续操作。");
  const Json& d = call.result.data;
  EXPECT_EQ(d["count"], 0);
  EXPECT_EQ(d["skipped_count"], 1);
  EXPECT_EQ(d["skipped"][0]["error"],
            "Permission denied: " + test::canonical(dir.path()).toStdString());
  EXPECT_EQ(d["count_is_exact"], false);
}

TEST(ScanGisFilesToolTest, RefusesBeforeWalking) {
  test::TempDir granted, other;
  test::SandboxScope sandbox(true);
  sandbox.authorizeDir(granted.path());
  // Lies inside the authorised folder, so that the refusal is for a folder that doesn't exist and
  // not for a lack of authorisation.
  const QString missing = test::canonical(granted.path()) + "/missing";
  const QString elsewhere = test::canonical(other.path());
  const struct {
    std::string dir;
    QString summary;
  } cases[] = {
      {"  ", "未提供目录。"},
      {missing.toStdString(), "目录不存在：" + missing},
      {elsewhere.toStdString(), "路径尚未获得所需授权：" + elsewhere},
  };
  for (const auto& c : cases) {
    const auto call = test::callTool(std::make_shared<ScanGisFilesTool>(), Json{{"dir", c.dir}});
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure) << c.dir;
    EXPECT_EQ(call.result.summary, c.summary) << c.dir;
  }
}

TEST(ScanGisFilesToolTest, SpokenDriveNamesBecomeDrivePathsInThePreflight) {
  const struct {
    const char* dir;
    const char* normalized;
  } cases[] = {
      {"D盘", "d:\\"},
      {"D盘下面的数据", "d:\\数据"},
      {"E:/data/x", "e:\\data\\x"},
      {"/srv/Data/x", "/srv/Data/x"},
  };
  ScanGisFilesTool tool;
  for (const auto& c : cases) {
    // Only the preflight runs, so these folders need not exist. Drive paths come out in lower case
    // with backslashes, and the words 下面的 between drive and folder are dropped; a path without a
    // drive keeps its letters and slashes.
    auto verdict = tool.preflight(Json{{"dir", c.dir}}, test::toolContext());
    test::settle(verdict);
    EXPECT_EQ(verdict.result().args["dir"], c.normalized) << c.dir;
  }
}

TEST(ScanGisFilesToolTest, IsRegisteredUnderItsName) {
  // The file tools are provided before the registry is built; the lookups check that the five
  // names ended up in it.
  provideFileTools();
  const ToolRegistry registry = buildDefaultToolRegistry();
  for (const char* name :
       {"scan_gis_files", "peek_datasource", "read_text_file", "write_file", "manage_files"})
    EXPECT_TRUE(registry.lookup(name)) << name;
}
