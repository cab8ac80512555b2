// The chat panel with a long conversation: an offscreen 420×800 panel opens a stored
// conversation of 1,000 messages (replies of about 1,500 characters of Markdown with a table
// and a code block, three tool steps each) at its end, the user turns the wheel one step, and
// a pending reply of 10,000 characters is refreshed as it streams.
//
// Times what the user waits for, each up to the painted view:
//   open 1000 messages 120 ms      (show the conversation until its last message is on screen)
//   scroll step median 4.0 ms      (one wheel step up)
//   stream refresh median 6.0 ms   (one refresh of the growing pending reply)
// Goal: at most 250 ms, 16 ms and 16 ms on 2 cores.
//
// Then answers streamed into the panel by a service stand-in on the UI thread's event loop, as
// the client delivers them. For each, the longest the UI thread was held (the longest gap
// between two turns of a 2 ms timer, less the timer's interval) and how long a click on ■ took
// to reach the service:
//   (a) a fast 64 MiB answer of single-newline lines (■ in a second one at 32 MiB);
//   (b) a 114,000-character table of 3,000 rows at 10,000 characters/s (the stall while it
//       streams and ends), then the next question with its 3-line answer (the stall from the
//       click to its end), then ■ in a third answer, the table again, at 57,000 characters;
//   (c) that conversation re-opened from the store and scrolled to its top and back (■ in a
//       new answer in it);
//   (d) 历史对话 opened over 25 stored conversations of 150 MB (four of them stopped floods of
//       13.6 M characters): the time until its rows are drawn, and the longest stall meanwhile;
//   (f) a 32 M-character answer cut as the client cuts a runaway answer at its cap: the stall
//       from the cut to the panel's rest.
// Goal on 2 cores: every stall at most 50 ms, every stop at most 100 ms; at most 100 ms for the
// table's end, 200 ms for the next question, and the history drawn within 1 s.
//
// Last, (e): a conversation whose answer takes about 40 MB of its file is opened from the store
// and two questions are asked of a JSON service on this machine through the assistant's own
// runner and client: the longest stall while it opens, and for each question the time from the
// press of send until the service had read the whole request and the longest stall from the
// press to the end of its answer (goal: at most 200 ms each; the answer is read once, ahead of
// the questions, not for each of them). At a load of 22 on 8 cores: opened with a 22 ms stall;
// the first question, asked 1.5 s after, waited 712 ms for the rest of that one read, stall
// 11 ms; the second reached the service in 31 ms, stall 16 ms (it took 1.5–6 s before each
// question read the answer again).
//
// Then, with every thread of the process on one CPU (the last it may use): (h) an answer that a
// service on this machine floods past the client's bound, cut there, and the next question at
// once: its time to the service; (g) a conversation of about 66 MB opened from 历史对话: the
// time from the click to the first sign (its row marked and the busy line shown, painted) and
// to the conversation drawn at its end, then a question right after: its time to the service.
// Goal: the first sign within 100 ms, drawn within 2 s, each question at the service within
// 500 ms.
//
// The panel stands in the workbench's UI scope with the application's theme and style sheet,
// as in the workbench. It runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise
// (xvfb-run with QT_QPA_PLATFORM=xcb measures it on an X display).
#include <benchmark/benchmark.h>

#include <QAbstractSocket>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "chat_bench_app.h"
#include "core/deployment_settings.h"
#include "core/theme/app_ui_scope.h"
#include "features/ai_chat/ai_chat_history_overlay.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "features/ai_chat/ai_chat_panel_state.h"
#include "features/ai_chat/conversation_store.h"
#include "manual_time.h"

namespace {

using namespace terrakit;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kPendingChars = 10000;

AiChatPanel* panel = nullptr;
QList<Conversation> stored;
std::vector<double> openTimes, scrollTimes, streamTimes;

double ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

QString reply(int n) {
  QString text = QStringLiteral("## 第 %1 步的结果\n\n").arg(n);
  text += QStringLiteral(
      "已按乡镇汇总小班图层中**乔木林地**的面积，并筛选出面积大于五亩的图斑。下表列出各乡镇的"
      "图斑数与合计面积，单位为亩；详见 [说明](https://example.com/doc)。\n\n"
      "| 乡镇 | 图斑数 | 面积（亩） |\n|---|---:|---:|\n"
      "| 城关镇 | 128 | 3521.6 |\n| 东山乡 | 96 | 2210.4 |\n| 西河镇 | 75 | 1893.2 |\n"
      "| 南岭乡 | 64 | 1502.9 |\n\n"
      "```sql\nSELECT XIANG, COUNT(*) AS n, SUM(MIANJI) AS area\nFROM xiaoban\n"
      "WHERE DILEI = '乔木林地' AND MIANJI > 5\nGROUP BY XIANG ORDER BY area DESC;\n```\n\n");
  const QString filler = QStringLiteral(
      "结果已写入新图层“乔木林地_汇总”，可在图层面板中查看并继续分析。若需要按村统计，"
      "请告诉我字段名称。");
  while (text.size() < 1500) text += filler;
  return text.left(1500);
}

QList<ToolTrace> steps(int n) {
  QList<ToolTrace> out;
  const char* names[] = {"filter_features", "group_summary", "export_table"};
  const char* labels[] = {"筛选要素", "分组汇总", "导出表格"};
  for (int i = 0; i < 3; ++i) {
    ToolTrace t;
    t.callId = QStringLiteral("call_%1_%2").arg(n).arg(i);
    t.name = QString::fromLatin1(names[i]);
    t.label = QString::fromUtf8(labels[i]);
    t.args = QStringLiteral(R"({"layer":"小班"})");
    t.summary = QStringLiteral("完成，共 %1 项。").arg(100 + n % 50);
    t.ok = true;
    out << t;
  }
  return out;
}

Conversation makeConversation(int variant) {
  QList<ChatMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    if (i % 2 == 0) {
      messages << ChatMessage(
          QStringLiteral("请把第 %1 批小班里的乔木林地按乡镇汇总面积（第 %2 版）。")
              .arg(i)
              .arg(variant),
          ChatRole::user);
    } else {
      messages << ChatMessage(reply(i + variant), ChatRole::assistant, {}, false, {}, std::nullopt,
                              steps(i));
    }
  }
  return Conversation(QStringLiteral("bench%1").arg(variant), QStringLiteral("乔木林地汇总"),
                      std::move(messages), {}, {});
}

void settle() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Runs what the change asked for, painting included (widgets paint on the update requests
// their changes posted); nothing is painted twice.
void paint() {
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

AiChatMessageList& list() { return *panel->messageList(); }

// Shows `conversation` and waits until its last message is laid out at the end of the view.
double open(const Conversation& conversation) {
  const auto start = Clock::now();
  panel->state().showConversation(conversation);
  for (int i = 0; i < 10000; ++i) {
    QApplication::processEvents();
    if (list().distanceToEnd() == 0 && list().bubbleAt(kMessages - 1)) break;
  }
  paint();
  return ms(start);
}

void openConversation(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    const double t = open(stored.at(n++ % stored.size()));
    openTimes.push_back(t);
    state.SetIterationTime(t / 1e3);
  }
}

void scrollStep(benchmark::State& state) {
  open(stored.first());
  settle();
  QWidget* vp = list().viewport();
  const QPointF at(vp->width() / 2.0, vp->height() / 2.0);
  for (auto _ : state) {
    const auto start = Clock::now();
    QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &e);
    paint();
    const double t = ms(start);
    scrollTimes.push_back(t);
    state.SetIterationTime(t / 1e3);
  }
}

void streamRefresh(benchmark::State& state) {
  Conversation c = makeConversation(7);
  QList<ChatMessage> messages = c.messages();
  messages << ChatMessage(QString(), ChatRole::assistant, {}, true);
  panel->state().showConversation(Conversation(c.id(), c.title(), messages, {}, {}));
  for (int i = 0; i < 10000 && list().distanceToEnd() != 0; ++i) QApplication::processEvents();
  const int bubble = int(messages.size()) - 1;
  panel->state().beginRoute(bubble);
  // The reply grows to 10,000 characters, then each refresh adds one more line.
  QString text;
  while (text.size() < kPendingChars) text += reply(text.size());
  text.truncate(kPendingChars);
  int tick = 0;
  for (auto _ : state) {
    text += QStringLiteral("\n继续处理第 %1 个乡镇。").arg(tick++);
    const auto start = Clock::now();
    panel->state().setRouteBubble(panel->state().runGeneration(), bubble, text, true, {});
    settle();
    paint();
    const double t = ms(start);
    streamTimes.push_back(t);
    state.SetIterationTime(t / 1e3);
  }
}

// The longest the UI thread was held while `work` ran (the turns of a 2 ms timer).
struct StallMeter {
  QTimer timer;
  Clock::time_point last;
  double worst = 0;
  std::atomic<qint64> beat{0};
  StallMeter() {
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count() - 2);
      last = now;
      beat = now.time_since_epoch().count();
    });
  }
  // Not measured meanwhile (the bench's own setup holds the UI thread).
  void stop() {
    timer.stop();
    beat = 0;
  }
  void start() {
    worst = 0;
    last = Clock::now();
    beat = last.time_since_epoch().count();
    timer.start();
  }
};
StallMeter* meter = nullptr;

// ---- answers streamed in ----

// What the service stand-in sends next: a piece of the answer, or an empty text at its end.
using Producer = std::function<QString()>;

struct Service {
  Producer next;
  int pauseMs = 0;          // between two pieces
  qint64 stopAtChars = -1;  // ■ is clicked once this much was sent
  qint64 sent = 0;
  Clock::time_point clicked{};  // when the click was posted
  double stopDelayMs = -1;      // from the click to the service seeing it
  bool ended = false;
  // At its end the answer is cut as the client cuts a runaway answer at its cap; the stall
  // meter starts again there.
  bool cutAtEnd = false;
};
Service* service = nullptr;

// Resumes the stream's body after `ms` on the event loop.
SuspendUntil<bool> pause(int ms) {
  return suspendUntil<bool>([ms](Resumer<bool> resume) {
    QTimer::singleShot(ms, QApplication::instance(), [resume] { resume(true); });
  });
}

AgentEventStream serviceStream(QList<LlmMessage>, AgentCancellationToken token, LlmModel,
                               std::shared_ptr<AgentSessionState>) {
  return AgentEventStream([token](AgentEventSink sink) -> Task<void> {
    Service* s = service;
    while (true) {
      if (token.isCancellationRequested()) {
        if (s->stopDelayMs < 0) s->stopDelayMs = ms(s->clicked);
        break;
      }
      const QString piece = s->next();
      if (piece.isEmpty()) {
        if (s->cutAtEnd) {
          meter->start();
          sink.send(std::make_shared<AgentError>(
              QStringLiteral("回复超过 64 MiB 的长度上限，已在此截断：以上是截断前收到的内容，"
                             "其后的部分没有接收。")));
          sink.send(AgentDone::instance());
        }
        break;
      }
      sink.send(std::make_shared<AgentTextDelta>(piece));
      s->sent += piece.size();
      if (s->stopAtChars >= 0 && s->sent >= s->stopAtChars && s->clicked == Clock::time_point()) {
        s->clicked = Clock::now();
        QMetaObject::invokeMethod(panel->sendButton(), "click", Qt::QueuedConnection);
        s->stopAtChars = -1;
      }
      co_await pause(s->pauseMs);
    }
    s->ended = true;
    co_return;
  });
}

// Gives up on a UI thread held longer than this: the figure is then "more than" it.
constexpr int kGiveUpSeconds = 60;

void watchdog() {
  std::thread([] {
    while (true) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const qint64 beat = meter->beat;
      if (beat == 0) continue;
      const auto held = Clock::now().time_since_epoch().count() - beat;
      if (std::chrono::nanoseconds(held) > std::chrono::seconds(kGiveUpSeconds)) {
        std::printf("\nthe UI thread was held more than %d s: stopped here\n", kGiveUpSeconds);
        std::fflush(stdout);
        std::_Exit(2);
      }
    }
  }).detach();
}

// Sends `text` and runs the event loop until its answer has ended and the panel is idle.
void exchange(const QString& text, Service& s) {
  service = &s;
  panel->state().setInputText(text);
  panel->state().send();
  while (panel->state().isRunning() || !s.ended) QApplication::processEvents();
  // Then whatever the panel still does with it (reading a long answer over several turns).
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

Producer floodLines(qint64 total) {
  auto sent = std::make_shared<qint64>(0);
  auto line = std::make_shared<int>(0);
  return [total, sent, line] {
    if (*sent >= total) return QString();
    QString piece;
    piece.reserve(64 * 1024 + 100);
    while (piece.size() < 64 * 1024)
      piece += QStringLiteral("第 %1 行：模型一口气写出的一行输出，没有空行 abc def 123\n")
                   .arg((*line)++);
    *sent += piece.size();
    return piece;
  };
}

QString tableAnswer() {
  QString t = QStringLiteral(
      "下面是仓库列表：\n\n| # | 仓库 | 星标 | 语言 | 说明 |\n|---:|---|---:|---|---|\n");
  for (int i = 1; i <= 3000 && t.size() < 114000; ++i)
    t += QStringLiteral("| %1 | org%2/tool-%1 | %3 | C++ | 工具 %1 |\n")
             .arg(i)
             .arg(i % 97)
             .arg(i * 37 % 9000);
  return t;
}

Producer paced(QString text, int piece) {
  auto at = std::make_shared<qsizetype>(0);
  return [text, piece, at] {
    const QString out = text.mid(*at, piece);
    *at += out.size();
    return out;
  };
}

struct Figures {
  double stall = 0;
  double stop = -1;
};
std::vector<std::pair<const char*, Figures>> figures;

void fastFlood() {
  Figures f;
  {
    Service s{floodLines(64LL * 1024 * 1024)};
    meter->start();
    exchange(QStringLiteral("写很多行"), s);
    f.stall = meter->worst;
  }
  {
    Service s{floodLines(64LL * 1024 * 1024)};
    s.stopAtChars = 32LL * 1024 * 1024;
    meter->start();
    exchange(QStringLiteral("再写很多行"), s);
    f.stall = std::max(f.stall, meter->worst);
    f.stop = s.stopDelayMs;
  }
  figures.push_back({"(a) 64 MiB of single-newline lines", f});
}

void tableThenShort() {
  Figures f;
  const QString table = tableAnswer();
  meter->start();
  {
    Service s{paced(table, 100), 10};  // 10,000 characters/s
    exchange(QStringLiteral("列出仓库"), s);
  }
  figures.push_back({"(b) 114 k-character table, streamed to its end", {meter->worst, -1}});
  meter->start();
  {
    Service s{paced(QStringLiteral("好的。\n第二行。\n第三行。"), 100), 10};
    exchange(QStringLiteral("谢谢"), s);
  }
  figures.push_back({"(b) the next question and its answer", {meter->worst, -1}});
  f.stall = 0;
  {
    Service s{paced(table, 100), 10};
    s.stopAtChars = 57000;
    meter->start();
    exchange(QStringLiteral("再列一次"), s);
    f.stall = std::max(f.stall, meter->worst);
    f.stop = s.stopDelayMs;
  }
  figures.push_back({"(b) the table again, stopped midway", f});
}

void reopened(ConversationStore& store) {
  Figures f;
  // The panel has stored the conversation after each answer.
  const QString id = panel->state().conversationId();
  store.waitForIdle();
  std::optional<Conversation> back;
  for (const Conversation& c : store.loadAll().result()) {
    if (c.id() == id) back = c;
  }
  if (!back) return;
  open(stored.at(0));
  meter->start();
  panel->state().showConversation(*back);
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
  QScrollBar* bar = list().verticalScrollBar();
  for (int i = 0; i < 400 && bar->value() > 0; ++i) {
    bar->setValue(bar->value() - 400);
    QApplication::processEvents();
  }
  for (int i = 0; i < 400 && list().distanceToEnd() > 0; ++i) {
    bar->setValue(bar->value() + 400);
    QApplication::processEvents();
  }
  f.stall = meter->worst;
  {
    Service s{paced(tableAnswer(), 100), 10};
    s.stopAtChars = 20000;
    meter->start();
    exchange(QStringLiteral("还有吗"), s);
    f.stall = std::max(f.stall, meter->worst);
    f.stop = s.stopDelayMs;
  }
  figures.push_back({"(c) the conversation re-opened", f});
}

// ---- the history list ----

// A stored conversation of one question and an answer of `chars` characters of flood lines
// (about two bytes a character in the file), stopped.
Conversation bulkConversation(int n, qsizetype chars) {
  static QString lines;
  if (lines.isEmpty()) {
    const Producer flood = floodLines(1024 * 1024);
    for (QString piece = flood(); !piece.isEmpty(); piece = flood()) lines += piece;
  }
  QString answer;
  while (answer.size() < chars) answer += lines;
  answer.truncate(chars);
  answer += QStringLiteral("\n\n_（已停止）_");
  QList<ChatMessage> messages{
      ChatMessage(QStringLiteral("写很多行（第 %1 次）").arg(n), ChatRole::user),
      ChatMessage(answer, ChatRole::assistant)};
  return Conversation(QStringLiteral("bulk%1").arg(n), QStringLiteral("很多行 %1").arg(n),
                      std::move(messages), {}, {});
}

// The process's resident memory in MB (Linux), or -1.
double residentMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  }
  return -1;
}

qint64 folderBytes(const QString& path) {
  qint64 total = 0;
  for (const QFileInfo& info : QDir(path).entryInfoList(QDir::Files)) total += info.size();
  return total;
}

void historyList(ConversationStore& store, const QString& folder) {
  // 25 conversations, about 150 MB of JSON: four stopped floods of 13.6 M characters and 21
  // answers of 1 M characters. Written before the measure starts.
  meter->stop();
  for (int i = 0; i < 25; ++i)
    store.save(bulkConversation(i, i < 4 ? 13'600'000 : 1'000'000)).waitForFinished();
  store.waitForIdle();
  std::printf("(d) %lld MB stored\n", folderBytes(folder) / 1'000'000);
  // The conversation shown is saved first; the history is opened over the new, empty one.
  panel->state().newConversation();
  while (!panel->state().messages().isEmpty()) QApplication::processEvents();
  settle();
  const double rssBefore = residentMb();
  meter->start();
  const auto start = Clock::now();
  panel->state().openHistory();
  AiChatHistoryOverlay* overlay = panel->historyOverlay();
  while (overlay->rows().size() < 25 && ms(start) < kGiveUpSeconds * 1000.0)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  paint();
  const double drawn = ms(start);
  std::printf(
      "(d) history of 25 conversations, 150 MB: drawn in %.0f ms, longest stall %.0f ms, "
      "resident memory %+.0f MB\n",
      drawn, meter->worst, residentMb() - rssBefore);
  std::fflush(stdout);
  panel->state().closeHistory();
  settle();
}

void cutAtCap() {
  Service s{floodLines(32LL * 1024 * 1024)};
  s.cutAtEnd = true;
  exchange(QStringLiteral("写到长度上限"), s);
  figures.push_back(
      {"(f) a 32 M-character answer cut at its cap, from the cut", {meter->worst, -1}});
}

// ---- the next question after a long stored answer ----

// An AI service on this machine in the common JSON form, on a thread of its own: it reads each
// request whole (noting when its last byte came), lists one model and answers every chat
// request with a short streamed text.
class LocalService {
public:
  LocalService() {
    _thread = std::thread([this] { serve(); });
    while (_port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalService() {
    _stop = true;
    _thread.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(_port.load()); }
  // When the latest chat request had been read whole, and its size.
  std::atomic<qint64> receivedNs{0};
  std::atomic<qint64> receivedBytes{0};
  // The next chat request is answered by a flood of lines that goes on past the client's bound
  // on an answer (the client cuts it there), then the connection is closed.
  std::atomic<bool> floodNext{false};

private:
  void serve() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    _port = server.serverPort();
    while (!_stop) {
      if (!server.waitForNewConnection(50)) continue;
      std::unique_ptr<QTcpSocket> s(server.nextPendingConnection());
      QByteArray request;
      qsizetype head = -1;
      qint64 length = 0;
      while (s->waitForReadyRead(10'000)) {
        request += s->readAll();
        if (head < 0 && (head = request.indexOf("\r\n\r\n")) >= 0) {
          const QByteArray lower = request.left(head).toLower();
          const qsizetype at = lower.indexOf("content-length:");
          if (at >= 0)
            length = lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        }
        if (head >= 0 && request.size() >= head + 4 + length) break;
      }
      QByteArray type = "text/event-stream", body;
      if (!request.startsWith("GET") && floodNext.exchange(false)) {
        receivedBytes = length;
        receivedNs = Clock::now().time_since_epoch().count();
        flood(*s);
        continue;
      }
      if (request.startsWith("GET")) {
        type = "application/json";
        body = R"({"object":"list","data":[{"id":"local-chat"}]})";
      } else {
        receivedBytes = length;
        receivedNs = Clock::now().time_since_epoch().count();
        body =
            "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"好的。\"}}]}\n\n"
            "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
            "data: [DONE]\n\n";
      }
      s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      s->waitForBytesWritten(10'000);
      s->disconnectFromHost();
      if (s->state() != QAbstractSocket::UnconnectedState) s->waitForDisconnected(1000);
    }
  }

  // Single-newline lines as streamed events, 70 MiB of them, until the client lets go.
  void flood(QTcpSocket& s) {
    s.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    QByteArray lines;
    for (int i = 0; lines.size() < 48 * 1024; ++i)
      lines += QStringLiteral("第 %1 行：模型一口气写出的一行输出，没有空行 abc def 123\\n")
                   .arg(i)
                   .toUtf8();
    const QByteArray event =
        "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + lines + "\"}}]}\n\n";
    for (qint64 sent = 0; sent < 70LL * 1024 * 1024 && !_stop;) {
      if (s.state() != QAbstractSocket::ConnectedState) return;
      s.write(event);
      sent += event.size();
      while (s.bytesToWrite() > 2 * 1024 * 1024 && s.state() == QAbstractSocket::ConnectedState)
        s.waitForBytesWritten(100);
    }
    s.write("data: [DONE]\n\n");
    s.waitForBytesWritten(10'000);
    s.disconnectFromHost();
  }

  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<quint16> _port{0};
};

// A stored conversation whose answer is about 40 MB in its file is opened from the store, and
// the next question is asked of a service through the assistant's own runner and client: how
// long the window was held, and how long until the service had read the whole request.
void nextQuestionAfterLongAnswer(terrakit::bench::ChatBenchApp& bench) {
  ConversationStore& store = bench.store();
  LocalService service;
  qputenv("TERRAKIT_AI_BASE_URL", service.base().toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", "sk-local");
  DeploymentSettings::instance().load();

  meter->stop();
  store.save(bulkConversation(99, 21'000'000)).waitForFinished();
  store.waitForIdle();
  const qint64 fileBytes =
      QFileInfo(ConversationStore::fileFor(store.ensureDir(), QStringLiteral("bulk99"))).size();
  std::optional<Conversation> summary;
  for (const Conversation& c : store.loadSummaries().result()) {
    if (c.id() == QStringLiteral("bulk99")) summary = c;
  }
  if (!summary) return;

  AiChatPanelDeps deps = bench.panelDeps();
  AppUiScope scope;
  scope.setAppliesToApplication(true);
  auto* chat = new AiChatPanel(AiChatPanelArgs{}, nullptr, std::move(deps));
  scope.setChild(chat);
  scope.resize(420, 800);
  scope.show();
  AiChatPanelState& state = chat->state();
  const auto until = Clock::now() + std::chrono::seconds(kGiveUpSeconds);
  while (!state.usesServerModels() && Clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  settle();

  meter->start();
  state.loadConversation(*summary);
  while (state.conversationId() != summary->id() && Clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const auto shown = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < shown) QApplication::processEvents(QEventLoop::AllEvents, 5);
  const double openStall = meter->worst;

  std::printf("(e) a conversation of %lld MB opened from the store: longest stall %.0f ms\n",
              fileBytes / 1'000'000, openStall);
  // Each question: from the press of send until the service had read the whole request, and
  // the longest stall from the press to the end of its answer (and a while after).
  for (const QString& question : {QStringLiteral("下一个问题"), QStringLiteral("再下一个问题")}) {
    meter->start();
    service.receivedNs = 0;
    const auto asked = Clock::now();
    state.setInputText(question);
    state.send();
    while ((state.isRunning() || service.receivedNs == 0) && Clock::now() < until)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double left = std::chrono::duration<double, std::milli>(
                            Clock::time_point(Clock::duration(service.receivedNs.load())) - asked)
                            .count();
    const auto idle = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < idle) QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf(
        "(e) \"%s\": send to the service's whole request %.0f ms (%lld kB), longest stall %.0f "
        "ms\n",
        question.toUtf8().constData(), left, service.receivedBytes.load() / 1000, meter->worst);
    std::fflush(stdout);
  }
  meter->stop();
  scope.hide();
  delete chat;
  DeploymentSettings::instance().load();
}

// ---- a large conversation on one CPU ----

// Keeps every thread of the process (and those it starts later) on one CPU: the last of the
// ones it may use. Gives that CPU, or -1.
int pinToOneCpu() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &allowed)) cpu = c;
  if (cpu < 0) return -1;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs))
    if (const int tid = task.toInt(); tid > 0) sched_setaffinity(tid, sizeof one, &one);
  return cpu;
}

double loadAverage() {
  double load[1] = {-1};
  getloadavg(load, 1);
  return load[0];
}

// (g) and (h), with the whole process on one CPU: an answer streamed by a service on this
// machine that floods past the client's bound and is cut there; the next question at once (its
// time to the service); then a stored conversation of about 66 MB opened from 历史对话: the time
// from the click to the first sign (the row marked, the busy line shown, painted) and to the
// conversation drawn at its end; then a question right after (its time to the service).
void largeConversationOnOneCpu(terrakit::bench::ChatBenchApp& bench) {
  ConversationStore& store = bench.store();
  LocalService service;
  qputenv("TERRAKIT_AI_BASE_URL", service.base().toUtf8());
  qputenv("TERRAKIT_AI_FORMAT", "json");
  qputenv("TERRAKIT_AI_API_KEY", "sk-local");
  DeploymentSettings::instance().load();

  meter->stop();
  // About 66 MB in its file.
  store.save(bulkConversation(66, 29'500'000)).waitForFinished();
  store.waitForIdle();
  const qint64 fileBytes =
      QFileInfo(ConversationStore::fileFor(store.ensureDir(), QStringLiteral("bulk66"))).size();

  const int cpu = pinToOneCpu();
  AiChatPanelDeps deps = bench.panelDeps();
  AppUiScope scope;
  scope.setAppliesToApplication(true);
  auto* chat = new AiChatPanel(AiChatPanelArgs{}, nullptr, std::move(deps));
  scope.setChild(chat);
  scope.resize(420, 800);
  scope.show();
  AiChatPanelState& state = chat->state();
  const auto until = Clock::now() + std::chrono::seconds(kGiveUpSeconds * 3);
  while (!state.usesServerModels() && Clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  settle();
  std::printf("\n(g, h) on CPU %d alone, load average %.1f\n", cpu, loadAverage());

  // Sends `question`; the time until the service had read the whole request.
  const auto ask = [&](const QString& question) {
    service.receivedNs = 0;
    const auto asked = Clock::now();
    state.setInputText(question);
    state.send();
    while ((state.isRunning() || service.receivedNs == 0) && Clock::now() < until)
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::chrono::duration<double, std::milli>(
               Clock::time_point(Clock::duration(service.receivedNs.load())) - asked)
        .count();
  };

  service.floodNext = true;
  const auto flooding = Clock::now();
  ask(QStringLiteral("写到长度上限"));
  while (state.isRunning() && Clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  const qsizetype kept = state.messages().isEmpty() ? 0 : state.messages().last().content().size();
  std::printf("(h) an answer cut at the client's bound: %.1f M characters kept, in %.1f s\n",
              kept / 1e6, ms(flooding) / 1e3);
  meter->start();
  const double next = ask(QStringLiteral("下一个问题"));
  std::printf(
      "(h) the next question at once: to the service's whole request %.0f ms (%lld kB), "
      "longest stall %.0f ms\n",
      next, service.receivedBytes.load() / 1000, meter->worst);
  std::fflush(stdout);
  const auto idle = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < idle) QApplication::processEvents(QEventLoop::AllEvents, 5);

  // 历史对话, its rows drawn, then the click on the large conversation.
  state.openHistory();
  AiChatHistoryOverlay* overlay = chat->historyOverlay();
  AiChatHistoryRow* target = nullptr;
  while (!target && Clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!state.historyLoading())
      for (AiChatHistoryRow* row : overlay->rows())
        if (row->conversation().id() == QStringLiteral("bulk66")) target = row;
  }
  if (!target) return;
  paint();
  meter->start();
  const auto clicked = Clock::now();
  const QPoint at = target->rect().center();
  QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
  // The first sign: the row marked and the busy line shown, painted.
  while (!(target->isCurrent() && overlay->busyLine()->isVisible()) && Clock::now() < until)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  paint();
  const double sign = ms(clicked);
  // Drawn: the conversation shown at its end, its answer's bubble laid out and painted.
  AiChatMessageList& messages = *chat->messageList();
  double shown = -1;  // the conversation became the one shown (saved, read)
  while (Clock::now() < until) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (shown < 0 && state.conversationId() == QStringLiteral("bulk66")) shown = ms(clicked);
    if (state.conversationId() == QStringLiteral("bulk66") && !overlay->isVisible() &&
        messages.bubbleAt(1) && messages.distanceToEnd() == 0 &&
        !messages.bubbleAt(1)->text()->reading())
      break;
  }
  paint();
  const double drawn = ms(clicked);
  std::printf(
      "(g) a conversation of %lld MB opened from 历史对话: first sign %.0f ms, shown %.0f ms, "
      "drawn %.0f ms, longest stall %.0f ms\n",
      fileBytes / 1'000'000, sign, shown, drawn, meter->worst);
  std::fflush(stdout);
  meter->start();
  const double after = ask(QStringLiteral("再问一个问题"));
  std::printf(
      "(h) a question right after opening it: to the service's whole request %.0f ms "
      "(%lld kB), longest stall %.0f ms\n",
      after, service.receivedBytes.load() / 1000, meter->worst);
  std::fflush(stdout);
  meter->stop();
  scope.hide();
  delete chat;
  DeploymentSettings::instance().load();
}

}  // namespace

int main(int argc, char** argv) {
  terrakit::bench::ChatBenchApp bench(argc, argv);
  ConversationStore& store = bench.store();
  // Two conversations through the store, so that each open shows other messages than before.
  store.save(makeConversation(0)).waitForFinished();
  store.save(makeConversation(1)).waitForFinished();
  stored = store.loadAll().result();

  AiChatPanelDeps deps = bench.panelDeps();
  deps.runStream = serviceStream;
  AppUiScope scope;
  scope.setAppliesToApplication(true);
  auto* chat = new AiChatPanel(AiChatPanelArgs{}, nullptr, std::move(deps));
  panel = chat;
  scope.setChild(chat);
  scope.resize(420, 800);
  scope.show();
  settle();
  open(stored.at(1));  // warm up fonts and styles

  // CHAT_BENCH_ONLY=large runs the one-CPU lines alone.
  if (qgetenv("CHAT_BENCH_ONLY") == "large") {
    StallMeter stalls;
    meter = &stalls;
    watchdog();
    largeConversationOnOneCpu(bench);
    return 0;
  }
  terrakit::bench::registerManualTime("Open1000Messages", openConversation, 6);
  terrakit::bench::registerManualTime("ScrollStep", scrollStep, 40);
  terrakit::bench::registerManualTime("StreamRefresh", streamRefresh, 30);
  terrakit::bench::runRegistered(argc, argv);

  std::printf("\nopen %d messages %.0f ms\n", kMessages, median(openTimes));
  std::printf("scroll step median %.1f ms\n", median(scrollTimes));
  std::printf("stream refresh median %.1f ms\n", median(streamTimes));
  std::printf("(medians; goal <= 250 ms, <= 16 ms and <= 16 ms on 2 cores)\n");
  std::fflush(stdout);

  StallMeter stalls;
  meter = &stalls;
  watchdog();
  panel->state().newConversation();
  settle();
  const auto report = [] {
    const auto& [name, f] = figures.back();
    std::printf("%s: longest stall %.0f ms, stop %.0f ms\n", name, f.stall, f.stop);
    std::fflush(stdout);
  };
  std::printf("\n");
  tableThenShort();
  for (size_t i = 0; i < figures.size(); ++i) {
    const auto& [name, f] = figures[i];
    std::printf("%s: longest stall %.0f ms", name, f.stall);
    if (f.stop >= 0) std::printf(", stop %.0f ms", f.stop);
    std::printf("\n");
  }
  std::fflush(stdout);
  reopened(store);
  report();
  historyList(store, bench.folder(QStringLiteral("conversations")));
  panel->state().newConversation();
  settle();
  fastFlood();
  report();
  cutAtCap();
  report();
  std::printf("(goal on 2 cores: every stall <= 50 ms, every stop <= 100 ms)\n");
  nextQuestionAfterLongAnswer(bench);
  std::printf("(goal: each question's stall and its time to the service <= 200 ms)\n");
  largeConversationOnOneCpu(bench);
  std::printf(
      "(goal on one CPU: first sign <= 100 ms, drawn <= 2 s, the next question at the "
      "service within 500 ms)\n");
  panel = nullptr;
  return 0;
}
