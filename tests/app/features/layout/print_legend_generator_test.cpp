// Generating the legend from the map's vector layers: rows and tree from layers and classes,
// hidden layers, the symbol recorded per geometry kind and the current-extent filter.
#include "features/layout/print_legend_generator.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using G = CartographicGeometryKind;
using K = PrintLegendSymbolKind;

// The fill and stroke are fixed so that tests can compare the recorded style exactly. By default
// the layer is a visible polygon without feature bounds.
PrintLegendLayerDraft layer(const QString& name, G kind = G::polygon, bool visible = true,
                            QList<QRectF> boxes = {}) {
  PrintLegendLayerDraft d;
  d.name = name;
  d.geometryKind = kind;
  d.fillArgb = 0xFF336699;
  d.strokeArgb = 0xFF112233;
  d.visible = visible;
  d.featureBounds = std::move(boxes);
  return d;
}

QStringList labelsOf(const QList<PrintLegendItem>& items) {
  QStringList out;
  for (const auto& item : items) out << item.label;
  return out;
}

// Takes the standard legend with its rows and gives it settings of its own and the manual edit
// flag, so a test can see what generating keeps, replaces and clears.
PrintLegendTemplatePtr base(bool extentOnly = false) {
  return PrintLegendTemplate::standardTopographic()->copyWith({.title = QStringLiteral("图例"),
                                                               .scaleDenominator = 10000,
                                                               .columnCount = 3,
                                                               .borderColor = 0xFF00FF00,
                                                               .autoUpdate = true,
                                                               .currentExtentOnly = extentOnly,
                                                               .hasManualEdits = true});
}

TEST(PrintLegendGenerator, ClassifiedLayerGivesOneRowPerClassUnderOneLayerNode) {
  PrintLegendLayerDraft land = layer(QStringLiteral("地类"));
  // The last colour is half transparent, which shows that a class's alpha is carried over and not
  // forced to opaque.
  land.classes = {{QStringLiteral("水田"), 0xFF0000FF},
                  {QStringLiteral("旱地"), 0xFFFFFF00},
                  {QStringLiteral("有林地"), 0x80008000}};
  const PrintLegendTemplatePtr t = PrintLegendGenerator::generate({land}, *base(), std::nullopt);

  // A row's label joins layer and class, because the list is flat and a class name alone would not
  // say where it belongs.
  EXPECT_EQ(labelsOf(t->items()),
            (QStringList{QStringLiteral("地类 - 水田"), QStringLiteral("地类 - 旱地"),
                         QStringLiteral("地类 - 有林地")}));
  const quint32 colours[] = {0xFF0000FF, 0xFFFFFF00, 0x80008000};
  for (int i = 0; i < 3; ++i) {
    const PrintLegendItem& row = t->items()[i];
    EXPECT_EQ(row.symbolKind, K::cultivatedLand);
    EXPECT_TRUE(row.visible);
    ASSERT_TRUE(row.layerStyle.has_value());
    // The fill comes from the class and the outline from the layer. The layer's own fill appears
    // in none of these rows.
    EXPECT_EQ(*row.layerStyle, (PrintLegendLayerStyle{G::polygon, colours[i], 0xFF112233}));
  }

  ASSERT_EQ(t->treeNodes().size(), 1);
  const PrintLegendTreeNode& node = t->treeNodes()[0];
  EXPECT_EQ(node.id, QStringLiteral("legend_layer_0"));
  EXPECT_EQ(node.type, PrintLegendTreeNodeType::layer);
  EXPECT_EQ(node.label, QStringLiteral("地类"));
  EXPECT_TRUE(node.visible);
  // A layer node only groups; it stands for no row.
  EXPECT_FALSE(node.itemIndex.has_value());
  ASSERT_EQ(node.children.size(), 3);
  const QString values[] = {QStringLiteral("水田"), QStringLiteral("旱地"),
                            QStringLiteral("有林地")};
  for (int i = 0; i < 3; ++i) {
    const PrintLegendTreeNode& child = node.children[i];
    EXPECT_EQ(child.id, QStringLiteral("legend_item_%1").arg(i));
    EXPECT_EQ(child.type, PrintLegendTreeNodeType::item);
    // Inside the tree the class name is enough, since the parent node already names the layer.
    EXPECT_EQ(child.label, values[i]);
    // Points at the matching entry of items(), which is what lets a tree box hide the right row.
    EXPECT_EQ(child.itemIndex, i);
    EXPECT_TRUE(child.visible);
    EXPECT_TRUE(child.children.isEmpty());
  }
  EXPECT_EQ(t->legendTree(), t->treeNodes());
}

TEST(PrintLegendGenerator, KeepsTheBaseSettingsAndClearsManualEdits) {
  const PrintLegendTemplatePtr b = base();
  const PrintLegendTemplatePtr t =
      PrintLegendGenerator::generate({layer(QStringLiteral("道路"), G::line)}, *b, std::nullopt);
  // Generating sets the source itself, whatever the base legend had.
  EXPECT_EQ(t->sourceMode(), PrintLegendSourceMode::visibleLayers);
  // The generated rows replace any edited ones, so the base's flag no longer applies.
  EXPECT_FALSE(t->hasManualEdits());
  EXPECT_EQ(t->title(), QStringLiteral("图例"));
  EXPECT_EQ(t->scaleDenominator(), 10000);
  EXPECT_EQ(t->columnCount(), 3);
  EXPECT_EQ(t->borderColor(), 0xFF00FF00u);
  EXPECT_EQ(t->itemFontSize(), b->itemFontSize());
  EXPECT_TRUE(t->autoUpdate());
  EXPECT_FALSE(t->currentExtentOnly());
  // The base itself is untouched.
  EXPECT_EQ(b->items().size(), 20);
  EXPECT_TRUE(b->hasManualEdits());
}

TEST(PrintLegendGenerator, HiddenLayersAreLeftOutAndLayerNodesCountOnlyListedLayers) {
  PrintLegendLayerDraft fields = layer(QStringLiteral("田块"));
  // With no outline set, the recorded style has none either, rather than a default colour.
  fields.strokeArgb.reset();
  const QList<PrintLegendLayerDraft> layers = {
      fields, layer(QStringLiteral("隐藏"), G::polygon, false),
      layer(QStringLiteral("水系"), G::mixed), layer(QStringLiteral("村庄点"), G::point)};
  const PrintLegendTemplatePtr t = PrintLegendGenerator::generate(layers, *base(), std::nullopt);
  EXPECT_EQ(labelsOf(t->items()), (QStringList{QStringLiteral("田块"), QStringLiteral("水系"),
                                               QStringLiteral("村庄点")}));
  EXPECT_EQ(t->items()[0].layerStyle,
            (PrintLegendLayerStyle{G::polygon, 0xFF336699, std::nullopt}));
  ASSERT_EQ(t->treeNodes().size(), 3);
  for (int i = 0; i < 3; ++i) {
    const PrintLegendTreeNode& node = t->treeNodes()[i];
    // Ids are numbered after hidden layers are dropped. 水系 is third in the input but becomes
    // legend_layer_1, so an id is not a position in the list of layers.
    EXPECT_EQ(node.id, QStringLiteral("legend_layer_%1").arg(i));
    EXPECT_EQ(node.label, t->items()[i].label);
    // A layer without classes still gets a node with one child, so the tree has the same two
    // levels for every layer.
    ASSERT_EQ(node.children.size(), 1);
    EXPECT_EQ(node.children[0].id, QStringLiteral("legend_item_%1").arg(i));
    EXPECT_EQ(node.children[0].label, t->items()[i].label);
    EXPECT_EQ(node.children[0].itemIndex, i);
  }
}

TEST(PrintLegendGenerator, RowSymbolFollowsTheGeometryKind) {
  struct Case {
    G kind;
    K symbol;
  };
  // Mixed geometry gets a symbol of its own here instead of falling back to one of the other
  // three.
  for (const Case& c : {Case{G::point, K::village}, Case{G::line, K::ruralRoad},
                        Case{G::polygon, K::cultivatedLand}, Case{G::mixed, K::riverReservoir}}) {
    const auto t =
        PrintLegendGenerator::generate({layer(QStringLiteral("x"), c.kind)}, *base(), std::nullopt);
    ASSERT_EQ(t->items().size(), 1);
    EXPECT_EQ(t->items()[0].symbolKind, c.symbol);
    // The kind is recorded beside the symbol, so the layer's own style can still be drawn to suit
    // its geometry.
    EXPECT_EQ(t->items()[0].layerStyle->geometryKind, c.kind);
  }
}

TEST(PrintLegendGenerator, NoVisibleLayerGivesAnEmptyGeneratedLegend) {
  for (const QList<PrintLegendLayerDraft>& layers :
       {QList<PrintLegendLayerDraft>{},
        QList<PrintLegendLayerDraft>{layer(QStringLiteral("a"), G::polygon, false)}}) {
    // The base brings 20 rows, so an empty result means they were dropped and not kept for want of
    // anything better.
    const auto t = PrintLegendGenerator::generate(layers, *base(), std::nullopt);
    EXPECT_TRUE(t->items().isEmpty());
    EXPECT_TRUE(t->treeNodes().isEmpty());
    // The tree stays empty too; nothing is made up to fill it when there are no nodes.
    EXPECT_TRUE(t->legendTree().isEmpty());
    EXPECT_EQ(t->sourceMode(), PrintLegendSourceMode::visibleLayers);
  }
}

TEST(PrintLegendGenerator, CurrentExtentKeepsLayersWithAFeatureInside) {
  // The extent spans x 0..10 and y 0..10 (top = smallest y).
  const QRectF extent(0, 0, 10, 10);
  // A point's bounds have neither width nor height. QRectF::intersects is false for such
  // rectangles, so points and straight lines depend on other handling.
  const auto point = [](double x, double y) { return QRectF(x, y, 0, 0); };
  // Takes edges, not a size, so that the cases below can be read directly against the extent's 0
  // and 10.
  const auto box = [](double l, double t, double r, double b) {
    return QRectF(QPointF(l, t), QPointF(r, b));
  };
  struct Case {
    const char* what;
    QList<QRectF> boxes;
    bool kept;
  };
  // Points count on the left and top edges but not on the right and bottom ones: x = 0 is in, x =
  // 10 is out. Boxes must overlap the inside, so one spanning x -5 to 0 is dropped although a
  // point at x = 0 is kept. One feature inside is enough, and a layer without any bounds is kept,
  // as nothing shows it to be outside.
  const Case cases[] = {
      {"point inside", {point(5, 5)}, true},
      {"point on the left edge", {point(0, 5)}, true},
      {"point on the top edge", {point(5, 0)}, true},
      {"point on the top-left corner", {point(0, 0)}, true},
      {"point on the right edge", {point(10, 5)}, false},
      {"point on the bottom edge", {point(5, 10)}, false},
      {"point outside", {point(-1, 5)}, false},
      {"box overlapping a corner", {box(-5, -5, 1, 1)}, true},
      {"box around the extent", {box(-5, -5, 20, 20)}, true},
      {"box touching the right edge from outside", {box(10, 2, 12, 5)}, false},
      {"box touching the left edge from outside", {box(-5, 2, 0, 5)}, false},
      {"box below the extent", {box(2, 10, 5, 12)}, false},
      {"horizontal line inside", {box(2, 5, 8, 5)}, true},
      {"one of several inside", {box(20, 20, 30, 30), point(3, 3)}, true},
      {"all outside", {box(20, 20, 30, 30), point(-3, 3)}, false},
      {"no features", {}, true},
  };
  for (const Case& c : cases) {
    const auto t = PrintLegendGenerator::generate(
        {layer(QStringLiteral("x"), G::polygon, true, c.boxes)}, *base(true), extent);
    // The layer has no classes, so it gives one row when kept and none when filtered out.
    EXPECT_EQ(t->items().size(), c.kept ? 1 : 0) << c.what;
    // Without the flag the extent does not matter.
    const auto all = PrintLegendGenerator::generate(
        {layer(QStringLiteral("x"), G::polygon, true, c.boxes)}, *base(false), extent);
    EXPECT_EQ(all->items().size(), 1) << c.what;
  }
  // No extent at all keeps every visible layer, but never a hidden one.
  const auto noExtent = PrintLegendGenerator::generate(
      {layer(QStringLiteral("远处"), G::polygon, true, {box(50, 50, 60, 60)}),
       layer(QStringLiteral("隐藏"), G::polygon, false, {point(5, 5)})},
      *base(true), std::nullopt);
  // The visible layer lies far outside the extent used above, but with no extent given there is
  // nothing to filter by.
  EXPECT_EQ(labelsOf(noExtent->items()), QStringList{QStringLiteral("远处")});
  const auto hiddenInside = PrintLegendGenerator::generate(
      {layer(QStringLiteral("隐藏"), G::polygon, false, {point(5, 5)})}, *base(true), extent);
  // A point well inside the extent does not bring back a hidden layer: visibility and extent must
  // both allow it.
  EXPECT_TRUE(hiddenInside->items().isEmpty());
}

}  // namespace
}  // namespace terrakit
