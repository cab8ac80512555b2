// The launcher's system-program service: arguments reach the program one by one, untouched by
// any shell, and its exit code and output come back. Only harmless programs run here.
#include "core/error.h"
#include "core/platform/platform_services.h"
#include "platform/main_window.h"
#include "platform/qt_platform_services.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

// The registry scope is declared before the window, so it is set up first and torn down last;
// SetUp() then registers the services inside that scope.
struct QtSystemProcessTest : ::testing::Test {
  test::ScopedPlatformServices registry;
  MainWindow window;
  SystemProcessService* process = nullptr;
  void SetUp() override {
    registerQtPlatformServices(&window);
    process = PlatformServices::instance().systemProcess();
    ASSERT_NE(process, nullptr);
  }
  // Waits for the future before reading it. result() rethrows a stored exception, so a failed
  // start ends the calling test.
  SystemProcessResult run(const QString& program, const QStringList& arguments) {
    const QFuture<SystemProcessResult> f = process->run(program, arguments);
    test::settle(f);
    return f.result();
  }
};

TEST_F(QtSystemProcessTest, ArgumentsReachTheProgramVerbatim) {
  // printf reuses its format for each further argument, so the bars mark where the five arguments
  // end. A shell would have expanded $HOME and * and run the echo.
  const SystemProcessResult r = run("printf", {"%s|", "-x", "a b", "$HOME", "; echo no", "*"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.standardOutput.toStdString(), "-x|a b|$HOME|; echo no|*|");
  EXPECT_TRUE(r.standardError.isEmpty());
}

TEST_F(QtSystemProcessTest, ExitCodeAndErrorOutputComeBack) {
  const SystemProcessResult r = run("ls", {"/terrakit-no-such-entry"});
  // The code that ls returns for a missing path differs between platforms, so only non-zero is
  // required.
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(r.standardError.trimmed().isEmpty());
}

TEST_F(QtSystemProcessTest, AProgramThatCannotStartFailsTheFuture) {
  const QFuture<SystemProcessResult> f = process->run("terrakit-no-such-program", {});
  test::settle(f);
  try {
    f.result();
    // Without this line a start that succeeded would pass unnoticed.
    ADD_FAILURE() << "started a missing program";
  } catch (const Error& e) {
    EXPECT_TRUE(e.message().startsWith("无法启动 terrakit-no-such-program"))
        << e.message().toStdString();
  }
}

}  // namespace
