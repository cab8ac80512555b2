/*
 * Tests which paths an agent may touch, from the grant to the opening of the file. Tests lay out
 * real files and links in a temporary folder, add grants, then ask whether a path is allowed or
 * what checked path comes out; openCheckedFile then takes that path. Lasting grants are also
 * written to the preferences, from which another config object can load them as a new start would.
 * Real links matter because the decisions depend on where a path leads on disk, not on its text.
 */
#include "core/agent/agent_fs_config.h"
#include "core/agent/agent_tool.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <unistd.h>

using namespace terrakit;

namespace {

using P = PathPermission;

// Each test gets its own folders and preferences, so it starts without grants. The member order
// matters: prefs uses the clock and its folder, and config keeps working on prefs, so each must be
// built before and destroyed after the one that needs it.
struct FsFixture : ::testing::Test {
  test::TempDir data;
  test::TempDir prefsDir;
  ManualClock clock;
  AppPrefs prefs{&clock, prefsDir.path()};
  AgentFsConfig config{prefs};
  void SetUp() override { prefs.load().waitForFinished(); }

  // Canonical form of a folder of the fixture (the temp root may itself be reached by a link).
  QString real(const QString& name) const { return QFileInfo(data.file(name)).canonicalFilePath(); }
  QString mkdir(const QString& name) const {
    // Creates missing parents as well. The returned path is not canonical, unlike that of real().
    QDir(data.path()).mkpath(name);
    return data.file(name);
  }
  // The target need not exist, which is how the dangling links are made. The link's name comes
  // first here, the reverse of QFile::link.
  QString link(const QString& name, const QString& target) const {
    QFile::link(target, data.file(name));
    return data.file(name);
  }
  // Shows each grant as root:source:permissions in stored order, with the root relative to the
  // data folder, for example "a:userPicker:readFile".
  QStringList grantSummary() const {
    QStringList out;
    for (const PathGrant& g : config.grants()) {
      QStringList perms;
      for (P p : g.permissions) perms << pathPermissionName(p);
      out << QDir(data.path()).relativeFilePath(g.root) + ":" + pathGrantSourceName(g.source) +
                 ":" + perms.join(',');
    }
    return out;
  }
};

}  // namespace

TEST(AgentFsPaths, NormalizeInBothStyles) {
  // A drive letter or a leading double backslash selects the Windows form, lower-cased and with
  // backslashes, whatever system the test runs on. Other paths keep their case and become absolute
  // from the current folder. A ".." at the root stays at the root, and blank text stays empty.
  const struct {
    QString in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"/x/./y//z/", "/x/y/z"},
      {"/..", "/"},
      {"rel/a", QDir::currentPath() + "/rel/a"},
      {"C:/Data/x.shp", "c:\\data\\x.shp"},
      {"c:\\data\\X.SHP", "c:\\data\\x.shp"},
      {"D:\\a\\.\\b\\..\\c\\", "d:\\a\\c"},
      {"c:/..", "c:\\"},
      {"\\\\Server\\Share\\A\\..\\b", "\\\\server\\share\\b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AgentFsConfig::normalizePath(c.in), c.out) << c.in.toStdString();
}

TEST_F(FsFixture, DotDotFollowsTheLinksBeforeIt) {
  mkdir("a/sub/deep");
  // The link leads two levels down, so removing "l/.." as text and following the link give
  // different folders.
  link("a/l", data.file("a/sub/deep"));
  // As the system opens it: a/l/.. is a/sub, not a.
  EXPECT_EQ(AgentFsConfig::normalizePath(data.file("a/l/../x")), real("a/sub") + "/x");
  // Nothing to walk back from: the system could not open it either.
  EXPECT_EQ(AgentFsConfig::normalizePath(data.file("a/missing/../x")), QString());
}

TEST_F(FsFixture, ContainmentIsJudgedOnThePathTheSystemWouldOpen) {
  const QString a = mkdir("a");
  mkdir("a/b");
  // Shares its first letter with the granted folder "a"; a plain text-prefix comparison would let
  // it through.
  mkdir("ab");
  mkdir("outside/sub");
  data.write("outside/x", "secret");
  data.write("a/file.txt", "x");
  mkdir("real");
  link("a/l", data.file("outside/sub"));
  link("a/dangling", data.file("outside/nothing"));
  link("a/toFile", data.file("outside/x"));
  link("a/inner", data.file("a/b"));
  const QString linkedRoot = link("linkedRoot", data.file("real"));
  config.authorizeDir(a);
  // Authorizing a link grants the folder it leads to, which is why both linkedRoot/x.shp and
  // real/x.shp pass below.
  config.authorizeDir(linkedRoot);

  // Links that leave the folder are refused even though their text lies inside it, and links that
  // stay inside pass. Missing folders may be named for creation, as in a/n1/n2/n3, but a file used
  // as a folder is refused. Relative and blank paths are refused outright.
  const struct {
    QString path;
    P permission;
    bool allowed;
  } cases[] = {
      {a, P::readFile, true},
      {data.file("a/b"), P::listDirectory, true},
      {data.file("ab"), P::readFile, false},
      {data.file("ab/x"), P::createFile, false},
      {data.file("a/l/x"), P::readFile, false},
      {data.file("a/l/../x"), P::readFile, false},  // outside/x, not a/x
      {data.file("a/toFile"), P::readFile, false},
      {data.file("a/inner/../file.txt"), P::readFile, true},
      {data.file("a/./b/../b"), P::readFile, true},
      {data.file("linkedRoot/x.shp"), P::createFile, true},
      {data.file("real/x.shp"), P::createFile, true},
      {data.file("a/n1/n2/n3/new.shp"), P::createFile, true},
      {data.file("a/n1/../x"), P::createFile, false},   // ".." below a missing folder
      {data.file("a/dangling"), P::createFile, false},  // would create outside/nothing
      {data.file("a/dangling/x"), P::createFile, false},
      {data.file("a/file.txt/x"), P::createFile, false},
      {"relative/x", P::readFile, false},
      {"", P::readFile, false},
      {"  ", P::readFile, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(config.allows(c.path, c.permission), c.allowed) << c.path.toStdString();

  // The tools get the checked canonical path, never the one they were given.
  EXPECT_EQ(config.checkedPath(data.file("linkedRoot/x.shp"), P::createFile),
            real("real") + "/x.shp");
  EXPECT_EQ(config.checkedPath(data.file("a/inner/../file.txt"), P::readFile),
            real("a") + "/file.txt");
  EXPECT_EQ(config.checkedPath(data.file("a/l/x"), P::readFile), std::nullopt);
  // The approval card names the same path; one it cannot resolve keeps its normalised text.
  EXPECT_EQ(RequiredPathGrant::of(data.file("linkedRoot/x.shp"), P::createFile).path,
            real("real") + "/x.shp");
  EXPECT_EQ(RequiredPathGrant::of(data.file("a/dangling/./x"), P::createFile).path,
            data.file("a/dangling/x"));

  // With the sandbox off no path is judged, so even the relative and blank ones pass, and
  // createFile passes for a file that exists.
  config.setSandboxEnabled(false);
  for (const auto& c : cases)
    EXPECT_TRUE(config.allows(c.path, c.permission)) << c.path.toStdString();
  EXPECT_TRUE(config.allows(data.file("a/file.txt"), P::createFile));
  EXPECT_FALSE(config.hasNoAuthorizedRoots());
}

TEST_F(FsFixture, CreatingNeverReplacesAndWindowsPathsStayApart) {
  const QString a = mkdir("a");
  const QString file = data.write("a/x.shp", "x");
  const QString folder = mkdir("a/f");
  config.authorizeDir(a);
  // createFile covers new names only. An existing file or folder needs overwriteFile, although the
  // folder grant includes both.
  EXPECT_FALSE(config.allows(file, P::createFile));
  EXPECT_FALSE(config.allows(folder, P::createFile));
  EXPECT_TRUE(config.allows(file, P::overwriteFile));
  EXPECT_TRUE(config.allows(folder, P::overwriteFile));
  // Picks the permission to ask for by whether something is at the path now, so the answer can
  // change once the file has been written.
  EXPECT_EQ(AgentFsConfig::permissionForWrite(file), P::overwriteFile);
  EXPECT_EQ(AgentFsConfig::permissionForWrite(folder), P::overwriteFile);
  EXPECT_EQ(AgentFsConfig::permissionForWrite(data.file("a/new.shp")), P::createFile);

  // Granting the whole POSIX root must not open drive paths; those need a Windows root of their
  // own.
  config.authorizeDir("/");
  config.authorizeDir("C:/Data");
  EXPECT_TRUE(config.allows("c:\\data\\X.SHP", P::readFile));
  EXPECT_TRUE(config.allows("C:/Data", P::listDirectory));
  // "c:\database" begins with the text "c:\data" but is another folder. The next path climbs out
  // through ".." to "c:\x.shp".
  EXPECT_FALSE(config.allows("C:/Database/x.shp", P::readFile));
  EXPECT_FALSE(config.allows("C:/Data/../x.shp", P::readFile));
  EXPECT_FALSE(config.allows("D:/Data/x.shp", P::readFile));  // "/" holds no Windows path
  EXPECT_EQ(config.allowedRoots().last(), "c:\\data");
}

TEST_F(FsFixture, SessionGrantsServeTheirSessionOnly) {
  const QString a = mkdir("a");
  // The fourth value ties the grant to conversation s1.
  config.addGrant({a, {P::readFile}, PathGrantSource::explicitApproval, QString("s1"), {}});
  const QString f = data.file("a/x.txt");
  EXPECT_TRUE(config.allows(f, P::readFile, QString("s1")));
  EXPECT_FALSE(config.allows(f, P::readFile, QString("s2")));
  // A question asked without a session does not see session grants, and neither does the plain
  // isAllowed().
  EXPECT_FALSE(config.allows(f, P::readFile));
  EXPECT_FALSE(config.isAllowed(f));
  // The root is still listed among the allowed roots, but nothing about it reaches the
  // preferences.
  EXPECT_EQ(config.allowedRoots(), QStringList{AgentFsConfig::normalizePath(a)});
  EXPECT_EQ(prefs.get(PrefKeys::agentFsGrants), Json::array());
}

TEST_F(FsFixture, OpenedFilesGrantThemselvesAndSameStemSidecarsOnly) {
  const QString shp = data.write("g/parcels.shp", "x");
  for (const char* f : {"g/parcels.dbf", "g/parcels.shp.xml", "g/other.shp", "g/parcels2.dbf"})
    data.write(f, "x");
  // The stem runs to the last dot: "my.zones", not "my". So my.zones.dbf belongs to this data set
  // and my.roads.shp does not.
  const QString dotted = data.write("g/my.zones.shp", "x");
  data.write("g/my.roads.shp", "x");
  config.grantOpenedPath(shp, PathGrantSource::userPicker);
  config.grantOpenedPath(dotted, PathGrantSource::userPicker);
  // parcels.prj and my.zones.dbf do not exist. The grant goes by name, so a sidecar that appears
  // later is already covered.
  for (const char* f :
       {"g/parcels.shp", "g/parcels.dbf", "g/parcels.shp.xml", "g/parcels.prj", "g/my.zones.dbf"})
    EXPECT_TRUE(config.isAllowed(data.file(f))) << f;
  for (const char* f : {"g/other.shp", "g/parcels2.dbf", "g/my.roads.shp", "g/sub/parcels.dbf"})
    EXPECT_FALSE(config.isAllowed(data.file(f))) << f;
  // Opening a file gives no view of its folder, and the grant is for reading: overwriting the
  // opened file itself is refused.
  EXPECT_FALSE(config.allows(data.file("g"), P::listDirectory));
  EXPECT_FALSE(config.isAllowed(data.file("g")));
  EXPECT_FALSE(config.allows(shp, P::overwriteFile));

  // A sidecar replaced by a link that leads elsewhere is read where it leads: refused.
  data.write("secret.txt", "x");
  link("g/parcels.cpg", data.file("secret.txt"));
  EXPECT_FALSE(config.isAllowed(data.file("g/parcels.cpg")));

  const QString folder = mkdir("db.gdb");
  // An opened folder is granted with its contents for reading and listing, but not for creating
  // files in it.
  config.grantOpenedPath(folder, PathGrantSource::dragDrop);
  EXPECT_TRUE(config.allows(folder, P::listDirectory));
  EXPECT_TRUE(config.isAllowed(folder + "/a00001.gdbtable"));
  EXPECT_FALSE(config.allows(folder + "/x", P::createFile));
}

TEST_F(FsFixture, AConversationsOpenedDataSetIsItsOwnAndNeverStored) {
  const QString shp = data.write("g/parcels.shp", "x");
  data.write("g/parcels.dbf", "x");
  const QString folder = mkdir("db.gdb");
  // The same data-set grant, sidecars included, but bound to conversation s1.
  config.grantOpenedPath(shp, PathGrantSource::explicitApproval, QString("s1"));
  config.grantOpenedPath(folder, PathGrantSource::explicitApproval, QString("s1"));
  EXPECT_TRUE(config.allows(data.file("g/parcels.dbf"), P::readFile, QString("s1")));
  EXPECT_TRUE(config.allows(folder, P::listDirectory, QString("s1")));
  EXPECT_FALSE(config.allows(shp, P::readFile, QString("s2")));
  EXPECT_FALSE(config.isAllowed(shp));
  // Searches the stored text for the names, so a leak in whatever form would be found.
  const std::string stored = prefs.get(PrefKeys::agentFsGrants).dump();
  EXPECT_EQ(stored.find("parcels"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("db.gdb"), std::string::npos) << stored;

  // A later start knows none of it.
  AgentFsConfig restarted(prefs);
  restarted.initFromPrefs();
  EXPECT_FALSE(restarted.allows(shp, P::readFile, QString("s1")));
}

// A data-set grant holds the path as it was granted: a data set replaced by a link later grants
// nothing where the link leads; one opened through a link is read where the link led when the
// user opened it, and nowhere it is pointed later.
TEST_F(FsFixture, DataSetGrantsMatchThePathAsGranted) {
  const QString shp = data.write("g/parcels.shp", "x");
  data.write("g/parcels.dbf", "x");
  const QString secret = data.write("elsewhere/secret.shp", "s");
  const QString secretDbf = data.write("elsewhere/secret.dbf", "s");
  config.grantOpenedPath(shp, PathGrantSource::userPicker);
  ASSERT_TRUE(config.isAllowed(shp));
  // The file the user opened is removed and a link to another data set takes its place under the
  // same name.
  ASSERT_TRUE(QFile::remove(shp));
  link("g/parcels.shp", secret);
  EXPECT_FALSE(config.isAllowed(shp));
  EXPECT_FALSE(config.isAllowed(secret));
  EXPECT_FALSE(config.isAllowed(secretDbf));
  // The sidecar was not replaced, so its own path still matches the grant.
  EXPECT_TRUE(config.isAllowed(data.file("g/parcels.dbf")));

  const QString zones = data.write("real/zones.shp", "z");
  data.write("real/zones.dbf", "z");
  mkdir("links");
  const QString viaLink = link("links/zones.shp", zones);
  // The grant is bound to real/zones.shp, where the link leads at this moment; that is why
  // zones.dbf beside the real file is readable.
  config.grantOpenedPath(viaLink, PathGrantSource::dragDrop);
  EXPECT_TRUE(config.isAllowed(viaLink));
  EXPECT_TRUE(config.isAllowed(data.file("real/zones.dbf")));
  ASSERT_TRUE(QFile::remove(viaLink));
  // Turning the link elsewhere changes what it names but not the grant: the old target stays
  // readable and the new one is refused.
  link("links/zones.shp", secret);
  EXPECT_FALSE(config.isAllowed(viaLink));
  EXPECT_FALSE(config.isAllowed(secretDbf));
  EXPECT_TRUE(config.isAllowed(data.file("real/zones.dbf")));
}

TEST_F(FsFixture, AuthorizedFilesCoverThatFileAlone) {
  const QString pdf = data.file("h/r.pdf");
  mkdir("h");
  data.write("h/x.txt", "x");
  // The file does not exist yet, as with a save location just chosen; the grant must allow
  // creating it now and overwriting it later.
  config.authorizeFile(pdf);
  EXPECT_TRUE(config.allows(pdf, P::createFile));
  EXPECT_FALSE(config.isAllowed(data.file("h/x.txt")));
  EXPECT_FALSE(config.allows(data.file("h/r.pdf.bak"), P::createFile));
  // Neither a longer name nor the same stem with another suffix counts; sidecars do not come with
  // a file authorized this way.
  EXPECT_FALSE(config.allows(data.file("h/r.txt"), P::createFile));
  EXPECT_FALSE(config.allows(data.file("h"), P::listDirectory));
  data.write("h/r.pdf", "pdf");
  EXPECT_TRUE(config.allows(pdf, P::overwriteFile));
  EXPECT_TRUE(config.isAllowed(pdf));
  EXPECT_FALSE(config.allows(pdf, P::listDirectory));

  // A link put in the file's place later does not carry the grant to where it leads.
  data.write("elsewhere.txt", "x");
  // The path is the same as before, but it now leads to elsewhere.txt, so overwriting is refused.
  QFile::remove(pdf);
  link("h/r.pdf", data.file("elsewhere.txt"));
  EXPECT_FALSE(config.allows(pdf, P::overwriteFile));
}

TEST_F(FsFixture, GrantsOnOneRootMergeBySourceAndRemoveDirDropsThem) {
  const QString a = mkdir("a"), b = mkdir("b");
  config.addGrant({a, {P::readFile}, PathGrantSource::userPicker, {}, {}});
  config.addGrant({b, {P::readFile}, PathGrantSource::userPicker, {}, {}});
  // Written differently but naming the same root, and with the same source, so it merges into the
  // first grant. The merged grant moves to the end, behind b, and the new permission follows the
  // one already held: readFile,listDirectory.
  config.addGrant(
      {a + "/./", {P::listDirectory, P::readFile}, PathGrantSource::userPicker, {}, {}});
  EXPECT_EQ(grantSummary(),
            (QStringList{"b:userPicker:readFile", "a:userPicker:readFile,listDirectory"}));
  // Another source on the same root stays a separate grant.
  config.addGrant({a, {P::createFile}, PathGrantSource::explicitApproval, {}, {}});
  config.addGrant({a, {}, PathGrantSource::explicitApproval, {}, {}});  // nothing to grant
  // A blank root grants nothing and is dropped, like the empty permission list above.
  config.addGrant({"  ", {P::readFile}, PathGrantSource::explicitApproval, {}, {}});
  EXPECT_EQ(grantSummary(),
            (QStringList{"b:userPicker:readFile", "a:userPicker:readFile,listDirectory",
                         "a:explicitApproval:createFile"}));
  // Folder a has two grants but is listed once.
  EXPECT_EQ(config.allowedRoots(),
            (QStringList{AgentFsConfig::normalizePath(b), AgentFsConfig::normalizePath(a)}));

  EXPECT_EQ(prefs.get(PrefKeys::agentFsGrants).size(), 3u);
  // No grant has this root, so nothing changes. The next call drops both grants on a, whatever
  // their source; its trailing slash makes no difference.
  config.removeDir(data.file("c"));
  config.removeDir(a + "/");
  EXPECT_EQ(grantSummary(), QStringList{"b:userPicker:readFile"});
  EXPECT_EQ(prefs.get(PrefKeys::agentFsGrants).size(), 1u);
  config.removeDir(b);
  EXPECT_TRUE(config.hasNoAuthorizedRoots());
}

TEST_F(FsFixture, PersistedFormReloadsSkippingWhatCannotServe) {
  const QString a = mkdir("a");
  const QString shp = data.write("a/p.shp", "x");
  config.grantOpenedPath(shp, PathGrantSource::dragDrop);
  config.authorizeDir(a);
  const QString root = AgentFsConfig::normalizePath(a);
  const Json texts = prefs.get(PrefKeys::agentFsGrants);
  ASSERT_EQ(texts.size(), 2u);
  // Each array element is a string that itself holds JSON, with keys and permissions in a fixed
  // order; code that reads the preference has to parse twice.
  EXPECT_EQ(texts[1].get<std::string>(),
            "{\"root\":\"" + root.toStdString() +
                "\",\"permissions\":[\"readFile\",\"listDirectory\",\"createFile\","
                "\"overwriteFile\"],\"source\":\"explicitApproval\"}");
  // The plain list of roots is stored alongside the grants.
  EXPECT_EQ(prefs.get(PrefKeys::agentFsRoots),
            Json::array({AgentFsConfig::normalizePath(shp).toStdString(), root.toStdString()}));
  EXPECT_EQ(prefs.get(PrefKeys::agentFsSandbox), true);
  EXPECT_EQ(prefs.get(PrefKeys::agentFsScanMax), 300);

  Json stored = texts;
  // Each entry has one defect: a session id, the run's temporary source, an unknown or missing
  // source, permissions that are no list or name nothing known, an unknown scope, no root, an
  // array instead of an object, or text that is not JSON. Loading must skip it and go on with the
  // rest.
  for (const char* bad :
       {R"({"root":"/x","permissions":["readFile"],"source":"userPicker","session_id":"c1"})",
        R"({"root":"/t","permissions":["readFile"],"source":"applicationTemp"})",
        R"({"root":"/y","permissions":["readFile"],"source":"bogus"})",
        R"({"root":"/z","permissions":["readFile"]})",
        R"({"root":"/w","permissions":"readFile","source":"userPicker"})",
        R"({"root":"/v","permissions":["fly"],"source":"userPicker"})",
        R"({"root":"/u","permissions":["readFile"],"source":"userPicker","scope":"tree+"})",
        R"({"permissions":["readFile"],"source":"userPicker"})", R"([1,2])", "not json"})
    stored.push_back(bad);
  stored.push_back(42);
  // This one is kept: a null session id counts as none, and just the unusable 7 is dropped from
  // its permissions.
  stored.push_back(R"({"root":"/s","permissions":["readFile",7,"listDirectory"],)"
                   R"("source":"userPicker","session_id":null})");
  prefs.set(PrefKeys::agentFsGrants, stored);
  // Once grants are stored, the plain root list is not read, so "/legacy" does not appear below.
  prefs.set(PrefKeys::agentFsRoots, Json::array({"/legacy"}));

  AgentFsConfig again(prefs);
  again.initFromPrefs();
  QStringList roots = again.allowedRoots();
  roots.removeLast();  // the run's temporary folder
  EXPECT_EQ(roots, (QStringList{AgentFsConfig::normalizePath(shp), root, "/s"}));
  EXPECT_EQ(again.grants()[2].permissions, (QList<P>{P::readFile, P::listDirectory}));
  EXPECT_TRUE(again.isAllowed(data.file("a/p.dbf")));
  EXPECT_TRUE(again.allows(data.file("a/new.txt"), P::createFile));
  EXPECT_FALSE(again.isAllowed("/x/f"));
}

TEST_F(FsFixture, PreferenceValuesOfTheWrongTypeKeepTheirDefaults) {
  prefs.set(PrefKeys::agentFsScanMax, 500000);
  config.initFromPrefs();
  // Loading takes a stored positive number as it is; the setter is what limits to the range 1 to
  // 100000, and it stores the limited value.
  EXPECT_EQ(config.maxScanEntries(), 500000);
  config.setMaxScanEntries(500000);
  EXPECT_EQ(config.maxScanEntries(), 100000);
  EXPECT_EQ(prefs.get(PrefKeys::agentFsScanMax), 100000);
  config.setMaxScanEntries(0);
  EXPECT_EQ(config.maxScanEntries(), 1);

  const QString a = mkdir("a"), b = mkdir("b");
  AgentFsConfig legacy(prefs);
  // Without a stored grant list the plain root list is used instead. Each root then becomes an
  // explicit approval with all four permissions.
  prefs.set(PrefKeys::agentFsGrants, Json());
  prefs.set(PrefKeys::agentFsRoots, Json::array({a.toStdString(), b.toStdString()}));
  // Text where a boolean or number belongs is ignored: the sandbox stays on and the scan limit
  // stays 300.
  prefs.set(PrefKeys::agentFsSandbox, "off");
  prefs.set(PrefKeys::agentFsScanMax, "many");
  legacy.initFromPrefs();
  EXPECT_TRUE(legacy.sandboxEnabled());
  EXPECT_EQ(legacy.maxScanEntries(), 300);
  // At least two, because the run's temporary folder may add a grant of its own after them.
  ASSERT_GE(legacy.grants().size(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(legacy.grants()[i].root, AgentFsConfig::normalizePath(i == 0 ? a : b));
    EXPECT_EQ(legacy.grants()[i].source, PathGrantSource::explicitApproval);
    EXPECT_EQ(legacy.grants()[i].permissions.size(), 4);
  }
  EXPECT_TRUE(legacy.allows(data.file("b/x"), P::overwriteFile));

  // A real boolean is accepted, while a negative scan limit falls back to 300 like one of the
  // wrong type.
  prefs.set(PrefKeys::agentFsSandbox, false);
  prefs.set(PrefKeys::agentFsScanMax, -5);
  legacy.initFromPrefs();
  EXPECT_FALSE(legacy.sandboxEnabled());
  EXPECT_FALSE(legacy.hasNoAuthorizedRoots());
  EXPECT_EQ(legacy.maxScanEntries(), 300);
}

TEST_F(FsFixture, OnlyAPrivateRunFolderIsGrantedAtStart) {
  test::ScopedPlatformServices registry;
  test::FakePathProvider paths;
  PlatformServices::instance().registerPathProvider(&paths);
  const QString shared = mkdir("shared");
  const QString own = mkdir("own");
  // Others may write here, so it must not be granted; the folder below is open to its owner alone.
  QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther | QFileDevice::WriteOther);
  QFile::setPermissions(own,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString ownLink = link("ownLink", own);

  // A link is refused even though it leads to the private folder, and so is an empty path from the
  // provider.
  QStringList refused{shared, ownLink, QString()};
  // The system's shared temporary root, where it is one (a run's TMPDIR may be private).
  if (QFileInfo(QStringLiteral("/tmp")).permission(QFileDevice::WriteOther))
    refused.append(QStringLiteral("/tmp"));
  for (const QString& tmp : refused) {
    paths.tempDir = tmp;
    config.initFromPrefs();
    EXPECT_TRUE(config.grants().isEmpty()) << tmp.toStdString();
  }
  paths.tempDir = own;
  // The same config is loaded again, so the one grant expected below also shows that the refused
  // folders left nothing behind.
  config.initFromPrefs();
  ASSERT_EQ(config.grants().size(), 1);
  EXPECT_EQ(config.grants()[0].source, PathGrantSource::applicationTemp);
  EXPECT_TRUE(config.allows(own + "/out.geojson", P::createFile));
  EXPECT_FALSE(config.isAllowed(shared + "/x"));

  // Removing it holds until the next start, which grants it afresh.
  config.removeDir(own);
  EXPECT_FALSE(config.allows(own + "/out.geojson", P::createFile));
  config.initFromPrefs();
  EXPECT_TRUE(config.allows(own + "/out.geojson", P::createFile));
}

// A file grant reaches only the sidecars its format reads, not every file of its stem.
TEST_F(FsFixture, AFileGrantExtendsToItsFormatsSidecarsOnly) {
  // The opened file's suffix decides which companions count. A companion's suffix may differ in
  // case (parcels.DBF), but its stem may not (Parcels.dbf). Some names replace the suffix
  // (dem.tfw) and others extend the full name (dem.tif.ovr, a.gpkg-wal). A format without
  // companions, or a name without a suffix, grants the file alone.
  const struct {
    const char* opened;
    std::vector<const char*> granted;
    std::vector<const char*> refused;
  } cases[] = {
      {"parcels.shp",
       {"parcels.shx", "parcels.dbf", "parcels.DBF", "parcels.prj", "parcels.cpg", "parcels.qix",
        "parcels.shp.xml"},
       {"parcels.txt", "parcels.exe", "parcels.png", "parcels.gpkg", "parcels.shp.bak",
        "parcels.sh", "Parcels.dbf", "parcels.dbf.xml"}},
      {"a.gpkg", {"a.gpkg-wal", "a.gpkg-shm", "a.gpkg-journal"}, {"a.gpkg.bak", "a.wal", "a.db"}},
      {"dem.tif",
       {"dem.tfw", "dem.tif.aux.xml", "dem.tif.ovr", "dem.tif.msk", "dem.aux", "dem.prj"},
       {"dem.dbf", "dem.txt", "dem.tif.bak"}},
      {"roads.geojson", {}, {"roads.prj", "roads.txt", "roads.json"}},
      {"zones.tab", {"zones.dat", "zones.id", "zones.map", "zones.ind"}, {"zones.shp"}},
      {"notes", {}, {"notes.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    test::TempDir folder;
    const QString opened = folder.write(c.opened, "x");
    for (const char* f : c.granted) folder.write(f, "x");
    // The refused files exist too, so a refusal is due to the name and not to a missing file.
    for (const char* f : c.refused) folder.write(f, "x");
    // A new config starts empty: grants saved by earlier rounds in the shared preferences are not
    // read without initFromPrefs().
    AgentFsConfig fs{prefs};
    fs.grantOpenedPath(opened, PathGrantSource::userPicker);
    EXPECT_TRUE(fs.isAllowed(opened));
    for (const char* f : c.granted) EXPECT_TRUE(fs.isAllowed(folder.file(f))) << f;
    for (const char* f : c.refused) EXPECT_FALSE(fs.isAllowed(folder.file(f))) << f;
  }
}

// The check resolves the path; the open walks it again one folder at a time without following a
// link, so a granted folder swapped for a link between the two leads nowhere.
TEST_F(FsFixture, AFolderSwappedForALinkAfterTheCheckIsNotFollowed) {
  data.write("g/f.txt", "granted");
  data.write("outside/f.txt", "secret");
  config.addGrant(
      {data.file("g"), {P::readFile, P::createFile}, PathGrantSource::explicitApproval, {}, {}});
  // Both paths are approved while "g" is still a real folder, one for reading and one for
  // creating; the swap comes after.
  const auto checked = config.checkedPath(data.file("g/f.txt"), P::readFile);
  const auto fresh = config.checkedPath(data.file("g/new.txt"), P::createFile);
  ASSERT_TRUE(checked && fresh);
  QFile before;
  ASSERT_TRUE(openCheckedFile(before, *checked, QIODevice::ReadOnly));
  EXPECT_EQ(before.readAll(), "granted");

  ASSERT_TRUE(QDir(data.path()).rename("g", "g-old"));
  // From here the approved text leads into "outside", which also has an f.txt. A plain open would
  // return "secret".
  ASSERT_TRUE(QFile::link(real("outside"), data.file("g")));
  QFile after;
  EXPECT_FALSE(openCheckedFile(after, *checked, QIODevice::ReadOnly));
  EXPECT_FALSE(after.isOpen());
  QFile created;
  EXPECT_FALSE(openCheckedFile(created, *fresh, QIODevice::WriteOnly, true));
  // The refusal must come before the file is made, or an empty one would be left in the other
  // folder.
  EXPECT_FALSE(QFileInfo::exists(data.file("outside/new.txt")));

  // Put back, the same checked path opens again; a path with ".." in it is not walked.
  ASSERT_TRUE(QFile::remove(data.file("g")));
  ASSERT_TRUE(QDir(data.path()).rename("g-old", "g"));
  QFile again;
  ASSERT_TRUE(openCheckedFile(again, *checked, QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), "granted");
  QFile dotted;
  // This names the same granted file that just opened; it is refused for the ".." alone, so
  // callers must pass the path from checkedPath().
  EXPECT_FALSE(openCheckedFile(dotted, real("outside") + "/../g/f.txt", QIODevice::ReadOnly));
}

TEST_F(FsFixture, CheckedFilesOpenWithoutFollowingALastLink) {
  const QString file = data.write("f.txt", "abc");
  const QString linked = link("l.txt", file);
  QFile in;
  ASSERT_TRUE(openCheckedFile(in, file, QIODevice::ReadOnly));
  EXPECT_EQ(in.readAll(), "abc");
  QFile viaLink;
  // The file behind the link opens directly, but not through a link as the last part of the path.
  EXPECT_FALSE(openCheckedFile(viaLink, linked, QIODevice::ReadOnly));
  EXPECT_FALSE(viaLink.isOpen());
  QFile replace;
  // The last argument demands a new file: f.txt exists, so the open fails, while new.txt below
  // succeeds.
  EXPECT_FALSE(openCheckedFile(replace, file, QIODevice::WriteOnly, true));
  QFile fresh;
  ASSERT_TRUE(openCheckedFile(fresh, data.file("new.txt"), QIODevice::WriteOnly, true));
  fresh.write("n");
  fresh.close();
  QFile dir;
  // A folder is not opened as a file, even for reading.
  EXPECT_FALSE(openCheckedFile(dir, data.path(), QIODevice::ReadOnly));
  QFile missing;
  EXPECT_FALSE(openCheckedFile(missing, data.file("none.txt"), QIODevice::ReadOnly));
}

TEST_F(FsFixture, ToolsGetTheCheckedPathForTheirSession) {
  // The tool context asks the process-wide config, not the fixture's, so the grant has to go
  // there.
  auto& fs = AgentFsConfig::instance();
  const QString a = mkdir("a");
  const QString via = link("via", a);
  fs.addGrant({a, {P::readFile}, PathGrantSource::explicitApproval, QString("c1"), {}});
  ToolContext ctx;
  ctx.session = std::make_shared<AgentSessionState>("c1");
  // The request goes through a link; the tool gets back the real path.
  EXPECT_EQ(ctx.requirePathPermission(via + "/x.shp", P::readFile), real("a") + "/x.shp");
  ctx.session = std::make_shared<AgentSessionState>("c2");
  try {
    ctx.requirePathPermission(via + "/x.shp", P::readFile);
    ADD_FAILURE();
  } catch (const ToolStateError& e) {
    // The message repeats the path as the tool gave it, not the one it resolves to.
    EXPECT_EQ(e.message(), "路径尚未获得所需授权：" + via + "/x.shp");
  }
  // The process-wide config outlives this test, so the grant must not be left for later ones.
  fs.removeDir(a);
}

// A write killed between its temporary file and the rename leaves the temporary beside the
// target. The next write into that folder, and the sweep of the granted folders at start, remove
// it once its process has ended; nothing else of a like name or kind goes.
TEST_F(FsFixture, TemporariesOfEndedWritesAreSwept) {
  // Gives empty bytes when the file cannot be opened, so a deleted file fails the comparisons with
  // its text.
  const auto read = [this](const QString& name) {
    QFile f(data.file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QString own = QString::number(::getpid());
  const QString ended = QString::number(1 << 22);  // above any process id
  // A temporary is named dot, target name, ".write-", process id, "-", then lower-case hex digits,
  // and nothing after. The cases that stay break one part each: capital hex, no leading dot, a
  // further suffix, no digits, no target name, a letter before the id, or 17 digits. The one with
  // this process's own id is well formed but still in use.
  const struct {
    QString name;
    bool goes;
  } cases[] = {
      {".a.txt.write-" + ended + "-1f2e3d", true},
      {".数据.shp.write-" + ended + "-0", true},
      {".a.txt.write-" + own + "-1f2e3d", false},  // this process is writing it
      {".a.txt.write-" + ended + "-1F2E3D", false},
      {"a.txt.write-" + ended + "-1f", false},
      {".a.txt.write-" + ended + "-1f.bak", false},
      {".a.txt.write-" + ended + "-", false},
      {".write-" + ended + "-1f", false},
      {".a.txt.write-x" + ended + "-1f", false},
      {".a.txt.write-" + ended + "-12345678901234567", false},
  };
  // Runs the same set through both ways of cleaning up, each in a folder of its own so that
  // neither finds the other's work done.
  for (const bool atStart : {false, true}) {
    SCOPED_TRACE(atStart ? "at start" : "on the next write");
    const QString sub = atStart ? "start" : "write";
    const QString dir = mkdir(sub);
    for (const auto& c : cases) data.write(sub + "/" + c.name, "bytes");
    // A folder and a link of a temporary's name are not files of a write.
    mkdir(sub + "/.b.txt.write-" + ended + "-1f");
    data.write("elsewhere.txt", "keep");
    link(sub + "/.c.txt.write-" + ended + "-1f", data.file("elsewhere.txt"));
    if (atStart) {
      // The sweep at start looks into granted folders, so this one has to be granted first.
      config.authorizeDir(dir);
      sweepWriteTemporariesOfGrants(config).waitForFinished();
    } else {
      // Writing a new file is what triggers the cleaning here; the folder is passed in its
      // canonical form because links in the path are not followed.
      writeCheckedFile(real(sub) + "/new.txt", "new", false);
      EXPECT_EQ(read(sub + "/new.txt"), "new");
    }
    for (const auto& c : cases)
      EXPECT_EQ(QFileInfo::exists(data.file(sub + "/" + c.name)), !c.goes) << c.name.toStdString();
    EXPECT_TRUE(QFileInfo(data.file(sub + "/.b.txt.write-" + ended + "-1f")).isDir());
    EXPECT_TRUE(QFileInfo(data.file(sub + "/.c.txt.write-" + ended + "-1f")).isSymLink());
    // Neither the link nor the file it points to may be touched.
    EXPECT_EQ(read("elsewhere.txt"), "keep");
  }
}
