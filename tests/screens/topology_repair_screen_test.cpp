// The repairs' questions as a user meets them in the whole workbench: the overlap repair's
// confirmation after a check that listed overlaps, and the gap repair's options, in the
// smallest window the workbench supports and a large one, in the fallback and the interface
// font. Where the window has room for the whole text there is no inner scroll bar: every line,
// the impact's included, shows at once.
#include "core/app_prefs.h"
#include "core/widgets/app_dialogs.h"
#include "features/layers/map_layer.h"
#include "features/map/layer_ref.h"
#include "features/map/map_view_state.h"
#include "features/workbench/map_view.h"
#include "main/home_shell.h"
#include "screen/topology/map_topology_part.h"
#include "screens/screen_host.h"
#include "screens/topology_screen_data.h"
#include "screens/workbench_screen.h"
#include "support/open_dialog.h"
#include "support/test_env.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace terrakit;

namespace {

class TopologyRepairScreen : public test::WorkbenchScreenTest {
protected:
  // A fresh workbench at `size` with a layer of parcels whose overlap check lists `overlaps`.
  void makeShell(QSize size, int overlaps) {
    ASSERT_TRUE(showNewShell(size));
    layer = std::make_shared<MapLayer>(
        // Named after its file, as an opened layer is: one long word without a break.
        QStringLiteral("parcels"),
        QStringLiteral("forest_parcels_2026_update_with_500_overlaps_for_repair_check"),
        QColor(Qt::darkGreen),
        std::make_shared<LayerData>(test::packLngLatLayer(test::parcelRow(6))));
    MapViewState& s = shell->mapView()->state();
    s.setState([&] { s.layers().insertOnTop(LRef::vector(layer)); });
    QStringList found;
    for (int i = 0; i < overlaps; ++i) found << test::topologyOverlapFeature();
    const QString answer = test::topologyCollection(found);
    topo()._detectors.overlaps = [answer](const Float64Array&, const Uint32Array&,
                                          const Uint32Array&) {
      return QtFuture::makeReadyFuture(answer);
    };
  }
  MapTopologyPart& topo() { return shell->mapView()->state().topology(); }

  // The dialog inside the window, every text whole, and — where the window is high enough for
  // all of its text — no inner scroll bar: what `lastText` holds shows in the dialog at once.
  void expectWholeWithoutScrolling(QDialog* dialog, QScrollArea* body, const QLabel* lastText) {
    expectFits(dialog);
    const QRect shown(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
    EXPECT_TRUE(QRect(window->mapToGlobal(QPoint(0, 0)), window->size()).contains(shown))
        << "the dialog " << shown.width() << "×" << shown.height() << " leaves the window";
    ASSERT_NE(body, nullptr);
    const QWidget* content = body->widget();
    const int needed = content->hasHeightForWidth()
                           ? content->heightForWidth(body->viewport()->width())
                           : content->sizeHint().height();
    const int room = window->height() - 48 - (dialog->height() - body->height());
    if (needed > room) return;  // too low a window for the text: scrolling is right
    EXPECT_EQ(body->verticalScrollBar()->maximum(), 0)
        << "the text scrolls in a " << body->viewport()->height() << " px area though it needs "
        << needed << " px and the window leaves " << room;
    EXPECT_FALSE(body->verticalScrollBar()->isVisible()) << "an inner scroll bar shows";
    ASSERT_NE(lastText, nullptr);
    ASSERT_TRUE(lastText->isVisible());
    const QRect inView(lastText->mapTo(body->viewport(), QPoint(0, 0)), lastText->size());
    EXPECT_TRUE(body->viewport()->rect().contains(inView))
        << "«" << lastText->text().toStdString() << "» is cut: " << inView.y() << "+"
        << inView.height() << " in a view " << body->viewport()->height() << " px high";
  }

  std::shared_ptr<MapLayer> layer;
};

}  // namespace

TEST_F(TopologyRepairScreen, OverlapConfirmationAndGapOptionsShowWholeWithoutScrolling) {
  test::inEachFont([&](const QString& font) {
    for (const auto& [size, textScale] : test::kScreenCases) {
      const QString at =
          font + QStringLiteral("-%1-%2").arg(size.width()).arg(qRound(textScale * 100));
      SCOPED_TRACE(at.toStdString());
      window->setPlatformTextScale(textScale);
      makeShell(size, 504);

      // The overlaps are listed: the confirmation names them and their impact.
      test::settle(topo()._computeOverlaps(layer, 0, false));
      test::settleLayouts();
      const QFuture<void> overlapRun = topo()._runOverlapFix(layer);
      auto* confirm = test::waitForOpenDialog<AppConfirmDialog>();
      ASSERT_NE(confirm, nullptr);
      test::settleLayouts();
      EXPECT_EQ(confirm->titleLabel()->text(), QStringLiteral("确认修复 重叠"));
      ASSERT_NE(confirm->impactBanner(), nullptr);
      test::saveScreenShot(QStringLiteral("topology-confirm-overlap-") + at);
      expectWholeWithoutScrolling(confirm, confirm->body(),
                                  confirm->impactBanner()->messageLabel());
      confirm->cancelButton()->click();
      test::settle(overlapRun);
      test::settleLayouts();

      // The gap repair's options, down to the hint under the fields.
      const QFuture<void> gapRun = topo()._runGapFix(layer);
      auto* options = test::waitForOpenDialog<QDialog>(QStringLiteral("topologyFixGapsDialog"));
      ASSERT_NE(options, nullptr);
      test::settleLayouts();
      test::saveScreenShot(QStringLiteral("topology-fix-gaps-") + at);
      expectWholeWithoutScrolling(
          options, options->findChild<QScrollArea*>(),
          options->findChild<QLabel*>(QStringLiteral("topologyDialogHint")));
      options->reject();
      test::settle(gapRun);
      test::settleLayouts();
    }
    delete shell;
    shell = nullptr;
  });
}
