// The print layout dialog "制图布局" (also what the layout's "页面设置" opens) as drawn on the
// display: every section shows, every label and chip holds its whole text.
#include "features/layout/print_layout_dialog.h"
#include "screens/screen_host.h"
#include "support/open_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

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
