// The engine's C surface: exactly the bound functions are exported, and set-up is safe to repeat
// from many threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSet>

#include <latch>
#include <thread>
#include <vector>

#include "core/mivo/mivo_native.h"
#include "mivo.h"

namespace terrakit {
namespace {

QString engineFile() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/libmivo.so");
}

TEST(MivoExports, ExactlyTheBoundFunctionsAndTheLoadCancel) {
  QSet<QString> expected;
#define ADD_NAME(name, required) expected.insert(QStringLiteral(#name));
  TERRAKIT_MIVO_FUNCTIONS(ADD_NAME)
#undef ADD_NAME
  // The 90 functions of the engine's table, the optional load and work cancels and the work's
  // progress report, the layer overlay, the layer buffer, the export of a layer's flat arrays,
  // and the buffer, the per-feature lengths, the spatial join, relate and overlay, the merge of
  // layers' arrays, and the clip and erase of a layer by a mask's arrays, the check and repair of a
  // layer's arrays, the read-only query limited to listed tables, the outlines and sliver
  // elimination of a layer's arrays, the registration of a layer's arrays as a table, and the
  // recovery of exports that a killed run left half-way, the plan of an export, and the reason
  // an export was refused.
  ASSERT_EQ(expected.size(), 112);
  ASSERT_TRUE(expected.contains(QStringLiteral("mivo_set_load_cancel_flag")));
  ASSERT_TRUE(expected.contains(QStringLiteral("mivo_set_cancel_flag")));

  QProcess nm;
  nm.start(QStringLiteral("nm"),
           {QStringLiteral("-D"), QStringLiteral("--defined-only"), engineFile()});
  ASSERT_TRUE(nm.waitForFinished(120000));
  ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  QSet<QString> functions;
  for (const QByteArray& line : nm.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() == 3 && (parts[1] == "T" || parts[1] == "W"))
      functions.insert(QString::fromLatin1(parts[2]));
  }
  EXPECT_EQ(functions, expected);
}

TEST(MivoExports, TheBindingTakesEveryFunctionIncludingTheOptionalOnes) {
  MivoNative n(engineFile());
#define CHECK_SLOT(name, required) EXPECT_TRUE(n.hasFunction(#name)) << #name;
  TERRAKIT_MIVO_FUNCTIONS(CHECK_SLOT)
#undef CHECK_SLOT
}

TEST(MivoSetUp, RepeatedInitialisationFromManyThreads) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 25; ++i) {
        if ((t + i) % 2)
          mivo_init_with_path("/usr/share/proj");
        else
          mivo_init();
        char* s = mivo_as_geojson("POINT (1 2)");
        mivo_free_string(s);
      }
    });
  for (auto& th : threads) th.join();
  mivo_init();
  SUCCEED();
}

TEST(MivoSetUp, ReleasingNothingIsHarmless) {
  mivo_free_string(nullptr);
  mivo_compact_vector_free(nullptr);
  mivo_init_with_path(nullptr);
  mivo_init_with_path("");
  SUCCEED();
}

}  // namespace
}  // namespace terrakit
