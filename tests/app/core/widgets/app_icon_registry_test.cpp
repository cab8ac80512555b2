// Every icon the workbench registers draws something at the sizes screens use.
#include "core/widgets/app_icon_registry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSet>

using namespace terrakit;

namespace {

int inkedPixels(const AppIconDescription& icon, int size) {
  const QImage img = renderAppIcon(icon, size, QColor(0x34, 0x40, 0x54)).toImage();
  int inked = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) inked += qAlpha(img.pixel(x, y)) > 64;
  return inked;
}

}  // namespace

TEST(AppIconRegistry, EveryRegisteredIconDrawsAtSixteenTwentyAndTwentyFour) {
  const QList<AppIconRegistryEntry> icons = registeredAppIcons();
  QSet<QString> names;
  for (const AppIconRegistryEntry& e : icons) {
    EXPECT_FALSE(names.contains(e.name)) << e.name.toStdString();
    names.insert(e.name);
    ASSERT_NE(e.make, nullptr) << e.name.toStdString();
    const AppIconDescription icon = e.make();
    EXPECT_FALSE(icon.isEmpty()) << e.name.toStdString();
    for (int size : {16, 20, 24}) {
      // A line icon at 16 px inks a few dozen pixels; a blank one none.
      EXPECT_GE(inkedPixels(icon, size), size / 2) << e.name.toStdString() << " at " << size;
    }
  }
  // The sets of the screens that once drew blank tiles are among them.
  for (const char* name :
       {"attribute_table_panel.searchIcon", "attribute_table_panel.zoomInIcon",
        "layer_action_icons.columnsGear", "layer_action_icons.arithmetic",
        "layer_action_icons.funnel", "layer_action_icons.trayDown",
        "privacy_consent_gate.laptopIcon", "account_dialog.personIcon",
        "settings_widgets.SettingsIcons::gear", "app_icon.AppIcons::infoCircle"}) {
    EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
  }
  EXPECT_GE(icons.size(), 200);
}

TEST(AppIconRegistry, ElementsWithoutPaintAreDrawnAsLines) {
  // A description that names neither stroke nor fill, as several screens write them.
  const AppIconDescription bare = {appSvgPath("M4 12h16"), appSvgCircle("12", "12", "6")};
  const QString svg = QString::fromUtf8(appIconSvg(bare, QColor(0x11, 0x22, 0x33)));
  EXPECT_EQ(svg.count(QStringLiteral("stroke=\"#112233\"")), 2);
  EXPECT_TRUE(svg.contains(QStringLiteral("stroke-width=\"1.8\"")));
  EXPECT_GE(inkedPixels(bare, 20), 20);
  // Painted elements keep their own paint: a filled dot gets no outline.
  const AppIconDescription dot = {
      appSvgElement("circle", {{"cx", "12"}, {"cy", "12"}, {"r", "3"}, {"fill", "currentColor"}})};
  const QString filled = QString::fromUtf8(appIconSvg(dot, QColor(0x11, 0x22, 0x33)));
  EXPECT_FALSE(filled.contains(QStringLiteral("stroke=")));
  EXPECT_TRUE(filled.contains(QStringLiteral("fill=\"#112233\"")));
}
