// The legend model: the standard legend, the rules every template passes, the hand edits of
// rows with their effect on the grouping tree, and the scale texts.
#include "features/layout/print_legend_model.h"

#include "features/layout/print_legend_generator.h"

#include <gtest/gtest.h>

#include <functional>

namespace terrakit {
namespace {

using K = PrintLegendSymbolKind;

// Builds a flat legend: one visible row per label, in list order, with the same symbol on each and
// no grouping tree. Tests about labels, order or visibility use it so that layer data plays no
// part.
PrintLegendTemplatePtr rows(const QStringList& labels) {
  PrintLegendTemplateFields f;
  for (const QString& label : labels) f.items.append(PrintLegendItem{label, K::village, {}, true});
  return PrintLegendTemplate::create(f);
}

// Reduces rows to their labels, so one comparison checks text, order and number together.
QStringList labelsOf(const QList<PrintLegendItem>& items) {
  QStringList out;
  for (const auto& item : items) out << item.label;
  return out;
}

// Reads the ids of the given level alone; the children of a node are not visited.
QStringList idsOf(const QList<PrintLegendTreeNode>& nodes) {
  QStringList out;
  for (const auto& node : nodes) out << node.id;
  return out;
}

// Two classified layers: 地类 with three classes (rows 0–2), 林地 with one (row 3).
PrintLegendTemplatePtr generated() {
  // The layer name becomes the group node and also goes in front of each class in the row label:
  // row 0 reads "地类 - 水田", while its tree node reads just "水田".
  PrintLegendLayerDraft landUse{QStringLiteral("地类"),
                                CartographicGeometryKind::polygon,
                                0xFF00FF00,
                                0xFF000000,
                                true,
                                {},
                                {{QStringLiteral("水田"), 0xFF0000FF},
                                 {QStringLiteral("旱地"), 0xFFFFFF00},
                                 {QStringLiteral("园地"), 0xFFFF8000}}};
  // A single class, so hiding row 3 leaves this group with nothing to show. The visibility test
  // relies on that.
  PrintLegendLayerDraft forest{QStringLiteral("林地"),
                               CartographicGeometryKind::polygon,
                               0xFF008000,
                               std::nullopt,
                               true,
                               {},
                               {{QStringLiteral("乔木林"), 0xFF006400}}};
  // Turned on in the base because the standard legend has autoUpdate off, and the edit tests
  // expect it to be off after an edit.
  auto base = PrintLegendTemplate::standardTopographic()->copyWith({.autoUpdate = true});
  return PrintLegendGenerator::generate({landUse, forest}, *base, std::nullopt);
}

TEST(PrintLegendTemplate, StandardLegendIsTheTopographicSymbolsAtOneTo60000) {
  const PrintLegendTemplatePtr t = PrintLegendTemplate::standardTopographic();
  EXPECT_EQ(t->title(), QStringLiteral("图  例"));
  EXPECT_EQ(t->scaleDenominator(), 60000);
  EXPECT_EQ(t->columnCount(), 2);
  EXPECT_EQ(t->itemFontSize(), 20);
  EXPECT_EQ(t->itemLineHeight(), 66);
  EXPECT_EQ(t->symbolWidth(), 120);
  EXPECT_EQ(t->borderColor(), 0xFF1254FFu);
  EXPECT_EQ(t->sourceMode(), PrintLegendSourceMode::manual);
  EXPECT_FALSE(t->autoUpdate());
  EXPECT_FALSE(t->currentExtentOnly());
  EXPECT_TRUE(t->treeNodes().isEmpty());
  EXPECT_FALSE(t->hasManualEdits());

  const auto topo =
      CartographicSymbolLibrary::instance().byCategory(CartographicSymbolCategory::topographic);
  // Stops on a wrong size, because the loop below reads rows 0 to 19.
  ASSERT_EQ(t->items().size(), 20);
  for (int i = 0; i < 20; ++i) {
    const PrintLegendItem& item = t->items()[i];
    EXPECT_EQ(item.symbolKind, topo[i].kind);
    EXPECT_EQ(item.label, topo[i].legendLabel);
    EXPECT_FALSE(item.layerStyle.has_value());
    EXPECT_TRUE(item.visible);
  }
  // Row 1 shows that the row text comes from legendLabel and not from the definition's name, which
  // for this symbol is "乡镇街道驻地".
  EXPECT_EQ(t->items()[1].label, QStringLiteral("乡（镇、街办）驻地"));
  EXPECT_EQ(t->scaleRatioText(), QStringLiteral("1：60000"));
  // One centimetre on the map is 60000 cm on the ground, and 60000 / 100 = 600 metres.
  EXPECT_EQ(t->centimeterGroundText(), QStringLiteral("图上一厘米相当于实地600米"));
}

// Drives one changed field at a time through copyWith and reads it back. The limits pinned here
// are columns 1 to 3, font size 14 to 28, line height 48 to 90 and symbol width 80 to 180; a value
// inside its range, such as font 17.5, is kept as it is.
TEST(PrintLegendTemplate, EveryTemplateIsClampedToItsRules) {
  using Get = std::function<double(const PrintLegendTemplate&)>;
  // The getters share the return type double so that integer, real and colour fields fit in one
  // table. A 32-bit colour is exact in a double, so plain equality still works.
  const Get columns = [](const PrintLegendTemplate& t) { return t.columnCount(); };
  const Get font = [](const PrintLegendTemplate& t) { return t.itemFontSize(); };
  const Get line = [](const PrintLegendTemplate& t) { return t.itemLineHeight(); };
  const Get symbol = [](const PrintLegendTemplate& t) { return t.symbolWidth(); };
  const Get border = [](const PrintLegendTemplate& t) { return double(t.borderColor()); };
  struct Case {
    const char* what;
    PrintLegendTemplateChanges changes;
    Get get;
    double expected;
  };
  // The border cases show that alpha 0 gives opaque black whatever the other channels hold:
  // 0x00FFFFFF becomes 0xFF000000, not white. A partial alpha such as 0x80 is kept.
  const Case cases[] = {
      {"columns 0", {.columnCount = 0}, columns, 1},
      {"columns 5", {.columnCount = 5}, columns, 3},
      {"columns 3", {.columnCount = 3}, columns, 3},
      {"font 10", {.itemFontSize = 10}, font, 14},
      {"font 40", {.itemFontSize = 40}, font, 28},
      {"font 17.5", {.itemFontSize = 17.5}, font, 17.5},
      {"line height 100", {.itemLineHeight = 100}, line, 90},
      {"line height 10", {.itemLineHeight = 10}, line, 48},
      {"symbol width 50", {.symbolWidth = 50}, symbol, 80},
      {"symbol width 500", {.symbolWidth = 500}, symbol, 180},
      {"border without alpha", {.borderColor = 0x001254FF}, border, double(0xFF000000u)},
      {"border white without alpha", {.borderColor = 0x00FFFFFF}, border, double(0xFF000000u)},
      {"half-transparent border", {.borderColor = 0x801254FF}, border, double(0x801254FFu)},
  };
  const PrintLegendTemplatePtr standard = PrintLegendTemplate::standardTopographic();
  for (const Case& c : cases) {
    // Each case starts from the standard legend again, so a change made by one case cannot carry
    // over into the next.
    const PrintLegendTemplatePtr copy = standard->copyWith(c.changes);
    EXPECT_EQ(c.get(*copy), c.expected) << c.what;
    // The rows and every other field are carried over.
    EXPECT_EQ(copy->items(), standard->items()) << c.what;
    EXPECT_EQ(copy->title(), standard->title()) << c.what;
  }
  // The rules hold for a template built directly as well.
  const PrintLegendTemplatePtr direct = PrintLegendTemplate::create({.columnCount = 9,
                                                                     .itemFontSize = 2,
                                                                     .itemLineHeight = 200,
                                                                     .symbolWidth = 1,
                                                                     .borderColor = 0x00000000});
  // No copyWith is involved here: 9 columns become 3, font 2 becomes 14, line height 200 becomes
  // 90 and symbol width 1 becomes 80.
  EXPECT_EQ(direct->columnCount(), 3);
  EXPECT_EQ(direct->itemFontSize(), 14);
  EXPECT_EQ(direct->itemLineHeight(), 90);
  EXPECT_EQ(direct->symbolWidth(), 80);
  EXPECT_EQ(direct->borderColor(), 0xFF000000u);
  // Scale, title and lists are stored as given.
  const auto odd = standard->copyWith({.title = QString(), .scaleDenominator = -5});
  // A title set to an empty string replaces the old one; it is not taken as "leave unchanged". Qt
  // treats null and empty strings as equal in this comparison.
  EXPECT_EQ(odd->title(), QString());
  // A scale of zero or less can therefore reach code that reads the template. The scale bar labels
  // have their own fallback for it.
  EXPECT_EQ(odd->scaleDenominator(), -5);
}

// A refused edit hands back the very same object, and an accepted one a new object with autoUpdate
// off and the manual mark set.
TEST(PrintLegendTemplate, RenameTrimsAndDoesNothingOutOfRangeOrBlank) {
  const PrintLegendTemplatePtr t =
      rows({QStringLiteral("a"), QStringLiteral("b")})->copyWith({.autoUpdate = true});
  // With two rows the valid indexes are 0 and 1, so -1 and 2 lie just outside. The last two pairs
  // have a valid index but a label that is blank once trimmed.
  for (const auto& [index, label] :
       std::initializer_list<std::pair<int, QString>>{{-1, QStringLiteral("x")},
                                                      {2, QStringLiteral("x")},
                                                      {0, QStringLiteral("   ")},
                                                      {0, QString()}}) {
    // Compares addresses, not contents. An equal copy would fail here, and it would also make the
    // legend painter ask for a repaint.
    EXPECT_EQ(t->renameItem(index, label).get(), t.get()) << index;
  }
  const PrintLegendTemplatePtr renamed = t->renameItem(1, QStringLiteral("  林地 "));
  ASSERT_NE(renamed.get(), t.get());
  EXPECT_EQ(labelsOf(renamed->items()), (QStringList{QStringLiteral("a"), QStringLiteral("林地")}));
  EXPECT_FALSE(renamed->autoUpdate());
  EXPECT_TRUE(renamed->hasManualEdits());
  EXPECT_TRUE(renamed->treeNodes().isEmpty());
  // The original is untouched.
  EXPECT_EQ(t->items()[1].label, QStringLiteral("b"));
  // The edit must work on a copy: whoever still holds the old template keeps its label and both
  // flags.
  EXPECT_TRUE(t->autoUpdate());
  EXPECT_FALSE(t->hasManualEdits());
}

// A rename has to reach two places, the row and the tree node that stands for it, while the group
// label, the sibling nodes and the other group stay as they were.
TEST(PrintLegendTemplate, RenamingAGeneratedRowRenamesOnlyItsTreeNode) {
  const PrintLegendTemplatePtr t = generated();
  const PrintLegendTemplatePtr renamed = t->renameItem(1, QStringLiteral("水浇地"));
  // The new text replaces the whole row label, including the "地类 - " prefix that the generator put
  // there.
  EXPECT_EQ(renamed->items()[1].label, QStringLiteral("水浇地"));
  EXPECT_EQ(renamed->items()[1].layerStyle, t->items()[1].layerStyle);
  const auto& tree = renamed->treeNodes();
  ASSERT_EQ(tree.size(), 2);
  EXPECT_EQ(tree[0].label, QStringLiteral("地类"));
  QStringList children;
  for (const auto& node : tree[0].children) children << node.label;
  EXPECT_EQ(children, (QStringList{QStringLiteral("水田"), QStringLiteral("水浇地"),
                                   QStringLiteral("园地")}));
  // Compares the whole second group, children included, so a stray change anywhere in it shows up.
  EXPECT_EQ(tree[1], t->treeNodes()[1]);
}

// A layer node is visible as long as at least one of its rows is. Hiding or showing a row updates
// its own node first and then decides the group from the children.
TEST(PrintLegendTemplate, VisibilityOfRowsDecidesTheirLayerNodes) {
  const PrintLegendTemplatePtr t = generated();
  EXPECT_EQ(t->setItemVisible(-1, false).get(), t.get());
  // The four rows have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(t->setItemVisible(4, false).get(), t.get());

  // Row 3 is the only row of the 林地 group.
  const PrintLegendTemplatePtr hidden = t->setItemVisible(3, false);
  EXPECT_FALSE(hidden->items()[3].visible);
  EXPECT_FALSE(hidden->treeNodes()[1].visible);
  EXPECT_FALSE(hidden->treeNodes()[1].children[0].visible);
  EXPECT_TRUE(hidden->treeNodes()[0].visible);
  EXPECT_TRUE(hidden->hasManualEdits());
  EXPECT_FALSE(hidden->autoUpdate());
  EXPECT_EQ(labelsOf(hidden->visibleItems()),
            (QStringList{QStringLiteral("地类 - 水田"), QStringLiteral("地类 - 旱地"),
                         QStringLiteral("地类 - 园地")}));

  // Showing the row again must bring its group back too, not just the row's own node.
  const PrintLegendTemplatePtr shown = hidden->setItemVisible(3, true);
  EXPECT_TRUE(shown->treeNodes()[1].visible);
  EXPECT_TRUE(shown->items()[3].visible);

  // One of three rows hidden leaves its group visible.
  const PrintLegendTemplatePtr oneOfThree = t->setItemVisible(0, false);
  EXPECT_TRUE(oneOfThree->treeNodes()[0].visible);
  EXPECT_FALSE(oneOfThree->treeNodes()[0].children[0].visible);
  // All three hidden hides it.
  const PrintLegendTemplatePtr allThree =
      oneOfThree->setItemVisible(1, false)->setItemVisible(2, false);
  EXPECT_FALSE(allThree->treeNodes()[0].visible);

  // A flat legend has no tree of its own to update; its flat tree follows the rows.
  const PrintLegendTemplatePtr flat = rows({QStringLiteral("a")})->setItemVisible(0, false);
  // treeNodes holds the stored grouping and stays empty for a flat legend, while legendTree builds
  // a tree from the current rows when there is none.
  EXPECT_TRUE(flat->treeNodes().isEmpty());
  ASSERT_EQ(flat->legendTree().size(), 1);
  EXPECT_FALSE(flat->legendTree()[0].visible);
  EXPECT_FALSE(flat->legendTree()[0].children[0].visible);
}

// The target is a gap counted before the row is taken out, so a move down lands one place earlier
// than the number says. For (1, 3), taking out b leaves a, c, d; the target 3 becomes 2, and the
// result is a, c, b, d.
TEST(PrintLegendTemplate, MovingRowsFollowsTheReorderableListConvention) {
  const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"),
                d = QStringLiteral("d");
  const PrintLegendTemplatePtr t = rows({a, b, c, d});
  struct Case {
    int from;
    int to;
    QStringList expected;
  };
  const Case cases[] = {
      {2, 3, {a, b, c, d}},  // onto the position right after itself: same order, still an edit
      {0, 4, {b, c, d, a}},  // to n: last
      {3, 0, {d, a, b, c}}, {2, 1, {a, c, b, d}},  // up: (i, i - 1)
      {1, 3, {a, c, b, d}},                        // down: (i, i + 2)
  };
  for (const Case& m : cases) {
    const PrintLegendTemplatePtr moved = t->moveItem(m.from, m.to);
    ASSERT_NE(moved.get(), t.get()) << m.from << "->" << m.to;
    EXPECT_EQ(labelsOf(moved->items()), m.expected) << m.from << "->" << m.to;
    EXPECT_TRUE(moved->hasManualEdits());
    EXPECT_FALSE(moved->autoUpdate());
  }
  // For four rows a target may be 0 to 4, but a source just 0 to 3. (1, 1) is refused as no move
  // at all, whereas (2, 3) above keeps the order and still counts as an edit.
  for (const auto& [from, to] :
       std::initializer_list<std::pair<int, int>>{{0, 5}, {0, -1}, {-1, 0}, {4, 0}, {1, 1}}) {
    EXPECT_EQ(t->moveItem(from, to).get(), t.get()) << from << "->" << to;
  }
}

TEST(PrintLegendTemplate, MovingARowDropsTheGroupingTree) {
  const PrintLegendTemplatePtr t = generated();
  ASSERT_FALSE(t->treeNodes().isEmpty());
  // This move keeps the order of the rows, yet the tree still goes: the move itself drops it, not
  // a change in the order.
  const PrintLegendTemplatePtr moved = t->moveItem(2, 3);
  EXPECT_EQ(moved->items(), t->items());
  EXPECT_TRUE(moved->treeNodes().isEmpty());
  EXPECT_TRUE(moved->hasManualEdits());

  // Taken from t and not from moved: the only 林地 row goes to the front, ahead of the three 地类
  // rows.
  const PrintLegendTemplatePtr reordered = t->moveItem(3, 0);
  const QList<PrintLegendTreeNode> tree = reordered->legendTree();
  ASSERT_EQ(tree.size(), 1);
  const PrintLegendTreeNode& root = tree[0];
  EXPECT_EQ(root.id, QStringLiteral("manual_legend"));
  EXPECT_EQ(root.type, PrintLegendTreeNodeType::layer);
  EXPECT_EQ(root.label, QStringLiteral("手动图例"));
  EXPECT_TRUE(root.visible);
  // The root stands for no row, so it has no index; its children carry the index of their row.
  EXPECT_FALSE(root.itemIndex.has_value());
  EXPECT_EQ(idsOf(root.children),
            (QStringList{QStringLiteral("manual_item_0"), QStringLiteral("manual_item_1"),
                         QStringLiteral("manual_item_2"), QStringLiteral("manual_item_3")}));
  for (int i = 0; i < root.children.size(); ++i) {
    const PrintLegendTreeNode& node = root.children[i];
    EXPECT_EQ(node.type, PrintLegendTreeNodeType::item);
    // The index is the position after the move, so a node can be used directly to edit the
    // reordered list.
    EXPECT_EQ(node.itemIndex, i);
    EXPECT_EQ(node.label, reordered->items()[i].label);
    EXPECT_TRUE(node.children.isEmpty());
  }
  // The fallback tree takes row labels as they are, so the layer prefix appears here, unlike in a
  // generated tree.
  EXPECT_EQ(root.children[0].label, QStringLiteral("林地 - 乔木林"));
}

TEST(PrintLegendTemplate, FlatTreeOfALegendWithoutRowsIsEmpty) {
  // Without rows there is no "manual_legend" root either, so callers must expect an empty list.
  const PrintLegendTemplatePtr empty = PrintLegendTemplate::create();
  EXPECT_TRUE(empty->legendTree().isEmpty());
  EXPECT_TRUE(empty->visibleItems().isEmpty());
  // With every row hidden the root stays but is not visible.
  const auto hidden = rows({QStringLiteral("a")})->setItemVisible(0, false);
  EXPECT_FALSE(hidden->legendTree()[0].visible);
}

// The ground text is the denominator divided by 100, in metres, with at most one decimal in these
// cases: 1234 gives 12.34 and shows 12.3, and 100 shows 1 without a decimal. It stays in metres
// for large scales, where the scale bar changes to 千米.
TEST(PrintLegendTemplate, ScaleTexts) {
  struct Case {
    int denominator;
    const char* ratio;
    const char* ground;
  };
  const Case cases[] = {
      {60000, "1：60000", "图上一厘米相当于实地600米"},
      {150, "1：150", "图上一厘米相当于实地1.5米"},
      {100, "1：100", "图上一厘米相当于实地1米"},
      {2000000, "1：2000000", "图上一厘米相当于实地20000米"},
      {1234, "1：1234", "图上一厘米相当于实地12.3米"},
  };
  for (const Case& c : cases) {
    const auto t = PrintLegendTemplate::create({.scaleDenominator = c.denominator});
    EXPECT_EQ(t->scaleRatioText(), QString::fromUtf8(c.ratio));
    EXPECT_EQ(t->centimeterGroundText(), QString::fromUtf8(c.ground));
  }
}

}  // namespace
}  // namespace terrakit
