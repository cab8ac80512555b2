// The map's side of the print legend: the layer records handed to the generator, taken from
// the layer list bottom first, with classes, colours and the boxes of the features shown.
#include "features/map/parts/map_print_part.h"

#include "support/map_view_fixture.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using G = CartographicGeometryKind;

// Layers are built in memory and put on top of the list one by one, so the order of the calls is
// the bottom-first order expected of the drafts. The tests check the parts of a draft, namely
// boxes, classes and style, and the last one passes whole drafts to PrintLegendGenerator to see
// which layers survive the extent filter.
class MapPrintPartLegend : public test::MapViewFixture {
protected:
  MapPrintPart& print() { return state().print(); }

  // A layer of `count` features, feature i with the box (i, 10 i)–(i + 0.5, 10 i + 2).
  std::shared_ptr<MapLayer> addLayer(const QString& id, const QString& geometryType,
                                     int count = 3) {
    auto data = std::make_shared<LayerData>();
    data->geometryType = geometryType;
    data->featureCount = count;
    for (int i = 0; i < count; ++i) {
      // Four floats per feature: left, top, right, bottom. Feature 2 gives 2, 20, 2.5, 22, and all
      // these values are exact in binary, so the tests can compare them with EXPECT_EQ.
      data->featureBboxes << float(i) << float(10 * i) << float(i + 0.5) << float(10 * i + 2);
    }
    auto layer =
        std::make_shared<MapLayer>(id, QStringLiteral("层") + id, QColor(0x33, 0x66, 0x99), data);
    // The list shares the layer with the caller, so a test can go on changing its colour, mask or
    // visibility after it has been added.
    state().layers().insertOnTop(LRef::vector(layer));
    return layer;
  }
};

TEST_F(MapPrintPartLegend, StartsWithTheStandardLegend) {
  const PrintLegendTemplatePtr& legend = print()._printLegendTemplate;
  ASSERT_TRUE(legend);
  EXPECT_EQ(legend->items(), PrintLegendTemplate::standardTopographic()->items());
  EXPECT_EQ(legend->sourceMode(), PrintLegendSourceMode::manual);
}

TEST_F(MapPrintPartLegend, RecordsListVectorLayersBottomFirstWithTheirStyle) {
  auto bottom = addLayer(QStringLiteral("a"), QStringLiteral("Polygon"));
  addRaster(QStringLiteral("r"));
  auto middle = addLayer(QStringLiteral("b"), QStringLiteral("LineString"));
  addTile(QStringLiteral("t"));
  auto top = addLayer(QStringLiteral("c"), QStringLiteral("MultiPoint"));
  auto mixed = addLayer(QStringLiteral("d"), QStringLiteral("GeometryCollection"));
  // QColor::fromRgba keeps the alpha byte, whereas the QColor constructor taking a QRgb ignores
  // it. The alpha 0x80 has to reappear in strokeArgb below.
  middle->borderColor = QColor::fromRgba(0x80102030);
  top->visible = false;
  top->color = QColor::fromRgba(0x40FF0000);

  const QList<PrintLegendLayerDraft> drafts = print()._legendLayerDrafts(false);
  // Six layers were added and four are recorded: the raster and the tile layer have no draft. The
  // check is fatal because the lines below index the list.
  ASSERT_EQ(drafts.size(), 4);
  EXPECT_EQ(drafts[0].name, bottom->name);
  EXPECT_EQ(drafts[1].name, middle->name);
  EXPECT_EQ(drafts[2].name, top->name);
  EXPECT_EQ(drafts[3].name, mixed->name);
  EXPECT_EQ(drafts[0].geometryKind, G::polygon);
  EXPECT_EQ(drafts[1].geometryKind, G::line);
  EXPECT_EQ(drafts[2].geometryKind, G::point);
  EXPECT_EQ(drafts[3].geometryKind, G::mixed);
  EXPECT_EQ(drafts[0].fillArgb, 0xFF336699u);
  // Without a border colour the stroke stays empty; it is not filled in from the layer colour.
  EXPECT_EQ(drafts[0].strokeArgb, std::nullopt);
  EXPECT_EQ(drafts[1].strokeArgb, 0x80102030u);
  EXPECT_EQ(drafts[2].fillArgb, 0x40FF0000u);
  // A hidden layer is still recorded, with its flag off. Leaving it out of the legend happens
  // later, in the generator.
  EXPECT_FALSE(drafts[2].visible);
  EXPECT_TRUE(drafts[0].visible);
  // Boxes only with the extent filter on.
  for (const auto& d : drafts) EXPECT_TRUE(d.featureBounds.isEmpty());
  const QList<PrintLegendLayerDraft> filtered = print()._legendLayerDrafts(true);
  for (const auto& d : filtered) EXPECT_EQ(d.featureBounds.size(), 3) << d.name.toStdString();
}

TEST_F(MapPrintPartLegend, FeatureBoxesHonourTheFilterMask) {
  auto layer = addLayer(QStringLiteral("a"), QStringLiteral("Polygon"), 3);
  const QList<QRectF> all = print()._legendFeatureBounds(*layer);
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[2].left(), 2.0);
  EXPECT_EQ(all[2].top(), 20.0);
  EXPECT_EQ(all[2].right(), 2.5);
  EXPECT_EQ(all[2].bottom(), 22.0);

  struct Case {
    QList<bool> mask;
    QList<double> lefts;  // the features kept, by their left edge
  };
  // Entry i of the mask decides on feature i, and entries past the last feature are ignored. An
  // empty mask that is set hides everything, unlike having no mask at all, which keeps all three
  // features.
  const Case cases[] = {
      {{true, false, true}, {0, 2}},
      {{false, true}, {1}},  // a short mask hides the features beyond it
      {{}, {}},
      {{true, true, true, true}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    layer->filterMask = c.mask;
    QList<double> lefts;
    for (const QRectF& r : print()._legendFeatureBounds(*layer)) lefts << r.left();
    EXPECT_EQ(lefts, c.lefts);
  }
  // Boxes missing from the data are not read past.
  layer->filterMask.reset();
  // Eight floats are two whole boxes, while featureCount still says 3. The result has to follow
  // the shorter of the two.
  layer->data->featureBboxes.resize(8);
  EXPECT_EQ(print()._legendFeatureBounds(*layer).size(), 2);
}

TEST_F(MapPrintPartLegend, ClassesTakeTheirColourTextOrTheLayerColour) {
  auto layer = addLayer(QStringLiteral("a"), QStringLiteral("Polygon"));
  EXPECT_TRUE(print()._legendClassDrafts(*layer).isEmpty());
  // The colour texts cover plain RGB, which becomes opaque, then alpha-first ARGB with spaces
  // around it, then unreadable and empty text. The last two fall back to the layer colour,
  // 0xFF336699.
  layer->classification =
      LayerClassification{QStringLiteral("DLMC"),
                          {{QStringLiteral("水田"), QStringLiteral("#00FF00")},
                           {QStringLiteral("旱地"), QStringLiteral(" #80112233 ")},
                           {QStringLiteral("其他"), QStringLiteral("not a colour")},
                           {QStringLiteral("空"), QString()}}};
  const QList<PrintLegendClassDraft> classes = print()._legendClassDrafts(*layer);
  const QList<PrintLegendClassDraft> expected = {{QStringLiteral("水田"), 0xFF00FF00},
                                                 {QStringLiteral("旱地"), 0x80112233},
                                                 {QStringLiteral("其他"), 0xFF336699},
                                                 {QStringLiteral("空"), 0xFF336699}};
  EXPECT_EQ(classes, expected);
  // The layer's draft carries the same classes even with the extent filter off.
  EXPECT_EQ(print()._legendLayerDrafts(false)[0].classes, expected);
}

TEST_F(MapPrintPartLegend, GeneratedLegendKeepsLayersInsideTheExtent) {
  auto inside = addLayer(QStringLiteral("in"), QStringLiteral("Polygon"), 1);    // box at 0..0.5
  auto outside = addLayer(QStringLiteral("out"), QStringLiteral("Polygon"), 3);  // filtered below
  auto empty = addLayer(QStringLiteral("empty"), QStringLiteral("Polygon"), 0);
  // Only feature 2 (x 2..2.5, y 20..22) passes the filter of `out`, and it lies outside.
  outside->filterMask = QList<bool>{false, false, true};
  auto hidden = addLayer(QStringLiteral("hidden"), QStringLiteral("Polygon"), 1);
  hidden->visible = false;

  const auto base = print()._printLegendTemplate->copyWith({.currentExtentOnly = true});
  // Covers -1 to 1 on both axes. The box of `in`, 0..0.5 by 0..2, only partly overlaps it, and
  // that is enough. Feature 0 of `out` has the same box, so without its mask that layer would be
  // kept too.
  const QRectF extent(-1, -1, 2, 2);
  const auto legend =
      PrintLegendGenerator::generate(print()._legendLayerDrafts(true), *base, extent);
  QStringList names;
  for (const auto& item : legend->items()) names << item.label;
  // `empty` stays because it has no box to test against the extent, `out` goes because its one
  // remaining box lies outside, and `hidden` goes because it is not visible.
  EXPECT_EQ(names, (QStringList{inside->name, empty->name}));

  // A filter that hides every feature of a layer leaves it in.
  outside->filterMask = QList<bool>{false, false, false};
  // The drafts are built again to pick up the new mask. With no boxes left, `out` is treated like
  // `empty`, so the three items are `in`, `out` and `empty`.
  const auto again =
      PrintLegendGenerator::generate(print()._legendLayerDrafts(true), *base, extent);
  EXPECT_EQ(again->items().size(), 3);
}

}  // namespace
}  // namespace terrakit
