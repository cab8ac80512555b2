// The chat history's conversation files: 200 conversations of 100 messages each (about 20 MB:
// Chinese texts, a tool step on every reply, a small picture now and then), written into a
// temporary folder; a first read warms the system's caches before anything is timed.
//
// Times what the user waits for: opening the history panel (every file read and decoded, newest
// first) and one save of a 100-message conversation (encoded, written, flushed to disk and
// renamed over the old file). Prints the best runs, e.g.
//   loadAll 200 conversations 310 ms
//   save 100 messages 4.0 ms
// Goal: at most 400 ms and 15 ms on 2 cores.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "features/ai_chat/conversation_store.h"
#include "manual_time.h"

namespace {

using namespace terrakit;

constexpr int kConversations = 200;
constexpr int kMessages = 100;

QTemporaryDir* folder = nullptr;
double bestLoad = 1e9, bestSave = 1e9;
int loaded = 0;

void keepBest(double& best, double s) { best = std::min(best, s); }

Conversation makeConversation(int n) {
  const QString text =
      QStringLiteral(
          "请把小班图层里地类为乔木林地、面积大于五亩的图斑筛选出来，按乡镇分组汇总面积，"
          "再把结果导出为表格。")
          .repeated(4);
  QByteArray picture(3000, '\0');
  for (int i = 0; i < picture.size(); ++i) picture[i] = char((i * 31 + n) & 0xff);
  QList<ChatMessage> messages;
  for (int i = 0; i < kMessages; ++i) {
    const LocalTimestamp at{QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(n * 3600 + i * 20),
                            i % 7};
    if (i % 2 == 0) {
      messages.append(ChatMessage(text.left(120 + i), ChatRole::user,
                                  i % 20 == 0 ? QList<QByteArray>{picture} : QList<QByteArray>{},
                                  false, {}, at));
    } else {
      ToolTrace step;
      step.callId = QStringLiteral("call_%1_%2").arg(n).arg(i);
      step.name = QStringLiteral("group_summary");
      step.label = QStringLiteral("分组汇总");
      step.args = QStringLiteral(R"({"layer":"小班","group_by":"XIANG","field":"MIANJI"})");
      step.summary = QStringLiteral("按 XIANG 分组 12 组，合计 3521.6 亩。");
      step.ok = true;
      messages.append(ChatMessage(text, ChatRole::assistant, {}, false, {}, at, {step}));
    }
  }
  const LocalTimestamp created{QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(n * 3600), 0};
  return Conversation(QString::number(1000000 + n, 36), QStringLiteral("筛选乔木林地"),
                      std::move(messages), {}, {}, created, created);
}

ConversationStore& store() {
  static ConversationStore s([] { return folder->path(); });
  return s;
}

void writeAll() {
  for (int n = 0; n < kConversations; ++n) store().save(makeConversation(n)).waitForFinished();
  qint64 bytes = 0;
  QDirIterator it(folder->path(), QDir::Files);
  while (it.hasNext()) bytes += QFileInfo(it.next()).size();
  std::fprintf(stderr, "wrote %d conversations, %.1f MB\n", kConversations, bytes / 1e6);
}

void loadAll(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    QFuture<QList<Conversation>> f = store().loadAll();
    f.waitForFinished();
    loaded = int(f.result().size());
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    keepBest(bestLoad, s);
  }
}

void save(benchmark::State& state) {
  const Conversation c = makeConversation(kConversations + 1);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    store().save(c).waitForFinished();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    keepBest(bestSave, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  folder = &dir;
  writeAll();
  store().loadAll().waitForFinished();  // warm the caches
  terrakit::bench::registerManualTime("LoadAll", loadAll, 5);
  terrakit::bench::registerManualTime("Save100Messages", save, 30);
  terrakit::bench::runRegistered(argc, argv);

  std::printf("\nloadAll %d conversations %.0f ms\n", loaded, bestLoad * 1e3);
  std::printf("save %d messages %.1f ms\n", kMessages, bestSave * 1e3);
  std::printf("(best runs, warm cache; goal <= 400 ms and <= 15 ms on 2 cores)\n");
  store().waitForIdle();
  return 0;
}
