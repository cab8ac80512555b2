// The map side of the field calculator driven through its real dialogs on a map that is never
// shown: what it writes, what it asks, what it resets and what it remembers.
#include "screen/attributes/field_calculator_host.h"

#include "core/async/when_finished.h"
#include "core/widgets/app_dialogs.h"
#include "features/attributes/field_calculator_dialog.h"
#include "features/editing/edit_session.h"
#include "features/layers/label_style.h"
#include "features/map/parts/map_panels_part.h"
#include "main/unsaved_exit_dialog.h"
#include "screen/editing/map_edit_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace terrakit;
using terrakit::test::boxRing;

namespace {

// The tests run the calculator on a layer of three features and check what it leaves in the
// layer's data, the toast and the history of the panels. A run is a future that waits on dialogs,
// so a test starts it, finds the open dialog by type, clicks, and waits for the future afterwards.
// submit() covers that path up to the click on the calculator's own button; a question about
// overwriting comes later and is answered by the test. The preview function is also called
// directly, without a dialog.
template <typename T>
T* openDialog() {
  return test::waitForOpenDialog<T>();
}

class FieldCalcHost : public test::MapViewFixture {
protected:
  // Feature i gets the code i + 1 as text and the name "n<i>", so the codes are 1, 2, 3. The boxes
  // are half a degree wide and start one degree apart, so they do not touch.
  void SetUp() override {
    MapViewFixture::SetUp();
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < 3; ++i) features.push_back({boxRing(116 + i, 39, 116.5 + i, 39.5)});
    auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
    data->fieldNames = {"code", "name"};
    // Records are matched to features by position: record i belongs to box i.
    for (int i = 0; i < 3; ++i)
      data->attrs << AttrMap{{"code", QString::number(i + 1)},
                             {"name", QStringLiteral("n%1").arg(i)}};
    layer = std::make_shared<MapLayer>("L", QStringLiteral("地块"), QColor(Qt::red), data);
    state().layers().insertOnTop(LRef::vector(layer));
  }

  // Starts the calculator, fills the dialog and submits it once its preview is ready.
  QFuture<void> submit(const QString& field, const QString& expression) {
    // The future is still pending here, since the run needs the dialog answered first.
    QFuture<void> run = _runFieldCalculator(state(), layer);
    auto* d = openDialog<FieldCalculatorDialog>();
    // ASSERT_NE works only in functions that return void, so a missing dialog is reported here and
    // the next line returns before d is used.
    EXPECT_NE(d, nullptr);
    if (!d) return run;
    d->fieldEdit()->setText(field);
    d->replaceExpression(expression);
    // The preview delay runs on the fixture's clock, so it is advanced instead of waited for. The
    // result still arrives through the event loop, which is why canSubmit() is polled next.
    clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
    EXPECT_TRUE(QTest::qWaitFor([&] { return d->canSubmit(); }, test::kHangGuardMs));
    d->submitButton()->click();
    return run;
  }
  // Polling keeps the event loop running. A blocking waitForFinished() would stop the thread that
  // has to serve the dialogs.
  void wait(const QFuture<void>& f) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
  QString value(int i, const QString& f) { return layer->data->attrs[i].value(f); }
  QString toast() { return state().panels().lastToast; }

  std::shared_ptr<MapLayer> layer;
};

TEST_F(FieldCalcHost, NewFieldIsWrittenWithoutAsking) {
  auto run = submit("double", "code * 2");
  wait(run);
  EXPECT_EQ(layer->data->fieldNames, (QStringList{"code", "name", "double"}));
  // The codes are text but are calculated as numbers, and a whole result is written without
  // decimals: 1 * 2 gives "2" and 3 * 2 gives "6".
  EXPECT_EQ(value(0, "double"), "2");
  EXPECT_EQ(value(2, "double"), "6");
  EXPECT_EQ(toast(), QStringLiteral("已计算字段「double」（更新 3 个要素）"));
  EXPECT_EQ(state().panels()._fieldCalcHistory, QStringList{"code * 2"});
}

TEST_F(FieldCalcHost, ACalculatedFieldIsAskedAboutOnClosing) {
  // The layer was read from a file, which does not hold the new field.
  layer->sourcePath = QStringLiteral("/data/地块.shp");
  // Publishes the clean starting state, so the count of 1 further down can come only from the
  // calculation.
  state()._syncUnsavedWork();
  ASSERT_FALSE(bus.unsavedWork.value().hasUnsavedWork());
  wait(submit("double", "code * 2"));
  ASSERT_EQ(value(0, "double"), "2");
  // Read without another _syncUnsavedWork(): the calculation has to publish its own change.
  const UnsavedWorkState unsaved = bus.unsavedWork.value();
  EXPECT_TRUE(unsaved.hasUnsavedWork());
  EXPECT_EQ(unsaved.editedLayerCount, 1);
  // The question on closing names the layer.
  EXPECT_TRUE(UnsavedExitDialog::messageFor(unsaved).startsWith(
      QStringLiteral("1 个图层有编辑内容尚未导出（地块）。")))
      << UnsavedExitDialog::messageFor(unsaved).toStdString();
}

TEST_F(FieldCalcHost, ExistingFieldAsksAndNamesItsUsesOnly) {
  struct Case {
    bool used;
    bool confirm;
  };
  // The three cases share one layer, so their order matters. The first two are cancelled and leave
  // the data as it was, and the last one writes.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.used << c.confirm);
    if (c.used) {
      layer->classification = LayerClassification{"code", {}};
      layer->featureColors = QList<int>{1, 2, 3};
      // The mask lets features 0 and 2 through, which gives the two updated features in the toast
      // below.
      layer->filterMask = QList<bool>{true, false, true};
      layer->filterSpec = Json::array({Json{{"field", "code"}, {"op", "="}, {"value", "1"}}});
      LabelConfig label;
      label.template_ = "{code}";
      layer->labelConfig = label;
    }
    // The quotes mark a text literal, so the value written is x without them.
    auto run = submit("code", "'x'");
    auto* ask = openDialog<AppConfirmDialog>();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->options().title, QStringLiteral("覆盖字段值？"));
    EXPECT_EQ(ask->options().confirmLabel, QStringLiteral("覆盖计算"));
    EXPECT_EQ(ask->options().tone, AppFeedbackTone::danger);
    QString impact = QStringLiteral(
        "字段「code」已存在。继续计算会覆盖当前范围内该字段的值，覆盖后无法从应用内恢复。");
    if (c.used)
      impact += QStringLiteral(
          "\n\n该字段正在用于标注、分类着色、筛选，计算后会刷新或清除相关显示状态。");
    EXPECT_EQ(ask->options().impact, impact);
    (c.confirm ? ask->confirmButton() : ask->cancelButton())->click();
    wait(run);
    if (!c.confirm) {
      // Cancelling finishes the run as well, with the old value in place.
      EXPECT_EQ(value(0, "code"), "1");
      continue;
    }
    // The filter made "当前筛选" the scope: only its features are written.
    EXPECT_EQ(value(0, "code"), "x");
    // Feature 1 is masked out and keeps its code.
    EXPECT_EQ(value(1, "code"), "2");
    // Classes, colours and filter were worked out from the old codes, so they are dropped once
    // feature 0 holds "x" instead of "1".
    EXPECT_FALSE(layer->classification);
    EXPECT_FALSE(layer->featureColors);
    EXPECT_FALSE(layer->filterMask);
    EXPECT_TRUE(layer->filterSpec.is_null());
    EXPECT_TRUE(layer->labelConfig);  // labels stay, their texts are rebuilt
    EXPECT_EQ(toast(), QStringLiteral("已计算字段「code」（更新 2 个要素）"));
  }
}

TEST_F(FieldCalcHost, HistoryKeepsEightDistinctNewestFirst) {
  // Each round uses a new field name, so no overwrite question interrupts it. Nine expressions go
  // in and the oldest, "1", falls out.
  for (int i = 1; i <= 9; ++i) wait(submit(QStringLiteral("f%1").arg(i), QString::number(i)));
  EXPECT_EQ(state().panels()._fieldCalcHistory,
            (QStringList{"9", "8", "7", "6", "5", "4", "3", "2"}));
  // The expression is trimmed before it is compared, so " 5 " matches the stored "5". That entry
  // moves to the front instead of being added twice, and "2" therefore stays as the eighth.
  wait(submit("g", " 5 "));
  EXPECT_EQ(state().panels()._fieldCalcHistory,
            (QStringList{"5", "9", "8", "7", "6", "4", "3", "2"}));
}

TEST_F(FieldCalcHost, LayerInAnEditSessionIsNotWritten) {
  state().edit()._editSession = std::make_shared<EditSession>(layer);
  // The dialog still opens and accepts the input; the refusal comes when the result is to be
  // written.
  wait(submit("double", "code * 2"));
  EXPECT_EQ(toast(), QStringLiteral("字段计算失败"));
  EXPECT_FALSE(layer->data->fieldNames.contains("double"));
  state().edit()._editSession.reset();
}

TEST_F(FieldCalcHost, PreviewReportsParseErrorsAndMeasures) {
  auto bad =
      _buildFieldCalculationPreview(state(), layer, "x", "code +", FieldCalculationScope::all);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bad.isFinished(); }, test::kHangGuardMs));
  // The scope is counted even when the expression cannot be parsed: three matches, but no rows.
  EXPECT_EQ(bad.result().matchedCount, 3);
  EXPECT_TRUE(bad.result().rows.isEmpty());
  ASSERT_TRUE(bad.result().error);
  EXPECT_TRUE(bad.result().error->startsWith(QStringLiteral("表达式错误：")));

  // Index 7 lies beyond the three features and is ignored, which leaves two matches. The rows come
  // in feature order, 0 then 2, not in the order of selection.
  state().selection().selectFeatures(layer, {2, 7, 0});
  // The area is in square metres, so dividing by 1,000,000 gives square kilometres. The box is
  // about 55.5 km high and 43 km wide.
  auto area = _buildFieldCalculationPreview(state(), layer, "a", "round([$area] / 1000000)",
                                            FieldCalculationScope::selected);
  ASSERT_TRUE(QTest::qWaitFor([&] { return area.isFinished(); }, test::kHangGuardMs));
  const FieldCalculationPreview p = area.result();
  EXPECT_EQ(p.matchedCount, 2);
  ASSERT_EQ(p.rows.size(), 2);
  EXPECT_EQ(p.rows[0].index, 0);
  EXPECT_EQ(p.rows[1].index, 2);
  EXPECT_FALSE(p.rows[0].error);
  // Half a degree square near 39°N: some 2,400 km².
  EXPECT_GT(p.rows[0].newValue.toDouble(), 2000);
}

}  // namespace
