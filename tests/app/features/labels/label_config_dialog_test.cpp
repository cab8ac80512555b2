// The label settings dialog: the state it opens with, the answer of "应用" and the controls
// that edit the template, the presets, the per-line rows and the custom style.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTextCursor>

#include "features/labels/label_config_dialog.h"
#include "support/wait.h"

namespace terrakit {
namespace {

// The order matters: the first name becomes the template of a layer that has no labels yet.
const QStringList kFields{QStringLiteral("XBMC"), QStringLiteral("DLMC"), QStringLiteral("MJ")};

LabelConfig labelled(const QString& tmpl, const LabelStyle& style) {
  return LabelConfig{true, tmpl, style};
}

// The minimum size of 65 differs from the 40 of a fresh dialog, so a test can tell a value taken
// over from the configuration from a default. Members not set here keep the defaults of
// LabelStyle.
LabelStyle customStyle(double size, LabelColor color, std::optional<LabelColor> halo,
                       std::optional<LabelColor> plate) {
  LabelStyle s;
  s.id = QStringLiteral("custom");
  s.name = QStringLiteral("自定义");
  s.fontSize = size;
  s.color = color;
  s.haloColor = halo;
  s.bgColor = plate;
  s.minFeatPx = 65;
  return s;
}

TEST(LabelConfigDialogState, OpensFromTheLayersConfiguration) {
  // A layer without a configuration starts from the first field in braces and the standard preset;
  // the custom controls already hold values, although they are not in use yet.
  const auto fresh = LabelConfigDialogState::initial(kFields, std::nullopt);
  EXPECT_EQ(fresh.tpl, QStringLiteral("{XBMC}"));
  EXPECT_EQ(fresh.presetId, QStringLiteral("standard"));
  EXPECT_EQ(fresh.halo, LabelHaloChoice::white);
  EXPECT_EQ(fresh.plate, LabelPlateChoice::none);
  EXPECT_EQ(fresh.minFeatPx, 40);
  EXPECT_EQ(fresh.fontSize, 12);
  EXPECT_EQ(fresh.color, 0xFF212121u);
  EXPECT_TRUE(fresh.lineStyles.isEmpty());
  // With no field to offer, the template stays empty instead of becoming a pair of empty braces.
  EXPECT_TRUE(LabelConfigDialogState::initial({}, std::nullopt).tpl.isEmpty());

  struct Case {
    std::optional<LabelColor> halo;
    std::optional<LabelColor> plate;
    LabelHaloChoice wantHalo;
    LabelPlateChoice wantPlate;
  };
  // The dialog offers only a few halo and plate choices, so stored colours have to be mapped onto
  // them. The first three rows are exact matches. The last two hold halo colours that are not on
  // offer: the dark blue opens as black, the light yellow as white. A plate must match exactly to
  // be yellow: 0xFFFFEB3C, one step off 0xFFFFEB3B, opens as white.
  const Case cases[] = {
      {std::nullopt, std::nullopt, LabelHaloChoice::none, LabelPlateChoice::none},
      {0xFFFFFFFF, 0xFFFFEB3B, LabelHaloChoice::white, LabelPlateChoice::yellow},
      {0xB0000000, 0xCC37474F, LabelHaloChoice::black, LabelPlateChoice::dark},
      {0xFF1565C0, 0xE6FFFFFF, LabelHaloChoice::black, LabelPlateChoice::white},
      {0xFFFFEB3C, 0xFFFFEB3C, LabelHaloChoice::white, LabelPlateChoice::white},
  };
  for (const Case& c : cases) {
    const auto s = LabelConfigDialogState::initial(
        kFields, labelled(QStringLiteral("{MJ}"), customStyle(18, 0xFFD32F2F, c.halo, c.plate)));
    EXPECT_EQ(s.tpl, QStringLiteral("{MJ}"));
    EXPECT_EQ(s.presetId, QStringLiteral("custom"));
    EXPECT_EQ(s.fontSize, 18);
    EXPECT_EQ(s.color, 0xFFD32F2Fu);
    EXPECT_EQ(s.minFeatPx, 65);
    EXPECT_EQ(s.halo, c.wantHalo);
    EXPECT_EQ(s.plate, c.wantPlate);
  }

  const auto title = LabelConfigDialogState::initial(
      kFields, labelled(QStringLiteral("{XBMC}\n{DLMC}"), labelStyleById(QStringLiteral("title"))));
  EXPECT_EQ(title.presetId, QStringLiteral("title"));
  // Opening on a configured layer copies the line styles of its style into the state, whereas a
  // fresh state has none.
  EXPECT_EQ(title.lineStyles, *labelStyleById(QStringLiteral("title")).lineStyles);
}

TEST(LabelConfigDialogState, LineCountsCountTypedEscapes) {
  // A typed backslash followed by n counts like a real line break, and \r\n in either form is one
  // break, not two. The fourth text therefore has two breaks and three lines. Empty text still
  // counts as one line.
  const std::pair<QString, int> cases[] = {
      {QString(), 1},
      {QStringLiteral("  {a}  "), 1},
      {QStringLiteral("{a}\n{b}"), 2},
      {QStringLiteral("{a}\\n{b}\\r\\n{c}"), 3},
      {QStringLiteral("{a}\r\n{b}\n\n"), 2},  // trailing breaks are trimmed
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(labelTemplateLineCount(text), lines) << text.toStdString();
}

TEST(LabelConfigDialogState, ApplyingResolvesTheStyleAndLineStyles) {
  // A blank template asks to clear.
  auto s = LabelConfigDialogState::initial(kFields, std::nullopt);
  s.tpl = QStringLiteral("  \n ");
  // The answer to clear is a result without a configuration and with the flag set, which differs
  // from the empty answer of a cancelled dialog.
  EXPECT_EQ(s.apply(), (LabelConfigResult{std::nullopt, true}));

  // A preset with the slider's minimum size; the template trimmed, its escapes kept.
  s.tpl = QStringLiteral(" {XBMC}\\n{DLMC} ");
  s.presetId = QStringLiteral("imagery");
  s.minFeatPx = 85;
  LabelConfigResult r = s.apply();
  ASSERT_TRUE(r.config);
  EXPECT_FALSE(r.clear);
  EXPECT_TRUE(r.config->enabled);
  EXPECT_EQ(r.config->template_, QStringLiteral("{XBMC}\\n{DLMC}"));
  // Comparing the whole style shows that the slider's 85 is the one member that departs from the
  // preset.
  EXPECT_EQ(r.config->style, labelStyleById(QStringLiteral("imagery")).copyWith({.minFeatPx = 85}));

  // 主次行 untouched keeps its own two line styles.
  s.presetId = QStringLiteral("title");
  EXPECT_EQ(s.apply().config->style.lineStyles, labelStyleById(QStringLiteral("title")).lineStyles);

  // Only line 2's colour changed: the rows replace the preset's line styles as a whole.
  s.setLineStyle(1, LabelLineStyle{0xFF2E7D32, {}, {}});
  EXPECT_EQ(s.apply().config->style.lineStyles,
            (QList<LabelLineStyle>{LabelLineStyle{}, LabelLineStyle{0xFF2E7D32, {}, {}}}));

  // Back to "默认": no line styles of the dialog, the preset's own stay.
  s.setLineStyle(1, LabelLineStyle{});
  EXPECT_EQ(s.apply().config->style.lineStyles, labelStyleById(QStringLiteral("title")).lineStyles);

  // A single line hides the rows, but a style for line 1 still applies; entries for lines
  // taken out of the template do not.
  s.presetId = QStringLiteral("standard");
  s.tpl = QStringLiteral("{XBMC}");
  s.setLineStyle(0, LabelLineStyle{std::nullopt, 16.0, 800});
  // The state accepts an index beyond the template's lines; apply() leaves it out, as a one-line
  // template keeps only entry 0.
  s.setLineStyle(2, LabelLineStyle{0xFFD32F2F, {}, {}});
  EXPECT_EQ(s.apply().config->style.lineStyles,
            (QList<LabelLineStyle>{LabelLineStyle{std::nullopt, 16.0, 800}}));
}

TEST(LabelConfigDialogState, ApplyingACustomStyle) {
  // The halo and plate choices and the members they must turn into. The width goes with the
  // colour: 1.5 with a halo, 0 without one.
  struct Case {
    LabelHaloChoice halo;
    LabelPlateChoice plate;
    std::optional<LabelColor> haloColor;
    double haloWidth;
    std::optional<LabelColor> bgColor;
  };
  const Case cases[] = {
      {LabelHaloChoice::none, LabelPlateChoice::none, std::nullopt, 0, std::nullopt},
      {LabelHaloChoice::white, LabelPlateChoice::dark, 0xFFFFFFFF, 1.5, 0xCC37474F},
      {LabelHaloChoice::black, LabelPlateChoice::yellow, 0xB0000000, 1.5, 0xFFFFEB3B},
      {LabelHaloChoice::none, LabelPlateChoice::white, std::nullopt, 0, 0xE6FFFFFF},
  };
  for (const Case& c : cases) {
    // Built without initial(), so each member that matters to the custom style is set by hand
    // below.
    LabelConfigDialogState s;
    s.tpl = QStringLiteral("{MJ}");
    s.presetId = QStringLiteral("custom");
    s.fontSize = 20;
    s.color = 0xFF1565C0;
    s.halo = c.halo;
    s.plate = c.plate;
    s.minFeatPx = 15;
    const LabelStyle style = s.apply().config->style;
    EXPECT_EQ(style.id, QStringLiteral("custom"));
    EXPECT_EQ(style.name, QStringLiteral("自定义"));
    EXPECT_EQ(style.fontSize, 20);
    EXPECT_EQ(style.color, 0xFF1565C0u);
    // Weight, plate radius, padding and label limit are not set on the state; a custom style gets
    // these fixed values whatever the choices are.
    EXPECT_EQ(style.weight, 600);
    EXPECT_EQ(style.haloColor, c.haloColor);
    EXPECT_EQ(style.haloWidth, c.haloWidth);
    EXPECT_EQ(style.bgColor, c.bgColor);
    EXPECT_EQ(style.bgRadius, 4);
    EXPECT_EQ(style.bgPad, (LabelPadding{4, 2, 4, 2}));
    EXPECT_EQ(style.minFeatPx, 15);
    EXPECT_EQ(style.maxLabels, 400);
    // With no line style chosen the member stays unset, which is not the same as an empty list.
    EXPECT_FALSE(style.lineStyles.has_value());
  }
}

TEST(LabelConfigDialog, FieldChipsInsertPlaceholdersAtTheSelection) {
  QStringList many;
  // Five fields more than the dialog shows: chips stop at 40, so the last one is F39 and F40 to
  // F44 have none.
  for (int i = 0; i < 45; ++i) many << QStringLiteral("F%1").arg(i);
  LabelConfigDialog d(many, std::nullopt);
  ASSERT_EQ(d.fieldChips().size(), 40);
  EXPECT_EQ(d.fieldChips().last()->text(), QStringLiteral("F39"));
  EXPECT_EQ(d.templateField()->toPlainText(), QStringLiteral("{F0}"));
  EXPECT_EQ(d.templateField()->placeholderText(), QStringLiteral("如 {XBMC} 或 {XBH}\\n{DLMC}"));
  // The button to switch labels off exists only if the layer came with a configuration, so callers
  // must expect null.
  EXPECT_EQ(d.clearButton(), nullptr);

  // Untouched, the caret is at the end.
  QTest::mouseClick(d.fieldChips()[2], Qt::LeftButton);
  EXPECT_EQ(d.state().tpl, QStringLiteral("{F0}{F2}"));

  // A selection is replaced and the caret lands right after the insertion.
  QTextCursor c = d.templateField()->textCursor();
  // Positions 0 to 4 span the four characters of "{F0}". Replacing them with "{F1}" puts the caret
  // at 4, in front of "{F2}".
  c.setPosition(0);
  c.setPosition(4, QTextCursor::KeepAnchor);
  d.templateField()->setTextCursor(c);
  QTest::mouseClick(d.fieldChips()[1], Qt::LeftButton);
  EXPECT_EQ(d.state().tpl, QStringLiteral("{F1}{F2}"));
  EXPECT_EQ(d.templateField()->textCursor().position(), 4);
  EXPECT_FALSE(d.templateField()->textCursor().hasSelection());
}

TEST(LabelConfigDialog, LineRowsFollowTheTemplateAndEditOneMember) {
  LabelConfigDialog d(kFields, std::nullopt);
  // The dialog is never shown in this test, so isVisible() would be false for every part of it;
  // isHidden() reads the section's own flag.
  EXPECT_TRUE(d.lineSection()->isHidden());
  EXPECT_TRUE(d.lineSizeBoxes().isEmpty());

  QTest::mouseClick(d.presetCards()[4], Qt::LeftButton);  // 主次行
  EXPECT_EQ(d.state().presetId, QStringLiteral("title"));
  EXPECT_TRUE(d.presetCards()[4]->isChosen());
  EXPECT_FALSE(d.presetCards()[0]->isChosen());
  EXPECT_TRUE(d.customSection()->isHidden());

  // The text holds a typed backslash and n, not a line break, and still gives two rows.
  d.templateField()->setPlainText(QStringLiteral("{XBMC}\\n{DLMC}"));
  EXPECT_FALSE(d.lineSection()->isHidden());
  ASSERT_EQ(d.lineSwatches().size(), 2);
  // The default swatch comes first, followed by six colours, so colour k of the palette sits at
  // index k + 1.
  ASSERT_EQ(d.lineSwatches()[1].size(), 7);
  EXPECT_TRUE(d.lineSwatches()[1][0]->isMarked());            // the default swatch
  QTest::mouseClick(d.lineSwatches()[1][3], Qt::LeftButton);  // 0xFFD32F2F
  // The swatches are fetched again after the click instead of reusing earlier pointers, so the
  // checks hold even if the rows were rebuilt.
  ASSERT_EQ(d.lineSwatches().size(), 2);
  EXPECT_TRUE(d.lineSwatches()[1][3]->isMarked());
  EXPECT_FALSE(d.lineSwatches()[1][0]->isMarked());

  QTest::mouseClick(d.applyButton(), Qt::LeftButton);
  ASSERT_TRUE(d.result() && d.result()->config);
  EXPECT_EQ(d.result()->config->style.lineStyles,
            (QList<LabelLineStyle>{LabelLineStyle{}, LabelLineStyle{0xFFD32F2F, {}, {}}}));
}

TEST(LabelConfigDialog, RowsOfALabelledLayerStartFromItsLineStyles) {
  const LabelStyle title = labelStyleById(QStringLiteral("title"));
  LabelConfig current = labelled(QStringLiteral("{XBMC}\n{DLMC}"), title);
  // Unlike a click on the preset card, opening with a configuration fills the rows from the
  // style's own line styles.
  LabelConfigDialog d(kFields, current);
  ASSERT_EQ(d.lineSizeBoxes().size(), 2);
  EXPECT_EQ(d.lineSizeBoxes()[0]->currentText(), QStringLiteral("14"));
  EXPECT_EQ(d.lineWeightBoxes()[0]->currentText(), QStringLiteral("加粗"));
  EXPECT_EQ(d.lineSizeBoxes()[1]->currentText(), QStringLiteral("11"));
  EXPECT_EQ(d.lineWeightBoxes()[1]->currentText(), QStringLiteral("常规"));  // weight 500
  EXPECT_TRUE(d.lineSwatches()[0][1]->isMarked());                           // 0xFF212121

  // A change keeps the other members of the changed line.
  d.lineWeightBoxes()[0]->setCurrentIndex(1);
  emit d.lineWeightBoxes()[0]->activated(1);
  d.lineSizeBoxes()[1]->setCurrentIndex(0);
  emit d.lineSizeBoxes()[1]->activated(0);
  EXPECT_EQ(d.state().lineStyles,
            (QList<LabelLineStyle>{{0xFF212121, 14.0, 400}, {std::nullopt, std::nullopt, 500}}));

  ASSERT_NE(d.clearButton(), nullptr);
  EXPECT_EQ(d.clearButton()->text(), QStringLiteral("关闭标注"));
  QTest::mouseClick(d.clearButton(), Qt::LeftButton);
  EXPECT_EQ(d.result(), (LabelConfigResult{std::nullopt, true}));
}

TEST(LabelConfigDialog, CustomControlsAndDensity) {
  LabelConfigDialog d(kFields, std::nullopt);
  EXPECT_EQ(d.densityValue()->text(), QStringLiteral("40px"));
  // Going to the slider's own ends keeps the test free of the slider's units; the label and the
  // state tell the pixels, 120 and 10.
  d.densitySlider()->setValue(d.densitySlider()->maximum());
  EXPECT_EQ(d.densityValue()->text(), QStringLiteral("120px"));
  d.densitySlider()->setValue(d.densitySlider()->minimum());
  EXPECT_EQ(d.state().minFeatPx, 10);

  QTest::mouseClick(d.customChip(), Qt::LeftButton);
  EXPECT_FALSE(d.customSection()->isHidden());
  EXPECT_TRUE(d.customChip()->isChosen());
  ASSERT_EQ(d.colorSwatches().size(), 6);
  ASSERT_EQ(d.haloChips().size(), 3);
  ASSERT_EQ(d.plateChips().size(), 4);
  // White is chosen without a click because a fresh state starts with a white halo; the chips run
  // none, white, black.
  EXPECT_TRUE(d.haloChips()[1]->isChosen());  // 白
  EXPECT_EQ(d.fontSizeSlider()->minimum(), 10);
  EXPECT_EQ(d.fontSizeSlider()->maximum(), 28);
  d.fontSizeSlider()->setValue(22);
  EXPECT_EQ(d.fontSizeValue()->text(), QStringLiteral("22"));
  // These three clicks choose the green 0xFF2E7D32, the black halo 0xB0000000 and the yellow plate
  // 0xFFFFEB3B, as the applied style shows below.
  QTest::mouseClick(d.colorSwatches()[4], Qt::LeftButton);
  QTest::mouseClick(d.haloChips()[2], Qt::LeftButton);
  QTest::mouseClick(d.plateChips()[2], Qt::LeftButton);
  EXPECT_TRUE(d.colorSwatches()[4]->isMarked());
  EXPECT_TRUE(d.plateChips()[2]->isChosen());

  QTest::mouseClick(d.applyButton(), Qt::LeftButton);
  ASSERT_TRUE(d.result() && d.result()->config);
  const LabelStyle& s = d.result()->config->style;
  EXPECT_EQ(s.id, QStringLiteral("custom"));
  EXPECT_EQ(s.fontSize, 22);
  EXPECT_EQ(s.color, 0xFF2E7D32u);
  EXPECT_EQ(s.haloColor, 0xB0000000u);
  EXPECT_EQ(s.bgColor, 0xFFFFEB3Bu);
  // The density was set before the switch to the custom style and has to survive it.
  EXPECT_EQ(s.minFeatPx, 10);
  EXPECT_EQ(d.result()->config->template_, QStringLiteral("{XBMC}"));
}

TEST(LabelConfigDialog, ShownModallyItAnswersNothingOnCancel) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  auto answer = showLabelConfigDialog(&window, kFields, std::nullopt);
  auto* d = window.findChild<LabelConfigDialog*>();
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
  // Waiting runs the event loop, which the answer may need in order to arrive; the time limit
  // turns a dialog that never answers into a failure instead of a hang.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  // The future finishes on cancel too, but holds an empty optional, so the caller can tell "change
  // nothing" from "clear the labels".
  EXPECT_FALSE(answer.result().has_value());

  answer = showLabelConfigDialog(&window, kFields, std::nullopt);
  d = nullptr;
  // The cancelled dialog may still be a child of the window, so findChild could return the old
  // one; the visible dialog is the new one.
  for (auto* c : window.findChildren<LabelConfigDialog*>())
    if (c->isVisible()) d = c;
  ASSERT_NE(d, nullptr);
  QTest::mouseClick(d->applyButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return answer.isFinished(); }, test::kHangGuardMs));
  ASSERT_TRUE(answer.result().has_value());
  EXPECT_EQ(answer.result()->config->template_, QStringLiteral("{XBMC}"));
}

}  // namespace
}  // namespace terrakit
