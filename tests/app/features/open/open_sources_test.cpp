// The ways data sets reach the path loader: the open-file and geodatabase dialogs, the
// start-up paths and the map service; what a successful open records and grants.
#include "core/agent/agent_fs_config.h"
#include "core/startup_files.h"
#include "features/layers/recent_layers_store.h"
#include "features/map/map_empty_card.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map_ops/map_agent_service.h"
#include "features/open/data_set_opening.h"
#include "features/workbench/map_canvas.h"
#include "open_test_support.h"
#include "screen/open/map_opening.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QPushButton>

namespace terrakit::test {
namespace {

// Runs opens against a live map view whose file picker is scripted, then reads the places where an
// open shows itself: the layer list, the error text or toast, the file grants and the recent
// files. A test scripts the picker or names a path, waits for the returned future, or for a
// condition where the entry point hands none back, and only then checks the state. Preferences,
// grants and recent files live in process-wide singletons, so SetUp empties the recent list that
// the entry counts rely on.
class OpenSources : public OpenFixture {
protected:
  void SetUp() override {
    OpenFixture::SetUp();
    // waitForFinished blocks, so the load is over before the clear starts, and the clear before
    // the test body.
    AppPrefs::instance().load().waitForFinished();
    RecentLayersStore::instance().clearFiles().waitForFinished();
  }
  QList<RecentFileEntry> recentFiles() {
    return RecentLayersStore::instance().loadFiles().result();
  }
  // Compares whole normalised roots, so a grant on a parent folder does not count as one for the
  // file.
  static bool hasFileGrant(const QString& path) {
    const QString root = AgentFsConfig::normalizePath(path);
    for (const PathGrant& g : AgentFsConfig::instance().grants()) {
      if (g.root == root) return true;
    }
    return false;
  }
};

TEST_F(OpenSources, OpenFileLoadsEachPickedFileAndGrantsOnlyTheOpenedOnes) {
  const QString good = geojson("roads.geojson");
  // The file exists, so its refusal comes from the extension and not from a missing path.
  const QString bad = dir.write("notes.txt", "x");
  picker.files = {good, bad};
  ASSERT_TRUE(finishes(openDataSetFiles(state())));

  EXPECT_EQ(picker.lastTitle, QString());
  EXPECT_TRUE(picker.lastAllowMultiple);
  ASSERT_EQ(picker.lastFilters.size(), 1);
  EXPECT_EQ(picker.lastFilters[0].extensions, supportedOpenFileExtensions());

  // The refusal of one picked file leaves the layer of the other in place.
  EXPECT_EQ(layerNamesTopFirst(), QStringList{"roads.geojson"});
  EXPECT_EQ(state().errorText(), "不支持的文件类型: .txt");
  EXPECT_TRUE(hasFileGrant(good));
  EXPECT_FALSE(hasFileGrant(bad));
  // The grant covers the file, not its folder.
  EXPECT_FALSE(hasFileGrant(dir.path()));
  // A refused file leaves no recent entry either.
  const QList<RecentFileEntry> recent = recentFiles();
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent[0].path, good);
  EXPECT_EQ(recent[0].name, "roads.geojson");
  EXPECT_EQ(recent[0].kind, RecentLayerKind::vector);
}

TEST_F(OpenSources, EmptyMapCardOpensTheFileDialog) {
  picker.files = {geojson("parcels.geojson")};
  view->canvas()->emptyCard()->openFileButton()->click();
  // Checked straight after the click: the picker is asked within it, while the load itself runs on
  // and has to be polled for.
  EXPECT_EQ(picker.calls, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !state().layers().isEmpty(); }, test::kHangGuardMs));
  EXPECT_EQ(layerNamesTopFirst(), QStringList{"parcels.geojson"});
}

TEST_F(OpenSources, OpenFileWithNothingPickedDoesNothing) {
  // The scripted picker returns an empty list by default, which stands for a cancelled dialog; the
  // future must still finish.
  ASSERT_TRUE(finishes(openDataSetFiles(state())));
  EXPECT_EQ(picker.calls, 1);
  EXPECT_TRUE(state().layers().isEmpty());
  EXPECT_FALSE(state().errorText());
}

TEST_F(OpenSources, GeodatabaseFolderMustEndInGdb) {
  picker.folder = dir.path();
  ASSERT_TRUE(finishes(openGdbFolder(state())));
  // This refusal is a warning toast, unlike the unsupported file type, which sets the error text.
  EXPECT_EQ(state().panels().lastToast, "请选择以 .gdb 结尾的文件夹");
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  EXPECT_TRUE(state().layers().isEmpty());
}

TEST_F(OpenSources, GeodatabaseFolderOpensAndIsGrantedAndRecorded) {
  // The upper-case ending shows that the check for .gdb ignores case.
  const QString gdb = dir.file("Survey.GDB");
  // Called directly because squares() would fail the test on a write error, while a GDAL build
  // that cannot write this format should only skip it.
  const QString error = writeSquares(gdb, "OpenFileGDB", {"parcels"}, 2);
  if (!error.isEmpty())
    GTEST_SKIP() << "GDAL cannot write file geodatabases: " << error.toStdString();
  picker.folder = gdb;
  ASSERT_TRUE(finishes(openGdbFolder(state())));
  EXPECT_EQ(layerNamesTopFirst(), QStringList{"Survey.GDB"});
  EXPECT_TRUE(hasFileGrant(gdb));
  const QList<RecentFileEntry> recent = recentFiles();
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent[0].path, gdb);
  EXPECT_EQ(recent[0].kind, RecentLayerKind::vector);
}

TEST_F(OpenSources, MapServiceOpensExistingPathsOnly) {
  const QString good = geojson("a.geojson");
  EXPECT_FALSE(await(MapAgentService::instance().openFile(dir.file("missing.geojson"))));
  EXPECT_TRUE(state().layers().isEmpty());
  // A stale message is planted so that the next check proves a successful open clears it.
  state().setState([&] { state().setErrorText(QStringLiteral("old")); });
  EXPECT_TRUE(await(MapAgentService::instance().openFile(good)));
  EXPECT_FALSE(state().errorText());
  EXPECT_EQ(layerNamesTopFirst(), QStringList{"a.geojson"});
}

TEST_F(OpenSources, StartupPathsOpenAfterTheFirstFrameSkippingMissingOnes) {
  const QString a = geojson("a.geojson");
  const QString b = geojson("b.geojson");
  // The fixture's view was built without start-up paths, so it is replaced by one that has them.
  view.reset();
  MapViewParams params = bus.params();
  params.initialPaths = {a, dir.file("gone.shp"), b};
  view = std::make_unique<MapView>(params);
  // Construction alone loads nothing; afterFirstFrame starts the loads, which are still running
  // when it returns.
  EXPECT_TRUE(state().layers().isEmpty());
  state().afterFirstFrame();
  EXPECT_TRUE(state().loads().loading());
  ASSERT_TRUE(QTest::qWaitFor([&] { return recentFiles().size() == 2; }, test::kHangGuardMs));
  // Each later file lands on top, so b above a means they opened in the order given, and the
  // missing path between them left no error text.
  EXPECT_EQ(layerNamesTopFirst(), (QStringList{"b.geojson", "a.geojson"}));
  EXPECT_FALSE(state().errorText());
  EXPECT_FALSE(state().loads().loading());
}

TEST_F(OpenSources, EveryOpenFileExtensionFromTheCommandLineOpensOrSaysWhy) {
  // A file of each extension the open-file dialog offers, holding nothing any reader takes
  // (a file geodatabase is a folder, an ESRI grid a file in one), and a real one of a few.
  const QStringList extensions = supportedOpenFileExtensions();
  // Pins the length of the list, so an added or dropped extension fails here before the loop runs.
  ASSERT_EQ(extensions.size(), 37);
  // An option in front of the paths, which collectStartupOpenPaths must drop while keeping the
  // rest in order.
  QStringList arguments{QStringLiteral("--verbose")};
  for (const QString& ext : extensions) {
    QString path = dir.file(QStringLiteral("bad.") + ext);
    if (ext == u"gdb") {
      ASSERT_TRUE(QDir().mkpath(path));
    } else {
      if (ext == u"adf") {
        ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("grid"))));
        path = dir.file(QStringLiteral("grid/hdr.adf"));
      }
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("not a data set\n");
    }
    arguments << path;
  }
  arguments << geojson(QStringLiteral("good.geojson"))
            << squares(QStringLiteral("good.gpkg"), {QStringLiteral("a")})
            << squares(QStringLiteral("good.shp"), {QStringLiteral("good")}, "ESRI Shapefile");
  const QStringList paths = collectStartupOpenPaths(arguments);
  ASSERT_EQ(paths, arguments.mid(1));

  for (const QString& path : paths) {
    SCOPED_TRACE(path.toStdString());
    // Both message places are emptied for each path, or the message for an earlier file would pass
    // for this one.
    state().setState([&] { state().setErrorText(std::nullopt); });
    state().panels().lastToast.clear();
    // Layers pile up from one path to the next, so success is growth over this count rather than a
    // fixed size.
    const qsizetype before = state().layers().size();
    const bool opened = await(MapAgentService::instance().openFile(path));
    const bool said = (state().errorText() && !state().errorText()->isEmpty()) ||
                      !state().panels().lastToast.isEmpty();
    EXPECT_TRUE(opened || said) << "neither opened nor a message";
    // The result must agree with the layer list in both directions: true with a new layer, false
    // without one.
    EXPECT_EQ(opened, state().layers().size() > before);
    if (path.contains(u"good.")) {
      EXPECT_TRUE(opened);
    }
  }
}

TEST_F(OpenSources, RecordingAFileAgainKeepsOneEntryNewestFirst) {
  const QString a = geojson("a.geojson");
  const QString b = geojson("b.geojson");
  ASSERT_TRUE(await(loadPath(state(), a)));
  // The steps give the opens distinct times: a at T, b at T + 1000, a again at T + 2000. The
  // second open of a moves its entry ahead of b instead of adding a third.
  clock.advance(1000);
  ASSERT_TRUE(await(loadPath(state(), b)));
  clock.advance(1000);
  ASSERT_TRUE(await(loadPath(state(), a)));
  const QList<RecentFileEntry> recent = recentFiles();
  ASSERT_EQ(recent.size(), 2);
  EXPECT_EQ(recent[0].path, a);
  EXPECT_EQ(recent[1].path, b);
  EXPECT_EQ(recent[0].lastOpenedAt.toMSecsSinceEpoch(), clock.nowMs());
}

}  // namespace
}  // namespace terrakit::test
