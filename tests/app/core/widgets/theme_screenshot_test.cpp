// Renders a sample page under each workbench theme and checks the colours and the Chinese
// text on the picture. The pictures go to $TERRAKIT_SHOT_DIR (or a fresh temporary folder) for
// a look by eye; they are never part of the tree.
#include "core/theme/app_ui_scope.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/app_message_banner.h"
#include "core/widgets/app_switch.h"
#include "core/widgets/app_toast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTextLayout>

using namespace terrakit;

namespace {

// A folder named by the environment wins and is created with its parents if needed. The temporary
// folder is static, so it is made once, on the first call, and all later calls share its path.
QString shotDir() {
  static QTemporaryDir fallback(QDir::temp().filePath("terrakit-theme-shots-XXXXXX"));
  const QString env = qEnvironmentVariable("TERRAKIT_SHOT_DIR");
  if (!env.isEmpty()) {
    QDir().mkpath(env);
    return env;
  }
  // Without this the folder and its pictures would be deleted when the static object is destroyed
  // at program exit.
  fallback.setAutoRemove(false);
  return fallback.path();
}

// Sums the differences of the three channels and ignores alpha, so the result runs from 0 to 765.
// For example, (10, 20, 30) and (13, 18, 30) are 5 apart.
int colourDistance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// Pixels of `img` inside `area` within `tolerance` of `colour`.
int countNear(const QImage& img, const QRect& area, const QColor& colour, int tolerance) {
  int n = 0;
  // bottom() and right() are the last pixels inside the rectangle, hence the <= in both loops. The
  // area has to lie within the image.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (colourDistance(img.pixelColor(x, y), colour) <= tolerance) ++n;
  return n;
}

// The constructor builds, lays out and shows everything, toast included, so an instance can be
// grabbed at once. The labels are kept because the test needs their positions.
struct SamplePage {
  AppToastScope toasts;
  AppUiScope* ui = nullptr;
  QLabel* title = nullptr;
  QLabel* body = nullptr;

  explicit SamplePage(AppWorkbenchThemeId id) {
    ui = new AppUiScope(id);
    ui->setPlatformTextScale(1.0);
    toasts.setChild(ui);
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(24, 20, 24, 20);
    col->setSpacing(12);
    const auto& t = AppWorkbenchTheme::forId(id);
    title = new QLabel(t.title);
    setAppTextStyle(title, AppTextStyle::headlineLarge);
    col->addWidget(title);
    body = new QLabel(t.description);
    col->addWidget(body);
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("确定导出");
    setAppButtonKind(ok, AppButtonKind::filled);
    auto* cancel = new QPushButton("取消");
    auto* chip = new QPushButton("面积统计");
    chip->setCheckable(true);
    chip->setChecked(true);
    setAppButtonKind(chip, AppButtonKind::chip);
    auto* check = new QCheckBox("显示标注");
    check->setChecked(true);
    auto* sw = new AppSwitch;
    sw->setChecked(true);
    // The list type is spelled out because a braced list of different pointer types cannot be
    // deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{ok, cancel, chip, check, sw})
      row->addWidget(w);
    row->addStretch(1);
    col->addLayout(row);
    auto* edit = new QLineEdit("林班小班 图层");
    col->addWidget(edit);
    col->addWidget(
        new AppMessageBanner(AppFeedbackTone::info, "提示", "图层已加载，共 128 个要素。"));
    col->addWidget(new AppMessageBanner(AppFeedbackTone::warning, "",
                                        "坐标系未定义，按 CGCS2000 处理。", "设置", [] {}));
    col->addWidget(new AppMessageBanner(AppFeedbackTone::processing, "", "正在计算面积……"));
    col->addStretch(1);
    ui->setChild(page);
    toasts.resize(900, 640);
    toasts.show();
    // The first pass lays out the page before the toast is raised, the second lets the toast take
    // its place before the picture is taken.
    QApplication::processEvents();
    AppToast::success(page, "已导出到 林业调查.gpkg");
    QApplication::processEvents();
  }
};

}  // namespace

TEST(ThemeScreenshots, EachThemeRendersChineseTextInItsColours) {
  const QString dir = shotDir();
  for (const auto& theme : AppWorkbenchTheme::all()) {
    SamplePage page(theme.id);
    // RGB32 has no alpha channel, so the comparisons work on plain opaque colours.
    const QImage img = page.toasts.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString file =
        QDir(dir).filePath(QStringLiteral("theme-%1.png").arg(appWorkbenchThemeKey(theme.id)));
    ASSERT_TRUE(img.save(file)) << file.toStdString();

    // Page background, and heading glyphs in the primary text colour on it.
    EXPECT_LE(colourDistance(img.pixelColor(6, img.height() - 6), theme.background), 3);
    // The label's geometry is relative to the page. Adding the offset of ui inside toasts gives
    // image coordinates, provided the page starts at the origin of ui and one widget pixel is one
    // image pixel.
    const QRect titleArea =
        page.title->geometry().translated(page.ui->mapTo(&page.toasts, QPoint()));
    // The tolerance of 40 lets in glyph edges that are slightly blended with the background; more
    // than 40 such pixels must be found.
    EXPECT_GT(countNear(img, titleArea, theme.textPrimary, 40), 40) << theme.title.toStdString();
    const QRect bodyArea = page.body->geometry().translated(page.ui->mapTo(&page.toasts, QPoint()));
    EXPECT_GT(countNear(img, bodyArea, theme.textSecondary, 40), 20) << theme.title.toStdString();
    // The toast card sits in the top-right corner.
    ASSERT_NE(page.toasts.floatingToast(), nullptr);
  }
  std::printf("theme screenshots in %s\n", qPrintable(dir));
}

TEST(ThemeScreenshots, ChineseTextUsesARealCjkFont) {
  const QFont font = AppTheme::forWorkbench(AppWorkbenchThemeId::a).font;
  QTextLayout layout(QStringLiteral("图层面板"), font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  // A run uses a single font, so a fallback font appears as a run of its own and is checked as
  // well.
  const auto runs = layout.glyphRuns();
  ASSERT_FALSE(runs.isEmpty());
  for (const QGlyphRun& run : runs) {
    const QRawFont raw = run.rawFont();
    // U+56FE is the first character of the laid-out text.
    EXPECT_TRUE(raw.supportsCharacter(QChar(0x56FE))) << raw.familyName().toStdString();
    for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u);  // 0 is the missing glyph
  }
}
