// Files dropped on the window and the closing sequence of the home shell.
#include "core/agent/agent_fs_config.h"
#include "core/app_clock.h"
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/async/running_tasks.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_support_client.h"
#include "core/widgets/app_dialogs.h"
#include "core/widgets/app_toast.h"
#include "engines/mivo/raster/raster_fixtures.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map_ops/map_agent_service.h"
#include "features/raster/raster_overlay.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "main/process_exit.h"
#include "main/unsaved_exit_dialog.h"
#include "main/window_drop_overlay.h"
#include "screen/open/map_opening.h"
#include "shell_test_support.h"
#include "support/loopback_http_server.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>

#include <memory>

using namespace terrakit;

namespace {

// Handling one event often posts another, such as a queued call that then opens a dialog, so a
// single pass may stop halfway. Five passes cover such short chains. They do not wait for worker
// threads or move a ManualClock: those need qWaitFor or advance().
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// A support client whose records answer after `delayMs` on the test's clock.
class DelayedSupportClient : public MsgApiSupportClient {
public:
  explicit DelayedSupportClient(AppClock* clock, qint64 delayMs)
      : MsgApiSupportClient({}, {}, {}, clock), _delayMs(delayMs) {}
  // The status is noted at once and the answer comes later, so a test can tell a record that was
  // sent from one that was answered. The promise sits in a shared pointer because QPromise can
  // only be moved, while the scheduled callback and this function both need it.
  QFuture<std::optional<qint64>> reportAppLog(AppLogStatus status) override {
    statuses << status;
    auto p = std::make_shared<QPromise<std::optional<qint64>>>();
    p->start();
    _clock->schedule(_delayMs, [p, this] {
      // Counted even when nobody waits for the answer any longer, which is how a test sees that a
      // late one really arrived.
      ++answered;
      p->addResult(qint64(1));
      p->finish();
    });
    return p->future();
  }
  int exitRecords() const { return int(statuses.count(AppLogStatus::exit)); }

  QList<AppLogStatus> statuses;
  int answered = 0;

private:
  qint64 _delayMs;
};

// One valid point is enough for a file to open as a layer, so each file written with this content
// adds one layer to the map.
const QByteArray kPointCollection =
    R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"n":1},)"
    R"("geometry":{"type":"Point","coordinates":[116.4,39.9]}}]})";

// Surrounds a home shell with replacements for what closing would really touch: preferences live
// in a temporary folder, the window manager counts close calls, and ending the process only adds
// to `exits`. The shell is not built in SetUp, because a test that controls time has to install
// its clock first.
class ShellExitTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppPrefs::instance().resetForTesting(_prefsDir.path());
    AppPrefs::instance().load();
    PlatformServices::instance().registerDropTarget(&drop);
    setProcessTerminator([this](int code) { exits << code; });
  }
  void TearDown() override {
    // A prompt still open after a failed check is answered with reject() while the shell that
    // asked is alive, so it does not stay over the next test.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    }
    // The scope deletes the shell, so the raw pointer is cleared first. Remaining events run while
    // the terminator still records; only after that is the recorder removed.
    shell = nullptr;
    scope.reset();
    settle();
    setProcessTerminator({});
    AppClock::setCurrent(nullptr);
    AppPrefs::instance().resetForTesting();
  }

  // Call this after AppClock::setCurrent and after any file picker is registered, so the shell
  // finds them from the start. The start-up record goes out from here if a client is given; with
  // null there is nobody to send records to. The scope takes ownership of the shell.
  void makeShell(MsgApiSupportClient* client = nullptr) {
    HomeShellArgs args;
    args.supportClient = client;
    scope = std::make_unique<AppToastScope>();
    shell = new HomeShell(args);
    scope->setChild(shell);
    scope->resize(1400, 800);
    scope->show();
    settle();
  }

  QString toastText() const {
    return scope->floatingToast() ? scope->floatingToast()->text() : QString();
  }
  std::optional<AppToastKind> toastKind() const {
    if (!scope->floatingToast()) return std::nullopt;
    return scope->floatingToast()->kind();
  }

  // Closed prompts can remain as children of the scope, so only a visible one counts. Ask again
  // after every settle() instead of keeping the pointer, since an answered prompt may be gone.
  UnsavedExitDialog* prompt() {
    for (auto* d : scope->findChildren<UnsavedExitDialog*>()) {
      if (d->isVisible()) return d;
    }
    return nullptr;
  }

  // Drops `paths` and waits (processing events) until the shell has summed them up.
  void dropAndWait(const QStringList& paths) {
    auto f = shell->openDroppedPaths(paths);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    settle();
  }

  test::TempDir _prefsDir;
  test::TempDir data;
  test::ScopedPlatformServices registry;  // made first, so it restores after `drop` is gone
  DropTargetService drop;
  // Closing only raises wm.closeCalls, so the shell stays alive and can be examined after its
  // window was told to close.
  test::ScopedFakeWindowManager windows;
  QList<int> exits;
  std::unique_ptr<AppToastScope> scope;
  HomeShell* shell = nullptr;  // owned by the scope
};

}  // namespace

TEST(DroppedFileMessage, FollowsTheTableOfOutcomes) {
  const struct {
    DroppedFileLoadResult result;
    const char* text;
  } cases[] = {
      {{0, 0, 0}, "没有可加载的文件。"},
      {{1, 1, 0}, "已加载 1 个文件。"},
      {{4, 4, 0}, "已加载 4 个文件。"},
      {{2, 0, 2}, "文件加载失败，请确认格式受支持。"},
      {{3, 2, 1}, "已加载 2 个文件，1 个未能加载。"},
  };
  // The three numbers are total, loaded and failed. {3, 2, 1} names both counts, but {2, 0, 2}
  // loaded nothing and gets the plain failure text, and a total of 0 is reported as nothing to
  // load.
  for (const auto& c : cases) {
    EXPECT_EQ(HomeShell::droppedFileMessage(c.result), QString::fromUtf8(c.text));
  }
  // The first argument says whether loading has begun; before that the count is ignored. While
  // loading, a number appears only from two files up, so 1 gives the text without a count.
  EXPECT_EQ(WindowDropOverlay::textFor(false, 0), QString("松开以加载文件"));
  EXPECT_EQ(WindowDropOverlay::textFor(true, 1), QString("正在加载文件…"));
  EXPECT_EQ(WindowDropOverlay::textFor(true, 3), QString("正在加载 3 个文件…"));
}

TEST_F(ShellExitTest, DroppedFilesOpenOnTheMapAndAreGrantedAlone) {
  makeShell();
  const QString a = data.write("a.geojson", kPointCollection);
  const QString b = data.write("b.geojson", kPointCollection);
  const QString doc = data.write("notes.docx", "not a data set");
  const QString sibling = data.write("other.geojson", kPointCollection);

  // Dragging over the window shows the overlay; leaving hides it.
  emit drop.dragEntered();
  settle();
  auto* overlay = qobject_cast<WindowDropOverlay*>(shell->dropOverlay());
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->text(), QString("松开以加载文件"));
  emit drop.dragExited();
  settle();
  EXPECT_FALSE(overlay->isVisible());

  // No dragExited follows this time: the drop itself has to end the drag state, as
  // windowDragActive() shows below.
  emit drop.dragEntered();
  // The unusable document stands between the two good files, so `b` loads only if a failure does
  // not stop the rest. While loading, the overlay counts all 3 paths; the toast afterwards splits
  // them into 2 and 1.
  auto f = shell->openDroppedPaths({a, doc, b});
  settle();
  EXPECT_FALSE(shell->windowDragActive());
  EXPECT_TRUE(shell->droppedLoading());
  EXPECT_EQ(overlay->text(), QString("正在加载 3 个文件…"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  settle();
  EXPECT_FALSE(shell->droppedLoading());
  EXPECT_FALSE(overlay->isVisible());
  EXPECT_EQ(toastText(), QString("已加载 2 个文件，1 个未能加载。"));
  EXPECT_EQ(toastKind(), AppToastKind::warning);
  EXPECT_EQ(shell->mapView()->state().layers().size(), 2);

  // The assistant may read the dropped files, not the rest of their folder.
  const auto& fs = AgentFsConfig::instance();
  EXPECT_TRUE(fs.allows(a, PathPermission::readFile));
  EXPECT_TRUE(fs.allows(b, PathPermission::readFile));
  // The document was dropped too, but it did not load and so gains no access. The sibling is a
  // perfectly loadable file in the same folder, which shows that access is given per file and not
  // per folder.
  EXPECT_FALSE(fs.allows(doc, PathPermission::readFile));
  EXPECT_FALSE(fs.allows(sibling, PathPermission::readFile));
  EXPECT_FALSE(fs.allows(data.path(), PathPermission::listDirectory));
}

TEST_F(ShellExitTest, DropOutcomesAndARefusalWithoutAMap) {
  makeShell();
  const QString a = data.write("a.geojson", kPointCollection);
  const QString doc = data.write("notes.docx", "not a data set");
  const struct {
    QStringList paths;
    const char* text;
    AppToastKind kind;
  } cases[] = {
      {{a}, "已加载 1 个文件。", AppToastKind::success},
      {{"", "  "}, "没有可加载的文件。", AppToastKind::error},
      {{doc, data.file("missing.shp")}, "文件加载失败，请确认格式受支持。", AppToastKind::error},
  };
  // Blank paths are sorted out before counting, so {"", "  "} ends as nothing to load and not as a
  // failure. The document and the missing file are real paths, so they count as two failures.
  for (const auto& c : cases) {
    dropAndWait(c.paths);
    EXPECT_EQ(toastText(), QString::fromUtf8(c.text));
    EXPECT_EQ(toastKind(), c.kind);
  }

  MapViewState* map = &shell->mapView()->state();
  // The shell keeps its map view; only the agent service forgets the map, and that is enough for a
  // drop to be refused. The pointer is kept to undo this at the end, because the service is shared
  // by the whole process.
  MapAgentService::instance().clearMap(map);
  const auto before = map->layers().size();
  dropAndWait({a});
  EXPECT_EQ(toastText(), QString("地图尚未准备好，请稍后再试。"));
  EXPECT_EQ(toastKind(), AppToastKind::warning);
  EXPECT_EQ(map->layers().size(), before);
  EXPECT_FALSE(shell->droppedLoading());
  MapAgentService::instance().setMap(map);
}

TEST_F(ShellExitTest, UnsavedWorkAsksFirstAndSaveOrCancelKeepTheWindow) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  makeShell();
  UnsavedWorkState oneNewLayer;
  oneNewLayer.newLayerCount = 1;
  // Publishing the state on the bus is enough to trigger the prompt, so no layer has to be created
  // or edited.
  shell->bus().unsavedWork.publish(oneNewLayer);

  shell->closeWithUnsavedPrompt();
  // The closing call returns while the prompt is still open instead of blocking on it, which is
  // what lets the test press its buttons.
  settle();
  UnsavedExitDialog* d = prompt();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QString("有未保存的工作"));
  EXPECT_EQ(d->titleLabel()->text(), QString("有未保存的工作"));
  EXPECT_EQ(d->messageText(),
            QString("1 个新建图层尚未导出。\n\n退出前可以先保存，或放弃这些更改。"));
  // Joining the labels checks three buttons at once: "取消", "放弃" and "保存".
  EXPECT_EQ(d->cancelButton()->text() + d->discardButton()->text() + d->saveButton()->text(),
            QString("取消放弃保存"));
  // A click beside the prompt does not close it.
  QWidget* barrier = appModalBarrierOf(d->parentWidget()->window());
  ASSERT_TRUE(barrier);
  QTest::mouseClick(barrier, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  settle();
  EXPECT_TRUE(prompt());

  // Saving does not export anything by itself. It closes the prompt, abandons the exit and tells
  // the user what to do first, so the window has to stay open.
  prompt()->saveButton()->click();
  settle();
  EXPECT_FALSE(prompt());
  EXPECT_EQ(toastText(), QString("请先导出新建/编辑图层，或在编辑面板应用编辑。"));
  EXPECT_EQ(toastKind(), AppToastKind::warning);

  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(prompt());
  prompt()->cancelButton()->click();
  settle();
  // 5000 ms is more than the 2000 ms limit on the exit record and the 1500 ms before the process
  // ends together, so an exit wrongly started by saving or cancelling would show up by now.
  clock.advance(5000);
  EXPECT_EQ(windows.wm.closeCalls, 0);
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_FALSE(shell->appExitLogged());

  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(prompt());
  prompt()->discardButton()->click();
  settle();
  EXPECT_EQ(windows.wm.closeCalls, 1);
  clock.advance(1500);
  EXPECT_EQ(exits, QList<int>{0});
}

// On the test's clock the exit record would take 5000 ms to be answered, but closing waits for it
// no longer than 2000 ms. The process then ends 1500 ms after the window has closed. Stopping one
// millisecond short of each limit and then taking the last step pins both exactly.
TEST_F(ShellExitTest, SlowExitRecordHoldsTheCloseForAtMostTwoSeconds) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  DelayedSupportClient client(&clock, 5000);
  makeShell(&client);
  ASSERT_EQ(client.statuses, QList<AppLogStatus>{AppLogStatus::startup});
  clock.advance(5000);  // the start-up record answers

  // A preference set just now is still waiting for its debounce.
  AppPrefs::instance().set(QStringLiteral("chatWidth"), Json(400.0));
  ASSERT_TRUE(AppPrefs::instance().hasPendingWrite());

  auto closing = shell->closeWithUnsavedPrompt();  // nothing unsaved: no prompt
  settle();
  EXPECT_FALSE(prompt());
  EXPECT_EQ(client.exitRecords(), 1);
  clock.advance(1999);
  settle();
  EXPECT_EQ(windows.wm.closeCalls, 0);
  EXPECT_FALSE(closing.isFinished());
  clock.advance(1);
  settle();
  EXPECT_TRUE(closing.isFinished());
  EXPECT_EQ(windows.wm.closeCalls, 1);

  // Pending preference writes went out before the window closed.
  EXPECT_FALSE(AppPrefs::instance().hasPendingWrite());
  // No pending write could also mean a discarded one, so the file itself is searched for the key.
  QFile file(AppPrefs::instance().filePath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("\"chatWidth\""));

  clock.advance(1499);
  EXPECT_TRUE(exits.isEmpty());
  clock.advance(1);
  EXPECT_EQ(exits, QList<int>{0});
  // The exit record was sent when closing began and is due 5000 ms later, but only 2000 + 1500 =
  // 3500 ms have passed so far. This step brings its answer, making two with the start-up record,
  // and it must not end the process a second time.
  clock.advance(5000);  // the late answer changes nothing
  EXPECT_EQ(client.answered, 2);
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(ShellExitTest, AStalledUsageLogServiceHoldsTheCloseForAtMostTwoSeconds) {
  // Two kinds of time run side by side here. Requests travel to the loopback server in real time
  // and are awaited with qWaitFor, while the limit on closing follows the manual clock and passes
  // only through advance().
  ManualClock clock;
  AppClock::setCurrent(&clock);
  test::LoopbackHttpServer server;
  server.route("/pub/logs", {200, "application/json", "{}", true});  // never answers
  MsgApiConfig config;
  config.baseUrl = server.baseUrl();
  // Both callbacks return futures that are already finished, so nothing but the silent server can
  // hold a request up.
  MsgApiSupportClient client(
      config, [] { return QtFuture::makeReadyFuture(QStringLiteral("1.0.0+1")); },
      [] { return QtFuture::makeReadyFuture(QStringLiteral("00ff")); }, &clock);
  makeShell(&client);
  // The start-up log goes out without holding the shell up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  // The body is decoded to tell the records apart: status 0 is the start-up record and 10 the exit
  // record.
  EXPECT_EQ(MivoCodec::decodeMap(server.requests()[0].body)["status"], 0);

  auto closing = shell->closeWindow();
  // The clock stands still until the exit request has arrived, so the limit cannot run out before
  // the record was even sent.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, test::kHangGuardMs));
  EXPECT_EQ(MivoCodec::decodeMap(server.requests()[1].body)["status"], 10);
  EXPECT_FALSE(server.requests()[1].hasHeader("authorization"));
  clock.advance(1999);
  settle();
  EXPECT_FALSE(closing.isFinished());
  EXPECT_EQ(windows.wm.closeCalls, 0);
  clock.advance(1);
  settle();
  EXPECT_TRUE(closing.isFinished());
  EXPECT_EQ(windows.wm.closeCalls, 1);
  clock.advance(1500);
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(ShellExitTest, TheExitRecordIsSentOnceWhenCloseIsPressedAgain) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  DelayedSupportClient client(&clock, 5000);
  makeShell(&client);
  shell->closeWithUnsavedPrompt();
  settle();
  // The second press comes while the first is still waiting for the record, and the third, below,
  // after the limit has passed. Neither may send another record.
  shell->closeWithUnsavedPrompt();
  settle();
  clock.advance(2000);
  settle();
  shell->closeWithUnsavedPrompt();
  settle();
  EXPECT_EQ(client.exitRecords(), 1);
  EXPECT_EQ(client.statuses.size(), 2);  // start-up and one exit
  // Only the record is held to exactly one. A repeated press may ask the window to close again, so
  // this count and the exits below are checked only for having happened.
  EXPECT_GE(windows.wm.closeCalls, 1);
  clock.advance(1500);
  EXPECT_FALSE(exits.isEmpty());
}

TEST_F(ShellExitTest, WithoutUnsavedWorkTheWindowClosesAtOnceAndTheProcessEndsLater) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  makeShell();  // no support client: the record is skipped
  shell->closeWithUnsavedPrompt();
  settle();
  EXPECT_EQ(windows.wm.closeCalls, 1);
  // The flag is set although no client exists to receive a record, so it says that closing got
  // past this step, not that something was sent.
  EXPECT_TRUE(shell->appExitLogged());
  clock.advance(1499);
  EXPECT_TRUE(exits.isEmpty());
  clock.advance(1);
  EXPECT_EQ(exits, QList<int>{0});
}

namespace {

// Work listed as running until the test ends it.
struct RunningWork {
  TaskFeedbackPtr feedback = makeTaskFeedback();
  Completer<void> done;
  quint64 id = 0;
  // Members are initialised in the order they are declared, so `feedback` and `done` exist before
  // trackTask uses them here. Moving `id` above them would hand over objects that are not yet
  // built.
  explicit RunningWork(const QString& title) : id(trackTask(title, feedback, done.future())) {}
  ~RunningWork() {
    // Completing the future does not take the task off the list at once. Waiting until its id has
    // gone keeps this work out of the closing prompts of later tests. Until then it counts as
    // running even after being cancelled, because cancelling only marks the feedback.
    done.complete();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
          const auto& tasks = RunningTasks::instance().tasks();
          return std::none_of(tasks.begin(), tasks.end(),
                              [this](const RunningTask& t) { return t.id == id; });
        },
        test::kHangGuardMs));
  }
};

// The same dialog class can ask other questions, so the title decides whether this is the one
// about running tasks. Null means that it is not open.
AppConfirmDialog* tasksPrompt(QWidget* scope) {
  for (auto* d : scope->findChildren<AppConfirmDialog*>())
    if (d->isVisible() && d->titleLabel()->text() == QStringLiteral("任务进行中")) return d;
  return nullptr;
}

}  // namespace

TEST_F(ShellExitTest, RunningWorkAsksBeforeClosingAndQuittingStopsIt) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  makeShell();
  RunningWork dissolve(QStringLiteral("正在融合…"));
  RunningWork overlay(QStringLiteral("正在叠加分析…"));

  shell->closeWithUnsavedPrompt();
  settle();
  AppConfirmDialog* d = tasksPrompt(scope.get());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->options().message, QStringLiteral("仍有任务在运行，退出将停止这些任务。"));
  ASSERT_TRUE(d->impactBanner());
  // Two tasks are started so that the joining of their titles can be seen, in the order in which
  // they began.
  EXPECT_EQ(d->options().impact, QStringLiteral("正在融合…、正在叠加分析…"));
  EXPECT_EQ(d->confirmButton()->text(), QStringLiteral("停止并退出"));
  EXPECT_EQ(d->cancelButton()->text(), QStringLiteral("继续工作"));
  // A click beside it does not answer.
  QTest::mouseClick(appModalBarrierOf(d->parentWidget()->window()), Qt::LeftButton, Qt::NoModifier,
                    QPoint(5, 5));
  settle();
  ASSERT_TRUE(tasksPrompt(scope.get()));

  // "继续工作": the window and the work stay.
  tasksPrompt(scope.get())->cancelButton()->click();
  settle();
  clock.advance(5000);
  // Choosing to go on must leave the tasks untouched as well as the window, so the feedback is
  // checked along with the close count.
  EXPECT_FALSE(dissolve.feedback->isCancelled());
  EXPECT_EQ(windows.wm.closeCalls, 0);
  EXPECT_TRUE(exits.isEmpty());
  EXPECT_FALSE(shell->appExitLogged());

  // "停止并退出": every task is asked to stop, then the window closes and the process ends.
  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(tasksPrompt(scope.get()));
  tasksPrompt(scope.get())->confirmButton()->click();
  settle();
  EXPECT_TRUE(dissolve.feedback->isCancelled());
  EXPECT_TRUE(overlay.feedback->isCancelled());
  // Neither task has finished, since `done` is completed only in the destructor. Closing therefore
  // asks the tasks to stop but does not wait for them.
  EXPECT_EQ(windows.wm.closeCalls, 1);
  clock.advance(HomeShell::kProcessEndDelayMs);
  EXPECT_EQ(exits, QList<int>{0});
}

TEST_F(ShellExitTest, UnsavedWorkIsAskedAboutBeforeTheRunningWork) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  makeShell();
  UnsavedWorkState oneNewLayer;
  oneNewLayer.newLayerCount = 1;
  oneNewLayer.newLayerNames = {QStringLiteral("地块_融合")};
  shell->bus().unsavedWork.publish(oneNewLayer);
  RunningWork dissolve(QStringLiteral("正在融合…"));

  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(prompt());
  EXPECT_FALSE(tasksPrompt(scope.get()));
  // Discarding answers only the question about unsaved work. Closing then moves on to the running
  // task, which can still hold the window open.
  prompt()->discardButton()->click();
  settle();
  ASSERT_TRUE(tasksPrompt(scope.get()));
  EXPECT_FALSE(dissolve.feedback->isCancelled());  // nothing stops before the answer
  EXPECT_EQ(windows.wm.closeCalls, 0);
  tasksPrompt(scope.get())->confirmButton()->click();
  settle();
  EXPECT_TRUE(dissolve.feedback->isCancelled());
  EXPECT_EQ(windows.wm.closeCalls, 1);
}

TEST_F(ShellExitTest, TheWindowSystemsCloseAsksLikeTheCloseControl) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  makeShell();
  RunningWork dissolve(QStringLiteral("正在融合…"));
  // The handle exists only once the window has been shown, which makeShell does; without it there
  // would be nothing to send the event to.
  ASSERT_TRUE(scope->windowHandle());
  // The platform's close (the window's shortcut, the task bar) reaches the window's handle,
  // which hands the widget a spontaneous close.
  QCloseEvent fromWindowSystem;
  QCoreApplication::sendEvent(scope->windowHandle(), &fromWindowSystem);
  // The event is refused straight away, before any answer is known. The prompt then decides, and a
  // later close goes through the window manager.
  EXPECT_FALSE(fromWindowSystem.isAccepted());
  settle();
  EXPECT_TRUE(scope->isVisible());
  ASSERT_TRUE(tasksPrompt(scope.get()));
  tasksPrompt(scope.get())->cancelButton()->click();
  settle();
  EXPECT_TRUE(scope->isVisible());
  EXPECT_FALSE(dissolve.feedback->isCancelled());
  EXPECT_EQ(windows.wm.closeCalls, 0);
}

namespace {

// A folder picker that answers `folder` (none: cancelled) and keeps the titles it was opened with.
class FolderPicker : public FilePickerService {
public:
  // Only the folder choice matters to this test, so the other two requests answer as if the user
  // had cancelled.
  QStringList pickFiles(const QString&, const QList<FileDialogFilter>&, bool) override {
    return {};
  }
  std::optional<QString> saveFile(const QString&, const QString&,
                                  const QList<FileDialogFilter>&) override {
    return std::nullopt;
  }
  std::optional<QString> pickDirectory(const QString& title) override {
    titles << title;
    return folder;
  }
  std::optional<QString> folder;
  QStringList titles;
};

// A file that cannot be opened comes back as empty bytes, so a missing copy fails the comparison
// with its expected text and needs no check of its own.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Products written to the run's temporary folder go with it at exit: closing names them like
// unsaved edits and offers to save their files to a folder first; nothing goes unasked.
TEST_F(ShellExitTest, LayersInTheTemporaryFolderAreAskedAboutAndCanBeKept) {
  ManualClock clock;
  AppClock::setCurrent(&clock);
  FolderPicker picker;
  PlatformServices::instance().registerFilePicker(&picker);
  makeShell();
  MapViewState& map = shell->mapView()->state();
  // Whether a layer counts as temporary depends on where its file lies, so the products are
  // written to the folder that the fake path provider names. It may not exist yet and is created
  // here.
  const QDir temp(test::fakePathProvider().tempDir);
  ASSERT_TRUE(temp.mkpath("."));

  // A hillshade product (with the statistics sidecar GDAL writes beside it) and a contour
  // result in the temporary folder; a DEM of the user's own folder beside them.
  test::RasterSpec grid;
  grid.width = 8;
  grid.height = 8;
  grid.epsg = 4326;
  // In GDAL's order this is the left edge, pixel width, row rotation, top edge, column rotation
  // and pixel height. The negative height makes rows run southwards, so 8 × 8 pixels cover 117 to
  // 117.008 east and 30.992 to 31 north.
  grid.gt = std::array<double, 6>{117, 0.001, 0, 31, 0, -0.001};
  const QString product = temp.filePath("hillshade_1_dem.tif");
  ASSERT_TRUE(test::makeRaster(product, grid));
  {
    // The sidecar is written by hand with a known text, so the copy can be compared with it later.
    QFile aux(product + ".aux.xml");
    ASSERT_TRUE(aux.open(QIODevice::WriteOnly));
    aux.write("<PAMDataset/>");
  }
  const QString contours = temp.filePath("contour_1_dem.geojson");
  {
    QFile f(contours);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kPointCollection);
  }
  const QString own = data.file("dem.tif");
  ASSERT_TRUE(test::makeRaster(own, grid));
  // One after the other, so that the list's order is known.
  const std::function<QFuture<bool>()> loads[] = {
      [&] { return map.raster()._loadRasterPath(own); },
      [&] { return map.raster()._loadRasterPath(product, QStringLiteral("山体阴影")); },
      [&] { return loadVectorLayer(map, contours, 0, QStringLiteral("等高线 10m · dem")); }};
  // Each load finishes before the next begins. A new layer goes to the front of the list, so
  // loading the DEM, the hillshade and the contours yields contours, hillshade, DEM, and the
  // prompt names the products in that same order.
  for (const auto& load : loads) {
    const QFuture<bool> f = load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    ASSERT_TRUE(f.result());
  }
  settle();

  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(prompt());
  // Three layers are open but only 2 are named: the DEM lies in the user's own folder and survives
  // the exit.
  EXPECT_EQ(
      prompt()->messageText(),
      QStringLiteral("2 个图层的数据只在临时文件夹中，退出后会被删除"
                     "（等高线 10m · dem、山体阴影）。\n\n退出前可以先保存，或放弃这些更改。"));
  ASSERT_TRUE(prompt()->keepButton());
  EXPECT_TRUE(prompt()->keepButton()->isVisible());
  EXPECT_EQ(prompt()->keepButton()->text(), QStringLiteral("保存到文件夹…"));

  // A cancelled folder choice keeps the window and every file.
  prompt()->keepButton()->click();
  settle();
  EXPECT_EQ(picker.titles.size(), 1);
  // Cancelling the folder choice abandons the whole exit and does not return to the prompt, so
  // closing has to be requested again below.
  EXPECT_FALSE(prompt());
  EXPECT_EQ(windows.wm.closeCalls, 0);
  EXPECT_TRUE(QFile::exists(product));

  // Kept into a folder that already has a file of that name: the user's file stays, the copy
  // takes the next name with its sidecar, the layers read from the copies and the window
  // closes, nothing being left unsaved.
  test::TempDir keep;
  const QString theirs = keep.write("hillshade_1_dem.tif", "the user's own file");
  picker.folder = keep.path();
  shell->closeWithUnsavedPrompt();
  settle();
  ASSERT_TRUE(prompt());
  prompt()->keepButton()->click();
  // Copying and reading the layers again takes an unknown number of event turns, so the test waits
  // for the close itself, the last step, where settle() could stop too early.
  ASSERT_TRUE(QTest::qWaitFor([&] { return windows.wm.closeCalls == 1; }, test::kHangGuardMs));
  EXPECT_EQ(readAll(theirs), "the user's own file");
  // The number goes before the extension, and the sidecar follows the new name of its raster,
  // giving "hillshade_1_dem (2).tif.aux.xml". The contour file meets no file of its name and keeps
  // it.
  const QString keptProduct = keep.file("hillshade_1_dem (2).tif");
  EXPECT_EQ(readAll(keptProduct), readAll(product));
  EXPECT_EQ(readAll(keptProduct + ".aux.xml"), "<PAMDataset/>");
  EXPECT_EQ(readAll(keep.file("contour_1_dem.geojson")), kPointCollection);
  QStringList paths;
  // Raster and vector layers keep their path in different places, so each is read from its own
  // kind.
  for (const LRefPtr& ref : map.layers())
    paths << (ref->isRaster() ? ref->overlay()->path : ref->layer()->sourcePath.value_or(""));
  // The order of the list is unchanged: the two products now point at their copies, while the
  // user's DEM still has its old path.
  EXPECT_EQ(paths, QStringList({keep.file("contour_1_dem.geojson"), keptProduct, own}));
  EXPECT_FALSE(shell->bus().unsavedWork.value().hasUnsavedWork());
  // The picker is a local object and has to leave the registry before it goes out of scope.
  PlatformServices::instance().registerFilePicker(nullptr);
}

TEST(ProcessExit, QuittingStopsTheRunningWorkAndEndsWhenItDoesNot) {
  QList<int> exits;
  setProcessTerminator([&exits](int code) { exits << code; });
  // Work that stops at its next check once cancelled: the pool drains, nothing is ended.
  {
    RunningWork polite(QStringLiteral("正在融合…"));
    // The worker holds its own reference to the feedback, so its loop does not depend on the
    // lifetime of `polite`.
    const TaskFeedbackPtr feedback = polite.feedback;
    QFuture<void> worker = QtConcurrent::run(&workPool(), [feedback] {
      while (!feedback->isCancelled()) QThread::msleep(1);
    });
    // The result follows the worker pool and not the task list: `polite` is still listed here, yet
    // the call succeeds because the pool has drained. The long limit is reached only if something
    // hangs.
    EXPECT_TRUE(stopRunningWorkForExit(test::kHangGuardMs));
    EXPECT_TRUE(feedback->isCancelled());
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(exits.isEmpty());
  }
  // Work that does not stop keeps the pool busy: the process is ended rather than waited for.
  {
    RunningWork stubborn(QStringLiteral("正在导出…"));
    // This worker watches only `release` and ignores its cancelled feedback, so it stands for work
    // that cannot be interrupted.
    std::atomic<bool> release{false};
    QFuture<void> worker = QtConcurrent::run(&workPool(), [&release] {
      while (!release) QThread::msleep(1);
    });
    // The limit is certain to run out, so 10 ms keeps the test short. The call then goes to the
    // terminator, and it returns false only because the recorder does not end the process.
    EXPECT_FALSE(stopRunningWorkForExit(10));
    EXPECT_TRUE(stubborn.feedback->isCancelled());
    EXPECT_EQ(exits, QList<int>{0});
    // The worker reads `release` by reference, so it has to be let go and waited for before the
    // block ends and takes the variable away.
    release = true;
    worker.waitForFinished();
  }
  // The recorder refers to the local `exits`, so it must be removed before this test returns.
  setProcessTerminator({});
}
