/*
 * Checks which command-line arguments are taken as files to open, and how a batch of dropped paths
 * is opened and counted. The drop tests pass their own opener, which records each path and answers
 * with a future, then run the event loop until the batch's future finishes. Ready, broken and
 * still pending answers together show that a batch goes on after a failure and starts the next
 * path once the current one is answered.
 */
#include "core/startup_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPromise>

#include <memory>
#include <stdexcept>

using namespace terrakit;

TEST(StartupFiles, KeepsOnlyDataSetsInArgumentOrder) {
  // The extension is matched without regard to case, and the path keeps its original spelling.
  EXPECT_EQ(collectStartupOpenPaths({"--flag", "/d/a.SHP", "/d/readme.txt", "/d/b.tif"}),
            (QStringList{"/d/a.SHP", "/d/b.tif"}));
  // ".shp" is a bare extension with no file name before it, and "--x.shp" is taken as an option
  // despite its ending.
  EXPECT_TRUE(collectStartupOpenPaths({"/d/.shp", "/d/noext", "--x.shp", "/d/x.txt"}).isEmpty());
  // What the open-file dialog opens opens from here too; a folder keeps no trailing separator.
  EXPECT_EQ(collectStartupOpenPaths({"/d/x.json", "/d/t.CSV", "/d/s.sqlite", "/d/f.gdb/", "p.png"}),
            (QStringList{"/d/x.json", "/d/t.CSV", "/d/s.sqlite", "/d/f.gdb", "p.png"}));
  EXPECT_EQ(collectStartupOpenPaths({"/d.v/a.mbtiles", "rel/b.GPKG"}),
            (QStringList{"/d.v/a.mbtiles", "rel/b.GPKG"}));
}

namespace {

// Runs the event loop until `f` is finished (a bounded number of rounds, never a sleep).
template <typename T>
bool drain(const QFuture<T>& f) {
  for (int i = 0; i < 1000 && !f.isFinished(); ++i) QCoreApplication::processEvents();
  return f.isFinished();
}

}  // namespace

TEST(DroppedFiles, CountsLoadedAndFailedPaths) {
  struct Case {
    QStringList paths;
    int total, loaded, failed;
    QStringList opened;
  };
  // Blank paths are left out of the total, not counted as failures, and the others are trimmed
  // before opening. The first row gives 3 in total: the .docx is tried, answers false and counts
  // as failed.
  const Case cases[] = {
      {{"/d/a.shp", "/d/notes.docx", " /d/b.tif "},
       3,
       2,
       1,
       {"/d/a.shp", "/d/notes.docx", "/d/b.tif"}},
      {{"/d/a.shp"}, 1, 1, 0, {"/d/a.shp"}},
      {{"", "   ", "\t"}, 0, 0, 0, {}},
      {{}, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    QStringList opened;
    auto f = openDroppedFiles(c.paths, [&](const QString& p) {
      opened << p;
      return QtFuture::makeReadyFuture(!p.endsWith(".docx"));
    });
    ASSERT_TRUE(drain(f)) << c.paths.join(',').toStdString();
    const auto r = f.result();
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(r.loaded, c.loaded);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(opened, c.opened);
  }
}

TEST(DroppedFiles, FailuresOfOneOpenDoNotStopTheOthers) {
  // A throwing opener, a failed future, a cancelled future and one that never answers a value
  // all count as failures; the last path still loads.
  QStringList opened;
  auto f = openDroppedFiles({"throw", "error", "cancel", "empty", "ok"}, [&](const QString& p) {
    opened << p;
    // Thrown by the opener itself, before there is any future to carry the error.
    if (p == "throw") throw std::runtime_error("boom");
    if (p == "error") {
      QPromise<bool> promise;
      promise.start();
      promise.setException(std::make_exception_ptr(std::runtime_error("bad file")));
      promise.finish();
      return promise.future();
    }
    if (p == "cancel") {
      QPromise<bool> promise;
      promise.start();
      promise.future().cancel();
      promise.finish();
      return promise.future();
    }
    // A default-constructed QFuture is already finished and holds no result, so it has to be
    // checked before its value is read.
    if (p == "empty") return QFuture<bool>();
    return QtFuture::makeReadyFuture(true);
  });
  ASSERT_TRUE(drain(f));
  EXPECT_EQ(opened, (QStringList{"throw", "error", "cancel", "empty", "ok"}));
  EXPECT_EQ(f.result().loaded, 1);
  EXPECT_EQ(f.result().failed, 4);
}

TEST(DroppedFiles, OpensStrictlyOneAfterAnother) {
  // QPromise can be moved but not copied, so shared pointers let the list keep each one alive
  // until the test answers it.
  QList<std::shared_ptr<QPromise<bool>>> pending;
  QStringList opened;
  auto f = openDroppedFiles({"/d/a.shp", "/d/b.shp"}, [&](const QString& p) {
    opened << p;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    pending << promise;
    return promise->future();
  });
  // Twenty rounds give a second open the chance to start too early, which the next check would
  // catch.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  // The second file waits for the first one's answer.
  EXPECT_EQ(opened, QStringList{"/d/a.shp"});
  // The first file answers false, so this also shows that a failed open lets the next one begin.
  pending[0]->addResult(false);
  pending[0]->finish();
  for (int i = 0; i < 50 && opened.size() < 2; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(opened.size(), 2);
  // The second file has been started but not answered, so the batch cannot be complete yet.
  EXPECT_FALSE(f.isFinished());
  pending[1]->addResult(true);
  pending[1]->finish();
  ASSERT_TRUE(drain(f));
  EXPECT_EQ(f.result().loaded, 1);
  EXPECT_EQ(f.result().failed, 1);
}
