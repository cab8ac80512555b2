// The map view's GPU render loop on the recording stand-in of libmivo_render: single flight,
// output sizes, re-feed decisions, the feed poll, the frame rate and the switch to CPU painting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <deque>

#include "app/core/engine/fake_render_library.h"
#include "core/engine/render_engine.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_render_part.h"
#include "support/map_camera_test_access.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

// Qt message handlers are plain functions and cannot capture, so the handler finds its list here;
// while this is null, messages are dropped.
QStringList* g_debugLog = nullptr;

void captureDebug(QtMsgType, const QMessageLogContext&, const QString& msg) {
  if (g_debugLog) g_debugLog->append(msg);
}

// The loop's outside inputs are replaced by hooks that read fixture members, so a test may change
// the ratio, the clock readings or the fake library between frames and the loop picks the change
// up at its next read.
class MapRenderLoop : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The count goes up before the engine is made, so it counts attempts, including one that
    // throws or returns nothing.
    render()._engineFactory = [this](int w, int h) {
      ++created;
      return RenderEngine::create(fake.library, w, h);
    };
    render()._devicePixelRatio = [this] { return ratio; };
    // Each reading uses up one scripted time in microseconds. With no script left the clock stands
    // at 0, so tests that don't care about the frame rate need not set any.
    render()._frameClockUs = [this] {
      if (times.empty()) return qint64(0);
      const qint64 t = times.front();
      times.pop_front();
      return t;
    };
    state().camera().setViewSize(QSizeF(400, 300));
    state().camera().jumpTo({.focus = QPointF(0.5, 0.5), .scale = 100});
    // Comes last so that calls recorded during the setup do not count in a test's expectations.
    fake.reset();
  }
  void TearDown() override {
    MapViewFixture::TearDown();
    // Passing null brings back Qt's default handler; this happens before the list pointer is
    // cleared, so no later test logs into this one's list.
    qInstallMessageHandler(nullptr);
    g_debugLog = nullptr;
  }

  MapRenderPart& render() { return state().render(); }
  int renders() const { return fake.count("mivor_engine_render"); }
  // Lets the loop show its pending frames (decoded on a worker) and go on until it rests.
  void settle() {
    const QDeadlineTimer giveUp(60'000);  // only against a hang; the condition ends the wait
    // The decoded frame comes back through the event queue, so the loop can only finish while
    // events are processed here.
    while (render()._loopRunning && !giveUp.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // One more pass delivers what is still queued. It is also the only pass when the loop is
    // already at rest, for instance after the manual clock has been advanced.
    QCoreApplication::processEvents();
  }

  test::FakeRenderLibrary fake{"full"};
  int created = 0;
  double ratio = 1;
  // Times in microseconds, handed out from the front; a frame takes two of them, as the frame rate
  // test shows.
  std::deque<qint64> times;
};

// The first request renders within the call itself, but its image is shown later. Requests made in
// between are merged: ten of them add one frame, so the total is 1 + 1 = 2 renders and still one
// engine.
TEST_F(MapRenderLoop, RequestsDuringAFrameMakeExactlyOneMoreAndAnEmptyViewportNone) {
  render()._scheduleGpu();
  EXPECT_EQ(created, 1);
  EXPECT_EQ(renders(), 1);
  EXPECT_TRUE(render()._loopRunning) << "the frame is shown on the next turn";
  for (int i = 0; i < 10; ++i) render()._scheduleGpu();
  EXPECT_EQ(renders(), 1);
  settle();
  EXPECT_FALSE(render()._loopRunning);
  EXPECT_EQ(renders(), 2);
  EXPECT_EQ(created, 1);
  ASSERT_EQ(render()._gpuImage.size(), QSize(400, 300));
  // The first byte of a pixel is red in this format, so a red value of 2 proves that the second
  // render is the one on display.
  EXPECT_EQ(qRed(render()._gpuImage.pixel(0, 0)), 2) << "the stand-in counts renders in byte 0";
  EXPECT_EQ(fake.last("mivor_engine_set_view").value("scale"), "100");

  // Nothing to draw into: the running loop stops without a frame.
  state().camera().setViewSize(QSizeF(0, 0));
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(renders(), 2);
  EXPECT_FALSE(render()._loopRunning);
}

// An empty viewport is not a failure: no engine is made, yet the GPU stays switched on, unlike
// after the fallback to CPU painting.
TEST_F(MapRenderLoop, AZeroViewportCreatesNoEngine) {
  state().camera().setViewSize(QSizeF(0, 0));
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(created, 0);
  EXPECT_FALSE(render()._renderEngine);
  EXPECT_TRUE(state()._gpuOn());
}

// At ratio 2, a 1600 x 1000 view gets a factor of about 1.414, giving 2263 x 1414, while 3000 x
// 3000 stays at 1. A ratio of 0.5 does not shrink the idle image. Each side is limited on its own:
// 12000 x 500 becomes 8192 x 500, and 1 x 1 at 0.4 is kept at one pixel.
TEST_F(MapRenderLoop, OutputSizes) {
  struct Case {
    QSizeF viewport;
    double ratio;
    bool interacting;
    QSize expected;
  };
  const Case cases[] = {
      {{1600, 1000}, 2, false, {2263, 1414}}, {{3000, 3000}, 2, false, {3000, 3000}},
      {{12000, 500}, 1, false, {8192, 500}},  {{1, 1}, 2, true, {1, 1}},
      {{1000, 500}, 0.5, false, {1000, 500}},
  };
  for (const Case& c : cases) {
    state().camera().setViewSize(c.viewport);
    MapCameraTestAccess::setInteracting(state().camera(), c.interacting);
    ratio = c.ratio;
    // The idle factor depends on the viewport and the ratio, so it may only be read after both are
    // set; while interacting the factor is a fixed 0.4.
    const double scale = c.interacting ? 0.4 : render()._idleRenderScale();
    EXPECT_EQ(MapRenderPart::_outputSize(c.viewport, scale), c.expected) << c.viewport.width();
  }
  // The loop creates its engine at that size and scales the view with it.
  state().camera().setViewSize(QSizeF(1600, 1000));
  MapCameraTestAccess::setInteracting(state().camera(), false);
  ratio = 2;
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(fake.callsOf("mivor_engine_create"),
            (QStringList{"mivor_engine_create width=2263 height=1414"}));
  EXPECT_EQ(render()._gpuImage.size(), QSize(2263, 1414));
  // Interacting: 0.4 of the logical size, the engine resized.
  MapCameraTestAccess::setInteracting(state().camera(), true);
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(fake.callsOf("mivor_engine_resize").value(0),
            "mivor_engine_resize width=640 height=400");
  EXPECT_EQ(fake.last("mivor_engine_set_pixel_ratio").value("ratio"), "0.4");
  // The view scale shrinks with the image, 100 * 0.4 = 40 pixels per unit, so the 640 x 400 image
  // shows the same piece of the map as the full-size one.
  EXPECT_EQ(fake.last("mivor_engine_set_view").value("scale"), "40");
}

// The feed is described by hand and then the camera zooms away from it. Zooming in asks for a new
// feed between 1.5 and 1.7 when idle, but only between 1.7 and 2.1 while interacting. Zooming out
// to 0.7 shows 1 / 0.7 = 1.43 times the fed view and is still fine; 0.6 shows 1.67 times and is
// not. A feed made while interacting is replaced once idle, even at zoom 1.
TEST_F(MapRenderLoop, RefeedDecisions) {
  struct Case {
    bool interacting;
    double zoom;
    bool fedWhileInteracting;
    bool coveredAll;
    bool expected;
  };
  const Case cases[] = {
      {false, 1.5, false, false, false}, {false, 1.7, false, false, true},
      {true, 1.7, false, false, false},  {true, 2.1, false, false, true},
      {false, 1.0, true, false, true},   {true, 0.3, false, true, false},
      {false, 0.6, false, false, true},  {false, 0.7, false, false, false},
  };
  for (const Case& c : cases) {
    // The camera must be back at 100 before the fed rectangle is taken, since the case before has
    // left it at another zoom.
    state().camera().jumpTo({.scale = 100});
    MapCameraTestAccess::setInteracting(state().camera(), c.interacting);
    GpuRenderState& s = render()._renderState;
    s.fedRect = render()._viewRectMerc(1.5);
    s.fedScale = 100;
    s.fedWhileInteracting = c.fedWhileInteracting;
    // When the feed already covered everything, zooming out reveals nothing new, so even 0.3 needs
    // no feed in the interacting case.
    s.fedRectCoveredAll = c.coveredAll;
    state().camera().jumpTo({.scale = 100 * c.zoom});
    EXPECT_EQ(render()._needRefeed(), c.expected)
        << c.interacting << " zoom " << c.zoom << " fedWhileInteracting " << c.fedWhileInteracting;
  }
  render()._renderState.fedRect.reset();
  EXPECT_TRUE(render()._needRefeed()) << "nothing fed yet";
}

TEST_F(MapRenderLoop, DataDirtyFeedsOnceAndANewEngineStartsAFreshFeed) {
  addVector("a");
  // Planted before there is an engine; its disappearance shows that the signatures are cleared
  // rather than added to when a new engine starts.
  render()._renderState.fedSignatures.insert("stale", {});
  state().layers().markChanged(LayerChange::style);
  render()._scheduleGpu();
  settle();
  EXPECT_FALSE(state().layers().pendingChanges() != 0);
  EXPECT_FALSE(render()._renderState.fedSignatures.contains("stale"));
  EXPECT_TRUE(render()._renderState.fedRect);
  // The exact number of feeds is left open; what matters is that this count does not grow on the
  // next, unchanged frame.
  const int feeds = fake.count("mivor_engine_set_layer_order");
  EXPECT_GE(feeds, 1);
  // A frame with nothing changed is only a view and a render.
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(fake.count("mivor_engine_set_layer_order"), feeds);
}

// Time moves only through the manual clock, so the limit can be hit exactly: nothing after 31 ms,
// a frame after one more. Each poll renders a frame, which then decides whether another poll
// follows.
TEST_F(MapRenderLoop, PendingFeedPollsEvery32MsUntilItClears) {
  fake.set("pending", 1);
  render()._scheduleGpu();
  settle();
  EXPECT_EQ(renders(), 1);
  clock.advance(31);
  settle();
  EXPECT_EQ(renders(), 1);
  clock.advance(1);
  settle();
  EXPECT_EQ(renders(), 2);
  clock.advance(32);
  settle();
  EXPECT_EQ(renders(), 3);
  fake.set("pending", 0);
  clock.advance(32);  // the poll started after frame 3
  settle();
  EXPECT_EQ(renders(), 4);
  // Ten further intervals without a frame show that polling has ended and not merely slowed down.
  clock.advance(320);
  settle();
  EXPECT_EQ(renders(), 4);
}

// The first pair of times is 20 ms apart, giving 50 frames per second. The second is 10 ms apart,
// or 100, and is blended in with weight 0.2: 0.8 * 50 + 0.2 * 100 = 60. The 80 ms of rest between
// the pairs does not count.
TEST_F(MapRenderLoop, FrameRateIsSmoothed) {
  times = {0, 20'000};
  render()._scheduleGpu();
  settle();
  EXPECT_DOUBLE_EQ(state().readout().fps, 50);
  times = {100'000, 110'000};
  render()._scheduleGpu();
  settle();
  EXPECT_DOUBLE_EQ(state().readout().fps, 60);
}

// Disposal comes after the render but before the image arrives. The loop must still run to its end
// and clear its running flag, while the late image is discarded.
TEST_F(MapRenderLoop, AViewDisposedWhileAFrameIsPendingShowsNothing) {
  render()._scheduleGpu();
  ASSERT_TRUE(render()._loopRunning);
  state().dispose();
  settle();
  EXPECT_FALSE(render()._loopRunning);
  EXPECT_TRUE(render()._gpuImage.isNull());
  EXPECT_FALSE(render()._renderEngine);
}

TEST_F(MapRenderLoop, FramesAreDecodedOffTheLoopAndAStaleOneIsDropped) {
  render()._scheduleGpu();
  EXPECT_TRUE(render()._gpuImage.isNull()) << "the frame arrives once decoded";
  settle();
  ASSERT_EQ(qRed(render()._gpuImage.pixel(0, 0)), 1);
  // This copy keeps the pixels of frame 1, so the later comparison would notice if frame 2 took
  // its place.
  const QImage first = render()._gpuImage;

  // Frame 2 is read back, then the view switches to the CPU painters before it arrives.
  render()._scheduleGpu();
  ASSERT_EQ(renders(), 2);
  // The engine is released at once, although the bytes read from it are still being decoded; the
  // decoding therefore must not depend on the engine.
  render()._switchToCpuRender();
  EXPECT_FALSE(render()._renderEngine);
  settle();
  EXPECT_FALSE(render()._loopRunning);
  EXPECT_EQ(render()._gpuImage, first) << "the stale frame never replaces the shown one";

  // The decoder's own copy: later changes of the source bytes do not reach the image.
  QByteArray bytes(2 * 2 * 4, char(7));
  QFuture<QImage> decoded = MapRenderPart::_decodeRaw(bytes, 2, 2);
  // Asking for the result blocks until the decoding is done, so the source is overwritten only
  // afterwards.
  const QImage image = decoded.result();
  bytes.fill(char(9));
  ASSERT_EQ(image.size(), QSize(2, 2));
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888_Premultiplied);
  // Index 15 is the last of the 2 * 2 * 4 = 16 bytes, so the whole buffer was copied.
  EXPECT_EQ(image.constBits()[15], 7);
  // 15 bytes are one short of a 2 x 2 image, and a width of 0 is refused even with enough bytes;
  // both give a null image instead of an error.
  EXPECT_TRUE(MapRenderPart::_decodeRaw(QByteArray(15, 0), 2, 2).result().isNull());
  EXPECT_TRUE(MapRenderPart::_decodeRaw(QByteArray(16, 0), 0, 2).result().isNull());
}

// Two kinds of failure end in the same CPU painting but are told differently. A library that
// cannot be loaded or lacks a function puts its name in the error panel; a factory that returns
// nothing, or a software rasteriser, only gives a toast.
TEST_F(MapRenderLoop, MissingOrUnsuitableEnginesSwitchToCpuPaintingForGood) {
  const QString noGpu = QStringLiteral("未检测到可用的 GPU 硬件加速，已改为使用 CPU 绘制。");
  // Shared so that the factory's copy keeps this library alive for as long as the factory may be
  // called.
  const auto noRender = std::make_shared<test::FakeRenderLibrary>("no_render");
  struct Case {
    const char* name;
    // Left empty, the case keeps the factory installed by the fixture.
    std::function<std::unique_ptr<RenderEngine>(int, int)> factory;
    bool software;
    // An absent text and an empty one both count as no error, so either may be replaced by the
    // panel text.
    std::optional<QString> errorBefore;
    // When empty, the log is not checked for this case.
    QString debugLine;
    QString panelText;  // the error panel's text afterwards; empty: the toast tells instead
  };
  const Case cases[] = {
      {"no library",
       [](int, int) -> std::unique_ptr<RenderEngine> {
         throw RenderEngineError(QStringLiteral(
             "libmivo_render.so: cannot open shared object file: No such file or directory"));
       },
       false, std::nullopt,
       QStringLiteral("[map] GPU 渲染失败：libmivo_render.so: cannot open shared object file: "
                      "No such file or directory"),
       QStringLiteral("libmivo_render.so 缺失或不可用，已切换为 CPU 渲染。")},
      {"a library the engine needs is missing",
       [](int, int) -> std::unique_ptr<RenderEngine> {
         // The panel names the file that the message starts with, here the dependency and not the
         // render library itself.
         throw RenderEngineError(QStringLiteral(
             "libEGL.so.1: cannot open shared object file: No such file or directory"));
       },
       false, std::nullopt, QString(),
       QStringLiteral("libEGL.so.1 缺失或不可用，已切换为 CPU 渲染。")},
      {"missing symbol",
       [](int, int) -> std::unique_ptr<RenderEngine> {
         // This message starts with no file name, so the panel falls back to naming
         // libmivo_render.so.
         throw RenderEngineError(QStringLiteral("缺少函数 mivor_engine_render"));
       },
       false, QString(), QStringLiteral("[map] GPU 渲染失败：缺少函数 mivor_engine_render"),
       QStringLiteral("libmivo_render.so 缺失或不可用，已切换为 CPU 渲染。")},
      {"a required function missing at render time",
       [noRender](int w, int h) { return RenderEngine::create(noRender->library, w, h); }, false,
       std::nullopt, QStringLiteral("[map] GPU 渲染失败：渲染库缺少函数 mivor_engine_render"),
       QStringLiteral("libmivo_render.so 缺失或不可用，已切换为 CPU 渲染。")},
      {"none returned", [](int, int) { return std::unique_ptr<RenderEngine>(); }, false,
       QStringLiteral("打开失败"), QString(), QString()},
      {"software",
       {},
       true,
       std::nullopt,
       QStringLiteral("[map] 检测到软件光栅器（WARP），改走自绘兜底"),
       QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switch to CPU painting is final for a view, so each case needs a new one. The framework
    // has already called SetUp once, hence the teardown first; its own final TearDown closes the
    // last case.
    TearDown();
    SetUp();
    QStringList log;
    g_debugLog = &log;
    qInstallMessageHandler(captureDebug);
    if (c.factory) render()._engineFactory = c.factory;
    // The fake outlives the single cases, so the flag is written both ways instead of only being
    // switched on.
    fake.set("software", c.software ? 1 : 0);
    state().setErrorText(c.errorBefore);
    state().panels().lastToast.clear();

    render()._scheduleGpu();
    settle();
    EXPECT_TRUE(render()._cpuFallback);
    EXPECT_FALSE(render()._loopRunning);
    EXPECT_FALSE(render()._renderEngine);
    EXPECT_FALSE(state()._gpuOn());
    EXPECT_EQ(renders(), 0);
    const bool hadText = c.errorBefore && !c.errorBefore->isEmpty();
    if (c.panelText.isEmpty()) {
      // No GPU to use: the map draws on the CPU and says so, without a dependency banner.
      EXPECT_EQ(state().panels().lastToast, noGpu);
      EXPECT_EQ(state().errorText(), c.errorBefore);
    } else {
      EXPECT_TRUE(state().panels().lastToast.isEmpty());
      EXPECT_EQ(state().errorText(), hadText ? c.errorBefore : c.panelText)
          << "an existing text stays";
    }
    if (!c.debugLine.isEmpty()) {
      EXPECT_TRUE(log.contains(c.debugLine)) << log.join('\n').toStdString();
    }
    if (c.software) {
      // The software case is noticed only once an engine exists, so that engine has to be released
      // again.
      EXPECT_EQ(fake.count("mivor_engine_destroy"), 1);
    }

    // Final: switching the GPU on again creates nothing and the notice is not given again.
    state().setErrorText(std::nullopt);
    state().panels().lastToast.clear();
    const int createdBefore = created;
    bus.gpuOn.setValue(true);
    render()._scheduleGpu();
    settle();
    EXPECT_EQ(created, createdBefore);
    EXPECT_FALSE(render()._renderEngine);
    EXPECT_FALSE(state().errorText());
    EXPECT_TRUE(state().panels().lastToast.isEmpty());
  }
}

TEST_F(MapRenderLoop, OneRealFrameOnOurLibrary) {
  // The environment belongs to the whole process, so the earlier value is kept and put back at the
  // end.
  const QByteArray allowBefore = qgetenv("MIVOR_ALLOW_SOFTWARE");
  qputenv("MIVOR_ALLOW_SOFTWARE", "1");
  RenderLibrary::setSearchDirForTesting({});
  render()._engineFactory = [](int w, int h) { return RenderEngine::create(w, h); };
  // A unit square polygon in the middle of a 200 x 200 view at 100 px per unit.
  auto data = std::make_shared<LayerData>(
      3857, 1, QStringLiteral("Polygon"), QStringList{}, Float32Array{0, 0, 1, 0, 1, 1, 0, 1},
      Uint32Array{4}, Uint32Array{0}, std::array<double, 4>{0, 0, 1, 1}, QList<AttrMap>{},
      Uint32Array{0, 1}, Uint32Array{0, 4}, Float32Array{0, 0, 1, 1});
  state().layers().insertOnTop(
      LRef::vector(std::make_shared<MapLayer>("sq", "sq", QColor(Qt::red), data)));
  // The view spans 200 / 100 = 2 units around (0.5, 0.5), so the unit square covers pixels 50 to
  // 150 each way: (100, 100) lies inside it and (5, 5) outside.
  state().camera().setViewSize(QSizeF(200, 200));
  render()._scheduleGpu();
  settle();
  ASSERT_FALSE(render()._cpuFallback) << state().errorText().value_or(QString()).toStdString();
  const QImage& frame = render()._gpuImage;
  ASSERT_EQ(frame.size(), QSize(200, 200));
  EXPECT_GT(qAlpha(frame.pixel(100, 100)), 0);
  // Only more red than blue is asked for, which leaves room for how the fill is blended.
  EXPECT_GT(qRed(frame.pixel(100, 100)), qBlue(frame.pixel(100, 100)));
  EXPECT_EQ(qAlpha(frame.pixel(5, 5)), 0);

  // A null array means the variable was not set at all, which differs from set but empty, so it is
  // removed rather than set to nothing.
  if (allowBefore.isNull())
    qunsetenv("MIVOR_ALLOW_SOFTWARE");
  else
    qputenv("MIVOR_ALLOW_SOFTWARE", allowBefore);
}

}  // namespace
}  // namespace terrakit
