// The shared confirmation as drawn on the display: the impact text of every confirmation built
// on it shows whole in a window of the usual size, and in a low window it scrolls instead of
// being cut.
#include "core/widgets/app_dialogs.h"
#include "features/map/map_view_params.h"
#include "features/topology/topology_repair.h"
#include "features/workbench/map_view.h"
#include "screen/attributes/field_calculator_host.h"
#include "screen/geometry_ops/layer_operation_runner.h"
#include "screens/screen_host.h"

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace terrakit;

namespace {

// Opens each confirmation in turn over a real map view, measures it on the display, scrolls its
// body to the end and cancels it. The openers hand back only a future of the answer, so the
// fixture looks for the dialog itself among the application's top-level widgets. Each case must
// end with its dialog closed, or the next lookup could return the old one.
class ConfirmDialogScreen : public test::ScreenTest {
protected:
  // Hidden dialogs are skipped, so one that is closed but not yet deleted is not taken for the
  // current one. Null when none is visible.
  static AppConfirmDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<AppConfirmDialog*>(w); d && d->isVisible()) return d;
    }
    return nullptr;
  }
};

}  // namespace

TEST_F(ConfirmDialogScreen, TheImpactShowsWholeOrScrolls) {
  auto* layout = new QVBoxLayout(stage);
  layout->setContentsMargins(0, 0, 0, 0);
  MapViewBus bus;
  auto* map = new MapView(bus.params());
  layout->addWidget(map);
  // The map goes before the notifiers it watches.
  const auto cleanup = qScopeGuard([&] { delete map; });
  FieldDependencyInfo usedByLabels;
  usedByLabels.usedByLabels = true;
  // Copied with the labels flag already set, so this one ends up with all three uses.
  FieldDependencyInfo usedByAll = usedByLabels;
  usedByAll.usedByClassification = usedByAll.usedByFilter = true;
  const TopologyRepairConfirmation repair =
      topologyRepairConfirmation(12, QStringLiteral("样地、小班、林班"), TopologyIssueKind::overlap,
                                 QStringLiteral("林地一张图（2026 年度更新）"));

  struct Case {
    const char* name;
    QSize window;
    // Called only once the window has the case's size, so the dialog is laid out for that size.
    std::function<QFuture<bool>()> open;
  };
  const QSize usual(1600, 815), low(1600, 300);
  const auto overwrite = [&](const FieldDependencyInfo& info) {
    // The info is captured by copy, so the returned opener does not depend on the reference
    // parameter after this call ends.
    return [&map, info] {
      return _confirmToolbarWrite(map->state(), QStringLiteral("覆盖计算"),
                                  _fieldOverwriteImpact(QStringLiteral("小班号"), info),
                                  QStringLiteral("覆盖字段值？"));
    };
  };
  const Case cases[] = {
      {"field-overwrite", usual, overwrite(usedByLabels)},
      {"field-overwrite-all-uses", usual, overwrite(usedByAll)},
      {"topology-repair", usual,
       [&] {
         return showAppConfirmDialog(map, {.title = repair.title,
                                           .message = repair.message,
                                           .confirmLabel = repair.confirmLabel,
                                           .tone = AppFeedbackTone::danger,
                                           .impact = repair.impact});
       }},
      {"exit-with-tasks", usual,
       [&] {
         QStringList tasks;
         // Fourteen names joined without line breaks make one long paragraph that has to wrap.
         for (int i = 1; i <= 14; ++i) tasks << QStringLiteral("导出图层 %1（GeoPackage）").arg(i);
         return showAppConfirmDialog(
             map, {.title = QStringLiteral("任务进行中"),
                   .message = QStringLiteral("仍有任务在运行，退出将停止这些任务。"),
                   .confirmLabel = QStringLiteral("停止并退出"),
                   .tone = AppFeedbackTone::danger,
                   .impact = tasks.join(QStringLiteral("、")),
                   .cancelLabel = QStringLiteral("继续工作")});
       }},
      {"field-overwrite-low-window", low, overwrite(usedByAll)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::showOnScreen(window.get(), c.window));
    // The call returns while the dialog is still open; the answer is read only after the cancel
    // below.
    const QFuture<bool> answer = c.open();
    test::settleLayouts();
    AppConfirmDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->impactBanner(), nullptr);
    test::saveScreenShot(QStringLiteral("confirm-") + QString::fromLatin1(c.name));
    expectFits(dialog);

    // Inside the window, with the buttons in view.
    const QRect shown(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown));
    // The banner's last line is reached: in view at once, or by scrolling the body to its end.
    QScrollArea* body = dialog->body();
    QScrollBar* bar = body->verticalScrollBar();
    if (c.window == low) {
      EXPECT_GT(bar->maximum(), 0) << "too low a window for the text: it scrolls";
    }
    // With a maximum of 0 this moves nothing, and the check below then measures the unscrolled
    // banner.
    bar->setValue(bar->maximum());
    test::settleLayouts();
    // Taken after scrolling, in viewport coordinates, so the top may be negative: a 250 high
    // banner at -50 has its bottom at 199, which just fits a 200 high viewport.
    const QRect banner(dialog->impactBanner()->mapTo(body->viewport(), QPoint(0, 0)),
                       dialog->impactBanner()->size());
    EXPECT_LE(banner.bottom(), body->viewport()->rect().bottom()) << "the impact's end is cut";
    if (c.window == low) test::saveScreenShot(QStringLiteral("confirm-") + c.name + "-scrolled");
    dialog->cancelButton()->click();
    test::settleLayouts();
    // Must hold before the result is read, since result() blocks on an unfinished future.
    ASSERT_TRUE(answer.isFinished());
    EXPECT_FALSE(answer.result());
  }
}
