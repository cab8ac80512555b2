// The map snapshot built from a map hub that is never shown: layers made directly or loaded
// from GDAL-made files, a tiny MBTiles file, the feature selection and an edit session.
#include "features/map_ops/agent_bridge_part.h"
#include "core/agent/agent_map_provider.h"
#include "features/editing/edit_commands.h"
#include "features/editing/edit_session.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map_ops/map_agent_service.h"
#include "screen/editing/map_edit_part.h"
#include "screen/geometry_ops/layer_operations.h"
#include "screen/open/map_opening.h"
#include "support/gdal_fixtures.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"
#include "support/test_env.h"
#include "support/wait.h"

#include <QTest>

#include <numbers>

#include <gdal.h>
#include <ogr_api.h>

using namespace terrakit;
using terrakit::test::boxRing;
using terrakit::test::MapViewFixture;

namespace {

// `n` unit squares side by side from (116°E, 39°N), with "id" = the index.
std::shared_ptr<LayerData> squaresData(int n) {
  std::vector<test::LngLatFeature> features;
  // Square i runs from 116 + i to 116.5 + i east and from 39 to 39.5 north, so square 2 ends at
  // 118.5 and square 4 at 120.5; the bounds expected further down rest on this.
  for (int i = 0; i < n; ++i) features.push_back({boxRing(116 + i, 39, 116.5 + i, 39.5)});
  auto data = std::make_shared<LayerData>(test::packLngLatLayer(features));
  // One row per feature in the same order, so row i belongs to square i.
  for (int i = 0; i < n; ++i) data->attrs << AttrMap{{"id", QString::number(i)}};
  return data;
}

// The cases set up the hub's state, often by writing fields directly, and then read it through the
// bridge. Each json() call builds a new snapshot, so a change made between two calls shows in the
// second without any notification.
class AgentSnapshot : public MapViewFixture {
protected:
  // The new entry goes on top and becomes the active and only selected one, which the selection
  // cases build on. The fill is plain red, reported as #FF0000.
  LRefPtr addSquares(const QString& id, int n) {
    auto layer = std::make_shared<MapLayer>(id, QStringLiteral("地块") + id, QColor(255, 0, 0),
                                            squaresData(n));
    auto ref = LRef::vector(layer);
    state().layers().insertOnTop(ref);
    return ref;
  }
  MapSnapshot snapshot() { return state().agentBridge().snapshot(); }
  Json json() { return snapshot().toJson(); }
  // The JSON of the layer with this id.
  Json layerJson(const QString& id) {
    // Held in a named value because the loop refers into it; looping over json()["layers"]
    // directly would leave the reference pointing into a destroyed temporary.
    const Json all = json();
    for (const Json& l : all["layers"]) {
      if (l["id"] == toStd(id)) return l;
    }
    // Records the failure without leaving the function, so a value still has to be returned.
    ADD_FAILURE() << "no layer " << id.toStdString();
    return nullptr;
  }
  // An edit session on the layer, its working list ready.
  std::shared_ptr<EditSession> edit(const LRefPtr& ref) {
    auto session = std::make_shared<EditSession>(ref->layer());
    // The working list is built asynchronously. Waiting here, before the session is put on the
    // hub, keeps a snapshot from seeing a half-ready session.
    session->beginAsync().waitForFinished();
    state().edit()._editSession = session;
    return session;
  }
};

}  // namespace

TEST_F(AgentSnapshot, ViewportOnlyAfterTheFirstLayout) {
  addSquares("1", 1);
  // With no view size there is nothing to compute bounds from, so the key is left out instead of
  // holding zeros.
  EXPECT_FALSE(json().contains("viewport"));

  state().camera().setViewSize(QSizeF(800, 600));
  // The camera works in Mercator radians, so the focus is projected first; the snapshot turns it
  // back into degrees.
  state().camera().jumpTo({.focus = lngLatToMercator(116.4, 39.9), .scale = 1000});
  const Json vp = json()["viewport"];
  EXPECT_NEAR(vp["center"][0].get<double>(), 116.4, 1e-9);
  EXPECT_NEAR(vp["center"][1].get<double>(), 39.9, 1e-9);
  const auto b = vp["boundsWgs84"].get<std::vector<double>>();
  ASSERT_EQ(b.size(), 4u);
  // 800 px at 1000 px per radian of longitude.
  EXPECT_NEAR(b[2] - b[0], 0.8 * 180 / std::numbers::pi, 1e-9);
  EXPECT_LT(b[1], 39.9);  // west, south, east, north
  EXPECT_GT(b[3], 39.9);
}

// The map shows the world once: the bounds the model reads stop at its east and west edges, for
// the world view of an empty map as for a view across the antimeridian.
TEST_F(AgentSnapshot, ViewportBoundsStayWithinTheWorldsLongitudes) {
  // Half of the 1600 px view at 1000 px per radian is 0.8 radians, about 45.84 degrees to each
  // side of the centre.
  constexpr double kDeg = 180 / std::numbers::pi;
  struct Case {
    const char* name;
    double lng, lat, scale;
    double west, east;  // expected
  };
  // At 175 the east edge would lie at 220.84 and is cut to 180, while the west stays at 129.16. At
  // -170.25 the west would lie at -216.09 and is cut to -180. Around 116.4 neither edge is
  // reached.
  const Case cases[] = {
      // 1600 px of a world 800 px wide: 723° of longitude on screen.
      {"world", 0, 0, 800 / (2 * std::numbers::pi), -180, 180},
      {"past the antimeridian", 175, 10, 1000, 175 - 0.8 * kDeg, 180},
      {"past the west edge", -170.25, -20, 1000, -180, -170.25 + 0.8 * kDeg},
      {"inside", 116.4, 39.9, 1000, 116.4 - 0.8 * kDeg, 116.4 + 0.8 * kDeg},
  };
  state().camera().setViewSize(QSizeF(1600, 1000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state().camera().jumpTo({.focus = lngLatToMercator(c.lng, c.lat), .scale = c.scale});
    const std::optional<ViewportInfo> vp = snapshot().viewport;
    ASSERT_TRUE(vp.has_value());
    EXPECT_NEAR(vp->boundsWgs84[0], c.west, 1e-9);
    EXPECT_NEAR(vp->boundsWgs84[2], c.east, 1e-9);
    // The centre is not recomputed from the cut bounds: at 175 their middle would be about 154.58,
    // yet the reported centre stays 175.
    EXPECT_NEAR(vp->centerLng, c.lng, 1e-9);
    // South below the centre, north above it, and no latitude past a pole.
    EXPECT_LT(vp->boundsWgs84[1], c.lat);
    EXPECT_GT(vp->boundsWgs84[3], c.lat);
    EXPECT_GE(vp->boundsWgs84[1], -90);
    EXPECT_LE(vp->boundsWgs84[3], 90);
  }
}

// A single selected layer is already marked on its own entry, so the separate list of ids appears
// from two upwards.
TEST_F(AgentSnapshot, SelectedLayerIdsOnlyForTwoOrMore) {
  addSquares("1", 1);
  addSquares("2", 1);  // on top: active and only selected
  Json j = json();
  EXPECT_FALSE(j.contains("selectedLayerIds"));
  EXPECT_EQ(j["activeLayerId"], "2");
  EXPECT_EQ(j["layers"][0]["id"], "2");
  EXPECT_TRUE(j["layers"][0]["active"].get<bool>());
  EXPECT_TRUE(j["layers"][0]["selected"].get<bool>());
  // A flag that does not hold is left out rather than written as false, so the test asks whether
  // the key is there.
  EXPECT_FALSE(j["layers"][1].contains("selected"));

  state().layers().addSelected("1");
  j = json();
  EXPECT_EQ(j["selectedLayerIds"].dump(), R"(["2","1"])");
  EXPECT_TRUE(j["layers"][1]["selected"].get<bool>());
  // Adding to the selection does not move the active layer: "1" is now selected while "2" stays
  // active.
  EXPECT_FALSE(j["layers"][1].contains("active"));
}

TEST_F(AgentSnapshot, RasterAndTileEntriesCarryNoVectorKeys) {
  const LRefPtr raster = addRaster("r1", {0, 0, 0.1, 0.1});
  // Chosen with more digits than the snapshot keeps: 0.456 must come out as 0.46, and the contrast
  // 1.23456 below as 1.235.
  raster->overlay()->opacity = 0.456;
  // Its 20 by 10 pixels are what the metadata reports as the preview size.
  raster->overlay()->image = QImage(20, 10, QImage::Format_ARGB32);
  raster->overlay()->contrast = 1.23456;
  raster->overlay()->path = "/data/dom.tif";
  const LRefPtr tile = addTile("卫星");
  tile->source()->mbtilesPath.reset();  // an online source: no metadata, no bounds
  tile->source()->url = "http://127.0.0.1/{z}/{x}/{y}.png";

  const Json r = layerJson("r1");
  const Json t = layerJson(tile->id());
  // Both kinds still carry a feature count of 0 and an empty field list, so a reader finds these
  // keys on every sort of entry, while the keys that describe vector styling are absent.
  for (const Json& l : {r, t}) {
    EXPECT_EQ(l["featureCount"], 0);
    EXPECT_EQ(l["fieldNames"], Json::array());
    EXPECT_TRUE(l.contains("opacity"));
    for (const char* key :
         {"color", "truncated", "visibleFeatureCount", "styleMode", "styleVersion",
          "totalFeatureCount", "classifiedBy", "featureColorCount"}) {
      EXPECT_FALSE(l.contains(key)) << key;
    }
  }
  // A raster names its file's own system (none known here), never the display projection;
  // tiles are served in Web Mercator.
  EXPECT_EQ(r["epsg"], 0);
  EXPECT_EQ(t["epsg"], 3857);
  EXPECT_EQ(r["geometryType"], "Raster");
  EXPECT_EQ(r["opacity"].dump(), "0.46");
  // Raster bounds are kept in Mercator radians: 0.1 across is about 5.73 degrees of longitude.
  EXPECT_NEAR(r["boundsWgs84"][2].get<double>(), 0.1 * 180 / std::numbers::pi, 1e-9);
  EXPECT_EQ(r["metadata"].dump(),
            R"({"previewWidth":20,"previewHeight":10,"highResTiles":false,)"
            R"("sourcePath":"/data/dom.tif","brightness":0.0,"contrast":1.235,"grayscale":false})");
  EXPECT_EQ(t["geometryType"], "Tile");
  EXPECT_EQ(t["name"], "卫星");
  EXPECT_FALSE(t.contains("boundsWgs84"));
  // The test does not set a maximum zoom, so 18 is what the source came with.
  EXPECT_EQ(t["metadata"].dump(), R"({"sourceType":"online","maxZoom":18})");
}

TEST_F(AgentSnapshot, VectorCountsStyleAndOpacity) {
  const LRefPtr a = addSquares("a", 10);
  const LRefPtr b = addSquares("b", 2);
  MapLayer& la = *a->layer();
  // One flag per feature, true at 0, 2 and 5, which gives 3 visible of 10.
  la.filterMask = QList<bool>{true, false, true, false, false, true, false, false, false, false};
  la.opacity = 0.456;
  // 1.005 is close enough to a width of 1 to be left out, while the 1.02 set on the other layer is
  // reported.
  la.lineWidth = 1.005;
  b->layer()->lineWidth = 1.02;
  // Two colours are stored, but the first is the layer's own red, so only the green one counts as
  // a feature colour.
  b->layer()->featureColors = QList<int>{0xFF0000, 0x00FF00};  // first equals the layer colour
  // The revision belongs to the layer list, not to a layer, so both entries must report the same
  // 5.
  state().layers().setStyleRevision(5);

  const Json ja = layerJson("a");
  EXPECT_EQ(ja["featureCount"], 10);
  EXPECT_EQ(ja["visibleFeatureCount"], 3);
  EXPECT_FALSE(ja.contains("lineWidth"));
  EXPECT_EQ(ja["opacity"].dump(), "0.46");
  EXPECT_EQ(ja["color"], "#FF0000");
  EXPECT_EQ(ja["geometryType"], "Polygon");
  EXPECT_EQ(ja["epsg"], 4326);
  EXPECT_EQ(ja["styleMode"], "single");
  EXPECT_EQ(ja["fieldNames"].dump(), R"(["id"])");
  const auto bounds = ja["boundsWgs84"].get<std::vector<double>>();
  EXPECT_NEAR(bounds[0], 116, 1e-4);
  EXPECT_NEAR(bounds[3], 39.5, 1e-4);

  const Json jb = layerJson("b");
  // Without a filter mask every feature is visible, and the count is left out.
  EXPECT_FALSE(jb.contains("visibleFeatureCount"));
  EXPECT_EQ(jb["lineWidth"].dump(), "1.02");
  EXPECT_EQ(jb["styleMode"], "feature_colors");
  EXPECT_EQ(jb["featureColorCount"], 1);
  EXPECT_EQ(ja["styleVersion"], 5);
  EXPECT_EQ(jb["styleVersion"], ja["styleVersion"]);

  // The feature colours are still set, so this also shows that a classification takes precedence
  // over them in the reported style mode.
  b->layer()->classification = LayerClassification{"id", {}};
  b->layer()->labelConfig =
      LabelConfig{true, QStringLiteral("{id}号"), labelStyleById(QStringLiteral("standard"))};
  b->layer()->borderColor = QColor(0, 0, 128);
  b->layer()->lineDash = QList<double>{4, 2};
  const Json jc = layerJson("b");
  EXPECT_EQ(jc["styleMode"], "classified");
  EXPECT_EQ(jc["classifiedBy"], "id");
  EXPECT_EQ(jc["labelTemplate"], "{id}号");
  EXPECT_EQ(jc["borderColor"], "#000080");
  EXPECT_EQ(jc["lineDash"].dump(), "[4.0,2.0]");
}

TEST_F(AgentSnapshot, MapSelectionKeepsValidIndicesAndCutsAttributes) {
  const LRefPtr ref = addSquares("1", 5);
  const std::shared_ptr<MapLayer> layer = ref->layer();
  // Index 9 is past the five features and is dropped; the others come out sorted as 0, 2, 4,
  // whatever order they were given in.
  state().selection().selectFeatures(layer, {4, 0, 2, 9});
  Json sel = json()["selection"];
  EXPECT_EQ(sel["featureIndices"].dump(), "[0,2,4]");
  EXPECT_EQ(sel["featureCount"], 3);
  // Attributes are given for a single selected feature only; here there are three.
  EXPECT_FALSE(sel.contains("attributes"));
  // The box spans the selected squares together: from 116, the west of square 0, to 120.5, the
  // east of square 4.
  const auto b = sel["boundsWgs84"].get<std::vector<double>>();
  EXPECT_NEAR(b[0], 116, 1e-4);
  EXPECT_NEAR(b[2], 120.5, 1e-4);
  EXPECT_NEAR(b[1], 39, 1e-4);

  AttrMap attrs;
  // Sixty fields named f00 to f59. The zero padding makes name order equal number order, so a cut
  // at 50 keeps f00 to f49.
  for (int i = 0; i < 60; ++i) attrs.insert(QStringLiteral("f%1").arg(i, 2, 10, QChar('0')), "v");
  // One character over the limit, so it is cut to 200 and gets three dots; the next value has
  // exactly 200 and must stay whole.
  attrs["f00"] = QString(201, QChar(u'林'));
  attrs["f01"] = QString(200, QChar('x'));
  layer->data->attrs[3] = attrs;
  state().selection().selectFeatures(layer, {3});
  sel = json()["selection"];
  EXPECT_EQ(sel["layerId"], "1");
  const Json& a = sel["attributes"];
  EXPECT_EQ(a.size(), 50u);
  EXPECT_EQ(fromStd(a["f00"].get<std::string>()), QString(200, QChar(u'林')) + "...");
  EXPECT_EQ(fromStd(a["f01"].get<std::string>()), QString(200, QChar('x')));
  EXPECT_TRUE(a.contains("f49"));
  EXPECT_FALSE(a.contains("f50"));

  // No index is valid, 5 being just past the last feature. The key then disappears instead of
  // holding an empty list.
  state().selection().selectFeatures(layer, {-1, 5, 17});
  EXPECT_FALSE(json().contains("selection"));
  state().selection().clearFeatures();
  EXPECT_FALSE(json().contains("selection"));
}

TEST_F(AgentSnapshot, EditSessionSelectionNamesTheEditedLayer) {
  const LRefPtr edited = addSquares("e", 3);
  const LRefPtr other = addSquares("o", 3);
  // The map's own selection is on the other layer, so the test can tell which of the two
  // selections the snapshot took.
  state().selection().selectFeatures(other->layer(), {0});
  const auto session = edit(edited);
  // While a session has selected features they win over the map's selection; again the indices
  // come out sorted.
  session->selected = {2, 0};

  const Json sel = json()["selection"];
  EXPECT_EQ(sel["layerId"], "e");
  EXPECT_EQ(sel["featureIndices"].dump(), "[0,2]");
  EXPECT_FALSE(sel.contains("attributes"));
  const auto b = sel["boundsWgs84"].get<std::vector<double>>();
  EXPECT_NEAR(b[0], 116, 1e-9);
  // Index 2 is the third square, whose east edge is 116.5 + 2.
  EXPECT_NEAR(b[2], 118.5, 1e-9);

  session->selected = {1};
  // Down to one feature, so its attributes appear, here row 1 with its id.
  EXPECT_EQ(json()["selection"]["attributes"].dump(), R"({"id":"1"})");

  // An empty working selection falls back to the map's selection.
  session->selected.clear();
  EXPECT_EQ(json()["selection"]["layerId"], "o");
}

TEST_F(AgentSnapshot, EditedLayerReportsItsWorkingState) {
  const LRefPtr ref = addSquares("e", 3);
  // Would leave one visible feature if it still counted; during editing the figures come from the
  // working list instead.
  ref->layer()->filterMask = QList<bool>{true, false, false};
  const auto session = edit(ref);
  // Set on the session alone, so the field names below can only come from there and not from the
  // layer's data.
  session->fieldNames = {"id", "名称"};
  session->apply(std::make_unique<AddFeatureCmd>(EditableFeature(
      "Polygon", {{EditPoint(0, 0), EditPoint(0.01, 0), EditPoint(0, 0.01)}}, {false}, {})));
  const Json l = layerJson("e");
  // The three original squares plus the one just added; nothing has been committed to the layer
  // yet.
  EXPECT_EQ(l["featureCount"], 4);
  EXPECT_FALSE(l.contains("visibleFeatureCount"));  // equal to the editable count
  EXPECT_EQ(l["fieldNames"].dump(), R"(["id","名称"])");
  EXPECT_TRUE(l["metadata"]["editing"].get<bool>());
}

// The signature lets a reader notice changed content without comparing features: the count, the
// serial of the data object and, during an edit, a revision.
TEST_F(AgentSnapshot, ContentSignatureFollowsDataObjectsAndEdits) {
  const LRefPtr ref = addSquares("1", 3);
  MapLayer& layer = *ref->layer();
  layer.metadata = Json{{"agentResult", true}};
  const QString plain = QStringLiteral("3:%1").arg(layer.data->serial());
  Json meta = layerJson("1")["metadata"];
  // The signature comes first and the layer's own metadata follows it, so a mark such as
  // agentResult reaches the reader too.
  EXPECT_EQ(meta.dump(), R"({"contentSignature":")" + toStd(plain) + R"(","agentResult":true})");

  // A commit puts a new data object on the layer.
  layer.data = std::make_shared<LayerData>(*layer.data);
  const QString committed = QStringLiteral("3:%1").arg(layer.data->serial());
  EXPECT_NE(committed, plain);
  EXPECT_EQ(AgentBridgePart::_layerContentSignature(layer, nullptr), committed);

  const auto session = edit(ref);
  const QString v0 = AgentBridgePart::_layerContentSignature(layer, session.get());
  // Opening a session already alters the signature: the edit part starts at revision 0, before any
  // command.
  EXPECT_EQ(v0, QStringLiteral("3:%1:edit:0").arg(layer.data->serial()));
  session->apply(std::make_unique<AddFeatureCmd>(EditableFeature(
      "Polygon", {{EditPoint(0, 0), EditPoint(0.01, 0), EditPoint(0, 0.01)}}, {false}, {})));
  // One applied command moves the count from 3 to 4 and the revision from 0 to 1, while the serial
  // stays, since the layer still holds the same data object.
  EXPECT_EQ(AgentBridgePart::_layerContentSignature(layer, session.get()),
            QStringLiteral("4:%1:edit:1").arg(layer.data->serial()));
  // Another layer's session leaves this layer's signature plain.
  const LRefPtr other = addSquares("2", 1);
  EXPECT_EQ(AgentBridgePart::_layerContentSignature(*other->layer(), session.get()),
            QStringLiteral("1:%1").arg(other->layer()->data->serial()));
}

TEST_F(AgentSnapshot, BaseMapsBackgroundAndEmptyMap) {
  state().layers().setBaseMaps({});  // without the built-in sources
  Json j = json();
  // The whole text is compared, so any further key that an empty map produced would fail here.
  EXPECT_EQ(j.dump(), R"({"layers":[],"backgroundColor":"#EAF3FF"})");

  auto a = std::make_shared<BaseMapSource>();
  a->name = "天地图矢量";
  a->visible = true;
  auto b = std::make_shared<BaseMapSource>();
  b->name = "天地图影像";
  state().layers().setBaseMaps({a, b});
  // Given an alpha of 0x40 on purpose: the hex form has no place for it and must read #12ABFE.
  bus.mapBgColor.setValue(QColor(0x12, 0xAB, 0xFE, 0x40));
  j = json();
  EXPECT_EQ(j["baseMaps"].dump(),
            R"([{"name":"天地图矢量","visible":true},{"name":"天地图影像","visible":false}])");
  EXPECT_EQ(j["backgroundColor"], "#12ABFE");
}

TEST_F(AgentSnapshot, MarkersInTheirOrderWithSixDecimals) {
  EXPECT_FALSE(json().contains("markers"));
  MapMarker a;
  a.id = "m1";
  // Seven decimals, of which six are kept: 116.4074123 becomes 116.407412.
  a.lng = 116.4074123;
  a.lat = 39.9042;
  a.icon = "pin";
  a.label = QStringLiteral("天安门");
  MapMarker b;
  b.id = "m2";
  b.lng = -0.5;
  b.lat = 51.4772;
  b.icon = "flag";
  // The second marker has no label, and its entry leaves the key out instead of giving an empty
  // text.
  state().markers()._markers = {a, b};
  EXPECT_EQ(json()["markers"].dump(),
            R"([{"id":"m1","lng":116.407412,"lat":39.9042,"icon":"pin","label":"天安门"},)"
            R"({"id":"m2","lng":-0.5,"lat":51.4772,"icon":"flag"}])");
}

TEST_F(AgentSnapshot, SharedConversionsAndLookups) {
  // Half of 255 is 127.5, which must come out as 80 and not 7F; the alpha is ignored.
  EXPECT_EQ(AgentBridgePart::_colorToHex(QColor::fromRgbF(0.5f, 1.0f, 0.0f, 0.2f)), "#80FF00");
  EXPECT_EQ(AgentBridgePart::_colorToHex(QColor(1, 2, 254)), "#0102FE");
  // Projects two corners and converts the box back. South and north lie on either side of the
  // equator, so a swapped or unsigned latitude would show.
  const QPointF sw = lngLatToMercator(100, -10), ne = lngLatToMercator(120, 30);
  const BoundsWgs84 b = mercatorBoxToLngLat({sw.x(), sw.y(), ne.x(), ne.y()});
  EXPECT_NEAR(b[0], 100, 1e-9);
  EXPECT_NEAR(b[1], -10, 1e-9);
  EXPECT_NEAR(b[2], 120, 1e-9);
  EXPECT_NEAR(b[3], 30, 1e-9);

  const LRefPtr v = addSquares("7", 1);
  const LRefPtr r = addRaster("8");
  const LRefPtr t = addTile("底图");
  AgentBridgePart& bridge = state().agentBridge();
  EXPECT_EQ(bridge._refById("8"), r);
  EXPECT_EQ(bridge._refById(t->id()), t);
  EXPECT_EQ(bridge._refById("9"), nullptr);
  EXPECT_EQ(bridge._vectorById("7"), v->layer());
  // The id exists but belongs to a raster, so the vector lookup answers null as it does for an
  // unknown id.
  EXPECT_EQ(bridge._vectorById("8"), nullptr);
  EXPECT_EQ(AgentBridgePart::_layerTypeOf(*v), ToolbarLayerType::vector);
  EXPECT_EQ(AgentBridgePart::_layerTypeOf(*r), ToolbarLayerType::rasterImagery);
  EXPECT_EQ(AgentBridgePart::_layerTypeOf(*t), ToolbarLayerType::tile);
}

TEST_F(AgentSnapshot, LayerLoadedFromAFileNamesItsSource) {
  test::TempDir dir;
  const QString path = dir.file("parcels.gpkg");
  // Two layers are written so that the index 1 passed to the loader differs from the default first
  // layer and can be recognised in the metadata.
  ASSERT_EQ(test::writeSquares(path, "GPKG", {"a", "b"}, 4), QString());
  const QFuture<bool> loaded = loadVectorLayer(state(), path, 1);
  // qWaitFor() keeps the event loop running, so steps of the load that are posted to this thread
  // can finish; the limit stops a hung load from blocking the run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.isFinished(); }, test::kHangGuardMs));
  ASSERT_TRUE(loaded.result());
  const Json l = json()["layers"][0];
  EXPECT_EQ(l["featureCount"], 4);
  EXPECT_EQ(l["epsg"], 4326);
  const Json& meta = l["metadata"];
  EXPECT_EQ(meta["sourcePath"], toStd(path));
  EXPECT_EQ(meta["sourceLayer"], 1);
  const auto bounds = l["boundsWgs84"].get<std::vector<double>>();
  EXPECT_GT(bounds[0], 115);
  EXPECT_LT(bounds[2], 118);
}

TEST_F(AgentSnapshot, MbtilesEntryReadsItsMetadata) {
  test::TempDir dir;
  const QString path = dir.file("tiny.mbtiles");
  test::registerGdal();
  {
    GDALDriverH driver = GDALGetDriverByName("SQLite");
    ASSERT_TRUE(driver);
    GDALDatasetH ds = GDALCreate(driver, path.toUtf8().constData(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_TRUE(ds);
    // MBTiles keeps its metadata as text pairs, so the zooms are stored as '3' and '12' and must
    // come out as numbers. The tiles table stays empty: the entry is described from the metadata
    // alone.
    for (const char* sql :
         {"CREATE TABLE metadata (name TEXT, value TEXT)",
          "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, "
          "tile_data BLOB)",
          "INSERT INTO metadata VALUES ('name', 'tiny')",
          "INSERT INTO metadata VALUES ('format', 'png')",
          "INSERT INTO metadata VALUES ('minzoom', '3')",
          "INSERT INTO metadata VALUES ('maxzoom', '12')",
          "INSERT INTO metadata VALUES ('bounds', '116,39,117,40')"}) {
      GDALDatasetReleaseResultSet(ds, GDALDatasetExecuteSQL(ds, sql, nullptr, nullptr));
    }
    // The database must be closed before the snapshot reads it through its own connection.
    GDALClose(ds);
  }
  const LRefPtr tile = addTile("tiny");
  tile->source()->mbtilesPath = path;
  // This is the source's own limit, reported as maxZoom; the limit read from the file is reported
  // separately as maxZoomMeta.
  tile->source()->maxZoom = 12;
  tile->source()->opacity = 0.8;
  const Json t = layerJson(tile->id());
  EXPECT_EQ(t["name"], "tiny");
  EXPECT_EQ(t["opacity"].dump(), "0.8");
  EXPECT_EQ(t["metadata"].dump(), R"({"sourceType":"mbtiles","sourcePath":")" + toStd(path) +
                                      R"(","maxZoom":12,"format":"png","minZoom":3,)"
                                      R"("maxZoomMeta":12})");
  const auto b = t["boundsWgs84"].get<std::vector<double>>();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_NEAR(b[0], 116, 1e-9);
  EXPECT_NEAR(b[1], 39, 1e-9);
  EXPECT_NEAR(b[2], 117, 1e-9);
  EXPECT_NEAR(b[3], 40, 1e-9);

  // An unreadable file gives no metadata and no bounds, and no failure.
  tile->source()->mbtilesPath = dir.file("missing.mbtiles");
  const Json gone = layerJson(tile->id());
  EXPECT_FALSE(gone.contains("boundsWgs84"));
  EXPECT_EQ(gone["metadata"].dump(), R"({"sourceType":"mbtiles","sourcePath":")" +
                                         toStd(dir.file("missing.mbtiles")) + R"(","maxZoom":12})");
}

TEST_F(AgentSnapshot, TheAssistantReachesTheRegisteredMapOnly) {
  AgentMapProvider& provider = AgentMapProvider::instance();
  // Creating the view is enough to register its bridge; the test makes no call for it.
  EXPECT_EQ(provider.current(), &state().agentBridge());
  addSquares("1", 2);
  EXPECT_EQ(provider.current()->snapshot().layers.size(), 1);

  MapViewBus otherBus;
  // The latest view takes over as the current one while the older is still alive.
  auto newer = std::make_unique<MapView>(otherBus.params());
  EXPECT_EQ(provider.current(), &newer->state().agentBridge());
  // A view that goes away may clear the registration only if it is still its own; clearing it
  // regardless would cut off the newer map.
  view.reset();  // the older view goes: the newer one stays
  EXPECT_EQ(provider.current(), &newer->state().agentBridge());
  EXPECT_TRUE(provider.current()->snapshot().layers.isEmpty());
  newer.reset();
  // With the last view gone the pointer is cleared rather than left dangling, and the state
  // callback then answers null too.
  EXPECT_EQ(provider.current(), nullptr);
  EXPECT_EQ(AgentMapProvider::mapStateProvider()(), nullptr);
}

// Counts the direct entries of the top-level "features" array, whatever they are. In the first
// text that is two objects, a null and a number, so 4; the array nested inside the second object
// adds nothing.
TEST(AgentBridgeResults, TheFeatureCountIsTheDocumentsOwn) {
  const struct {
    const char* text;
    int count;
  } cases[] = {
      {R"({"type":"FeatureCollection","features":[{"a":1},{"b":{"features":[1,2]}},null,3]})", 4},
      {R"({"features":[],"bbox":[1,2,3,4]})", 0},
      {R"({"bbox":[[1],[2]],"features":[{}],"other":[5,6,7]})", 1},
      {R"({"features":null})", 0},
      {R"({"features":{"x":[1,2]}})", 0},
      {R"({"features":[{}],"features":{}})", 0},  // the later value is the document's
      {R"([{"features":[1]}])", 0},
      {R"({"features":[{})", 0},  // not JSON
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LayerOperations::_parseResult(QString::fromUtf8(c.text), false, true)
                  .collectionFeatureCount,
              c.count);
  }
}

TEST(AgentBridgeResults, ReadingALargeResultStopsWhenItsTaskIsCancelled) {
  QString text = QStringLiteral(R"({"type":"FeatureCollection","features":[)");
  // Enough features that reading takes many steps, with room to notice a cancellation on the way.
  for (int i = 0; i < 3000; ++i) {
    if (i) text += QLatin1Char(',');
    // arg() replaces both %1 markers, so the index serves as the id and as the decimals of the
    // longitude.
    text += QStringLiteral(R"({"type":"Feature","properties":{"id":%1},"geometry":)"
                           R"({"type":"Point","coordinates":[116.%1,39.5]}})")
                .arg(i);
  }
  text += QStringLiteral("]}");
  const TaskFeedbackPtr feedback = makeTaskFeedback();
  // The parser takes no feedback argument, so the scope is what connects its reading to this task.
  TaskFeedbackScope scope(feedback);
  // Read once before the cancellation: it shows that the text is valid and that an uncancelled
  // task in the same scope does not stop the work.
  const auto whole = LayerOperations::_parseResult(text);
  EXPECT_EQ(whole.collectionFeatureCount, 3000);
  ASSERT_TRUE(whole.data);
  EXPECT_EQ(whole.data->featureCount, 3000);
  // Cancelled before the calls below, so they must throw rather than return a partial count or
  // partial data, with either combination of the two flags.
  feedback->cancel();
  EXPECT_THROW(LayerOperations::_parseResult(text, false, true), TaskCancelled);
  EXPECT_THROW(LayerOperations::_parseResult(text, true, false), TaskCancelled);
}
