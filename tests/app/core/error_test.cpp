#include "core/error.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

#include "core/mivo/mivo_error.h"

namespace terrakit {
namespace {

// A named failure thrown on a worker reaches the waiting code with its own type, kind and text.
TEST(Error, ANamedFailureCrossesAFutureWithItsType) {
  QFuture<int> f = QtConcurrent::run([]() -> int { throw MivoError(QStringLiteral("引擎失败")); });
  try {
    f.waitForFinished();
    FAIL() << "no failure arrived";
  } catch (const MivoError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("引擎失败"));
    EXPECT_EQ(e.kind(), ErrorKind::engine);
  }
}

TEST(Error, TextOfEveryKindOfFailure) {
  const auto thrownOnWorker = [](auto make) {
    QFuture<void> f = QtConcurrent::run([make] { throw make(); });
    try {
      f.waitForFinished();
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  };
  EXPECT_EQ(errorText(std::make_exception_ptr(Error(QStringLiteral("坏了"), ErrorKind::io))),
            QStringLiteral("坏了"));
  // A plain exception from a worker arrives wrapped; its own text is shown.
  EXPECT_EQ(errorText(thrownOnWorker([] { return std::runtime_error("disk full"); })),
            QStringLiteral("disk full"));
  EXPECT_EQ(errorText(std::make_exception_ptr(42)), QStringLiteral("未知错误"));
  EXPECT_EQ(errorText(std::exception_ptr(), QStringLiteral("无")), QStringLiteral("无"));
}

}  // namespace
}  // namespace terrakit
