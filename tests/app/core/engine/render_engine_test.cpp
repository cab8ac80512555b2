// Contract tests of the 2D render engine binding against stand-ins of the library.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>

#include "app/core/engine/fake_render_library.h"
#include "core/engine/render_engine.h"
#include "support/test_env.h"

namespace terrakit {
namespace {

using test::FakeRenderLibrary;

std::unique_ptr<RenderEngine> engineOn(const FakeRenderLibrary& fake, int w = 4, int h = 2) {
  auto e = RenderEngine::create(fake.library, w, h);
  fake.reset();  // the tests look at what follows creation
  return e;
}

// Two points as x, y pairs, (0, 0) and (1, 1). kOnePart has to agree with it: its single part
// claims 2 points, which are these 4 floats.
const Float32Array kLine{0, 0, 1, 1};
const Uint32Array kOnePart{2};

// A library without the capability function is taken to have the legacy value 1, and that value
// selects the read-back path. The frame size at the end shows that the assumed path really
// delivers pixels.
TEST(RenderEngineCapabilities, WithoutTheCapabilityFunctionReadBackIsAssumed) {
  FakeRenderLibrary fake("no_capabilities");
  auto e = engineOn(fake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->capabilities().value, RenderEngineCapabilities::legacy);
  EXPECT_EQ(RenderEngineCapabilities::legacy, 1u);
  EXPECT_EQ(e->outputPath(), RenderOutputPath::rgbaReadback);
  EXPECT_EQ(renderOutputPathText(e->outputPath()), "RenderOutputPath.rgbaReadback");
  const QByteArray frame = e->renderView();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.size(), 4 * 2 * 4);
}

// A reported 0 is believed, unlike a function that is absent. Both frame methods then give null
// before the library is asked to render, so the render count stays 0.
TEST(RenderEngineCapabilities, WithoutReadBackNothingIsRendered) {
  FakeRenderLibrary fake("capabilities_zero");
  auto e = engineOn(fake);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->capabilities().value, 0u);
  EXPECT_EQ(e->outputPath(), RenderOutputPath::unavailable);
  EXPECT_EQ(renderOutputPathText(e->outputPath()), "RenderOutputPath.unavailable");
  EXPECT_TRUE(e->renderView().isNull());
  EXPECT_TRUE(e->renderToBytes().isNull());
  EXPECT_EQ(fake.count("mivor_engine_render"), 0);
}

// Null covers two different outcomes: a render that succeeds but leaves a buffer of length 0, and
// a render that reports a failure code. Callers test isNull() and need not look at the size.
TEST(RenderEngineCapabilities, AnEmptyBufferOrAFailedRenderGivesNull) {
  FakeRenderLibrary empty("empty_buffer");
  auto e = engineOn(empty);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->renderView().isNull()) << "a valid pointer of length 0";
  EXPECT_TRUE(e->renderToBytes().isNull());
  // One render for each of the two frame methods: the empty buffer is noticed only after
  // rendering.
  EXPECT_EQ(empty.count("mivor_engine_render"), 2);

  FakeRenderLibrary full("full");
  auto f = engineOn(full);
  // Any code set here other than 0 stands for a failed render. The buffer pointer must not be
  // fetched afterwards, or the pixels of an earlier frame could be returned as if they were new.
  full.set("render", 3);
  EXPECT_TRUE(f->renderView().isNull());
  EXPECT_TRUE(f->renderToBytes().isNull());
  EXPECT_EQ(full.count("mivor_engine_buffer_ptr"), 0);
}

// Calls create directly, because engineOn would clear the log that holds the create call examined
// here.
TEST(RenderEngineCapabilities, CreateReturningNullGivesNoEngine) {
  FakeRenderLibrary fake("null_create");
  EXPECT_EQ(RenderEngine::create(fake.library, 64, 64), nullptr);
  EXPECT_EQ(fake.count("mivor_engine_create"), 1);
  EXPECT_EQ(fake.last("mivor_engine_create").value("width"), "64");
}

// The three frame calls render three times, so the first byte tells which frame is seen: the copy
// is made at 1, the view is taken at 2, and the third render turns the view's byte to 3 while the
// copy stays at 1. A caller that keeps a frame beyond the next render therefore needs
// renderToBytes.
TEST(RenderEngineFrames, TheViewIsTheEnginesBufferAndTheBytesACopy) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  const QByteArray copy = e->renderToBytes();
  // The const matters: the non-const operator[] of QByteArray detaches, which would give the view
  // bytes of its own and hide the third render.
  const QByteArray view = e->renderView();
  ASSERT_FALSE(copy.isNull());
  ASSERT_FALSE(view.isNull());
  // The stand-in counts renders in the first byte of its buffer.
  EXPECT_EQ(copy[0], 1);
  EXPECT_EQ(view[0], 2);
  e->renderToBytes();
  EXPECT_EQ(view[0], 3) << "the view shows the engine's memory";
  EXPECT_EQ(copy[0], 1) << "the copy keeps its frame";
}

struct LineCase {
  const char* name;
  double width;
  // No value means that no dash was asked for. An empty list is a separate input, and the table
  // expects it to end in plain lines too.
  std::optional<QList<double>> dash;
  // Read only as null or not null; the function name that is looked up in the log is written out
  // in the test body.
  const char* function;  // null for plain
  const char* passedWidth;
  const char* on;
  const char* off;
};

class RenderEngineLines : public ::testing::TestWithParam<LineCase> {};

// Feeds the same line through the direct call and, for styled rows, through a layer buffer, so
// both paths must apply the same limit to the width. Plain rows also check that the styled
// function was left alone.
TEST_P(RenderEngineLines, StyleDecidesTheFunctionAndItsArguments) {
  const LineCase& c = GetParam();
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  e->addLines(kLine, kOnePart, 0x112233FFu, c.width, c.dash);
  const QString styled = QStringLiteral("mivor_engine_add_styled_lines");
  if (!c.function) {
    EXPECT_EQ(fake.count("mivor_engine_add_lines"), 1);
    EXPECT_EQ(fake.count(styled), 0);
    return;
  }
  EXPECT_EQ(fake.count("mivor_engine_add_lines"), 0);
  const auto args = fake.last(styled);
  EXPECT_EQ(args.value("width"), c.passedWidth);
  EXPECT_EQ(args.value("on"), c.on);
  EXPECT_EQ(args.value("off"), c.off);
  // The log holds numbers in decimal, so the colour 0x112233FF is compared as 287454207.
  EXPECT_EQ(args.value("color"), QString::number(0x112233FFu));

  // The same through a layer buffer.
  fake.reset();
  EXPECT_TRUE(e->addLinesToLayer(5, kLine, kOnePart, 1, c.width, c.dash));
  EXPECT_EQ(fake.last("mivor_engine_add_styled_lines_to_layer").value("width"), c.passedWidth);
}

// Used as a dash length that has to be dropped. A NaN compares false with every number, so a check
// for "less than or equal to 0" alone would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows mark the edges of the rules. A width of 1.005 still counts as 1 and is drawn plain,
// while 1.02 is styled. Widths are held between 0.5 and 64, so 100 becomes 64 and 0.1 becomes 0.5.
// A single dash length serves as the gap too: {4} gives 4 on and 4 off. Lengths that are not
// positive numbers are dropped first, so {4, -1, 2} gives 4 and 2, and {NaN, 0} leaves nothing and
// falls back to plain.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderEngineLines,
    ::testing::Values(LineCase{"nearly1", 1.005, std::nullopt, nullptr, "", "", ""},
                      LineCase{"wider", 1.02, std::nullopt, "styled", "1.02", "0", "0"},
                      LineCase{"tooWide", 100, std::nullopt, "styled", "64", "0", "0"},
                      LineCase{"tooThin", 0.1, std::nullopt, "styled", "0.5", "0", "0"},
                      LineCase{"oneDash", 1, QList<double>{4}, "styled", "1", "4", "4"},
                      LineCase{"badValuesDropped", 1, QList<double>{4, -1, 2}, "styled", "1", "4",
                               "2"},
                      LineCase{"nothingLeft", 1, QList<double>{kNaN, 0}, nullptr, "", "", ""},
                      LineCase{"emptyDash", 1, QList<double>{}, nullptr, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the styled function the line is still drawn, but its width of 3 and its dash are lost. A
// caller that cares has to ask supportsStyledLines() beforehand.
TEST(RenderEngineFeeding, StyledLinesWithoutTheStyledFunctionAreDrawnPlain) {
  FakeRenderLibrary fake("no_styled_lines");
  auto e = engineOn(fake);
  EXPECT_FALSE(e->supportsStyledLines());
  e->addLines(kLine, kOnePart, 1, 3.0, QList<double>{2, 2});
  EXPECT_EQ(fake.count("mivor_engine_add_lines"), 1);
  EXPECT_EQ(fake.library->lookupCount("mivor_engine_add_styled_lines") > 0, true);
  // The count is taken after the first use and compared after the second. Its absolute value says
  // little, because the library counts lookups across engines.
  const int lookups = fake.library->lookupCount("mivor_engine_add_styled_lines");
  e->addLines(kLine, kOnePart, 1, 3.0);
  EXPECT_EQ(fake.library->lookupCount("mivor_engine_add_styled_lines"), lookups) << "probed once";
}

TEST(RenderEngineFeeding, ArraysArePassedWithTheirCounts) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  // Five floats: the trailing one is copied but not counted.
  e->addPoints(Float32Array{1, 2, 3, 4, 5}, 0xAABBCCDDu);
  auto args = fake.last("mivor_engine_add_points");
  // n counts points, not floats: five floats give 5 / 2 = 2 whole points.
  EXPECT_EQ(args.value("n"), "2");
  EXPECT_EQ(args.value("xy"), "1,2,3,4");
  // No size was given in the call, so 6 is the default that reaches the library.
  EXPECT_EQ(args.value("size"), "6");

  // Nine floats make four whole points and one left over, and the ring's count of 4 matches those
  // four points.
  e->addPolygons(Float32Array{0, 0, 1, 0, 1, 1, 0, 0, 0.5f}, Uint32Array{4}, Uint32Array{0}, 7, 8);
  args = fake.last("mivor_engine_add_polygons");
  EXPECT_EQ(args.value("n"), "4");
  EXPECT_EQ(args.value("counts"), "4");
  EXPECT_EQ(args.value("holes"), "0");
  EXPECT_EQ(args.value("fill"), "7");
  EXPECT_EQ(args.value("stroke"), "8");

  // Hole flags short of the rings are passed as outer rings; more flags than rings is an error.
  e->addPolygons(Float32Array{0, 0, 1, 0, 1, 1, 0, 0}, Uint32Array{2, 2}, Uint32Array{1}, 1, 1);
  // Two rings came with one flag. The given 1 stays with the first ring, and the second is filled
  // up with 0.
  EXPECT_EQ(fake.last("mivor_engine_add_polygons").value("holes"), "1,0");
  // Clears the log so that the empty list after the two throws proves that the flags are checked
  // before the library is called.
  fake.reset();
  EXPECT_THROW(e->addPolygons(kLine, kOnePart, Uint32Array{0, 1}, 1, 1), RenderEngineError);
  EXPECT_THROW(e->addPolygonsToLayer(2, kLine, kOnePart, Uint32Array{0, 1}, 1, 1),
               RenderEngineError);
  EXPECT_TRUE(fake.calls().isEmpty());

  // Too little to draw: nothing is passed.
  e->addPolygons(Float32Array{1}, kOnePart, Uint32Array{0}, 1, 1);
  // No part counts means no lines, although the points themselves are there.
  e->addLines(kLine, Uint32Array{}, 1);
  e->addPoints(Float32Array{1}, 1);
  EXPECT_TRUE(fake.calls().isEmpty());

  // Views into part of a layer's arrays.
  const float big[] = {9, 9, 0, 0, 2, 2, 9};
  const quint32 counts[] = {2};
  // The span starts two floats into the array and covers four, so the 9s on both sides must not
  // show up in what the library receives.
  e->addLines(std::span<const float>(big + 2, 4), std::span<const quint32>(counts, 1), 1);
  EXPECT_EQ(fake.last("mivor_engine_add_lines").value("xy"), "0,0,2,2");
}

// The layer functions are used all together or not at all. With one of them absent, the adding
// calls and setLayerOrder return false, the others do nothing, and functions that are present are
// not called either.
TEST(RenderEngineGroups, ALayerGroupMissingOneMemberIsUnsupportedAsAWhole) {
  FakeRenderLibrary fake("no_layer_order");
  // The library stays loaded for the whole process, so its lookups are counted from here.
  const int probesBefore = fake.library->lookupCount("mivor_engine_add_points_to_layer");
  auto e = engineOn(fake);
  EXPECT_FALSE(e->addPolygonsToLayer(1, Float32Array{0, 0, 1, 0, 1, 1}, Uint32Array{3},
                                     Uint32Array{0}, 1, 1));
  EXPECT_FALSE(e->addLinesToLayer(1, kLine, kOnePart, 1));
  EXPECT_FALSE(e->addPointsToLayer(1, kLine, 1));
  EXPECT_FALSE(e->setLayerOrder(QList<quint64>{1}));
  e->clearLayer(1);
  e->removeLayer(1);
  e->setLayerVisible(1, true);
  EXPECT_FALSE(e->supportsLayerBuffers());
  EXPECT_TRUE(fake.calls().isEmpty()) << fake.calls().join('\n').toStdString();
  // Eight uses of the group led to one lookup, so the result of the probe is kept, also when it is
  // negative.
  EXPECT_EQ(fake.library->lookupCount("mivor_engine_add_points_to_layer") - probesBefore, 1)
      << "probed once";
}

// The result of these calls says whether layers are supported, not whether something was drawn:
// empty points and half a point give true without a library call.
TEST(RenderEngineGroups, LayerOperationsPassTheirArguments) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  EXPECT_TRUE(e->supportsLayerBuffers());
  EXPECT_TRUE(e->addPointsToLayer(3, Float32Array{}, 1)) << "nothing to add is still supported";
  EXPECT_TRUE(e->addLinesToLayer(3, Float32Array{1}, kOnePart, 1));
  EXPECT_TRUE(fake.calls().isEmpty());

  // An empty order is passed on with count 0, whereas empty geometry is skipped.
  EXPECT_TRUE(e->setLayerOrder(QList<quint64>{}));
  EXPECT_EQ(fake.last("mivor_engine_set_layer_order").value("count"), "0");
  // 1 << 40 is 1099511627776, which does not fit 32 bits, so a narrowing of the ids would change
  // the logged text. The cast comes before the shift because shifting a plain int that far is
  // undefined.
  EXPECT_TRUE(e->setLayerOrder(QList<quint64>{3, 1, quint64(1) << 40}));
  EXPECT_EQ(fake.last("mivor_engine_set_layer_order").value("ids"), "3,1,1099511627776");

  e->setLayerVisible(3, false);
  EXPECT_EQ(fake.last("mivor_engine_set_layer_visible").value("visible"), "0");
  e->clearLayer(3);
  e->removeLayer(4);
  EXPECT_EQ(fake.last("mivor_engine_clear_layer").value("layer"), "3");
  EXPECT_EQ(fake.last("mivor_engine_remove_layer").value("layer"), "4");

  EXPECT_TRUE(e->addLinesToLayer(3, kLine, kOnePart, 9));
  EXPECT_EQ(fake.count("mivor_engine_add_lines_to_layer"), 1);
  EXPECT_TRUE(e->addPointsToLayer(3, kLine, 9));
  EXPECT_EQ(fake.last("mivor_engine_add_points_to_layer").value("size"), "6");
}

// 8 by 8 pixels of four bytes make 256. One byte less or more is refused before the library is
// called.
TEST(RenderEngineGroups, ThePointSymbolAtlasMustBeEightByEight) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  EXPECT_FALSE(e->setPointSymbolAtlas(QByteArray(255, '\1')));
  EXPECT_FALSE(e->setPointSymbolAtlas(QByteArray(257, '\1')));
  EXPECT_EQ(fake.count("mivor_engine_set_point_symbol_atlas"), 0);
  EXPECT_TRUE(e->setPointSymbolAtlas(QByteArray(256, '\1')));
  // Each byte is 1, so a sum of 256 shows that the whole atlas arrived.
  EXPECT_EQ(fake.last("mivor_engine_set_point_symbol_atlas").value("sum"), "256");
  EXPECT_EQ(fake.last("mivor_engine_set_point_symbol_atlas").value("width"), "8");
  fake.set("atlas", 0);
  EXPECT_FALSE(e->setPointSymbolAtlas(QByteArray(256, '\1'))) << "refused by the library";

  // Called without size, uv or anchor, so the values below are the defaults: the full 0 to 1 range
  // of the atlas and an anchor in the middle.
  EXPECT_TRUE(e->addSymbolPointsToLayer(2, kLine, 5));
  const auto args = fake.last("mivor_engine_add_symbol_points_to_layer");
  EXPECT_EQ(args.value("size"), "6");
  EXPECT_EQ(args.value("uv"), "0,0,1,1");
  EXPECT_EQ(args.value("anchor"), "0.5,0.5");
  EXPECT_TRUE(e->addSymbolPointsToLayer(2, Float32Array{}, 5));
  // The empty list returned true but added no second call.
  EXPECT_EQ(fake.count("mivor_engine_add_symbol_points_to_layer"), 1);
}

// Setting the atlas and adding symbols depend on each other, so both are refused together. The
// layer buffers are judged separately and go on working.
TEST(RenderEngineGroups, WithoutThePointSymbolPairSymbolsAreRefused) {
  FakeRenderLibrary fake("no_symbols");
  auto e = engineOn(fake);
  EXPECT_FALSE(e->supportsPointSymbols());
  EXPECT_FALSE(e->setPointSymbolAtlas(QByteArray(256, '\1')));
  EXPECT_FALSE(e->addSymbolPointsToLayer(2, kLine, 5));
  EXPECT_TRUE(e->addPointsToLayer(2, kLine, 5)) << "plain points remain";
}

// The engine remembers its size from creation, so resizing to the same 64 by 32 costs no call.
// After the change the frame follows the new width: 65 * 32 * 4 = 8320 bytes.
TEST(RenderEngineLifetime, ResizeCallsOnlyForANewSize) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake, 64, 32);
  e->resize(64, 32);
  EXPECT_EQ(fake.count("mivor_engine_resize"), 0);
  e->resize(65, 32);
  EXPECT_EQ(fake.count("mivor_engine_resize"), 1);
  EXPECT_EQ(fake.last("mivor_engine_resize").value("width"), "65");
  EXPECT_EQ(e->width(), 65);
  EXPECT_EQ(e->renderView().size(), 65 * 32 * 4);
}

// After dispose() the methods give null or false, or do nothing, without reaching the library,
// whose engine is gone by then.
TEST(RenderEngineLifetime, DisposeDestroysOnceAndLaterCallsDoNothing) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  e->dispose();
  e->dispose();
  EXPECT_EQ(fake.count("mivor_engine_destroy"), 1);
  EXPECT_TRUE(e->isDisposed());
  fake.reset();
  e->addPoints(kLine, 1);
  e->resize(100, 100);
  EXPECT_TRUE(e->renderView().isNull());
  EXPECT_FALSE(e->isSoftware());
  // The destructor runs on an engine already disposed. The empty log below shows that it does not
  // destroy a second time.
  e.reset();
  EXPECT_TRUE(fake.calls().isEmpty());

  // An engine never disposed is destroyed with its owner.
  auto f = engineOn(fake);
  f.reset();
  EXPECT_EQ(fake.count("mivor_engine_destroy"), 1);
}

// Each engine looks the function up once and remembers also that it is absent, so two calls on one
// engine raise the count by 1 and a second engine raises it by 1 more.
TEST(RenderEngineLifetime, FeedPendingIsLookedUpOncePerEngine) {
  FakeRenderLibrary fake("no_feed_pending");
  const int before = fake.library->lookupCount("mivor_engine_feed_pending");
  auto e = engineOn(fake);
  EXPECT_FALSE(e->feedPending());
  EXPECT_FALSE(e->feedPending());
  EXPECT_EQ(fake.library->lookupCount("mivor_engine_feed_pending"), before + 1);
  auto f = engineOn(fake);
  EXPECT_FALSE(f->feedPending());
  EXPECT_EQ(fake.library->lookupCount("mivor_engine_feed_pending"), before + 2);

  FakeRenderLibrary full("full");
  auto g = engineOn(full);
  EXPECT_FALSE(g->feedPending());
  // Any count above 0, here 2, becomes true.
  full.set("pending", 2);
  EXPECT_TRUE(g->feedPending());
}

TEST(RenderEngineLifetime, ViewRatioAndSoftwareReachTheLibrary) {
  FakeRenderLibrary fake("full");
  auto e = engineOn(fake);
  e->setView(1.25, -0.5, 300.0);
  auto args = fake.last("mivor_engine_set_view");
  EXPECT_EQ(args.value("rotation"), "0");
  EXPECT_EQ(args.value("cx"), "1.25");
  EXPECT_EQ(args.value("cy"), "-0.5");
  EXPECT_EQ(args.value("scale"), "300");
  e->setView(0, 0, 1, M_PI / 2);
  // Compared as a number with a tolerance, since a quarter turn in radians has no exact short
  // text.
  EXPECT_NEAR(fake.last("mivor_engine_set_view").value("rotation").toDouble(), M_PI / 2, 1e-5);
  e->setPixelRatio(2.0);
  EXPECT_EQ(fake.last("mivor_engine_set_pixel_ratio").value("ratio"), "2");
  EXPECT_FALSE(e->isSoftware());
  // Changed after a first answer of false: the value is asked from the library again and not kept
  // by the engine.
  fake.set("software", 1);
  EXPECT_TRUE(e->isSoftware());
  e->clear();
  EXPECT_EQ(fake.count("mivor_engine_clear"), 1);
}

// --- where the library is found -----------------------------------------------------------------

class RenderLibraryLocation : public ::testing::Test {
protected:
  // The search folder and the working directory belong to the whole process. Left as they are,
  // they would point later tests at temporary folders that no longer exist.
  void TearDown() override {
    RenderLibrary::setSearchDirForTesting({});
    QDir::setCurrent(_cwd);
  }
  // Read when the fixture is built, before a test body can change the directory.
  QString _cwd = QDir::currentPath();
};

// The full path is given when the library lies in the folder passed in. An empty folder, an empty
// string and a relative folder give the bare name, which leaves the search to the system loader.
TEST_F(RenderLibraryLocation, BesideTheExecutableElseTheBareName) {
  const QString fakeDir = QStringLiteral(MIVOR_FAKE_DIR "/full");
  EXPECT_EQ(RenderLibrary::resolveLibPath(fakeDir), fakeDir + "/libmivo_render.so");
  test::TempDir empty;
  EXPECT_EQ(RenderLibrary::resolveLibPath(empty.path()), "libmivo_render.so");
  EXPECT_EQ(RenderLibrary::resolveLibPath(QString()), "libmivo_render.so");
  EXPECT_EQ(RenderLibrary::resolveLibPath(QStringLiteral("relative/dir")), "libmivo_render.so");
  RenderLibrary::setSearchDirForTesting(fakeDir);
  EXPECT_EQ(RenderEngine::_resolveLibPath(), fakeDir + "/libmivo_render.so");
}

TEST_F(RenderLibraryLocation, ALibraryInTheWorkingDirectoryIsNeverLoaded) {
  // Two folders are needed: the planted one becomes the working directory, and the empty one takes
  // the place of the executable's folder, so that the search there finds nothing.
  test::TempDir planted, empty;
  ASSERT_TRUE(QFile::copy(QStringLiteral(MIVOR_FAKE_DIR "/full/libmivo_render.so"),
                          planted.file("libmivo_render.so")));
  ASSERT_TRUE(QDir::setCurrent(planted.path()));
  RenderLibrary::setSearchDirForTesting(empty.path());
  EXPECT_EQ(RenderEngine::_resolveLibPath(), "libmivo_render.so");
  std::shared_ptr<RenderLibrary> library;
  try {
    library = RenderLibrary::open();
  } catch (const RenderEngineError&) {
    return;  // nothing found by the system loader: nothing planted was loaded either
  }
  EXPECT_EQ(dlsym(library->handle(), "fake_log"), nullptr) << "the planted stand-in was loaded";
}

}  // namespace
}  // namespace terrakit
