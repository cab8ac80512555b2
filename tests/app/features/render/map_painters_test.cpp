/*
 * Paints small synthetic map layers into transparent images and checks alpha and colour at chosen
 * pixels, so that a quarter-alpha fill, for instance, reads about 64 of 255. Layers are laid out
 * in screen pixels with screenLayer() and viewed through the matching paintView(); paintLayers()
 * sends them through MapPainter::paint(). Where renderImage() is tested for its pixels, it is held
 * to the same expectations as paint() or compared with it directly. The shouldRepaint() tests set
 * a new painter against an earlier one, often over the same shared layer object. A QPainter has to
 * be ended before its image is read or replaced.
 */
#include "features/render/map_painters.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <array>
#include <cmath>
#include <numbers>

#include "features/layers/layer_loading.h"
#include "features/map/map_gestures.h"
#include "features/viewport/map_view_transform.h"
#include "support/map_paint_test_data.h"

namespace terrakit {
namespace {

using test::alphaAt;
using test::inkRuns;
using test::kPaintScale;
using test::kPaintSide;
using test::paintView;
using test::screenBox;
using test::ScreenFeature;
using test::screenLayer;
using test::transparentImage;

// The one size serves the image, the viewport and the paint call, so a layout pixel maps to the
// same image pixel. Only a test with another frame, such as the 300 × 100 one, needs to pass it.
QImage paintLayers(const QList<std::shared_ptr<MapLayer>>& layers, bool fill = true,
                   double bearing = 0, QSize size = QSize(kPaintSide, kPaintSide)) {
  // The image starts out transparent, so any alpha found later was put there by the painter.
  QImage img = transparentImage(size.width(), size.height());
  QPainter p(&img);
  MapPainter(layers, paintView({0, 0}, bearing, QSizeF(size)), fill, 0).paint(p, QSizeF(size));
  p.end();
  return img;
}

// The default y of 100.5 is the middle of pixel row 100, so a 1 px line covers that row wholly and
// no other. A caller that passes y = 100 puts the line on the edge between rows 99 and 100, which
// suits even widths. The line is 160 px long, from x = 20 to 180.
std::shared_ptr<MapLayer> horizontalLine(double width, std::optional<QList<double>> dash = {},
                                         double y = 100.5) {
  auto layer = screenLayer({{{{20, y}, {180, y}}}}, QStringLiteral("LineString"));
  layer->lineWidth = width;
  layer->lineDash = std::move(dash);
  return layer;
}

// ---- Line styles ----------------------------------------------------------------------------

struct DashCase {
  const char* name;
  // No value and an empty list are separate inputs, and both are expected to give a solid line.
  std::optional<QList<double>> dash;
  int on, off;  // 0, 0: solid
};

class MapPainterDashTest : public ::testing::TestWithParam<DashCase> {};

TEST_P(MapPainterDashTest, DrawsThePattern) {
  const DashCase& c = GetParam();
  const QImage img = paintLayers({horizontalLine(1.0, c.dash)});
  // Each run is a pair of start column and length, so the solid line should come back as about 20
  // and 160.
  const auto runs = inkRuns(img, 100);
  ASSERT_FALSE(runs.empty());
  // A solid line has no period, and the division by the period further down must not be reached
  // with 0 + 0.
  if (c.on == 0) {
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NEAR(runs[0].first, 20, 1);
    EXPECT_NEAR(runs[0].second, 160, 2);
    return;
  }
  const int period = c.on + c.off;
  // The division rounds down and one more run is given away for the cut end: a period of 12 asks
  // for at least 160 / 12 - 1 = 12 runs, a period of 9 for 16.
  ASSERT_GE(runs.size(), size_t(160 / period - 1));
  EXPECT_NEAR(runs[0].first, 20, 1);
  // Interior dashes (the last one may be cut by the line's end).
  for (size_t i = 0; i + 1 < runs.size(); ++i) {
    EXPECT_NEAR(runs[i].second, c.on, 1) << "dash " << i;
    EXPECT_NEAR(runs[i + 1].first - runs[i].first, period, 1) << "dash " << i;
  }
}

// A single entry serves as both dash and gap, so 6 gives 6 on and 6 off. Zero, negative and NaN
// entries are removed before the rest are paired: 4, NaN, -2, 8 becomes 4 on and 8 off, and 6, 0,
// 3 becomes 6 on and 3 off.
INSTANTIATE_TEST_SUITE_P(Patterns, MapPainterDashTest,
                         ::testing::Values(DashCase{"single", QList<double>{6}, 6, 6},
                                           DashCase{"zeroDropped", QList<double>{6, 0, 3}, 6, 3},
                                           DashCase{"nonFiniteDropped",
                                                    QList<double>{4, std::nan(""), -2, 8}, 4, 8},
                                           DashCase{"empty", QList<double>{}, 0, 0},
                                           DashCase{"none", std::nullopt, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapPainterTest, LineWidthIsClampedToHalfAPixelAndTwelve) {
  // A thin line's ink across its width adds up to its width.
  const auto columnInk = [](const QImage& img) {
    double sum = 0;
    // Partial coverage shows up as partial alpha, so the sum measures widths below one pixel,
    // which counting rows could not.
    for (int y = 80; y < 120; ++y) sum += alphaAt(img, 100, y) / 255.0;
    return sum;
  };
  // The width of 0.2 is raised to the lower limit, while 1.0 in the next check lies within the
  // limits and is kept.
  EXPECT_NEAR(columnInk(paintLayers({horizontalLine(0.2)})), 0.5, 0.1);
  EXPECT_NEAR(columnInk(paintLayers({horizontalLine(1.0)})), 1.0, 0.1);

  const auto solidRows = [](const QImage& img) {
    int rows = 0;
    // The window of 80 rows would also hold an unclamped 20 px line, rows 90 to 109, so a missing
    // clamp would show up as 20 instead of being cut off. Rows more than half covered count as
    // solid.
    for (int y = 60; y < 140; ++y) rows += alphaAt(img, 100, y) > 127;
    return rows;
  };
  // On a pixel edge, so the width is a whole number of rows.
  EXPECT_EQ(solidRows(paintLayers({horizontalLine(20, {}, 100)})), 12);
  // Between the limits the width is kept: 6 px around y = 100 covers rows 97 to 102.
  EXPECT_EQ(solidRows(paintLayers({horizontalLine(6, {}, 100)})), 6);
}

// ---- Fills, holes and filters ---------------------------------------------------------------

TEST(MapPainterTest, HoleStaysUnfilledAndFillIsQuarterAlpha) {
  // Both boxes are rings of one feature: the first is the outer ring and the second, inside it,
  // the hole.
  auto layer = screenLayer({{screenBox(40, 40, 160, 160), screenBox(80, 80, 120, 120)}},
                           QStringLiteral("Polygon"));
  const QImage img = paintLayers({layer});
  // A quarter of full alpha is 0.25 × 255, about 64. The probe lies between the outer ring and the
  // hole.
  EXPECT_NEAR(alphaAt(img, 60, 60), 64, 2);
  EXPECT_EQ(alphaAt(img, 100, 100), 0);
  EXPECT_GT(alphaAt(img, 80, 100), 127);  // the hole's outline is stroked

  // Fills off: outlines only.
  const QImage outline = paintLayers({layer}, false);
  EXPECT_EQ(alphaAt(outline, 60, 60), 0);
  EXPECT_GT(alphaAt(outline, 40, 100), 127);
}

// Two parcels side by side read as two: a polygon without a border colour is outlined in the
// default the style dialog shows (0.55 of the fill), one with a border colour in that colour.
TEST(MapPainterTest, OutlinesTakeTheColourTheStyleDialogShows) {
  const QColor green(0x2E, 0x7D, 0x32);
  // The boxes share the edge at x = 100.5, the middle of pixel column 100, so the stroke covers
  // that column wholly and the probe reads an unmixed colour.
  auto parcels =
      screenLayer({{screenBox(20.5, 20.5, 100.5, 180.5)}, {screenBox(100.5, 20.5, 180.5, 180.5)}},
                  QStringLiteral("Polygon"));
  parcels->color = green;
  const QColor dark = MapLayer::defaultBorderColor(green);
  // Fills are off so that only the stroke reaches the pixel. The comparison uses rgb(), which
  // leaves alpha out.
  const QColor shared = QColor::fromRgba(paintLayers({parcels}, false).pixel(100, 100));
  EXPECT_EQ(shared.rgb(), dark.rgb()) << "the shared edge in the default border colour";

  parcels->borderColor = QColor(Qt::red);
  EXPECT_EQ(QColor::fromRgba(paintLayers({parcels}, false).pixel(100, 100)).rgb(),
            QColor(Qt::red).rgb());
}

TEST(MapPainterTest, FilteredOutFeaturesAreNotDrawn) {
  const std::vector<ScreenFeature> features = {{screenBox(20, 20, 80, 80)},
                                               {screenBox(120, 120, 180, 180)}};
  struct Case {
    // Mask entries go with features by position, and no mask at all shows everything. A feature
    // past the end of a short mask counts as filtered out, as the last case checks.
    std::optional<QList<bool>> mask;
    bool first, second;
  };
  const Case cases[] = {{std::nullopt, true, true},
                        {QList<bool>{true, false}, true, false},
                        {QList<bool>{false, true}, false, true},
                        {QList<bool>{true}, true, false}};  // shorter than the features
  for (const Case& c : cases) {
    // Each case gets its own layer, so no mask carries over from the case before.
    auto layer = screenLayer(features, QStringLiteral("Polygon"));
    layer->filterMask = c.mask;
    const QImage img = paintLayers({layer});
    EXPECT_EQ(alphaAt(img, 50, 50) > 0, c.first);
    EXPECT_EQ(alphaAt(img, 150, 150) > 0, c.second);
  }
}

// An edit session's deleted, reshaped and dragged features are left out of the layer's
// picture, on the screen's image path as on paint(), points as polygons; leaving out another
// set makes a new picture.
TEST(MapPainterTest, FeaturesLeftOutAreNotDrawn) {
  struct Case {
    const char* type;
    std::vector<ScreenFeature> features;
  };
  const Case cases[] = {
      {"Polygon", {{screenBox(20, 20, 80, 80)}, {screenBox(120, 120, 180, 180)}}},
      {"Point", {{{{{50, 50}}}}, {{{{150, 150}}}}}},
  };
  const QSize size(kPaintSide, kPaintSide);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const auto layer = screenLayer(c.features, QString::fromLatin1(c.type));
    MapPaintLayer shown = MapPaintLayer::of(*layer);
    // The copy differs from the first only in its hidden set, so a difference between the two
    // painters can come from nothing else.
    MapPaintLayer leftOut = shown;
    // Hidden features are named by index; 1 is the second feature, the one around (150, 150).
    leftOut.hidden = {1};
    const MapViewport view = paintView({0, 0}, 0, QSizeF(size));
    const MapPainter all({shown}, view, true, 0);
    const MapPainter without({leftOut}, view, true, 0);

    QImage painted = transparentImage(size.width(), size.height());
    QPainter p(&painted);
    without.paint(p, QSizeF(size));
    p.end();
    const QImage rendered = without.renderImage(size);
    for (const QImage& img : {painted, rendered}) {
      // The probes suit both layer types: (50, 50) is the middle of the first box and also the
      // place of the first point.
      EXPECT_GT(alphaAt(img, 50, 50), 0);
      EXPECT_EQ(alphaAt(img, 150, 150), 0);
    }
    EXPECT_GT(alphaAt(all.renderImage(size), 150, 150), 0);
    // A changed hidden set alone must ask for a repaint, or a feature being edited would stay in
    // the old picture. The next check is the reverse: another painter with an equal set must not
    // ask for one.
    EXPECT_TRUE(without.shouldRepaint(all));
    EXPECT_FALSE(MapPainter({leftOut}, view, true, 0).shouldRepaint(without));
  }
}

TEST(MapPainterTest, FeatureColoursApplyOnlyWhenOnePerFeature) {
  const std::vector<ScreenFeature> features = {{screenBox(20, 20, 80, 80)},
                                               {screenBox(120, 120, 180, 180)}};
  // The layer colour is pure blue and the feature colours contain none, so the blue channel alone
  // tells which of the two was used.
  auto layer = screenLayer(features, QStringLiteral("Polygon"), QColor(0, 0, 255));
  layer->featureColors = QList<int>{0xFF0000, 0x00FF00};
  QImage img = paintLayers({layer});
  QColor a = QColor::fromRgba(img.pixel(50, 50)), b = QColor::fromRgba(img.pixel(150, 150));
  EXPECT_GT(a.red(), 0);
  EXPECT_EQ(a.blue(), 0);
  EXPECT_GT(b.green(), 0);
  // The colours in the list carry no alpha of their own, and the fill still gets its quarter
  // alpha.
  EXPECT_NEAR(a.alpha(), 64, 2);

  layer->featureColors = QList<int>{0xFF0000};  // one short: the layer colour is used
  img = paintLayers({layer});
  a = QColor::fromRgba(img.pixel(50, 50));
  EXPECT_EQ(a.red(), 0);
  EXPECT_GT(a.blue(), 0);
}

TEST(MapPainterTest, OpacityScalesFillStrokeAndDotsClampedToZeroOne) {
  auto poly = screenLayer({{screenBox(20.5, 20.5, 100.5, 100.5)}}, QStringLiteral("Polygon"));
  auto dots = screenLayer({{{{150, 150}}}}, QStringLiteral("Point"));
  struct Case {
    double opacity;
    // Expected alphas. At opacity 0.5 the fill is 64 / 2 = 32 and the dot 128. On the outline
    // pixel half a pixel of fill gives 16, and the stroke of alpha 128 over it lets half of that
    // through: 128 + 8 = 136.
    int fill, stroke, dot;
  };
  // The outline pixel is wholly covered by the 1 px stroke, over half a pixel of fill.
  for (const Case& c : {Case{1.0, 64, 255, 255}, Case{0.5, 32, 136, 128}, Case{1.7, 64, 255, 255},
                        Case{-0.2, 0, 0, 0}}) {
    poly->opacity = c.opacity;
    dots->opacity = c.opacity;
    const QImage img = paintLayers({poly, dots});
    EXPECT_NEAR(alphaAt(img, 60, 60), c.fill, 2) << c.opacity;
    EXPECT_NEAR(alphaAt(img, 20, 60), c.stroke, 4) << c.opacity;  // on the outline
    EXPECT_NEAR(alphaAt(img, 150, 150), c.dot, 2) << c.opacity;
    // A negative opacity is clamped to 0, so the whole image, not just the probed pixels, has to
    // equal an untouched one.
    if (c.opacity < 0) {
      EXPECT_EQ(img, transparentImage());
    }
  }
}

TEST(MapPainterTest, LayersArePaintedInListOrderAndHiddenOnesSkipped) {
  auto red = screenLayer({{screenBox(20, 20, 120, 120)}}, QStringLiteral("Polygon"), Qt::red);
  auto green = screenLayer({{screenBox(80, 80, 180, 180)}}, QStringLiteral("Polygon"), Qt::green);
  red->metadata = Json{{"boundary_render", "polygon_fill_v1"}};  // opaque fills
  green->metadata = red->metadata;
  QImage img = paintLayers({red, green});
  // The boxes overlap from 80 to 120, so (100, 100) shows whichever visible layer was painted
  // last. The fills have to be opaque here, or the two colours would mix.
  EXPECT_EQ(QColor(img.pixel(100, 100)).rgb(), QColor(Qt::green).rgb());
  green->visible = false;
  img = paintLayers({red, green});
  EXPECT_EQ(QColor(img.pixel(100, 100)).rgb(), QColor(Qt::red).rgb());
}

// ---- Boundaries, culling and levels of detail -----------------------------------------------

TEST(MapPainterTest, BoundaryLayerKeepsItsAlphaTinyFeaturesAndFullGeometry) {
  auto make = [] {
    // A box, a feature below half a pixel and a level of detail that would move the box.
    auto layer = screenLayer({{screenBox(20, 20, 100, 100)}, {screenBox(150, 150, 150.3, 150.3)}},
                             QStringLiteral("Polygon"), QColor(255, 0, 0, 153));
    // The layer's data is copied, changed and then put back as a whole; the copy is what gets the
    // extra level of detail.
    auto data = std::make_shared<LayerData>(*layer->data);
    LayerLod lod;
    // In pixels of this view the tolerance is next to nothing, so the level counts as accurate
    // enough and the plain layer is drawn from it.
    lod.tolerance = 1e-9;
    // The first ten values are the five vertices of the closed box, x at the even indices. Only x
    // is shifted, so the box spans 70 to 150 in the level and 20 to 100 in the full geometry, and
    // x = 30 tells the two apart.
    for (int i = 0; i < 10; ++i) lod.xy << data->xy[i] + (i % 2 ? 0.0f : 0.05f);  // 50 px right
    for (int i = 10; i < data->xy.size(); ++i) lod.xy << data->xy[i];
    // The level has as many vertices as the full geometry, so the ring tables can be taken over
    // unchanged.
    lod.ringCounts = data->ringCounts;
    lod.ringVertexOffsets = data->ringVertexOffsets;
    data->lods.set({lod});
    layer->data = data;
    return layer;
  };
  auto plain = make();
  QImage img = paintLayers({plain});
  EXPECT_EQ(alphaAt(img, 30, 60), 0);        // drawn from the level: moved right
  EXPECT_NEAR(alphaAt(img, 90, 60), 64, 2);  // fill alpha 0.25
  // Below half a pixel: not traced, one pixel-sized mark in the fill colour instead.
  EXPECT_NEAR(alphaAt(img, 150, 150), 64, 2);
  EXPECT_EQ(alphaAt(img, 151, 150), 0);
  EXPECT_EQ(alphaAt(img, 150, 151), 0);

  auto boundary = make();
  // The same geometry is now marked as a boundary by its metadata alone, so any difference from
  // the plain layer comes from that mark.
  boundary->metadata = Json{{"operation", "region_boundary"}};
  img = paintLayers({boundary});
  EXPECT_NEAR(alphaAt(img, 60, 60), 153, 2);  // its own alpha
  EXPECT_NEAR(alphaAt(img, 30, 60), 153, 2);  // full geometry
  EXPECT_GT(alphaAt(img, 150, 150), 0);       // kept however small
}

// A grid of 320 × 313 polygons (about 100,000) whose cells are 0.3 px on screen, over
// 96 × 94 px from (50, 50).
std::shared_ptr<MapLayer> denseGrid() {
  std::vector<ScreenFeature> cells;
  cells.reserve(320 * 313);
  for (int j = 0; j < 313; ++j) {
    for (int i = 0; i < 320; ++i) {
      // A cell covers 0.09 of a square pixel, so some eleven polygons fall on each pixel, and each
      // is far below the half-pixel minimum.
      const double x = 50 + i * 0.3, y = 50 + j * 0.3;
      cells.push_back({screenBox(x, y, x + 0.27, y + 0.27)});
    }
  }
  return screenLayer(cells, QStringLiteral("Polygon"), QColor(30, 90, 200, 204));
}

// Share of the rectangle's pixels with any alpha at all, however faint. QRect's right() and
// bottom() are the last pixels inside, hence the inclusive loops. The rectangle must not be empty,
// as that would divide 0 by 0.
double inkedShare(const QImage& img, QRect r) {
  int inked = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) inked += alphaAt(img, x, y) > 0;
  return double(inked) / (r.width() * r.height());
}

TEST(MapPainterTest, LayerOfSubPixelFeaturesStillCoversItsExtent) {
  const auto grid = denseGrid();
  const QRect extent(50, 50, 96, 94);
  for (bool fill : {true, false}) {
    const MapPainter painter({grid}, paintView(), fill, 0);
    QImage direct = transparentImage();  // the print path: any paint device
    QPainter p(&direct);
    painter.paint(p, QSizeF(kPaintSide, kPaintSide));
    p.end();
    // The same painter object also serves the screen's path, so both images come from the same
    // layers and view.
    const QImage banded = painter.renderImage(QSize(kPaintSide, kPaintSide));
    for (const QImage* img : std::array<const QImage*, 2>{&direct, &banded}) {
      EXPECT_GE(inkedShare(*img, extent), 0.9) << fill;
      EXPECT_EQ(inkedShare(*img, QRect(0, 0, 200, 45)), 0) << fill;  // nothing outside
      EXPECT_EQ(inkedShare(*img, QRect(150, 0, 50, 200)), 0) << fill;
    }
    // Fill on: the quarter-alpha fill colour; off: the stroke colour.
    EXPECT_NEAR(alphaAt(direct, 100, 100), fill ? 64 : 204, 2);
    // About eleven features mark this pixel, yet it has the alpha of a single mark: marks of one
    // layer must not pile up. Two quarter-alpha fills blended over each other would already read
    // about 112.
    EXPECT_NEAR(alphaAt(banded, 100, 100), fill ? 64 : 204, 2);
    // The stored colour is premultiplied by alpha, so blue 200 at alpha 64 is kept as about 50 and
    // has to be divided out again. One stored step is then worth about 4, which is the tolerance.
    EXPECT_NEAR(QColor::fromRgba(qUnpremultiply(banded.pixel(100, 100))).blue(), 200, 4);
  }
  // Filtered-out tiny features leave no mark.
  grid->filterMask = QList<bool>(320 * 313, false);
  const QImage none = MapPainter({grid}, paintView(), true, 0).renderImage(QSize(200, 200));
  EXPECT_EQ(inkedShare(none, extent), 0);
}

// 200,000 forest stands on a 500 × 400 grid of 0.02° cells over south-east China, each a
// closed five-sided ring that fills 80 % to 90 % of its cell; with the loader's pyramid, as
// a shapefile of that size arrives.
std::shared_ptr<MapLayer> standGrid() {
  constexpr int kCols = 500, kRows = 400, kSides = 5;
  constexpr double kCellDeg = 0.02;
  Float32Array xy, boxes;
  // Both offset tables start with 0 and gain one running total per feature, so they end up one
  // entry longer than the number of stands: rvo runs 0, 6, 12 and fro runs 0, 1, 2.
  Uint32Array counts, holes, fro{0}, rvo{0};
  xy.reserve(qsizetype(kCols) * kRows * (kSides + 1) * 2);
  boxes.reserve(qsizetype(kCols) * kRows * 4);
  // The bounds start inside out, so the first stand replaces all four values. The box of each
  // stand starts in the same way.
  std::array<double, 4> bounds{1e9, 1e9, -1e9, -1e9};
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const double cx = 105 + (c + 0.5) * kCellDeg, cy = 22 + (r + 0.5) * kCellDeg;
      // The remainder is 0, 1 or 2, which gives a radius of 0.40, 0.425 or 0.45 of the cell. The
      // diameter is then 80 to 90 % of it, and neighbours never touch.
      const double radius = kCellDeg * (0.40 + 0.05 * ((r * 7 + c * 3) % 3) / 2.0);
      float b[4] = {1e9f, 1e9f, -1e9f, -1e9f};
      for (int v = 0; v <= kSides; ++v) {
        // Vertex 5 wraps round to vertex 0 and gets exactly the same angle, so the ring closes
        // without a rounding gap. The last term turns the shape by column.
        const double a = 2 * std::numbers::pi * (v % kSides) / kSides + 0.3 * (c % 4);
        const QPointF m = lngLatToMercator(cx + radius * std::cos(a), cy + radius * std::sin(a));
        // The box is taken from the rounded float values that are stored, not from the doubles, so
        // it encloses exactly the vertices in xy.
        const float x = float(m.x()), y = float(m.y());
        xy << x << y;
        b[0] = std::min(b[0], x), b[1] = std::min(b[1], y);
        b[2] = std::max(b[2], x), b[3] = std::max(b[3], y);
      }
      for (float f : b) boxes << f;
      bounds = {std::min<double>(bounds[0], b[0]), std::min<double>(bounds[1], b[1]),
                std::max<double>(bounds[2], b[2]), std::max<double>(bounds[3], b[3])};
      counts << kSides + 1;
      holes << 0u;
      rvo << rvo.last() + kSides + 1;
      fro << fro.last() + 1;
    }
  }
  // The arrays are moved into the data, so they have to be complete by now and are not to be used
  // afterwards.
  auto data = std::make_shared<LayerData>(4326, kCols * kRows, QStringLiteral("Polygon"),
                                          QStringList{}, std::move(xy), std::move(counts),
                                          std::move(holes), bounds, QList<AttrMap>{},
                                          std::move(fro), std::move(rvo), std::move(boxes));
  _buildLodPyramid(*data);
  return std::make_shared<MapLayer>(QStringLiteral("s"), QStringLiteral("小班"),
                                    QColor(46, 125, 50, 204), data);
}

TEST(MapPainterTest, LargeLayerStaysDrawnOverItsExtentAtEveryZoomOutStep) {
  const auto layer = standGrid();
  // Without levels of detail the rest of the test would pass or fail on the full geometry alone
  // and say nothing about the pyramid.
  ASSERT_FALSE(layer->data->lods.isEmpty());
  const auto& b = layer->data->bounds;
  const QSize frame(1280, 720);
  // The view is centred on the layer, so zooming out shrinks the extent around the middle of the
  // frame and never pushes it out.
  const QPointF focus((b[0] + b[2]) / 2, (b[1] + b[3]) / 2);
  double scale = fitScaleForMercatorBounds({b[0], b[1], b[2], b[3]}, QSizeF(frame), 0);
  // Fit, then twelve wheel notches out: the features go from a few pixels to a fifth of one.
  for (int step = 0; step <= 12; ++step, scale /= MapGestures::kScrollZoomFactor) {
    const MapPainter painter({layer}, MapViewport{focus, scale, 0, QSizeF(frame)}, true, 0);
    QImage printed = transparentImage(frame.width(), frame.height());
    QPainter p(&printed);
    painter.paint(p, QSizeF(frame));
    p.end();
    const QImage screen = painter.renderImage(frame);
    // The layer's extent on screen, cut into 8 × 8 blocks: every block shows the layer.
    const QPointF tl = MapViewport{focus, scale, 0, QSizeF(frame)}.toScreen({b[0], b[3]});
    // Mercator y grows to the north and screen y downwards, so the bottom right corner takes the
    // largest x and the smallest y.
    const QPointF br = MapViewport{focus, scale, 0, QSizeF(frame)}.toScreen({b[2], b[1]});
    // Two pixels are cut off on each side to keep partly covered border pixels out of the shares.
    const QRect extent = QRectF(tl, br).toAlignedRect().adjusted(2, 2, -2, -2);
    // At 16 px or more, each of the eight blocks across is at least 2 px wide and the share of a
    // block is never taken over nothing.
    ASSERT_GE(extent.width(), 16) << step;
    for (const QImage* img : std::array<const QImage*, 2>{&screen, &printed}) {
      const char* path = img == &screen ? "screen" : "print";
      EXPECT_GE(inkedShare(*img, extent), 0.5) << "step " << step << " " << path;
      for (int by = 0; by < 8; ++by) {
        for (int bx = 0; bx < 8; ++bx) {
          // Multiplying before dividing spreads the rounding over the blocks. With a width of 20,
          // block 7 starts at 17, while 7 times the rounded block width of 2 would start at 14 and
          // leave the right side unchecked.
          const QRect block(extent.left() + extent.width() * bx / 8,
                            extent.top() + extent.height() * by / 8, extent.width() / 8,
                            extent.height() / 8);
          // The limit is lower than for the whole extent because a block may be only a few pixels
          // wide. Checking block by block catches a hole that the overall share would average
          // away.
          EXPECT_GT(inkedShare(*img, block), 0.25)
              << "step " << step << " " << path << " block " << bx << "," << by;
        }
      }
    }
  }
}

// Features a little above the minimum size whose outline thins down to one point.
TEST(MapPainterTest, FeatureThinnedToAPointStillMarksItsPixel) {
  // 0.7 px boxes: above the half-pixel minimum, below the 0.75 px thinning step.
  auto layer =
      screenLayer({{screenBox(60.1, 60.1, 60.8, 60.8)}, {screenBox(140.1, 80.1, 140.8, 80.8)}},
                  QStringLiteral("Polygon"), QColor(30, 90, 200, 204));
  for (bool fill : {true, false}) {
    const MapPainter painter({layer}, paintView(), fill, 0);
    QImage direct = transparentImage();
    QPainter p(&direct);
    painter.paint(p, QSizeF(kPaintSide, kPaintSide));
    p.end();
    const QImage image = painter.renderImage(QSize(kPaintSide, kPaintSide));
    for (const QImage* img : std::array<const QImage*, 2>{&direct, &image}) {
      // The box lies within pixel (60, 60) and covers 0.49 of it. The pixel still gets the full
      // alpha of the colour, not about half as with antialiased coverage.
      EXPECT_NEAR(alphaAt(*img, 60, 60), fill ? 64 : 204, 2) << fill;
      EXPECT_NEAR(alphaAt(*img, 140, 80), fill ? 64 : 204, 2) << fill;
    }
  }
}

TEST(MapPainterTest, RotatedViewDrawsWhatTheRotatedViewportShows) {
  // 300 × 100 viewport: (0, 0.1) lies above the unrotated view but inside it at 90°.
  const QSizeF size(300, 100);
  auto layer = screenLayer({{screenBox(-10, -10, 10, 10)}}, QStringLiteral("Polygon"), Qt::blue,
                           QSizeF(0, 0));  // centred on Mercator (0, 0)
  auto data = std::make_shared<LayerData>(*layer->data);
  // Odd indices are y values. At 1000 px per Mercator unit the shift of 0.1 is 100 px to the
  // north, beyond the 50 px between the centre and the top of the unrotated view.
  for (int i = 1; i < data->xy.size(); i += 2) data->xy[i] += 0.1f;
  // The feature boxes move along with the vertices so that they still enclose them.
  for (int i = 1; i < data->featureBboxes.size(); i += 2) data->featureBboxes[i] += 0.1f;
  layer->data = data;

  const QImage flat = paintLayers({layer}, true, 0, size.toSize());
  EXPECT_EQ(flat, transparentImage(300, 100));
  const QImage turned = paintLayers({layer}, true, std::numbers::pi / 2, size.toSize());
  // North points right: the box sits 100 px right of the centre.
  EXPECT_NEAR(alphaAt(turned, 250, 50), 64, 2);
  // The mirrored spot has to stay empty, which rules out a turn in the wrong direction.
  EXPECT_EQ(alphaAt(turned, 50, 50), 0);
}

TEST(MapPainterTest, PointLayersDrawThreePixelDots) {
  auto layer = screenLayer({{{{50, 50}}}, {{{150, 150}}}}, QStringLiteral("MultiPoint"));
  layer->filterMask = QList<bool>{true, false};
  const QImage img = paintLayers({layer});
  EXPECT_EQ(alphaAt(img, 50, 50), 255);
  // The dot's radius is 3 px: from x = 50 it reaches 53 and so takes in column 52, but not column
  // 55. A dot 3 px across would end at 51.5.
  EXPECT_GT(alphaAt(img, 52, 50), 127);
  EXPECT_EQ(alphaAt(img, 55, 50), 0);
  EXPECT_EQ(alphaAt(img, 150, 150), 0);
}

// ---- Parallel image rendering -----------------------------------------------------------------

TEST(MapPainterTest, RenderImageMatchesPaintForLargeRotatedLayers) {
  // Enough vertices to be split into bands.
  std::vector<ScreenFeature> features;
  // 250 × 120 features of five vertices each make 150,000 vertices, the amount of work the test
  // asks for below.
  for (int j = 0; j < 120; ++j) {
    for (int i = 0; i < 250; ++i) {
      const double x = 2 + i * 0.8, y = 2 + j * 1.6;
      features.push_back(
          {{{x, y}, {x + 1.4, y + 0.2}, {x + 1.2, y + 1.5}, {x + 0.1, y + 1.3}, {x, y}}});
    }
  }
  auto layer = screenLayer(features, QStringLiteral("Polygon"), QColor(30, 90, 200, 204));
  layer->lineWidth = 1;
  for (double bearing : {0.0, 0.4}) {
    const MapPainter painter({layer}, paintView({0, 0}, bearing), true, 0);
    // Guards the setup: with less work the comparison might no longer exercise the banded path it
    // is meant for.
    ASSERT_GE(painter.workEstimate(QSizeF(kPaintSide, kPaintSide)), 150'000);
    QImage direct = transparentImage();
    QPainter p(&direct);
    painter.paint(p, QSizeF(kPaintSide, kPaintSide));
    p.end();
    const QImage banded = painter.renderImage(QSize(kPaintSide, kPaintSide));
    ASSERT_EQ(banded.size(), direct.size());
    // Small features go through the image path's own rasteriser: the same covered areas, thin
    // strokes spread a little differently from the raster engine's one-pixel lines.
    double inkDirect = 0, inkBanded = 0, diffSum = 0;
    int inked = 0, far = 0;
    for (int y = 0; y < kPaintSide; ++y) {
      for (int x = 0; x < kPaintSide; ++x) {
        const QRgb a = direct.pixel(x, y), b = banded.pixel(x, y);
        inkDirect += qAlpha(a);
        inkBanded += qAlpha(b);
        diffSum += std::abs(qAlpha(a) - qAlpha(b));
        // Counts pixels that differ clearly. Such a patch could vanish in the average difference,
        // and opposite errors could cancel out in the total ink.
        far += std::abs(qAlpha(a) - qAlpha(b)) > 24;
        inked += qAlpha(a) > 0;
      }
    }
    const int pixels = kPaintSide * kPaintSide;
    EXPECT_NEAR(inkBanded / inkDirect, 1.0, 0.03) << bearing;
    EXPECT_LT(diffSum / pixels, 5) << bearing;
    EXPECT_LT(far, pixels / 100) << bearing;
    // More than half of the image has to be inked, or empty pixels that agree trivially would
    // dilute the average difference.
    EXPECT_GT(inked, kPaintSide * kPaintSide / 2) << bearing;
  }
}

TEST(MapPainterTest, RenderImageStopsWhenCancelled) {
  auto layer = screenLayer({{screenBox(20, 20, 100, 100)}}, QStringLiteral("Polygon"));
  const MapPainter painter({layer}, paintView(), true, 0);
  TaskFeedback cancelled;
  // Cancelled before the call, so the result does not depend on timing. A cancelled rendering
  // gives a null image, not a partly drawn one.
  cancelled.cancel();
  EXPECT_TRUE(painter.renderImage(QSize(200, 200), 1.0, &cancelled).isNull());
  TaskFeedback running;
  // The size is given in logical pixels: 100 × 100 at a ratio of 2 makes 200 × 200 real pixels,
  // and the image carries the ratio with it.
  const QImage img = painter.renderImage(QSize(100, 100), 2.0, &running);
  EXPECT_EQ(img.size(), QSize(200, 200));
  EXPECT_EQ(img.devicePixelRatio(), 2.0);
}

TEST(MapPainterTest, RepaintOnlyWhenSomethingDrawnChanged) {
  auto layer = screenLayer({{screenBox(20, 20, 100, 100)}}, QStringLiteral("Polygon"));
  const QList<std::shared_ptr<MapLayer>> layers{layer};
  const auto view = [](QPointF focus, double scale, double bearing) {
    return MapViewport{focus, scale, bearing, QSizeF(kPaintSide, kPaintSide)};
  };
  // Each painter below differs from this one in a single argument, so every argument is shown to
  // count by itself. The first check repeats all of them and must not ask for a repaint.
  const MapPainter base(layers, view(QPointF(0, 0), 100, 0), true, 3);
  EXPECT_FALSE(MapPainter(layers, view(QPointF(0, 0), 100, 0), true, 3).shouldRepaint(base));
  EXPECT_TRUE(MapPainter(layers, view(QPointF(1, 0), 100, 0), true, 3).shouldRepaint(base));
  EXPECT_TRUE(MapPainter(layers, view(QPointF(0, 0), 101, 0), true, 3).shouldRepaint(base));
  EXPECT_TRUE(MapPainter(layers, view(QPointF(0, 0), 100, 0.1), true, 3).shouldRepaint(base));
  EXPECT_TRUE(MapPainter(layers, view(QPointF(0, 0), 100, 0), false, 3).shouldRepaint(base));
  EXPECT_TRUE(MapPainter(layers, view(QPointF(0, 0), 100, 0), true, 4).shouldRepaint(base));
  // Both painters point to the same layer object, so the change can be noticed only because the
  // older one kept the colour it was built with.
  layer->color = Qt::red;
  EXPECT_TRUE(MapPainter(layers, view(QPointF(0, 0), 100, 0), true, 3).shouldRepaint(base));
}

// ---- Dashes on their own ----------------------------------------------------------------------

TEST(DrawPathWithDashTest, EveryContourStartsThePatternAnew) {
  QPainterPath path;
  path.moveTo(10, 50.5);
  path.lineTo(100, 50.5);
  path.moveTo(13, 150.5);  // starts 3 px later: its dashes start there
  path.lineTo(100, 150.5);
  QImage img = transparentImage();
  QPainter p(&img);
  // Flat caps end each dash exactly at its length; square or round ones would stretch it by half
  // the pen width at both ends and move the runs.
  drawPathWithDash(p, path, QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap), QList<double>{10});
  p.end();
  const auto top = inkRuns(img, 50), bottom = inkRuns(img, 150);
  ASSERT_GE(top.size(), 4u);
  ASSERT_GE(bottom.size(), 4u);
  EXPECT_NEAR(top[1].first, 30, 1);
  // With 10 on and 10 off the second dash begins 20 px after the start, at 30 above and 33 here.
  // Had the pattern run on from the first contour, 90 px long, this one would open with a gap and
  // its second dash would begin at 43.
  EXPECT_NEAR(bottom[1].first, 33, 1);
}

TEST(DrawPathWithDashTest, PatternRunsOnAcrossCorners) {
  // An L of 8 + 8 px with dash 12: the first dash turns the corner.
  QPainterPath path;
  path.moveTo(50.5, 50.5);
  path.lineTo(58.5, 50.5);
  path.lineTo(58.5, 58.5);
  QImage img = transparentImage();
  QPainter p(&img);
  drawPathWithDash(p, path, QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap), QList<double>{12});
  p.end();
  // The dash spends 8 px on the horizontal part and its last 4 px going down, from 50.5 to 54.5,
  // so row 53 is inked and row 57 lies in the gap. Starting anew at the corner would ink the whole
  // side.
  EXPECT_GT(alphaAt(img, 58, 53), 127);
  EXPECT_EQ(alphaAt(img, 58, 57), 0);
}

// ---- Selection, highlight, crosshair ----------------------------------------------------------

TEST(SelectionPainterTest, IgnoresIndicesOutOfRangeAndClosesLines) {
  auto line = screenLayer({{{{40, 40}, {160, 40}, {160, 160}}}}, QStringLiteral("LineString"));
  QImage img = transparentImage();
  QPainter p(&img);
  // The layer has a single feature, so -1 and 1 fall just outside the valid range on either side.
  SelectionPainter(line, {-1, 1}, paintView()).paint(p, QSizeF(200, 200));
  p.end();
  EXPECT_EQ(img, transparentImage());

  img = transparentImage();
  // The painter was ended before the image was replaced, so it can begin again on the new one.
  p.begin(&img);
  SelectionPainter(line, {0}, paintView()).paint(p, QSizeF(200, 200));
  p.end();
  EXPECT_NEAR(alphaAt(img, 130, 70), 0x33, 2);  // inside the closed triangle: filled
  // The line's own segments run along the top and the right side. Only the closing edge from (160,
  // 160) back to (40, 40) passes through (100, 100).
  EXPECT_EQ(QColor::fromRgba(img.pixel(100, 100)).rgb(), QColor::fromRgba(0xFFFFC107).rgb());

  img = transparentImage();
  p.begin(&img);
  HighlightPainter(line, {0}, paintView()).paint(p, QSizeF(200, 200));
  p.end();
  EXPECT_EQ(alphaAt(img, 130, 70), 0);  // a line is neither closed nor filled
  EXPECT_EQ(alphaAt(img, 100, 100), 0);
  EXPECT_EQ(QColor::fromRgba(img.pixel(100, 40)).rgb(), QColor::fromRgba(0xFFFF3D00).rgb());
}

TEST(SelectionPainterTest, SelectionAndHighlightFollowTheLayersVisibility) {
  auto box = screenLayer({{screenBox(40, 40, 160, 160)}}, QStringLiteral("Polygon"));
  // The box is captured by reference, so each call paints with the visibility it has at that
  // moment.
  const auto paintBoth = [&] {
    QImage img = transparentImage();
    QPainter p(&img);
    SelectionPainter(box, {0}, paintView()).paint(p, QSizeF(200, 200));
    HighlightPainter(box, {0}, paintView()).paint(p, QSizeF(200, 200));
    p.end();
    return img;
  };
  EXPECT_GT(alphaAt(paintBoth(), 100, 100), 0);
  // These two are built while the box is still visible and have to remember that, as they share
  // the object that is hidden next.
  const SelectionPainter shownSel(box, {0}, paintView());
  const HighlightPainter shownHigh(box, {0}, paintView());
  box->visible = false;
  EXPECT_EQ(paintBoth(), transparentImage());
  // Hiding the same layer object asks for a repaint.
  EXPECT_TRUE(SelectionPainter(box, {0}, paintView()).shouldRepaint(shownSel));
  EXPECT_TRUE(HighlightPainter(box, {0}, paintView()).shouldRepaint(shownHigh));
  box->visible = true;
  EXPECT_GT(alphaAt(paintBoth(), 100, 100), 0);
}

TEST(HighlightPainterTest, PointsBecomeSixPixelDots) {
  auto pts = screenLayer({{{{50, 50}, {70, 50}}}, {{{150, 150}}}}, QStringLiteral("MultiPoint"));
  QImage img = transparentImage();
  QPainter p(&img);
  HighlightPainter(pts, {0}, paintView()).paint(p, QSizeF(200, 200));
  p.end();
  EXPECT_NEAR(alphaAt(img, 50, 50), 0xCC, 2);
  // This pixel begins 3 px below the point, so a dot 6 px across would only touch its corner. Full
  // dot alpha here shows that 6 px is the radius. Both points of the feature get a dot.
  EXPECT_NEAR(alphaAt(img, 70, 53), 0xCC, 2);
  EXPECT_EQ(alphaAt(img, 150, 150), 0);
}

TEST(CenterCrosshairPainterTest, DrawsTheColourAtTheCentreAndRepaintsOnColourChange) {
  QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
  // An opaque black ground makes lighter strokes show up as lightness, and untouched pixels stay
  // at exactly 0.
  img.fill(Qt::black);
  QPainter p(&img);
  CenterCrosshairPainter(QColor::fromRgba(0xFFE53935)).paint(p, QSizeF(200, 200));
  p.end();
  const QColor centre = img.pixelColor(100, 100);
  EXPECT_GT(centre.red(), 180);
  EXPECT_LT(centre.green(), 120);
  EXPECT_GT(QColor(img.pixel(91, 100)).lightness(), 100);  // the left stroke
  EXPECT_EQ(QColor(img.pixel(80, 100)).lightness(), 0);    // beyond 14 px

  const CenterCrosshairPainter red(Qt::red);
  // Painters are compared by colour, not by identity, so a new one with the same colour asks for
  // nothing.
  EXPECT_FALSE(CenterCrosshairPainter(Qt::red).shouldRepaint(red));
  EXPECT_TRUE(CenterCrosshairPainter(Qt::green).shouldRepaint(red));
}

}  // namespace
}  // namespace terrakit
