// The 2D engine drawn on the machine's OpenGL ES and probed pixel by pixel on small frames.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "engines/mivo_render/render_test_util.h"

namespace mivor_test {
namespace {

// Drives the mivor C API the way a host would: each test creates an engine, feeds it polygons,
// lines or points, renders, and probes pixels of the returned frame. Feeds stay in the engine
// until cleared or removed, so a test can change the view, order or visibility and render again
// without feeding anew. Probes are given as column, then row, counted from the top left; in the
// frames probed around (32, 32) the world origin sits there and north is towards row 0. Large
// feeds may still be pending after a render, so tests that use them poll before judging the
// picture.
constexpr uint32_t kRed = 0xFF0000FFu;
constexpr uint32_t kBlue = 0x0000FFFFu;
// Colours are packed with red in the highest byte and alpha in the lowest, so a zero low byte
// means nothing is drawn whatever the other bytes hold.
constexpr uint32_t kNone = 0x00000000u;

// ASSERT_TRUE returns from the enclosing function, so this must stand directly in a test body (or
// another void function) and before the engine is first used. A machine without a context fails
// the test, it does not skip it.
#define REQUIRE_ENGINE(e) ASSERT_TRUE(e) << "no EGL display or OpenGL ES 3 context on this machine"

// The two lists run in parallel, one entry per ring, but only the length of counts is passed on:
// holes must be at least as long. xy holds x, y pairs, hence the division by two.
void addPolygons(void* e, const std::vector<float>& xy, const std::vector<uint32_t>& counts,
                 const std::vector<uint32_t>& holes, uint32_t fill, uint32_t stroke) {
  mivor_engine_add_polygons(e, xy.data(), intptr_t(xy.size() / 2), counts.data(), holes.data(),
                            intptr_t(counts.size()), fill, stroke);
}

// The square is one closed ring of five vertices, the first repeated at the end, fed as an outer
// ring without a stroke.
void addLayerSquare(void* e, uint64_t id, float x0, float y0, float x1, float y1, uint32_t fill) {
  const auto xy = square(x0, y0, x1, y1);
  const uint32_t count = 5, hole = 0;
  mivor_engine_add_polygons_to_layer(e, id, xy.data(), 5, &count, &hole, 1, fill, kNone);
}

TEST(MivorEngine, AnEmptyEngineRendersFullyTransparentRowsOfTheRequestedSize) {
  TestEngine e(64, 48);
  REQUIRE_ENGINE(e);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // Four bytes per pixel with no row padding: 64 x 48 gives 12288 bytes.
  EXPECT_EQ(mivor_engine_buffer_len(e.get()), 64 * 48 * 4);
  EXPECT_TRUE(f.allTransparent());
  EXPECT_EQ(mivor_engine_feed_pending(e.get()), 0);

  // Resizing drops the finished frame, so the length is 0 until the next render makes one of 32 x
  // 16 x 4 = 2048 bytes.
  e.resized(32, 16);
  EXPECT_EQ(mivor_engine_buffer_len(e.get()), 0) << "the frame goes with the old size";
  ASSERT_TRUE(e.render().valid());
  EXPECT_EQ(mivor_engine_buffer_len(e.get()), 32 * 16 * 4);
}

// The hole is wound either way round, and the outer ring too: holes stay open by their flag.
TEST(MivorEngine, APolygonWithASquareHoleLeavesTheHoleTransparent) {
  // All four winding combinations must give the same picture. A fill that told holes by their
  // direction would close the hole in two of them.
  for (const bool outerCw : {false, true})
    for (const bool holeCw : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "outer cw " << outerCw << ", hole cw " << holeCw);
      TestEngine e;
      REQUIRE_ENGINE(e);
      addPolygons(e.get(),
                  concat({square(-24, -24, 24, 24, outerCw), square(-8, -8, 8, 8, holeCw)}), {5, 5},
                  {0, 1}, kRed, kNone);
      const Frame f = e.render();
      ASSERT_TRUE(f.valid());
      EXPECT_TRUE(f.transparent(32, 32)) << "hole";
      EXPECT_TRUE(f.transparent(2, 2)) << "outside";
      // Column 14 is x = -18, between the outer edge at -24 and the hole's edge at -8.
      const Pixel ring = f.at(14, 32);
      EXPECT_EQ(ring.r, 255);
      EXPECT_EQ(ring.g, 0);
      EXPECT_EQ(ring.a, 255);
      // 48 x 48 less 16 x 16, give or take the smoothed edges.
      EXPECT_NEAR(f.opaqueCount(), 48 * 48 - 16 * 16, 60);
    }
}

TEST(MivorEngine, NorthIsUpAndStrokeIsDrawnOverFill) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  addPolygons(e.get(), square(4, 4, 28, 28), {5}, {0}, kRed, kBlue);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // Column 48, row 16 is the middle of the square, x = 16 and y = 16. The two transparent probes
  // after it are its mirror images to the south and to the west, so a flipped axis is caught.
  EXPECT_EQ(f.at(48, 16).r, 255) << "north-east quadrant is top right";
  EXPECT_TRUE(f.transparent(48, 48));
  EXPECT_TRUE(f.transparent(16, 16));
  // The western edge (x = 4, column 36) is outlined in blue.
  const Pixel edge = f.at(36, 16);
  // The bounds are loose because smoothing can mix the stroke with the red fill in this pixel.
  EXPECT_GT(edge.b, 100);
  EXPECT_LT(edge.r, 160);
}

TEST(MivorEngine, OverlappingOuterRingsOfOneFeedFillOnce) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  constexpr uint32_t kHalfRed = 0xFF000080u;
  addPolygons(e.get(), concat({square(-24, -8, 8, 8), square(-8, -8, 24, 8)}), {5, 5}, {0, 0},
              kHalfRed, kNone);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // Columns 14, 32 and 50 are x = -18, 0 and 18: first square only, both squares, second square
  // only.
  const Pixel single = f.at(14, 32), overlap = f.at(32, 32), other = f.at(50, 32);
  EXPECT_NEAR(single.a, 128, 2);
  // Blending the half-transparent fill twice would give about 128 + 127 / 2, or 192, far outside
  // the tolerance of 1.
  EXPECT_NEAR(overlap.a, single.a, 1);
  EXPECT_NEAR(other.a, single.a, 1);
  // Premultiplied: the red channel carries the alpha.
  EXPECT_NEAR(single.r, 128, 2);
}

TEST(MivorEngine, LayerOrderPutsTheLaterIdOnTopAndSwappingSwapsIt) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  // The ids run against the order of feeding: 7 is fed first, 3 second. The two orders below then
  // show that neither the id's value nor the time of feeding decides which layer is on top, only
  // its place in the list.
  const uint64_t a = 7, b = 3;
  addLayerSquare(e.get(), a, -24, -8, 8, 8, kRed);
  addLayerSquare(e.get(), b, -8, -8, 24, 8, kBlue);
  const uint64_t ba[] = {b, a}, ab[] = {a, b};
  mivor_engine_set_layer_order(e.get(), ba, 2);
  Frame f = e.render();
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(f.at(32, 32).r, 255);
  EXPECT_EQ(f.at(32, 32).b, 0);
  EXPECT_EQ(f.at(50, 32).b, 255) << "B outside the overlap";

  // Only the order changes here; the geometry fed before the first render is drawn again.
  mivor_engine_set_layer_order(e.get(), ab, 2);
  f = e.render();
  EXPECT_EQ(f.at(32, 32).b, 255);
  EXPECT_EQ(f.at(32, 32).r, 0);
}

// One layer goes through each state in turn, so the steps depend on each other: the visibility
// must be restored before the order is tried, and the order must name layer 1 again before
// clearing and removing are told apart.
TEST(MivorEngine, HiddenRemovedAndUnorderedLayersDrawNothing) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  addLayerSquare(e.get(), 1, -24, -24, 24, 24, kRed);
  mivor_engine_set_layer_visible(e.get(), 1, 0);
  EXPECT_TRUE(e.render().allTransparent()) << "hidden";

  mivor_engine_set_layer_visible(e.get(), 1, 1);
  EXPECT_FALSE(e.render().allTransparent()) << "shown again, drawn before any order is set";

  const uint64_t other = 2;
  // Without an order the layers are drawn as they are; once one is set, a layer it does not name
  // is left out, though its geometry remains.
  mivor_engine_set_layer_order(e.get(), &other, 1);
  EXPECT_TRUE(e.render().allTransparent()) << "not in the order";

  const uint64_t one = 1;
  mivor_engine_set_layer_order(e.get(), &one, 1);
  // Clearing empties the layer but leaves its entry in the order, so the feed that follows shows
  // up without setting the order again.
  mivor_engine_clear_layer(e.get(), 1);
  EXPECT_TRUE(e.render().allTransparent()) << "cleared";
  addLayerSquare(e.get(), 1, -24, -24, 24, 24, kRed);
  EXPECT_FALSE(e.render().allTransparent()) << "a cleared layer keeps its place in the order";
  mivor_engine_remove_layer(e.get(), 1);
  EXPECT_TRUE(e.render().allTransparent()) << "removed";
}

TEST(MivorEngine, StyledLineWidthScalesWithThePixelRatio) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const float xy[] = {-20, 0, 20, 0};
  const uint32_t count = 2;
  mivor_engine_set_pixel_ratio(e.get(), 2.0f);
  mivor_engine_add_styled_lines(e.get(), xy, 2, &count, 1, kRed, 3.0f, 0, 0);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // Width 3 times ratio 2 is 6 rows, three on each side of the centre line. Row 30 lies within
  // them and row 40 well outside. The two zeros at the end of the feed ask for a solid line.
  EXPECT_EQ(f.opaqueInColumn(32), 6);
  EXPECT_EQ(f.at(32, 30).r, 255);
  EXPECT_TRUE(f.transparent(32, 40));
}

TEST(MivorEngine, DashedLineLeavesGapsOfTheOffLength) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  // Along row 31 (y = 0.5 is the middle of the pixel row), from column 8 to 56.
  const float xy[] = {-24, 0.5f, 24, 0.5f};
  const uint32_t count = 2;
  mivor_engine_add_styled_lines(e.get(), xy, 2, &count, 1, kRed, 1.0f, 4.0f, 4.0f);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  int on = 0, off = 0, runs = 0;
  bool prev = false;
  // Two columns at each end are left out, so the line's ends do not count. The 44 columns left
  // hold five and a half periods of 4 on and 4 off: about 22 lit, 22 unlit and at least 5 runs.
  for (int c = 10; c < 54; ++c) {
    const bool lit = f.at(c, 31).a > 127;
    (lit ? on : off) += 1;
    // A run is counted where it begins, at a lit pixel after an unlit one.
    if (lit && !prev) ++runs;
    prev = lit;
  }
  EXPECT_GE(runs, 5);
  EXPECT_NEAR(on, off, 6);

  // The same line solid covers the whole stretch.
  TestEngine solid;
  mivor_engine_add_styled_lines(solid.get(), xy, 2, &count, 1, kRed, 1.0f, 0, 0);
  const Frame g = solid.render();
  for (int c = 10; c < 54; ++c) EXPECT_GT(g.at(c, 31).a, 127) << c;
}

TEST(MivorEngine, RotationOfAQuarterTurnMovesEastToBelowTheCentre) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const float xy[] = {16, 0};
  mivor_engine_add_points(e.get(), xy, 1, kRed, 6.0f);
  Frame f = e.render();
  ASSERT_TRUE(f.valid());
  EXPECT_EQ(f.at(48, 32).a, 255) << "16 px east of the centre";
  EXPECT_TRUE(f.transparent(32, 48));

  // The point is not fed again: the new view applies to geometry already held. The angle is in
  // radians, and a positive quarter turn carries column 48, row 32 to column 32, row 48.
  mivor_engine_set_view(e.get(), 0, 0, 1.0f, float(M_PI / 2));
  f = e.render();
  EXPECT_EQ(f.at(32, 48).a, 255) << "16 px below the centre";
  EXPECT_TRUE(f.transparent(48, 32));
}

TEST(MivorEngine, ViewCentreAndScaleFollowTheScreenTransform) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  // Centre (1.5, -0.25), 100 px per unit: (1.6, -0.35) is 10 px east and 10 px south.
  mivor_engine_set_view(e.get(), 1.5, -0.25, 100.0f, 0.0f);
  const float xy[] = {1.6f, -0.35f};
  mivor_engine_add_points(e.get(), xy, 1, kBlue, 6.0f);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // (1.6 - 1.5) x 100 is 10 columns right of 32, and (-0.35 + 0.25) x 100 is 10 rows below it. The
  // transparent probe at (22, 22) is the same offset through the centre.
  EXPECT_EQ(f.at(42, 42).b, 255);
  EXPECT_TRUE(f.transparent(22, 22));
}

TEST(MivorEngine, PointsAreSixPixelDiscs) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const float xy[] = {0, 0, 20, 20};
  mivor_engine_add_points(e.get(), xy, 2, kRed, 6.0f);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // Two discs of diameter 6 (about 28 pixels each), corners left out.
  EXPECT_NEAR(f.opaqueCount(), 2 * 28, 10);
  EXPECT_EQ(f.at(32, 32).a, 255);
  // The middle of this pixel is 2.5 from the centre both ways, about 3.5 in all, which is past the
  // radius of 3.
  EXPECT_TRUE(f.transparent(29, 29)) << "the corner of the square around the disc";
}

TEST(MivorEngine, SymbolPointsDrawTheAtlasTintedByTheColour) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  // Left half of the atlas white, right half transparent.
  std::vector<uint8_t> atlas(256, 0);
  // The atlas is 8 x 8 texels of four bytes, row by row; columns 0 to 3 become opaque white, so
  // any colour seen later comes from the tint.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) atlas[size_t((r * 8 + c) * 4 + k)] = 255;
  // A nonzero answer means the atlas was taken.
  ASSERT_NE(mivor_engine_set_point_symbol_atlas(e.get(), atlas.data(), 8, 8), 0);
  const float xy[] = {0, 0};
  mivor_engine_add_symbol_points_to_layer(e.get(), 1, xy, 1, kBlue, 16.0f, 0, 0, 1, 1, 0.5f, 0.5f);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  // The 16 px symbol is centred on column 32 and spans columns 24 to 40, so 27 falls in its white
  // half and 37 in its transparent one. Row 20 is 12 px up, beyond its half height of 8.
  EXPECT_EQ(f.at(27, 32).b, 255) << "left half";
  EXPECT_EQ(f.at(27, 32).r, 0) << "tinted";
  EXPECT_TRUE(f.transparent(37, 32)) << "right half";
  EXPECT_TRUE(f.transparent(32, 20)) << "outside the symbol";
}

// The bad feeds pile up in one engine and are judged by a single render, which must still succeed.
// A failure here therefore does not tell which feed drew something.
TEST(MivorEngine, PartsThatCannotFormTheirShapeDrawNothingAndFailNothing) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const float one[] = {0, 0};
  const uint32_t count1 = 1, outer = 0;
  mivor_engine_add_polygons(e.get(), one, 1, &count1, &outer, 1, kRed, kRed);
  mivor_engine_add_lines(e.get(), one, 1, &count1, 1, kRed);
  mivor_engine_add_styled_lines_to_layer(e.get(), 4, one, 1, &count1, 1, kRed, 5.0f, 2, 2);
  // Two equal vertices, and a hole with no outer ring before it.
  const float same[] = {3, 3, 3, 3};
  const uint32_t count2 = 2;
  mivor_engine_add_lines(e.get(), same, 2, &count2, 1, kRed);
  const auto sq = square(-20, -20, 20, 20);
  const uint32_t count5 = 5, hole = 1;
  mivor_engine_add_polygons(e.get(), sq.data(), 5, &count5, &hole, 1, kRed, kRed);
  // Nothing to add at all, and counts that reach past the vertices.
  mivor_engine_add_polygons(e.get(), nullptr, 0, nullptr, nullptr, 0, kRed, kRed);
  const uint32_t tooMany = 50;
  // The part claims 50 vertices where 5 are given; the engine has to drop it and not read past the
  // array.
  mivor_engine_add_lines(e.get(), sq.data(), 5, &tooMany, 1, kRed);
  const Frame f = e.render();
  ASSERT_TRUE(f.valid());
  EXPECT_TRUE(f.allTransparent());
}

TEST(MivorEngine, AlphaZeroDrawsNothingAndAFeedKeepsItsGoodParts) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const auto sq = square(-20, -20, 20, 20);
  const uint32_t count = 5, outer = 0;
  // Both colours have a zero alpha byte under a full red or green one, so a renderer that ignored
  // alpha would show here.
  mivor_engine_add_polygons(e.get(), sq.data(), 5, &count, &outer, 1, 0xFF000000u, 0x00FF0000u);
  mivor_engine_add_points(e.get(), sq.data(), 5, 0x0000FF00u, 6.0f);
  EXPECT_TRUE(e.render().allTransparent());

  // A one-vertex part beside a real one.
  const float xy[] = {5, 5, -20, 0, 20, 0};
  // The first vertex is a part of its own and cannot form a line; the other two are the line along
  // y = 0. Dropping the first part must not shift where the second starts.
  const uint32_t parts[] = {1, 2};
  mivor_engine_add_lines(e.get(), xy, 3, parts, 2, kRed);
  const Frame f = e.render();
  // The line at y = 0 runs on the border between rows 31 and 32, so its coverage may be split
  // between them and only the sum is checked.
  EXPECT_GT(f.at(32, 31).a + f.at(32, 32).a, 200);
  mivor_engine_clear(e.get());
  EXPECT_TRUE(e.render().allTransparent());
}

TEST(MivorEngine, LargeFeedsArePreparedAsideAndThenDrawn) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  // A disc of radius 20 as one ring of 300,000 vertices, and as many line vertices.
  constexpr int n = 300000;
  // The ring is left open: the last vertex is one step short of the first.
  std::vector<float> ring(2 * n);
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    ring[2 * i] = float(20 * std::cos(t));
    ring[2 * i + 1] = float(20 * std::sin(t));
  }
  const uint32_t count = n, outer = 0;
  mivor_engine_add_polygons_to_layer(e.get(), 1, ring.data(), n, &count, &outer, 1, kRed, kNone);
  mivor_engine_add_lines_to_layer(e.get(), 2, ring.data(), n, &count, 1, kBlue);
  // Overwriting the caller's array straight after the feed would spoil the disc if the engine
  // still read from it while preparing.
  ring.assign(ring.size(), 1e9f);  // the engine kept its own copy
  // Each render draws what is ready; the loop ends once nothing is pending.
  Frame f;
  // The loop has a limit, so a feed that never finishes fails the assertion below and does not
  // hang the test.
  for (int i = 0; i < 100000; ++i) {
    f = e.render();
    if (mivor_engine_feed_pending(e.get()) == 0) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(mivor_engine_feed_pending(e.get()), 0);
  // One more render after the count has reached zero makes sure the probed frame holds both
  // layers.
  f = e.render();
  EXPECT_EQ(f.at(32, 32).r, 255);
  EXPECT_GT(f.at(32, 12).b, 100) << "outline at the top of the disc";
  EXPECT_TRUE(f.transparent(2, 2));
}

TEST(MivorEngine, LayersRemovedWhileTheirFeedIsPreparedAreNotDrawn) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  constexpr int n = 200000;
  // All the points lie at the origin, so a single one drawn by mistake would show in the centre.
  std::vector<float> xy(2 * n, 0.0f);
  mivor_engine_add_points_to_layer(e.get(), 9, xy.data(), n, kRed, 6.0f);
  mivor_engine_remove_layer(e.get(), 9);
  // Removal must settle the pending count at once, before any render has run.
  EXPECT_EQ(mivor_engine_feed_pending(e.get()), 0);
  EXPECT_TRUE(e.render().allTransparent());
}

TEST(MivorEngine, NullAndBadArgumentsFailQuietly) {
  EXPECT_EQ(mivor_engine_create(0, 64), nullptr);
  EXPECT_EQ(mivor_engine_create(64, 100000), nullptr);
  // Render answers 0 for success, so a null engine has to give something else.
  EXPECT_NE(mivor_engine_render(nullptr), 0);
  EXPECT_EQ(mivor_engine_buffer_ptr(nullptr), nullptr);
  EXPECT_EQ(mivor_engine_buffer_len(nullptr), 0);
  mivor_engine_destroy(nullptr);
  EXPECT_EQ(mivor_capabilities() & MIVOR_CAP_READBACK, 1u);

  TestEngine e;
  REQUIRE_ENGINE(e);
  EXPECT_EQ(mivor_engine_buffer_ptr(e.get()), nullptr) << "no frame before the first render";
  EXPECT_EQ(mivor_engine_set_point_symbol_atlas(e.get(), nullptr, 8, 8), 0);
  // A centre that is not a number makes the next render fail, and no frame is left to read.
  mivor_engine_set_view(e.get(), NAN, 0, 1, 0);
  EXPECT_NE(mivor_engine_render(e.get()), 0);
  EXPECT_EQ(mivor_engine_buffer_len(e.get()), 0);
}

// The GL renderer of this machine, asked the way the engine asks.
std::string machineRenderer() {
  // An extension function has to be looked up at run time. The surfaceless platform needs no
  // window system; where the lookup gives null, the default display is used.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA,
                                                         EGL_DEFAULT_DISPLAY, nullptr)
                                    : eglGetDisplay(EGL_DEFAULT_DISPLAY);
  // Each failure on the way returns an empty string, which the caller takes as a failed test.
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, nullptr, nullptr)) return {};
  eglBindAPI(EGL_OPENGL_ES_API);
  const EGLint attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                            EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint n = 0;
  // eglChooseConfig can succeed with no match at all, so the count is checked too.
  if (!eglChooseConfig(d, attribs, &config, 1, &n) || n < 1) return {};
  const EGLint ctxAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
  EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, ctxAttribs);
  if (c == EGL_NO_CONTEXT) return {};
  std::string renderer;
  // glGetString only answers with a context current on this thread; no surface is needed, since
  // nothing is drawn.
  if (eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
    const GLubyte* s = glGetString(GL_RENDERER);
    renderer = s ? reinterpret_cast<const char*>(s) : "";
    // A context that is still current is not destroyed until it is released, so it is let go
    // first.
    eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  eglDestroyContext(d, c);
  return renderer;
}

TEST(MivorEngine, SoftwareRasteriserIsReportedUnlessAllowedByTheEnvironment) {
  TestEngine e;
  REQUIRE_ENGINE(e);
  const std::string renderer = machineRenderer();
  ASSERT_FALSE(renderer.empty());
  const bool software = renderer.find("llvmpipe") != std::string::npos ||
                        renderer.find("softpipe") != std::string::npos;
  const char* before = std::getenv("MIVOR_ALLOW_SOFTWARE");
  // The value is copied because the pointer from getenv may not outlive the changes made below;
  // afterwards the pointer is only compared with null.
  const std::string saved = before ? before : "";

  ::unsetenv("MIVOR_ALLOW_SOFTWARE");
  // The same engine is asked three times with different settings, so the variable has to be read
  // at each call and not once at creation.
  EXPECT_EQ(mivor_engine_is_software(e.get()) != 0, software) << renderer;
  ::setenv("MIVOR_ALLOW_SOFTWARE", "1", 1);
  EXPECT_EQ(mivor_engine_is_software(e.get()), 0);
  ::setenv("MIVOR_ALLOW_SOFTWARE", "yes", 1);
  EXPECT_EQ(mivor_engine_is_software(e.get()) != 0, software) << "only \"1\" allows it";

  // An unset variable is restored as unset, not as an empty one. The checks above are EXPECTs,
  // which do not return early, so this is reached even when they fail.
  if (before)
    ::setenv("MIVOR_ALLOW_SOFTWARE", saved.c_str(), 1);
  else
    ::unsetenv("MIVOR_ALLOW_SOFTWARE");
}

TEST(MivorEngine, SeveralEnginesKeepTheirOwnTargetsAndGeometry) {
  TestEngine a(32, 32), b(16, 16);
  REQUIRE_ENGINE(a);
  REQUIRE_ENGINE(b);
  const float xy[] = {0, 0};
  mivor_engine_add_points(a.get(), xy, 1, kRed, 6.0f);
  // The engine without geometry renders first, while the other already holds a point: red in its
  // frame would mean shared geometry. Its length is read after the other has rendered, so a shared
  // buffer would show as the wrong size.
  const Frame fb = b.render();
  const Frame fa = a.render();
  EXPECT_TRUE(fb.allTransparent());
  EXPECT_EQ(fa.at(16, 16).r, 255);
  EXPECT_EQ(mivor_engine_buffer_len(b.get()), 16 * 16 * 4);
}

}  // namespace
}  // namespace mivor_test
