// The field calculator dialog: templates, aids, scopes, the debounced preview and its answer.
#include "features/attributes/field_calculator_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

#include <vector>

#include "core/async/when_finished.h"
#include "support/wait.h"

namespace terrakit {
namespace {

using State = FieldCalculatorDialog::PreviewState;

// The host's preview function: records each call and answers when the test says so.
struct PreviewStub {
  // One request from the dialog together with the means to answer it. Because calls are kept by
  // index, a test can hold two open at once and answer them in the order it chooses.
  struct Call {
    QString field, expression;
    FieldCalculationScope scope;
    Completer<FieldCalculationPreview> answer;
  };
  std::vector<Call> calls;

  // The returned function keeps a pointer to this stub, so the stub has to outlive the dialogs
  // that use it. Its future is still pending when handed over, which leaves the dialog previewing
  // until the test completes the call.
  FieldCalculationPreviewFn fn() {
    return [this](const QString& f, const QString& e, FieldCalculationScope s) {
      calls.push_back({f, e, s, {}});
      return calls.back().answer.future();
    };
  }
};

// A count above zero comes with one computed row at index 0 and one failed row at index 4,
// whatever the count is; zero comes with no rows. The indexes are zero-based, so the dialog shows
// them as #1 and #5.
FieldCalculationPreview samplePreview(int matched) {
  FieldCalculationPreview p;
  p.matchedCount = matched;
  if (matched > 0) {
    p.rows << FieldCalculationPreviewRow{0, QStringLiteral("1"), QStringLiteral("2"), std::nullopt}
           << FieldCalculationPreviewRow{4, QString(), QString(),
                                         QStringLiteral("ExpressionError: 除以零")};
  }
  return p;
}

// Holds the clock and the stub that the dialogs point to. As fixture members they outlive dialogs
// local to a test body, and since gtest builds a new fixture for each test, the recorded calls
// start empty.
class FieldCalculatorDialogTest : public ::testing::Test {
protected:
  // With the manual clock in place the preview delay passes only when a test advances it. Filter,
  // selection and initial scope keep their defaults unless the test sets them on the result.
  FieldCalculatorDialogInputs inputs(QStringList fields = {}, QStringList history = {}) {
    FieldCalculatorDialogInputs in;
    in.fieldNames = std::move(fields);
    in.history = std::move(history);
    in.preview = stub.fn();
    in.clock = &clock;
    return in;
  }
  // Waits until the dialog has taken the preview that was just answered.
  static void settle(const FieldCalculatorDialog& d) {
    // qWaitFor runs the event loop while it polls, so an answer delivered through that loop can
    // reach the dialog. The time limit only ends a wait that would never succeed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d.isPreviewing(); }, test::kHangGuardMs));
  }

  ManualClock clock;
  PreviewStub stub;
};

TEST_F(FieldCalculatorDialogTest, TemplatesChooseAFreeFieldUnlessOneWasTyped) {
  FieldCalculatorDialog d(
      inputs({QStringLiteral("面积亩"), QStringLiteral("面积亩_1"), QStringLiteral("XMC")}), {});
  ASSERT_EQ(d.templateChips().size(), 5);
  EXPECT_EQ(d.templateChips()[0]->objectName(),
            QStringLiteral("field_calculator_template_area_mu"));
  EXPECT_EQ(d.templateChips()[0]->text(), QStringLiteral("面积转亩"));
  EXPECT_EQ(d.templateChips()[0]->toolTip(), QStringLiteral("将几何面积换算为亩"));
  EXPECT_EQ(d.fieldEdit()->text(), QStringLiteral("新字段"));

  // The names 面积亩 and 面积亩_1 are both taken, so the template moves on to the first free suffix, _2.
  // The default 新字段 does not count as typed and may be replaced.
  QTest::mouseClick(d.templateChips()[0], Qt::LeftButton);
  EXPECT_EQ(d.fieldEdit()->text(), QStringLiteral("面积亩_2"));
  EXPECT_EQ(d.expressionEdit()->toPlainText(), QStringLiteral("round(area / 666.6666666667, 2)"));
  EXPECT_EQ(d.expressionEdit()->textCursor().position(), d.expressionEdit()->toPlainText().size());

  // An existing field's name is replaced; a typed new name stays.
  d.fieldEdit()->setText(QStringLiteral("XMC"));
  d.applyTemplate(fieldExpressionTemplates()[1]);
  EXPECT_EQ(d.fieldEdit()->text(), QStringLiteral("面积公顷"));
  d.fieldEdit()->setText(QStringLiteral("地块编号"));
  d.applyTemplate(fieldExpressionTemplates()[0]);
  EXPECT_EQ(d.fieldEdit()->text(), QStringLiteral("地块编号"));
  EXPECT_EQ(d.expressionEdit()->toPlainText(), QStringLiteral("round(area / 666.6666666667, 2)"));
  d.fieldEdit()->setText(QStringLiteral("新字段"));
  // 新字段 could be replaced here, as the first click showed, so it stays only because this template
  // has no name to offer.
  d.applyTemplate(fieldExpressionTemplates()[3]);  // 清理空格 suggests no field
  EXPECT_EQ(d.fieldEdit()->text(), QStringLiteral("新字段"));
  EXPECT_EQ(d.expressionEdit()->toPlainText(), QStringLiteral("trim([字段])"));
}

TEST_F(FieldCalculatorDialogTest, AidsInsertAtTheCursorAndSearchRebuildsTheFieldChips) {
  QStringList fields{QStringLiteral("mj_mu"), QStringLiteral("Area"), QStringLiteral("面积MJ"),
                     QStringLiteral("A&B")};
  for (int i = 0; i < 20; ++i) fields << QStringLiteral("f%1").arg(i);
  FieldCalculatorDialog d(inputs(fields), {});
  // Of the 24 fields only the first 18 get a chip; the others are reached through the search.
  EXPECT_EQ(d.fieldChips().size(), 18);
  EXPECT_EQ(d.fieldChips()[3]->objectName(), QStringLiteral("field_calculator_insert_field_A&B"));
  // Qt reads a single & in a button's text as a shortcut marker, so the label doubles it. The
  // object name and the inserted text keep the plain name.
  EXPECT_EQ(d.fieldChips()[3]->text(), QStringLiteral("A&&B"));  // shown as "A&B"
  EXPECT_EQ(d.historySection(), nullptr);
  ASSERT_EQ(d.functionChips().size(), 8);
  EXPECT_EQ(d.functionChips()[0]->objectName(), QStringLiteral("field_calculator_function_round"));
  EXPECT_EQ(d.functionChips()[0]->toolTip(), QStringLiteral("数值四舍五入"));

  d.replaceExpression(QStringLiteral("1 + 2"));
  QTextCursor c = d.expressionEdit()->textCursor();
  // The anchor goes to 4 and the caret to 1, so the selection runs backwards. The insertion has to
  // replace it all the same: one character before it and the five of [A&B] put the caret at 6.
  c.setPosition(4);
  c.setPosition(1, QTextCursor::KeepAnchor);  // selects " + "
  d.expressionEdit()->setTextCursor(c);
  QTest::mouseClick(d.fieldChips()[3], Qt::LeftButton);
  EXPECT_EQ(d.expressionEdit()->toPlainText(), QStringLiteral("1[A&B]2"));
  EXPECT_EQ(d.expressionEdit()->textCursor().position(), 6);
  EXPECT_FALSE(d.expressionEdit()->textCursor().hasSelection());
  QTest::mouseClick(d.functionChips()[0], Qt::LeftButton);
  EXPECT_EQ(d.expressionEdit()->toPlainText(), QStringLiteral("1[A&B]round(, 2)2"));

  // The search ignores case and keeps the field order, so MJ finds mj_mu first and 面积MJ second.
  d.fieldSearch()->setText(QStringLiteral("MJ"));
  ASSERT_EQ(d.fieldChips().size(), 2);
  EXPECT_EQ(d.fieldChips()[1]->text(), QStringLiteral("面积MJ"));
  // The dialog is never shown in this test, so isVisible would be false either way; isHidden tells
  // whether the label itself was hidden.
  EXPECT_TRUE(d.noFieldMatchLabel()->isHidden());
  d.fieldSearch()->setText(QStringLiteral("zzz"));
  EXPECT_TRUE(d.fieldChips().isEmpty());
  EXPECT_FALSE(d.noFieldMatchLabel()->isHidden());
  EXPECT_EQ(d.noFieldMatchLabel()->text(), QStringLiteral("没有匹配字段"));
}

TEST_F(FieldCalculatorDialogTest, HistoryChipsAreShortenedAndReplaceTheExpression) {
  // These two lengths sit on either side of the limit: 18 characters are shown whole, while 19 are
  // cut to the first 17 plus three dots.
  const QString nineteen = QStringLiteral("[a] + [b] + [c] + 1");
  const QString eighteen = QStringLiteral("[a] + [b] + [c]+ 1");
  ASSERT_EQ(nineteen.size(), 19);
  ASSERT_EQ(eighteen.size(), 18);
  // The repeated entry is dropped before the limit of six applies. The chips are therefore the
  // three distinct expressions followed by h0, h1 and h2, which puts h2 at index 5.
  QStringList history{nineteen, QStringLiteral(" <b>x</b> "), eighteen, nineteen};
  for (int i = 0; i < 6; ++i) history << QStringLiteral("h%1").arg(i);
  FieldCalculatorDialog d(inputs({}, history), {});
  ASSERT_NE(d.historySection(), nullptr);
  ASSERT_EQ(d.historyChips().size(), 6);
  EXPECT_EQ(d.historyChips()[0]->objectName(), QStringLiteral("field_calculator_history_0"));
  EXPECT_EQ(d.historyChips()[0]->text(), nineteen.left(17) + QStringLiteral("..."));
  EXPECT_EQ(d.historyChips()[0]->toolTip(), nineteen);
  EXPECT_EQ(d.historyChips()[1]->text(), QStringLiteral("<b>x</b>"));
  EXPECT_NE(d.historyChips()[1]->toolTip(), QStringLiteral("<b>x</b>"));  // escaped, not markup
  EXPECT_EQ(d.historyChips()[2]->text(), eighteen);
  EXPECT_EQ(d.historyChips()[5]->text(), QStringLiteral("h2"));

  d.replaceExpression(QStringLiteral("old"));
  // The click has to insert the full expression, not the shortened label.
  QTest::mouseClick(d.historyChips()[0], Qt::LeftButton);
  EXPECT_EQ(d.expressionEdit()->toPlainText(), nineteen);
}

TEST_F(FieldCalculatorDialogTest, ScopesOpenNormalisedAndOnlyOfferedOnesCanBeChosen) {
  FieldCalculatorDialogInputs in = inputs();
  // Asks for a scope that is not on offer, since there is no selection; the dialog falls back to
  // all.
  in.initialScope = FieldCalculationScope::selected;
  FieldCalculatorDialog plain(in, {});
  EXPECT_EQ(plain.scope(), FieldCalculationScope::all);
  ASSERT_EQ(plain.scopeChips().size(), 3);
  EXPECT_EQ(plain.scopeChips()[1]->text(), QStringLiteral("当前筛选"));
  EXPECT_TRUE(plain.scopeChips()[0]->isChecked());
  EXPECT_FALSE(plain.scopeChips()[1]->isEnabled());
  EXPECT_FALSE(plain.scopeChips()[2]->isEnabled());
  // Setting the scope from code obeys the same rule as the disabled chip: the call is ignored and
  // the checked chip does not move.
  plain.setScope(FieldCalculationScope::selected);
  EXPECT_EQ(plain.scope(), FieldCalculationScope::all);
  EXPECT_FALSE(plain.scopeChips()[2]->isChecked());

  // The inputs still ask for the selected scope. With a filter but no selection the fallback is
  // now filtered, not all.
  in.hasFilter = true;
  FieldCalculatorDialog filtered(in, {});
  EXPECT_EQ(filtered.scope(), FieldCalculationScope::filtered);
  EXPECT_TRUE(filtered.scopeChips()[1]->isChecked());

  // Choosing a scope previews with it.
  in.hasSelection = true;
  in.initialScope = FieldCalculationScope::all;
  FieldCalculatorDialog both(in, {});
  both.replaceExpression(QStringLiteral("1"));
  QTest::mouseClick(both.scopeChips()[2], Qt::LeftButton);
  EXPECT_EQ(both.scope(), FieldCalculationScope::selected);
  // The expression and the scope both changed within one delay, so a single call goes out and
  // carries the later scope. The output field needs no text here because its default name is
  // enough for a preview.
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
  ASSERT_EQ(stub.calls.size(), 1u);
  EXPECT_EQ(stub.calls[0].scope, FieldCalculationScope::selected);
}

TEST_F(FieldCalculatorDialogTest, QuickTypingPreviewsOnceAfterTheLastKey) {
  FieldCalculatorDialog d(inputs(), {});
  EXPECT_EQ(d.previewState(), State::prompt);
  EXPECT_EQ(d.previewLines(), QStringList{QStringLiteral("输入目标字段和表达式后会显示预览。")});
  EXPECT_FALSE(d.submitButton()->isEnabled());

  d.expressionEdit()->setFocus();
  // Each key arrives 100 ms after the one before and starts the delay again, so five keys lead to
  // no call yet.
  for (const char* key : {"[", "a", "]", "+", "1"}) {
    QTest::keyClicks(d.expressionEdit(), key);
    clock.advance(100);
  }
  EXPECT_TRUE(stub.calls.empty());
  // The state turns to previewing as soon as there is something to compute, while the delay is
  // still running and before the host has been asked.
  EXPECT_EQ(d.previewState(), State::previewing);
  EXPECT_EQ(d.previewLines(), QStringList{QStringLiteral("正在预览前几条结果…")});
  EXPECT_FALSE(d.submitButton()->isEnabled());
  // The last key already has 100 ms behind it, so this step stops one millisecond short of the
  // delay and the next one reaches it exactly.
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs - 100 - 1);
  EXPECT_TRUE(stub.calls.empty());
  clock.advance(1);
  ASSERT_EQ(stub.calls.size(), 1u);
  EXPECT_EQ(stub.calls[0].field, QStringLiteral("新字段"));
  EXPECT_EQ(stub.calls[0].expression, QStringLiteral("[a]+1"));
  EXPECT_EQ(stub.calls[0].scope, FieldCalculationScope::all);

  stub.calls[0].answer.complete(samplePreview(7));
  settle(d);
  EXPECT_EQ(d.previewState(), State::shown);
  EXPECT_EQ(d.previewLines(),
            (QStringList{QStringLiteral("将更新 7 个要素"), QStringLiteral("#1  原值：1  新值：2"),
                         QStringLiteral("#5  ExpressionError: 除以零")}));
  // One failed row turns the tone to warning but does not block submitting; an error of the whole
  // preview does, as the next test shows.
  EXPECT_EQ(d.previewBox()->property("tone").toString(), QStringLiteral("warning"));
  EXPECT_TRUE(d.submitButton()->isEnabled());

  // Clearing the output field drops the preview at once.
  d.fieldEdit()->setText(QStringLiteral("  "));
  EXPECT_EQ(d.previewState(), State::prompt);
  EXPECT_FALSE(d.preview().has_value());
  EXPECT_FALSE(d.submitButton()->isEnabled());
  // A name made of spaces counts as empty, and the clock moves on to show that no further call was
  // left waiting.
  clock.advance(1000);
  EXPECT_EQ(stub.calls.size(), 1u);
}

TEST_F(FieldCalculatorDialogTest, AStalePreviewIsNeverShown) {
  FieldCalculatorDialog d(inputs(), {});
  d.replaceExpression(QStringLiteral("1"));
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
  d.replaceExpression(QStringLiteral("2"));
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
  ASSERT_EQ(stub.calls.size(), 2u);
  // The older request is answered while the newer one is still open, so its result belongs to an
  // expression that is no longer in the editor.
  stub.calls[0].answer.complete(samplePreview(1));
  // An ignored answer changes nothing that could be waited for, so the event loop is run by hand
  // to give it the chance to arrive.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(d.isPreviewing());
  EXPECT_FALSE(d.preview().has_value());

  FieldCalculationPreview bad;
  // The count is set along with the error to show that the error wins: its text is the only line,
  // and submitting stays off.
  bad.matchedCount = 3;
  bad.error = QStringLiteral("表达式错误：ExpressionError: 缺少 ')'");
  stub.calls[1].answer.complete(bad);
  settle(d);
  EXPECT_EQ(d.previewState(), State::error);
  EXPECT_EQ(d.previewLines(), QStringList{*bad.error});
  EXPECT_EQ(d.previewBox()->property("tone").toString(), QStringLiteral("error"));
  EXPECT_FALSE(d.submitButton()->isEnabled());

  d.replaceExpression(QStringLiteral("3"));
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
  ASSERT_EQ(stub.calls.size(), 3u);
  // Zero matches is not an error and has a state of its own, but there is nothing to update, so
  // submitting stays off here too.
  stub.calls[2].answer.complete(samplePreview(0));
  settle(d);
  EXPECT_EQ(d.previewState(), State::empty);
  EXPECT_EQ(d.previewLines(), QStringList{QStringLiteral("当前范围内没有可计算的要素。")});
  EXPECT_FALSE(d.submitButton()->isEnabled());
}

TEST_F(FieldCalculatorDialogTest, TheOpenerAnswersTheTrimmedResultOrNothing) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  for (const bool compute : {true, false}) {
    auto answer = showFieldCalculatorDialog(&window, inputs({QStringLiteral("XMC")}));
    // The dialog is looked up among the window's children right after the opener returns, so it
    // has to exist by then; the opener itself only hands back the future.
    auto* d = window.findChild<FieldCalculatorDialog*>();
    ASSERT_NE(d, nullptr);
    d->fieldEdit()->setText(QStringLiteral("  面积 "));
    d->replaceExpression(QStringLiteral(" [XMC] "));
    clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
    ASSERT_FALSE(stub.calls.empty());
    // The stub is shared by both rounds and keeps the earlier calls, so the current dialog's
    // request is the last one.
    stub.calls.back().answer.complete(samplePreview(2));
    settle(*d);
    QTest::mouseClick(compute ? d->submitButton() : d->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
    const auto got = answer.result();
    ASSERT_EQ(got.has_value(), compute);
    if (compute) {
      EXPECT_EQ(got->field, QStringLiteral("面积"));
      EXPECT_EQ(got->expression, QStringLiteral("[XMC]"));
      EXPECT_EQ(got->scope, FieldCalculationScope::all);
    }
    // The answer can finish before the dialog is gone. Waiting for its removal keeps the next
    // lookup from finding the old dialog.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.findChild<FieldCalculatorDialog*>() == nullptr; }, test::kHangGuardMs));
  }
  // A preview answered after the dialog went changes nothing.
  auto answer = showFieldCalculatorDialog(&window, inputs());
  auto* d = window.findChild<FieldCalculatorDialog*>();
  ASSERT_NE(d, nullptr);
  d->replaceExpression(QStringLiteral("1"));
  clock.advance(FieldCalculatorDialog::kPreviewDelayMs);
  // Closes the dialog while its preview is still open, so the completion below reaches a request
  // whose dialog has already given its answer.
  d->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  stub.calls.back().answer.complete(samplePreview(1));
  QCoreApplication::processEvents();
  EXPECT_FALSE(answer.result().has_value());
}

}  // namespace
}  // namespace terrakit
