// The chat panel at rest: the workbench's chat frame (floating, its rounded corners and shadow)
// holding the panel with a short conversation, 420×800, the input focused and nothing typed.
// For 10 s the window's thread runs its event loop, the caret blinking; the thread's own CPU
// time over that while is what an idle chat costs the machine:
//   idle input focused 10 s: 35 ms CPU (0.4 % of a core), 19 caret repaints
// (xcb, 8 cores at a load of 16; with the frame's shadow drawn as a QGraphicsDropShadowEffect,
// blurred again at every blink, it was 581 ms, 5.8 %.)
// Goal: at most 2 % of a core.
//
// The panel stands in the workbench's UI scope with the application's theme and style sheet.
// It runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (xvfb-run with
// QT_QPA_PLATFORM=xcb measures it on an X display).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "chat_bench_app.h"
#include "core/theme/app_ui_scope.h"
#include "core/theme/app_workbench_theme.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "main/chat_frame.h"
#include "manual_time.h"

namespace {

using namespace terrakit;

constexpr int kIdleMs = 10000;

AiChatPanel* panel = nullptr;

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
  int paints = 0;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

void idleInput(benchmark::State& state) {
  QPlainTextEdit* input = panel->input();
  for (auto _ : state) {
    input->window()->activateWindow();
    QApplication::setActiveWindow(input->window());
    input->setFocus(Qt::OtherFocusReason);
    QEventLoop settle;
    QTimer::singleShot(1000, &settle, &QEventLoop::quit);
    settle.exec();

    PaintCounter counter;
    input->viewport()->installEventFilter(&counter);
    QEventLoop loop;
    QTimer::singleShot(kIdleMs, &loop, &QEventLoop::quit);
    const double start = threadCpuMs();
    loop.exec();
    const double cpu = threadCpuMs() - start;
    input->viewport()->removeEventFilter(&counter);

    state.SetIterationTime(cpu / 1e3);
    std::printf("idle input focused %d s: %.0f ms CPU (%.1f %% of a core), %d caret repaints%s\n",
                kIdleMs / 1000, cpu, 100.0 * cpu / kIdleMs, counter.paints,
                input->hasFocus() ? "" : " (the input lost the focus)");
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  terrakit::bench::ChatBenchApp bench(argc, argv);
  AiChatPanelDeps deps = bench.panelDeps();
  AppUiScope scope;
  scope.setAppliesToApplication(true);
  auto* area = new QWidget;
  scope.setChild(area);
  scope.resize(1000, 900);
  // Floating over the map, as the workbench places it.
  auto* frame = new ChatFrame(area);
  panel = new AiChatPanel(AiChatPanelArgs{}, frame, std::move(deps));
  frame->setGeometry(540, 40, 420, 800);
  frame->setLook(10, 8, AppWorkbenchTheme::of(area).shadow);
  frame->show();
  scope.show();
  panel->state().showConversation(Conversation(
      QStringLiteral("idle"), QStringLiteral("面积"),
      {ChatMessage(QStringLiteral("选出面积最大的三个地块"), ChatRole::user),
       ChatMessage(QStringLiteral("已选中面积最大的三个地块（编号 12、8、4），合计 **36.5 亩**。"),
                   ChatRole::assistant)},
      {}, {}));

  terrakit::bench::registerManualTime("IdleInputFocused10s", idleInput, 1);
  terrakit::bench::runRegistered(argc, argv);
  std::printf("(goal: at most 2 %% of a core)\n");
  panel = nullptr;
  return 0;
}
