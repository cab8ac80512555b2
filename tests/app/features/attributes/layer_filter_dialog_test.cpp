// The layer filter dialog: condition cards, value options and their labels, modes, the
// debounced preview and the answer.
#include "features/attributes/layer_filter_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <vector>

#include "core/async/when_finished.h"
#include "core/widgets/app_busy_indicator.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using Op = LayerFilterOp;
using Labels = QHash<QString, QString>;

// The value-label loader: records each call and answers when the test says so.
struct LabelStub {
  // One request of the dialog, with the completer that will later answer it.
  struct Call {
    QString field;
    QStringList values;
    Completer<Labels> answer;
  };
  std::vector<Call> calls;
  // The returned loader captures this stub, so the stub has to outlive each dialog that uses it.
  LayerFilterValueLabelLoader fn() {
    return [this](const QString& field, const QStringList& values) {
      // The call is stored first and the future taken from the stored completer, because that is
      // the one the test completes later.
      calls.push_back({field, values, {}});
      return calls.back().answer.future();
    };
  }
};

AttrMap row(const char* dl, const char* mj, const char* mc) {
  return {{QStringLiteral("DL"), QString::fromUtf8(dl)},
          {QStringLiteral("MJ"), QString::fromUtf8(mj)},
          {QStringLiteral("MC"), QString::fromUtf8(mc)}};
}

// Supplies a layer of five features with three fields, a clock moved by hand and the label stub,
// so that previews and label answers happen exactly when a test asks for them.
class LayerFilterDialogTest : public ::testing::Test {
protected:
  LayerFilterDialogInputs inputs(LayerFilterMask mask = std::nullopt) {
    LayerFilterDialogInputs in;
    // DL is a category field with a label, MJ a number field, and MC has no kind and so counts as
    // text. DL holds "031" three times and "032" and the empty value once each; " 柏木" keeps its
    // leading space.
    in.fieldNames = {QStringLiteral("DL"), QStringLiteral("MJ"), QStringLiteral("MC")};
    in.rows = {row("031", "1", "杉木林"), row("031", "5", "马尾松"), row("032", "10", "杉木"),
               row("031", "20", " 柏木"), row("", "", "")};
    in.currentMask = std::move(mask);
    in.fieldLabels = {{QStringLiteral("DL"), QStringLiteral("地类")}};
    in.fieldKinds = {{QStringLiteral("DL"), LayerFilterFieldKind::category},
                     {QStringLiteral("MJ"), LayerFilterFieldKind::number}};
    in.loadValueLabels = labels.fn();
    // The dialog gets the address of the fixture's clock, so its preview delay passes only when a
    // test advances it.
    in.clock = &clock;
    return in;
  }
  // Moves the clock by exactly the preview delay, enough for a waiting preview to run.
  void settle() { clock.advance(LayerFilterDialog::kPreviewDelayMs); }
  // Delivers a label answer (continuations of pending futures run from the event loop).
  void answer(size_t call, Labels value) {
    // at() throws if the dialog never made this request, so a wrong index ends the test instead of
    // touching foreign memory.
    labels.calls.at(call).answer.complete(std::move(value));
    QCoreApplication::processEvents();
  }
  static QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
  }

  // Clock and stub are fixture members, so they outlive the dialogs created inside the test
  // bodies.
  ManualClock clock;
  LabelStub labels;
};

TEST_F(LayerFilterDialogTest, OpensOnTheFirstFieldAndPreselectsItsMostFrequentValue) {
  LayerFilterDialog d(inputs(), {});
  ASSERT_EQ(d.conditionCount(), 1);
  // Held by reference, so the checks further down read the card's current state.
  const LayerFilterConditionDraft& c = d.condition(0);
  EXPECT_EQ(c.header->text(), QStringLiteral("条件 1"));
  EXPECT_EQ(c.kindLabel->text(), QStringLiteral("类别字段"));
  EXPECT_EQ(c.field, QStringLiteral("DL"));
  EXPECT_EQ(c.op, Op::equals);
  // The only condition cannot be deleted, so there is no empty filter.
  EXPECT_FALSE(c.deleteButton->isEnabled());
  EXPECT_EQ(c.deleteButton->toolTip(), QStringLiteral("删除条件"));
  EXPECT_EQ(items(c.fieldPicker), (QStringList{QStringLiteral("DL（地类）"), QStringLiteral("MJ"),
                                               QStringLiteral("MC")}));
  EXPECT_EQ(items(c.opPicker), (QStringList{QStringLiteral("等于"), QStringLiteral("不等于"),
                                            QStringLiteral("为空"), QStringLiteral("不为空")}));
  // The values show at once, unlabelled; before the labels come the empty value is the one
  // that equals the still empty value text.
  ASSERT_EQ(labels.calls.size(), 1u);
  EXPECT_EQ(labels.calls[0].field, QStringLiteral("DL"));
  // Distinct values, the most frequent first. "" and "032" both occur once, and the empty one
  // comes first although its row is the last.
  EXPECT_EQ(labels.calls[0].values, (QStringList{"031", "", "032"}));
  EXPECT_FALSE(c.valuePickerRow->isHidden());
  EXPECT_TRUE(c.valueRow->isHidden());
  EXPECT_EQ(items(c.valuePicker),
            (QStringList{QStringLiteral("031（3）"), QStringLiteral("(空)（1）"),
                         QStringLiteral("032（1）")}));
  EXPECT_EQ(c.valuePicker->currentText(), QStringLiteral("(空)（1）"));
  EXPECT_EQ(d.previewLabel()->text(), QStringLiteral("正在预览命中结果…"));
  // Nothing can be applied until a preview has run and found matches.
  EXPECT_FALSE(d.applyButton()->isEnabled());

  // The value text is filled in only once the labels arrive: the most frequent value, "031". Its
  // entry then shows the label in place of the raw value and keeps the count, while "032", which
  // got no label, stays as it was.
  answer(0, {{QStringLiteral("031"), QStringLiteral("乔木林地")}});
  EXPECT_EQ(c.value->text(), QStringLiteral("031"));
  EXPECT_EQ(c.valuePicker->currentText(), QStringLiteral("乔木林地（3）"));
  EXPECT_EQ(c.valuePicker->itemText(2), QStringLiteral("032（1）"));
  settle();
  ASSERT_TRUE(d.preview().has_value());
  // Three of the five rows have DL "031".
  EXPECT_EQ(d.preview()->matched(), 3);
  EXPECT_EQ(d.previewLabel()->text(), QStringLiteral("将显示 3 / 5 个要素"));
  EXPECT_EQ(d.previewBox()->property("tone").toString(), QStringLiteral("accent"));
  EXPECT_TRUE(d.applyButton()->isEnabled());

  // Picking another entry writes its value.
  emit c.valuePicker->activated(2);
  EXPECT_EQ(c.value->text(), QStringLiteral("032"));
  settle();
  EXPECT_EQ(d.preview()->matched(), 1);
}

TEST_F(LayerFilterDialogTest, AddingAndDeletingConditions) {
  LayerFilterDialog d(inputs(), {});
  // An answer without labels still completes the load, and with it the preselection of "031".
  answer(0, {});
  d.pickField(0, QStringLiteral("MC"));
  EXPECT_EQ(d.condition(0).kindLabel->text(), QStringLiteral("文本字段"));
  QTest::mouseClick(d.addButton(), Qt::LeftButton);
  ASSERT_EQ(d.conditionCount(), 2);
  EXPECT_EQ(d.condition(1).field, QStringLiteral("DL"));  // the first field, not the last card's
  EXPECT_EQ(d.condition(1).header->text(), QStringLiteral("条件 2"));
  EXPECT_TRUE(d.condition(0).deleteButton->isEnabled());
  EXPECT_TRUE(d.condition(1).deleteButton->isEnabled());
  settle();
  const int runs = d.previewRuns();

  // The second card moves up into the place of the first and is renumbered, so the checks fetch
  // condition(0) anew.
  d.condition(0).deleteButton->click();
  ASSERT_EQ(d.conditionCount(), 1);
  EXPECT_EQ(d.condition(0).field, QStringLiteral("DL"));
  EXPECT_EQ(d.condition(0).header->text(), QStringLiteral("条件 1"));
  EXPECT_FALSE(d.condition(0).deleteButton->isEnabled());
  EXPECT_TRUE(d.isPreviewing());
  settle();
  // Deleting a condition alters the filter, so it costs one further preview after the delay.
  EXPECT_EQ(d.previewRuns(), runs + 1);
  // Called directly because the button is disabled; the method itself must refuse too.
  d.removeCondition(0);  // the last one stays
  EXPECT_EQ(d.conditionCount(), 1);
}

TEST_F(LayerFilterDialogTest, FieldAndOperatorChangesRewriteTheValues) {
  LayerFilterDialog d(inputs(), {});
  answer(0, {});
  // A number field offers no list of values, so the picker row gives way to the text input.
  d.pickField(0, QStringLiteral("MJ"));
  const LayerFilterConditionDraft& c = d.condition(0);
  EXPECT_EQ(c.op, Op::equals);
  EXPECT_EQ(c.kindLabel->text(), QStringLiteral("数字字段"));
  EXPECT_TRUE(c.value->text().isEmpty());  // the preselected "031" went with the field
  EXPECT_FALSE(c.valueRow->isHidden());
  EXPECT_TRUE(c.valuePickerRow->isHidden());

  // "between" uses the first input as the minimum and shows a second one for the maximum.
  d.pickOperator(0, Op::between);
  EXPECT_EQ(c.valueCaption->text(), QStringLiteral("最小值"));
  EXPECT_FALSE(c.secondValueRow->isHidden());
  c.value->setText(QStringLiteral("5"));
  c.secondValue->setText(QStringLiteral("10"));
  settle();
  // Both bounds are included, and values compare as numbers: of 1, 5, 10 and 20, the range 5 to 10
  // holds two. Compared as text, "10" would sort before "5" and nothing would match.
  EXPECT_EQ(d.preview()->matched(), 2);

  // Leaving "between" keeps the lower bound as the value but clears the upper one, which no longer
  // has a visible input.
  d.pickOperator(0, Op::equals);
  EXPECT_EQ(c.value->text(), QStringLiteral("5"));
  EXPECT_TRUE(c.secondValue->text().isEmpty());
  EXPECT_TRUE(c.secondValueRow->isHidden());
  EXPECT_EQ(c.valueCaption->text(), QStringLiteral("值"));

  // An operator without operands clears the value and replaces the inputs with a note.
  d.pickOperator(0, Op::isEmpty);
  EXPECT_TRUE(c.value->text().isEmpty());
  EXPECT_FALSE(c.emptyNote->isHidden());
  EXPECT_EQ(c.emptyNote->text(), QStringLiteral("筛选空值记录"));
  EXPECT_TRUE(c.valueRow->isHidden());
  settle();
  // Only the last row has an empty MJ.
  EXPECT_EQ(d.preview()->matched(), 1);

  // Back on the category field the operator is reset, and a category operator takes the most
  // frequent value when the value is empty.
  d.pickField(0, QStringLiteral("DL"));
  EXPECT_EQ(c.op, Op::equals);
  d.pickOperator(0, Op::isNotEmpty);
  EXPECT_EQ(c.emptyNote->text(), QStringLiteral("筛选非空记录"));
  d.pickOperator(0, Op::notEquals);
  EXPECT_EQ(c.value->text(), QStringLiteral("031"));
}

TEST_F(LayerFilterDialogTest, FastTypingPreviewsOnceAfterTheLastKey) {
  LayerFilterDialog d(inputs(), {});
  answer(0, {});
  d.pickField(0, QStringLiteral("MC"));
  settle();
  // Earlier changes have already caused previews, so only the difference from this count matters.
  const int runs = d.previewRuns();
  const LayerFilterConditionDraft& c = d.condition(0);
  // Chinese text arrives whole from the input method, as an insertion.
  for (const char* key : {" ", "杉", "木", "林", " "}) {
    c.value->insert(QString::fromUtf8(key));
    // Stops one millisecond short of the delay each time. Over five keys far more than one delay
    // passes, so a timer that did not restart with each key would have fired.
    clock.advance(LayerFilterDialog::kPreviewDelayMs - 1);
  }
  EXPECT_EQ(d.previewRuns(), runs);
  EXPECT_TRUE(d.isPreviewing());
  EXPECT_FALSE(d.previewSpinner()->isHidden());
  EXPECT_FALSE(d.applyButton()->isEnabled());
  // The missing millisecond completes the delay after the last key, and exactly one preview runs.
  clock.advance(1);
  EXPECT_EQ(d.previewRuns(), runs + 1);
  EXPECT_TRUE(d.previewSpinner()->isHidden());
  // " 杉木林 " is kept as typed; "contains" compares the untrimmed text, so nothing matches.
  EXPECT_EQ(d.conditions()[0].value, QStringLiteral(" 杉木林 "));
  EXPECT_EQ(d.previewLabel()->text(), QStringLiteral("没有符合条件的要素"));
  EXPECT_EQ(d.previewBox()->property("tone").toString(), QStringLiteral("warning"));
  EXPECT_FALSE(d.applyButton()->isEnabled());
}

TEST_F(LayerFilterDialogTest, AStaleLabelLoadLeavesTheNewerOptions) {
  LayerFilterDialog d(inputs(), {});
  const LayerFilterConditionDraft& c = d.condition(0);
  d.pickField(0, QStringLiteral("MC"));
  d.pickField(0, QStringLiteral("DL"));
  // Opening on DL, going to MC and returning to DL each asked for labels, as calls 0, 1 and 2.
  ASSERT_EQ(labels.calls.size(), 3u);
  // The newest request is answered first, ahead of the two it replaced.
  answer(2, {{QStringLiteral("032"), QStringLiteral("灌木林地")}});
  EXPECT_EQ(c.valuePicker->itemText(2), QStringLiteral("灌木林地（1）"));
  EXPECT_EQ(c.value->text(), QStringLiteral("031"));
  // The first load ends last: its labels are dropped.
  answer(0, {{QStringLiteral("031"), QStringLiteral("旧标签")}});
  answer(1, {});
  EXPECT_EQ(c.valuePicker->itemText(0), QStringLiteral("031（3）"));
  EXPECT_EQ(c.valuePicker->itemText(2), QStringLiteral("灌木林地（1）"));
  EXPECT_EQ(c.field, QStringLiteral("DL"));
}

TEST_F(LayerFilterDialogTest, ModesNeedACurrentFilter) {
  LayerFilterDialog plain(inputs(), {});
  ASSERT_EQ(plain.modeChips().size(), 4);
  EXPECT_EQ(plain.modeChips()[0]->text(), QStringLiteral("替换当前筛选"));
  EXPECT_TRUE(plain.modeChips()[0]->isEnabled());
  EXPECT_TRUE(plain.modeChips()[0]->isChecked());
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(plain.modeChips()[i]->isEnabled()) << i;
  // Without a current filter the other modes have nothing to combine with, so the setter ignores
  // them and stays on replace.
  plain.setMode(LayerFilterMode::add);
  EXPECT_EQ(plain.mode(), LayerFilterMode::replace);

  // A between with only its lower bound matches nothing; added to the current filter, the
  // preview still holds that filter's features.
  LayerFilterDialog filtered(inputs(QList<bool>{true, true, false, false, false}), {});
  for (QPushButton* chip : filtered.modeChips()) EXPECT_TRUE(chip->isEnabled());
  // Both dialogs share the stub: call 0 came from the first dialog and call 1 from this one.
  answer(1, {});
  filtered.pickField(0, QStringLiteral("MJ"));
  filtered.pickOperator(0, Op::between);
  filtered.condition(0).value->setText(QStringLiteral("3"));
  settle();
  EXPECT_EQ(filtered.previewLabel()->text(), QStringLiteral("没有符合条件的要素"));
  EXPECT_FALSE(filtered.applyButton()->isEnabled());
  // The same condition is previewed again under another mode. The two features of the current
  // filter make up the whole result, which is enough to allow applying.
  QTest::mouseClick(filtered.modeChips()[2], Qt::LeftButton);
  EXPECT_EQ(filtered.mode(), LayerFilterMode::add);
  EXPECT_TRUE(filtered.modeChips()[2]->isChecked());
  settle();
  EXPECT_EQ(filtered.previewLabel()->text(), QStringLiteral("将显示 2 / 5 个要素"));
  EXPECT_TRUE(filtered.applyButton()->isEnabled());

  // Changing the logic starts a new preview even with a single condition.
  QTest::mouseClick(filtered.logicChips()[1], Qt::LeftButton);
  EXPECT_EQ(filtered.logic(), LayerFilterLogic::or_);
  EXPECT_TRUE(filtered.isPreviewing());
}

TEST_F(LayerFilterDialogTest, ALayerWithoutFeaturesNeverApplies) {
  LayerFilterDialogInputs in = inputs();
  in.rows.clear();
  LayerFilterDialog d(in, {});
  // The labels are requested even though there are no values to label.
  answer(0, {});
  EXPECT_TRUE(d.condition(0).valuePickerRow->isHidden());  // no options: a text input
  settle();
  EXPECT_EQ(d.previewLabel()->text(), QStringLiteral("没有符合条件的要素"));
  // Not even "is empty" matches, since there is no feature whose value could be empty.
  d.pickOperator(0, Op::isEmpty);
  settle();
  EXPECT_EQ(d.previewLabel()->text(), QStringLiteral("没有符合条件的要素"));
  EXPECT_FALSE(d.applyButton()->isEnabled());
}

TEST_F(LayerFilterDialogTest, TheOpenerAnswersTheConditionsAndMaskOrNothing) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  // The same steps run twice, once confirmed and once cancelled, so only the button decides
  // whether there is an answer.
  for (const bool apply : {true, false}) {
    // Cleared so that call 0 is again the first request of the new dialog.
    labels.calls.clear();
    // The current mask has three entries for five features; those beyond its end count as not
    // shown.
    auto result = showLayerFilterDialog(&window, inputs(QList<bool>{true, true, true}));
    // The dialog is a child of the window, which is how the test gets hold of it.
    auto* d = window.findChild<LayerFilterDialog*>();
    ASSERT_NE(d, nullptr);
    answer(0, {});
    d->addCondition();
    answer(1, {});
    d->pickField(1, QStringLiteral("MC"));
    // No row has a space in front of 杉木, so this condition matches nothing and the "or" rests on
    // the first one, which matches rows 0, 1 and 3.
    d->condition(1).value->setText(QStringLiteral(" 杉木"));
    d->pickOperator(1, Op::contains);
    d->setLogic(LayerFilterLogic::or_);
    d->setMode(LayerFilterMode::within);
    settle();
    ASSERT_TRUE(d->applyButton()->isEnabled());
    QTest::mouseClick(apply ? d->applyButton() : d->cancelButton(), Qt::LeftButton);
    // Processes events until the answer is there, with an upper time limit so that a missing
    // answer fails instead of hanging.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.isFinished(); }, test::kHangGuardMs));
    const auto got = result.result();
    ASSERT_EQ(got.has_value(), apply);
    if (apply) {
      ASSERT_EQ(got->conditions.size(), 2);
      EXPECT_EQ(got->conditions[0].field, QStringLiteral("DL"));
      EXPECT_EQ(got->conditions[0].value, QStringLiteral("031"));
      EXPECT_EQ(got->conditions[1].op, Op::contains);
      EXPECT_EQ(got->conditions[1].value, QStringLiteral(" 杉木"));
      EXPECT_EQ(got->logic, LayerFilterLogic::or_);
      EXPECT_EQ(got->mode, LayerFilterMode::within);
      // DL = 031 or MC contains " 杉木" (feature 3), within the first three features.
      EXPECT_EQ(got->mask, (QList<bool>{true, true, false, false, false}));
      // Counted after the mode is applied: "within" drops row 3 from the three matches and leaves
      // two.
      EXPECT_EQ(got->matchedCount, 2);
      EXPECT_EQ(got->totalCount, 5);
    }
    // The old dialog must be gone before the next turn, or findChild() could return it instead of
    // the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<LayerFilterDialog*>() == nullptr; },
                                test::kHangGuardMs));
  }
  // A label load that ends after the dialog went changes nothing.
  labels.calls.clear();
  auto result = showLayerFilterDialog(&window, inputs());
  // Closed while the label request is still open, so the answer below arrives late.
  window.findChild<LayerFilterDialog*>()->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.isFinished(); }, test::kHangGuardMs));
  answer(0, {{QStringLiteral("031"), QStringLiteral("x")}});
  // Also lets time pass after closing, so that a preview still waiting would come due.
  clock.advance(1000);
  EXPECT_FALSE(result.result().has_value());
}

}  // namespace
}  // namespace terrakit
