/*
 * Runs the recent-file tools and their path helpers against a saved list of recent files and a map
 * faked in memory. Each test saves entries through the real store, then calls a tool as an agent
 * would and checks its status, summary text and data. The fake map logs the opens and layer
 * switches it is asked for, so a test can tell a reused layer from a file opened again. The list
 * must be saved before a tool is called, since the tool is handed only the store and its
 * arguments.
 */
#include "features/agent_tools/recent_file_tools.h"

#include "file_tool_test_support.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>

#include <memory>

using namespace terrakit;
using namespace terrakit::recent_file_tools;

namespace {

// The map as these tools see it: its layers, the active layer, and an open that may add a layer.
class RecentToolsTestBridge : public AgentMapBridge {
public:
  QList<LayerSummary> layers;
  QStringList activated;
  QStringList opened;
  bool openAnswer = true;
  // Stays set after an open, so a second open would prepend the same layer again; the layer count
  // therefore shows whether a tool opened a file twice.
  std::optional<LayerSummary> addOnOpen;

  MapSnapshot snapshot() override {
    MapSnapshot s;
    s.layers = layers;
    return s;
  }
  bool setActiveLayer(const QString& id) override {
    activated << id;
    return true;
  }
  QFuture<bool> openFile(const QString& path) override {
    opened << path;
    // The layer is in place before the future is handed back, so a snapshot taken after the open
    // finds it. A true answer with addOnOpen unset leaves the map as it was, which is the unproven
    // open that the tools must report as a failure.
    if (openAnswer && addOnOpen) layers.prepend(*addOnOpen);
    return QtFuture::makeReadyFuture(openAnswer);
  }
};

LayerSummary layer(const QString& id, const std::optional<QString>& sourcePath = std::nullopt) {
  LayerSummary l;
  l.id = id;
  l.name = id;
  l.geometryType = "Polygon";
  l.metadata = Json::object();
  // The key is left out when no path is given, which stands for a layer that no file can be
  // matched to.
  if (sourcePath) l.metadata["sourcePath"] = sourcePath->toStdString();
  return l;
}

struct RecentToolsTest : ::testing::Test {
  test::TempDir dir;
  test::TempDir prefsDir;
  ManualClock clock;
  // Members are built in the order they are declared: prefs takes the address of clock and the
  // path of prefsDir, and store takes prefs, so these lines can't be reordered.
  AppPrefs prefs{&clock, prefsDir.path()};
  RecentLayersStore store{prefs};
  RecentToolsTestBridge map;

  // Entries newest first, the first at the latest time.
  void save(const QStringList& paths) {
    QList<RecentFileEntry> entries;
    for (int i = 0; i < paths.size(); ++i) {
      RecentFileEntry e;
      e.path = paths[i];
      e.name = QFileInfo(paths[i]).fileName();
      // Each entry is one second older than the one before it: entry 0 gets 1'700'000'000, entry 1
      // gets 1'699'999'999. Equal times would leave the newest-first order open.
      e.lastOpenedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 - i, Qt::UTC);
      entries << e;
    }
    // Waits for the save to end, so a tool called next doesn't read the list while it is being
    // written. The given list replaces the earlier one, which is how save({}) empties it.
    store.saveFiles(entries).waitForFinished();
  }
  test::ToolCall list(const Json& args) {
    return test::callTool(std::make_shared<ListRecentFilesTool>(&store), args);
  }
  test::ToolCall open(const Json& args, bool withMap = true) {
    return test::callTool(std::make_shared<OpenRecentFileTool>(&store), args,
                          test::toolContext(withMap ? &map : nullptr));
  }
};

}  // namespace

TEST_F(RecentToolsTest, ListsTheNewestEntriesNumberedFromOne) {
  QStringList paths;
  for (int i = 0; i < 20; ++i) paths << dir.write(QString("f%1.shp").arg(i), "x");
  // The third path names a file that was never written, so a limit of 3 reaches it and a limit of
  // 2 does not.
  paths[2] = dir.path() + "/gone.shp";
  save(paths);
  const struct {
    Json limit;
    // A null limit means the argument is left out, which gives 10 entries. 0 and -4 are raised to
    // 1, and 50 gives the 20 that were saved.
    int count;
  } cases[] = {{Json(), 10}, {0, 1}, {50, 20}, {3, 3}, {-4, 1}};
  for (const auto& c : cases) {
    Json args = Json::object();
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const auto call = list(args);
    ASSERT_EQ(call.result.status, ToolExecutionStatus::success);
    EXPECT_EQ(call.result.data["files"].size(), size_t(c.count)) << c.limit.dump();
  }
  const auto three = list(Json{{"limit", 3}});
  // The missing file is still listed and counted among the 3; the summary only adds how many are
  // gone. With a limit of 2 that clause drops out.
  EXPECT_EQ(three.result.summary, "找到 3 条最近打开记录，其中 1 条文件已不存在。");
  const Json& first = three.result.data["files"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  // The order of the keys is checked too, not only their names, so the Json type must keep the
  // order of insertion; sorted keys would begin with "exists".
  EXPECT_EQ(keys,
            (std::vector<std::string>{"index", "name", "path", "kind", "exists", "lastOpenedAt"}));
  EXPECT_EQ(first["index"], 1);
  EXPECT_EQ(first["kind"], "vector");
  // Entry 0 was saved at 1'700'000'000 seconds, written here in UTC with milliseconds.
  EXPECT_EQ(first["lastOpenedAt"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(three.result.data["files"][2]["exists"], false);
  EXPECT_EQ(list(Json{{"limit", 2}}).result.summary, "找到 2 条最近打开记录。");

  save({});
  const auto none = list(Json::object());
  EXPECT_EQ(none.result.status, ToolExecutionStatus::success);
  EXPECT_EQ(none.result.summary, "暂无最近打开记录。");
  EXPECT_EQ(none.result.data, (Json{{"files", Json::array()}}));
}

TEST_F(RecentToolsTest, PathKeysFoldOnlyWindowsPaths) {
  const QString upper = dir.write("A.shp", "A"), lower = dir.write("a.shp", "a");
  // Two paths that differ only in case are two files here, so folding them would let one entry
  // stand for the other.
  EXPECT_NE(_normalizePath(upper), _normalizePath(lower));
  EXPECT_EQ(_normalizePath(dir.path() + "/./a.shp"), _normalizePath(lower));
  // A drive-letter path is trimmed, gets backslashes and is lowered in case, so both spellings end
  // as c:\data\a.shp.
  EXPECT_EQ(_normalizePath(" C:/Data/a.shp "), _normalizePath("c:\\data\\A.SHP"));
  EXPECT_EQ(_normalizePath("C:/Data/a.shp"), "c:\\data\\a.shp");

  const QList<RecentFileEntry> entries = [&] {
    QList<RecentFileEntry> out;
    for (const QString& p : {upper, lower, QString("c:\\data\\a.shp")}) {
      RecentFileEntry e;
      e.path = p;
      out << e;
    }
    return out;
  }();
  EXPECT_EQ(_selectEntry(entries, std::nullopt, lower)->path, lower);
  EXPECT_EQ(_selectEntry(entries, std::nullopt, upper)->path, upper);
  // The match is made on the normalized key, but the entry comes back with its path as it was
  // stored.
  EXPECT_EQ(_selectEntry(entries, std::nullopt, "C:/Data/A.shp")->path, "c:\\data\\a.shp");
  // An empty path leaves the choice to the index, which counts from 1: index 2 is the second
  // entry.
  EXPECT_EQ(_selectEntry(entries, 2, "")->path, lower);
  // A path that is given decides alone. Index 1 would fit, but it is not used as a fallback.
  EXPECT_FALSE(_selectEntry(entries, 1, dir.path() + "/none.shp"));
  EXPECT_FALSE(_selectEntry(entries, 0, ""));
  // With three entries the valid indexes are 1 to 3, so 0 and 4 select nothing.
  EXPECT_FALSE(_selectEntry(entries, 4, ""));

  MapSnapshot snapshot;
  // The first layer has no sourcePath and must be passed over without ending the search.
  snapshot.layers = {layer("raster"), layer("upper", upper), layer("lower", lower)};
  EXPECT_EQ(_loadedLayerForSourcePath(snapshot, lower)->id, "lower");
  EXPECT_FALSE(_loadedLayerForSourcePath(snapshot, dir.path() + "/none.shp"));
}

TEST_F(RecentToolsTest, OpensTheChosenEntryAndProvesTheNewLayer) {
  const QString upper = dir.write("A.shp", "A"), lower = dir.write("a.shp", "a");
  save({upper, lower});
  map.layers = {layer("base")};
  map.addOnOpen = layer("new", lower);
  const auto call = open(Json{{"path", lower.toStdString()}});
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "已打开「a.shp」。");
  EXPECT_EQ(map.opened, QStringList{lower});
  EXPECT_EQ(call.result.data["reused"], false);
  ASSERT_EQ(call.result.data["added"].size(), 1u);
  EXPECT_EQ(call.result.data["added"][0]["id"], "new");
  EXPECT_EQ(call.result.data["file"]["path"], lower.toStdString());
  EXPECT_FALSE(call.result.data["file"].contains("index"));

  // Already on the map: switched to, nothing added.
  const auto again = open(Json{{"index", 2}});
  EXPECT_EQ(again.result.summary, "该文件已经在地图中，已切换到已有图层。");
  EXPECT_EQ(again.result.data["reused"], true);
  EXPECT_EQ(again.result.data["layer"]["id"], "new");
  EXPECT_EQ(map.activated, QStringList{"new"});
  // addOnOpen is still set, so another open would have made this 2 and the layers 3.
  EXPECT_EQ(map.opened.size(), 1);
  EXPECT_EQ(map.layers.size(), 2);
}

TEST_F(RecentToolsTest, FailsWithoutTouchingTheMapWhenNothingFits) {
  const QString a = dir.write("a.shp", "a");
  const QString gone = dir.path() + "/gone.shp";
  save({a, gone});
  map.layers = {layer("base")};
  const struct {
    Json args;
    bool withMap;
    QString summary;
  } cases[] = {
      {Json{{"path", (dir.path() + "/other.shp").toStdString()}, {"index", 1}}, true,
       "没有找到对应的最近打开记录。"},
      {Json{{"index", 0}}, true, "没有找到对应的最近打开记录。"},
      {Json{{"index", 3}}, true, "没有找到对应的最近打开记录。"},
      {Json{{"index", 2}}, false, "最近记录对应的文件不存在：gone.shp"},
      {Json{{"index", 1}}, false, "当前没有打开的地图，无法执行该操作。"},
  };
  // A path that matches nothing fails even beside a valid index. The fourth case lacks both file
  // and map and reports the file, so the file is checked before the map.
  for (const auto& c : cases) {
    const auto call = open(c.args, c.withMap);
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure) << c.args.dump();
    EXPECT_EQ(call.result.summary, c.summary) << c.args.dump();
  }
  EXPECT_EQ(open(Json{{"index", 0}}).result.data, (Json{{"count", 2}}));
  EXPECT_TRUE(map.opened.isEmpty());
  EXPECT_TRUE(map.activated.isEmpty());

  save({});
  EXPECT_EQ(open(Json{{"index", 1}}).result.summary, "暂无最近打开记录。");
}

TEST_F(RecentToolsTest, AnOpenThatAddsNoLayerIsNotASuccess) {
  const QString a = dir.write("a.shp", "a");
  save({a});
  map.layers = {layer("base")};
  map.openAnswer = false;
  EXPECT_EQ(open(Json{{"index", 1}}).result.summary, "打开失败：文件不存在或格式不支持（a.shp）。");

  // The open now answers true, but addOnOpen is unset and the count stays at 1. The tool compares
  // the map before and after instead of relying on the answer.
  map.openAnswer = true;
  const auto call = open(Json{{"index", 1}});
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(call.result.summary, "打开后地图没有新增图层，未能确认文件已加载成功。");
  EXPECT_EQ(call.result.data["added_count"], 0);
  EXPECT_EQ(call.result.data["layer_count_before"], 1);
  EXPECT_EQ(call.result.data["layer_count_after"], 1);
}

TEST_F(RecentToolsTest, BothToolsAreRegisteredAndAnnounceAReadWithoutApproval) {
  // Must come before the registry is built, so that the registry includes these tools.
  provideRecentFileTools();
  const ToolRegistry registry = buildDefaultToolRegistry();
  for (const char* name : {"list_recent_files", "open_recent_file"}) {
    const AgentToolPtr tool = registry.lookup(name);
    ASSERT_TRUE(tool) << name;
    auto verdict = tool->preflight(Json::object(), test::toolContext());
    test::settle(verdict);
    EXPECT_EQ(verdict.result().summary, "将读取数据。");
    EXPECT_FALSE(verdict.result().requiresApproval);
  }
}
