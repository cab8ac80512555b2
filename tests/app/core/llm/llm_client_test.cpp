/*
 * Drives the language model client against a loopback HTTP server and a clock that is moved by
 * hand, so that time limits of minutes are tested at once. A test sets a route, starts a streamed
 * or a whole request, runs the event loop until the outcome is there, and compares the chunks, a
 * short failure text and what the server received. The line reader, the tool call accumulator and
 * the body decoding are also tested alone. The fixture builds its client on first use, so a test
 * that changes the limits does so before its first request.
 */
#include "core/llm/llm_client.h"
#include "core/app_clock.h"
#include "core/async/when_finished.h"
#include "core/msg_api/mivo_codec.h"
#include "core/msg_api/msg_api_config.h"
#include "support/loopback_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

using namespace terrakit;
using test::LoopbackHttpServer;
using test::LoopbackRoute;
using test::LoopbackStream;

namespace {

// Requests arrive at this path although the fixture's base address ends in /ignored/path: the
// client replaces the path of the base address.
const QByteArray kPath = "/ai/chat/completions";

// Wraps the JSON as one server-sent event: the data prefix, the document on a single line, and a
// blank line that ends the event. dump() without an indent writes no line breaks, which would
// otherwise split the data.
QByteArray sse(const Json& event) {
  return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}

// deltaEvent("a") carries {"choices":[{"delta":{"content":"a"}}]}. The array is spelled out
// because the JSON library reads nested braces of string-led pairs as an object.
QByteArray deltaEvent(const std::string& content) {
  return sse({{"choices", Json::array({{{"delta", {{"content", content}}}}})}});
}

// The delta is present but empty, so the event adds no text and only reports why the answer ended.
QByteArray finishEvent(const std::string& reason) {
  return sse({{"choices", Json::array({{{"delta", Json::object()}, {"finish_reason", reason}}})}});
}

// Takes one entry of the tool_calls list, which may be a mere fragment of a call; several such
// events with the same index make up one call.
QByteArray toolEvent(const Json& element) {
  return sse({{"choices", Json::array({{{"delta", {{"tool_calls", Json::array({element})}}}}})}});
}

// Each chunk may hold part of an event or several of them. The end decides what follows the last
// chunk: a proper close, a cut connection, or a stall that leaves it open and silent.
LoopbackStream streamRoute(QList<QByteArray> chunks,
                           LoopbackStream::End end = LoopbackStream::End::complete) {
  LoopbackStream r;
  r.chunks = std::move(chunks);
  r.end = end;
  return r;
}

LoopbackRoute answer(int status, const QByteArray& contentType, const QByteArray& body) {
  LoopbackRoute r;
  r.status = status;
  r.contentType = contentType;
  r.body = body;
  return r;
}

// Takes the request and sends nothing back, not even a head, so a request on this route ends only
// through a limit, a stop or a close.
LoopbackRoute stalled() {
  LoopbackRoute r;
  r.stall = true;
  return r;
}

// Everything a stream delivered.
struct Outcome {
  QList<LlmChunk> chunks;
  // Set by the end callback alone. Ended with a null error is a clean end; a null error without it
  // only means that the stream is still running.
  bool ended = false;
  std::exception_ptr error;

  // Leaves out tool calls and finish reasons, so tests that care about those look at the chunks
  // themselves.
  QStringList texts() const {
    QStringList out;
    for (const auto& c : chunks)
      if (const auto* d = std::get_if<LlmTextDelta>(&c)) out.append(d->content);
    return out;
  }
  // A short description of the failure: "LlmException:<message>|<retryable>",
  // "transport:<kind>", "cancelled" or "" after a clean end.
  QString failure() const {
    // An empty text is also what a stream still running gives, so callers check `ended` first.
    if (!error) return {};
    try {
      std::rethrow_exception(error);
    } catch (const LlmException& e) {
      // The flag is written as a number: a retryable failure with the message "x" reads
      // "LlmException:x|1".
      return QStringLiteral("LlmException:%1|%2").arg(e.message()).arg(e.retryable());
    } catch (const LlmTransportError& e) {
      return QStringLiteral("transport:%1").arg(int(e.kind()));
    } catch (const AgentCancelledException&) {
      return QStringLiteral("cancelled");
    } catch (const std::exception& e) {
      // Comes last because it would also catch the handlers above it whose types derive from
      // std::exception.
      return QStringLiteral("other:") + QString::fromUtf8(e.what());
    }
  }
};

// Has to build the same text as the transport branch of Outcome::failure(), since expected and
// actual failures are compared as strings.
QString transport(LlmTransportError::Kind kind) {
  return QStringLiteral("transport:%1").arg(int(kind));
}

// result() rethrows what the future holds, and the exception is then described in the same way as
// a stream's. It blocks on an unfinished future, so callers wait with the event loop running
// first, unless the failure must be there at once.
QString futureFailure(const QFuture<QString>& f) {
  Outcome o;
  try {
    f.result();
    return {};
  } catch (...) {
    o.error = std::current_exception();
  }
  return o.failure();
}

class LlmClientTest : public ::testing::Test {
protected:
  // The base address has spaces around it and a path behind it on purpose: each request of the
  // fixture checks that both are dealt with. The model's temperature and token limit are the
  // defaults expected when a call gives none of its own.
  LlmClientTest() {
    config.baseUrl = QStringLiteral("  ") + server.baseUrl() + QStringLiteral("/ignored/path ");
    limits.clock = &clock;
    model.id = QStringLiteral("qwen-plus");
    model.label = QStringLiteral("通义千问");
    model.temperature = 0.7;
    model.maxTokens = 2048;
  }

  // The token is read through a callback, so a test can change it between requests. The sign-out
  // finishes at once here; the test that needs a slow one builds its own client.
  std::unique_ptr<LlmClient> makeClient() {
    return std::make_unique<LlmClient>([this] { return token; },
                                       [this] {
                                         ++signOuts;
                                         return QtFuture::makeReadyFuture();
                                       },
                                       &config, limits);
  }

  // Built on the first call, which gives a test body time to change the limits. Later calls return
  // the same client, also after it was closed.
  LlmClient& client() {
    if (!_client) _client = makeClient();
    return *_client;
  }

  // Listens and keeps what arrives; the caller waits for `ended` as it needs.
  std::shared_ptr<Outcome> listen(LlmChunkStream stream) {
    // Both callbacks share the outcome, so it lives as long as either of them, even if the test
    // has already let go of it.
    auto o = std::make_shared<Outcome>();
    stream.listen([o](const LlmChunk& c) { o->chunks.append(c); },
                  [o](std::exception_ptr e) {
                    o->ended = true;
                    o->error = e;
                  });
    return o;
  }

  Outcome run(const QList<LlmMessage>& messages = {LlmMessage::user(QStringLiteral("你好"))},
              AgentCancellationToken cancel = {}) {
    // Runs the event loop until the stream ends or the hang guard expires. The check is an EXPECT
    // because ASSERT macros cannot be used in a function that returns a value; after a hang the
    // outcome comes back with `ended` still false.
    auto o = listen(client().streamCompletion(messages, cancel, model));
    EXPECT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
    return *o;
  }

  // The counterpart of run() for answers read whole. The future is returned, not its text, so that
  // a failure can still be described by futureFailure().
  QFuture<QString> completeAndWait(AgentCancellationToken cancel = {}) {
    QFuture<QString> f =
        client().complete({LlmMessage::user(QStringLiteral("总结"))}, model, cancel);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    return f;
  }

  LoopbackHttpServer server;
  ManualClock clock;
  MsgApiConfig config;
  LlmClientLimits limits;
  LlmModel model;
  // The spaces must be trimmed: the header is expected to read "Bearer t".
  std::optional<QString> token = QStringLiteral(" t ");
  // Counts calls of the sign-out callback, which is expected for status 401 and not for other
  // refusals.
  int signOuts = 0;

private:
  // Declared last, so it is destroyed first: the config and the clock it was given by address, and
  // the members its callbacks read, still exist at that moment.
  std::unique_ptr<LlmClient> _client;
};

// Gives the keys in the order of the document. The expected lists are not alphabetical, so the
// test relies on a JSON type that keeps the order of insertion.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Keeps the order in which the headers arrived and leaves out those the network library adds on
// its own, such as Host.
QList<QByteArray> headerNames(const test::LoopbackRequest& r) {
  QList<QByteArray> out;
  for (const auto& h : r.headers)
    if (h.first == "content-type" || h.first == "authorization" || h.first == "accept")
      out.append(h.first);
  return out;
}

}  // namespace

// ---- requests ----

TEST_F(LlmClientTest, StreamedRequestCarriesHeadersAndBodyInOrder) {
  // The route stays in place for both requests of this test: the first with tools, the second
  // without.
  server.routeStream(kPath, streamRoute({deltaEvent("好"), "data: [DONE]\n\n"}));
  LlmToolSpec zoomTool{QStringLiteral("zoom_to"), QStringLiteral("缩放"),
                       Json{{"type", "object"}, {"properties", Json::object()}}};

  // With tools and the call's own temperature 0.0 and token limit.
  auto o = listen(client().streamCompletion(
      {LlmMessage::system(QStringLiteral("s")), LlmMessage::user(QStringLiteral("u"))}, {}, model,
      400, 0.0, {zoomTool}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
  EXPECT_EQ(o->failure(), QString());
  // Without tools: the model's defaults, and no "tools" key.
  EXPECT_EQ(run().failure(), QString());

  ASSERT_EQ(server.requests().size(), 2);
  const auto& r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, kPath);
  EXPECT_EQ(headerNames(r), (QList<QByteArray>{"content-type", "authorization", "accept"}));
  EXPECT_EQ(r.header("content-type"), "application/mivo");
  EXPECT_EQ(r.header("authorization"), "Bearer t");
  EXPECT_EQ(r.header("accept"), "text/event-stream");

  const Json body = MivoCodec::decodeMap(r.body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"app", "model", "messages", "temperature",
                                                    "max_tokens", "stream", "tools"}));
  EXPECT_EQ(body["app"], "terrakit");
  EXPECT_EQ(body["model"], "qwen-plus");
  EXPECT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][1]["content"], "u");
  EXPECT_TRUE(body["temperature"].is_number_float());
  // The model's default is 0.7, so this also proves that an explicit 0.0 counts as given and is
  // not mistaken for an absent value.
  EXPECT_EQ(body["temperature"].get<double>(), 0.0);
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["tools"], Json::array({zoomTool.toJson()}));
  // 0.0 goes out as a 64-bit float (0xcb and eight zero bytes), not as an integer.
  EXPECT_TRUE(r.body.contains(QByteArray("temperature") + char(0xcb) + QByteArray(8, '\0')));

  // The second request named no limits of its own, so 0.7 and 2048 come from the model, and the
  // tools key is left out altogether, not sent empty.
  const Json plain = MivoCodec::decodeMap(server.requests()[1].body);
  EXPECT_EQ(keysOf(plain), (std::vector<std::string>{"app", "model", "messages", "temperature",
                                                     "max_tokens", "stream"}));
  EXPECT_DOUBLE_EQ(plain["temperature"].get<double>(), 0.7);
  EXPECT_EQ(plain["max_tokens"], 2048);

  for (const auto& req : server.requests()) {
    EXPECT_FALSE(req.body.contains("Bearer"));
  }
}

// A long conversation's body is encoded on a worker: it reaches the service whole, streamed or
// read whole.
TEST_F(LlmClientTest, ALargeRequestArrivesWhole) {
  // Serves the streamed half of the test. The same path gets a whole answer further down, which
  // replaces this route.
  server.routeStream(kPath, streamRoute({deltaEvent("好"), "data: [DONE]\n\n"}));
  // Each of these characters takes three bytes in UTF-8, so the message alone is about 1.2 MB.
  const QString longAnswer(400'000, u'林');
  const QList<LlmMessage> messages{LlmMessage::user(QStringLiteral("写")),
                                   LlmMessage::assistant(longAnswer),
                                   LlmMessage::user(QStringLiteral("下一个"))};
  const Outcome o = run(messages);
  EXPECT_EQ(o.failure(), QString());
  ASSERT_EQ(server.requests().size(), 1);
  const Json body = MivoCodec::decodeMap(server.requests()[0].body);
  ASSERT_EQ(body["messages"].size(), 3u);
  // Compares the whole text, because a cut or reordered body could still decode to three messages.
  EXPECT_EQ(fromStd(body["messages"][1]["content"].get<std::string>()), longAnswer);
  EXPECT_EQ(body["messages"][2]["content"], "下一个");

  server.route(
      kPath, answer(200, "application/mivo",
                    MivoCodec::encode(Json{{"choices", {{{"message", {{"content", "摘要"}}}}}}})));
  QFuture<QString> f = client().complete(messages, model);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(f.result(), QStringLiteral("摘要"));
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(MivoCodec::decodeMap(server.requests()[1].body)["messages"].size(), 3u);
}

// The request for a whole answer differs from a streamed one in its accept header and in stream
// being false; it carries no tools key.
TEST_F(LlmClientTest, CompleteSendsNoToolsAndReadsTheFirstChoice) {
  server.route(kPath,
               answer(200, "application/mivo",
                      MivoCodec::encode(
                          {{"choices", Json::array({{{"message", {{"content", "摘要"}}}}})}})));
  QFuture<QString> f = completeAndWait();
  EXPECT_EQ(futureFailure(f), QString());
  EXPECT_EQ(f.result(), QStringLiteral("摘要"));

  ASSERT_EQ(server.requests().size(), 1);
  const auto& r = server.requests()[0];
  EXPECT_EQ(headerNames(r), (QList<QByteArray>{"content-type", "authorization", "accept"}));
  EXPECT_EQ(r.header("accept"), "application/mivo");
  const Json body = MivoCodec::decodeMap(r.body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"app", "model", "messages", "temperature",
                                                    "max_tokens", "stream"}));
  EXPECT_EQ(body["stream"], false);

  // Answers without text give the empty text; an empty "choices" list is an error.
  const struct {
    // The first three answers lack the choices, the message or the content, and each gives empty
    // text. A choices list that is there but empty is treated as malformed.
    Json answer;
    QString text;
    QString failure;
  } cases[] = {
      {Json::object(), QString(), QString()},
      {{{"choices", Json::array({Json::object()})}}, QString(), QString()},
      {{{"choices", Json::array({{{"message", Json::object()}}})}}, QString(), QString()},
      {{{"choices", Json::array()}}, QString(), transport(LlmTransportError::Kind::format)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The content type has a charset behind it, which must not keep the body from being read as
    // JSON.
    server.route(kPath, answer(200, "application/json; charset=utf-8",
                               QByteArray::fromStdString(c.answer.dump())));
    QFuture<QString> g = completeAndWait();
    EXPECT_EQ(futureFailure(g), c.failure);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(g.result(), c.text);
    }
  }
}

// ---- streamed answers ----

TEST_F(LlmClientTest, StreamEndsCleanOnDoneAndSkipsWhatIsNotData) {
  // None of the odd lines ends the stream: a comment, other event fields, broken JSON, a list in
  // place of an object, and choices of the wrong type are passed over. [DONE] does end it, so the
  // text sent after it is dropped.
  server.routeStream(
      kPath,
      streamRoute({": keep-alive comment\n", "event: message\nid: 7\n\n", deltaEvent("你"),
                   "data: {broken json\n\n", "data: [1,2]\n\n", "data: {\"choices\":\"x\"}\n\n",
                   deltaEvent("好"), "data: [DONE]\n\n", deltaEvent("ignored after done")}));
  const Outcome o = run();
  EXPECT_EQ(o.failure(), QString());
  EXPECT_EQ(o.texts(), (QStringList{QStringLiteral("你"), QStringLiteral("好")}));
  EXPECT_EQ(o.chunks.size(), 2);  // only text: no finish reason was sent
}

TEST_F(LlmClientTest, StreamEndWithoutDoneNeedsAFinishReason) {
  // The finish reason decides, not the way the connection ended. With one, even a cut connection
  // is a clean end; without one, even a proper close is an interrupted answer that may be tried
  // again.
  const struct {
    const char* name;
    QList<QByteArray> chunks;
    LoopbackStream::End end;
    QString failure;
  } cases[] = {
      {"finish reason, closed",
       {deltaEvent("a"), finishEvent("stop")},
       LoopbackStream::End::complete,
       {}},
      {"finish reason, cut", {deltaEvent("a"), finishEvent("stop")}, LoopbackStream::End::cut, {}},
      {"no reason, closed",
       {deltaEvent("a")},
       LoopbackStream::End::complete,
       QStringLiteral("LlmException:连接中断：未收到完整回复。|1")},
      {"no reason, cut",
       {deltaEvent("a")},
       LoopbackStream::End::cut,
       QStringLiteral("LlmException:连接中断：未收到完整回复。|1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.routeStream(kPath, streamRoute(c.chunks, c.end));
    const Outcome o = run();
    EXPECT_EQ(o.failure(), c.failure);
    // The text received before the end reaches the listener in all four cases, also when the
    // stream then fails.
    EXPECT_EQ(o.texts(), QStringList{QStringLiteral("a")});
    if (c.failure.isEmpty()) {
      // The finish follows the text it belongs to.
      ASSERT_EQ(o.chunks.size(), 2);
      ASSERT_TRUE(std::holds_alternative<LlmFinish>(o.chunks[1]));
      EXPECT_EQ(std::get<LlmFinish>(o.chunks[1]).reason, QStringLiteral("stop"));
    }
  }
}

TEST_F(LlmClientTest, StreamDecodesSplitUtf8AndRefusesInvalidBytes) {
  const QByteArray event = deltaEvent("森林") + "data: [DONE]\n\n";
  // The character takes the bytes e6 a3 ae, and adding 1 puts the cut after e6. The first read
  // thus ends in a third of a character, which has to wait for the second. The bytes can be found
  // because dump() leaves such text unescaped.
  const qsizetype cut = event.indexOf("\xe6\xa3\xae") + 1;  // inside the first character
  server.routeStream(kPath, streamRoute({event.left(cut), event.mid(cut)}));
  Outcome o = run();
  EXPECT_EQ(o.failure(), QString());
  EXPECT_EQ(o.texts(), QStringList{QStringLiteral("森林")});

  // Bytes that are not UTF-8 end the stream with a format failure, whereas JSON that does not
  // parse is skipped. The text before them stays delivered.
  server.routeStream(
      kPath, streamRoute({deltaEvent("a"), "data: {\"x\":\"\xff\xfe\"}\n\n", "data: [DONE]\n\n"}));
  o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  EXPECT_EQ(o.texts(), QStringList{QStringLiteral("a")});
}

// A service that compresses the stream though asked not to: the answer is named as compressed,
// not as text that is not UTF-8.
TEST_F(LlmClientTest, ACompressedStreamIsNamedAsSuch) {
  // The length is given because the data holds zero bytes; without it the array would stop at the
  // first one.
  LoopbackStream compressed = streamRoute({QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\xff", 9)});
  // The line break inside the value adds a second header, Content-Encoding, to the head that the
  // server sends.
  compressed.contentType = "text/event-stream\r\nContent-Encoding: gzip";
  server.routeStream(kPath, compressed);
  const Outcome o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  QString message;
  try {
    std::rethrow_exception(o.error);
  } catch (const LlmTransportError& e) {
    message = e.message();
  }
  EXPECT_TRUE(message.contains(QStringLiteral("压缩（gzip）"))) << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("UTF-8"))) << message.toStdString();
}

TEST(LlmEventLineReaderTest, SplitsAtEveryLineEndAcrossReads) {
  // The text mixes the three line ends. After "d" a lone CR ends the line and the CR LF behind it
  // ends an empty one, which gives a, b, c, "", d, "" and the unterminated rest. A cut between CR
  // and LF must not produce one more empty line, and a cut inside the last character must not
  // break it.
  const QByteArray text = "a\r\nb\rc\n\nd\r\r\ne\xe6\xa3\xae";  // "e森", unterminated
  // Every way of cutting the bytes in two gives the same lines.
  for (qsizetype cut = 0; cut <= text.size(); ++cut) {
    LlmEventLineReader r(64);
    QStringList got;
    const auto keep = [&](const QString& line) {
      got.append(line);
      return true;
    };
    r.feed(text.left(cut), keep);
    r.feed(text.mid(cut), keep);
    // The last line has no end, so feed() keeps it back and finish() hands it out.
    if (auto last = r.finish()) got.append(*last);
    EXPECT_EQ(got, (QStringList{"a", "b", "c", "", "d", "", QStringLiteral("e森")}))
        << "cut at " << cut;
  }
}

TEST(LlmEventLineReaderTest, StopsAtAFaultAfterTheLinesBeforeIt) {
  QStringList got;
  const auto keep = [&](const QString& line) {
    got.append(line);
    return true;
  };
  LlmEventLineReader longLine(64);
  // 65 bytes pass the limit of 64 with no line end in sight, so the reader refuses while the line
  // is still growing and does not wait for its end.
  EXPECT_THROW(longLine.feed("ok\n" + QByteArray(65, 'x'), keep), LlmTransportError);
  LlmEventLineReader bad(64);
  // c3 opens a character of two bytes, and 28 cannot be its second one.
  EXPECT_THROW(bad.feed("ok\n\xc3\x28\n", keep), LlmTransportError);
  // One "ok" from each reader: lines complete before the fault are delivered before the exception.
  EXPECT_EQ(got, (QStringList{"ok", "ok"}));
  LlmEventLineReader truncated(64);
  // Half a character at the end of a read is no fault yet, since the rest may follow. Only
  // finish() knows that nothing more comes.
  EXPECT_TRUE(truncated.feed("ok\xe6\xa3", keep));
  EXPECT_THROW(truncated.finish(), LlmTransportError);
  // The handler may stop the reading.
  LlmEventLineReader stopped(64);
  got.clear();
  // The handler's false stops the reader at once: "b" was in the same read and is not delivered.
  EXPECT_FALSE(stopped.feed("a\nb\n", [&](const QString& line) {
    got.append(line);
    return false;
  }));
  EXPECT_EQ(got, QStringList{"a"});
}

// ---- tool calls ----

TEST(ToolCallAccumulatorTest, AssemblesFragmentsByIndex) {
  // Fragments are joined by index and not by arrival: call 1 starts first and still comes second
  // in the result.
  ToolCallAccumulator acc;
  EXPECT_TRUE(acc.isEmpty());
  // The empty id does not count as one, so the later "c1" can take its place.
  acc.addDelta({{"index", 1}, {"id", ""}, {"function", {{"name", "b"}, {"arguments", "{\"x\":"}}}});
  acc.addDelta({{"index", 0}, {"id", "c0"}, {"function", {{"name", "a"}, {"arguments", "{}"}}}});
  // The index 1.0 means the same call as 1. The name is absent here and "b" stays, while the
  // arguments are appended: {"x": and 1} make {"x":1}.
  acc.addDelta({{"index", 1.0}, {"id", "c1"}, {"function", {{"arguments", "1}"}}}});
  EXPECT_FALSE(acc.isEmpty());
  const auto result = acc.finish();
  ASSERT_TRUE(std::holds_alternative<LlmToolCallAssemblySuccess>(result));
  const auto& calls = std::get<LlmToolCallAssemblySuccess>(result).calls;
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].id, "c0");
  EXPECT_EQ(calls[0].arguments, "{}");
  EXPECT_EQ(calls[1].id, "c1");
  EXPECT_EQ(calls[1].name, "b");
  EXPECT_EQ(calls[1].arguments, "{\"x\":1}");

  // An index given as text is refused, not converted.
  EXPECT_THROW(acc.addDelta({{"index", "1"}}), std::exception);
}

TEST(ToolCallAccumulatorTest, ReportsEveryIssueInOrder) {
  ToolCallAccumulator acc;
  // An entry without an index is taken as the first call, so its issue leads the list.
  acc.addDelta({{"id", "c0"}, {"function", {{"name", "a"}, {"arguments", ""}}}});
  acc.addDelta({{"index", 1}, {"id", "  "}, {"function", {{"name", "b"}, {"arguments", "{}"}}}});
  // Without a function object the call lacks both name and arguments, and both are reported.
  acc.addDelta({{"index", 2}, {"id", "c2"}});
  const auto result = acc.finish();
  ASSERT_TRUE(std::holds_alternative<LlmToolCallAssemblyFailure>(result));
  const LlmToolCallProtocolFailure failure{std::get<LlmToolCallAssemblyFailure>(result).issues};
  // Read by call: empty arguments for the first, a blank id for the second, then no name and empty
  // arguments for the third.
  EXPECT_EQ(failure.message(), QStringLiteral("工具参数为空。；工具调用缺少调用标识。；"
                                              "工具调用缺少名称。；工具参数为空。"));
}

TEST_F(LlmClientTest, StreamedToolCallsArriveBeforeTheFinish) {
  server.routeStream(
      kPath, streamRoute({deltaEvent("查看"),
                          toolEvent({{"index", 0},
                                     {"id", "c0"},
                                     {"function", {{"name", "zoom"}, {"arguments", "{\"z\":"}}}}),
                          toolEvent({{"index", 0}, {"function", {{"arguments", "3}"}}}}),
                          finishEvent("tool_calls"), "data: [DONE]\n\n"}));
  // Three chunks for five events: the text, one chunk with the call assembled from its two
  // fragments, and the finish. A listener thus receives a call only when it is complete.
  Outcome o = run();
  EXPECT_EQ(o.failure(), QString());
  ASSERT_EQ(o.chunks.size(), 3);
  ASSERT_TRUE(std::holds_alternative<LlmToolCallsReady>(o.chunks[1]));
  const auto& calls = std::get<LlmToolCallsReady>(o.chunks[1]).calls;
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls[0].name, "zoom");
  EXPECT_EQ(calls[0].arguments, "{\"z\":3}");
  EXPECT_EQ(std::get<LlmFinish>(o.chunks[2]).reason, "tool_calls");

  server.routeStream(
      kPath, streamRoute({toolEvent({{"index", 0}, {"id", "c0"}, {"function", {{"name", "zoom"}}}}),
                          finishEvent("tool_calls")}));
  o = run();
  // Arguments that stay empty are the model's mistake and not a broken stream. They arrive as a
  // chunk of their own, and the stream still ends clean.
  EXPECT_EQ(o.failure(), QString());
  ASSERT_EQ(o.chunks.size(), 2);
  ASSERT_TRUE(std::holds_alternative<LlmToolCallProtocolFailure>(o.chunks[0]));
  EXPECT_EQ(std::get<LlmToolCallProtocolFailure>(o.chunks[0]).message(),
            QStringLiteral("工具参数为空。"));
}

// ---- time limits and stopping ----

TEST_F(LlmClientTest, StallAfterTheHeadIsARetryableTimeout) {
  server.routeStream(kPath, streamRoute({deltaEvent("a")}, LoopbackStream::End::stall));
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, {}, model));
  // Waits for the first chunk, so that the limit being tested is the 45 seconds between data and
  // not the one for the head.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !o->chunks.isEmpty(); }, test::kHangGuardMs));
  // One millisecond short of 45 seconds nothing happens; the next one ends the stream inside
  // advance() itself, so no event loop is needed before the check.
  clock.advance(44'999);
  EXPECT_FALSE(o->ended);
  clock.advance(1);
  ASSERT_TRUE(o->ended);
  EXPECT_EQ(o->failure(),
            QStringLiteral("LlmException:流式响应超时：服务端超过 45 秒未返回数据。|1"));
  // The server sees the close only through the event loop, and later than the listener.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}

TEST_F(LlmClientTest, NoHeadInTimeIsATimeoutForStreamAndComplete) {
  server.route(kPath, stalled());
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, {}, model));
  // The clock is moved only when the server holds the request, so the limit for the head is
  // already running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  clock.advance(60'000);
  ASSERT_TRUE(o->ended);
  // A transport failure, unlike the stall after the head, which is reported as a retryable
  // LlmException.
  EXPECT_EQ(o->failure(), transport(LlmTransportError::Kind::timeout));

  QFuture<QString> f = client().complete({LlmMessage::user("x")}, model);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, test::kHangGuardMs));
  clock.advance(60'000);
  ASSERT_TRUE(f.isFinished());
  EXPECT_EQ(futureFailure(f), transport(LlmTransportError::Kind::timeout));
}

TEST_F(LlmClientTest, StopWhileWaitingAbortsTheRequest) {
  server.route(kPath, stalled());
  AgentCancellationController stop;
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, stop.token(), model));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  stop.cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
  EXPECT_EQ(o->failure(), QStringLiteral("cancelled"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));

  // A controller of its own, because the first is already cancelled; that one is used again below
  // for the request that must not go out.
  AgentCancellationController stopSummary;
  QFuture<QString> f = client().complete({LlmMessage::user("x")}, model, stopSummary.token());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, test::kHangGuardMs));
  stopSummary.cancel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(futureFailure(f), QStringLiteral("cancelled"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 2; }, test::kHangGuardMs));

  // A token cancelled before listening sends nothing.
  const Outcome early = run({LlmMessage::user("x")}, stop.token());
  EXPECT_EQ(early.failure(), QStringLiteral("cancelled"));
  // Still the two requests from before.
  EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(LlmClientTest, StopDuringTheAnswerEndsAfterTheTextSoFar) {
  // The stall keeps the connection open after "a", so the end can only come from the stop.
  server.routeStream(kPath, streamRoute({deltaEvent("a")}, LoopbackStream::End::stall));
  AgentCancellationController stop;
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, stop.token(), model));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !o->chunks.isEmpty(); }, test::kHangGuardMs));
  stop.cancel();
  EXPECT_FALSE(o->ended);  // never inside cancel() itself
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
  EXPECT_EQ(o->failure(), QStringLiteral("cancelled"));
  EXPECT_EQ(o->texts(), QStringList{"a"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
  // A full minute goes past both the head limit and the idle limit, so a timer left behind would
  // have had its chance to fire.
  clock.advance(60'000);  // no timer outlives the request
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(LlmClientTest, AListenerThatGivesUpHearsNothingMore) {
  server.routeStream(kPath,
                     streamRoute({deltaEvent("a"), deltaEvent("b")}, LoopbackStream::End::stall));
  LlmChunkStream stream = client().streamCompletion({LlmMessage::user("x")}, {}, model);
  int chunks = 0;
  bool ended = false;
  stream.listen(
      [&](const LlmChunk&) {
        ++chunks;
        // Gives up from inside the chunk handler. "b" is already on its way at that point, and
        // neither it nor an end may be reported.
        stream.cancel();
      },
      [&](std::exception_ptr) { ended = true; });
  // A stream takes one listener; a second attempt throws, whatever handlers it brings.
  EXPECT_THROW(stream.listen({}, {}), std::logic_error);
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
  // Lets late callbacks run, so that the counts below would show them.
  QCoreApplication::processEvents();
  EXPECT_EQ(chunks, 1);
  EXPECT_FALSE(ended);
  EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(LlmClientTest, CloseEndsRequestsInFlightAndLaterOnes) {
  server.route(kPath, stalled());
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, {}, model));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 1; }, test::kHangGuardMs));
  // close() reports the failure before it returns, in contrast to a cancelled token, whose outcome
  // comes on a later turn.
  client().close();
  ASSERT_TRUE(o->ended);
  EXPECT_EQ(o->failure(), transport(LlmTransportError::Kind::closed));
  // Nothing waits here, so the future has to be finished when complete() returns; otherwise
  // result() would block the thread.
  EXPECT_EQ(futureFailure(client().complete({LlmMessage::user("x")}, model)),
            transport(LlmTransportError::Kind::closed));
  EXPECT_EQ(run().failure(), transport(LlmTransportError::Kind::closed));
  // One connection in total: the two requests made after close() opened none.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}

TEST_F(LlmClientTest, PlatformFailuresKeepTheirKind) {
  // A port that nobody listens on makes the connection fail before any HTTP is exchanged.
  config.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(LoopbackHttpServer::closedPort());
  EXPECT_EQ(run().failure(), transport(LlmTransportError::Kind::socket));
  EXPECT_EQ(futureFailure(completeAndWait()), transport(LlmTransportError::Kind::socket));

  // The client already exists and still follows the new address, so the config is read for each
  // request.
  config.baseUrl = server.baseUrl();
  // The status and the type are fine; the invalid byte inside the text makes the answer a format
  // failure.
  server.route(kPath, answer(200, "application/json", "{\"choices\":\"\xff\"}"));
  EXPECT_EQ(futureFailure(completeAndWait()), transport(LlmTransportError::Kind::format));
}

// ---- refused requests ----

TEST_F(LlmClientTest, StatusAnswersMapToTheirMessage) {
  // The message comes from "message" if the key is there, else from "error", else from the status.
  // A blank or non-text message leads straight to the status text, even with an error beside it.
  // Spaces around a real message are kept. The last row shows that 201 counts as a refusal as
  // well.
  const struct {
    int status;
    QByteArray contentType;
    QByteArray body;
    QString message;
  } cases[] = {
      {400, "application/json", R"({"message":"  ","error":"x"})", "请求失败（HTTP 400）"},
      {400, "application/json", R"({"error":"x"})", "x"},
      {403, "application/json", R"({"message":" 额度已用完 "})", " 额度已用完 "},
      {422, "application/json", R"({"message":7})", "请求失败（HTTP 422）"},
      {500, "", "", "请求失败（HTTP 500）"},
      {502, "text/html", "<html>bad gateway</html>", "请求失败（HTTP 502）"},
      {429, "Application/Mivo", MivoCodec::encode({{"message", "请求过多"}}), "请求过多"},
      {201, "application/json", R"({"message":"created"})", "created"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.route(kPath, answer(c.status, c.contentType, c.body));
    const Outcome o = run();
    ASSERT_TRUE(o.error);
    try {
      std::rethrow_exception(o.error);
    } catch (const LlmException& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.statusCode(), c.status);
      // Holds for 429 and the 5xx rows too: a refusal by status is not offered for another try.
      EXPECT_FALSE(e.retryable());
      // A packed body is reported as JSON text, the other bodies as they came. The capital letters
      // of the type do not matter for choosing the codec.
      if (c.contentType.startsWith("Application/Mivo"))
        EXPECT_EQ(e.body(), QStringLiteral(R"({"message":"请求过多"})"));
      else
        EXPECT_EQ(e.body(), QString::fromUtf8(c.body));
    } catch (...) {
      ADD_FAILURE() << "not an LlmException";
    }
  }
  EXPECT_EQ(signOuts, 0);
}

TEST_F(LlmClientTest, UnauthorizedSignsOutOnceBeforeFailing) {
  server.route(kPath, answer(401, "application/json", R"({"message":"登录已过期"})"));
  // Lets the test hold the sign-out open. It is declared before the client, whose callback refers
  // to it, and so outlives it.
  Completer<void> signedOut;
  auto c = std::make_unique<LlmClient>([] { return std::optional<QString>(QStringLiteral("t")); },
                                       [&] {
                                         ++signOuts;
                                         return signedOut.future();
                                       },
                                       &config, limits);
  auto o = listen(c->streamCompletion({LlmMessage::user("x")}, {}, model));
  ASSERT_TRUE(QTest::qWaitFor([&] { return signOuts == 1; }, test::kHangGuardMs));
  // Gives the client a turn in which it could wrongly end the stream before the sign-out is done.
  QCoreApplication::processEvents();
  EXPECT_FALSE(o->ended);  // waits for the sign-out
  signedOut.complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
  EXPECT_EQ(signOuts, 1);
  try {
    std::rethrow_exception(o->error);
  } catch (const LlmException& e) {
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_EQ(e.message(), QStringLiteral("登录已过期"));
  } catch (...) {
    ADD_FAILURE() << "not an LlmException";
  }

  // The sign-out future is already complete, so this request fails without further waiting, but
  // the callback is called once more: once for each refused request.
  QFuture<QString> f = c->complete({LlmMessage::user("x")}, model);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  EXPECT_EQ(futureFailure(f), QStringLiteral("LlmException:登录已过期|0"));
  EXPECT_EQ(signOuts, 2);
}

TEST_F(LlmClientTest, ChecksFailBeforeAnyTraffic) {
  // The rows for token and address use this model too, but only the row with an image depends on
  // what it accepts.
  LlmModel flash;
  flash.id = QStringLiteral("deepseek-v4-flash");
  flash.label = QStringLiteral("DeepSeek-V4-Flash");
  const QList<LlmMessage> withImage{
      LlmMessage::user(QStringLiteral("看图"), {LlmImage{"png", "image/png"}})};

  const struct {
    const char* name;
    std::optional<QString> token;
    QString base;
    bool image;
    QString failure;
  } cases[] = {
      {"no token", std::nullopt, "http://127.0.0.1:1", false,
       "LlmException:登录后可使用 AI 助手。|0"},
      {"blank token", QStringLiteral("  "), "http://127.0.0.1:1", false,
       "LlmException:登录后可使用 AI 助手。|0"},
      {"empty base", QStringLiteral("t"), " ", false, "LlmException:请先配置服务地址。|0"},
      {"image", QStringLiteral("t"), "http://127.0.0.1:1", true,
       "LlmException:模型「DeepSeek-V4-Flash」不支持图片输入，请切换到多模态模型。|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed for a client that exists from the second row on, so the token and the address have
    // to be read anew for each request.
    token = c.token;
    config.baseUrl = c.base == "http://127.0.0.1:1" ? server.baseUrl() : c.base;
    model = flash;
    const QList<LlmMessage> messages =
        c.image ? withImage : QList<LlmMessage>{LlmMessage::user(QStringLiteral("x"))};
    auto o = listen(client().streamCompletion(messages, {}, model));
    EXPECT_FALSE(o->ended);  // outcomes come on a later turn, never inside listen()
    ASSERT_TRUE(QTest::qWaitFor([&] { return o->ended; }, test::kHangGuardMs));
    EXPECT_EQ(o->failure(), c.failure);
    // The whole request must fail with the same text as the streamed one.
    auto f = client().complete(messages, model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
    EXPECT_EQ(futureFailure(f), c.failure);
  }
  EXPECT_TRUE(server.requests().isEmpty());
}

// ---- bounds and secrets ----

TEST_F(LlmClientTest, OversizedBodiesAndLinesAreFormatErrors) {
  // One byte more than 16 MiB.
  const QByteArray huge(16 * 1024 * 1024 + 1, 'x');
  server.route(kPath, answer(200, "application/json", huge));
  EXPECT_EQ(futureFailure(completeAndWait()), transport(LlmTransportError::Kind::format));

  // Without a length up front: the body is cut off once past the bound.
  LoopbackStream chunked = streamRoute({huge.left(9 * 1024 * 1024), huge.mid(9 * 1024 * 1024)});
  // With status 500 the client reads the body whole to find a message, although a stream was asked
  // for. The two parts make 9 MiB and 7 MiB + 1 byte, so the bound is crossed in the second.
  chunked.status = 500;
  server.routeStream(kPath, chunked);
  EXPECT_EQ(run().failure(), transport(LlmTransportError::Kind::format));

  // A single line without an end: 9 MiB and 8 MiB make 17 MiB before the line break arrives. The
  // event in front of it is still delivered.
  server.routeStream(kPath, streamRoute({deltaEvent("a"), "data: " + huge.left(9 * 1024 * 1024),
                                         huge.left(8 * 1024 * 1024), "\n\ndata: [DONE]\n\n"}));
  const Outcome o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  EXPECT_EQ(o.texts(), QStringList{"a"});
}

TEST_F(LlmClientTest, TheTokenAppearsOnlyInTheAuthorizationHeader) {
  const QString secret = QStringLiteral("sk-secret-0123456789");
  token = secret;
  // The service repeats the token in its answer, so the client has to replace it in the message,
  // the body and what() alike; the message shows *** in its place.
  server.route(kPath, answer(400, "application/json",
                             QByteArray(R"({"message":"bad token sk-secret-0123456789"})")));
  const Outcome o = run();
  try {
    std::rethrow_exception(o.error);
  } catch (const LlmException& e) {
    EXPECT_FALSE(e.message().contains(secret));
    EXPECT_FALSE(e.body()->contains(secret));
    EXPECT_FALSE(QString::fromUtf8(e.what()).contains(secret));
    EXPECT_EQ(e.message(), QStringLiteral("bad token ***"));
  } catch (...) {
    ADD_FAILURE() << "not an LlmException";
  }
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + secret.toUtf8());
  EXPECT_FALSE(server.requests()[0].body.contains(secret.toUtf8()));
}

TEST(LlmBodyDecodingTest, DecodesByContentType) {
  // An empty body is an empty map or an empty text, whatever the type says. Otherwise the type
  // picks the codec, without regard to case or parameters, and a packed body read as text becomes
  // JSON.
  EXPECT_EQ(LlmClient::_decodeBodyMap({}, "application/json"), Json::object());
  EXPECT_EQ(LlmClient::_decodeBodyText({}, "application/mivo"), QString());
  EXPECT_EQ(LlmClient::_decodeBodyMap(MivoCodec::encode({{"a", 1}}), "application/MIVO; x=y"),
            (Json{{"a", 1}}));
  EXPECT_EQ(LlmClient::_decodeBodyText(MivoCodec::encode({{"a", 1}}), "application/mivo"),
            QStringLiteral(R"({"a":1})"));
  EXPECT_EQ(LlmClient::_decodeBodyText("纯文本", "text/plain"), QStringLiteral("纯文本"));
  // Valid JSON, but a list where a map is needed.
  EXPECT_THROW(LlmClient::_decodeBodyMap("[1]", "application/json"), LlmTransportError);
  EXPECT_THROW(LlmClient::_decodeBodyMap("{\"a\":\"\xff\"}", "application/json"),
               LlmTransportError);
  EXPECT_THROW(LlmClient::_decodeBodyText("\xff", "text/plain"), LlmTransportError);
  // A packed list holding the number 1. The packed format reports this with its own exception
  // type, not with LlmTransportError.
  EXPECT_THROW(LlmClient::_decodeBodyMap("\x91\x01", "application/mivo"), MivoFormatError);
}

// ---- hostile and broken servers ----

namespace {

// `{"k0":0,...}` as JSON text with `n` distinct keys, to sit inside a larger document.
std::string jsonKeys(int n) {
  // jsonKeys(2) gives {"k0":0,"k1":0}; the comma is left out before the first key only.
  std::string out = "{";
  for (int i = 0; i < n; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  return out + "}";
}

// A MessagePack map of `n` distinct keys "k<i>" with the value 0.
QByteArray mivoKeys(uint32_t n) {
  // Written by hand: the marker of a map with a 32-bit count, then the count with its highest byte
  // first. 200,000 is 00 03 0d 40.
  QByteArray b;
  b.append(char(0xDF));
  for (int s = 24; s >= 0; s -= 8) b.append(char((n >> s) & 0xFF));
  for (uint32_t i = 0; i < n; ++i) {
    const QByteArray key = "k" + QByteArray::number(i);
    // This short form holds the length in the low five bits and so takes keys of up to 31 bytes;
    // the longest one used, "k199999", has 7.
    b.append(char(0xA0 | key.size()));
    b.append(key);
    b.append(char(0));
  }
  return b;
}

// The reply the client holds for its one request, once the answer's head has reached it.
bool headArrived(LlmClient& client) {
  // Replies are children of the network manager, and the status attribute becomes valid once the
  // head was read. More than one reply gives false, so a test using this needs a client with a
  // single request.
  const auto replies = client.network()->findChildren<QNetworkReply*>();
  return replies.size() == 1 &&
         replies[0]->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

}  // namespace

TEST_F(LlmClientTest, AnswersWithTooManyKeysAreRefusedAsMalformed) {
  // The limit must hold for the outermost object, for one deep inside a choice, and for the packed
  // format alike.
  const std::string manyKeys = jsonKeys(200'000);
  const struct {
    const char* name;
    LoopbackRoute answer;
  } whole[] = {
      {"JSON", answer(200, "application/json", QByteArray::fromStdString(manyKeys))},
      {"JSON inside the choice",
       answer(200, "application/json",
              QByteArray::fromStdString(R"({"choices":[{"message":)" + manyKeys + "}]}"))},
      {"MessagePack", answer(200, "application/mivo", mivoKeys(200'000))},
  };
  for (const auto& c : whole) {
    SCOPED_TRACE(c.name);
    server.route(kPath, c.answer);
    EXPECT_EQ(futureFailure(completeAndWait()), transport(LlmTransportError::Kind::format));
  }

  // An event of a streamed answer: the answer ends there, with what came before it.
  server.routeStream(
      kPath,
      streamRoute({deltaEvent("a"),
                   QByteArray::fromStdString(R"(data: {"choices":[{"delta":)" + manyKeys + "}]}\n"),
                   deltaEvent("b"), "data: [DONE]\n\n"},
                  LoopbackStream::End::stall));
  // The route stalls after its last chunk, so this end comes from the client. "b" and [DONE],
  // which follow the refused event, are not read.
  const Outcome o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  EXPECT_EQ(o.texts(), QStringList{"a"});
  // Three whole answers and the stream make four.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 4; }, test::kHangGuardMs));

  // Bounded is not smaller than needed: 10,000 keys in an object are still read.
  server.route(
      kPath, answer(200, "application/json",
                    QByteArray::fromStdString(R"({"choices":[{"message":{"content":"好","more":)" +
                                              jsonKeys(10'000) + "}}]}")));
  QFuture<QString> f = completeAndWait();
  EXPECT_EQ(futureFailure(f), QString());
}

TEST_F(LlmClientTest, EndlessToolArgumentsEndTheAnswerAtTheirLimit) {
  // Fragments of 8 MiB for one call, up to 1 GiB, and then a proper end that never comes.
  const QByteArray fragment(8 * 1024 * 1024, 'x');
  const QByteArray event =
      toolEvent({{"index", 0},
                 {"id", "c1"},
                 {"function", {{"name", "zoom_to"}, {"arguments", fragment.toStdString()}}}});
  // Shared, because the feed is copied into the server and its callback has to go on counting
  // there.
  auto sent = std::make_shared<qint64>(0);
  test::LoopbackFeed feed;
  feed.next = [event, sent]() -> QByteArray {
    // A client without a limit would reach this proper end and finish clean, which the failure
    // check below would show.
    if (*sent >= qint64(1) << 30) return "data: [DONE]\n\n";
    *sent += event.size();
    return event;
  };
  // One fragment at a time, once the client has read what came before: how much a server can
  // push into the sockets before a close reaches it depends on scheduling, not on the client.
  feed.ready = [this] { return client().bytesRead() >= server.fedBytes(); };
  server.routeFeed(kPath, feed);
  const Outcome o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  // Not even a partial call is handed out, since calls are delivered only when complete.
  EXPECT_TRUE(o.chunks.isEmpty());
  // The client read the events whose arguments fill the limit and the one that crossed it, no
  // further (a client that read on would meet the proper end after 1 GiB), then closed.
  const qint64 eventsToTheLimit = limits.answer.maxArgumentBytesPerCall / fragment.size() + 1;
  // Whole events are counted: a limit of 16 MiB, for instance, would allow 16 / 8 + 1 = 3 of them.
  EXPECT_LE(client().bytesRead(), eventsToTheLimit * event.size());
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}

TEST(ToolCallAccumulatorTest, HoldsNoMoreThanItsLimits) {
  LlmAnswerLimits limits;
  // Small limits that can be reached by hand: 10 bytes for one call, 26 for the answer as a whole,
  // and two calls.
  limits.maxArgumentBytesPerCall = 10;
  limits.maxAnswerBytes = 26;
  limits.maxToolCalls = 2;
  ToolCallAccumulator acc(limits);
  const auto fragment = [](int index, const std::string& arguments) {
    return Json{{"index", index},
                {"id", "c" + std::to_string(index)},
                {"function", {{"name", "n"}, {"arguments", arguments}}}};
  };
  // True only for a format failure. Another kind gives false, and another type of exception leaves
  // the helper and fails the test.
  const auto refused = [&](const std::function<void()>& step) {
    try {
      step();
    } catch (const LlmTransportError& e) {
      return e.kind() == LlmTransportError::Kind::format;
    }
    return false;
  };

  // Five bytes here and five in the next fragment fill the limit of call 0 exactly; the blank
  // after them is one too many.
  acc.addDelta(fragment(0, "{\"a\":"));
  acc.addDelta(fragment(0, "\"12\"}"));  // 10 bytes: the limit of one call
  EXPECT_TRUE(refused([&] { acc.addDelta(fragment(0, " ")); }));
  acc.addDelta(fragment(1, "{\"b\":1}"));
  acc.countText(8);  // 10 + 7 + 8 = 25
  // 25 + 2 = 27 is over 26, so text counts against the same total as arguments.
  EXPECT_TRUE(refused([&] { acc.countText(2); }));
  // Call 1 would have 7 + 2 = 9 bytes, which its own limit allows; the total of 27 is what refuses
  // it.
  EXPECT_TRUE(refused([&] { acc.addDelta(fragment(1, "  ")); }));
  // Refused for its number alone, as it brings no arguments.
  EXPECT_TRUE(refused([&] { acc.addDelta(fragment(2, "")); }));  // a third call
  // 10 + 7: the counted text and the refused fragments are not part of it.
  EXPECT_EQ(acc.argumentBytes(), 17);

  // What was refused was not kept.
  const auto result = acc.finish();
  ASSERT_TRUE(std::holds_alternative<LlmToolCallAssemblySuccess>(result));
  const auto& calls = std::get<LlmToolCallAssemblySuccess>(result).calls;
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].arguments, QStringLiteral("{\"a\":\"12\"}"));
  EXPECT_EQ(calls[1].arguments, QStringLiteral("{\"b\":1}"));
}

TEST_F(LlmClientTest, TextBeyondTheAnswerLimitEndsTheStream) {
  // The bound counts the bytes received, event framing included: the first two events fill it.
  limits.answer.maxAnswerBytes = deltaEvent("abc").size() + deltaEvent("de").size();
  // The third event crosses the bound although its text is a single letter. The stall keeps the
  // server from ending the stream first.
  server.routeStream(
      kPath, streamRoute({deltaEvent("abc"), deltaEvent("de"), deltaEvent("f"), "data: [DONE]\n\n"},
                         LoopbackStream::End::stall));
  const Outcome o = run();
  EXPECT_EQ(o.failure(), transport(LlmTransportError::Kind::format));
  EXPECT_EQ(o.texts(), (QStringList{"abc", "de"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}

TEST_F(LlmClientTest, AnAnswerReadWholeEndsAtTheLimitAlsoAfterItsHead) {
  // The head and the start of a body, then nothing.
  const struct {
    const char* name;
    int status;
    bool streamed;
  } cases[] = {
      {"complete", 200, false},
      {"a streamed request's refusal", 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases read the body whole: the first because it asked for that, the second because a
    // refusal's body is collected for its message. The body starts and then falls silent.
    LoopbackStream silent = streamRoute({"{\"choi"}, LoopbackStream::End::stall);
    silent.status = c.status;
    silent.contentType = "application/json";
    server.routeStream(kPath, silent);
    // A new client for each case, so that headArrived() finds exactly one reply.
    auto client = makeClient();
    QFuture<QString> f;
    std::shared_ptr<Outcome> o;
    if (c.streamed)
      o = listen(client->streamCompletion({LlmMessage::user("x")}, {}, model));
    else
      f = client->complete({LlmMessage::user("x")}, model);
    const auto ended = [&] { return c.streamed ? o->ended : f.isFinished(); };
    // Only with the head in hand does the test show that the limit covers the body as well.
    ASSERT_TRUE(QTest::qWaitFor([&] { return headArrived(*client); }, test::kHangGuardMs));
    // The clock has stood still since the request went out, so this is one millisecond short of a
    // full minute, and the arrival of the head has not extended it.
    clock.advance(59'999);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ended());
    clock.advance(1);
    ASSERT_TRUE(QTest::qWaitFor(ended, test::kHangGuardMs));
    EXPECT_EQ(c.streamed ? o->failure() : futureFailure(f),
              transport(LlmTransportError::Kind::timeout));
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 2; }, test::kHangGuardMs));
}

TEST_F(LlmClientTest, AStreamThatNeverEndsStopsAtItsTotalLimit) {
  // Bytes keep coming, always within the idle limit, and the answer never ends.
  server.routeStream(kPath, streamRoute({deltaEvent("a")}, LoopbackStream::End::stall));
  auto o = listen(client().streamCompletion({LlmMessage::user("x")}, {}, model));
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->chunks.size() == 1; }, test::kHangGuardMs));
  // 19 steps of 30 seconds make 570 seconds. Each step stays under the idle limit of 45 seconds.
  for (int step = 1; step < 20; ++step) {
    clock.advance(30'000);
    ASSERT_TRUE(server.push(deltaEvent("b")));
    // Waits until the chunk has been read, since it restarts the idle limit; moving the clock
    // earlier could let that limit fire instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return o->chunks.size() == step + 1; }, test::kHangGuardMs));
  }
  clock.advance(29'999);  // ten minutes less a millisecond since the request went out
  EXPECT_FALSE(o->ended);
  // 570 + 29.999 + 0.001 = 600 seconds. The idle limit has used only 30 of its 45, so the total
  // limit ends the stream, and the failure is marked as not retryable, unlike the idle one.
  clock.advance(1);
  ASSERT_TRUE(o->ended);
  EXPECT_EQ(o->failure(),
            QStringLiteral("LlmException:流式响应超时：回复超过 10 分钟仍未结束。|0"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.closedConnections() == 1; }, test::kHangGuardMs));
}
