// The chat panel's header, conversation history, empty state, quick prompts and map-context bar.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/app_prefs.h"
#include "core/async/parallel.h"
#include "core/widgets/app_dialogs.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_empty_state.h"
#include "features/ai_chat/ai_chat_header.h"
#include "features/ai_chat/ai_chat_history_overlay.h"
#include "features/ai_chat/ai_chat_map_context_bar.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/conversation_store.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>

namespace terrakit {
namespace {

ChatMessage user(const QString& text) { return ChatMessage(text, ChatRole::user); }
ChatMessage reply(const QString& text) { return ChatMessage(text, ChatRole::assistant); }

// A codebook with one field and one code, enough to recognise when a session gets its codebook
// back from a file or keeps it after a reply is stopped.
ProjectCodebook landCodes() {
  return ProjectCodebook(
      {{QStringLiteral("DLBM"), {{QStringLiteral("0101"), QStringLiteral("水田")}}}}, {});
}

// Runs a real chat panel over a scripted model, a fake map and a conversation store on disk. The
// panel is built on the first call of panel(), so a test can store conversations, set `args` or
// hook the store before the panel starts reading.
class ChatHistoryTest : public ::testing::Test, protected test::ChatPanelEnv {
protected:
  // The panel goes first, while the clock, model and map it points to still exist. Once it is gone
  // it can start no further save, so waiting for the stores then really ends their work.
  ~ChatHistoryTest() override {
    _panel.reset();
    waitForStores();
  }

  AiChatPanel& panel() {
    if (!_panel) {
      AiChatPanelDeps deps = panelDeps();
      // With an empty registry the model has no tools to call, so a reply consists of the scripted
      // text alone.
      deps.registry = [] { return ToolRegistry(); };
      deps.runnerHooks.clock = &clock;
      deps.runnerHooks.modelStream = scripted.factory();
      deps.runnerHooks.mapStateProvider = [] { return nullptr; };
      // `mapOpen` is looked at on each call, so a test can open the map after the panel was built
      // and have it noticed at the next refresh.
      deps.mapProvider = [this]() -> AgentMapBridge* { return mapOpen ? &map : nullptr; };
      // An empty list that is ready at once keeps the panel from asking any service for its
      // models.
      deps.fetchModels = [] { return QtFuture::makeReadyFuture(QList<LlmModel>()); };
      AiChatPanelSeams seams;
      seams.toast = [this](const QString& text, bool) { toasts.append(text); };
      // Overwrites whatever onClose a test has put into `args`; count closings with `closes`
      // instead.
      args.onClose = [this] { ++closes; };
      _panel = std::make_unique<AiChatPanel>(args, nullptr, std::move(deps), std::move(seams));
      _panel->resize(420, 800);
      _panel->show();
      test::settle();
    }
    return *_panel;
  }
  AiChatPanelState& state() { return panel().state(); }
  AiChatHistoryOverlay& overlay() { return *panel().historyOverlay(); }

  // Stores a conversation of one exchange, updated at `updatedAt` (epoch milliseconds).
  void storeConversation(const QString& id, const QString& title, qint64 updatedAt) {
    const LocalTimestamp at{QDateTime::fromMSecsSinceEpoch(updatedAt), 0};
    // The one exchange gives two messages, the number the tests expect after opening it. The title
    // doubles as the question, so the first message also tells which conversation is shown.
    Conversation c(id, title, {user(title), reply(QStringLiteral("好的"))}, landCodes(), {}, at, at,
                   &clock);
    store.save(c).waitForFinished();
    // The store stamps the save's time; put the wanted one back.
    QFile file(ConversationStore::fileFor(store.ensureDir(), id));
    c.setUpdatedAt(at);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed when the helper returns, so the whole text is on disk before a test lets
    // the panel read it.
    file.write(QByteArray::fromStdString(c.toJson().dump()));
  }

  // Opens the overlay and waits until the reloaded list shows `rows` conversations.
  void openHistory(int rows) {
    panel().chatHeader()->historyButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return overlay().isVisible(); }));
    // Both conditions are needed: the row count alone could be met by an earlier list while the
    // new one is still being read.
    ASSERT_TRUE(test::waitFor(
        [&] { return !state().historyLoading() && overlay().rows().size() == rows; }));
    test::settle();
  }
  // Gives null when no row has the title, which the deletion test uses to wait for a row to go.
  // rowAction() uses the result unchecked, so its row has to be in the list.
  AiChatHistoryRow* row(const QString& title) {
    for (AiChatHistoryRow* r : overlay().rows())
      if (r->conversation().title() == title) return r;
    return nullptr;
  }
  QStringList rowTitles() {
    QStringList titles;
    for (AiChatHistoryRow* r : overlay().rows()) titles << r->conversation().title();
    return titles;
  }
  // Finds an action by its data, such as "rename" or "delete", so the lookup does not depend on
  // the text shown in the menu.
  QAction* rowAction(const QString& title, const QString& value) {
    for (QAction* a : row(title)->menu()->actions())
      if (a->data().toString() == value) return a;
    return nullptr;
  }
  // Starts a reply that only ends when stopped.
  void startEndlessRun(const QString& text) {
    // The last field, true, keeps the answer open after its one chunk. Ordinary answers in these
    // tests pass false there or come from textAnswer().
    scripted.script = {test::ModelAnswer{{test::textChunk("处理中")}, nullptr, true}};
    state().setInputText(text);
    state().send();
    ASSERT_TRUE(test::waitFor([&] { return state().isRunning(); }));
  }
  // Waits until the run has really ended, so that a test does not finish with a reply still under
  // way.
  void stopRun() {
    state().stop();
    ASSERT_TRUE(test::waitFor([&] { return !state().isRunning(); }));
  }

  // A conversation of one exchange, then 新对话 clicked with the saving of that conversation
  // held back at its last step until the answer's release().
  struct HeldSave {
    // The flag and the semaphore are shared with the hook set on the store, which stays there
    // after the test's own HeldSave is gone. Plain members captured by reference would leave that
    // hook with dangling references.
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    QString old;
    // Clears the flag first, so a rename that starts from now on does not wait at all; the permits
    // are for renames already blocked, up to eight of them.
    void release() {
      *hold = false;
      gate->release(8);
    }
  };
  HeldSave newConversationWithTheSaveHeld(std::deque<test::ModelAnswer> answers) {
    HeldSave held;
    // A save writes a temporary file and renames it over the target as its last step. Blocking in
    // front of the rename leaves the target file as it was and the save unfinished for as long as
    // the test wants.
    store.renameStep = [hold = held.hold, gate = held.gate](const QString& temporary,
                                                            const QString& target) {
      if (*hold) gate->acquire();
      ConversationStore::renameOverTarget(temporary, target);
    };
    scripted.script = std::move(answers);
    state().setInputText(QStringLiteral("第一个问题"));
    state().send();
    EXPECT_TRUE(test::waitFor([&] { return !state().isRunning(); }));
    // The first exchange has to be saved completely before the hold is switched on. Otherwise its
    // own save could be the one that blocks, not the one started by 新对话.
    store.waitForIdle();
    // Taken before the click, since the id shown changes as soon as the new conversation takes
    // over.
    held.old = state().conversationId();
    *held.hold = true;
    panel().chatHeader()->newButton()->click();
    test::settle();
    return held;
  }

  test::ScriptedModel scripted;
  test::FakeMap map;
  // False means that the map provider returns null, as with no map open.
  bool mapOpen = false;
  // Set what a test needs before its first panel() call; a panel already built gets changes
  // through setArgs().
  AiChatPanelArgs args;
  int closes = 0;
  QStringList toasts;

private:
  std::unique_ptr<AiChatPanel> _panel;
};

// ---- time of a row ----

TEST(ConversationTime, TodayShowsTheClockAndEveryOtherDayTheFullDate) {
  const QDateTime now(QDate(2026, 3, 7), QTime(15, 30));
  // The calendar day decides, not the time elapsed. Midnight lies 15 h 30 min before `now` and
  // shows 今天, while 23:59 on the evening before lies only one minute further back and shows the
  // full date.
  struct Case {
    QDateTime at;
    const char* shown;
  } cases[] = {
      {QDateTime(QDate(2026, 3, 7), QTime(9, 5)), "今天 09:05"},
      {QDateTime(QDate(2026, 3, 7), QTime(0, 0)), "今天 00:00"},
      {QDateTime(QDate(2026, 3, 6), QTime(23, 59)), "2026-03-06 23:59"},
      {QDateTime(QDate(2024, 3, 7), QTime(9, 5)), "2024-03-07 09:05"},
      {QDateTime(QDate(2025, 3, 7), QTime(15, 30)), "2025-03-07 15:30"},  // same day, a year ago
  };
  for (const Case& c : cases)
    EXPECT_EQ(formatConversationTime(c.at, now), QString::fromUtf8(c.shown)) << c.shown;
}

// ---- the history ----

TEST_F(ChatHistoryTest, TheSearchTrimsIgnoresCaseAndSaysWhyTheListIsEmpty) {
  openHistory(0);
  EXPECT_EQ(overlay().emptyLabel()->text(), "暂无历史对话");
  EXPECT_TRUE(overlay().emptyLabel()->isVisible());
  EXPECT_FALSE(panel().chatHeader()->newButton()->isEnabled()) << "nothing to leave yet";
  overlay().closeButton()->click();
  EXPECT_FALSE(overlay().isVisible());

  const qint64 now = clock.nowMs();
  // One minute old against two minutes old: the list shows the more recently updated conversation
  // first.
  storeConversation("c1", "xabcx", now - 60'000);
  storeConversation("c2", "道路检查", now - 120'000);
  openHistory(2);
  ASSERT_EQ(rowTitles(), (QStringList{"xabcx", "道路检查"}));
  EXPECT_EQ(row("xabcx")->timeLabel()->text(),
            QStringLiteral("今天 ") +
                QDateTime::fromMSecsSinceEpoch(now - 60'000).toString(QStringLiteral("HH:mm")));

  // Typed with blanks and in capitals: the query is kept as "ABC", and it matches the middle of
  // "xabcx" regardless of case.
  QTest::keyClicks(overlay().searchField(), " ABC ");
  EXPECT_EQ(state().historyQuery(), "ABC");
  EXPECT_EQ(rowTitles(), QStringList{"xabcx"});
  overlay().searchField()->clear();
  QTest::keyClicks(overlay().searchField(), "zzz");
  EXPECT_TRUE(rowTitles().isEmpty());
  // Differs from the text of an empty history, so the user can tell a search without a match from
  // having no conversations.
  EXPECT_EQ(overlay().emptyLabel()->text(), "无匹配的对话");

  // Reopening starts with an empty search; a tap on the backdrop closes it.
  overlay().closeButton()->click();
  openHistory(2);
  EXPECT_TRUE(overlay().searchField()->text().isEmpty());
  EXPECT_EQ(rowTitles().size(), 2);
  // The point lies 20 pixels beyond the sheet's width at half height, so the click lands on the
  // backdrop and not on the sheet.
  QTest::mouseClick(&overlay(), Qt::LeftButton, {},
                    QPoint(overlay().sheet()->width() + 20, overlay().height() / 2));
  EXPECT_FALSE(overlay().isVisible());
}

TEST_F(ChatHistoryTest, OpeningAConversationRestoresItsMessagesAndSession) {
  storeConversation("c1", "道路检查", clock.nowMs());
  openHistory(1);
  ASSERT_NE(row("道路检查"), nullptr);
  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "c1"; }));
  EXPECT_FALSE(overlay().isVisible());
  EXPECT_EQ(state().messages().size(), 2);
  EXPECT_EQ(state().conversationTitle(), "道路检查");
  // The codebook is part of the stored file and must reach the session too, not only the messages.
  EXPECT_EQ(state().sessions().currentSession().codebook().fields(), landCodes().fields());
  EXPECT_TRUE(panel().chatHeader()->newButton()->isEnabled());
  EXPECT_FALSE(panel().emptyState()->isVisible());

  // The current conversation's row only closes the overlay.
  openHistory(1);
  EXPECT_TRUE(row("道路检查")->isCurrent());
  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  EXPECT_FALSE(overlay().isVisible());
  EXPECT_EQ(state().messages().size(), 2);

  // A new conversation is empty under a new id; the previous one is kept in the folder.
  panel().chatHeader()->newButton()->click();
  // The switch follows the saving of the old conversation, so it cannot be checked straight after
  // the click.
  ASSERT_TRUE(test::waitFor([&] { return state().messages().isEmpty(); }));
  EXPECT_NE(state().conversationId(), "c1");
  EXPECT_FALSE(state().conversationTitle().has_value());
  EXPECT_TRUE(panel().emptyState()->isVisible());
  EXPECT_FALSE(panel().chatHeader()->newButton()->isEnabled());
}

// A stored conversation of 60 MB opened from 历史对话 with Qt's global pool (which Qt's own image
// and painting code waits on) at one thread: the file is read on no thread of that pool, the
// window goes on handling events while the reading is held, and the conversation shows.
TEST_F(ChatHistoryTest, ALargeConversationIsReadOffQtsGlobalPool) {
  QString answer;
  const QString line = QStringLiteral("第 %1 行：一行很长的输出，用来填满对话文件 abc def 123\n");
  // A line has about 40 characters, 19 of them Chinese characters or full-width marks that take
  // three bytes each in UTF-8. That is about 79 bytes a line, so 32 million characters fill more
  // than 60 MB.
  for (int i = 0; answer.size() < 32'000'000; ++i) answer += line.arg(i);
  {
    Conversation big(QStringLiteral("big"), QStringLiteral("很长的回答"),
                     {user(QStringLiteral("写很多行")), reply(answer)}, {}, {});
    store.save(big).waitForFinished();
  }
  const qint64 bytes = QFileInfo(ConversationStore::fileFor(store.ensureDir(), "big")).size();
  ASSERT_GE(bytes, 60'000'000);
  openHistory(1);

  QThreadPool* global = QThreadPool::globalInstance();
  // The pool belongs to the whole process, so its limit is remembered here and put back at the end
  // for the tests that follow.
  const int threads = global->maxThreadCount();
  global->setMaxThreadCount(1);
  QSemaphore readHeld;
  std::atomic<bool> reading = false, readOnGlobal = false;
  // Runs on the thread that reads the file. `readOnGlobal` is written before `reading`, so once
  // the test sees `reading` it can rely on the other flag. The semaphore starts without permits
  // and keeps the read waiting until released.
  store.readStep = [&] {
    readOnGlobal = global->contains(QThread::currentThread());
    reading = true;
    readHeld.acquire();
  };
  // The longest the window's thread was held (reported, not judged: it depends on the machine).
  QElapsedTimer since;
  qint64 longest = 0;
  QTimer beat;
  beat.setInterval(5);
  // The timer fires on the window's thread, so a gap much longer than its 5 ms interval means that
  // this thread was busy for that time.
  QObject::connect(&beat, &QTimer::timeout, [&] { longest = std::max(longest, since.restart()); });
  since.start();
  beat.start();

  QTest::mouseClick(row(QStringLiteral("很长的回答")), Qt::LeftButton);
  // The reading has started, and it holds no thread of the global pool; the window takes a
  // posted event while it is held.
  ASSERT_TRUE(test::waitFor([&] { return reading.load(); }));
  if (readOnGlobal) readHeld.release();  // else painting could wait for it
  ASSERT_FALSE(readOnGlobal.load());
  bool posted = false;
  // A zero timer needs only one turn of the event loop. That it fires while the read is still
  // blocked shows that the window's thread is not waiting for the file.
  QTimer::singleShot(0, [&] { posted = true; });
  EXPECT_TRUE(test::waitFor([&] { return posted; }));
  readHeld.release();
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "big"; }));
  ASSERT_EQ(state().messages().size(), 2);
  EXPECT_EQ(state().messages().last().content().size(), answer.size());
  test::settle();
  beat.stop();
  std::printf("opening %lld MB: the window's thread was held at most %lld ms\n", bytes / 1'000'000,
              longest);
  global->setMaxThreadCount(threads);
}

// A click on a conversation marks its row and shows what is being done, with 取消, at once,
// while the file is still being read; 取消 leaves the conversation shown in place (its row
// marked again) and what the held reading brings later is dropped. Opened again, it shows.
TEST_F(ChatHistoryTest, AClickMarksTheRowAtOnceAndCancelKeepsTheConversationShown) {
  storeConversation("c1", "道路检查", clock.nowMs() - 60'000);
  storeConversation("c2", "林地汇总", clock.nowMs() - 120'000);
  openHistory(2);
  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "c1"; }));
  // Lets the work of opening c1 finish before the read hook is set, so the hook counts and holds
  // only what opening the second conversation starts.
  store.waitForIdle();
  const QList<ChatMessage> shown = state().messages();

  openHistory(2);
  auto held = std::make_shared<QSemaphore>();
  auto reading = std::make_shared<std::atomic<int>>(0);
  store.readStep = [held, reading] {
    ++*reading;
    held->acquire();
  };
  QTest::mouseClick(row("林地汇总"), Qt::LeftButton);
  // Marked in the same turn as the click, before anything was saved or read.
  EXPECT_TRUE(row("林地汇总")->isCurrent());
  EXPECT_FALSE(row("道路检查")->isCurrent());
  EXPECT_TRUE(overlay().busyLine()->isVisibleTo(&overlay()));
  EXPECT_TRUE(overlay().busyText()->text().contains(QStringLiteral("林地汇总")));
  // Waits until the reading is really blocked in the hook; only then does cancelling test a read
  // under way rather than one not yet begun.
  ASSERT_TRUE(test::waitFor([&] { return reading->load() == 1; }));
  test::settle();
  EXPECT_TRUE(overlay().busyLine()->isVisible());
  EXPECT_EQ(overlay().busyText()->text(), QStringLiteral("正在读取对话…「林地汇总」"));
  // The id changes only when the file has been read. Until then just the marked row and the busy
  // line speak of the other conversation.
  EXPECT_EQ(state().conversationId(), "c1");

  overlay().busyCancel()->click();
  EXPECT_FALSE(overlay().busyLine()->isVisible());
  EXPECT_TRUE(row("道路检查")->isCurrent());
  EXPECT_FALSE(row("林地汇总")->isCurrent());
  EXPECT_TRUE(overlay().isVisible()) << "the history stays open for another choice";
  // The read is let go only after the cancel, so that its result arrives too late and has to be
  // discarded.
  held->release();
  store.waitForIdle();
  // The store, both thread pools and then the event loop are drained in turn, so a late result has
  // had its chance to take effect. Without this the checks below could pass merely because nothing
  // had arrived yet.
  QThreadPool::globalInstance()->waitForDone();
  workPool().waitForDone();
  test::settle();
  EXPECT_EQ(state().conversationId(), "c1");
  ASSERT_EQ(state().messages().size(), shown.size());
  EXPECT_EQ(state().messages().first().content(), shown.first().content());
  EXPECT_FALSE(state().openingId().has_value());

  // A question sent now goes into the conversation shown.
  scripted.script = {test::textAnswer("好的")};
  state().setInputText(QStringLiteral("继续检查"));
  state().send();
  // Two messages were there and the question and its answer add two, so four shows that the
  // exchange went on in c1.
  ASSERT_TRUE(
      test::waitFor([&] { return !state().isRunning() && state().messages().size() == 4; }));
  EXPECT_EQ(state().conversationId(), "c1");

  // The hook is taken off once no read is running any more; left in place, it would block the next
  // opening because its single permit is used up.
  store.readStep = {};
  QTest::mouseClick(row("林地汇总"), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "c2"; }));
  EXPECT_FALSE(overlay().isVisible());
  EXPECT_EQ(state().messages().first().content(), QStringLiteral("林地汇总"));
}

// 新对话 saves the conversation shown before it switches; a question sent while that save is
// still on its way waits for the new conversation and goes into it, sent, instead of into the
// old one.
TEST_F(ChatHistoryTest, AQuestionSentWhileANewConversationIsPreparedGoesIntoIt) {
  // The first answer is used up while the old conversation is prepared; the second is for the
  // question sent during the held save.
  HeldSave held = newConversationWithTheSaveHeld(
      {test::textAnswer("第一个回答"), test::textAnswer("第二个回答")});
  const QString old = held.old;
  state().setInputText(QStringLiteral("第二个问题"));
  state().send();
  // Gives the question time to go to the wrong place while the save is still blocked, so the two
  // checks after it mean something.
  test::settle();
  EXPECT_EQ(state().messages().size(), 2) << "nothing added to the conversation being left";
  EXPECT_FALSE(state().isRunning());
  held.release();
  // Two messages and no running reply also describe the old conversation, so the first message's
  // text has to tell the two apart.
  ASSERT_TRUE(test::waitFor([&] {
    return !state().isRunning() && state().messages().size() == 2 &&
           state().messages().first().content() == QStringLiteral("第二个问题");
  }));
  EXPECT_NE(state().conversationId(), old);
  EXPECT_EQ(state().messages().last().content(), QStringLiteral("第二个回答"));
  store.waitForIdle();
  // Read back from the disk, the old conversation must hold its own exchange alone.
  const Conversation left = store.load(old).result();
  ASSERT_EQ(left.messages().size(), 2);
  EXPECT_EQ(left.messages().first().content(), QStringLiteral("第一个问题"));
}

// The history opened while 新对话 still saves the conversation before stays open once the new
// conversation is shown, and lists the saved one; opening a conversation from it closes it.
TEST_F(ChatHistoryTest, TheHistoryOpenedWhileANewConversationIsPreparedStaysOpen) {
  HeldSave held = newConversationWithTheSaveHeld({test::textAnswer("第一个回答")});
  const QString old = held.old;
  // The overlay is opened before the release, so the switch to the new conversation happens
  // underneath it.
  panel().chatHeader()->historyButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return overlay().isVisible(); }));
  held.release();
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() != old; }));
  store.waitForIdle();
  test::settle();
  EXPECT_TRUE(state().showHistory());
  EXPECT_TRUE(overlay().isVisible());
  // One row only: the new conversation is empty and is not listed.
  ASSERT_TRUE(test::waitFor([&] { return overlay().rows().size() == 1; }));
  QTest::mouseClick(overlay().rows().first(), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == old; }));
  EXPECT_FALSE(overlay().isVisible());
}

// The list read when the panel opened, still on its way, never replaces the one read after a
// conversation was saved.
TEST_F(ChatHistoryTest, AListReadBeforeASaveNeverReplacesANewerOne) {
  storeConversation("c1", "道路检查", clock.nowMs() - 1000);
  QSemaphore firstHeld;
  std::atomic<int> reads = 0;
  // The counter is raised on each call but only the first one blocks, so later reads overtake it
  // on other threads.
  store.summaryStep = [&] {
    if (reads++ == 0) firstHeld.acquire();
  };
  panel();
  // The early read must be stuck before the second conversation is stored; otherwise it would not
  // be the older of the two.
  ASSERT_TRUE(test::waitFor([&] { return reads.load() >= 1; }));
  storeConversation("c2", "河流统计", clock.nowMs());
  openHistory(2);
  firstHeld.release();
  // The early read has to finish, and its result has to pass through the event loop, before the
  // rows are compared. Only then has it had the chance to replace the newer list.
  workPool().waitForDone();
  test::settle();
  EXPECT_FALSE(state().historyLoading());
  EXPECT_EQ(rowTitles(), QStringList({"河流统计", "道路检查"}));
  // The hook refers to locals of this test and the store lives longer, so it is removed before
  // they go, after the pool has come to rest.
  store.summaryStep = {};
}

TEST_F(ChatHistoryTest, DuringAReplyOnlyOtherConversationsMayChange) {
  storeConversation("c1", "道路检查", clock.nowMs());
  storeConversation("c2", "河流统计", clock.nowMs() - 1000);
  panel();
  startEndlessRun("新的问题");
  // Sending saves the running conversation; once that is done the list holds it beside the two
  // stored ones, hence three rows.
  store.waitForIdle();
  openHistory(3);
  const QString current = state().conversationId();
  // The reply's conversation was saved when it was sent.

  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  test::settle();
  EXPECT_EQ(state().conversationId(), current);
  EXPECT_TRUE(overlay().isVisible()) << "the overlay stays open";
  panel().chatHeader()->newButton()->click();
  test::settle();
  EXPECT_EQ(state().conversationId(), current);
  AiChatHistoryRow* mine = nullptr;
  // The running conversation is found by its mark, as the test gave it no title of its own.
  for (AiChatHistoryRow* r : overlay().rows())
    if (r->isCurrent()) mine = r;
  ASSERT_NE(mine, nullptr);
  for (QAction* a : mine->menu()->actions())
    if (a->data() == "delete") a->trigger();
  test::settle();
  // One message for each refused attempt: opening another conversation, starting a new one and
  // deleting the one being answered.
  EXPECT_EQ(toasts, QStringList(3, QStringLiteral("请先停止当前回复")));
  EXPECT_EQ(appModalBarrierOf(panel().window()), nullptr) << "no question was asked";

  // Another conversation may go.
  rowAction("河流统计", "delete")->trigger();
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->titleLabel()->text(), "删除对话");
  EXPECT_EQ(ask->options().message, "确定删除「河流统计」？删除后不可恢复。");
  EXPECT_EQ(ask->options().tone, AppFeedbackTone::danger);
  EXPECT_EQ(ask->confirmButton()->text(), "删除");
  ask->confirmButton()->click();
  // The row goes only after the confirmed deletion has been carried out, so the file can be
  // checked next.
  ASSERT_TRUE(test::waitFor([&] { return row("河流统计") == nullptr; }));
  EXPECT_FALSE(QFile::exists(ConversationStore::fileFor(store.ensureDir(), "c2")));
  EXPECT_EQ(state().conversationId(), current);
  EXPECT_TRUE(state().isRunning());
  stopRun();
}

TEST_F(ChatHistoryTest, DeletingTheCurrentConversationLeavesANewEmptyOneAndTheOverlayOpen) {
  storeConversation("c1", "道路检查", clock.nowMs());
  storeConversation("c2", "河流统计", clock.nowMs() - 1000);
  openHistory(2);
  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "c1"; }));
  // Opening c1 closed the overlay, so it is opened again to reach the row of the conversation now
  // shown.
  openHistory(2);

  // Cancelling changes nothing.
  rowAction("道路检查", "delete")->trigger();
  auto* ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  ask->cancelButton()->click();
  test::settle();
  EXPECT_EQ(rowTitles().size(), 2);
  EXPECT_EQ(state().conversationId(), "c1");

  rowAction("道路检查", "delete")->trigger();
  ask = test::waitForOpenDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  ask->confirmButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() != "c1"; }));
  EXPECT_TRUE(state().messages().isEmpty());
  EXPECT_FALSE(state().conversationTitle().has_value());
  // The session in memory goes together with the file, so nothing of the deleted conversation can
  // be taken up again under its id.
  EXPECT_FALSE(state().sessions().hasSession("c1"));
  EXPECT_TRUE(overlay().isVisible());
  // The empty conversation that takes its place has no row, so only the other stored one remains.
  EXPECT_EQ(rowTitles(), QStringList{"河流统计"});
  EXPECT_FALSE(QFile::exists(ConversationStore::fileFor(store.ensureDir(), "c1")));
}

TEST_F(ChatHistoryTest, RenamingTakesAtMostFortyCharactersAndIgnoresBlanks) {
  storeConversation("c1", "道路检查", clock.nowMs());
  openHistory(1);
  QTest::mouseClick(row("道路检查"), Qt::LeftButton);
  ASSERT_TRUE(test::waitFor([&] { return state().conversationId() == "c1"; }));
  openHistory(1);

  // Returns the text the field really held before the button was pressed, which can be shorter
  // than what was typed.
  const auto renameTo = [&](const QString& typed, const char* button) {
    rowAction(rowTitles().first(), "rename")->trigger();
    auto* dialog = test::waitForOpenDialog<AppFormDialogShell>("renameConversationDialog");
    if (!dialog) return QString();
    auto* field = dialog->findChild<QLineEdit*>("renameConversationField");
    EXPECT_EQ(field->placeholderText(), "输入新标题");
    field->clear();
    QTest::keyClicks(field, typed);
    const QString text = field->text();
    dialog->findChild<QPushButton*>(button)->click();
    test::settle();
    return text;
  };

  renameTo("   ", "renameConversationConfirm");
  EXPECT_EQ(rowTitles(), QStringList{"道路检查"});
  renameTo("new name", "renameConversationCancel");
  EXPECT_EQ(rowTitles(), QStringList{"道路检查"});

  // Types 43 characters, 41 times r and then "ab". The field stops at 40, so neither the 41st r
  // nor the letters after it get in.
  const QString typed = renameTo(QString(41, QLatin1Char('r')) + "ab", "renameConversationConfirm");
  EXPECT_EQ(typed, QString(40, QLatin1Char('r'))) << "the 41st character is not taken";
  ASSERT_TRUE(test::waitFor([&] { return rowTitles() == QStringList{typed}; }));
  EXPECT_EQ(state().conversationTitle(), typed);
  store.waitForIdle();
  // Reads the title from the file itself, because the list and the state could show the new one
  // without it having been saved.
  EXPECT_EQ(Conversation::fromJson(Json::parse([&] {
              QFile f(ConversationStore::fileFor(store.ensureDir(), "c1"));
              f.open(QIODevice::ReadOnly);
              return f.readAll().toStdString();
            }()))
                .title(),
            typed);
  EXPECT_TRUE(overlay().isVisible());
}

// ---- header ----

TEST_F(ChatHistoryTest, TheMoreMenuScalesTheContentAndNamesTheOtherDockMode) {
  int toggles = 0;
  // Set before panel() is first called, so the panel starts out docked and knows the callback.
  args.docked = true;
  args.onToggleDock = [&] { ++toggles; };
  AiChatHeaderMoreMenu* more = panel().chatHeader()->moreMenu();
  EXPECT_EQ(more->scaleCaption()->text(), "内容字号 100%");
  EXPECT_EQ(panel().dockToggle()->text(), "浮动窗口");
  EXPECT_TRUE(panel().dockToggle()->isVisible());
  EXPECT_FALSE(panel().chatHeader()->dragHandle()->isVisible());

  more->resetAction()->trigger();
  EXPECT_FALSE(prefs.getDouble("contentScale").has_value()) << "nothing changed, nothing stored";
  // The steps multiply instead of adding: 1.0 × 1.1 gives 110%, and shrinking from there gives 1.1
  // × 0.9 = 0.99, so 99% and not 100%. Only a reset returns to exactly 1.0.
  more->enlargeAction()->trigger();
  EXPECT_EQ(more->scaleCaption()->text(), "内容字号 110%");
  EXPECT_DOUBLE_EQ(*prefs.getDouble("contentScale"), 1.1);
  more->shrinkAction()->trigger();
  EXPECT_EQ(more->scaleCaption()->text(), "内容字号 99%");
  more->resetAction()->trigger();
  EXPECT_DOUBLE_EQ(panel().contentScale(), 1.0);

  panel().dockToggle()->trigger();
  EXPECT_EQ(toggles, 1);
  // Copied from `args` after the panel was built, so the close callback set by the fixture is kept
  // along with the dock callback.
  AiChatPanelArgs floating = args;
  floating.docked = false;
  floating.onMove = [](QPointF) {};
  panel().setArgs(floating);
  EXPECT_EQ(panel().dockToggle()->text(), "停靠到右侧");
  EXPECT_TRUE(panel().chatHeader()->dragHandle()->isVisible());

  AiChatPanelArgs noDock = args;
  // Without a callback there is no other dock mode to switch to, so the entry disappears.
  noDock.onToggleDock = nullptr;
  panel().setArgs(noDock);
  EXPECT_FALSE(panel().dockToggle()->isVisible());

  // The menu opens below its button.
  more->click();
  QMenu* menu = test::waitForPopupMenu();
  ASSERT_EQ(menu, more->menu());
  // The menu's top edge has to lie at least 8 pixels under the button's lower edge, measured on
  // the screen.
  EXPECT_GE(menu->pos().y(), more->mapToGlobal(QPoint(0, more->height())).y() + 8);
  menu->close();
}

TEST_F(ChatHistoryTest, ClosingTheDialogStopsTheReplyAndKeepsOnlyWhatTheFileHolds) {
  panel();
  startEndlessRun("统计面积");
  state().sessions().currentSession().setCodebook(landCodes());
  panel().closeButton()->click();
  // The close callback runs within the click, while the reply ends later; that is why the next
  // check has to wait.
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(test::waitFor([&] { return !state().isRunning(); }));
  EXPECT_EQ(state().sessions().currentSession().codebook().fields(), landCodes().fields());
  // The question and the part of the reply that had arrived are both kept.
  EXPECT_EQ(state().messages().size(), 2);
}

// ---- empty state, quick prompts and the map-context bar ----

TEST(MapContextText, CountsLayersNamesTheActiveOneAndTheSelection) {
  const auto layer = [](const char* id, const char* name, bool active = false,
                        bool selected = false) {
    LayerSummary l;
    l.id = id;
    l.name = QString::fromUtf8(name);
    l.active = active;
    l.selected = selected;
    return l;
  };
  // None of these layers is flagged and no active id is given, so the first one, 道路, counts as
  // active. A flag on a layer or an activeLayerId moves that to 房屋 or 河流 in the two snapshots that
  // follow.
  MapSnapshot three;
  three.layers = {layer("a", "道路"), layer("b", "河流"), layer("c", "房屋")};
  MapSnapshot flagged = three;
  flagged.layers[2].active = true;
  MapSnapshot byId = three;
  byId.activeLayerId = "b";
  // A single selected layer adds nothing to the text; from two on, their number is shown.
  MapSnapshot oneSelected = three;
  oneSelected.layers[1].selected = true;
  MapSnapshot twoSelected = oneSelected;
  twoSelected.layers[2].selected = true;
  MapSnapshot features = three;
  // Selected features are counted by their ids, five here. A selection without ids reads as if
  // there were none.
  features.selection = SelectionInfo{"a", {1, 2, 3, 4, 5}, std::nullopt, std::nullopt};
  MapSnapshot noFeatures = three;
  noFeatures.selection = SelectionInfo{"a", {}, std::nullopt, std::nullopt};

  struct Case {
    std::optional<MapSnapshot> snapshot;
    const char* text;
  } cases[] = {
      {std::nullopt, "暂无图层"},
      {MapSnapshot{}, "暂无图层"},
      {three, "3 个图层 · 活动：道路"},
      {flagged, "3 个图层 · 活动：房屋"},
      {byId, "3 个图层 · 活动：河流"},
      {oneSelected, "3 个图层 · 活动：道路"},
      {twoSelected, "3 个图层 · 活动：道路 · 已选 2 个图层"},
      {features, "3 个图层 · 活动：道路 · 已选 5 个要素"},
      {noFeatures, "3 个图层 · 活动：道路"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapContextText(c.snapshot), QString::fromUtf8(c.text));
  EXPECT_FALSE(activeLayerOf(std::nullopt).has_value());
  EXPECT_FALSE(activeLayerOf(MapSnapshot{}).has_value());
}

TEST_F(ChatHistoryTest, TheBarFollowsTheOpenMap) {
  // The first panel() call builds the panel with the map closed, which gives the bar its starting
  // text.
  EXPECT_EQ(panel().mapContextBar()->text(), "暂无图层");
  map.addLayer("a", "道路");
  map.addLayer("b", "河流");
  map.addLayer("c", "房屋");
  mapOpen = true;
  // The bar looks at the map again at a fixed interval of the test clock, so advancing by one
  // interval is enough and no real time passes.
  clock.advance(AiChatPanelState::kMapContextRefreshMs);
  EXPECT_EQ(panel().mapContextBar()->text(), "3 个图层 · 活动：道路");
}

TEST_F(ChatHistoryTest, SuggestionsAndChipsFillTheInputAndSendNothing) {
  AiChatPanel& p = panel();
  ASSERT_TRUE(p.emptyState()->isVisible());
  EXPECT_FALSE(p.messageList()->isVisible());
  EXPECT_FALSE(p.quickPromptRow()->isVisible()) << "not on an empty conversation";
  ASSERT_EQ(p.emptyState()->pills().size(), 4);
  const auto suggestions = p.emptyState()->suggestions();
  ASSERT_EQ(suggestions.size(), 2);

  // Text already in the field is replaced by the suggestion, not added to.
  p.input()->setPlainText("旧的文字");
  QTest::mouseClick(suggestions.at(1), Qt::LeftButton);
  EXPECT_EQ(p.input()->toPlainText(), "统计当前图层各地类面积，并按面积降序列出");
  // The cursor stands at the end with nothing selected, so typing continues the prompt and does
  // not overwrite it.
  EXPECT_EQ(p.input()->textCursor().position(), p.input()->toPlainText().size());
  EXPECT_FALSE(p.input()->textCursor().hasSelection());
  // A window that the platform has not made active cannot give its field the focus, so focus is
  // demanded only of an active one.
  EXPECT_TRUE(p.input()->hasFocus() || !p.isActiveWindow());
  EXPECT_TRUE(p.state().messages().isEmpty());
  EXPECT_FALSE(p.state().isRunning());
  EXPECT_TRUE(p.sendButton()->isEnabled());

  // After an exchange the chips show while the input is empty and no reply runs.
  scripted.script = {test::ModelAnswer{{test::textChunk("好的")}, nullptr, false}};
  // Sends what the suggestion left in the field; the click itself sent nothing.
  p.state().send();
  ASSERT_TRUE(
      test::waitFor([&] { return !p.state().isRunning() && p.state().messages().size() == 2; }));
  EXPECT_TRUE(p.messageList()->isVisible());
  EXPECT_FALSE(p.emptyState()->isVisible());
  EXPECT_TRUE(p.quickPromptRow()->isVisible());
  const auto chips = p.quickPromptRow()->chips();
  ASSERT_EQ(chips.size(), 3);
  // The first two chips repeat the prompts of the empty state; the third appears in this row only.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(chips.at(i)->promptText(), suggestions.at(i)->promptText());
  EXPECT_EQ(chips.at(2)->promptText(), "导出当前分析报告");
  QTest::mouseClick(chips.at(2), Qt::LeftButton);
  EXPECT_EQ(p.input()->toPlainText(), "导出当前分析报告");
  EXPECT_FALSE(p.quickPromptRow()->isVisible()) << "hidden while the input holds text";
  EXPECT_EQ(p.state().messages().size(), 2);

  // The run takes the text out of the field, so from here it is the reply that keeps the row
  // hidden.
  startEndlessRun("再来");
  EXPECT_FALSE(p.quickPromptRow()->isVisible()) << "hidden during a reply";
  stopRun();
}

TEST_F(ChatHistoryTest, HoverBlendsInOverItsTimeAndTheTooltipWaits) {
  AiPromptControl* button = panel().emptyState()->suggestions().first();
  // Sets the hover state directly, without a mouse, and takes its time from the test clock, so
  // each stage can be checked exactly.
  button->setHovered(true);
  EXPECT_LT(button->hoverAmount(), 1.0);
  clock.advance(AiPromptControl::kHoverMs);
  EXPECT_DOUBLE_EQ(button->hoverAmount(), 1.0);
  EXPECT_FALSE(button->tooltipShown());
  // Both times count from the start of the hover, so only the difference is left to advance before
  // the tooltip is due.
  clock.advance(AiPromptControl::kTooltipMs - AiPromptControl::kHoverMs);
  EXPECT_TRUE(button->tooltipShown());
  // The tooltip goes at once, while the colour takes the full blend time to go back.
  button->setHovered(false);
  EXPECT_FALSE(button->tooltipShown());
  clock.advance(AiPromptControl::kHoverMs);
  EXPECT_DOUBLE_EQ(button->hoverAmount(), 0.0);
}

}  // namespace
}  // namespace terrakit
