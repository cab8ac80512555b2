// The colour picker, the border style dialog and the map view's fill and border operations.
#include "core/app_prefs.h"
#include "core/widgets/color_picker_dialog.h"
#include "features/layer_dialogs/border_style_dialog.h"
#include "features/layer_dialogs/layer_style_actions.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "features/status/map_background_picker.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/map_view_fixture.h"
#include "support/open_dialog.h"
#include "support/wait.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTest>

using namespace terrakit;
using terrakit::test::ShownMapViewFixture;

namespace {

// Tests layer colour and border styling from the bottom up: colour conversion and checkerboard
// painting, then the picker and border dialogs alone, then the map view operations that open them.
// The operation tests find the dialog under its host widget, click its buttons, wait for the
// returned future and only then read the layer. They also compare counters taken beforehand, such
// as render requests, to show that a confirmed change triggers a repaint and a cancelled one does
// not.
template <typename D>
D* waitForDialog(QWidget* host) {
  return test::waitForChildDialog<D>(host);
}

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

}  // namespace

TEST(ColorPickerColour, ChannelsRoundAndHexIsAlphaFirstUpperCase) {
  struct Case {
    double r, g, b, a;
    QString hex;
    QColor color;
  };
  // Channels are rounded to the nearest integer with halves going up, and alpha leads the hex
  // text. In the second row 12.4 becomes 12 (0C), 12.5 becomes 13 (0D), 170.6 becomes 171 (AB) and
  // alpha 128 is 80. In the last row alpha 9.5 becomes 10 (0A).
  const Case cases[] = {
      {255, 0, 0, 255, "#FFFF0000", QColor(255, 0, 0, 255)},
      {12.4, 12.5, 170.6, 128, "#800C0DAB", QColor(12, 13, 171, 128)},
      {0, 0, 0, 0, "#00000000", QColor(0, 0, 0, 0)},
      {254.6, 1.49, 15, 9.5, "#0AFF010F", QColor(255, 1, 15, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colorPickerHex(c.r, c.g, c.b, c.a), c.hex) << c.hex.toStdString();
    EXPECT_EQ(colorPickerColor(c.r, c.g, c.b, c.a).rgba(), c.color.rgba()) << c.hex.toStdString();
  }
}

TEST(ColorPickerChecker, CellsAlternateFromTheTopLeftInsideRoundedCorners) {
  QImage image(36, 24, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    // The inner block destroys the painter before the pixels are read, so painting on the image
    // has ended by then.
    QPainter p(&image);
    CheckerPainter().paint(p, image.size());
  }
  // Cells are 8 px wide, so x = 12 is in column 1. A cell is light when column plus row is odd and
  // dark when it is even. Column 4 starts at x = 32, and the 36 px image leaves only half of it.
  EXPECT_EQ(pixel(image, 12, 4), CheckerPainter::kLight);   // column 1, row 0
  EXPECT_EQ(pixel(image, 4, 12), CheckerPainter::kLight);   // column 0, row 1
  EXPECT_EQ(pixel(image, 12, 12), CheckerPainter::kDark);   // column 1, row 1
  EXPECT_EQ(pixel(image, 34, 12), CheckerPainter::kLight);  // column 4, row 1: cut at the edge
  EXPECT_EQ(qAlpha(pixel(image, 0, 0)), 0);                 // outside the rounded corner
}

TEST(ColorPickerDialogTest, SwatchKeepsAlphaAndSlidersSetChannels) {
  ColorPickerDialog dialog(QColor(0x10, 0x20, 0x30), QStringLiteral("图层颜色"));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("图层颜色"));
  EXPECT_EQ(dialog.hexText(), QStringLiteral("#FF102030"));
  ASSERT_EQ(dialog.swatchButtons().size(), 15);

  // The alpha slider to 128, then the red swatch: alpha stays.
  dialog.slider(ColorPickerDialog::alpha)->setValue(128 * ColorPickerDialog::kSliderScale);
  EXPECT_EQ(dialog.channel(ColorPickerDialog::alpha), 128);
  EXPECT_EQ(dialog.valueLabel(ColorPickerDialog::alpha)->text(), QStringLiteral("128"));
  // The swatch itself is opaque, but only its red, green and blue are taken over; the alpha of 128
  // set before shows as 80 in the hex text.
  dialog.swatchButtons()[7]->click();  // 0xFFEF4444
  EXPECT_TRUE(dialog.hexText().startsWith(QStringLiteral("#80")));
  EXPECT_EQ(dialog.hexText(), QStringLiteral("#80EF4444"));
  EXPECT_EQ(dialog.slider(ColorPickerDialog::red)->value(), 0xEF * ColorPickerDialog::kSliderScale);

  // Sliders move without steps; the value shows rounded.
  dialog.slider(ColorPickerDialog::green)->setValue(10050);
  EXPECT_DOUBLE_EQ(dialog.channel(ColorPickerDialog::green), 100.5);
  EXPECT_EQ(dialog.valueLabel(ColorPickerDialog::green)->text(), QStringLiteral("101"));
  EXPECT_EQ(dialog.color().rgba(), QColor(0xEF, 101, 0x44, 128).rgba());
}

TEST(ColorPickerDialogTest, TranslucentColourShowsTheCheckerboardThroughThePreview) {
  // An opaque colour hides the checkerboard, so neighbouring cells look the same; at alpha 100 the
  // light and dark cells must differ.
  for (int alpha : {255, 100}) {
    ColorPickerDialog dialog(QColor(40, 90, 200, alpha), QStringLiteral("图层颜色"));
    dialog.resize(dialog.sizeHint());
    dialog.preview()->resize(300, 48);
    // The preview gets a fixed size before it is grabbed, so the sample points below fall in known
    // cells.
    const QImage image = dialog.preview()->grab().toImage();
    // Two neighbouring cells of row 2, away from the centred text.
    const QRgb a = image.pixel(20, 20), b = image.pixel(28, 20);
    if (alpha == 255)
      EXPECT_EQ(a, b);
    else
      EXPECT_NE(a, b);
  }
}

TEST(BorderStyleDialogTest, StartsClampedAndKeepsOrDropsTheDashPattern) {
  // The width of 20 is above the dialog's range and is cut to 12. The missing pattern selects the
  // solid style.
  BorderStyleDialog wide(QColor(Qt::blue), 20, std::nullopt);
  EXPECT_EQ(wide.objectName(), QStringLiteral("border-style-dialog"));
  EXPECT_DOUBLE_EQ(wide.width(), 12.0);
  EXPECT_EQ(wide.widthLabel()->text(), QStringLiteral("12.0 px"));
  EXPECT_EQ(wide.widthSlider()->objectName(), QStringLiteral("border-style-width-slider"));
  EXPECT_EQ(wide.colorButton()->objectName(), QStringLiteral("border-style-color"));
  EXPECT_EQ(wide.lineStyle(), BorderLineStyle::solid);
  EXPECT_TRUE(wide.solidButton()->isChecked());
  EXPECT_DOUBLE_EQ(wide.result().width, 12.0);
  EXPECT_FALSE(wide.result().dashPattern);

  // Solid without a pattern, switched to dashed: 10, 6; back to solid: no pattern.
  wide.dashedButton()->click();
  EXPECT_EQ(wide.lineStyle(), BorderLineStyle::dashed);
  EXPECT_EQ(wide.result().dashPattern, (QList<double>{10, 6}));
  wide.solidButton()->click();
  EXPECT_FALSE(wide.result().dashPattern);

  // A kept pattern survives the switch; the slider moves in half pixels.
  BorderStyleDialog dashed(QColor(Qt::red), 0.1, QList<double>{4, 2});
  EXPECT_DOUBLE_EQ(dashed.width(), 0.5);
  EXPECT_EQ(dashed.lineStyle(), BorderLineStyle::dashed);
  EXPECT_EQ(dashed.result().dashPattern, (QList<double>{4, 2}));
  // One slider step is half a pixel, so position 5 means 2.5 px. The range from 0.5 to 12
  // therefore needs (12 - 0.5) / 0.5 = 23 steps.
  dashed.widthSlider()->setValue(5);
  EXPECT_DOUBLE_EQ(dashed.width(), 2.5);
  EXPECT_EQ(dashed.widthLabel()->text(), QStringLiteral("2.5 px"));
  EXPECT_EQ(dashed.widthSlider()->maximum() - dashed.widthSlider()->minimum(), 23);
}

class LayerStyleActions : public ShownMapViewFixture {
protected:
  void TearDown() override {
    ShownMapViewFixture::TearDown();
    AppPrefs::instance().flush();
  }
  template <typename T>
  void wait(const QFuture<T>& f) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.isFinished(); }, test::kHangGuardMs));
  }
};

TEST_F(LayerStyleActions, DefaultBorderIsTheFillDarkenedTo55Percent) {
  struct Case {
    QColor fill;
    QRgb border;
  };
  // Each channel is multiplied by 0.55: 200, 100 and 60 become 110, 55 and 33, and 255 gives
  // 140.25, stored as 140. The border is opaque even when the fill is translucent.
  const Case cases[] = {
      {QColor(200, 100, 60, 80), qRgb(110, 55, 33)},  // alpha dropped
      {QColor(255, 255, 255), qRgb(140, 140, 140)},
      {QColor(0, 0, 0), qRgb(0, 0, 0)},
  };
  for (const Case& c : cases) {
    auto layer = makeLayer(QStringLiteral("x"));
    layer->color = c.fill;
    EXPECT_EQ(defaultBorderColor(*layer).rgba(), c.border) << c.fill.name().toStdString();
  }
}

TEST_F(LayerStyleActions, BorderDialogOpensAtTheDerivedColourAndWritesTheResult) {
  auto ref = addVector(QStringLiteral("a"));
  auto layer = ref->layer();
  layer->color = QColor(200, 100, 60);
  // 20 lies outside the dialog's range on purpose. The dialog shows 12, so a cancel that wrote
  // back the shown value would be noticed.
  layer->lineWidth = 20;
  // 3D terrain is marked as on so that the test can check that a confirmed style change also
  // raises the drape epoch.
  state().terrain3D()._terrain3DOn = true;
  // The counters are read before the first dialog opens, and later checks are relative to these
  // values, not to zero.
  const int revision = state().layers().styleRevision();
  const int renders = state().render().renderRequests();
  const int epoch = state().terrain3D()._drapeEpoch;

  // Cancelled: nothing changes, no repaint.
  auto cancelled = openBorderStyleDialog(state(), layer);
  auto* dialog = waitForDialog<BorderStyleDialog>(view.get());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->color().rgba(), qRgb(110, 55, 33));
  EXPECT_DOUBLE_EQ(dialog->width(), 12.0);
  dialog->cancelButton()->click();
  wait(cancelled);
  // The dialog showed a derived colour, but cancelling must leave the layer without a border
  // colour of its own.
  EXPECT_FALSE(layer->borderColor);
  EXPECT_EQ(layer->lineWidth, 20);
  EXPECT_EQ(state().layers().styleRevision(), revision);
  EXPECT_EQ(state().render().renderRequests(), renders);

  // Confirmed dashed at 12: the layer takes the colour, 12.0 and the default pattern.
  auto confirmed = openBorderStyleDialog(state(), layer);
  dialog = waitForDialog<BorderStyleDialog>(view.get());
  ASSERT_TRUE(dialog);
  dialog->dashedButton()->click();
  dialog->confirmButton()->click();
  wait(confirmed);
  // Confirming stores the shown colour even though it was never touched, so from here on the layer
  // has its own border colour instead of one derived from the fill.
  EXPECT_EQ(layer->borderColor->rgba(), qRgb(110, 55, 33));
  EXPECT_DOUBLE_EQ(layer->lineWidth, 12.0);
  EXPECT_EQ(layer->lineDash, (QList<double>{10, 6}));
  // One confirmed dialog counts as exactly one style revision, although colour, width and pattern
  // all changed.
  EXPECT_EQ(state().layers().styleRevision(), revision + 1);
  EXPECT_GT(state().render().renderRequests(), renders);
  EXPECT_EQ(state().terrain3D()._drapeEpoch, epoch + 1);

  // Solid again: no pattern is stored; the stored border colour opens the dialog.
  layer->borderColor = QColor(Qt::green);
  auto solid = openBorderStyleDialog(state(), layer);
  dialog = waitForDialog<BorderStyleDialog>(view.get());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->color(), QColor(Qt::green));
  EXPECT_EQ(dialog->lineStyle(), BorderLineStyle::dashed);
  // The dialog opens as dashed because the previous confirm stored a pattern. Choosing solid must
  // remove it from the layer.
  dialog->solidButton()->click();
  dialog->confirmButton()->click();
  wait(solid);
  EXPECT_FALSE(layer->lineDash);
  // Undoes the flag set at the start, before the fixture tears the view down.
  state().terrain3D()._terrain3DOn = false;
}

TEST_F(LayerStyleActions, BorderColourButtonOpensTheNestedPicker) {
  BorderStyleDialog dialog(QColor(Qt::blue), 2, std::nullopt, view.get());
  dialog.show();
  dialog.colorButton()->click();
  // The picker is searched for under the border dialog, not under the map view, because it opens
  // as a child of that dialog.
  auto* picker = waitForDialog<ColorPickerDialog>(&dialog);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("边线颜色"));
  EXPECT_EQ(picker->color(), QColor(Qt::blue));
  picker->swatchButtons()[5]->click();  // 0xFF10B981
  picker->confirmButton()->click();
  // The picked colour may reach the border dialog after the click has returned, so the test waits
  // for it instead of reading it at once.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return dialog.color().rgba() == 0xFF10B981; }, test::kHangGuardMs));
}

TEST_F(LayerStyleActions, PickedFillColourRepaintsAndCancelChangesNothing) {
  auto layer = addVector(QStringLiteral("a"))->layer();
  const int renders = state().render().renderRequests();

  auto cancelled = pickLayerColor(state(), layer);
  auto* picker = waitForDialog<ColorPickerDialog>(view.get());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("图层颜色"));
  EXPECT_EQ(picker->hexText(), QStringLiteral("#FFFF0000"));
  // A swatch is clicked before cancelling, so the check also covers a colour that was chosen but
  // not confirmed: the layer must still be red.
  picker->swatchButtons()[0]->click();
  picker->cancelButton()->click();
  wait(cancelled);
  EXPECT_EQ(layer->color, QColor(Qt::red));
  EXPECT_EQ(state().render().renderRequests(), renders);

  auto picked = pickLayerColor(state(), layer);
  picker = waitForDialog<ColorPickerDialog>(view.get());
  ASSERT_TRUE(picker);
  // Alpha is set before the swatch is clicked, so the layer must end up with the swatch's colour
  // and the alpha of 128.
  picker->slider(ColorPickerDialog::alpha)->setValue(128 * ColorPickerDialog::kSliderScale);
  picker->swatchButtons()[0]->click();  // 0xFF6366F1
  picker->confirmButton()->click();
  wait(picked);
  EXPECT_EQ(layer->color.rgba(), qRgba(0x63, 0x66, 0xF1, 128));
  EXPECT_GT(state().render().renderRequests(), renders);
}

TEST_F(LayerStyleActions, MapBackgroundUsesThePicker) {
  ValueNotifier<QColor> background(QColor(Qt::white));
  // The picker comes back directly, without a future. It is given the notifier's address, so the
  // notifier has to stay alive until the pick is done.
  ColorPickerDialog* picker = pickMapBackgroundColor(view.get(), &background);
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("图层颜色"));
  picker->swatchButtons()[12]->click();  // 0xFF111827
  picker->confirmButton()->click();
  // Read with no wait in between, so the confirm click itself must have written the new colour to
  // the notifier.
  EXPECT_EQ(background.value().rgba(), 0xFF111827);
}
