/*
 * Checks the list of online terrain sources at two layers. OnlineTerrainState is a value whose
 * operations return a new state, so calls can be chained and results compared. OnlineTerrainStore
 * holds such a state, writes it to the preferences as JSON after a change, signals the change, and
 * reads the text back on request. The built-in source stands first in the list but is not written
 * among customSources; when it is switched on, only visibleId records that.
 */
#include "features/terrain/online_terrain_store.h"

#include "core/app_clock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace terrakit;

namespace {

const QString kBuiltin = QString::fromLatin1(OnlineTerrainSource::kBuiltinId);

// Fields not set here keep the defaults of OnlineTerrainSource.
OnlineTerrainSource custom(const QString& id, const QString& url = "https://t.example/tiles.json") {
  OnlineTerrainSource s;
  s.id = id;
  s.name = id + "名";
  s.tileJsonUrl = url;
  return s;
}

// Keeps the order of the state, so comparing the result checks the position of a source as well as
// its presence.
QStringList idsOf(const OnlineTerrainState& state) {
  QStringList ids;
  for (const auto& s : state.sources()) ids << s.id;
  return ids;
}
// Returns a list, not a single id, so that a test can tell no visible source from one or from
// several.
QStringList visibleIds(const OnlineTerrainState& state) {
  QStringList ids;
  for (const auto& s : state.sources())
    if (s.visible) ids << s.id;
  return ids;
}

struct StoreFixture : ::testing::Test {
  // Declaration order matters: prefs takes the address of clock and the path of prefsDir, and
  // store takes the address of prefs. Members are built from top to bottom and destroyed in
  // reverse, so each outlives its users.
  test::TempDir prefsDir;
  ManualClock clock;
  AppPrefs prefs{&clock, prefsDir.path()};
  OnlineTerrainStore store{&prefs};

  // Writes the preference without going through store, whose value therefore stays as it was until
  // loadFromPrefs is called.
  void storeText(const std::string& text) { prefs.set(PrefKeys::onlineTerrainSources, text); }
  // Parses what was actually written to the preferences, so the checks do not rely on the value
  // store holds in memory.
  Json persisted() const {
    return Json::parse(prefs.getString(PrefKeys::onlineTerrainSources).value().toStdString());
  }
};

}  // namespace

TEST(OnlineTerrainState, JsonOfTheInitialStateAndOfTheBuiltinSwitchedOn) {
  const auto initial = OnlineTerrainState::initial();
  // Comparing the text also fixes the key order, and that visibleId is written as null and not
  // left out when nothing is on.
  EXPECT_EQ(initial.toJson().dump(), R"({"visibleId":null,"customSources":[]})");
  EXPECT_EQ(initial.setVisible(kBuiltin, true).toJson().dump(),
            R"({"visibleId":"builtin_maptiler_terrain_rgb_v2","customSources":[]})");
  // The built-in record: first, not stored, not removable; its address needs the build's host
  // and key, so without them it stays empty and nothing can be requested.
  const auto b = initial.sources().front();
  EXPECT_TRUE(b.builtin);
  EXPECT_FALSE(b.editable);
  EXPECT_FALSE(b.removable);
  EXPECT_EQ(b.name, "MapTiler 地形");
  EXPECT_EQ(b.maxZoom, 14);
  if (!b.tileJsonUrl.isEmpty()) {
    EXPECT_TRUE(b.tileJsonUrl.startsWith("https://"));
    EXPECT_TRUE(b.tileJsonUrl.contains("/tiles/terrain-rgb-v2/tiles.json?key="));
  }
}

TEST(OnlineTerrainState, ReadingStoredStateLetsVisibleIdAloneDecide) {
  // In the first case both records claim to be visible, yet only b is, because visibleId names it.
  // In the second, visibleId matches no record, so a stays off despite its own flag. The last case
  // has an object where the array belongs, which counts as no records.
  struct Case {
    const char* text;
    QStringList ids;
    QStringList visible;
  } cases[] = {
      {R"({"visibleId":"b","customSources":[
          {"id":"a","name":"A","tileJsonUrl":"http://x/a.json","visible":true},
          {"id":"b","name":"B","tileJsonUrl":"http://x/b.json","visible":true}]})",
       {kBuiltin, "a", "b"},
       {"b"}},
      {R"({"visibleId":"zzz","customSources":[
          {"id":"a","tileJsonUrl":"http://x/a.json","visible":true}]})",
       {kBuiltin, "a"},
       {}},
      {R"({"visibleId":"builtin_maptiler_terrain_rgb_v2","customSources":[]})",
       {kBuiltin},
       {kBuiltin}},
      // Without an id or an address a record is dropped; non-objects are ignored.
      {R"({"customSources":[{"id":"","tileJsonUrl":"http://x"},{"id":"n"},3,"s",
          {"id":"k","tileJsonUrl":"http://x/k.json","maxZoom":null}]})",
       {kBuiltin, "k"},
       {}},
      {R"({"customSources":{"id":"a"}})", {kBuiltin}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto state = OnlineTerrainState::fromJson(Json::parse(c.text));
    EXPECT_EQ(idsOf(state), c.ids);
    EXPECT_EQ(visibleIds(state), c.visible);
  }
}

TEST(OnlineTerrainState, StoredRecordsComeBackAsUserSources) {
  // The record's own builtin, editable and removable flags are ignored. The other values are
  // converted: the number 5 becomes the name "5", 9.9 is cut to 9, and the encoding "other" falls
  // back to terrainRgb.
  const auto state = OnlineTerrainState::fromJson(Json::parse(R"({"customSources":[
      {"id":"a","name":5,"tileJsonUrl":"http://x/a.json","builtin":true,"editable":false,
       "removable":false,"encoding":"other","maxZoom":9.9}]})"));
  ASSERT_EQ(state.sources().size(), 2);
  const auto& a = state.sources()[1];
  EXPECT_FALSE(a.builtin);
  EXPECT_TRUE(a.editable);
  EXPECT_TRUE(a.removable);
  EXPECT_EQ(a.name, "5");
  EXPECT_EQ(a.maxZoom, 9);
  EXPECT_EQ(a.encoding, OnlineTerrainEncoding::terrainRgb);
  // Written back with every key, in order.
  EXPECT_EQ(state.toJson()["customSources"][0].dump(),
            R"({"id":"a","name":"5","tileJsonUrl":"http://x/a.json","visible":false,)"
            R"("builtin":false,"editable":true,"removable":true,"encoding":"terrainRgb",)"
            R"("maxZoom":9})");
  // A maxZoom given as text is not converted but throws, whereas null is accepted above. The store
  // relies on this failure to fall back to the initial state when loading.
  EXPECT_THROW(OnlineTerrainSource::fromJson(Json::parse(R"({"id":"a","maxZoom":"12"})")),
               OnlineTerrainFormatError);
}

TEST(OnlineTerrainState, OperationsKeepTheBuiltinAndAtMostOneOn) {
  // The operations leave s0 itself unchanged, so it serves as the common starting point for the
  // checks below.
  const auto s0 = OnlineTerrainState::initial().addCustom(custom("a")).addCustom(custom("b"));
  EXPECT_EQ(idsOf(s0), (QStringList{kBuiltin, "a", "b"}));

  // remove: the built-in stays, a user source goes.
  EXPECT_EQ(s0.remove(kBuiltin), s0);
  EXPECT_EQ(idsOf(s0.remove("a")), (QStringList{kBuiltin, "b"}));

  // addCustom with an existing id replaces it and moves it last.
  auto again = custom("a");
  // The replacement claims to be built in and not removable. addCustom resets both flags;
  // otherwise this entry could not be removed again.
  again.name = "新";
  again.builtin = true;
  again.removable = false;
  const auto s1 = s0.addCustom(again);
  EXPECT_EQ(idsOf(s1), (QStringList{kBuiltin, "b", "a"}));
  EXPECT_EQ(s1.sources().last().name, "新");
  EXPECT_TRUE(s1.sources().last().removable);
  EXPECT_FALSE(s1.sources().last().builtin);

  // setVisible: on switches the others off; off touches nothing else.
  const auto on = s0.setVisible("a", true).setVisible("b", true);
  EXPECT_EQ(visibleIds(on), QStringList{"b"});
  EXPECT_EQ(on.visibleSource()->id, "b");
  EXPECT_EQ(on.setVisible("a", false), on);
  EXPECT_EQ(visibleIds(on.setVisible("b", false)), QStringList{});

  // update of the built-in takes only its visibility.
  auto b = OnlineTerrainSource::builtinSource().copyWith(
      {.name = "改名", .tileJsonUrl = "http://evil/x.json", .visible = true});
  const auto s2 = s0.update(b);
  EXPECT_EQ(s2.sources()[0].name, "MapTiler 地形");
  EXPECT_EQ(s2.sources()[0].tileJsonUrl, OnlineTerrainSource::builtinSource().tileJsonUrl);
  EXPECT_TRUE(s2.sources()[0].visible);
  // update of a user source takes its fields and leaves the others' visibility.
  const auto s3 = s0.setVisible("b", true).update(
      custom("a", "http://y/a.json").copyWith({.visible = true, .editable = false, .maxZoom = 7}));
  EXPECT_EQ(s3.sources()[1].tileJsonUrl, "http://y/a.json");
  // The copy passed to update had editable = false, but a user source stays editable.
  EXPECT_TRUE(s3.sources()[1].editable);
  EXPECT_EQ(s3.sources()[1].maxZoom, 7);
  // Unlike setVisible, update does not switch the others off: b was on before and stays on beside
  // a.
  EXPECT_EQ(visibleIds(s3), (QStringList{"a", "b"}));
  // copyWith never changes the id.
  EXPECT_EQ(custom("a").copyWith({.name = "x"}).id, "a");
}

TEST_F(StoreFixture, ChangesArePersistedAndNotified) {
  int notified = 0;
  // Connected without a context object, the lambda runs directly inside the emitting call, so the
  // count is current without an event loop. Two changes must give exactly two signals.
  QObject::connect(&store, &NotifierBase::changed, [&] { ++notified; });
  store.addCustom(custom("a"));
  store.setVisible("a", true);
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(persisted().dump(),
            R"({"visibleId":"a","customSources":[{"id":"a","name":"a名",)"
            R"("tileJsonUrl":"https://t.example/tiles.json","visible":true,"builtin":false,)"
            R"("editable":true,"removable":true,"encoding":"terrainRgb","maxZoom":14}]})");
  // The copy sets visible explicitly, so a is still on when it is removed. Removing the visible
  // source must bring visibleId back to null, not leave the id of a missing record.
  store.updateSource(custom("a").copyWith({.name = "b", .visible = true}));
  store.removeSource("a");
  EXPECT_EQ(persisted().dump(), R"({"visibleId":null,"customSources":[]})");
  // The built-in key never reaches the preferences.
  store.setVisible(kBuiltin, true);
  EXPECT_EQ(persisted().dump(),
            R"({"visibleId":"builtin_maptiler_terrain_rgb_v2","customSources":[]})");
}

TEST_F(StoreFixture, LoadingFromThePreferences) {
  // Absent or blank: nothing changes.
  store.addCustom(custom("a"));
  // This state holds source a, so it differs from the initial one, and an unwanted reset would
  // show in the comparisons below.
  const auto before = store.value();
  OnlineTerrainStore fresh(&prefs);
  storeText("   ");
  store.loadFromPrefs();
  EXPECT_EQ(store.value(), before);
  // Another JSON value: nothing changes.
  storeText("[1,2]");
  store.loadFromPrefs();
  EXPECT_EQ(store.value(), before);
  // An object: it becomes the state.
  storeText(R"({"visibleId":"k","customSources":[{"id":"k","tileJsonUrl":"http://x/k.json"}]})");
  // The object goes into the second store, so store still holds source a when the first bad text
  // below resets it.
  fresh.loadFromPrefs();
  EXPECT_EQ(visibleIds(fresh.value()), QStringList{"k"});
  // Unreadable text, or a maxZoom that is not a number: the initial state, preference kept.
  for (const char* bad : {"not json {", R"({"customSources":[{"id":"k","tileJsonUrl":"h",
                                            "maxZoom":"x"}]})"}) {
    storeText(bad);
    store.loadFromPrefs();
    EXPECT_EQ(store.value(), OnlineTerrainState::initial());
    // The fallback changes only the value in memory. Writing the initial state back at this point
    // would destroy the stored text, and the user's records with it.
    EXPECT_EQ(prefs.getString(PrefKeys::onlineTerrainSources).value(), QString::fromUtf8(bad));
  }
}
