// Status figures and the pointer over the map view: zoom, scale, raster area, the counts of an
// open edit session, the feature selection a tap makes or clears, and what an edit session
// gets of hovers and taps.
#include <gtest/gtest.h>

#include <numbers>

#include "features/editing/edit_session.h"
#include "features/editing/editable_feature.h"
#include "features/map/map_tool.h"
#include "features/map/parts/map_marker_part.h"
#include "features/map/parts/map_raster_part.h"
#include "features/map/parts/map_render_part.h"
#include "screen/editing/map_edit_part.h"
#include "screen/editing/tools/edit_tool.h"
#include "screen/terrain/map_terrain_3d_part.h"
#include "support/layer_test_data.h"
#include "support/map_view_fixture.h"

namespace terrakit {
namespace {

struct Ring {
  std::array<double, 4> box;  // x0, y0, x1, y1
  bool hole = false;
};
using Feature = QList<Ring>;

// The render part's active tool, answering as the edit tool of the session's mode would, with
// its snapping and its share of taps replaced. The edit part's own tool comes back when it goes.
class StandInEditTool : public MapTool {
public:
  explicit StandInEditTool(MapViewState& map) : _map(map) { _map.setActiveTool(this); }
  ~StandInEditTool() override { _map.edit()._syncActiveTool(); }

  // Where a hovering pointer snaps; without it nothing snaps.
  std::function<std::optional<SnapResult>(QPointF merc)> snapper;
  // Whether an open session takes a tap.
  std::function<bool(QPointF merc)> tapper;

  bool showsHoverSnap() const override { return real().showsHoverSnap(); }
  std::optional<SnapResult> hoverSnap(QPointF m) override {
    return snapper ? snapper(m) : std::nullopt;
  }
  bool tap(const MapToolPoint& p) override {
    return _map.edit().hasSession() && tapper && tapper(p.merc);
  }
  const EditSession* editSession() const override { return real().editSession(); }

private:
  const MapTool& real() const {
    const MapEditPart& edit = _map.edit();
    return edit._toolFor(edit._editSession ? edit._editSession->mode : EditMode::none);
  }
  MapViewState& _map;
};

class MapPickStats : public test::MapViewFixture {
protected:
  // A layer of box rings in Mercator units, features in index order.
  LRefPtr addBoxes(const QString& id, const QList<Feature>& features,
                   const QString& type = QStringLiteral("Polygon")) {
    Float32Array xy, bboxes;
    Uint32Array counts, holes, featureRings{0}, ringVertices{0};
    std::array<double, 4> bounds{1e9, 1e9, -1e9, -1e9};
    for (const Feature& f : features) {
      std::array<double, 4> fb{1e9, 1e9, -1e9, -1e9};
      for (const Ring& r : f) {
        const auto [x0, y0, x1, y1] = r.box;
        xy << float(x0) << float(y0) << float(x1) << float(y0) << float(x1) << float(y1)
           << float(x0) << float(y1);
        counts << 4;
        holes << (r.hole ? 1 : 0);
        ringVertices << ringVertices.last() + 4;
        fb = {std::min(fb[0], x0), std::min(fb[1], y0), std::max(fb[2], x1), std::max(fb[3], y1)};
      }
      featureRings << featureRings.last() + quint32(f.size());
      bboxes << float(fb[0]) << float(fb[1]) << float(fb[2]) << float(fb[3]);
      bounds = {std::min(bounds[0], fb[0]), std::min(bounds[1], fb[1]), std::max(bounds[2], fb[2]),
                std::max(bounds[3], fb[3])};
    }
    auto data = std::make_shared<LayerData>(3857, int(features.size()), type, QStringList{}, xy,
                                            counts, holes, bounds, QList<AttrMap>{}, featureRings,
                                            ringVertices, bboxes);
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // A polygon layer of `n` small squares in a row near 110° E, 30° N.
  LRefPtr addSquares(const QString& id, int n) {
    std::vector<test::LngLatFeature> features;
    for (int i = 0; i < n; ++i) {
      const double x = 110 + i * 0.02;
      features.push_back({test::boxRing(x, 30, x + 0.01, 30.01)});
    }
    LayerDataOptions options;
    options.geodesicAreaM2 = 100.0 * n;
    options.recommendedAreaMode = 0;
    auto data = std::make_shared<LayerData>(
        test::packLngLatLayer(features, QStringLiteral("Polygon"), std::move(options)));
    auto ref = LRef::vector(std::make_shared<MapLayer>(id, id, QColor(Qt::red), data));
    state().layers().insertOnTop(ref);
    return ref;
  }
  // Opens an edit session on the layer in the given mode.
  EditSession& openSession(const LRefPtr& ref, EditMode mode = EditMode::select) {
    auto session = std::make_shared<EditSession>(ref->layer());
    session->beginAsync();
    session->mode = mode;
    state().edit()._editSession = session;
    return *session;
  }
  MapRenderPart& render() { return state().render(); }
  bool pick(double x, double y) { return render()._pickSelectFeatureAt(QPointF(x, y)); }
  QList<int> selected() const { return view->state().selection().ids(); }
};

TEST_F(MapPickStats, ZoomScaleAndRasterArea) {
  state().camera().jumpTo({.focus = QPointF(0, 0), .scale = 256 / (2 * std::numbers::pi)});
  render()._pushStats();
  ASSERT_TRUE(bus.stats.value().zoom);
  EXPECT_NEAR(*bus.stats.value().zoom, 0, 1e-12);
  state().camera().jumpTo({.scale = 6378137});
  render()._pushStats();
  ASSERT_TRUE(bus.stats.value().scaleDenominator);
  EXPECT_NEAR(*bus.stats.value().scaleDenominator, 1 / 0.00028, 1e-6);
  EXPECT_FALSE(bus.stats.value().rasterAreaM2);

  // 1° by 1° north of the equator.
  const QPointF a = lngLatToMercator(0, 0), b = lngLatToMercator(1, 1);
  const std::vector<double> box{a.x(), a.y(), b.x(), b.y()};
  const double one = MapRenderPart::_rasterBoundsAreaM2(box);
  EXPECT_NEAR(one, 12'391'399'902, 1);
  EXPECT_EQ(MapRenderPart::_rasterBoundsAreaM2(std::vector<double>{0, 0, 1}), 0);
  EXPECT_EQ(MapRenderPart::_rasterBoundsAreaM2(std::vector<double>{0, 0, qInf(), 1}), 0);

  const QPointF c = lngLatToMercator(2, 2);
  const LRefPtr r1 = addRaster("r1", box);
  const LRefPtr r2 = addRaster("r2", {b.x(), b.y(), c.x(), c.y()});
  const double two = MapRenderPart::_rasterBoundsAreaM2(r2->overlay()->mercBounds);
  state().layers().selectOnly("nothing");
  EXPECT_NEAR(render()._statusRasterAreaM2().value_or(0), one + two, 1) << "none selected";
  state().layers().selectOnly("r2");
  EXPECT_NEAR(render()._statusRasterAreaM2().value_or(0), two, 1);
  r2->setVisible(false);
  EXPECT_NEAR(render()._statusRasterAreaM2().value_or(0), one, 1) << "selected one hidden";
  render()._pushStats();
  EXPECT_NEAR(bus.stats.value().rasterAreaM2.value_or(0), one, 1);
}

TEST_F(MapPickStats, TapPicksTheTopFeatureAndShiftToggles) {
  addBoxes("lower", {{{{0, 0, 10, 10}}}});
  // Feature 0 and 1 overlap; 2 has a hole at 5..6 and a second part at 20..21.
  const LRefPtr upper =
      addBoxes("upper", {{{{0, 0, 2, 2}}},
                         {{{1, 1, 3, 3}}},
                         {{{4, 4, 7, 7}}, {{5, 5, 6, 6}, true}, {{20, 20, 21, 21}}}});
  addBoxes("lines", {{{{0, 0, 30, 30}}}}, QStringLiteral("LineString"));  // on top, never picked
  EXPECT_TRUE(pick(1.5, 1.5));
  EXPECT_EQ(selected(), (QList<int>{1})) << "the higher index";
  EXPECT_EQ(state().selection().layer(), upper->layer());
  EXPECT_EQ(state().layers().selectedIds().values(), (QStringList{"upper"}));
  EXPECT_TRUE(pick(20.5, 20.5)) << "the second part";
  EXPECT_EQ(selected(), (QList<int>{2}));
  EXPECT_TRUE(pick(5.5, 5.5)) << "through the hole to the layer below";
  EXPECT_EQ(state().selection().layer()->id, "lower");
  EXPECT_FALSE(pick(30, 30));

  // Shift within one layer.
  modifiers = Qt::ShiftModifier;
  pick(0.5, 0.5);  // another layer's selection was cleared: a new single selection
  EXPECT_EQ(selected(), (QList<int>{0}));
  pick(2.5, 2.5);
  pick(20.5, 20.5);
  EXPECT_EQ(selected(), (QList<int>{0, 1, 2}));
  EXPECT_EQ(state().selection().index(), 2);
  pick(20.5, 20.5);  // the primary goes: the last remaining one takes over
  EXPECT_EQ(selected(), (QList<int>{0, 1}));
  EXPECT_EQ(state().selection().index(), 1);
  pick(0.5, 0.5);
  pick(2.5, 2.5);
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_FALSE(state().selection().index());
  EXPECT_EQ(state().layers().active(), upper);
  // Shift on another layer starts a single selection there.
  pick(5.5, 5.5);
  pick(4.5, 4.5);
  EXPECT_EQ(state().selection().layer()->id, "upper");
  EXPECT_EQ(selected(), (QList<int>{2}));
}

TEST_F(MapPickStats, ATapOnEmptyMapClearsFeaturesAndHighlightButNotTheLayerSelection) {
  const LRefPtr layer = addBoxes("a", {{{{0, 0, 1, 1}}}});
  pick(0.5, 0.5);
  state().selection().setHighlight(layer->layer(), {0});
  state().layers().selectOnly("a");
  EXPECT_FALSE(pick(5, 5));
  EXPECT_FALSE(state().selection().layer());
  EXPECT_FALSE(state().selection().index());
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_FALSE(state().selection().highlightLayer());
  EXPECT_TRUE(state().selection().highlightIndices().isEmpty());
  EXPECT_EQ(state().layers().selectedIds().values(), (QStringList{"a"}));
  EXPECT_EQ(state().layers().active(), layer);
}

TEST_F(MapPickStats, SelectionBoundsAndTheDrapedHighlightRegion) {
  addBoxes("a", {{{{0, 0, 1, 1}}}, {{{2, 3, 4, 5}}}});
  EXPECT_FALSE(render()._selectionBoundsMerc());
  using Box = MapRenderPart::MercBox;
  EXPECT_EQ(MapRenderPart::_unionBoundsMerc(std::nullopt, Box{1, 2, 3, 4}), (Box{1, 2, 3, 4}));
  EXPECT_EQ(MapRenderPart::_unionBoundsMerc(Box{0, 0, 1, 1}, Box{2, -1, 3, 0.5}),
            (Box{0, -1, 3, 1}));

  pick(0.5, 0.5);  // 2D: no highlight region
  EXPECT_EQ(render()._selectionHighlightRevision, 0);
  state().terrain3D()._terrain3DOn = true;
  pick(3, 4);
  EXPECT_EQ(render()._selectionBoundsMerc(), (Box{2, 3, 4, 5}));
  EXPECT_EQ(render()._selectionHighlightRevision, 1);
  EXPECT_EQ(render()._selectionHighlightDirty, (Box{0, 0, 4, 5})) << "old and new selection";
  state().selection().selectFeatures(state().selection().layer(), {1, 7, -1});
  EXPECT_EQ(render()._selectionBoundsMerc(), (Box{2, 3, 4, 5})) << "indices out of range skipped";
}

TEST_F(MapPickStats, AnOpenEditSessionCountsItsEditableFeaturesAndItsOwnSelection) {
  addSquares("other", 2);
  const LRefPtr edited = addSquares("edited", 3);
  EditSession& session = openSession(edited);
  // The session deleted the first square and drew a point into the polygon layer.
  session.working.removeAt(0);
  EditableFeature point;
  point.geometryType = QStringLiteral("Point");
  point.rings = {{EditPoint::fromLngLat(110.5, 30.5)}};
  point.holes = {false};
  session.working.add(point);
  session.selected = {1, 2};  // a square and the point
  // The view's own feature selection on the edited layer does not count while it is open.
  state().selection().selectFeatures(edited->layer(), {0, 1, 2});

  state().layers().setSelectedIds({});
  render()._pushStats();
  EXPECT_EQ(bus.stats.value().layerCount, 2);
  EXPECT_EQ(bus.stats.value().totalFeatures, 2 + 2) << "the point is not of the layer's kind";
  EXPECT_EQ(bus.stats.value().selectedFeatureCount, 1);
  state().layers().selectOnly("edited");
  render()._pushStats();
  EXPECT_EQ(bus.stats.value().layerCount, 1);
  EXPECT_EQ(bus.stats.value().totalFeatures, 2);

  // Closed: the layer's data counts again, with the view's selection.
  state().edit()._editSession.reset();
  render()._pushStats();
  EXPECT_EQ(bus.stats.value().totalFeatures, 3);
  EXPECT_EQ(bus.stats.value().selectedFeatureCount, 3);
}

TEST_F(MapPickStats, HoverSnapsOnlyWhileSketchingOrPlacingPoints) {
  const LRefPtr layer = addSquares("a", 1);
  state().camera().setViewSize(QSizeF(800, 600));
  state().camera().jumpTo({.focus = lngLatToMercator(110, 30), .scale = 1e5});
  QList<QPointF> asked;
  std::optional<SnapResult> answer = SnapResult{QPointF(1, 2), SnapKind::segment};
  StandInEditTool tool(state());
  tool.snapper = [&](QPointF m) {
    asked << m;
    return answer;
  };

  const QPointF at(410, 290);
  const QPointF merc = state().camera().screenToMercator(at);
  const int pushes = render().statsPushes();
  render()._onHover(at);  // no session: no snapping
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(render()._hoverMerc, merc);
  EXPECT_NEAR(*state().readout().pointerLng, mercatorToLngLat(merc).x(), 1e-12);
  EXPECT_NEAR(*state().readout().pointerLat, mercatorToLngLat(merc).y(), 1e-12);
  EXPECT_EQ(render().statsPushes(), pushes + 1);
  EXPECT_FALSE(render()._hoverSnap);

  struct Case {
    EditMode mode;
    bool snaps;
  };
  const Case cases[] = {{EditMode::createLine, true},     {EditMode::createPolygon, true},
                        {EditMode::createPoint, true},    {EditMode::reshapeBoundary, true},
                        {EditMode::bufferDrawLine, true}, {EditMode::cutSplitLine, true},
                        {EditMode::cutHole, true},        {EditMode::select, false},
                        {EditMode::vertex, false},        {EditMode::move, false},
                        {EditMode::fillHoles, false},     {EditMode::none, false}};
  for (const Case& c : cases) {
    openSession(layer, c.mode);
    asked.clear();
    render()._hoverSnap.reset();
    render()._onHover(at);
    EXPECT_EQ(asked, c.snaps ? QList<QPointF>{merc} : QList<QPointF>{}) << int(c.mode);
    EXPECT_EQ(render()._hoverSnap, c.snaps ? answer : std::nullopt) << int(c.mode);
  }
  // Nothing near: the last snap goes.
  openSession(layer, EditMode::createLine);
  render()._onHover(at);
  answer.reset();
  render()._onHover(at + QPointF(5, 0));
  EXPECT_FALSE(render()._hoverSnap);
  // Without editing's snapping nothing snaps.
  tool.snapper = {};
  render()._hoverSnap = SnapResult{QPointF(3, 3), SnapKind::vertex};
  render()._onHover(at);
  EXPECT_FALSE(render()._hoverSnap);
}

TEST_F(MapPickStats, AnEditSessionGetsTheTapFirst) {
  const LRefPtr layer = addSquares("a", 1);
  state().camera().setViewSize(QSizeF(800, 600));
  state().camera().jumpTo({.focus = lngLatToMercator(110.005, 30.005), .scale = 1e5});
  const QPointF onSquare(400, 300);
  QList<QPointF> offered;
  bool takes = true;
  StandInEditTool tool(state());
  tool.tapper = [&](QPointF m) {
    offered << m;
    return takes;
  };
  MapMarkerPart& markers = state().markers();

  // No session: the editor is not asked; the tap picks.
  render()._onTap(onSquare);
  EXPECT_TRUE(offered.isEmpty());
  EXPECT_EQ(selected(), (QList<int>{0}));
  state().selection().clear();

  // The session takes it: neither a pick nor a marker.
  openSession(layer);
  bus.markerMode.setValue(true);
  render()._onTap(onSquare);
  EXPECT_EQ(offered, (QList<QPointF>{state().camera().screenToMercator(onSquare)}));
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_TRUE(markers._markers.isEmpty());

  // It declines: marker mode places a marker, else the tap picks.
  takes = false;
  render()._onTap(onSquare);
  EXPECT_EQ(markers._markers.size(), 1);
  EXPECT_TRUE(selected().isEmpty());
  bus.markerMode.setValue(false);
  render()._onTap(onSquare);
  EXPECT_EQ(markers._markers.size(), 1);
  EXPECT_EQ(selected(), (QList<int>{0}));
  EXPECT_EQ(offered.size(), 3);
}

}  // namespace
}  // namespace terrakit
