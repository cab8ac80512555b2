// A runaway AI service against the streamed answer's bounds: the service writes from a thread
// of its own, so it keeps writing while the client's thread is busy (a slow chat view).
#include "core/app_clock.h"
#include "core/llm/llm_client.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_flood_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QTest>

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
  const struct {
    const char* name;
    QByteArray event;
    qint64 bound;  // received bytes at which the answer must end
    bool slowListener;
    const char* error;
  } cases[] = {
      {"text, quick listener", text, limits.answer.maxAnswerBytes, false, "回复超过 64 MiB"},
      {"text, slow listener", text, limits.answer.maxAnswerBytes, true, "回复超过 64 MiB"},
      {"arguments, quick listener", arguments, argumentEvents * arguments.size(), false,
       "工具调用参数超过 16 MiB"},
      {"arguments, slow listener", arguments, argumentEvents * arguments.size(), true,
       "工具调用参数超过 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Far more than any bound, so a client that keeps reading meets it.
    LoopbackFloodServer server(c.event, 1024 * kMiB);
    auto client = clientFor(server);
    auto run = std::make_shared<StreamOutcome>();
    LlmChunkStream stream = client->streamCompletion({LlmMessage::user("x")}, {}, model);
    stream.listen(
        [&, run](const LlmChunk&) {
          // The slow listener holds its thread at the first chunk until the service is made
          // to wait or has written far past the bound.
          if (c.slowListener && run->chunks++ == 0) {
            while (server.stalls() < 20 && server.sent() < c.bound + 32 * kMiB)
              std::this_thread::yield();
          }
        },
        [run](std::exception_ptr e) {
          run->ended = true;
          run->error = e;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->ended; }, test::kHangGuardMs));
    // The answer's own bound may end an endless answer first: what the network took in counts
    // against it, read or not.
    const QString error = run->formatError();
    EXPECT_TRUE(error == QString::fromUtf8(c.error) || error == QStringLiteral("回复超过 64 MiB"))
        << error.toStdString();
    // The client went no further than one read buffer past the bound.
    EXPECT_LE(client->bytesRead(), c.bound + limits.readBufferBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.finished(); }, test::kHangGuardMs));
    std::cout << c.name << ": read " << client->bytesRead() << " bytes, service wrote "
              << server.sent() << " bytes\n";
  }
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
