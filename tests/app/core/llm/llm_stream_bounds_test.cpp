// A runaway AI service against the streamed answer's bounds: the service writes from a thread
// of its own, so it keeps writing while the client's thread is busy (a slow chat view).
#include "core/app_clock.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_flood_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <iostream>
#include <thread>

using namespace terrakit;
using test::LoopbackFloodServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QByteArray sse(const Json& event) {
  return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}

QByteArray textEvent(qsizetype bytes) {
  return sse({{"choices", Json::array({{{"delta", {{"content", std::string(bytes, 'a')}}}}})}});
}

QByteArray argumentsEvent(qsizetype bytes) {
  const Json call = {{"index", 0},
                     {"id", "c1"},
                     {"function", {{"name", "zoom_to"}, {"arguments", std::string(bytes, 'x')}}}};
  return sse({{"choices", Json::array({{{"delta", {{"tool_calls", Json::array({call})}}}}})}});
}

struct StreamOutcome {
  bool ended = false;
  std::exception_ptr error;
  int chunks = 0;
  // The text of a format error (what completes "回复格式无效（…）"), else empty.
  QString formatError() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const LlmTransportError& e) {
      if (e.kind() == LlmTransportError::Kind::format) return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return {};
  }
  bool cancelled() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const AgentCancelledException&) {
      return true;
    } catch (...) {
    }
    return false;
  }
};

class LlmStreamBoundsTest : public ::testing::Test {
protected:
  LlmStreamBoundsTest() { limits.clock = &clock; }

  std::unique_ptr<LlmClient> clientFor(const LoopbackFloodServer& server) {
    config.baseUrl = server.baseUrl();
    return std::make_unique<LlmClient>([] { return std::optional<QString>("token"); },
                                       [] { return QtFuture::makeReadyFuture(); }, &config, limits);
  }

  ManualClock clock;
  MsgApiConfig config;
  LlmClientLimits limits;
  LlmModel model{QStringLiteral("m"), QStringLiteral("m")};
};

}  // namespace

TEST_F(LlmStreamBoundsTest, EachBoundHoldsWithinOneReadBufferWhateverTheListenerDoes) {
  const qsizetype fragment = 60 * 1024;
  const QByteArray text = textEvent(fragment);
  const QByteArray arguments = argumentsEvent(fragment);
  // The events up to the one whose arguments pass the 16 MiB bound of one call.
  const qint64 argumentEvents = limits.answer.maxArgumentBytesPerCall / fragment + 1;
  // What the service may have written that the client has not taken: the reply's read buffer,
  // as much again in the network thread's hands, and what the kernel holds on the way.
  const qint64 inFlight = 2 * limits.readBufferBytes + LoopbackFloodServer::kernelBufferBytes();
  // How the client's thread is held once the answer has begun: by a listener slow on purpose
  // (at the first chunk), or by other work on the event loop (an answer of tool calls gives
  // the listener nothing until it ends).
  enum class Held { no, inListener, byOtherWork };
  const struct {
    const char* name;
    QByteArray event;
    qint64 bound;  // received bytes at which the answer must end
    Held held;
    const char* error;
  } cases[] = {
      {"text, quick listener", text, limits.answer.maxAnswerBytes, Held::no, "回复超过 64 MiB"},
      {"text, slow listener", text, limits.answer.maxAnswerBytes, Held::inListener,
       "回复超过 64 MiB"},
      {"arguments, quick listener", arguments, argumentEvents * arguments.size(), Held::no,
       "工具调用参数超过 16 MiB"},
      {"arguments, thread held by other work", arguments, argumentEvents * arguments.size(),
       Held::byOtherWork, "工具调用参数超过 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Far more than any bound, so a client that keeps reading meets it.
    LoopbackFloodServer server(c.event, 1024 * kMiB);
    auto client = clientFor(server);
    auto run = std::make_shared<StreamOutcome>();
    qint64 aheadWhileHeld = -1;
    qint64 sentAtEnd = -1;
    // Holds the thread until the service is made to wait or has written far more than may be
    // in flight, and notes how far it got ahead of the client.
    const auto hold = [&] {
      while (server.stalls() < 20 && server.sent() < client->bytesRead() + inFlight + 32 * kMiB)
        std::this_thread::yield();
      aheadWhileHeld = server.sent() - client->bytesRead();
    };
    QTimer otherWork;
    if (c.held == Held::byOtherWork) {
      QObject::connect(&otherWork, &QTimer::timeout, [&] {
        if (client->bytesRead() == 0) return;
        otherWork.stop();
        hold();
      });
      otherWork.start(0);
    }
    LlmChunkStream stream = client->streamCompletion({LlmMessage::user("x")}, {}, model);
    stream.listen(
        [&, run](const LlmChunk&) {
          if (c.held == Held::inListener && run->chunks++ == 0) hold();
        },
        [&, run](std::exception_ptr e) {
          run->ended = true;
          run->error = e;
          sentAtEnd = server.sent();
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->ended; }, test::kHangGuardMs));
    // The answer's own bound may end an endless answer first: what the network took in counts
    // against it, read or not.
    const QString error = run->formatError();
    EXPECT_TRUE(error == QString::fromUtf8(c.error) || error == QStringLiteral("回复超过 64 MiB"))
        << error.toStdString();
    // The client went no further than one read buffer past the bound.
    EXPECT_LE(client->bytesRead(), c.bound + limits.readBufferBytes);
    // While the client's thread was held, the service could write only what fits in flight:
    // the connection pushed back on it instead of the process taking everything in.
    if (c.held != Held::no) {
      EXPECT_GE(aheadWhileHeld, 0);
      EXPECT_LE(aheadWhileHeld, inFlight);
    }
    // Nor could it write much more than the bound before the answer ended.
    EXPECT_LE(sentAtEnd, c.bound + limits.readBufferBytes + inFlight);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.finished(); }, test::kHangGuardMs));
    // Once the answer ended, the connection closed: nothing more went into the process.
    EXPECT_LE(server.sent(), sentAtEnd + inFlight);
    std::cout << c.name << ": read " << client->bytesRead() << " bytes, service wrote " << sentAtEnd
              << " bytes by the end (" << server.sent() << " in all)";
    if (c.held != Held::no) std::cout << ", " << aheadWhileHeld << " ahead while held";
    std::cout << "\n";
  }
}

// The streamed request asks for the answer as sent, over HTTP/1.1, the one protocol whose
// connection a full read buffer holds back.
TEST_F(LlmStreamBoundsTest, StreamedRequestAsksForTheAnswerUncompressedOverHttp11) {
  LoopbackFloodServer server(textEvent(16), 64 * 1024);
  auto client = clientFor(server);
  auto run = std::make_shared<StreamOutcome>();
  LlmChunkStream stream = client->streamCompletion({LlmMessage::user("x")}, {}, model);
  stream.listen([](const LlmChunk&) {},
                [run](std::exception_ptr e) {
                  run->ended = true;
                  run->error = e;
                });
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->ended; }, test::kHangGuardMs));
  const QByteArray head = server.requestHead().toLower();
  EXPECT_TRUE(head.startsWith("post /ai/chat/completions http/1.1\r\n")) << head.toStdString();
  EXPECT_TRUE(head.contains("\r\naccept-encoding: identity")) << head.toStdString();
  EXPECT_FALSE(head.contains("upgrade")) << head.toStdString();
}

TEST_F(LlmStreamBoundsTest, StopEndsAnEndlessStreamAtOnce) {
  LoopbackFloodServer server(textEvent(1024), 1024 * kMiB);
  auto client = clientFor(server);
  AgentCancellationController stop;
  auto run = std::make_shared<StreamOutcome>();
  qint64 readAtStop = -1;
  int afterStop = 0;
  LlmChunkStream stream = client->streamCompletion({LlmMessage::user("x")}, stop.token(), model);
  stream.listen(
      [&, run](const LlmChunk&) {
        if (readAtStop >= 0) ++afterStop;
        if (++run->chunks == 200) {
          readAtStop = client->bytesRead();
          stop.cancel();
        }
      },
      [run](std::exception_ptr e) {
        run->ended = true;
        run->error = e;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->ended; }, test::kHangGuardMs));
  EXPECT_TRUE(run->cancelled());
  EXPECT_EQ(run->chunks, 200);
  EXPECT_EQ(afterStop, 0);
  // The transfer ended with the stop: the service meets a closed connection, and nothing
  // more was read.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.finished(); }, test::kHangGuardMs));
  EXPECT_EQ(client->bytesRead(), readAtStop);
  EXPECT_LT(server.sent(), 1024 * kMiB);
}
