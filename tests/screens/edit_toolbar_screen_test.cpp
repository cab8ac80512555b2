// The edit toolbar in the title bar of the 1600×1000 window, with each tool active in turn:
// every button shows, none scrolls out of the tray.
#include "core/value_notifier.h"
#include "features/editing/edit_toolbar_layout.h"
#include "main/title_bar.h"
#include "screen/editing/edit_toolbar.h"
#include "screens/screen_host.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

using namespace terrakit;

namespace {

class EditToolbarScreen : public test::ScreenTest {};

}  // namespace

TEST_F(EditToolbarScreen, EveryToolLeavesEveryButtonInView) {
  ValueNotifier<QPointer<QWidget>> published;
  TitleBarArgs args;
  args.titleToolbar = &published;
  auto* bar = new TitleBar(args, stage);
  bar->setGeometry(0, 0, test::kScreenSize.width(), 64);
  show();

  auto* toolbar = new EditToolbar;
  EditToolbarInputs in;
  in.layerId = QStringLiteral("parcels");
  in.layerName = QStringLiteral("林地小班");
  in.geometryType = QStringLiteral("Polygon");
  in.mode = EditMode::select;
  in.primary = 0;
  in.selectedCount = 2;
  in.undoCount = 3;
  in.clipboardEmpty = false;
  toolbar->apply(editToolbarDescriptors(in), editAssistMenuModel(in));
  published.setValue(toolbar);
  test::settleLayouts();

  const auto* scroll = bar->toolbarTray()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  for (EditMode mode :
       {EditMode::select, EditMode::createPolygon, EditMode::move, EditMode::vertex,
        EditMode::cutHole, EditMode::cutShrink, EditMode::cutClip, EditMode::cutLayerClip,
        EditMode::cutExpand, EditMode::cutSplitPoly, EditMode::fillHoles, EditMode::reshapeBoundary,
        EditMode::bufferAssist, EditMode::bufferDrawLine}) {
    in.mode = mode;
    in.sketchMode = mode != EditMode::select && mode != EditMode::move &&
                    mode != EditMode::vertex && mode != EditMode::fillHoles;
    in.sketchPointCount = in.sketchMode ? 2 : 0;
    toolbar->apply(editToolbarDescriptors(in), editAssistMenuModel(in));
    test::settleLayouts();
    SCOPED_TRACE(QStringLiteral("mode %1: %2")
                     .arg(int(mode))
                     .arg(toolbar->layoutKeys().join(u' '))
                     .toStdString());
    if (mode == EditMode::cutClip) test::saveScreenShot(QStringLiteral("edit-toolbar-cut"));
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the tray scrolls";
    for (const QString& key : toolbar->layoutKeys()) {
      if (key.startsWith(u'|')) continue;
      EditToolBtn* b = toolbar->button(key);
      ASSERT_NE(b, nullptr) << key.toStdString();
      const QRect at(b->mapTo(scroll->viewport(), QPoint(0, 0)), b->size());
      EXPECT_TRUE(scroll->viewport()->rect().contains(at)) << key.toStdString() << " is cut";
    }
    expectFits(bar);
  }
}
