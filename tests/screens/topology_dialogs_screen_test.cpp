// The topology dialogs as drawn on the display, in the smallest window the workbench supports
// and a large one, in the fallback and the interface font: every field shows its whole value,
// every label and hint its whole text, and the buttons stay inside the window.
#include "features/topology/topology_detect_dialogs.h"
#include "features/topology/topology_parameters_dialog.h"
#include "features/topology/topology_repair_dialogs.h"
#include "screens/screen_host.h"
#include "support/open_dialog.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

using namespace terrakit;

namespace {

class TopologyDialogsScreen : public test::ScreenTest {};

struct DialogCase {
  const char* name;
  std::function<void(QWidget* parent)> open;
};

}  // namespace

TEST_F(TopologyDialogsScreen, EveryDialogShowsItsWholeText) {
  const DialogCase dialogs[] = {
      {"topologyGapDialog", [](QWidget* p) { (void)showDetectGapsDialog(p, std::nullopt, 0, 0); }},
      {"topologyOverlapDialog", [](QWidget* p) { (void)showDetectOverlapsDialog(p, 0.01); }},
      {"topologySpikeDialog", [](QWidget* p) { (void)showDetectSpikesDialog(p, 1.0, 0.5); }},
      {"topologyParametersDialog",
       [](QWidget* p) {
         (void)showTopologyParametersDialog(p, QStringLiteral("林地小班（2026 年度更新）"), {});
       }},
      {"topologyFixGapsDialog", [](QWidget* p) { (void)showFixGapsDialog(p, 0.5); }},
      {"topologyFixKinksDialog", [](QWidget* p) { (void)showFixKinksDialog(p); }},
  };
  test::inEachFont([&](const QString& font) {
    for (const auto& [size, textScale] : test::kScreenCases) {
      window->setPlatformTextScale(textScale);
      ASSERT_TRUE(test::showOnScreen(window.get(), size));
      for (const DialogCase& c : dialogs) {
        SCOPED_TRACE(QStringLiteral("%1 at %2×%3, text at %4")
                         .arg(QString::fromLatin1(c.name))
                         .arg(size.width())
                         .arg(size.height())
                         .arg(textScale)
                         .toStdString());
        c.open(stage);
        auto* dialog = test::waitForOpenDialog<QDialog>(QString::fromLatin1(c.name));
        ASSERT_NE(dialog, nullptr);
        test::settleLayouts();
        test::saveScreenShot(QStringLiteral("%1-%2-%3-%4")
                                 .arg(QString::fromLatin1(c.name), font)
                                 .arg(size.width())
                                 .arg(qRound(textScale * 100)));
        expectFits(dialog);
        // Every field as high as its text and wide enough for its value.
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
          EXPECT_GE(field->height(), field->sizeHint().height())
              << field->objectName().toStdString();
          EXPECT_GT(field->width(), field->fontMetrics().horizontalAdvance(field->text()))
              << field->objectName().toStdString();
        }
        const QRect shown(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
        EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown))
            << "the dialog " << shown.width() << "×" << shown.height() << " leaves the window";
        dialog->reject();
        test::settleLayouts();
      }
    }
  });
}
