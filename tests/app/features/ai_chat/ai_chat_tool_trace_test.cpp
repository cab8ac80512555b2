#include "features/ai_chat/ai_chat_tool_trace.h"

#include "core/app_clock.h"
#include "core/app_prefs.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Builds a step with a fixed label, which the fallback summaries below repeat. The optional has
// three meanings: empty is still running, true is done, false is failed.
ToolTrace trace(const QString& name, std::optional<bool> ok, const QString& summary = {},
                bool blocked = false, const QString& args = {}) {
  ToolTrace t;
  t.callId = "c1";
  t.name = name;
  t.label = "设置图层样式";
  t.summary = summary;
  t.ok = ok;
  t.blocked = blocked;
  t.args = args;
  return t;
}

// The first case is also a failed step, so it would read 未完成 if the blocked flag were not looked
// at before the result.
TEST(ToolTraceCard, StatusFollowsTheTableAndBlockedWins) {
  struct Case {
    const char* what;
    ToolTrace t;
    QString text;
    QRgb accent;
  };
  const QList<Case> cases = {
      {"blocked and failed", trace("x", false, {}, true), "已取消", 0xFFD98C00},
      {"running", trace("x", std::nullopt), "处理中", 0xFF0B63F6},
      {"done", trace("x", true), "已完成", 0xFF0B61F4},
      {"failed", trace("x", false), "未完成", 0xFFE05243},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolTraceCard card(c.t, {}, {});
    EXPECT_EQ(card._statusText(), c.text);
    EXPECT_EQ(card.statusLabel()->text(), c.text);
    EXPECT_EQ(ToolTraceCard::statusLook(c.t).accent, c.accent);
  }
}

TEST(ToolTraceCard, SummariesAreCleanedForTheUser) {
  // This pair sits on both sides of the length limit: 180 characters pass unchanged, while 181 are
  // cut to 180 plus an ellipsis.
  const QString long181 = QString(181, QChar(u'字'));
  const QString long180 = QString(180, QChar(u'字'));
  struct Case {
    QString raw;
    QString shown;
  };
  // Whitespace runs, including the newline, shrink to one space and the ends are trimmed. SQL is
  // replaced in either letter case even when Chinese text follows directly, but not inside a
  // longer Latin word such as MySQLite. A tool prefix, its colon (ASCII or full-width) and the
  // name after it become one phrase.
  const QList<Case> cases = {
      {"  已把  set_layer_style\n应用到 道路 ", "已把 该步骤 应用到 道路"},
      {"用 SQL 查到 3 条；sql语句正确", "用 内置筛选 查到 3 条；内置筛选语句正确"},
      {"读取 MySQLite 文件", "读取 MySQLite 文件"},
      {"调用工具: query_features 失败", "调用处理步骤 失败"},
      {"Tool：buffer_layer 完成", "处理步骤 完成"},
      {"参数：{\"a\": 1} 已记录", "处理依据已记录 已记录"},
      {long181, long180 + "…"},
      {long180, long180},
      {"   ", ""},
  };
  ToolTraceCard card(trace("set_layer_style", true), {}, {});
  for (const Case& c : cases) EXPECT_EQ(card._cleanSummary(c.raw), c.shown) << c.raw.toStdString();
}

TEST(ToolTraceCard, AStepWithoutSummaryTellsWhatItDoes) {
  struct Case {
    ToolTrace t;
    QString shown;
  };
  // With no summary the text is a prefix chosen by state plus the label. The blocked case has a
  // single space as its summary, which counts as none, and its sentence leaves the label out. A
  // real summary wins over the fallback.
  const QList<Case> cases = {
      {trace("x", std::nullopt), "正在处理：设置图层样式"},
      {trace("x", true), "已完成：设置图层样式"},
      {trace("x", false), "处理未完成：设置图层样式"},
      {trace("x", false, " ", true), "这项操作已取消。"},
      {trace("x", true, "改好了"), "改好了"},
  };
  for (const Case& c : cases) {
    ToolTraceCard card(c.t, {}, {});
    EXPECT_EQ(card._displaySummary(), c.shown);
    EXPECT_EQ(card.summaryText()->text(), c.shown);
  }
}

TEST(ToolTraceCard, TheAuthoriseButtonOnlyOnFailedStepsTheSandboxRefused) {
  const QString refused = "路径尚未获得所需授权：/data/a.shp";
  struct Case {
    std::optional<bool> ok;
    QString summary;
    bool button;
  };
  // Both conditions are needed. The same refusal text gives no button while the step runs or after
  // it succeeds, and a failure for another reason, such as a missing file, gives none either.
  const QList<Case> cases = {
      {false, refused, true},          {false, "路径未在授权范围内：/x", true},
      {false, "该目录尚未授权", true}, {false, "未授权访问", true},
      {std::nullopt, refused, false},  {true, refused, false},
      {false, "文件不存在", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary.toStdString());
    EXPECT_EQ(aiToolFailureNeedsAuthorization(c.ok, c.summary), c.button);
    ToolTraceCard card(trace("load_layer", c.ok, c.summary), {}, {});
    EXPECT_EQ(card.authorizeButton() != nullptr, c.button);
    if (c.button) {
      EXPECT_EQ(card.authorizeButton()->text(), "📁 授权该目录并重试");
    }
  }
}

TEST(ToolTraceCard, TheTargetComesFromTheArguments) {
  struct Case {
    QString args;
    std::optional<QString> path;
    bool directory;
    QString folder;
  };
  // A directory key is taken before a file key, and blank values are passed over: with dir "  "
  // and file_path "/f/g.tif" the target is the file and its folder is /f. A directory is its own
  // folder. A number, truncated JSON or a top-level array yields no target, not an error.
  const QList<Case> cases = {
      {R"({"path":" /data/a.shp "})", "/data/a.shp", false, "/data"},
      {R"({"dir":"/data/in","path":"/x/y.shp"})", "/data/in", true, "/data/in"},
      {R"({"dir":"  ","file_path":"/f/g.tif"})", "/f/g.tif", false, "/f"},
      {R"({"src":"","dst":"/out/b.gpkg"})", "/out/b.gpkg", false, "/out"},
      {R"({"path":3})", std::nullopt, false, {}},
      {R"({"path":"/data/a.sh)", std::nullopt, false, {}},  // cut short for display
      {R"(["/data"])", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.toStdString());
    ToolTraceCard card(trace("load_layer", false, "未授权", false, c.args), {}, {});
    const auto target = card._authTargetFromArgs();
    // Stops the test when one side has a path and the other has not, so the comparisons below can
    // dereference both.
    ASSERT_EQ(target.has_value(), c.path.has_value());
    if (!target) continue;
    EXPECT_EQ(target->path, *c.path);
    EXPECT_EQ(target->isDirectory, c.directory);
    EXPECT_EQ(ToolTraceCard::authFolderOf(*target), c.folder);
  }
}

TEST(ToolTraceCard, TheSummaryIsClampedAndATapExpandsIt) {
  // 170 characters stay under the 180 limit of the cleaning step, so an ellipsis seen here comes
  // from the line clamp.
  ToolTraceCard card(trace("x", true, QString(170, QChar(u'字'))), {}, {});
  card.resize(240, 60);
  card.show();
  // Attached after the card is sized and shown, so the count below covers just the tap.
  QSignalSpy resized(&card, &ToolTraceCard::resized);
  const int width = 120;
  QStringList lines = card.summaryText()->shownLines(width);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines.last().endsWith("…"));
  EXPECT_FALSE(card.expanded());
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(card.expanded());
  EXPECT_EQ(resized.count(), 1);
  lines = card.summaryText()->shownLines(width);
  // Expanding raises the limit from two lines to six but does not remove it, so the long text
  // still ends in an ellipsis.
  EXPECT_EQ(lines.size(), 6);
  EXPECT_TRUE(lines.last().endsWith("…"));
  QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(card.expanded());
}

TEST(ToolTraceList, AHeaderCountsTheStepsAndEachGetsACard) {
  // One step is done, one running and one failed: the header counts all three whatever their
  // state, and the cards keep the order of the steps.
  ToolTraceList list({trace("a", true), trace("b", std::nullopt), trace("c", false)}, {}, {});
  EXPECT_EQ(list.header()->label()->text(), "执行轨迹 · 3 步");
  ASSERT_EQ(list.cards().size(), 3);
  EXPECT_EQ(list.cards().at(1)->_statusText(), "处理中");
}

TEST(FolderGrants, GatheredByFolderAndRootAndHomeRefused) {
  test::TempDir dir;
  QDir(dir.path()).mkpath("in");
  // Grants come back with links resolved, so the expected folder must be resolved too; a temporary
  // folder may itself lie behind a link.
  const QString base = AgentFsConfig::canonicalPath(dir.path());
  // Five requests become two grants. The three files share their parent folder, where the repeated
  // read permission is kept once and create is added after it. Listing applies to the folder
  // itself, so "in" gets its own grant, and the empty path is dropped.
  const QList<FolderGrant> grants = folderGrantsFor({
      {dir.file("a.shp"), PathPermission::readFile},
      {dir.file("b.shp"), PathPermission::readFile},
      {dir.file("in"), PathPermission::listDirectory},
      {dir.file("out.gpkg"), PathPermission::createFile},
      {"", PathPermission::readFile},
  });
  ASSERT_EQ(grants.size(), 2);
  EXPECT_EQ(grants.at(0).folder, base);
  EXPECT_EQ(grants.at(0).permissions,
            QList<PathPermission>({PathPermission::readFile, PathPermission::createFile}));
  EXPECT_EQ(grants.at(1).folder, base + "/in");
  EXPECT_EQ(grants.at(1).permissions, QList<PathPermission>({PathPermission::listDirectory}));

  // An empty folder is refused like the root and the home folder, so a path that resolves to
  // nothing cannot turn into a grant.
  EXPECT_TRUE(isRefusedGrantFolder("/"));
  EXPECT_TRUE(isRefusedGrantFolder(AgentFsConfig::canonicalPath(QDir::homePath())));
  EXPECT_TRUE(isRefusedGrantFolder(""));
  EXPECT_FALSE(isRefusedGrantFolder(base));
}

// ---- authorising from the card ----

class ToolTraceAuthorizeTest : public ::testing::Test {
protected:
  ToolTraceAuthorizeTest() {
    QDir(dir.path()).mkpath("real");
    // The link gives tests a second path to the same folder, to show that dialogs and grants use
    // the resolved one.
    QFile::link(dir.file("real"), dir.file("link"));
    real = AgentFsConfig::canonicalPath(dir.file("real"));
    auto a = std::make_shared<ToolTraceAuthorization>();
    // Stands in for the lookup of what a tool needs: read access to "path" if the arguments have
    // one, otherwise nothing. It records the tool name, so tests can tell whether the lookup ran.
    a->requiredGrants = [this](const QString& tool, const Json& args) {
      asked.append(tool);
      QList<RequiredPathGrant> grants;
      if (args.contains("path"))
        grants << RequiredPathGrant::of(fromStd(args.at("path").get<std::string>()).trimmed(),
                                        PathPermission::readFile);
      return QtFuture::makeReadyFuture(grants);
    };
    a->sessionId = [] { return QString("conv-1"); };
    // Reads the member at click time, so a test can change the choice after the card exists. An
    // empty value means the picker was cancelled.
    a->pickDirectory = [this] { return picked; };
    a->fs = &fs;
    authorization = a;
  }

  // The summary carries refusal wording on a failed step, without which the card would have no
  // authorise button to click.
  std::unique_ptr<ToolTraceCard> card(const QString& args, std::function<void()> retry = {}) {
    auto c = std::make_unique<ToolTraceCard>(
        trace("load_layer", false, "路径尚未获得所需授权：x", false, args), std::move(retry),
        authorization);
    c->show();
    return c;
  }

  // Declaration order matters: the preferences need the folder and the clock, and the grant store
  // needs the preferences. The authorization holds a plain pointer to the store, so it is declared
  // last and destroyed first.
  test::TempDir dir;
  ManualClock clock;
  AppPrefs prefs{&clock, dir.file("prefs")};
  AgentFsConfig fs{prefs};
  QString real;
  QStringList asked;
  std::optional<QString> picked;
  std::shared_ptr<ToolTraceAuthorization> authorization;
};

TEST_F(ToolTraceAuthorizeTest, ACancelledDialogGrantsNothing) {
  auto c = card(QStringLiteral(R"({"path":"%1/a.shp"})").arg(dir.file("link")));
  QSignalSpy done(c.get(), &ToolTraceCard::authorized);
  c->authorizeButton()->click();
  auto* dialog = test::waitForOpenDialog<FolderGrantDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->messageLabel()->text().contains(real + "：读取文件"))
      << "the folder with its links resolved: " << dialog->messageLabel()->text().toStdString();
  dialog->cancelButton()->click();
  // The signal marks the end of the flow, not its success: it also arrives after a cancel, which
  // makes it a point at which the empty store can be checked.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, test::kHangGuardMs));
  EXPECT_TRUE(fs.grants().isEmpty());
}

TEST_F(ToolTraceAuthorizeTest, AGrantHoldsOnlyTheNeededPermissionForThisConversation) {
  int retries = 0;
  // The spaces around the path must be trimmed before the folder is worked out, or the grant below
  // would not match the real folder.
  auto c =
      card(QStringLiteral(R"({"path":" %1/a.shp "})").arg(dir.file("real")), [&] { ++retries; });
  c->authorizeButton()->click();
  auto* dialog = test::waitForOpenDialog<FolderGrantDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return retries == 1; }, test::kHangGuardMs));
  EXPECT_EQ(asked, QStringList({"load_layer"}));
  ASSERT_EQ(fs.grants().size(), 1);
  const PathGrant& grant = fs.grants().first();
  EXPECT_EQ(grant.root, real);
  EXPECT_EQ(grant.permissions, QList<PathPermission>({PathPermission::readFile}));
  EXPECT_EQ(grant.sessionId, QString("conv-1"));
  const QString file = real + "/a.shp";
  // The grant is on the folder but covers the file in it. The next two checks change one thing
  // each, the permission and then the conversation, and both are refused.
  EXPECT_TRUE(fs.allows(file, PathPermission::readFile, QString("conv-1")));
  EXPECT_FALSE(fs.allows(file, PathPermission::createFile, QString("conv-1")));
  EXPECT_FALSE(fs.allows(file, PathPermission::readFile, QString("conv-2")));
}

TEST_F(ToolTraceAuthorizeTest, AlwaysHoldsForEveryConversation) {
  auto c = card(QStringLiteral(R"({"path":"%1/a.shp"})").arg(real));
  QSignalSpy done(c.get(), &ToolTraceCard::authorized);
  c->authorizeButton()->click();
  auto* dialog = test::waitForOpenDialog<FolderGrantDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->alwaysBox()->setChecked(true);
  dialog->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, test::kHangGuardMs));
  ASSERT_EQ(fs.grants().size(), 1);
  // No session id means the grant is not tied to a conversation, so conv-2 is allowed below
  // although the card ran in conv-1.
  EXPECT_EQ(fs.grants().first().sessionId, std::nullopt);
  EXPECT_TRUE(fs.allows(real + "/a.shp", PathPermission::readFile, QString("conv-2")));
}

TEST_F(ToolTraceAuthorizeTest, WithoutATargetThePickedFolderGetsReadAndList) {
  // These arguments name no path, so the click opens the picker instead of deriving a folder.
  auto c = card("{\"layer_id\":\"a\"}");
  QSignalSpy done(c.get(), &ToolTraceCard::authorized);
  picked.reset();
  c->authorizeButton()->click();
  // Unlike a cancelled dialog, a cancelled picker emits no signal, and the needed permissions are
  // not looked up.
  EXPECT_EQ(done.count(), 0) << "a cancelled picker does nothing";
  EXPECT_TRUE(asked.isEmpty());

  picked = dir.file("link");
  c->authorizeButton()->click();
  auto* dialog = test::waitForOpenDialog<FolderGrantDialog>();
  ASSERT_NE(dialog, nullptr);
  // With no tool path to derive permissions from, the picked folder gets read and list, and the
  // link is shown as its real folder.
  EXPECT_TRUE(dialog->messageLabel()->text().contains(real + "：读取文件、列出目录"));
  dialog->confirmButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.count() == 1; }, test::kHangGuardMs));
  ASSERT_EQ(fs.grants().size(), 1);
  EXPECT_EQ(fs.grants().first().root, real);
  EXPECT_EQ(fs.grants().first().permissions,
            QList<PathPermission>({PathPermission::readFile, PathPermission::listDirectory}));
}

TEST_F(ToolTraceAuthorizeTest, TheRootAndTheHomeFolderAreRefusedWithoutADialog) {
  // Both files lie directly in a refused folder: /a.shp leads to the root, and the second leads to
  // the home folder.
  for (const QString& args : {QStringLiteral(R"({"path":"/a.shp"})"),
                              QStringLiteral(R"({"path":"%1/a.shp"})").arg(QDir::homePath())}) {
    SCOPED_TRACE(args.toStdString());
    auto c = card(args);
    QSignalSpy done(c.get(), &ToolTraceCard::authorized);
    c->authorizeButton()->click();
    // Checked straight after the click without waiting, because the refusal ends the flow at once.
    // The signal still fires, with an empty list of grants.
    ASSERT_EQ(done.count(), 1);
    EXPECT_TRUE(done.at(0).at(0).value<QList<FolderGrant>>().isEmpty());
    EXPECT_TRUE(fs.grants().isEmpty());
  }
}

}  // namespace
}  // namespace terrakit
