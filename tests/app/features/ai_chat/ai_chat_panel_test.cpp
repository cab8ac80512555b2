/*
 * Drives the chat panel through its widgets and its state, with a scripted model, a clock moved by
 * hand and recorded launches and toasts in place of the real services. Text put in the input field
 * goes through send() to an event stream, which is either the scripted model's or a test's own
 * runStream; the bubbles take the streamed text when the clock reaches a refresh. The fixture
 * builds the panel on the first call of panel(), so the stream and the tools have to be set before
 * it and the account's model list after it. The tests then compare three things: the stored
 * messages, the widgets on screen and what reached the outside.
 */
#include "features/ai_chat/ai_chat_panel.h"

#include "app/core/agent/agent_run_fakes.h"
#include "app/features/account/fake_auth.h"
#include "app/features/ai_chat/chat_panel_env.h"
#include "core/agent/agent_events.h"
#include "core/app_prefs.h"
#include "features/ai_chat/agent_failure_capture_store.h"
#include "features/ai_chat/ai_chat_cards.h"
#include "features/ai_chat/ai_chat_message_list.h"
#include "features/ai_chat/ai_chat_tool_trace.h"
#include "features/ai_chat/chat_history.h"
#include "features/ai_chat/conversation_store.h"
#include "features/ai_chat/external_url.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// The label repeats the id, so a test can find the model by one string; the vision flag is what
// later decides between pasting images and pasting text.
LlmModel model(const QString& id, bool vision = false) {
  LlmModel m;
  m.id = id;
  m.label = id;
  m.supportsVision = vision;
  return m;
}

// A 4 by 4 image of one colour. PNG is lossless, so a test can decode the bytes again and compare
// a single pixel with the colour it asked for.
QByteArray pngBytes(QColor colour = Qt::red) {
  QImage image(4, 4, QImage::Format_ARGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// One request to start a program, as the panel passed it. The arguments stay a list, which lets a
// test see that a link arrived as one argument.
struct Launch {
  QString program;
  QStringList arguments;
};

class AiChatPanelTest : public ::testing::Test, protected test::ChatPanelEnv {
protected:
  // The panel goes first, while the members its callbacks reach through `this` still exist; the
  // wait for the stores then runs with no panel left that could use them.
  ~AiChatPanelTest() override {
    _panel.reset();
    waitForStores();
  }

  // Makes the panel on the first call and returns the same one afterwards. Whatever is read during
  // construction, such as runStream, must be set before that call; what the callbacks read later,
  // such as `picked`, can change between steps.
  AiChatPanel& panel() {
    if (!_panel) {
      auth.signIn("用户", "13800000000");
      AiChatPanelDeps deps = panelDeps();
      deps.pendingPrompt = &prompt;
      deps.registry = [this] { return registry; };
      deps.runnerHooks.clock = &clock;
      deps.runnerHooks.modelStream = scripted.factory();
      // No map is given to either the runner or the panel, so these tests run without one.
      deps.runnerHooks.mapStateProvider = [] { return nullptr; };
      deps.mapProvider = []() -> AgentMapBridge* { return nullptr; };
      // This future stays open until useModels() completes it; up to then the panel works with its
      // built-in models.
      deps.fetchModels = [this] { return serverModels.future(); };
      // Copied into the panel's dependencies here, and only when set. Assigning runStream after
      // the panel exists changes nothing for that panel.
      if (runStream) deps.runStream = runStream;
      AiChatPanelSeams seams;
      seams.pickImageFiles = [this](QWidget*) { return picked; };
      // Reports success without starting a process, so link tests can run on a machine with no
      // browser and still see the command.
      seams.startDetached = [this](const QString& program, const QStringList& arguments) {
        launches.append({program, arguments});
        return true;
      };
      seams.toast = [this](const QString& text, bool warning) {
        (warning ? warnings : toasts).append(text);
      };
      _panel = std::make_unique<AiChatPanel>(AiChatPanelArgs{}, nullptr, std::move(deps),
                                             std::move(seams));
      // A fixed size makes the amount of conversation in view predictable; the tests on scrolling
      // and on which bubbles exist depend on it.
      _panel->resize(420, 800);
      _panel->show();
      test::settle();
    }
    return *_panel;
  }

  // The account's model list (the panel must have been made signed in).
  void useModels(QList<LlmModel> models) {
    // Completes the future handed out by fetchModels, then waits until the state has switched
    // over. The ASSERT leaves only this helper when it fails, so the calling test goes on and
    // fails at its own checks.
    serverModels.complete(std::move(models));
    ASSERT_TRUE(test::waitFor([&] { return panel().state().usesServerModels(); }));
  }

  // The event goes straight to the input field, whether or not it has the focus. Paste behaviour
  // differs between the two cases, so tests that need the focus set it themselves.
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(panel().input(), Qt::Key(k), mods);
  }

  // The newest message, which is the answer once a question has been sent. It needs at least one
  // message, and tests call it again after a change instead of keeping the reference.
  const ChatMessage& bubble() { return panel().state().messages().last(); }

  // Sends `text` and waits for the answer the script gives.
  void exchange(const QString& text) {
    // Replaces what is in the field and sends through the state, past the key handling. The clock
    // is not moved, so a finished answer must be complete in its message without a refresh falling
    // due.
    panel().input()->setPlainText(text);
    panel().state().send();
    ASSERT_TRUE(test::waitFor([&] { return !panel().state().isRunning(); }));
  }

  AiChatMessageList& list() { return *panel().messageList(); }

  // Sends a wheel event to the middle of the list's viewport. `dy` is an angle in eighths of a
  // degree, as Qt counts it, so 120 is one usual notch up and -120 one down.
  void wheel(int dy, Qt::KeyboardModifiers mods) {
    QWidget* vp = list().viewport();
    const QPointF at(vp->width() / 2.0, vp->height() / 2.0);
    QWheelEvent e(at, vp->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &e);
  }

  // A test may replace the script between exchanges; the panel holds the factory taken from this
  // object, not the answers.
  test::ScriptedModel scripted;
  // The run's events instead of the runner's, when set.
  std::function<AgentEventStream(QList<LlmMessage>, AgentCancellationToken, LlmModel,
                                 std::shared_ptr<AgentSessionState>)>
      runStream;
  ToolRegistry registry;  // taken when the panel is made
  ValueNotifier<std::optional<QString>> prompt;
  Completer<QList<LlmModel>> serverModels;
  // Read when the image dialog would open, so each click on the image button sees the latest
  // value. An empty list stands for a cancelled dialog.
  QStringList picked;
  QList<Launch> launches;
  QStringList toasts;
  QStringList warnings;

private:
  // Declared last, hence destroyed before the members its callbacks use, even without the explicit
  // reset in the destructor. Null until panel() is called.
  std::unique_ptr<AiChatPanel> _panel;
};

TEST(AiChatPanelDensity, SizesFollowThePreset) {
  struct Row {
    AppUiDensity density;
    int icon, reserve, trailing, strip, thumbnail, menu;
  };
  // Two relations hold in these rows: the trailing padding is the reserve plus 4 (38 and 42, 42
  // and 46, 50 and 54), and the strip is 8 taller than its thumbnail. A change to one column
  // likely needs the other.
  const Row rows[] = {{AppUiDensity::compact, 18, 38, 42, 64, 56, 220},
                      {AppUiDensity::standard, 20, 42, 46, 72, 64, 240},
                      {AppUiDensity::comfortable, 22, 50, 54, 80, 72, 280}};
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.density));
    EXPECT_EQ(aiInputActionIconSizeForDensity(r.density), r.icon);
    EXPECT_EQ(aiInputActionReserveSizeForDensity(r.density), r.reserve);
    EXPECT_EQ(aiInputTrailingPaddingForDensity(r.density), r.trailing);
    EXPECT_EQ(aiPendingImageStripHeightForDensity(r.density), r.strip);
    EXPECT_EQ(aiPendingThumbnailSideForDensity(r.density), r.thumbnail);
    EXPECT_EQ(aiModelMenuWidthForDensity(r.density), r.menu);
  }
  // The inset is checked apart from the table because it takes a second argument: 8 with true on
  // the comfortable preset, 12 with false on the compact one.
  EXPECT_EQ(aiInputLeadingInsetForDensity(AppUiDensity::comfortable, true), 8);
  EXPECT_EQ(aiInputLeadingInsetForDensity(AppUiDensity::compact, false), 12);
}

// ---- keys ----

TEST_F(AiChatPanelTest, EnterSendsAndShiftEnterBreaksTheLine) {
  scripted.script = {test::textAnswer("好的")};
  AiChatPanel& p = panel();
  p.input()->insertPlainText("第一行");
  // The line break is the field's own doing, so the check that follows also needs the message list
  // to be still empty: Shift+Enter must not have sent the first line.
  key(Qt::Key_Return, Qt::ShiftModifier);
  p.input()->insertPlainText("第二行");
  EXPECT_EQ(p.input()->toPlainText(), "第一行\n第二行");
  EXPECT_TRUE(p.state().messages().isEmpty());
  key(Qt::Key_Return);
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  // The question and its answer: one exchange adds two messages. The same count after the blank
  // Enter further down shows that no message was added.
  ASSERT_EQ(p.state().messages().size(), 2);
  EXPECT_EQ(p.state().messages().first().content(), "第一行\n第二行");
  EXPECT_EQ(p.input()->toPlainText(), "") << "the sent text leaves the field";
  EXPECT_FALSE(p.sendButton()->isEnabled());

  // Blanks alone do not enable sending; Enter on them sends nothing.
  p.input()->insertPlainText("   ");
  EXPECT_FALSE(p.sendButton()->isEnabled());
  key(Qt::Key_Return);
  EXPECT_EQ(p.state().messages().size(), 2);
}

TEST_F(AiChatPanelTest, ControlVWithATextOnlyModelPutsTheClipboardTextInTheField) {
  AiChatPanel& p = panel();
  // Holds because the account's models have not been supplied and the model chosen by default
  // takes no images. The text branch of the paste is what this test is about.
  ASSERT_FALSE(p._visionEnabled());
  QApplication::clipboard()->setText("XY");
  {
    SCOPED_TRACE("over a selection");
    p.input()->setPlainText("abcdef");
    // Selects "bc" in "abcdef": the caret goes to 1 and then to 3 with the anchor kept. Pasting
    // "XY" gives "aXYdef" with the caret after the pasted text, at 1 + 2 = 3.
    QTextCursor c = p.input()->textCursor();
    c.setPosition(1);
    c.setPosition(3, QTextCursor::KeepAnchor);
    // textCursor() hands out a copy, so the selection has no effect on the field until it is set
    // back.
    p.input()->setTextCursor(c);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(p.input()->toPlainText(), "aXYdef");
    EXPECT_EQ(p.input()->textCursor().position(), 3);
    EXPECT_FALSE(p.input()->textCursor().hasSelection());
  }
  {
    SCOPED_TRACE("without a caret: at the end");
    // setPlainText leaves the cursor at 0. The field has no focus and no selection here, so the
    // paste is expected at the end and not at that position: "abcXY", not "XYabc".
    p.input()->setPlainText("abc");
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(p.input()->toPlainText(), "abcXY");
    EXPECT_EQ(p.state().inputText(), "abcXY");
  }
  {
    SCOPED_TRACE("at the caret");
    p.show();
    p.activateWindow();
    // A widget gets the keyboard focus only in an active window. Without this wait the field would
    // count as having no caret and the text would land at the end, as in the block above.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p, test::kHangGuardMs));
    p.input()->setFocus();
    p.input()->setPlainText("abc");
    QTextCursor c = p.input()->textCursor();
    c.setPosition(1);
    p.input()->setTextCursor(c);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(p.input()->toPlainText(), "aXYbc");
  }
  {
    SCOPED_TRACE("an image on the clipboard is not taken by a text-only model");
    // Setting an image replaces the clipboard's text, so there is nothing but the image to paste.
    QApplication::clipboard()->setImage(QImage::fromData(pngBytes()));
    p.input()->setPlainText("");
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(p.state().pendingImages().isEmpty());
  }
}

TEST_F(AiChatPanelTest, ControlVWithAVisionModelAddsTheClipboardImageAsPng) {
  AiChatPanel& p = panel();
  useModels({model("text"), model("eyes", true)});
  // Supplying the list does not select the model with vision; the choice has to be made as well
  // before an image can be pasted.
  p._onModelChanged(model("eyes", true));
  ASSERT_TRUE(p._visionEnabled());
  QApplication::clipboard()->setImage(QImage::fromData(pngBytes(Qt::blue)));
  key(Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(p.state().pendingImages().size(), 1);
  const QByteArray png = p.state().pendingImages().first();
  // The clipboard held a decoded image, so the panel had to encode it. The signature shows the
  // format, and decoding one pixel shows that the content is the blue image and not merely some
  // PNG.
  EXPECT_TRUE(png.startsWith("\x89PNG"));
  EXPECT_EQ(QImage::fromData(png).pixelColor(1, 1), QColor(Qt::blue));
  EXPECT_TRUE(p.imageStrip()->isVisibleTo(&p));
  EXPECT_TRUE(p.sendButton()->isEnabled()) << "an image alone may be sent";
  EXPECT_EQ(p.input()->toPlainText(), "");

  // Without an image the paste falls back to text.
  QApplication::clipboard()->setText("文字");
  key(Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(p.input()->toPlainText(), "文字");
  EXPECT_EQ(p.state().pendingImages().size(), 1);
}

// ---- models and images ----

TEST_F(AiChatPanelTest, OneModelShowsNoSelector) {
  AiChatPanel& p = panel();
  EXPECT_TRUE(p.modelSelector()->isVisibleTo(&p)) << "the built-in models";
  useModels({model("only")});
  // With nothing to choose between, the selector goes. The image button is hidden too, as the
  // model left over takes no images.
  EXPECT_FALSE(p.modelSelector()->isVisibleTo(&p)) << "one model: no selector";
  EXPECT_EQ(p.input()->placeholderText(), "输入指令，Enter 发送，Shift+Enter 换行");
  EXPECT_FALSE(p.imageButton()->isVisibleTo(&p));
}

TEST_F(AiChatPanelTest, SelectorHintsAndPendingImagesFollowTheModel) {
  AiChatPanel& p = panel();
  useModels({model("text"), model("eyes", true)});
  ASSERT_TRUE(p.modelSelector()->isVisibleTo(&p));
  // The menu follows the order of the supplied list: action 0 is "text" and action 1 is "eyes".
  // The triggers below rely on these positions.
  ASSERT_EQ(p.modelMenu()->actions().size(), 2);

  p.modelMenu()->actions().at(1)->trigger();
  EXPECT_EQ(p.state().selectedModel().id, "eyes");
  EXPECT_EQ(prefs.getString("modelId"), "eyes");
  EXPECT_EQ(p.input()->placeholderText(), "输入指令或粘贴图片，Enter 发送");
  ASSERT_TRUE(p.imageButton()->isVisibleTo(&p));
  EXPECT_TRUE(p.modelSelector()->text().contains("图片"));

  // Picked files in order; unreadable ones are skipped; a cancelled dialog adds nothing.
  const QString a = dir.path() + "/a.png";
  QFile fa(a);
  ASSERT_TRUE(fa.open(QIODevice::WriteOnly));
  fa.write(pngBytes(Qt::red));
  // Closing writes the buffered bytes to disk; the panel opens the file by its path right after.
  fa.close();
  // The same file is picked twice on purpose, with an unreadable path between. Three picks less
  // the missing one leave two images, so duplicates are kept.
  picked = {a, dir.path() + "/missing.png", a};
  p.imageButton()->click();
  ASSERT_EQ(p.state().pendingImages().size(), 2);
  picked = {};
  p.imageButton()->click();
  EXPECT_EQ(p.state().pendingImages().size(), 2);
  EXPECT_EQ(p.imageStrip()->widget()->findChildren<QToolButton*>("aiChatThumbnail").size(), 2);

  // Removing one keeps the other; choosing a model that takes images keeps them.
  p.imageStrip()->widget()->findChildren<QToolButton*>("aiChatRemoveImage").first()->click();
  EXPECT_EQ(p.state().pendingImages().size(), 1);
  // Chooses the model that is already selected. Doing so must neither drop the remaining image nor
  // show the toast about removed images.
  p.modelMenu()->actions().at(1)->trigger();
  EXPECT_EQ(p.state().pendingImages().size(), 1);
  EXPECT_TRUE(toasts.isEmpty());

  // A text-only model empties the strip and says so.
  p.modelMenu()->actions().at(0)->trigger();
  EXPECT_TRUE(p.state().pendingImages().isEmpty());
  EXPECT_FALSE(p.imageStrip()->isVisibleTo(&p));
  EXPECT_EQ(toasts, QStringList{"已切换到纯文本模型，已移除待发送图片"});
}

// ---- the run ----

TEST_F(AiChatPanelTest, ARunStreamsAtEachTickAndStopEndsTheBubble) {
  // Made with these arguments, the answer stays open after its chunks. The run therefore lasts
  // until the test stops it, which gives time to look at the controls in between.
  scripted.script = {
      test::ModelAnswer{{test::textChunk("你好"), test::textChunk("，世界")}, nullptr, true}};
  AiChatPanel& p = panel();
  useModels({model("text"), model("eyes", true)});
  p._onModelChanged(model("eyes", true));
  p.input()->insertPlainText("打个招呼");
  key(Qt::Key_Return);
  // The status text gives way once the answer begins, so its absence shows that the chunks are in.
  // The bubble is still empty at that point, because received text waits for the next refresh.
  ASSERT_TRUE(test::waitFor([&] { return !p.state().status().has_value(); }));
  ASSERT_TRUE(p.state().isRunning());
  EXPECT_EQ(bubble().content(), "");
  // One refresh interval on the test's clock. Both chunks arrived before it, so they appear
  // together as one text.
  clock.advance(AiChatPanelState::kBubbleRefreshMs);
  EXPECT_EQ(bubble().content(), "你好，世界");
  EXPECT_TRUE(bubble().pending());
  ASSERT_NE(list().bubbleAt(1), nullptr);
  ASSERT_NE(list().bubbleAt(1)->text(), nullptr);
  EXPECT_EQ(list().bubbleAt(1)->text()->toPlainText(), "你好，世界") << "on screen at the tick";

  EXPECT_EQ(p.sendButton()->toolTip(), "停止");
  EXPECT_TRUE(p.sendButton()->isEnabled());
  EXPECT_FALSE(p.imageButton()->isEnabled());
  EXPECT_FALSE(p.modelSelector()->isEnabled());
  p.input()->insertPlainText("再来");
  key(Qt::Key_Return);
  EXPECT_EQ(p.state().messages().size(), 2) << "Enter sends nothing during a run";
  EXPECT_EQ(p.input()->toPlainText(), "再来");

  // The send button doubles as the stop button during a run, which is why it stays enabled while
  // the image button and the model selector do not.
  p.sendButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  EXPECT_EQ(bubble().content(), "你好，世界\n\n_（已停止）_");
  EXPECT_FALSE(bubble().pending());
  // Five more intervals would bring out a refresh left over from the run, which could overwrite
  // the stopped text or add to it.
  clock.advance(AiChatPanelState::kBubbleRefreshMs * 5);
  test::settle();
  EXPECT_EQ(bubble().content(), "你好，世界\n\n_（已停止）_") << "nothing appended after";
  EXPECT_EQ(p.sendButton()->toolTip(), "发送");
  EXPECT_TRUE(p.imageButton()->isEnabled());
}

// A service that floods: line after line on every turn of the event loop, until stopped.
TEST_F(AiChatPanelTest, StopMidFloodEndsTheStreamAtOnceAndTheBubbleStaysAsStopped) {
  // Shared pointers, since the stream's coroutine and the cancellation listener hold these values
  // in copies of their own, apart from the test's local variables.
  auto sent = std::make_shared<qsizetype>(0);
  auto cancelled = std::make_shared<bool>(false);
  runStream = [sent, cancelled](QList<LlmMessage>, AgentCancellationToken token, LlmModel,
                                std::shared_ptr<AgentSessionState>) {
    token.addCancellationListener([cancelled] { *cancelled = true; });
    return AgentEventStream([sent, token](AgentEventSink sink) -> Task<void> {
      int line = 0;
      // Each turn sends at least 8192 characters, so the 600,000 waited for below are reached
      // within 74 turns. Cancellation is looked at once per turn, before the next piece is built.
      while (!token.isCancellationRequested()) {
        QString piece;
        while (piece.size() < 8192) piece += QStringLiteral("第 %1 行，没有空行\n").arg(line++);
        sink.send(std::make_shared<AgentTextDelta>(piece));
        *sent += piece.size();
        // Gives control back to the event loop between pieces. Without it the loop would hold the
        // only thread, and neither the click on stop nor the bubble's reading could take place.
        co_await suspendUntil<bool>([](Resumer<bool> resume) {
          QTimer::singleShot(0, QApplication::instance(), [resume] { resume(true); });
        });
      }
    });
  };
  AiChatPanel& p = panel();
  p.input()->setPlainText(QStringLiteral("写很多行"));
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return *sent >= 600000; }));
  clock.advance(AiChatPanelState::kBubbleRefreshMs);  // the bubble takes what came
  ASSERT_NE(list().bubbleAt(1), nullptr);
  ASSERT_NE(list().bubbleAt(1)->text(), nullptr);
  // Confirms that the stop comes while the bubble is still taking in its text, the case in which
  // an older reading might finish late and replace the stopped one.
  EXPECT_TRUE(list().bubbleAt(1)->text()->reading()) << "a long text is read over many turns";

  p.sendButton()->click();
  // Checked with no wait after the click: the cancellation must run inside the click's handler and
  // not on a later turn of the event loop.
  EXPECT_TRUE(*cancelled) << "the click reaches the service at once";
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  const QString stopped = bubble().content();
  EXPECT_TRUE(stopped.endsWith(QStringLiteral("\n\n_（已停止）_")));
  EXPECT_FALSE(bubble().pending());
  AiChatBubbleText* text = list().bubbleAt(1)->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !text->reading(); }, test::kHangGuardMs));
  const QString shown = text->toPlainText();
  // The stored text has the stop note between underscores; shown as Markdown they become emphasis,
  // so the plain text on screen ends with the note alone.
  EXPECT_TRUE(shown.endsWith(QStringLiteral("（已停止）"))) << shown.right(40).toStdString();
  const qsizetype sentAtStop = *sent;
  clock.advance(AiChatPanelState::kBubbleRefreshMs * 5);
  test::settle();
  EXPECT_EQ(*sent, sentAtStop) << "nothing more was asked of the service";
  EXPECT_EQ(bubble().content(), stopped);
  ASSERT_NE(list().bubbleAt(1), nullptr);
  EXPECT_EQ(list().bubbleAt(1)->text()->toPlainText(), shown);
}

// A route that was begun and never finished leaves no claim on ■: the next answer's stop still
// reaches the service.
TEST_F(AiChatPanelTest, StopReachesTheServiceAfterARouteLeftUnfinished) {
  auto cancelled = std::make_shared<bool>(false);
  auto started = std::make_shared<bool>(false);
  runStream = [cancelled, started](QList<LlmMessage>, AgentCancellationToken token, LlmModel,
                                   std::shared_ptr<AgentSessionState>) {
    token.addCancellationListener([cancelled] { *cancelled = true; });
    return AgentEventStream([token, started](AgentEventSink sink) -> Task<void> {
      // Sent before `started` is set, so the answer already has a line when the test clicks stop.
      sink.send(std::make_shared<AgentTextDelta>(QStringLiteral("第一行\n")));
      *started = true;
      while (!token.isCancellationRequested()) {
        co_await suspendUntil<bool>([](Resumer<bool> resume) {
          QTimer::singleShot(0, QApplication::instance(), [resume] { resume(true); });
        });
      }
    });
  };
  AiChatPanel& p = panel();
  // Begun with no matching end before the question is sent. The question then becomes message 0,
  // and the last checks show that the stop note goes to the answer and not to it.
  p.state().beginRoute(0);
  p.input()->setPlainText(QStringLiteral("写一行"));
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return *started; }));

  p.sendButton()->click();
  EXPECT_TRUE(*cancelled) << "the click reaches the service";
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  EXPECT_EQ(p.state().messages().at(0).content(), QStringLiteral("写一行"))
      << "the question is not marked as stopped";
  EXPECT_TRUE(bubble().content().endsWith(QStringLiteral("_（已停止）_")));
}

// An answer longer than a bubble shows (its start, a note, its end) is copied whole: 复制 gives
// exactly the stored text, on the answer as it came and on the conversation opened again.
TEST_F(AiChatPanelTest, CopyGivesTheWholeLongAnswerAsStored) {
  QString answer;
  for (int i = 0; answer.size() < 706917; ++i)
    answer += QStringLiteral("第 %1 行：按乡镇汇总的乔木林地面积，单位亩，与状态栏一致。\n").arg(i);
  // With no line break at the end, a copy that adds or trims one would differ from the stored
  // text.
  answer += QStringLiteral("最后一句没有换行");
  // Guards the test's own premise: if the shown limit grew past this length, the bubble would hold
  // the whole answer and copying it would prove nothing.
  ASSERT_GT(answer.size(), kShownAnswerChars + 4096);
  scripted.script = {test::textAnswer(answer)};
  AiChatPanel& p = panel();
  exchange(QStringLiteral("写很多行"));
  ASSERT_EQ(bubble().content(), answer);
  // Copies through the button and returns what reached the clipboard. The list has bubbles only
  // for rows in view, so it scrolls down and waits for the bubble first. It checks with EXPECT
  // because a gtest ASSERT cannot be used in a function that returns a value.
  const auto copied = [&] {
    list()._scrollToBottom(true);
    EXPECT_TRUE(test::waitFor([&] { return list().bubbleAt(1) != nullptr; }));
    AiChatCopyButton* copy = list().bubbleAt(1)->copyButton();
    EXPECT_NE(copy, nullptr);
    if (!copy) return QString();
    // Cleared so that text from an earlier copy cannot pass for the result of this click.
    QApplication::clipboard()->clear();
    copy->click();
    return QApplication::clipboard()->text();
  };
  const QString first = copied();
  EXPECT_EQ(first.size(), answer.size());
  // The strings are compared inside EXPECT_TRUE, so a failure prints two sizes and not two texts
  // of some 700,000 characters.
  EXPECT_TRUE(first == answer) << "copied " << first.size() << " of " << answer.size();

  // Saving goes on apart from the run, so the store must be idle before its content is read back.
  store.waitForIdle();
  const QList<Conversation> saved = store.loadAll().result();
  ASSERT_EQ(saved.size(), 1);
  ASSERT_EQ(saved.first().messages().size(), 2);
  EXPECT_TRUE(saved.first().messages().at(1).content() == answer) << "stored whole";
  // Empties the list first, so the second copy comes from bubbles built out of the loaded
  // conversation and not from those of the run.
  p.state().newConversation();
  ASSERT_TRUE(test::waitFor([&] { return p.state().messages().isEmpty(); }));
  p.state().showConversation(saved.first());
  const QString again = copied();
  EXPECT_TRUE(again == answer) << "copied " << again.size() << " of " << answer.size();
}

// An answer that ends in a failure keeps all the text that came before it and says why it
// ends: a refresh of the streamed text due just then does not put back its shown start.
TEST_F(AiChatPanelTest, AnAnswerCutByAFailureKeepsAllItsTextAndSaysWhy) {
  QString answer;
  for (int i = 0; answer.size() < 900000; ++i)
    answer += QStringLiteral("第 %1 行，没有空行\n").arg(i);
  const QString why = QStringLiteral(
      "回复超过 64 MiB 的长度上限，已在此截断：以上是截断前收到的内容，其后的部分没有接收。");
  // Two flags order the steps: the stream sets `failed` after sending the error, and the test sets
  // `gate` to let the run finish. The time between them is when a late refresh could do harm.
  auto gate = std::make_shared<bool>(false);
  auto failed = std::make_shared<bool>(false);
  runStream = [&, gate, failed](QList<LlmMessage>, AgentCancellationToken, LlmModel,
                                std::shared_ptr<AgentSessionState>) {
    return AgentEventStream([answer, why, gate, failed](AgentEventSink sink) -> Task<void> {
      // The answer goes out in two parts, cut at 300,000; left() and mid() with the same number
      // join again without a gap or an overlap.
      sink.send(std::make_shared<AgentTextDelta>(answer.left(300000)));
      co_await suspendUntil<bool>([](Resumer<bool> resume) {
        QTimer::singleShot(0, QApplication::instance(), [resume] { resume(true); });
      });
      sink.send(std::make_shared<AgentTextDelta>(answer.mid(300000)));
      sink.send(std::make_shared<AgentError>(why));
      *failed = true;
      // The run winds down later; the bubble's refresh comes due meanwhile.
      while (!*gate) {
        co_await suspendUntil<bool>([](Resumer<bool> resume) {
          QTimer::singleShot(1, QApplication::instance(), [resume] { resume(true); });
        });
      }
      sink.send(AgentDone::instance());
    });
  };
  AiChatPanel& p = panel();
  p.input()->setPlainText(QStringLiteral("写很多行"));
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return *failed; }));
  // The error has been sent but the run is still open. Moving the clock by two intervals makes the
  // pending refresh fall due in just that state.
  clock.advance(AiChatPanelState::kBubbleRefreshMs * 2);
  test::settle();
  *gate = true;
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  const QString expected = answer + QStringLiteral("\n\n⚠️ ") + why;
  EXPECT_FALSE(bubble().pending());
  // The size is compared first because its failure message is short and tells how much text was
  // lost; the full comparison after it reports only true or false.
  EXPECT_EQ(bubble().content().size(), expected.size());
  EXPECT_TRUE(bubble().content() == expected);
  store.waitForIdle();
  const QList<Conversation> saved = store.loadAll().result();
  ASSERT_EQ(saved.size(), 1);
  EXPECT_TRUE(saved.first().messages().last().content() == expected) << "stored whole";
  // The bubble shows the start, the note that it shows only that, and why the answer ends.
  list()._scrollToBottom(true);
  ASSERT_TRUE(test::waitFor([&] { return list().bubbleAt(1) != nullptr; }));
  AiChatBubbleText* text = list().bubbleAt(1)->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !text->reading(); }, test::kHangGuardMs));
  const QString shown = text->toPlainText();
  EXPECT_TRUE(shown.contains(QStringLiteral("“复制”可取得全文")));
  EXPECT_TRUE(shown.endsWith(why)) << shown.right(80).toStdString();
}

// ---- the message list ----

// A long answer is read once: the list makes its bubble anew (a run starts and ends, the answer
// leaves the view and comes back) and shows the text it read before.
TEST_F(AiChatPanelTest, AFinishedAnswerIsNotReadAgainWhenTheListIsMadeAgain) {
  QString table = QStringLiteral("| # | 图斑 | 面积（亩） |\n|---:|---|---:|\n");
  // The marker %1 occurs twice in the row, and one arg() fills both. For i = 1 the row reads
  // number 1, name ending in 1, area 3.7; for i = 150 the area is 555.0.
  for (int i = 1; i <= 150; ++i)
    table += QStringLiteral("| %1 | 图斑%1 | %2 |\n").arg(i).arg(i * 3.7, 0, 'f', 1);
  scripted.script = {test::textAnswer(table), test::textAnswer("好的。")};
  panel();
  exchange("列出图斑");
  QScrollBar* bar = list().verticalScrollBar();
  bar->setValue(0);
  test::settle();
  ASSERT_NE(list().bubbleAt(1), nullptr);
  // QPointer turns null when its object is deleted. That is how the test later tells a new bubble
  // from the old one, and a text widget that was kept from one that was rebuilt.
  const QPointer<AiChatBubble> first = list().bubbleAt(1);
  const QPointer<AiChatBubbleText> text = first->text();
  ASSERT_TRUE(QTest::qWaitFor([&] { return text && !text->reading(); }, test::kHangGuardMs));
  // Taken once the reading is over, as the number that must not rise whatever happens to the
  // bubble around the text.
  const int reads = text->markdownReads();

  exchange("谢谢");  // the run's start and end make every bubble in view anew
  bar->setValue(bar->maximum());
  test::settle();
  bar->setValue(0);
  test::settle();
  ASSERT_NE(list().bubbleAt(1), nullptr);
  EXPECT_TRUE(first.isNull()) << "the bubble was made anew";
  EXPECT_EQ(list().bubbleAt(1)->text(), text.data()) << "with the text read before";
  EXPECT_EQ(text->markdownReads(), reads);
  EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("图斑150")));
  // Qt hides a widget when it gets a new parent, so text handed to a new bubble has to be shown
  // again; the pointer and the read count alone would not reveal that.
  EXPECT_TRUE(text->isVisibleTo(list().bubbleAt(1)));

  // Nor when a run starts and ends while the answer is out of view.
  QString lines;
  for (int i = 0; i < 60; ++i) lines += QStringLiteral("第 %1 行。\n\n").arg(i);
  // Sixty paragraphs push the table far above the viewport. Its bubble is then gone while the next
  // run starts and ends, and the text has to outlast a time with no bubble holding it.
  scripted.script = {test::textAnswer(lines), test::textAnswer("好的。")};
  exchange("再写一些");
  bar->setValue(bar->maximum());
  test::settle();
  ASSERT_EQ(list().bubbleAt(1), nullptr) << "the table is out of view";
  exchange("谢谢");
  bar->setValue(0);
  test::settle();
  ASSERT_NE(list().bubbleAt(1), nullptr);
  EXPECT_EQ(list().bubbleAt(1)->text(), text.data()) << "with the text read before";
  EXPECT_EQ(text->markdownReads(), reads);
}

// Every bubble shows its whole text: short user lines, one-line replies, two-line replies and
// long answers, at two panel widths. The text's laid-out height fits its widget (nothing
// scrolled away or clipped) and the widget lies inside the painted bubble.
TEST_F(AiChatPanelTest, BubblesHoldTheirWholeTextAtEveryLength) {
  QString longText;
  for (int i = 0; i < 12; ++i)
    longText += QStringLiteral("第%1段：按地类统计地块面积，单位亩，结果与状态栏一致。").arg(i + 1);
  scripted.script = {test::textAnswer("好的。"), test::textAnswer("第一行\n\n第二行"),
                     test::textAnswer(longText), test::textAnswer("连接中断，请重试。")};
  AiChatPanel& p = panel();
  for (const QString& text :
       {QStringLiteral("嗯"), QStringLiteral("两行"), longText, QStringLiteral("再试")})
    exchange(text);
  // The narrower width makes the same texts wrap into more lines, so heights worked out for 420
  // pixels have to be worked out again.
  for (const int width : {420, 300}) {
    p.resize(width, 800);
    test::settle();
    // Every row comes into view once as the list is scrolled from its top to its end.
    QSet<int> checked;
    QScrollBar* bar = list().verticalScrollBar();
    // Steps by half a viewport, so a row passed over at one step still comes into view at the
    // next. The lower bound of 1 keeps the loop moving, and clamping to the current maximum allows
    // for the range changing as rows are measured.
    for (int y = 0;; y += std::max(1, list().viewport()->height() / 2)) {
      bar->setValue(std::min(y, bar->maximum()));
      test::settle();
      for (int i = 0; i < p.state().messages().size(); ++i) {
        AiChatBubble* b = list().bubbleAt(i);
        // A row out of view has no bubble and is left for a later step; one already checked at
        // this width is skipped.
        if (!b || checked.contains(i)) continue;
        AiChatBubbleText* t = b->text();
        ASSERT_NE(t, nullptr) << i;
        SCOPED_TRACE(QStringLiteral("bubble %1 at %2 px: %3")
                         .arg(i)
                         .arg(width)
                         .arg(t->toPlainText().left(20))
                         .toStdString());
        // The height is measured on the document, so a document font other than the widget's would
        // make the measurements below describe another text.
        EXPECT_EQ(t->document()->defaultFont(), t->font());
        EXPECT_EQ(t->verticalScrollBar()->maximum(), 0);
        // Layout sizes are fractions and widget sizes whole pixels; half a pixel allows for the
        // rounding.
        EXPECT_LE(t->document()->size().height(), t->viewport()->height() + 0.5);
        EXPECT_LE(t->document()->size().width(), t->viewport()->width() + 0.5);
        EXPECT_TRUE(b->bubbleRect().contains(t->geometry()))
            << b->bubbleRect().height() << " " << t->geometry().height();
        checked.insert(i);
      }
      if (bar->value() >= bar->maximum()) break;
    }
    // Four exchanges of two messages each. Without this count a row that never came into view
    // would go unnoticed.
    EXPECT_EQ(checked.size(), 8);
  }
}

TEST_F(AiChatPanelTest, BubblesOfferEditRegenerateAndCopyWhereTheyApply) {
  scripted.script = {test::textAnswer("第一个回答"), test::textAnswer("第二个回答")};
  AiChatPanel& p = panel();
  exchange("问一");
  exchange("问二");
  ASSERT_EQ(list().rowCount(), 4);
  auto at = [&](int i) {
    AiChatBubble* b = list().bubbleAt(i);
    EXPECT_NE(b, nullptr) << i;
    return b;
  };
  EXPECT_NE(at(0)->editButton(), nullptr);
  EXPECT_NE(at(2)->editButton(), nullptr);
  EXPECT_EQ(at(1)->regenerateButton(), nullptr) << "only the last reply";
  ASSERT_NE(at(3)->regenerateButton(), nullptr);
  EXPECT_EQ(at(3)->regenerateButton()->text(), "↻ 重新生成");
  EXPECT_NE(at(1)->copyButton(), nullptr);
  EXPECT_EQ(at(0)->copyButton(), nullptr);

  // Copy: "已复制" for 1,500 ms on the clock.
  AiChatCopyButton* copy = at(1)->copyButton();
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), "第一个回答");
  EXPECT_TRUE(copy->text().contains("已复制"));
  // One millisecond short of the reset and then the last one: the label must hold for the full
  // time and change exactly at its end.
  clock.advance(AiChatCopyButton::kResetMs - 1);
  EXPECT_TRUE(copy->text().contains("已复制"));
  clock.advance(1);
  EXPECT_TRUE(copy->text().contains("复制"));
  // The label before the reset also contains the word looked for here, so it is copied() that
  // settles whether the button has gone back.
  EXPECT_FALSE(copy->copied());

  // During a run: status and dots in the pending bubble, no edit or regenerate anywhere.
  scripted.script = {test::ModelAnswer{{test::textChunk("思考中")}, nullptr, true}};
  p.input()->setPlainText("问三");
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return p.state().isRunning() && list().rowCount() == 6; }));
  list()._scrollToBottom(true);
  ASSERT_TRUE(test::waitFor([&] { return list().bubbleAt(5) != nullptr; }));
  AiChatBubble* pending = list().bubbleAt(5);
  EXPECT_NE(pending->typingIndicator(), nullptr);
  // The status may already have given way to the text, depending on how far the run has come; its
  // label is compared only while there is one.
  if (p.state().status()) {
    ASSERT_NE(pending->statusLabel(), nullptr);
    EXPECT_EQ(pending->statusLabel()->text(), *p.state().status());
  }
  for (int i = 0; i < 5; ++i) {
    // Rows scrolled out of view have no bubble, so the loop checks those that exist.
    if (AiChatBubble* b = list().bubbleAt(i)) {
      EXPECT_EQ(b->editButton(), nullptr) << i;
      EXPECT_EQ(b->regenerateButton(), nullptr) << i;
    }
  }
  EXPECT_NE(list().bubbleAt(3)->copyButton(), nullptr) << "copying stays during a run";
  p.state().stop();
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  ASSERT_NE(list().bubbleAt(5), nullptr);
  EXPECT_EQ(list().bubbleAt(5)->typingIndicator(), nullptr) << "the dots go with the run";
}

TEST_F(AiChatPanelTest, TheCardsFollowTheMessagesUntilTheirCallerHasTheAnswer) {
  AiChatPanel& p = panel();
  ToolApprovalRequest request;
  request.preflight.summary = "将删除图层";
  // Asks for both cards directly through the state, with no model run. The futures are what a
  // caller would wait on, and they stay open until the buttons are clicked.
  const QFuture<ApprovalDecision> decided = p.state()._confirmDestructive(request);
  const QFuture<std::optional<QString>> answered =
      p.state()._handleAskUser(AskUserRequest{"哪个年份？", {"2023"}, true});
  ASSERT_TRUE(test::waitFor([&] { return list().approvalCard() && list().askUserCard(); }));
  ApprovalCard* approval = list().approvalCard();
  AskUserCard* question = list().askUserCard();
  EXPECT_EQ(approval->parentWidget(), list().viewport());
  EXPECT_EQ(approval->impactLabel()->text(), "影响范围：将删除图层");
  EXPECT_GE(question->geometry().top(), approval->geometry().bottom()) << "the cards in order";

  // Typing survives the panel's other changes.
  question->answerField()->setText("2024 年");
  // Any change of the state would do here. The card must remain the same widget, since one built
  // anew would lose the typed text and the cursor.
  p.state().setPendingImages({});
  test::settle();
  EXPECT_EQ(list().askUserCard(), question);
  EXPECT_EQ(question->answerField()->text(), "2024 年");

  approval->allowButton()->click();
  // Comes before the event loop has had a chance to remove the card, so the second click does
  // reach a button. The first decision stands.
  approval->cancelButton()->click();  // ignored: the answer is in
  test::settle(decided);
  EXPECT_EQ(decided.result(), ApprovalDecision::allowOnce);
  ASSERT_TRUE(test::waitFor([&] { return list().approvalCard() == nullptr; }));

  question->answerButton()->click();
  test::settle(answered);
  // The typed text is the answer, although the question offered "2023" as a choice.
  EXPECT_EQ(answered.result(), QString("2024 年"));
  ASSERT_TRUE(test::waitFor([&] { return list().askUserCard() == nullptr; }));
}

TEST_F(AiChatPanelTest, AReplysStepsShowAsTraceCards) {
  auto tool = std::make_shared<test::FakeTool>("get_layer_info");
  // The tool fails with a message about a path lacking authorization. The step then counts as not
  // completed, and its card offers a button to authorize.
  tool->onExecute = [](const Json&, const ToolContext&) {
    return QtFuture::makeReadyFuture(ToolResult::failure("路径尚未获得所需授权：/x/a.shp"));
  };
  registry.registerTool(tool);
  // Two answers for one question: the first asks for the tool, the second is given once the tool's
  // result is back. Both belong to a single reply, with one step in it.
  scripted.script = {test::callsAnswer({test::toolCall("c1", "get_layer_info", Json::object())}),
                     test::textAnswer("没找到")};
  panel();
  exchange("图层信息");
  ASSERT_TRUE(test::waitFor([&] { return list().bubbleAt(1) != nullptr; }));
  ASSERT_EQ(bubble().tools().size(), 1) << bubble().content().toStdString();
  auto* steps = list().bubbleAt(1)->findChild<ToolTraceList*>();
  ASSERT_NE(steps, nullptr);
  EXPECT_EQ(steps->header()->label()->text(), "执行轨迹 · 1 步");
  ASSERT_EQ(steps->cards().size(), 1);
  EXPECT_EQ(steps->cards().first()->_statusText(), "未完成");
  EXPECT_NE(steps->cards().first()->authorizeButton(), nullptr);
  const int before = list().bubbleAt(1)->height();
  // Sent to the card itself, close to its top left corner. The wait then fetches the bubble afresh
  // each time, as the list may build it anew when the row's height changes.
  QTest::mouseClick(steps->cards().first(), Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_TRUE(test::waitFor([&] {
    return list().bubbleAt(1) && list().bubbleAt(1)->height() > before;
  })) << "the row grows with the expanded card";
}

TEST_F(AiChatPanelTest, AnswersShowMarkdownWithoutHtmlOrRemoteResourcesAndLinksOpenChecked) {
  scripted.script = {test::textAnswer(
      "**粗体** <b>标签</b>\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n[网页](https://host/x) "
      "[邮件](mailto:a@b) ![图](http://remote.example/i.png)")};
  panel();
  exchange("给我看");
  AiChatBubble* b = list().bubbleAt(1);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->text(), nullptr);
  const QString plain = b->text()->toPlainText();
  EXPECT_TRUE(plain.contains("<b>标签</b>")) << "raw HTML stays text: " << plain.toStdString();
  EXPECT_FALSE(plain.contains("**"));
  // An invalid value means the text widget offers nothing for the remote picture, so showing an
  // answer does not fetch what the model linked to.
  EXPECT_FALSE(b->text()
                   ->loadResource(QTextDocument::ImageResource, QUrl("http://remote.example/i.png"))
                   .isValid());

  // The signal is raised by hand in place of a click on the link's position, which would depend on
  // the layout.
  emit b->text()->anchorClicked(QUrl("https://host/x"));
  ASSERT_EQ(launches.size(), 1);
  EXPECT_EQ(launches.first().arguments, QStringList{"https://host/x"});
  emit b->text()->anchorClicked(QUrl("mailto:a@b"));
  EXPECT_EQ(warnings, QStringList{"无法打开链接：mailto:a@b"});
}

TEST_F(AiChatPanelTest, ControlWheelScalesTheTextAndTheBadgeResetsIt) {
  AiChatPanel& p = panel();
  wheel(120, Qt::ControlModifier);
  // One notch up adds 0.1 to the scale of 1.0, and the value is written to the preferences along
  // with it.
  EXPECT_DOUBLE_EQ(p.contentScale(), 1.1);
  EXPECT_EQ(prefs.getDouble("contentScale"), 1.1);
  ASSERT_TRUE(list().zoomBadge()->isVisibleTo(&list()));
  EXPECT_TRUE(list().zoomBadge()->text().contains("110%"));
  list().zoomBadge()->click();
  EXPECT_DOUBLE_EQ(p.contentScale(), 1.0);
  EXPECT_FALSE(list().zoomBadge()->isVisibleTo(&list()));

  // 0.1 lies below the lower limit, so the scale stops at 0.6.
  p._setContentScale(0.1);
  EXPECT_DOUBLE_EQ(p.contentScale(), 0.6);
  // A marker the panel would not write by itself here. The notch down at the limit leaves the
  // scale at 0.6, so if the preference were written again, 2.0 would be gone.
  prefs.set("contentScale", 2.0);
  wheel(-120, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(p.contentScale(), 0.6);
  EXPECT_EQ(prefs.getDouble("contentScale"), 2.0) << "an unchanged scale is not written";

  // A reset of the display preferences puts 1.0 back without writing it.
  p._onUiPreferencesReset();
  EXPECT_DOUBLE_EQ(p.contentScale(), 1.0);
  EXPECT_EQ(prefs.getDouble("contentScale"), 2.0);
}

TEST_F(AiChatPanelTest, ALongConversationFollowsOutputUnlessTheUserScrolledUp) {
  QString answer;
  for (int i = 0; i < 12; ++i) answer += QStringLiteral("第 %1 行的回答内容。\n\n").arg(i);
  scripted.script = {test::textAnswer(answer)};
  AiChatPanel& p = panel();
  // Fifteen exchanges give the 30 rows checked next, far more than the viewport holds, so the list
  // has to do without bubbles for some of them.
  for (int i = 0; i < 15; ++i) exchange(QStringLiteral("问题 %1").arg(i));
  ASSERT_EQ(list().rowCount(), 30);
  QScrollBar* bar = list().verticalScrollBar();
  list()._scrollToBottom(true);  // as when a conversation is opened
  ASSERT_TRUE(test::waitFor([&] { return list().distanceToEnd() == 0; }));
  EXPECT_LT(list().bubbleCount(), list().rowCount()) << "bubbles only for rows in view";
  EXPECT_FALSE(list().jumpButtonShown());

  // Scrolled up: the jump button; new output does not move the view.
  bar->setValue(bar->value() - 300);
  EXPECT_TRUE(list().jumpButtonShown());
  EXPECT_TRUE(list().jumpButton()->isVisibleTo(&p));
  scripted.script = {test::ModelAnswer{{test::textChunk(answer)}, nullptr, true}};
  p.input()->setPlainText("再问");
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return p.state().isRunning(); }));
  // The run's start brings the view down; the user goes up again.
  ASSERT_TRUE(test::waitFor([&] { return list().distanceToEnd() == 0; }));
  // Measured from the new maximum, since the new question and the pending answer have made the
  // list longer.
  bar->setValue(bar->maximum() - 300);
  const int held = bar->value();
  // The refresh lengthens the last bubble and with it the scroll range. The bar's value must stay
  // as it was, which keeps the lines being read in place.
  clock.advance(AiChatPanelState::kBubbleRefreshMs);
  test::settle();
  EXPECT_EQ(bar->value(), held);
  EXPECT_TRUE(list().jumpButtonShown());

  list().jumpButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return list().distanceToEnd() == 0; }));
  EXPECT_FALSE(list().jumpButtonShown());
  p.state().stop();
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
}

// Output that grows by more than a screen between two refreshes (a table's rows) is followed
// to its end while the user stays there, and so is the answer's end after ■.
TEST_F(AiChatPanelTest, OutputThatGrowsByMoreThanAScreenIsFollowedToItsEnd) {
  auto allowed = std::make_shared<int>(0);  // pieces the test let through
  auto sent = std::make_shared<int>(0);
  runStream = [allowed, sent](QList<LlmMessage>, AgentCancellationToken token, LlmModel,
                              std::shared_ptr<AgentSessionState>) {
    return AgentEventStream([allowed, sent, token](AgentEventSink sink) -> Task<void> {
      sink.send(std::make_shared<AgentTextDelta>(
          QStringLiteral("下面是仓库列表：\n\n| # | 仓库 | 星标 |\n|---:|---|---:|\n")));
      int row = 0;
      // Lets the stream send up to `allowed` pieces and idle otherwise, so the test decides how
      // much the answer grows between two refreshes.
      while (!token.isCancellationRequested()) {
        if (*sent < *allowed) {
          QString piece;
          // The row number runs on across pieces, so four pieces make rows 0 to 239. Row 100, for
          // example, gives org3 (100 % 97) and 3700 stars (100 * 37 % 9000).
          for (int i = 0; i < 60; ++i, ++row)
            piece += QStringLiteral("| %1 | org%2/tool-%1 | %3 |\n")
                         .arg(row)
                         .arg(row % 97)
                         .arg(row * 37 % 9000);
          sink.send(std::make_shared<AgentTextDelta>(piece));
          ++*sent;
        }
        co_await suspendUntil<bool>([](Resumer<bool> resume) {
          QTimer::singleShot(0, QApplication::instance(), [resume] { resume(true); });
        });
      }
    });
  };
  AiChatPanel& p = panel();
  QScrollBar* bar = list().verticalScrollBar();
  // A distance of 0 is not enough: while the text is still being read, the list may be at the end
  // of a bubble that has yet to grow.
  const auto atEnd = [&] {
    AiChatBubble* answer = list().bubbleAt(1);
    return list().distanceToEnd() == 0 && answer && answer->text() && !answer->text()->reading();
  };
  p.input()->setPlainText(QStringLiteral("列出仓库"));
  p.state().send();
  ASSERT_TRUE(test::waitFor([&] { return p.state().isRunning(); }));
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    *allowed = i;
    ASSERT_TRUE(test::waitFor([&] { return *sent == i; }));
    // Taken after the piece was sent but before the clock moves, so the difference below is the
    // growth caused by this one refresh.
    const int before = bar->maximum();
    clock.advance(AiChatPanelState::kBubbleRefreshMs);
    ASSERT_TRUE(test::waitFor(atEnd));
    EXPECT_GT(bar->maximum() - before, list().viewport()->height()) << "grew by a screen";
  }

  p.sendButton()->click();
  ASSERT_TRUE(test::waitFor([&] { return !p.state().isRunning(); }));
  EXPECT_TRUE(bubble().content().endsWith(QStringLiteral("_（已停止）_")));
  ASSERT_TRUE(test::waitFor(atEnd)) << "the stopped answer's end is in view";
  EXPECT_FALSE(list().jumpButtonShown());
}

// ---- links ----

TEST_F(AiChatPanelTest, OnlyWebLinksWithAHostAreOpened) {
  AiChatPanel& p = panel();
  // The blanks around the link are dropped before it is opened; the recorded argument shows the
  // trimmed form.
  p._handleMarkdownLinkTap(" https://host/x ");
  ASSERT_EQ(launches.size(), 1);
  EXPECT_EQ(launches.first().program, "xdg-open");
  EXPECT_EQ(launches.first().arguments, QStringList{"https://host/x"});
  EXPECT_TRUE(warnings.isEmpty());

  // Refused for their scheme, for having no host, or for not being a link at all. Each one gives a
  // warning with the target as written, and the launch count stays at 1.
  for (const QString target :
       {"mailto:a@b", "file:///x", "http://", "javascript:alert(1)", "not a url", "https://"}) {
    SCOPED_TRACE(target.toStdString());
    warnings.clear();
    p._handleMarkdownLinkTap(target);
    EXPECT_EQ(warnings, QStringList{"无法打开链接：" + target});
  }
  EXPECT_EQ(launches.size(), 1);
}

TEST(ExternalUrl, TheCommandCarriesTheParsedUrl) {
  // The scheme is matched without regard to case, and a query is allowed.
  EXPECT_TRUE(isSupportedExternalUrl("HTTP://Host.example/a?b=c"));
  EXPECT_FALSE(isSupportedExternalUrl("ftp://host/x"));
  // What is written around or inside the link cannot become another argument.
  const auto command = externalUrlOpenCommand("  https://host/a b\n");
  ASSERT_TRUE(command);
  ASSERT_EQ(command->size(), 2);
  EXPECT_EQ(command->at(1), "https://host/a%20b");
  // Text that looks like an option is not a web link, so no command is made and the program cannot
  // receive it as a switch.
  EXPECT_FALSE(externalUrlOpenCommand("--help"));
  // The starter must not be called for a refused link; a false result alone would not show that,
  // as a failed start gives false too.
  EXPECT_FALSE(openExternalUrl("mailto:a@b", [](const QString&, const QStringList&) {
    ADD_FAILURE() << "started";
    return true;
  }));
  EXPECT_FALSE(openExternalUrl("https://host/x", [](const QString&, const QStringList&) {
    return false;  // the program could not be started
  }));
}

}  // namespace
}  // namespace terrakit
