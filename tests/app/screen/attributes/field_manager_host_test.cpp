// The field manager's changes on a layer of a map that is never shown, and its dialog driven
// through the real widgets.
#include "screen/attributes/field_manager_host.h"

#include "core/widgets/app_dialogs.h"
#include "features/attributes/field_manager_dialog.h"
#include "features/editing/edit_session.h"
#include "features/layers/label_style.h"
#include "features/map/parts/map_panels_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace terrakit;
using terrakit::test::boxRing;

namespace {

// The tests change the fields of a two-feature layer and check the data together with the labels,
// classes and filter that refer to a field by name. Most call the add, rename, delete and reorder
// functions directly; these return whether anything changed. A rename carries the dependent
// display state along, while a delete switches it off. The batch test goes through the manager
// dialog and its confirmation, which work asynchronously, so their results are polled.
template <typename T>
T* openDialog() {
  return test::waitForOpenDialog<T>();
}

class FieldManagerHost : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < 2; ++i) features.push_back({boxRing(116 + i, 39, 116.5 + i, 39.5)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"code", "name", "kind"};
    data->attrs << AttrMap{{"code", "1"}, {"name", "a"}, {"kind", "x"}}
                << AttrMap{{"code", "2"}, {"name", "b"}, {"kind", "y"}};
    layer = std::make_shared<MapLayer>("L", QStringLiteral("地块"), QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
  }
  // Labels on "name", classes on "code", a filter on "kind".
  void useFields() {
    LabelConfig label;
    // The template reads two fields, so both "name" and "code" count as used by the labels.
    label.template_ = "{name}-{code}x";
    layer->labelConfig = label;
    // These texts differ from what the template gives, "a-1x" and "b-2x", so a test can tell
    // whether the labels were rendered again.
    layer->labelTexts = QStringList{"a", "b"};
    layer->classification = LayerClassification{"code", {}};
    layer->featureColors = QList<int>{1, 2};
    // The mask agrees with the condition below: kind is "x" for feature 0 only.
    layer->filterMask = QList<bool>{true, false};
    layer->filterSpec = Json::array({Json{{"field", "kind"}, {"op", "="}, {"value", "x"}}});
  }
  // Reads the layer as it is at the time of the call, so after a rename the field has to be asked
  // for by its current name.
  FieldDependencyInfo uses(const QString& f) { return _fieldDependencies(*layer, f); }
  QString toast() { return state().panels().lastToast; }

  std::shared_ptr<MapLayer> layer;
};

TEST_F(FieldManagerHost, RenameCarriesLabelsClassesAndFilter) {
  useFields();
  ASSERT_TRUE(_fieldRename(state(), layer, "name", "title", uses("name")));
  EXPECT_EQ(layer->labelConfig->template_, "{title}-{code}x");
  // The labels are rendered again from the renamed template.
  EXPECT_EQ(layer->labelTexts, (QStringList{"a-1x", "b-2x"}));
  // The dependencies are taken after the first rename, when the template already reads
  // "{title}-{code}x".
  ASSERT_TRUE(_fieldRename(state(), layer, "code", "c2", uses("code")));
  EXPECT_EQ(layer->classification->field, "c2");
  // A rename leaves the values alone, so the colours stay valid and are not worked out again. The
  // same holds for the filter mask below.
  EXPECT_EQ(layer->featureColors, (QList<int>{1, 2}));
  EXPECT_EQ(layer->labelConfig->template_, "{title}-{c2}x");
  ASSERT_TRUE(_fieldRename(state(), layer, "kind", "k", uses("kind")));
  EXPECT_EQ(layer->filterSpec[0]["field"], "k");
  EXPECT_EQ(layer->filterMask, (QList<bool>{true, false}));

  // Renamed fields keep their position in the list, and in each record just the key changes.
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"c2", "title", "k"}));
  EXPECT_EQ(layer->data->attrs[1], (AttrMap{{"c2", "2"}, {"title", "b"}, {"k", "y"}}));
}

TEST_F(FieldManagerHost, EveryFieldChangeLeavesTheLayerUnsaved) {
  // A layer read from a file: a field change in memory is work the file does not hold.
  layer->sourcePath = QStringLiteral("/data/地块.shp");
  // The changes run one after another on the same layer. By the time of the reorder the fields are
  // code, title and area.
  const struct {
    const char* name;
    std::function<bool()> change;
  } cases[] = {
      {"add", [&] { return _fieldAdd(state(), layer, "area"); }},
      {"rename", [&] { return _fieldRename(state(), layer, "name", "title", uses("name")); }},
      {"delete", [&] { return _fieldDelete(state(), layer, "kind", std::nullopt); }},
      {"reorder", [&] { return _fieldReorder(state(), layer, 0, 1); }},
  };
  for (const auto& c : cases) {
    // Takes away the mark of the previous case, and the sync publishes that. Without it the second
    // case would start with a count of 1.
    state().layers().setEditedNotExported({});
    state()._syncUnsavedWork();
    ASSERT_EQ(bus.unsavedWork.value().editedLayerCount, 0) << c.name;
    ASSERT_TRUE(c.change()) << c.name;
    // No sync is called between the change and this read, so the change itself must have published
    // the unsaved state.
    const UnsavedWorkState unsaved = bus.unsavedWork.value();
    EXPECT_EQ(unsaved.editedLayerCount, 1) << c.name;
    EXPECT_EQ(unsaved.editedLayerNames, QStringList{QStringLiteral("地块")}) << c.name;
  }
  // A refused change (the name is taken) leaves nothing behind.
  state().layers().setEditedNotExported({});
  state()._syncUnsavedWork();
  EXPECT_FALSE(_fieldAdd(state(), layer, "code"));
  EXPECT_EQ(bus.unsavedWork.value().editedLayerCount, 0);
}

TEST_F(FieldManagerHost, DeleteSwitchesOffWhatUsedTheField) {
  useFields();
  // The labels go as a whole, although the template also reads "code", which still exists at this
  // point.
  ASSERT_TRUE(_fieldDelete(state(), layer, "name"));
  EXPECT_FALSE(layer->labelConfig);
  EXPECT_TRUE(layer->classification);
  ASSERT_TRUE(_fieldDelete(state(), layer, "code"));
  EXPECT_FALSE(layer->classification);
  EXPECT_FALSE(layer->featureColors);
  // The filter is on "kind" and outlives the loss of the other two fields.
  EXPECT_TRUE(layer->filterMask);
  ASSERT_TRUE(_fieldDelete(state(), layer, "kind"));
  EXPECT_FALSE(layer->filterMask);
  EXPECT_TRUE(layer->filterSpec.is_null());
  // The last field can be deleted too; the records remain, but empty.
  EXPECT_TRUE(layer->data->fieldNames.isEmpty());
  EXPECT_TRUE(layer->data->attrs[0].isEmpty());
}

TEST_F(FieldManagerHost, DuplicatesAndNoOpsChangeNothing) {
  // Set up ahead of the refused calls, so that a signal from any of them is counted.
  QSignalSpy rebuilds(&state(), &MapViewState::changed);
  EXPECT_FALSE(_fieldAdd(state(), layer, "code"));
  EXPECT_EQ(toast(), QStringLiteral("字段「code」已存在"));
  EXPECT_FALSE(_fieldRename(state(), layer, "name", "kind", {}));
  EXPECT_EQ(toast(), QStringLiteral("字段「kind」已存在"));
  // Renaming a field to its own name is no change, and neither is moving it to where it already
  // is.
  EXPECT_FALSE(_fieldRename(state(), layer, "name", "name", {}));
  EXPECT_FALSE(_fieldReorder(state(), layer, 1, 1));
  // There are three fields, so a start index of 7 is out of range and is refused.
  EXPECT_FALSE(_fieldReorder(state(), layer, 7, 0));
  // The five refused calls emitted no change signal, even those that showed a toast.
  EXPECT_EQ(rebuilds.count(), 0);
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"code", "name", "kind"}));

  // Moves the third field to the front; the other two keep their order behind it.
  EXPECT_TRUE(_fieldReorder(state(), layer, 2, 0));
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"kind", "code", "name"}));
  EXPECT_TRUE(_fieldAdd(state(), layer, "new"));
  // The default "absent" tells a missing key from an empty value: a new field is written into the
  // existing records as empty text.
  EXPECT_EQ(layer->data->attrs[1].value("new", "absent"), "");
}

TEST_F(FieldManagerHost, RefusedWhileTheLayerIsEdited) {
  state().edit()._editSession = std::make_shared<EditSession>(layer);
  auto run = _runFieldManager(state(), layer);
  // The refusal comes before a dialog is opened, so the future is already finished on return.
  EXPECT_TRUE(run.isFinished());
  EXPECT_FALSE(toast().isEmpty());
  EXPECT_EQ(state().panels().lastToastKind, UserMessageKind::warning);
  // The change functions check for the edit session themselves, so calling them without the dialog
  // does not get round it.
  EXPECT_FALSE(_fieldDelete(state(), layer, "code"));
  EXPECT_FALSE(_fieldAdd(state(), layer, "x"));
  EXPECT_TRUE(layer->data->fieldNames.contains("code"));
  state().edit()._editSession.reset();
}

TEST_F(FieldManagerHost, BatchDeleteNamesSixAndCounts) {
  // Six fields on top of the three from SetUp make the nine shown on the chip.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(_fieldAdd(state(), layer, QStringLiteral("f%1").arg(i)));
  useFields();
  auto run = _runFieldManager(state(), layer);
  auto* shell = openDialog<FieldManagerDialogShell>();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->totalChip()->text(), QStringLiteral("字段 9"));
  // Tick everything but "kind".
  for (const QString& f : layer->data->fieldNames) {
    // Leaving out one of nine gives the eight selected fields.
    if (f == "kind") continue;
    auto* tile =
        shell->findChild<FieldManagerFieldTile*>(QStringLiteral("field_manager_field_") + f);
    ASSERT_NE(tile, nullptr) << f.toStdString();
    tile->checkBox()->click();
    // Lets the dialog handle the click before the next tile is looked up. Tiles are found by name
    // in each round, so no pointer is kept across an update.
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(shell->selectedChip()->text(), QStringLiteral("已选 8"));
  shell->deleteSelectedButton()->click();
  auto* ask = openDialog<AppConfirmDialog>();
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->options().title, QStringLiteral("批量删除字段？"));
  EXPECT_EQ(ask->options().confirmLabel, QStringLiteral("删除 8 个字段"));
  // Six of the eight fields are named and the total follows. The filter is not in the list of what
  // will be switched off, because it uses "kind", which stays.
  EXPECT_EQ(
      ask->options().impact,
      QStringLiteral("将从图层「地块」中删除「code」、「name」、「f0」、「f1」、「f2」、「f3」等 8 "
                     "个字段及所有要素的对应字段值。删除后无法从应用内恢复。\n\n同时会关闭或清除："
                     "标注、分类着色。"));
  ask->confirmButton()->click();
  // The deletion runs after the click has returned, so the data is polled until just "kind" is
  // left.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return layer->data->fieldNames.size() == 1; }, test::kHangGuardMs));
  EXPECT_FALSE(layer->labelConfig);
  EXPECT_FALSE(layer->classification);
  EXPECT_TRUE(layer->filterMask);
  // The selection held names that no longer exist, so the chip has to fall back to 0 once the
  // deletion is through.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return shell->selectedChip()->text() == QStringLiteral("已选 0"); },
                      test::kHangGuardMs));

  // A search makes the list plain: no drag handles.
  shell->searchBox()->setText("ki");
  QCoreApplication::processEvents();
  auto* tile = shell->findChild<FieldManagerFieldTile*>("field_manager_field_kind");
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->dragHandle(), nullptr);
  shell->doneButton()->click();
  // The run lasts as long as the manager is open and ends with the Done button.
  EXPECT_TRUE(QTest::qWaitFor([&] { return run.isFinished(); }, test::kHangGuardMs));
}

}  // namespace
