// The status bar: its texts and formatters, the area unit and basis chips and its controls.
#include "features/status/status_bar.h"

#include "core/app_clock.h"

#include "features/map/map_stats.h"
#include "features/map/map_view_params.h"
#include "features/status/status_chips.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <QTest>

namespace terrakit {
namespace {

// Builds a bar on a private bus and counts its two callbacks. Tests publish figures through the
// bus and read the chips back; the unit and basis come from the process-wide MapPreferences, so
// both are set to 0 before and after each test.
class StatusBarTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs().setAreaUnit(0);
    prefs().setAreaModePreference(0);
    StatusBarArgs args;
    // The bar is given addresses of values inside the bus, so the bus must outlive it.
    args.stats = &bus.stats;
    args.gpuOn = &bus.gpuOn;
    args.onFitAll = [this] { ++fitAll; };
    args.markerMode = &bus.markerMode;
    args.mapBgColor = &bus.mapBgColor;
    args.onPickBackground = [this] { ++pickBackground; };
    bar = std::make_unique<StatusBar>(std::move(args));
    bar->resize(1600, 40);
    bar->show();
  }
  void TearDown() override {
    // The bar goes first, so that the preference resets below do not reach a live widget.
    bar.reset();
    prefs().setAreaUnit(0);
    prefs().setAreaModePreference(0);
  }
  static MapPreferences& prefs() { return MapPreferences::instance(); }
  // Replaces the whole record: a figure left unset in s becomes unknown again, so tests change one
  // field of the same s and publish it anew.
  void publish(const MapStats& s) { bus.stats.setValue(s); }

  MapViewBus bus;
  std::unique_ptr<StatusBar> bar;
  int fitAll = 0;
  int pickBackground = 0;
};

TEST(StatusBarFormat, ScaleAndAreaUnits) {
  // Rounding comes before grouping: 999.5 becomes 1000 and so gains its comma, while 0.4 rounds to
  // a plain 0.
  const std::pair<double, const char*> scales[] = {
      {12345.6, "12,346"}, {999, "999"}, {1000000, "1,000,000"}, {999.5, "1,000"}, {0.4, "0"}};
  for (const auto& [x, want] : scales) EXPECT_EQ(StatusBar::_fmtScale(x), QString(want)) << x;
  EXPECT_EQ(StatusBar::_fmtAreaUnit(0, 10000), QStringLiteral("15.00 亩"));
  EXPECT_EQ(StatusBar::_fmtAreaUnit(1, 10000), QStringLiteral("1.00 公顷"));
  EXPECT_EQ(StatusBar::_fmtAreaUnit(2, 10000), QStringLiteral("10000.0 ㎡"));
  // A unit code outside 0 to 2 falls back to 亩, the same as code 0.
  EXPECT_EQ(StatusBar::_fmtAreaUnit(7, 10000), QStringLiteral("15.00 亩"));
}

TEST_F(StatusBarTest, PlaceholdersWhileNothingIsKnown) {
  MapStats s;
  // The label is set but holds a null string, which differs from an unset optional; the bar must
  // still show its general text and not an empty name.
  s.crsLabel = QString();
  s.fps = 49.6;
  publish(s);
  EXPECT_EQ(bar->readyChip()->text(), QStringLiteral("就绪"));
  EXPECT_EQ(bar->crsText()->text(), QStringLiteral("坐标系：WGS84 / CGCS2000"));
  EXPECT_EQ(bar->countsText()->text(), QStringLiteral("图层 0 · 要素 0"));
  EXPECT_EQ(bar->cursorText()->text(), QStringLiteral("坐标 -- , --"));
  EXPECT_EQ(bar->scaleText()->text(), QStringLiteral("比例尺 --"));
  EXPECT_FALSE(bar->vectorAreaChip()->isVisible());
  EXPECT_FALSE(bar->rasterAreaChip()->isVisible());
  // The hint takes the room of the area chips and shows only while there is no area to display.
  EXPECT_TRUE(bar->hintBox()->isVisible());

  // The frame rate is rounded for show but coloured by its own value.
  struct Case {
    double fps;
    const char* text;
    StatusColor color;
  };
  // Each bound belongs to the better colour: 50 is already success and 25 already warning. The
  // values 49.6 and 24.9 print the same text as their bounds yet fall in the class below.
  const Case cases[] = {{49.6, "50 FPS", StatusColor::warning},
                        {50, "50 FPS", StatusColor::success},
                        {24.9, "25 FPS", StatusColor::danger},
                        {25, "25 FPS", StatusColor::warning}};
  for (const Case& c : cases) {
    s.fps = c.fps;
    publish(s);
    EXPECT_EQ(bar->fpsText()->text(), QString(c.text)) << c.fps;
    // The colour class is kept as a property and also applied to the palette; both are checked, as
    // one could change without the other.
    EXPECT_EQ(bar->fpsText()->property("statusColor").toInt(), int(c.color)) << c.fps;
    EXPECT_EQ(bar->fpsText()->palette().color(QPalette::WindowText),
              statusColor(bar.get(), c.color));
  }
}

TEST_F(StatusBarTest, FiguresOfTheMap) {
  MapStats s;
  s.crsLabel = QStringLiteral("CGCS2000 / 3-degree GK CM 117E");
  s.layerCount = 3;
  s.totalFeatures = 1204;
  // Has a seventh decimal so that the cut to six shows: 117.1234564 becomes 117.123456. The
  // southern latitude keeps its minus sign.
  s.cursorLng = 117.1234564;
  s.cursorLat = -30.5;
  s.scaleDenominator = 12345.6;
  publish(s);
  EXPECT_EQ(bar->crsText()->text(), QStringLiteral("坐标系：CGCS2000 / 3-degree GK CM 117E"));
  EXPECT_EQ(bar->countsText()->text(), QStringLiteral("图层 3 · 要素 1204"));
  EXPECT_EQ(bar->cursorText()->text(), QStringLiteral("坐标 117.123456°, -30.500000°"));
  EXPECT_TRUE(bar->cursorText()->tabular());
  EXPECT_EQ(bar->scaleText()->text(), QStringLiteral("比例尺 1:12,346"));
  // Either coordinate missing blanks the pair, so a longitude is never shown alone.
  s.cursorLat.reset();
  publish(s);
  EXPECT_EQ(bar->cursorText()->text(), QStringLiteral("坐标 -- , --"));
}

TEST_F(StatusBarTest, AtTwelveHundredEightyEverythingShowsAndTheLongCrsNameIsCut) {
  MapStats s;
  s.crsLabel = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger zone 39");
  s.layerCount = 3;
  s.totalFeatures = 200000;
  s.cursorLng = 116.123456;
  s.cursorLat = 40.123456;
  s.scaleDenominator = 479000;
  s.vectorAreaM2 = 1.234e9;
  s.planarAreaM2 = 1.23e9;
  publish(s);
  bar->resize(1280, 40);
  // Lets the resize and the layout it causes settle; widths read before this would belong to the
  // 1600-wide bar.
  QApplication::processEvents();
  auto* scroll = bar->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  // A scroll range of 0 means that the content fits the viewport.
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing lies beyond the edge";
  // The figures stay whole; the coordinate system's name gives way, whole in its tooltip.
  for (StatusText* t : {bar->countsText(), bar->cursorText(), bar->scaleText()})
    EXPECT_GE(t->width(), t->sizeHint().width()) << t->text().toStdString();
  // shownText() is what fits on screen, while text() keeps the full string even when the display
  // is cut.
  const QString shown = bar->crsText()->shownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("坐标系：CGCS"))) << shown.toStdString();
  // U+2026 is the single ellipsis character, not three dots.
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(bar->crsText()->text(),
            QStringLiteral("坐标系：CGCS2000 / 3-degree Gauss-Kruger zone 39"));
  // Wide enough, nothing is cut.
  bar->resize(2000, 40);
  QApplication::processEvents();
  EXPECT_EQ(bar->crsText()->shownText(), bar->crsText()->text());
}

TEST_F(StatusBarTest, AreaChipCyclesTheSharedUnit) {
  MapStats s;
  s.vectorAreaM2 = 10000;
  s.rasterAreaM2 = 20000;
  publish(s);
  AreaChip* area = bar->vectorAreaChip();
  ASSERT_TRUE(area->isVisible());
  EXPECT_TRUE(bar->areaModeChip()->isVisible());
  EXPECT_TRUE(bar->rasterAreaChip()->isVisible());
  EXPECT_FALSE(bar->hintBox()->isVisible());
  // Vector area, its basis, then the raster area.
  EXPECT_LT(area->x(), bar->areaModeChip()->x());
  EXPECT_LT(bar->areaModeChip()->x(), bar->rasterAreaChip()->x());
  EXPECT_TRUE(area->toolTip().endsWith(QStringLiteral("当前口径：椭球面积（真实地表面积）")));

  // The cycle runs 亩, 公顷, ㎡ and back to 亩, so the third click ends on the unit the bar started
  // with. For 10000 ㎡ that is 15.00 亩, then 1.00 公顷.
  const char* expected[] = {"面积 1.00 公顷", "面积 10000.0 ㎡", "面积 15.00 亩"};
  const char* raster[] = {"影像 2.00 公顷", "影像 20000.0 ㎡", "影像 30.00 亩"};
  EXPECT_EQ(area->text(), QStringLiteral("面积 15.00 亩"));
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(area, Qt::LeftButton);
    EXPECT_EQ(area->text(), QString::fromUtf8(expected[i])) << i;
    // Only the vector chip is clicked; the raster chip follows because both read the one stored
    // unit.
    EXPECT_EQ(bar->rasterAreaChip()->text(), QString::fromUtf8(raster[i])) << i;
  }
  EXPECT_EQ(prefs().areaUnit().value(), 0);
}

TEST_F(StatusBarTest, BasisChipWithoutPlanarAreaDoesNothing) {
  MapStats s;
  s.vectorAreaM2 = 5000;
  publish(s);
  AreaModeChip* mode = bar->areaModeChip();
  EXPECT_EQ(mode->text(), QStringLiteral("椭球"));
  EXPECT_EQ(mode->toolTip(), QStringLiteral("当前图层没有可用平面面积"));
  // Without a planar area the click must leave the stored basis alone, or later layers would open
  // on a basis the user never saw take effect.
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(prefs().areaMode().value(), 0);
  EXPECT_EQ(mode->text(), QStringLiteral("椭球"));
  EXPECT_FALSE(mode->active());
}

TEST_F(StatusBarTest, PlanarBasisNamesAnApproximateArea) {
  MapStats s;
  s.vectorAreaM2 = 6000;
  // The two areas differ on purpose, so the text tells which one is in use: 6000 ㎡ is 9.00 亩 and
  // 6666.67 ㎡ is 10.00 亩.
  s.planarAreaM2 = 6666.6666666667;
  s.planarApproximate = true;
  s.selectedFeatureCount = 3;
  publish(s);
  AreaModeChip* mode = bar->areaModeChip();
  EXPECT_EQ(mode->toolTip(), QStringLiteral("点击切换口径：椭球 / 平面"));
  // The approximate flag is already set but concerns only the planar area, so the ellipsoidal text
  // does not mention it.
  EXPECT_EQ(bar->vectorAreaChip()->text(), QStringLiteral("已选 3 个 · 面积 9.00 亩"));
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(prefs().areaMode().value(), 1);
  // Basis 1 has two labels: 近似 while the planar area is approximate, 平面 once it is exact.
  EXPECT_EQ(mode->text(), QStringLiteral("近似"));
  EXPECT_TRUE(mode->active());
  EXPECT_EQ(mode->toolTip(), QStringLiteral("当前为快速近似面积，源坐标面积计算完成后会自动刷新"));
  EXPECT_EQ(bar->vectorAreaChip()->text(), QStringLiteral("已选 3 个 · 近似面积 10.00 亩"));
  EXPECT_TRUE(bar->vectorAreaChip()->toolTip().endsWith(
      QStringLiteral("快速近似面积（源坐标面积计算完成后自动刷新）")));

  // Only the flag changes here. The stored basis stays 1, and the chip and both texts must follow
  // the new figures without a click.
  s.planarApproximate = false;
  publish(s);
  EXPECT_EQ(mode->text(), QStringLiteral("平面"));
  EXPECT_EQ(bar->vectorAreaChip()->text(), QStringLiteral("已选 3 个 · 面积 10.00 亩"));
  EXPECT_TRUE(bar->vectorAreaChip()->toolTip().endsWith(
      QStringLiteral("投影平面面积（源坐标系，与 ArcGIS Shape_Area 同口径）")));
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(mode->text(), QStringLiteral("椭球"));
  EXPECT_EQ(bar->vectorAreaChip()->text(), QStringLiteral("已选 3 个 · 面积 9.00 亩"));
}

TEST_F(StatusBarTest, ControlsActThroughTheBus) {
  // Nothing has been published yet: the chip shows the bus's initial value.
  EXPECT_EQ(bar->renderChip()->text(), QStringLiteral("GPU 渲染"));
  EXPECT_EQ(bar->renderChip()->color(), StatusColor::primary);
  bus.gpuOn.setValue(false);
  EXPECT_EQ(bar->renderChip()->text(), QStringLiteral("CPU 回退"));
  EXPECT_EQ(bar->renderChip()->color(), StatusColor::warning);

  QTest::mouseClick(bar->fitAllChip(), Qt::LeftButton);
  EXPECT_EQ(fitAll, 1);
  // Fitting is a single action, so its chip does not stay active as the marker chip does.
  EXPECT_FALSE(bar->fitAllChip()->active());

  QTest::mouseClick(bar->markerChip(), Qt::LeftButton);
  // The chip writes the mode to the bus and its active look matches that value, so the bus and the
  // chip are checked together after each click.
  EXPECT_TRUE(bus.markerMode.value());
  EXPECT_TRUE(bar->markerChip()->active());
  QTest::mouseClick(bar->markerChip(), Qt::LeftButton);
  EXPECT_FALSE(bus.markerMode.value());
  EXPECT_FALSE(bar->markerChip()->active());

  bus.mapBgColor.setValue(QColor(Qt::darkGreen));
  EXPECT_EQ(bar->backgroundChip()->color(), QColor(Qt::darkGreen));
  QTest::mouseClick(bar->backgroundChip(), Qt::LeftButton);
  // The click only asks for a picker through the callback; the swatch takes its colour from the
  // bus.
  EXPECT_EQ(pickBackground, 1);
}

TEST_F(StatusBarTest, ToggleChipsAnimateTheirChangeOnTheClock) {
  ManualClock clock;
  // Installed before the mode changes, so that the animation runs on this clock and moves only
  // when the test advances it.
  AppClock::setCurrent(&clock);
  ToggleChip* marker = bar->markerChip();
  const QColor off = marker->paintedFill();
  bus.markerMode.setValue(true);
  EXPECT_EQ(marker->paintedFill(), off);  // the change starts from the old look
  clock.advance(ToggleChip::kAnimationMs / 2);
  EXPECT_NE(marker->paintedFill(), off);
  // Together with the half step above this makes one and a half durations, safely past the end, so
  // the fill read next is the final one.
  clock.advance(ToggleChip::kAnimationMs);
  const QColor on = marker->paintedFill();
  EXPECT_NE(on, off);
  bus.markerMode.setValue(false);
  clock.advance(ToggleChip::kAnimationMs * 2);
  EXPECT_EQ(marker->paintedFill(), off);
  // The clock is a local variable and must be uninstalled before it goes out of scope. Failed
  // EXPECTs do not return, so this line is still reached.
  AppClock::setCurrent(nullptr);
}

}  // namespace
}  // namespace terrakit
