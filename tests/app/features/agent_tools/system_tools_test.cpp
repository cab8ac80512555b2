/*
 * Drives the capture, launcher and clipboard tools through their preflight and execution and
 * checks what reaches the outside world. The tools find the process runner and the clipboard in
 * PlatformServices and the map in the ToolContext, so the fixture registers recording fakes for
 * the first two and passes a fake map in the context. A test then compares the tool's summary and
 * data with what the fakes recorded and with the files in a temporary folder. That folder is
 * granted before each test; paths outside it serve as the refused cases.
 */
#include "features/agent_tools/system_tools.h"

#include "core/platform/platform_services.h"
#include "file_tool_test_support.h"
#include "support/fake_map_bridge.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <memory>
#include <optional>

using namespace terrakit;

namespace {

// Records every program it is asked to run and answers `result`, or fails to start with
// `startError`; nothing is ever started.
class FakeProcess : public SystemProcessService {
public:
  struct Call {
    QString program;
    QStringList arguments;
  };
  QList<Call> calls;
  SystemProcessResult result;
  std::optional<QString> startError;

  // The call is noted before the outcome is chosen, so a program that fails to start still counts
  // in `calls`. Both outcomes are futures that are already finished: an exceptional one carrying
  // an Error when `startError` is set, otherwise one with `result`.
  QFuture<SystemProcessResult> run(const QString& program, const QStringList& arguments) override {
    calls << Call{program, arguments};
    if (startError)
      return QtFuture::makeExceptionalFuture<SystemProcessResult>(
          std::make_exception_ptr(Error(*startError)));
    return QtFuture::makeReadyFuture(result);
  }
};

class FakeBoard : public PasteboardService {
public:
  QString clip;
  QList<QImage> images;
  // While false, both setters answer false and leave `images` and `clip` as they were, which plays
  // a clipboard that refuses new content.
  bool accepts = true;

  bool setImage(const QImage& image) override {
    if (!accepts) return false;
    images << image;
    return true;
  }
  bool setText(const QString& text) override {
    if (!accepts) return false;
    clip = text;
    return true;
  }
  QString text() override { return clip; }
};

// Encodes a 4 × 3 image in memory: the buffer writes straight into `bytes`. The odd size lets a
// test recognise the picture after the tool has decoded it again, as QSize(4, 3).
QByteArray pngBytes() {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// A file that cannot be opened reads as "<missing>", so it can't be mistaken for an empty file and
// the failed comparison shows the cause.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// GoogleTest prints a std::string as text when a comparison fails, which keeps the Chinese
// summaries readable.
std::string s(const QString& text) { return text.toStdString(); }

// A granted folder, the fake programs and clipboard registered for the test and a map whose
// capture answers a small PNG.
struct SystemToolsTest : ::testing::Test {
  test::ScopedPlatformServices platform;
  FakeProcess process;
  FakeBoard board;
  test::FakeMapBridge map;
  test::TempDir dir;
  // Both the grant in SetUp and the expected paths from path() are built on this one form of the
  // folder, so the comparisons don't depend on how the temporary folder was spelled.
  QString root = test::canonical(dir.path());
  test::SandboxScope sandbox{true};
  QByteArray png = pngBytes();

  void SetUp() override {
    // Without this grant the file tests would stop at the path check. Only this folder is added
    // here, and the refusal tests rely on /etc and /nowhere-granted staying outside.
    sandbox.authorizeDir(root);
    PlatformServices::instance().registerSystemProcess(&process);
    PlatformServices::instance().registerPasteboard(&board);
    map.capturePng = png;
  }
  QString path(const QString& name) const { return root + "/" + name; }
  QString write(const QString& name, const QByteArray& bytes) const {
    return dir.write(name, bytes);
  }
  // A context with the map whose export gate answers `signedIn`.
  ToolContext signedIn(bool allowed = true) {
    ToolContext context = test::toolContext(&map);
    // `allowed` is captured by value because the tool asks the gate after this function has
    // returned.
    context.requireExportPermission = [allowed] { return QtFuture::makeReadyFuture(allowed); };
    return context;
  }
};

// One const instance of each tool serves all the tests; whatever differs between tests lives in
// the fixture and the context.
const auto kReveal = std::make_shared<const RevealInExplorerTool>();
const auto kOpen = std::make_shared<const OpenWithDefaultTool>();
const auto kClipboard = std::make_shared<const ClipboardTool>();
const auto kCapture = std::make_shared<const CaptureMapTool>();

}  // namespace

// ---- capture_map ------------------------------------------------------------------------------

TEST_F(SystemToolsTest, CaptureWithoutArgumentsCopiesOnlyAndNeedsNoSignInGrantOrApproval) {
  // No export gate in the context: asking it would refuse the call.
  const test::ToolCall call = test::callTool(kCapture, Json::object(), test::toolContext(&map));
  // The preflight is optional, so its presence is asserted before the checks below dereference it.
  ASSERT_TRUE(call.preflight);
  EXPECT_FALSE(call.preflight->requiresApproval);
  EXPECT_TRUE(call.preflight->requiredPathGrants.isEmpty());
  EXPECT_EQ(call.preflight->effectKind, ToolEffectKind::read);
  EXPECT_EQ(s(call.preflight->summary), "将读取数据。");
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  EXPECT_EQ(s(call.result.summary), "截图完成：已复制到剪贴板。");
  // "bytes" counts the encoded PNG, not the pixels, so it equals the size of what the fake map
  // handed over.
  EXPECT_EQ(call.result.data, (Json{{"bytes", png.size()}, {"clipboard", true}}));
  ASSERT_EQ(board.images.size(), 1);
  EXPECT_EQ(board.images[0].size(), QSize(4, 3));
  EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList());
}

TEST_F(SystemToolsTest, CaptureOutputPathGainsPngUnlessItEndsSo) {
  // The ending is compared without regard to case and kept as given, so REPORT.PNG stays. Another
  // ending is added to, not replaced: notes.txt becomes notes.txt.png. Outer spaces and line
  // breaks go first, so "map.Png\n" is seen to end in .Png.
  const struct {
    QString given;
    QString expected;
  } cases[] = {
      {root + "/report", path("report.png")},
      {root + "/REPORT.PNG", path("REPORT.PNG")},
      {"  " + root + "/map.Png\n", path("map.Png")},
      {root + "/notes.txt", path("notes.txt.png")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(system_tools::_outputPath(Json{{"path", s(c.given)}}), c.expected) << s(c.given);
  // A blank path counts the same as no path. A null QString equals an empty one, so this check
  // accepts either.
  EXPECT_EQ(system_tools::_outputPath(Json{{"path", "   "}}), QString());
  EXPECT_EQ(system_tools::_outputPath(Json::object()), QString());
}

TEST_F(SystemToolsTest, CaptureSavesANewPictureOnlyAfterApprovalIsAsked) {
  // The folder "out" does not exist yet; reading the file back below shows that the tool creates
  // it. callTool goes on to execute even though the preflight asks for approval, so one call shows
  // both halves.
  const test::ToolCall call = test::callTool(
      kCapture, Json{{"path", s(path("out/report"))}, {"to_clipboard", false}}, signedIn());
  ASSERT_TRUE(call.preflight);
  EXPECT_TRUE(call.preflight->requiresApproval);
  EXPECT_EQ(call.preflight->effectKind, ToolEffectKind::writeFile);
  EXPECT_EQ(call.preflight->risk, ToolRiskLevel::medium);
  EXPECT_EQ(s(call.preflight->summary), "将新建地图截图。");
  // The preflight already carries the finished path with .png, so approval is asked for the very
  // file that gets written.
  EXPECT_EQ(test::text(call.preflight->args["path"]), path("out/report.png"));
  ASSERT_EQ(call.preflight->requiredPathGrants.size(), 1);
  EXPECT_EQ(call.preflight->requiredPathGrants[0].permission, PathPermission::createFile);

  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  EXPECT_EQ(call.result.summary, "截图完成：已保存到 " + path("out/report.png") + "。");
  EXPECT_EQ(readAll(path("out/report.png")), png);
  EXPECT_EQ(
      call.result.data,
      (Json{{"bytes", png.size()}, {"path", s(path("out/report.png"))}, {"clipboard", false}}));
  EXPECT_TRUE(board.images.isEmpty());
}

TEST_F(SystemToolsTest, CaptureWithNeitherFileNorClipboardOnlyTakesThePicture) {
  // With both outputs off the call still succeeds and takes one picture; only the summary tells
  // that it went nowhere.
  const test::ToolCall call =
      test::callTool(kCapture, Json{{"to_clipboard", false}}, test::toolContext(&map));
  EXPECT_EQ(s(call.result.summary), "已截图（未保存也未复制）。");
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success);
  EXPECT_EQ(map.captureCalls, 1);
  EXPECT_TRUE(board.images.isEmpty());
}

TEST_F(SystemToolsTest, CaptureOverAnExistingFileNeedsOverwriteAndFailsOnlyAfterTheCapture) {
  const QString target = write("map.png", "old");
  const Json args{{"path", s(target)}};
  // The preflight sees that the file exists and rates the call as a high-risk overwrite even
  // though `overwrite` is absent. The missing flag is refused only in execution, after the picture
  // was taken, hence one capture and a file that still reads "old".
  test::ToolCall call = test::callTool(kCapture, args, signedIn());
  ASSERT_TRUE(call.preflight);
  EXPECT_TRUE(call.preflight->requiresApproval);
  EXPECT_EQ(call.preflight->effectKind, ToolEffectKind::overwriteFile);
  EXPECT_EQ(call.preflight->risk, ToolRiskLevel::high);
  EXPECT_EQ(s(call.preflight->summary), "将覆盖现有地图截图。");
  EXPECT_TRUE(kCapture->destructiveFor(args));
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_EQ(call.result.summary, "文件已存在，需 overwrite=true 才能覆盖：" + target);
  EXPECT_EQ(map.captureCalls, 1);
  EXPECT_EQ(readAll(target), QByteArray("old"));
  EXPECT_TRUE(board.images.isEmpty());

  // The same path with the flag set replaces the content, so the refusal above came from the flag
  // and not from the path.
  call = test::callTool(kCapture, Json{{"path", s(target)}, {"overwrite", true}}, signedIn());
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  EXPECT_EQ(readAll(target), png);
}

TEST_F(SystemToolsTest, CaptureRefusalsWriteNothing) {
  // A refused export gate stops the call before the map is asked, so no capture is counted.
  test::ToolCall call =
      test::callTool(kCapture, Json{{"path", s(path("a"))}}, signedIn(/*allowed=*/false));
  EXPECT_EQ(s(call.result.summary), "登录后可导出文件。");
  EXPECT_EQ(map.captureCalls, 0);

  // The message names b.png although "b" was given: the ending is added before the grant is
  // checked.
  call = test::callTool(kCapture, Json{{"path", "/nowhere-granted/b"}}, signedIn());
  EXPECT_EQ(s(call.result.summary), "路径尚未获得所需授权：/nowhere-granted/b.png");

  // A null bridge in the context is how a tool learns that no map is open.
  call = test::callTool(kCapture, Json::object(), test::toolContext(nullptr));
  EXPECT_EQ(s(call.result.summary), "当前没有打开的地图，无法执行该操作。");

  // Empty bytes from the map mean that there was no picture to take. The sign-in and the path are
  // in order here, so this failure can only come from the capture.
  map.capturePng = QByteArray();
  call = test::callTool(kCapture, Json{{"path", s(path("c"))}}, signedIn());
  EXPECT_EQ(s(call.result.summary), "截图失败：当前没有可用的地图视口。");
  // Checked once after all four refusals, so a file left behind by any of those aimed at this
  // folder would show up here.
  EXPECT_EQ(QDir(root).entryList(QDir::Files), QStringList());
  EXPECT_TRUE(board.images.isEmpty());
}

TEST_F(SystemToolsTest, CaptureClipboardFailureCountsOnlyWhenNothingWasSaved) {
  board.accepts = false;
  // The file was saved, so the refused copy doesn't fail the call: it shows only as "clipboard":
  // false, and the summary speaks of the file alone.
  test::ToolCall call =
      test::callTool(kCapture, Json{{"path", s(path("d"))}, {"to_clipboard", true}}, signedIn());
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  EXPECT_EQ(call.result.summary, "截图完成：已保存到 " + path("d.png") + "。");
  EXPECT_EQ(call.result.data["clipboard"], false);

  // Here the copy was the only output, so the same refusal now makes the whole call a failure.
  call = test::callTool(kCapture, Json::object(), test::toolContext(&map));
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  EXPECT_TRUE(call.result.summary.startsWith("复制到剪贴板失败：")) << s(call.result.summary);
}

// ---- reveal_in_explorer and open_with_default --------------------------------------------------

TEST_F(SystemToolsTest, LaunchersAskForApprovalNamingThePath) {
  const QString file = write("a.csv", "x");
  // The two pointers have different types, and a braced list needs one, so both are cast to the
  // common base.
  for (const auto& tool : {std::static_pointer_cast<const AgentTool>(kReveal),
                           std::static_pointer_cast<const AgentTool>(kOpen)}) {
    // Preflight is called by itself, without execution, so the empty `calls` at the end shows that
    // asking for approval starts nothing.
    QFuture<ToolPreflight> verdict = tool->preflight(Json{{"path", s(file)}}, ToolContext());
    test::settle(verdict);
    const ToolPreflight p = verdict.result();
    EXPECT_TRUE(p.requiresApproval) << s(tool->name());
    EXPECT_EQ(s(p.summary), "将用系统程序打开该路径。");
    // `target` and the path in it may each be absent; both are tested before the double
    // dereference below.
    ASSERT_TRUE(p.target && p.target->path);
    EXPECT_EQ(*p.target->path, file);
  }
  EXPECT_TRUE(process.calls.isEmpty());
}

TEST_F(SystemToolsTest, LaunchersRunTheOpenProgramOnTheAbsolutePath) {
  const QString file = write("a.csv", "x");
  QDir().mkpath(path("folder"));

  test::ToolCall call = test::callTool(kOpen, Json{{"path", s(file)}});
  EXPECT_EQ(call.result.summary, "已用默认程序打开：" + file + "。");
  call = test::callTool(kReveal, Json{{"path", s(file)}});
  EXPECT_EQ(call.result.summary, "已在资源管理器中定位：" + file + "。");
  call = test::callTool(kReveal, Json{{"path", s(path("folder"))}});
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  // The three launches are indexed by call order below, so the count has to hold first.
  ASSERT_EQ(process.calls.size(), 3);
  for (const auto& c : process.calls) EXPECT_EQ(s(c.program), "xdg-open");
  EXPECT_EQ(process.calls[0].arguments, QStringList{file});
  EXPECT_EQ(process.calls[1].arguments, QStringList{root});  // the folder that holds it
  EXPECT_EQ(process.calls[2].arguments, QStringList{path("folder")});

  // A folder is no file to open.
  call = test::callTool(kOpen, Json{{"path", s(path("folder"))}});
  // The refusal comes before the process service is reached, so the count stays at three.
  EXPECT_EQ(call.result.summary, "文件不存在：" + path("folder"));
  EXPECT_EQ(process.calls.size(), 3);
}

TEST_F(SystemToolsTest, ARelativePathNeverReachesTheProgramAsAnOption) {
  const QString before = QDir::currentPath();
  // The working folder belongs to the whole process, so it is put back before the assertions: a
  // failing ASSERT returns at once and would leave later tests in this temporary folder.
  ASSERT_TRUE(QDir::setCurrent(root));
  write("-x", "x");
  const test::ToolCall call = test::callTool(kOpen, Json{{"path", "-x"}});
  // Read back from the system instead of using `root`, since the two may spell the same folder
  // differently.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(before);
  EXPECT_EQ(call.result.status, ToolExecutionStatus::success) << s(call.result.summary);
  ASSERT_EQ(process.calls.size(), 1);
  // A bare "-x" could be parsed as an option by the program; with the folder in front it can only
  // be a path.
  EXPECT_EQ(process.calls[0].arguments, QStringList{cwd + "/-x"});
}

TEST_F(SystemToolsTest, LauncherFailuresSayWhy) {
  const QString file = write("a.csv", "x");
  // The reason is the error output if there is any, else the standard output, else the exit code,
  // with outer whitespace removed. Code 5 with "out" and "  err\n" gives "err", code 4 with " out
  // \n" gives "out", and code 3 with neither gives "系统返回 3".
  const struct {
    int code;
    QString out, err, expected;
  } cases[] = {
      {3, "", "", "系统返回 3"},
      {4, " out \n", "", "out"},
      {5, "out", "  err\n", "err"},
  };
  for (const auto& c : cases) {
    process.result = SystemProcessResult{c.code, c.out, c.err};
    EXPECT_EQ(test::callTool(kOpen, Json{{"path", s(file)}}).result.summary,
              "打开失败：" + c.expected);
    EXPECT_EQ(test::callTool(kReveal, Json{{"path", s(file)}}).result.summary,
              "定位失败：" + c.expected);
  }

  // `result` still holds code 5 from the last case, but the fake looks at `startError` first, so
  // the text of the exception is what the tool reports.
  process.startError = QStringLiteral("无法启动 xdg-open");
  EXPECT_EQ(s(test::callTool(kOpen, Json{{"path", s(file)}}).result.summary),
            "打开失败：无法启动 xdg-open");
  // Registering null takes the service away; the tool has to answer with a failure text instead of
  // calling through the pointer.
  PlatformServices::instance().registerSystemProcess(nullptr);
  EXPECT_EQ(s(test::callTool(kReveal, Json{{"path", s(file)}}).result.summary),
            "定位失败：没有可用的系统程序服务。");
}

TEST_F(SystemToolsTest, LaunchersRefuseWhatTheyMustNotOpen) {
  const QString runnable = write("tool.bin", "x");
  // The name tool.bin says nothing about running, so this case rests on the owner's execute bit.
  QFile::setPermissions(runnable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const QString desktop = write("x.desktop", "[Desktop Entry]");
  // The link has a harmless name but leads to the .desktop file, so the tool has to judge the
  // target and not just the name it was given.
  ASSERT_TRUE(QFile::link(desktop, path("notes.txt")));
  // The list mixes the ways a file counts as runnable: the execute bit, the ending, and a link to
  // such a file. b.JAR shows that the case of the ending doesn't matter.
  const QStringList refused = {runnable,
                               desktop,
                               write("run.sh", "x"),
                               write("a.AppImage", "x"),
                               write("b.JAR", "x"),
                               path("notes.txt")};
  for (const QString& p : refused) {
    EXPECT_EQ(s(test::callTool(kOpen, Json{{"path", s(p)}}).result.summary),
              "打开失败：不打开可执行文件。")
        << s(p);
  }

  EXPECT_EQ(s(test::callTool(kOpen, Json{{"path", "  "}}).result.summary), "未提供路径。");
  EXPECT_EQ(s(test::callTool(kOpen, Json{{"path", "/etc/hostname"}}).result.summary),
            "路径未在授权范围内：/etc/hostname");
  EXPECT_EQ(s(test::callTool(kReveal, Json{{"path", "/etc"}}).result.summary),
            "路径未在授权范围内：/etc");
  // This path lies inside the granted folder, so it passes the grant check and fails only because
  // nothing is there.
  EXPECT_EQ(test::callTool(kReveal, Json{{"path", s(path("gone"))}}).result.summary,
            "文件不存在：" + path("gone"));
  // None of the refusals above, for opening or revealing, got as far as the process service.
  EXPECT_TRUE(process.calls.isEmpty());
}

// ---- clipboard --------------------------------------------------------------------------------

TEST_F(SystemToolsTest, ClipboardReadAsksFirstAndWriteDoesNot) {
  // Runs the preflight only, with an empty context, so the clipboard itself plays no part in the
  // answer.
  const auto verdict = [](const Json& args) {
    QFuture<ToolPreflight> f = kClipboard->preflight(args, ToolContext());
    test::settle(f);
    return f.result();
  };
  const ToolPreflight read = verdict(Json{{"op", "read"}});
  EXPECT_TRUE(read.requiresApproval);
  EXPECT_EQ(s(read.summary), "将读取剪贴板文本并发送给模型。");
  EXPECT_FALSE(verdict(Json{{"op", "write"}, {"text", "a"}}).requiresApproval);
}

TEST_F(SystemToolsTest, ClipboardReadsAndWritesText) {
  // Missing text and empty text get the same refusal, so a write can't be used to clear the
  // clipboard.
  test::ToolCall call = test::callTool(kClipboard, Json{{"op", "write"}});
  EXPECT_EQ(s(call.result.summary), "op=write 需要 text。");
  call = test::callTool(kClipboard, Json{{"op", "write"}, {"text", ""}});
  EXPECT_EQ(s(call.result.summary), "op=write 需要 text。");

  // The refused writes left the fake clipboard empty. Reading it still returns a "text" entry, so
  // a caller finds the key in either case.
  call = test::callTool(kClipboard, Json{{"op", "read"}});
  EXPECT_EQ(s(call.result.summary), "剪贴板为空。");
  EXPECT_EQ(call.result.data, (Json{{"text", ""}}));

  call = test::callTool(kClipboard, Json{{"op", "write"}, {"text", "abc"}});
  EXPECT_EQ(s(call.result.summary), "已写入剪贴板（3 字符）。");
  EXPECT_EQ(call.result.data, Json::object());
  EXPECT_EQ(s(board.clip), "abc");

  // Reads what the write above stored in the fake board, so the two operations are checked against
  // each other.
  call = test::callTool(kClipboard, Json{{"op", "read"}});
  EXPECT_EQ(s(call.result.summary), "已读取剪贴板。");
  EXPECT_EQ(call.result.data, (Json{{"text", "abc"}}));

  // The schema refuses other words before the tool runs; the tool itself names the two.
  call = test::callTool(kClipboard, Json{{"op", "READ"}});
  EXPECT_EQ(call.result.status, ToolExecutionStatus::failure);
  // Calling execute() directly skips the schema check made by callTool, which is the only way to
  // reach the tool's own message for an unknown word.
  QFuture<ToolResult> direct = kClipboard->execute(Json{{"op", "READ"}}, ToolContext());
  test::settle(direct);
  EXPECT_EQ(s(direct.result().summary), "op 仅支持 read / write。");

  board.accepts = false;
  call = test::callTool(kClipboard, Json{{"op", "write"}, {"text", "x"}});
  EXPECT_TRUE(call.result.summary.startsWith("剪贴板操作失败：")) << s(call.result.summary);
}
