// Entering print layout from the title bar or "出图": the refusals, the page settings dialog
// opened over the new page, templates applied at once and "应用" adopting the settings.
#include "core/app_prefs.h"
#include "features/editing/edit_session.h"
#include "features/layout/print_layout_dialog.h"
#include "features/layout/print_legend_dialog.h"
#include "features/layout/print_legend_preview.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "screen/editing/map_edit_part.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// Each test enters print layout through the map state or the print part, finds the dialog that
// opens by its object name, works its named controls, and then compares the print part's own spec,
// page or legend. AppPrefs gets the test's own directory after the base set-up and is reset again
// after the base tear-down, so stored layouts stay inside one test.
class PrintEntry : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    AppPrefs::instance().resetForTesting(prefsDir.path());
  }
  void TearDown() override {
    // The base tear-down runs while AppPrefs still has the test's directory. prefsDir is a member,
    // so it is destroyed after TearDown has returned.
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }
  MapPrintPart& print() { return state().print(); }

  test::TempDir prefsDir;
};

// The two refusals are told apart by their toasts. The layer is added before the second attempt,
// so the missing-layer refusal no longer applies and the editing one has to answer.
TEST_F(PrintEntry, RefusedWhileEditingOrWithoutLayers) {
  state()._onPrintLayoutSignal();
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("请先加载或新建图层后再制图"));

  addVector(QStringLiteral("a"));
  // A default-constructed session is enough: the refusal depends on a session being there, not on
  // its content.
  state().edit()._editSession = std::make_shared<EditSession>();
  state()._onPrintLayoutSignal();
  EXPECT_FALSE(print()._printLayoutMode);
  EXPECT_EQ(state().panels().lastToast, QStringLiteral("编辑中不能进入布局，请先应用或放弃编辑。"));
  // Drops the planted session so that the tear-down does not meet a view that is still editing.
  state().edit()._editSession.reset();
}

TEST_F(PrintEntry, TheDialogOpensOverTheNewPageAndApplies) {
  addVector(QStringLiteral("a"));
  // Asking for the legend also enters print layout when the mode is off, and then opens the page
  // settings dialog.
  print()._showPrintLegendOnMap();
  EXPECT_TRUE(print()._printLayoutMode);
  auto* dialog = test::waitForOpenDialog<PrintLayoutDialog>(QStringLiteral("print_layout_dialog"));
  ASSERT_TRUE(dialog);

  // A template reaches the page at once, before 应用.
  dialog->findChild<QPushButton*>(QStringLiteral("print_template_forestrySurvey"))->click();
  const PrintLayoutTemplate& t = PrintLayoutTemplate::byId(PrintLayoutTemplateId::forestrySurvey);
  // Checked without waiting: the click has to update both the part's spec and the copy of the
  // settings inside the page before it returns.
  EXPECT_EQ(print()._printLayoutSpec.title(), t.title);
  ASSERT_TRUE(print()._printLayoutPage);
  EXPECT_EQ(print()._printLayoutPage->settings().title(), t.title);

  dialog->findChild<QLineEdit*>(QStringLiteral("print_dpi"))->setText(QStringLiteral("150"));
  dialog->findChild<QPushButton*>(QStringLiteral("print_page_size_a3"))->click();
  dialog->findChild<QPushButton*>(QStringLiteral("print_save_settings"))->click();
  // qWaitFor runs the event loop until the new dpi arrives or kHangGuardMs has passed. The paper
  // size is compared straight after it, which relies on both values arriving in the same update.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return print()._printLayoutSpec.dpi() == 150; }, test::kHangGuardMs));
  EXPECT_EQ(print()._printLayoutPage->settings().pageSize(), PrintPageSize::a3);
}

TEST_F(PrintEntry, ClosingTheDialogChangesNothingMore) {
  addVector(QStringLiteral("a"));
  state()._onPrintLayoutSignal();
  // A copy taken after entry, when the spec already holds what entering filled in, so the later
  // comparison shows only what the dialog changed.
  const PrintLayoutSpec before = print()._printLayoutSpec;
  auto* dialog = test::waitForOpenDialog<PrintLayoutDialog>(QStringLiteral("print_layout_dialog"));
  ASSERT_TRUE(dialog);
  // The QPointer turns null when the dialog is destroyed. Waiting on it shows that closing has run
  // to its end, which the raw pointer could not tell.
  QPointer<PrintLayoutDialog> guard(dialog);
  dialog->findChild<QLineEdit*>(QStringLiteral("print_dpi"))->setText(QStringLiteral("150"));
  dialog->findChild<QPushButton*>(QStringLiteral("print_layout_close"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, test::kHangGuardMs));
  EXPECT_EQ(print()._printLayoutSpec, before);
  // Closing the dialog does not leave print layout; the page stays open behind it.
  EXPECT_TRUE(print()._printLayoutMode);
}

// The same title is typed in two rounds. Closing must leave the legend as it was, and applying
// must bring the title in.
TEST_F(PrintEntry, TheLegendEditorChangesTheMapsLegendOnlyOnApply) {
  addVector(QStringLiteral("a"));
  const PrintLegendTemplatePtr before = print()._printLegendTemplate;
  print()._editPrintLegendDecoration();
  auto* dialog = test::waitForOpenDialog<PrintLegendDialog>(QStringLiteral("print_legend_dialog"));
  ASSERT_TRUE(dialog);
  QPointer<PrintLegendDialog> guard(dialog);
  dialog->findChild<QLineEdit*>(QStringLiteral("legend_title"))->setText(QStringLiteral("新图例"));
  dialog->findChild<QPushButton*>(QStringLiteral("legend_close"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, test::kHangGuardMs));
  EXPECT_EQ(print()._printLegendTemplate, before);

  print()._editPrintLegendDecoration();
  // The first dialog is known to be gone here, because the guard was waited for, so this lookup
  // cannot find the old one.
  dialog = test::waitForOpenDialog<PrintLegendDialog>(QStringLiteral("print_legend_dialog"));
  ASSERT_TRUE(dialog);
  // Resynchronising reads the open map: its one layer becomes the legend.
  dialog->findChild<QPushButton*>(QStringLiteral("legend_refresh_from_layers"))->click();
  // The title is typed after the resynchronising, so whatever that step writes into the legend
  // comes before the text checked below.
  dialog->findChild<QLineEdit*>(QStringLiteral("legend_title"))->setText(QStringLiteral("新图例"));
  dialog->findChild<QPushButton*>(QStringLiteral("legend_apply"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return print()._printLegendTemplate->title() == "新图例"; },
                              test::kHangGuardMs));
  // Applying carries over the source mode as well as the title. The legend starts as manual, so
  // visibleLayers comes from the resynchronising step.
  EXPECT_EQ(print()._printLegendTemplate->sourceMode(), PrintLegendSourceMode::visibleLayers);
  EXPECT_TRUE(print()._printLegendTemplate->autoUpdate());
}

// The page prints its legend at the scale its map frame is drawn at, whatever the legend was
// last given; the editor shows that scale too, in its fields and its preview.
TEST_F(PrintEntry, TheLegendEditorShowsThePagesScale) {
  addVector(QStringLiteral("a"));
  print()._ensurePrintLayoutDecorations();
  ASSERT_TRUE(print()._printLayoutMode);
  print()._applyPrintLayoutSpec(
      PrintLayoutSpec({.scaleMode = PrintScaleMode::fixedScale, .scaleDenominator = 11000}));
  // These three checks set up the case: the page and the effective legend are at 11000 while the
  // stored legend still says 60000. An editor reading the stored legend would therefore show a
  // different number below.
  ASSERT_EQ(print()._printLayoutContext().scaleBar().scaleDenominator(), 11000);
  ASSERT_EQ(print()._effectivePrintLegendTemplate()->scaleDenominator(), 11000);
  ASSERT_EQ(print()._printLegendTemplate->scaleDenominator(), 60000);

  print()._editPrintLegendDecoration();
  auto* dialog = test::waitForOpenDialog<PrintLegendDialog>(QStringLiteral("print_legend_dialog"));
  ASSERT_TRUE(dialog);
  QPointer<PrintLegendDialog> guard(dialog);
  // The dialog's working legend and the one its preview draws are checked separately, since each
  // could carry a scale of its own.
  EXPECT_EQ(dialog->state()->legendTemplate()->scaleDenominator(), 11000);
  EXPECT_EQ(dialog->state()->preview()->preview()->legendTemplate()->scaleDenominator(), 11000);
  QStringList shown;
  // Several labels share the name info_value, so all their texts are collected and searched. The
  // joined list is printed on failure to show what was there instead.
  for (QLabel* value : dialog->findChildren<QLabel*>(QStringLiteral("info_value")))
    shown << value->text();
  EXPECT_TRUE(shown.contains(QStringLiteral("1：11000"))) << shown.join(u'|').toStdString();
  // At 1:11000 one centimetre on paper stands for 11000 cm on the ground, which is 110 m.
  EXPECT_TRUE(shown.contains(QStringLiteral("图上一厘米相当于实地110米")))
      << shown.join(u'|').toStdString();
  // Not one of the listed scales: none is chosen in the list.
  auto* scale = dialog->findChild<QComboBox*>(QStringLiteral("legend_scale_denominator"));
  ASSERT_TRUE(scale);
  EXPECT_EQ(scale->currentIndex(), -1);
  dialog->findChild<QPushButton*>(QStringLiteral("legend_close"))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, test::kHangGuardMs));
}

}  // namespace
}  // namespace terrakit
