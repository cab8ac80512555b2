// The three page templates and what they change on page settings and a legend.
#include "features/layout/print_layout_template.h"

#include <gtest/gtest.h>

namespace terrakit {
namespace {

using Id = PrintLayoutTemplateId;

// Positions matter as well as contents, because the dialog lists the templates in this order.
TEST(PrintLayoutTemplate, ThreeTemplatesInTheDialogsOrder) {
  const QList<PrintLayoutTemplate>& all = PrintLayoutTemplate::all();
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].id, Id::forestrySurvey);
  EXPECT_EQ(all[1].id, Id::landUseCurrent);
  EXPECT_EQ(all[2].id, Id::generalTopographic);
  EXPECT_EQ(all[0].name, QStringLiteral("林业调查图"));
  EXPECT_EQ(all[1].description, QStringLiteral("国土调查、现状分类、行政区成果常用模板"));
  EXPECT_EQ(PrintLayoutTemplate::byId(Id::generalTopographic).name, QStringLiteral("通用地形图"));
}

TEST(PrintLayoutTemplate, OnlyTheGeneralTemplateLeavesTheGridOut) {
  for (const PrintLayoutTemplate& t : PrintLayoutTemplate::all()) {
    // Names the template in any failure message, since the checks below are the same for each
    // pass.
    SCOPED_TRACE(t.name.toStdString());
    const bool general = t.id == Id::generalTopographic;
    // The totals differ by one, which together with the next check leaves the grid as the type
    // that accounts for the difference.
    EXPECT_EQ(t.visibleTypes.size(), general ? 8 : 9);
    EXPECT_EQ(t.visibleTypes.contains(MapDecorationType::grid), !general);
    EXPECT_TRUE(t.visibleTypes.contains(MapDecorationType::mapFrame));
    EXPECT_TRUE(t.visibleTypes.contains(MapDecorationType::metadata));
  }
}

TEST(PrintLayoutTemplate, ApplyingToPageSettingsReplacesOnlyTheTitleBlock) {
  // Size, scale and resolution are given explicitly, so the checks below can tell whether applying
  // a template carries them over.
  const PrintLayoutSpec page({.pageSize = PrintPageSize::a3,
                              .scaleDenominator = 5000,
                              .dpi = 150,
                              .title = QStringLiteral("旧标题")});
  const PrintLayoutSpec forestry = PrintLayoutTemplate::byId(Id::forestrySurvey).applyToSpec(page);
  EXPECT_EQ(forestry.title(), QStringLiteral("林地现状图"));
  EXPECT_EQ(forestry.organization(), QStringLiteral("制图单位"));
  // Not the date placeholder, so entering the mode leaves it alone.
  EXPECT_EQ(forestry.dateText(), QStringLiteral("调查年度"));
  EXPECT_EQ(forestry.crsDescription(), QStringLiteral("CGCS2000 坐标系"));
  EXPECT_EQ(forestry.remark(), QStringLiteral("备注"));
  EXPECT_EQ(forestry.pageSize(), PrintPageSize::a3);
  EXPECT_EQ(forestry.scaleDenominator(), 5000);
  EXPECT_EQ(forestry.dpi(), 150);

  const PrintLayoutSpec general =
      PrintLayoutTemplate::byId(Id::generalTopographic).applyToSpec(forestry);
  // Applied on top of the forestry result, the general template must also clear the texts that one
  // left behind. The organisation, date, coordinate system and remark go back to what they were on
  // a page that set none of them, and only the title differs.
  EXPECT_EQ(general, page.copyWith({.title = QStringLiteral("制图成果")}));
  EXPECT_EQ(PrintLayoutTemplate::byId(Id::landUseCurrent).applyToSpec(page).title(),
            QStringLiteral("国土利用现状图"));
}

TEST(PrintLayoutTemplate, ApplyingToALegendSetsItsSourceAndClearsHandEdits) {
  const PrintLegendTemplatePtr edited =
      PrintLegendTemplate::standardTopographic()->renameItem(0, QStringLiteral("村庄 A"));
  // Without a hand edit to begin with, the later check that the flag is cleared would prove
  // nothing.
  ASSERT_TRUE(edited->hasManualEdits());
  const PrintLegendTemplatePtr land =
      PrintLayoutTemplate::byId(Id::landUseCurrent).applyToLegend(*edited);
  EXPECT_EQ(land->sourceMode(), PrintLegendSourceMode::visibleLayers);
  EXPECT_TRUE(land->autoUpdate());
  EXPECT_FALSE(land->hasManualEdits());
  // The renamed row survives although the flag is gone: applying a template changes how the legend
  // is fed but does not generate its rows anew.
  EXPECT_EQ(land->items(), edited->items());
  EXPECT_EQ(land->title(), edited->title());

  const PrintLegendTemplatePtr general =
      PrintLayoutTemplate::byId(Id::generalTopographic).applyToLegend(*land);
  // Starts from the legend that was just set to follow the layers, so both settings have to be
  // turned back, not merely left alone.
  EXPECT_EQ(general->sourceMode(), PrintLegendSourceMode::manual);
  EXPECT_FALSE(general->autoUpdate());
}

}  // namespace
}  // namespace terrakit
