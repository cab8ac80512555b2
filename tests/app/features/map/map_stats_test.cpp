/*
 * Checks how map preferences pass between memory and a JSON file in a temporary folder. A test
 * starts a store, waits for it to load, builds the preferences on it and then runs the loaders,
 * which replace unusable values with valid ones. Setters change the value in memory and notify at
 * once, while the file follows only when the manual clock passes the debounce time. Starting again
 * over the same folder plays the part of a restart. The area basis and unit take no part in this
 * and live in memory only.
 */
#include "features/map/map_stats.h"

#include "core/app_prefs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

using namespace terrakit;

namespace {

// A file that cannot be opened gives a null value, and broken JSON gives a discarded one, because
// the last argument turns parse exceptions off.
Json readStore(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return Json();
  const QByteArray b = f.readAll();
  return Json::parse(b.constData(), b.constData() + b.size(), nullptr, false);
}

// Members are destroyed in reverse order, so the preferences go before the store they work on, and
// the store before its clock and folder.
struct MapPrefsFixture : ::testing::Test {
  test::TempDir dir;
  ManualClock clock;
  std::unique_ptr<AppPrefs> store;
  std::unique_ptr<MapPreferences> map;

  // Starts a "process": a store over `content` (none: no file) and fresh map preferences.
  void start(const char* content = nullptr) {
    // Written before the store exists, since loading reads the file. Without content a file from
    // an earlier start stays in place, which lets a test restart on what it has just stored.
    if (content) dir.write("ui_prefs.json", content);
    // The old preferences must go first because they refer to the store that the next line
    // destroys.
    map.reset();
    store = std::make_unique<AppPrefs>(&clock, dir.path());
    // Loading runs asynchronously; without the wait the loaders could run before the file's values
    // are there.
    store->load().waitForFinished();
    map = std::make_unique<MapPreferences>(*store);
  }
  // Building the preferences reads nothing from the store by itself; until these loaders run, the
  // values are the defaults or whatever a setter put there.
  void loadAll() {
    map->loadMapRotationLockedDefaultPreference();
    map->loadMapCenterCrosshairPreference();
    map->loadNewLayerCrsPreference();
    map->loadLargeFileOpenPolicyPreference();
  }
  Json written() {
    // Moving the clock by exactly the debounce time is enough to write the pending changes, so the
    // file can be read right after.
    clock.advance(AppPrefs::kDebounceMs);
    return readStore(dir.file("ui_prefs.json"));
  }
};

}  // namespace

TEST_F(MapPrefsFixture, EmptyStoreGivesDefaults) {
  // The cast is needed because a bare nullptr has a type of its own and the list could not settle
  // on one element type.
  for (const char* content : {static_cast<const char*>(nullptr), "{}"}) {
    start(content);
    loadAll();
    EXPECT_EQ(map->newLayerCrsMode().value(), NewLayerCrsMode::followCurrent);
    EXPECT_EQ(map->newLayerManualEpsg().value(), 4522);
    EXPECT_FALSE(map->mapCenterCrosshairEnabled().value());
    EXPECT_EQ(map->mapCenterCrosshairColor().value(), "green");
    EXPECT_FALSE(map->mapRotationLockedDefault().value());
    EXPECT_EQ(map->areaUnit().value(), 0);  // 亩
    EXPECT_EQ(map->areaMode().value(), 0);  // ellipsoidal
    EXPECT_EQ(map->areaModePreference().value(), -1);
    EXPECT_EQ(map->largeFileOpenPolicy().value(), LargeFileOpenPolicy::kDefault);
    EXPECT_EQ(store->writeCount(), 0) << "loaders never write";
    EXPECT_FALSE(store->hasPendingWrite());
  }
}

// Each key is judged alone, so one bad value does not spoil the others. Modes and colours must
// match exactly, including case: "RED" becomes green and "WGS84" becomes followCurrent. Codes of
// zero or below become 4522, and fractions are cut, so 4527.9 gives 4527.
TEST_F(MapPrefsFixture, StoredValuesLoadNormalised) {
  struct Case {
    const char* file;
    NewLayerCrsMode mode;
    int epsg;
    bool crosshair;
    const char* color;
    bool rotationLocked;
  };
  const Case cases[] = {
      {R"({"newLayerCrsMode":"manualEpsg","newLayerManualEpsg":4527,
           "mapCenterCrosshairEnabled":true,"mapCenterCrosshairColor":"red",
           "mapRotationLockedDefault":true})",
       NewLayerCrsMode::manualEpsg, 4527, true, "red", true},
      {R"({"newLayerCrsMode":"wgs84","newLayerManualEpsg":0,"mapCenterCrosshairColor":"RED"})",
       NewLayerCrsMode::wgs84, 4522, false, "green", false},
      {R"({"newLayerCrsMode":"WGS84","newLayerManualEpsg":-5})", NewLayerCrsMode::followCurrent,
       4522, false, "green", false},
      {R"({"newLayerCrsMode":"cgcs2000Auto","newLayerManualEpsg":4527.9})",
       NewLayerCrsMode::cgcs2000Auto, 4527, false, "green", false},
      // Values of the wrong JSON type read as missing.
      {R"({"newLayerCrsMode":3,"newLayerManualEpsg":"4527","mapCenterCrosshairEnabled":"true",
           "mapCenterCrosshairColor":["red"],"mapRotationLockedDefault":1})",
       NewLayerCrsMode::followCurrent, 4522, false, "green", false},
      // Out of int range saturates rather than wrapping to a negative code.
      {R"({"newLayerManualEpsg":1e300})", NewLayerCrsMode::followCurrent, 2147483647, false,
       "green", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    start(c.file);
    loadAll();
    EXPECT_EQ(map->newLayerCrsMode().value(), c.mode);
    EXPECT_EQ(map->newLayerManualEpsg().value(), c.epsg);
    EXPECT_EQ(map->mapCenterCrosshairEnabled().value(), c.crosshair);
    EXPECT_EQ(map->mapCenterCrosshairColor().value(), c.color);
    EXPECT_EQ(map->mapRotationLockedDefault().value(), c.rotationLocked);
  }
}

TEST_F(MapPrefsFixture, SettersNotifyAtOnceAndStoreAfterTheDebounce) {
  start();
  QSignalSpy epsgSpy(&map->newLayerManualEpsg(), &NotifierBase::changed);
  QSignalSpy colorSpy(&map->mapCenterCrosshairColor(), &NotifierBase::changed);
  QSignalSpy lockSpy(&map->mapRotationLockedDefault(), &NotifierBase::changed);

  map->setNewLayerManualEpsg(0);  // already 4522: nothing to tell
  map->setNewLayerCrsMode(NewLayerCrsMode::manualEpsg);
  map->setMapCenterCrosshairEnabled(true);
  // An unknown colour is turned into green, which is already the current value, so no signal
  // follows.
  map->setMapCenterCrosshairColor("RED");
  map->setMapRotationLockedDefault(true);
  EXPECT_EQ(epsgSpy.count(), 0);
  EXPECT_EQ(colorSpy.count(), 0);
  ASSERT_EQ(lockSpy.count(), 1);
  EXPECT_TRUE(map->mapRotationLockedDefault().value());
  EXPECT_EQ(store->writeCount(), 0);

  const Json j = written();
  // Five setter calls within the debounce time end in a single write.
  EXPECT_EQ(store->writeCount(), 1);
  // The corrected value reaches the file even though it equalled the current one and no signal was
  // sent; the same holds for the colour.
  EXPECT_EQ(j["newLayerManualEpsg"], 4522);
  EXPECT_EQ(j["newLayerCrsMode"], "manualEpsg");
  EXPECT_EQ(j["mapCenterCrosshairEnabled"], true);
  EXPECT_EQ(j["mapCenterCrosshairColor"], "green");
  EXPECT_EQ(j["mapRotationLockedDefault"], true);

  map->setMapCenterCrosshairColor("red");
  map->setNewLayerManualEpsg(4548);
  EXPECT_EQ(colorSpy.count(), 1);
  EXPECT_EQ(epsgSpy.count(), 1);
  EXPECT_EQ(written()["mapCenterCrosshairColor"], "red");

  // The next start reads back what was stored.
  start();
  loadAll();
  EXPECT_EQ(map->newLayerCrsMode().value(), NewLayerCrsMode::manualEpsg);
  EXPECT_EQ(map->newLayerManualEpsg().value(), 4548);
  EXPECT_TRUE(map->mapCenterCrosshairEnabled().value());
  EXPECT_EQ(map->mapCenterCrosshairColor().value(), "red");
  EXPECT_TRUE(map->mapRotationLockedDefault().value());
}

// The store is built by hand here because start() waits for the load, and the setters must run
// before it.
TEST_F(MapPrefsFixture, LoadersOverwriteValuesSetBeforeTheStoreLoaded) {
  dir.write("ui_prefs.json", R"({"mapCenterCrosshairColor":"red"})");
  store = std::make_unique<AppPrefs>(&clock, dir.path());
  map = std::make_unique<MapPreferences>(*store);
  map->setMapCenterCrosshairColor("green");
  map->setNewLayerCrsMode(NewLayerCrsMode::wgs84);
  map->setMapRotationLockedDefault(true);
  store->load().waitForFinished();
  // The file wins over what was set earlier: its colour replaces green, and the mode and the lock,
  // which it does not hold, go back to their defaults instead of keeping the set values.
  loadAll();
  EXPECT_EQ(map->mapCenterCrosshairColor().value(), "red");
  EXPECT_EQ(map->newLayerCrsMode().value(), NewLayerCrsMode::followCurrent);
  EXPECT_FALSE(map->mapRotationLockedDefault().value());
}

// The preference is -1 while the data decides, and 0 or 1 once pinned; the mode is the basis
// actually in use and is only ever 0 or 1 here.
TEST_F(MapPrefsFixture, AreaBasisFollowsTheDataUntilTheUserPinsIt) {
  start();
  QSignalSpy modeSpy(&map->areaMode(), &NotifierBase::changed);

  // Toggling without planar areas does nothing, even while following the data.
  map->toggleAreaModePreference(false);
  EXPECT_EQ(map->areaModePreference().value(), -1);
  EXPECT_EQ(map->areaMode().value(), 0);

  // Layers decide while the preference is -1; the last one wins.
  map->applyRecommendedAreaMode(1);
  EXPECT_EQ(map->areaMode().value(), 1);
  // Anything unknown counts as ellipsoidal, so 5 gives 0.
  map->applyRecommendedAreaMode(5);
  EXPECT_EQ(map->areaMode().value(), 0);
  map->applyRecommendedAreaMode(1);
  // The three changes are 0 to 1, 1 to 0 and 0 to 1; the toggle without planar areas sent none.
  EXPECT_EQ(modeSpy.count(), 3);

  // -1 keeps the basis in use; 7 counts as ellipsoidal and pins it.
  map->setAreaModePreference(-1);
  EXPECT_EQ(map->areaMode().value(), 1);
  map->setAreaModePreference(7);
  EXPECT_EQ(map->areaModePreference().value(), 0);
  EXPECT_EQ(map->areaMode().value(), 0);

  // The chip flips both values together; new layers no longer change anything.
  start();
  map->applyRecommendedAreaMode(1);
  // The flip starts from the basis in use, not from the preference: the data had chosen 1, so the
  // result is 0, and both values are set to it.
  map->toggleAreaModePreference(true);
  EXPECT_EQ(map->areaModePreference().value(), 0);
  EXPECT_EQ(map->areaMode().value(), 0);
  map->applyRecommendedAreaMode(1);
  EXPECT_EQ(map->areaMode().value(), 0);
  map->toggleAreaModePreference(true);
  EXPECT_EQ(map->areaModePreference().value(), 1);
  EXPECT_EQ(map->areaMode().value(), 1);
  map->applyRecommendedAreaMode(0);
  EXPECT_EQ(map->areaMode().value(), 1);
  // Without planar areas the toggle does nothing even when the basis is pinned, so it stays at 1.
  map->toggleAreaModePreference(false);
  EXPECT_EQ(map->areaMode().value(), 1);

  // Neither basis nor unit is ever stored.
  map->setAreaUnit(2);
  EXPECT_EQ(map->areaUnit().value(), 2);
  // The units form a cycle of three: (2 + 1) % 3 leads back to 0.
  map->setAreaUnit((map->areaUnit().value() + 1) % 3);
  EXPECT_EQ(map->areaUnit().value(), 0);
  EXPECT_FALSE(store->hasPendingWrite());
}

// The values stand in the order confirm, desktop raster, desktop shapefile, Android raster,
// Android shapefile, with defaults of true, 1024, 300, 256 and 100. Thresholds below 1 are raised
// to 1, fractions are cut (12.7 gives 12), and a value of the wrong type, such as "8" or null,
// gives that key's default.
TEST_F(MapPrefsFixture, LargeFilePolicyLoadsAndStoresAllFiveKeys) {
  struct Case {
    const char* file;
    LargeFileOpenPolicy expected;
  };
  const Case cases[] = {
      {"{}", LargeFileOpenPolicy::kDefault},
      {R"({"largeFileDesktopRasterThresholdMb":-3})", {true, 1, 300, 256, 100}},
      {R"({"largeFileConfirmBeforeOpen":false,"largeFileDesktopRasterThresholdMb":0,
           "largeFileDesktopShapefileThresholdMb":12.7,"largeFileAndroidRasterThresholdMb":64,
           "largeFileAndroidShapefileThresholdMb":"8"})",
       {false, 1, 12, 64, 100}},
      {R"({"largeFileConfirmBeforeOpen":"no","largeFileDesktopRasterThresholdMb":null})",
       LargeFileOpenPolicy::kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    start(c.file);
    loadAll();
    EXPECT_EQ(map->largeFileOpenPolicy().value(), c.expected);
  }

  start();
  QSignalSpy spy(&map->largeFileOpenPolicy(), &NotifierBase::changed);
  // An empty optional keeps the present value, so only the confirm flag and the desktop shapefile
  // threshold change, and the 0 ends up as 1.
  map->setLargeFileOpenPolicy(map->largeFileOpenPolicy().value().copyWith(
      false, std::nullopt, 0, std::nullopt, std::nullopt));
  // The policy is one value, so changing two of its fields sends a single signal.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(map->largeFileOpenPolicy().value(), (LargeFileOpenPolicy{false, 1024, 1, 256, 100}));
  // This replaces the policy set just before while that one is still waiting to be written, so the
  // file shows only these values, with -1 and 0 raised to 1.
  map->setLargeFileOpenPolicy({true, -1, 5, 0, 7});
  const Json j = written();
  EXPECT_EQ(j["largeFileConfirmBeforeOpen"], true);
  EXPECT_EQ(j["largeFileDesktopRasterThresholdMb"], 1);
  EXPECT_EQ(j["largeFileDesktopShapefileThresholdMb"], 5);
  EXPECT_EQ(j["largeFileAndroidRasterThresholdMb"], 1);
  EXPECT_EQ(j["largeFileAndroidShapefileThresholdMb"], 7);

  // Reset stores the default constant under all five keys.
  map->setLargeFileOpenPolicy(LargeFileOpenPolicy::kDefault);
  // The keys are written out with the default numbers instead of being removed from the file.
  const Json d = written();
  EXPECT_EQ(d["largeFileConfirmBeforeOpen"], true);
  EXPECT_EQ(d["largeFileDesktopRasterThresholdMb"], 1024);
  EXPECT_EQ(d["largeFileAndroidShapefileThresholdMb"], 100);
}
