// The open-layers record the map writes 300 ms after its layer list settles.
#include "core/json.h"
#include "features/layers/recent_layers_store.h"
#include "features/open/layer_picker_dialog.h"
#include "open_test_support.h"
#include "screen/open/map_opening.h"

#include <QPushButton>

namespace terrakit::test {
namespace {

// Checks the debounced record of open layers by planting a marker text in the preference and
// advancing the fixture's clock by hand. As long as the marker is still there, no write has
// happened; once the quiet time has passed, the stored text is parsed as JSON and compared with
// the layer list.
class RecentLayersPersist : public OpenFixture {
protected:
  void SetUp() override {
    OpenFixture::SetUp();
    prefs().load().waitForFinished();
    prefs().set(PrefKeys::recentLayers, "unwritten");
  }
  static AppPrefs& prefs() { return AppPrefs::instance(); }
  static QString stored() { return prefs().getString(PrefKeys::recentLayers).value_or(QString()); }
  static Json storedJson() { return Json::parse(stored().toStdString()); }
};

TEST_F(RecentLayersPersist, LoadedSubLayersAreRecordedTopFirstAfterTheQuietTime) {
  const QString path = squares("two.gpkg", {"roads", "towns"});
  const QFuture<bool> loaded = loadPath(state(), path);
  // Two sub-layers bring up the picker dialog, and the load cannot finish until its button is
  // clicked.
  LayerPickerDialog* dialog = waitForDialog<LayerPickerDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->loadButton()->click();
  ASSERT_TRUE(finishes(loaded));
  EXPECT_EQ(stored(), "unwritten");
  clock.advance(300);
  const Json saved = storedJson();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]["path"], path.toStdString());
  EXPECT_EQ(saved[0]["name"], "two.gpkg \u203A towns");
  // The second sub-layer of the file, index 1, lies on top and so has order 0.
  EXPECT_EQ(saved[0]["layerIndex"], 1);
  EXPECT_EQ(saved[0]["kind"], "vector");
  EXPECT_EQ(saved[0]["order"], 0);
  EXPECT_EQ(saved[1]["layerIndex"], 0);
  EXPECT_EQ(saved[1]["order"], 1);
}

TEST_F(RecentLayersPersist, TwoRenamesWithinTheQuietTimeWriteOnce) {
  ASSERT_TRUE(await(loadPath(state(), geojson("roads.geojson"))));
  clock.advance(300);
  // The load has caused a write of its own, so the marker is set again before the renames.
  prefs().set(PrefKeys::recentLayers, "unwritten");
  const LRefPtr ref = state().layers()[0];
  // A rename changes the name and asks for the record, as every list change does.
  auto rename = [&](const QString& name) {
    state().setState([&] { ref->setName(name); });
    state()._scheduleRecentLayersPersist();
  };
  rename("道路");
  clock.advance(200);
  rename("主干道路");
  // The second rename, at 200 ms, moves the write from 300 to 500 ms; this stops at 499.
  clock.advance(299);
  EXPECT_EQ(stored(), "unwritten");  // the first rename's write never happened
  clock.advance(1);
  const Json saved = storedJson();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["name"], "主干道路");
  prefs().set(PrefKeys::recentLayers, "unwritten");
  clock.advance(1000);
  EXPECT_EQ(stored(), "unwritten");  // and nothing more follows
}

}  // namespace
}  // namespace terrakit::test
