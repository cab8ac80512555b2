/*
 * Checks how a stored text becomes a theme, how choosing a theme stores and announces it, and how
 * the theme then reaches real widgets. The first tests work on the four theme records and the
 * shared notifiers. The later ones build an AppTheme from a record plus metrics, and let an
 * AppUiScope apply colours and fonts to its child widgets. A scope also sets the application-wide
 * palette, yet a widget looks its theme up through the scope that holds it.
 */
#include "core/theme/app_workbench_theme.h"
#include "core/app_prefs.h"
#include "core/theme/app_theme.h"
#include "core/theme/app_ui_scope.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

using namespace terrakit;

namespace {

// Puts the shared notifier back to A as well as the preferences, so that a theme chosen in one
// test is not the starting value of the next.
struct PrefsReset {
  PrefsReset() { AppPrefs::instance().resetForTesting(QString()); }
  ~PrefsReset() {
    AppPrefs::instance().resetForTesting();
    appWorkbenchTheme().setValue(AppWorkbenchThemeId::a);
  }
};

}  // namespace

TEST(AppWorkbenchTheme, FromStringIsExactAndCaseSensitive) {
  using Id = AppWorkbenchThemeId;
  const struct {
    std::optional<QString> text;
    // The old names purple, olive and darkFuture still map to a theme, but there is no trimming
    // and no case folding: " d" and "D" both give A.
    Id want;
  } cases[] = {
      {QString("a"), Id::a},          {QString("b"), Id::b},     {QString("purple"), Id::b},
      {QString("c"), Id::c},          {QString("olive"), Id::c}, {QString("d"), Id::d},
      {QString("darkFuture"), Id::d}, {QString("D"), Id::a},     {QString(" d"), Id::a},
      {QString("Purple"), Id::a},     {QString(""), Id::a},      {std::nullopt, Id::a},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appWorkbenchThemeFromString(c.text), c.want)
        << c.text.value_or("<null>").toStdString();
  }
}

TEST(AppWorkbenchTheme, ChoosingAThemeStoresItsLetterThenPublishes) {
  PrefsReset reset;
  std::vector<AppWorkbenchThemeId> seen;
  // On the heap so that it can be destroyed mid-test. Once "olive" is stored, a change to C would
  // reach this listener while the preference does not yet read "c", and its check would fail if it
  // were still connected.
  auto ctx = std::make_unique<QObject>();
  QObject::connect(&appWorkbenchTheme(), &AppWorkbenchThemeNotifier::changed, ctx.get(),
                   [&](AppWorkbenchThemeId id) {
                     // The letter is already stored when listeners run.
                     EXPECT_EQ(AppPrefs::instance().getString(PrefKeys::workbenchTheme),
                               appWorkbenchThemeKey(id));
                     seen.push_back(id);
                   });
  setAppWorkbenchTheme(AppWorkbenchThemeId::b);
  EXPECT_EQ(AppPrefs::instance().getString(PrefKeys::workbenchTheme), QString("b"));
  EXPECT_EQ(appWorkbenchTheme().value(), AppWorkbenchThemeId::b);
  ASSERT_EQ(seen.size(), 1u);
  ctx.reset();

  // An old stored name loads as its theme; choosing it again writes the letter.
  AppPrefs::instance().set(PrefKeys::workbenchTheme, "olive");
  loadAppWorkbenchThemePreference();
  EXPECT_EQ(appWorkbenchTheme().value(), AppWorkbenchThemeId::c);
  // C is already the current theme here, so the setter must write the letter even when the value
  // does not change.
  setAppWorkbenchTheme(AppWorkbenchThemeId::c);
  EXPECT_EQ(AppPrefs::instance().getString(PrefKeys::workbenchTheme), QString("c"));

  // A number is not taken as an index: 3 would be D, but a value that is not a string loads as A
  // and replaces the C from before.
  AppPrefs::instance().set(PrefKeys::workbenchTheme, 3);
  loadAppWorkbenchThemePreference();
  EXPECT_EQ(appWorkbenchTheme().value(), AppWorkbenchThemeId::a);
}

TEST(AppWorkbenchTheme, ThemeModeReadsOnlyDarkAndSystem) {
  PrefsReset reset;
  const struct {
    // The row for "Dark" follows the one for "system", so it also shows that an unknown value sets
    // light instead of leaving the previous mode.
    Json stored;
    AppThemeMode want;
  } cases[] = {{"dark", AppThemeMode::dark},
               {"system", AppThemeMode::system},
               {"Dark", AppThemeMode::light},
               {Json(), AppThemeMode::light},
               {true, AppThemeMode::light}};
  for (const auto& c : cases) {
    AppPrefs::instance().set(PrefKeys::themeMode, c.stored);
    loadAppThemeModePreference();
    EXPECT_EQ(appThemeMode().value(), c.want) << c.stored.dump();
  }
}

TEST(AppWorkbenchTheme, RecordsHoldTheirRoles) {
  const auto& all = AppWorkbenchTheme::all();
  // Fatal on failure, because the loop below indexes four entries.
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(int(all[i].id), i);
  const auto& a = AppWorkbenchTheme::forId(AppWorkbenchThemeId::a);
  const auto& b = AppWorkbenchTheme::forId(AppWorkbenchThemeId::b);
  const auto& c = AppWorkbenchTheme::forId(AppWorkbenchThemeId::c);
  const auto& d = AppWorkbenchTheme::forId(AppWorkbenchThemeId::d);
  EXPECT_EQ(a.title, QString("A 钴蓝工作台"));
  EXPECT_EQ(d.description, QString("低眩光暗色主题，适合夜间和大屏监看。"));
  EXPECT_FALSE(a.isDark());
  EXPECT_FALSE(b.isDark());
  EXPECT_FALSE(c.isDark());
  EXPECT_TRUE(d.isDark());
  // Spot checks across the table (first, middle and last roles).
  EXPECT_EQ(a.background.rgba(), 0xFFF4F8FFu);
  // The first byte is alpha: 0xDD is 221 of 255, about 0.87, so this panel lets some of what is
  // behind it show through.
  EXPECT_EQ(a.floatingPanel.rgba(), 0xDDFFFFFFu);
  EXPECT_EQ(b.success.rgba(), 0xFF8B5CF6u);  // violet, not green
  EXPECT_EQ(c.mapBackground.rgba(), 0xFFF2F4F5u);
  EXPECT_EQ(c.shadow.rgba(), 0x17145C3Au);
  EXPECT_EQ(d.textSecondary.rgba(), 0xFF93A4BBu);
  EXPECT_EQ(d.danger.rgba(), 0xFFFF5F7Au);
  EXPECT_EQ(d.accentStart.rgba(), 0xFF0B63F6u);
  EXPECT_EQ(d.accentEnd.rgba(), 0xFF20C7E8u);
  EXPECT_EQ(b.primaryStrong.rgba(), 0xFF6D28D9u);
  // Addresses are compared: lerp hands back one of the two records without mixing colours. At 0.49
  // that is still the first, from 0.5 the second.
  EXPECT_EQ(&AppWorkbenchTheme::lerp(a, d, 0.49), &a);
  EXPECT_EQ(&AppWorkbenchTheme::lerp(a, d, 0.5), &d);
}

TEST(AppToolkitTheme, TextStylesFollowTheMetricsAndTheTheme) {
  const auto comfortable =
      AppTheme::forWorkbench(AppWorkbenchThemeId::a, AppUiDensity::comfortable);
  const auto compact = AppTheme::forWorkbench(AppWorkbenchThemeId::a, AppUiDensity::compact);
  const auto standard = AppTheme::forWorkbench(AppWorkbenchThemeId::d);
  EXPECT_DOUBLE_EQ(comfortable.textStyle(AppTextStyle::bodyMedium).size, 13.5);
  EXPECT_DOUBLE_EQ(compact.textStyle(AppTextStyle::bodyMedium).size, 12.0);
  EXPECT_DOUBLE_EQ(standard.textStyle(AppTextStyle::displayLarge).size, 32.0);
  EXPECT_EQ(standard.textStyle(AppTextStyle::titleLarge).weight, 700);
  // Body colour textSecondary, display colour textPrimary.
  const auto& d = AppWorkbenchTheme::forId(AppWorkbenchThemeId::d);
  EXPECT_EQ(standard.textStyle(AppTextStyle::bodyMedium).color, d.textSecondary);
  EXPECT_EQ(standard.textStyle(AppTextStyle::displaySmall).color, d.textPrimary);
  // Tool tips: 0.94 in the light themes, 0.90 in the dark one.
  EXPECT_NEAR(compact.toolTipBackground().alphaF(), 0.94, 0.003);
  // The tolerance covers an alpha rounded to steps of 1/255: half a step is just under 0.002.
  EXPECT_NEAR(standard.toolTipBackground().alphaF(), 0.90, 0.003);
  // The palette carries the theme.
  EXPECT_EQ(standard.palette.color(QPalette::Window), d.background);
  EXPECT_EQ(standard.palette.color(QPalette::Highlight), d.primary);
  EXPECT_EQ(standard.font.families().first(), QString("HarmonyOS Sans SC"));
  EXPECT_TRUE(standard.font.families().contains("Noto Sans CJK SC"));
}

TEST(AppToolkitTheme, StyleSheetAppliesColoursAndSizesToWidgets) {
  AppUiScope scope(AppWorkbenchThemeId::b);
  scope.setPlatformTextScale(1.0);
  scope.resize(1920, 1080);  // standard metrics
  auto* title = new QLabel(QString("标题"), &scope);
  setAppTextStyle(title, AppTextStyle::titleLarge);
  auto* muted = new QLabel(QString("提示"), &scope);
  setAppTextStyle(muted, AppTextStyle::bodySmall);
  setAppTextColor(muted, AppColorRole::textMuted);
  scope.show();
  // Lets the scope's style reach the labels before their palettes and fonts are read.
  QApplication::processEvents();
  const auto& b = AppWorkbenchTheme::forId(AppWorkbenchThemeId::b);
  // No colour role was set on the title, so it shows the default of its text style;
  // setAppTextColor overrides that default for the other label.
  EXPECT_EQ(title->palette().color(QPalette::WindowText), b.textSecondary);
  EXPECT_EQ(muted->palette().color(QPalette::WindowText), b.textMuted);
  EXPECT_EQ(QFontInfo(title->font()).pixelSize(), 16);
  EXPECT_EQ(title->font().weight(), QFont::Bold);
  EXPECT_EQ(QFontInfo(muted->font()).pixelSize(), 12);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), b.background);
}

TEST(AppToolkitTheme, OfFindsTheScopeOrFallsBackToThemeA) {
  AppUiScope scope(AppWorkbenchThemeId::d);
  auto* inner = new QWidget(&scope);
  QWidget outside;
  EXPECT_EQ(AppWorkbenchTheme::of(inner).id, AppWorkbenchThemeId::d);
  // The application now wears the dark theme, yet a widget outside any scope reads A.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window),
            AppWorkbenchTheme::forId(AppWorkbenchThemeId::d).background);
  EXPECT_EQ(AppWorkbenchTheme::of(&outside).id, AppWorkbenchThemeId::a);
  EXPECT_EQ(AppWorkbenchTheme::of(nullptr).id, AppWorkbenchThemeId::a);
  EXPECT_EQ(uiMetrics(&outside), AppUiMetrics::standard());
}

TEST(AppToolkitTheme, APixelOfResizeDoesNotChangeTheStyleSheet) {
  // Re-applying the sheet re-polishes every widget; the automatic metrics must not do that on
  // every pixel of a window drag.
  const auto at = [](double h) {
    const AppUiMetrics m = autoMetricsForSize({1600, h});
    return AppTheme::forWorkbench(AppWorkbenchThemeId::a, m.density, m);
  };
  int changes = 0;
  // Each pixel moves the title bar by 8 / 360 = 0.022 px, so the metrics differ at all 200 steps,
  // but at most 8 of them may give a new sheet. The switch from compact to standard density,
  // between 899 and 900, falls in this range and may be one of them.
  for (int h = 801; h <= 1000; ++h)
    if (at(h).styleSheet != at(h - 1).styleSheet) ++changes;
  EXPECT_LE(changes, 8);
  EXPECT_EQ(at(900).font, at(901).font);
  // Across the whole band the body text still grows from 12 to 13 px.
  EXPECT_NE(at(721).styleSheet, at(1079).styleSheet);
}
