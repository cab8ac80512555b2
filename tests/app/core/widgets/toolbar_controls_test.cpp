// The shared controls of the title-bar toolbars.
#include "core/widgets/toolbar_controls.h"

#include <QAction>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace terrakit {
namespace {

// The value is read as AARRGGBB, so the accent is fully opaque.
const QColor kAccent = QColor::fromRgba(0xFF0B61F4);

AppIconDescription someIcon() { return ToolbarIcons::layers(); }

// Sends the enter or leave event straight to the widget, so hover state does not depend on where
// the real pointer is.
void hover(QWidget* w, bool in) {
  if (in) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(w, &e);
  } else {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
  }
}

TEST(ToolbarButton, LooksFollowOperationActiveAndHover) {
  // Without a callback the button is disabled, and hovering must change neither its text colour
  // nor its empty background.
  ToolbarBtn disabled(someIcon(), QStringLiteral("导出"), kAccent, nullptr);
  EXPECT_FALSE(disabled.isEnabled());
  EXPECT_EQ(disabled.foregroundColor().rgba(), 0xFFB9D3FFu);
  hover(&disabled, true);
  EXPECT_EQ(disabled.backgroundColor().alpha(), 0);
  EXPECT_EQ(disabled.foregroundColor().rgba(), 0xFFB9D3FFu);
  EXPECT_EQ(disabled.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(disabled.toolTip(), QStringLiteral("导出"));

  int taps = 0;
  ToolbarBtn button(someIcon(), QStringLiteral("收起表"), kAccent, [&] { ++taps; });
  EXPECT_EQ(button.height(), 32);
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(button.foregroundColor().rgba(), 0xFF475467u);
  EXPECT_EQ(button.backgroundColor().alpha(), 0);
  button.setActive(true);
  EXPECT_EQ(button.foregroundColor(), kAccent);
  // rgb() leaves alpha out, so the tint's strength is checked separately. The tolerance covers
  // rounding to 8 bits: 0.16 becomes 41 of 255, about 0.161.
  EXPECT_EQ(button.backgroundColor().rgb(), kAccent.rgb());
  EXPECT_NEAR(button.backgroundColor().alphaF(), 0.16, 0.01);
  // Active is switched off first so that the weaker hover tint of 0.12 can be seen by itself.
  button.setActive(false);
  hover(&button, true);
  EXPECT_EQ(button.foregroundColor(), kAccent);
  EXPECT_NEAR(button.backgroundColor().alphaF(), 0.12, 0.01);

  button.resize(button.sizeHint());
  QTest::mousePress(&button, Qt::LeftButton);
  EXPECT_TRUE(button.isPressed());
  hover(&button, false);  // leaving clears hover and press
  EXPECT_FALSE(button.isPressed());
  EXPECT_FALSE(button.isHovered());
  // The earlier press was dropped when the pointer left, so only this complete click reaches the
  // callback.
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(button.isPressed());

  button.setTooltipText(QStringLiteral("收起属性表"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("收起属性表"));
  // With no tooltip text of its own the button falls back to its label.
  button.setTooltipText(std::nullopt);
  EXPECT_EQ(button.toolTip(), QStringLiteral("收起表"));
}

// 0.125 and 0.375 are exact in binary, so 12.5 and 37.5 are true halves. Rounding halves to even
// would turn the first into 12%.
TEST(ToolbarOpacity, PercentRoundsHalvesAwayFromZero) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.125, "13%"}, {0.375, "38%"}, {0.5, "50%"}, {0.0, "0%"}, {1.0, "100%"}};
  for (const auto& c : cases) EXPECT_EQ(toolbarOpacityPercent(c.value), QString(c.text));
}

TEST(ToolbarOpacity, SliderReportsEveryValueWhileDragging) {
  QList<double> seen;
  ToolbarOpacityBtn button(1.0, kAccent, [&](double v) { seen.append(v); });
  EXPECT_EQ(button.toolTip(), QStringLiteral("不透明度"));
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  hover(&button, true);
  EXPECT_EQ(button.foregroundColor().rgba(), 0xFF0B61F4u);
  button.show();
  button.click();
  ASSERT_TRUE(button.menu());
  EXPECT_TRUE(button.menu()->isVisible());
  EXPECT_EQ(button.menu()->width(), 220);
  QSlider* slider = button.slider();
  ASSERT_TRUE(slider);
  EXPECT_EQ(slider->value(), slider->maximum());
  auto* percent = button.menu()->findChild<QLabel*>(QStringLiteral("toolbarOpacityPercent"));
  ASSERT_TRUE(percent);
  EXPECT_EQ(percent->text(), QStringLiteral("100%"));

  // Slider positions are thousandths, so 900 is reported as 0.9. Each of the five positions
  // reports at once, and letting go adds no sixth call.
  slider->setSliderDown(true);
  for (int v = 900; v >= 500; v -= 100) slider->setSliderPosition(v);
  slider->setSliderDown(false);
  EXPECT_EQ(seen, QList<double>({0.9, 0.8, 0.7, 0.6, 0.5}));
  EXPECT_EQ(button.value(), 0.5);
  EXPECT_EQ(percent->text(), QStringLiteral("50%"));

  // A rebuild with the same layer value keeps the slider's value; a new one replaces it.
  button.setFieldValue(1.0);
  // The constructor was given 1.0, so passing 1.0 again is no change and the dragged 0.5 stays;
  // 0.25 differs from it and wins.
  EXPECT_EQ(button.value(), 0.5);
  button.setFieldValue(0.25);
  EXPECT_EQ(button.value(), 0.25);
  EXPECT_EQ(percent->text(), QStringLiteral("25%"));
  // Values set from outside do not call back, so the list still holds just the five from the drag.
  EXPECT_EQ(seen.size(), 5);

  button.click();
  EXPECT_FALSE(button.menu()->isVisible());
}

TEST(ToolbarMore, MenuRunsEntriesAndClosesOnSecondTap) {
  QStringList ran;
  ToolbarMoreBtn more({{someIcon(), QStringLiteral("融合"), [&] { ran << "融合"; }},
                       {someIcon(), QStringLiteral("简化"), [&] { ran << "简化"; }}},
                      kAccent, someIcon(), QStringLiteral("更多"));
  EXPECT_EQ(more.toolTip(), QStringLiteral("更多"));
  more.show();
  more.click();
  ASSERT_TRUE(more.isMenuOpen());
  const QList<QAction*> actions = more.menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[1]->text(), QStringLiteral("简化"));
  more.click();
  EXPECT_FALSE(more.isMenuOpen());
  // Opens the menu a third time, so the entry is triggered from an open menu; only that entry's
  // callback may run.
  more.click();
  more.menu()->actions()[1]->trigger();
  EXPECT_EQ(ran, QStringList({"简化"}));
}

TEST(ToolbarLabels, ScopeDecidesBetweenLabelsAndIcons) {
  // A control with no label scope above it shows its label.
  ToolbarBtn loose(someIcon(), QStringLiteral("定位"), kAccent, [] {});
  EXPECT_TRUE(ToolbarLabelScope::showLabelsOf(&loose));
  EXPECT_TRUE(loose.showsLabel());

  // The scope lives on the stack and owns the row and its controls through the parent chain.
  ToolbarLabelScope scope(false);
  auto* row = new QWidget(&scope);
  auto* layout = new QHBoxLayout(row);
  auto* button = new ToolbarBtn(someIcon(), QStringLiteral("定位"), kAccent, [] {});
  const QString longName = QStringLiteral("非常非常非常非常非常非常非常长的图层名称");
  auto* chip = new ToolbarSelectionChip(longName);
  layout->addWidget(button);
  layout->addWidget(new ToolbarSep);
  layout->addWidget(chip);
  EXPECT_FALSE(button->showsLabel());
  EXPECT_EQ(button->sizeHint(), QSize(32, 32));
  EXPECT_FALSE(chip->showsLabel());
  // While the label is hidden, the tooltip is where the full name can be read.
  EXPECT_EQ(chip->toolTip(), longName);

  scope.setShowLabels(true);
  EXPECT_TRUE(button->showsLabel());
  EXPECT_GT(button->sizeHint().width(), 32);
  EXPECT_TRUE(chip->showsLabel());
  EXPECT_LE(chip->sizeHint().width(), ToolbarSelectionChip::kMaxWidth);
  // Nothing is shown here, so the chip is sized by hand; the shown text is cut to the chip's
  // actual width.
  chip->resize(chip->sizeHint());
  EXPECT_TRUE(chip->shownText().endsWith(QChar(0x2026)));

  // Moving a control out of the scope shows its label again.
  scope.setShowLabels(false);
  // This also takes the button away from its owner, which is why it is deleted by hand below.
  button->setParent(nullptr);
  EXPECT_TRUE(button->showsLabel());
  delete button;
}

// At the width it asks for, the chip shows a text that fits whole, whatever fraction of a
// pixel the text's width ends in; only a text longer than the chip may be is cut, and then the
// tooltip holds it.
TEST(ToolbarLabels, ChipShowsAFittingTextWhole) {
  QStringList texts{QStringLiteral("未发现问题"), QStringLiteral("质检未完成"),
                    QStringLiteral("检查缝隙…"), QStringLiteral("工作台 · 2层"),
                    QStringLiteral("Layer 17")};
  // The changing numbers give many slightly different text widths, which exercises the rounding of
  // the width the chip asks for.
  for (int n = 1; n <= 40; ++n) texts << QStringLiteral("发现 %1 处问题").arg(n);
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    ToolbarSelectionChip chip(text);
    chip.resize(chip.sizeHint());
    // Below the maximum the requested width was not capped, so the text must be whole and needs no
    // tooltip. At the maximum it may be cut, so the tooltip must carry it.
    if (chip.width() < ToolbarSelectionChip::kMaxWidth) {
      EXPECT_EQ(chip.shownText(), chip.text()) << chip.width() << " px";
      EXPECT_TRUE(chip.toolTip().isEmpty());
    } else {
      EXPECT_EQ(chip.toolTip(), chip.text());
    }
  }
  ToolbarSelectionChip cut(QStringLiteral("非常非常非常非常非常非常非常长的图层名称"));
  cut.resize(cut.sizeHint());
  EXPECT_TRUE(cut.shownText().endsWith(QChar(0x2026)));
  EXPECT_EQ(cut.toolTip(), cut.text());
}

}  // namespace
}  // namespace terrakit
