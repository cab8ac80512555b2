// The title bar's print-layout toolbar: its entries, the status texts it shows, the restore
// buttons, and the signature that decides when it is built again.
#include "core/app_prefs.h"
#include "core/widgets/toolbar_controls.h"
#include "features/map/parts/map_panels_part.h"
#include "features/map/parts/map_print_part.h"
#include "features/toolbars/title_toolbar.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLayout>

using namespace terrakit;

namespace {

// Each test starts with the print layout page already made, over one small vector layer. Tests
// change the spec or the page directly and then build a toolbar of their own, so no publish to the
// title bar is involved.
class PrintLayoutToolbar : public test::MapViewFixture {
protected:
  void SetUp() override {
    MapViewFixture::SetUp();
    // The preferences are a singleton shared by the whole process, so they are reset with this
    // test's own directory here and reset again in TearDown. prefsDir is a member and still exists
    // at that point.
    AppPrefs::instance().resetForTesting(prefsDir.path());
    state().camera().setViewSize(QSizeF(800, 600));
    addVector(QStringLiteral("a"), 0, 0, 0.02, 0.02);
    // Creates the page that the helpers and tests dereference without a check. If the assertion
    // below fails, gtest skips the test body but still runs TearDown.
    print()._ensurePrintLayoutDecorations();
    ASSERT_TRUE(print()._printLayoutPage);
  }
  void TearDown() override {
    MapViewFixture::TearDown();
    AppPrefs::instance().resetForTesting();
  }

  MapPrintPart& print() { return state().print(); }
  // The caller owns the result. A test that has changed the state builds again to see the effect.
  std::unique_ptr<QWidget> build() {
    return std::unique_ptr<QWidget>(TitleToolbars::_buildPrintLayoutTitleToolbarContent(state()));
  }
  // The texts of the three status entries.
  QStringList statusTexts() {
    // The labels belong to this bar and die with it on return, so their texts are copied out
    // first.
    const std::unique_ptr<QWidget> bar = build();
    QStringList texts;
    for (QLabel* l : bar->findChildren<QLabel*>(QStringLiteral("print_layout_status")))
      texts << l->text();
    return texts;
  }
  // Matches the visible label exactly and returns null when no button has it.
  ToolbarBtn* button(QWidget* bar, const QString& label) {
    for (ToolbarBtn* b : bar->findChildren<ToolbarBtn*>())
      if (b->label() == label) return b;
    return nullptr;
  }
  // Returns a copy taken from the current page, so a rectangle read before a change can still be
  // compared after the page has changed.
  std::optional<PrintLayoutItem> item(const QString& id) {
    for (const PrintLayoutItem& i : print()._printLayoutPage->items())
      if (i.id == id) return i;
    return std::nullopt;
  }
  // Fields left out of the changes keep their values, so calls within a test add up: the A3
  // landscape set first still shows after later calls that only touch the range or the scale.
  void setSpec(const PrintLayoutSpecChanges& changes) {
    print()._printLayoutSpec = print()._printLayoutSpec.copyWith(changes);
  }

  test::TempDir prefsDir;
};

}  // namespace

TEST_F(PrintLayoutToolbar, ThirteenEntriesInOrder) {
  const std::unique_ptr<QWidget> bar = build();
  EXPECT_EQ(bar->objectName(), QStringLiteral("toolbar_print_layout"));
  QStringList kinds;
  for (int i = 0; i < bar->layout()->count(); ++i) {
    // A spacer or stretch has no widget, so one in this layout would fail the test here.
    QWidget* w = bar->layout()->itemAt(i)->widget();
    ASSERT_TRUE(w);
    if (auto* b = qobject_cast<ToolbarBtn*>(w)) {
      kinds << b->label();
      EXPECT_TRUE(b->isEnabled()) << b->label().toStdString();
    } else if (qobject_cast<ToolbarSelectionChip*>(w)) {
      kinds << "chip";
    } else if (qobject_cast<ToolbarSep*>(w)) {
      kinds << "|";
    } else if (qobject_cast<QLabel*>(w)) {
      kinds << "text";
    }
  }
  EXPECT_EQ(kinds, (QStringList{"chip", "text", "text", "text", "|", "图例", "比例尺", "指北针",
                                "|", "页面", "重置版面", "导出", "退出"}));
}

TEST_F(PrintLayoutToolbar, StatusTextsShowPaperRangeAndScale) {
  setSpec({.pageSize = PrintPageSize::a3,
           .orientation = PrintPageOrientation::landscape,
           .rangeMode = PrintLayoutRangeMode::visibleLayers,
           .scaleMode = PrintScaleMode::fixedScale,
           .scaleDenominator = 10000});
  EXPECT_EQ(statusTexts(), (QStringList{"A3 横向", "全部可见图层", "1:10,000"}));
  // A default spec is A4 portrait. This call takes its spec as an argument and does not see the A3
  // one set above.
  EXPECT_EQ(TitleToolbars::_printLayoutPaperLabel(PrintLayoutSpec()), QStringLiteral("A4 纵向"));

  // Automatic: the scale the map frame prints at, with separators. A frame w mm wide showing
  // 25·w metres of ground prints at 1:25,000.
  setSpec(
      {.rangeMode = PrintLayoutRangeMode::selectedLayers, .scaleMode = PrintScaleMode::fitExtent});
  // Read from the page, so the test does not depend on the frame's actual size. For a frame 200 mm
  // wide the extent below spans 5,000 m, which is 5,000,000 mm, and 5,000,000 / 200 gives 25,000.
  const double frameMm = print()._printLayoutPage->mapFrameItem()->rectMm.width();
  PrintMapFrameContext context = print()._printLayoutPage->mapFrameContext();
  context.mapExtent = PrintRect{100000, 200000, 100000 + 25 * frameMm, 200000 + 20 * frameMm};
  // The context edited above is a copy. It takes effect only when a page holding it replaces the
  // current one.
  print()._replacePrintLayoutPage(print()._printLayoutPage->copyWith({.mapFrameContext = context}));
  EXPECT_EQ(statusTexts(), (QStringList{"A3 横向", "选中图层", "自动 1:25,000"}));
  setSpec({.rangeMode = PrintLayoutRangeMode::currentView});
  EXPECT_EQ(statusTexts().at(1), QStringLiteral("当前视图"));
}

TEST_F(PrintLayoutToolbar, LegendButtonBringsTheLegendBackSelected) {
  const QString legend = QString::fromLatin1(PrintLayoutPage::kLegendId);
  // Taken before the deletion, because the button has to recreate the legend at this default
  // place.
  const PrintRect defaultRect = item(legend)->rectMm;
  print()._deleteDecoration(legend);
  ASSERT_FALSE(item(legend));
  {
    const std::unique_ptr<QWidget> bar = build();
    button(bar.get(), QStringLiteral("图例"))->click();
  }
  ASSERT_TRUE(item(legend));
  EXPECT_EQ(item(legend)->rectMm, defaultRect);
  EXPECT_TRUE(item(legend)->visible);
  EXPECT_EQ(print()._selectedDecorationId, legend);

  // Hidden after a move: shown again where it was.
  print()._moveDecoration(legend, QPointF(12, 8));
  const PrintRect moved = item(legend)->rectMm;
  // Hiding, unlike deleting, keeps the item in the page together with its moved rectangle, so the
  // same button takes a different path here.
  print()._hideDecoration(legend);
  {
    const std::unique_ptr<QWidget> bar = build();
    button(bar.get(), QStringLiteral("图例"))->click();
  }
  EXPECT_TRUE(item(legend)->visible);
  EXPECT_EQ(item(legend)->rectMm, moved);
  EXPECT_EQ(print()._selectedDecorationId, legend);
}

TEST_F(PrintLayoutToolbar, SignatureFollowsLayoutButNotTitleBlockTexts) {
  const QString sig = TitleToolbars::_printLayoutPublishSig(state());
  EXPECT_TRUE(sig.startsWith(QStringLiteral("print_layout:a4:portrait:"))) << sig.toStdString();
  setSpec({.title = QStringLiteral("新图名"),
           .organization = QStringLiteral("单位"),
           .remark = QStringLiteral("另一备注")});
  // The three texts set above are not shown in the toolbar, so changing them must not cause it to
  // be built again.
  EXPECT_EQ(TitleToolbars::_printLayoutPublishSig(state()), sig);
  for (const QString& text : statusTexts()) EXPECT_FALSE(text.contains(QStringLiteral("新图名")));

  // Tells whether one change alters the signature. The changes are not undone, so each call
  // compares against the state the previous one left.
  const auto changes = [&](auto change) {
    const QString before = TitleToolbars::_printLayoutPublishSig(state());
    change();
    return TitleToolbars::_printLayoutPublishSig(state()) != before;
  };
  EXPECT_TRUE(changes([&] { setSpec({.orientation = PrintPageOrientation::landscape}); }));
  EXPECT_TRUE(changes([&] { setSpec({.scaleDenominator = 5000}); }));
  EXPECT_TRUE(changes([&] { setSpec({.exportFormat = PrintExportFormat::pdf}); }));
  EXPECT_TRUE(changes([&] { print()._hideDecoration(QString(PrintLayoutPage::kTitleId)); }));
  // Only the stacking order changes here, so the order of the items is part of the signature as
  // well as their visibility.
  EXPECT_TRUE(changes([&] { print()._sendDecorationToBack(QString(PrintLayoutPage::kLegendId)); }));
  // Moving an item is not part of it.
  EXPECT_FALSE(changes([&] {
    print()._moveDecoration(QString(PrintLayoutPage::kLegendId), {5, 5});
  }));
}
