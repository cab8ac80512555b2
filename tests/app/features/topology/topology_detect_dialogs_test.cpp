// The parameter dialogs of the gap, overlap and spike checks: what they offer, what they answer
// and how they read what was typed.
#include "features/topology/topology_detect_dialogs.h"

#include "support/open_dialog.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>

namespace terrakit {
namespace {

// The text is the shortest decimal that reads back as the same double, so 0.1 + 0.2 shows all
// seventeen of its digits. Whole numbers gain ".0", and 0.00001 is written out instead of as
// 1e-05.
TEST(TopologyDecimals, FieldsShowTheShortestDecimalWithAPoint) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{1, "1.0"}, Case{0.01, "0.01"}, Case{0.5, "0.5"}, Case{0, "0.0"}, Case{100, "100.0"},
        Case{1.25, "1.25"}, Case{0.1 + 0.2, "0.30000000000000004"}, Case{0.00001, "0.00001"}})
    EXPECT_EQ(topologyDecimalText(c.value), QString::fromUtf8(c.text)) << c.value;
}

// The fallback is 7, a value none of the texts spell, so a 7 can only mean that the text was
// refused. Outer spaces are ignored, and a comma does not count as a decimal point. "-3" passes
// because only readability is judged, not range. "nan" and "inf" fall back too, which keeps
// non-finite numbers out of the parameters.
TEST(TopologyDecimals, TextThatIsNoNumberGivesTheFallback) {
  struct Case {
    const char* text;
    double value;
  };
  for (const Case& c : {Case{" 2.5 ", 2.5}, Case{"abc", 7}, Case{"", 7}, Case{"1,5", 7},
                        Case{"-3", -3}, Case{"1e-3", 0.001}, Case{"nan", 7}, Case{"inf", 7}})
    EXPECT_EQ(topologyDecimalOr(QString::fromUtf8(c.text), 7), c.value) << c.text;
}

// Gives each test a shown host window to open dialogs over. A test calls a show function, finds
// the dialog by its object name, acts on it as a user would and then waits for the returned future
// to settle.
class TopologyDialogs : public ::testing::Test {
protected:
  // The focus check needs a window that is really on screen, so the test waits for exposure. A
  // failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    host = std::make_unique<QWidget>();
    host->resize(800, 600);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get(), test::kHangGuardMs));
  }
  // A test that stops at a failed ASSERT leaves its dialog open. Such dialogs are rejected while
  // the host still exists, so that none stays visible for the next test to find.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    host.reset();
  }
  // Looks up by object name, so renaming a line edit in a dialog means changing the name here as
  // well.
  static QLineEdit* field(QDialog* d, const char* name) {
    return d->findChild<QLineEdit*>(QString::fromUtf8(name));
  }
  // Sends key events rather than calling setText, so the text passes through whatever the field
  // does with typed input. The tests rely on letters getting through.
  static void type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->clear();
    QTest::keyClicks(edit, text);
  }
  static void start(QDialog* d) {
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("topologyDetectStart")),
                      Qt::LeftButton);
  }
  std::unique_ptr<QWidget> host;
};

TEST_F(TopologyDialogs, GapDialogOffersTheValuesAndReadsWhatWasTyped) {
  // No tolerance chosen yet: 0.5 and the offered minimum area of 0.01.
  QFuture<std::optional<GapDetectParams>> f = showDetectGapsDialog(host.get(), std::nullopt, 0, 0);
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyGapDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), kTopologyDialogWidth);
  EXPECT_EQ(field(d, "topoGapTolerance")->text(), QStringLiteral("0.5"));
  EXPECT_EQ(field(d, "topoGapMinArea")->text(), QStringLiteral("0.01"));
  EXPECT_EQ(field(d, "topoGapMinWidth")->text(), QStringLiteral("0.0"));
  // Focus arrives through the event loop some time after the dialog opens, so it is polled for
  // instead of checked once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return field(d, "topoGapTolerance")->hasFocus(); },
                              test::kHangGuardMs));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("topologyDialogHint"))->text(),
            QStringLiteral("只报告\"宽度 ≤ 容差\"的细长缝隙；面积/宽度小于下限的发丝级微缝"
                           "（亚毫米数字化裂缝，肉眼不可见）将被忽略。"));
  // The three texts cover both paths: "abc" falls back to 0.5, " 2 " is trimmed and read as 2, and
  // "x" falls back to 0.
  type(field(d, "topoGapTolerance"), QStringLiteral("abc"));
  type(field(d, "topoGapMinArea"), QStringLiteral(" 2 "));
  type(field(d, "topoGapMinWidth"), QStringLiteral("x"));
  start(d);
  test::settle(f);
  const std::optional<GapDetectParams> p = f.result();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->toleranceM, 0.5);
  EXPECT_EQ(p->minAreaM2, 2);
  EXPECT_EQ(p->minWidthMm, 0);

  // Once a tolerance was chosen, the stored values show.
  f = showDetectGapsDialog(host.get(), 1.25, 0, 0.5);
  d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyGapDialog"));
  ASSERT_TRUE(d);
  // The minimum area passed is 0 as before, but now it shows as 0.0 instead of 0.01: the presence
  // of a tolerance decides whether 0 is taken as a choice or replaced by the offer.
  EXPECT_EQ(field(d, "topoGapTolerance")->text(), QStringLiteral("1.25"));
  EXPECT_EQ(field(d, "topoGapMinArea")->text(), QStringLiteral("0.0"));
  EXPECT_EQ(field(d, "topoGapMinWidth")->text(), QStringLiteral("0.5"));
  // Cancelling must still finish the future, with an empty optional; otherwise settle would have
  // nothing to wait for.
  d->findChild<QPushButton*>(QStringLiteral("topologyDetectCancel"))->click();
  test::settle(f);
  EXPECT_FALSE(f.result());
}

TEST_F(TopologyDialogs, OverlapAndSpikeDialogsAnswerTheirFields) {
  QFuture<std::optional<double>> overlap = showDetectOverlapsDialog(host.get(), 0.01);
  QDialog* d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyOverlapDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->width(), kTopologyDialogWidth);
  EXPECT_EQ(field(d, "topoOverlapMinArea")->text(), QStringLiteral("0.01"));
  type(field(d, "topoOverlapMinArea"), QStringLiteral("?"));
  start(d);
  test::settle(overlap);
  // Unreadable text gives 0, not the 0.01 the dialog was opened with. Comparing with a filled
  // optional also tells this answer from a cancelled dialog, which would be empty.
  EXPECT_EQ(overlap.result(), std::optional<double>(0));

  QFuture<std::optional<SpikeDetectParams>> spikes = showDetectSpikesDialog(host.get(), 1, 0.5);
  d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologySpikeDialog"));
  ASSERT_TRUE(d);
  EXPECT_EQ(field(d, "topoSpikeAngle")->text(), QStringLiteral("1.0"));
  EXPECT_EQ(field(d, "topoSpikeMinLength")->text(), QStringLiteral("0.5"));
  type(field(d, "topoSpikeAngle"), QStringLiteral("15"));
  type(field(d, "topoSpikeMinLength"), QStringLiteral("y"));
  start(d);
  test::settle(spikes);
  ASSERT_TRUE(spikes.result());
  EXPECT_EQ(spikes.result()->angleDeg, 15);
  EXPECT_EQ(spikes.result()->minLengthM, 0.5);

  // Dismissed any other way: nothing.
  spikes = showDetectSpikesDialog(host.get(), 1, 0.5);
  d = test::waitForOpenDialog<QDialog>(QStringLiteral("topologySpikeDialog"));
  ASSERT_TRUE(d);
  // QDialog turns a close into a reject, so this takes the route of the window's own close button
  // rather than that of the cancel button.
  d->close();
  test::settle(spikes);
  EXPECT_FALSE(spikes.result());
}

}  // namespace
}  // namespace terrakit
