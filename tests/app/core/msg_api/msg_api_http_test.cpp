// The service requests' network reading against a service that floods its answer while the UI
// thread is busy with other work.
#include "core/msg_api/msg_api_http.h"
#include "core/app_clock.h"
#include "support/loopback_flood_server.h"
#include "support/msg_api_test_support.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <thread>

using namespace terrakit;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// While the thread is held, the connection pushes back on the service: it can write no more
// than what may be in flight (the read-ahead, as much again in the network thread's hands, the
// kernel's buffers), however long the hold. Asked with and without a body, since Qt starts the
// two kinds of request on different turns.
TEST(MsgApiHttpFlood, AFloodingServiceWaitsWhileTheThreadIsBusy) {
  const qint64 inFlight = 2 * kMiB + test::LoopbackFloodServer::kernelBufferBytes();
  for (const QByteArray& payload : {QByteArray(), QByteArray(R"({"app":"terrakit"})")}) {
    SCOPED_TRACE(payload.isEmpty() ? "without a body" : "with a body");
    test::LoopbackFloodServer flood(QByteArray(64 * 1024, 'x'), 1024 * kMiB);
    ManualClock clock;
    qint64 writtenWhileHeld = -1;
    QTimer otherWork;
    QObject::connect(&otherWork, &QTimer::timeout, [&] {
      const qint64 before = flood.sent();
      if (before == 0) return;
      otherWork.stop();
      while (flood.stalls() < 20 && flood.sent() - before < inFlight + 32 * kMiB)
        std::this_thread::yield();
      writtenWhileHeld = flood.sent() - before;
    });
    otherWork.start(0);
    MsgApiHttpRequest request;
    request.method = payload.isEmpty() ? "GET" : "POST";
    request.url = QUrl(flood.baseUrl() + QStringLiteral("/pub/doc"));
    request.payload = payload;
    request.clock = &clock;
    const QString failure =
        test::failureMessage<MsgApiHttpError>(MsgApiHttp::send(std::move(request)));
    EXPECT_EQ(failure, QStringLiteral("响应超过 16 MiB。"));
    EXPECT_GE(writtenWhileHeld, 0);
    EXPECT_LE(writtenWhileHeld, inFlight);
    ASSERT_TRUE(QTest::qWaitFor([&] { return flood.finished(); }, test::kHangGuardMs));
    EXPECT_LE(flood.sent(), MsgApiHttp::maxBodyBytes + kMiB + inFlight);
  }
  EXPECT_TRUE(QTest::qWaitFor([] { return MsgApiHttp::liveRequests() == 0; }, test::kHangGuardMs));
}

}  // namespace
