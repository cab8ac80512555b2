/*
 * Checks an icon description on its way to SVG text, to pixels and to a widget. The same
 * two-element description, or a ready-made icon, goes through appIconSvg(), renderAppIcon() or
 * appIcon(), and the tests compare attributes, pixel colours and widget properties with what the
 * description and the arguments asked for. The widget tests also fix what a caller gets for a
 * value that is no icon.
 */
#include "core/widgets/app_icon.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QVariant>

using namespace terrakit;

namespace {

// Holds a stroked and a filled element, so both paints get the colour. The "key" entries and the
// path's own strokeWidth of 1.5 must not reach the SVG, while camel-case names such as fillRule
// come out hyphenated.
AppIconDescription pinIcon() {
  return {{"path",
           {{"key", "0"},
            {"d", "M12 21s-6-5.3-6-10a6 6 0 0 1 12 0c0 4.7-6 10-6 10z"},
            {"stroke", "currentColor"},
            {"strokeWidth", "1.5"},
            {"strokeLinecap", "round"},
            {"strokeLinejoin", "round"},
            {"fillRule", "evenodd"}}},
          {"circle",
           {{"key", "1"}, {"cx", "12"}, {"cy", "11"}, {"r", "2.5"}, {"fill", "currentColor"}}}};
}

}  // namespace

TEST(AppIcon, SvgUsesTheColourAndTheFixedStrokeWidth) {
  const QString svg = QString::fromUtf8(appIconSvg(pinIcon(), QColor(0x11, 0x22, 0x33)));
  EXPECT_TRUE(svg.startsWith("<svg"));
  EXPECT_TRUE(svg.contains("viewBox=\"0 0 24 24\""));
  EXPECT_TRUE(svg.contains("fill=\"none\""));  // no fill by default
  EXPECT_TRUE(svg.contains("stroke-width=\"1.8\""));
  // The search covers the whole SVG, so path data or a radius containing these characters would
  // fail it too.
  EXPECT_FALSE(svg.contains("1.5"));
  EXPECT_TRUE(svg.contains("stroke-linecap=\"round\""));
  EXPECT_TRUE(svg.contains("stroke-linejoin=\"round\""));
  EXPECT_TRUE(svg.contains("fill-rule=\"evenodd\""));
  EXPECT_TRUE(svg.contains("stroke=\"#112233\""));
  EXPECT_TRUE(svg.contains("fill=\"#112233\""));
  EXPECT_FALSE(svg.contains("key="));
  EXPECT_FALSE(svg.contains("currentColor"));
  EXPECT_FALSE(svg.contains("opacity"));

  const QString translucent =
      QString::fromUtf8(appIconSvg(pinIcon(), QColor(0x11, 0x22, 0x33, 128), 2.0));
  // Alpha 128 of 255 is about 0.502, so only the leading digits are compared. The opaque colour
  // above writes no opacity attribute.
  EXPECT_TRUE(translucent.contains("stroke-opacity=\"0.50"));
  EXPECT_TRUE(translucent.contains("fill-opacity=\"0.50"));
  EXPECT_TRUE(translucent.contains("stroke-width=\"2\""));
}

TEST(AppIcon, RendersInItsColour) {
  const QImage img = renderAppIcon(AppIcons::checkCircle(), 48, QColor(Qt::red)).toImage();
  ASSERT_EQ(img.size(), QSize(48, 48));
  int red = 0;
  int other = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // Pixels less than half opaque, such as faint antialiased edges, are not judged for colour.
      if (c.alpha() < 128) continue;
      (c.red() > 200 && c.green() < 60 && c.blue() < 60 ? red : other)++;
    }
  }
  EXPECT_GT(red, 100);
  EXPECT_EQ(other, 0);
  // Inside the circle, away from the tick, stays empty (strokes only).
  EXPECT_LT(img.pixelColor(24, 14).alpha() + img.pixelColor(14, 34).alpha(), 16);
}

TEST(AppIcon, AnythingButADescriptionOrGlyphGivesTheInformationIcon) {
  const QVariant values[] = {QVariant(), QVariant(QString("map")), QVariant(42)};
  for (const QVariant& v : values) {
    // No parent is passed, so the unique_ptr owns the widget.
    std::unique_ptr<QWidget> w(appIcon(v, 20, QColor(Qt::blue)));
    auto* icon = qobject_cast<AppIcon*>(w.get());
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(appIconSvg(icon->icon(), Qt::blue), appIconSvg(AppIcons::infoCircle(), Qt::blue));
    EXPECT_EQ(icon->size(), QSize(20, 20));
    EXPECT_EQ(icon->effectiveColor(), QColor(Qt::blue));
    EXPECT_DOUBLE_EQ(icon->strokeWidth(), 1.8);
  }
  std::unique_ptr<QWidget> described(appIcon(QVariant::fromValue(pinIcon()), 16));
  auto* icon = qobject_cast<AppIcon*>(described.get());
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->icon().size(), 2);
  // No colour given: the theme's icon colour (theme A outside a scope).
  EXPECT_EQ(icon->effectiveColor(), QColor::fromRgba(0xFF667085));

  // Even a null QIcon counts as a glyph: the type held by the variant decides, and the result is a
  // different widget of the requested size.
  std::unique_ptr<QWidget> glyph(appIcon(QVariant::fromValue(QIcon()), 16));
  EXPECT_EQ(qobject_cast<AppIcon*>(glyph.get()), nullptr);
  EXPECT_EQ(glyph->size(), QSize(16, 16));
}
