#include "core/agent/agent_fs_config.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace terrakit;

namespace {

struct FsFixture : ::testing::Test {
  test::TempDir data;
  test::TempDir prefsDir;
  ManualClock clock;
  AppPrefs prefs{&clock, prefsDir.path()};
  AgentFsConfig config{prefs};
  void SetUp() override { prefs.load().waitForFinished(); }
};

}  // namespace

TEST_F(FsFixture, OpenedFileGrantsItselfAndSameStemSidecarsOnly) {
  const QString shp = data.write("parcels.shp", "x");
  for (const char* f : {"parcels.dbf", "parcels.prj", "parcels.shp.xml", "other.shp", "secret.txt"})
    data.write(f, "x");
  QDir(data.path()).mkpath("sub");
  config.grantOpenedPath(shp, PathGrantSource::userPicker);
  EXPECT_TRUE(config.allows(shp, PathPermission::readFile));
  EXPECT_TRUE(config.allows(data.file("parcels.dbf"), PathPermission::readFile));
  EXPECT_TRUE(config.allows(data.file("parcels.shp.xml"), PathPermission::readFile));
  EXPECT_FALSE(config.allows(data.file("other.shp"), PathPermission::readFile));
  EXPECT_FALSE(config.allows(data.file("secret.txt"), PathPermission::readFile));
  EXPECT_FALSE(config.allows(data.path(), PathPermission::listDirectory));
  EXPECT_FALSE(config.allows(shp, PathPermission::overwriteFile));
  EXPECT_FALSE(config.allows(data.file("sub/parcels.dbf"), PathPermission::readFile));
}

TEST_F(FsFixture, OpenedFolderGrantsReadAndListInsideIt) {
  QDir(data.path()).mkpath("db.gdb");
  const QString gdb = data.file("db.gdb");
  config.grantOpenedPath(gdb, PathGrantSource::userPicker);
  EXPECT_TRUE(config.allows(gdb, PathPermission::listDirectory));
  EXPECT_TRUE(config.allows(gdb + "/a0000001.gdbtable", PathPermission::readFile));
  EXPECT_FALSE(config.allows(data.file("db.gdbx"), PathPermission::readFile));
  EXPECT_FALSE(config.allows(gdb + "/x", PathPermission::createFile));
}

TEST_F(FsFixture, GrantsPersistAndReloadSkippingSessionAndTempEntries) {
  const QString shp = data.write("a.shp", "x");
  config.grantOpenedPath(shp, PathGrantSource::dragDrop);
  config.authorizeDir(data.path());
  config.setMaxScanEntries(0);
  EXPECT_EQ(config.maxScanEntries(), 1);
  Json grants = prefs.get(PrefKeys::agentFsGrants);
  grants.push_back(
      R"({"root":"/x","permissions":["readFile"],"source":"userPicker","session_id":"c1"})");
  grants.push_back(R"({"root":"/tmp","permissions":["readFile"],"source":"applicationTemp"})");
  grants.push_back(R"({"root":"/y","permissions":["readFile"],"source":"bogus"})");
  grants.push_back("not json");
  prefs.set(PrefKeys::agentFsGrants, grants);

  AgentFsConfig again(prefs);
  again.initFromPrefs();
  EXPECT_TRUE(again.allows(data.file("a.dbf"), PathPermission::readFile));
  EXPECT_TRUE(again.allows(data.file("new.txt"), PathPermission::createFile));
  EXPECT_FALSE(again.allows("/x/f", PathPermission::readFile));
  EXPECT_FALSE(again.allows("/y/f", PathPermission::readFile));
  EXPECT_EQ(again.maxScanEntries(), 1);
  // The run's private temporary folder is always granted.
  EXPECT_TRUE(
      again.allows(test::fakePathProvider().tempDir + "/out.geojson", PathPermission::createFile));
}

TEST_F(FsFixture, LegacyRootsBecomeFullGrantsWhenNoGrantListIsStored) {
  prefs.set(PrefKeys::agentFsRoots, Json::array({data.path().toStdString()}));
  prefs.set(PrefKeys::agentFsSandbox, false);
  config.initFromPrefs();
  EXPECT_TRUE(config.allows(data.file("x"), PathPermission::overwriteFile));
  EXPECT_FALSE(config.sandboxEnabled());
}
