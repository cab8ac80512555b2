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
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/app_prefs.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  AppPrefs prefs(nullptr, dir.filePath(QStringLiteral("prefs")));
  ConversationStore store([&] { return dir.filePath(QStringLiteral("conversations")); });
  // Two conversations through the store, so that each open shows other messages than before.
  store.save(makeConversation(0)).waitForFinished();
  store.save(makeConversation(1)).waitForFinished();
  stored = store.loadAll().result();

  AiChatPanelDeps deps;
  deps.prefs = &prefs;
  deps.store = &store;
  deps.registry = [] { return ToolRegistry(); };
  deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
  deps.runnerHooks.mapStateProvider = [] { return nullptr; };
  AiChatPanel chat(AiChatPanelArgs{}, nullptr, std::move(deps));
  panel = &chat;
  chat.resize(420, 800);
  chat.show();
  settle();
  open(stored.at(1));  // warm up fonts and styles

  terrakit::bench::registerManualTime("Open1000Messages", openConversation, 6);
  terrakit::bench::registerManualTime("ScrollStep", scrollStep, 40);
  terrakit::bench::registerManualTime("StreamRefresh", streamRefresh, 30);
  terrakit::bench::runRegistered(argc, argv);

  std::printf("\nopen %d messages %.0f ms\n", kMessages, median(openTimes));
  std::printf("scroll step median %.1f ms\n", median(scrollTimes));
  std::printf("stream refresh median %.1f ms\n", median(streamTimes));
  std::printf("(medians; goal <= 250 ms, <= 16 ms and <= 16 ms on 2 cores)\n");
  panel = nullptr;
  return 0;
}
