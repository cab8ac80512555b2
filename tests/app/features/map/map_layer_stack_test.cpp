/*
 * Checks how the layer list becomes an ordered stack of items to paint, and what comes out when
 * that stack is painted. buildMapLayers takes the state, what the GPU has on offer and the
 * viewport, and returns the items bottom first, beginning with the background. Tests change
 * entries or the GPU output, build again and compare kinds, keys and opacity. Others pass the
 * stack to paintMapStack and read pixels from an image, and one checks the raster colour matrix by
 * itself.
 */
#include "features/map/map_layer_stack.h"

#include <QPainter>

#include <cmath>

#include "features/raster/elevation_source.h"
#include "features/raster/raster_overlay.h"

#include "support/map_paint_test_data.h"
#include "support/map_view_fixture.h"

using namespace terrakit;
using terrakit::test::MapViewFixture;
using terrakit::test::screenBox;
using terrakit::test::screenLayer;

namespace {

class MapLayerStack : public MapViewFixture {
protected:
  // The entry shares the layer object with the test, so later changes to the layer show in the
  // next stack and identity can be compared by pointer. Each call puts its layer above the earlier
  // ones.
  LRefPtr addLayer(std::shared_ptr<MapLayer> layer) {
    auto ref = LRef::vector(std::move(layer));
    state().layers().insertOnTop(ref);
    return ref;
  }
  std::shared_ptr<MapLayer> polygon(QColor color = Qt::blue) {
    return screenLayer({{screenBox(20, 20, 120, 120)}}, QStringLiteral("Polygon"), color);
  }
  std::shared_ptr<MapLayer> line() {
    return screenLayer({{{{20, 20}, {120, 120}}}}, QStringLiteral("LineString"));
  }

  static QList<MapStackKind> kinds(const QList<MapStackItem>& stack) {
    QList<MapStackKind> out;
    for (const auto& item : stack) out << item.kind;
    return out;
  }
  // An empty MapGpuOutput has no engine, so vectors take the CPU route. The stack is built afresh
  // on each call and reflects the state at that moment.
  QList<MapStackItem> cpuStack() {
    return buildMapLayers(state(), MapGpuOutput{}, false, MapViewport{{0, 0}, 1000, 0});
  }
};

using K = MapStackKind;

TEST_F(MapLayerStack, VectorsSitAtTheTopmostVisibleVectorEntry) {
  auto b = addLayer(polygon());
  auto r = addRaster(QStringLiteral("R"));
  auto a = addLayer(polygon());  // top first: A, R, B
  QList<MapStackItem> stack = cpuStack();
  // All visible vector layers share one composite, placed where the topmost of them stands. So the
  // raster ends up under B too, although the list has it above B.
  ASSERT_EQ(kinds(stack), (QList<K>{K::background, K::raster, K::vectorComposite}));
  const MapStackItem& composite = stack.last();
  EXPECT_EQ(composite.vectorBase, VectorBaseKind::cpu);
  ASSERT_TRUE(composite.vectorPainter);
  ASSERT_EQ(composite.vectorPainter->layers().size(), 2);
  // Bottom first: B is painted before A.
  EXPECT_EQ(composite.vectorPainter->layers()[0].identity, b->layer().get());
  EXPECT_EQ(composite.vectorPainter->layers()[1].identity, a->layer().get());
  EXPECT_TRUE(composite.vectorPainter->fill());

  // Raster on top of A: the raster covers the vectors.
  state().layers().moveEntry(r, 0);
  EXPECT_EQ(kinds(cpuStack()), (QList<K>{K::background, K::vectorComposite, K::raster}));

  // A hidden: the composite moves down to B, under the raster.
  state().layers().moveEntry(r, 1);  // A, R, B again
  // With A hidden, B is the topmost visible vector, and R stands above it in the list.
  a->setVisible(false);
  EXPECT_EQ(kinds(cpuStack()), (QList<K>{K::background, K::vectorComposite, K::raster}));
  b->setVisible(false);
  EXPECT_EQ(kinds(cpuStack()), (QList<K>{K::background, K::raster}));
}

TEST_F(MapLayerStack, TileAndRasterOpacityIsClampedAndKeysNameTheEntry) {
  auto tile = addTile(QStringLiteral("ortho"));
  auto raster = addRaster(QStringLiteral("42"));
  struct Case {
    double given, drawn;
  };
  // Values outside 0 to 1 are pulled to the nearer end: 1.7 is drawn as 1 and -0.2 as 0. An entry
  // at opacity 0 keeps its place in the stack; hiding is what takes it out, as checked after the
  // loop.
  for (const Case& c : {Case{1.7, 1.0}, Case{-0.2, 0.0}, Case{0.4, 0.4}}) {
    tile->source()->opacity = c.given;
    raster->overlay()->opacity = c.given;
    const QList<MapStackItem> stack = cpuStack();
    ASSERT_EQ(kinds(stack), (QList<K>{K::background, K::tile, K::raster}));
    EXPECT_EQ(stack[1].key, QStringLiteral("tile_") + tile->source()->id);
    EXPECT_DOUBLE_EQ(stack[1].opacity, c.drawn);
    EXPECT_DOUBLE_EQ(stack[2].opacity, c.drawn);
  }
  tile->setVisible(false);
  EXPECT_EQ(kinds(cpuStack()), (QList<K>{K::background, K::raster}));
}

TEST_F(MapLayerStack, RasterColourFilterOnlyForChangedColours) {
  auto raster = addRaster(QStringLiteral("r"));
  // The raster is the only entry, so it sits at index 1, right above the background.
  EXPECT_FALSE(cpuStack()[1].colorFilter);
  raster->overlay()->contrast = 1.2;
  EXPECT_TRUE(cpuStack()[1].colorFilter);
  // Contrast goes back to its neutral value, so that greyscale alone has to bring the filter in.
  raster->overlay()->contrast = 1;
  raster->overlay()->greyscale = true;
  EXPECT_TRUE(cpuStack()[1].colorFilter);
}

TEST_F(MapLayerStack, RasterContentFollowsElevationColouringAndTheTileSource) {
  auto raster = addRaster(QStringLiteral("7"));
  const std::shared_ptr<RasterOverlay> o = raster->overlay();
  const auto drawn = [&] {
    const MapStackItem item = cpuStack()[1];
    return std::pair{item.rasterContent, item.key};
  };
  using C = RasterContentKind;
  EXPECT_EQ(drawn(), std::pair(C::cpuImage, QStringLiteral("raster_7")));
  o->elevationColoring = true;  // no DEM source: still the preview
  EXPECT_EQ(drawn(), std::pair(C::cpuImage, QStringLiteral("raster_7")));
  // Elevation drawing needs both the colouring switch and a source. The key's prefix changes along
  // with the content, from raster_ to elev_.
  o->elevationSource = ElevationSource::inMemory({});
  EXPECT_EQ(drawn(), std::pair(C::elevation, QStringLiteral("elev_7")));
  // The source is still set on the overlay, so it is the switch alone that brings the preview
  // back.
  o->elevationColoring = false;
  o->elevationSource->dispose();
  EXPECT_EQ(drawn(), std::pair(C::cpuImage, QStringLiteral("raster_7")));
}

TEST(RasterColorMatrix, ColourAndGreyscaleRows) {
  RasterOverlay r;
  EXPECT_FALSE(rasterNeedsColorMatrix(r));
  r.contrast = 1.2;
  r.brightness = 0.2;
  // Contrast turns about the middle value 127.5, and brightness is a share of 255: 51 + (-0.2 *
  // 127.5) = 25.5.
  const double o = 0.2 * 255 + (1 - 1.2) * 127.5;
  EXPECT_TRUE(rasterNeedsColorMatrix(r));
  const RasterColorMatrix colour = rasterColorMatrix(r);
  // Four rows of five: the weights of red, green, blue and alpha, then an offset on the 0 to 255
  // scale. The alpha row passes alpha through unchanged.
  const RasterColorMatrix wantColour{1.2, 0, 0,   0, o, 0, 1.2, 0, 0, o,
                                     0,   0, 1.2, 0, o, 0, 0,   0, 1, 0};
  for (size_t i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(colour[i], wantColour[i]) << i;
  r.greyscale = true;
  const RasterColorMatrix grey = rasterColorMatrix(r);
  // In greyscale the three colour rows are equal, each holding the luma weights times the
  // contrast, so red's weight is 0.2126 * 1.2 = 0.25512. The offset is the same as for colour.
  for (int row = 0; row < 3; ++row) {
    EXPECT_DOUBLE_EQ(grey[size_t(row) * 5 + 0], 0.2126 * 1.2);
    EXPECT_DOUBLE_EQ(grey[size_t(row) * 5 + 1], 0.7152 * 1.2);
    EXPECT_DOUBLE_EQ(grey[size_t(row) * 5 + 2], 0.0722 * 1.2);
    EXPECT_DOUBLE_EQ(grey[size_t(row) * 5 + 4], o);
  }
  // Index 18 is row 3, column 3: alpha's own weight.
  EXPECT_DOUBLE_EQ(grey[18], 1);

  // Applied to straight colour, rounded and clamped; transparent pixels stay.
  QImage image(2, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(100, 50, 200, 255));
  image.setPixel(1, 0, qRgba(0, 0, 0, 0));
  r.greyscale = false;
  applyRasterColorMatrix(image, rasterColorMatrix(r));
  const QRgb px = image.pixel(0, 0);
  EXPECT_EQ(qRed(px), 146);  // 120 + 25.5
  // Green is 50 * 1.2 + 25.5 = 85.5, rounded up to 86. Blue is 200 * 1.2 + 25.5 = 265.5, which is
  // clamped to 255.
  EXPECT_EQ(qGreen(px), 86);
  EXPECT_EQ(qBlue(px), 255);
  EXPECT_EQ(qAlpha(px), 255);
  EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0);
}

TEST_F(MapLayerStack, EnhancedRastersArePaintedThroughTheirMatrix) {
  auto raster = addRaster(QStringLiteral("g"), {-1, -1, 1, 1});
  QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
  red.fill(QColor(200, 30, 30));
  raster->overlay()->image = red;
  const MapViewport view{{0, 0}, 50, 0.3};
  // Pixel 100, 100 is the middle of the image and shows the view's centre, which is also the
  // middle of the raster's bounds. The raster is one solid colour, so scaling can't change the
  // value read there.
  const auto centre = [&] {
    QImage out(200, 200, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    QPainter p(&out);
    paintMapStack(p, buildMapLayers(state(), MapGpuOutput{}, false, view, false), view,
                  QSizeF(200, 200));
    p.end();
    return out.pixel(100, 100);
  };
  EXPECT_EQ(centre(), QColor(200, 30, 30).rgb());
  raster->overlay()->greyscale = true;
  const QRgb grey = centre();
  // 42.52 + 21.456 + 2.166 = 66.142, so 66. One step either way is allowed for rounding, but the
  // three channels must match exactly.
  const int luma = int(std::round(0.2126 * 200 + 0.7152 * 30 + 0.0722 * 30));
  EXPECT_NEAR(qRed(grey), luma, 1);
  EXPECT_EQ(qRed(grey), qGreen(grey));
  EXPECT_EQ(qGreen(grey), qBlue(grey));
}

TEST_F(MapLayerStack, VisibleBaseMapsFormOneLayerInReverseListOrder) {
  // Empties the list first, so that only the three sources below are counted.
  state().layers().setBaseMaps({});
  for (const char* name : {"a", "b", "c"}) {
    auto s = std::make_shared<BaseMapSource>();
    s->name = QString::fromLatin1(name);
    // Only b is hidden. The sources come out as c, a, so the head of the list is painted last, on
    // top.
    s->visible = name[0] != 'b';
    state().layers().appendBaseMap(s);
  }
  QList<MapStackItem> stack = cpuStack();
  ASSERT_EQ(kinds(stack), (QList<K>{K::background, K::baseMaps}));
  EXPECT_EQ(stack[1].key, QStringLiteral("basemap"));
  ASSERT_EQ(stack[1].sources.size(), 2);
  EXPECT_EQ(stack[1].sources[0]->name, QStringLiteral("c"));
  EXPECT_EQ(stack[1].sources[1]->name, QStringLiteral("a"));

  for (const auto& s : state().layers().baseMaps()) s->visible = false;
  // With no visible base map the whole item goes, rather than staying with an empty source list.
  EXPECT_EQ(kinds(cpuStack()), (QList<K>{K::background}));
  // The background follows the bus.
  bus.mapBgColor.setValue(Qt::black);
  EXPECT_EQ(cpuStack()[0].color, QColor(Qt::black));
}

TEST_F(MapLayerStack, GpuOutputChoosesTheBaseAndTheOutlineOverlay) {
  auto dashedPolygon = polygon();
  dashedPolygon->lineDash = QList<double>{4, 2};
  auto dashedLine = line();
  dashedLine->lineDash = QList<double>{4, 2};
  auto plain = polygon();
  // The dashed line is at the bottom, the plain polygon in the middle and the dashed polygon on
  // top; the overlay keeps that order, bottom first.
  addLayer(dashedLine);
  addLayer(plain);
  addLayer(dashedPolygon);
  const MapViewport view{{0, 0}, 1000, 0};

  MapGpuOutput gpu;
  gpu.hasEngine = true;
  // The pixels are left unset, because these checks look only at which base is chosen and never
  // paint it.
  gpu.readback = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);

  // Read-back base; the engine lacks styled lines, so the dashed line joins the overlay.
  MapStackItem c = buildMapLayers(state(), gpu, true, view).last();
  EXPECT_EQ(c.vectorBase, VectorBaseKind::readbackImage);
  ASSERT_TRUE(c.outlinePainter);
  // The overlay draws outlines only. The plain polygon has no dashes and stays out of it.
  EXPECT_FALSE(c.outlinePainter->fill());
  ASSERT_EQ(c.outlinePainter->layers().size(), 2);
  EXPECT_EQ(c.outlinePainter->layers()[0].identity, dashedLine.get());
  EXPECT_EQ(c.outlinePainter->layers()[1].identity, dashedPolygon.get());

  // With styled lines the engine draws the dashed line itself.
  gpu.styledLines = true;
  c = buildMapLayers(state(), gpu, true, view).last();
  // Styled lines take the dashed line off the overlay but not the dashed polygon, whose outline is
  // still painted there.
  ASSERT_EQ(c.outlinePainter->layers().size(), 1);
  EXPECT_EQ(c.outlinePainter->layers()[0].identity, dashedPolygon.get());

  // Texture mode: the texture is the base, unless a capture runs.
  gpu.textureRegistered = true;
  // Both flags are set here: a texture is registered and the last frame went into it.
  gpu.lastFrameToTexture = true;
  EXPECT_EQ(buildMapLayers(state(), gpu, true, view).last().vectorBase, VectorBaseKind::texture);
  state().setCapturing(true);
  c = buildMapLayers(state(), gpu, true, view).last();
  // A capture falls back to the CPU, not to the read-back image, although gpu still holds one.
  EXPECT_EQ(c.vectorBase, VectorBaseKind::cpu);
  EXPECT_FALSE(c.outlinePainter);
  // Capturing has to end here, or the next check would get the CPU base for the wrong reason.
  state().setCapturing(false);

  // A print-layout frame: no GPU, no texture.
  c = buildMapLayers(state(), gpu, false, view, false).last();
  EXPECT_EQ(c.vectorBase, VectorBaseKind::cpu);
  // All three layers, dashed or not, go to the one CPU painter.
  EXPECT_EQ(c.vectorPainter->layers().size(), 3);

  // GPU switched off: texture mode does not hold.
  bus.gpuOn.setValue(false);
  // The texture flags in gpu are still set; the switch on the bus overrules them, and the
  // read-back image becomes the base again.
  EXPECT_EQ(buildMapLayers(state(), gpu, true, view).last().vectorBase,
            VectorBaseKind::readbackImage);
}

TEST_F(MapLayerStack, TheMapViewsRenderPartHasNoEngineSoVectorsAreDrawnOnTheCpu) {
  addLayer(polygon());
  // This call passes no GPU output, so the result depends on what the view's own render part
  // offers.
  const QList<MapStackItem> stack = buildMapLayers(state(), false);
  EXPECT_EQ(stack.last().vectorBase, VectorBaseKind::cpu);
  EXPECT_FALSE(MapGpuOutput::of(state()).hasEngine);
}

TEST_F(MapLayerStack, OnTheCpuTheLayerNearerTheTopCoversAndOpacityCarriesToPrintFrames) {
  // The boxes overlap from 80 to 120 in both directions. Pixel 100, 100 is therefore in both,
  // while 50, 50 is in the lower one only.
  auto lower = screenLayer({{screenBox(20, 20, 120, 120)}}, QStringLiteral("Polygon"), Qt::red);
  auto upper = screenLayer({{screenBox(80, 80, 180, 180)}}, QStringLiteral("Polygon"), Qt::green);
  lower->metadata = Json{{"boundary_render", "polygon_fill_v1"}};  // opaque fills
  upper->metadata = lower->metadata;
  addLayer(lower);
  addLayer(upper);  // top of the list
  bus.mapBgColor.setValue(Qt::white);

  const MapViewport view{{0, 0}, test::kPaintScale, 0};
  auto paint = [&] {
    // The image needs no fill of its own, as the stack begins with the background, set to white
    // above.
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    paintMapStack(p, buildMapLayers(state(), MapGpuOutput{}, false, view, false), view,
                  QSizeF(200, 200));
    return img;
  };
  QImage img = paint();
  EXPECT_EQ(QColor(img.pixel(100, 100)).rgb(), QColor(Qt::green).rgb());
  EXPECT_EQ(QColor(img.pixel(50, 50)).rgb(), QColor(Qt::red).rgb());

  upper->opacity = 0.5;  // the print frame shows it half through, as the screen does
  img = paint();
  const QColor mixed = img.pixelColor(100, 100);
  // Half green over opaque red gives 255 * 0.5 = 127.5 in both channels; the margin of 3 takes up
  // rounding.
  EXPECT_NEAR(mixed.red(), 128, 3);
  EXPECT_NEAR(mixed.green(), 128, 3);
}

}  // namespace
