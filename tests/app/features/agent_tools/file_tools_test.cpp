/*
 * Runs the file tools against real files in a temporary folder that is the sandbox's one added
 * grant. Most calls go through callTool, so a test sees the preflight's verdict and the result of
 * the dispatch that follows it; a few skip the preflight to show that execution refuses too.
 * Results are then checked on disk, not just in the tool's answer. For the races between check and
 * use, a hook or a wrapped transfer step swaps in a link at a fixed moment, which makes them
 * repeatable.
 */
#include "features/agent_tools/file_tools.h"

#include "file_tool_test_support.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <memory>

using namespace terrakit;

namespace {

// A file that cannot be opened gives "<missing>", so a comparison with the expected text fails
// visibly and an absent file is not mistaken for an empty one.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A folder the sandbox grants in full, under its canonical name.
struct GrantedDir : ::testing::Test {
  // The order of the members matters: root is worked out from dir, and on the way out the sandbox
  // goes first, so the grant is taken back while the folder still exists.
  test::TempDir dir;
  // The tools answer with resolved paths. If the temporary folder were reached through a link,
  // expected texts built from the plain path would not match.
  QString root = test::canonical(dir.path());
  test::SandboxScope sandbox{true};
  void SetUp() override { sandbox.authorizeDir(root); }
  QString path(const QString& name) const { return root + "/" + name; }
  QString write(const QString& name, const QByteArray& bytes) const {
    // Makes the parent folders first, so that names such as "sub/keep.txt" can be written straight
    // away.
    QDir().mkpath(QFileInfo(path(name)).path());
    return dir.write(name, bytes);
  }
};

std::string s(const QString& text) { return text.toStdString(); }

}  // namespace

// ---- read_text_file -------------------------------------------------------------------------

using ReadTextFileToolTest = GrantedDir;

TEST_F(ReadTextFileToolTest, ReadsABoundedPieceOfTheFile) {
  // 30,000 bytes in all, at three bytes a character. A limit counted in bytes would stop far short
  // of the 8,000 characters that the last case expects.
  const QByteArray threeByte = QString(10000, QChar(0x4E2D)).toUtf8();  // 中 × 10,000
  // The limits under test: a request for 10 is raised to 200, one for 100,000 is lowered to
  // 50,000, and none at all means 8,000. A file of 5,000 fits the default and is not marked as
  // truncated.
  const struct {
    QByteArray bytes;
    Json maxChars;
    int chars;
    bool truncated;
  } cases[] = {
      {QByteArray(1000, 'a'), 10, 200, true},
      {QByteArray(60000, 'a'), 100000, 50000, true},
      {QByteArray(30000, 'a'), Json(), 8000, true},
      {QByteArray(5000, 'a'), Json(), 5000, false},
      {threeByte, Json(), 8000, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // n goes up here, so a failure message below shows a number one higher than the case's index.
    const QString file = write(QString("t%1.txt").arg(n++), c.bytes);
    Json args{{"path", s(file)}};
    if (!c.maxChars.is_null()) args["max_chars"] = c.maxChars;
    const auto call = test::callTool(std::make_shared<ReadTextFileTool>(), args);
    ASSERT_EQ(call.result.status, ToolExecutionStatus::success)
        << call.result.summary.toStdString();
    EXPECT_EQ(call.result.summary, "已读取文件内容。");
    const Json& d = call.result.data;
    EXPECT_EQ(test::text(d["content"]).size(), c.chars) << n;
    EXPECT_EQ(d["truncated"], c.truncated) << n;
    // The size of the whole file, even when only a part of it is returned.
    EXPECT_EQ(d["total_bytes"], c.bytes.size()) << n;
  }
}

TEST_F(ReadTextFileToolTest, CutsAtTheCharacterLimitNotTheByteBudget) {
  // 202 bytes, 201 characters: the whole file is read, then cut to 200 characters.
  const QString file = write("cut.txt", QByteArray(199, 'a') + QString("é").toUtf8() + "b");
  const auto call = test::callTool(std::make_shared<ReadTextFileTool>(),
                                   Json{{"path", s(file)}, {"max_chars", 200}});
  // The two-byte é is the 200th character and comes back whole; only the "b" is dropped. A cut at
  // 200 bytes would have split it.
  EXPECT_EQ(test::text(call.result.data["content"]), QString(199, 'a') + "é");
  EXPECT_EQ(call.result.data["truncated"], true);
  EXPECT_EQ(call.result.data["total_bytes"], 202);
}

TEST_F(ReadTextFileToolTest, RefusesWhatItMayNotOrCannotRead) {
  test::TempDir other;
  const QString outside = test::canonical(other.path()) + "/x.txt";
  other.write("x.txt", "x");
  QDir(root).mkpath("folder");
  // A folder gets the same text as a missing file. The file outside does exist, so its refusal
  // comes from the missing grant alone.
  const struct {
    std::string path;
    QString summary;
  } cases[] = {
      {"", "未提供路径。"},
      {s(path("none.txt")), "文件不存在：" + path("none.txt")},
      {s(path("folder")), "文件不存在：" + path("folder")},
      {s(outside), "路径尚未获得所需授权：" + outside},
  };
  for (const auto& c : cases) {
    const auto call = test::callTool(std::make_shared<ReadTextFileTool>(), Json{{"path", c.path}});
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
    EXPECT_EQ(call.result.summary, c.summary);
  }
}

// ---- write_file -----------------------------------------------------------------------------

using WriteFileToolTest = GrantedDir;

TEST_F(WriteFileToolTest, EveryWriteIsAskedForAndProvedByReadingItBack) {
  const QString target = path("out/report.md");
  // The folder "out" does not exist yet; the write has to make it.
  const auto created = test::callTool(std::make_shared<WriteFileTool>(),
                                      Json{{"path", s(target)}, {"content", "林地 ok"}});
  ASSERT_TRUE(created.preflight);
  // A new file asks too, and the card shows the path the system will write.
  EXPECT_TRUE(created.preflight->requiresApproval);
  EXPECT_EQ(created.preflight->risk, ToolRiskLevel::medium);
  EXPECT_EQ(created.preflight->effectKind, ToolEffectKind::writeFile);
  EXPECT_EQ(created.preflight->summary, "将新建文件。");
  ASSERT_TRUE(created.preflight->target);
  EXPECT_EQ(created.preflight->target->path, target);
  EXPECT_EQ(created.preflight->requiredPathGrants[0].permission, PathPermission::createFile);
  ASSERT_EQ(created.result.status, ToolExecutionStatus::success)
      << created.result.summary.toStdString();
  // Characters and bytes are counted apart: two Chinese characters, a space and two letters are 5
  // characters, but 3 + 3 + 1 + 1 + 1 = 9 bytes.
  EXPECT_EQ(created.result.summary, "已写入 5 字符到 " + target + "。");
  EXPECT_EQ(created.result.data, (Json{{"path", s(target)}, {"bytes", 9}, {"verified", true}}));
  EXPECT_EQ(readAll(target), QString("林地 ok").toUtf8());

  // The preflight still gives a verdict for an existing file, now with high risk and as an
  // overwrite; it is the execution that refuses without overwrite=true. The old content must
  // survive that.
  const auto refused = test::callTool(std::make_shared<WriteFileTool>(),
                                      Json{{"path", s(target)}, {"content", "new"}});
  ASSERT_TRUE(refused.preflight);
  EXPECT_TRUE(refused.preflight->requiresApproval);
  EXPECT_EQ(refused.preflight->risk, ToolRiskLevel::high);
  EXPECT_EQ(refused.preflight->effectKind, ToolEffectKind::overwriteFile);
  EXPECT_EQ(refused.preflight->summary, "将覆盖现有文件。");
  EXPECT_EQ(refused.result.summary, "文件已存在，需 overwrite=true 才能覆盖：" + target);
  EXPECT_EQ(readAll(target), QString("林地 ok").toUtf8());
  // Whether a write is destructive depends on the disk at that moment: true for the file that
  // exists, false for a name not yet taken.
  EXPECT_TRUE(WriteFileTool().destructiveFor(Json{{"path", s(target)}}));
  EXPECT_FALSE(WriteFileTool().destructiveFor(Json{{"path", s(path("other.md"))}}));

  const auto replaced =
      test::callTool(std::make_shared<WriteFileTool>(),
                     Json{{"path", s(target)}, {"content", "new"}, {"overwrite", true}});
  EXPECT_EQ(replaced.result.status, ToolExecutionStatus::success);
  EXPECT_EQ(readAll(target), "new");

  // The card names the file the system will write, not the link on the way to it.
  QDir(root).mkpath("real");
  // Link and target both lie inside the grant, so the write is allowed. x.md does not exist yet,
  // so its folder is what gets resolved, and both the preflight and the result must name
  // real/x.md.
  QFile::link(path("real"), path("via"));
  const auto viaLink = test::callTool(std::make_shared<WriteFileTool>(),
                                      Json{{"path", s(path("via/x.md"))}, {"content", "x"}});
  EXPECT_EQ(viaLink.preflight->target->path, path("real/x.md"));
  EXPECT_EQ(viaLink.result.data["path"], s(path("real/x.md")));

  QDir(root).mkpath("adir");
  const auto onFolder = test::callTool(std::make_shared<WriteFileTool>(),
                                       Json{{"path", s(path("adir"))}, {"content", "x"}});
  EXPECT_TRUE(onFolder.result.summary.startsWith("写入失败："))
      << onFolder.result.summary.toStdString();
}

TEST_F(WriteFileToolTest, HiddenFoldersAreRefusedWithTheSandboxOnOrOff) {
  // "plain" has no dot in its name but leads into a hidden folder, so a check of the written path
  // alone would let it pass.
  QDir(root).mkpath(".hidden");
  QFile::link(path(".hidden"), path("plain"));
  // Three ways to a hidden folder: under the home folder and outside the grant, inside the grant,
  // and through the link. The grant on root must not open the second or the third.
  const QString autostart = AgentFsConfig::normalizePath("~/.config/autostart/x.desktop");
  const QString inGrant = path(".config/autostart/x.desktop");
  const QString throughLink = path("plain/x.txt");
  for (bool sandboxOn : {true, false}) {
    // Nested inside the fixture's scope: its destructor puts the switch back at the end of each
    // round, so the fixture's state holds again afterwards.
    test::SandboxScope scope(sandboxOn);
    for (const QString& target : {autostart, inGrant, throughLink}) {
      const auto call = test::callTool(std::make_shared<WriteFileTool>(),
                                       Json{{"path", s(target)}, {"content", "x"}});
      EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
      // The text names the path as the caller gave it, not the hidden folder that the link leads
      // to.
      EXPECT_EQ(call.result.summary, "路径尚未获得所需授权：" + target) << sandboxOn;
      // Execution refuses as well when a caller skips the preflight.
      ToolRegistry registry;
      registry.registerTool(std::make_shared<WriteFileTool>());
      auto running = registry.dispatch("write_file", Json{{"path", s(target)}, {"content", "x"}},
                                       test::toolContext());
      test::settle(running);
      EXPECT_EQ(running.result().summary, "路径尚未获得所需授权：" + target);
      EXPECT_FALSE(QFileInfo::exists(target));
    }
  }
  // Looks at the place where a write through the link would have landed.
  EXPECT_FALSE(QFileInfo::exists(path(".hidden/x.txt")));
}

TEST_F(WriteFileToolTest, OutsideTheGrantsNothingIsWritten) {
  test::TempDir other;
  const QString target = test::canonical(other.path()) + "/x.txt";
  const auto call = test::callTool(std::make_shared<WriteFileTool>(),
                                   Json{{"path", s(target)}, {"content", "x"}});
  EXPECT_EQ(call.result.summary, "路径尚未获得所需授权：" + target);
  EXPECT_FALSE(QFileInfo::exists(target));
  // A path of blanks counts as no path at all and is not resolved to some folder.
  const auto blank =
      test::callTool(std::make_shared<WriteFileTool>(), Json{{"path", " "}, {"content", "x"}});
  EXPECT_EQ(blank.result.summary, "未提供路径。");
}

// The sandbox checks a path, then the write acts on it: a link put on the way in between (here
// by a hook that runs after the check, not a live race) is refused, and nothing lands outside.
TEST_F(WriteFileToolTest, ALinkSwappedInAfterTheCheckIsNeverWrittenThrough) {
  test::TempDir outsideDir;
  const QString outside = test::canonical(outsideDir.path());
  // Each case changes a different part of the path after it was checked: an existing folder, a
  // folder that was still missing, the file itself, and a free file name. The third needs
  // overwrite=true, as otherwise the existing file alone would be reason enough to refuse.
  const struct {
    const char* name;
    const char* target;
    bool overwrite;
    std::function<void(const GrantedDir&, const QString&)> swap;
    const char* outsideFile;  // what must not appear or change outside
  } cases[] = {
      {"the folder swapped for a link", "sub/new.txt", false,
       [](const GrantedDir& g, const QString& out) {
         QDir(g.root).rename("sub", "sub-old");
         QFile::link(out, g.path("sub"));
       },
       "new.txt"},
      {"a missing folder made a link", "fresh/new.txt", false,
       [](const GrantedDir& g, const QString& out) { QFile::link(out, g.path("fresh")); },
       "new.txt"},
      {"the granted file swapped for a link", "kept.txt", true,
       [](const GrantedDir& g, const QString& out) {
         QFile::remove(g.path("kept.txt"));
         QFile::link(out + "/secret.txt", g.path("kept.txt"));
       },
       "secret.txt"},
      {"a link put where a new file goes", "late.txt", false,
       [](const GrantedDir& g, const QString& out) {
         QFile::link(out + "/secret.txt", g.path("late.txt"));
       },
       "secret.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, because the clean-up at the end of the loop empties the root.
    write("sub/keep.txt", "k");
    write("kept.txt", "granted");
    outsideDir.write("secret.txt", "secret");
    const QString target = path(c.target);
    // The hook ignores the path it is given and performs the swap, so the tool goes on with a
    // verdict that no longer matches the disk.
    auto tool = std::make_shared<WriteFileTool>([&](const QString&) { c.swap(*this, outside); });
    const auto call = test::callTool(
        tool, Json{{"path", s(target)}, {"content", "written"}, {"overwrite", c.overwrite}});
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure)
        << call.result.summary.toStdString();
    EXPECT_TRUE(call.result.summary.startsWith("写入失败：")) << call.result.summary.toStdString();
    EXPECT_EQ(readAll(outside + "/secret.txt"), "secret");
    // For the folder swaps, a followed link would create a new file outside; for the file swaps it
    // would change secret.txt, which is compared above.
    if (QString(c.outsideFile) != "secret.txt") {
      EXPECT_FALSE(QFileInfo::exists(outside + "/" + c.outsideFile));
    }
    // No temporary file is left anywhere.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    // The order matters: QFile::remove takes away a link itself, and fails harmlessly on a real
    // folder. Had removeRecursively come first, it would go through a link to the outside folder
    // and delete what is in there.
    for (const char* name : {"sub", "sub-old", "fresh", "kept.txt", "late.txt"}) {
      QFile::remove(path(name));
      QDir(path(name)).removeRecursively();
    }
    // The root must be empty after the known names are gone, with hidden entries counted, so a
    // temporary file left by the failed write would show up here.
    EXPECT_TRUE(
        QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
}

// ---- manage_files ---------------------------------------------------------------------------

struct ManageFilesToolTest : GrantedDir {
  // a.shp with three of its members, each holding its own name.
  void writeShapefile(const QString& stem = "a") {
    // As the content is the file's own name, a copy shows which member it was made from: b.dbf
    // must hold "a.dbf".
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
      write(stem + ext, (stem + ext).toUtf8());
  }
  // Lists the members on disk in the order of shapefileMemberSuffixes(), so the expected lists
  // have to be written in that order too.
  QStringList present(const QString& stem) const {
    QStringList out;
    for (const QString& suffix : shapefileMemberSuffixes())
      if (QFileInfo::exists(path(stem + suffix))) out << stem + suffix;
    return out;
  }
  // Runs preflight and dispatch with the real tool, unless a test hands in one whose transfer
  // steps it has changed.
  test::ToolCall run(
      const std::string& op, const QString& src, const QString& dst,
      std::shared_ptr<const ManageFilesTool> tool = std::make_shared<ManageFilesTool>()) {
    return test::callTool(tool, Json{{"op", op}, {"src", s(src)}, {"dst", s(dst)}});
  }
};

TEST_F(ManageFilesToolTest, CopiesAShapefileAsAGroupUnderTheNewStem) {
  writeShapefile();
  // The operation word has blanks and capitals and reaches the tool as "copy". Only the stem of
  // the target is used for the members: a.shp becomes b.shp and a.dbf becomes b.dbf, while the
  // texts keep b.geojson, a file that is never made.
  const auto call = run(" COPY ", path("a.shp"), path("b.geojson"));
  ASSERT_TRUE(call.preflight);
  EXPECT_EQ(call.preflight->args["op"], "copy");
  EXPECT_TRUE(call.preflight->requiresApproval);
  EXPECT_EQ(call.preflight->risk, ToolRiskLevel::medium);
  EXPECT_EQ(call.preflight->summary, "将复制源文件并新建目标文件。");
  EXPECT_EQ(call.preflight->details, (QStringList{"源路径：" + path("a.shp"),
                                                  "目标路径：" + path("b.geojson"), "文件数：4"}));
  EXPECT_EQ(call.preflight->target->count, 4);
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "已copy 4 个文件（shp 成组）：" + path("b.geojson") + "。");
  EXPECT_EQ(
      call.result.data,
      (Json{{"op", "copy"}, {"count", 4}, {"dst", s(path("b.geojson"))}, {"verified", true}}));
  EXPECT_EQ(present("b"), (QStringList{"b.shp", "b.shx", "b.dbf", "b.prj"}));
  EXPECT_EQ(readAll(path("b.dbf")), "a.dbf");
  EXPECT_EQ(present("a"), (QStringList{"a.shp", "a.shx", "a.dbf", "a.prj"}));
  EXPECT_FALSE(QFileInfo::exists(path("b.geojson")));
}

TEST_F(ManageFilesToolTest, MovesASingleFileAndProvesIt) {
  write("notes.csv", "x,y\n");
  // "sub" does not exist, so the move has to make it. Risk is high here and medium for the copy
  // above, since a move takes the source away.
  const auto call = run("move", path("notes.csv"), path("sub/moved.csv"));
  ASSERT_TRUE(call.preflight);
  EXPECT_TRUE(call.preflight->requiresApproval);
  EXPECT_EQ(call.preflight->risk, ToolRiskLevel::high);
  EXPECT_EQ(call.result.summary, "已move 1 个文件（单文件）：" + path("sub/moved.csv") + "。");
  EXPECT_FALSE(QFileInfo::exists(path("notes.csv")));
  EXPECT_EQ(readAll(path("sub/moved.csv")), "x,y\n");
  // The operation word is trimmed and lowered here as well, so " Rename" counts as destructive.
  EXPECT_TRUE(ManageFilesTool().destructiveFor(Json{{"op", " Rename"}}));
  EXPECT_FALSE(ManageFilesTool().destructiveFor(Json{{"op", "copy"}}));
}

TEST_F(ManageFilesToolTest, AConflictAnywhereInTheGroupLeavesEveryMemberInPlace) {
  for (bool sandboxOn : {true, false}) {
    test::SandboxScope scope(sandboxOn);
    writeShapefile();
    // Only b.dbf is taken; b.shp and b.shx, which come before it, are free. A tool that checked
    // each member just before moving it would already have moved two.
    write("b.dbf", "keep");
    const auto call = run("move", path("a.shp"), path("b.shp"));
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
    // The same conflict has two texts: with the sandbox on, the existing file fails the grant for
    // creating it; with it off, the tool's own check against overwriting stops the move.
    EXPECT_EQ(call.result.summary, sandboxOn ? "move 失败：路径尚未获得所需授权：" + path("b.dbf")
                                             : "目标已存在，已中止（不覆盖）：" + path("b.dbf"));
    EXPECT_EQ(present("a"), (QStringList{"a.shp", "a.shx", "a.dbf", "a.prj"}));
    EXPECT_EQ(present("b"), QStringList{"b.dbf"});
    EXPECT_EQ(readAll(path("b.dbf")), "keep");
    // Cleared so that the second round starts from the same state; writeShapefile() writes the
    // sources again.
    QFile::remove(path("b.dbf"));
  }
}

TEST_F(ManageFilesToolTest, AFailureMidwayPutsTheDoneMembersBack) {
  // The third member fails after two were handled.
  const auto failingThird = [](bool forCopy) {
    // Shared, because std::function copies the lambda and all its copies have to count together.
    // Only call number three throws, so later calls through the same step, such as those that put
    // files back, go through.
    auto calls = std::make_shared<int>(0);
    FileTransfer t = FileTransfer::system();
    // base is a copy of the real step, taken before the slot is replaced below; calling the slot
    // itself from inside would never end.
    const auto step = [calls, base = forCopy ? t.copy : t.rename](const QString& from,
                                                                  const QString& to) {
      if (++*calls == 3) throw Error(QStringLiteral("磁盘已满"), ErrorKind::io);
      base(from, to);
    };
    (forCopy ? t.copy : t.rename) = step;
    return std::make_shared<ManageFilesTool>(t);
  };
  writeShapefile();
  const auto moved = run("move", path("a.shp"), path("b.shp"), failingThird(false));
  EXPECT_EQ(moved.result.summary, "move 失败：磁盘已满");
  EXPECT_EQ(present("a"), (QStringList{"a.shp", "a.shx", "a.dbf", "a.prj"}));
  // The names alone do not prove the return: the content shows that a.shx got its own bytes back.
  EXPECT_EQ(readAll(path("a.shx")), "a.shx");
  EXPECT_TRUE(present("b").isEmpty());

  // For a copy, undoing means removing the two copies already made; the sources stay untouched
  // throughout.
  const auto copied = run("copy", path("a.shp"), path("c.shp"), failingThird(true));
  EXPECT_EQ(copied.result.summary, "copy 失败：磁盘已满");
  EXPECT_TRUE(present("c").isEmpty());
  EXPECT_EQ(present("a"), (QStringList{"a.shp", "a.shx", "a.dbf", "a.prj"}));
}

// A move renames through the checked folders' descriptors: a link put on the way after the
// check (by the transfer, just before it renames) is not followed, and a source that became a
// link is not moved.
TEST_F(ManageFilesToolTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  test::TempDir outsideDir;
  const QString outside = test::canonical(outsideDir.path());
  // The first two cases change the target's folder, one that was there from the start and one that
  // the tool makes itself; the third changes the source.
  const struct {
    const char* name;
    const char* src;
    const char* dst;
    std::function<void(const ManageFilesToolTest&, const QString&)> swap;
  } cases[] = {
      {"the target folder swapped for a link", "a.txt", "sub/b.txt",
       [](const ManageFilesToolTest& t, const QString& out) {
         QDir(t.root).rename("sub", "sub-old");
         QFile::link(out, t.path("sub"));
       }},
      // The tool makes the missing folder before it moves; it is swapped after that.
      {"a target folder made on the way swapped for a link", "a.txt", "fresh/b.txt",
       [](const ManageFilesToolTest& t, const QString& out) {
         QDir(t.path("fresh")).removeRecursively();
         QFile::link(out, t.path("fresh"));
       }},
      {"the source swapped for a link", "a.txt", "b.txt",
       [](const ManageFilesToolTest& t, const QString& out) {
         QFile::remove(t.path("a.txt"));
         QFile::link(out + "/secret.txt", t.path("a.txt"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("a.txt", "granted");
    write("sub/keep.txt", "k");
    outsideDir.write("secret.txt", "secret");
    FileTransfer transfer = FileTransfer::system();
    // The swap sits inside the rename step, so it happens after all the checks and right before
    // the real rename. base is captured by value and keeps the real step when transfer.rename is
    // replaced.
    transfer.rename = [&, base = transfer.rename](const QString& from, const QString& to) {
      c.swap(*this, outside);
      base(from, to);
    };
    const auto call =
        run("move", path(c.src), path(c.dst), std::make_shared<ManageFilesTool>(transfer));
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure)
        << call.result.summary.toStdString();
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"secret.txt"});
    EXPECT_EQ(readAll(outside + "/secret.txt"), "secret");
    // Moving the swapped source would carry the link itself to the target name, without any change
    // outside; this catches that.
    EXPECT_FALSE(QFileInfo(path(c.dst)).isSymLink());
    // Links go first through QFile::remove, so removeRecursively never walks through one into the
    // outside folder.
    for (const char* name : {"a.txt", "b.txt", "sub", "sub-old", "fresh"}) {
      QFile::remove(path(name));
      QDir(path(name)).removeRecursively();
    }
  }
}

TEST_F(ManageFilesToolTest, RefusalsAndMissingSources) {
  write("x.txt", "x");
  write("y.txt", "y");
  QDir(root).mkpath("folder.shp");
  // With the sandbox on, an existing target fails the grant; with it off, the rule against
  // overwriting applies. A folder named like a shapefile counts as a missing source, a blank
  // target as none given, and a hidden folder is refused even with the sandbox off.
  const struct {
    bool sandboxOn;
    std::string op;
    QString src, dst, summary;
  } cases[] = {
      {true, "rename", path("x.txt"), path("y.txt"), "路径尚未获得所需授权：" + path("y.txt")},
      {false, "rename", path("x.txt"), path("y.txt"),
       "目标已存在，已中止（不覆盖）：" + path("y.txt")},
      {true, "copy", path("folder.shp"), path("z.shp"), "源文件不存在：" + path("folder.shp")},
      {true, "copy", path("x.txt"), " ", "需要 src 与 dst。"},
      {false, "copy", path("x.txt"), path(".config/autostart/x.desktop"),
       "路径尚未获得所需授权：" + path(".config/autostart/x.desktop")},
  };
  for (const auto& c : cases) {
    test::SandboxScope scope(c.sandboxOn);
    const auto call = run(c.op, c.src, c.dst);
    EXPECT_EQ(call.result.status, ToolExecutionStatus::failure) << c.op;
    EXPECT_EQ(call.result.summary, c.summary) << c.op;
  }
  // An operation outside the three never reaches the files (the schema stops it first; the tool
  // itself refuses too).
  auto other = ManageFilesTool().execute(
      Json{{"op", "delete"}, {"src", s(path("x.txt"))}, {"dst", s(path("z.txt"))}},
      test::toolContext());
  test::settle(other);
  EXPECT_EQ(other.result().summary, "op 仅支持 copy / move / rename。");
  EXPECT_EQ(readAll(path("x.txt")), "x");
  EXPECT_EQ(readAll(path("y.txt")), "y");
  // The refused copy must not have made the target's parent folders on its way.
  EXPECT_FALSE(QFileInfo::exists(path(".config")));
}

TEST_F(ManageFilesToolTest, UpperCaseMembersTravelWithTheirShapefile) {
  // Members are found whatever the case of their suffix, and each keeps its own: the target says
  // v.shp, but the file becomes v.SHP.
  for (const char* ext : {".SHP", ".SHX", ".DBF"}) write(QString("U") + ext, "u");
  const auto call = run("copy", path("U.SHP"), path("v.shp"));
  EXPECT_EQ(call.result.summary, "已copy 3 个文件（shp 成组）：" + path("v.shp") + "。");
  for (const char* name : {"v.SHP", "v.SHX", "v.DBF"})
    EXPECT_TRUE(QFileInfo::exists(path(name))) << name;
}

// ---- peek_datasource ------------------------------------------------------------------------

using PeekDatasourceToolTest = GrantedDir;

TEST_F(PeekDatasourceToolTest, ListsTheLayersOfAVectorSourceWithoutLoadingIt) {
  const QString gpkg = path("two.gpkg");
  // The helper returns an error text, so an empty string means that the file was written.
  ASSERT_EQ(test::writeSquares(gpkg, "GPKG", {"stands", "roads"}, 3), "");
  const auto call = test::callTool(std::make_shared<PeekDatasourceTool>(), Json{{"path", s(gpkg)}});
  ASSERT_TRUE(call.preflight);
  EXPECT_EQ(call.preflight->summary, "将读取数据源元信息。");
  EXPECT_FALSE(call.preflight->requiresApproval);
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "共 2 个图层（未加载到地图）。");
  const Json& layers = call.result.data["layers"];
  EXPECT_EQ(call.result.data["kind"], "vector");
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]["name"], "stands");
  EXPECT_EQ(layers[0]["geometry_type"], "面");
  EXPECT_EQ(layers[0]["feature_count"], 3);
  EXPECT_EQ(layers[0]["epsg"], 4326);

  const QString noCrs = path("nocrs.dxf");
  ASSERT_EQ(test::writeDxfWithoutCrs(noCrs), "");
  const auto plain =
      test::callTool(std::make_shared<PeekDatasourceTool>(), Json{{"path", s(noCrs)}});
  ASSERT_EQ(plain.result.status, ToolExecutionStatus::success)
      << plain.result.summary.toStdString();
  // Gathers the keys in the order in which the object holds them. "index" has to come first, which
  // alphabetical order would not give, as "feature_count" sorts before it. Without a coordinate
  // system the epsg key is left out altogether and is not set to null or 0.
  std::vector<std::string> keys;
  for (auto it = plain.result.data["layers"][0].begin(); it != plain.result.data["layers"][0].end();
       ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys[0], "index");
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "epsg"), 0);
}

TEST_F(PeekDatasourceToolTest, PassesTheRasterMetadataOnAsTheEngineGivesIt) {
  const QString tif = path("dem.tif");
  // The drivers have to be registered before one can be looked up by name.
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), tif.toUtf8().constData(), 6, 4, 1,
                               GDT_Float32, nullptr);
  ASSERT_TRUE(ds);
  // North-up grid with its top left corner at (116, 40) and cells of 0.01 degrees: 6 by 4 cells
  // reach 116.06 in the east and 39.96 in the south.
  double gt[6] = {116.0, 0.01, 0, 40.0, 0, -0.01};
  GDALSetGeoTransform(ds, gt);
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, 4326);
  GDALSetSpatialRef(ds, srs);
  OSRDestroySpatialReference(srs);
  // Closing writes the data set out; the tool opens the file on its own and needs it complete.
  GDALClose(ds);
  const auto call = test::callTool(std::make_shared<PeekDatasourceTool>(), Json{{"path", s(tif)}});
  ASSERT_EQ(call.result.status, ToolExecutionStatus::success) << call.result.summary.toStdString();
  EXPECT_EQ(call.result.summary, "栅格元信息已读取（未加载到地图）。");
  EXPECT_EQ(call.result.data["kind"], "raster");
  EXPECT_EQ(call.result.data["info"]["width"], 6);
  EXPECT_EQ(call.result.data["info"]["height"], 4);
}

TEST_F(PeekDatasourceToolTest, UnreadableAndMissingSourcesFail) {
  // The file exists but cannot be parsed, so the failure comes from reading it. A missing path is
  // caught earlier and has a text of its own, and the fake .tif shows that a raster name fails in
  // the same way as the vector one.
  const QString broken = write("broken.geojson", "not a data set");
  const auto bad =
      test::callTool(std::make_shared<PeekDatasourceTool>(), Json{{"path", s(broken)}});
  EXPECT_EQ(bad.result.status, ToolExecutionStatus::failure);
  EXPECT_TRUE(bad.result.summary.startsWith("读取元信息失败："))
      << bad.result.summary.toStdString();
  const auto missing =
      test::callTool(std::make_shared<PeekDatasourceTool>(), Json{{"path", s(path("none.shp"))}});
  EXPECT_EQ(missing.result.summary, "文件不存在：" + path("none.shp"));
  const auto raster = test::callTool(std::make_shared<PeekDatasourceTool>(),
                                     Json{{"path", s(write("fake.tif", "x"))}});
  EXPECT_TRUE(raster.result.summary.startsWith("读取元信息失败："))
      << raster.result.summary.toStdString();
}
