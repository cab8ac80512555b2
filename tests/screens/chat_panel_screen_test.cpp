// The assistant's chat panel as drawn on the display: one short and one long message of each
// role, each bubble holding its whole text, drawn.
#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/theme/app_workbench_theme.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_panel.h"
#include "screens/screen_host.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>

using namespace terrakit;

namespace {

const QString kShortQuestion = QStringLiteral("选出面积最大的三个地块");
const QString kLongQuestion = QStringLiteral(
    "请扫描 /home/user/data/scan 文件夹，把里面的 Shapefile、GeoPackage 和 GeoTIFF "
    "都加载到地图上，按图层名排好顺序，再统计每个面图层的地块数量和总面积（单位亩），最后告诉我"
    "哪些文件读不了、为什么读不了，以及文件夹里的GIS文件");
const QString kShortAnswer = QStringLiteral("已选中面积最大的三个地块（编号 12、8、4）。");
const QString kLinkAnswer = QStringLiteral(
    "⚠️ 请先配置服务地址。 [前往设置](terrakit://settings/services)");

QString longAnswer() {
  QString text = QStringLiteral("扫描完成，结果如下：\n\n");
  for (int i = 1; i <= 6; ++i) {
    text += QStringLiteral(
                "%1. 图层 地块_%1：共 %2 个地块，总面积 %3 亩，坐标系 CGCS2000 / "
                "3-degree Gauss-Kruger CM 117E。\n")
                .arg(i)
                .arg(10 + i * 3)
                .arg(120.5 * i, 0, 'f', 1);
  }
  text += QStringLiteral("\n有两个文件读不了：一个缺少 .shx 索引文件，另一个是空的压缩包。");
  return text;
}

class ChatPanelScreen : public test::ScreenTest, protected test::ChatPanelEnv {
protected:
  void TearDown() override {
    delete panel;
    waitForStores();
    ScreenTest::TearDown();
  }

  void makePanel() {
    auth.signIn("用户", "13800000000");
    AiChatPanelDeps deps = panelDeps();
    deps.pendingPrompt = &prompt;
    deps.registry = [this] { return registry; };
    deps.runnerHooks.clock = &clock;
    deps.runnerHooks.modelStream = scripted.factory();
    deps.runnerHooks.mapStateProvider = [] { return nullptr; };
    deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
    deps.fetchModels = [this] { return serverModels.future(); };
    // Docked at the right of the window, at the workbench's default width.
    panel = new AiChatPanel(AiChatPanelArgs{}, stage, std::move(deps));
    panel->setGeometry(test::kScreenSize.width() - 360, 0, 360, test::kScreenSize.height());
  }

  void exchange(const QString& text) {
    panel->input()->setPlainText(text);
    panel->state().send();
    ASSERT_TRUE(test::waitFor([&] { return !panel->state().isRunning(); }));
  }

  test::ScriptedModel scripted;
  ToolRegistry registry;
  ValueNotifier<std::optional<QString>> prompt;
  Completer<QList<LlmModel>> serverModels;
  AiChatPanel* panel = nullptr;
};

}  // namespace

// Each bubble, once scrolled wholly into view: its text laid out inside its widget, the
// widget inside the painted bubble, and the screen under the text not the bubble's colour
// alone (the text is drawn and can be read).
TEST_F(ChatPanelScreen, EveryBubbleShowsItsWholeText) {
  scripted.script = {test::textAnswer(kShortAnswer), test::textAnswer(longAnswer()),
                     test::textAnswer(kLinkAnswer)};
  makePanel();
  show();
  for (const QString& q : {kShortQuestion, kLongQuestion, QStringLiteral("为什么没有结果？")})
    exchange(q);
  test::settleLayouts();
  AiChatMessageList* list = panel->messageList();
  ASSERT_EQ(list->rowCount(), 6);
  const AppWorkbenchTheme& theme = AppWorkbenchTheme::of(list);

  QSet<int> checked;
  QScrollBar* bar = list->verticalScrollBar();
  int shot = 0;
  for (int y = 0;; y += std::max(1, list->viewport()->height() / 3)) {
    bar->setValue(std::min(y, bar->maximum()));
    test::settleLayouts();
    if (shot == 0 || bar->value() >= bar->maximum())
      test::saveScreenShot(QStringLiteral("chat-panel-%1").arg(++shot));
    // The rows in view follow one another: none is drawn over another.
    QList<QRect> rows;
    for (int i = 0; i < list->rowCount(); ++i) {
      if (AiChatBubble* b = list->bubbleAt(i)) rows << b->geometry();
    }
    for (int a = 0; a < rows.size(); ++a) {
      for (int b = a + 1; b < rows.size(); ++b)
        EXPECT_FALSE(rows[a].intersects(rows[b])) << "rows overlap at scroll " << bar->value();
    }
    for (int i = 0; i < list->rowCount(); ++i) {
      AiChatBubble* b = list->bubbleAt(i);
      if (!b || checked.contains(i)) continue;
      const QRect inView = QRect(b->mapTo(list->viewport(), QPoint(0, 0)), b->size());
      if (!list->viewport()->rect().contains(inView)) continue;
      checked.insert(i);
      AiChatBubbleText* t = b->text();
      ASSERT_NE(t, nullptr) << i;
      SCOPED_TRACE(
          QStringLiteral("bubble %1: %2").arg(i).arg(t->toPlainText().left(16)).toStdString());
      expectFits(b);
      EXPECT_TRUE(b->bubbleRect().contains(t->geometry()));
      const QSize doc = t->document()->size().toSize();
      EXPECT_LE(doc.height(), t->viewport()->height());
      const QRect textRect = QRect(QPoint(0, 0), doc).intersected(t->viewport()->rect());
      ASSERT_FALSE(textRect.isEmpty());
      const QColor fill = b->message().isUser() ? theme.primary : QColor(0xf6, 0xf7, 0xf9);
      EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(t->viewport(), textRect), fill))
          << "nothing but the bubble's colour where its text is";
    }
    if (bar->value() >= bar->maximum()) break;
  }
  EXPECT_EQ(checked.size(), 6);
  expectFits(panel);
}
