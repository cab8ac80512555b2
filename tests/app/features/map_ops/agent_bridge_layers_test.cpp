// The bridge's operations on the layer list, the view and the base maps, on a map hub that is
// never shown; each case checks the state after one call and the follow-ups it asked for.
#include "bridge_fixture.h"

#include "features/map_ops/map_agent_service.h"
#include "screen/topology/map_topology_part.h"
#include "support/gdal_fixtures.h"
#include "support/test_env.h"

#include <QDir>

#include <gdal.h>

using namespace terrakit;
using terrakit::test::BridgeFixture;
using terrakit::test::FollowUps;

namespace {

// Adds helpers that read the hub's lists back as plain ids and names, so one comparison covers the
// whole order. The cases call watch() first and seen() afterwards; the counts seen() gives run on
// from the latest watch(), so a later refused call must leave them where they were.
class AgentBridgeLayers : public BridgeFixture {
protected:
  // Index 0 is the top of the list, so the ids come out from top to bottom.
  QStringList order() const {
    QStringList ids;
    for (const LRefPtr& ref : state().layers()) ids << ref->id();
    return ids;
  }
  // Makes a source without adding it to the map: the caller hands it to setBaseMaps() or
  // insertBaseMap(). It is hidden unless asked otherwise.
  std::shared_ptr<BaseMapSource> baseMap(const QString& name, bool visible = false) {
    auto source = std::make_shared<BaseMapSource>();
    source->name = name;
    source->url = QStringLiteral("http://127.0.0.1/{z}/{x}/{y}.png");
    source->visible = visible;
    return source;
  }
  QStringList baseMapNames() const {
    QStringList names;
    for (const auto& source : state().layers().baseMaps()) names << source->name;
    return names;
  }
  // One issue in each of the four topology lists, each selected.
  void fillTopologyLists() {
    // Writes the lists directly, with no topology check run, so the issues are empty placeholders
    // and only their number counts.
    MapTopologyPart& t = state().topology();
    t._topoGaps = {GapInfo{}};
    t._topoOverlaps = {OverlapInfo{}};
    t._topoSpikes = {PointIssueInfo{}};
    t._topoKinks = {PointIssueInfo{}};
    // Each list holds one entry, so 0 is the one valid index for the four selections.
    t._topoSelectedGap = t._topoSelectedOverlap = t._topoSelectedSpike = t._topoSelectedKink = 0;
  }
  // Adds up the four lists: 4 means that none was emptied and 0 that all were, so a value in
  // between would show a partial clearing.
  int topologyIssueCount() const {
    MapTopologyPart& t = state().topology();
    return int(t._topoGaps.size() + t._topoOverlaps.size() + t._topoSpikes.size() +
               t._topoKinks.size());
  }
};

// ---- The list ------------------------------------------------------------------------------

TEST_F(AgentBridgeLayers, ReorderClampsTheIndexAndMovesOnlyThatEntry) {
  struct Case {
    const char* id;
    int index;
    QStringList expected;
  };
  // Every case starts from d, c, b, a. Index -3 becomes 0; index 99 becomes 3, the last place once
  // "c" is back among the four; "b" goes from 2 to 1 and pushes "c" down.
  const QList<Case> cases = {
      {"a", -3, {"a", "d", "c", "b"}},  // to the top
      {"c", 99, {"d", "b", "a", "c"}},  // to the bottom of four
      {"b", 1, {"d", "b", "c", "a"}},
  };
  for (const char* id : {"a", "b", "c", "d"}) addSquares(id, id, 1);  // d on top
  // Kept so that every case can start from the same order; without it, each expected list would
  // depend on the moves before it.
  const QList<LRefPtr> initial = state().layers();
  for (const Case& c : cases) {
    // The reset comes before watch(), so its own notifications are not counted as follow-ups of
    // the move.
    state().layers().reset(initial);
    watch();
    EXPECT_TRUE(tools().reorderLayer(c.id, c.index)) << c.id;
    EXPECT_EQ(order(), c.expected) << c.id;
    const FollowUps f = seen();
    EXPECT_EQ(f.stateChanges, 1);
    EXPECT_EQ(f.renders, 1);
    EXPECT_TRUE(f.recentLayersPersist);
    // Compared for equality with the one flag, so a further kind of layer change raised by the
    // move would fail here too.
    EXPECT_EQ(f.layerChanges, unsigned(LayerChange::order));
    EXPECT_EQ(f.statsPushes, 0);
  }
  // An unknown id is refused before anything is announced or stored, even though index 0 is valid.
  watch();
  EXPECT_FALSE(tools().reorderLayer("nope", 0));
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_FALSE(seen().recentLayersPersist);
}

TEST_F(AgentBridgeLayers, TwoEntriesWithOneIdTheUpperOneActs) {
  // Ids need not be unique in the list. A lookup by id has to stop at the first match from the
  // top, and each operation below is checked on both entries to show that the lower one is left
  // alone.
  const auto lower = addSquares("dup", "下", 1);
  addSquares("x", "x", 1);
  const auto upper = addSquares("dup", "上", 1);
  // The later checks index into the list, so the test stops here if the starting order is not the
  // expected one.
  ASSERT_EQ(order(), (QStringList{"dup", "x", "dup"}));

  EXPECT_TRUE(tools().setLayerVisible("dup", false));
  EXPECT_FALSE(upper->visible);
  EXPECT_TRUE(lower->visible);
  EXPECT_TRUE(tools().renameLayer("dup", "新名"));
  EXPECT_EQ(upper->name, "新名");
  EXPECT_EQ(lower->name, "下");
  EXPECT_TRUE(tools().setLayerOpacity("dup", 0.5));
  EXPECT_EQ(upper->opacity, 0.5);
  EXPECT_EQ(lower->opacity, 1.0);
  // The upper entry goes from 0 to 1, which gives x, upper, lower. Ids cannot tell the two apart,
  // so the layer pointers are compared.
  EXPECT_TRUE(tools().reorderLayer("dup", 1));
  EXPECT_EQ(state().layers()[1]->layer(), upper);
  EXPECT_EQ(state().layers()[2]->layer(), lower);
  // Removal takes the upper entry as well: x stays at 0 and the lower layer moves up from 2 to 1.
  EXPECT_TRUE(tools().removeLayer("dup"));
  ASSERT_EQ(state().layers().size(), 2);
  EXPECT_EQ(state().layers()[1]->layer(), lower);
}

// Topology issues belong to the active layer, so they must go when another layer takes over, and
// must survive a call that names the layer already active.
TEST_F(AgentBridgeLayers, AnotherActiveLayerEmptiesTheTopologyListsTheSameOneKeepsThem) {
  addSquares("a", "a", 1);
  addSquares("b", "b", 1);  // active
  fillTopologyLists();
  watch();
  EXPECT_TRUE(tools().setActiveLayer("b"));
  EXPECT_EQ(topologyIssueCount(), 4);
  EXPECT_EQ(state().topology()._topoSelectedGap, 0);

  // Puts "a" next to "b" in the selection without making it active, so the call below has to
  // narrow the selection to "a" as well as change the active layer.
  state().layers().addSelected("a");
  EXPECT_TRUE(tools().setActiveLayer("a"));
  EXPECT_EQ(state().layers().active()->id(), "a");
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{"a"});
  EXPECT_EQ(topologyIssueCount(), 0);
  const MapTopologyPart& t = state().topology();
  EXPECT_FALSE(t._topoSelectedGap || t._topoSelectedOverlap || t._topoSelectedSpike ||
               t._topoSelectedKink);
  // Nothing is repainted or stored.
  const FollowUps f = seen();
  // Covers both successful calls since the one watch(), so naming the layer that is already active
  // takes part in the total.
  EXPECT_EQ(f.stateChanges, 2);
  EXPECT_EQ(f.renders, 0);
  EXPECT_FALSE(f.recentLayersPersist);

  // Filled again because the switch emptied the lists; a refused call that cleared them would
  // otherwise go unnoticed.
  fillTopologyLists();
  EXPECT_FALSE(tools().setActiveLayer("nope"));
  EXPECT_EQ(state().layers().active()->id(), "a");
  EXPECT_EQ(topologyIssueCount(), 4);
}

// Runs one check over a vector, a raster and a tile entry. The follow-ups are the same for the
// three except for the layer-change flag.
TEST_F(AgentBridgeLayers, VisibilityOfEachKindRunsItsFollowUps) {
  addHiddenLabelledLayer();
  const auto vector = addSquares("v", "v", 1);
  const LRefPtr raster = addRaster("r");
  const LRefPtr tile = addTile("t");
  struct Case {
    // A QString rather than a literal, because the tile's id is read from the entry after it is
    // made.
    QString id;
    unsigned layerChanges;
  };
  // The vector alone reports a visibility change to the layer listeners; raster and tile expect 0,
  // yet still repaint, store the recent layers and drape.
  for (const Case& c :
       {Case{"v", unsigned(LayerChange::visibility)}, Case{"r", 0u}, Case{tile->id(), 0u}}) {
    watch();
    EXPECT_TRUE(tools().setLayerVisible(c.id, false)) << c.id.toStdString();
    // Looked up again by id, since a list entry gives its visibility the same way for the three
    // kinds.
    EXPECT_FALSE(bridge()._refById(c.id)->visible());
    const FollowUps f = seen();
    // With the single label pass checked below, a total of two state changes leaves one for the
    // visibility itself.
    EXPECT_EQ(f.stateChanges - f.labelPasses, 1);  // a label pass makes its own
    EXPECT_EQ(f.layerChanges, c.layerChanges);
    EXPECT_EQ(f.renders, 1);
    EXPECT_EQ(f.labelPasses, 1);
    EXPECT_TRUE(f.recentLayersPersist);
    EXPECT_EQ(f.drapes, 1);
  }
  EXPECT_FALSE(tools().setLayerVisible("nope", true));
}

// The refused removal and the real one share one watch(), so the counts at the end also prove that
// the refused one added nothing.
TEST_F(AgentBridgeLayers, RemovingTakesTheEntryOffWithItsFollowUps) {
  addSquares("a", "a", 1);
  addSquares("b", "b", 1);
  watch();
  EXPECT_FALSE(tools().removeLayer("nope"));
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_TRUE(tools().removeLayer("b"));
  EXPECT_EQ(order(), QStringList{"a"});
  // "b" was added last and so was active. Its removal leaves no active layer: "a" does not take
  // its place.
  EXPECT_FALSE(state().layers().active());
  const FollowUps f = seen();
  EXPECT_EQ(f.statsPushes, 1);
  EXPECT_EQ(f.renders, 1);
  EXPECT_TRUE(f.recentLayersPersist);
  EXPECT_EQ(f.drapes, 1);
}

// ---- Names ---------------------------------------------------------------------------------

TEST_F(AgentBridgeLayers, RenameTrimsRefusesBlanksAndKeepsTheSelection) {
  addSquares("v", "旧", 1);
  const LRefPtr tile = addTile("卫星");  // active and selected
  const QString tileId = tile->id();
  watch();
  // An empty text, spaces and a tab are refused alike, because the name is trimmed before it is
  // tested.
  for (const char* blank : {"", "   ", "\t"}) {
    EXPECT_FALSE(tools().renameLayer("v", blank));
  }
  EXPECT_FALSE(tools().renameLayer("nope", "x"));
  // Covers the three blank names and the unknown id together: none of the four calls may announce
  // a change.
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_FALSE(seen().recentLayersPersist);

  EXPECT_TRUE(tools().renameLayer("v", "  新  "));
  EXPECT_EQ(bridge()._vectorById("v")->name, "新");
  // The count was 0 after the refusals, so this 1 belongs to the one accepted rename.
  EXPECT_EQ(seen().stateChanges, 1);
  EXPECT_TRUE(seen().recentLayersPersist);

  // A tile entry is named by its source's id, which a new name leaves alone: the entry is found
  // and selected as before.
  EXPECT_TRUE(tools().renameLayer(tileId, "影像"));
  EXPECT_EQ(tile->source()->name, "影像");
  EXPECT_EQ(bridge()._refById(tileId), tile);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{tileId});
  // Reads the name through the snapshot too, which must follow the source's new name and not a
  // copy taken when the entry was added.
  EXPECT_EQ(state().agentBridge().snapshot().toJson()["layers"][0]["name"], "影像");
}

// Numbers run over the layers found, not over the ids given: with "nope" between them, "A" gets 1
// and "B" gets 2, not 3.
TEST_F(AgentBridgeLayers, RenameLayersNumbersTheKnownOnesInOrder) {
  const auto a = addSquares("A", "a", 1);
  const auto b = addSquares("B", "b", 1);
  watch();
  const std::optional<Json> r = finish(tools().renameLayers({"A", "nope", "B"}, " 地块 ", 1));
  ASSERT_TRUE(r);
  // Compared as text, so the order of the keys and the order of the names count as well as their
  // values.
  EXPECT_EQ(r->dump(), R"({"renamed":2,"names":["地块1","地块2"]})");
  EXPECT_EQ(a->name, "地块1");
  EXPECT_EQ(b->name, "地块2");
  // Two layers are renamed but one change is announced for the whole batch.
  EXPECT_EQ(seen().stateChanges, 1);
  // Unlike renameLayer(), the batch does not ask for the recent layers to be stored.
  EXPECT_FALSE(seen().recentLayersPersist);

  struct Case {
    QStringList ids;
    QString prefix;
  };
  // Three ways to be refused: no ids at all, a prefix that is blank once trimmed, and ids of which
  // none is known.
  for (const Case& c : {Case{{}, "地块"}, Case{{"A"}, "  "}, Case{{"x", "y"}, "地块"}}) {
    EXPECT_FALSE(finish(tools().renameLayers(c.ids, c.prefix, 1)));
  }
  EXPECT_EQ(a->name, "地块1");
  // Still the 1 from the accepted batch, so the three refusals announced nothing.
  EXPECT_EQ(seen().stateChanges, 1);
}

// ---- Copies and new layers -----------------------------------------------------------------

TEST_F(AgentBridgeLayers, DuplicateMakesTheOnlySelectedActiveCopyOnTop) {
  const auto source = addSquares("src", "林班", 3);
  addSquares("other", "其他", 1);
  // Now both layers are selected and "other" is active, so the copy has to replace a selection of
  // two and take over as the active layer.
  state().layers().addSelected("src");
  const std::optional<Json> r = finish(tools().duplicateLayer("src"));
  ASSERT_TRUE(r);
  const QString newId = QString::fromStdString((*r)["layer_id"].get<std::string>());
  EXPECT_EQ((*r)["name"], "林班_副本");
  EXPECT_EQ((*r)["feature_count"], 3);
  ASSERT_EQ(state().layers().first()->id(), newId);
  const auto copy = state().layers().first()->layer();
  EXPECT_EQ(copy->name, "林班_副本");
  EXPECT_EQ(state().layers().active()->id(), newId);
  EXPECT_EQ(state().layers().selectedIds().values(), QStringList{newId});
  // Row 2 is the third feature; its "n" must arrive with the copy, which shows that the attributes
  // are copied in step with the features.
  EXPECT_EQ(copy->data->attrs.value(2).value("n"), "2");
  // The copy is marked in its metadata as a result of this operation, and the keys are checked by
  // their exact names.
  EXPECT_EQ(copy->metadata["agentOperation"], "duplicate_layer");
  EXPECT_EQ(copy->metadata["agentResult"], true);
  EXPECT_EQ(source->name, "林班");

  const LRefPtr raster = addRaster("r");
  // A raster is refused like an unknown id: the copy is made from vector data, which a raster
  // entry does not have.
  EXPECT_FALSE(finish(tools().duplicateLayer("r")));
  EXPECT_FALSE(finish(tools().duplicateLayer("nope")));
}

TEST_F(AgentBridgeLayers, GeoJsonLayerNamesABlankNameAndSkipsAnEmptyCollection) {
  const QString one =
      R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"k":"v"},)"
      R"("geometry":{"type":"Point","coordinates":[116.4,39.9]}}]})";
  // Two spaces count as no name, so the layer gets the default one; the metadata passed in is put
  // on the layer.
  const std::optional<QString> id = tools().addGeoJsonLayer("  ", one, Json{{"operation", "x"}});
  ASSERT_TRUE(id);
  const auto layer = bridge()._vectorById(*id);
  EXPECT_EQ(layer->name, "临时图层");
  EXPECT_EQ(layer->metadata["operation"], "x");
  // A null metadata value is accepted, and the spaces around a real name are trimmed.
  const std::optional<QString> second = tools().addGeoJsonLayer(" 边界 ", one, nullptr);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, state().layers().first()->id());
  EXPECT_EQ(state().layers().first()->name(), "边界");

  // Taken just before the refused call, so the comparison after it shows that no empty layer was
  // left in the list.
  const qsizetype count = state().layers().size();
  EXPECT_FALSE(
      tools().addGeoJsonLayer("空", R"({"type":"FeatureCollection","features":[]})", nullptr));
  EXPECT_EQ(state().layers().size(), count);
}

// ---- Opening files -------------------------------------------------------------------------

TEST_F(AgentBridgeLayers, OpenFileLeavesTheErrorPanelAloneForAMissingPath) {
  test::TempDir dir;
  state().setErrorText(QStringLiteral("上次的错误"));
  // A path with no file behind it and a null path are both turned away before the loader runs, by
  // the bridge and by the service alike.
  for (const QString& path : {dir.file("missing.geojson"), QString()}) {
    EXPECT_FALSE(finish(tools().openFile(path)));
    EXPECT_FALSE(finish(MapAgentService::instance().openFile(path)));
  }
  EXPECT_EQ(state().errorText(), QStringLiteral("上次的错误"));
}

// The folder exists, so unlike a missing path it gets as far as the loader, whose message then
// replaces the earlier one.
TEST_F(AgentBridgeLayers, OpenFileHandsAFolderToTheLoader) {
  test::TempDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("plain"));
  state().setErrorText(QStringLiteral("上次的错误"));
  EXPECT_FALSE(finish(tools().openFile(dir.file("plain"))));
  // The loader's own verdict on a folder it cannot read.
  ASSERT_TRUE(state().errorText());
  EXPECT_TRUE(state().errorText()->startsWith(QStringLiteral("不支持的文件类型")));
}

TEST_F(AgentBridgeLayers, OpenFileIsNotFailedByAnEarlierError) {
  test::TempDir dir;
  const QString path = dir.file("parcels.gpkg");
  // writeSquares() returns its error text, so an empty string means that the file was written.
  ASSERT_EQ(test::writeSquares(path, "GPKG", {"a"}, 2), QString());
  // A leftover error is set on purpose: success must be judged by this load, not by whether some
  // error text is present.
  state().setErrorText(QStringLiteral("上次的错误"));
  EXPECT_TRUE(finish(tools().openFile(path)));
  EXPECT_FALSE(state().errorText());
  ASSERT_TRUE(state().layers().first()->isVector());
  EXPECT_EQ(state().layers().first()->layer()->data->featureCount, 2);
}

// ---- The view ------------------------------------------------------------------------------

TEST_F(AgentBridgeLayers, ZoomToLayerNeedsALaidOutMapAndBounds) {
  const auto vector = addSquares("v", "v", 2);
  addRaster("r", {0.1, 0.2, 0.3, 0.4});
  const LRefPtr online = addTile("在线");
  // Without an MBTiles path the source is an online one, which has no bounds to fit.
  online->source()->mbtilesPath.reset();
  online->source()->url = QStringLiteral("http://127.0.0.1/{z}/{x}/{y}.png");
  const LRefPtr missing = addTile("缺失");  // an MBTiles path with no file behind it

  // Has to run before the view size is set: the layer has bounds, so the missing layout is the
  // only ground for the refusal.
  EXPECT_FALSE(tools().zoomToLayer("v"));  // not laid out yet
  state().camera().setViewSize(QSizeF(800, 600));
  EXPECT_FALSE(tools().zoomToLayer(online->id()));
  EXPECT_FALSE(tools().zoomToLayer(missing->id()));
  EXPECT_FALSE(tools().zoomToLayer("nope"));

  EXPECT_TRUE(tools().zoomToLayer("r"));
  // The raster's box gives (0.1 + 0.3) / 2 = 0.2 across and (0.2 + 0.4) / 2 = 0.3 up; raster
  // bounds are already in map units.
  EXPECT_NEAR(state().camera().focus().x(), 0.2, 1e-9);
  EXPECT_NEAR(state().camera().focus().y(), 0.3, 1e-9);
  EXPECT_TRUE(tools().zoomToLayer("v"));
  // Bounds are ordered west, south, east, north, so the centre pairs 0 with 2 and 1 with 3.
  const auto& b = vector->data->bounds;
  EXPECT_NEAR(state().camera().focus().x(), (b[0] + b[2]) / 2, 1e-9);
  EXPECT_NEAR(state().camera().focus().y(), (b[1] + b[3]) / 2, 1e-9);
}

TEST_F(AgentBridgeLayers, ZoomToLayerFitsAnMbtilesSourceToItsBounds) {
  test::TempDir dir;
  const QString path = dir.file("tiny.mbtiles");
  // The drivers must be registered before one can be looked up by name.
  test::registerGdal();
  {
    GDALDriverH driver = GDALGetDriverByName("SQLite");
    ASSERT_TRUE(driver);
    // An MBTiles file is an SQLite database, so a dataset with no size and no bands is enough; the
    // tables are added by SQL.
    GDALDatasetH ds = GDALCreate(driver, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_TRUE(ds);
    for (const char* sql : {"CREATE TABLE metadata (name TEXT, value TEXT)",
                            "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, "
                            "tile_row INTEGER, tile_data BLOB)",
                            "INSERT INTO metadata VALUES ('name', 'tiny')",
                            "INSERT INTO metadata VALUES ('bounds', '116,39,117,40')"}) {
      GDALDatasetReleaseResultSet(ds, GDALDatasetExecuteSQL(ds, sql, nullptr, nullptr));
    }
    // Closing writes the database out and lets go of it, which has to happen before the map opens
    // the same path.
    GDALClose(ds);
  }
  const LRefPtr tile = addTile("tiny");
  tile->source()->mbtilesPath = path;
  state().camera().setViewSize(QSizeF(800, 600));
  ASSERT_TRUE(tools().zoomToLayer(tile->id()));
  // The centre is the middle of the projected corners. Mercator stretches with latitude, so
  // projecting 39.5 degrees would give a slightly different y.
  const QPointF sw = lngLatToMercator(116, 39), ne = lngLatToMercator(117, 40);
  EXPECT_NEAR(state().camera().focus().x(), (sw.x() + ne.x()) / 2, 1e-9);
  EXPECT_NEAR(state().camera().focus().y(), (sw.y() + ne.y()) / 2, 1e-9);
}

TEST_F(AgentBridgeLayers, ZoomToBoundsTakesDegreesAndNeedsFourNumbers) {
  state().camera().setViewSize(QSizeF(800, 600));
  const QPointF before = state().camera().focus();
  // Three numbers are ignored. The call returns nothing, so an unmoved camera is the evidence.
  tools().zoomToBounds({116, 39, 117});
  EXPECT_EQ(state().camera().focus(), before);

  tools().zoomToBounds({117, 40, 116, 39});  // corners in any order
  const QPointF sw = lngLatToMercator(116, 39), ne = lngLatToMercator(117, 40);
  EXPECT_NEAR(state().camera().focus().x(), (sw.x() + ne.x()) / 2, 1e-9);
  EXPECT_NEAR(state().camera().focus().y(), (sw.y() + ne.y()) / 2, 1e-9);
}

TEST_F(AgentBridgeLayers, BackgroundTakesAnArgbValue) {
  // The bytes read alpha 80, red FF, green 20, blue 10, whereas QColor takes alpha last. QColor's
  // constructor from a plain integer drops the alpha, so the conversion has to carry it over.
  tools().setMapBackground(0x80FF2010u);
  EXPECT_EQ(bus.mapBgColor.value(), QColor(0xFF, 0x20, 0x10, 0x80));
}

// ---- Base maps -----------------------------------------------------------------------------

TEST_F(AgentBridgeLayers, BaseMapNamesFindExactThenContainingAndBlanksFindNone) {
  // The order matters: a containing name stands before the exact "影像", and two names contain "注记",
  // so the cases can tell exact from partial and first from later.
  state().layers().setBaseMaps({baseMap("影像注记"), baseMap("影像"), baseMap("矢量注记")});
  struct Case {
    QString text;
    QString found;  // empty: none
  };
  const QList<Case> cases = {
      {" 影像 ", "影像"},                // exact wins over an earlier containing name
      {"注记", "影像注记"},              // the first that contains it
      {"天地图矢量注记层", "矢量注记"},  // the first contained in it
      {"地形", ""},
      {"", ""},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    const auto found = bridge()._baseByName(c.text);
    // Qt treats a null and an empty string as equal, so an empty expected name matches a lookup
    // that found nothing.
    EXPECT_EQ(found ? found->name : QString(), c.found) << c.text.toStdString();
  }
  // A base map without a name is not contained in every text.
  state().layers().insertBaseMap(0, baseMap(""));
  EXPECT_EQ(bridge()._baseByName("地形"), nullptr);
  EXPECT_EQ(bridge()._baseByName("矢量")->name, "矢量注记");
}

TEST_F(AgentBridgeLayers, ShowingABaseMapByABlankNameSwitchesNone) {
  // The first map is visible and the others hidden: a blank name wrongly matched to the first
  // would hide it, and one that switched another on would show below.
  state().layers().setBaseMaps({baseMap("影像注记", true), baseMap("影像"), baseMap("矢量注记")});
  watch();
  for (const char* blank : {"", "  "}) {
    EXPECT_FALSE(tools().setBaseMapVisible(blank, false));
    EXPECT_FALSE(tools().setBaseMapVisible(blank, true));
  }
  EXPECT_TRUE(state().layers().baseMaps()[0]->visible);
  EXPECT_FALSE(state().layers().baseMaps()[1]->visible || state().layers().baseMaps()[2]->visible);
  EXPECT_EQ(seen().stateChanges, 0);
  EXPECT_EQ(seen().renders, 0);

  EXPECT_TRUE(tools().setBaseMapVisible(" 影像 ", true));
  EXPECT_TRUE(state().layers().baseMaps()[1]->visible);
  EXPECT_EQ(seen().stateChanges, 1);
  EXPECT_EQ(seen().renders, 1);

  const QList<BaseMapInfo> listed = tools().baseMaps();
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[1].name, "影像");
  EXPECT_TRUE(listed[1].visible);
  EXPECT_FALSE(listed[2].visible);
}

TEST_F(AgentBridgeLayers, ReorderBaseMapByNameClampsTheIndex) {
  state().layers().setBaseMaps({baseMap("影像注记"), baseMap("影像"), baseMap("矢量注记")});
  watch();
  EXPECT_TRUE(tools().reorderBaseMap("矢量注记", -5));
  EXPECT_EQ(baseMapNames(), (QStringList{"矢量注记", "影像注记", "影像"}));
  // "影像" is already last, and 99 is cut to that same place, so the order stays while the call
  // still succeeds.
  EXPECT_TRUE(tools().reorderBaseMap(" 影像 ", 99));  // trimmed through the name lookup
  EXPECT_EQ(baseMapNames(), (QStringList{"矢量注记", "影像注记", "影像"}));
  EXPECT_TRUE(tools().reorderBaseMap("影像", 0));
  EXPECT_EQ(baseMapNames(), (QStringList{"影像", "矢量注记", "影像注记"}));
  // Three accepted calls give three repaints, the one that moved nothing included.
  EXPECT_EQ(seen().renders, 3);
  EXPECT_FALSE(tools().reorderBaseMap("", 0));
  EXPECT_FALSE(tools().reorderBaseMap("地形", 0));
  EXPECT_EQ(baseMapNames(), (QStringList{"影像", "矢量注记", "影像注记"}));
}

}  // namespace
