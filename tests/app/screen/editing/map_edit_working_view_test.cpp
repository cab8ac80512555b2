// While an edit session is open the map draws the session's features: a deleted parcel is gone
// (fill, outline and label), a dragged corner leaves no old outline, the status bar counts and
// measures the working features, and 应用 keeps the labels. Checked on the map area's own
// picture, step by step, on twelve parcels in EPSG:4527.
#include <gtest/gtest.h>

#include "features/status/status_bar.h"
#include "features/workbench/map_canvas.h"
#include "support/label_test_font.h"
#include "support/map_view_fixture.h"
#include "support/parcel_edit_scenario.h"

namespace terrakit {
namespace {

class MapEditWorkingView : public test::ShownMapViewFixture {
protected:
  void SetUp() override {
    test::useCjkTestFont();
    ShownMapViewFixture::SetUp();
  }
  void TearDown() override {
    // The workbench's preferences are process-wide: leave them as a fresh start has them.
    MapPreferences::instance().setAreaModePreference(-1);
    MapPreferences::instance().applyRecommendedAreaMode(0);
    ShownMapViewFixture::TearDown();
  }
};

TEST_F(MapEditWorkingView, DeleteDragRenameUndoAndApplyShowWhatTheSessionHolds) {
  StatusBarArgs args;
  args.stats = &bus.stats;
  StatusBar bar(args);
  test::ParcelEditView v;
  v.state = &state();
  v.stats = &bus.stats;
  v.bar = &bar;
  v.grabMap = [this] { return view->canvas()->grab().toImage(); };
  test::ParcelEditScenario(v).run();
}

}  // namespace
}  // namespace terrakit
