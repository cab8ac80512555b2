/*
 * Checks how preferences move between memory and ui_prefs.json, comparing the exact bytes on disk
 * and the number of writes. Most tests load first, set values, then either advance a manual clock
 * through the 500 ms debounce or flush at once. Others cover what loading does to values set
 * earlier, unusable files, typed reads and a store without a directory. The last two go beyond the
 * fixture: one kills a writing child process, the other lets a timer outlive its clock.
 */
#include "core/app_prefs.h"
#include "core/bounded_json.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

using namespace terrakit;

namespace {

// A file that cannot be opened reads as empty, so a missing store shows up as a failed comparison
// with the expected JSON.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Member order matters: prefs is built from the clock's address and the directory's path, so both
// are declared before it and destroyed after it.
struct PrefsFixture : ::testing::Test {
  test::TempDir dir;
  ManualClock clock;
  AppPrefs prefs{&clock, dir.path()};
  QString file() const { return dir.file("ui_prefs.json"); }
};

}  // namespace

TEST_F(PrefsFixture, TenSetsWithinDebounceGiveOneWriteAfterTheLast) {
  prefs.load().waitForFinished();
  for (int i = 0; i < 10; ++i) {
    prefs.set("k", i);
    // 40 ms is shorter than the debounce, so each set finds the previous write still waiting and
    // pushes it back.
    clock.advance(40);
  }
  EXPECT_EQ(prefs.writeCount(), 0);
  // The loop already advanced 40 ms after the last set, so 459 more reach 499 ms, one short of the
  // write. The next single millisecond completes the 500.
  clock.advance(500 - 40 - 1);
  EXPECT_EQ(prefs.writeCount(), 0);
  clock.advance(1);
  EXPECT_EQ(prefs.writeCount(), 1);
  EXPECT_EQ(readAll(file()), QByteArray(R"({"k":9})"));
  clock.advance(5000);
  EXPECT_EQ(prefs.writeCount(), 1);
}

TEST_F(PrefsFixture, SetAndFlushWritesPendingValuesAndCancelsTheDebounce) {
  prefs.load().waitForFinished();
  prefs.set("a", 1);
  prefs.set("b", "x");
  prefs.setAndFlush("c", true).waitForFinished();
  EXPECT_EQ(prefs.writeCount(), 1);
  EXPECT_EQ(readAll(file()), QByteArray(R"({"a":1,"b":"x","c":true})"));
  // Twice the debounce passes, so a timer left running by the two plain sets would show up as a
  // second write.
  clock.advance(1000);
  EXPECT_EQ(prefs.writeCount(), 1);
  // Owner-only file.
  EXPECT_EQ(QFileInfo(file()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
}

TEST_F(PrefsFixture, MalformedOrNonObjectFilesLoadEmpty) {
  // Valid JSON of the wrong kind, broken syntax and bytes that are not UTF-8 are treated alike:
  // loading completes with no values.
  for (const QByteArray& content :
       {QByteArray("[1,2]"), QByteArray("{broken"), QByteArray("\xff\xfe")}) {
    dir.write("ui_prefs.json", content);
    AppPrefs p(&clock, dir.path());
    p.load().waitForFinished();
    EXPECT_TRUE(p.isLoaded());
    EXPECT_FALSE(p.contains("a")) << content.constData();
    p.setAndFlush("a", 1).waitForFinished();
    // The next write replaces the unusable content as a whole; nothing of it is kept or merged.
    EXPECT_EQ(readAll(file()), QByteArray(R"({"a":1})"));
  }
}

TEST_F(PrefsFixture, LoadKeepsFileOrderAndReplacesEarlierValues) {
  dir.write("ui_prefs.json", R"({"z":1,"a":2})");
  prefs.set("early", 5);  // before load: memory only, nothing scheduled
  EXPECT_FALSE(prefs.hasPendingWrite());
  prefs.load().waitForFinished();
  // An existing file replaces what was in memory, unlike the case without a file, where early
  // values stay.
  EXPECT_FALSE(prefs.contains("early"));
  prefs.set("m", 3);
  clock.advance(500);
  EXPECT_EQ(readAll(file()), QByteArray(R"({"z":1,"a":2,"m":3})"));
}

// A store of 100,000 keys loads with work proportional to its keys (counted as the keys the
// object builder compares or hashes, not timed): the ordered object's own insertion compares
// each key with all before it, about 5 billion comparisons here.
TEST_F(PrefsFixture, ManyKeysLoadInLinearWork) {
  constexpr int kKeys = 100000;
  QByteArray text = "{";
  for (int i = 0; i < kKeys; ++i) {
    if (i) text += ',';
    text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i);
  }
  text += ",\"k7\":\"last\"}";  // a duplicate keeps its place and takes the later value
  dir.write("ui_prefs.json", text);
  // The count belongs to the calling thread, so the difference covers this load only. The lower
  // bound would also fail if the object were built on another thread.
  const std::size_t before = OrderedObjectBuilder::keyProbesOnThisThread();
  prefs.load().waitForFinished();
  const std::size_t probes = OrderedObjectBuilder::keyProbesOnThisThread() - before;
  EXPECT_GE(probes, std::size_t(kKeys));
  // Four probes per key leave room for hashing and a few comparisons, 400,000 in all, yet stay far
  // below quadratic growth.
  EXPECT_LE(probes, std::size_t(4) * kKeys);
  EXPECT_EQ(prefs.getInt("k0"), 0);
  EXPECT_EQ(prefs.getInt("k99999"), 99999);
  EXPECT_EQ(prefs.getString("k7"), QString("last"));
  prefs.setAndFlush("m", 1).waitForFinished();
  const QByteArray written = readAll(file());
  EXPECT_TRUE(
      written.startsWith(R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":"last",)"));
  EXPECT_TRUE(written.endsWith(R"("k99999":99999,"m":1})"));
}

TEST_F(PrefsFixture, ValueSetBeforeLoadSurvivesWhenNoFileExists) {
  prefs.set("early", 5);
  prefs.load().waitForFinished();
  EXPECT_EQ(prefs.getInt("early"), 5);
  prefs.set("x", 1);
  clock.advance(500);
  // The early value scheduled no write of its own; it reaches the disk with the write that setting
  // x triggers.
  EXPECT_EQ(readAll(file()), QByteArray(R"({"early":5,"x":1})"));
}

TEST_F(PrefsFixture, TypedGetters) {
  prefs.load().waitForFinished();
  prefs.set("f", 2.9);
  prefs.set("neg", -2.9);
  prefs.set("i", 3);
  prefs.set("s", "text");
  prefs.set("arr", Json::array({1, true, "x", 1.5}));
  // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would give
  // -3.
  EXPECT_EQ(prefs.getInt("f"), 2);
  EXPECT_EQ(prefs.getInt("neg"), -2);
  EXPECT_EQ(prefs.getDouble("i"), 3.0);
  EXPECT_EQ(prefs.getStringList("s"), std::nullopt);
  // Array elements that are not strings are turned into text, but a lone string is not taken as a
  // list of one.
  EXPECT_EQ(prefs.getStringList("arr"), (QStringList{"1", "true", "x", "1.5"}));
  EXPECT_EQ(prefs.getString("i"), std::nullopt);
  EXPECT_EQ(prefs.getBool("s"), std::nullopt);
  EXPECT_EQ(prefs.getInt("missing"), std::nullopt);
  EXPECT_EQ(prefs.getString("s"), QString("text"));
}

TEST_F(PrefsFixture, FlushWritesPendingOnlyOnce) {
  prefs.load().waitForFinished();
  // Flushing with nothing pending counts as success and writes no file.
  EXPECT_TRUE(prefs.flush());
  EXPECT_EQ(prefs.writeCount(), 0);
  prefs.set("a", 1);
  EXPECT_TRUE(prefs.flush());
  EXPECT_EQ(prefs.writeCount(), 1);
  clock.advance(1000);
  EXPECT_EQ(prefs.writeCount(), 1);
}

TEST(AppPrefsNoDirectory, ValuesLiveInMemoryOnly) {
  ManualClock clock;
  AppPrefs prefs(&clock, QString());
  prefs.load().waitForFinished();
  prefs.set("a", 1);
  EXPECT_FALSE(prefs.hasPendingWrite());
  EXPECT_EQ(prefs.getInt("a"), 1);
  bool failed = false;
  try {
    // Without a directory the write fails and waiting rethrows that failure, but the value has
    // been stored in memory all the same.
    prefs.setAndFlush("b", 2).waitForFinished();
  } catch (...) {
    failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(prefs.getInt("b"), 2);
}

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

// A process killed while it rewrites the store leaves either the old or the new whole file.
TEST(AppPrefsCrashSafety, KilledWriterNeverLeavesATruncatedFile) {
  test::TempDir dir;
  // A value of 256 KiB makes each write long enough for a kill to land inside it.
  const std::string big(256 * 1024, 'x');
  {
    ManualClock clock;
    AppPrefs seed(&clock, dir.path());
    seed.load().waitForFinished();
    // A complete file exists before the first fork, so even a child killed before finishing a
    // write leaves something whole to read.
    seed.setAndFlush("v", big).waitForFinished();
  }
  for (int round = 0; round < 12; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      ManualClock clock;
      AppPrefs p(&clock, dir.path());
      p.load().waitForFinished();
      const char go = 1;
      // This byte tells the parent that loading is over and writing is about to begin, so the
      // delay before the kill starts from here.
      if (write(fds[1], &go, 1) != 1) _exit(1);
      // The loop has no exit: the child runs until it is killed and so never goes on into the
      // parent's checks.
      for (int i = 0;; ++i) p.setAndFlush("v", big + std::to_string(i)).waitForFinished();
    }
    // With its own write end closed, the parent's read returns 0 if the child dies early, instead
    // of blocking for ever.
    close(fds[1]);
    char go = 0;
    ASSERT_EQ(read(fds[0], &go, 1), 1);
    close(fds[0]);
    usleep(1000 * (1 + round % 5));  // land the kill at different points of a write
    kill(pid, SIGKILL);
    // Waiting reaps the child and makes sure the writer is gone before the file is read.
    waitpid(pid, nullptr, 0);
    QFile f(dir.file("ui_prefs.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // With exceptions turned off, truncated text gives a discarded value, which fails the object
    // check below and reports the round.
    const Json parsed =
        Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "round " << round << " size " << bytes.size();
    // Old and new values share this prefix and differ only in the number after it, so either
    // version passes.
    ASSERT_TRUE(parsed["v"].get<std::string>().starts_with(big));
  }
}

TEST(AppTimerLifetime, TimerOutlivingItsClockStopsSafely) {
  AppTimer timer;
  {
    ManualClock clock;
    timer.setClock(&clock);
    timer.start(100, [] {});
    timer.setClock(nullptr);  // stop() while the clock is alive
    timer.setClock(&clock);
    // The timer is still running when the block ends and destroys the clock, which is the case
    // under test.
    timer.start(100, [] {});
  }
  timer.stop();  // the clock is gone: nothing to cancel
  EXPECT_FALSE(timer.isActive());
}
