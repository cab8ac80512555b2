// Saved style schemes: their JSON form, the store file's order and replacement, and that a bad
// file or a bad entry never costs the schemes that can still be read.
#include "core/agent/style_scheme_store.h"

#include "core/app_clock.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// Gives each test its own temporary directory and a clock that moves only when told, so the times
// of saved schemes are under the test's control.
class StyleSchemeStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    AppClock::setCurrent(&clock);
  }
  // The clock is a member of the fixture, so the global pointer must be cleared before the fixture
  // goes away.
  void TearDown() override { AppClock::setCurrent(nullptr); }

  QString agentDir() const { return dir.filePath("support/agent"); }
  QString filePath() const { return QDir(agentDir()).filePath("style_schemes.json"); }
  // A missing file and an empty one both give empty bytes here; tests that care check
  // QFile::exists.
  QByteArray fileBytes() const {
    QFile f(filePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void writeFile(const QByteArray& bytes) {
    // Needed because a test may write its file before the store has made the directory.
    QDir().mkpath(agentDir());
    QFile f(filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Settles the future first, so that f.result() does not block the test's thread on unfinished
  // work.
  template <typename T>
  T result(const QFuture<T>& f) {
    test::settle(f);
    return f.result();
  }
  // A QFuture<void> has no result to read, so waitForFinished is what rethrows an error of the
  // save and fails the test.
  void saved(const StyleScheme& s) {
    QFuture<void> f = store.save(s);
    test::settle(f);
    f.waitForFinished();
  }
  QStringList names() {
    QStringList out;
    for (const StyleScheme& s : result(store.list())) out << s.name;
    return out;
  }

  QTemporaryDir dir;
  ManualClock clock;
  // The directory comes from a callable rather than a fixed path. It reads dir, which is declared
  // earlier and so outlives the store.
  StyleSchemeStore store{[this] { return agentDir(); }};
};

StyleScheme scheme(const QString& name) {
  StyleScheme s;
  s.name = name;
  return s;
}

TEST_F(StyleSchemeStoreTest, ReplacesByNameAndListsNewestFirst) {
  saved(scheme("甲"));
  // Without this step both schemes would carry the same time and newest first would have no
  // meaning.
  clock.advance(1000);
  saved(scheme("乙"));
  EXPECT_EQ(names(), (QStringList{"乙", "甲"}));

  clock.advance(1000);
  // Saved last, so it moves to the front of the list although it was the first scheme saved.
  StyleScheme again = scheme("甲");
  again.classifyField = "DLBM";
  again.valueColors = StyleValueMap{{"031", "#FF3CB44B"}};
  saved(again);
  EXPECT_EQ(names(), (QStringList{"甲", "乙"}));
  // The replaced entry keeps its place in the file; the file holds two schemes.
  const Json root = Json::parse(fileBytes().toStdString());
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root.begin().key(), "甲");
  EXPECT_EQ(root["甲"]["classifyField"], "DLBM");

  const auto got = result(store.get("甲"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->hasClassify());
  EXPECT_EQ(styleValueLookup(*got->valueColors, "031"), QStringLiteral("#FF3CB44B"));
  // Names match exactly: a blank before or after the name makes it another one.
  EXPECT_FALSE(result(store.get(" 甲")));
  EXPECT_FALSE(result(store.get("乙 ")));
}

TEST_F(StyleSchemeStoreTest, WritesOnlyWhatASchemeHolds) {
  StyleScheme s = scheme("空");
  // The stored time is local, with milliseconds and no zone mark. Fields that are not set are left
  // out rather than written as null.
  s.updatedAt = QDateTime(QDate(2024, 3, 7), QTime(9, 5, 0), Qt::LocalTime);
  EXPECT_EQ(s.toJson(), (Json{{"name", "空"}, {"updatedAt", "2024-03-07T09:05:00.000"}}));

  s.filter = QList<Json>{Json{{"field", "a"}, {"op", "="}, {"value", "1"}}};
  s.classifyField = "TZ";
  // Put in as b, then a, so that sorting by key would show up in the check below.
  s.valueColors = StyleValueMap{{"b", "#1"}, {"a", "#2"}};
  s.valueLabels = StyleValueMap{{"b", "乙"}};
  const Json json = s.toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "filter", "classifyField", "valueColors",
                                            "valueLabels", "updatedAt"}));
  EXPECT_EQ(json["valueColors"].begin().key(), "b");  // colours keep their order

  const StyleScheme back = StyleScheme::fromJson(json, QDateTime());
  // Comparing the JSON of both sides covers the optional fields and the time in one step.
  EXPECT_EQ(back.toJson(), json);
}

TEST_F(StyleSchemeStoreTest, ReadsLeniently) {
  // The clock stands still in this test, so a time taken now equals the one the store takes when
  // it reads the file below.
  const QDateTime readingTime = StyleScheme::currentTime();
  const StyleScheme s =
      StyleScheme::fromJson(Json{{"filter", Json::array({Json{{"field", "a"}}, 3, "x"})},
                                 {"valueColors", {{"1", 5}, {"2", "#FF0000"}}},
                                 {"updatedAt", "not a date"}},
                            QDateTime());
  EXPECT_EQ(s.name, QString());
  ASSERT_TRUE(s.filter);
  // Of the three entries only the object is kept; the number 3 and the text "x" are dropped
  // without an error.
  EXPECT_EQ(s.filter->size(), 1);
  EXPECT_EQ(styleValueLookup(*s.valueColors, "1"), QStringLiteral("5"));
  EXPECT_FALSE(s.hasClassify());  // colours without a field
  EXPECT_FALSE(s.updatedAt.isValid());

  StyleScheme noColours = scheme("x");
  noColours.classifyField = "f";
  // A colour map that is present but empty counts as no classification, even with a field set.
  noColours.valueColors = StyleValueMap{};
  EXPECT_FALSE(noColours.hasClassify());

  // A bad time in the file reads as the time of reading.
  writeFile(R"({"a":{"name":"a","updatedAt":"2024-13-45"}})");
  const auto a = result(store.get("a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->updatedAt, readingTime);
}

TEST_F(StyleSchemeStoreTest, AMalformedEntryCostsOnlyItself) {
  // Entry b is well-formed JSON, but its filter is a text instead of a list, so b alone is
  // skipped. The other two are listed by time: c from February comes before a from January.
  writeFile(R"({"a":{"name":"a","updatedAt":"2024-01-01T00:00:00"},)"
            R"("b":{"name":"b","filter":"x"},)"
            R"("c":{"name":"c","updatedAt":"2024-02-01T00:00:00"}})");
  EXPECT_EQ(names(), (QStringList{"c", "a"}));
}

TEST_F(StyleSchemeStoreTest, NeverSavesOverAnUnreadableFile) {
  // The second content is valid JSON but a list, and the store needs an object keyed by name.
  for (const QByteArray& bad : {QByteArray("not json"), QByteArray("[1,2]")}) {
    writeFile(bad);
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(result(store.get("a")));
    QFuture<void> f = store.save(scheme("a"));
    test::settle(f);
    try {
      // The failed save throws here, so the line after it is reached only if the store accepted
      // the save.
      f.waitForFinished();
      ADD_FAILURE() << "the save went through";
    } catch (const StyleSchemeError& e) {
      EXPECT_TRUE(e.message().startsWith(QStringLiteral("方案文件无法读取")))
          << e.message().toStdString();
    }
    // The refused save must leave the old bytes exactly as they were, so the user can still repair
    // the file.
    EXPECT_EQ(fileBytes(), bad);
  }
}

TEST_F(StyleSchemeStoreTest, NoFileReadsEmptyAndTheFirstSaveCreatesIt) {
  EXPECT_TRUE(names().isEmpty());
  EXPECT_TRUE(QDir(agentDir()).exists());  // the first operation makes the directory
  EXPECT_FALSE(QFile::exists(filePath()));
  saved(scheme("a"));
  EXPECT_TRUE(QFile::exists(filePath()));
}

}  // namespace
