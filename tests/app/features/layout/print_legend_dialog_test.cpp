// The legend editor: row moves, visibility and renames, the tree's layer boxes, the settings
// that regenerate a legend following the map, resynchronisation and the info lines.
#include "features/layout/print_legend_dialog.h"

#include "features/layout/print_legend_preview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

namespace terrakit {
namespace {

// All rows share one symbol, as these tests tell them apart by label and visibility.
PrintLegendItem row(const QString& label, bool visible = true) {
  return PrintLegendItem{label, PrintLegendSymbolKind::village, {}, visible};
}

// The fields are taken by value and the rows are appended to them, so a caller can preset the
// source, tree or scale and reuse its own copy.
PrintLegendTemplatePtr legendOf(const QStringList& labels, PrintLegendTemplateFields f = {}) {
  for (const QString& l : labels) f.items.append(row(l));
  return PrintLegendTemplate::create(f);
}

// The map's legend: two generated rows, whatever the legend asked with.
int generated = 0;
// Passed to the dialog as its way to rebuild the legend from the map. It replaces only the rows
// and keeps the other fields, and its counter shows whether a setting caused a rebuild.
PrintLegendTemplatePtr generate(const PrintLegendTemplate& legend) {
  ++generated;
  return legend.copyWith({.items = QList{row("道路"), row("水系")}});
}

QStringList labels(const PrintLegendTemplatePtr& legend) {
  QStringList out;
  for (const auto& item : legend->items()) out << item.label;
  return out;
}

class LegendDialog : public testing::Test {
protected:
  // Resets the shared counter, so that counts start at zero for each dialog. A second call in one
  // test destroys the earlier dialog, and widget pointers found in it must not be used afterwards.
  void open(PrintLegendTemplatePtr legend) {
    generated = 0;
    dialog = std::make_unique<PrintLegendDialog>(
        std::move(legend), generate, [this](const PrintLegendTemplatePtr& l) { applied = l; });
  }
  // Looks a widget up by object name. A miss is reported with that name, which a bare null pointer
  // would not tell.
  template <typename T>
  T* find(const QString& name) {
    T* found = dialog->findChild<T*>(name);
    EXPECT_TRUE(found) << name.toStdString();
    return found;
  }
  // Asks the dialog's state on every call, because an edit puts another template in place of the
  // one held before.
  PrintLegendTemplatePtr current() { return dialog->state()->legendTemplate(); }
  // Every info line calls its value label by the same name, so the line has to be found first and
  // the label within it.
  QString infoValue(const char* name) {
    return find<QWidget>(QString::fromLatin1(name))
        ->findChild<QLabel*>(QStringLiteral("info_value"))
        ->text();
  }

  std::unique_ptr<PrintLegendDialog> dialog;
  PrintLegendTemplatePtr applied;
};

TEST_F(LegendDialog, ArrowsMoveRowsByOnePlace) {
  open(legendOf({"a", "b", "c"}));
  // The ends of the list have nowhere to go: the first row cannot move up and the last cannot move
  // down.
  EXPECT_FALSE(find<QPushButton>("legend_item_move_up_0")->isEnabled());
  EXPECT_TRUE(find<QPushButton>("legend_item_move_down_0")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("legend_item_move_down_2")->isEnabled());
  find<QPushButton>("legend_item_move_down_0")->click();
  EXPECT_EQ(labels(current()), (QStringList{"b", "a", "c"}));
  // The row at index 2 is now c, so it changes places with a and b, a, c becomes b, c, a.
  find<QPushButton>("legend_item_move_up_2")->click();
  EXPECT_EQ(labels(current()), (QStringList{"b", "c", "a"}));
  // The fields follow the new order.
  EXPECT_TRUE(find<QLineEdit>("legend_item_1_c"));
  // A field's name holds both its position and its label, so finding this one shows that the
  // fields were renamed or rebuilt after the move.
  EXPECT_EQ(find<QLineEdit>("legend_item_1_c")->text(), "c");

  open(legendOf({"only"}));
  // A single row is first and last at once, so both arrows are off.
  EXPECT_FALSE(find<QPushButton>("legend_item_move_up_0")->isEnabled());
  EXPECT_FALSE(find<QPushButton>("legend_item_move_down_0")->isEnabled());
}

TEST_F(LegendDialog, HidingARowFreezesTheLegendAndGreysItsField) {
  PrintLegendTemplateFields f;
  // Following the map takes both this source and automatic update. The legend starts out
  // synchronised so that the freeze can be seen.
  f.sourceMode = PrintLegendSourceMode::visibleLayers;
  f.autoUpdate = true;
  open(legendOf({"a", "b"}, f));
  EXPECT_EQ(infoValue("legend_sync_state"), "自动同步");
  EXPECT_TRUE(find<QLabel>("legend_settings_manual_note")->isHidden());
  EXPECT_EQ(find<QLabel>("legend_sync_chip")->text(), "自动同步");

  QLineEdit* field = find<QLineEdit>("legend_item_1_b");
  // The row's check box is reached through the parent it shares with the text field.
  QCheckBox* box = qobject_cast<QCheckBox*>(field->parentWidget()->findChildren<QCheckBox*>()[0]);
  box->setChecked(false);
  EXPECT_FALSE(current()->items()[1].visible);
  EXPECT_FALSE(field->isEnabled());
  // A hand edit freezes the legend, as a rebuild from the map would throw the edit away. The state
  // line, the chip and both notes must all tell the user so.
  EXPECT_EQ(infoValue("legend_sync_state"), "已冻结");
  EXPECT_FALSE(find<QLabel>("legend_settings_manual_note")->isHidden());
  EXPECT_FALSE(find<QLabel>("legend_tree_manual_note")->isHidden());
  EXPECT_EQ(find<QLabel>("legend_sync_chip")->text(), "已冻结");
  // Hidden rows are not counted: two rows, one hidden, give 1.
  EXPECT_EQ(infoValue("legend_item_count"), "1 项");

  // Renaming keeps what is typed; a blank label is ignored.
  QLineEdit* first = find<QLineEdit>("legend_item_0_a");
  first->setText(QStringLiteral("甲 "));
  // The stored label is trimmed but the field keeps the space. Writing the trimmed text back would
  // make it impossible to type a second word.
  EXPECT_EQ(current()->items()[0].label, "甲");
  EXPECT_EQ(first->text(), "甲 ");
  first->setText(QString());
  // An empty field does not reach the legend, so the last usable label stays while the user is
  // still typing.
  EXPECT_EQ(current()->items()[0].label, "甲");
  EXPECT_EQ(first->text(), "");

  // Resynchronising follows the map again.
  find<QPushButton>("legend_refresh_from_layers")->click();
  // The only rebuild so far: neither hiding nor renaming a row called the generator.
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(labels(current()), (QStringList{"道路", "水系"}));
  EXPECT_EQ(infoValue("legend_sync_state"), "自动同步");
  EXPECT_TRUE(find<QLabel>("legend_settings_manual_note")->isHidden());
  EXPECT_TRUE(find<QCheckBox>("legend_auto_update")->isChecked());
  EXPECT_EQ(find<QLineEdit>("legend_item_0_道路")->text(), "道路");
}

TEST_F(LegendDialog, UntickingALayerNodeHidesItsRows) {
  PrintLegendTemplateFields f;
  PrintLegendTreeNode layer{"layer_a", PrintLegendTreeNodeType::layer, "图层甲", true, {}, {}};
  // The numbers 0 and 1 are positions in the legend's rows, and they tie a tree node to the row it
  // controls.
  layer.children = {{"i0", PrintLegendTreeNodeType::item, "a", true, 0, {}},
                    {"i1", PrintLegendTreeNodeType::item, "b", true, 1, {}}};
  f.treeNodes = {layer, {"i2", PrintLegendTreeNodeType::item, "c", true, 2, {}}};
  open(legendOf({"a", "b", "c"}, f));
  // A layer node has no row of its own, so its indices are gathered from its children.
  EXPECT_EQ(_TreeNodeTile::_itemIndices(layer), (QList<int>{0, 1}));
  auto tiles = dialog->findChildren<_TreeNodeTile*>();
  _TreeNodeTile* layerTile = nullptr;
  for (_TreeNodeTile* t : tiles) {
    // The item boxes carry names such as legend_tree_visible_0 and the layer's box has none. With
    // a single layer in the tree, that is enough to find it.
    if (t->checkBox()->objectName().isEmpty()) layerTile = t;
  }
  ASSERT_TRUE(layerTile);
  layerTile->checkBox()->setChecked(false);
  EXPECT_FALSE(current()->items()[0].visible);
  EXPECT_FALSE(current()->items()[1].visible);
  // Row 2 stands beside the layer rather than under it, so it is left alone.
  EXPECT_TRUE(current()->items()[2].visible);
  // The children's own boxes have to follow, or the tree would show ticks for hidden rows.
  EXPECT_FALSE(find<QCheckBox>("legend_tree_visible_0")->isChecked());

  open(legendOf({}));
  EXPECT_EQ(find<QLabel>("legend_tree_empty")->text(), "暂无图例条目");
}

TEST_F(LegendDialog, SettingsRegenerateALegendThatFollowsTheMap) {
  open(legendOf({"a"}));
  QComboBox* source = find<QComboBox>("legend_source_mode");
  // Automatic update off: only the source changes.
  source->setCurrentIndex(1);
  // Qt emits activated only for a choice made by the user. Setting the index from code does not,
  // so the signal is sent by hand.
  emit source->activated(1);
  EXPECT_EQ(current()->sourceMode(), PrintLegendSourceMode::visibleLayers);
  EXPECT_EQ(generated, 0);
  // The source is the map's layers by now, but without automatic update the legend still counts as
  // frozen.
  EXPECT_EQ(infoValue("legend_sync_state"), "已冻结");
  find<QCheckBox>("legend_auto_update")->setChecked(true);
  // Turning automatic update on rebuilds at once instead of waiting for the next change of the
  // map.
  EXPECT_EQ(generated, 1);
  EXPECT_EQ(labels(current()), (QStringList{"道路", "水系"}));
  EXPECT_EQ(infoValue("legend_sync_state"), "自动同步");

  // Each slider moves in its own step.
  find<_NumberSlider>("legend_item_font_size")->slider()->setValue(3);
  // The slider's position counts steps and is not the value itself: position 3 stands for a size
  // of 17 here.
  EXPECT_EQ(current()->itemFontSize(), 17);
  find<_NumberSlider>("legend_item_line_height")->slider()->setValue(1);
  EXPECT_EQ(current()->itemLineHeight(), 51);
  find<_NumberSlider>("legend_symbol_width")->slider()->setValue(2);
  EXPECT_EQ(current()->symbolWidth(), 100);
  find<QPushButton>("legend_border_color_ffe11d48")->click();
  // The button's name holds the same colour in hex, alpha first.
  EXPECT_EQ(current()->borderColor(), 0xFFE11D48u);

  // A cleared title leaves the title.
  QLineEdit* title = find<QLineEdit>("legend_title");
  title->setText(QStringLiteral("  "));
  // Spaces alone count as cleared, and the legend keeps the title it already had, the standard
  // one.
  EXPECT_EQ(current()->title(), PrintLegendTemplate::standardTopographic()->title());
  // The preview shows the very template being edited, so it cannot lag behind the settings.
  EXPECT_EQ(dialog->state()->preview()->preview()->legendTemplate(), current());
}

TEST_F(LegendDialog, InfoLinesAndApply) {
  QStringList twelve;
  for (int i = 0; i < 12; ++i) twelve << QStringLiteral("行%1").arg(i);
  PrintLegendTemplateFields f;
  f.scaleDenominator = 12345;
  open(legendOf(twelve, f));
  EXPECT_EQ(infoValue("legend_item_count"), "12 项");
  // A scale of 12345 is not among the choices offered, so the box shows no selection rather than
  // the nearest entry.
  EXPECT_EQ(find<QComboBox>("legend_scale_denominator")->currentIndex(), -1);
  QComboBox* scale = find<QComboBox>("legend_scale_denominator");
  scale->setCurrentIndex(1);
  emit scale->activated(1);
  EXPECT_EQ(current()->scaleDenominator(), 25000);
  find<QPushButton>("legend_apply")->click();
  ASSERT_TRUE(applied);
  // Applying hands over the dialog's current template, with the scale chosen just before.
  EXPECT_EQ(applied, current());
}

}  // namespace
}  // namespace terrakit
