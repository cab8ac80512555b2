/*
 * Checks how a window size, a density mode and a text scale turn into the sizes the interface
 * uses. The pure functions come first, in tables: size to blended metrics, size to density, and
 * widths to a docked or overlaid chat. Then the stored preferences are loaded or set into one
 * shared preferences object, and last a live scope combines that object with its own size and
 * passes the result to its child widgets.
 */
#include "core/theme/app_ui_metrics.h"
#include "core/app_prefs.h"
#include "core/theme/app_ui_scope.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace terrakit;

namespace {

// Declare it first in a test: locals die in reverse order, so the shared scales and density go
// back to their defaults after a scope in that test is gone.
struct PrefsReset {
  PrefsReset() { AppPrefs::instance().resetForTesting(QString()); }
  ~PrefsReset() {
    AppPrefs::instance().resetForTesting();
    auto& ui = appUiPreferences();
    ui.setTextScale(1.0);
    ui.setDensityMode(AppUiDensityMode::automatic);
    ui.setLayerPanelScale(1.0);
  }
};

}  // namespace

TEST(AppUiMetrics, AutomaticMetricsFollowTheWindowSize) {
  const struct {
    QSizeF size;
    // At 1600x1000 the height sets the blend: 280 of the 360 px from 720 to 1080, so the bar is 56
    // + 8 * 0.78 = 62.22. One band up, 2560x1440 is half-way from 1080 to 1800, giving 64 + 4 *
    // 0.5 = 66.
    double titleBar;
    AppUiDensity density;
  } cases[] = {
      {{1280, 720}, 56, AppUiDensity::compact},
      {{590, 1400}, 56, AppUiDensity::compact},   // narrow windows stay compact
      {{1600, 900}, 60, AppUiDensity::standard},  // half-way: density of the second
      {{1600, 1000}, 56 + 8 * 280.0 / 360.0, AppUiDensity::standard},
      {{1920, 1080}, 64, AppUiDensity::standard},
      {{1919, 1440}, 64, AppUiDensity::standard},  // width term 0
      {{2560, 1440}, 66, AppUiDensity::comfortable},
      {{3200, 1800}, 68, AppUiDensity::comfortable},
      {{5000, 3000}, 68, AppUiDensity::comfortable},
  };
  for (const auto& c : cases) {
    const AppUiMetrics m = autoMetricsForSize(c.size);
    EXPECT_NEAR(m.titleBarHeight, c.titleBar, 1e-9) << c.size.width() << "x" << c.size.height();
    EXPECT_EQ(m.density, c.density) << c.size.width() << "x" << c.size.height();
  }
  EXPECT_EQ(autoMetricsForSize({1280, 720}), AppUiMetrics::compact());
  EXPECT_EQ(autoMetricsForSize({1920, 1080}), AppUiMetrics::standard());
  EXPECT_EQ(autoMetricsForSize({3200, 1800}), AppUiMetrics::comfortable());
  EXPECT_NEAR(autoMetricsForSize({1600, 1000}).titleBarHeight, 62.22, 0.01);
  // Blending reaches every size field.
  const AppUiMetrics half = AppUiMetrics::compact().lerp(AppUiMetrics::standard(), 0.5);
  EXPECT_DOUBLE_EQ(half.minMapWidth, 600);
  EXPECT_DOUBLE_EQ(half.layerPanelWidth, 274);
  EXPECT_DOUBLE_EQ(half.captionFontSize, 10.5);
  // A density cannot be blended, so it switches whole: 0.49 keeps the first, and 0.5 already takes
  // the second.
  EXPECT_EQ(AppUiMetrics::compact().lerp(AppUiMetrics::standard(), 0.49).density,
            AppUiDensity::compact);
}

TEST(AppUiMetrics, FixedDensityIgnoresTheSize) {
  using M = AppUiDensityMode;
  using D = AppUiDensity;
  EXPECT_EQ(resolveAppUiDensity(M::comfortable, {800, 600}), D::comfortable);
  EXPECT_EQ(resolveAppUiDensity(M::compact, {4000, 3000}), D::compact);
  EXPECT_EQ(resolveAppUiDensity(M::automatic, {1280, 720}), D::compact);
  // One pixel above 720 ends compact here, and one pixel short of 3200 is still standard.
  // autoMetricsForSize switches half-way instead and already reports comfortable at 2560x1440.
  EXPECT_EQ(resolveAppUiDensity(M::automatic, {1280, 721}), D::standard);
  EXPECT_EQ(resolveAppUiDensity(M::automatic, {3200, 1800}), D::comfortable);
  EXPECT_EQ(resolveAppUiDensity(M::automatic, {3199, 1800}), D::standard);
}

TEST(AppUiMetrics, WorkbenchLayoutKeepsTheMapWideEnough) {
  const AppUiMetrics standard = AppUiMetrics::standard();
  const struct {
    bool docked, shown;
    double width, chat;
    // Both flags must be set before a lack of room matters: the rows 1000 px wide would leave the
    // map 1000 - 288 - 10 - 360 = 342 px, yet expect no overlay because one flag is off.
    bool overlay;
    double chatWidth;
  } cases[] = {
      {true, true, 1280, 360, false, 360},  // 1280 − 288 − 10 − 360 = 622
      {true, true, 1250, 360, true, 360},   // 592 < 600
      {false, true, 1000, 360, false, 360}, {true, false, 1000, 360, false, 360},
      {true, true, 2000, 100, false, 280},  {true, true, 2000, 900, false, 720},
  };
  for (const auto& c : cases) {
    const auto d = resolveWorkbenchLayout(c.docked, c.shown, standard, {c.width, 800}, c.chat);
    EXPECT_EQ(d.chatAsOverlay, c.overlay) << c.width << " " << c.chat;
    EXPECT_DOUBLE_EQ(d.chatWidth, c.chatWidth);
  }
}

TEST(AppUiMetrics, TextScaleSnapsToTheAllowedValues) {
  const struct {
    std::optional<double> in;
    // A value must lie very close to an allowed scale: 1.10004 is accepted, 1.1002 is not. The
    // rest fall back to 1.0 and not to the nearest scale, so 1.2 gives 1.0 and not 1.25.
    double want;
  } cases[] = {{0.9, 0.9}, {1.0, 1.0},    {1.1, 1.1},          {1.25, 1.25}, {1.10004, 1.1},
               {1.2, 1.0}, {1.1002, 1.0}, {std::nullopt, 1.0}, {0.0, 1.0},   {-1.0, 1.0}};
  for (const auto& c : cases) EXPECT_EQ(appUiTextScaleFromNumber(c.in), c.want);
  EXPECT_DOUBLE_EQ(appEffectiveTextScale(1.5, 1.0), 1.25);
  EXPECT_DOUBLE_EQ(appEffectiveTextScale(0.8, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(appEffectiveTextScale(1.0, 1.1), 1.1);
}

TEST(AppUiMetrics, PreferencesLoadTolerantly) {
  PrefsReset reset;
  auto& prefs = AppPrefs::instance();
  auto& ui = appUiPreferences();
  const struct {
    Json scale, density, panel;
    double wantScale;
    AppUiDensityMode wantDensity;
    double wantPanel;
  } cases[] = {
      {1.2, "compact", 0.5, 1.0, AppUiDensityMode::compact, 0.85},
      {1.10004, "comfortable", 3.0, 1.1, AppUiDensityMode::comfortable, 2.0},
      {"1.1", "Compact", "x", 1.0, AppUiDensityMode::automatic, 1.0},
      {Json(), Json(), Json(), 1.0, AppUiDensityMode::automatic, 1.0},
      {0.9, "standard", 1.5, 0.9, AppUiDensityMode::standard, 1.5},
  };
  for (const auto& c : cases) {
    prefs.set(PrefKeys::appUiTextScale, c.scale);
    prefs.set(PrefKeys::appUiDensityMode, c.density);
    prefs.set(PrefKeys::layerPanelUiScale, c.panel);
    // The rows load into the same object one after another. The row with "Compact" and "x" follows
    // one that set comfortable and 2.0, so bad values must bring back the defaults and not leave
    // the last good ones.
    loadAppUiPreferences();
    EXPECT_EQ(ui.textScale(), c.wantScale) << c.scale.dump();
    EXPECT_EQ(ui.densityMode(), c.wantDensity) << c.density.dump();
    EXPECT_EQ(ui.layerPanelScale(), c.wantPanel) << c.panel.dump();
  }
}

TEST(AppUiMetrics, SettersStoreAndResetRaisesTheRevisionOnce) {
  PrefsReset reset;
  auto& prefs = AppPrefs::instance();
  auto& ui = appUiPreferences();
  setAppUiTextScale(1.10004);
  EXPECT_EQ(ui.textScale(), 1.1);
  EXPECT_EQ(prefs.getDouble(PrefKeys::appUiTextScale), 1.1);
  setAppUiDensityMode(AppUiDensityMode::compact);
  EXPECT_EQ(prefs.getString(PrefKeys::appUiDensityMode), QString("compact"));
  setAppLayerPanelScale(5);
  EXPECT_EQ(ui.layerPanelScale(), 2.0);
  EXPECT_EQ(prefs.getDouble(PrefKeys::layerPanelUiScale), 2.0);

  // Compared with a baseline, because the preferences object outlives this test and PrefsReset
  // does not rewind the counter.
  const int before = ui.resetRevision();
  int signals_ = 0;
  // Ends the connection when the test returns; ui lives on and would otherwise call a lambda that
  // refers to the dead signals_.
  QObject ctx;
  QObject::connect(&ui, &AppUiPreferences::resetRevisionChanged, &ctx, [&] { ++signals_; });
  resetAppUiPreferences();
  EXPECT_EQ(ui.resetRevision(), before + 1);
  EXPECT_EQ(signals_, 1);
  EXPECT_EQ(prefs.get(PrefKeys::appUiTextScale), Json(1.0));
  EXPECT_EQ(prefs.get(PrefKeys::appUiDensityMode), Json("auto"));
  EXPECT_EQ(prefs.get(PrefKeys::layerPanelUiScale), Json(1.0));
  EXPECT_EQ(ui.densityMode(), AppUiDensityMode::automatic);
}

TEST(AppUiScope, ResolvesMetricsFromSizeModeAndTextScale) {
  PrefsReset reset;
  AppUiScope scope(AppWorkbenchThemeId::a);
  scope.setPlatformTextScale(1.5);
  int changes = 0;
  QObject::connect(&scope, &AppUiScope::changed, [&] { ++changes; });
  scope.resize(1600, 1000);
  scope.show();
  EXPECT_NEAR(scope.metrics().titleBarHeight, 62.22, 0.01);
  EXPECT_DOUBLE_EQ(scope.textScale(), 1.25);
  auto* inner = new QWidget(&scope);
  EXPECT_NEAR(uiMetrics(inner).titleBarHeight, 62.22, 0.01);
  EXPECT_DOUBLE_EQ(appTextScaleOf(inner), 1.25);

  // A fixed mode takes its preset whatever the size; the scope follows at once.
  const int before = changes;
  setAppUiDensityMode(AppUiDensityMode::comfortable);
  scope.resize(800, 600);
  EXPECT_EQ(scope.metrics(), AppUiMetrics::comfortable());
  EXPECT_GT(changes, before);

  setAppUiDensityMode(AppUiDensityMode::automatic);
  scope.setPlatformTextScale(0.8);
  setAppUiTextScale(0.9);
  // The scope is still 800x600 from the fixed-mode step, so going back to automatic lands on
  // compact.
  EXPECT_EQ(scope.metrics(), AppUiMetrics::compact());
  EXPECT_DOUBLE_EQ(scope.textScale(), 0.9);
  EXPECT_EQ(formFactor(inner).kind, FormFactorKind::desktop);
}
