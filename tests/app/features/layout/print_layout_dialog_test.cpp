// The page settings dialog: the settings built from its controls (fallbacks and limits), the
// scale presets and custom field, templates applied at once, and exports that leave it open.
#include "features/layout/print_layout_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace terrakit {
namespace {

// Drives a real PrintLayoutDialog through child widgets found by object name and through its state
// object, then checks the spec from _buildSpec() or what the callbacks recorded. dialogFor() wires
// the dialog's callbacks to a Calls record held by reference, so a test declares its Calls before
// the dialog that writes to it. The dialog is never shown and no event loop runs: setText() and
// click() must take effect at once, and visibility is read with isHidden(), since isVisible()
// would be false throughout.
struct Calls {
  QList<QPair<PrintLayoutSpec, PrintExportFormat>> exports;
  QList<PrintLayoutTemplateId> templates;
  QList<PrintLayoutSpec> submits;
};

// The callbacks keep a reference to calls, so it must outlive the returned dialog. An export
// records the format argument beside the spec because the spec carries a format too, and the two
// must agree.
std::unique_ptr<PrintLayoutDialog> dialogFor(const PrintLayoutSpec& printSettings, Calls& calls) {
  return std::make_unique<PrintLayoutDialog>(
      printSettings,
      [&calls](const PrintLayoutSpec& s, PrintExportFormat f) {
        calls.exports.append({s, f});
      },
      [&calls](const PrintLayoutSpec& s) { calls.submits.append(s); }, PrintLayoutTemplate::all(),
      [&calls](const PrintLayoutTemplate& t) { calls.templates.append(t.id); });
}

// The search covers all descendants, not just direct children. EXPECT is used because ASSERT
// cannot return from a non-void function; a missing widget is named in the failure, and the null
// still goes back to the caller.
template <typename T>
T* child(QWidget& dialog, const char* name) {
  T* found = dialog.findChild<T*>(QString::fromLatin1(name));
  EXPECT_TRUE(found) << name;
  return found;
}

// Margin 12 and DPI 200 lie strictly inside the limits tested below (0 to 40 and 96 to 600), so a
// fallback to the opening value cannot be mistaken for a clamp.
const PrintLayoutSpec kOpening = PrintLayoutSpec().copyWith({.marginMm = 12, .dpi = 200});

TEST(PrintLayoutDialogTest, NumbersFallBackAndAreLimited) {
  Calls calls;
  auto dialog = dialogFor(kOpening, calls);
  _PrintLayoutDialogState& state = *dialog->state();
  struct DpiCase {
    const char* text;
    int dpi;
  };
  // Readable numbers are clamped: 1200 gives 600 and 50 gives 96. Text that is not a whole number
  // gives the opening 200, even straight after the "50" case, so the previous result is not what
  // it falls back to.
  for (const DpiCase& c : {DpiCase{"1200", 600}, DpiCase{"50", 96}, DpiCase{"", 200},
                           DpiCase{"abc", 200}, DpiCase{"300.5", 200}, DpiCase{" 150 ", 150}}) {
    state._dpi->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(state._buildSpec().dpi(), c.dpi) << c.text;
  }
  struct MarginCase {
    const char* text;
    double margin;
  };
  // "nan" needs its own case because Qt's number parsing accepts it as a double, so a successful
  // parse alone does not make a usable margin. A negative value reads properly and is clamped to
  // 0, not replaced by 12.
  for (const MarginCase& c : {MarginCase{"-5", 0}, MarginCase{"55", 40}, MarginCase{"7.5", 7.5},
                              MarginCase{"letters", 12}, MarginCase{"nan", 12}}) {
    state._margin->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(state._buildSpec().marginMm(), c.margin) << c.text;
  }
  struct ScaleCase {
    const char* text;
    int scale;
  };
  // 12345 must stay last: the check after the loop expects it as the last value that read.
  for (const ScaleCase& c :
       {ScaleCase{"50", 100}, ScaleCase{"2000000", 1000000}, ScaleCase{"12345", 12345}}) {
    state._customScale->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(state._buildSpec().scaleDenominator(), c.scale) << c.text;
  }
  // Letters keep the last value that read.
  state._customScale->setText(QStringLiteral("x"));
  EXPECT_EQ(state._buildSpec().scaleDenominator(), 12345);

  EXPECT_EQ(_PrintLayoutDialogState::_formatNumber(10.0), "10");
  EXPECT_EQ(_PrintLayoutDialogState::_formatNumber(7.5), "7.5");
  // The temporary dialog lives until the end of the full expression, long enough for text() to
  // return its copy.
  EXPECT_EQ(child<QLineEdit>(*dialogFor(PrintLayoutSpec().copyWith({.marginMm = 10.0}), calls),
                             "print_margin_mm")
                ->text(),
            "10");
}

TEST(PrintLayoutDialogTest, TextsAreTrimmedAndChipsSetTheSettings) {
  Calls calls;
  auto dialog = dialogFor(kOpening, calls);
  child<QLineEdit>(*dialog, "print_title")->setText(QStringLiteral("  图名  "));
  // A remark of blanks only trims to an empty text and is kept as such.
  child<QLineEdit>(*dialog, "print_remark")->setText(QStringLiteral("   "));
  child<QPushButton>(*dialog, "print_page_size_a3")->click();
  child<QPushButton>(*dialog, "print_orientation_landscape")->click();
  child<QPushButton>(*dialog, "print_range_selectedLayers")->click();
  // JPEG comes before PDF so that the PDF note is seen both hidden and shown, whatever format the
  // dialog opened with.
  child<QPushButton>(*dialog, "print_format_jpeg")->click();
  const PrintLayoutSpec printSettings = dialog->state()->_buildSpec();
  EXPECT_EQ(printSettings.title(), "图名");
  EXPECT_EQ(printSettings.remark(), "");
  EXPECT_EQ(printSettings.pageSize(), PrintPageSize::a3);
  EXPECT_EQ(printSettings.orientation(), PrintPageOrientation::landscape);
  EXPECT_EQ(printSettings.rangeMode(), PrintLayoutRangeMode::selectedLayers);
  EXPECT_EQ(printSettings.exportFormat(), PrintExportFormat::jpeg);
  EXPECT_TRUE(child<QPushButton>(*dialog, "print_page_size_a3")->isChecked());
  EXPECT_FALSE(child<QPushButton>(*dialog, "print_page_size_a4")->isChecked());
  EXPECT_TRUE(child<QLabel>(*dialog, "print_pdf_note")->isHidden());
  child<QPushButton>(*dialog, "print_format_pdf")->click();
  EXPECT_FALSE(child<QLabel>(*dialog, "print_pdf_note")->isHidden());

  // Saving passes on the settings as they now stand: the later PDF click has replaced JPEG, and
  // the untouched DPI is still 200.
  child<QPushButton>(*dialog, "print_save_settings")->click();
  ASSERT_EQ(calls.submits.size(), 1);
  EXPECT_EQ(calls.submits[0].exportFormat(), PrintExportFormat::pdf);
  EXPECT_EQ(calls.submits[0].dpi(), 200);
}

TEST(PrintLayoutDialogTest, ScalePresetsAndCustomFieldAgree) {
  Calls calls;
  auto dialog = dialogFor(kOpening, calls);
  QLineEdit* custom = child<QLineEdit>(*dialog, "print_scale_custom");
  // The field's grandparent is taken as the area that the scale mode shows or hides, so nesting
  // the field differently in the dialog breaks this lookup.
  QWidget* fixedArea = custom->parentWidget()->parentWidget();
  EXPECT_TRUE(fixedArea->isHidden());  // fit-extent mode
  child<QPushButton>(*dialog, "print_scale_mode_fixed")->click();
  EXPECT_FALSE(fixedArea->isHidden());
  child<QPushButton>(*dialog, "print_scale_denominator_25000")->click();
  EXPECT_EQ(custom->text(), "25000");
  EXPECT_EQ(child<QPushButton>(*dialog, "print_scale_denominator_25000")->text(), "1:25,000");
  // setText() emits textChanged but not textEdited, so the preset chips must not rely on the
  // latter to follow the field.
  custom->setText(QStringLiteral("5000"));
  EXPECT_TRUE(child<QPushButton>(*dialog, "print_scale_denominator_5000")->isChecked());
  EXPECT_FALSE(child<QPushButton>(*dialog, "print_scale_denominator_25000")->isChecked());
  child<QPushButton>(*dialog, "print_scale_mode_fit")->click();
  EXPECT_TRUE(fixedArea->isHidden());
  const PrintLayoutSpec printSettings = dialog->state()->_buildSpec();
  EXPECT_EQ(printSettings.scaleMode(), PrintScaleMode::fitExtent);
  // Fit mode only hides the field; the denominator 5000 stays in the spec.
  EXPECT_EQ(printSettings.scaleDenominator(), 5000);
}

TEST(PrintLayoutDialogTest, TemplateAppliesAtOnceAndExportsLeaveTheDialogOpen) {
  Calls calls;
  auto dialog = dialogFor(kOpening, calls);
  QPushButton* chip = child<QPushButton>(*dialog, "print_template_landUseCurrent");
  EXPECT_FALSE(chip->isChecked());
  EXPECT_TRUE(child<QLabel>(*dialog, "print_template_description")->isHidden());
  chip->click();
  // The click alone reports the template, with no save. Comparing the whole list also catches a
  // second call.
  EXPECT_EQ(calls.templates, QList{PrintLayoutTemplateId::landUseCurrent});
  EXPECT_TRUE(chip->isChecked());
  // Expected texts come from the template itself, so rewording a template does not break the test.
  const PrintLayoutTemplate& t = PrintLayoutTemplate::byId(PrintLayoutTemplateId::landUseCurrent);
  EXPECT_EQ(child<QLabel>(*dialog, "print_template_description")->text(), t.description);
  EXPECT_FALSE(child<QLabel>(*dialog, "print_template_description")->isHidden());
  EXPECT_EQ(child<QLineEdit>(*dialog, "print_title")->text(), t.title);
  EXPECT_EQ(child<QLineEdit>(*dialog, "print_org")->text(), t.organization);
  EXPECT_EQ(child<QLineEdit>(*dialog, "print_date")->text(), t.dateText);
  EXPECT_EQ(child<QLineEdit>(*dialog, "print_crs")->text(), t.crsDescription);
  EXPECT_EQ(child<QLineEdit>(*dialog, "print_remark")->text(), t.remark);
  // The template leaves paper, DPI and format alone.
  EXPECT_EQ(dialog->state()->_buildSpec().dpi(), 200);

  // PDF is selected first so that the PNG button has to override it, in the callback's argument
  // and in the spec alike.
  child<QPushButton>(*dialog, "print_format_pdf")->click();
  child<QPushButton>(*dialog, "print_export_png")->click();
  ASSERT_EQ(calls.exports.size(), 1);
  EXPECT_EQ(calls.exports[0].second, PrintExportFormat::png);
  EXPECT_EQ(calls.exports[0].first.exportFormat(), PrintExportFormat::png);
  EXPECT_EQ(calls.exports[0].first.title(), t.title);
  EXPECT_TRUE(calls.submits.isEmpty());
  // accept() would have set the result to 1.
  EXPECT_EQ(dialog->result(), 0);
  EXPECT_LE(dialog->sizeHint().width(), 560);
  EXPECT_LE(dialog->sizeHint().height(), 720);
}

}  // namespace
}  // namespace terrakit
