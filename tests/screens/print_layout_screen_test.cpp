// The print layout dialog "制图布局" (also what the layout's "页面设置" opens) as drawn on the
// display: every section shows, every label and chip holds its whole text. The legend editor
// "制图图例" opened over a page in the whole workbench: its settings column whole, its scale
// the page's.
#include "core/app_prefs.h"
#include "features/layers/map_layer.h"
#include "features/layout/print_layout_dialog.h"
#include "features/layout/print_legend_dialog.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_state.h"
#include "features/map/parts/map_print_part.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "screens/screen_host.h"
#include "screens/topology_screen_data.h"
#include "screens/workbench_screen.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

using namespace terrakit;

namespace {

class PrintLayoutScreen : public test::ScreenTest {
protected:
  PrintLayoutDialog* open(const PrintLayoutSpec& settings) {
    (void)showPrintLayoutDialog(stage, {}, {}, settings);
    auto* dialog = test::waitForOpenDialog<PrintLayoutDialog>();
    test::settleLayouts();
    return dialog;
  }

  // The dialog's controls that show text, each wholly inside the dialog's scrolled area once
  // scrolled to: the sections are there to be seen and set.
  static void expectSectionsShown(PrintLayoutDialog* dialog) {
    auto* scroll = dialog->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(scroll->viewport()->height(), 200) << "the sections' area is too low to use";
    for (const char* id : {"print_page_size_a4", "print_range_currentView", "print_scale_mode_fit",
                           "print_dpi", "print_title", "print_crs", "print_format_pdf"}) {
      QWidget* w = dialog->findChild<QWidget*>(QString::fromLatin1(id));
      ASSERT_NE(w, nullptr) << id;
      scroll->ensureWidgetVisible(w);
      test::settleLayouts();
      const QRect at(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(w->isVisible() && scroll->viewport()->rect().contains(at))
          << id << " is not seen in the dialog";
    }
    scroll->verticalScrollBar()->setValue(0);
    test::settleLayouts();
  }
};

}  // namespace

TEST_F(PrintLayoutScreen, LayoutDialogShowsEverySectionWhole) {
  show();
  PrintLayoutDialog* dialog = open(PrintLayoutSpec());
  ASSERT_NE(dialog, nullptr);
  test::saveScreenShot(QStringLiteral("print-layout-dialog"));
  expectFits(dialog);
  expectSectionsShown(dialog);
}

// "页面设置" on a layout with a fixed scale and a template's title block: the fixed-scale
// presets and the custom denominator show too, and the long coordinate-system text.
TEST_F(PrintLayoutScreen, PageSettingsWithAFixedScaleShowWhole) {
  show();
  PrintLayoutDialog* dialog = open(PrintLayoutSpec(
      {.scaleMode = PrintScaleMode::fixedScale,
       .exportFormat = PrintExportFormat::pdf,
       .crsDescription = QStringLiteral("CGCS2000 / 3-degree Gauss-Kruger CM 117E (EPSG:4548)")}));
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>(QStringLiteral("print_template_forestrySurvey"))->click();
  test::settleLayouts();
  test::saveScreenShot(QStringLiteral("page-settings"));
  expectFits(dialog);
  expectSectionsShown(dialog);
  auto* custom = dialog->findChild<QLineEdit*>(QStringLiteral("print_scale_custom"));
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(custom->isVisible());
}

namespace {

class PrintLegendScreen : public test::WorkbenchScreenTest {
protected:
  // The workbench at `size` with a layer, its page printing at 1:11,000, and the legend
  // editor open over it.
  PrintLegendDialog* openOverAPage(QSize size) {
    if (!showNewShell(size)) return nullptr;
    MapViewState& s = shell->mapView()->state();
    auto layer = std::make_shared<MapLayer>(
        QStringLiteral("parcels"), QStringLiteral("林地小班"), QColor(Qt::darkGreen),
        std::make_shared<LayerData>(test::packLngLatLayer(test::parcelRow(6))));
    s.setState([&] { s.layers().insertOnTop(LRef::vector(layer)); });
    s.print()._ensurePrintLayoutDecorations();
    s.print()._applyPrintLayoutSpec(
        PrintLayoutSpec({.scaleMode = PrintScaleMode::fixedScale, .scaleDenominator = 11000}));
    test::settleLayouts();
    s.print()._editPrintLegendDecoration();
    auto* dialog =
        test::waitForOpenDialog<PrintLegendDialog>(QStringLiteral("print_legend_dialog"));
    test::settleLayouts();
    return dialog;
  }
};

}  // namespace

TEST_F(PrintLegendScreen, SettingsColumnWholeAndThePagesScale) {
  test::inEachFont([&](const QString& font) {
    for (const auto& [size, textScale] : test::kScreenCases) {
      const QString at =
          font + QStringLiteral("-%1-%2").arg(size.width()).arg(qRound(textScale * 100));
      SCOPED_TRACE(at.toStdString());
      window->setPlatformTextScale(textScale);
      PrintLegendDialog* dialog = openOverAPage(size);
      ASSERT_NE(dialog, nullptr);
      test::saveScreenShot(QStringLiteral("print-legend-") + at);
      expectFits(dialog);
      const QRect shown(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
      EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown))
          << "the dialog " << shown.width() << "×" << shown.height() << " leaves the window";
      // 24 px inside the window's edges, at most 980 × 860.
      EXPECT_EQ(dialog->size(), QSize(980, 860).boundedTo(window->size() - QSize(48, 48)));
      EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(24, 24)), window->size() - QSize(48, 48))
                      .contains(shown))
          << "the dialog at " << shown.x() << "," << shown.y();

      // Every control of the settings column, its fields, buttons and sliders to their right
      // ends, lies inside the column's view once scrolled to.
      auto* field = dialog->findChild<QWidget*>(QStringLiteral("legend_title"));
      ASSERT_NE(field, nullptr);
      QWidget* column = field->parentWidget();
      auto* scroll = qobject_cast<QScrollArea*>(column->parentWidget()->parentWidget());
      ASSERT_NE(scroll, nullptr);
      EXPECT_LE(column->width(), scroll->viewport()->width())
          << "the column is " << column->width() << " px wide in a view of "
          << scroll->viewport()->width();
      for (QWidget* w : column->findChildren<QWidget*>()) {
        if (!w->isVisible() ||
            !(qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) ||
              qobject_cast<QSlider*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QLabel*>(w)))
          continue;
        scroll->ensureWidgetVisible(w, 0, 0);
        test::settleLayouts();
        const QRect inView(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << w->metaObject()->className() << "#" << w->objectName().toStdString() << " at "
            << inView.x() << "," << inView.y() << " " << inView.width() << "×" << inView.height()
            << " in a view of " << scroll->viewport()->width() << "×"
            << scroll->viewport()->height();
      }
      scroll->verticalScrollBar()->setValue(0);

      // The page prints at 1:11,000: the editor says so, in its fields and its preview.
      QStringList values;
      for (QLabel* value : column->findChildren<QLabel*>(QStringLiteral("info_value")))
        values << value->text();
      EXPECT_TRUE(values.contains(QStringLiteral("1：11000"))) << values.join(u'|').toStdString();
      EXPECT_TRUE(values.contains(QStringLiteral("图上一厘米相当于实地110米")))
          << values.join(u'|').toStdString();
      EXPECT_EQ(dialog->state()->legendTemplate()->scaleDenominator(), 11000);
      dialog->reject();
      test::settleLayouts();
    }
    delete shell;
    shell = nullptr;
  });
}
