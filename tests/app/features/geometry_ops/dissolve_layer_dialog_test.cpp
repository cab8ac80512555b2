// The dissolve dialog's scopes, field search and answers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "features/geometry_ops/dissolve_layer_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// Reads the rows in display order, so comparing the result checks their order as well as their
// texts.
QStringList labels(const QList<DissolveChoiceRow*>& rows) {
  QStringList out;
  for (const DissolveChoiceRow* r : rows) out << r->text();
  return out;
}

TEST(DissolveLayerScopes, OfferedInOrderWithTheirTexts) {
  // The first flag offers the filtered scope and the second the selected one. The scope for all
  // features is there in every case and comes first.
  EXPECT_EQ(availableDissolveLayerScopes(false, false), QList{DissolveLayerScope::all});
  EXPECT_EQ(
      availableDissolveLayerScopes(true, true),
      (QList{DissolveLayerScope::all, DissolveLayerScope::filtered, DissolveLayerScope::selected}));
  EXPECT_EQ(availableDissolveLayerScopes(false, true),
            (QList{DissolveLayerScope::all, DissolveLayerScope::selected}));
  EXPECT_EQ(dissolveLayerScopeName(DissolveLayerScope::filtered), QStringLiteral("filtered"));
  EXPECT_EQ(dissolveLayerScopeText(DissolveLayerScope::selected),
            QStringLiteral("DissolveLayerScope.selected"));
}

TEST(DissolveLayerDialog, UntouchedItSubmitsAllWithoutAField) {
  std::optional<DissolveLayerOptions> got;
  DissolveLayerDialog d(QStringLiteral("小班"), {QStringLiteral("mj_mu"), QStringLiteral("DL")},
                        false, false, [&](const DissolveLayerOptions& o) { got = o; });
  EXPECT_EQ(d.titleLabel()->text(), QStringLiteral("融合 - 小班"));
  EXPECT_EQ(labels(d.scopeRows()), QStringList{QStringLiteral("全部要素")});
  EXPECT_TRUE(d.noFieldRow()->isChosen());
  EXPECT_EQ(labels(d.fieldRows()),
            (QStringList{QStringLiteral("按字段：mj_mu"), QStringLiteral("按字段：DL")}));
  // Nothing was clicked before, so the answer shows the defaults: all features and no field.
  QTest::mouseClick(d.startButton(), Qt::LeftButton);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->field.has_value());
  EXPECT_EQ(got->scope, DissolveLayerScope::all);
}

TEST(DissolveLayerDialog, SearchRowsAndChoices) {
  std::optional<DissolveLayerOptions> got;
  DissolveLayerDialog d(QStringLiteral("L"),
                        {QStringLiteral("mj_mu"), QStringLiteral("DLMC"), QStringLiteral("xmj")},
                        true, true, [&](const DissolveLayerOptions& o) { got = o; });
  EXPECT_EQ(labels(d.scopeRows()),
            (QStringList{QStringLiteral("全部要素"), QStringLiteral("当前筛选"),
                         QStringLiteral("已选要素")}));
  // With both flags set the rows are all, filtered, selected, so index 2 is the selected scope.
  // Choosing it must also clear the row chosen before.
  QTest::mouseClick(d.scopeRows()[2], Qt::LeftButton);
  EXPECT_EQ(d.scope(), DissolveLayerScope::selected);
  EXPECT_TRUE(d.scopeRows()[2]->isChosen());
  EXPECT_FALSE(d.scopeRows()[0]->isChosen());

  // The search text is trimmed and matched anywhere in the name regardless of case: " MJ " finds
  // mj_mu and xmj but not DLMC.
  d.searchBox()->setText(QStringLiteral(" MJ "));
  EXPECT_EQ(labels(d.fieldRows()),
            (QStringList{QStringLiteral("按字段：mj_mu"), QStringLiteral("按字段：xmj")}));
  EXPECT_EQ(d.noMatchLabel(), nullptr);
  // The index counts the rows shown now, not the full field list, and the rows are fetched again
  // after each search because the search changes them.
  QTest::mouseClick(d.fieldRows()[0], Qt::LeftButton);
  EXPECT_EQ(d.chosenField(), QStringLiteral("mj_mu"));
  EXPECT_FALSE(d.noFieldRow()->isChosen());

  // A chosen field stays chosen while a search hides it.
  d.searchBox()->setText(QStringLiteral("zzz"));
  EXPECT_TRUE(d.fieldRows().isEmpty());
  ASSERT_NE(d.noMatchLabel(), nullptr);
  EXPECT_EQ(d.noMatchLabel()->text(), QStringLiteral("没有匹配字段"));
  // Blank text counts as no search, so all three fields return.
  d.searchBox()->setText(QStringLiteral("   "));
  EXPECT_EQ(d.fieldRows().size(), 3);
  QTest::mouseClick(d.startButton(), Qt::LeftButton);
  ASSERT_TRUE(got.has_value());
  // The field was chosen before two more searches and the scope before all of them, so both must
  // survive the rows being filtered.
  EXPECT_EQ(got->field, QStringLiteral("mj_mu"));
  EXPECT_EQ(got->scope, DissolveLayerScope::selected);

  // Choosing the row without a field is how an earlier field choice is taken back.
  QTest::mouseClick(d.noFieldRow(), Qt::LeftButton);
  EXPECT_FALSE(d.chosenField().has_value());
}

TEST(DissolveLayerDialog, TheOpenerAnswersTheOptionsOrNothing) {
  QWidget window;
  window.resize(900, 700);
  window.show();
  for (const bool start : {true, false}) {
    // The opener returns a future at once and leaves the dialog open as a child of the window, so
    // the test can find it there and click.
    auto answer =
        showDissolveLayerDialog(&window, QStringLiteral("L"), {QStringLiteral("a")}, false, false);
    auto* d = window.findChild<DissolveLayerDialog*>();
    ASSERT_NE(d, nullptr);
    QTest::mouseClick(start ? d->startButton() : d->cancelButton(), Qt::LeftButton);
    // The answer may arrive only after events are processed, so the loop keeps running until it
    // does or the time limit ends the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
    // Start yields options and cancel yields an empty optional, so having a value equals the loop
    // variable.
    EXPECT_EQ(answer.result().has_value(), start);
    // The dialog has to be gone before the next round; otherwise findChild could return the old
    // one and the click would go to a dialog that has already answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.findChild<DissolveLayerDialog*>() == nullptr; },
                                test::kHangGuardMs));
  }
}

}  // namespace
}  // namespace terrakit
