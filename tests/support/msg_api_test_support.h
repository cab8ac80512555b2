#pragma once
// Canned answers for the loopback server and readers of the futures the service clients return.
#include "core/json.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_http.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QFuture>
#include <QTest>

#include <string>
#include <type_traits>
#include <vector>

namespace terrakit::test {

inline LoopbackRoute mivoAnswer(const Json& map, int status = 200) {
  return {status, "application/mivo", MivoCodec::encode(map), false};
}
inline LoopbackRoute jsonAnswer(const Json& map, int status = 200) {
  return {status, "application/json", QByteArray::fromStdString(map.dump()), false};
}

template <typename T>
bool finish(const QFuture<T>& f) {
  return QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs);
}

template <typename T>
T valueOf(QFuture<T> f) {
  EXPECT_TRUE(finish(f));
  return f.result();
}

// The message of the `Failure` a request ended with; other outcomes are spelled out.
template <typename Failure, typename T>
QString failureMessage(QFuture<T> f) {
  if (!finish(f)) return QStringLiteral("(still running)");
  try {
    f.waitForFinished();
    if constexpr (!std::is_void_v<T>) f.result();
  } catch (const Failure& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QStringLiteral("(other failure) ") + QString::fromUtf8(e.what());
  }
  return QStringLiteral("(no failure)");
}

inline std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Every request frees its network manager, however it ended.
struct MsgApiClientTest : ::testing::Test {
  void TearDown() override {
    EXPECT_TRUE(
        QTest::qWaitFor([] { return MsgApiHttp::liveRequests() == 0; }, test::kHangGuardMs));
  }
};

}  // namespace terrakit::test
