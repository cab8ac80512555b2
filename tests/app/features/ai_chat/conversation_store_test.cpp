#include "features/ai_chat/conversation_store.h"

#include "core/app_clock.h"
#include "features/ai_chat/conversation_sessions.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <utility>

namespace terrakit {
namespace {

QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under `root`, relative, with its bytes.
QMap<QString, QByteArray> snapshot(const QString& root) {
  QMap<QString, QByteArray> files;
  QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(root).relativeFilePath(path), readBytes(path));
  }
  return files;
}

ChatMessage user(const QString& text) { return ChatMessage(text, ChatRole::user); }

Conversation conversation(const QString& id, const QString& title) {
  return Conversation(id, title, {user(title)}, {}, {});
}

template <typename T>
T valueOf(const QFuture<T>& f) {
  test::settle(f);
  return f.result();
}

class ConversationStoreTest : public ::testing::Test {
protected:
  QString folder() const { return tmp.file(QStringLiteral("conversations")); }
  QString fileOf(const QString& id) const { return QDir(folder()).filePath(id + ".json"); }
  QList<Conversation> loadAll() { return valueOf(store.loadAll()); }
  void write(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(folder());
    QFile f(QDir(folder()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  test::TempDir tmp;
  ManualClock clock;
  ConversationStore store{[this] { return folder(); }, &clock};
};

TEST_F(ConversationStoreTest, SavesOneCompactFileAndListsNewestFirst) {
  test::settle(store.save(conversation("a1", "旧的")));
  clock.advance(1000);
  test::settle(store.save(conversation("b2", "新的")));
  const QByteArray bytes = readBytes(fileOf("a1"));
  EXPECT_TRUE(bytes.startsWith("{\"id\":\"a1\",\"title\":"));
  EXPECT_FALSE(bytes.contains('\n'));
  const QList<Conversation> all = loadAll();
  ASSERT_EQ(all.size(), 2);
  EXPECT_EQ(all[0].id(), "b2");
  EXPECT_EQ(all[1].title(), QStringLiteral("旧的"));
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(ConversationStoreTest, SavingAgainKeepsIdAndCreatedAtAndMovesUpdatedAt) {
  ConversationSessions sessions(&clock);
  QList<ChatMessage> messages{user(QStringLiteral("打开图层")),
                              ChatMessage(QString(), ChatRole::assistant, {}, true)};
  const auto first = sessions.conversationForSave(messages, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->messages().size(), 1);                 // the pending reply is not saved
  EXPECT_EQ(first->title(), QStringLiteral("打开图层"));  // from the messages it saves
  test::settle(store.save(*first));
  const Conversation saved = loadAll().at(0);

  clock.advance(60000);
  messages[1] = messages[1].copyWith(false, QStringLiteral("已打开"));
  test::settle(store.save(*sessions.conversationForSave(messages, std::nullopt)));
  const QList<Conversation> all = loadAll();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].id(), saved.id());
  EXPECT_EQ(all[0].createdAt(), saved.createdAt());
  EXPECT_GT(all[0].updatedAt(), saved.updatedAt());
  EXPECT_EQ(all[0].messages().size(), 2);
}

// A conversation saved again writes the same file a whole encoding would, but encodes only the
// messages that are new or changed since it was saved (a long answer is not encoded again at
// every save); what is read back is what was saved. Every optional member and what JSON escapes
// is in it.
TEST_F(ConversationStoreTest, SavingAgainEncodesOnlyNewMessagesAndWritesTheSameFile) {
  ConversationSessions sessions(&clock);
  sessions.currentSession().setCodebook(ProjectCodebook(
      {{QStringLiteral("DLBM"), {{QStringLiteral("011"), QStringLiteral("水田")}}}}, {}));
  ToolTrace step;
  step.callId = QStringLiteral("c1");
  step.name = QStringLiteral("scan_gis_files");
  step.memory = QStringLiteral("{\"type\":\"file_candidates\"}");
  step.ok = true;
  QString answer;
  for (int i = 0; answer.size() < 300'000; ++i)
    answer += QStringLiteral("第 %1 行：引号\" 反斜杠\\ 制表\t 控制\x01 删除\x7f 😀\n").arg(i);
  QList<ChatMessage> messages{
      ChatMessage(QStringLiteral("看图"), ChatRole::user, {QByteArray("\x89PNG\r\n", 6)}),
      ChatMessage(answer, ChatRole::assistant, {}, false, {}, std::nullopt, {step}),
      ChatMessage(QString(), ChatRole::assistant, {}, true)};
  const auto saveAndCheck = [&](qint64 encoded) {
    const qint64 before = ChatMessage::encodings();
    const std::optional<Conversation> record = sessions.conversationForSave(messages, {});
    ASSERT_TRUE(record);
    test::settle(store.save(*record));
    EXPECT_EQ(ChatMessage::encodings() - before, encoded);
    const Conversation read = loadAll().at(0);
    EXPECT_EQ(readBytes(fileOf(record->id())), QByteArray::fromStdString(read.toJson().dump()));
    EXPECT_EQ(read.messages().size(), record->messages().size());
    Conversation expected = *record;
    expected.setUpdatedAt(read.updatedAt());
    EXPECT_EQ(read.toJson(), expected.toJson());
  };
  saveAndCheck(2);
  clock.advance(1000);
  saveAndCheck(0);  // the conversation left as it was
  messages[2] = messages[2].copyWith(false, QStringLiteral("好的"));
  messages.append(ChatMessage(QStringLiteral("下一个"), ChatRole::user));
  clock.advance(1000);
  saveAndCheck(2);  // the finished reply and the new question only
  EXPECT_EQ(loadAll().at(0).messages().at(1).content(), answer);
}

TEST_F(ConversationStoreTest, OnlyPendingMessagesWriteNothing) {
  ConversationSessions sessions(&clock);
  EXPECT_FALSE(sessions.conversationForSave(
      {ChatMessage(QStringLiteral("…"), ChatRole::assistant, {}, true)}, std::nullopt));
  EXPECT_FALSE(sessions.conversationForSave({}, std::nullopt));
}

TEST_F(ConversationStoreTest, OverlappingSavesEndWithTheNewestSnapshot) {
  QSemaphore entered, gate;
  std::atomic<int> renames{0};
  store.renameStep = [&](const QString& from, const QString& to) {
    if (renames++ == 0) {
      entered.release();
      gate.acquire();
    }
    ConversationStore::renameOverTarget(from, to);
  };
  const QFuture<void> first = store.save(conversation("a1", "第一次"));
  ASSERT_TRUE(entered.tryAcquire(1, test::kHangGuardMs));
  const QFuture<void> second = store.save(conversation("a1", "第二次"));
  const QFuture<void> third = store.save(conversation("a1", "第三次"));
  gate.release();
  for (const QFuture<void>& f : {first, second, third}) {
    test::settle(f);
    EXPECT_NO_THROW(QFuture<void>(f).waitForFinished());
  }
  store.waitForIdle();
  EXPECT_EQ(renames.load(), 2);  // the waiting snapshots collapsed into the newest
  EXPECT_EQ(loadAll().at(0).title(), QStringLiteral("第三次"));
}

TEST_F(ConversationStoreTest, AFailingRenameLeavesTheOldFileAndNoTemporary) {
  test::settle(store.save(conversation("a1", "保留")));
  const QByteArray before = readBytes(fileOf("a1"));
  store.renameStep = [](const QString&, const QString&) {
    throw Error(QStringLiteral("磁盘已满"), ErrorKind::io);
  };
  QFuture<void> failed = store.save(conversation("a1", "丢失"));
  test::settle(failed);
  EXPECT_THROW(failed.waitForFinished(), Error);
  EXPECT_EQ(readBytes(fileOf("a1")), before);
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"a1.json"});
}

// A save killed mid-write leaves its temporary file; the next opening of the folder removes the
// ones whose writer is gone (told by the process number in the name, not by age), and never the
// conversations, files of other names, or a temporary file a running instance is writing.
TEST_F(ConversationStoreTest, OpeningTheFolderSweepsTemporariesOfEndedRuns) {
  // A process of this same program that is still running, and one that has ended.
  pid_t running = ::fork();
  if (running == 0) {
    for (;;) ::pause();
  }
  ASSERT_GT(running, 0);
  // Ended however the test ends.
  const std::shared_ptr<void> reap(nullptr, [&running](void*) {
    if (running > 0 && ::kill(running, SIGKILL) == 0) ::waitpid(running, nullptr, 0);
  });
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const auto temporary = [](qint64 pid) {
    return QStringLiteral(".a1.json.1700000000000000.%1.tmp").arg(pid);
  };
  const struct {
    QString name;
    bool kept;
  } files[] = {
      {"a1.json", true},          {temporary(ended), false},
      {temporary(1), false},  // a number another program holds now
      {temporary(running), true}, {temporary(::getpid()), true},
      {".a1.json.x.tmp", true},   {"notes.tmp", true},
  };
  for (const auto& f : files) write(f.name, "{}");
  // Not swept until the folder is opened.
  EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 7);
  loadAll();
  for (const auto& f : files)
    EXPECT_EQ(QFileInfo::exists(QDir(folder()).filePath(f.name)), f.kept) << f.name.toStdString();

  // Once the running writer has ended, the next run's opening clears its file as well.
  ASSERT_EQ(::kill(running, SIGKILL), 0);
  ASSERT_EQ(::waitpid(running, nullptr, 0), running);
  const pid_t reaped = std::exchange(running, 0);
  ConversationStore next{[this] { return folder(); }, &clock};
  valueOf(next.loadAll());
  EXPECT_FALSE(QFileInfo::exists(QDir(folder()).filePath(temporary(reaped))));
  EXPECT_TRUE(QFileInfo::exists(fileOf("a1")));
  EXPECT_TRUE(QFileInfo::exists(QDir(folder()).filePath(temporary(::getpid()))));
}

TEST_F(ConversationStoreTest, UnreadableFilesAreSkippedAndLeftAlone) {
  write("ok.json", R"({"id":"ok","title":"好"})");
  write("broken.json", "{\"id\":");
  write("noid.json", R"({"title":"x"})");
  write("number.json", R"({"id":"number","messages":[1]})");
  write("latin1.json", "{\"id\":\"l1\",\"title\":\"\xe9\"}");
  write("escape.json", R"({"id":"../../x","title":"x"})");
  write("UPPER.JSON", R"({"id":"upper"})");
  // A temporary file that a running save (this process) is writing: neither read nor swept.
  write(QStringLiteral(".ok.json.1.%1.tmp").arg(::getpid()), R"({"id":"tmp"})");
  const auto before = snapshot(tmp.path());
  const QList<Conversation> all = loadAll();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].id(), "ok");
  EXPECT_EQ(snapshot(tmp.path()), before);
  // A rename of an unreadable file writes nothing either.
  test::settle(store.rename("number", QStringLiteral("新")));
  EXPECT_EQ(snapshot(tmp.path()), before);
}

// The history lists a conversation from the start of its file: id, title and times, never
// its messages. A file whose messages are cut off past its start is still listed (and only the
// whole read finds it unreadable); fields written after the messages are found too.
TEST_F(ConversationStoreTest, TheHistoryReadsOnlyTheStartOfEachFile) {
  QString answer;
  while (answer.size() < 2'000'000) answer += QStringLiteral("第一行输出，没有空行。\n");
  test::settle(
      store.save(Conversation("big", QStringLiteral("很长的回答"),
                              {user("写很多"), ChatMessage(answer, ChatRole::assistant)}, {}, {})));
  clock.advance(1000);
  test::settle(store.save(conversation("small", QStringLiteral("短的"))));
  const QList<Conversation> whole = loadAll();
  ASSERT_EQ(whole.size(), 2);
  // The big file loses all but its first 64 KB: its messages no longer parse.
  QFile big(fileOf("big"));
  ASSERT_TRUE(big.resize(64 * 1024));
  write("late.json",
        R"({"messages":[],"id":"late","title":"后写","createdAt":"2024-03-07 09:05:00.000000",)"
        R"("updatedAt":"2024-03-07 09:05:00.000000"})");
  write("list.json", R"([{"id":"list"}])");
  write("badid.json", R"({"id":"../x","title":"x","createdAt":"a","updatedAt":"b","messages":[]})");

  QMap<QString, Conversation> listed;
  for (const Conversation& c : valueOf(store.loadSummaries())) listed.insert(c.id(), c);
  EXPECT_EQ(listed.keys(), (QStringList{"big", "late", "small"}));
  for (const Conversation& c : listed) EXPECT_TRUE(c.messages().isEmpty()) << c.id().toStdString();
  for (const Conversation& c : whole) {
    ASSERT_TRUE(listed.contains(c.id()));
    const Conversation& l = *listed.constFind(c.id());
    EXPECT_EQ(l.title(), c.title());
    EXPECT_EQ(l.updatedAt().microsSinceEpoch(), c.updatedAt().microsSinceEpoch());
    EXPECT_EQ(l.createdAt().microsSinceEpoch(), c.createdAt().microsSinceEpoch());
  }
  EXPECT_EQ(listed.constFind("late")->title(), QStringLiteral("后写"));

  // Opened one by one, whole; an unreadable or missing one fails.
  const Conversation small = valueOf(store.load("small"));
  ASSERT_EQ(small.messages().size(), 1);
  EXPECT_EQ(small.messages().first().content(), QStringLiteral("短的"));
  for (const char* id : {"big", "nothere"}) {
    QFuture<Conversation> f = store.load(QString::fromLatin1(id));
    test::settle(f);
    EXPECT_ANY_THROW(f.waitForFinished()) << id;
  }
}

TEST_F(ConversationStoreTest, IdsNeverReachOutsideTheFolder) {
  write("ok.json", R"({"id":"ok"})");
  QFile victim(tmp.file("x.json"));
  ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
  victim.write("keep");
  victim.close();
  const auto before = snapshot(tmp.path());
  for (const QString& id :
       {QStringLiteral("../../x"), QStringLiteral("../x"), QStringLiteral("A")}) {
    for (QFuture<void> f : {store.save(Conversation(id, "t", {user("x")}, {}, {})),
                            store.rename(id, QStringLiteral("t")), store.remove(id)}) {
      test::settle(f);
      EXPECT_THROW(f.waitForFinished(), Error) << id.toStdString();
    }
  }
  EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(ConversationStoreTest, RenameChangesOnlyTheTitleAndDeleteRemovesTheFile) {
  test::settle(store.save(conversation("a1", "旧")));
  const Conversation saved = loadAll().at(0);
  clock.advance(5000);
  test::settle(store.rename("a1", QStringLiteral("新标题")));
  const Conversation renamed = loadAll().at(0);
  EXPECT_EQ(renamed.title(), QStringLiteral("新标题"));
  EXPECT_EQ(renamed.updatedAt(), saved.updatedAt());
  EXPECT_EQ(renamed.createdAt(), saved.createdAt());
  EXPECT_EQ(renamed.messages().size(), saved.messages().size());

  // A file named by another id is addressed by its own id.
  write("b.json", R"({"id":"a2","title":"x"})");
  EXPECT_EQ(loadAll().size(), 2);
  test::settle(store.rename("nothere", QStringLiteral("x")));
  EXPECT_FALSE(QFile::exists(fileOf("nothere")));

  test::settle(store.remove("a1"));
  test::settle(store.remove("a1"));
  EXPECT_FALSE(QFile::exists(fileOf("a1")));
  EXPECT_TRUE(QFile::exists(fileOf("b")));
}

Json checkpoint(int n) {
  return Json::parse(QStringLiteral(R"({"layerId":"l%1","layerName":"图层","toolName":"set_field",)"
                                    R"("createdAt":"2026-01-01T00:00:00.000",)"
                                    R"("oldValuesByField":{"F":{"%1":"v"}}})")
                         .arg(n)
                         .toStdString());
}

TEST(ConversationSessions, RestoresTheStoredWorkingStateOnce) {
  ManualClock clock;
  QList<Json> stored;
  for (int i = 0; i < 7; ++i) stored.append(checkpoint(i));
  stored.append(Json::parse(R"({"layerId":"bad","layerName":"x","toolName":"t",
      "oldValuesByField":{"F":{"x1":"v"}}})"));
  const ProjectCodebook book(
      {{QStringLiteral("DLBM"), {{QStringLiteral("011"), QStringLiteral("水田")}}}}, {});
  const Conversation c(QStringLiteral("c1"), "t", {user("x")}, book, stored);

  const auto restored = restoreAgentSessionFromConversation(c, &clock);
  ASSERT_EQ(restored->checkpoints().size(), 5);
  EXPECT_EQ(restored->checkpoints().checkpoints().front().layerId(), "l2");
  EXPECT_EQ(restored->checkpoints().checkpoints().back().layerId(), "l6");
  EXPECT_EQ(restored->codebook().toJson(), book.toJson());
  EXPECT_EQ(restored->id(), "c1");

  ConversationSessions sessions(&clock);
  AgentSessionState& first = sessions.sessionForConversation(c);
  first.checkpoints().clear();
  // Opening it again keeps the session of this panel's life, not the stored state.
  EXPECT_EQ(&sessions.sessionForConversation(c), &first);
  EXPECT_TRUE(sessions.sessionForConversation(c).checkpoints().isEmpty());

  // Saving the opened conversation keeps its stored createdAt.
  sessions.setConversationId(c.id());
  clock.advance(10000);
  const auto save = sessions.conversationForSave({user("y")}, QStringLiteral("保留的标题"));
  ASSERT_TRUE(save);
  EXPECT_EQ(save->createdAt(), c.createdAt());
  EXPECT_EQ(save->title(), QStringLiteral("保留的标题"));
  EXPECT_TRUE(save->editCheckpoints().isEmpty());
  EXPECT_EQ(save->codebook().toJson(), book.toJson());
}

TEST(ConversationSessions, MakesIdsThatNameFilesAndNeverRepeat) {
  ManualClock clock;
  ConversationSessions sessions(&clock);
  const QString id = sessions.conversationId();
  EXPECT_TRUE(Conversation::isValidId(id)) << id.toStdString();
  EXPECT_EQ(sessions.conversationId(), id);
  EXPECT_EQ(&sessions.currentSession(), &sessions.currentSession());
  EXPECT_EQ(sessions.currentSession().id(), id);
  QSet<QString> ids;
  for (int i = 0; i < 100; ++i) ids.insert(generateConversationId(&clock));
  EXPECT_EQ(ids.size(), 100);
  EXPECT_TRUE(Conversation::isValidId(generateConversationId()));
}

}  // namespace
}  // namespace terrakit
