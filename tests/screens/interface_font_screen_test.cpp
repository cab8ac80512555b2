// The interface font on the display: interface text, Chinese and Latin, is drawn in
// HarmonyOS Sans SC once set-up has installed it and the workbench has registered it; without it,
// in the next font of the theme's list that the machine has.
#include "core/theme/app_fonts.h"
#include "core/theme/app_theme.h"
#include "screens/screen_fit.h"
#include "support/test_env.h"

#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>

using namespace terrakit;

namespace {

const QString kFamily = QStringLiteral("HarmonyOS Sans SC");

// The fonts the text is drawn from in `font`, one per run, in order.
QList<QRawFont> fontsOfText(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QList<QRawFont> out;
  for (const QGlyphRun& run : layout.glyphRuns()) out << run.rawFont();
  return out;
}

QStringList familiesOf(const QList<QRawFont>& fonts) {
  QStringList out;
  for (const QRawFont& f : fonts) out << f.familyName();
  return out;
}

// The outline of `ch` in `font`.
QPainterPath outlineOf(const QRawFont& font, QChar ch) {
  const QList<quint32> glyphs = font.glyphIndexesForString(QString(ch));
  return glyphs.size() == 1 && glyphs[0] != 0 ? font.pathForGlyph(glyphs[0]) : QPainterPath();
}

// Whether two outlines are the same drawing, to a tenth of a pixel.
bool sameOutline(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    const QPainterPath::Element p = a.elementAt(i), q = b.elementAt(i);
    if (p.type != q.type || std::abs(p.x - q.x) > 0.1 || std::abs(p.y - q.y) > 0.1) return false;
  }
  return true;
}

// The registered font file of `dirs` whose style is `style`, at `pixelSize`.
QRawFont installedFile(const QStringList& dirs, const QString& style, double pixelSize) {
  for (const QString& dir : dirs) {
    for (const QFileInfo& file : QDir(dir).entryInfoList({QStringLiteral("*.ttf")}, QDir::Files)) {
      QRawFont raw(file.absoluteFilePath(), pixelSize);
      if (raw.isValid() && raw.familyName() == kFamily && raw.styleName() == style) return raw;
    }
  }
  return {};
}

}  // namespace

TEST(InterfaceFontScreen, TextIsDrawnInHarmonyOsSansScWhenInstalledElseInTheFallback) {
  ASSERT_EQ(AppTypography::fontFamilies().value(0), kFamily);
  const QString text = QStringLiteral("图层面积统计 Layer 2026");
  ASSERT_FALSE(QFontDatabase::families().contains(kFamily))
      << "the font is registered before the workbench registers it";

  QWidget window;
  window.setAutoFillBackground(true);
  auto* label = new QLabel(text);
  setAppTextStyle(label, AppTextStyle::titleLarge);
  auto* box = new QVBoxLayout(&window);
  box->addWidget(label);
  box->addStretch();
  ASSERT_TRUE(test::showOnScreen(&window, QSize(420, 120), QPoint(60, 60)));
  const QColor background = window.palette().color(QPalette::Window);

  // Nothing in the folders: the next font of the list draws the text.
  test::TempDir empty;
  EXPECT_TRUE(registerAppFonts({empty.path()}).isEmpty());
  const QList<QRawFont> fallback = fontsOfText(text, label->font());
  ASSERT_FALSE(fallback.isEmpty());
  for (const QRawFont& f : fallback) {
    EXPECT_NE(f.familyName(), kFamily);
    EXPECT_TRUE(AppTypography::fontFamilies().contains(f.familyName()))
        << f.familyName().toStdString() << " is not a font of the theme's list";
  }
  EXPECT_NE(QFontInfo(label->font()).family(), kFamily);
  const QImage before = test::grabFromScreen(label);
  EXPECT_TRUE(test::holdsMoreThan(before, background));
  test::saveScreenShot(QStringLiteral("interface_font_fallback"));

  // The folders set-up installs into.
  const QList<int> ids = registerAppFonts();
  if (ids.isEmpty()) {
    std::cout << "HarmonyOS Sans SC is not installed (bash scripts/install-interface-font.sh); "
                 "the fallback was checked.\n";
    return;
  }
  label->update();
  test::settleLayouts();
  const QList<QRawFont> drawn = fontsOfText(text, label->font());
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_EQ(familiesOf(drawn), QStringList(drawn.size(), kFamily)) << "Chinese and Latin alike";
  EXPECT_EQ(QFontInfo(label->font()).family(), kFamily);
  // A glyph's outline is the installed file's own, not the fallback's.
  const QRawFont file = installedFile(appFontDirs(), drawn[0].styleName(), drawn[0].pixelSize());
  ASSERT_TRUE(file.isValid()) << drawn[0].styleName().toStdString();
  for (QChar ch : {QChar(u'图'), QChar(u'L')}) {
    const QPainterPath outline = outlineOf(drawn[0], ch);
    EXPECT_FALSE(outline.isEmpty());
    EXPECT_TRUE(sameOutline(outline, outlineOf(file, ch)));
    EXPECT_FALSE(sameOutline(outline, outlineOf(fallback[0], ch)));
  }
  const QImage after = test::grabFromScreen(label);
  EXPECT_TRUE(test::holdsMoreThan(after, background));
  EXPECT_NE(after, before) << "the text on the screen was drawn again in the new font";
  test::saveScreenShot(QStringLiteral("interface_font_installed"));

  for (int id : ids) QFontDatabase::removeApplicationFont(id);
}

// The emoji of the interface's own texts (the legend editor's 📁 and 🏷, the chat panel's 🖼,
// 🛡 and 💬) and of answers (🌲, 🗺️): each comes from a font that has it, once set-up
// has installed the emoji font, and is drawn on the display.
TEST(InterfaceFontScreen, EmojiAreDrawnFromAFontThatHasThem) {
  const QStringList emoji = {
      QStringLiteral("📁"), QStringLiteral("🏷"), QStringLiteral("🖼"),   QStringLiteral("🛡"),
      QStringLiteral("💬"), QStringLiteral("🌲"),    QStringLiteral("🗺️")};
  QWidget window;
  window.setAutoFillBackground(true);
  auto* box = new QVBoxLayout(&window);
  QList<QLabel*> labels;
  for (const QString& e : emoji) {
    auto* label = new QLabel(e + QStringLiteral(" 图层"));
    setAppTextStyle(label, AppTextStyle::bodyLarge);
    box->addWidget(label);
    labels << label;
  }
  box->addStretch();
  ASSERT_TRUE(test::showOnScreen(&window, QSize(300, 420), QPoint(60, 60)));
  test::saveScreenShot(QStringLiteral("interface_font_emoji"));
  const QColor background = window.palette().color(QPalette::Window);
  for (int i = 0; i < emoji.size(); ++i) {
    const QString& e = emoji[i];
    SCOPED_TRACE(e.toStdString());
    const char32_t code = e.toUcs4().first();
    const QList<QRawFont> fonts = fontsOfText(e, labels[i]->font());
    // (A variation selector after it may come from another font.)
    EXPECT_TRUE(std::any_of(fonts.cbegin(), fonts.cend(),
                            [&](const QRawFont& f) { return f.supportsCharacter(code); }))
        << "no font has it (bash scripts/install-deps.sh installs fonts-noto-color-emoji); drawn "
           "from "
        << familiesOf(fonts).join(QStringLiteral(", ")).toStdString();
    // The emoji's own place on the screen, left of the text: drawn.
    const QFontMetrics fm(labels[i]->font());
    const QRect glyph(labels[i]->contentsRect().left(), 0, fm.horizontalAdvance(e),
                      labels[i]->height());
    EXPECT_TRUE(test::holdsMoreThan(test::grabFromScreen(labels[i], glyph), background));
  }
}
